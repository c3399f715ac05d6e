// The window view in a process of its own, so that the run never depends on the display.
//
// The gateway process runs the dialog model and the session on the program's own event loop
// (CEventLoop, as the text view does: the stop signals, job control, the link watch, the
// outputs). Its view is CWindowProxyView, which speaks the frames of WindowChannel.h over a
// socket pair to the window process; that process runs the toolkit with CWxGatewayView and
// hands the user's acts back. So:
//   - a display that stops answering stops only the window: the gateway's writes to the socket
//     never block (what waits is bounded: only the latest state of each control is kept, and
//     notices and pings past kWindowQueueBound are dropped, never a question, its cancel or
//     the end), and the run, the stop signals and the outputs go on;
//   - a display that ends, or a window killed (the window manager's force quit, a crash), ends
//     only the window process: the gateway takes that as a close nobody sees, as a hangup is
//     (the run's end goes on within its bounds, keeps what the server may lack, and the next
//     start names it), says so in the log, and ends with the status that says what happened.
// A modal call (the session dialog, the Disconnect question, the About box, a message box) runs
// the loop nested until the window answers, the window is gone, or the model cancels it
// (CancelQuestion, EndDialog). A message after the dialog has ended (the report of a run cut by
// a second close) stands on its own once the main window has gone, until it is dismissed, the
// window is gone, or a stop signal comes. The session dialog's password travels only over the socket
// pair, and every buffer that held it is wiped.
//
// The window process writes nothing to standard output or error itself: its lines (the
// script's marks) come over the socket to the gateway's standard output, and what the toolkit
// writes to its standard error comes through a pipe, line by line, to the gateway's log; so
// the two never interleave. It ends at the channel's end or the gateway's (PR_SET_PDEATHSIG),
// and ignores the terminal's signals, so that the gateway alone decides. At the end the gateway
// waits for it at most kWindowEndMs, then kills it, and waits for that at most kWindowKilledMs
// (a process the kernel holds may take its SIGKILL later: the program does not wait for it).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/Dialogs/GatewayView.h"
#include "app/Wx/WindowChannel.h"

namespace nimbrel::app {
class CCorvaneToCloudApp;
class CCorvaneToCloudDlg;
class CEventLoop;
class CNonBlockingOutput;
}  // namespace nimbrel::app

namespace nimbrel::app::wxview {

// How long the gateway waits for the window process's word that its display answered (or
// cannot be opened), and for its end once the program ends. Only the display's silence is
// bounded: once it has answered, the toolkit's start takes what a busy machine makes of it.
inline constexpr int kWindowStartMs = 10000;
// How long the toolkit's start may take once the display answered: far past what a busy
// machine makes of it, so that only a window process that never gets there (stopped, or
// stuck) is given up, with why in the log.
inline constexpr int kWindowToolkitStartMs = 120000;
inline constexpr int kWindowEndMs = 2000;
// How long the gateway waits for the window process once it has killed it, before it goes
// without it.
inline constexpr int kWindowKilledMs = 1000;
// The most bytes of frames that wait for a window that takes nothing (a stopped display),
// besides the latest state of each control and what is never dropped (a question, its
// cancel, the window's opening and the end): past it, notices and pings are dropped.
inline constexpr size_t kWindowQueueBound = 1024 * 1024;
// A message that only tells (an OK box) waits for its OK while the window answers: asked every
// kWindowPingMs, a window that has not answered for kWindowAnswerMs (its display stopped)
// does not hold the program; the message stays in the program's output and, for a run's
// report, at the next start.
inline constexpr int kWindowPingMs = 1000;
inline constexpr int kWindowAnswerMs = 5000;

class CWindowProxyView final : public IGatewayView {
public:
    // `fd`: the gateway's end of the socket pair; `out`: where the notes and the window's
    // lines go; `log`: the session's log line.
    CWindowProxyView(CEventLoop* loop, int fd, CNonBlockingOutput* out, std::function<void(const std::string&)> log);
    ~CWindowProxyView() override;
    CWindowProxyView(const CWindowProxyView&) = delete;
    CWindowProxyView& operator=(const CWindowProxyView&) = delete;

