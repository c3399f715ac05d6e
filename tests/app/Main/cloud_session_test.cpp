// The cloud session the dialog drives: a link that is not set up does not start and says
// why; a started run keeps its document after Disconnect and drops its parser; Close frees
// everything and may be called again; a refused connect keeps the status line's texts and
// its reason is logged once, not at every retry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/Cloud/CloudLink.h"
#include "app/Main/CloudSession.h"
#include "app/Transcript/CorvaneDoc.h"
#include "platform/file_io.h"
#include "platform/file_meta.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"

namespace nimbrel::app {
namespace {

SRingSettings TestRing() {
    SRingSettings ring;
    ring.name = std::string("Global\\nimbrel-session-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(getpid());
    return ring;
}

// A loopback server where nothing listens: the link keeps trying, and every attempt is refused.
cloud::SCloudSettings NothingListens() {
    cloud::SCloudSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 9;
    settings.pinnedModulusHex = "C0FFEE";
    settings.sessionCode = u"AB12";
    settings.password = u"pw";
    return settings;
}

class CloudSessionTest : public ::testing::Test {
protected:
    CloudSessionTest() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/nimbrel-kept-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_kept = pattern;
        m_session.SetKeptFolder(m_kept);
    }
    ~CloudSessionTest() override {
        m_session.Close();
        (void)CSerialRingBuffer::Unlink(TestRing().name);
        if (!m_kept.empty()) (void)std::system(("rm -rf '" + m_kept + "'").c_str());
    }
    platform::ManualClock m_clock;
    // Where transcripts the server may lack are kept.
    std::string m_kept;
    CCloudSession m_session{TestRing(), &m_clock};
};

TEST_F(CloudSessionTest, LinkWithoutServerSettingsDoesNotStart) {
    EXPECT_EQ(m_session.Connect(cloud::SCloudSettings{}), cloud::ELinkStart::NotConfigured);
    EXPECT_EQ(m_session.StatusText(), cloud::kStatusNotConfigured);
    EXPECT_FALSE(m_session.IsDisconnecting());
    EXPECT_TRUE(m_session.DisplayTail().empty());
    EXPECT_EQ(m_session.WaitFd(), -1);
    m_session.OnSyncTick();  // nothing runs
    m_session.Close();
    m_session.Close();
    EXPECT_EQ(m_session.Document(), nullptr);
}

TEST_F(CloudSessionTest, DisconnectKeepsTheDocumentCloseFreesIt) {
    const cloud::SCloudSettings settings = NothingListens();
    m_clock.tick = 1000;
    ASSERT_EQ(m_session.Connect(settings), cloud::ELinkStart::Started);
    ASSERT_NE(m_session.Document(), nullptr);
    EXPECT_GE(m_session.WaitFd(), 0);
    for (int i = 0; i < 5; ++i) {
        m_clock.Advance(125);
        m_session.OnSyncTick();
        (void)m_session.PollLink();
    }
    EXPECT_FALSE(m_session.IsLoggedIn());
    const std::string working = m_session.Document()->GetWorkingPath();
    EXPECT_FALSE(working.empty());
    m_session.Disconnect();  // not logged in: ends at once, no goodbye
    EXPECT_FALSE(m_session.IsDisconnecting());
    EXPECT_EQ(m_session.StatusText(), cloud::kStatusNoConnection);
    EXPECT_TRUE(m_session.DisplayTail().empty());
    ASSERT_NE(m_session.Document(), nullptr);
    EXPECT_EQ(access(working.c_str(), F_OK), 0);
    m_session.Close();
    EXPECT_EQ(m_session.Document(), nullptr);
    EXPECT_NE(access(working.c_str(), F_OK), 0);  // the working file goes with it

    // A second run after Close starts afresh.
    ASSERT_EQ(m_session.Connect(settings), cloud::ELinkStart::Started);
    m_session.Close();
    EXPECT_EQ(m_session.WaitFd(), -1);
}

// The transcript's working file cannot be made: Connect fails and says why with the
// system's error number, and nothing is left started.
TEST_F(CloudSessionTest, DocumentThatCannotBeMadeShowsTheRealErrorNumber) {
    // The folder made here and the environment are put back whatever happens.
    struct SRestore {
        std::string base = platform::TempFolder() + "/nimbrel-session-XXXXXX";
        bool had = std::getenv("TMPDIR") != nullptr;
        std::string saved = had ? std::getenv("TMPDIR") : "";
        void Environment() const {
            if (had) {
                (void)setenv("TMPDIR", saved.c_str(), 1);
            } else {
                (void)unsetenv("TMPDIR");
            }
        }
        ~SRestore() {
            Environment();
            if (base.find("XXXXXX") == std::string::npos) (void)std::system(("rm -rf '" + base + "'").c_str());
        }
    } restore;
    ASSERT_NE(mkdtemp(restore.base.data()), nullptr);
    const std::string base = restore.base;
    const std::string file = base + "/plain-file";
    {
        platform::File f;
        ASSERT_EQ(f.CreateNew(file, O_WRONLY, 0600), 0);
    }
    const struct {
        std::string folder;  // the temporary folder the working file is made in
        int error;
    } cases[] = {
        {base + "/missing", ENOENT},
        {file, ENOTDIR},
    };
    const cloud::SCloudSettings settings = NothingListens();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(setenv("TMPDIR", c.folder.c_str(), 1), 0);
        const cloud::ELinkStart started = m_session.Connect(settings);
        restore.Environment();
        EXPECT_EQ(started, cloud::ELinkStart::Failed);
        EXPECT_EQ(m_session.StatusText(),
                  u"Cannot Start Halvora Cloud Connection.  Error " + platform::AsciiToUtf16(std::to_string(c.error)));
        EXPECT_EQ(m_session.Document(), nullptr);
        EXPECT_EQ(m_session.WaitFd(), -1);
        EXPECT_FALSE(m_session.IsLoggedIn());
    }
}

TEST_F(CloudSessionTest, ARefusedConnectIsLoggedOncePerChange) {
    const cloud::SCloudSettings settings = NothingListens();
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    m_session.SetFailureLog(log);
    std::vector<std::u16string> shown;
    m_session.SetStatusListener([&] { shown.push_back(m_session.StatusText()); });
    m_clock.tick = 1000;
    ASSERT_EQ(m_session.Connect(settings), cloud::ELinkStart::Started);
    // Manual time runs through three retry delays; each attempt is refused at once (the
    // refusal still takes a moment to be seen: the wait is bounded by wall time).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_session.Link().Counters().connects < 3 && std::chrono::steady_clock::now() < deadline) {
        m_clock.Advance(125);
        m_session.OnSyncTick();
        usleep(2000);
        (void)m_session.PollLink();
    }
    EXPECT_GE(m_session.Link().Counters().connects, 3u);
    m_session.SetStatusListener(nullptr);
    m_session.Close();

