// TempBuffer growth, shrinking, editing and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "VLLib/Source/Buffer32/TempBuffer.h"
#include "VLLib/Source/Exceptions/VLException.h"

namespace {

std::string Content(const TempBuffer& b) {
    // A buffer that has never allocated has null data and reads as empty.
    return b.GetData() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength()) : std::string();
}

void ExpectTerminated(const TempBuffer& b) {
    ASSERT_NE(b.GetData(), nullptr);
    // A zero byte is kept after the content, so length stays below capacity, and capacity is a
    // multiple of 256.
    EXPECT_LT(b.GetLength(), b.GetCapacity());
    EXPECT_EQ(b.GetCapacity() % 256, 0);
    EXPECT_EQ(b.GetData()[b.GetLength()], 0);
}

TEST(TempBuffer, GrowthTable) {
    // {bytes appended in one go to a new buffer, capacity expected}
    const std::pair<int, int> cases[] = {{1, 256}, {255, 256}, {256, 512}, {511, 512}, {512, 768}, {5000, 5120}};
    for (auto [n, cap] : cases) {
        TempBuffer b;
        const std::string data(n, 'q');
        EXPECT_EQ(b.Append(data.data(), n), n);
        EXPECT_EQ(b.GetCapacity(), cap) << n;
        EXPECT_EQ(Content(b), data);
        ExpectTerminated(b);
    }
    TempBuffer b;
    // Appending one byte at a time reaches the same step: the 256th byte moves capacity from 256
    // to 512.
    for (int i = 0; i < 255; ++i) b.AppendByte('a');
    EXPECT_EQ(b.GetCapacity(), 256);
    b.AppendByte('b');
    EXPECT_EQ(b.GetCapacity(), 512);
}

TEST(TempBuffer, ShrinkOnlyWithFlag) {
    for (bool shrink : {true, false}) {
        TempBuffer b(shrink);
        // 8000 plus the terminator rounds up to 32 x 256 = 8192.
        b.Reserve(8000);
        EXPECT_EQ(b.GetCapacity(), 8192);
        b.Clear();
        b.AppendByte('x');
        // Only a shrinking buffer gives store back on the next append after Clear; the other keeps
        // 8192.
        EXPECT_EQ(b.GetCapacity(), shrink ? 256 : 8192);
        EXPECT_EQ(Content(b), "x");
    }
    // Delete gives back spare store on a shrinking buffer.
    TempBuffer b;
    const std::string big(8000, 'z');
    b.Append(big.data(), 8000);
    b.Delete(10, 7990);
    EXPECT_EQ(Content(b), std::string(10, 'z'));
    EXPECT_EQ(b.GetCapacity(), 256);
}

TEST(TempBuffer, InsertDeleteAndBadPositions) {
    TempBuffer b;
    b.AppendString("0123456789");
    b.Delete(5, 100);  // cut to what is there
    EXPECT_EQ(Content(b), "01234");
    b.InsertByte(5, 'E');  // at the length: appends
    b.InsertByte(0, 'S');
    b.Insert(3, "--", 2);
    EXPECT_EQ(Content(b), "S01--234E");
    ExpectTerminated(b);
    // With length 9, positions -1 and 10 lie outside 0..9, the range where inserts are accepted.
    for (int pos : {-1, 10}) {
        EXPECT_THROW(b.InsertByte(pos, 'x'), CVLStringException);
        EXPECT_THROW(b.Insert(pos, "x", 1), CVLStringException);
        EXPECT_THROW(b.Delete(pos, 1), CVLStringException);
    }
    EXPECT_EQ(Content(b), "S01--234E");
    try {
        b.Delete(11, 1);
        FAIL() << "a delete beyond the end raised nothing";
    } catch (const CVLStringException& e) {
        // rfind with position 0 equals 0 only when the report starts with this text.
        EXPECT_EQ(std::string(e.Report()).rfind("TempBuffer: Invalid Buffer Access\r\nError ", 0), 0u);
    }
    b.Insert(2, nullptr, 3);  // ignored
    b.Insert(2, "x", 0);
    b.Delete(2, 0);
    EXPECT_EQ(Content(b), "S01--234E");
}

TEST(TempBuffer, IgnoredArguments) {
    TempBuffer b;
    EXPECT_EQ(b.Append(nullptr, 5), 0);
    EXPECT_EQ(b.Append("abc", 0), 0);
    EXPECT_EQ(b.Append("abc", -1), 0);
    EXPECT_EQ(b.GetData(), nullptr);
    b.SetLength(-1);
    b.SetLengthClamped(-1);
    EXPECT_EQ(b.GetLength(), 0);
}

