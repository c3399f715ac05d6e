// The gateway's side of the window process (see WindowGateway.h).
#include "app/Wx/WindowGateway.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/Cloud/CloudSettings.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Dialogs/DialogModels.h"
#include "app/Main/CorvaneToCloudApp.h"
#include "app/Main/EventLoop.h"
#include "app/Main/NonBlockingOutput.h"
#include "platform/text_codec.h"

namespace nimbrel::app::wxview {

namespace pf = nimbrel::platform;

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a frame may be dropped when the window takes nothing: a notice or a ping only.
bool MayDrop(const std::string& frame) {
    if (frame.size() < 5) return true;
    const auto type = static_cast<EWindowMsg>(static_cast<unsigned char>(frame[4]));
    return type == EWindowMsg::Notice || type == EWindowMsg::Ping;
}

// Keys of the frames of which only the latest counts.
constexpr int kTextKey = 0;
constexpr int kShowKey = 100000;
constexpr int kIconKey = 200000;
constexpr int kComListKey = 300000;
constexpr int kClosePendingKey = 300001;

}  // namespace

// One open modal question.
struct CWindowProxyView::SAsk {
    int32_t id = 0;
    int cancelAnswer = IDCANCEL;
    bool answered = false;
    int answer = 0;
    bool question = false;  // the Disconnect question
    bool tells = false;  // a message with only an OK button
    std::u16string code;
    std::u16string password;
    ~SAsk() { cloud::WipeSecret(password); }
};

CWindowProxyView::CWindowProxyView(CEventLoop* loop, int fd, CNonBlockingOutput* out,
                                   std::function<void(const std::string&)> log)
    : m_loop(loop), m_fd(fd), m_out(out), m_log(std::move(log)) {}

CWindowProxyView::~CWindowProxyView() {
    Detach();
    Close();
}

