// The text view of the gateway: the main dialog on a terminal, or driven by a script or a
// service through standard input.
//
// Every change of what the dialog shows is printed as one line ("status: Connected.",
// "data: ...", "port: ..."); message boxes are printed too, and a question waits for an
// answer line. Printing never blocks the loop (SetOutput): while the terminal takes nothing
// (its output stopped with Ctrl-S, or a pipe nobody reads) the lines wait, only the latest
// status, data, port and button line of each kind is kept, and the gateway goes on. Commands are read one a line from standard input:
//
//   connect      the Connect button (asks for the session code and the password)
//   disconnect   the Disconnect button (asks "Are you sure?": answer ok or cancel)
//   com on|off   the "Input from COM Port" box;  com <n>  picks the n-th port of "ports"
//   ports        lists the serial ports;  about  the About box;  help;  quit
//
// The session dialog reads the session code and then the password, one line each (an empty
// line keeps the value named in the "session:" line and shown in brackets; an empty password
// with none kept is refused and nothing is sent). When standard input is not a terminal the
// lines are taken as they come, so a script can feed "connect", the code and the password.
//
// On a terminal the terminal never echoes: the view reads it key by key with echo off (the
// terminal's line editing off, its signal keys on) and shows what it reads itself, on its
// output, one line at a time as each prompt takes it: a line typed at the prompt that reads it
// is shown as it is typed, a line typed or pasted ahead behind another is shown once its
// prompt takes it, and a password never (only its line's end). So the two lines of a connect
// pasted at once ("CODE⏎PASSWORD⏎", or with the connect before them) show the command and the
// code, and not the password. The view edits the line as the terminal did, with the keys the
// terminal's settings name: erase (Backspace), kill (Ctrl-U), word erase (Ctrl-W), and the end
// of input (Ctrl-D) at a line's start; Ctrl-C, Ctrl-Z and Ctrl-\ stay the terminal's signals.
// A terminal found with its echo off (a script's stty -echo) shows nothing typed.
//
// The end of standard input stops the reading, not the gateway (a service runs with /dev/null
// as input): the gateway runs until "quit", a stop signal or the exit countdown.
//
// A line read may be a secret (a password typed where a command was expected, or sent after a
// "connect" that was not taken), so what holds:
//   - No line read is ever printed back, whole or in part: an unknown command is named as
//     such, without its text (the help line follows). A line's buffer is wiped once used.
//   - The disconnect question takes ok (yes, y) or cancel (no, n), the session-in-use question
//     yes (y) or no (n); quit (exit) is the close (the question ends as cancel / no, or the
//     program at once); any other line asks again, and the end of input is cancel / no.
//   - A "connect" reads its session code and password whether or not it is taken. One that
//     is not taken (the dialog is connected: "Connecting...", "Connected.", "Lost
//     Connection!"; or a question is open, which then asks again) reads them as a taken one
//     does (prompted on a terminal, the password never shown), wipes them and says they
//     were not used, without naming them: never are they taken as commands or answers (a
//     password "quit" would end the gateway).
//   - A "connect" while a Disconnect has not ended (its final read, its goodbye, or the
//     delivery of what the server lacks before it) reads its session code and password at
//     once, then waits until the Disconnect has ended, then connects with them, saying with
//     which session code (never asking for lines it does not read). A Connect at
//     once would end the Disconnect and drop the text and final message still on their way.
//     The lines after its own are taken in order once it ended; while it waits they are
//     looked at as they will then be read: each "connect" among them takes the two lines
//     after it (arrived or still to come), and those are never read as commands; a "quit"
//     among the others is taken at once (the program ends, the connect with it).
//   - Every "connect" on a terminal prompts for its lines, the password never shown; also one
//     typed while another waits, as its lines arrive (the prompts are not shown again when it
//     reads them), the lines typed ahead of the wait shown as they will be read. The
//     terminal's settings are changed in one place only, and are back once the view is
//     detached or the input has ended.
//   - A "connect" once the program is ending (a close waits for the run's end) is answered so
//     and opens no prompt; the two lines after it (its code and password, arrived or still to
//     come) go with it, unread and never shown (Ctrl-C, a signal, ends the program at once).
//   - Every buffer that held a line (the partial line, the queue's strings, the lines
//     taken from it and what was made of them) is wiped once the line is used.
//
// On a terminal, a prompt (the session code's, the password's, a question's "> ") stands
// until its line comes: meanwhile the status, data, port and button lines wait for it (the
// latest of each kind) and are printed once it came; any other line is printed on a line of
// its own, and the prompt is shown again below it. Nothing said is lost.
//
// Job control (the loop's hooks): the terminal's settings and input are changed only while the
// process is in the terminal's foreground (platform/job_control.h), never under the shell.
// Ctrl-Z discards what was typed and is not a line yet (as the terminal's own Ctrl-Z does) and
// puts the terminal's settings back as they were found before the process stops, unless the
// shell has the terminal already (a script's child, whose script stopped first): then it
// leaves them alone. Every continue (fg; a continue after SIGSTOP) makes the view's settings
// again and, in the foreground, shows the open prompt again; a continue in the background
// (`bg`) while a connect's session code or password is read stops the job again as a
// background job that changes its terminal is stopped (SIGTTOU), until `fg`: the terminal
// never echoes there. A job that runs on in the background looks for the foreground every
// 200 ms and at each prompt (a `fg` of a running job sends no continue). A prompt left any way
// but by its line (the program ends, a question is closed) discards what was typed at it (the
// terminal's pending input, the partial line read) before the settings go back, so the shell
// that reads the terminal next never reads it. `quit` read as a question's answer is the
// close, as anywhere else. The terminal is read only in its foreground (platform/job_control.h:
// a read from the background is refused, never a stop): keys typed for the shell wake a job in
// the background, which leaves them to the shell, is not stopped by them (such a stop would
// come at the moment the shell acts on its line, a `fg` of the running job among them, and
// leave the job stopped there) and stops watching its input until the look for the foreground
// finds it there (every 200 ms, at each continue, at each prompt). The input is read through a
// non-blocking descriptor of its own, so a wake whose keys are gone (Ctrl-Z discarded them)
// never holds the loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VLLib/Source/OwnerFile/TimerHost.h"
#include "app/Dialogs/GatewayView.h"
#include "app/Main/TextViewTerminal.h"