    std::rewind(log);
    std::string text;
    for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(log);
    EXPECT_EQ(text, "nimbrel: cloud link: cannot connect to 127.0.0.1 port 9: Connection refused\n");
    const std::set<std::u16string> partTexts = {cloud::kStatusConnecting, cloud::kStatusConnected, cloud::kStatusLost,
                                                cloud::kStatusNoConnection};
    ASSERT_FALSE(shown.empty());
    for (const std::u16string& t : shown) EXPECT_EQ(partTexts.count(t), 1u) << std::string(t.begin(), t.end());
}

// Connects where nothing listens, writes `words` into the session's ring, and Disconnects: the
// run ends "Not delivered" (no connection ever logged in). False when a step did not come.
bool RunEndingNotDelivered(CCloudSession& session, platform::ManualClock& clock, const std::string& words) {
    if (session.Connect(NothingListens()) != cloud::ELinkStart::Started) return false;
    CSerialRingBuffer writer(kRingMappingSize, TestRing());
    if (writer.Open() != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto tickUntil = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            clock.Advance(125);
            session.OnSyncTick();
            (void)session.PollLink();
            usleep(1000);
        }
        return done();
    };
    if (!tickUntil([&] { return !session.InputStarting(); })) return false;
    if (writer.Write(static_cast<int32_t>(words.size()), words.data()) != static_cast<int32_t>(words.size()))
        return false;
    if (!tickUntil([&] { return writer.GetUsedBytes() == 0; })) return false;
    session.Disconnect();
    return tickUntil([&] { return !session.IsDisconnecting(); });
}

