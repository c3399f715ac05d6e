// The render document: private 0600 working copies that leave the user's file untouched
// (also when an open fails half-way under the fault injector), replacing a working file
// in the safe order, saving by snapshot, the document lock and the styled copy.
//
// NIMBREL_THREADED: the save runs the insert file's snapshot writer thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Tree/Inserters.h"
#include "document/Office/OfficeDocument.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Document/DocumentLock.h"
#include "layout/Document/RenderDocument.h"
#include "layout/Model/LayoutPools.h"
#include "layout/Paginator/Paginator.h"
#include "platform/file_io.h"
#include "tests/layout/Support/LayoutTestSupport.h"

using namespace layout_test;
using nimbrel::platform::FaultInjector;
using nimbrel::platform::SysCall;

namespace {

// A render document whose working files go into a test folder.
class TestDocument : public CORRenderDocument {
public:
    explicit TestDocument(const TempDir& dir) : m_folder(U16(dir.Path())) {}
    std::u16string GetTempFolder() override { return m_folder; }

private:
    std::u16string m_folder;
};

// An XML file class of a derived document.
class CTestXMLFile : public CXMLFile {
    RUNTIME_CLASS_DECLARE(CTestXMLFile)
};
RUNTIME_CLASS_IMPLEMENT(CTestXMLFile, CXMLFile)

class FixedPrompt : public nimbrel::platform::IDocumentPathPrompt {
public:
    explicit FixedPrompt(std::optional<std::u16string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::u16string> AskSavePath(std::u16string_view) override {
        ++asked;
        return m_answer;
    }
    int asked = 0;

private:
    std::optional<std::u16string> m_answer;
};

// Appends a paragraph holding `text` at the end of office:text and saves in place.
bool AppendParagraph(CORRenderDocument& doc, const std::u16string& text) {
    CXMLFile* file = doc.GetWorkingFile();
    auto* root = dynamic_cast<COOOfficeDocument*>(file->GetRoot());
    if (!root || !root->m_officeText) return false;
    CXMLElementBase* paragraph = nullptr;
    CXMLInsertOne insertParagraph(u"text:p", &DocumentVocabulary());
    if (!root->m_officeText->InsertAt(root->m_officeText->GetChildCount(), insertParagraph, &paragraph)) return false;
    CXMLInsertTextElement insertText(u"text element", &ParagraphVocabulary(), nullptr, text.c_str(),
                                     static_cast<int32_t>(text.size()));
    if (!paragraph->InsertAt(0, insertText, nullptr)) return false;
    return file->SaveModified();
}

// The working files of the folder (names the document made).
std::vector<std::string> WorkingFiles(const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& name : dir.List())
        if (name.rfind("~od", 0) == 0) out.push_back(name);
    return out;
}

class RenderDocumentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitElementRegistry()); }
    TempDir work;  // working files
    TempDir user;  // the user's documents
};

TEST_F(RenderDocumentTest, NewDocumentMakesItsOwnPrivateWorkingFile) {
    std::string temp;
    {
        TestDocument doc(work);
        EXPECT_EQ(doc.IsUntitled(), 1);
        EXPECT_EQ(doc.IsLoaded(), 0);
        ASSERT_TRUE(doc.OnNewDocument());
        EXPECT_EQ(doc.IsUntitled(), 1);
        EXPECT_EQ(doc.IsLoaded(), 1);
        EXPECT_EQ(doc.IsOpenedFromFile(), 0);
        temp = U8(doc.GetTempPath());
        ASSERT_EQ(WorkingFiles(work).size(), 1u);
        const std::string name = WorkingFiles(work)[0];
        EXPECT_EQ(name.substr(0, 3), "~od");
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        EXPECT_EQ(ModeOf(temp), 0600);
        ASSERT_NE(doc.GetWorkingFile(), nullptr);
        EXPECT_NE(doc.GetWorkingFile()->ReadAll().find("<office:document"), std::string::npos);
        // The paginator follows the new root, with the whole document queued.
        ASSERT_NE(doc.GetPaginator(), nullptr);
        EXPECT_EQ(doc.GetPaginator()->GetRoot(), doc.GetWorkingFile()->GetRoot());
        EXPECT_EQ(doc.GetPaginator()->GetPending().Lowest(), 0);
        ASSERT_TRUE(AppendParagraph(doc, u"edited"));
    }
    // Destroyed: the file object went first (committing), then the file: nothing is back.
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(work.List().empty());
}