bool CWindowProxyView::AwaitStart(int boundMs, std::string* why, int toolkitBoundMs) {
    const int64_t end = NowMs() + boundMs;
    int64_t toolkitEnd = 0;  // set once the display answered
    while (!m_ready && m_noDisplay.empty() && !m_gone) {
        if (m_displayOpen && toolkitEnd == 0) toolkitEnd = NowMs() + toolkitBoundMs;
        const int64_t left = (toolkitEnd != 0 ? toolkitEnd : end) - NowMs();
        if (left <= 0) {
            *why = toolkitEnd != 0 ? "the window was not made within " + std::to_string(toolkitBoundMs / 1000) +
                                         " seconds of its display's answer"
                                   : "the display did not answer within " + std::to_string(boundMs / 1000) + " seconds";
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (n < 0 && errno != EINTR) {
            *why = std::string("the window's channel failed (") + std::strerror(errno) + ")";
            return false;
        }
        if (n > 0) OnReadable();
    }
    if (m_ready) return true;
    *why = !m_noDisplay.empty() ? m_noDisplay : "the window process ended before its window was made";
    return false;
}

void CWindowProxyView::Attach(CCorvaneToCloudDlg* dialog) {
    m_dialog = dialog;
    m_started = true;
    if (m_readWatch == 0 && m_fd >= 0 && !m_gone) m_readWatch = m_loop->WatchFd(m_fd, [this] { OnReadable(); });
    if (m_writeWatch == 0 && m_fd >= 0 && !m_gone) {
        m_writeWatch = m_loop->WatchFd(
            m_fd, [this] { Flush(); }, true);
        m_loop->EnableWatch(m_writeWatch, !m_queue.empty());
    }
}

void CWindowProxyView::Detach() {
    m_dialog = nullptr;
    if (m_readWatch != 0) m_loop->UnwatchFd(m_readWatch);
    if (m_writeWatch != 0) m_loop->UnwatchFd(m_writeWatch);
    m_readWatch = m_writeWatch = 0;
}

void CWindowProxyView::Open() {
    Send(CFrameWriter(EWindowMsg::Open).Take());
}

void CWindowProxyView::AfterStep() {
    if (m_closeWhenGone) {
        m_closeWhenGone = false;
        if (m_dialog != nullptr && !m_ending) m_dialog->OnCancel(ECloseBy::Hangup);
        return;
    }
    const int pending = m_dialog != nullptr && m_dialog->ClosePending() ? 1 : 0;
    if (pending == m_closePendingSent) return;
    m_closePendingSent = pending;
    Send(CFrameWriter(EWindowMsg::ClosePending).Int(pending).Take(), kClosePendingKey);
}

void CWindowProxyView::Close() {
    if (m_fd < 0) return;
    Flush();
    for (SFrame& frame : m_queue) WipeBytes(frame.bytes);
    m_queue.clear();
    ::close(m_fd);
    m_fd = -1;
}

void CWindowProxyView::Send(std::string frame, int key) {
    if (m_gone || m_fd < 0) {
        WipeBytes(frame);
        return;
    }
    if (key >= 0) {
        // The front frame may be on its way already: it stays as it is.
        for (size_t i = m_sentOfFront > 0 ? 1 : 0; i < m_queue.size(); ++i) {
            if (m_queue[i].key != key) continue;
            m_queued -= m_queue[i].bytes.size();
            WipeBytes(m_queue[i].bytes);
            m_queued += frame.size();
            m_queue[i].bytes = std::move(frame);
            return;
        }
    } else if (m_queued + frame.size() > kWindowQueueBound && MayDrop(frame)) {
        // A window that has taken nothing for so long does not answer: what only tells (a
        // notice, a ping) is dropped, and said once. A question, its cancel, the window's
        // opening and the end always go (one at a time, or once: they never grow the queue
        // much), so that the window asks, closes and ends as the gateway does once it takes
        // again.
        if (m_dropped++ == 0) m_log("the window takes nothing (its display does not answer); what it shows waits");
        WipeBytes(frame);
        return;
    }
    m_queued += frame.size();
    m_queue.push_back(SFrame{std::move(frame), key});
    Flush();
}

void CWindowProxyView::Flush() {
    while (!m_queue.empty() && m_fd >= 0 && !m_gone) {
        SFrame& front = m_queue.front();
        const ssize_t n = ::send(m_fd, front.bytes.data() + m_sentOfFront, front.bytes.size() - m_sentOfFront,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            OnGone(std::strerror(errno));
            return;
        }
        m_sentOfFront += static_cast<size_t>(n);
        if (m_sentOfFront < front.bytes.size()) continue;
        m_queued -= front.bytes.size();
        WipeBytes(front.bytes);
        m_queue.pop_front();
        m_sentOfFront = 0;
    }
    if (m_writeWatch != 0) m_loop->EnableWatch(m_writeWatch, !m_queue.empty() && !m_gone);
}

void CWindowProxyView::OnReadable() {
    if (m_gone || m_fd < 0) return;
    char buffer[16 * 1024];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_inbox.Add(buffer, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof buffer) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended = true;
        break;
    }
    std::memset(buffer, 0, sizeof buffer);
    // Frames are taken one at a time: one may run the loop nested (a Connect opens the session
    // dialog), and the frames after it (its answer) are taken there.
    EWindowMsg type{};
    std::string payload;
    bool broken = false;
    while (!m_gone && m_inbox.Next(&type, &payload, &broken)) Handle(type, payload);
    WipeBytes(payload);
    if (broken) OnGone("its channel carried no frame");
    if (ended) OnGone(nullptr);
}

