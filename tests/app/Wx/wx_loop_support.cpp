// The console event loop for the view's tests.
#include "wx_loop_support.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>

namespace nimbrel::app::wxview::test {
namespace {

// A repeating timer that checks the caller's condition on each tick and exits the loop once it
// holds or the deadline passes.
class Checker final : public wxTimer {
public:
    Checker(const std::function<bool()>& done, int maxMs, wxEventLoopBase* loop)
        : m_done(done), m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs)), m_loop(loop) {}
    void Notify() override {
        // Once the condition held, later ticks call neither `done` nor Exit again.
        if (m_result) return;
        m_result = m_done();
        if (m_result || std::chrono::steady_clock::now() >= m_deadline) {
            Stop();
            m_loop->Exit(0);
        }
    }
    bool m_result = false;

private:
    const std::function<bool()>& m_done;
    std::chrono::steady_clock::time_point m_deadline;
    wxEventLoopBase* m_loop;
};

}  // namespace

bool StartToolkit() {
    // A function-local static: the lambda runs on the first call only, and every later call
    // returns that first result, even false.
    static bool started = [] {
        wxApp::SetInstance(new wxAppConsole);
        static int argc = 1;
        static char name[] = "test_app_Wx";
        static char* argv[] = {name, nullptr};
        return wxEntryStart(argc, argv);
    }();
    return started;
}

bool RunLoopUntil(const std::function<bool()>& done, int maxMs) {
    if (done()) return true;
    std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    // Makes the new loop the active one for this scope, so the timer's events are handled by it.
    wxEventLoopActivator activate(loop.get());
    Checker checker(done, maxMs, loop.get());
    checker.Start(1, wxTIMER_CONTINUOUS);
    loop->Run();
    checker.Stop();
    // A last check catches a condition that became true after the final tick.
    return checker.m_result || done();
}

}  // namespace nimbrel::app::wxview::test
