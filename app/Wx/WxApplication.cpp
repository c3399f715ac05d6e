// Running the gateway in a window: the window runs in a process of its own (WindowGateway.h);
// this is that process: toolkit start-up, the channel to the gateway, the scripting aid, and
// the shut-down order.
#include "app/Wx/WxApplication.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "app/Cloud/CloudSettings.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/CorvaneToCloudApp.h"
#include "app/Main/NonBlockingOutput.h"
#include "app/Wx/UiScript.h"
#include "app/Wx/WindowChannel.h"
#include "app/Wx/WindowGateway.h"
#include "app/Wx/WxFdWatch.h"
#include "app/Wx/WxGatewayView.h"
#include "app/Wx/WxText.h"
#include "app/Wx/WxTimerHost.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

// After the toolkit's headers: Xlib's macros (None, Status, ...) clash with theirs.
#include <X11/Xlib.h>

namespace nimbrel::app::wxview {
namespace {

// Runs the script's steps, one per tick.
class ScriptRunner final : public ITimerTarget {
public:
    ScriptRunner(CWxGatewayView& view, std::vector<SUiStep> steps, std::function<void(const std::string&)> out)
        : m_view(view), m_steps(std::move(steps)), m_out(std::move(out)) {}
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
            m_out("mark: cannot write " + path + ": " + std::strerror(e) + "\n");
        } else {
            m_out("mark: " + path + "\n");
        }
        return true;
    }
    CWxGatewayView& m_view;
    std::vector<SUiStep> m_steps;
    std::function<void(const std::string&)> m_out;
    size_t m_next = 0;
    bool m_aboutAsked = false;
};

// The window process's end of the channel: the gateway's frames shown in the view, and the
// user's acts and answers sent back. Nothing here waits for the gateway: a question is opened
// from the event loop (CallAfter), never from inside the channel's handler.
class CWindowSide final : public IWindowActs {
public:
    CWindowSide(int fd, CWxGatewayView& view) : m_fd(fd), m_view(view) {}
    ~CWindowSide() override { m_watch.Clear(); }
    CWindowSide(const CWindowSide&) = delete;
    CWindowSide& operator=(const CWindowSide&) = delete;

