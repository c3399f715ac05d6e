// A session's end under whatever the user does meanwhile, as a property over random rounds.
//
// Each round runs the real main dialog with the real cloud session and the real text view on
// the gateway's own event loop in this process, wired as the program wires them (a stop
// signal reaches the dialog's OnCancel through the loop's stop handler; the link's completion
// queue is watched after every step). Its input is the virtual port companion (a child
// process) and two pseudo-terminals as COM devices, offered by the dialog's discovery; its
// server is the test cloud server (a child process) that writes its copy of the transcript to
// a file. A driver thread (NIMBREL_THREADED) types the user's commands into the text view's
// input, writes numbered words into the chosen input device, and at random times around and
// during a Disconnect changes the port, turns COM input off and on, closes once or twice
// (quit, or a real SIGHUP, SIGTERM, SIGINT or SIGQUIT (Ctrl-\) to this process, also as a
// terminal and a session manager deliver them: two SIGHUPs a few milliseconds apart, often,
// SIGTERM, SIGCONT and SIGHUP back to back), types a connect, makes the device go away, and
// stops and continues the companion.
// In some rounds the text view reads a pseudo-terminal (prompts, the password never shown)
// and the program ends while a connect's password is half typed at its prompt, its lines typed
// one by one or pasted at once with the connect and its session code: nothing typed there is
// echoed, shown or logged, or left for whatever reads the terminal after the end.
// Some rounds end the companion by a signal (SIGTERM, SIGINT, a closed terminal's two SIGHUPs,
// or SIGKILL) right after a burst of words it cannot all hand over at once, at any moment of
// the run or of its end: a stop is its drain, and whatever it did not hand over must be counted
// as "Not read", exactly, or after a SIGKILL at least (or "may be missing").
// In half of them the CAT program never pauses: it writes a word every millisecond through the
// companion's end until its writes fail, and every word a write took counts as written.
// Some rounds run the window view instead, as the program runs it: the dialog's view is the
// gateway's proxy of the window (CWindowProxyView), whose window process is a thread of the
// test speaking the channel's frames (CFakeWindow): it answers the session dialog and the
// Disconnect question, clicks Connect and the close box as the driver decides, and at a random
// moment its display ends (its socket closed: a close nobody sees) or stops answering for a
// while or for good (the gateway's writes never block on it, and a stop signal still acts).
// Some rounds have another gateway of the same account (a thread with the kept-file functions)
// keep a transcript and a report in the run's kept folder under the run's own stem, at the
// reference moment or the moment the run's end writes there: the run's files are its own and
// named where it says, the other's stay whole, and the next start names both.
// Some rounds start the companion only after Connect (the discovery finds no port then, as
// when the user starts the gateway first), and some write words that end in a space (the
// parser holds each back until the next word or line code comes).
//
// What must hold once the program (the dialog's loop) has ended: every word written to the
// input before the Disconnect's OK (or before the first close, when no Disconnect came first)
// is in the server's copy, or the user was told (a status line, a message box, or the log the
// program leaves on standard error) how much the server lacks, or where the kept transcript
// is, and the exit status says that the server may lack text. After a close nobody sees (a
// hangup, a terminal closed, a log-out, SIGTERM) "told" is only what the next start names (the
// run's report in the kept folder), never standard error or a screen that is gone; and the
// start after that names nothing again. PromiseBroken() is that rule.
//
// The base seed is printed; NIMBREL_DISCONNECT_SEED sets it and NIMBREL_DISCONNECT_ROUNDS the
// number of rounds (each round's own seed is printed on failure: run it alone with that seed
// and one round; NIMBREL_DISCONNECT_STORY prints each round's story, also when it held).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Serial/SerialTestSupport.h"
#include "app/Cloud/CloudLink.h"
#include "app/Cloud/SyncPump.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Main/CloudSession.h"
#include "app/Main/CorvaneToCloudApp.h"
#include "app/Main/EventLoop.h"
#include "app/Main/KeptTranscripts.h"
#include "app/Main/TextView.h"
#include "app/Settings/AppSettings.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Wx/WindowGateway.h"
#include "cloud_test_support.h"
#include "platform/file_io.h"
#include "platform/terminal.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"
#include "xml_text.h"

extern char** environ;

namespace disconnect_property {

namespace app = nimbrel::app;
namespace pf = nimbrel::platform;
namespace fs = std::filesystem;
namespace wx = nimbrel::app::wxview;

// The exit status that says the server may lack text.
constexpr int kExitServerMayLack = app::CCorvaneToCloudDlg::kExitServerMayLack;
// How long the program may take to end after the driver's last action: the program's own
// bounds (a final read cut at its limit, a delivery that the server stops acknowledging, a
// goodbye's wait) and room for a loaded machine, whose waits between reads the read's limit
// does not count in full.
constexpr int kEndBoundMs = static_cast<int>(nimbrel::cloud::kFinalReadLimitMs + nimbrel::cloud::kDeliverWaitMs +
                                             nimbrel::cloud::kDisconnectWaitMs) +
                            30000;
// The longest a Connect may take to show "Connected." with the input started.
constexpr int kConnectBoundMs = 30000;

int64_t NowMs() {
    return serial_test::NowMs();
}

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return otherwise;
    return std::strtoull(v, nullptr, 0);
}

std::string ReadAll(const std::string& path) {
    return cloudtest::ReadText(path);
}


// The numbers of the words "w" + six digits in `text`.
std::set<uint32_t> WordsIn(const std::string& text) {
    std::set<uint32_t> words;
    for (size_t i = 0; i + 7 <= text.size(); ++i) {
        if (text[i] != 'w' || (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])))) continue;
        size_t d = i + 1;
        uint32_t n = 0;
        while (d < text.size() && d < i + 8 && std::isdigit(static_cast<unsigned char>(text[d]))) {
            n = n * 10 + static_cast<uint32_t>(text[d] - '0');
            ++d;
        }
        if (d == i + 7 && (d == text.size() || !std::isalnum(static_cast<unsigned char>(text[d])))) words.insert(n);
    }
    return words;
}

// The text of a transcript document (its body, read with libxml2; the text between the tags
// when it does not parse).
std::string DocumentText(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "copy.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    std::string text;
    if (doc != nullptr) {
        // The body alone: the text before it (the document's meta data) may end in a digit, and
        // a first word without a space before it would not be read as a word.
        xmlFreeDoc(doc);
        return xmltext::BodyText(xml);
    }
    bool inTag = false;
    for (const char c : xml) {
        if (c == '<') inTag = true;
        if (!inTag) text.push_back(c);
        if (c == '>') inTag = false;
    }
    return text;
}

// What the user was shown and what the program left behind once it ended.
struct SEnd {
    bool ended = false;  // within the bound
    int exitStatus = -1;
    std::vector<std::string> seen;  // status lines, boxes and notices, in order
    std::string log;  // the program's log (its standard error)
    std::string copyText;  // the server's copy of the first session's transcript
    // The first close was one nobody sees the end of (a hangup, SIGTERM): the user is told
    // only by the next start's notices.
    bool unseenClose = false;
    std::vector<std::string> notices;  // what the next start names
};

// The promise, in one place. `missing` are the words written before the OK (or the first
// close) that the server's copy lacks, `missingBytes` their bytes. Returns what broke it, or
// "" when it held.
//
// Told: the exit status is kExitServerMayLack, a status line, box or the log says "Not read"
// or "Not delivered", and the missing words are accounted for: each is in a transcript file
// that the user's texts name (the kept file), or the texts count at least as many bytes as
// are missing outside it. The count is read from the texts (the largest "<n> bytes" on a line
// that says "before"), the kept file from the absolute paths they name: what the user reads,
// not the program's own figures, is the promise.
//
// A round whose companion was ended by a signal (`companionEnd`: its name, else empty) asks
// for more: what the companion did not hand over is in no kept file, so a "Not read" line must
// count it; after a stop signal (a drain, which says what it dropped) the count must be exact
// (and whole) unless another road of the round (`bounded`: COM input, a device gone, a
// companion stopped, a second close) may make it a lower bound; after a SIGKILL it may be "at
// least" (what the companion's terminal still held is not known, so a lower bound may be
// below what is missing) or "may be missing", and an exact count must be whole.
struct SCompanionEnd {
    std::string signal;  // empty: the companion was not ended by a signal
    bool bounded = false;
};

