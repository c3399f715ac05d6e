// The snapshot writer: a copy of the content as it was at the start, made on a second
// thread while edits go on, fsynced and renamed over its target, or nothing at all.
// NIMBREL_THREADED: runs under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

using namespace insertfile_test;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

namespace {

// A system-call table that holds back the writer thread's pwrites: each one waits until
// the gate is open and then pauses a little, so that the editing thread's work overlaps
// the copy. The editing thread (the test's own) passes freely.
std::thread::id g_editingThread;
// Guards g_gateOpen. Waiters block on g_gateCv until SetGate opens the gate. The gate starts open,
// so writer pwrites go through unless a test closes it first. g_pauseMicros is set by the editing
// thread before the table is installed.
std::mutex g_gateMutex;
std::condition_variable g_gateCv;
bool g_gateOpen = true;
int g_pauseMicros = 0;

// Copies the real table and replaces only pwrite. A call from any thread other than
// g_editingThread waits for the gate, sleeps g_pauseMicros, then does the real pwrite. The wait's
// predicate returns at once when the gate is already open, and it covers spurious wake-ups. The
// lock is dropped before the sleep, so SetGate is not held up by a pausing writer.
nimbrel::platform::SysCalls HeldBackWriter() {
    nimbrel::platform::SysCalls t = nimbrel::platform::RealSysCalls();
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
        if (std::this_thread::get_id() != g_editingThread) {
            std::unique_lock<std::mutex> lock(g_gateMutex);
            g_gateCv.wait(lock, [] { return g_gateOpen; });
            lock.unlock();
            if (g_pauseMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_pauseMicros));
        }
        return nimbrel::platform::RealSysCalls().pwrite(fd, b, n, o);
    };
    return t;
}

// The flag is changed under the same mutex the waiters use, then every waiter is woken. A waiter
// therefore cannot check the old value and then sleep through the change.
void SetGate(bool open) {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gateOpen = open;
    g_gateCv.notify_all();
}

class InsertFileSnapshot : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/doc.xml";
        snap = dir + "/snap.xml";
        // The gate globals outlive each test. Recording this thread as the editing thread and
        // resetting the gate and pause keeps one test's settings out of the next.
        g_editingThread = std::this_thread::get_id();
        g_gateOpen = true;
        g_pauseMicros = 0;
    }
    void ExpectNoTempFiles() {
        // rfind with position 0 tests for a prefix. Any name in the folder starting with "SNP" is
        // reported as a leftover working file of the snapshot.
        for (const std::string& name : ListFolder(dir)) EXPECT_NE(name.rfind("SNP", 0), 0u) << name;
    }
    std::string path;
    std::string snap;
};

// growable is passed on to NewFile. seed drives both the starting content and every edit, so each
// case repeats exactly.
struct SnapshotCase {
    bool growable;
    uint32_t seed;
};

class InsertFileSnapshotEdits : public InsertFileSnapshot, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(InsertFileSnapshotEdits, EditsDuringTheCopyDoNotReachTheSnapshot) {
    const SnapshotCase c = GetParam();
    std::mt19937 rng(c.seed);
    std::string model = RandomBytes(rng, 600000);
    WriteFile(path, model);
    auto f = NewFile(c.growable);
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    auto edit = [&] {
        // pos ranges over 0..size, so an edit at the very end is possible. One edit in four uses
        // up to 100000 bytes, the rest up to 500.
        const uint32_t pos = rng() % static_cast<uint32_t>(model.size() + 1);
        const std::string data = RandomBytes(rng, rng() % 4 == 0 ? 1 + rng() % 100000 : 1 + rng() % 500);
        f->Seek(pos, 0, 0, true);
        switch (rng() % 3) {
            case 0:
                f->Insert(data.data(), static_cast<uint32_t>(data.size()), 0);
                model.insert(pos, data);
                break;
            case 1:
                f->Delete(static_cast<uint32_t>(data.size()), 0);
                // std::string::erase clamps a count that runs past the end. The file's Delete is
                // expected to give the same result.
                model.erase(pos, data.size());
                break;
            default:
                f->Write(data.data(), static_cast<uint32_t>(data.size()), 0);
                // The replaced span is clamped to the bytes left, so a write past the end grows
                // the model. Example: size 10, pos 8, 5 bytes replace 2 bytes, leaving size 13.
                model.replace(pos, std::min(data.size(), model.size() - pos), data);
        }
    };
    // Some edits first, so that dirty slots must be written back when the snapshot starts.
    for (int i = 0; i < 10; ++i) edit();
    // Captured after the ten earlier edits. This is the content the snapshot must hold, whatever
    // the later edits do.
    const std::string atStart = model;

    // The table must outlive its installation, and it is uninstalled before it goes out of scope.
    // The 300 µs pause on each writer pwrite makes the 150 edits below overlap the copy.
    const nimbrel::platform::SysCalls table = HeldBackWriter();
    g_pauseMicros = 300;
    nimbrel::platform::SetSysCalls(&table);
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    for (int i = 0; i < 150; ++i) edit();
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    nimbrel::platform::SetSysCalls(nullptr);