void CWindowProxyView::Handle(EWindowMsg type, const std::string& payload) {
    CFrameReader in(type, payload);
    switch (type) {
        case EWindowMsg::DisplayOpen: m_displayOpen = true; return;
        case EWindowMsg::Ready: m_ready = true; return;
        case EWindowMsg::Pong: {
            const int32_t number = in.Int();
            if (in.Ok()) m_pingAnswered = number;
            return;
        }
        case EWindowMsg::NoDisplay: m_noDisplay = in.Text(); return;
        case EWindowMsg::Line: {
            const std::string line = in.Text();
            if (in.Ok() && m_out != nullptr) m_out->Write(line);
            return;
        }
        case EWindowMsg::Answer: {
            const int32_t id = in.Int();
            const int32_t answer = in.Int();
            for (SAsk* ask : m_asks) {
                if (ask->id != id || ask->answered) continue;
                ask->answered = true;
                ask->answer = answer;
                ask->code = in.Text16();
                ask->password = in.Text16();
                break;
            }
            return;
        }
        case EWindowMsg::Act: {
            const auto act = static_cast<EAct>(in.Int());
            const int32_t arg = in.Int();
            if (!in.Ok() || m_dialog == nullptr || m_ending) return;
            switch (act) {
                case EAct::Cancel: m_dialog->OnCancel(); break;
                case EAct::Ok: m_dialog->OnBnClickedOk(); break;
                case EAct::About: m_dialog->OnSysCommand(CCorvaneToCloudDlg::kAboutCommand); break;
                case EAct::ComPick: m_dialog->OnCbnSelchangeComCombo(arg); break;
                case EAct::Connect: m_dialog->OnBnClickedConnect(); break;
                case EAct::ComInput: m_dialog->OnBnClickedComInput(arg != 0); break;
            }
            return;
        }
        default: return;
    }
}

void CWindowProxyView::OnGone(const char* why) {
    if (m_gone) return;
    m_gone = true;
    if (m_readWatch != 0) m_loop->UnwatchFd(m_readWatch);
    if (m_writeWatch != 0) m_loop->UnwatchFd(m_writeWatch);
    m_readWatch = m_writeWatch = 0;
    for (SFrame& frame : m_queue) WipeBytes(frame.bytes);
    m_queue.clear();
    m_queued = 0;
    m_sentOfFront = 0;
    if (m_ending || !m_started) return;
    // Nobody sees the window any more: a close nobody sees, as a hangup is. Open questions
    // end unanswered (their loops see m_gone).
    m_log(std::string("the window is gone (its display ended, or the window was killed") +
          (why != nullptr ? std::string(": ") + why : std::string()) + "); the program ends as at a hangup");
    // The close is taken after the loop's step, never inside the model's own call that found
    // the window gone (a text or a notice it was sending).
    m_closeWhenGone = true;
}

int CWindowProxyView::RunAsk(SAsk& ask, std::string frame) {
    if (m_ending || m_gone) {
        WipeBytes(frame);
        return ask.cancelAnswer;
    }
    m_asks.push_back(&ask);
    Send(std::move(frame));
    AwaitAnswer(*m_loop, ask, ask.tells, [this] { return m_ending; });
    m_asks.erase(std::find(m_asks.begin(), m_asks.end(), &ask));
    if (!ask.answered) {
        // Closed from here (CancelQuestion, the program's end): the window closes it too.
        if (!m_ending) Send(CFrameWriter(EWindowMsg::CancelAsk).Int(ask.id).Take());
        return ask.cancelAnswer;
    }
    return ask.answer;
}

void CWindowProxyView::SetText(int control, std::u16string_view text) {
    Send(CFrameWriter(EWindowMsg::SetText).Int(control).Text(text).Take(), kTextKey + control);
}

void CWindowProxyView::SetIcon(int control, int iconId) {
    Send(CFrameWriter(EWindowMsg::SetIcon).Int(control).Int(iconId).Take(), kIconKey + control);
}

void CWindowProxyView::ShowControl(int control, bool show) {
    Send(CFrameWriter(EWindowMsg::Show).Int(control).Int(show ? 1 : 0).Take(), kShowKey + control);
}

void CWindowProxyView::SetComList(const std::vector<std::u16string>& entries) {
    CFrameWriter frame(EWindowMsg::ComList);
    frame.Int(static_cast<int32_t>(entries.size()));
    for (const std::u16string& entry : entries) frame.Text(entry);
    Send(frame.Take(), kComListKey);
}

