// The transcript file's change log: each drained window, applied to a copy of the file as
// of the previous drain, gives the current file byte for byte; every case the window
// cannot be trusted answers Resync.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "XMLlib/Tree/XMLElementBase.h"
#include "app/Transcript/ChangeLog.h"
#include "app/Transcript/KRODFFile.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "document/Text/TextP.h"
#include "tests/app/Transcript/TranscriptTestSupport.h"

namespace {

using Kind = SChangeWindow::Kind;

// Applies a drained window to the reader's copy; a Resync takes the whole file.
void Apply(const SChangeWindow& w, std::string& copy, const std::string& current) {
    // A Window replaces copy[offset, offset+oldLength) with current[offset, offset+newLength). For
    // example, copy "abcdef", current "abXYZef", offset 2, old 2, new 3 gives "ab"+"XYZ"+"ef".
    // Nothing leaves the copy as it is.
    switch (w.kind) {
        case Kind::Nothing: break;
        case Kind::Resync: copy = current; break;
        case Kind::Window:
            // The sums are done in 64 bits so that offset plus length cannot wrap past 32 bits and
            // slip past the bounds check.
            ASSERT_LE(static_cast<uint64_t>(w.offset) + w.oldLength, copy.size());
            ASSERT_LE(static_cast<uint64_t>(w.offset) + w.newLength, current.size());
            copy.replace(w.offset, w.oldLength, current.substr(w.offset, w.newLength));
            break;
    }
}

// The fold alone, against a string that takes the same edits.
TEST(ChangeLog, RandomEditsFoldIntoOneExactWindow) {
    // The fixed seed makes a failing round repeat exactly.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        CChangeLog log;
        std::string file(static_cast<size_t>(rng() % 200), 'x');
        for (char& c : file) c = static_cast<char>('a' + rng() % 26);
        // The first drain of a new log is Resync, since the reader has no base yet; later drains
        // may be windows.
        ASSERT_EQ(log.Drain(static_cast<uint32_t>(file.size())).kind, Kind::Resync);  // a new log
        std::string copy = file;
        const int edits = static_cast<int>(rng() % 12);
        for (int e = 0; e < edits; ++e) {
            // p ranges over 0..size inclusive, so inserting at the end is covered. A removal needs
            // p < size and takes 1..size-p bytes, so it never runs past the end. The log is told
            // the position and a signed length (negative for a removal).
            const uint32_t p = static_cast<uint32_t>(rng() % (file.size() + 1));
            if (rng() % 2 && p < file.size()) {
                const uint32_t n = 1 + static_cast<uint32_t>(rng() % (file.size() - p));
                log.Record(e, p, -static_cast<int32_t>(n));
                file.erase(p, n);
            } else {
                const uint32_t n = 1 + static_cast<uint32_t>(rng() % 20);
                log.Record(e, p, static_cast<int32_t>(n));
                file.insert(p, std::string(n, static_cast<char>('A' + rng() % 26)));
            }
        }
        // Drain receives the file's length at that moment, to check against what the records add
        // up to.
        const SChangeWindow w = log.Drain(static_cast<uint32_t>(file.size()));
        ASSERT_NE(w.kind, Kind::Resync);
        // Only the no-edit case pins the kind. With edits, either kind is accepted as long as
        // applying it reproduces the file.
        if (edits == 0) {
            EXPECT_EQ(w.kind, Kind::Nothing);
        }
        Apply(w, copy, file);
        ASSERT_EQ(copy, file) << "round " << round;
    }
}

