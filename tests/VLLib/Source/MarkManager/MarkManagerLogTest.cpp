// The mark diagnostics log: manager numbers (and a manager beyond them), id tagging, trace
// and error lines, error-detail records, the error message on standard error, and every
// code of the consistency check on a block broken on purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "MarkTestSupport.h"
#include "VLLib/Source/MarkManager/MarkManager.h"
#include "VLLib/Source/MarkManager/MarkManagerLog.h"

namespace {

// Collects the records the log hands out.
class RecordSink : public IMarkErrorDetailSink {
public:
    // One AddRecord call's arguments, with the bytes copied into a vector so they stay valid after
    // the log's buffer goes away.
    struct Record {
        std::string name;
        uint32_t reserved;
        std::vector<uint8_t> bytes;
    };
    // Keeps every record in arrival order and returns 1000 plus the new record count as its
    // handle, so the first record gets 1001 and the fourth 1004, which
    // TaggedIdsCatchTheWrongManager expects ErrorDetailHandles to list.
    uintptr_t AddRecord(const char* name, uint32_t reserved, const uint8_t* bytes, uint32_t size) override {
        records.push_back({name, reserved, std::vector<uint8_t>(bytes, bytes + size)});
        return 1000 + records.size();
    }
    // Reads four bytes from `at` as a little-endian 32-bit value, so bytes 4, 3, 2, 1 give
    // 0x01020304; only the top byte is cast before its 24-bit shift so it cannot land in an int's
    // sign bit. There is no bounds check: `at + 3` must lie inside the record.
    static uint32_t U32(const Record& r, size_t at) {
        return r.bytes[at] | r.bytes[at + 1] << 8 | r.bytes[at + 2] << 16 |
               static_cast<uint32_t>(r.bytes[at + 3]) << 24;
    }
    // Takes the 32-bit value at offset 276 of each record, where Encode puts the error code; a
    // multiset keeps repeats and ignores order, so two reports of code 18 count twice.
    std::multiset<uint32_t> Codes() const {
        std::multiset<uint32_t> out;
        for (const Record& r : records) out.insert(U32(r, 276));
        return out;
    }
    std::vector<Record> records;
};

// Lower-case hex with no prefix, the form the tests expect for the output pointer in an ERRGMA
// line.
std::string ToHex(uintptr_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%jx", static_cast<uintmax_t>(v));
    return buf;
}

// Each test gets its own temporary folder and trace path, a new log and an empty record sink.
class MarkLogTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the template in place and creates the folder. TMPDIR is used
    // only when it is set and not empty, otherwise /tmp. The trace file is only a path until a
    // test opens it.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/marklogXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        trace = dir + "/trace.txt";
    }
    // The log is released before its trace file is unlinked. rmdir removes only an empty folder,
    // so any other file a test leaves there keeps the folder.
    void TearDown() override {
        log.reset();
        unlink(trace.c_str());
        rmdir(dir.c_str());
    }
    // Flushes first so lines still held by the log are in the file, then returns the whole file.
    std::string ReadTrace() {
        log->Flush();
        std::ifstream in(trace, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir, trace;
    // Managers hold the raw log.get() pointer, so each test must destroy its managers before
    // TearDown resets this log.
    std::unique_ptr<CMarkManagerLog> log = std::make_unique<CMarkManagerLog>();
    RecordSink sink;
};

// The trace file is open but no options are set. Three valid operations and a bad delete of mark 0
// then write only the start and end lines, and no error code is recorded.
TEST_F(MarkLogTest, NewLogDoesNothing) {
    ASSERT_EQ(log->OpenTraceFile(trace), 0);
    {
        CMarkManager m(u"quiet", log.get());
        ASSERT_EQ(m.CreateMark(5, 0x14), 1);
        ASSERT_TRUE(m.ShiftMarks(0, 3));
        m.DeleteMark(1);
        m.DeleteMark(0);
    }
    // Only the start and end lines: no options, no switches.
    EXPECT_EQ(ReadTrace(),
              "MMSTART: Mark Manager 0 start.\t\tDescr quiet.\nMMEND: Mark Manager 0 end.\t\tDescr. quiet.\n");
    EXPECT_EQ(log->LastErrorCode(), 0u);
}

TEST_F(MarkLogTest, TraceLinesAndLastOperation) {
    ASSERT_EQ(log->OpenTraceFile(trace), 0);
    log->SetOptions(0x01);
    log->Settings().writeTraceLines = true;
    {
        CMarkManager m(u"XML_MM", log.get());
        ASSERT_EQ(m.CreateMark(100, 0x14), 1);
        ASSERT_EQ(m.CreateMark(7, 0x00), 2);
        // LastOperation takes a manager number; its snapshot is of the latest operation, the
        // create at 7.
        const SMarkLastOperation create = log->LastOperation(0);
        EXPECT_EQ(create.kind, 1u);
        EXPECT_EQ(create.p1, 7u);
        EXPECT_EQ(create.p2, 0x08u);
        ASSERT_TRUE(m.ShiftMarks(100, -5));
        m.DeleteMark(1);
        // Four operations so far: two creates, one shift and one delete.
        EXPECT_EQ(log->LastOperation(0).operationCount, 4u);
        EXPECT_EQ(log->LastManager(), 0);
        EXPECT_EQ(log->ManagerName(0), u"XML_MM");
    }
    // Each line is the manager number, then the operation kind (1 create, 4 shift, 2 delete, as in
    // LastOperation.kind), then the parameters. Flags are written in decimal, so 0x14 shows as 20
    // and the 0x00 create shows as 8; the new id follows.
    EXPECT_EQ(ReadTrace(),
              "MMSTART: Mark Manager 0 start.\t\tDescr XML_MM.\n"
              "0 1 100 20 1 0 0\n"
              "0 1 7 8 2 0 0\n"
              "0 4 100 -5 0 0\n"
              "0 2 1 0 0\n"
              "MMEND: Mark Manager 0 end.\t\tDescr. XML_MM.\n");
}

TEST_F(MarkLogTest, NumbersAndAManagerBeyondThem) {
    ASSERT_EQ(log->OpenTraceFile(trace, false), 0);
    log->SetOptions(CMarkManagerLog::kOptionTagIds);
    std::vector<std::unique_ptr<CMarkManager>> managers;
    // 128 managers take numbers 0 to 127 in order; the 129th gets -1.
    for (int i = 0; i < 128; ++i) {
        managers.push_back(std::make_unique<CMarkManager>(u"m", log.get()));
        ASSERT_EQ(managers.back()->ManagerNumber(), i);
    }
    CMarkManager extra(u"extra", log.get());
    EXPECT_EQ(extra.ManagerNumber(), -1);
    // It works, with untagged ids.
    const int32_t id = extra.CreateMark(40, 0x14);
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(extra.ShiftMarks(0, 2));
    uint32_t pos = 0;
    // The shift of 2 at 0 moves the mark from 40 to 42.
    EXPECT_TRUE(extra.GetMarkAddress(id, &pos));
    EXPECT_EQ(pos, 42u);
    EXPECT_EQ(log->LastErrorCode(), 0u);
    EXPECT_EQ(log->ManagerName(-1), u"");
    EXPECT_NE(ReadTrace().find("MMSTART: Mark Manager -1 start.\t\tDescr extra.\n"), std::string::npos);

    // Number 5 freed is the next one given.
    managers[5].reset();
    // The freed number 5 is given again, and with tagging this manager's first id is 0x05000001.
    CMarkManager again(u"again", log.get());
    EXPECT_EQ(again.ManagerNumber(), 5);
    EXPECT_EQ(again.CreateMark(3, 0x14), (5 << 24) | 1);
    // Destroys these managers before TearDown releases the log.
    managers.clear();
}

TEST_F(MarkLogTest, TaggedIdsCatchTheWrongManager) {
    log->SetOptions(CMarkManagerLog::kOptionTagIds);
    log->Settings().recordErrorDetails = true;
    log->SetErrorDetailSink(&sink);
    CMarkManager m0(u"zero", log.get());
    CMarkManager m1(u"one", log.get());
    // m0 is number 0, so its ids look untagged; m1's first id carries 1 in the top byte.
    const int32_t a = m0.CreateMark(10, 0x14);
    const int32_t b = m1.CreateMark(20, 0x14);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x01000001);
    uint32_t pos = 0;
    EXPECT_TRUE(m1.GetMarkAddress(b, &pos));
    EXPECT_EQ(pos, 20u);
    // The manager in b's top byte does not match, so m0 reports error 18 and then uses the low
    // bits as its own id 1, at 10. Each kind of call reports its own code: 21 for TestMarkFlags,
    // 22 for GetMarkFlags.
    EXPECT_TRUE(m0.GetMarkAddress(b, &pos));  // reported, then read as m0's id 1
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(log->LastErrorCode(), 18u);
    EXPECT_TRUE(m0.TestMarkFlags(b, 0x10));
    EXPECT_EQ(log->LastErrorCode(), 21u);
    EXPECT_EQ(m0.GetMarkFlags(b), 0x15u);
    EXPECT_EQ(log->LastErrorCode(), 22u);
    // Deleting another manager's id is reported and refused: m0's mark 1 stays.
    m0.DeleteMark(b);
    EXPECT_EQ(log->LastErrorCode(), 18u);
    EXPECT_TRUE(m0.GetMarkAddress(a, &pos));
    // The count includes mark 0 as well as mark 1.
    EXPECT_EQ(m0.LiveMarkCount(), 2u);
    m1.DeleteMark(b);
    EXPECT_EQ(m1.LiveMarkCount(), 1u);
    // One record per reported error, so the multiset holds 18 twice.
    EXPECT_EQ((std::multiset<uint32_t>{18, 21, 22, 18}), sink.Codes());
    EXPECT_EQ(log->ErrorDetailHandles(), (std::vector<uintptr_t>{1001, 1002, 1003, 1004}));
}

