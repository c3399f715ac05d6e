// Edits of the insert file against a std::string model, and the exact segment layouts
// that splits, deletes and balancing produce.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/Exceptions/VLException.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

using namespace insertfile_test;

namespace {

// --- a random sequence of edits against a std::string, in every cache and I/O mode

struct ModelCase {
    // Passed to NewFile as its second argument, beside growable; the five instances below cover
    // each pair of the two flags, with the unbuffered fixed-cache pair run twice under different
    // seeds.
    bool buffered;
    bool growable;
    uint32_t seed;
};

class InsertFileModel : public TempDirTest, public ::testing::WithParamInterface<ModelCase> {};

// Runs 1500 random steps on a 150,000-byte file and repeats each on a std::string. After every
// step it checks the length and CheckInvariants, so a divergence is caught at the step that caused
// it.
TEST_P(InsertFileModel, RandomEditsMatchStringModel) {
    const ModelCase c = GetParam();
    std::mt19937 rng(c.seed);
    std::string model = RandomBytes(rng, 150000);
    const std::string path = dir + "/doc.bin";
    WriteFile(path, model);
    auto f = NewFile(c.growable, c.buffered);
    ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));

    // Mostly small edits, now and then one that spans several segments.
    auto size = [&] { return rng() % 8 == 0 ? 1 + rng() % 150000 : 1 + rng() % 300; };
    for (int step = 0; step < 1500; ++step) {
        const uint32_t len = static_cast<uint32_t>(model.size());
        // pos ranges over 0..len inclusive, so edits at the very end of the file are drawn too.
        const uint32_t pos = rng() % (len + 1);
        ASSERT_EQ(f->Seek(pos, 0, 0, true), pos);
        // Ops 0-2 insert, 3-4 delete, 5 overwrites, 6 replaces, 7 reads, 8 sets the length and 9
        // compares the whole content.
        int op = static_cast<int>(rng() % 10);
        // Past 500,000 bytes every step deletes, so inserts of up to 150,000 bytes cannot grow the
        // file without bound.
        if (len > 500000) op = 3;  // keep the file of moderate size
        switch (op) {
            case 0:
            case 1:
            case 2: {
                const std::string data = RandomBytes(rng, size());
                f->Insert(data.data(), static_cast<uint32_t>(data.size()), 0);
                model.insert(pos, data);
                ASSERT_EQ(f->GetPosition(0), pos + data.size());
                break;
            }
            case 3:
            case 4: {
                const uint32_t n = size();
                f->Delete(n, 0);
                // std::string::erase clamps the count to what lies after pos, so a delete reaching
                // past the end is expected to stop at the end.
                model.erase(pos, n);
                ASSERT_EQ(f->GetPosition(0), pos);
                break;
            }
            case 5: {
                const std::string data = RandomBytes(rng, size());
                f->Write(data.data(), static_cast<uint32_t>(data.size()), 0);
                // Write overwrites what exists and appends the rest. With len 100, pos 90 and 30
                // bytes, 10 bytes are replaced and the file grows to 120.
                model.replace(pos, std::min<size_t>(data.size(), len - pos), data);
                ASSERT_EQ(f->GetPosition(0), pos + data.size());
                break;
            }
            case 6: {
                // The old length and the new data are each empty a third of the time, so Replace
                // also runs as a pure insert, a pure delete and a no-op.
                const uint32_t old = rng() % 3 == 0 ? 0 : size();
                const std::string data = RandomBytes(rng, rng() % 3 == 0 ? 0 : size());
                f->Replace(old, data.data(), static_cast<uint32_t>(data.size()), 0);
                model.replace(pos, std::min<size_t>(old, len - pos), data);
                ASSERT_EQ(f->GetPosition(0), pos + data.size());
                break;
            }
            case 7: {
                const uint32_t n = size();
                // The buffer is pre-filled with 0x55 so that the check below can see Read zero the
                // part past the end. At pos len-40 with n 300, got is 40 and the other 260 bytes
                // must be zero.
                std::string buf(n, '\x55');
                const uint32_t got = f->Read(buf.data(), n, 0);
                const uint32_t expected = std::min(n, len - pos);
                ASSERT_EQ(got, expected);
                ASSERT_EQ(buf.substr(0, got), model.substr(pos, got));
                ASSERT_EQ(buf.substr(got), std::string(n - got, '\0'));
                ASSERT_EQ(f->GetPosition(0), pos + got);
                break;
            }
            case 8: {
                // The new length lies in 0..len+69999, so the file is cut about as often as it is
                // padded with NUL bytes. The position is checked only when the length really
                // changed.
                const uint32_t newLength = rng() % (len + 70000);
                f->SetLength(newLength, 0);
                model.resize(newLength, '\0');
                if (newLength != len) {
                    ASSERT_EQ(f->GetPosition(0), newLength);
                }
                break;
            }
            default: ASSERT_EQ(ReadAll(*f), model) << "step " << step;
        }
        ASSERT_EQ(f->GetLength(0), model.size()) << "step " << step << " op " << op;
        ASSERT_EQ(f->CheckInvariants(), "") << "step " << step << " op " << op;
    }
    ASSERT_EQ(ReadAll(*f), model);
    f->Close(0);
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(ReadFile(path), model);
    // The working file and the commit's backup names are all gone.
    EXPECT_TRUE(ListFolder(work).empty());
    // Only the document and the tmp folder remain, so the commit left no extra names beside the
    // target.
    EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"doc.bin", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(CacheAndIoModes, InsertFileModel,
                         ::testing::Values(ModelCase{false, false, 1}, ModelCase{false, true, 2},
                                           ModelCase{true, false, 3}, ModelCase{true, true, 4},
                                           ModelCase{false, false, 5}));

