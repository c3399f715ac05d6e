// The insert file when memory runs out: every allocation of an open, a series of edits
// (one of them splitting a segment) and the commit is made to fail in turn, once and for
// good. Each run ends with the memory exception (or a failed Open) or success; the object
// is either unchanged by the edit that failed or marked failed, the target always holds
// its whole old or whole new content, nothing is left in the folders, and the sanitizer
// build's leak check finds nothing.
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "tests/VLLib/Source/Support/AllocationFailure.h"

using namespace insertfile_test;

namespace {

// One edit of the series, applied to the file and (once it returned) to the model.
struct SEdit {
    enum EKind {
        kInsert,
        kDelete,
        kWrite,
        kSetLength
    } kind;
    uint32_t position;
    uint32_t count;
    char fill;
};

// Splits the 60,000-byte segment (70,000 bytes), deletes across the join, overwrites past
// the end, cuts and grows the length.
constexpr SEdit kEdits[] = {
    {SEdit::kInsert, 30000, 10000, 'i'}, {SEdit::kDelete, 64000, 9000, 0}, {SEdit::kWrite, 60950, 300, 'w'},
    {SEdit::kInsert, 0, 100, 'j'},       {SEdit::kSetLength, 0, 50000, 0}, {SEdit::kSetLength, 0, 50200, 0},
};

// The edit's bytes are made by the caller, outside the armed calls.
void Apply(TInsertFile32& f, const SEdit& e, const std::string& data) {
    f.Seek(e.position, 0, 0, true);
    switch (e.kind) {
        case SEdit::kInsert: f.Insert(data.data(), e.count, 0); break;
        case SEdit::kDelete: f.Delete(e.count, 0); break;
        case SEdit::kWrite: f.Write(data.data(), e.count, 0); break;
        case SEdit::kSetLength: f.SetLength(e.count, 0); break;
    }
}

void ApplyToModel(std::string& model, const SEdit& e) {
    switch (e.kind) {
        case SEdit::kInsert: model.insert(e.position, std::string(e.count, e.fill)); break;
        case SEdit::kDelete: model.erase(e.position, e.count); break;
        case SEdit::kWrite:
            if (model.size() < e.position + e.count) model.resize(e.position + e.count);
            model.replace(e.position, e.count, std::string(e.count, e.fill));
            break;
        case SEdit::kSetLength: model.resize(e.count, '\0'); break;
    }
}

// Equal contents, or where they part (the contents are too long to print).
testing::AssertionResult Same(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size() << ", first difference at "
                                       << i;
}

class InsertFileOutOfMemory : public TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/doc.xml";
        std::mt19937 rng(5);
        oldContent = RandomBytes(rng, 60000);
    }

    std::string path;
    std::string oldContent;
};

TEST_P(InsertFileOutOfMemory, EveryAllocationFailingEndsCleanly) {
    const bool persistent = GetParam();
    std::string newContent = oldContent;
    for (const SEdit& e : kEdits) ApplyToModel(newContent, e);

    bool fired = true;
    uint64_t n = 1;
    for (; fired && n < 20000; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << (persistent ? " and later" : " only"));
        WriteFile(path, oldContent);
        auto f = NewFile(false);
        std::string model = oldContent;
        bool opened = false;
        bool raised = false;
        bool committed = false;
        int edits = 0;
        {
            // Only the insert file's own calls are armed: the test's strings and model
            // allocate while the failure is suspended.
            alloc_failure::CFailNth fail(n, persistent);
            try {
                opened = f->Open(U16(path), kOpenFlags, nullptr, false, 0);
                fail.Suspend();
                if (opened) {
                    for (const SEdit& e : kEdits) {
                        const std::string data(e.count, e.fill);
                        fail.Resume();
                        Apply(*f, e, data);
                        fail.Suspend();
                        ApplyToModel(model, e);
                        ++edits;
                    }
                    fail.Resume();
                    f->Close(0);
                    fail.Suspend();
                    committed = true;
                }
            } catch (const CVLMemoryException&) {
                raised = true;
            } catch (const std::bad_alloc&) {
                raised = true;
            } catch (const CVLFileException& e) {
                // No memory to sync the folder after the rename: saved, durability unknown,
                // and the object is clean.
                EXPECT_EQ(e.Cause(), kCauseSavedDurabilityUnknown);
                EXPECT_FALSE(f->IsModified());
                committed = true;
            }
            fail.Suspend();
            fired = fail.Fired();
        }
        SCOPED_TRACE(testing::Message() << edits << " edits done");
        if (!fired) {
            EXPECT_TRUE(opened && committed && !raised);
        }
        const std::string target = ReadFile(path);
        EXPECT_TRUE(target == oldContent || target == newContent);
        if (committed) {
            EXPECT_TRUE(Same(target, newContent));
            f->Close(0);  // after "durability unknown" a second Close only closes
            EXPECT_FALSE(f->IsOpen());
        } else if (opened && f->IsOpen()) {
            if (f->IsFailed()) {
                // A half-made edit: it must never reach the target.
                EXPECT_THROW(f->Close(0), CVLFileException);
                f->Abort(0);
                EXPECT_TRUE(Same(ReadFile(path), oldContent));
            } else {
                // The failed step changed nothing: the edits that returned are all there,
                // and the commit (with memory again) writes them.
                EXPECT_EQ(f->CheckInvariants(), "");
                EXPECT_TRUE(Same(ReadAll(*f), model));
                f->Close(0);
                EXPECT_TRUE(Same(ReadFile(path), model));
            }
        } else {
            EXPECT_FALSE(f->IsOpen());
            EXPECT_TRUE(Same(target, oldContent));
        }
        f.reset();
        ExpectCleanFolders(oldContent);
        if (HasFailure()) break;
    }
    EXPECT_FALSE(fired) << "no run without a failure within " << n << " allocations";
    // The hook really counts: the operation makes more than a handful of allocations.
    EXPECT_GT(n, 10u);
}

INSTANTIATE_TEST_SUITE_P(Modes, InsertFileOutOfMemory, ::testing::Values(false, true));

}  // namespace