// showErrorBox prints the message on standard error, which is captured here; it is switched off
// before the later errors.
TEST_F(MarkLogTest, ErrorLinesRecordsAndStandardError) {
    ASSERT_EQ(log->OpenTraceFile(trace), 0);
    log->SetOptions(0x01);
    log->Settings().writeErrorLines = true;
    log->Settings().recordErrorDetails = true;
    log->Settings().showErrorBox = true;
    log->SetErrorDetailSink(&sink);
    CMarkManager m(u"A-very-long-manager-name", log.get());
    ASSERT_EQ(m.CreateMark(5, 0x14), 1);

    ::testing::internal::CaptureStderr();
    m.DeleteMark(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Mark Error: A mark error has occurred.  Do you wish to debug? Click Cancel if you do not want "
              "to see this message again\n");
    EXPECT_TRUE(log->ErrorLineWritten());
    log->Settings().showErrorBox = false;

    // As an unsigned id, -1 is 0xFFFFFFFF, the value record 1 holds at offset 284.
    m.DeleteMark(-1);  // counts as above the high-water id
    uint32_t place = 5;
    EXPECT_FALSE(m.GetMarkAddress(99, &place));
    // A valid id with a null output pointer is reported too: the line prints pointer 0 and the
    // record's code is 17.
    EXPECT_FALSE(m.GetMarkAddress(1, nullptr));

    const std::string text = ReadTrace();
    EXPECT_NE(
        text.find("ERRDEL: Mark Manager 0 an out of bounds Mark 0 was passed to DeleteMark, error 2, file (null), "
                  "line 0.\n"),
        std::string::npos);
    EXPECT_NE(text.find("ERRDEL: Mark Manager 0 an out of bounds Mark -1 was passed to DeleteMark, error 2, file "
                        "(null), line 0.\n"),
              std::string::npos);
    {
        // The output place's address differs from run to run.
        const std::string head =
            "ERRGMA: Mark Manager 0 LogBadGetMarkAddress() on a mark 99 out of bounds (high bound 2) "
            "or with a null pointer ";
        const std::string tail = ", optional code 0, file (null), line 0.\n";
        // Takes the text between the fixed head and tail and compares it with &place formatted by
        // ToHex.
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos);
        const size_t end = text.find(tail, at);
        ASSERT_NE(end, std::string::npos);
        const std::string hex = text.substr(at + head.size(), end - at - head.size());
        EXPECT_EQ(hex, ToHex(reinterpret_cast<uintptr_t>(&place)));
    }
    EXPECT_NE(text.find("ERRGMA: Mark Manager 0 LogBadGetMarkAddress() on a mark 1 out of bounds (high bound 2) or "
                        "with a null pointer 0, optional code 0, file (null), line 0.\n"),
              std::string::npos);

    // Four records, one for each of the two deletes and the two GetMarkAddress calls above.
    ASSERT_EQ(sink.records.size(), 4u);
    for (const auto& r : sink.records) {
        EXPECT_EQ(r.name, "Mark Exception Info");
        EXPECT_EQ(r.reserved, 0u);
        // 296 bytes: the name in 16 bytes at 0, the source file from 16, then five 32-bit fields
        // from 276 (code, three parameters, line), as the Encode test shows.
        ASSERT_EQ(r.bytes.size(), 296u);
        // The name is cut to 15 characters; the source file field is empty.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()), 16),
                  std::string("A-very-long-man") + '\0');
        // A zero byte at offset 16 means the source file string is empty.
        EXPECT_EQ(r.bytes[16], 0);
    }
    // Delete of 0: code 2, parameters (2, id, 0); GetMarkAddress: (0, id, high-water).
    EXPECT_EQ(RecordSink::U32(sink.records[0], 276), 2u);
    EXPECT_EQ(RecordSink::U32(sink.records[0], 280), 2u);
    EXPECT_EQ(RecordSink::U32(sink.records[0], 284), 0u);
    EXPECT_EQ(RecordSink::U32(sink.records[1], 284), 0xFFFFFFFFu);
    EXPECT_EQ(RecordSink::U32(sink.records[2], 276), 2u);
    EXPECT_EQ(RecordSink::U32(sink.records[2], 284), 99u);
    // High-water 2 is the id after marks 0 and 1, the same bound shown in the ERRGMA line.
    EXPECT_EQ(RecordSink::U32(sink.records[2], 288), 2u);
    EXPECT_EQ(RecordSink::U32(sink.records[3], 276), 17u);
}