// The kept file's save meets a failed write (ENOSPC, EIO, EFBIG at the Nth write, once or for
// good): never a crash or a report of success. The transcript is kept whole with its report,
// or kept without the report (the log says the next start cannot name it, and why), or not
// kept (the log says why, in words, and gives the text itself; a report of its own, where it
// fits, tells the next start the loss and that the text is not kept); no half-written file is
// left in the kept folder either way.
TEST_F(CloudSessionTest, AKeptFileThatCannotBeWrittenIsSaidWithItsReasonAndLeavesNothingHalfMade) {
    std::string words;
    for (int i = 0; i < 20; ++i) words += " faultword" + std::to_string(i);
    int kept = 0, keptUnnamed = 0, notKept = 0, notKeptReported = 0;
    for (const int error : {ENOSPC, EIO, EFBIG}) {
        for (const bool persistent : {false, true}) {
            bool fired = true;
            for (uint64_t nth = 1; fired; ++nth) {
                SCOPED_TRACE(testing::Message()
                             << std::strerror(error) << " at write " << nth << (persistent ? " for good" : " once"));
                std::FILE* log = std::tmpfile();
                ASSERT_NE(log, nullptr);
                m_session.SetFailureLog(log);
                // The run writes nothing into files until its end keeps the transcript (its
                // working copy lives in memory until it grows), so the Nth write is the end's.
                auto fault =
                    std::make_unique<platform::FaultInjector>(platform::SysCall::Write, nth, error, persistent);
                const bool ran = RunEndingNotDelivered(m_session, m_clock, words);
                fired = fault->Fired();
                fault.reset();
                ASSERT_TRUE(ran);
                std::fflush(log);
                std::rewind(log);
                std::string text;
                for (int ch; (ch = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(ch));
                std::fclose(log);
                m_session.SetFailureLog(nullptr);

                const std::string path = m_session.KeptTranscriptPath();
                std::vector<std::string> names;
                ASSERT_EQ(platform::ListFolder(m_kept, &names), 0);
                for (const std::string& name : names) EXPECT_NE(name[0], '.') << name << "\n" << text;
                const std::string reason = std::string(" (") + std::strerror(error) + ")";
                if (path.empty()) {
                    ++notKept;
                    EXPECT_NE(text.find("nimbrel: cloud link: the transcript could not be kept in a file (it could "
                                        "not be written into " +
                                        m_kept + ": " + std::strerror(error) +
                                        "); the text the server may lack is in these paragraphs:"),
                              std::string::npos)
                        << text;
                    EXPECT_NE(text.find("faultword19"), std::string::npos) << text;
                    // The report (a few hundred bytes) still tells the next start, where it fits:
                    // the loss, and that the text is not kept.
                    if (names.empty()) {
                        EXPECT_NE(text.find("nimbrel: the next start cannot name this run's report: it could not be "
                                            "written into " +
                                            m_kept + reason),
                                  std::string::npos)
                            << text;
                    } else {
                        ++notKeptReported;
                        ASSERT_EQ(names.size(), 1u);
                        EXPECT_EQ(names[0], m_session.RunReportPath().substr(m_kept.size() + 1));
                        std::string line;
                        ASSERT_EQ(platform::ReadWholeFile(m_session.RunReportPath(), &line), 0);
                        EXPECT_EQ(line.rfind(platform::Utf16ToUtf8(cloud::kNotDeliveredSinceConnect), 0), 0u) << line;
                        EXPECT_NE(line.find(" The transcript is not kept: it could not be written (it could not be "
                                            "written into " +
                                            m_kept + ": " + std::strerror(error) + ").\n"),
                                  std::string::npos)
                            << line;
                        EXPECT_NE(text.find("nimbrel: the next start names this run's report, kept in " +
                                            m_session.RunReportPath() + "\n"),
                                  std::string::npos)
                            << text;
                        (void)platform::RemoveFile(m_session.RunReportPath());
                    }
                } else {
                    std::string content;
                    ASSERT_EQ(platform::ReadWholeFile(path, &content), 0);
                    EXPECT_NE(content.find("faultword19"), std::string::npos);
                    EXPECT_NE(text.find("nimbrel: cloud link: the whole transcript is kept in " + path + "\n"),
                              std::string::npos)
                        << text;
                    const bool reported = platform::PathExists(path + ".report");
                    if (reported) {
                        ++kept;
                    } else {
                        ++keptUnnamed;
                        EXPECT_NE(text.find("nimbrel: cloud link: the next start cannot name it: its report could "
                                            "not be written beside it" +
                                            reason),
                                  std::string::npos)
                            << text;
                    }
                    for (const std::string& name : names) (void)platform::RemoveFile(m_kept + "/" + name);
                }
                m_session.Close();
            }
        }
    }
    // Every outcome was met.
    EXPECT_GT(kept, 0);
    EXPECT_GT(keptUnnamed, 0);
    EXPECT_GT(notKept, 0);
    EXPECT_GT(notKeptReported, 0);
}

// A run that ends "Not delivered" keeps its transcript and writes beside it the report it ended
// with; the dialog is told the kept file's path (until the next Connect); the next start of
// the program names it once, with that report, and the start after it names it no more.
TEST_F(CloudSessionTest, AKeptTranscriptIsNamedAtTheNextStartOnce) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    m_session.SetFailureLog(log);
    m_clock.tick = 1000;
    ASSERT_EQ(m_session.Connect(NothingListens()), cloud::ELinkStart::Started);
    CSerialRingBuffer writer(kRingMappingSize, TestRing());
    ASSERT_EQ(writer.Open(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto tickUntil = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            m_clock.Advance(125);
            m_session.OnSyncTick();
            (void)m_session.PollLink();
            usleep(1000);
        }
        return done();
    };
    ASSERT_TRUE(tickUntil([&] { return !m_session.InputStarting(); }));
    std::string words;
    for (int i = 0; i < 20; ++i) words += " keptword" + std::to_string(i);
    ASSERT_EQ(writer.Write(static_cast<int32_t>(words.size()), words.data()), static_cast<int32_t>(words.size()));
    ASSERT_TRUE(tickUntil([&] { return writer.GetUsedBytes() == 0; }));
    m_session.Disconnect();
    ASSERT_TRUE(tickUntil([&] { return !m_session.IsDisconnecting(); }));
    EXPECT_EQ(m_session.UndeliveredReport(), cloud::kNotDeliveredSinceConnect);
    EXPECT_TRUE(m_session.ServerMayLack());

    const std::string kept = m_session.KeptTranscriptPath();
    ASSERT_EQ(kept.rfind(m_kept + "/", 0), 0u) << kept;
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text;
    ASSERT_EQ(platform::ReadWholeFile(kept, &text), 0);
    EXPECT_NE(text.find("keptword19"), std::string::npos);
    const std::string report =
        platform::Utf16ToUtf8(cloud::kNotDeliveredSinceConnect) + " The server's copy may lack it from word 1 on.";
    std::string line;
    ASSERT_EQ(platform::ReadWholeFile(kept + ".report", &line), 0);
    EXPECT_EQ(line, report + "\n");

    // The next start (a new session on the same kept folder) names it once.
    CCloudSession next(TestRing(), &m_clock);
    next.SetKeptFolder(m_kept);
    const std::vector<std::u16string> notices = next.TakeKeptTranscriptNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(platform::Utf16ToUtf8(notices[0]),
              "A transcript the server may lack is kept in " + kept + ". Its run ended: " + report);
    EXPECT_TRUE(next.TakeKeptTranscriptNotices().empty());
    EXPECT_EQ(access(kept.c_str(), F_OK), 0);
    EXPECT_NE(access((kept + ".report").c_str(), F_OK), 0);

    // A new Connect: no kept file for the run that now begins.
    ASSERT_EQ(m_session.Connect(NothingListens()), cloud::ELinkStart::Started);
    EXPECT_EQ(m_session.KeptTranscriptPath(), "");
    m_session.Close();
    std::fclose(log);
}