TEST_F(RenderDocumentTest, OpenCopiesTheFileAndNeverWritesIt) {
    const std::string original = user.File("report.xml");
    const std::string bytes = MakeDocument(3);
    WriteFile(original, bytes);
    ASSERT_EQ(chmod(original.c_str(), 0444), 0);  // a read-only file opens all the same
    {
        TestDocument doc(work);
        ASSERT_TRUE(doc.OnOpenDocument(U16(original)));
        EXPECT_EQ(doc.IsOpenedFromFile(), 1);
        EXPECT_EQ(doc.IsUntitled(), 0);
        EXPECT_EQ(doc.IsLoaded(), 1);
        EXPECT_EQ(U8(doc.GetPathName()), original);
        const std::string temp = U8(doc.GetTempPath());
        EXPECT_NE(temp, original);
        EXPECT_EQ(ModeOf(temp), 0600);
        EXPECT_EQ(doc.GetWorkingFile()->ReadAll(), bytes);
        ASSERT_TRUE(AppendParagraph(doc, u"added"));
        EXPECT_NE(doc.GetWorkingFile()->ReadAll(), bytes);
        EXPECT_EQ(ReadFile(original), bytes);
    }
    EXPECT_EQ(ReadFile(original), bytes);
    EXPECT_EQ(ModeOf(original), 0444);
    EXPECT_TRUE(work.List().empty());
}

TEST_F(RenderDocumentTest, TwoDocumentsOnOneFileHaveTwoWorkingFiles) {
    const std::string original = user.File("shared.xml");
    WriteFile(original, MakeDocument(2));
    auto first = std::make_unique<TestDocument>(work);
    TestDocument second(work);
    ASSERT_TRUE(first->OnOpenDocument(U16(original)));
    ASSERT_TRUE(second.OnOpenDocument(U16(original)));
    EXPECT_NE(first->GetTempPath(), second.GetTempPath());
    EXPECT_EQ(WorkingFiles(work).size(), 2u);
    const std::string secondTemp = U8(second.GetTempPath());
    first.reset();
    ASSERT_EQ(WorkingFiles(work).size(), 1u);
    EXPECT_TRUE(Exists(secondTemp));
}

TEST_F(RenderDocumentTest, FailedOpensLeaveNothingBehindAndKeepTheDocument) {
    const std::string good = user.File("good.xml");
    WriteFile(good, MakeDocument(2));
    const std::string broken = user.File("broken.xml");
    const std::string brokenBytes = "<?xml version=\"1.0\"?>\n<office:document><office:body>";
    WriteFile(broken, brokenBytes);
    const std::string other = user.File("other-root.xml");
    WriteFile(other, "<?xml version=\"1.0\"?>\n<html/>");

    TestDocument doc(work);
    ASSERT_TRUE(doc.OnOpenDocument(U16(good)));
    const std::u16string temp = doc.GetTempPath();
    CXMLFile* file = doc.GetWorkingFile();
    for (const std::string& path : {user.File("missing.xml"), broken, other}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(doc.OnOpenDocument(U16(path)));
        // The document is as it was: same working file, path and paginator root.
        EXPECT_EQ(doc.GetTempPath(), temp);
        EXPECT_EQ(doc.GetWorkingFile(), file);
        EXPECT_EQ(U8(doc.GetPathName()), good);
        EXPECT_EQ(doc.GetPaginator()->GetRoot(), file->GetRoot());
        EXPECT_EQ(WorkingFiles(work).size(), 1u);
    }
    EXPECT_EQ(ReadFile(broken), brokenBytes);
}

