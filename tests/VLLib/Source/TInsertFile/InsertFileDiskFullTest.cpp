// A full temp folder under an insert file with unsaved edits: writing back a cached segment
// fails with ENOSPC, or the working file cannot grow for new segments. No edit may fail
// half-way or lose what came before; once space returns, the commit and the snapshot save
// the whole session's work.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

using namespace insertfile_test;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

namespace {

class InsertFileDiskFull : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/doc.xml";
        snap = dir + "/snap.xml";
        std::mt19937 rng(3);
        oldContent = RandomBytes(rng, 20 * 65536 + 1234);
        WriteFile(path, oldContent);
    }

    // One random edit, applied to the file and the model alike.
    void Edit(TInsertFile32& f, std::mt19937& rng, std::string& model) {
        const uint32_t pos = rng() % static_cast<uint32_t>(model.size() + 1);
        const std::string data = RandomBytes(rng, 1 + rng() % 90000);
        f.Seek(pos, 0, 0, true);
        switch (rng() % 3) {
            case 0:
                f.Insert(data.data(), static_cast<uint32_t>(data.size()), 0);
                model.insert(pos, data);
                break;
            case 1: {
                const uint32_t n = rng() % 70000;
                f.Delete(n, 0);
                model.erase(pos, n);
                break;
            }
            default:
                f.Write(data.data(), static_cast<uint32_t>(data.size()), 0);
                model.replace(pos, std::min(data.size(), model.size() - pos), data);
                break;
        }
    }

    std::string path;
    std::string snap;
    std::string oldContent;
};

// The disk fills up in the middle of a session and stays full for many edits: every edit
// goes through, the content is right all along, a snapshot is refused cleanly, and once
// there is room again both the snapshot and the commit save everything.
TEST_F(InsertFileDiskFull, EditsGoOnAndAreSavedOnceSpaceReturns) {
    auto f = NewFile();
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
    std::string model = oldContent;
    std::mt19937 rng(41);
    for (int i = 0; i < 10; ++i) Edit(*f, rng, model);  // every cache slot dirty by now
    {
        FaultInjector full(SysCall::Write, 1, ENOSPC, /*persistent=*/true);
        for (int i = 0; i < 60; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NO_THROW(Edit(*f, rng, model));
            ASSERT_FALSE(f->IsFailed());
        }
        EXPECT_TRUE(full.Fired());
        EXPECT_EQ(f->CheckInvariants(), "");
        EXPECT_TRUE(ReadAll(*f) == model);
        EXPECT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotFileError);
        EXPECT_EQ(f->WaitForSnapshot(), ENOSPC);
        EXPECT_FALSE(f->IsFailed());
    }
    ASSERT_EQ(f->StartSnapshot(U16(snap), 0), kSnapshotStarted);
    EXPECT_EQ(f->WaitForSnapshot(), 0);
    EXPECT_TRUE(ReadFile(snap) == model);
    for (int i = 0; i < 5; ++i) Edit(*f, rng, model);
    f->Close(0);
    EXPECT_TRUE(ReadFile(path) == model);
    EXPECT_TRUE(ListFolder(work).empty());
}

// The disk fills up at each write in turn (and stays full, or frees again at once): an edit
// either succeeds or changes nothing, and the file always stays saveable.
TEST_F(InsertFileDiskFull, AFailedEditChangesNothing) {
    for (SysCall kind : {SysCall::Write, SysCall::Truncate}) {
        for (bool persistent : {true, false}) {
            bool fired = true;
            for (uint64_t n = 1; fired; n += 3) {
                SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " call " << n
                                                << (persistent ? " persistent" : " once"));
                WriteFile(path, oldContent);
                auto f = NewFile();
                ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
                std::string model = oldContent;
                std::mt19937 rng(static_cast<uint32_t>(n));
                {
                    FaultInjector full(kind, n, ENOSPC, persistent);
                    for (int i = 0; i < 12; ++i) {
                        std::string attempt = model;
                        try {
                            Edit(*f, rng, attempt);
                            model = attempt;

                        } catch (const CVLFileException& e) {
                            EXPECT_EQ(e.FileOsError(), ENOSPC);
                        }
                        ASSERT_FALSE(f->IsFailed()) << "edit " << i;
                    }
                    fired = full.Fired();
                }
                EXPECT_EQ(f->CheckInvariants(), "");
                EXPECT_TRUE(ReadAll(*f) == model);
                f->Close(0);
                EXPECT_TRUE(ReadFile(path) == model);
            }
        }
    }
}

// The working file cannot grow for new segment records (a full folder, the process's
// file-size limit, an I/O error: its ftruncate fails), once or for good: every edit goes
// through all the same, the new segments held in the cache, and the content is right all
// along; WorkingFileError says why while the file lacks room and 0 once it grew again; a
// commit after that saves the whole session's work.
TEST_F(InsertFileDiskFull, AWorkingFileThatCannotGrowHoldsTheNewSegmentsInTheCache) {
    const struct {
        int error;
        bool persistent;
    } cases[] = {{ENOSPC, false}, {EFBIG, true}, {EIO, true}};
    for (const bool growable : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "errno " << c.error << (c.persistent ? " for good" : " once")
                                            << (growable ? ", growable cache" : ", four slots"));
            WriteFile(path, oldContent);
            auto f = NewFile(growable);
            ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
            std::string model = oldContent;
            std::mt19937 rng(static_cast<uint32_t>(c.error));
            bool said = false;
            {
                FaultInjector full(SysCall::Truncate, 1, c.error, c.persistent);
                // Each insertion is longer than a segment: every one needs new records.
                for (int i = 0; i < 24; ++i) {
                    const uint32_t pos = rng() % static_cast<uint32_t>(model.size() + 1);
                    const std::string data = RandomBytes(rng, 70000 + rng() % 70000);
                    f->Seek(pos, 0, 0, true);
                    ASSERT_NO_THROW(f->Insert(data.data(), static_cast<uint32_t>(data.size()), 0)) << "edit " << i;
                    model.insert(pos, data);
                    ASSERT_FALSE(f->IsFailed());
                    said = said || f->WorkingFileError() == c.error;
                    ASSERT_EQ(f->CheckInvariants(), "") << "edit " << i;
                }
                EXPECT_TRUE(full.Fired());
                EXPECT_TRUE(said);
                EXPECT_EQ(f->WorkingFileError(), c.persistent ? c.error : 0);
                EXPECT_TRUE(ReadAll(*f) == model);
            }
            // Room again: the next growth gives the file its areas.
            const std::string more = RandomBytes(rng, 200000);
            f->Seek(0, 2, 0, true);
            f->Insert(more.data(), static_cast<uint32_t>(more.size()), 0);
            model += more;
            EXPECT_EQ(f->WorkingFileError(), 0);
            EXPECT_EQ(f->CheckInvariants(), "");
            EXPECT_TRUE(ReadAll(*f) == model);
            f->Close(0);
            EXPECT_TRUE(ReadFile(path) == model);
            EXPECT_TRUE(ListFolder(work).empty());
        }
    }
}

}  // namespace
