// The KR2 parser against a simple model of the text and its backspace costs: random
// streams fed in random pieces; after every pass the saved file is read by libxml2 (an
// independent parser), and the text it holds equals the model's. Streams cut at every
// byte position give the same file as the whole stream. A paragraph that grows at its end
// is saved by what was added, in the bytes a whole write of it gives.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "XMLlib/Output/XMLFileOutput.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "app/Transcript/TranscriptTree.h"
#include "document/Text/TextP.h"
#include "platform/clock.h"
#include "tests/app/Transcript/TranscriptTestSupport.h"
#include "tools/kr2gen/KR2Generator.h"

namespace {

// The model: what the stream leaves, unit by unit, with what a backspace costs.
class CTextModel {
public:
    void Feed(const std::string& stream) {
        for (size_t i = 0; i < stream.size();) {
            const auto b = static_cast<unsigned char>(stream[i]);
            if (b == 0x08) {
                size_t n = 0;
                while (i < stream.size() && stream[i] == '\b') ++n, ++i;
                Backspace(n);
            } else if (b == 0xF9) {
                m_units.push_back({kStamp, ""});
                m_timeSeen = true;
                i += 5;
            } else if (b == 0xFA || b == 0xFB) {
                if (!m_timeSeen) m_units.push_back({kStamp, ""});
                m_units.push_back({kBreak, "\n"});
                ++i;
            } else if (b == 0x0B) {
                i += 5;
            } else if (b < 0x20 && b != '\t') {
                m_units.push_back({kChar, "\xEF\xBF\xBD"});
                ++i;
            } else {
                m_units.push_back({kChar, TranscriptTest::U8(std::u16string(1, nimbrel::platform::Cp1252ToUnit(b)))});
                ++i;
            }
        }
    }
    std::string Text() const {
        std::string out;
        for (const SUnit& u : m_units) out += u.text;
        return out;
    }

private:
    enum EKind {
        kChar,
        kStamp,
        kBreak
    };
    struct SUnit {
        EKind kind;
        std::string text;
    };
    void Backspace(size_t n) {
        while (n > 0 && !m_units.empty()) {
            const size_t cost = m_units.back().kind == kStamp ? std::min<size_t>(n, 5) : 1;
            m_units.pop_back();
            n -= cost;
        }
    }
    std::vector<SUnit> m_units;
    bool m_timeSeen = false;
};

// A random stream that ends with a letter (so no backspace run waits at its end).
std::string RandomStream(std::mt19937& rng, size_t tokens) {
    std::string s;
    for (size_t t = 0; t < tokens; ++t) {
        const uint32_t r = rng() % 100;
        if (r < 45) {
            s.push_back(static_cast<char>('a' + rng() % 5));
        } else if (r < 70) {
            s.append(1 + rng() % 4, ' ');
        } else if (r < 82) {
            s.append(1 + rng() % 7, '\b');
        } else if (r < 88) {
            s.push_back('\xFA');
        } else if (r < 92) {
            s += CKR2Generator::TimeCode(rng() % 86400);
        } else if (r < 95) {
            s.push_back('\x01');
        } else if (r < 97) {
            s += "\x0B"
                 "abcd";
        } else {
            s.push_back('\xE9');
        }
    }
    s.push_back('z');
    return s;
}

// The text of office:text as an independent reader sees it: text, text:s as spaces, line
// breaks as "\n"; stamps hold no text.
void CollectText(xmlNode* node, std::string& out) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            out += reinterpret_cast<const char*>(n->content);
        } else if (n->type == XML_ELEMENT_NODE) {
            const std::string name = reinterpret_cast<const char*>(n->name);
            if (name == "s") {
                xmlChar* c = xmlGetProp(n, BAD_CAST "c");
                out.append(c ? static_cast<size_t>(std::atoi(reinterpret_cast<const char*>(c))) : 1, ' ');
                xmlFree(c);
            } else if (name == "line-break") {
                out += "\n";
            } else {
                CollectText(n->children, out);
            }
        }
    }
}

xmlNode* FindElement(xmlNode* node, const char* name) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (std::string(reinterpret_cast<const char*>(n->name)) == name) return n;
        if (xmlNode* found = FindElement(n->children, name)) return found;
    }
    return nullptr;
}

// Parses the whole file with libxml2; false when it is not well formed.
bool ReadText(const std::string& xml, std::string* text) {
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "transcript.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlNode* officeText = FindElement(xmlDocGetRootElement(doc), "text");
    text->clear();
    if (officeText) CollectText(officeText->children, *text);
    xmlFreeDoc(doc);
    return officeText != nullptr;
}