std::string CompanionEndBroken(uint64_t notKeptBytes, const std::string& told, const SCompanionEnd& companion) {
    if (companion.signal.empty() || notKeptBytes == 0) return {};
    // The lines that say "Not read", and the largest count among them.
    uint64_t counted = 0;
    bool atLeast = false, mayBeMissing = false, any = false;
    for (size_t p = told.find("Not read"); p != std::string::npos; p = told.find("Not read", p + 1)) {
        const size_t e = told.find('\n', p);
        const std::string line = told.substr(p, e == std::string::npos ? std::string::npos : e - p);
        any = true;
        mayBeMissing = mayBeMissing || line.find("may be missing") != std::string::npos;
        const size_t b = line.find(" bytes written");
        if (b == std::string::npos) continue;
        size_t d = b;
        while (d > 0 && std::isdigit(static_cast<unsigned char>(line[d - 1]))) --d;
        if (d == b || b - d >= 19) continue;
        counted = std::max<uint64_t>(counted, std::stoull(line.substr(d, b - d)));
        atLeast = atLeast || line.find("at least") != std::string::npos;
    }
    if (!any) return "the companion ended by " + companion.signal + " and its words are missing, but no \"Not read\"; ";
    const bool killed = companion.signal == "SIGKILL";
    if (killed && (mayBeMissing || atLeast)) return {};
    if (counted < notKeptBytes)
        return "the companion ended by " + companion.signal + ": \"Not read\" counts " + std::to_string(counted) +
               " bytes, fewer than the " + std::to_string(notKeptBytes) + " missing; ";
    if (!killed && !companion.bounded && (atLeast || mayBeMissing))
        return "the companion ended by " + companion.signal +
               " (a drain that says its count), but \"Not read\" gives no "
               "exact count; ";
    return {};
}

std::string PromiseBroken(const std::set<uint32_t>& missing, uint64_t missingBytes, const SEnd& end,
                          const SCompanionEnd& companion = {}) {
    if (!end.ended) return "the program did not end within " + std::to_string(kEndBoundMs / 1000) + " s";
    if (missing.empty()) {
        if (end.exitStatus != 0 && end.exitStatus != kExitServerMayLack)
            return "exit status " + std::to_string(end.exitStatus) + " after a user's end";
        return {};
    }
    std::string told;
    std::vector<std::string> seen = end.seen;
    if (end.unseenClose) {
        seen = end.notices;
        for (const std::string& s : end.notices) told += s + "\n";
    } else {
        for (const std::string& s : end.seen) told += s + "\n";
        told += end.log;
    }
    std::string broken;
    if (end.exitStatus != kExitServerMayLack) {
        broken += "the exit status is " + std::to_string(end.exitStatus) + ", not " +
                  std::to_string(kExitServerMayLack) + " (the server may lack text); ";
    }
    bool reported = false;
    for (const std::string& s : seen)
        reported = reported || s.find("Not read") != std::string::npos || s.find("Not delivered") != std::string::npos;
    const bool logged = !end.unseenClose && (end.log.find("Not read") != std::string::npos ||
                                             end.log.find("Not delivered") != std::string::npos);
    if (!reported && !logged) {
        broken += end.unseenClose ? "after a close nobody sees, no notice of the next start says \"Not read\" or "
                                    "\"Not delivered\"; "
                                  : "no status line, box or log line says \"Not read\" or \"Not delivered\"; ";
    }
    // The kept file: any existing file whose path the texts name.
    std::set<uint32_t> kept;
    for (size_t p = told.find('/'); p != std::string::npos; p = told.find('/', p + 1)) {
        if (p > 0 && !std::isspace(static_cast<unsigned char>(told[p - 1])) && told[p - 1] != '"' &&
            told[p - 1] != '\'' && told[p - 1] != '(')
            continue;
        size_t e = p;
        while (e < told.size() && !std::isspace(static_cast<unsigned char>(told[e])) && told[e] != '"' &&
               told[e] != '\'')
            ++e;
        std::string path = told.substr(p, e - p);
        while (!path.empty() && (path.back() == '.' || path.back() == ',' || path.back() == ')' || path.back() == ':'))
            path.pop_back();
        std::error_code ec;
        if (path.size() > 1 && fs::is_regular_file(path, ec)) {
            const std::set<uint32_t> in = WordsIn(DocumentText(ReadAll(path)));
            kept.insert(in.begin(), in.end());
        }
    }
    uint64_t notKept = 0;
    for (const uint32_t w : missing) notKept += kept.count(w) == 0 ? 1 : 0;
    // The largest count of bytes the texts give for what was written before the OK or the
    // close (a line that says "before"; the COM port's count of what came after the OK is none).
    uint64_t counted = 0;
    for (size_t p = told.find(" bytes"); p != std::string::npos; p = told.find(" bytes", p + 1)) {
        const size_t lineStart = told.rfind('\n', p) == std::string::npos ? 0 : told.rfind('\n', p) + 1;
        const std::string line = told.substr(lineStart, told.find('\n', p) - lineStart);
        if (line.find("before") == std::string::npos) continue;
        size_t b = p;
        while (b > 0 && (std::isdigit(static_cast<unsigned char>(told[b - 1])) || told[b - 1] == ',')) --b;
        std::string digits;
        for (size_t i = b; i < p; ++i)
            if (told[i] != ',') digits.push_back(told[i]);
        if (!digits.empty() && digits.size() < 19) counted = std::max<uint64_t>(counted, std::stoull(digits));
    }
    const uint64_t perWord = missing.empty() ? 0 : missingBytes / missing.size();
    // After a SIGKILL of the companion a lower bound is all that can be known (its rule below).
    const bool killedBound = companion.signal == "SIGKILL" && told.find("Not read") != std::string::npos &&
                             (told.find("did not hand over at least") != std::string::npos ||
                              told.find("may be missing") != std::string::npos);
    if (notKept > 0 && counted < notKept * perWord && !killedBound) {
        broken += std::to_string(notKept) + " missing words (" + std::to_string(notKept * perWord) +
                  " bytes) are in no kept file the user was told of, and the largest count said is " +
                  std::to_string(counted) + " bytes; ";
    }
    broken += CompanionEndBroken(notKept * perWord, told, companion);
    return broken;
}

// The text view with every status line, box and notice recorded on the way (on the loop's
// thread; the driver reads them under the lock). The first session's copy is taken from the
// server before a later session's connect starts (that session replaces the copy).
class CRecordingView : public app::IGatewayView {
public:
    CRecordingView(app::IGatewayView* inner, std::function<void()> beforeLaterConnect)
        : m_inner(inner), m_beforeLaterConnect(std::move(beforeLaterConnect)) {}

    void SetText(int control, std::u16string_view text) override {
        if (control == app::IDC_STATUS_TEXT) Record("status: " + pf::Utf16ToUtf8(std::u16string(text)));
        m_inner->SetText(control, text);
    }
    void SetIcon(int control, int iconId) override { m_inner->SetIcon(control, iconId); }
    void ShowControl(int control, bool show) override { m_inner->ShowControl(control, show); }
    void SetComList(const std::vector<std::u16string>& entries) override { m_inner->SetComList(entries); }
    int RunSessionCodeDialog(app::SessionCodeDlg& dialog) override {
        if (m_sessionDialogs++ > 0 && m_beforeLaterConnect) m_beforeLaterConnect();
        return m_inner->RunSessionCodeDialog(dialog);
    }
    int RunConfirmDisconnect(app::CConfirmDisconnect& dialog) override {
        const int answer = m_inner->RunConfirmDisconnect(dialog);
        Record(std::string("question answered: ") + (answer == app::IDOK ? "ok" : "cancel"));
        return answer;
    }
    void CancelQuestion() override { m_inner->CancelQuestion(); }
    void RunAboutBox(const app::CAboutDlg& dialog) override { m_inner->RunAboutBox(dialog); }
    int MessageBox(const app::SMessageBox& box) override {
        Record("box: " + pf::Utf16ToUtf8(box.text));
        return m_inner->MessageBox(box);
    }
    void ShowNotice(std::u16string_view text) override {
        Record("notice: " + pf::Utf16ToUtf8(std::u16string(text)));
        m_inner->ShowNotice(text);
    }
    void EndDialog(int result) override {
        Record("end");
        m_inner->EndDialog(result);
    }
    [[nodiscard]] std::u16string EndNowText() const override { return m_inner->EndNowText(); }

    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    bool Saw(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& s : m_seen)
            if (s == line) return true;
        return false;
    }

private:
    void Record(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(line);
    }

    app::IGatewayView* m_inner;
    std::function<void()> m_beforeLaterConnect;
    int m_sessionDialogs = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