namespace {

// Calls `tick` every `periodMs` on `loop` while it lives.
class CLoopTicker final : public ITimerTarget {
public:
    CLoopTicker(CEventLoop& loop, uint32_t periodMs, std::function<void()> tick)
        : m_loop(loop), m_tick(std::move(tick)), m_handle(loop.StartTimer(this, 1, periodMs)) {}
    ~CLoopTicker() override {
        if (m_handle != 0) m_loop.StopTimer(m_handle);
    }
    CLoopTicker(const CLoopTicker&) = delete;
    CLoopTicker& operator=(const CLoopTicker&) = delete;
    bool OnTimer(uint32_t handle) override {
        if (handle != m_handle) return false;
        m_tick();
        return true;
    }

private:
    CEventLoop& m_loop;
    std::function<void()> m_tick;
    uint32_t m_handle;
};

}  // namespace

void CWindowProxyView::AwaitAnswer(CEventLoop& loop, SAsk& ask, bool tells, const std::function<bool()>& over) {
    if (!tells) {
        loop.RunUntil([&] { return ask.answered || m_gone || over(); });
        return;
    }
    // The window is asked every kWindowPingMs whether it still answers; one that has left a
    // ping unanswered for kWindowAnswerMs no longer holds this wait.
    bool stalled = false;
    int64_t askedAt = NowMs();
    m_pingAnswered = m_pingSent;
    Send(CFrameWriter(EWindowMsg::Ping).Int(++m_pingSent).Take());
    CLoopTicker ticker(loop, kWindowPingMs, [&] {
        if (m_pingAnswered == m_pingSent) {
            askedAt = NowMs();
            Send(CFrameWriter(EWindowMsg::Ping).Int(++m_pingSent).Take());
        } else if (NowMs() - askedAt >= kWindowAnswerMs) {
            stalled = true;
        }
    });
    loop.RunUntil([&] { return ask.answered || m_gone || over() || stalled; });
    if (stalled && !ask.answered && !m_gone) {
        m_log("the window has not answered for " + std::to_string(kWindowAnswerMs / 1000) +
              " seconds (its display stopped?): its message is not waited for");
    }
}

int CWindowProxyView::RunSessionCodeDialog(SessionCodeDlg& dialog) {
    SAsk ask;
    ask.id = ++m_nextAsk;
    CFrameWriter frame(EWindowMsg::Ask);
    frame.Int(ask.id).Int(static_cast<int32_t>(EAsk::Session)).Text(dialog.m_strSessionCode).Text(dialog.m_strPassword);
    const int answer = RunAsk(ask, frame.Take());
    if (answer != IDOK) return dialog.OnCancel();
    dialog.SetSessionCodeBox(ask.code);
    dialog.SetPasswordBox(ask.password);
    cloud::WipeSecret(ask.password);
    return dialog.OnOK();
}

int CWindowProxyView::RunConfirmDisconnect(CConfirmDisconnect& dialog) {
    SAsk ask;
    ask.id = ++m_nextAsk;
    ask.question = true;
    const int answer = RunAsk(ask, CFrameWriter(EWindowMsg::Ask).Int(ask.id).Int(int32_t(EAsk::Confirm)).Take());
    return answer == IDOK ? dialog.OnBnClickedOk() : dialog.OnBnClickedCancel();
}

void CWindowProxyView::CancelQuestion() {
    // Only the question itself: a box opened over it closes first as its own.
    if (m_asks.empty() || !m_asks.back()->question) return;
    SAsk* ask = m_asks.back();
    ask->answered = true;
    ask->answer = IDCANCEL;
    Send(CFrameWriter(EWindowMsg::CancelAsk).Int(ask->id).Take());
}

void CWindowProxyView::RunAboutBox(const CAboutDlg&) {
    SAsk ask;
    ask.id = ++m_nextAsk;
    (void)RunAsk(ask, CFrameWriter(EWindowMsg::Ask).Int(ask.id).Int(int32_t(EAsk::About)).Take());
}

void CWindowProxyView::Say(const std::string& line) {
    if (m_out != nullptr) m_out->Write(line + "\n");
}