class CRun {
public:
    CRun() {
        m_clock.local.hour = 8;
        nimbrel::platform::SetClock(&m_clock);
        m_ok = m_doc.OnNewDocument();
        m_parser.AttachDocument(&m_doc);
        m_parser.Parse();
    }
    ~CRun() { nimbrel::platform::SetClock(nullptr); }
    bool Ok() const { return m_ok; }
    void Feed(const std::string& bytes) {
        m_source.Push(bytes);
        m_parser.Parse();
    }
    std::string Xml() { return m_doc.GetXMLFile()->ReadAll(); }
    CKRODFFile* File() { return m_doc.GetXMLFile(); }
    // The file without its document identifier (new for every document).
    std::string XmlWithoutUuid() {
        std::string x = Xml();
        const size_t a = x.find("<vtx:uuid>");
        const size_t b = x.find("</vtx:uuid>");
        if (a != std::string::npos && b != std::string::npos) x.erase(a, b - a);
        return x;
    }

private:
    nimbrel::platform::ManualClock m_clock;
    CCorvaneDoc m_doc;
    CKR2MemorySource m_source;
    CKRProtocolKR2 m_parser{&m_source};
    bool m_ok = false;
};

TEST(ParserProperty, RandomStreamsMatchTheModel) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const std::string stream = RandomStream(rng, 20 + rng() % 120);
        CRun run;
        ASSERT_TRUE(run.Ok());
        CTextModel model;
        std::string text;
        for (size_t at = 0; at < stream.size();) {
            const size_t piece = std::min<size_t>(stream.size() - at, 1 + rng() % 16);
            run.Feed(stream.substr(at, piece));
            at += piece;
            // Every snapshot is a well-formed document.
            ASSERT_TRUE(ReadText(run.Xml(), &text));
        }
        model.Feed(stream);
        EXPECT_EQ(text, model.Text());
        if (round == 0) {
            if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
            TranscriptTest::TempDir dir;
            TranscriptTest::WriteFile(dir.File("snapshot.xml"), run.Xml());
            EXPECT_EQ(std::system(("xmllint --noout '" + dir.File("snapshot.xml") + "'").c_str()), 0);
        }
    }
}

// The generator's stream, 125 ms at a time as the sync pump takes it. With the space before
// each word (the generator's default) no piece ends in a space, so after every pass the
// document holds all the text sent so far: the text arrives word by word. With the space
// after each word every piece ends in one and the parser holds the piece's last run back;
// the held text must come out whole once more text follows.
class GeneratedStream : public testing::TestWithParam<bool> {};

TEST_P(GeneratedStream, MatchesTheModel) {
    const bool spaceAfter = GetParam();
    SKR2GeneratorOptions options;
    options.correctionRate = 0.2;
    options.linesPerPage = 1000;  // page codes are not in the model
    if (spaceAfter) options.spaceAfterWord = true;  // otherwise the generator's default
    CKR2Generator generator(options);
    CRun run;
    ASSERT_TRUE(run.Ok());
    CTextModel model;
    int heldBack = 0;
    std::string text;
    for (int slice = 0; slice < 400; ++slice) {
        const std::string bytes = generator.Next(125);
        model.Feed(bytes);
        run.Feed(bytes);
        if (bytes.empty()) continue;
        ASSERT_TRUE(ReadText(run.Xml(), &text));
        if (!spaceAfter) {
            ASSERT_EQ(text, model.Text()) << "slice " << slice;
        } else if (text != model.Text()) {
            ++heldBack;
        }
    }
    if (spaceAfter) {
        EXPECT_GT(heldBack, 0) << "no piece of the stream was held back";
    }
    run.Feed("z");
    model.Feed("z");
    ASSERT_TRUE(ReadText(run.Xml(), &text));
    EXPECT_EQ(text, model.Text());
}

INSTANTIATE_TEST_SUITE_P(ParserProperty, GeneratedStream, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "SpaceAfterEachWord" : "SpaceBeforeEachWord";
                         });

TEST(ParserProperty, StreamsCutAnywhereGiveTheSameFile) {
    std::mt19937 rng(77);
    std::string stream = RandomStream(rng, 30);
    stream.insert(stream.size() / 2,
                  "ab\x0C"
                  "0000cd\xF9"
                  "12");  // a page code and a cut time code
    stream +=
        "\xF9"
        "34";
    stream += "56e";
    CRun whole;
    ASSERT_TRUE(whole.Ok());
    whole.Feed(stream);
    const std::string expected = whole.XmlWithoutUuid();
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        CRun run;
        run.Feed(stream.substr(0, cut));
        run.Feed(stream.substr(cut));
        ASSERT_EQ(run.XmlWithoutUuid(), expected);
    }
}

// A stream that keeps one paragraph growing: letters, runs of spaces (text:s), line codes,
// time codes (stamps), short and long backspace runs (these reach back into earlier text
// and paragraphs), characters the file escapes, and now and then a page code.
std::string GrowingStream(std::mt19937& rng, size_t tokens, bool pageCodes) {
    std::string s;
    for (size_t t = 0; t < tokens; ++t) {
        const uint32_t r = rng() % 200;
        if (r < 110) {
            s.push_back(static_cast<char>('a' + rng() % 5));
        } else if (r < 140) {
            s.append(1 + rng() % 3, ' ');
        } else if (r < 150) {
            s.push_back("&<>\"'\xE9"[rng() % 6]);
        } else if (r < 166) {
            s.append(1 + rng() % 6, '\b');
        } else if (r < 169) {
            s.append(10 + rng() % 40, '\b');
        } else if (r < 187) {
            s.push_back('\xFA');
        } else if (r < 197) {
            s += CKR2Generator::TimeCode(rng() % 86400);
        } else if (pageCodes) {
            s += "\x0C"
                 "0000";
        }
    }
    s.push_back('z');
    return s;
}

