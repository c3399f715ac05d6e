// The exception family's report texts and raising.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "VLLib/Source/Exceptions/VLException.h"

// Lets a test flip the lowest bit of an exception's end marker, so FromExceptionInfo is shown a
// damaged object.
class VLExceptionTestAccess {
public:
    static void CorruptEndMarker(CVLException& e) { e.m_endMarker ^= 1; }
};

namespace {

// The report SetInfo(0x1abc, "Buffer32.cpp", 60, 2) produces: error number, file and line as
// given, the address in lower-case hex without a prefix, and a closing CRLF. Every derived report
// ends with this text.
const std::string kBase = "Error 2 occured in source file \"Buffer32.cpp\" on line 60 Address: 1abc\r\n";

TEST(VLException, BaseReport) {
    CVLException e;
    e.SetInfo(0x1abc, u"Buffer32.cpp", 60, 2);
    EXPECT_EQ(e.GetReport(), kBase);
    EXPECT_EQ(e.GetKind(), kVLExceptionBase);
    // what() exposes the same text as GetReport.
    EXPECT_STREQ(e.what(), kBase.c_str());
}

TEST(VLException, FileReports) {
    struct Case {
        std::u16string name;
        int cause, osError;
        std::string front;
    };
    // Each front is prepended to the base report. "Cause" and "OSError" appear only when nonzero,
    // cause first. An empty name reads "In an unknown file".
    const Case cases[] = {
        {u"", 0, 0, "In an unknown file "},
        {u"/tmp/a.xml", 0, 0, "While accessing file \"/tmp/a.xml\" "},
        {u"/tmp/a.xml", 3, 0, "Cause: 3 While accessing file \"/tmp/a.xml\" "},
        {u"b", 0, 28, "OSError: 28 While accessing file \"b\" "},
        {u"", -1, 5, "Cause: -1 OSError: 5 In an unknown file "},
        // Text outside Windows-1252 is stored as '?'; é is one byte there.
        {u"\u00e9\u4e2d", 0, 0, "While accessing file \"\xe9?\" "},
    };
    for (const Case& c : cases) {
        CVLFileException e(c.name, c.cause, c.osError);
        e.SetInfo(0x1abc, u"Buffer32.cpp", 60, 2);
        EXPECT_EQ(e.GetReport(), c.front + kBase);
        EXPECT_EQ(e.GetKind(), kVLExceptionFile);
    }
}

TEST(VLException, StringReports) {
    // Empty text adds nothing. Non-empty text comes first, followed by CRLF, and the kind stays
    // the base kind.
    CVLStringException empty(u"");
    empty.SetInfo(0x1abc, u"Buffer32.cpp", 60, 2);
    EXPECT_EQ(empty.GetReport(), kBase);
    CVLStringException text(u"TempBuffer: Invalid Buffer Access");
    text.SetInfo(0x1abc, u"Buffer32.cpp", 60, 2);
    EXPECT_EQ(text.GetReport(), "TempBuffer: Invalid Buffer Access\r\n" + kBase);
    EXPECT_EQ(text.GetKind(), kVLExceptionBase);
}

// "<digits> percent of memory is in use." followed by `end`.
bool StartsWithPercentLine(const std::string& r, const std::string& end) {
    // At least one leading digit is required (i > 0). compare returns 0 only when the fixed phrase
    // and its ending follow the digits directly.
    size_t i = 0;
    while (i < r.size() && r[i] >= '0' && r[i] <= '9') ++i;
    const std::string line = " percent of memory is in use." + end;
    return i > 0 && r.compare(i, line.size(), line) == 0;
}

// Memory figures depend on the machine, so only the shape is checked. The request 768 is shown in
// decimal and as hex, 300, right-aligned in a seven-character field after "0x".
TEST(VLException, MemoryReportShape) {
    CVLMemoryException e;
    e.SetRequestSize(768);
    e.SetInfo(0x10, u"Buffer32.cpp", 60, 12);
    const std::string r = e.GetReport();
    EXPECT_TRUE(StartsWithPercentLine(r, "\r\n")) << r;
    EXPECT_NE(r.find("total Kbytes of physical memory.\r\n"), std::string::npos);
    EXPECT_NE(r.find("free Kbytes of extended memory.\r\n"), std::string::npos);
    EXPECT_NE(r.find("Allocating 768 (0x    300) bytes Error 12 occured"), std::string::npos) << r;
    EXPECT_EQ(e.GetKind(), kVLExceptionMemory);

    // The short form ends its first line with a bare LF and leaves out the extended-memory line.
    e.SetExtended(false);
    const std::string shortForm = e.GetReport();
    EXPECT_TRUE(StartsWithPercentLine(shortForm, "\n")) << shortForm;
    EXPECT_EQ(shortForm.find("extended memory"), std::string::npos);
}

TEST(VLException, LongestFieldsFit) {
    // A text of 1023 characters and a source file name longer than its 259-byte field:
    // the name is cut to the field, and the whole report fits its capacity.
    CVLStringException e(std::u16string(2000, u'x'));
    e.SetInfo(0, std::u16string(400, u'f'), 1, 0);
    const std::string& r = e.GetReport();
    EXPECT_EQ(r, std::string(1023, 'x') + "\r\nError 0 occured in source file \"" + std::string(259, 'f') +
                     "\" on line 1 Address: 0\r\n");
    // Here the report is 1023 + 34 + 259 + 24 = 1340 bytes: the text, CRLF and the lead-in up to
    // the quote, the name, and the line and address tail.
    EXPECT_LT(r.size(), CVLException::kReportCapacity);
}

TEST(VLException, EachRaiseRendersItsOwnReport) {
    // Two raises of the shared out-of-memory object: each report carries its own request
    // size and never the previous report.
    std::string first, second;
    try {
        VL_RAISE_MEMORY(100);
    } catch (const CVLMemoryException& e) {
        first = e.Report();
        EXPECT_EQ(e.RequestSize(), 100u);
    }
    try {
        VL_RAISE_MEMORY(200);
    } catch (const CVLMemoryException& e) {
        second = e.Report();
        EXPECT_EQ(e.RequestSize(), 200u);
    }
    EXPECT_NE(first.find("Allocating 100 "), std::string::npos);
    EXPECT_NE(second.find("Allocating 200 "), std::string::npos);
    EXPECT_EQ(second.find("Allocating 100 "), std::string::npos);
    // The shared instance still holds 200 after both raises, matching the object the second catch
    // received.
    EXPECT_EQ(CVLMemoryException::Shared().RequestSize(), 200u);
}

TEST(VLException, RaiseRecordsSiteAndErrno) {
    try {
        errno = ENOSPC;
        VL_RAISE_FILE(u"/data/t.xml", 0, ENOSPC);
    } catch (const CVLFileException& e) {
        // Only the base name of the raising source file is recorded, without directories.
        EXPECT_STREQ(e.SourceFile(), "VLExceptionTest.cpp");
        EXPECT_GT(e.Line(), 0u);
        EXPECT_EQ(e.OsError(), static_cast<uint32_t>(ENOSPC));
        // rfind with start position 0 is a prefix test. The OS error 28 appears both as "OSError"
        // and as the error number.
        EXPECT_EQ(e.Report().rfind("OSError: 28 While accessing file \"/data/t.xml\" Error 28 occured in source file "
                                   "\"VLExceptionTest.cpp\" on line ",
                                   0),
                  0u)
            << e.Report();
        // Returning from the handler keeps the FAIL below for the case where nothing was thrown.
        return;
    }
    FAIL() << "not raised";
}

TEST(VLException, CaughtAsStdException) {
    // The string exception is catchable as std::exception; VL_RAISE throws the base class.
    EXPECT_THROW(VL_RAISE_STRING(u"x"), std::exception);
    EXPECT_THROW(VL_RAISE(), CVLException);
}

TEST(VLException, RaisesOnTwoThreadsKeepSeparateReports) {
    auto worker = [](const char16_t* text, std::string* out) {
        // Each thread raises 200 times and stops early if a report does not start with its own
        // text. The checks after join then catch any report that came from the other thread.
        for (int i = 0; i < 200; ++i) {
            try {
                VL_RAISE_STRING(text);
            } catch (const CVLStringException& e) {
                *out = e.Report();
                if (out->find(std::string(text, text + 3)) != 0) return;
            }
        }
    };
    std::string a, b;
    std::thread ta(worker, u"aaa", &a), tb(worker, u"bbb", &b);
    ta.join();
    tb.join();
    EXPECT_EQ(a.rfind("aaa\r\nError", 0), 0u);
    EXPECT_EQ(b.rfind("bbb\r\nError", 0), 0u);
}

TEST(VLException, FromExceptionInfo) {
    CVLException e;
    uintptr_t params[4] = {0, 0, 0, reinterpret_cast<uintptr_t>(&e)};
    // The object is returned from the fourth parameter only for this code with four parameters. A
    // different code, or a count of three, gives nullptr.
    EXPECT_EQ(CVLException::FromExceptionInfo(0xE0000003, params, 4), &e);
    EXPECT_EQ(CVLException::FromExceptionInfo(0xE0000004, params, 4), nullptr);
    EXPECT_EQ(CVLException::FromExceptionInfo(0xE0000003, params, 3), nullptr);
    // An object whose end marker differs is refused.
    VLExceptionTestAccess::CorruptEndMarker(e);
    EXPECT_EQ(CVLException::FromExceptionInfo(0xE0000003, params, 4), nullptr);
}

}  // namespace
