// A readable-descriptor watch on the toolkit's event-loop sources.
#include "app/Wx/WxFdWatch.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

namespace nimbrel::app::wxview {

class WxFdWatch::Sink final : public wxEventLoopSourceHandler {
public:
    explicit Sink(WxFdWatch* owner) : m_owner(owner) {}
    void OnReadWaiting() override { m_owner->OnReadable(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override { m_owner->OnReadable(); }

private:
    WxFdWatch* m_owner;
};

WxFdWatch::WxFdWatch() : m_sink(std::make_unique<Sink>(this)) {}

WxFdWatch::~WxFdWatch() {
    Clear();
}

bool WxFdWatch::Watch(int fd, Handler handler) {
    Clear();
    if (fd < 0) return true;
    m_fd = fd;
    m_handler = std::move(handler);
    Arm();
    return m_source != nullptr;
}

void WxFdWatch::Clear() {
    Disarm();
    m_fd = -1;
    m_handler = nullptr;
}

void WxFdWatch::Arm() {
    if (m_source != nullptr || m_fd < 0 || wxAppConsole::GetInstance() == nullptr) return;
    // The source is watched by every event loop, the main one and those of modal dialogs.
    m_source = wxEventLoopBase::AddSourceForFD(m_fd, m_sink.get(), wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION);
}

void WxFdWatch::Disarm() {
    // Deleting the source takes it out of the loop at once, also from inside its own
    // callback: the toolkit's callback only reaches the sink, which lives as long as this
    // watch. A source kept until later would go on being polled, and on a descriptor closed
    // meanwhile the poll reports "invalid" at every turn: the loop would spin and starve
    // the idle work that was to delete it.
    delete m_source;
    m_source = nullptr;
}

void WxFdWatch::OnReadable() {
    if (m_source == nullptr || !m_handler || m_inHandler) return;
    m_inHandler = true;
    const bool keep = m_handler();
    m_inHandler = false;
    if (!keep) Disarm();
}

}  // namespace nimbrel::app::wxview