// Each case starts from a log drained at length 10 and does one thing that breaks trust. The next
// drain must be Resync, and the record count must stay within kCapacity.
TEST(ChangeLog, CasesThatCannotBeTrustedResync) {
    struct SCase {
        const char* what;
        void (*act)(CChangeLog&);
        uint32_t length;  // the file's length at the drain (10 before)
    } cases[] = {
        {"overflow",
         [](CChangeLog& l) {
             // kCapacity+1 one-byte insertions, one more record than the log holds. The drain
             // length 10+kCapacity+1 matches them, so only the overflow can cause the Resync.
             for (size_t i = 0; i <= CChangeLog::kCapacity; ++i) l.Record(0, 0, 1);
         },
         10 + static_cast<uint32_t>(CChangeLog::kCapacity) + 1},
        {"suspended", [](CChangeLog& l) { l.Suspend(); }, 10},
        {"reset", [](CChangeLog& l) { l.Reset(); }, 10},
        {"failed edit", [](CChangeLog& l) { l.Invalidate(kResyncFailedEdit); }, 10},
        {"unannounced growth", [](CChangeLog&) {}, 11},
        {"announced growth that never came", [](CChangeLog& l) { l.Record(0, 3, 4); }, 10},
        {"removal past the end", [](CChangeLog& l) { l.Record(0, 8, -5); }, 5},
        {"insertion past the end", [](CChangeLog& l) { l.Record(0, 11, 1); }, 11},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CChangeLog log;
        (void)log.Drain(10);
        c.act(log);
        // Lengths differ by case. Removing 5 bytes at 8 reaches byte 13 of a 10-byte file. An
        // insertion at 11 into 10 bytes has a consistent length of 11, so only its position is
        // wrong.
        EXPECT_EQ(log.Drain(c.length).kind, Kind::Resync);
        EXPECT_LE(log.GetRecordCount(), CChangeLog::kCapacity);
    }
}

// Over a real transcript file: edits through the tree and the in-place save, raw byte
// edits, and every failure case.
class KRODFFileTest : public ::testing::Test {
protected:
    // Opens t.xml in a temp folder and saves it. The first drain of the new file object is Resync,
    // and the file read at that point becomes the reader's base copy.
    void SetUp() override {
        ASSERT_TRUE(InitElementRegistry());
        ASSERT_TRUE(RegisterTranscriptFileClasses());
        ASSERT_TRUE(m_file.Init(&DocumentVocabulary()));
        ASSERT_TRUE(m_file.Open(TranscriptTest::U16(m_dir.File("t.xml")), u"office:document"));
        ASSERT_TRUE(m_file.SaveModified());
        ASSERT_EQ(m_file.DrainChanges().kind, Kind::Resync);  // a new file object
        m_copy = m_file.ReadAll();
    }
    // The window must be trusted, and applying it to m_copy must give the current bytes exactly.
    // m_copy then serves as the base for the next drain.
    void DrainAndCheck() {
        const SChangeWindow w = m_file.DrainChanges();
        ASSERT_NE(w.kind, Kind::Resync);
        const std::string current = m_file.ReadAll();
        Apply(w, m_copy, current);
        ASSERT_EQ(m_copy, current);
    }
    // The root is cast to the office document type it was opened as (office:document).
    CXMLElementBase* OfficeText() { return static_cast<COOOfficeDocument*>(m_file.GetRoot())->m_officeText; }

    TranscriptTest::TempDir m_dir;
    CKRODFFile m_file;
    std::string m_copy;
};

TEST_F(KRODFFileTest, TreeEditsAndSavesGiveExactWindows) {
    // Directly after SetUp, nothing has changed since the drain.
    EXPECT_EQ(m_file.DrainChanges().kind, Kind::Nothing);
    std::mt19937 rng(99);
    CXMLElementBase* text = OfficeText();
    // Each of 60 steps inserts a paragraph (also whenever there are none), deletes one, or adds a
    // digit to a paragraph's first child text. Drains come on about a third of the steps, so a
    // window often covers several saves.
    for (int step = 0; step < 60; ++step) {
        const int32_t count = text->GetChildCount();
        const uint32_t op = rng() % 4;
        if (op == 0 || count == 0) {
            TranscriptTest::AppendParagraph(text, static_cast<uint32_t>(rng() % (count + 1)),
                                            std::u16string(1 + rng() % 30, static_cast<char16_t>(u'a' + rng() % 26)));
        } else if (op == 1) {
            ASSERT_TRUE(text->DeleteChildAt(static_cast<uint32_t>(rng() % count)));
        } else {
            auto* p = static_cast<COOTextP*>(text->GetChild(static_cast<uint32_t>(rng() % count)));
            // The paragraph is opened before its children are edited and released afterwards; each
            // Open is paired with a Release.
            ASSERT_TRUE(p->OpenParagraph());
            if (p->GetChildCount() > 0) {
                CXMLElementBase* t = p->GetChild(0);
                std::u16string s(t->GetText(), static_cast<size_t>(t->GetTextLength()));
                s += static_cast<char16_t>(u'0' + rng() % 10);
                ASSERT_TRUE(t->SetText(s.c_str()));
            }
            ASSERT_TRUE(p->ReleaseParagraph());
        }
        ASSERT_TRUE(m_file.SaveModified());
        if (rng() % 3 == 0) DrainAndCheck();
    }
    DrainAndCheck();
}