// The window process's side of the window view's channel (WindowChannel.h), as a thread of the
// test that speaks its frames: it says Ready, answers the session dialog (the round's session
// code and password) and the Disconnect question (the OK, once the driver gives it), hands the
// gateway the acts the driver decides (Connect, the close box), and at the driver's word ends
// (its socket closed: the display ended, the window killed) or stops reading and answering for
// a while or for good (a stopped display: the gateway's writes must never block on it).
class CFakeWindow {
public:
    explicit CFakeWindow(int fd) : m_fd(fd) {
        (void)::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK);
        Write(wx::CFrameWriter(wx::EWindowMsg::Ready).Take());
        m_thread = std::thread([this] { Run(); });
    }
    ~CFakeWindow() { Finish(); }
    CFakeWindow(const CFakeWindow&) = delete;
    CFakeWindow& operator=(const CFakeWindow&) = delete;

    void Act(wx::EAct act, int32_t arg = 0) { Command({ECommand::Act, act, arg}); }
    // The Disconnect question's OK: now, or once it is asked.
    void AnswerOk() { Command({ECommand::Ok, wx::EAct::Ok, 0}); }
    // The display ends: the socket closes (also while stopped: a stopped display is killed).
    void End() { Command({ECommand::End, wx::EAct::Cancel, 0}); }
    // Stops reading and answering for `ms`, or for good (ms < 0).
    void Stop(int ms) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stoppedForGood = ms < 0;
        m_stoppedUntil = NowMs() + std::max(ms, 0);
    }
    // The round's end: the thread ends and the socket closes.
    void Finish() {
        if (!m_thread.joinable()) return;
        m_finish = true;
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

private:
    enum class ECommand {
        Act,
        Ok,
        End
    };
    struct SCommand {
        ECommand what;
        wx::EAct act;
        int32_t arg;
    };
    void Command(const SCommand& command) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(command);
        }
        (void)!::write(m_wake[1], "x", 1);
    }
    // A frame to the gateway; never waits (the gateway reads its socket at every step).
    void Write(std::string frame) {
        size_t done = 0;
        while (m_fd >= 0 && done < frame.size()) {
            const ssize_t n = ::send(m_fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{m_fd, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0 && m_finish) break;
                continue;
            }
            break;
        }
        wx::WipeBytes(frame);
    }
    void Run() {
        int32_t question = 0;  // the open Disconnect question's id
        int oks = 0;  // OKs given before their question came
        bool peerClosed = false;
        while (!m_finish) {
            bool stopped;
            int64_t until;
            std::deque<SCommand> commands;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                stopped = m_stoppedForGood || NowMs() < m_stoppedUntil;
                until = m_stoppedUntil;
                // A stopped window takes no act; its end comes all the same.
                if (!stopped) {
                    commands.swap(m_commands);
                } else {
                    for (auto i = m_commands.begin(); i != m_commands.end(); ++i) {
                        if (i->what != ECommand::End) continue;
                        commands.push_back(*i);
                        m_commands.erase(i);
                        break;
                    }
                }
            }
            pollfd p[2] = {{m_wake[0], POLLIN, 0}, {stopped || peerClosed ? -1 : m_fd, POLLIN, 0}};
            // A stop for a while ends at `until`: looked at every few milliseconds.
            const int64_t wait = stopped ? std::clamp<int64_t>(until - NowMs(), 1, 20) : 50;
            if (commands.empty()) (void)::poll(p, 2, static_cast<int>(wait));
            char drop[64];
            while (::read(m_wake[0], drop, sizeof drop) > 0) {}
            for (const SCommand& c : commands) {
                if (c.what == ECommand::End) {
                    if (m_fd >= 0) ::close(m_fd);
                    m_fd = -1;
                } else if (c.what == ECommand::Ok) {
                    ++oks;
                } else {
                    Write(wx::CFrameWriter(wx::EWindowMsg::Act).Int(static_cast<int32_t>(c.act)).Int(c.arg).Take());
                }
            }
            if (stopped || m_fd < 0 || peerClosed) continue;
            char buffer[16384];
            for (;;) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    m_inbox.Add(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0) peerClosed = true;
                break;
            }
            wx::EWindowMsg type{};
            std::string payload;
            bool broken = false;
            while (m_inbox.Next(&type, &payload, &broken)) {
                wx::CFrameReader in(type, payload);
                if (type == wx::EWindowMsg::CancelAsk) {
                    if (in.Int() == question) question = 0;
                    continue;
                }
                if (type != wx::EWindowMsg::Ask) continue;
                const int32_t id = in.Int();
                const auto ask = static_cast<wx::EAsk>(in.Int());
                if (ask == wx::EAsk::Confirm) {
                    question = id;
                } else if (ask == wx::EAsk::Session) {
                    Write(wx::CFrameWriter(wx::EWindowMsg::Answer)
                              .Int(id)
                              .Int(app::IDOK)
                              .Text(std::string_view("ABC123"))
                              .Text(std::string_view("secret12"))
                              .Take());
                } else {
                    // A message or the About box: read, and dismissed.
                    Write(wx::CFrameWriter(wx::EWindowMsg::Answer).Int(id).Int(app::IDOK).Take());
                }
            }
            wx::WipeBytes(payload);
            if (question != 0 && oks > 0) {
                Write(wx::CFrameWriter(wx::EWindowMsg::Answer).Int(question).Int(app::IDOK).Take());
                question = 0;
                --oks;
            }
        }
    }
    int m_fd;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_finish{false};
    std::mutex m_mutex;
    std::deque<SCommand> m_commands;
    bool m_stoppedForGood = false;
    int64_t m_stoppedUntil = 0;
    wx::CFrameInbox m_inbox;
    std::thread m_thread;
};

// An input device the CAT program writes to: the companion's terminal, or a COM device (the
// controlling side of a pseudo-terminal).
struct SDevice {
    std::string name;
    int fd = -1;
    pf::File master;
    std::string path;  // the terminal the gateway opens
    uint64_t written = 0;
    // The words written, with the offset of their end; `counts`: written while the gateway
    // had the device open (it drops what a COM device held before it opened it, as noise at
    // the wrong speed, and what one still holds when it leaves it).
    struct SWord {
        uint32_t number;
        uint64_t end;
        bool counts;
    };
    std::vector<SWord> words;
    bool gone = false;
    // The last write was cut inside a word (the device took part of it): the next word
    // written follows that part.
    bool cutInsideWord = false;
    bool ownsFd = false;  // the companion's terminal; a COM device's is the master's
    ~SDevice() {
        if (ownsFd && fd >= 0) ::close(fd);
    }
};

// The shared state of one round between the loop's thread and the driver's.
struct SShared {
    std::atomic<bool> loopEnded{false};
    std::atomic<bool> abandon{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> disconnecting{false};
    std::atomic<bool> inputStarting{false};
    // The COM device the gateway has open (1 or 2; 0: none).
    std::atomic<int> openCom{0};
    // A later connect's session dialog has run (the first session's Disconnect was over).
    std::atomic<bool> laterSession{false};
};

class CRound {
public:
    CRound(uint64_t seed, int index) : m_index(index), m_rng(seed) {}

    // Runs the round; "" when the promise held, else what broke it with the round's story.
    std::string Run();

private:
    uint32_t Pick(uint32_t below) { return static_cast<uint32_t>(m_rng() % below); }
    bool Chance(uint32_t percent) { return Pick(100) < percent; }
    void Note(const std::string& what) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%+7" PRId64 " ms ", NowMs() - m_start);
        m_story += stamp + what + "\n";
    }
    // Waits `ms`, taking the children's output meanwhile; false once the program has ended.
    bool Pause(int ms);
    bool WaitFor(const std::function<bool()>& done, int maxMs);
    void Type(const std::string& line);
    // Writes `count` numbered words (a line code after every ninth) into the input device, as
    // much as it takes within `maxMs`.
    void WriteWords(uint32_t count, int maxMs = 1000);
    // Every word written so far to `device` (up to `upTo` bytes) becomes one that must arrive.
    void Require(const SDevice& device, uint64_t upTo);
    // The user's commands and the CAT program's writes, on the driver's thread.
    void Drive();
    void SwitchInput(int to);
    // Quit, or a stop signal; `signalOnly` while the question is open (a line typed then is
    // read as its answer).
    void Close(bool signalOnly = false);
    // After a close nobody sees (the first), while the run's end goes on: the user kills the
    // program from elsewhere, a deliberate second close past the same-close moment, which cuts
    // the run; only the next start can tell what that lost.
    void CutAfterUnseenClose();
    void PostAction();
    // The companion's own end: a burst of words it cannot all hand over at once, then a stop
    // signal or SIGKILL (the round's one companion end).
    void EndCompanion();
    // A CAT program that never pauses writes a word every millisecond from a moment before the
    // companion's end (`signal`) on, through it, until its writes fail (the port has closed)
    // or 3 s have passed: every word a write took is one that must arrive, or be counted.
    void WriteThroughTheEnd(const std::function<void()>& signal);
    // Window rounds: the round's view is the window's (CWindowProxyView, as the program runs
    // it), whose window process is the test's (CFakeWindow). The user's commands are the
    // window's acts (connect and disconnect: the Connect button; ok: the question's OK; quit:
    // the close box; the input stays the virtual port), and at a random moment the window
    // stops answering (StopWindow: for a while, or for good) or its display ends (WindowGone,
    // one of the closes: one nobody sees).
    void WindowType(const std::string& line);
    void StopWindow();
    void WindowGone();
    // Rival rounds: another gateway of the same account (a thread calling the kept-file
    // functions) keeps a transcript and a report of its own in the run's kept folder under the
    // run's stem (the same second), at the reference moment or the moment the run's end
    // writes into that folder. What that must leave (RivalBroken): the run's files are its own
    // and named where it says, the other's are whole, and the next start names both.
    void RivalKeeps();
    std::string RivalBroken(const std::string& log, std::vector<std::string>* notices);