int CWindowProxyView::MessageBox(const SMessageBox& box) {
    Say(pf::Utf16ToUtf8(box.caption) + ": " + pf::Utf16ToUtf8(box.text));
    SAsk ask;
    ask.id = ++m_nextAsk;
    ask.cancelAnswer = box.buttons == SMessageBox::EButtons::YesNo ? IDNO : IDOK;
    CFrameWriter frame(EWindowMsg::Ask);
    frame.Int(ask.id).Int(int32_t(EAsk::Message)).Text(box.caption).Text(box.text);
    frame.Int(box.buttons == SMessageBox::EButtons::YesNo ? 1 : 0);
    ask.tells = box.buttons == SMessageBox::EButtons::Ok;
    if (m_ending) return RunFinalAsk(ask, frame.Take());
    return RunAsk(ask, frame.Take());
}

int CWindowProxyView::RunFinalAsk(SAsk& ask, std::string frame) {
    if (m_gone || m_fd < 0) {
        WipeBytes(frame);
        return ask.cancelAnswer;
    }
    // The program's loop has ended: the message runs a loop of its own, which ends at its
    // answer, the window process's end, or a stop signal (the user ends the program now).
    CEventLoop loop;
    loop.HandleStopSignals();
    bool stopped = false;
    loop.SetStopHandler([&stopped](int) { stopped = true; });
    CEventLoop* const outer = m_loop;
    m_loop = &loop;
    m_readWatch = loop.WatchFd(m_fd, [this] { OnReadable(); });
    m_writeWatch = loop.WatchFd(
        m_fd, [this] { Flush(); }, true);
    m_asks.push_back(&ask);
    Send(std::move(frame));
    AwaitAnswer(loop, ask, ask.tells, [&stopped] { return stopped; });
    m_asks.erase(std::find(m_asks.begin(), m_asks.end(), &ask));
    m_readWatch = m_writeWatch = 0;
    m_loop = outer;
    return ask.answered ? ask.answer : ask.cancelAnswer;
}

void CWindowProxyView::ShowNotice(std::u16string_view text) {
    Say("note: " + pf::Utf16ToUtf8(text));
    Send(CFrameWriter(EWindowMsg::Notice).Text(text).Take());
}

std::u16string CWindowProxyView::EndNowText() const {
    return m_gone ? u"Send SIGINT or SIGTERM" : IGatewayView::EndNowText();
}

void CWindowProxyView::EndDialog(int result) {
    if (m_ending) return;
    m_ending = true;
    Send(CFrameWriter(EWindowMsg::End).Int(result).Take());
    m_loop->Quit(0);
}

namespace {

// What the window process's toolkit writes to its standard error: taken line by line into the
// log (a line longer than this is cut into pieces of this size).
class CErrorLines {
public:
    CErrorLines(CEventLoop& loop, int fd, std::function<void(const std::string&)> log)
        : m_loop(loop), m_fd(fd), m_log(std::move(log)) {
        if (m_fd >= 0) m_watch = m_loop.WatchFd(m_fd, [this] { Take(); });
    }
    ~CErrorLines() {
        Take();
        if (!m_line.empty()) m_log(m_line);
        if (m_watch != 0) m_loop.UnwatchFd(m_watch);
        if (m_fd >= 0) ::close(m_fd);
    }
    CErrorLines(const CErrorLines&) = delete;
    CErrorLines& operator=(const CErrorLines&) = delete;
    void Take() {
        if (m_fd < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0 && m_watch != 0) {
                    m_loop.UnwatchFd(m_watch);
                    m_watch = 0;
                }
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n' || m_line.size() >= kMaxLine) {
                    if (!m_line.empty()) m_log("the window: " + m_line);
                    m_line.clear();
                    if (buffer[i] == '\n') continue;
                }
                m_line.push_back(buffer[i]);
            }
        }
    }

private:
    static constexpr size_t kMaxLine = 1024;
    CEventLoop& m_loop;
    int m_fd;
    std::function<void(const std::string&)> m_log;
    uint32_t m_watch = 0;
    std::string m_line;
};