namespace nimbrel::app {

class CEventLoop;
class CCorvaneToCloudDlg;
class CNonBlockingOutput;

class CTextView : public IGatewayView, public ITimerTarget {
public:
    // Reads commands from `inFd` and prints to `out`; `terminal`: inFd is a terminal (prompts
    // are shown, and the view shows what it reads, never a password).
    CTextView(CEventLoop* loop, int inFd, std::FILE* out, bool terminal);
    ~CTextView() override;
    CTextView(const CTextView&) = delete;
    CTextView& operator=(const CTextView&) = delete;

    // From now on everything is printed through `output` (null: to `out` again), which never
    // blocks the loop: status, data, port and button lines that the terminal has not taken
    // yet are replaced by the latest of their kind.
    void SetOutput(CNonBlockingOutput* output) { m_output = output; }

    // The terminal's settings as made at the program's start (CTextViewTerminal::AtStart), taken
    // over before Attach: the view puts them back at its end as its own (a view whose input is
    // no terminal drops them, which puts them back at once).
    void TakeTerminal(std::unique_ptr<CTextViewTerminal> terminal);
    // The dialog that receives the commands; input is watched from now on.
    void Attach(CCorvaneToCloudDlg* dialog);
    void Detach();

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
    // A second quit or stop signal ("Ctrl-C" on a terminal).
    [[nodiscard]] std::u16string EndNowText() const override;

    // One command line, as if read from the input.
    void Command(const std::string& line);

    // A stop signal came: Ctrl-C and Ctrl-\ drop the line being typed, as the terminal's own
    // keys drop it (what follows, such as the "quit" that ends the program at once, is a line
    // of its own).
    void OnStopSignal(int signal);

    // The lines read from the input so far (a test knows by it that what it sent was read).
    [[nodiscard]] uint64_t LinesRead() const { return m_linesIn; }