    // Starts the companion and opens its terminal; "" or what went wrong.
    std::string StartCompanion();

    int m_index;
    std::mt19937_64 m_rng;
    // The round's shape: the companion started only after Connect; words that end in a space;
    // the companion ended by a signal at some moment.
    bool m_lateCompanion = false;
    bool m_spaceAfter = false;
    // The text view reads a pseudo-terminal (typed at its controlling side, m_typeFd; what it
    // echoes is kept in m_echoed), and the user may leave a password half typed at its prompt
    // (m_halfTyped: no line is typed after it, and a close is then a signal).
    bool m_terminalInput = false;
    pf::File m_typeMaster;
    std::string m_typePath;
    std::string m_echoed;
    std::string m_halfTyped;
    // Types a connect, its session code and half a password (no line's end), one by one or
    // pasted at once: the prompt stays open with keys typed at it.
    void TypeHalfAPassword();
    // What the pseudo-terminal echoed meanwhile, taken.
    void TakeEcho();
    // -1: none; else while connected (0), while the question is open (1), or among the actions
    // around and after the OK or the close (2).
    int m_companionEndAt = -1;
    std::vector<std::string> m_companionArgs;
    std::vector<std::string> m_companionEnv;
    // The companion's link, once it runs (the discovery reports the port from then on).
    std::mutex m_linkMutex;
    std::string m_link;
    std::atomic<bool> m_companionThere{false};
    int64_t m_start = 0;
    std::string m_story;
    SShared m_shared;
    CRecordingView* m_view = nullptr;
    cloudtest::CCloudServer m_server;
    serial_test::Child m_port;
    int m_typeFd = -1;
    SDevice m_devices[3];  // the companion's terminal, COM 1, COM 2
    int m_input = 0;  // the device the dialog reads
    bool m_comOn = false;
    uint32_t m_nextWord = 1;
    std::set<uint32_t> m_required;
    // The last word written to the virtual port before each switch to a COM device.
    std::set<uint32_t> m_seamWords;
    bool m_referenceTaken = false;
    bool m_questionOpen = false;
    int m_closes = 0;
    // The first close was one nobody sees the end of (SEnd::unseenClose), and when it came.
    bool m_unseenClose = false;
    int64_t m_firstCloseAt = 0;
    bool m_portStopped = false;
    int64_t m_continueAt = 0;
    // The companion's end by a signal, and whether another road may make a count a bound.
    SCompanionEnd m_companionEnd;
    std::string m_copyPath;
    std::mutex m_copyMutex;
    bool m_copyFrozen = false;
    std::string m_frozenCopy;
    std::string m_failure;
    bool m_window = false;
    CFakeWindow* m_fake = nullptr;
    // -1: the window never stops; else while connected (0), while the question is open (1),
    // or among the actions after the OK or the close (2).
    int m_windowStopAt = -1;
    bool m_windowStopped = false;
    bool m_windowForGood = false;
    bool m_windowGone = false;
    bool m_rival = false;
    bool m_rivalAtOnce = false;
    std::thread m_rivalThread;
    std::string m_keptFolder;
    // The run's stem (KeptStem of its transcript's moment), once it has one.
    std::mutex m_stemMutex;
    std::string m_stem;
    // What the other gateway wrote: its transcript (and its text), its report lines.
    std::string m_rivalKept;
    std::string m_rivalText;
    std::string m_rivalKeptReport;
    std::string m_rivalLoneReport;
    std::string m_rivalFailure;
};

bool CRound::Pause(int ms) {
    const int64_t until = NowMs() + ms;
    do {
        m_server.Drain();
        m_port.Drain();
        TakeEcho();
        if (m_portStopped && NowMs() >= m_continueAt) {
            m_port.Signal(SIGCONT);
            m_portStopped = false;
            Note("companion continued");
        }
        if (m_shared.loopEnded) return false;
        serial_test::PauseMs(static_cast<int>(std::min<int64_t>(10, std::max<int64_t>(0, until - NowMs()))));
    } while (NowMs() < until);
    return !m_shared.loopEnded;
}

bool CRound::WaitFor(const std::function<bool()>& done, int maxMs) {
    const int64_t deadline = NowMs() + maxMs;
    while (NowMs() < deadline) {
        if (done()) return true;
        if (!Pause(10)) return done();
    }
    return done();
}

void CRound::Type(const std::string& line) {
    if (m_window) {
        WindowType(line);
        return;
    }
    if (m_typeFd < 0) return;
    // The user stands at a prompt with half a password typed: a line would end it.
    if (!m_halfTyped.empty()) return;
    Note("types \"" + line + "\"");
    const std::string text = line + "\n";
    (void)pf::WriteAll(m_typeFd, text.data(), text.size());
}

void CRound::TakeEcho() {
    if (!m_terminalInput || !m_typeMaster.IsOpen()) return;
    char buffer[4096];
    size_t got = 0;
    while (pf::ReadAvailable(m_typeMaster.Fd(), buffer, sizeof buffer, &got) == 0 && got > 0)
        m_echoed.append(buffer, got);
}

void CRound::TypeHalfAPassword() {
    if (!m_terminalInput || !m_halfTyped.empty()) return;
    char half[24];
    std::snprintf(half, sizeof half, "pw%06uQz", Pick(1000000));
    // Pasted: the three in one write, the password typed ahead of its prompt behind two lines
    // the view has not read yet. The terminal never echoes it, either way.
    if (Pick(2) == 0) {
        m_halfTyped = half;
        Note("pastes \"connect\", \"ABC123\" and \"" + m_halfTyped + "\" at once, and no line's end");
        const std::string paste = "connect\nABC123\n" + m_halfTyped;
        (void)pf::WriteAll(m_typeFd, paste.data(), paste.size());
        return;
    }
    Type("connect");
    Type("ABC123");
    m_halfTyped = half;
    Note("types \"" + m_halfTyped + "\" at the password's prompt, and no line's end");
    (void)pf::WriteAll(m_typeFd, m_halfTyped.data(), m_halfTyped.size());
}

void CRound::WriteWords(uint32_t count, int maxMs) {
    SDevice& d = m_devices[m_input];
    if (d.gone || d.fd < 0) return;
    std::string bytes;
    // The companion takes whatever its terminal gets; a COM device's bytes are the gateway's
    // once it has opened it.
    const bool counts = m_input == 0 || m_shared.openCom == m_input;
    // Words that end in a space: a word right behind the part of a word that a full device
    // took stands joined to it.
    if (m_spaceAfter && d.cutInsideWord) m_seamWords.insert(m_nextWord);
    std::vector<SDevice::SWord> ends;
    for (uint32_t i = 0; i < count; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, m_spaceAfter ? "w%06u " : " w%06u", m_nextWord);
        bytes += word;
        ends.push_back({m_nextWord, d.written + bytes.size(), counts});
        if (m_nextWord % 9 == 0) bytes.push_back('\xFA');
        ++m_nextWord;
    }
    // Non-blocking: a full device holds the writer.
    size_t done = 0;
    const int64_t deadline = NowMs() + maxMs;
    while (done < bytes.size() && NowMs() < deadline && !m_shared.loopEnded) {
        const ssize_t n = ::write(d.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{d.fd, POLLOUT, 0};
        (void)::poll(&p, 1, 10);
        m_server.Drain();
    }
    for (const SDevice::SWord& e : ends)
        if (e.end <= d.written + done) d.words.push_back(e);
    d.cutInsideWord = done < bytes.size();
    d.written += done;
    Note("writes " + std::to_string(count) + " words to " + d.name + " (" + std::to_string(done) + " of " +
         std::to_string(bytes.size()) + " bytes taken" + (counts ? ")" : "; not open yet: they do not count)"));
}

void CRound::Require(const SDevice& device, uint64_t upTo) {
    for (const SDevice::SWord& w : device.words) {
        if (w.end > upTo) break;
        if (w.counts) m_required.insert(w.number);
    }
}

