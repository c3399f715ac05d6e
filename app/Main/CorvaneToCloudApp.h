// The gateway application: start-up in a fixed order, the choice of view, and the run.
//
// Start-up, in order:
//   1. class registration: the element registry and every class created by name (the XML
//      engine's, the document model's, the styles', the layout's and the transcript's);
//   2. the timer host: the text view's event loop, or the window view's own;
//   3. the trust settings from the settings file (the pinned key and the host name the
//      server's certificate must carry), handed to the certificate check;
//   4. the main dialog, on its view, with the cloud session; it runs until it ends.
//
// Output: from the start banner on, everything the program writes to standard output (the
// banner, the text view's lines, the window view's notes) and standard error (the log) goes
// through one CNonBlockingOutput for each, owned here, so that no view blocks on a terminal
// that takes nothing (NonBlockingOutput.h); the two take turns by whole pieces where they
// write one terminal or pipe. The loop that runs offers them their descriptor: the text view's
// CEventLoop watches it, the window view's timer offers them at every tick. SIGPIPE is
// ignored, so a reader that went away only drops them. SIGXFSZ is ignored too: a file that
// would pass the file-size limit is a failed write (EFBIG) the program reports, not its end.
// At the end, what the terminal has not taken gets half a second each, then is dropped
// without a word.
//
// The text view on a terminal: before anything else that takes time (right after the command
// line is read), in the terminal's foreground, the view's settings are made (echo off), so
// that nothing typed or pasted while the program starts is echoed by the terminal; the view
// takes them over and shows such lines itself once a prompt takes them (a password never).
// Meanwhile the close signals and Ctrl-Z wait for the view's loop, which puts the settings
// back. The window view never touches the terminal.
//
// Job control: both views count the process's continues (platform/job_control.h), by which
// the sync pump leaves time in which the program was stopped out of its final read; the text
// view's loop also takes Ctrl-Z and the continues for its prompts (EventLoop.h, TextView.h).
//
// The window view: a build with a window toolkit calls SetWindowView with its runner (see
// main.cpp); the runner makes its view and timer host, asks MakeDialog for the dialog, runs
// the toolkit's loop and returns the exit code. It is chosen when a display is there
// ($DISPLAY or $WAYLAND_DISPLAY) and --text was not given; otherwise the text view runs.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/CloudSession.h"
#include "app/Main/NonBlockingOutput.h"
#include "app/Main/TextViewTerminal.h"
#include "app/Settings/SecretStore.h"

namespace nimbrel::app {

class CCorvaneToCloudApp;
class CEventLoop;

// Runs the dialog in a window toolkit; returns the process's exit code.
using WindowViewRunner = int (*)(CCorvaneToCloudApp& app);

class CCorvaneToCloudApp {
public:
    CCorvaneToCloudApp();
    ~CCorvaneToCloudApp();
    CCorvaneToCloudApp(const CCorvaneToCloudApp&) = delete;
    CCorvaneToCloudApp& operator=(const CCorvaneToCloudApp&) = delete;

    void SetWindowView(WindowViewRunner runner) { m_windowView = runner; }

    // Parses the command line, starts up and runs the chosen view: the exit code. 0 after
    // --help, --version, or the user's end of the program (quit, the close box, a stop
    // signal); 1 when the program ends because it cannot do its work (start-up failed,
    // another gateway reads the ring, no virtual port by the end of the exit countdown);
    // 2 for a wrong command line (or a window script that cannot be read); 3 when it ends
    // while the server may lack text of a run, or input written before a run's end was not
    // read (CCorvaneToCloudDlg::kExitServerMayLack).
    int InitInstance(int argc, char** argv);

    // Start-up step 1: false when a class could not be registered.
    static bool RegisterClasses();
    // Start-up step 3: reads the settings file and hands its trust settings on. Messages
    // about the file go to `out` (may be null).
    void LoadTrustSettings(std::FILE* out);
    // Start-up step 4: the dialog on `view`, its timers on `timers` (also installed as the
    // process's default timer host). The caller runs OnInitDialog.
    std::unique_ptr<CCorvaneToCloudDlg> MakeDialog(IGatewayView* view, ITimerHost* timers);

    [[nodiscard]] CCloudSession& Session() { return *m_session; }
    // The log on standard error, written without blocking (see NonBlockingOutput.h); the
    // session's LogLine goes there. Null until InitInstance has read its command line. A view
    // whose loop cannot watch its descriptor calls OfferOutput at each tick.
    [[nodiscard]] CNonBlockingOutput* Log() { return m_log.get(); }
    // Standard output, written the same way: the banner, the text view's lines, the window
    // view's notes. Null until InitInstance has read its command line.
    [[nodiscard]] CNonBlockingOutput* Out() { return m_out.get(); }
    // Gives both outputs their descriptor's room, for a loop that does not watch them.
    void OfferOutput();
    [[nodiscard]] const std::string& SettingsPath() const { return m_settingsPath; }

    // The text view on standard input and output, in the app's own event loop; the exit
    // code as InitInstance gives it.
    int RunTextView();

    // What a view adds to RunDialogOnLoop: its attach to the dialog (before OnInitDialog), what
    // runs after every step of the loop, once the dialog has started, and its detach.
    struct SViewHooks {
        std::function<void(CCorvaneToCloudDlg*)> attach;
        std::function<void()> afterStep;
        std::function<void()> started;
        std::function<void()> detach;
        // A stop signal came, before the dialog takes it as a close.
        std::function<void(int)> stopSignal;
    };
    // The dialog on `view` in `loop`, as the text view runs it: the stop signals are closes
    // (CloseBySignal of the signal that came), job control is counted, the outputs and the
    // link are watched; the exit code as InitInstance gives it.
    int RunDialogOnLoop(CEventLoop& loop, IGatewayView& view, const SViewHooks& hooks);
    [[nodiscard]] bool HasSession() const { return m_session != nullptr; }

    // What the text view's loop runs after every step (CEventLoop::SetAfterStep) so that it
    // also wakes when `session`'s link has completions: it follows the completion queue's
    // descriptor as it changes, and a wake that finds nothing to take pauses the watch until
    // the next sync tick, so a descriptor that stays readable never keeps the loop spinning.
    static std::function<void()> SessionLinkWatch(CEventLoop& loop, CCloudSession& session);

private:
    WindowViewRunner m_windowView = nullptr;
    std::string m_settingsPath;
    std::unique_ptr<ISecretStore> m_secrets;
    std::unique_ptr<CNonBlockingOutput> m_out;
    std::unique_ptr<CNonBlockingOutput> m_log;
    // The text view's terminal settings made at the start, until the view takes them over (put
    // back when the program ends before).
    std::unique_ptr<CTextViewTerminal> m_terminalAtStart;
    std::unique_ptr<CCloudSession> m_session;
};

}  // namespace nimbrel::app