// Every failing system call during an open, once and for good: the open succeeds or fails
// cleanly, the user's file is never changed, and no working file is left behind.
TEST_F(RenderDocumentTest, OpenUnderInjectedFaultsLeavesTheOriginalAndNoLeftovers) {
    const std::string original = user.File("faults.xml");
    const std::string bytes = MakeDocument(4);
    WriteFile(original, bytes);
    const SysCall kinds[] = {SysCall::Open,  SysCall::Read,  SysCall::Write, SysCall::Fsync,
                             SysCall::Close, SysCall::Fstat, SysCall::Flock, SysCall::Truncate};
    int failures = 0;
    int successes = 0;
    for (SysCall kind : kinds) {
        for (bool persistent : {false, true}) {
            for (uint64_t nth = 1; nth < 200; ++nth) {
                bool fired = false;
                bool ok = false;
                {
                    TestDocument doc(work);
                    {
                        FaultInjector fault(kind, nth, EIO, persistent);
                        ok = doc.OnOpenDocument(U16(original));
                        fired = fault.Fired();
                    }
                    if (ok) {
                        EXPECT_EQ(doc.GetWorkingFile()->ReadAll(), bytes);
                        EXPECT_EQ(WorkingFiles(work).size(), 1u);
                    } else {
                        EXPECT_EQ(doc.GetWorkingFile(), nullptr);
                        EXPECT_TRUE(WorkingFiles(work).empty()) << static_cast<int>(kind) << " call " << nth;
                    }
                }
                (ok ? successes : failures)++;
                ASSERT_EQ(ReadFile(original), bytes);
                ASSERT_TRUE(WorkingFiles(work).empty()) << static_cast<int>(kind) << " call " << nth;
                if (!fired) break;
            }
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

TEST_F(RenderDocumentTest, NewDocumentFailsWhenNoWorkingFileCanBeMade) {
    TestDocument doc(work);
    {
        FaultInjector fault(SysCall::Open, 1, EACCES, true);
        EXPECT_FALSE(doc.OnNewDocument());
    }
    EXPECT_EQ(doc.GetWorkingFile(), nullptr);
    EXPECT_EQ(doc.IsLoaded(), 0);
    EXPECT_TRUE(work.List().empty());
    // A fault after the file was made removes it again.
    for (uint64_t nth = 2; nth < 50; ++nth) {
        TestDocument other(work);
        bool ok = false;
        bool fired = false;
        {
            FaultInjector fault(SysCall::Open, nth, EMFILE, true);
            ok = other.OnNewDocument();
            fired = fault.Fired();
        }
        EXPECT_EQ(WorkingFiles(work).size(), ok ? 1u : 0u);
        if (!fired) break;
    }
}

// A document of the gateway's kind: working files named "~kr" and 8 letters or digits.
class GatewayKindDocument : public TestDocument {
public:
    using TestDocument::TestDocument;
    std::u16string GetTempFilePrefix() const override { return u"~krf"; }
};

// A child process that makes a new document of the gateway's kind in `work` and then waits:
// its working file's name comes back; Kill ends it as a crash would (nothing of its own
// cleaning runs).
class WorkingChild {
public:
    explicit WorkingChild(const TempDir& work) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // No test assertions in the child, which dies with the test should the test end first.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[0]);
            GatewayKindDocument doc(work);
            const std::string path = doc.OnNewDocument() ? U8(doc.GetTempPath()) : std::string();
            (void)!::write(fds[1], path.data(), path.size());
            ::close(fds[1]);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return;
        }
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) m_path.append(buffer, static_cast<size_t>(got));
        ::close(fds[0]);
    }
    ~WorkingChild() { (void)Kill(); }
    WorkingChild(const WorkingChild&) = delete;
    WorkingChild& operator=(const WorkingChild&) = delete;
    const std::string& Path() const { return m_path; }
    bool Kill() {
        if (m_pid <= 0) return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return reaped && WIFSIGNALED(status);
    }

private:
    pid_t m_pid = -1;
    std::string m_path;
};