// --- exact layouts

class InsertFileLayout : public TempDirTest {
protected:
    // Opens a file of `size` bytes with content from `model`.
    std::unique_ptr<TInsertFile32> OpenSized(uint32_t size, std::string* model) {
        // Seeding with the size makes each size's content reproducible.
        std::mt19937 rng(size);
        *model = RandomBytes(rng, size);
        path = dir + "/doc.bin";
        WriteFile(path, *model);
        auto f = NewFile();
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a void-returning
        // function.
        EXPECT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
        return f;
    }
    std::string path;
};

TEST_F(InsertFileLayout, OpenCutsTheFileIntoFullSegments) {
    const struct {
        uint32_t size;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {0, {0}}, {1, {1}}, {65536, {65536}}, {65537, {65536, 1}}, {150000, {65536, 65536, 18928}},
    };
    // Open cuts a file into 65,536-byte segments with the remainder last. For example, 150,000 = 2
    // x 65,536 + 18,928. An empty file still gets one segment of length 0.
    for (const auto& c : cases) {
        std::string model;
        auto f = OpenSized(c.size, &model);
        EXPECT_EQ(f->GetSegmentLengths(), c.lengths) << c.size;
        // The working file is (records) x 65,536 bytes long.
        EXPECT_EQ(f->CheckInvariants(), "") << c.size;
        EXPECT_EQ(ReadAll(*f), model);
    }
}

struct SplitCase {
    const char* name;
    uint32_t fileSize;
    uint32_t position;
    uint32_t count;
    std::vector<uint32_t> lengths;
};

class InsertFileSplit : public InsertFileLayout, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(InsertFileSplit, InsertSpreadsBytesEvenly) {
    const SplitCase& c = GetParam();
    std::string model;
    auto f = OpenSized(c.fileSize, &model);
    std::mt19937 rng(7);
    const std::string data = RandomBytes(rng, c.count);
    ASSERT_EQ(f->Seek(c.position, 0, 0, true), c.position);
    f->Insert(data.data(), c.count, 0);
    model.insert(c.position, data);
    // Compared exactly, so any change to how Insert splits and spreads bytes shows up here.
    EXPECT_EQ(f->GetSegmentLengths(), c.lengths);
    EXPECT_EQ(f->GetPosition(0), c.position + c.count);
    EXPECT_EQ(f->CheckInvariants(), "");
    EXPECT_EQ(ReadAll(*f), model);
    f->Close(0);
    EXPECT_EQ(ReadFile(path), model);
}