    // The snapshot matches the start while the file matches the later model. So edits made during
    // the copy reached neither the snapshot nor were lost from the file.
    EXPECT_EQ(ReadFile(snap), atStart);
    EXPECT_EQ(f->CheckInvariants(), "");
    EXPECT_EQ(ReadAll(*f), model);
    f->Close(0);
    EXPECT_EQ(ReadFile(path), model);
    ExpectNoTempFiles();
}

INSTANTIATE_TEST_SUITE_P(CacheModes, InsertFileSnapshotEdits,
                         ::testing::Values(SnapshotCase{false, 1}, SnapshotCase{true, 2}, SnapshotCase{false, 3}));

// An empty source still replaces an existing target, leaving it empty.
TEST_F(InsertFileSnapshot, EmptyFileGivesEmptySnapshot) {
    WriteFile(path, "");
    WriteFile(snap, "old snapshot");
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    EXPECT_EQ(ReadFile(snap), "");
    ExpectNoTempFiles();
}

TEST_F(InsertFileSnapshot, SecondStartWhileRunningChangesNothing) {
    std::mt19937 rng(4);
    const std::string content = RandomBytes(rng, 300000);
    WriteFile(path, content);
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    const nimbrel::platform::SysCalls table = HeldBackWriter();
    // The gate is closed before the table is installed, so the writer's first pwrite blocks and
    // the snapshot is still running for the checks below.
    SetGate(false);
    nimbrel::platform::SetSysCalls(&table);
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->GetSnapshotResult(), TInsertFile32::kSnapshotResultRunning);
    EXPECT_EQ(f->StartSnapshot(U16(dir + "/other.xml"), 0), kSnapshotRunning);
    // The gate is opened before waiting, since a writer held at the gate could not finish.
    SetGate(true);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    nimbrel::platform::SetSysCalls(nullptr);
    EXPECT_EQ(ReadFile(snap), content);
    // The refused second start created nothing at its target.
    EXPECT_FALSE(nimbrel::platform::PathExists(dir + "/other.xml"));
    ExpectNoTempFiles();
}