void CRound::SwitchInput(int to) {
    if (to == m_input || m_window) return;
    // Before the reference moment, what the companion took from its terminal must arrive (it
    // feeds the ring whether COM input is on or not). Of a COM device the gateway leaves, what
    // it read cannot be told from here (a pseudo-terminal hands written bytes to the reading
    // side a little later, so what waits in it says nothing certain): none of it is required.
    if (!m_referenceTaken && m_input == 0) Require(m_devices[0], m_devices[0].written);
    if (m_input == 0 && !m_devices[0].words.empty()) m_seamWords.insert(m_devices[0].words.back().number);
    // Words that end in a space: the COM device left may have stopped inside a word, and the
    // next word written (to whichever input) follows those bytes without a space between.
    if (m_spaceAfter && m_input != 0) m_seamWords.insert(m_nextWord);
    for (SDevice::SWord& w : m_devices[m_input].words)
        if (m_input != 0) w.counts = false;
    // COM input's end may count a lower bound of its own.
    if (to != 0) m_companionEnd.bounded = true;
    if (to == 0) {
        Type("com off");
        m_comOn = false;
    } else {
        if (!m_comOn) Type("com on");
        m_comOn = true;
        Type("com " + std::to_string(to));
    }
    m_input = to;
    // While connected, the next sync tick opens the device.
    if (to != 0 && !m_referenceTaken && !m_questionOpen) {
        if (!WaitFor([&] { return m_shared.openCom == to; }, 5000)) Note(m_devices[to].name + " did not open");
    }
}

void CRound::Close(bool signalOnly) {
    ++m_closes;
    // A second close cuts the run's end: what it did not read is a lower bound.
    if (m_closes > 1) m_companionEnd.bounded = true;
    Note(m_closes == 1 ? "a close:" : "another close:");
    // A line typed at a half-typed password would end it: a signal then; and so for a window
    // stopped for good, whose close box is never acted on.
    signalOnly = signalOnly || !m_halfTyped.empty() || m_windowForGood;
    // The terminal closed under a shell is a common end: a third of the closes; in a window
    // round the display's end is one too.
    uint32_t road = Chance(33) ? 4 : signalOnly ? 1 + Pick(6) : Pick(7);
    if (m_window && !m_windowGone && Chance(35)) road = 7;
    // Only quit, Ctrl-C and Ctrl-\ are closes whose end someone watches.
    if (m_closes == 1 && road != 0 && road != 3 && road != 5) m_unseenClose = true;
    if (m_closes == 1) m_firstCloseAt = NowMs();
    switch (road) {
        case 0: Type("quit"); break;
        case 1:
            Note("SIGHUP");
            ::kill(::getpid(), SIGHUP);
            break;
        case 2:
            Note("SIGTERM");
            ::kill(::getpid(), SIGTERM);
            break;
        case 3:
            Note("SIGINT");
            ::kill(::getpid(), SIGINT);
            break;
        case 4: {
            // The terminal closed under a shell: the shell forwards a SIGHUP, and the kernel sends
            // another as the shell ends.
            const int gap = 6 + static_cast<int>(Pick(4));
            Note("SIGHUP, and another " + std::to_string(gap) + " ms later (a terminal closed)");
            ::kill(::getpid(), SIGHUP);
            serial_test::PauseMs(gap);
            ::kill(::getpid(), SIGHUP);
            break;
        }
        case 5:
            Note("SIGQUIT (Ctrl-\\)");
            ::kill(::getpid(), SIGQUIT);
            break;
        case 7: WindowGone(); break;
        default:
            Note("SIGTERM, SIGCONT, SIGHUP (a log-out)");
            ::kill(::getpid(), SIGTERM);
            ::kill(::getpid(), SIGCONT);
            ::kill(::getpid(), SIGHUP);
            break;
    }
}

void CRound::CutAfterUnseenClose() {
    if (!m_unseenClose || m_closes != 1) return;
    const int64_t after = m_firstCloseAt + app::CCorvaneToCloudDlg::kSameCloseMs + 100 + Pick(400);
    if (!Pause(static_cast<int>(std::max<int64_t>(0, after - NowMs())))) return;
    if (!m_shared.disconnecting && !m_shared.connected) return;
    ++m_closes;
    Note("SIGTERM from elsewhere (a second close after one nobody saw)");
    ::kill(::getpid(), SIGTERM);
}

void CRound::PostAction() {
    if (m_windowStopAt == 2 && !m_windowStopped) {
        StopWindow();
        return;
    }
    // The companion's own end, while the run's end goes on.
    if (m_companionEndAt == 2) {
        EndCompanion();
        return;
    }
    switch (Pick(8)) {
        case 0: WriteWords(1 + Pick(200)); break;
        case 1: SwitchInput(1 + Pick(2)); break;
        case 2: SwitchInput(0); break;
        case 3:
            if (!m_comOn) {
                Type("com on");
                m_comOn = true;
            }
            break;
        case 4: Close(); break;
        case 5:
            if (m_terminalInput && Chance(50)) {
                TypeHalfAPassword();
            } else {
                Type("connect");
                Type("ABC123");
                Type("secret12");
            }
            break;
        case 6: {
            SDevice& d = m_devices[m_input == 0 ? 1 + Pick(2) : m_input];
            if (!d.gone) {
                Note(d.name + " goes away");
                m_companionEnd.bounded = true;
                (void)d.master.Close();
                d.fd = -1;
                d.gone = true;
            }
            break;
        }
        default:
            if (!m_portStopped) {
                m_port.Signal(SIGSTOP);
                m_portStopped = true;
                m_continueAt = NowMs() + 200 + Pick(2800);
                m_companionEnd.bounded = true;
                Note("companion stopped");
            }
            break;
    }
}

void CRound::EndCompanion() {
    if (!m_companionEnd.signal.empty() || !m_companionThere || m_input != 0) return;
    // More than the ring holds, written at once: the companion keeps the rest in its spill.
    WriteWords(20000 + Pick(40000), 3000);
    static const char* const kNames[] = {"SIGTERM", "SIGINT", "SIGHUP", "SIGKILL"};
    const uint32_t which = m_rival && Chance(50) ? 3 : Pick(4);
    m_companionEnd.signal = kNames[which];
    if (m_portStopped) {
        // A stopped companion takes the signal once continued.
        m_port.Signal(SIGCONT);
        m_portStopped = false;
    }
    const uint32_t gap = 6 + Pick(4);
    const auto signal = [this, which, gap] {
        switch (which) {
            case 0: m_port.Signal(SIGTERM); break;
            case 1: m_port.Signal(SIGINT); break;
            case 2:
                // Its terminal closed under a shell: two SIGHUPs a few milliseconds apart.
                m_port.Signal(SIGHUP);
                serial_test::PauseMs(static_cast<int>(gap));
                m_port.Signal(SIGHUP);
                break;
            default: m_port.Signal(SIGKILL); break;
        }
    };
    if (Chance(50)) {
        WriteThroughTheEnd(signal);
    } else {
        signal();
    }
    Note("the companion is ended by " + m_companionEnd.signal);
}

void CRound::WriteThroughTheEnd(const std::function<void()>& signal) {
    SDevice& d = m_devices[0];
    if (d.gone || d.fd < 0) return;
    // A word's bytes not taken yet (its end follows them), and its number and end.
    std::string pending;
    SDevice::SWord word{};
    uint32_t words = 0;
    std::string failed;
    const int64_t signalAt = NowMs() + 20 + Pick(80);
    const int64_t until = signalAt + 3000;
    bool signalled = false;
    while (NowMs() < until && !m_shared.loopEnded) {
        if (!signalled && NowMs() >= signalAt) {
            Note("the CAT program writes a word every millisecond, and goes on through the companion's end");
            signal();
            signalled = true;
        }
        if (pending.empty()) {
            if (m_spaceAfter && d.cutInsideWord) m_seamWords.insert(m_nextWord);
            char text[16];
            std::snprintf(text, sizeof text, m_spaceAfter ? "w%06u " : " w%06u", m_nextWord);
            pending = text;
            word = {m_nextWord, d.written + pending.size(), true};
            if (m_nextWord % 9 == 0) pending.push_back('\xFA');
            ++m_nextWord;
        }
        const ssize_t n = ::write(d.fd, pending.data(), pending.size());
        if (n > 0) {
            const bool before = d.written < word.end;
            d.written += static_cast<uint64_t>(n);
            pending.erase(0, static_cast<size_t>(n));
            if (before && d.written >= word.end) {
                d.words.push_back(word);
                ++words;
            }
            d.cutInsideWord = !pending.empty();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // The port has closed: the CAT program's writes fail from now on.
            failed = std::strerror(errno);
            break;
        }
        serial_test::PauseMs(1);
    }
    if (!signalled) signal();
    Note("the CAT program's writes took " + std::to_string(words) + " words through the companion's end" +
         (failed.empty() ? "" : "; then a write failed (" + failed + ")"));
}

void CRound::WindowType(const std::string& line) {
    if (m_fake == nullptr) return;
    if (line == "connect" || line == "disconnect") {
        Note("clicks the window's Connect button (" + line + ")");
        m_fake->Act(wx::EAct::Connect);
    } else if (line == "ok") {
        Note("clicks the question's OK");
        m_fake->AnswerOk();
    } else if (line == "quit") {
        Note("clicks the window's close box");
        m_fake->Act(wx::EAct::Cancel);
    }
    // The session code and password: the window's session dialog answers with them itself.
}