off_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A killed process leaves its empty working file behind; the next new document removes it.
// One that a live process holds open stays, and goes after that process is killed too.
// Files that only look alike stay: one with content (a user's, or a working file that was
// being written when its process died: it may hold the user's text), a link, a folder, a
// name of another shape, and an empty one that another process holds the flock of. An
// empty, unheld file of exactly the working files' shape holds nothing and counts as one.
TEST_F(RenderDocumentTest, NewDocumentRemovesTheEmptyWorkingFilesOfEndedProcessesOnly) {
    WorkingChild killed(work);
    ASSERT_FALSE(killed.Path().empty()) << "the child made no working file";
    EXPECT_EQ(SizeOf(killed.Path()), 0);
    ASSERT_TRUE(killed.Kill());
    ASSERT_TRUE(Exists(killed.Path()));

    WorkingChild live(work);
    ASSERT_FALSE(live.Path().empty()) << "the child made no working file";

    const std::string withContent = work.File("~krUserText.tmp");
    WriteFile(withContent, "a user's words");
    const std::string link = work.File("~krTheLink1.tmp");
    const std::string linked = work.File("linked-empty");
    WriteFile(linked, "");
    ASSERT_EQ(::symlink(linked.c_str(), link.c_str()), 0);
    const std::string folder = work.File("~krAFolder1.tmp");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::vector<std::string> otherShapes = {work.File("~krShort.tmp"), work.File("~krTooLong12.tmp"),
                                                  work.File("~krABCD-FGH.tmp"), work.File("~krABCDEFGH.txt"),
                                                  work.File("~odABCDEFGH.tmp")};
    for (const std::string& p : otherShapes) WriteFile(p, "");
    const std::string held = work.File("~krHeldByMe.tmp");
    WriteFile(held, "");
    const int heldFd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
    const std::string unheld = work.File("~krNobody12.tmp");
    WriteFile(unheld, "");

    {
        GatewayKindDocument doc(work);
        ASSERT_TRUE(doc.OnNewDocument());
        const std::string own = U8(doc.GetTempPath());
        EXPECT_FALSE(Exists(killed.Path()));
        EXPECT_FALSE(Exists(unheld));
        EXPECT_TRUE(Exists(live.Path()));
        EXPECT_EQ(ReadFile(withContent), "a user's words");
        EXPECT_TRUE(Exists(link));
        EXPECT_TRUE(Exists(linked));
        EXPECT_TRUE(Exists(folder));
        for (const std::string& p : otherShapes) EXPECT_TRUE(Exists(p)) << p;
        EXPECT_TRUE(Exists(held));
        EXPECT_TRUE(Exists(own));
        EXPECT_EQ(ModeOf(own), 0600);

        // The live one's process ends as a crash would: a second document's start removes
        // its file, never the first document's own, which it holds.
        ASSERT_TRUE(live.Kill());
        ASSERT_TRUE(Exists(live.Path()));
        GatewayKindDocument second(work);
        ASSERT_TRUE(second.OnNewDocument());
        EXPECT_FALSE(Exists(live.Path()));
        EXPECT_TRUE(Exists(own));
        EXPECT_TRUE(Exists(held));
        EXPECT_NE(doc.GetWorkingFile(), nullptr);
    }
    ::close(heldFd);
    // Let go of, the held one counts as ended too.
    GatewayKindDocument third(work);
    ASSERT_TRUE(third.OnNewDocument());
    EXPECT_FALSE(Exists(held));
}