TEST_F(InsertFileSnapshot, EachSnapshotReplacesTheTargetKeepingItsMode) {
    WriteFile(path, "first");
    WriteFile(snap, "stale");
    // The existing target's permission bits must survive being replaced by the snapshot.
    ASSERT_EQ(::chmod(snap.c_str(), 0640), 0);
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    EXPECT_EQ(ReadFile(snap), "first");
    f->Seek(0, 2, 0, true);
    f->Insert(" and second", 11, 0);
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    EXPECT_EQ(ReadFile(snap), "first and second");
    struct stat st {};
    ASSERT_EQ(::stat(snap.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A new target gets the mode of a new file.
    const std::string fresh = dir + "/fresh.xml";
    ASSERT_EQ(f->StartSnapshot(U16(fresh), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once. Example: a
    // mask of 022 gives an expected 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    ExpectNoTempFiles();
}

TEST_F(InsertFileSnapshot, DestructorWaitsForTheWriter) {
    std::mt19937 rng(8);
    const std::string content = RandomBytes(rng, 500000);
    WriteFile(path, content);
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    // Destroying the file right after the start must leave the whole content in the target, so
    // destruction waited for the writer.
    f.reset();
    EXPECT_EQ(ReadFile(snap), content);
    ExpectNoTempFiles();
}

// Every call of each kind that a snapshot makes fails in turn: the result reports it, the
// target keeps its old content (or, when only the final folder sync failed, has the new),
// no temporary file stays, and the insert file goes on unharmed.
TEST_F(InsertFileSnapshot, EveryFaultIsReportedAndLeavesTheTargetWhole) {
    std::mt19937 rng(9);
    const std::string content = RandomBytes(rng, 200000);
    const struct {
        SysCall kind;
        int error;
    } kinds[] = {
        {SysCall::Write, ENOSPC},  {SysCall::Read, EIO},    {SysCall::Fsync, EIO},    {SysCall::Close, EIO},
        {SysCall::Rename, EACCES}, {SysCall::Open, EMFILE}, {SysCall::Truncate, EIO}, {SysCall::Fstat, EIO},
    };
    for (const auto& k : kinds) {
        for (bool persistent : {false, true}) {
            bool fired = true;
            // Fails the n-th call of the kind, once or from then on. The loop ends at the first n
            // whose fault never fired, meaning the snapshot makes fewer than n such calls.
            for (uint64_t n = 1; fired; ++n) {
                SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(k.kind) << " call " << n
                                                << (persistent ? " persistent" : " once"));
                WriteFile(path, content);
                WriteFile(snap, "old snapshot");
                auto f = NewFile();
                ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
                f->Write("W", 1, 0);  // a dirty slot, written back when the snapshot starts
                std::string model = content;
                // The model follows the one-byte write at position 0. This is the content a
                // successful snapshot must produce.
                model[0] = 'W';
                int32_t result = 0;
                {
                    FaultInjector fault(k.kind, n, k.error, persistent);
                    const ESnapshotResult start = f->StartSnapshot(U16(snap), 0);
                    result = f->WaitForSnapshot();
                    // A start that fails must report a file error, and the wait must then return a
                    // nonzero result as well.
                    if (start != kSnapshotStarted) {
                        EXPECT_EQ(start, kSnapshotFileError);
                        EXPECT_NE(result, 0);
                    }
                    fired = fault.Fired();
                }
                const std::string now = ReadFile(snap);
                if (result == 0) {
                    EXPECT_EQ(now, model);
                } else {
                    // On failure the target holds the old content, or the new content when the
                    // failing call came after the rename.
                    EXPECT_TRUE(now == "old snapshot" || now == model);
                }
                // Only a close that carries no data (the folder's) may fail unreported.
                if (fired && k.kind != SysCall::Close) {
                    EXPECT_NE(result, 0);
                }
                if (!fired) {
                    EXPECT_EQ(result, 0);
                }
                ExpectNoTempFiles();
                // The file itself must be untouched by the snapshot's failure, and it still
                // commits the model.
                EXPECT_FALSE(f->IsFailed());
                EXPECT_EQ(ReadAll(*f), model);
                f->Close(0);
                EXPECT_EQ(ReadFile(path), model);
            }
        }
    }
}

// A snapshot target that is a symbolic link is updated through the link, as Commit does;
// the link stays a link.
TEST_F(InsertFileSnapshot, LinkedTargetIsUpdatedThroughTheLink) {
    const std::string real = dir + "/real-snap.xml";
    WriteFile(real, "old snapshot");
    // The link target is relative, so it resolves inside the same folder as the link.
    ASSERT_EQ(::symlink("real-snap.xml", snap.c_str()), 0);
    WriteFile(path, "document");
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    f->Insert("new ", 4, 0);
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    struct stat st {};
    // lstat does not follow the link, so this checks that snap.xml itself is still a link.
    ASSERT_EQ(::lstat(snap.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "new document");
    // Commit and snapshot agree: both write through the link.
    f->Close(0);
    // The sorted listing shows nothing extra after the commit. Neither the snapshot nor Close left
    // a working file or replaced the link.
    EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"doc.xml", "real-snap.xml", "snap.xml", "tmp"}));
}

TEST_F(InsertFileSnapshot, CopyIsSyncedBeforeTheRenameAndTheFolderAfter) {
    WriteFile(path, std::string(150000, 'd'));
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    f->Write("S", 1, 0);
    {
        CallOrder::Scope order;
        ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
        EXPECT_EQ(f->WaitForSnapshot(), 0);
    }
    int rename = -1;
    std::string temp;
    // Finds the first rename whose destination is the snapshot target. Its source name starts at
    // index 7, just past "rename ". For example, "rename X -> T" yields X.
    for (size_t i = 0; i < CallOrder::events.size() && rename < 0; ++i) {
        const std::string& e = CallOrder::events[i];
        const std::string tail = " -> " + snap;
        if (e.rfind("rename ", 0) == 0 && e.size() > tail.size() &&
            e.compare(e.size() - tail.size(), tail.size(), tail) == 0) {
            rename = static_cast<int>(i);
            temp = e.substr(7, e.size() - 7 - tail.size());
        }
    }
    ASSERT_GE(rename, 0);
    // PathOfFd logs the name at fsync time. A temporary fsynced before the rename is therefore
    // logged under its temporary name.
    const int tempSync = CallOrder::Find("fsync " + temp);
    ASSERT_GE(tempSync, 0) << "the snapshot file was never fsynced";
    EXPECT_LT(tempSync, rename);
    // The folder must be fsynced after the rename, or the rename itself might not be durable.
    EXPECT_GE(CallOrder::Find("fsync " + dir, static_cast<size_t>(rename) + 1), 0);
    EXPECT_EQ(ReadFile(snap), "S" + std::string(149999, 'd'));
}

TEST_F(InsertFileSnapshot, FolderSyncFailureIsSavedWithDurabilityUnknown) {
    WriteFile(path, "document");
    WriteFile(snap, "old snapshot");
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    {
        // Fails only the fsync whose file name is the folder itself. Every file fsync goes
        // through.
        CallOrder::Scope order([&](const std::string& name) { return name == dir ? EIO : 0; });
        ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
        EXPECT_EQ(f->WaitForSnapshot(), TInsertFile32::kSnapshotResultSavedUnsynced);
    }
    EXPECT_EQ(f->GetSnapshotSyncError(), EIO);
    // The folder sync failed, but the rename had already happened, so the new content is in place.
    EXPECT_EQ(ReadFile(snap), "document");
    ExpectNoTempFiles();
    // The next one that succeeds clears it.
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    EXPECT_EQ(f->GetSnapshotSyncError(), 0);
}

}  // namespace
