// Opening and saving the transcript document: auto-save names, the owner file and its
// record, the save that leaves the user's file wholly old or wholly new under injected
// faults (and says when it failed), the combined file with an annotation file (read back
// by libxml2), closing, and opening a saved file.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VLLib/Source/OwnerFile/OwnerRecord.h"
#include "XMLlib/File/XMLFile.h"
#include "app/Transcript/CorvaneDoc.h"
#include "document/Office/OfficeDocument.h"
#include "layout/Paginator/Paginator.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/replacement_file.h"
#include "platform/user_info.h"
#include "tests/app/Transcript/TranscriptTestSupport.h"

using namespace TranscriptTest;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

namespace {

// The names in a folder, sorted.
std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.local = {2026, 12, 14, 13, 5, 9, 0, 1};
        nimbrel::platform::SetClock(&clock);
        ASSERT_FALSE(dir.Path().empty());
    }
    void TearDown() override { nimbrel::platform::SetClock(nullptr); }

    // A new document saving into the test folder, holding one paragraph.
    std::unique_ptr<CCorvaneDoc> NewDoc(const std::u16string& text = u"first words") {
        auto doc = std::make_unique<CCorvaneDoc>();
        EXPECT_TRUE(doc->OnNewDocument());
        doc->SetAutoSaveFolder(U16(dir.Path()));
        if (!text.empty()) Append(*doc, text);
        return doc;
    }
    static void Append(CCorvaneDoc& doc, const std::u16string& text) {
        auto* root = dynamic_cast<COOOfficeDocument*>(doc.GetXMLFile()->GetRoot());
        ASSERT_NE(root, nullptr);
        ASSERT_NE(AppendParagraph(root->m_officeText, static_cast<uint32_t>(root->m_officeText->GetChildCount()), text),
                  nullptr);
        doc.SetModifiedFlag(true);
    }
    // The document's XML text as its working file holds it after its edits are written.
    static std::string Xml(CCorvaneDoc& doc) {
        EXPECT_TRUE(doc.GetXMLFile()->SaveModified());
        return doc.GetXMLFile()->ReadAll();
    }

    nimbrel::platform::ManualClock clock;
    TempDir dir;
};

}  // namespace

TEST_F(SaveTest, SaveWritesTheWholeXmlTakesThePathAndLocksIt) {
    auto doc = NewDoc();
    EXPECT_EQ(doc->QueryOwnerState(), 0);  // no path yet
    ASSERT_TRUE(doc->DoFileSave());
    const std::string path = dir.Path() + "/2026-12-14-130509.hlqrf";
    EXPECT_EQ(U8(doc->GetAutoSavePath()), path);
    EXPECT_EQ(U8(doc->GetPathName()), path);
    EXPECT_FALSE(doc->IsModified());
    // Without an annotation file the whole XML text is written.
    const std::string xml = Xml(*doc);
    EXPECT_NE(xml.find("first words"), std::string::npos);
    EXPECT_EQ(ReadFile(path), xml);
    // The owner file is held, with "<user>\t<time>".
    EXPECT_TRUE(doc->GetOwnerFileMgr().IsOwnLock(U16(path)));
    EXPECT_EQ(doc->QueryOwnerState(), 0);
    char16_t buffer[1024] = {};
    uint32_t read = 0;
    ASSERT_TRUE(doc->GetOwnerFileMgr().ReadOwnerInfo(buffer, sizeof buffer - 2, &read));
    const std::u16string record = DecodeOwnerRecord(buffer, read);
    std::u16string user;
    std::u16string time = u"unchanged";
    ASSERT_TRUE(CCorvaneDoc::SplitOwnerFileText(record.c_str(), &user, &time));
    std::string expectedUser;
    ASSERT_EQ(nimbrel::platform::RealUserName(&expectedUser), 0);
    EXPECT_EQ(U8(user), expectedUser);
    EXPECT_EQ(time, u"1:05:09 PM Monday, December 14, 2026");

    // A second save replaces the file; no backup or temporary file stays behind.
    Append(*doc, u"more words");
    ASSERT_TRUE(doc->DoFileSave());
    EXPECT_EQ(ReadFile(path), Xml(*doc));
    for (const std::string& name : List(dir.Path()))
        EXPECT_TRUE(name == "2026-12-14-130509.hlqrf" || name.rfind("~$", 0) == 0) << name;

    // Closing keeps the saved file and lets the owner file go.
    doc->OnCloseDocument();
    EXPECT_TRUE(doc->IsClosing());
    EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"2026-12-14-130509.hlqrf"});
}

