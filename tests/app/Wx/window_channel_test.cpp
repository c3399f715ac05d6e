// The frames between the gateway and its window process: what one side writes the other reads
// whole, however the bytes arrive; bytes that are no frame end the channel instead of being
// read past their end. The gateway's side of the channel (CWindowProxyView) against a window
// side played here: a window that takes nothing holds a bounded queue and still gets its
// questions and its end; a window that goes during a modal call ends that call. The window
// process's start and its end: each wait has its bound, and the end never leaves a child
// unreaped that could be reaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Dialogs/DialogModels.h"
#include "app/Dialogs/GatewayView.h"
#include "app/Main/EventLoop.h"
#include "app/Wx/WindowChannel.h"
#include "app/Wx/WindowGateway.h"
#include "platform/text_codec.h"

namespace {

using nimbrel::app::wxview::CFrameInbox;
using nimbrel::app::wxview::CFrameReader;
using nimbrel::app::wxview::CFrameWriter;
using nimbrel::app::wxview::EWindowMsg;
using nimbrel::app::wxview::kMaxFrame;

TEST(WindowChannelTest, FramesArriveWholeHoweverTheBytesAreCut) {
    std::string bytes = CFrameWriter(EWindowMsg::SetText).Int(1005).Text(u"Connected. \u00e9\u20ac").Take();
    bytes += CFrameWriter(EWindowMsg::Answer).Int(7).Int(1).Text(u"CODE").Text(u"pass word").Take();
    bytes += CFrameWriter(EWindowMsg::End).Int(2).Take();
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, bytes.size()}) {
        SCOPED_TRACE(piece);
        CFrameInbox inbox;
        std::vector<std::pair<EWindowMsg, std::string>> frames;
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            inbox.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
            while (inbox.Next(&type, &payload, &broken)) frames.emplace_back(type, payload);
            ASSERT_FALSE(broken);
        }
        ASSERT_EQ(frames.size(), 3u);
        CFrameReader text(frames[0].first, frames[0].second);
        EXPECT_EQ(text.Type(), EWindowMsg::SetText);
        EXPECT_EQ(text.Int(), 1005);
        EXPECT_EQ(text.Text16(), u"Connected. \u00e9\u20ac");
        EXPECT_TRUE(text.Ok());
        CFrameReader answer(frames[1].first, frames[1].second);
        EXPECT_EQ(answer.Int(), 7);
        EXPECT_EQ(answer.Int(), 1);
        EXPECT_EQ(answer.Text16(), u"CODE");
        EXPECT_EQ(answer.Text16(), u"pass word");
        EXPECT_TRUE(answer.Ok());
        CFrameReader end(frames[2].first, frames[2].second);
        EXPECT_EQ(end.Type(), EWindowMsg::End);
        EXPECT_EQ(end.Int(), 2);
    }
}

TEST(WindowChannelTest, APayloadShorterThanItsFieldsIsNotReadPastItsEnd) {
    // A text that says it is longer than the frame, and numbers past its end.
    std::string payload(
        "\xff\xff\xff\x7f"
        "abc",
        7);
    CFrameReader reader(EWindowMsg::Notice, payload);
    EXPECT_EQ(reader.Text(), "");
    EXPECT_FALSE(reader.Ok());
    CFrameReader empty(EWindowMsg::Act, std::string());
    EXPECT_EQ(empty.Int(), 0);
    EXPECT_FALSE(empty.Ok());
}

TEST(WindowChannelTest, BytesThatAreNoFrameEndTheChannel) {
    for (const uint32_t length : {uint32_t{0}, static_cast<uint32_t>(kMaxFrame + 1), uint32_t{0xffffffff}}) {
        SCOPED_TRACE(length);
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
        bytes += "x";
        CFrameInbox inbox;
        inbox.Add(bytes.data(), bytes.size());
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        EXPECT_FALSE(inbox.Next(&type, &payload, &broken));
        EXPECT_TRUE(broken);
    }
}