    // Waits (before the loop runs) for the window process's start: true once its window is
    // made; false with why not. `boundMs` bounds only the wait for the display's answer (the
    // window process says when its display connection is open); after it, the wait goes on
    // until the window is made, the process says why not, it ends, or `toolkitBoundMs` have
    // passed (kWindowToolkitStartMs; tests shorten it).
    bool AwaitStart(int boundMs, std::string* why, int toolkitBoundMs = kWindowToolkitStartMs);
    // The model that the window's acts go to; from now on the socket is watched.
    void Attach(CCorvaneToCloudDlg* dialog);
    void Detach();
    // Shows the main window (after the dialog's start).
    void Open();
    // After each step of the loop: tells the window whether a close is pending.
    void AfterStep();
    // The window process is gone (or its channel broke).
    [[nodiscard]] bool Gone() const { return m_gone; }
    // The bytes of frames that wait for the window to take them.
    [[nodiscard]] size_t QueuedBytes() const { return m_queued; }
    // At the program's end: hands the window what can still be sent, without waiting, and
    // closes the channel.
    void Close();

    // IGatewayView
    void SetText(int control, std::u16string_view text) override;
    void SetIcon(int control, int iconId) override;
    void ShowControl(int control, bool show) override;
    void SetComList(const std::vector<std::u16string>& entries) override;
    int RunSessionCodeDialog(SessionCodeDlg& dialog) override;
    int RunConfirmDisconnect(CConfirmDisconnect& dialog) override;
    void CancelQuestion() override;
    void RunAboutBox(const CAboutDlg& dialog) override;
    int MessageBox(const SMessageBox& box) override;
    void ShowNotice(std::u16string_view text) override;
    void EndDialog(int result) override;
    // The window's second close; once the window is gone, a stop signal.
    [[nodiscard]] std::u16string EndNowText() const override;

private:
    struct SAsk;
    struct SFrame {
        std::string bytes;
        int key = -1;
    };
    // Queues a frame; a frame with a key replaces one with the same key that has not started
    // on its way yet.
    void Send(std::string frame, int key = -1);
    void Flush();
    void OnReadable();
    void Handle(EWindowMsg type, const std::string& payload);
    // The window process ended or broke its channel.
    void OnGone(const char* why);
    // Runs one modal question: the answer, or `ask.cancelAnswer` when it was not answered.
    int RunAsk(SAsk& ask, std::string frame);
    // A message after the dialog has ended (the report of a run a second close cut): shown on
    // its own once the main window has gone, until it is dismissed.
    int RunFinalAsk(SAsk& ask, std::string frame);
    // Runs `loop` until `ask` is answered, the window is gone, or `over`; for a message that
    // only tells (`tells`), also until the window has stopped answering (see kWindowAnswerMs).
    void AwaitAnswer(CEventLoop& loop, SAsk& ask, bool tells, const std::function<bool()>& over);
    void Say(const std::string& line);

    CEventLoop* m_loop;
    int m_fd;
    CNonBlockingOutput* m_out;
    std::function<void(const std::string&)> m_log;
    CCorvaneToCloudDlg* m_dialog = nullptr;
    uint32_t m_readWatch = 0;
    uint32_t m_writeWatch = 0;
    std::deque<SFrame> m_queue;
    size_t m_queued = 0;
    size_t m_sentOfFront = 0;
    size_t m_dropped = 0;
    CFrameInbox m_inbox;
    std::vector<SAsk*> m_asks;
    int32_t m_nextAsk = 0;
    bool m_gone = false;
    bool m_ending = false;
    bool m_ready = false;
    bool m_displayOpen = false;
    bool m_started = false;
    std::string m_noDisplay;
    int m_closePendingSent = -1;
    // The window went while a run may go on: a close nobody sees, taken after the loop's step.
    bool m_closeWhenGone = false;
    // The last Ping sent and the last one the window answered.
    int32_t m_pingSent = 0;
    int32_t m_pingAnswered = 0;
};

// waitpid's convention; tests stand in for it.
using WaitCall = pid_t (*)(pid_t child, int* status, int options);

// Waits for the window process at most `boundMs`, then kills it and waits for that at most
// kWindowKilledMs: a process the kernel holds in an uninterruptible wait (a display's file
// system that hangs) may take its SIGKILL only later, and the program does not wait for that
// (the process is left to end on its own, said through `log`; init reaps it). Its exit status,
// or -1 once killed. `wait` reaps (::waitpid).
int ReapWindow(pid_t child, int boundMs, const std::function<void(const std::string&)>& log, WaitCall wait = ::waitpid);

// Runs the gateway with its window in a process of its own (see the top); the exit code as
// CCorvaneToCloudApp::InitInstance gives it. `windowProcess` runs in the forked process with
// its end of the channel and returns its exit code; `afterFork` runs in the gateway once the
// window process is made (it forgets what only that process needs).
int RunWindowGateway(CCorvaneToCloudApp& app, const std::function<int(int fd)>& windowProcess,
                     const std::function<void()>& afterFork);

}  // namespace nimbrel::app::wxview