TEST_F(SaveTest, SavedFileOpensAgainWithItsContent) {
    auto doc = NewDoc(u"round trip");
    ASSERT_TRUE(doc->DoFileSave());
    const std::u16string path = doc->GetPathName();
    const std::string saved = ReadFile(U8(path));
    CCorvaneDoc other;
    ASSERT_TRUE(other.OnOpenDocument(path));
    EXPECT_EQ(other.GetXMLFile()->ReadAll(), saved);
    EXPECT_EQ(other.GetPathName(), path);

    // A hidden file is never opened.
    const std::string hidden = dir.File(".hidden.hlqrf");
    WriteFile(hidden, saved);
    CCorvaneDoc third;
    EXPECT_FALSE(third.OnOpenDocument(U16(hidden)));
}

TEST_F(SaveTest, DocumentsMadeInTheSameSecondGetNamesOneSecondApart) {
    auto first = NewDoc();
    auto second = NewDoc();
    ASSERT_TRUE(first->SafeSave());
    EXPECT_EQ(U8(first->GetAutoSavePath()), dir.Path() + "/2026-12-14-130509.hlqrf");
    EXPECT_EQ(U8(second->MakeAutoSaveName()), dir.Path() + "/2026-12-14-130510.hlqrf");
    // The name is made once.
    EXPECT_EQ(U8(second->MakeAutoSaveName()), dir.Path() + "/2026-12-14-130510.hlqrf");

    // The 24-hour clock (a morning and an evening hour of the same reading on a 12-hour
    // clock get names of their own), and the roll-over of a taken name into the next day and
    // year.
    const struct {
        nimbrel::platform::LocalDateTime time;
        bool takeFirst;
        const char* name;
    } cases[] = {
        {{2026, 1, 2, 0, 0, 0, 0, 5}, false, "2026-01-02-000000.hlqrf"},
        {{2026, 1, 2, 7, 25, 59, 0, 5}, false, "2026-01-02-072559.hlqrf"},
        {{2026, 1, 2, 12, 30, 5, 0, 5}, false, "2026-01-02-123005.hlqrf"},
        {{2026, 1, 2, 19, 25, 59, 0, 5}, false, "2026-01-02-192559.hlqrf"},
        {{2026, 12, 31, 23, 59, 59, 0, 4}, true, "2027-01-01-000000.hlqrf"},
        {{2028, 2, 28, 23, 59, 59, 0, 2}, true, "2028-02-29-000000.hlqrf"},
    };
    for (const auto& c : cases) {
        clock.local = c.time;
        auto a = NewDoc();
        auto b = NewDoc();
        std::u16string name = a->MakeAutoSaveName();
        if (c.takeFirst) {
            ASSERT_TRUE(a->SafeSave());
            name = b->MakeAutoSaveName();
        }
        EXPECT_EQ(U8(name), dir.Path() + "/" + c.name);
    }
}

TEST_F(SaveTest, SplitOwnerFileText) {
    const struct {
        const char16_t* text;
        bool result;
        const char16_t* user;
        const char16_t* time;
    } cases[] = {
        {u"anna\t1:05:09 PM Monday, December 14, 2026", true, u"anna", u"1:05:09 PM Monday, December 14, 2026"},
        {u"no tab at all", true, u"no tab at all", u"kept"},
        {u"\t", true, u"", u""},
        {u"a\tb\tc", true, u"a", u"b\tc"},
        {u"", true, u"", u"kept"},
        {nullptr, false, u"before", u"kept"},
    };
    for (const auto& c : cases) {
        std::u16string user = u"before";
        std::u16string time = u"kept";
        EXPECT_EQ(CCorvaneDoc::SplitOwnerFileText(c.text, &user, &time), c.result);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(time, c.time);
    }
}