TEST_F(KRODFFileTest, RawByteEditsGiveExactWindows) {
    std::mt19937 rng(7);
    for (int step = 0; step < 40; ++step) {
        // Edits inside the declaration's trailing blank lines keep the text well formed.
        const uint32_t at = CXMLSource::kDeclarationLength - 1;
        if (rng() % 2) {
            ASSERT_TRUE(m_file.Insert(at, 1, "\n", true));
        } else if (m_file.ReadAll()[at - 1] == '\n' && m_file.ReadAll()[at - 2] == '\n') {
            ASSERT_TRUE(m_file.Delete(at - 1, 1, true));
        }
        if (rng() % 4 == 0) DrainAndCheck();
    }
    DrainAndCheck();
}

TEST_F(KRODFFileTest, EveryUntrustedCaseResyncs) {
    struct SCase {
        const char* what;
        void (*act)(CKRODFFile&);
    } cases[] = {
        {"reset",
         [](CKRODFFile& f) {
             f.BeginReset();
             f.NotifyReset();
         }},
        {"suspended", [](CKRODFFile& f) { f.BeginReset(); }},
        {"reload", [](CKRODFFile& f) { ASSERT_TRUE(f.Load(u"office:document")); }},
        {"tracking off",
         [](CKRODFFile& f) {
             f.SetTracking(false);
             ASSERT_TRUE(f.Insert(CXMLSource::kDeclarationLength - 1, 1, "\n", true));
             f.SetTracking(true);
         }},
        {"put in without a notice",
         [](CKRODFFile& f) { ASSERT_TRUE(f.RawInsert(CXMLSource::kDeclarationLength - 1, 1, "\n")); }},
        {"notice without the bytes",
         [](CKRODFFile& f) { ASSERT_TRUE(f.NotifyChange(CXMLSource::kDeclarationLength - 1, 3)); }},
        {"put in failing after its notice",
         [](CKRODFFile& f) {
             const uint32_t past = f.GetLength() + 10;
             ASSERT_TRUE(f.NotifyChange(past, 1));
             ASSERT_FALSE(f.RawInsert(past, 1, "x"));
         }},
        {"overflow",
         [](CKRODFFile& f) {
             // kCapacity/2+1 insert and delete pairs record more edits than the log holds. The net
             // length is unchanged, so only the overflow can cause the Resync.
             for (size_t i = 0; i <= CChangeLog::kCapacity / 2; ++i) {
                 ASSERT_TRUE(f.Insert(CXMLSource::kDeclarationLength - 1, 1, "\n", true));
                 ASSERT_TRUE(f.Delete(CXMLSource::kDeclarationLength - 1, 1, true));
             }
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(m_file);
        EXPECT_EQ(m_file.DrainChanges().kind, Kind::Resync);
        // After a Resync, an unsuspended log must drain Nothing, showing it is trusted again. A
        // log left suspended by BeginReset alone is ended with NotifyReset and drained, so the
        // next case starts clean.
        if (!m_file.IsLogSuspended()) {
            EXPECT_EQ(m_file.DrainChanges().kind, Kind::Nothing);  // trusted again
        } else {
            m_file.NotifyReset();
            (void)m_file.DrainChanges();
        }
        // Whatever the case, the number of records kept stays within kCapacity.
        EXPECT_LE(m_file.GetChangeLog().GetRecordCount(), CChangeLog::kCapacity);
    }
}

}  // namespace
