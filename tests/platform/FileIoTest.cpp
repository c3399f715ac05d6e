// Checked file I/O, atomic replacement and fault injection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"

using namespace nimbrel::platform;

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = TempFolder() + "/nimbrel_fileio_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

TEST_F(FileIo, CreateUniqueWriteReadAndSize) {
    File f;
    std::string path;
    ASSERT_EQ(CreateUniqueFile(dir, "INS", ".tmp", &f, &path), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(path.rfind(dir + "/INS", 0), 0u);
    EXPECT_EQ(f.WriteAt("hello world", 11, 0), 0);
    EXPECT_EQ(f.WriteAt("W", 1, 6), 0);
    char buf[32] = {};
    size_t got = 0;
    EXPECT_EQ(f.ReadAt(buf, sizeof buf, 0, &got), 0);
    EXPECT_EQ(std::string(buf, got), "hello World");
    EXPECT_EQ(f.ReadExactAt(buf, 12, 0), EIO);  // the file is shorter
    uint64_t size = 0;
    EXPECT_EQ(f.Size(&size), 0);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(f.Truncate(5), 0);
    EXPECT_EQ(f.Size(&size), 0);
    EXPECT_EQ(size, 5u);
    // O_EXCL: the same name cannot be created twice.
    File g;
    EXPECT_EQ(g.CreateNew(path), EEXIST);
    // 4 GiB and more are refused.
    EXPECT_EQ(f.WriteAt("x", 1, kMaxFileSize - 1), EFBIG);
    EXPECT_EQ(f.Truncate(kMaxFileSize), EFBIG);
}

TEST_F(FileIo, FlockConflictsBetweenOpenings) {
    const std::string path = dir + "/lock";
    File a, b;
    ASSERT_EQ(a.Open(path, O_RDWR | O_CREAT), 0);
    ASSERT_EQ(b.Open(path, O_RDWR), 0);
    ASSERT_EQ(a.Lock(true, false), 0);
    EXPECT_EQ(b.Lock(true, false), EWOULDBLOCK);
    EXPECT_EQ(b.Lock(false, false), EWOULDBLOCK);
    ASSERT_EQ(a.Unlock(), 0);
    EXPECT_EQ(b.Lock(false, false), 0);
}

TEST_F(FileIo, AtomicReplaceKeepsModeAndLeavesNothingBehind) {
    const std::string target = dir + "/doc.xml";
    ASSERT_EQ(WriteFileAtomically(target, "old"), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(WriteFileAtomically(target, "new content"), 0);
    std::string content;
    ASSERT_EQ(ReadWholeFile(target, &content), 0);
    EXPECT_EQ(content, "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(FileIo, AtomicReplaceUnderEveryFaultKeepsOldOrNew) {
    const std::string target = dir + "/doc.xml";
    const std::string big(200000, 'n');
    // Each kind of call the replacement makes, failing at its 1st, 2nd, ... call until a
    // run sees no fault: the target is always the complete old or the complete new text.
    for (SysCall kind : {SysCall::Open, SysCall::Write, SysCall::Fsync, SysCall::Close, SysCall::Rename}) {
        for (uint64_t nth = 1;; ++nth) {
            ASSERT_EQ(WriteFileAtomically(target, "old"), 0);
            int result;
            bool fired;
            {
                FaultInjector fault(kind, nth, ENOSPC);
                result = WriteFileAtomically(target, big);
                fired = fault.Fired();
            }
            std::string content;
            ASSERT_EQ(ReadWholeFile(target, &content), 0);
            // A failure is reported; the target is whole, old or new (a failed fsync of the
            // folder after the rename leaves the new content, still reported).
            // (The first call of each kind belongs to the new file, so it must fail the replace.)
            if (nth == 1) {
                EXPECT_EQ(result, ENOSPC) << static_cast<int>(kind);
            }
            EXPECT_TRUE(result == 0 || result == ENOSPC);
            if (result == 0) {
                EXPECT_TRUE(content == big);
            }
            EXPECT_TRUE(content == "old" || content == big) << static_cast<int>(kind) << "#" << nth;
            // No temporary file is left behind.
            EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
            if (!fired) break;
        }
    }
}

TEST_F(FileIo, PersistentFaultAndRestore) {
    File f;
    ASSERT_EQ(f.Open(dir + "/x", O_RDWR | O_CREAT), 0);
    {
        FaultInjector fault(SysCall::Write, 2, EIO, true);
        EXPECT_EQ(f.WriteAt("a", 1, 0), 0);
        EXPECT_EQ(f.WriteAt("b", 1, 1), EIO);
        EXPECT_EQ(f.WriteAt("c", 1, 2), EIO);
        EXPECT_EQ(fault.Calls(), 3u);
    }
    EXPECT_EQ(f.WriteAt("d", 1, 3), 0);
    EXPECT_EQ(ParentFolder("/a/b/c"), "/a/b");
    EXPECT_EQ(ParentFolder("c"), ".");
    EXPECT_EQ(ParentFolder("/c"), "/");
}

}  // namespace