// Ticks `session` until `done` holds (at most 30 s of wall time); false when it did not.
bool TickUntil(CCloudSession& session, platform::ManualClock& clock, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        clock.Advance(125);
        session.OnSyncTick();
        (void)session.PollLink();
        usleep(1000);
    }
    return done();
}

// Connects where nothing listens and writes `words` (none: nothing) into the session's ring.
// False when a step did not come.
bool StartRunWithWords(CCloudSession& session, platform::ManualClock& clock, const std::string& words) {
    if (session.Connect(NothingListens()) != cloud::ELinkStart::Started) return false;
    if (!TickUntil(session, clock, [&] { return !session.InputStarting(); })) return false;
    if (words.empty()) return true;
    CSerialRingBuffer writer(kRingMappingSize, TestRing());
    if (writer.Open() != 0) return false;
    if (writer.Write(static_cast<int32_t>(words.size()), words.data()) != static_cast<int32_t>(words.size()))
        return false;
    return TickUntil(session, clock, [&] { return writer.GetUsedBytes() == 0; });
}

std::string ReadLog(std::FILE* log) {
    std::fflush(log);
    std::rewind(log);
    std::string text;
    for (int ch; (ch = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(ch));
    return text;
}

// A run whose text all reached the server (here: none was written) but whose input was not
// all read keeps no transcript (it would hold nothing the server lacks) and leaves a report of
// its own with the count; the next start names it once, with the moment the run began, and the
// log says where the report is.
TEST_F(CloudSessionTest, ARunThatLostOnlyInputLeavesAReportOfItsOwnThatTheNextStartNamesOnce) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    m_session.SetFailureLog(log);
    platform::SetClock(&m_clock);
    m_clock.local = platform::LocalDateTime{2026, 3, 4, 5, 6, 7, 0, 3};
    m_clock.tick = 1000;
    ASSERT_TRUE(StartRunWithWords(m_session, m_clock, ""));
    m_session.CountNotRead(4321, true, "the COM port's device went away");
    m_session.Disconnect();
    ASSERT_TRUE(TickUntil(m_session, m_clock, [&] { return !m_session.IsDisconnecting(); }));
    platform::SetClock(nullptr);
    EXPECT_EQ(m_session.UndeliveredReport(), u"");
    const std::string notRead = platform::Utf16ToUtf8(cloud::NotReadText(4321, true));
    EXPECT_EQ(platform::Utf16ToUtf8(m_session.NotReadReport()), notRead);
    EXPECT_TRUE(m_session.ServerMayLack());
    EXPECT_EQ(m_session.KeptTranscriptPath(), "");
    const std::string report = m_kept + "/2026-03-04-050607.report";
    EXPECT_EQ(m_session.RunReportPath(), report);
    const std::string text = ReadLog(log);
    EXPECT_NE(text.find("nimbrel: the next start names this run's report, kept in " + report + "\n"), std::string::npos)
        << text;
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListFolder(m_kept, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"2026-03-04-050607.report"});

    CCloudSession next(TestRing(), &m_clock);
    next.SetKeptFolder(m_kept);
    const std::vector<std::u16string> notices = next.TakeKeptTranscriptNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(platform::Utf16ToUtf8(notices[0]), "The run that began at 2026-03-04 05:06:07 ended: " + notRead);
    EXPECT_TRUE(next.TakeKeptTranscriptNotices().empty());
    m_session.SetFailureLog(nullptr);
    std::fclose(log);
}

