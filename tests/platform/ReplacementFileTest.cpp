// The files replacements are written into, and the removal of those that killed writers
// left: a writer killed on the way (a real SIGKILL of a child process in the middle of
// ReplaceFileAtomically) leaves its file, the next cleaning removes it; a live writer's (held
// by this process, or by another one through flock(1)) stays, and so do a link, a folder, a
// pipe, another account's file, and names of another shape or of another target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/file_meta.h"
#include "platform/replacement_file.h"

using namespace nimbrel::platform;

namespace {

class ReplacementFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = TempFolder() + "/nimbrel_replacement_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string At(const std::string& name) const { return dir + "/" + name; }
    bool Exists(const std::string& name) const {
        FileInfo info;
        return GetFileInfo(At(name), &info, false) == 0;
    }
    void Make(const std::string& name, const std::string& content = "half a transcript") const {
        ASSERT_EQ(WriteFileAtomically(At(name), content), 0);
    }
    std::string dir;
};

bool IsHlqrf(std::string_view target) {
    return target.size() > 6 && target.substr(target.size() - 6) == ".hlqrf";
}

TEST(ReplacementFileNames, ShapeAndTarget) {
    const struct {
        const char* name;
        bool is;
        const char* target;
    } cases[] = {
        {".a.hlqrf.AbCdEf09.tmp", true, "a.hlqrf"},
        {".x.Ab3dEfGh.tmp", true, "x"},
        {".2026-01-02-192559.hlqrf.report.Zz9zZz9z.tmp", true, "2026-01-02-192559.hlqrf.report"},
        {".a.hlqrf.AbCdEf0.tmp", false, ""},  // seven letters
        {".a.hlqrf.AbCdEf0-.tmp", false, ""},  // not a letter or digit
        {"a.hlqrf.AbCdEf09.tmp", false, ""},  // not hidden
        {"..AbCdEf09.tmp", false, ""},  // no target
        {".a.hlqrf.AbCdEf09.tmq", false, ""},
        {".a.hlqrfXAbCdEf09.tmp", false, ""},  // no dot before the letters
        {".AbCdEf09.tmp", false, ""},
    };
    for (const auto& c : cases) {
        std::string_view target;
        EXPECT_EQ(IsReplacementFileName(c.name, &target), c.is) << c.name;
        if (c.is) {
            EXPECT_EQ(target, c.target) << c.name;
        }
    }
}

// A child process killed (SIGKILL) in the middle of ReplaceFileAtomically leaves its hidden
// file; the next cleaning of the folder removes it, and only what it may.
TEST_F(ReplacementFiles, WhatKilledWritersLeftGoesLiveWritersAndOthersStay) {
    Make("old.hlqrf", "the old transcript");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)ReplaceFileAtomically(At("old.hlqrf"), [](File& f) {
            (void)f.WriteAt("the new one, half", 17, 0);
            ::raise(SIGKILL);
            return 0;
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> names;
    ASSERT_EQ(ListFolder(dir, &names), 0);
    ASSERT_EQ(names.size(), 2u);
    const std::string killed = names[0] == "old.hlqrf" ? names[1] : names[0];
    std::string_view target;
    ASSERT_TRUE(IsReplacementFileName(killed, &target)) << killed;
    EXPECT_EQ(target, "old.hlqrf");

    // A live writer in this process, and one in another process (flock(1) holds its file).
    File live;
    std::string livePath;
    ASSERT_EQ(CreateReplacementFile(At("live.hlqrf"), &live, &livePath), 0);
    Make(".other.hlqrf.HeldBy01.tmp");
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const std::string held = At(".other.hlqrf.HeldBy01.tmp");
        ::execlp("flock", "flock", "-x", held.c_str(), "sh", "-c", "echo held; read line", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    char said[5] = {};
    size_t got = 0;
    while (got < sizeof said) {
        const ssize_t r = ::read(out[0], said + got, sizeof said - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(out[0]);
    const bool holding = got == sizeof said && std::string(said, 5) == "held\n";

    // Names the cleaning must leave: of another shape, of a target it was not asked about, a
    // link (to a file of the same shape's content), a folder, a pipe, another account's file.
    Make(".old.hlqrf.Short12.tmp");  // seven letters
    Make(".notes.txt.AbCdEf09.tmp");
    Make("linked-to");
    ASSERT_EQ(::symlink(At("linked-to").c_str(), At(".link.hlqrf.AbCdEf09.tmp").c_str()), 0);
    ASSERT_EQ(::mkdir(At(".dir.hlqrf.AbCdEf09.tmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(At(".pipe.hlqrf.AbCdEf09.tmp").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        Make(".nobody.hlqrf.AbCdEf09.tmp");
        ASSERT_EQ(::chown(At(".nobody.hlqrf.AbCdEf09.tmp").c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(RemoveEndedReplacements(dir, IsHlqrf), 1);
    EXPECT_FALSE(Exists(killed));
    EXPECT_TRUE(Exists("old.hlqrf"));
    EXPECT_TRUE(Exists(livePath.substr(dir.size() + 1)));
    if (holding) {
        EXPECT_TRUE(Exists(".other.hlqrf.HeldBy01.tmp"));
    }
    for (const char* stays : {".old.hlqrf.Short12.tmp", ".notes.txt.AbCdEf09.tmp", ".link.hlqrf.AbCdEf09.tmp",
                              ".dir.hlqrf.AbCdEf09.tmp", ".pipe.hlqrf.AbCdEf09.tmp", "linked-to"})
        EXPECT_TRUE(Exists(stays)) << stays;
    if (root) {
        EXPECT_TRUE(Exists(".nobody.hlqrf.AbCdEf09.tmp"));
    }
    std::string content;
    ASSERT_EQ(ReadWholeFile(At("old.hlqrf"), &content), 0);
    EXPECT_EQ(content, "the old transcript");
    ASSERT_EQ(ReadWholeFile(At("linked-to"), &content), 0);
    EXPECT_EQ(content, "half a transcript");

    // The writers end: the one that held through flock(1) left its file, which goes now; the
    // one here is closed and removed by itself, as a failed save does.
    ::close(in[1]);
    int holderStatus = 0;
    EXPECT_EQ(::waitpid(holder, &holderStatus, 0), holder);
    EXPECT_TRUE(holding) << "flock(1) did not hold the file";
    EXPECT_EQ(RemoveEndedReplacements(dir, IsHlqrf), holding ? 1 : 0);
    EXPECT_FALSE(Exists(".other.hlqrf.HeldBy01.tmp"));
    EXPECT_TRUE(Exists(livePath.substr(dir.size() + 1)));
    EXPECT_EQ(RemoveFile(livePath), 0);
}

// A replacement writes through the file it created, which holds its lock until it is renamed
// over the target: a cleaning while it writes leaves it, and the target gets the new content.
TEST_F(ReplacementFiles, ACleaningDuringAReplacementLeavesIt) {
    Make("t.hlqrf", "old");
    int removed = -1;
    ASSERT_EQ(ReplaceFileAtomically(At("t.hlqrf"),
                                    [&](File& f) {
                                        removed = RemoveEndedReplacements(dir, IsHlqrf);
                                        return f.WriteAt("new", 3, 0);
                                    }),
              0);
    EXPECT_EQ(removed, 0);
    std::string content;
    ASSERT_EQ(ReadWholeFile(At("t.hlqrf"), &content), 0);
    EXPECT_EQ(content, "new");
    std::vector<std::string> names;
    ASSERT_EQ(ListFolder(dir, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"t.hlqrf"});
}

}  // namespace
