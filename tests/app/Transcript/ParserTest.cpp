// The KR2 parser end to end: stream bytes in, the transcript's office:text out, as the
// saved file holds it.
#include <gtest/gtest.h>

#include <string>

#include "app/Transcript/CorvaneAsciiDoc.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "platform/clock.h"
#include "tests/app/Transcript/TranscriptTestSupport.h"

namespace {

// The office:text element of a file's text.
std::string OfficeText(const std::string& xml) {
    const size_t a = xml.find("<office:text");
    if (a == std::string::npos) return "";
    const size_t empty = xml.find("<office:text/>", a);
    if (empty == a) return "<office:text/>";
    const size_t b = xml.find("</office:text>", a);
    return b == std::string::npos ? "" : xml.substr(a, b + 14 - a);
}

class CParserHarness {
public:
    CParserHarness() {
        m_clock.local.hour = 10;
        m_clock.local.minute = 20;
        m_clock.local.second = 30;
        nimbrel::platform::SetClock(&m_clock);
        m_ok = m_doc.OnNewDocument();
        m_parser.AttachDocument(&m_doc);
        m_parser.Parse();  // activates only
    }
    ~CParserHarness() { nimbrel::platform::SetClock(nullptr); }
    bool Ok() const { return m_ok; }
    void Feed(const std::string& bytes) {
        m_source.Push(bytes);
        m_parser.Parse();
    }
    std::string Xml() { return m_doc.GetXMLFile()->ReadAll(); }
    std::string Text() { return OfficeText(Xml()); }
    CKRProtocolKR2& Parser() { return m_parser; }
    CCorvaneDoc& Doc() { return m_doc; }
    CKR2MemorySource& Source() { return m_source; }

private:
    nimbrel::platform::ManualClock m_clock;
    CCorvaneDoc m_doc;
    CKR2MemorySource m_source;
    CKRProtocolKR2 m_parser{&m_source};
    bool m_ok = false;
};

constexpr const char* kP0 = "<text:p text:style-name=\"Ascii_New_Page_Paragraph_Style0\">";
constexpr const char* kStamp = "<vtx:steno vtx:ts=\"10:20:30.00\"/>";

TEST(Parser, FirstPassOnlyActivates) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    CKR2MemorySource source;
    source.Push("dropped");
    CCorvaneDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    CKRProtocolKR2 parser(&source);  // drops what waits already
    parser.AttachDocument(&doc);
    source.Push("abc");
    EXPECT_EQ(parser.Parse(), 1);
    EXPECT_EQ(source.GetWaiting(), 3u);  // the first pass consumed nothing
    EXPECT_TRUE(parser.IsActive());
    EXPECT_EQ(parser.Parse(), 1);
    EXPECT_EQ(source.GetWaiting(), 0u);
    EXPECT_EQ(OfficeText(doc.GetXMLFile()->ReadAll()),
              std::string("<office:text>") + kP0 + "abc</text:p></office:text>");
}

