// The transcripts a run kept because the server may lack them, and the reports the next start
// names (beside a kept transcript, or on their own): each report is named once, by the start
// whose removal of it succeeds, and only files of the scheme's own shapes that are plain files
// of this account are read or removed: a link, a pipe, a folder, an oversized report, another
// account's file and names of another shape stay as they are. Each run keeps its own file:
// runs in separate processes keeping at the same second (as two gateways of one account) each
// get a name of their own, a taken name is never written over, and a failed naming leaves
// nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/Main/KeptTranscripts.h"
#include "platform/device_calls.h"
#include "platform/file_io.h"
#include "platform/file_meta.h"

namespace nimbrel::app {
namespace {

class KeptTranscriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = platform::TempFolder() + "/nimbrel-kept-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { (void)std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string At(const std::string& name) const { return m_dir + "/" + name; }
    void Make(const std::string& name, const std::string& content = "<office:document/>") const {
        ASSERT_EQ(platform::WriteFileAtomically(At(name), content, 0600), 0);
    }
    bool Exists(const std::string& name) const {
        platform::FileInfo info;
        return platform::GetFileInfo(At(name), &info, false) == 0;
    }
    std::string Read(const std::string& name) const {
        std::string content;
        return platform::ReadWholeFile(At(name), &content) == 0 ? content : "(none)";
    }
    std::string m_dir;
};

TEST_F(KeptTranscriptsTest, AStartNamesEachKeptTranscriptOnceAndTouchesNothingElse) {
    // Two kept transcripts with their reports, written as a run's end writes them.
    Make("2026-01-02-192559.hlqrf");
    ASSERT_EQ(WriteKeptReport(At("2026-01-02-192559.hlqrf"), "Not delivered: one.\nA second line\tand a tab."), 0);
    EXPECT_EQ(Read("2026-01-02-192559.hlqrf.report"), "Not delivered: one. A second line and a tab.\n");
    struct stat st {};
    ASSERT_EQ(::stat(At("2026-01-02-192559.hlqrf.report").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Make("2026-01-03-080000.hlqrf");
    ASSERT_EQ(WriteKeptReport(At("2026-01-03-080000.hlqrf"), "Not delivered: two."), 0);

    // What a start must not name, read or remove.
    Make("2026-01-04-000000.hlqrf");  // named before: no report
    Make("2026-01-05-000000.hlqrf.report", "a report without its transcript\n");
    Make("2026-01-06-000000.hlqrf");
    Make("elsewhere", "not a report\n");
    ASSERT_EQ(::symlink(At("elsewhere").c_str(), At("2026-01-06-000000.hlqrf.report").c_str()), 0);
    Make("2026-01-07-000000.hlqrf");
    ASSERT_EQ(::mkfifo(At("2026-01-07-000000.hlqrf.report").c_str(), 0600), 0);
    Make("2026-01-08-000000.hlqrf");
    ASSERT_EQ(::mkdir(At("2026-01-08-000000.hlqrf.report").c_str(), 0700), 0);
    Make("2026-01-09-000000.hlqrf");
    Make("2026-01-09-000000.hlqrf.report", std::string(5000, 'x'));
    ASSERT_EQ(::symlink(At("elsewhere").c_str(), At("2026-01-10-000000.hlqrf").c_str()), 0);
    Make("2026-01-10-000000.hlqrf.report", "a report beside a link\n");
    Make("notes.hlqrf");
    Make("notes.hlqrf.report", "another shape\n");
    Make("2026-1-11-000000.hlqrf");
    Make("2026-1-11-000000.hlqrf.report", "another shape\n");
    for (const char* shape : {"2026-01-13-000000-1", "2026-01-13-000000-02", "2026-01-13-000000-1000",
                              "2026-01-13-000000-x", "2026-01-13-000000-"}) {
        Make(std::string(shape) + ".hlqrf");
        Make(std::string(shape) + ".hlqrf.report", "another shape\n");
        Make(std::string(shape) + ".report", "another shape\n");
    }
    const bool root = ::geteuid() == 0;
    if (root) {
        Make("2026-01-12-000000.hlqrf");
        Make("2026-01-12-000000.hlqrf.report", "another account's\n");
        ASSERT_EQ(::chown(At("2026-01-12-000000.hlqrf.report").c_str(), 65534, 65534), 0);
    }

    const std::vector<SKeptTranscript> named = TakeUnnamedKeptTranscripts(m_dir);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].path, At("2026-01-02-192559.hlqrf"));
    EXPECT_EQ(named[0].report, "Not delivered: one. A second line and a tab.");
    EXPECT_EQ(named[1].path, At("2026-01-03-080000.hlqrf"));
    EXPECT_EQ(named[1].report, "Not delivered: two.");
    EXPECT_FALSE(Exists("2026-01-02-192559.hlqrf.report"));
    EXPECT_FALSE(Exists("2026-01-03-080000.hlqrf.report"));
    EXPECT_TRUE(Exists("2026-01-02-192559.hlqrf"));
    EXPECT_TRUE(Exists("2026-01-03-080000.hlqrf"));
    for (const char* stays :
         {"2026-01-05-000000.hlqrf.report", "2026-01-06-000000.hlqrf.report", "2026-01-07-000000.hlqrf.report",
          "2026-01-08-000000.hlqrf.report", "2026-01-09-000000.hlqrf.report", "2026-01-10-000000.hlqrf.report",
          "notes.hlqrf.report", "2026-1-11-000000.hlqrf.report", "2026-01-13-000000-1.report",
          "2026-01-13-000000-02.hlqrf.report", "2026-01-13-000000-1000.report", "2026-01-13-000000-x.report",
          "2026-01-13-000000-.hlqrf.report"})
        EXPECT_TRUE(Exists(stays)) << stays;
    EXPECT_EQ(Read("elsewhere"), "not a report\n");
    if (root) {
        EXPECT_TRUE(Exists("2026-01-12-000000.hlqrf.report"));
    }

    // Named once: the next start names none of them again.
    EXPECT_TRUE(TakeUnnamedKeptTranscripts(m_dir).empty());
    // A folder that does not exist names nothing.
    EXPECT_TRUE(TakeUnnamedKeptTranscripts(At("missing")).empty());
}

// Reports on their own (a run whose transcript is not kept) and kept transcripts of one second
// under their next free names: the start names them all, oldest first, by moment and number.
TEST_F(KeptTranscriptsTest, ReportsOnTheirOwnAndTheNextFreeNamesAreNamedInTheirOrder) {
    std::string path;
    ASSERT_EQ(WriteLoneReport(m_dir, "2026-02-01-101010", "Not read: one.", &path), 0);
    EXPECT_EQ(path, At("2026-02-01-101010.report"));
    ASSERT_EQ(WriteLoneReport(m_dir, "2026-02-01-101010", "Not read: two.", &path), 0);
    EXPECT_EQ(path, At("2026-02-01-101010-2.report"));
    const auto write = [](const std::string& text) {
        return [text](platform::File& f) { return f.WriteAt(text.data(), text.size(), 0); };
    };
    for (int i = 1; i <= 11; ++i) {
        ASSERT_EQ(KeepNewTranscript(m_dir, "2026-02-01-090000", write("run " + std::to_string(i)), &path), 0);
        EXPECT_EQ(path, At(i == 1 ? "2026-02-01-090000.hlqrf" : "2026-02-01-090000-" + std::to_string(i) + ".hlqrf"));
        ASSERT_EQ(WriteKeptReport(path, "Not delivered: run " + std::to_string(i) + "."), 0);
        // A report is never written over either.
        EXPECT_EQ(WriteKeptReport(path, "Not delivered: again."), EEXIST);
    }
    const std::vector<SKeptTranscript> named = TakeUnnamedKeptTranscripts(m_dir);
    ASSERT_EQ(named.size(), 13u);
    for (int i = 1; i <= 11; ++i) {
        const SKeptTranscript& k = named[static_cast<size_t>(i - 1)];
        const std::string stem = i == 1 ? "2026-02-01-090000" : "2026-02-01-090000-" + std::to_string(i);
        EXPECT_EQ(k.path, At(stem + ".hlqrf"));
        EXPECT_EQ(k.stem, stem);
        EXPECT_EQ(k.report, "Not delivered: run " + std::to_string(i) + ".");
        EXPECT_EQ(Read(stem + ".hlqrf"), "run " + std::to_string(i));
    }
    EXPECT_EQ(named[11].path, "");
    EXPECT_EQ(named[11].stem, "2026-02-01-101010");
    EXPECT_EQ(named[11].report, "Not read: one.");
    EXPECT_EQ(named[12].stem, "2026-02-01-101010-2");
    EXPECT_EQ(named[12].report, "Not read: two.");
    EXPECT_TRUE(TakeUnnamedKeptTranscripts(m_dir).empty());
}

// A name another run holds is never written over, also where the file system has no
// RENAME_NOREPLACE (the second name is made with link()); a name whose report is there (its
// transcript was removed before a start named it) is passed over; a naming that fails leaves
// nothing behind and says why.
TEST_F(KeptTranscriptsTest, ATakenNameIsNeverWrittenOverAndAFailedNamingLeavesNothing) {
    const auto write = [](const std::string& text) {
        return [text](platform::File& f) { return f.WriteAt(text.data(), text.size(), 0); };
    };
    for (const bool noReplaceFlag : {true, false}) {
        SCOPED_TRACE(noReplaceFlag ? "renameat2" : "link");
        platform::DeviceCalls table = platform::RealDeviceCalls();
        if (!noReplaceFlag) {
            table.renameat2 = [](int, const char*, int, const char*, unsigned int) {
                errno = EINVAL;
                return -1;
            };
        }
        platform::SetDeviceCalls(&table);
        Make("2026-02-02-000000.hlqrf", "another run's transcript");
        Make("2026-02-02-000000-2.hlqrf.report", "a report whose transcript was removed\n");
        std::string path;
        const int kept = KeepNewTranscript(m_dir, "2026-02-02-000000", write("this run"), &path);
        platform::SetDeviceCalls(nullptr);
        ASSERT_EQ(kept, 0);
        EXPECT_EQ(path, At("2026-02-02-000000-3.hlqrf"));
        EXPECT_EQ(Read("2026-02-02-000000-3.hlqrf"), "this run");
        EXPECT_EQ(Read("2026-02-02-000000.hlqrf"), "another run's transcript");
        EXPECT_FALSE(Exists("2026-02-02-000000-2.hlqrf"));
        std::vector<std::string> names;
        ASSERT_EQ(platform::ListFolder(m_dir, &names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"2026-02-02-000000-2.hlqrf.report", "2026-02-02-000000-3.hlqrf",
                                                   "2026-02-02-000000.hlqrf"}));
        (void)std::system(("rm -f '" + m_dir + "'/*").c_str());
    }
    // The naming fails: its error, no file, nothing hidden left beside.
    for (const int error : {EIO, ENOSPC, EACCES}) {
        std::string path;
        int kept = 0;
        {
            platform::FaultInjector fault(platform::SysCall::Link, 1, error, true);
            kept = KeepNewTranscript(m_dir, "2026-02-03-000000", write("this run"), &path);
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_EQ(kept, error);
        EXPECT_EQ(path, "");
        std::vector<std::string> names;
        ASSERT_EQ(platform::ListFolder(m_dir, &names), 0);
        EXPECT_TRUE(names.empty()) << names.front();
    }
}

// Runs in separate processes (as two gateways of one account) keep a transcript at the same
// second, released together, many times over: each keeps its own file with its own text under
// a name of its own, its report beside it names its own run, and the next start names each
// once. (The old way, a name tested free and then saved over whatever appeared meanwhile,
// lost one run's whole transcript.)
TEST_F(KeptTranscriptsTest, RunsKeepingAtTheSameSecondInSeparateProcessesEachKeepTheirOwnFile) {
    constexpr int kRuns = 4;
    constexpr int kRounds = 40;
    const std::string stem = "2026-02-04-120000";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        int start[2];
        int results[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::vector<pid_t> children;
        for (int run = 0; run < kRuns; ++run) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                ::close(results[0]);
                char go = 0;
                if (::read(start[0], &go, 1) != 0) ::_exit(2);  // released when the pipe closes
                // A transcript of some size, so that the writes of the runs overlap.
                const std::string text = "run " + std::to_string(run) + " " + std::string(64 * 1024, 'a' + run);
                std::string path;
                int e = KeepNewTranscript(
                    m_dir, stem, [&](platform::File& f) { return f.WriteAt(text.data(), text.size(), 0); }, &path);
                if (e == 0) e = WriteKeptReport(path, "the report of run " + std::to_string(run));
                const std::string line = std::to_string(run) + " " + std::to_string(e) + " " + path + "\n";
                ::_exit(::write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(results[1]);
        ::close(start[1]);  // all go at once
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(n));
        ::close(results[0]);
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // Each run's own file, with its own text and report.
        std::map<int, std::string> pathOf;
        for (size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = said.substr(at, end - at);
            const size_t a = line.find(' ');
            const size_t b = line.find(' ', a + 1);
            const int run = std::stoi(line.substr(0, a));
            EXPECT_EQ(line.substr(a + 1, b - a - 1), "0") << line;
            pathOf[run] = line.substr(b + 1);
        }
        ASSERT_EQ(pathOf.size(), static_cast<size_t>(kRuns)) << said;
        std::set<std::string> paths;
        for (const auto& [run, path] : pathOf) {
            paths.insert(path);
            std::string text;
            ASSERT_EQ(platform::ReadWholeFile(path, &text), 0) << path;
            EXPECT_EQ(text.substr(0, text.find(' ', 4)), "run " + std::to_string(run)) << path;
            EXPECT_EQ(text.size(), 64 * 1024 + 6u) << path;
            EXPECT_EQ(Read(path.substr(m_dir.size() + 1) + ".report"),
                      "the report of run " + std::to_string(run) + "\n");
        }
        std::set<std::string> expected;
        for (int i = 1; i <= kRuns; ++i)
            expected.insert(At(i == 1 ? stem + ".hlqrf" : stem + "-" + std::to_string(i) + ".hlqrf"));
        EXPECT_EQ(paths, expected);
        // Named once each, with its own report.
        const std::vector<SKeptTranscript> named = TakeUnnamedKeptTranscripts(m_dir);
        ASSERT_EQ(named.size(), static_cast<size_t>(kRuns));
        for (const SKeptTranscript& k : named) {
            int run = -1;
            for (const auto& [r, path] : pathOf)
                if (path == k.path) run = r;
            EXPECT_EQ(k.report, "the report of run " + std::to_string(run));
        }
        std::vector<std::string> names;
        ASSERT_EQ(platform::ListFolder(m_dir, &names), 0);
        EXPECT_EQ(names.size(), static_cast<size_t>(kRuns));  // nothing hidden left beside
        (void)std::system(("rm -f '" + m_dir + "'/*").c_str());
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace nimbrel::app