void CRound::StopWindow() {
    if (!m_window || m_windowStopped || m_windowGone) return;
    m_windowStopped = true;
    m_windowForGood = Chance(40);
    const int ms = m_windowForGood ? -1 : 200 + static_cast<int>(Pick(2800));
    m_fake->Stop(ms);
    Note(m_windowForGood ? "the window's display stops answering, for good"
                         : "the window's display stops answering for " + std::to_string(ms) + " ms");
}

void CRound::WindowGone() {
    m_windowGone = true;
    Note("the window's display ends (the window process closes its channel)");
    m_fake->End();
}

void CRound::RivalKeeps() {
    std::string stem;
    {
        std::lock_guard<std::mutex> lock(m_stemMutex);
        stem = m_stem;
    }
    if (stem.empty()) {
        m_rivalFailure = "the run had no transcript's moment at the reference moment";
        return;
    }
    if (const int err = app::MakePrivateFolders(m_keptFolder); err != 0) {
        m_rivalFailure = "the kept folder could not be made: " + std::string(std::strerror(err));
        return;
    }
    if (!m_rivalAtOnce) {
        // The moment the run's end writes into the folder (a new file on its way to its name),
        // or the run's end without one.
        std::error_code ec;
        while (!m_shared.loopEnded && fs::directory_iterator(m_keptFolder, ec) == fs::directory_iterator())
            serial_test::PauseMs(1);
    }
    const int err = app::KeepNewTranscript(
        m_keptFolder, stem,
        [this](pf::File& out) { return pf::WriteAll(out.Fd(), m_rivalText.data(), m_rivalText.size()); }, &m_rivalKept);
    m_rivalKeptReport = "another gateway's run " + m_rivalText.substr(m_rivalText.rfind(' ') + 1) + ", kept";
    m_rivalLoneReport = "another gateway's run " + m_rivalText.substr(m_rivalText.rfind(' ') + 1) + ", alone";
    std::string lone;
    if (err != 0 || m_rivalKept.empty() || app::WriteKeptReport(m_rivalKept, m_rivalKeptReport) != 0 ||
        app::WriteLoneReport(m_keptFolder, stem, m_rivalLoneReport, &lone) != 0)
        m_rivalFailure = "the other gateway's files could not be written";
}

std::string CRound::RivalBroken(const std::string& log, std::vector<std::string>* notices) {
    if (!m_rivalFailure.empty()) return m_rivalFailure + "; ";
    std::string broken;
    // The other gateway's transcript is whole, and the next start named both of its reports
    // (taken out of the notices the run's promise is judged by).
    if (ReadAll(m_rivalKept) != m_rivalText)
        broken += "the other gateway's kept transcript " + m_rivalKept + " was written over; ";
    bool keptNamed = false, loneNamed = false;
    std::vector<std::string> own;
    for (const std::string& n : *notices) {
        const bool kept = n.find(m_rivalKeptReport) != std::string::npos;
        const bool lone = n.find(m_rivalLoneReport) != std::string::npos;
        keptNamed = keptNamed || (kept && n.find(m_rivalKept) != std::string::npos);
        loneNamed = loneNamed || lone;
        if (!kept && !lone) own.push_back(n);
    }
    if (!keptNamed) broken += "the next start did not name the other gateway's kept transcript " + m_rivalKept + "; ";
    if (!loneNamed) broken += "the next start did not name the other gateway's report; ";
    *notices = own;
    // The run's own: every file its log says it kept is its own (its words, not the other's
    // text), and the next start names it; a report it says it left is named.
    const std::string keptMark = "the whole transcript is kept in ";
    for (size_t p = log.find(keptMark); p != std::string::npos; p = log.find(keptMark, p + 1)) {
        const size_t b = p + keptMark.size();
        const std::string path = log.substr(b, log.find_first_of("\n ", b) - b);
        if (path == m_rivalKept || ReadAll(path).find(m_rivalText) != std::string::npos)
            broken += "the run's log names " + path + " as its kept transcript, but it holds the other gateway's; ";
        bool named = false;
        for (const std::string& n : own) named = named || n.find(path) != std::string::npos;
        if (!named) broken += "the next start did not name the run's kept transcript " + path + "; ";
    }
    if (own.empty() && log.find("the next start names this run's report") != std::string::npos)
        broken += "the run left a report of its own, but the next start named only the other gateway's; ";
    return broken;
}

std::string CRound::StartCompanion() {
    std::string link, terminal;
    if (!m_port.Start(m_companionArgs, m_companionEnv) || !serial_test::PortLine(m_port, &link, &terminal))
        return "the virtual port did not start: " + m_port.Transcript();
    m_devices[0].fd = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_devices[0].fd < 0) return "the virtual port's terminal did not open";
    m_devices[0].ownsFd = true;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_link = link;
    }
    m_companionThere = true;
    return {};
}

void CRound::Drive() {
    m_start = NowMs();
    if (m_spaceAfter) Note("words end in a space");
    if (m_lateCompanion) Note("no companion yet: the discovery finds no port");
    // The input at Connect: the virtual port, or one of the COM devices.
    // (The virtual port, in a round whose companion is ended: its spill is the road's.)
    int first = static_cast<int>(Pick(3));
    if (m_companionEndAt >= 0 || m_window) first = 0;
    if (first != 0) SwitchInput(first);
    Type("connect");
    Type("ABC123");
    Type("secret12");
    if (!WaitFor([&] { return m_view->Saw("status: Connected.") && m_shared.connected && !m_shared.inputStarting; },
                 kConnectBoundMs)) {
        m_failure = "the session did not show \"Connected.\" with its input started within " +
                    std::to_string(kConnectBoundMs / 1000) + " s";
        m_shared.abandon = true;
        return;
    }
    m_start = NowMs();
    Note("connected");
    if (m_lateCompanion) {
        // The user starts the companion now: the session reads the ring it opened at Connect.
        m_failure = StartCompanion();
        if (!m_failure.empty()) {
            m_shared.abandon = true;
            return;
        }
        Note("the companion started after Connect");
    }
    // Words while connected, now and then another input.
    for (uint32_t steps = 1 + Pick(4); steps > 0; --steps) {
        WriteWords(Chance(20) ? 1000 + Pick(5000) : 1 + Pick(300));
        if (Chance(20)) SwitchInput(static_cast<int>(Pick(3)));
        if (m_windowStopAt == 0) StopWindow();
        // The companion's own end while the run goes on.
        if (m_companionEndAt == 0) {
            SwitchInput(0);
            EndCompanion();
        }
        if (!Pause(static_cast<int>(Pick(300)))) return;
    }
    auto reference = [&](const std::string& what) {
        Require(m_devices[m_input], m_devices[m_input].written);
        m_referenceTaken = true;
        Note("the reference moment: " + what + "; " + std::to_string(m_required.size()) + " words must arrive");
        if (m_rival) {
            m_rivalText = "another gateway's transcript " + std::to_string(m_rng());
            Note(m_rivalAtOnce ? "another gateway keeps a transcript under the run's name now"
                               : "another gateway keeps a transcript under the run's name as the run's end keeps "
                                 "its files");
            m_rivalThread = std::thread([this] { RivalKeeps(); });
        }
    };
    if (Chance(20)) {
        // Now and then a large write just before a close nobody sees, and the user kills the
        // program from elsewhere while its end reads it.
        const bool cut = m_input == 0 && Chance(40);
        if (cut) WriteWords(200000 + Pick(200000), 5000);
        reference("a close while connected");
        Close();
        if (cut) CutAfterUnseenClose();
    } else {
        Type("disconnect");
        m_questionOpen = true;
        if (!Pause(static_cast<int>(Pick(300)))) return;
        if (m_windowStopAt == 1) StopWindow();
        // Words written while the question is open wait in the device until the OK (the
        // companion takes up to several times what the ring holds): the final read then runs
        // while the actions after the OK come.
        // Into the companion now and then megabytes, whose final read lasts seconds; a COM
        // device takes some kilobytes while nothing reads it.
        if (Chance(60)) {
            const uint32_t size = Pick(20);
            if (m_input == 0 && size < 7) {
                WriteWords(200000 + Pick(200000), 5000);
            } else {
                WriteWords(size < 14 ? 5000 + Pick(45000) : 1 + Pick(300));
            }
        }
        // The companion's own end while the question is open (nobody reads its spill).
        if (m_companionEndAt == 1) EndCompanion();
        if (Chance(20)) {
            reference("a close while the question is open");
            Close(true);
            if (Chance(40)) CutAfterUnseenClose();
        } else {
            if (Chance(10)) {
                Type("connect");
                Type("ABC123");
                Type("secret12");
            }
            reference("the OK");
            Type("ok");
        }
        m_questionOpen = false;
    }
    // Around and after the OK or the close.
    for (uint32_t actions = std::max<uint32_t>(Pick(5), m_companionEndAt == 2 || m_windowStopAt == 2 ? 1 : 0), next = 0;
         next < actions; ++next) {
        if (!Pause(static_cast<int>(Pick(next == 0 ? 300 : 600)))) return;
        PostAction();
    }
    if (m_closes == 1 && Chance(30)) CutAfterUnseenClose();
    if (m_closes == 0) {
        // The Disconnect ends on its own; then the user quits.
        // A connect typed meanwhile starts a new session once the Disconnect has ended. (A window
        // stopped for good never takes the OK: the user then closes by a signal.)
        if (!m_windowForGood &&
            !WaitFor([&] { return (!m_shared.disconnecting && !m_shared.connected) || m_shared.laterSession; },
                     kEndBoundMs)) {
            Note("the Disconnect had not ended " + std::to_string(kEndBoundMs / 1000) + " s after the last action");
        }
        if (!Pause(static_cast<int>(Pick(300)))) return;
        if (m_terminalInput && Chance(50)) {
            TypeHalfAPassword();
            if (!Pause(static_cast<int>(Pick(300)))) return;
        }
        Close();
    }
}

