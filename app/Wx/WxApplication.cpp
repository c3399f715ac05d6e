// Running the gateway in a window: toolkit start-up, the link and stop-signal watches, the
// offer of the program's output to its terminal, the scripting aid, and the shut-down order.
#include "app/Wx/WxApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/Main/CorvaneToCloudApp.h"
#include "app/Wx/UiScript.h"
#include "app/Wx/WxFdWatch.h"
#include "app/Wx/WxGatewayView.h"
#include "app/Wx/WxText.h"
#include "app/Wx/WxTimerHost.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace nimbrel::app::wxview {
namespace {

// SIGINT, SIGTERM and SIGHUP close the window as its close box does: the handler only
// writes the signal's number, one byte, that the event loop reads (the dialog tells a
// hangup, which never ends a run's end early, from the others).
int g_signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

class StopSignals {
public:
    StopSignals() {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &m_old[i]);
        m_installed = true;
    }
    ~StopSignals() {
        if (!m_installed) return;
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_old[i], nullptr);
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    [[nodiscard]] int Fd() const { return m_installed ? g_signalPipe[0] : -1; }
    // The signals that came since the last call, in order.
    std::vector<int> Take() const {
        std::vector<int> signals;
        char buffer[16];
        ssize_t n = 0;
        while ((n = ::read(g_signalPipe[0], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) signals.push_back(static_cast<unsigned char>(buffer[i]));
        }
        return signals;
    }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_old[3]{};
    bool m_installed = false;
};

// Keeps a watch on the link's completion queue, whose descriptor changes at every Connect:
// a server's answer is taken at once instead of at the next sync tick. A wake that finds
// nothing to take (the pump is paused) quiets the watch until the session ticks again.
class LinkWatcher final : public ITimerTarget {
public:
    explicit LinkWatcher(CCloudSession& session) : m_session(session) {}
    bool OnTimer(uint32_t) override {
        const int fd = m_session.WaitFd();
        if (fd != m_watch.Fd()) {
            m_watch.Watch(fd, [this] {
                const int handled = m_session.PollLink();
                // The link may have closed its queue (a disconnect that ended here): the
                // descriptor is gone, and the next tick watches whatever replaced it.
                if (m_session.WaitFd() != m_watch.Fd()) return false;
                if (handled != 0) return true;
                m_pausedAt = m_session.Ticks();
                return false;
            });
        } else if (!m_watch.IsArmed() && m_session.Ticks() != m_pausedAt) {
            m_watch.Arm();
        }
        return true;
    }

private:
    CCloudSession& m_session;
    WxFdWatch m_watch;
    uint64_t m_pausedAt = 0;
};

// Offers standard output and the log, at each tick, what their terminal or pipe takes of what
// waits for it: nothing the window view writes blocks its loop.
class OutputOffer final : public ITimerTarget {
public:
    explicit OutputOffer(CCorvaneToCloudApp& app) : m_app(app) {}
    bool OnTimer(uint32_t) override {
        m_app.OfferOutput();
        return true;
    }

private:
    CCorvaneToCloudApp& m_app;
};

// Runs the script's steps, one per tick.
class ScriptRunner final : public ITimerTarget {
public:
    ScriptRunner(CWxGatewayView& view, std::vector<SUiStep> steps, CNonBlockingOutput* out)
        : m_view(view), m_steps(std::move(steps)), m_out(out) {}
    ~ScriptRunner() override {
        for (SUiStep& step : m_steps) std::fill(step.password.begin(), step.password.end(), '\0');
    }
    bool OnTimer(uint32_t) override {
        if (m_next >= m_steps.size() || m_view.Ended()) return true;
        const SUiStep& step = m_steps[m_next];
        if (Run(step)) ++m_next;
        return true;
    }

private:
    // False while the step waits.
    bool Run(const SUiStep& step) {
        using K = SUiStep::EKind;
        switch (step.kind) {
            case K::Mark: return Mark(step.arg);
            case K::Rows: return WriteSign(step.arg, m_view.DescribePortName());
            case K::Notice: {
                const std::string notices = m_view.DescribeNotices();
                return !notices.empty() && WriteSign(step.arg, notices);
            }
            case K::Session: {
                SessionAnswer answer{step.arg, step.password};
                const bool done = m_view.AnswerSession(answer);
                std::fill(answer.password.begin(), answer.password.end(), '\0');
                return done;
            }
            case K::Confirm: return m_view.AnswerConfirm(step.flag);
            case K::Answer: return m_view.AnswerMessage(step.arg == "yes" ? IDYES : step.arg == "no" ? IDNO : IDOK);
            case K::ClickConnect:
                if (m_view.Ended()) return true;
                m_view.PostConnectClick();
                return true;
            case K::ComInput: m_view.SetComInput(step.flag); return true;
            case K::About:
                // F1 as the user presses it, then OK once the box is open.
                if (!m_aboutAsked) {
                    m_view.PostAboutKey();
                    m_aboutAsked = true;
                    return false;
                }
                if (!m_view.AnswerAbout()) return false;
                m_aboutAsked = false;
                return true;
            case K::WaitStatus: return platform::Utf16ToUtf8(m_view.Text(IDC_STATUS_TEXT)) == step.arg;
            case K::WaitData:
                return platform::Utf16ToUtf8(m_view.Text(IDC_DATA_TEXT)).find(step.arg) != std::string::npos;
            case K::WaitFile: {
                struct stat st {};
                return ::stat(step.arg.c_str(), &st) == 0;
            }
            case K::Quit: m_view.Window()->Close(); return true;
        }
        return true;
    }
    // Writes the window's place.
    bool Mark(const std::string& path) {
        const wxRect r = m_view.Window()->GetScreenRect();
        return WriteSign(path, std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                                   std::to_string(r.height) + "\n");
    }
    // Once the window is shown, writes `text` beside the target and renames it over, so a
    // watcher never reads half of it.
    bool WriteSign(const std::string& path, const std::string& text) {
        if (!m_view.Window()->IsShownOnScreen()) return false;
        if (const int e = platform::WriteFileAtomically(path, text, 0600)) {
            m_out->Write("mark: cannot write " + path + ": " + std::strerror(e) + "\n");
        } else {
            m_out->Write("mark: " + path + "\n");
        }
        return true;
    }
    CWxGatewayView& m_view;
    std::vector<SUiStep> m_steps;
    CNonBlockingOutput* m_out;
    size_t m_next = 0;
    bool m_aboutAsked = false;
};

bool LoadScript(CCorvaneToCloudApp& app, std::vector<SUiStep>* steps) {
    const char* path = std::getenv("NIMBREL_UI_SCRIPT");
    if (path == nullptr || *path == '\0') return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        app.Log()->Write(std::string("nimbrel: the script \"") + path + "\" cannot be read\n");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!ParseUiScript(text.str(), steps, &error)) {
        app.Log()->Write(std::string("nimbrel: script \"") + path + "\": " + error + "\n");
        return false;
    }
    app.Out()->Write(std::string("Nimbrel: running the script \"") + path + "\" (" + std::to_string(steps->size()) +
                     " steps).\n");
    return true;
}

}  // namespace