TEST_F(RenderDocumentTest, ReopeningReleasesPagesBeforeTheOldFileGoes) {
    const std::string original = user.File("reload.xml");
    WriteFile(original, MakeDocument(6));
    TestDocument doc(work);
    ASSERT_TRUE(doc.OnOpenDocument(U16(original)));
    const std::string oldTemp = U8(doc.GetTempPath());
    COPPaginator* paginator = doc.GetPaginator();
    CXMLSource* oldSource = doc.GetWorkingFile();
    // Two laid-out pages whose areas hold marks of the old file.
    for (uint32_t start : {100u, 700u}) {
        COPPage* page = paginator->AppendPage();
        ASSERT_NE(page, nullptr);
        COPArea* area = nullptr;
        page->m_firstArea = page->m_lastArea = page->AddArea(&area);
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(area->SetStart(oldSource, start));
        ASSERT_TRUE(area->SetEnd(start + 500));
    }
    const uint32_t marksBefore = oldSource->GetMarkManager()->LiveMarkCount();
    paginator->GetPending().Complete(UINT32_MAX);

    ASSERT_TRUE(doc.ReloadDocument());
    // The same paginator, now on the new root, with nothing laid out and page 0 queued.
    EXPECT_EQ(doc.GetPaginator(), paginator);
    EXPECT_EQ(paginator->GetRoot(), doc.GetWorkingFile()->GetRoot());
    EXPECT_EQ(paginator->GetPageCount(), 0);
    EXPECT_EQ(paginator->GetPending().GetCount(), 1);
    EXPECT_EQ(paginator->GetPending().Lowest(), 0);
    EXPECT_GT(marksBefore, 0u);
    // The old working file is gone from disk and did not come back; one working file left.
    EXPECT_FALSE(Exists(oldTemp));
    EXPECT_EQ(WorkingFiles(work).size(), 1u);
    EXPECT_EQ(COPAllocatorTempl::Current()->GetPool(COPAllocatorTempl::kSlotArea)->GetLiveCount(), 0);
}

TEST_F(RenderDocumentTest, SaveWritesASnapshotAndKeepsTheWorkingFile) {
    const std::string original = user.File("save.xml");
    WriteFile(original, MakeDocument(3));
    TestDocument doc(work);
    ASSERT_TRUE(doc.OnOpenDocument(U16(original)));
    ASSERT_TRUE(AppendParagraph(doc, u"saved text"));
    doc.SetModifiedFlag(true);
    const std::string target = user.File("copy.xml");
    const std::string temp = U8(doc.GetTempPath());
    ASSERT_TRUE(doc.OnSaveDocument(U16(target)));
    EXPECT_FALSE(doc.IsModified());
    const std::string working = doc.GetWorkingFile()->ReadAll();
    EXPECT_EQ(ReadFile(target), working);
    EXPECT_NE(working.find("saved text"), std::string::npos);
    // The working file stays open and in place, and edits go on.
    EXPECT_EQ(U8(doc.GetTempPath()), temp);
    ASSERT_TRUE(AppendParagraph(doc, u"after the save"));
    EXPECT_EQ(ReadFile(target), working);

    // Saving over the working file itself, or into a folder that does not exist, fails
    // and does not wait for ever.
    doc.SetModifiedFlag(true);
    EXPECT_FALSE(doc.OnSaveDocument(doc.GetTempPath()));
    EXPECT_FALSE(doc.OnSaveDocument(U16(user.File("no/such/folder/x.xml"))));
    EXPECT_TRUE(doc.IsModified());
}

TEST_F(RenderDocumentTest, SaveWithoutAPathAsksAndFailsCleanlyWithoutAWindow) {
    TestDocument doc(work);
    ASSERT_TRUE(doc.OnNewDocument());
    // Untitled, no window to ask: nothing is written.
    EXPECT_FALSE(doc.DoSave(nullptr, true));
    EXPECT_TRUE(user.List().empty());
    // The user cancels.
    FixedPrompt cancel(std::nullopt);
    doc.SetPathPrompt(&cancel);
    EXPECT_FALSE(doc.DoFileSave());
    EXPECT_EQ(cancel.asked, 1);
    // The user chooses a path: the document is saved there and takes the path.
    const std::string chosen = user.File("chosen.xml");
    FixedPrompt answer(U16(chosen));
    doc.SetPathPrompt(&answer);
    ASSERT_TRUE(doc.DoSave(nullptr, true));
    EXPECT_EQ(U8(doc.GetPathName()), chosen);
    EXPECT_EQ(doc.IsUntitled(), 0);
    EXPECT_EQ(ReadFile(chosen), doc.GetWorkingFile()->ReadAll());
    // Titled now: the next save goes to the same path without asking.
    ASSERT_TRUE(AppendParagraph(doc, u"second save"));
    ASSERT_TRUE(doc.DoFileSave());
    EXPECT_EQ(answer.asked, 1);
    EXPECT_NE(ReadFile(chosen).find("second save"), std::string::npos);
}

