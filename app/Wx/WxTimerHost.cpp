// ITimerHost over wxTimer: handles, stopping from inside a tick, no re-entry per timer.
#include "app/Wx/WxTimerHost.h"

#include <wx/timer.h>

namespace nimbrel::app::wxview {

class WxTimerHost::Timer final : public wxTimer {
public:
    Timer(WxTimerHost* host, uint32_t handle, ITimerTarget* target, uint32_t id, int ms)
        : m_host(host), m_handle(handle), m_target(target), m_id(id), m_ms(ms) {}
    void Notify() override { m_host->Fire(m_handle); }

    WxTimerHost* m_host;
    uint32_t m_handle;
    ITimerTarget* m_target;
    uint32_t m_id;
    int m_ms;
    bool m_running = false;
};

WxTimerHost::WxTimerHost() = default;

WxTimerHost::~WxTimerHost() {
    if (DefaultTimerHost() == this) SetDefaultTimerHost(nullptr);
    for (auto& [handle, timer] : m_timers) timer->Stop();
    for (auto& timer : m_stopped) timer->Stop();
}

uint32_t WxTimerHost::StartTimer(ITimerTarget* target, uint32_t id, uint32_t elapseMs) {
    if (target == nullptr) return 0;
    // Handles are never 0 and never one in use, even after the counter wraps.
    uint32_t handle = m_nextHandle;
    while (handle == 0 || m_timers.count(handle) != 0) ++handle;
    m_nextHandle = handle + 1;
    // wxTimer takes an int; a 0 ms timer runs at the loop's pace (1 ms is the finest).
    const int ms = elapseMs == 0 ? 1 : (elapseMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(elapseMs));
    auto timer = std::make_unique<Timer>(this, handle, target, id, ms);
    if (!timer->Start(ms, wxTIMER_CONTINUOUS)) return 0;
    m_timers.emplace(handle, std::move(timer));
    return handle;
}

void WxTimerHost::StopTimer(uint32_t handle) {
    auto it = m_timers.find(handle);
    if (it == m_timers.end()) return;
    it->second->Stop();
    if (m_firing > 0) {
        m_stopped.push_back(std::move(it->second));
    }
    m_timers.erase(it);
}

bool WxTimerHost::TimerId(uint32_t handle, uint32_t* id) const {
    auto it = m_timers.find(handle);
    if (it == m_timers.end()) return false;
    if (id != nullptr) *id = it->second->m_id;
    return true;
}

void WxTimerHost::Fire(uint32_t handle) {
    auto it = m_timers.find(handle);
    if (it == m_timers.end()) return;  // stopped after this tick was queued
    Timer* timer = it->second.get();
    if (timer->m_running) return;  // the previous tick of this timer is still on the stack
    timer->m_running = true;
    ++m_firing;
    timer->m_target->OnTimer(handle);
    --m_firing;
    // The timer object lives on until no tick is on the stack, even when it was stopped
    // meanwhile (then it sits in m_stopped).
    timer->m_running = false;
    // The next tick is due a period after this one ended, not after it began: a tick that
    // took longer than its period leaves the toolkit its turn (painting, input) before the
    // next, instead of being due again at once. A timer stopped meanwhile is not started.
    const auto still = m_timers.find(handle);
    if (still != m_timers.end() && still->second.get() == timer) (void)timer->Start(timer->m_ms, wxTIMER_CONTINUOUS);
    if (m_firing == 0) m_stopped.clear();
}

}  // namespace nimbrel::app::wxview