// A run the program cut (a second close during its end) names every loss in the report beside
// its kept transcript, and the next start names them all: what was not delivered and from which
// word, what was not read with its count, and the cut. Two runs kept in the same second each
// keep their own file: the second's name is the next free one, and the log and the report name
// the file really written.
TEST_F(CloudSessionTest, ACutRunsReportNamesEveryLossAndEachRunKeepsItsOwnFile) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    m_session.SetFailureLog(log);
    platform::SetClock(&m_clock);
    m_clock.local = platform::LocalDateTime{2026, 3, 5, 23, 59, 58, 0, 4};
    m_clock.tick = 1000;
    std::string words;
    for (int i = 0; i < 20; ++i) words += " cutword" + std::to_string(i);
    // The first run ends "Not delivered" as a Disconnect ends it.
    ASSERT_TRUE(StartRunWithWords(m_session, m_clock, words));
    m_session.Disconnect();
    ASSERT_TRUE(TickUntil(m_session, m_clock, [&] { return !m_session.IsDisconnecting(); }));
    const std::string first = m_kept + "/2026-03-05-235958.hlqrf";
    ASSERT_EQ(m_session.KeptTranscriptPath(), first);
    // The second, in the same second, is closed and then cut while it delivers.
    ASSERT_TRUE(StartRunWithWords(m_session, m_clock, words + " secondrun"));
    m_session.CountNotRead(777, true, "the COM port's device went away");
    m_session.EndForClose();
    ASSERT_TRUE(TickUntil(m_session, m_clock, [&] { return m_session.IsDelivering(); }));
    m_session.NoteCut("a second close ended the program");
    m_session.Close();
    platform::SetClock(nullptr);
    const std::string second = m_kept + "/2026-03-05-235958-2.hlqrf";
    EXPECT_EQ(m_session.KeptTranscriptPath(), second);
    EXPECT_EQ(m_session.RunReportPath(), second + ".report");
    const std::string log2 = ReadLog(log);
    EXPECT_NE(log2.find("nimbrel: cloud link: the whole transcript is kept in " + second + "\n"), std::string::npos)
        << log2;
    EXPECT_NE(log2.find("nimbrel: the run was cut: a second close ended the program before the end of the run was "
                        "over\n"),
              std::string::npos)
        << log2;
    std::string content;
    ASSERT_EQ(platform::ReadWholeFile(first, &content), 0);
    EXPECT_EQ(content.find("secondrun"), std::string::npos);
    ASSERT_EQ(platform::ReadWholeFile(second, &content), 0);
    EXPECT_NE(content.find("secondrun"), std::string::npos);

    CCloudSession next(TestRing(), &m_clock);
    next.SetKeptFolder(m_kept);
    const std::vector<std::u16string> notices = next.TakeKeptTranscriptNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(platform::Utf16ToUtf8(notices[0]),
              "A transcript the server may lack is kept in " + first +
                  ". Its run ended: " + platform::Utf16ToUtf8(cloud::kNotDeliveredSinceConnect) +
                  " The server's copy may lack it from word 1 on.");
    EXPECT_EQ(platform::Utf16ToUtf8(notices[1]),
              "A transcript the server may lack is kept in " + second +
                  ". Its run ended: " + platform::Utf16ToUtf8(cloud::kNotDeliveredSinceConnect) +
                  " The server's copy may lack it from word 1 on. " +
                  platform::Utf16ToUtf8(cloud::NotReadText(777, true, true)) +
                  " Cut: a second close ended the program before the end of the run was over.");
    EXPECT_TRUE(next.TakeKeptTranscriptNotices().empty());
    m_session.SetFailureLog(nullptr);
    std::fclose(log);
}