TEST(Parser, StreamsGiveTheirText) {
    const std::string p0 = kP0;
    struct SCase {
        const char* what;
        std::string stream;
        std::string text;  // the content of office:text
    } cases[] = {
        {"text", "hello", p0 + "hello</text:p>"},
        {"line code", "ab\xFA", p0 + "ab" + kStamp + "<text:line-break/></text:p>"},
        {"run of spaces", "a    b", p0 + "a <text:s text:c=\"3\"/>b</text:p>"},
        {"two spaces", "a  b", p0 + "a <text:s text:c=\"1\"/>b</text:p>"},
        {"time code",
         "x\xF9"
         "0C84y",
         p0 + "x<vtx:steno vtx:ts=\"16:32:24.00\"/>y</text:p>"},
        {"backspaces over characters", "abc\b\b", p0 + "a</text:p>"},
        {"backspaces over all characters", "abc\b\b\b", std::string(kP0).replace(p0.size() - 1, 1, "/>")},
        {"backspaces over spaces", "a   \b\b\bb", p0 + "ab</text:p>"},
        {"backspace inside a space run", "a    \b\bb", p0 + "a <text:s text:c=\"1\"/>b</text:p>"},
        {"backspaces over a stamp",
         "a\xF9"
         "0C84\b\b\b\b\bb",
         p0 + "ab</text:p>"},
        {"backspaces past the start", "ab\b\b\b\b\bc", p0 + "c</text:p>"},
        {"page code on an empty paragraph",
         "\x0C"
         "0000x",
         p0 + "x</text:p>"},
        {"page code on a full paragraph",
         "ab\x0C"
         "0000c",
         p0 + "ab</text:p><vtx:page-hint/>" + kP0 + "c</text:p>"},
        {"page code after a line break",
         "ab\xF9"
         "0000\xFA\x0C"
         "0000c",
         p0 + "ab<vtx:steno vtx:ts=\"00:00:00.00\"/><text:s text:c=\"1\"/></text:p><vtx:page-hint/>" + kP0 +
             "c</text:p>"},
        {"backspace over a page",
         "ab\x0C"
         "0000\b\bc",
         p0 + "ac</text:p>"},
        {"skipped commands",
         "a\x0B"
         "1234b\x0E"
         "1234567890123c\x0F"
         "12345678d\xFC"
         "e",
         p0 + "abcde</text:p>"},
        {"end code",
         "ab\x1A"
         "cd",
         p0 + "ab</text:p>"},
        {"control bytes", std::string("a\x01\tb\x7F\x81", 6), p0 + "a\xEF\xBF\xBD\tb\xEF\xBF\xBD\xEF\xBF\xBD</text:p>"},
        {"Windows-1252", "caf\xE9 \x80", p0 + "caf\xC3\xA9 \xE2\x82\xAC</text:p>"},
        {"markup characters", "<a&b>", p0 + "&lt;a&amp;b&gt;</text:p>"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CParserHarness h;
        ASSERT_TRUE(h.Ok());
        h.Feed(c.stream);
        EXPECT_EQ(h.Text(), "<office:text>" + c.text + "</office:text>");
    }
}

}  // namespace

namespace {

// The final read (the Disconnect's OK): what waits for more is taken as it stands once the
// source has handed out all it will (nothing can follow it any more), except a command whose
// bytes never all came; and nothing pushed after the OK is read.
TEST(Parser, TheFinalReadWritesWhatWaitsForMore) {
    const std::string p0 = kP0;
    const std::string empty = std::string(kP0).replace(p0.size() - 1, 1, "/>");
    struct SCase {
        const char* what;
        std::string stream;
        std::string before;  // the content of office:text before the final read
        std::string after;  // and once it is done
    } cases[] = {
        {"a run ending in a space", "one two ", empty, p0 + "one two </text:p>"},
        {"a run of spaces at the end", "a   ", empty, p0 + "a <text:s text:c=\"2\"/></text:p>"},
        {"a time code cut at the end",
         "ab\xF9"
         "0C",
         p0 + "ab</text:p>", p0 + "ab</text:p>"},
        {"nothing waiting", "ab\xFA", p0 + "ab" + kStamp + "<text:line-break/></text:p>",
         p0 + "ab" + kStamp + "<text:line-break/></text:p>"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CParserHarness h;
        ASSERT_TRUE(h.Ok());
        h.Feed(c.stream);
        const std::string before = h.Text();
        EXPECT_EQ(before, "<office:text>" + c.before + "</office:text>");
        EXPECT_FALSE(h.Parser().FinalReadDone());
        h.Parser().BeginFinalRead();
        h.Source().Push("late");  // written after the OK
        for (int pass = 0; pass < 3 && !h.Parser().FinalReadDone(); ++pass) h.Parser().Parse();
        EXPECT_TRUE(h.Parser().FinalReadDone());
        EXPECT_EQ(h.Text(), "<office:text>" + c.after + "</office:text>");
    }
}

TEST(Parser, BackspacesOverAStampWaitForTheRestOfTheRun) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    h.Feed(
        "ab\xF9"
        "0C84\b\b\b\b");
    EXPECT_NE(h.Text().find("vtx:steno"), std::string::npos);  // four wait
    EXPECT_EQ(h.Parser().GetBufferedCount(), 4u);
    h.Feed("\b");
    EXPECT_EQ(h.Text(), std::string("<office:text>") + kP0 + "ab</text:p></office:text>");
    EXPECT_EQ(h.Parser().GetBufferedCount(), 0u);
}

TEST(Parser, LongPagesSetTheLinesPerPage) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    h.Feed(
        "\xF9"
        "0000" +
        std::string(30, '\xFA') +
        "\x0C"
        "0000");
    EXPECT_EQ(h.Parser().GetWriter()->GetLinesPerPage(), 25.0f);
    EXPECT_EQ(h.Parser().GetThreshold(), 1024.0f);
    h.Feed(std::string(2000, '\xFA') +
           "\x0C"
           "0000x");
    EXPECT_EQ(h.Parser().GetWriter()->GetLinesPerPage(), 2000.0f);
    EXPECT_EQ(h.Parser().GetThreshold(), 2000.0f);
    EXPECT_NE(h.Xml().find("fo:line-height=\"0.005in\""), std::string::npos);
}