// A timer on the loop that runs `tick`.
class CTicker final : public ITimerTarget {
public:
    CTicker(nimbrel::app::CEventLoop& loop, uint32_t periodMs, std::function<void()> tick)
        : m_loop(loop), m_tick(std::move(tick)), m_handle(loop.StartTimer(this, 1, periodMs)) {}
    ~CTicker() override { m_loop.StopTimer(m_handle); }
    CTicker(const CTicker&) = delete;
    CTicker& operator=(const CTicker&) = delete;
    bool OnTimer(uint32_t) override {
        m_tick();
        return true;
    }

private:
    nimbrel::app::CEventLoop& m_loop;
    std::function<void()> m_tick;
    uint32_t m_handle;
};

// The window's end of a socket pair, read and answered on the gateway's own loop (no thread):
// the frames it has taken, in order.
class CWindowSide {
public:
    CWindowSide() {
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            gateway = pair[0];
            m_fd = pair[1];
        }
    }
    ~CWindowSide() { Close(); }
    CWindowSide(const CWindowSide&) = delete;
    CWindowSide& operator=(const CWindowSide&) = delete;
    // Takes what waits; calls `onFrame` for each whole frame.
    void Take(const std::function<void(EWindowMsg, const std::string&)>& onFrame) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            m_inbox.Add(buffer, static_cast<size_t>(n));
        }
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        while (m_inbox.Next(&type, &payload, &broken)) {
            frames.push_back(type);
            if (onFrame) onFrame(type, payload);
        }
        EXPECT_FALSE(broken);
    }
    void Send(std::string frame) {
        ASSERT_EQ(::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    // The window process is gone.
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    [[nodiscard]] size_t Count(EWindowMsg type) const {
        return static_cast<size_t>(std::count(frames.begin(), frames.end(), type));
    }

    int gateway = -1;  // the gateway's end: the proxy view closes it
    std::vector<EWindowMsg> frames;

private:
    int m_fd = -1;
    CFrameInbox m_inbox;
};

using nimbrel::app::CEventLoop;
using nimbrel::app::wxview::CWindowProxyView;
using nimbrel::app::wxview::kWindowKilledMs;
using nimbrel::app::wxview::kWindowQueueBound;
using nimbrel::app::wxview::kWindowStartMs;
using nimbrel::app::wxview::kWindowToolkitStartMs;
using nimbrel::app::wxview::ReapWindow;

// A window that takes nothing for a long time (its display stopped) while the run goes on and
// the model sends it a status, the last lines and a notice many times: what waits for it stays
// within its bound (each control's latest state, notices up to the bound). A question asked
// then, and the end, are never dropped: once the window takes again, it gets the question (and
// its answer comes back), then the end.
TEST(WindowProxyView, AWindowThatTakesNothingHoldsABoundedQueueAndGetsItsQuestionAndItsEnd) {
    CEventLoop loop;
    CWindowSide window;
    ASSERT_GE(window.gateway, 0);
    std::vector<std::string> log;
    CWindowProxyView view(&loop, window.gateway, nullptr, [&log](const std::string& line) { log.push_back(line); });
    view.Attach(nullptr);
    const std::u16string filler(1000, u'w');
    size_t sent = 0;
    size_t most = 0;
    constexpr int kUpdates = 3000;  // about 9 MB of frames
    for (int i = 0; i < kUpdates; ++i) {
        const std::u16string n = nimbrel::platform::Utf8ToUtf16(std::to_string(i));
        view.SetText(nimbrel::app::IDC_STATUS_TEXT, u"Connected. " + n);
        view.SetText(nimbrel::app::IDC_DATA_TEXT, n + filler);
        view.ShowNotice(n + filler);
        sent += 3 * filler.size();
        loop.Step(0);
        most = std::max(most, view.QueuedBytes());
    }
    ASSERT_GT(sent, 4 * kWindowQueueBound);
    // Each control's latest state besides the bound's notices: a few frames of a few KiB.
    EXPECT_LE(most, kWindowQueueBound + 16 * 1024);
    EXPECT_EQ(log.size(), 1u);  // the drop said once

    // The queue filled to its last bytes (the shortest notices), then the question, asked
    // while the window still takes nothing; the window takes again a moment later and answers
    // it (a watchdog ends the wait if it never comes).
    for (size_t i = 0; i < kWindowQueueBound / 8; ++i) view.ShowNotice(u"");
    int steps = 0;
    bool watchdog = false;
    const CTicker windowTakes(loop, 10, [&] {
        if (++steps < 5) return;
        window.Take([&](EWindowMsg type, const std::string& payload) {
            if (type != EWindowMsg::Ask) return;
            CFrameReader in(type, payload);
            const int32_t id = in.Int();
            window.Send(CFrameWriter(EWindowMsg::Answer).Int(id).Int(nimbrel::app::IDOK).Take());
        });
    });
    const CTicker dog(loop, 30000, [&] {
        watchdog = true;
        loop.Quit(1);
    });
    nimbrel::app::CConfirmDisconnect question;
    EXPECT_EQ(view.RunConfirmDisconnect(question), nimbrel::app::IDOK);
    EXPECT_FALSE(watchdog) << "the question never reached the window";
    EXPECT_EQ(window.Count(EWindowMsg::Ask), 1u);
    EXPECT_LT(window.Count(EWindowMsg::Notice), static_cast<size_t>(kUpdates));

    // Full again to its last bytes, then the end: it reaches the window after what waited.
    for (int i = 0; i < 2000; ++i) view.ShowNotice(filler);
    for (size_t i = 0; i < kWindowQueueBound / 8; ++i) view.ShowNotice(u"");
    view.EndDialog(nimbrel::app::IDOK);
    for (int i = 0; i < 100000 && view.QueuedBytes() > 0; ++i) {
        window.Take(nullptr);
        loop.Step(10);
    }
    window.Take(nullptr);
    ASSERT_FALSE(window.frames.empty());
    EXPECT_EQ(window.frames.back(), EWindowMsg::End);
    view.Detach();
}

// The window goes (its process killed, its display ended) while a modal call waits for it:
// the call ends at once, unanswered (its cancel), and the program goes on. A watchdog on the
// loop ends the wait when the window's going does not.
enum class EModal {
    Session,
    Question,
    About,
    YesNo,
    Ok
};

class WindowGoneDuringAModalCall : public ::testing::TestWithParam<EModal> {};

TEST_P(WindowGoneDuringAModalCall, EndsTheCallUnanswered) {
    CEventLoop loop;
    CWindowSide window;
    ASSERT_GE(window.gateway, 0);
    std::vector<std::string> log;
    CWindowProxyView view(&loop, window.gateway, nullptr, [&log](const std::string& line) { log.push_back(line); });
    view.Attach(nullptr);
    bool watchdog = false;
    const CTicker windowGoes(loop, 10, [&] {
        window.Take(nullptr);
        if (window.Count(EWindowMsg::Ask) > 0) window.Close();
    });
    // Past the bound within which a message that only tells stops waiting for a window that
    // does not answer: only the window's going ends the wait before it.
    const CTicker dog(loop, 30000, [&] {
        watchdog = true;
        loop.Quit(1);
    });
    int answer = 0;
    int expected = 0;
    switch (GetParam()) {
        case EModal::Session: {
            nimbrel::app::SessionCodeDlg dialog;
            dialog.OnInitDialog();
            answer = view.RunSessionCodeDialog(dialog);
            expected = nimbrel::app::IDCANCEL;
            break;
        }
        case EModal::Question: {
            nimbrel::app::CConfirmDisconnect question;
            answer = view.RunConfirmDisconnect(question);
            expected = nimbrel::app::IDCANCEL;
            break;
        }
        case EModal::About: {
            view.RunAboutBox(nimbrel::app::CAboutDlg());
            break;
        }
        case EModal::YesNo:
        case EModal::Ok: {
            nimbrel::app::SMessageBox box;
            box.caption = u"Nimbrel";
            box.text = u"The session code is in use. Take it over?";
            box.buttons = GetParam() == EModal::YesNo ? nimbrel::app::SMessageBox::EButtons::YesNo
                                                      : nimbrel::app::SMessageBox::EButtons::Ok;
            answer = view.MessageBox(box);
            expected = GetParam() == EModal::YesNo ? nimbrel::app::IDNO : nimbrel::app::IDOK;
            break;
        }
    }
    EXPECT_FALSE(watchdog) << "the modal call went on waiting for a window that is gone";
    EXPECT_TRUE(view.Gone());
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(window.Count(EWindowMsg::Ask), 1u);
    view.Detach();
}

INSTANTIATE_TEST_SUITE_P(Calls, WindowGoneDuringAModalCall,
                         ::testing::Values(EModal::Session, EModal::Question, EModal::About, EModal::YesNo, EModal::Ok),
                         [](const ::testing::TestParamInfo<EModal>& info) {
                             switch (info.param) {
                                 case EModal::Session: return std::string("session_dialog");
                                 case EModal::Question: return std::string("disconnect_question");
                                 case EModal::About: return std::string("about_box");
                                 case EModal::YesNo: return std::string("yes_no_message");
                                 case EModal::Ok: return std::string("ok_message");
                             }
                             return std::string();
                         });

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NapMs(int ms) {
    const timespec nap{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&nap, nullptr);
}

// The window process's start, played on a socket pair by a thread: its display answers
// (DisplayOpen) at once, later or never, and its window is made (Ready) later or never. The
// display's bound covers only the display's silence; once it answered, the toolkit's start
// has a bound of its own (shortened here), counted from that answer, after which the start
// is given up with why. A watchdog closes the window's end 30 s on, so that a wait without
// its bound ends as a window process gone rather than holding the test.
struct SStartCase {
    const char* name;
    int displayBoundMs;
    int displayOpenAfterMs;  // -1: never; 0: before the wait begins
    int readyAfterMs;  // after the wait begins; -1: never
    int toolkitBoundMs;
    bool starts;
    const char* why;  // the reason given, when it does not start
};

void PrintTo(const SStartCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowProxyStart : public ::testing::TestWithParam<SStartCase> {};

TEST_P(WindowProxyStart, EachWaitEndsAtItsOwnBound) {
    const SStartCase& c = GetParam();
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int window = pair[1];
    const auto send = [window](EWindowMsg type) {
        const std::string frame = CFrameWriter(type).Take();
        return ::send(window, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    };
    if (c.displayOpenAfterMs == 0) {
        ASSERT_TRUE(send(EWindowMsg::DisplayOpen));
    }
    std::mutex lock;
    std::condition_variable changed;
    bool over = false;
    bool watchdog = false;
    bool sent = true;
    const int64_t begun = SteadyMs();
    std::thread windowProcess([&] {
        struct SStep {
            int atMs;
            EWindowMsg type;
        };
        std::vector<SStep> steps;
        if (c.displayOpenAfterMs > 0) steps.push_back({c.displayOpenAfterMs, EWindowMsg::DisplayOpen});
        if (c.readyAfterMs >= 0) steps.push_back({c.readyAfterMs, EWindowMsg::Ready});
        std::unique_lock<std::mutex> held(lock);
        for (const SStep& step : steps) {
            if (changed.wait_until(
                    held, std::chrono::steady_clock::now() + std::chrono::milliseconds(begun + step.atMs - SteadyMs()),
                    [&] { return over; })) {
                break;
            }
            sent = send(step.type) && sent;
        }
        if (!changed.wait_for(held, std::chrono::seconds(30), [&] { return over; })) {
            watchdog = true;
            ::shutdown(window, SHUT_RDWR);
        }
    });
    std::vector<std::string> log;
    nimbrel::app::CEventLoop loop;
    std::string why;
    bool started = false;
    {
        CWindowProxyView view(&loop, pair[0], nullptr, [&log](const std::string& line) { log.push_back(line); });
        started = view.AwaitStart(c.displayBoundMs, &why, c.toolkitBoundMs);
    }
    const int64_t waited = SteadyMs() - begun;
    {
        const std::lock_guard<std::mutex> held(lock);
        over = true;
    }
    changed.notify_all();
    windowProcess.join();
    ::close(window);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(watchdog) << "the start was waited for without its bound";
    EXPECT_EQ(started, c.starts) << why;
    EXPECT_EQ(why, c.why);
    // Given up no earlier than the bound in force: the toolkit's counts from the display's
    // answer (to a millisecond: the two sides round their clocks apart).
    if (!c.starts) {
        EXPECT_GE(waited + 1, c.displayOpenAfterMs >= 0 ? c.displayOpenAfterMs + c.toolkitBoundMs : c.displayBoundMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowProxyStart,
                         ::testing::Values(
                             // The program's display bound; the toolkit's shortened to 2 s: given up at it.
                             SStartCase{"the_display_answers_and_no_window_is_made", kWindowStartMs, 500, -1, 2000,
                                        false, "the window was not made within 2 seconds of its display's answer"},
                             // Made a second after the display's bound, well within the program's toolkit bound.
                             SStartCase{"the_window_is_made_after_the_displays_bound", 1000, 0, 2000,
                                        kWindowToolkitStartMs, true, ""},
                             SStartCase{"the_display_never_answers", 1000, -1, -1, kWindowToolkitStartMs, false,
                                        "the display did not answer within 1 seconds"}),
                         [](const ::testing::TestParamInfo<SStartCase>& info) { return std::string(info.param.name); });

// The window process's end. A process the kernel holds (an uninterruptible wait) may take its
// SIGKILL only much later: played by a stand-in for waitpid under which the killed child
// never becomes reapable, until a watchdog 30 s on (then it reaps it, and the test fails).
std::atomic<int64_t> g_reapableAt{0};
std::atomic<bool> g_watchdogReaped{false};

pid_t NeverReapable(pid_t child, int* status, int options) {
    if ((options & WNOHANG) != 0 && SteadyMs() < g_reapableAt.load()) return 0;
    while (SteadyMs() < g_reapableAt.load()) NapMs(10);
    g_watchdogReaped = true;
    return ::waitpid(child, status, 0);
}

enum class EChild {
    kEnds,  // ends by itself with status 7
    kWaits,  // waits until killed
};

struct SReapCase {
    const char* name;
    EChild child;
    int boundMs;
    bool reapable;  // false: the stand-in for waitpid
    int status;  // what ReapWindow returns
    bool said;  // the log says it was left
};

void PrintTo(const SReapCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowProcessEnd : public ::testing::TestWithParam<SReapCase> {};

TEST_P(WindowProcessEnd, IsWaitedForWithinItsBoundsAndReapedWhenItCanBe) {
    const SReapCase& c = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (c.child == EChild::kEnds) ::_exit(7);
        for (;;) ::pause();
    }
    g_watchdogReaped = false;
    g_reapableAt = SteadyMs() + 30000;
    std::vector<std::string> log;
    const int64_t begun = SteadyMs();
    const int status = ReapWindow(
        child, c.boundMs, [&log](const std::string& line) { log.push_back(line); },
        c.reapable ? ::waitpid : NeverReapable);
    const int64_t waited = SteadyMs() - begun;
    EXPECT_FALSE(g_watchdogReaped) << "the end waited for a killed process without its bound";
    EXPECT_EQ(status, c.status);
    const std::string left = "the window process (" + std::to_string(child) + ") did not end at SIGKILL within " +
                             std::to_string(kWindowKilledMs) + " ms; the program does not wait for it";
    EXPECT_EQ(log, c.said ? std::vector<std::string>{left} : std::vector<std::string>{});
    int after = 0;
    pid_t got = ::waitpid(child, &after, WNOHANG);
    const int error = errno;
    if (c.reapable) {
        // Reaped: nothing of it is left (no zombie).
        EXPECT_EQ(got, -1) << "the child was left unreaped";
        EXPECT_EQ(error, ECHILD);
    } else {
        // Left as it was, killed: the test reaps it.
        for (const int64_t by = SteadyMs() + 10000; got == 0 && SteadyMs() < by;
             got = ::waitpid(child, &after, WNOHANG)) {
            NapMs(10);
        }
        EXPECT_EQ(got, child) << "the child was not killed";
        EXPECT_TRUE(got == child && WIFSIGNALED(after) && WTERMSIG(after) == SIGKILL) << after;
        EXPECT_GE(waited, c.boundMs + kWindowKilledMs);
    }
    if (got == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowProcessEnd,
    ::testing::Values(SReapCase{"ends_within_its_bound", EChild::kEnds, 10000, true, 7 << 8, false},
                      SReapCase{"killed_at_its_bound", EChild::kWaits, 100, true, -1, false},
                      SReapCase{"not_reapable_after_its_sigkill", EChild::kWaits, 100, false, -1, true}),
    [](const ::testing::TestParamInfo<SReapCase>& info) { return std::string(info.param.name); });

}  // namespace
