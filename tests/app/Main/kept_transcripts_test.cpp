// The transcripts a run kept because the server may lack them, and the report beside each
// that the next start names: each kept transcript is named once, by the start whose removal
// of its report succeeds, and only files of the scheme's own shapes that are plain files of
// this account are read or removed: a link, a pipe, a folder, an oversized report, another
// account's file and names of another shape stay as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Main/KeptTranscripts.h"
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
          "notes.hlqrf.report", "2026-1-11-000000.hlqrf.report"})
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

}  // namespace
}  // namespace nimbrel::app