TEST_F(SaveTest, UnderInjectedFaultsTheFileIsOldOrNewAndFailureIsReported) {
    const SysCall kinds[] = {SysCall::Open,   SysCall::Write, SysCall::Fsync,
                             SysCall::Rename, SysCall::Close, SysCall::Fstat};
    int failures = 0;
    for (const SysCall kind : kinds) {
        for (uint64_t nth = 1; nth < 200; ++nth) {
            TempDir folder;
            auto doc = std::make_unique<CCorvaneDoc>();
            ASSERT_TRUE(doc->OnNewDocument());
            doc->SetAutoSaveFolder(U16(folder.Path()));
            Append(*doc, u"old content");
            ASSERT_TRUE(doc->DoFileSave());
            const std::string path = U8(doc->GetPathName());
            const std::string before = ReadFile(path);
            Append(*doc, u"new content");
            bool saved = false;
            bool fired = false;
            {
                FaultInjector fault(kind, nth, EIO);
                saved = doc->DoFileSave();
                fired = fault.Fired();
            }
            const std::string after = ReadFile(path);
            const std::string wanted = Xml(*doc);
            EXPECT_TRUE(after == before || after == wanted) << static_cast<int>(kind) << " #" << nth;
            if (!saved) {
                ++failures;
                EXPECT_TRUE(doc->IsModified()) << static_cast<int>(kind) << " #" << nth;
            }
            {
                // Nothing but the document and its owner file remains: no temporary file and
                // no backup.
                const std::string base = path.substr(path.find_last_of('/') + 1);
                for (const std::string& name : List(folder.Path()))
                    EXPECT_TRUE(name == base || name.rfind("~$", 0) == 0)
                        << name << " left by " << static_cast<int>(kind) << " #" << nth;
            }
            if (saved) {
                EXPECT_EQ(after, wanted) << static_cast<int>(kind) << " #" << nth;
            }
            if (!fired) {
                EXPECT_TRUE(saved) << static_cast<int>(kind);
                break;
            }
        }
    }
    EXPECT_GT(failures, 0);
}

// A save killed on the way (a child process whose fsync of the new file is a SIGKILL: the
// real SafeSave, ended between writing its hidden file and renaming it) leaves the hidden file;
// the next save into the folder removes it, but not the file of a live writer (a save of
// another transcript still writing, this process) nor what saves of other kinds of file left.
TEST_F(SaveTest, ASaveRemovesWhatSavesKilledOnTheWayLeftInItsFolder) {
    auto doc = NewDoc(u"the kept words");
    std::string killedTarget;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static nimbrel::platform::SysCalls killing = nimbrel::platform::RealSysCalls();
        killing.fsync = [](int) -> int {
            ::raise(SIGKILL);
            return -1;
        };
        nimbrel::platform::SetSysCalls(&killing);
        (void)doc->SafeSave();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left = List(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".2026-12-14-130509.hlqrf.", 0), 0u) << left[0];

    // A live save of another transcript, and what a killed save of another kind of file left.
    nimbrel::platform::File live;
    std::string livePath;
    ASSERT_EQ(nimbrel::platform::CreateReplacementFile(dir.File("2026-12-14-090000.hlqrf"), &live, &livePath), 0);
    WriteFile(dir.File(".notes.txt.AbCdEf09.tmp"), "notes");

    ASSERT_TRUE(doc->SafeSave());
    const std::string kept = dir.Path() + "/2026-12-14-130509.hlqrf";
    EXPECT_EQ(U8(doc->GetAutoSavePath()), kept);
    EXPECT_EQ(ReadFile(kept), Xml(*doc));
    const std::vector<std::string> expected = {livePath.substr(livePath.find_last_of('/') + 1),
                                               ".notes.txt.AbCdEf09.tmp", "2026-12-14-130509.hlqrf"};
    EXPECT_EQ(List(dir.Path()), expected);
}