TEST_F(RenderDocumentTest, FileClassMustDeriveFromTheXmlFile) {
    TestDocument doc(work);
    EXPECT_FALSE(doc.SetFileClass(RUNTIME_CLASS(CXMLSource)));
    EXPECT_FALSE(doc.SetFileClass(RUNTIME_CLASS(CORRenderDocument)));
    EXPECT_FALSE(doc.SetFileClass(nullptr));
    EXPECT_EQ(doc.GetFileClass(), RUNTIME_CLASS(CXMLFile));
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_FALSE(doc.GetWorkingFile()->IsKindOf(RUNTIME_CLASS(CTestXMLFile)));
    ASSERT_TRUE(doc.SetFileClass(RUNTIME_CLASS(CTestXMLFile)));
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_TRUE(doc.GetWorkingFile()->IsKindOf(RUNTIME_CLASS(CTestXMLFile)));
    EXPECT_EQ(WorkingFiles(work).size(), 1u);
}

TEST_F(RenderDocumentTest, StyledCopyHasTheStylesAndExactlyOneParagraph) {
    const std::string original = user.File("styled.xml");
    WriteFile(original, MakeDocument(3));
    TestDocument doc(work);
    ASSERT_TRUE(doc.OnOpenDocument(U16(original)));
    doc.SetModifiedFlag(true);
    // The target already holds a document with paragraphs of its own.
    const std::string target = user.File("target.xml");
    WriteFile(target, MakeDocument(5));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(doc.WriteStyledCopy(U16(target), u"Only <this> & that"));
    EXPECT_FALSE(doc.IsModified());
    const std::string copy = ReadFile(target);
    EXPECT_EQ(Count(copy, "<text:p"), 1u) << copy;
    EXPECT_NE(copy.find("Only &lt;this&gt; &amp; that"), std::string::npos) << copy;
    EXPECT_NE(copy.find("style:name=\"Body\""), std::string::npos);
    EXPECT_EQ(Count(copy, "word"), 0u);
    EXPECT_EQ(ModeOf(target), 0640);
    // It reads back as a document.
    CXMLFile check;
    ASSERT_TRUE(check.Init(&DocumentVocabulary()));
    ASSERT_TRUE(check.Open(U16(target), u"office:document"));
    // Nothing left beside the target.
    EXPECT_EQ(user.List(), (std::vector<std::string>{"styled.xml", "target.xml"}));
}

TEST_F(RenderDocumentTest, CreatedByNameThroughItsClassRecord) {
    ASSERT_TRUE(RegisterLayoutClasses());
    std::unique_ptr<CRuntimeObject> object(CreateObjectByName("CORRenderDocument"));
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CORRenderDocument)));
}

// The document lock is re-entrant on its thread and excludes other threads.
TEST(DocumentLock, ReentrantAndExclusive) {
    auto tryFromOtherThread = [] {
        bool got = false;
        std::thread other([&] {
            got = g_docLock.TryLock();
            if (got) g_docLock.Unlock();
        });
        other.join();
        return got;
    };
    {
        CDocAutoLock outer;
        CDocAutoLock inner;
        EXPECT_EQ(g_docLock.GetDepth(), 2);
        EXPECT_FALSE(tryFromOtherThread());
    }
    EXPECT_TRUE(tryFromOtherThread());
}

}  // namespace