    // Before the window shows: takes the gateway's frames, waiting for them, until it asks the
    // window to show (Open, or a question), ends it, or is gone. False: the window is not to
    // show.
    bool AwaitOpen() {
        while (!m_open && !m_ended) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
            Take();
        }
        return m_open && !m_ended;
    }
    void Watch() {
        m_watch.Watch(m_fd, [this] {
            Take();
            return !m_ended;
        });
    }
    void Send(std::string frame) {
        size_t at = 0;
        while (at < frame.size()) {
            const ssize_t n = ::send(m_fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        WipeBytes(frame);
    }
    void Line(const std::string& text) { Send(CFrameWriter(EWindowMsg::Line).Text(text).Take()); }

    // Once the main window has gone: a message the gateway still sends (the report of a run a
    // second close cut) is shown on its own until it is dismissed; the process ends with the
    // channel (also while the message is up: the gateway was ended meanwhile).
    void RunFinal() {
        m_watch.Clear();
        for (;;) {
            EWindowMsg type{};
            std::string payload;
            bool broken = false;
            while (m_inbox.Next(&type, &payload, &broken)) {
                if (type == EWindowMsg::Ask) {
                    RunFinalMessage(payload);
                } else if (type == EWindowMsg::Ping) {
                    CFrameReader in(type, payload);
                    AnswerPing(in);
                }
                WipeBytes(payload);
            }
            if (broken) return;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            if (!Read()) return;
        }
    }

    // IWindowActs
    void OnCancel() override { Act(EAct::Cancel, 0); }
    void OnOk() override { Act(EAct::Ok, 0); }
    void OnAbout() override { Act(EAct::About, 0); }
    void OnComPick(int index) override { Act(EAct::ComPick, index); }
    void OnConnect() override { Act(EAct::Connect, 0); }
    void OnComInput(bool on) override { Act(EAct::ComInput, on ? 1 : 0); }
    [[nodiscard]] bool ClosePending() const override { return m_closePending; }

private:
    struct SOpenAsk {
        int32_t id = 0;
        bool cancelled = false;
    };
    void Act(EAct act, int32_t arg) { Send(CFrameWriter(EWindowMsg::Act).Int(int32_t(act)).Int(arg).Take()); }
    // The gateway asks whether the window still answers.
    void AnswerPing(CFrameReader& in) {
        const int32_t number = in.Int();
        if (in.Ok()) Send(CFrameWriter(EWindowMsg::Pong).Int(number).Take());
    }
    // While a final message is up: only the gateway's pings are answered, the rest waits.
    void AnswerPings() {
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        while (m_inbox.Next(&type, &payload, &broken)) {
            if (type == EWindowMsg::Ping) {
                CFrameReader in(type, payload);
                AnswerPing(in);
            }
            WipeBytes(payload);
        }
    }

    // Takes what waits on the channel into the inbox; false at its end.
    bool Read() {
        char buffer[16 * 1024];
        bool open = true;
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_inbox.Add(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        std::memset(buffer, 0, sizeof buffer);
        return open;
    }

    // A message box on its own; its answer goes back. At the channel's end meanwhile the
    // process ends: nobody waits for the answer.
    void RunFinalMessage(const std::string& payload) {
        CFrameReader in(EWindowMsg::Ask, payload);
        const int32_t id = in.Int();
        const auto kind = static_cast<EAsk>(in.Int());
        SMessageBox box;
        box.caption = in.Text16();
        box.text = in.Text16();
        box.buttons = in.Int() != 0 ? SMessageBox::EButtons::YesNo : SMessageBox::EButtons::Ok;
        if (!in.Ok() || kind != EAsk::Message) return;
        CModelDialog* window = MakeMessageWindow(nullptr, box);
        WxFdWatch watch;
        watch.Watch(m_fd, [this] {
            if (!Read()) ::_exit(0);
            AnswerPings();
            return true;
        });
        const int answer = window->ShowModal();
        watch.Clear();
        window->Destroy();
        Send(CFrameWriter(EWindowMsg::Answer).Int(id).Int(answer).Take());
    }

    void Take() {
        // The gateway closed the channel, or is gone: the window goes.
        if (!Read()) End(IDCANCEL);
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        while (!m_ended && m_inbox.Next(&type, &payload, &broken)) Handle(type, payload);
        WipeBytes(payload);
        if (broken) End(IDCANCEL);
    }

    void End(int result) {
        if (m_ended) return;
        m_ended = true;
        m_view.EndDialog(result);
    }

    void Handle(EWindowMsg type, const std::string& payload) {
        CFrameReader in(type, payload);
        switch (type) {
            case EWindowMsg::SetText: {
                const int32_t control = in.Int();
                const std::u16string text = in.Text16();
                if (in.Ok()) m_view.SetText(control, text);
                return;
            }
            case EWindowMsg::SetIcon: {
                const int32_t control = in.Int();
                const int32_t icon = in.Int();
                if (in.Ok()) m_view.SetIcon(control, icon);
                return;
            }
            case EWindowMsg::Show: {
                const int32_t control = in.Int();
                const int32_t show = in.Int();
                if (in.Ok()) m_view.ShowControl(control, show != 0);
                return;
            }
            case EWindowMsg::ComList: {
                const int32_t count = in.Int();
                std::vector<std::u16string> entries;
                for (int32_t i = 0; i < count && in.Ok(); ++i) entries.push_back(in.Text16());
                if (in.Ok()) m_view.SetComList(entries);
                return;
            }
            case EWindowMsg::Notice: {
                const std::u16string text = in.Text16();
                if (in.Ok()) m_view.ShowNotice(text);
                return;
            }
            case EWindowMsg::ClosePending: m_closePending = in.Int() != 0; return;
            case EWindowMsg::Ping: AnswerPing(in); return;
            case EWindowMsg::Open: m_open = true; return;
            case EWindowMsg::End: End(in.Int()); return;
            case EWindowMsg::CancelAsk: {
                const int32_t id = in.Int();
                for (SOpenAsk& ask : m_asks) {
                    if (ask.id == id) ask.cancelled = true;
                }
                m_cancelled.push_back(id);
                if (!m_asks.empty() && m_asks.back().id == id) m_view.CancelTop();
                return;
            }
            case EWindowMsg::Ask: {
                m_open = true;
                auto frame = std::make_shared<std::string>(payload);
                if (wxTheApp != nullptr) {
                    wxTheApp->CallAfter([this, frame] {
                        RunAsk(*frame);
                        WipeBytes(*frame);
                    });
                }
                return;
            }
            default: return;
        }
    }

    // Runs one question of the gateway's and sends its answer.
    void RunAsk(const std::string& payload) {
        CFrameReader in(EWindowMsg::Ask, payload);
        const int32_t id = in.Int();
        const auto kind = static_cast<EAsk>(in.Int());
        if (!in.Ok() || m_ended) return;
        for (const int32_t gone : m_cancelled) {
            if (gone == id) return;  // cancelled before it opened
        }
        m_asks.push_back(SOpenAsk{id, false});
        CFrameWriter answer(EWindowMsg::Answer);
        switch (kind) {
            case EAsk::Session: {
                SessionCodeDlg model;
                model.m_strSessionCode = in.Text16();
                model.m_strPassword = in.Text16();
                model.OnInitDialog();
                const int result = m_view.RunSessionCodeDialog(model);
                answer.Int(id).Int(result);
                if (result == IDOK) answer.Text(model.m_strSessionCode).Text(model.m_strPassword);
                break;
            }
            case EAsk::Confirm: {
                CConfirmDisconnect model;
                answer.Int(id).Int(m_view.RunConfirmDisconnect(model));
                break;
            }
            case EAsk::About: {
                CAboutDlg model;
                m_view.RunAboutBox(model);
                answer.Int(id).Int(IDOK);
                break;
            }
            case EAsk::Message: {
                SMessageBox box;
                box.caption = in.Text16();
                box.text = in.Text16();
                box.buttons = in.Int() != 0 ? SMessageBox::EButtons::YesNo : SMessageBox::EButtons::Ok;
                answer.Int(id).Int(m_view.MessageBox(box));
                break;
            }
        }
        m_asks.pop_back();
        Send(answer.Take());
        // One cancelled below it while this one was open closes now.
        if (!m_asks.empty() && m_asks.back().cancelled) m_view.CancelTop();
    }

    int m_fd;
    CWxGatewayView& m_view;
    WxFdWatch m_watch;
    CFrameInbox m_inbox;
    std::vector<SOpenAsk> m_asks;
    std::vector<int32_t> m_cancelled;
    bool m_open = false;
    bool m_ended = false;
    bool m_closePending = false;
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


// Whether the X display answers: its connection opened (the server's answer to the
// connection's setup read), then closed again. False where there is no X display to ask, or it
// cannot be opened (the toolkit's start then says why). A display that never answers holds
// this call: the gateway's bound on the display's silence ends the wait.
bool XDisplayAnswers() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    ::Display* connection = ::XOpenDisplay(nullptr);
    if (connection == nullptr) return false;
    ::XCloseDisplay(connection);
    return true;
}

// The window process: opens the display, makes the window, says so to the gateway, and shows
// what the gateway sends until it ends the window or is gone. Its exit code.
int RunWindowProcess(int fd, std::vector<SUiStep> steps) {
    // The display answered: from here the toolkit's start may take as long as a busy machine
    // makes it, and the gateway waits for it (a Wayland display with no X display beside it
    // is not asked: there the gateway's bound covers the whole start).
    if (XDisplayAnswers()) {
        const std::string bytes = CFrameWriter(EWindowMsg::DisplayOpen).Take();
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    char name[] = "nimbrel";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) {
        const char* display = std::getenv("DISPLAY");
        CFrameWriter frame(EWindowMsg::NoDisplay);
        frame.Text(std::string("the display \"") + (display != nullptr ? display : "") + "\" cannot be opened");
        const std::string bytes = frame.Take();
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        for (SUiStep& step : steps) std::fill(step.password.begin(), step.password.end(), '\0');
        return 1;
    }
    wxInitAllImageHandlers();
    {
        WxTimerHost timers;
        CWxGatewayView view;
        CWindowSide side(fd, view);
        view.Attach(&side);
        side.Send(CFrameWriter(EWindowMsg::Ready).Take());
        ScriptRunner script(view, std::move(steps), [&side](const std::string& line) { side.Line(line); });
        const uint32_t scriptTimer = timers.StartTimer(&script, 2, 50);
        if (side.AwaitOpen()) {
            side.Watch();
            (void)view.Run();
        }
        side.RunFinal();
        timers.StopTimer(scriptTimer);
        view.Attach(nullptr);
    }
    wxEntryCleanup();
    return 0;
}

}  // namespace

int RunWindowView(CCorvaneToCloudApp& app) {
    std::vector<SUiStep> steps;
    if (!LoadScript(app, &steps)) return 2;
    const int status = RunWindowGateway(
        app, [&steps](int fd) { return RunWindowProcess(fd, std::move(steps)); },
        // The gateway keeps no copy of the script's passwords.
        [&steps] {
            for (SUiStep& step : steps) std::fill(step.password.begin(), step.password.end(), '\0');
            steps.clear();
        });
    return status;
}


}  // namespace nimbrel::app::wxview