// Worked numbers: 65,536 + 1 gives 65,537 bytes, split 32,769 and 32,768. 60,000 + 200,000 =
// 260,000 bytes spread as 4 x 65,000. 100 + 70,000 = 70,100 bytes split 2 x 35,050. 60,000 + 5,536
// exactly fills one segment, so no split happens.
INSTANTIATE_TEST_SUITE_P(Cases, InsertFileSplit,
                         ::testing::Values(
                             // A new 1-byte segment, then evened out with its full neighbour.
                             SplitCase{"OneByteAtEndOfFullSegment", 65536, 65536, 1, {32769, 32768}},
                             SplitCase{"OneByteAtStartOfFullSegment", 65536, 0, 1, {32769, 32768}},
                             SplitCase{"BigInsertIntoMiddle", 60000, 30000, 200000, {65000, 65000, 65000, 65000}},
                             SplitCase{"SeventyThousandIntoTinySegment", 100, 50, 70000, {35050, 35050}},
                             SplitCase{"FitsInOneSegment", 60000, 100, 5536, {65536}},
                             SplitCase{"IntoEmptyFile", 0, 0, 65537, {32769, 32768}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

struct DeleteCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> deletes;  // {position, count}
    std::vector<uint32_t> lengths;
};

class InsertFileDelete : public InsertFileLayout, public ::testing::WithParamInterface<DeleteCase> {};

// Starts from three full segments (196,608 bytes). Each delete is checked for invariants and
// cursor position before the next one runs, so multi-step cases test the layout each step leaves
// behind.
TEST_P(InsertFileDelete, DeleteFreesCutsAndBalances) {
    const DeleteCase& c = GetParam();
    std::string model;
    auto f = OpenSized(3 * 65536, &model);
    for (const auto& [pos, count] : c.deletes) {
        ASSERT_EQ(f->Seek(pos, 0, 0, true), pos);
        f->Delete(count, 0);
        model.erase(pos, count);
        EXPECT_EQ(f->GetPosition(0), pos);
        ASSERT_EQ(f->CheckInvariants(), "");
    }
    EXPECT_EQ(f->GetSegmentLengths(), c.lengths);
    EXPECT_EQ(ReadAll(*f), model);
    f->Close(0);
    EXPECT_EQ(ReadFile(path), model);
}

// Worked traces follow. SpansThreeThenEvensOut keeps 10,000 bytes of the first segment and 60,000
// of the last; 70,000 exceeds 65,536, so they even out at 35,000 each. In EqualNeighbours the
// steps leave segments of 40,000, 65,536 and 40,000, then the middle one shrinks to 10,000 and
// joins the previous one, giving 50,000. TooBigToMerge leaves a 10,000-byte middle segment; with
// the previous one that would make 75,536, so the two even out at 37,768 each. PastTheEnd deletes
// only the 608 bytes that exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertFileDelete,
    ::testing::Values(
        // The first segment's tail is cut, the middle one freed, the last shortened; the
        // cut segment (10,000 bytes) then evens out with, or merges into, the last.
        DeleteCase{"SpansThreeThenEvensOut", {{10000, 126608}}, {35000, 35000}},
        DeleteCase{"SpansThreeThenMerges", {{10000, 136608}}, {60000}},
        // A short middle segment goes to its smaller neighbour, the previous one on a tie.
        DeleteCase{"EqualNeighboursMergeIntoPrevious", {{0, 25536}, {105536, 25536}, {40000, 55536}}, {50000, 40000}},
        DeleteCase{"SmallerNextNeighbourTakesIt", {{0, 25536}, {105536, 35536}, {40000, 55536}}, {40000, 40000}},
        DeleteCase{"TooBigToMergeIsEvenedOut", {{65636, 55536}}, {37768, 37768, 65536}},
        DeleteCase{"WholeFile", {{0, 3 * 65536}}, {0}},
        DeleteCase{"PastTheEndIsCut", {{196000, 5000}}, {65536, 65536, 64928}},
        DeleteCase{"AtTheEndDoesNothing", {{196608, 10}}, {65536, 65536, 65536}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// --- reads, seeks and lengths at the edges

TEST_F(InsertFileLayout, ReadsAtTheEndZeroFill) {
    std::string model;
    auto f = OpenSized(1000, &model);
    char buf[100];
    // On a 1000-byte file, a 100-byte read from 960 returns 40 bytes, zeroes the other 60 and
    // leaves the cursor at 1000.
    ASSERT_EQ(f->Seek(960, 0, 0, true), 960u);
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(f->Read(buf, 100, 0), 40u);
    EXPECT_EQ(std::string(buf, 40), model.substr(960));
    EXPECT_EQ(std::string(buf + 40, 60), std::string(60, '\0'));
    EXPECT_EQ(f->GetPosition(0), 1000u);
    std::memset(buf, 0x55, sizeof buf);
    // At the end a read returns 0 and zeroes the whole buffer.
    EXPECT_EQ(f->Read(buf, 100, 0), 0u);
    EXPECT_EQ(std::string(buf, 100), std::string(100, '\0'));
    EXPECT_EQ(f->Read(buf, 0, 0), 0u);
}

TEST_F(InsertFileLayout, EmptyFileReadsNothing) {
    std::string model;
    auto f = OpenSized(0, &model);
    char buf[10];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(f->Read(buf, 10, 0), 0u);
    EXPECT_EQ(std::string(buf, 10), std::string(10, '\0'));
}

TEST_F(InsertFileLayout, SeekRefusesWhatLiesOutside) {
    std::string model;
    auto f = OpenSized(100, &model);
    // As the calls below show, false counts the offset backwards from the origin (0 start, 1
    // current, 2 end), and true counts it forwards. A backward seek from the start is refused even
    // for offset 0, and a refusal returns kSeekFailed and leaves the position alone.
    EXPECT_EQ(f->Seek(0, 0, 0, false), TInsertFile32::kSeekFailed);
    ASSERT_EQ(f->Seek(3, 0, 0, true), 3u);
    EXPECT_EQ(f->Seek(5, 1, 0, false), TInsertFile32::kSeekFailed);
    EXPECT_EQ(f->GetPosition(0), 3u);
    EXPECT_EQ(f->Seek(2, 1, 0, false), 1u);
    EXPECT_EQ(f->Seek(10, 2, 0, false), 90u);
    EXPECT_EQ(f->Seek(0, 2, 0, true), 100u);
    // A forward seek past the end throws instead of returning kSeekFailed. The position check
    // below shows that the throw does not move the cursor.
    EXPECT_THROW(f->Seek(101, 0, 0, true), CVLFileException);
    EXPECT_THROW(f->Seek(1, 2, 0, true), CVLFileException);
    EXPECT_EQ(f->GetPosition(0), 100u);
}

TEST_F(InsertFileLayout, SetLengthAppendsZerosOrCuts) {
    std::string model;
    auto f = OpenSized(1000, &model);
    // Growing from 1,000 to 200,000 bytes appends zeros across several new segments and moves the
    // cursor to the new end.
    f->SetLength(200000, 0);
    model.resize(200000, '\0');
    EXPECT_EQ(f->GetPosition(0), 200000u);
    EXPECT_EQ(ReadAll(*f), model);
    f->SetLength(500, 0);
    model.resize(500);
    EXPECT_EQ(f->GetPosition(0), 500u);
    // Cutting back to 500 bytes leaves a single 500-byte segment.
    EXPECT_EQ(f->GetSegmentLengths(), std::vector<uint32_t>{500});
    EXPECT_EQ(ReadAll(*f), model);
    EXPECT_EQ(f->CheckInvariants(), "");
}

TEST_F(InsertFileLayout, GrowableCacheAddsSlotsInsteadOfEvicting) {
    for (bool growable : {false, true}) {
        std::string model;
        std::mt19937 rng(3);
        model = RandomBytes(rng, 5 * 65536);
        path = dir + "/doc.bin";
        WriteFile(path, model);
        auto f = NewFile(growable);
        ASSERT_TRUE(f->Open(U16(path), kOpenFlags, nullptr, false, 0));
        char c;
        // Each read touches the first byte of a different 65,536-byte segment, so five segments
        // compete for the fixed cache's four slots. The growable cache adds slots instead of
        // evicting one.
        for (uint32_t i = 0; i < 5; ++i) {
            ASSERT_EQ(f->Seek(i * 65536, 0, 0, true), i * 65536);
            ASSERT_EQ(f->Read(&c, 1, 0), 1u);
        }
        EXPECT_EQ(f->GetCacheSlotCount(), growable ? 8 : 4);
        EXPECT_EQ(f->CheckInvariants(), "");
        EXPECT_EQ(ReadAll(*f), model);
    }
}

}  // namespace
