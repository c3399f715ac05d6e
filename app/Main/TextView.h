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
// with none kept is refused and nothing is sent). On a terminal the password is read with echo
// off; when standard input is not a terminal the lines are taken as they come, so a script
// can feed "connect", the code and the password. The end of standard input stops the
// reading, not the gateway (a service runs with /dev/null as input): the gateway runs until
// "quit", a stop signal or the exit countdown.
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
//     does (prompted on a terminal, the password without echo), wipes them and says they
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
//   - Every "connect" on a terminal prompts for its lines, the password with echo off from
//     its prompt until its line arrived; also one typed while another waits, as its lines
//     arrive (the prompts are not shown again when it reads them). Echo is turned off and
//     back on in one place only, and is back on once the view is detached.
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
// Ctrl-Z discards what was typed at an open prompt and puts the terminal's settings back as
// they were found (echo on) before the process stops, unless the shell has the terminal
// already (a script's child, whose script stopped first): then it leaves them alone. Every
// continue (fg; a continue after SIGSTOP) turns echo off again at a password's prompt and, in
// the foreground, shows the open prompt again; a continue in the background (`bg`) with the
// password's prompt open stops the job again as a background job that changes its terminal
// is stopped (SIGTTOU), until `fg`: echo never goes back on there. A prompt left any way but
// by its line (the program ends, a question is closed) discards what was typed at it (the
// terminal's pending input, the partial line read) before echo goes back on, so the shell
// that reads the terminal next never reads it. `quit` read as a question's answer is the
// close, as anywhere else. The input is read through a non-blocking descriptor of its own, so
// a wake whose line the shell took (a background job's read is stopped, and the shell reads
// the line) never holds the loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Dialogs/GatewayView.h"

namespace nimbrel::app {

class CEventLoop;
class CCorvaneToCloudDlg;
class CNonBlockingOutput;

class CTextView : public IGatewayView {
public:
    // Reads commands from `inFd` and prints to `out`; `terminal`: inFd is a terminal (prompts
    // are shown and the password is read without echo).
    CTextView(CEventLoop* loop, int inFd, std::FILE* out, bool terminal);
    ~CTextView() override;
    CTextView(const CTextView&) = delete;
    CTextView& operator=(const CTextView&) = delete;

    // From now on everything is printed through `output` (null: to `out` again), which never
    // blocks the loop: status, data, port and button lines that the terminal has not taken
    // yet are replaced by the latest of their kind.
    void SetOutput(CNonBlockingOutput* output) { m_output = output; }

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
    // the process stops, and made anew (echo off again at a password's prompt, and the open
    // prompt shown again) once it runs on.
    void OnSuspend();
    void OnResumed();
    void Help();
    // The answer to a question: `question` printed (and a prompt on a terminal), then lines
    // read until one is among `answers` (compared in lower case, blanks around it ignored);
    // the index of its group in `answers`, or -1 at the end of input or when the loop is
    // quitting. A "connect" read here is not taken (SkipConnectLines).
    int Ask(const std::string& question, const std::vector<std::vector<std::string>>& answers);
    // After a "connect" that is not taken: reads the session code and the password lines that
    // follow it (prompted on a terminal, the password without echo) and wipes them.
    void SkipConnectLines();
    // Reads a connect's session code and password into m_connectCode and m_connectPassword,
    // prompting on a terminal (unless the prompt was shown while another connect waited);
    // echo is off from the password's prompt to its line. False at the end of input or when
    // the loop is quitting.
    bool ReadConnectLines(const std::string& codePrompt, const std::string& passwordPrompt);
    // Moves the queue's first line into `line`, wiping what the queue held.
    void TakeFront(std::string* line);
    // While a connect waits: walks the queued lines as they will be read once it ended (a
    // "connect" takes the two lines after it, arrived or not), takes a quit among the
    // commands (the program ends), and on a terminal prompts for the lines a queued connect
    // waits for (the password with echo off until its line arrived).
    void ScanWhileWaiting();
    // Echo on the terminal on or off (nothing when the input is not one). The one place that
    // changes it: off keeps the settings it found, on puts them back.
    void SetEcho(bool on);
    // What was typed and not read as a line yet discarded: the partial line, and on a terminal
    // what waits in its input (in the foreground only).
    void DiscardTyped();
    // The program ends: an open prompt, or echo off, is left without its line (what was typed
    // discarded first, then echo back on, then the prompt closed).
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
    // The terminal's settings while echo is off (SetEcho).
    class CNoEcho;
    std::unique_ptr<CNoEcho> m_noEcho;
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
