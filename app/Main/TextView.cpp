// The gateway's text view (see TextView.h).
#include "app/Main/TextView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "app/Cloud/CloudSettings.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Dialogs/DialogModels.h"
#include "app/Main/EventLoop.h"
#include "app/Main/NonBlockingOutput.h"
#include "platform/job_control.h"
#include "platform/text_codec.h"

namespace nimbrel::app {

namespace pf = nimbrel::platform;

namespace {

// A longer input line is cut (a session code or password of more is not plausible).
constexpr size_t kMaxLine = 4096;

// One printable line: line breaks and tabs become blanks, and every other control character
// (the transcript's text comes from outside; an escape sequence must not reach the terminal)
// becomes U+FFFD.
std::string OneLine(std::u16string_view text) {
    std::u16string clean(text);
    for (char16_t& c : clean) {
        if (c == u'\n' || c == u'\t' || c == u'\r') {
            c = u' ';
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            c = 0xFFFD;
        }
    }
    return pf::Utf16ToUtf8(clean);
}

// A command or answer as it is compared: blanks around it dropped, in lower case; made in one
// piece, without intermediate copies of a line that may be a secret.
std::string Normalised(const std::string& raw) {
    const size_t a = raw.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    const size_t b = raw.find_last_not_of(" \t\r");
    std::string out;
    out.reserve(b - a + 1);
    for (size_t i = a; i <= b; ++i) {
        const char c = raw[i];
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Zeroes the whole buffer (what a shorter value left beyond its end too), then empties it.
void WipeString(std::string& s) {
    s.resize(s.capacity());
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Wipes a line read (and what was made of it) when the scope ends.
class CWipeOnExit {
public:
    explicit CWipeOnExit(std::string& s) : m_s(s) {}
    ~CWipeOnExit() { WipeString(m_s); }
    CWipeOnExit(const CWipeOnExit&) = delete;
    CWipeOnExit& operator=(const CWipeOnExit&) = delete;

private:
    std::string& m_s;
};

}  // namespace

CTextView::CTextView(CEventLoop* loop, int inFd, std::FILE* out, bool terminal)
    : m_loop(loop), m_in(inFd), m_out(out), m_terminal(terminal) {
    // The partial line never grows: a buffer given up by a growth would keep what it held.
    m_partial.reserve(kMaxLine);
    // Input is read through a descriptor of its own that never blocks: the shared file
    // description (the shell's too) keeps its flags, and a wake that finds nothing (a line the
    // shell read while this job ran in the background, the input flushed at Ctrl-Z) returns
    // at once instead of holding the loop until a line is typed.
    struct stat st {};
    if (inFd >= 0 && ::fstat(inFd, &st) == 0 && !S_ISREG(st.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(inFd);
        m_ownIn = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_ownIn >= 0) m_in = m_ownIn;
    }
}

CTextView::~CTextView() {
    Detach();
    LeavePrompt();
    m_raw.reset();
    for (std::string& line : m_lines) WipeString(line);
    WipeString(m_partial);
    WipeString(m_connectCode);
    WipeString(m_connectPassword);
    if (m_ownIn >= 0) ::close(m_ownIn);
}

bool CTextView::Editing() const {
    return m_raw != nullptr && m_raw->On();
}

std::string CTextView::Visible(std::string_view text) const {
    // Control characters as the terminal echoes them (^C), a tab as a blank: what the view
    // shows never moves the cursor but forward.
    std::string shown;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t') {
            shown.push_back(' ');
        } else if (u < 0x20 || u == 0x7F) {
            shown.push_back('^');
            shown.push_back(static_cast<char>(u ^ 0x40));
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

void CTextView::Decide() {
    // The reader is the line being typed's only when no line waits before it, or while a
    // connect waits (the lines before it are looked at as they will be read).
    if (!Editing() || m_partialShow != EShow::Pending || m_reader == EReader::Unknown ||
        !(m_lines.empty() || m_connectWaiting) || m_shownLines != m_lines.size())
        return;
    if (m_reader == EReader::Secret || !m_raw->Echoes()) {
        m_partialShow = EShow::Hidden;
        return;
    }
    m_partialShow = EShow::Shown;
    if (!m_partial.empty()) Emit(Visible(m_partial));
}

void CTextView::Await(EReader reader) {
    m_reader = reader;
    // A process brought to the foreground without a continue (`fg` of a job running in the
    // background) takes its settings here at the latest.
    if (m_raw != nullptr && !m_raw->On()) Resettle();
    Decide();
}

void CTextView::Resettle() {
    // Input left to the shell while the process was in the background is read again once it
    // is in the foreground.
    if (m_inputPaused && pf::InForeground(m_in)) {
        m_inputPaused = false;
        if (m_watch != 0) m_loop->EnableWatch(m_watch, true);
    }
    // Looked at again until the process is in the foreground: a `fg` of a running job sends
    // no continue.
    bool look = m_inputPaused;
    if (m_raw != nullptr) {
        switch (m_raw->Again()) {
            case CRawInput::EState::On: break;
            case CRawInput::EState::Background: look = true; break;
            case CRawInput::EState::Unusable: m_raw.reset(); break;
        }
    }
    if (look && m_foregroundTimer == 0) {
        m_foregroundTimer = m_loop->StartTimer(this, 1, kForegroundLookMs);
    } else if (!look && m_foregroundTimer != 0) {
        m_loop->StopTimer(m_foregroundTimer);
        m_foregroundTimer = 0;
    }
}

bool CTextView::OnTimer(uint32_t handle) {
    if (handle == 0 || handle != m_foregroundTimer) return false;
    Resettle();
    Decide();
    return true;
}

void CTextView::TakeFront(std::string* line) {
    const bool shown = m_shownLines > 0;
    if (shown) --m_shownLines;
    // A short line is copied out of its small-string buffer, not moved: the queue's copy is
    // wiped before the queue drops it.
    *line = std::move(m_lines.front());
    WipeString(m_lines.front());
    m_lines.pop_front();
    ++m_linesOut;
    m_reader = EReader::Unknown;  // the next line's reader is not known until it asks
    // A line typed ahead of its prompt is shown as the prompt takes it: a password never.
    if (!shown && m_raw != nullptr) {
        if (m_secret || !m_raw->Echoes()) {
            Emit("\n");
        } else {
            std::string_view text(*line);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            Emit(Visible(text) + "\n");
        }
    }
    // The prompt has its line at once.
    ClosePrompt(true);
}

void CTextView::DiscardTyped() {
    WipeString(m_partial);
    m_partialShow = EShow::Pending;
    if (m_terminal) (void)pf::DiscardTerminalInput(m_in);
}

void CTextView::LeavePrompt() {
    // What was typed at it goes before the terminal's settings are back: none of it is shown,
    // nor read by the program that reads the terminal next.
    if (!m_openPrompt.empty() || m_secret) DiscardTyped();
    SetSecret(false);
    ClosePrompt(false);
}

void CTextView::SetSecret(bool secret) {
    m_secret = secret && m_terminal;
}

void CTextView::TakeTerminal(std::unique_ptr<CTextViewTerminal> terminal) {
    if (m_raw == nullptr && m_terminal && !m_eof) m_raw = std::move(terminal);
}

void CTextView::Attach(CCorvaneToCloudDlg* dialog) {
    m_dialog = dialog;
    if (m_watch == 0 && !m_eof && m_in >= 0) m_watch = m_loop->WatchFd(m_in, [this] { OnReadable(); });
    m_loop->SetJobControlHooks([this] { OnSuspend(); }, [this] { OnResumed(); });
    if (m_terminal && !m_eof) {
        if (m_raw == nullptr) m_raw = std::make_unique<CRawInput>(m_in);
        Resettle();
    }
    Await(EReader::Plain);  // commands
}

void CTextView::Detach() {
    if (m_watch != 0) m_loop->UnwatchFd(m_watch);
    m_watch = 0;
    m_dialog = nullptr;
    m_loop->SetJobControlHooks(nullptr, nullptr);
    if (m_foregroundTimer != 0) m_loop->StopTimer(m_foregroundTimer);
    m_foregroundTimer = 0;
    LeavePrompt();  // a prompt left open when the program ends
    m_raw.reset();  // the terminal's settings as they were found
}

void CTextView::OnStopSignal(int signal) {
    if ((signal != SIGINT && signal != SIGQUIT) || !Editing() || m_partial.empty()) return;
    // What it showed stays on the screen; what is said next starts below it.
    if (m_partialShow == EShow::Shown) Emit("\n");
    WipeString(m_partial);
    m_partialShow = EShow::Pending;
    Decide();
}

void CTextView::OnSuspend() {
    // What was typed and is not a line yet goes, as the terminal's own Ctrl-Z drops it: the
    // shell never reads it. An open prompt is shown again at the continue.
    if (m_terminal) DiscardTyped();
    if (m_raw != nullptr) m_raw->PutBack();
}

void CTextView::OnResumed() {
    if (m_raw == nullptr) {
        Resettle();
        return;
    }
    // The view's settings before the prompt shows again, as at first. A job continued in the
    // background (`bg`) while a connect's session code or password is read needs its
    // terminal: it stops, as a background job that changes its terminal is stopped, so that
    // its shell knows, and its `fg` (a continue in the foreground, which a running job would
    // not get) makes the settings. Never does the terminal echo meanwhile: it is the shell's.
    if (m_connectLines || m_secret) {
        while (!pf::InForeground(m_in)) {
            if (!pf::StopAsBackgroundJob(m_in)) break;
        }
    }
    Resettle();
    // A job continued in the background (`bg`) shows it once it is in the foreground again.
    // The cursor may stand after the prompt (a SIGSTOP that no shell reported) or at the
    // start of a line below the shell's words: the prompt and what was typed at it are drawn
    // from the line's start, over themselves in the first case.
    if (!m_openPrompt.empty() && Editing()) {
        Emit("\r" + m_openPrompt + (m_partialShow == EShow::Shown ? Visible(m_partial) : std::string()));
    }
    Decide();
}

void CTextView::Emit(const std::string& text, std::string_view kind) {
    if (m_output != nullptr) {
        m_output->Write(text, kind);
        return;
    }
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
}

void CTextView::Print(const std::string& line, std::string_view kind) {
    const std::string typed = m_partialShow == EShow::Shown ? Visible(m_partial) : std::string();
    if (!m_openPrompt.empty()) {
        if (!kind.empty()) {
            // Only the latest of a kind matters: it waits for the prompt's line.
            for (auto it = m_held.begin(); it != m_held.end(); ++it) {
                if (it->first == kind) {
                    m_held.erase(it);
                    break;
                }
            }
            m_held.emplace_back(std::string(kind), line);
            return;
        }
        // On a line of its own, and the prompt again below it with what was typed at it.
        Emit("\n" + line + "\n" + m_openPrompt + typed);
        return;
    }
    if (!typed.empty()) {
        // A command half typed: the line goes above it, and it is shown again below.
        Emit("\n");
        Emit(line + "\n", kind);
        Emit(typed);
        return;
    }
    Emit(line + "\n", kind);
}

void CTextView::Prompt(const std::string& text) {
    if (!m_terminal) return;
    m_openPrompt = text;
    Emit(text);
}

void CTextView::ClosePrompt(bool lineEnded) {
    if (m_openPrompt.empty()) return;
    m_openPrompt.clear();
    // Without the line's end (the input ended, the program ends) the cursor stands after the
    // prompt: what follows starts on a line of its own.
    if (!lineEnded) Emit("\n");
    std::vector<std::pair<std::string, std::string>> held;
    held.swap(m_held);
    for (const auto& [kind, line] : held) Emit(line + "\n", kind);
}

void CTextView::EndOfInput() {
    // Stop reading, keep running. The terminal's settings go back: nothing is read any more.
    m_eof = true;
    if (m_watch != 0) m_loop->UnwatchFd(m_watch);
    m_watch = 0;
    if (!m_partial.empty()) {
        m_lines.push_back(m_partial);
        ++m_linesIn;
        if (m_partialShow != EShow::Pending || !Editing()) ++m_shownLines;
        WipeString(m_partial);
    }
    m_partialShow = EShow::Pending;
    ClosePrompt(false);
    if (m_foregroundTimer != 0) m_loop->StopTimer(m_foregroundTimer);
    m_foregroundTimer = 0;
    m_raw.reset();
}

void CTextView::LineEnded() {
    m_lines.push_back(m_partial);
    ++m_linesIn;
    WipeString(m_partial);
    // Shown as it was typed (or, a password, hidden): its end is shown, and the prompt has
    // its line. A line typed behind another is shown once a prompt takes it (TakeFront).
    const bool shown = m_partialShow != EShow::Pending || !Editing();
    if (shown) {
        if (Editing()) Emit("\n");
        ++m_shownLines;
        ClosePrompt(true);
    }
    m_partialShow = EShow::Pending;
    m_reader = EReader::Unknown;
    // While a connect waits, the next line's reader is known from the lines before it.
    if (m_connectWaiting) ScanWhileWaiting();
}

void CTextView::EraseTyped(size_t keep) {
    if (keep >= m_partial.size()) return;
    if (m_partialShow == EShow::Shown) {
        // One "\b \b" for each place the erased characters took on the screen.
        std::string erase;
        size_t at = m_partial.size();
        while (at > keep) {
            size_t start = at - 1;
            while (start > keep && (static_cast<unsigned char>(m_partial[start]) & 0xC0) == 0x80) --start;
            const auto c = static_cast<unsigned char>(m_partial[start]);
            const int places = (c < 0x20 && c != '\t') || c == 0x7F ? 2 : 1;
            for (int i = 0; i < places; ++i) erase += "\b \b";
            at = start;
        }
        Emit(erase);
    }
    // Zeroed, not only cut: the erased characters may be part of a password.
    for (size_t i = keep; i < m_partial.size(); ++i) m_partial[i] = 0;
    m_partial.resize(keep);
}

void CTextView::TypedKey(char c) {
    const auto key = static_cast<cc_t>(c);
    const auto is = [&](int which) { return m_raw->Key(which) != _POSIX_VDISABLE && m_raw->Key(which) == key; };
    if (is(VERASE) || c == '\x7F' || c == '\b') {
        // The last character (all its bytes).
        size_t start = m_partial.size();
        while (start > 0 && (static_cast<unsigned char>(m_partial[start - 1]) & 0xC0) == 0x80) --start;
        EraseTyped(start > 0 ? start - 1 : 0);
    } else if (is(VKILL)) {
        EraseTyped(0);
    } else if (is(VWERASE)) {
        size_t keep = m_partial.size();
        while (keep > 0 && (m_partial[keep - 1] == ' ' || m_partial[keep - 1] == '\t')) --keep;
        while (keep > 0 && m_partial[keep - 1] != ' ' && m_partial[keep - 1] != '\t') --keep;
        EraseTyped(keep);
    } else if (is(VEOF)) {
        // At the start of a line the end of input, as the terminal has it; inside one nothing.
        if (m_partial.empty()) EndOfInput();
    } else if (m_partial.size() < kMaxLine) {
        m_partial.push_back(c);
        if (m_partialShow == EShow::Shown) Emit(Visible(std::string_view(&c, 1)));
    }
}

void CTextView::OnReadable() {
    char buffer[1024];
    // A terminal is read only in its foreground: in the background, the keys that woke the
    // view are its shell's. The job is never stopped by them (as a read there would stop it):
    // its input waits, unwatched, until the look for the foreground finds it there.
    bool background = false;
    const ssize_t n = m_terminal ? pf::ReadInForeground(m_in, buffer, sizeof buffer, &background)
                                 : ::read(m_in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (background) {
        m_inputPaused = true;
        if (m_watch != 0) m_loop->EnableWatch(m_watch, false);
        Resettle();
        return;
    }
    if (n <= 0) {
        // End of input (or an input that fails).
        EndOfInput();
    } else {
        // The keys as the terminal gave them: edited here while the view has the terminal's
        // settings, else whole lines from the terminal's own editing (or a pipe's bytes).
        const bool editing = Editing();
        for (ssize_t i = 0; i < n && !m_eof; ++i) {
            if (buffer[i] == '\n') {
                LineEnded();
            } else if (editing) {
                TypedKey(buffer[i]);
            } else if (m_partial.size() < kMaxLine) {
                m_partial.push_back(buffer[i]);
            }
        }
        std::memset(buffer, 0, sizeof buffer);
    }
    // Commands are taken only outside a modal question; inside one the question reads them.
    // A connect that waits for a Disconnect has its lines already: the lines after them are
    // looked at as the commands they will be (LineEnded).
    if (m_modal > 0 || m_dispatching) return;
    m_dispatching = true;
    while (m_modal == 0 && !m_lines.empty() && !m_loop->QuitRequested()) {
        std::string line;
        TakeFront(&line);
        const CWipeOnExit wipe(line);
        if (m_takeAlong > 0) {
            // A line of a connect answered that the program is ending: not a command.
            if (--m_takeAlong == 0) SetSecret(false);
            continue;
        }
        Command(line);
    }
    m_dispatching = false;
    // The next command, or a line taken along (never shown).
    if (m_modal == 0 && m_lines.empty()) Await(m_secret ? EReader::Secret : EReader::Plain);
}

void CTextView::ScanWhileWaiting() {
    // The queue's first line is a command: the waiting connect has taken its own two lines.
    int owed = 0;  // lines that still belong to the last "connect" seen
    // Lines typed ahead are shown here as they will be read (a password never): what is typed
    // from now on follows them on the screen.
    const bool show = Editing() && m_shownLines < m_lines.size();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (show && i >= m_shownLines) {
            std::string_view text(m_lines[i]);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            Emit(owed == 1 || !m_raw->Echoes() ? std::string("\n") : Visible(text) + "\n");
        }
        if (owed > 0) {
            --owed;  // a queued connect's session code or password: not even looked at
            continue;
        }
        std::string command = Normalised(m_lines[i]);
        const CWipeOnExit wipe(command);
        if (command == "connect") {
            owed = 2;
        } else if ((command == "quit" || command == "exit") && !m_loop->QuitRequested()) {
            WipeString(m_lines[i]);  // taken here: an empty line is no command
            if (m_dialog != nullptr) m_dialog->OnCancel();
        }
    }
    if (show) m_shownLines = m_lines.size();
    // The next line to arrive is a queued connect's session code (2 owed), its password (1,
    // never shown), or a command.
    const bool ended = m_eof || m_loop->QuitRequested();
    SetSecret(owed == 1 && !ended);
    m_connectLines = owed > 0 && !ended;
    if (!m_terminal) return;
    m_reader = m_secret ? EReader::Secret : EReader::Plain;
    // Shown once, before what is typed at it.
    if (m_connectLines && m_promptedTo <= m_linesIn) {
        Prompt(pf::Utf16ToUtf8(owed == 2 ? SessionCodeDlg::kSessionCodeLabel : SessionCodeDlg::kPasswordLabel) + " ");
        m_promptedTo = m_linesIn + 1;
    }
    Decide();
}

bool CTextView::NextLine(std::string* line) {
    // The line being typed is this read's (a line typed ahead is taken at once instead).
    if (m_lines.empty()) Await(m_secret ? EReader::Secret : EReader::Plain);
    ++m_modal;
    m_loop->RunUntil([this] { return !m_lines.empty() || m_eof || m_cancelQuestion; });
    --m_modal;
    if (m_lines.empty() || m_cancelQuestion) {
        // Left without its line (the program ends, the question was closed): what was typed at
        // the prompt is discarded before anything else happens.
        if (!m_openPrompt.empty() || m_secret) DiscardTyped();
        ClosePrompt(false);
        return false;
    }
    TakeFront(line);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

bool CTextView::ReadConnectLines(const std::string& codePrompt, const std::string& passwordPrompt) {
    WipeString(m_connectCode);
    WipeString(m_connectPassword);
    const bool wasReading = m_connectLines;
    m_connectLines = true;
    // A prompt shown while another connect waited is not shown again.
    if (m_promptedTo <= m_linesOut) Prompt(codePrompt + " ");
    bool got = NextLine(&m_connectCode);
    if (got) {
        // The next line is a password before its prompt shows: never shown.
        SetSecret(true);
        if (m_promptedTo <= m_linesOut) Prompt(passwordPrompt + " ");
        got = NextLine(&m_connectPassword);
    }
    SetSecret(false);
    m_connectLines = wasReading;
    return got;
}

void CTextView::Help() {
    Print("commands: connect | disconnect | com on | com off | com <n> | ports | about | help | quit");
}

void CTextView::SkipConnectLines() {
    if (!m_terminal) {
        Print("note: the two lines after this connect (its session code and password) are not read as commands");
    }
    // On a terminal they are asked for as a taken connect asks (the password without echo):
    // typed ahead or at the prompts, they are never read as commands.
    const bool got = ReadConnectLines(pf::Utf16ToUtf8(SessionCodeDlg::kSessionCodeLabel),
                                      pf::Utf16ToUtf8(SessionCodeDlg::kPasswordLabel));
    WipeString(m_connectCode);
    WipeString(m_connectPassword);
    if (got && m_terminal) Print("note: the session code and password were not used");
}

int CTextView::Ask(const std::string& question, const std::vector<std::vector<std::string>>& answers) {
    std::string choices;
    for (const std::vector<std::string>& group : answers) choices += (choices.empty() ? "" : "/") + group.front();
    while (!m_loop->QuitRequested() && !m_cancelQuestion) {
        Print("question: " + question + " (" + choices + ")");
        Prompt("> ");
        std::string line;
        if (!NextLine(&line)) return -1;
        std::string answer = Normalised(line);
        WipeString(line);
        const CWipeOnExit wipe(answer);
        for (size_t i = 0; i < answers.size(); ++i) {
            for (const std::string& word : answers[i]) {
                if (answer == word) return static_cast<int>(i);
            }
        }
        // Anything else asks again, never echoed: it may be a password meant for a session
        // dialog that is not open.
        if (answer == "connect") {
            Print("note: connect is not taken while a question is open");
            SkipConnectLines();
        } else if (answer == "quit" || answer == "exit") {
            // The close, as anywhere else: the question is closed as answered Cancel (or no)
            // by it, or the program ends at once.
            if (m_dialog != nullptr) m_dialog->OnCancel();
        } else {
            Print("note: not an answer; answer " + choices);
        }
    }
    return -1;
}

void CTextView::Command(const std::string& raw) {
    std::string line = Normalised(raw);
    const CWipeOnExit wipe(line);
    if (line.empty()) return;
    if (m_dialog == nullptr) return;
    if (line == "connect") {
        if (m_dialog->ClosePending()) {
            // The program is ending: the dialog says so and opens no prompt (the end would leave
            // it with keys typed). The two lines after the connect, arrived or still to come,
            // are its session code and password: taken along, never shown nor read as commands.
            m_dialog->OnBnClickedConnect();
            Print(m_terminal ? "note: the two lines after this connect (its session code and password) are not read; "
                               "Ctrl-C ends the program now"
                             : "note: the two lines after this connect (its session code and password) are not read "
                               "as commands");
            m_takeAlong = 2;
            SetSecret(true);
        } else if (m_dialog->IsConnected()) {
            Print("note: already connected (\"disconnect\" ends the connection)");
            SkipConnectLines();
        } else {
            if (m_dialog->IsDisconnecting()) {
                // The window refuses a Connect until a Disconnect has ended (its goodbye, or
                // the delivery before it): a new run would drop the text and the final
                // message still on their way. Here the lines that follow are the session
                // code and the password: refused, they would be read as commands. The
                // connect waits instead (the Disconnect ends within its own bounds), and the
                // lines wait too.
                Print(
                    "note: connect waits until the Disconnect has ended (the last text and the final message are on "
                    "their way)");
                // Its session code and password are read now (prompted on a terminal) and kept
                // for the Connect; the lines after them are commands again, taken once it
                // ended, but a quit among them is taken while it waits (ScanWhileWaiting).
                const bool got = ReadConnectLines(pf::Utf16ToUtf8(SessionCodeDlg::kSessionCodeLabel),
                                                  pf::Utf16ToUtf8(SessionCodeDlg::kPasswordLabel));
                m_connectHeld = got;
                if (got) {
                    ++m_modal;
                    m_connectWaiting = true;
                    ScanWhileWaiting();
                    m_loop->RunUntil([this] {
                        return m_dialog == nullptr || !m_dialog->IsDisconnecting() || m_loop->QuitRequested();
                    });
                    m_connectWaiting = false;
                    // The queued lines are read as commands again; a queued connect's reads
                    // say again what they read.
                    m_connectLines = false;
                    SetSecret(false);
                    --m_modal;
                }
                // A close came meanwhile: the program ends with the Disconnect, no new run.
                if (!got || m_dialog == nullptr || m_loop->QuitRequested() || m_dialog->ClosePending()) {
                    m_connectHeld = false;
                    WipeString(m_connectCode);
                    WipeString(m_connectPassword);
                    return;
                }
            }
            m_dialog->OnBnClickedConnect();
            // A Connect that did not open its session dialog leaves nothing kept.
            m_connectHeld = false;
            WipeString(m_connectCode);
            WipeString(m_connectPassword);
        }
    } else if (line == "disconnect") {
        if (!m_dialog->IsConnected()) {
            Print("note: not connected");
        } else {
            m_dialog->OnBnClickedConnect();
        }
    } else if (line == "quit" || line == "exit") {
        m_dialog->OnCancel();
    } else if (line == "about") {
        m_dialog->OnSysCommand(CCorvaneToCloudDlg::kAboutCommand);
    } else if (line == "ports") {
        if (m_comList.empty()) Print("ports: none besides the virtual port");
        for (size_t i = 0; i < m_comList.size(); ++i) {
            Print("ports: " + std::to_string(i + 1) + " " + OneLine(m_comList[i]));
        }
    } else if (line == "com on" || line == "com off") {
        m_dialog->OnBnClickedComInput(line == "com on");
        Print(std::string("com: input from COM port ") + (line == "com on" ? "on" : "off"));
    } else if (line.rfind("com ", 0) == 0) {
        const std::string_view number = Trim(std::string_view(line).substr(4));
        int index = -1;
        if (!number.empty() && number.size() < 4 && number.find_first_not_of("0123456789") == std::string::npos) {
            index = 0;
            for (const char digit : number) index = index * 10 + (digit - '0');
            index -= 1;
        }
        if (index < 0 || index >= static_cast<int>(m_comList.size())) {
            Print("note: no such port (\"ports\" lists them)");
        } else {
            m_dialog->OnCbnSelchangeComCombo(index);
            Print("com: " + OneLine(m_comList[static_cast<size_t>(index)]));
        }
    } else if (line == "help" || line == "?") {
        Help();
    } else {
        // Not named: the line may be a secret typed or sent where a command was read.
        Print("note: unknown command (not repeated here)");
        Help();
    }
}

void CTextView::SetText(int control, std::u16string_view text) {
    switch (control) {
        case IDC_STATUS_TEXT: Print("status: " + OneLine(text), "status"); break;
        case IDC_DATA_TEXT: Print("data: " + OneLine(text), "data"); break;
        case IDC_PORT_TEXT: Print("port: " + OneLine(text), "port"); break;
        case IDC_CONNECT: Print("button: " + OneLine(text), "button"); break;
        default: break;  // fixed labels
    }
}

void CTextView::SetIcon(int, int) {}

void CTextView::ShowControl(int, bool) {}

void CTextView::SetComList(const std::vector<std::u16string>& entries) {
    m_comList = entries;
}

int CTextView::RunSessionCodeDialog(SessionCodeDlg& dialog) {
    const std::string code = OneLine(dialog.SessionCodeBox());
    const bool keptPassword = dialog.PasswordBoxLength() > 0;
    // A connect that waited for a Disconnect read its lines before it waited: nothing is asked
    // for here, so nothing says that lines are read (a user who typed them would have them
    // read as commands). Otherwise the kept values are named here as well as in the prompts,
    // which only a terminal sees.
    const bool held = m_connectHeld;
    m_connectHeld = false;
    if (!held) {
        Print("session: enter the session code" + (code.empty() ? "" : " (an empty line keeps " + code + ")") +
              ", then the password" + (keptPassword ? " (an empty line keeps the stored one)" : ""));
    }
    const bool got =
        held ||
        ReadConnectLines(pf::Utf16ToUtf8(SessionCodeDlg::kSessionCodeLabel) + (code.empty() ? "" : " [" + code + "]"),
                         pf::Utf16ToUtf8(SessionCodeDlg::kPasswordLabel) + (keptPassword ? " [kept]" : ""));
    const CWipeOnExit wipeCode(m_connectCode);
    const CWipeOnExit wipePassword(m_connectPassword);
    if (!got) return dialog.OnCancel();
    if (!Trim(m_connectCode).empty()) dialog.SetSessionCodeBox(pf::Utf8ToUtf16(Trim(m_connectCode)));
    if (held) {
        // The code only: the password is never named.
        Print("session: connecting with the session code given during the Disconnect (" +
              OneLine(dialog.SessionCodeBox()) + ")");
    }
    if (!m_connectPassword.empty()) {
        std::u16string password = pf::Utf8ToUtf16(m_connectPassword);
        dialog.SetPasswordBox(password);
        cloud::WipeSecret(password);
    }
    if (dialog.PasswordBoxLength() == 0) {
        // No server takes an empty password: say so rather than send one.
        Print("note: the password is empty; not connected (\"connect\" asks again)");
        return dialog.OnCancel();
    }
    return dialog.OnOK();
}

int CTextView::RunConfirmDisconnect(CConfirmDisconnect& dialog) {
    m_asking = true;
    m_cancelQuestion = false;
    const int answer = Ask(OneLine(CConfirmDisconnect::kText), {{"ok", "yes", "y"}, {"cancel", "no", "n"}});
    m_asking = false;
    m_cancelQuestion = false;
    return answer == 0 ? dialog.OnBnClickedOk() : dialog.OnBnClickedCancel();
}

void CTextView::CancelQuestion() {
    if (m_asking) m_cancelQuestion = true;
}

void CTextView::RunAboutBox(const CAboutDlg&) {
    Print("about: " + pf::Utf16ToUtf8(CAboutDlg::kVersionText) + " - " + pf::Utf16ToUtf8(CAboutDlg::kSecondLine));
}

int CTextView::MessageBox(const SMessageBox& box) {
    if (box.buttons == SMessageBox::EButtons::Ok) {
        Print("message: " + OneLine(box.caption) + ": " + OneLine(box.text));
        return IDOK;
    }
    return Ask(OneLine(box.text), {{"yes", "y"}, {"no", "n"}}) == 0 ? IDYES : IDNO;
}

void CTextView::ShowNotice(std::u16string_view text) {
    Print("note: " + OneLine(text));
}

std::u16string CTextView::EndNowText() const {
    return m_terminal ? u"Type quit again or press Ctrl-C" : u"Send quit again or a stop signal";
}

void CTextView::EndDialog(int) {
    m_loop->Quit(0);
}

}  // namespace nimbrel::app