// A save that cannot be written says why (GetErrorNumber): the folder's file-size limit, a
// full disk, an I/O error at the write, as the kept transcript's report names it.
TEST_F(SaveTest, AFailedSaveSaysWhy) {
    for (const int error : {EFBIG, ENOSPC, EIO}) {
        auto doc = NewDoc();
        {
            FaultInjector fault(SysCall::Write, 1, error, true);
            EXPECT_FALSE(doc->SafeSave());
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_EQ(doc->GetErrorNumber(), error);
        EXPECT_TRUE(List(dir.Path()).empty());
    }
}

TEST_F(SaveTest, RecoveryCopiesGoOnCloseSavedDocumentsStay) {
    auto doc = NewDoc();
    ASSERT_TRUE(doc->SaveKeepingModified());
    EXPECT_TRUE(doc->IsModified());  // the flag is kept
    EXPECT_TRUE(doc->GetPathName().empty());
    const std::string copy = U8(doc->GetAutoSavePath());
    EXPECT_EQ(ReadFile(copy), Xml(*doc));
    doc->OnCloseDocument();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(SaveTest, FailedSaveKeepsTheModifiedFlag) {
    auto doc = NewDoc();
    doc->SetAutoSaveFolder(U16(dir.File("missing/folder")));
    EXPECT_FALSE(doc->DoFileSave());
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetPathName().empty());
    EXPECT_FALSE(doc->GetOwnerFileMgr().IsLocked());
}

TEST_F(SaveTest, SaveModifiedSavesOnlyInItsModes) {
    auto doc = NewDoc();
    EXPECT_FALSE(doc->SaveModified());  // neither embedded nor in save mode
    EXPECT_TRUE(List(dir.Path()).empty());
    doc->SetSaveMode(true);
    EXPECT_TRUE(doc->SaveModified());  // untitled and modified: saved
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(ReadFile(U8(doc->GetPathName())), Xml(*doc));
}

TEST_F(SaveTest, CombinedFilePutsTheAnnotationsIntoMeta) {
    auto doc = NewDoc(u"annotated");
    const std::string annotations =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<vtx:annotations-document xmlns:vtx=\"urn:vellory:names:tc:opendocument:xmlns:vtx:draft\">"
        "<vtx:uuid>7c9e6679-7425-40de-944b-e07fc1f90ae7</vtx:uuid></vtx:annotations-document>";
    WriteFile(dir.File("annotations.xml"), annotations);
    auto file = std::make_unique<CXMLFile>();
    ASSERT_TRUE(file->Init(&DocumentVocabulary()));
    ASSERT_TRUE(file->Open(U16(dir.File("annotations.xml")), u"vtx:annotations-document"))
        << U8(file->GetParserErrorText());
    doc->SetAnnotationFile(std::move(file));

    // The second round combines a document that already holds an annotations element: it
    // is replaced, not doubled.
    CCorvaneDoc reopened;
    for (int round = 0; round < 2; ++round) {
        const std::string out = dir.File(round == 0 ? "combined.xml" : "again.xml");
        if (round == 0) {
            ASSERT_TRUE(doc->WriteCombinedFile(U16(out)));
        } else {
            ASSERT_TRUE(reopened.OnOpenDocument(U16(dir.File("combined.xml"))));
            auto again = std::make_unique<CXMLFile>();
            ASSERT_TRUE(again->Init(&DocumentVocabulary()));
            WriteFile(dir.File("annotations2.xml"), annotations);
            ASSERT_TRUE(again->Open(U16(dir.File("annotations2.xml")), u"vtx:annotations-document"));
            reopened.SetAnnotationFile(std::move(again));
            ASSERT_TRUE(reopened.WriteCombinedFile(U16(out)));
        }
        const std::string text = ReadFile(out);
        xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), "combined.xml", nullptr, 0);
        ASSERT_NE(parsed, nullptr) << text;
        int found = 0;
        for (xmlNodePtr n = xmlDocGetRootElement(parsed)->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(n->name)) != "meta") continue;
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE &&
                    std::string(reinterpret_cast<const char*>(c->name)) == "annotations-document")
                    ++found;
        }
        xmlFreeDoc(parsed);
        EXPECT_EQ(found, 1);
        EXPECT_NE(text.find("annotated"), std::string::npos);
        EXPECT_NE(text.find("7c9e6679-7425-40de-944b-e07fc1f90ae7"), std::string::npos);
    }
}