TEST(MarkExceptionInfo, EncodesLittleEndianAtFixedOffsets) {
    SMarkExceptionInfo info;
    info.managerName = u"caf\u00e9";
    info.sourceFile = u"MarkBase";
    info.errorCode = 0x01020304;
    info.param1 = 5;
    info.param2 = 0xFFFFFFFF;
    info.param3 = 7;
    info.line = 273;
    const auto bytes = info.Encode();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 5), std::string("caf\xe9", 4) + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 16), 9), std::string("MarkBase") + '\0');
    EXPECT_EQ(bytes[274], 0);
    EXPECT_EQ(bytes[275], 0);
    const uint8_t tail[] = {4, 3, 2, 1, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0x11, 1, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), bytes.begin() + 276));
}

// Each consistency code, on a manager broken in one way.
TEST_F(MarkLogTest, ConsistencyCodes) {
    log->Settings().recordErrorDetails = true;
    log->SetErrorDetailSink(&sink);
    struct Case {
        const char* name;
        void (*breakIt)(CMarkManager&);
        std::multiset<uint32_t> codes;
    };
    using A = CMarkTestAccess;
    // Each case edits the manager through CMarkTestAccess. The expected codes are compared as a
    // multiset, and CheckConsistency must return the same number of failures.
    const Case cases[] = {
        {"healthy", [](CMarkManager&) {}, {}},
        {"first entry off zero", [](CMarkManager& m) { A::Entry(m, 0, 0).offset = 3; }, {5, 6, 7}},
        {"base below first entry",
         [](CMarkManager& m) {
             // Lowering the base by 4 and raising every offset by 4 leaves every position
             // unchanged, so only code 7 fires.
             A::SetBase(m, 1, A::Block(m, 1).Base() - 4);
             for (uint32_t i = 0; i < A::Block(m, 1).Count(); ++i) A::Entry(m, 1, i).offset += 4;
         },
         {7}},
        {"empty block", [](CMarkManager& m) { A::SetCount(m, 1, 0); }, {8}},
        {"negative offset",
         [](CMarkManager& m) {
             A::SetBase(m, 1, A::Block(m, 1).Base() + 0x80000000u);
             for (uint32_t i = 0; i < A::Block(m, 1).Count(); ++i) A::Entry(m, 1, i).offset += 0x80000000u;
         },
         {7, 9, 13}},  // the next block's base now lies below this one's, compared unsigned
        {"offsets out of order",
         [](CMarkManager& m) { std::swap(A::Entry(m, 0, 3).offset, A::Entry(m, 0, 4).offset); },
         {10}},
        {"gravity inside a block",
         [](CMarkManager& m) {
             A::SetFlags(m, 1, 0x15);  // marks 1 (left) and 2 (right) at 5: now right, left
             A::SetFlags(m, 2, 0x0D);
         },
         {11}},
        {"base below previous last",
         [](CMarkManager& m) { A::SetBase(m, 1, A::Block(m, 0).LastPosition() - 1); },
         {12}},
        {"base below previous base", [](CMarkManager& m) { A::SetBase(m, 2, A::Block(m, 1).Base() - 1); }, {12, 13}},
        {"gravity across blocks",
         [](CMarkManager& m) {
             const CMarkBase& b0 = A::Block(m, 0);
             const int32_t last = b0.Entry(b0.Count() - 1).id;
             const int32_t first = A::Block(m, 1).Entry(0).id;
             A::SetFlags(m, last, 0x15);
             A::SetFlags(m, first, 0x0D);
             A::SetBase(m, 1, b0.LastPosition());
             // Block 1 now starts at block 0's last position with offsets 0, 1, 2, and so on.
             // Block 0's last mark and block 1's first mark share a position with their flags
             // swapped, which gives code 14 and nothing else.
             for (uint32_t i = 0; i < A::Block(m, 1).Count(); ++i) A::Entry(m, 1, i).offset = i;
         },
         {14}},
    };
    // Marks 1 and 2 share position 5, and ids 3 to 899 sit at 30 to 8990, giving three blocks;
    // each case starts from a new manager.
    for (const Case& c : cases) {
        sink.records.clear();
        CMarkManager m(u"check", log.get());
        ASSERT_EQ(m.CreateMark(5, 0x0C), 1);
        ASSERT_EQ(m.CreateMark(5, 0x14), 2);
        for (int i = 3; i < 900; ++i) ASSERT_EQ(m.CreateMark(10 * i, 0x14), i);
        ASSERT_EQ(m.BlockCount(), 3u);
        c.breakIt(m);
        const uint32_t failures = log->CheckConsistency(m, m.ManagerNumber());
        EXPECT_EQ(sink.Codes(), c.codes) << c.name;
        EXPECT_EQ(failures, c.codes.size()) << c.name;
    }
}