TEST(TempBuffer, SetLengthForms) {
    TempBuffer b;
    b.Reserve(300);  // capacity 512
    ASSERT_EQ(b.GetCapacity(), 512);
    // The requested 1000 is cut to the capacity 512, and the capacity then grows to 768 to keep
    // room for the terminator.
    b.SetLengthClamped(1000);
    EXPECT_EQ(b.GetLength(), 512);
    EXPECT_EQ(b.GetCapacity(), 768);
    ExpectTerminated(b);

    TempBuffer c;
    // 600 plus the terminator rounds up to 768.
    c.SetLength(600);
    EXPECT_EQ(c.GetLength(), 600);
    EXPECT_EQ(c.GetCapacity(), 768);
    // Newly grown store is zeroed: nothing old leaks into a message.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(c.GetData()[i], 0) << i;
    std::memset(c.GetData(), 'y', 600);
    c.SetLength(2);
    c.SetLength(700);  // within the store: keeps what the store held
    EXPECT_EQ(c.GetData()[100], 'y');
    // GetBuffer grows the store without changing the length, and the content it held survives the
    // move.
    uint8_t* p = c.GetBuffer(5000);
    EXPECT_GE(c.GetCapacity(), 5000);
    EXPECT_EQ(c.GetLength(), 700);
    EXPECT_EQ(p[0], 'y');
}

TEST(TempBuffer, AssignmentAndSelfAppend) {
    TempBuffer a(false), empty(true);
    a.AppendString("hello");
    TempBuffer& alias = a;
    a = alias;  // self-assignment keeps the data
    EXPECT_EQ(Content(a), "hello");
    // Assignment also copies the shrink flag of the source.
    a = empty;
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_TRUE(a.IsShrinking());
    TempBuffer c;
    c.AppendString("abcdefgh");
    // Appending and inserting the buffer's own bytes across a reallocation.
    // Every byte is checked: a copy from the freed store would keep the length right.
    std::string model = "abcdefgh";
    for (int i = 0; i < 8; ++i) {
        const int capacity = c.GetCapacity();
        // The source is the buffer's own store, so the bytes must be read before the old store is
        // freed; 8 doublings of 8 bytes end at 2048 = 8 x 256.
        c.Append(c.GetData(), c.GetLength());
        model += model;
        ASSERT_EQ(Content(c), model) << "doubling " << i << " from capacity " << capacity;
    }
    EXPECT_EQ(c.GetLength(), 8 * 256);
    // Inserting its own bytes, before and after the insertion point, across a reallocation.
    for (int pos : {4, 0, static_cast<int>(model.size()) - 3}) {
        // Five bytes more than the free space, so each insert moves the store.
        const int count = c.GetCapacity() - c.GetLength() + 5;  // always reallocates
        // For positions 4 and 0 the source starts at the insertion point; for the last position it
        // starts at 1, before it.
        const int from = pos > 100 ? 1 : pos;  // the source lies before or after the point
        ASSERT_LE(from + count, static_cast<int>(model.size()));
        c.Insert(pos, c.GetData() + from, count);
        model.insert(static_cast<size_t>(pos), model.substr(static_cast<size_t>(from), static_cast<size_t>(count)));
        ASSERT_EQ(Content(c), model) << "insert at " << pos;
    }
    ExpectTerminated(c);
}

TEST(TempBuffer, RandomEditsMatchString) {
    std::mt19937 rng(7);
    TempBuffer b;
    std::string model;
    for (int step = 0; step < 5000; ++step) {
        const int op = rng() % 4;
        // Positions run from 0 through the length, so inserts at the end are covered.
        const int pos = model.empty() ? 0 : static_cast<int>(rng() % (model.size() + 1));
        std::string data(rng() % 700, static_cast<char>('a' + rng() % 26));
        switch (op) {
            case 0:
                b.Append(data.data(), static_cast<int>(data.size()));
                model += data;
                break;
            case 1:
                b.Insert(pos, data.data(), static_cast<int>(data.size()));
                model.insert(pos, data);
                break;
            case 2: {
                const int n = static_cast<int>(rng() % 900);
                // Counts past the end are cut to what is there, as std::string::erase does.
                b.Delete(pos, n);
                model.erase(pos, n);
                break;
            }
            case 3:
                // Clear runs in about one step of 200.
                if (rng() % 50 == 0) {
                    b.Clear();
                    model.clear();
                }
                break;
        }
        ASSERT_EQ(Content(b), model) << step;
        // The terminator is checked whenever the buffer has allocated store.
        if (b.GetData()) {
            ASSERT_EQ(b.GetData()[b.GetLength()], 0);
        }
    }
}

}  // namespace