TEST(Parser, NothingIsParsedAfterTheEndCode) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    h.Feed(
        "ab\x1A"
        "cd");
    EXPECT_EQ(h.Parser().GetDocument(), nullptr);
    EXPECT_FALSE(h.Parser().IsActive());
    const std::string after = h.Xml();
    h.Feed("more");
    h.Feed("more");
    EXPECT_EQ(h.Xml(), after);
    EXPECT_EQ(h.Source().GetWaiting(), 8u);  // the bytes stay in the source
}

// After the end code nothing belongs to the transcript: a Disconnect's final read ends
// within two passes, with the words before the end code in the document, none after it,
// and no shortfall, also while the source still holds bytes it would hand out (200 after
// the end code) and would say a shortfall of its own. The end code came passes before the
// OK, in the pass that takes the whole stream after the OK, or in the first pass after it.
class CEndlessSource : public CKR2MemorySource {
public:
    // Stands for a source whose final read is not done (its writer still moves bytes).
    bool FinalReadDone() override { return CKR2MemorySource::FinalReadDone() && !holdBack; }
    [[nodiscard]] std::string FinalReadShortfall() const override { return "the port did not answer"; }
    bool holdBack = false;
};

TEST(Parser, AFinalReadAfterTheEndCodeEndsWithTheWordsBeforeIt) {
    const std::string words = "last words";
    const std::string stream = words + "\x1A" + std::string(200, 'x');
    enum class EWhen {
        kLongBefore,
        kJustBefore,
        kDuring
    };
    struct SCase {
        const char* what;
        EWhen when;
        bool holdBack;
    } cases[] = {
        {"end code long before the OK", EWhen::kLongBefore, false},
        {"end code long before the OK, a source that would go on", EWhen::kLongBefore, true},
        {"end code pushed just before the OK", EWhen::kJustBefore, false},
        {"end code in the final read, a source that would go on", EWhen::kJustBefore, true},
        {"end code arriving in the final read's first pass", EWhen::kDuring, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        nimbrel::platform::ManualClock clock;
        nimbrel::platform::SetClock(&clock);
        CCorvaneDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        CEndlessSource source;
        source.holdBack = c.holdBack;
        CKRProtocolKR2 parser(&source);
        parser.AttachDocument(&doc);
        parser.Parse();  // activates only
        if (c.when == EWhen::kDuring) {
            source.Push(words);
            parser.Parse();
            source.Push(stream.substr(words.size()));
        } else {
            source.Push(stream);
        }
        if (c.when == EWhen::kLongBefore) {
            for (int pass = 0; pass < 5; ++pass) parser.Parse();
            EXPECT_EQ(parser.GetDocument(), nullptr);
        }
        parser.BeginFinalRead();
        source.Push("written after the OK");
        for (int pass = 0; pass < 2 && !parser.FinalReadDone(); ++pass) parser.Parse();
        EXPECT_TRUE(parser.FinalReadDone());
        EXPECT_EQ(parser.FinalReadShortfall(), "");
        const std::string xml = doc.GetXMLFile()->ReadAll();
        EXPECT_EQ(OfficeText(xml), std::string("<office:text>") + kP0 + words + "</text:p></office:text>");
        EXPECT_EQ(xml.find("xx"), std::string::npos);
        // Further passes change nothing.
        parser.Parse();
        EXPECT_TRUE(parser.FinalReadDone());
        EXPECT_EQ(doc.GetXMLFile()->ReadAll(), xml);
        nimbrel::platform::SetClock(nullptr);
    }
}

// The other side: without the end code a source that still goes on keeps the final read
// open, and its shortfall is the parser's once it is done.
TEST(Parser, WithoutTheEndCodeTheFinalReadWaitsForTheSourceAndSaysItsShortfall) {
    nimbrel::platform::ManualClock clock;
    nimbrel::platform::SetClock(&clock);
    CEndlessSource source;
    source.holdBack = true;
    CKRProtocolKR2 parser(&source);
    CCorvaneDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    parser.AttachDocument(&doc);
    parser.Parse();
    source.Push("words ");
    parser.BeginFinalRead();
    for (int pass = 0; pass < 4; ++pass) parser.Parse();
    EXPECT_FALSE(parser.FinalReadDone());
    source.holdBack = false;
    for (int pass = 0; pass < 2 && !parser.FinalReadDone(); ++pass) parser.Parse();
    EXPECT_TRUE(parser.FinalReadDone());
    EXPECT_EQ(parser.FinalReadShortfall(), "the port did not answer");
    EXPECT_EQ(OfficeText(doc.GetXMLFile()->ReadAll()),
              std::string("<office:text>") + kP0 + "words </text:p></office:text>");
    nimbrel::platform::SetClock(nullptr);
}

// A final read that ends before its source is done (given up by the pump's bounds, or cut by
// the program's end): the parser writes what it took as the last pass does, a run that waits
// for more included, and takes nothing more from the source; only a command whose bytes never
// all came stays, counted by GetBufferedCount. Also without BeginFinalRead, and after the end
// code (nothing to write).
TEST(Parser, AFinalReadEndedEarlyWritesWhatTheParserTookAndTakesNothingMore) {
    const std::string p0 = kP0;
    struct SCase {
        const char* what;
        std::string stream;
        bool begun;  // BeginFinalRead came first
        std::string after;  // the content of office:text once it ended
        uint32_t unwritten;  // GetBufferedCount then
    } cases[] = {
        {"a run ending in a space", "one two ", true, p0 + "one two </text:p>", 0},
        {"a run of spaces", "a   ", true, p0 + "a <text:s text:c=\"2\"/></text:p>", 0},
        {"a run ending in a space, no final read begun", "one two ", false, p0 + "one two </text:p>", 0},
        {"a time code cut at the end",
         "ab \xF9"
         "0C",
         true, p0 + "ab </text:p>", 3},
        {"a backspace run over a stamp, its rest not come",
         "ab\xF9"
         "0C84\b\b\b\b",
         true, p0 + "ab<vtx:steno vtx:ts=\"16:32:24.00\"/></text:p>", 4},
        {"after the end code", "ab\x1A", true, p0 + "ab</text:p>", 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        nimbrel::platform::ManualClock clock;
        clock.local.hour = 10;
        clock.local.minute = 20;
        clock.local.second = 30;
        nimbrel::platform::SetClock(&clock);
        CCorvaneDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        CEndlessSource source;
        source.holdBack = true;
        CKRProtocolKR2 parser(&source);
        parser.AttachDocument(&doc);
        parser.Parse();  // activates only
        source.Push(c.stream);
        parser.Parse();
        // Written before the OK, still in the source when the read ends: never taken.
        source.Push("rest");
        if (c.begun) parser.BeginFinalRead();
        parser.EndFinalRead();
        EXPECT_TRUE(parser.FinalReadDone());
        EXPECT_EQ(parser.GetBufferedCount(), c.unwritten);
        EXPECT_EQ(source.GetWaiting(), 4u);
        const std::string xml = doc.GetXMLFile()->ReadAll();
        EXPECT_EQ(OfficeText(xml), "<office:text>" + c.after + "</office:text>");
        // Further passes change nothing.
        parser.Parse();
        EXPECT_TRUE(doc.GetXMLFile()->ReadAll() == xml) << OfficeText(doc.GetXMLFile()->ReadAll());
        EXPECT_EQ(source.GetWaiting(), 4u);
        nimbrel::platform::SetClock(nullptr);
    }
}

TEST(Parser, MoreThanTheBufferHoldsArrivesOverSeveralPasses) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    std::string text;
    for (int i = 0; text.size() < 150000; ++i) text += "word" + std::to_string(i) + (i % 200 ? " " : "\xFA");
    text += "end";
    h.Feed(text);
    for (int pass = 0; pass < 4 && h.Source().GetWaiting() > 0; ++pass) h.Parser().Parse();
    EXPECT_EQ(h.Source().GetWaiting(), 0u);
    EXPECT_NE(h.Xml().find("end</text:p>"), std::string::npos);
}

// Words "<tag>0" ... each with the space before it, a line ending after every tenth: every
// byte is interpreted by the pass that reads it (nothing waits for a following space).
std::string NumberedWords(const std::string& tag, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " " + tag + std::to_string(i) + (i % 10 == 9 ? "\xFA" : "");
    return text;
}

// A write the transcript file does not take (here it refuses the parser's edits, since a raw
// edit of its bytes meets them: a real refusal that leaves its text as it was) loses nothing:
// the stream bytes interpreted meanwhile are counted (UnwrittenBytes) with the file's reason,
// every pass tries again, one without new input too, and the first write the file takes
// brings all of the text in, as a parse without the refusal has it. A refusal that lasts
// past the final read leaves its count standing.
TEST(Parser, AWriteTheFileRefusesIsTriedAgainAndItsInputCounted) {
    const std::string first = NumberedWords("first", 25);
    const std::string second = NumberedWords("second", 40);
    const std::string third = NumberedWords("third", 25);
    std::string reference;
    {
        CParserHarness h;
        ASSERT_TRUE(h.Ok());
        h.Feed(first);
        h.Feed(second);
        h.Feed(third);
        reference = h.Text();
    }
    ASSERT_NE(reference.find("third24</text:p>"), std::string::npos) << reference;
    for (const bool undone : {true, false}) {
        SCOPED_TRACE(undone ? "the refusal ends" : "the refusal lasts");
        CParserHarness h;
        ASSERT_TRUE(h.Ok());
        h.Feed(first);
        EXPECT_EQ(h.Parser().UnwrittenBytes(), 0u);
        CKRODFFile* file = h.Doc().GetXMLFile();
        const size_t at = h.Xml().rfind("</text:p>");
        ASSERT_NE(at, std::string::npos);
        ASSERT_TRUE(file->Insert(static_cast<uint32_t>(at), 1, "#", false));
        const std::string refused = h.Xml();

        h.Feed(second);
        EXPECT_EQ(h.Parser().UnwrittenBytes(), second.size());
        EXPECT_EQ(h.Parser().WriteFailure().rfind("Nothing saved: the tree's unwritten edits meet the raw edits", 0),
                  0u)
            << h.Parser().WriteFailure();
        EXPECT_EQ(h.Xml(), refused);  // the file's text as it was
        h.Parser().Parse();  // no new input: tried again
        h.Feed(third);
        EXPECT_EQ(h.Parser().UnwrittenBytes(), second.size() + third.size());
        EXPECT_EQ(h.Xml(), refused);

        if (undone) {
            ASSERT_TRUE(file->Delete(static_cast<uint32_t>(at), 1, false));
            h.Parser().Parse();  // no new input: the pending edits go in
            EXPECT_EQ(h.Parser().UnwrittenBytes(), 0u);
            EXPECT_EQ(h.Parser().WriteFailure(), "");
            EXPECT_EQ(h.Text(), reference);
        } else {
            h.Parser().BeginFinalRead();
            for (int pass = 0; pass < 4 && !h.Parser().FinalReadDone(); ++pass) h.Parser().Parse();
            EXPECT_TRUE(h.Parser().FinalReadDone());
            EXPECT_EQ(h.Parser().UnwrittenBytes(), second.size() + third.size());
            EXPECT_EQ(h.Xml(), refused);
        }
    }
}

TEST(Parser, AFullBufferOfOneWaitingRunIsTakenWhole) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    // One text run longer than the buffer, ending with a space where the buffer ends: it
    // must not wait for ever with no room for what would complete it.
    std::string run;
    while (run.size() < CKRProtocolKR2::kBufferSize - 1) run += "ab ";
    run.resize(CKRProtocolKR2::kBufferSize - 1);
    run.back() = ' ';
    h.Feed(run + "tail");
    for (int pass = 0; pass < 4 && (h.Source().GetWaiting() > 0 || h.Parser().GetBufferedCount() > 0); ++pass)
        h.Parser().Parse();
    EXPECT_EQ(h.Source().GetWaiting(), 0u);
    EXPECT_NE(h.Xml().find("tail</text:p>"), std::string::npos);
}

TEST(Parser, DisplayTailKeepsTheLastTextAndTakesBackspaces) {
    CParserHarness h;
    ASSERT_TRUE(h.Ok());
    h.Feed(
        "ab   c\xFA"
        "d\xF9"
        "0000\b\b\b\b\b\b");
    // Two of the three spaces reach the tail; the five backspaces over the time code take
    // one character, the sixth the "d".
    EXPECT_EQ(std::string(h.Parser().GetDisplayTail()), "ab  c\n");
    std::string many(3000, 'x');
    h.Feed(many + "y");
    EXPECT_EQ(h.Parser().GetDisplayTailLength(), 1022);
    EXPECT_EQ(h.Parser().GetDisplayTail()[1021], 'y');
}

}  // namespace
