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
    delete m_retired;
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
    if (m_source == nullptr) return;
    if (m_inHandler) {
        // Deleting a source removes it from the loop; inside its own callback the toolkit
        // still holds it, so it is kept until the callback has returned.
        delete m_retired;
        m_retired = m_source;
    } else {
        delete m_source;
    }
    m_source = nullptr;
}

void WxFdWatch::OnReadable() {
    if (m_source == nullptr || !m_handler || m_inHandler) return;
    m_inHandler = true;
    const bool keep = m_handler();
    if (!keep) Disarm();  // still inside the source's callback: the source is only retired
    m_inHandler = false;
    if (m_retired != nullptr) {
        // The toolkit still runs this source's callback: it is deleted from the loop later.
        wxEventLoopSource* retired = m_retired;
        m_retired = nullptr;
        if (wxAppConsole* app = wxAppConsole::GetInstance()) {
            app->CallAfter([retired] { delete retired; });
        } else {
            delete retired;
        }
    }
}

}  // namespace nimbrel::app::wxview