// The ranges of every node of the open paragraphs (those whose content the tree holds), in
// tree order, and the paragraphs.
void OpenParagraphs(CXMLElementBase* e, std::vector<uint32_t>& ranges, std::vector<CXMLElementBase*>* open) {
    const bool paragraph = TranscriptTree::IsParagraph(e);
    if (paragraph && !static_cast<COOTextP*>(e)->IsOpen()) return;
    if (paragraph && open) open->push_back(e);
    if (paragraph || !open) {
        uint32_t end = 0;
        ranges.push_back(e->GetRange(&end));
        ranges.push_back(end);
    }
    for (int32_t i = 0; i < e->GetChildCount(); ++i)
        OpenParagraphs(e->GetChild(static_cast<uint32_t>(i)), ranges, paragraph ? nullptr : open);
}

// The same stream goes into two documents in the same pieces. After every pass the second
// has its open paragraphs written whole again from its tree, which must change no byte of
// it; the first never does, so its saves stay the appends pass after pass. Both files, and
// the ranges of every node in the open paragraphs, are then the same; libxml2 reads every
// snapshot, and without page codes the text it reads at the end equals the model's.
TEST(ParserProperty, SavesOfAGrowingParagraphWriteWhatAWholeWriteWrites) {
    // Every save checks the ranges it leaves (as in debug builds), for this test only.
    struct SChecking {
        const bool was = CXMLFileOutput::GetCheckPositions();
        SChecking() { CXMLFileOutput::SetCheckPositions(true); }
        ~SChecking() { CXMLFileOutput::SetCheckPositions(was); }
    } checking;
    const uint64_t checkFailures = CXMLFileOutput::GetPositionCheckFailures();
    std::mt19937 rng(4711);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        const bool pageCodes = round % 2 == 1;
        const std::string stream = GrowingStream(rng, 300 + rng() % 500, pageCodes);
        CRun appended, whole;
        ASSERT_TRUE(appended.Ok());
        ASSERT_TRUE(whole.Ok());
        std::string text;
        for (size_t at = 0; at < stream.size();) {
            const size_t piece = std::min<size_t>(stream.size() - at, 1 + rng() % 40);
            appended.Feed(stream.substr(at, piece));
            whole.Feed(stream.substr(at, piece));
            at += piece;
            const std::string bytes = whole.XmlWithoutUuid();
            std::vector<CXMLElementBase*> open;
            std::vector<uint32_t> ranges, wholeRanges;
            OpenParagraphs(whole.File()->GetRoot(), wholeRanges, &open);
            ASSERT_FALSE(open.empty());
            for (CXMLElementBase* p : open) p->SetModified();
            ASSERT_TRUE(whole.File()->SaveModified());
            ASSERT_EQ(whole.XmlWithoutUuid(), bytes) << "at " << at;
            wholeRanges.clear();
            open.clear();
            OpenParagraphs(whole.File()->GetRoot(), wholeRanges, &open);
            ASSERT_EQ(appended.XmlWithoutUuid(), bytes) << "at " << at;
            open.clear();
            OpenParagraphs(appended.File()->GetRoot(), ranges, &open);
            ASSERT_EQ(ranges, wholeRanges) << "at " << at;
            ASSERT_TRUE(ReadText(appended.Xml(), &text));
        }
        if (!pageCodes) {
            CTextModel model;
            model.Feed(stream);
            EXPECT_EQ(text, model.Text());
        }
    }
    EXPECT_EQ(CXMLFileOutput::GetPositionCheckFailures(), checkFailures);
}

// A paragraph grown by a word, a line code or a word after it: the save puts in just that,
// whatever the paragraph's length (the window the file's change log gives holds only the
// new bytes; before, the whole paragraph was written again at each pass).
TEST(ParserProperty, AParagraphGrownAtItsEndIsSavedByWhatWasAdded) {
    CRun run;
    ASSERT_TRUE(run.Ok());
    std::string start = CKR2Generator::TimeCode(3600);  // stamps come from time codes only
    for (int i = 0; i < 12000; ++i) start += i % 9 == 8 ? " w" + std::to_string(i) + "\xFA" : " w" + std::to_string(i);
    for (size_t at = 0; at < start.size(); at += 60000) run.Feed(start.substr(at, 60000));  // a pass each
    (void)run.File()->DrainChanges();
    const struct {
        const char* piece;
        const char* inserted;
    } cases[] = {
        {" more", " more"}, {" &x", " &amp;x"}, {"\xFA", "<text:line-break/>"}, {" w", " w"}, {"ord", "ord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        run.Feed(c.piece);
        const SChangeWindow w = run.File()->DrainChanges();
        ASSERT_EQ(w.kind, SChangeWindow::Kind::Window);
        EXPECT_EQ(w.oldLength, 0u);
        EXPECT_EQ(run.Xml().substr(w.offset, w.newLength), c.inserted);
    }
}

}  // namespace
