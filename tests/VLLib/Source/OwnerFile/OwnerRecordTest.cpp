// The owner record: its time text (checked against Python's strftime), its bytes, and the
// user it names (checked against id(1)).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "VLLib/Source/OwnerFile/OwnerRecord.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/user_info.h"

namespace {

using nimbrel::platform::LocalDateTime;
using nimbrel::platform::Utf16ToUtf8;

// Takes its fields in the same order as Python's datetime constructor in
// TimeMatchesPythonStrftime, so the same six numbers feed both sides.
LocalDateTime At(int y, int mo, int d, int h, int mi, int s) {
    LocalDateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.dayOfWeek = 0;  // deliberately wrong: the weekday comes from the date
    return t;
}

// Runs the command through the shell and collects all of its standard output; an empty string
// comes back when popen fails, which the id(1) check treats as nothing to compare.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The valid rows show the 12-hour clock with no leading zero on the hour: hour 0 prints as 12 AM
// and hour 12 as 12 PM. February 29 in 2023, month 13, April 31, hour 24 and year 99 all give the
// same fixed text.
TEST(OwnerRecord, TimeTable) {
    const std::pair<LocalDateTime, const char*> cases[] = {
        {At(2026, 3, 3, 15, 4, 5), "3:04:05 PM Tuesday, March 3, 2026"},
        {At(2000, 1, 1, 0, 0, 0), "12:00:00 AM Saturday, January 1, 2000"},
        {At(2024, 2, 29, 12, 59, 59), "12:59:59 PM Thursday, February 29, 2024"},
        {At(1999, 12, 31, 23, 30, 1), "11:30:01 PM Friday, December 31, 1999"},
        {At(2023, 2, 29, 1, 0, 0), "Invalid DateTime"},
        {At(2026, 13, 1, 1, 0, 0), "Invalid DateTime"},
        {At(2026, 4, 31, 1, 0, 0), "Invalid DateTime"},
        {At(2026, 1, 1, 24, 0, 0), "Invalid DateTime"},
        {At(99, 1, 1, 1, 0, 0), "Invalid DateTime"},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(Utf16ToUtf8(FormatOwnerTime(t)), want);
    // The user name and the time are joined by a tab, and minutes and seconds keep two digits: 9,
    // 8, 7 becomes 9:08:07.
    EXPECT_EQ(Utf16ToUtf8(FormatOwnerText(u"reporter", At(2026, 3, 3, 9, 8, 7))),
              "reporter\t9:08:07 AM Tuesday, March 3, 2026");
}

// The fixed seed of 31 makes every run draw the same 200 times, from years 1600 to 2399. The day
// is kept to 28 or less so the date exists in every month.
TEST(OwnerRecord, TimeMatchesPythonStrftime) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    std::mt19937 rng(31);
    std::vector<LocalDateTime> times;
    std::ostringstream args;
    for (int i = 0; i < 200; ++i) {
        const int y = 1600 + static_cast<int>(rng() % 800), mo = 1 + static_cast<int>(rng() % 12);
        const int d = 1 + static_cast<int>(rng() % 28), h = static_cast<int>(rng() % 24);
        times.push_back(At(y, mo, d, h, static_cast<int>(rng() % 60), static_cast<int>(rng() % 60)));
        // Each time becomes one "y,mo,d,h,mi,s" argument; Python prints one line per argument in
        // the same order, and the lines are read back in that order.
        args << y << "," << mo << "," << d << "," << h << "," << times.back().minute << "," << times.back().second
             << " ";
    }
    // The C locale's names; %-I and %-d drop the leading zero (glibc).
    const std::string out = RunCommand(
        "LC_ALL=C python3 -c \"import sys, datetime\n"
        "for a in sys.argv[1:]:\n"
        "    print(datetime.datetime(*map(int, a.split(','))).strftime('%-I:%M:%S %p %A, %B %-d, %Y'))\" " +
        args.str());
    std::istringstream lines(out);
    for (const LocalDateTime& t : times) {
        std::string want;
        // Stops the test if Python printed fewer lines than there are times.
        ASSERT_TRUE(std::getline(lines, want));
        EXPECT_EQ(Utf16ToUtf8(FormatOwnerTime(t)), want);
    }
}

TEST(OwnerRecord, BytesAreUtf16WithATerminator) {
    // The bytes are UTF-16 little-endian plus one zero unit: five units are 10 bytes, and the
    // terminator brings the total to 12.
    const std::string bytes = EncodeOwnerRecord(u"Zoë\t1");
    EXPECT_EQ(bytes, std::string("Z\0o\0\xEB\0\t\0"
                                 "1\0\0\0",
                                 12));
    EXPECT_EQ(DecodeOwnerRecord(bytes.data(), bytes.size()), u"Zoë\t1");
    // A shorter record over a longer one: the reader stops at the terminator.
    std::string file = EncodeOwnerRecord(u"a much longer earlier record");
    const std::string now = EncodeOwnerRecord(u"short");
    file.replace(0, now.size(), now);
    EXPECT_EQ(DecodeOwnerRecord(file.data(), file.size()), u"short");
    // No terminator, an odd last byte, nothing at all.
    EXPECT_EQ(DecodeOwnerRecord("a\0b\0c", 5), u"ab");
    EXPECT_EQ(DecodeOwnerRecord(nullptr, 4), u"");
}

TEST(OwnerRecord, LongTextIsCutWithoutSplittingAPair) {
    const std::u16string longText(2000, u'x');
    std::string bytes = EncodeOwnerRecord(longText);
    // The record fills kOwnerRecordMaxUnits units, the last of which is the terminator, so
    // kOwnerRecordMaxUnits - 1 units of text remain.
    EXPECT_EQ(bytes.size(), kOwnerRecordMaxUnits * 2);
    EXPECT_EQ(DecodeOwnerRecord(bytes.data(), bytes.size()), longText.substr(0, kOwnerRecordMaxUnits - 1));
    // A pair that would straddle the cut is dropped whole.
    std::u16string pair(kOwnerRecordMaxUnits - 2, u'y');
    // The pair would need the units at kOwnerRecordMaxUnits - 2 and kOwnerRecordMaxUnits - 1, and
    // the last of those holds the terminator.
    pair += u"\U0001F600tail";
    bytes = EncodeOwnerRecord(pair);
    EXPECT_EQ(DecodeOwnerRecord(bytes.data(), bytes.size()), std::u16string(kOwnerRecordMaxUnits - 2, u'y'));
}

TEST(OwnerRecord, NamesTheRealUserAtTheClocksTime) {
    std::string name;
    ASSERT_EQ(nimbrel::platform::RealUserName(&name), 0);
    std::string id = RunCommand("id -un 2>/dev/null");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    if (!id.empty()) {
        EXPECT_EQ(name, id);
    }

    nimbrel::platform::ManualClock clock;
    clock.local = At(2026, 3, 3, 15, 4, 5);
    // The manual clock fixes the time MakeOwnerRecord reads. It is removed before the assertion,
    // so a failure does not leave it in place for later tests.
    nimbrel::platform::SetClock(&clock);
    std::string bytes;
    const bool ok = MakeOwnerRecord(&bytes);
    nimbrel::platform::SetClock(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Utf16ToUtf8(DecodeOwnerRecord(bytes.data(), bytes.size())), name + "\t3:04:05 PM Tuesday, March 3, 2026");
}

}  // namespace
