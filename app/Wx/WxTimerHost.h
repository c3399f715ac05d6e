// The user-interface thread's timers on wxWidgets: ITimerHost over wxTimer.
//
// The window view installs one WxTimerHost with SetDefaultTimerHost, so the dialog's status
// and sync timers and the owner-file manager's polls tick on the toolkit's event loop, in
// the main loop and in the nested loops of modal dialogs alike.
//
// Timers repeat at their period measured from the end of their previous tick (the toolkit's
// timer is started anew once the handler returned), as the text view's loop does:
// a tick that takes longer than its period (a large final read) is never due again at once,
// so the toolkit's own work (painting, which comes after timers, and input) gets its turn
// between ticks. A target is never re-entered for the same timer: a tick that comes while
// the previous tick of that timer is still running (its handler shows a modal dialog, whose
// loop keeps the timers going) is skipped. Other timers go on ticking meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "VLLib/Source/OwnerFile/TimerHost.h"

namespace nimbrel::app::wxview {

class WxTimerHost final : public ITimerHost {
public:
    WxTimerHost();
    ~WxTimerHost() override;  // stops every timer; stops being the default host
    WxTimerHost(const WxTimerHost&) = delete;
    WxTimerHost& operator=(const WxTimerHost&) = delete;

    // A 0 ms timer runs as often as the loop allows (every millisecond at most). Returns 0
    // for a null target or when the toolkit refuses the timer.
    uint32_t StartTimer(ITimerTarget* target, uint32_t id, uint32_t elapseMs) override;
    void StopTimer(uint32_t handle) override;

    // Timers started and not stopped.
    [[nodiscard]] size_t ActiveTimers() const { return m_timers.size(); }
    // The caller's id of a running timer (for diagnostics); false for unknown handles.
    [[nodiscard]] bool TimerId(uint32_t handle, uint32_t* id) const;

private:
    class Timer;
    friend class Timer;
    void Fire(uint32_t handle);

    std::map<uint32_t, std::unique_ptr<Timer>> m_timers;
    // Timers stopped while some tick was running: destroyed once no tick is on the stack,
    // so a timer is never destroyed inside its own notification.
    std::vector<std::unique_ptr<Timer>> m_stopped;
    uint32_t m_nextHandle = 1;
    int m_firing = 0;
};

}  // namespace nimbrel::app::wxview