    // ITimerTarget: the look for the terminal's foreground while the view has not its settings.
    bool OnTimer(uint32_t handle) override;

private:
    void OnReadable();
    // The next input line, running the loop until one comes; false at the end of input or
    // when the loop is quitting.
    bool NextLine(std::string* line);
    // One line; `kind` non-empty: a line of that kind not yet taken by the terminal is
    // replaced by this one. While a prompt waits for its line, a line of a kind waits too
    // (the latest of each) until the line came, and any other is printed on a line of its
    // own with the prompt again below it.
    void Print(const std::string& line, std::string_view kind = {});
    // A prompt on a terminal (nothing otherwise): open until the next line comes or is taken.
    void Prompt(const std::string& text);
    // The open prompt has its line (`lineEnded`: the terminal is at a new line) or never will:
    // the lines that waited for it are printed.
    void ClosePrompt(bool lineEnded);
    // Text to the terminal as it stands (see SetOutput).
    void Emit(const std::string& text, std::string_view kind = {});
    // Job control (CEventLoop::SetJobControlHooks): the terminal's settings are put back before
    // the process stops, and made anew (and the open prompt shown again) once it runs on.
    void OnSuspend();
    void OnResumed();
    void Help();
    // The answer to a question: `question` printed (and a prompt on a terminal), then lines
    // read until one is among `answers` (compared in lower case, blanks around it ignored);
    // the index of its group in `answers`, or -1 at the end of input or when the loop is
    // quitting. A "connect" read here is not taken (SkipConnectLines).
    int Ask(const std::string& question, const std::vector<std::vector<std::string>>& answers);
    // After a "connect" that is not taken: reads the session code and the password lines that
    // follow it (prompted on a terminal, the password never shown) and wipes them.
    void SkipConnectLines();
    // Reads a connect's session code and password into m_connectCode and m_connectPassword,
    // prompting on a terminal (unless the prompt was shown while another connect waited);
    // the password is never shown. False at the end of input or when the loop is quitting.
    bool ReadConnectLines(const std::string& codePrompt, const std::string& passwordPrompt);
    // Moves the queue's first line into `line`, wiping what the queue held.
    void TakeFront(std::string* line);
    // While a connect waits: walks the queued lines as they will be read once it ended (a
    // "connect" takes the two lines after it, arrived or not), takes a quit among the
    // commands (the program ends), and on a terminal prompts for the lines a queued connect
    // waits for (the password never shown), and shows the queued lines as they will be read.
    void ScanWhileWaiting();
    // Whether the next line is a password (on a terminal only): never shown.
    void SetSecret(bool secret);
    // Whether the view has the terminal's settings now (it edits and shows what is typed).
    [[nodiscard]] bool Editing() const;
    // The view's settings made (again), or the look for the foreground started while the
    // process is in the background; a terminal whose settings cannot be had is read as is.
    void Resettle();
    // The line being typed's reader is known: it is shown as typed (a password hidden) once
    // no line waits before it (Decide).
    enum class EReader {
        Unknown,
        Plain,
        Secret
    };
    void Await(EReader reader);
    void Decide();
    // `text` as the screen shows it: control characters as ^C, a tab as a blank.
    [[nodiscard]] std::string Visible(std::string_view text) const;
    // A key read while the view edits: a character, or an editing key (erase, kill, word
    // erase, end of input), as the terminal's settings name them.
    void TypedKey(char c);
    // Cuts the line being typed to `keep` bytes (wiped), erasing them from the screen.
    void EraseTyped(size_t keep);
    // The line being typed has ended (a line feed).
    void LineEnded();
    // The end of input: reading stops, and the terminal's settings go back.
    void EndOfInput();

    // What was typed and not read as a line yet discarded: the partial line, and on a terminal
    // what waits in its input (in the foreground only).
    void DiscardTyped();
    // The program ends: an open prompt, or a password awaited, is left without its line (what
    // was typed discarded first, then the prompt closed; the settings go back after).
    void LeavePrompt();

    CEventLoop* m_loop;
    int m_in;
    // The input's descriptor of its own (non-blocking), or -1 when the given one is read.
    int m_ownIn = -1;
    std::FILE* m_out;
    CNonBlockingOutput* m_output = nullptr;
    bool m_terminal;
    CCorvaneToCloudDlg* m_dialog = nullptr;
    uint32_t m_watch = 0;
    bool m_inputPaused = false;  // the watch paused: a read refused in the background
    std::string m_partial;
    std::deque<std::string> m_lines;
    // A connect's session code and password while they are used (wiped after), and whether
    // they were read ahead by a connect that waited for a Disconnect.
    std::string m_connectCode;
    std::string m_connectPassword;
    bool m_connectHeld = false;
    bool m_connectWaiting = false;
    // Lines queued and taken since the start. A connect's line before m_promptedTo is not
    // prompted for: its prompt, or a later line's, was shown while another connect waited.
    uint64_t m_linesIn = 0;
    uint64_t m_linesOut = 0;
    uint64_t m_promptedTo = 0;
    // The terminal's settings while the view reads it (on a terminal, from Attach, or from the
    // program's start when it took them over, to Detach or the end of input).
    using CRawInput = CTextViewTerminal;
    std::unique_ptr<CRawInput> m_raw;
    static constexpr uint32_t kForegroundLookMs = 200;
    uint32_t m_foregroundTimer = 0;
    // The next line is a password; a connect's session code or password is being read.
    bool m_secret = false;
    bool m_connectLines = false;
    // The lines still to take along, unread and unshown, after a connect answered that the
    // program is ending.
    int m_takeAlong = 0;
    // Who reads the line being typed, and whether it is shown as typed (Pending: not known
    // yet, shown once a prompt takes it); the queued lines at the front that were shown.
    EReader m_reader = EReader::Unknown;
    enum class EShow {
        Pending,
        Shown,
        Hidden
    };
    EShow m_partialShow = EShow::Pending;
    size_t m_shownLines = 0;
    bool m_eof = false;
    // The prompt shown and waiting for its line (empty: none), and the lines of a kind that
    // wait for it, the latest of each, in the order they came.
    std::string m_openPrompt;
    std::vector<std::pair<std::string, std::string>> m_held;
    int m_modal = 0;
    // The open Disconnect question is to end as answered Cancel (CancelQuestion).
    bool m_asking = false;
    bool m_cancelQuestion = false;
    bool m_dispatching = false;
    std::vector<std::u16string> m_comList;
};

}  // namespace nimbrel::app