// Checks after every third operation, after shifts only, and at the end; the failure is
// reported with the manager's last operation.
TEST_F(MarkLogTest, ChecksRunWhenAskedAndReportTheLastOperation) {
    ASSERT_EQ(log->OpenTraceFile(trace), 0);
    log->SetOptions(0x01);
    log->Settings().writeErrorLines = true;
    log->Settings().recordErrorDetails = true;
    log->SetErrorDetailSink(&sink);
    {
        CMarkManager m(u"periodic", log.get());
        ASSERT_EQ(m.CreateMark(50, 0x0C), 1);
        ASSERT_EQ(m.CreateMark(50, 0x14), 2);
        CMarkTestAccess::SetFlags(m, 1, 0x15);  // a harmless break: code 11
        CMarkTestAccess::SetFlags(m, 2, 0x0D);

        log->Settings().checkPeriod = 3;
        // With two creates already done, these are operations 3 to 6, and a period of 3 checks
        // twice.
        for (int i = 0; i < 4; ++i) ASSERT_GT(m.CreateMark(1000 + i, 0x14), 0);  // operations 3..6
        EXPECT_EQ(sink.records.size(), 2u);  // after operations 3 and 6 (each before it ran)
        log->Settings().checkPeriod = 0;
        log->Settings().checkAfterOperations = true;
        // With checking after operations limited to shifts, the create adds no record and the
        // shift adds the third.
        log->Settings().checkMask = kMarkOpShift;
        ASSERT_GT(m.CreateMark(2000, 0x14), 0);
        EXPECT_EQ(sink.records.size(), 2u);
        ASSERT_TRUE(m.ShiftMarks(3000, 1));
        EXPECT_EQ(sink.records.size(), 3u);
        log->Settings().checkAfterOperations = false;
        log->Settings().checkAtEnd = true;
        // The record carries the last operation before the check: create at 2000, 0x14.
        EXPECT_EQ(RecordSink::U32(sink.records[2], 280), 1u);
        EXPECT_EQ(RecordSink::U32(sink.records[2], 284), 2000u);
        EXPECT_EQ(RecordSink::U32(sink.records[2], 288), 0x14u);
        EXPECT_EQ(RecordSink::U32(sink.records[2], 276), 11u);
    }
    EXPECT_EQ(sink.records.size(), 4u);  // at the end
    // The end check runs after the shift, so this line names last operation 4 with parameters 3000
    // and 1.
    EXPECT_NE(ReadTrace().find("ERRIC: Mark Manager 0 has IC err 11:\tlast tran 4\tparam1 3000\tparam2 1\tfile "
                               "(null)\tline 0.\n"),
              std::string::npos);
}

// A missing parent folder makes OpenTraceFile return ENOENT and leaves no trace file open; the
// manager still works.
TEST_F(MarkLogTest, TraceFileThatCannotBeOpened) {
    EXPECT_EQ(log->OpenTraceFile(dir + "/missing/trace.txt"), ENOENT);
    EXPECT_FALSE(log->TraceFileOpen());
    CMarkManager m(u"no file", log.get());  // works without its trace file
    EXPECT_EQ(m.CreateMark(1, 0x14), 1);
}

}  // namespace