std::string CRound::Run() {
    m_start = NowMs();
    cloudtest::CTempDir dir;
    if (dir.Path().empty()) return "no temporary folder";
    const cloudtest::SServerIdentity* id = cloudtest::SharedIdentity();
    if (id == nullptr) return "no server identity";
    m_copyPath = dir.File("copy.xml");
    bool unsupported = false;
    if (!m_server.Start({"--cert", id->cert, "--key", id->key, "--out", m_copyPath}, &unsupported))
        return unsupported ? "this OpenSSL does not speak TLS 1.0" : "the test server did not start";
    const std::string ring = std::string("Global\\nimbrel-prop-") + NIMBREL_TEST_RUN_TOKEN + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(m_index);
    const std::vector<std::string> env = serial_test::UserEnvironment(dir.Path(), ring);
    if (env.empty()) return "the program's folders could not be made";
    const std::string settingsPath = dir.File("config/Vellory/Nimbrel/Nimbrel.ini");
    if (!cloudtest::WriteText(settingsPath, "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(m_server.Port()) +
                                                "\nPinnedKeyModulus=" + id->modulus + "\nRingName=" + ring + "\n"))
        return "the settings could not be written";
    m_lateCompanion = Chance(20);
    m_spaceAfter = Chance(30);
    m_terminalInput = Chance(40);
    m_companionEndAt = Chance(30) ? static_cast<int>(Pick(3)) : -1;
    // A window round: the text view's terminal and the COM devices are not its roads.
    m_window = Chance(25);
    if (m_window) {
        m_terminalInput = false;
        m_windowStopAt = Chance(60) ? static_cast<int>(Pick(3)) : -1;
    }
    m_rival = Chance(25);
    m_rivalAtOnce = Chance(50);
    // The other gateway's files matter most beside a run that leaves its own: its companion
    // ends with words it never hands over (a SIGKILL in half of them: "Not read", a report).
    if (m_rival && m_companionEndAt < 0) m_companionEndAt = static_cast<int>(Pick(3));
    m_keptFolder = dir.File("kept");
    m_companionArgs = {NIMBREL_VIRTUAL_PORT, "--folder", dir.File("run/nimbrel"), "--ring", ring};
    m_companionEnv = env;
    m_devices[0].name = "the virtual port";
    if (!m_lateCompanion) {
        const std::string failed = StartCompanion();
        if (!failed.empty()) return failed;
    }
    std::vector<SComPort> comPorts;
    for (int i = 1; i <= 2; ++i) {
        SDevice& d = m_devices[i];
        d.name = "COM " + std::to_string(i);
        if (pf::OpenPseudoTerminal(&d.master, &d.path) != 0) return "no pseudo-terminal";
        d.fd = d.master.Fd();
        comPorts.push_back({d.path, pf::Utf8ToUtf16(d.name)});
    }
    int typed[2];
    if (m_terminalInput) {
        // The view reads the terminal's side; the user types at its controlling side.
        if (pf::OpenPseudoTerminal(&m_typeMaster, &m_typePath) != 0) return "no pseudo-terminal";
        typed[0] = ::open(m_typePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (typed[0] < 0) return "the pseudo-terminal did not open";
        typed[1] = ::dup(m_typeMaster.Fd());
        Note("the text view reads a terminal");
    } else if (::pipe2(typed, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    m_typeFd = typed[1];
    std::FILE* shown = std::tmpfile();
    std::FILE* log = std::tmpfile();
    if (shown == nullptr || log == nullptr) return "no temporary files";

    sigset_t oldMask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &oldMask);
    std::vector<int> stopSignals = app::CEventLoop::CloseSignals();
    for (const int ignored : app::CEventLoop::IgnoredSignals()) stopSignals.push_back(ignored);
    std::vector<struct sigaction> oldActions(stopSignals.size());
    for (size_t i = 0; i < stopSignals.size(); ++i) ::sigaction(stopSignals[i], nullptr, &oldActions[i]);

    SEnd end;
    {
        SRingSettings ringSettings;
        ringSettings.name = ring;
        app::CEventLoop loop;
        // From here on the stop signals reach this thread only, inside the loop's wait: the
        // driver and the link's threads start later and keep them blocked.
        loop.HandleStopSignals();
        app::CCloudSession session(ringSettings);
        session.SetFailureLog(log);
        // A transcript the server may lack is kept in the round's own folder.
        session.SetKeptFolder(dir.File("kept"));
        app::CTextView text(&loop, typed[0], shown, m_terminalInput);
        // A window round's view: the proxy of a window process, over a socket pair.
        int channel[2] = {-1, -1};
        if (m_window && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) m_window = false;
        std::unique_ptr<wx::CWindowProxyView> proxy;
        std::unique_ptr<CFakeWindow> fake;
        if (m_window) {
            proxy = std::make_unique<wx::CWindowProxyView>(
                &loop, channel[0], nullptr, [&session](const std::string& line) { session.LogLine(line); });
            // Made after the loop took the stop signals: its thread keeps them blocked.
            fake = std::make_unique<CFakeWindow>(channel[1]);
            m_fake = fake.get();
            Note("the window view (its window a process of the test's)");
        }
        if (m_rival) Note("another gateway of the account keeps its files in the same folder");
        CRecordingView view(m_window ? static_cast<app::IGatewayView*>(proxy.get()) : &text, [this] {
            std::lock_guard<std::mutex> lock(m_copyMutex);
            if (!m_copyFrozen) m_frozenCopy = ReadAll(m_copyPath);
            m_copyFrozen = true;
            m_shared.laterSession = true;
        });
        m_view = &view;
        app::SGatewaySetup setup;
        setup.settingsPath = settingsPath;
        setup.ring = ringSettings;
        setup.discover = [&] {
            SComPortDiscovery d;
            d.ports = comPorts;
            if (!m_companionThere) return d;  // not started yet: no port
            std::lock_guard<std::mutex> lock(m_linkMutex);
            d.virtualFound = true;
            d.virtualPort = {m_link, u"Halvora-Virtual-Serial-Port"};
            d.virtualRing = ring;
            return d;
        };
        SetDefaultTimerHost(&loop);
        app::CCorvaneToCloudDlg dialog(&view, &loop, &session, setup);
        // As the program wires its text view: the link's completion queue wakes the loop.
        const std::function<void()> linkStep = app::CCorvaneToCloudApp::SessionLinkWatch(loop, session);
        loop.SetAfterStep([&] {
            linkStep();
            m_shared.connected = dialog.IsConnected();
            m_shared.disconnecting = dialog.IsDisconnecting();
            m_shared.inputStarting = session.InputStarting();
            int open = 0;
            for (int i = 1; i <= 2; ++i) {
                if (dialog.ComInput().IsComInput() && dialog.ComInput().IsPortOpen() &&
                    dialog.ComInput().OpenedPath() == m_devices[i].path)
                    open = i;
            }
            m_shared.openCom = open;
            if (proxy) proxy->AfterStep();
            if (m_rival && session.Document() != nullptr) {
                std::lock_guard<std::mutex> lock(m_stemMutex);
                if (m_stem.empty()) m_stem = app::KeptStem(session.Document()->GetWorkingFileTime());
            }
        });
        loop.SetStopHandler([&dialog](int signal) { dialog.OnCancel(app::CloseBySignal(signal)); });
        std::string why;
        if (proxy) {
            if (!proxy->AwaitStart(wx::kWindowStartMs, &why)) m_failure = "the window did not start: " + why;
            proxy->Attach(&dialog);
        } else {
            text.Attach(&dialog);
        }
        if (!m_failure.empty()) {
        } else if (!dialog.OnInitDialog()) {
            m_failure = "the dialog did not start";
        } else {
            if (proxy) proxy->Open();
            std::thread driver([this] {
                Drive();
                // The program must end on its own within the bound.
                if (!m_shared.abandon && !WaitFor([&] { return m_shared.loopEnded.load(); }, kEndBoundMs)) {
                    Note("the program had not ended " + std::to_string(kEndBoundMs / 1000) +
                         " s after the last action");
                    m_shared.abandon = true;
                } else if (!m_shared.abandon) {
                    Note("the program ended");
                }
                // The end of input answers a question still open (cancel), so that no modal
                // wait keeps the loop from seeing that the round is given up.
                if (m_shared.abandon) {
                    // A window's question ends with its window.
                    if (m_fake != nullptr) m_fake->End();
                    ::close(m_typeFd);
                    m_typeFd = -1;
                    (void)m_typeMaster.Close();  // a terminal's input ends once no side types
                }
                if (m_portStopped) {
                    m_port.Signal(SIGCONT);
                    m_portStopped = false;
                }
            });
            loop.RunUntil([&] { return m_shared.abandon.load(); });
            end.ended = !m_shared.abandon;
            m_shared.loopEnded = true;
            driver.join();
        }
        if (m_rivalThread.joinable()) m_rivalThread.join();
        loop.SetStopHandler(nullptr);
        if (proxy) {
            proxy->Detach();
        } else {
            text.Detach();
        }
        dialog.OnDestroy();
        end.exitStatus = dialog.ExitStatus();
        loop.SetAfterStep(nullptr);
        SetDefaultTimerHost(nullptr);
        end.seen = view.Seen();
        m_view = nullptr;
        // The window process ends with the program (its channel closed by the proxy).
        if (proxy) proxy->Close();
        if (fake) fake->Finish();
        m_fake = nullptr;
    }
    // A stop signal sent as the loop ended, still pending or caught and not yet handled, is
    // taken here, so that the next round's loop does not see it.
    {
        app::CEventLoop drain;
        drain.HandleStopSignals();
        drain.SetStopHandler([](int) {});
        drain.Step(0);
    }
    for (size_t i = 0; i < stopSignals.size(); ++i) ::sigaction(stopSignals[i], &oldActions[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    // Keys half typed at a prompt when the program ended: gone from the terminal's input (a line's
    // end typed now brings an empty line to its next reader), and never echoed.
    std::string leftForTheNext;
    if (m_terminalInput && !m_halfTyped.empty() && m_typeFd >= 0) {
        (void)pf::WriteAll(m_typeFd, "\n", 1);
        if (pf::WaitReadable(typed[0], 5000)) {
            char buffer[256];
            const ssize_t n = ::read(typed[0], buffer, sizeof buffer);
            if (n > 0) leftForTheNext.assign(buffer, static_cast<size_t>(n));
        }
        TakeEcho();
    }
    // The next start, on the same kept folder: what it names, once.
    end.unseenClose = m_unseenClose;
    {
        SRingSettings ringSettings;
        ringSettings.name = ring;
        app::CCloudSession next(ringSettings);
        next.SetKeptFolder(dir.File("kept"));
        for (const std::u16string& notice : next.TakeKeptTranscriptNotices())
            end.notices.push_back("notice at the next start: " + pf::Utf16ToUtf8(notice));
        if (!next.TakeKeptTranscriptNotices().empty() && m_failure.empty())
            m_failure = "the start after the next one named a report again";
    }
    ::close(typed[0]);
    if (m_typeFd >= 0) ::close(m_typeFd);
    m_port.Signal(SIGCONT);
    m_port.Stop();
    m_server.Drain();
    (void)CSerialRingBuffer::Unlink(ring);

    end.log = serial_test::ReadStream(log);
    const std::string shownText = serial_test::ReadStream(shown);
    std::fclose(log);
    std::fclose(shown);
    {
        std::lock_guard<std::mutex> lock(m_copyMutex);
        end.copyText = DocumentText(m_copyFrozen ? m_frozenCopy : ReadAll(m_copyPath));
    }
    const std::set<uint32_t> arrived = WordsIn(end.copyText);
    std::set<uint32_t> missing;
    for (const uint32_t w : m_required) {
        if (arrived.count(w) != 0) continue;
        // A word at a seam of two writers (one ring, no word bounds) has all its bytes in the
        // copy, but joined to the other writer's: the last word of the virtual port before COM
        // input took over, when the COM device's stream resumes inside a word right behind it;
        // with words that end in a space, the first word after a COM device was left, or after
        // a write a full device took only in part, behind the part of a word given before it.
        char bytes[16];
        std::snprintf(bytes, sizeof bytes, m_spaceAfter ? "w%06u " : " w%06u", w);
        if (m_seamWords.count(w) != 0 && end.copyText.find(bytes) != std::string::npos) continue;
        missing.insert(w);
    }
    std::string broken = m_failure;
    // The other gateway's files, and its notices (which are not the run's telling).
    if (m_rival && broken.empty() && !m_rivalKept.empty()) broken += RivalBroken(end.log, &end.notices);
    if (m_rival && broken.empty() && m_rivalKept.empty() && !m_rivalFailure.empty()) broken += m_rivalFailure;
    // Each word is eight bytes (" w" and six digits).
    if (broken.empty()) broken = PromiseBroken(missing, missing.size() * 8, end, m_companionEnd);
    if (!m_halfTyped.empty()) {
        const std::string secret = m_halfTyped.substr(2, 6);
        if (leftForTheNext != "\n")
            broken += "the next reader of the terminal got \"" + leftForTheNext + "\" after the end; ";
        if (m_echoed.find(secret) != std::string::npos) broken += "the half-typed password was echoed; ";
        if (shownText.find(secret) != std::string::npos || end.log.find(secret) != std::string::npos)
            broken += "the half-typed password was shown or logged; ";
    }
    // NIMBREL_DISCONNECT_STORY prints the story of a round that held too.
    const bool storyAsked = std::getenv("NIMBREL_DISCONNECT_STORY") != nullptr;
    if (broken.empty() && !storyAsked) return {};

    std::string report = broken + "\n" + std::to_string(missing.size()) + " of " + std::to_string(m_required.size()) +
                         " words written before the reference moment are not in the server's copy";
    if (!missing.empty()) {
        char range[64];
        std::snprintf(range, sizeof range, " (w%06u ... w%06u)", *missing.begin(), *missing.rbegin());
        report += range;
    }
    report += "; exit status " + std::to_string(end.exitStatus) + "\nwhat the driver did:\n" + m_story +
              "what the user saw:\n";
    for (const std::string& s : end.seen) report += "  " + s + "\n";
    report += std::string("what the next start named") + (end.unseenClose ? " (after a close nobody sees):\n" : ":\n");
    for (const std::string& s : end.notices) report += "  " + s + "\n";
    const size_t logShown = std::min<size_t>(end.log.size(), 3000);
    report +=
        "the log (its last " + std::to_string(logShown) + " bytes):\n" + end.log.substr(end.log.size() - logShown);
    const size_t viewShown = std::min<size_t>(shownText.size(), 2000);
    report += "\nthe text view's output (its last " + std::to_string(viewShown) + " bytes):\n" +
              shownText.substr(shownText.size() - viewShown);
    if (broken.empty()) {
        std::printf("the round held:%s\n", report.c_str());
        return {};
    }
    return report;
}

TEST(DisconnectProperty, EveryWordWrittenBeforeTheOkOrTheCloseReachesTheServerOrIsReported) {
    if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (the test cloud server)";
    if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (the server's certificate)";
    ASSERT_TRUE(app::CCorvaneToCloudApp::RegisterClasses());
    ASSERT_NE(cloudtest::SharedIdentity(), nullptr);
    const uint64_t base = EnvNumber("NIMBREL_DISCONNECT_SEED", std::random_device{}() * 0x100000001ull);
    const int rounds = static_cast<int>(EnvNumber("NIMBREL_DISCONNECT_ROUNDS", 8));
    std::printf("disconnect property: base seed %" PRIu64
                ", %d rounds (NIMBREL_DISCONNECT_SEED, "
                "NIMBREL_DISCONNECT_ROUNDS)\n",
                base, rounds);
    std::fflush(stdout);
    for (int i = 0; i < rounds; ++i) {
        // Round 0 runs the base seed itself, so that a round's seed given as the base runs it.
        const uint64_t seed = i == 0 ? base : Mix(Mix(base) + static_cast<uint64_t>(i));
        CRound round(seed, i);
        const int64_t began = NowMs();
        const std::string broken = round.Run();
        std::printf("round %d, seed %" PRIu64 ": %s (%.1f s)\n", i, seed, broken.empty() ? "held" : "broken",
                    static_cast<double>(NowMs() - began) / 1000.0);
        std::fflush(stdout);
        EXPECT_EQ(broken, "") << "round " << i << ", seed " << seed << " (NIMBREL_DISCONNECT_SEED=" << seed
                              << " NIMBREL_DISCONNECT_ROUNDS=1 runs it alone)";
    }
}

}  // namespace disconnect_property