// Waits for `child` to end at most `boundMs`: true once it has ended (and was reaped).
bool AwaitChild(pid_t child, int boundMs, int* status, WaitCall wait) {
    const int64_t end = NowMs() + boundMs;
    for (;;) {
        const pid_t got = wait(child, status, WNOHANG);
        if (got == child) return true;
        if (got < 0 && errno != EINTR) return true;  // not ours (any more): nothing to wait for
        if (NowMs() >= end) return false;
        const timespec nap{0, 10 * 1000 * 1000};
        ::nanosleep(&nap, nullptr);
    }
}

}  // namespace

int ReapWindow(pid_t child, int boundMs, const std::function<void(const std::string&)>& log, WaitCall wait) {
    if (child <= 0) return -1;
    int status = 0;
    if (AwaitChild(child, boundMs, &status, wait)) return status;
    ::kill(child, SIGKILL);
    if (!AwaitChild(child, kWindowKilledMs, &status, wait) && log) {
        log("the window process (" + std::to_string(child) + ") did not end at SIGKILL within " +
            std::to_string(kWindowKilledMs) + " ms; the program does not wait for it");
    }
    return -1;
}

int RunWindowGateway(CCorvaneToCloudApp& app, const std::function<int(int fd)>& windowProcess,
                     const std::function<void()>& afterFork) {
    int pair[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
        app.Log()->Write(std::string("nimbrel: the window process cannot be started (") + std::strerror(errno) +
                         "); using the text view instead\n");
        return app.RunTextView();
    }
    app.OfferOutput();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The window process: it ends with the gateway, and takes none of the terminal's signals
        // (the gateway decides); it reads nothing from the terminal and writes nothing to it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
            ::signal(s, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close(pair[0]);
        ::close(errors[0]);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::dup2(errors[1], STDERR_FILENO);
        ::_exit(windowProcess(pair[1]));
    }
    ::close(pair[1]);
    ::close(errors[1]);
    if (afterFork) afterFork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(errors[0]);
        app.Log()->Write(std::string("nimbrel: the window process cannot be started (") + std::strerror(errno) +
                         "); using the text view instead\n");
        return app.RunTextView();
    }
    (void)::fcntl(errors[0], F_SETFL, O_NONBLOCK);
    CNonBlockingOutput* log = app.Log();
    const auto logLine = [&app, log](const std::string& line) {
        if (app.HasSession()) {
            app.Session().LogLine(line);
        } else {
            log->Write("nimbrel: " + line + "\n");
        }
    };
    int status = 0;
    bool started = false;
    {
        CEventLoop loop;
        CErrorLines errorLines(loop, errors[0], logLine);
        CWindowProxyView view(&loop, pair[0], app.Out(), logLine);
        std::string why;
        started = view.AwaitStart(kWindowStartMs, &why);
        errorLines.Take();
        if (!started) {
            view.Close();
            (void)ReapWindow(child, 0, logLine);
            // From a terminal the text view takes over and says so; from a launcher nobody
            // would see it: the program says why in the log and ends.
            if (::isatty(STDIN_FILENO) == 1) {
                app.Out()->Write("Nimbrel: the window cannot be shown (" + why + "); using the text view instead.\n");
            } else {
                log->Write("nimbrel: the window cannot be shown (" + why +
                           "); the program ends (start it with --text for the text view)\n");
                return 1;
            }
        } else {
            CCorvaneToCloudApp::SViewHooks hooks;
            hooks.attach = [&view](CCorvaneToCloudDlg* dialog) { view.Attach(dialog); };
            hooks.afterStep = [&view] { view.AfterStep(); };
            hooks.started = [&view] { view.Open(); };
            hooks.detach = [&view] { view.Detach(); };
            status = app.RunDialogOnLoop(loop, view, hooks);
            // The window goes; the program waits for its process only a short while.
            view.Close();
            (void)ReapWindow(child, kWindowEndMs, logLine);
            errorLines.Take();
        }
    }
    if (!started) return app.RunTextView();
    return status;
}

}  // namespace nimbrel::app::wxview