// A working copy that cannot grow for the whole run (a full temporary folder) is said once; at
// the run's end, where the file is let go (the kept copy's save, the close, the program's end
// with no document left), the log never says that it can be written again.
TEST_F(CloudSessionTest, AWorkingCopyThatNeverRecoversIsNeverSaidToBeWritableAgain) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    m_session.SetFailureLog(log);
    m_clock.tick = 1000;
    ASSERT_TRUE(StartRunWithWords(m_session, m_clock, ""));
    {
        platform::FaultInjector full(platform::SysCall::Truncate, 1, ENOSPC, true);
        CSerialRingBuffer writer(kRingMappingSize, TestRing());
        ASSERT_EQ(writer.Open(), 0);
        // More than a segment of text: the working copy needs more room.
        for (int piece = 0; piece < 6; ++piece) {
            std::string words;
            for (int i = 0; i < 2000; ++i) words += " fullword" + std::to_string(piece * 2000 + i);
            ASSERT_EQ(writer.Write(static_cast<int32_t>(words.size()), words.data()),
                      static_cast<int32_t>(words.size()));
            ASSERT_TRUE(TickUntil(m_session, m_clock, [&] { return writer.GetUsedBytes() == 0; }));
        }
        EXPECT_TRUE(full.Fired());
        EXPECT_NE(m_session.WriteFailure(), u"");
        m_session.Disconnect();
        ASSERT_TRUE(TickUntil(m_session, m_clock, [&] { return !m_session.IsDisconnecting(); }));
        m_session.Close();
    }
    // Again, as the program's end does (the document is gone by then).
    m_session.Close();
    m_session.SetFailureLog(nullptr);
    const std::string text = ReadLog(log);
    std::fclose(log);
    EXPECT_NE(text.find("cannot be written (No space left on device)"), std::string::npos) << text;
    EXPECT_EQ(text.find("can be written again"), std::string::npos) << text;
}

}  // namespace
}  // namespace nimbrel::app