int RunWindowView(CCorvaneToCloudApp& app) {
    std::vector<SUiStep> steps;
    if (!LoadScript(app, &steps)) return 2;

    wxApp::SetInstance(new wxApp);
    int argc = 1;
    char name[] = "nimbrel";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) {
        app.Out()->Write("Nimbrel: the display cannot be opened; using the text view instead.\n");
        return app.RunTextView();
    }
    wxInitAllImageHandlers();
    int result = 0;
    {
        StopSignals signals;
        WxTimerHost timers;
        CWxGatewayView view;
        view.SetOutput(app.Out());
        OutputOffer offer(app);
        const uint32_t offerTimer = timers.StartTimer(&offer, 3, CCorvaneToCloudDlg::kTimerMs);
        std::unique_ptr<CCorvaneToCloudDlg> dialog = app.MakeDialog(&view, &timers);
        view.Attach(dialog.get());

        WxFdWatch stopWatch;
        stopWatch.Watch(signals.Fd(), [&] {
            for (const int signal : signals.Take()) view.CloseBySignal(signal);
            return true;
        });
        LinkWatcher link(app.Session());
        const uint32_t linkTimer = timers.StartTimer(&link, 1, CCorvaneToCloudDlg::kTimerMs);
        ScriptRunner script(view, std::move(steps), app.Out());
        const uint32_t scriptTimer = timers.StartTimer(&script, 2, 50);

        if (!dialog->OnInitDialog()) {
            app.Session().LogLine("the gateway could not start");
            result = 1;
        } else {
            (void)view.Run();
            result = dialog->ExitStatus();
        }
        timers.StopTimer(scriptTimer);
        timers.StopTimer(linkTimer);
        timers.StopTimer(offerTimer);
        stopWatch.Clear();
        view.Attach(nullptr);
        dialog->OnDestroy();
        dialog.reset();
        SetDefaultTimerHost(nullptr);
    }
    wxEntryCleanup();
    return result;
}

}  // namespace nimbrel::app::wxview
