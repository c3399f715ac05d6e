// The document file over an insert file: a user's document that is empty, missing or not a
// document is refused with a message and left as it was (a new working file still starts
// empty and receives the declaration and root); calls refused for the insert file's owner
// token report the refusal instead of passing for success or for an empty text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "VLLib/Source/Exceptions/VLException.h"
#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "tests/XMLlib/Support/XMLDocumentSupport.h"

using namespace xmldoc;

namespace {

std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

// The names in the folder (leftovers of a failed open would show here).
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<office:document><text:p>kept</text:p></office:document>";

}  // namespace

TEST(XMLFileOpen, UsersFileThatIsNotADocumentIsRefusedAndLeftAsItWas) {
    struct SCase {
        const char* name;
        std::string bytes;  // empty: the file exists and is empty
        const char16_t* message;  // part of GetOpenErrorText
    } cases[] = {
        {"empty.fodt", "", u"empty"},
        {"text.fodt", "Dear Sir, this is a letter.\n", u"not an office document"},
        {"binary.fodt", std::string("PK\x03\x04\x14\x00\x06\x00", 8), u"not an office document"},
        {"html.fodt", "<html><body>x</body></html>", u"<html>, not <office:document>"},
        {"truncated.fodt", "<office:document><text:p>", u"not an office document"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string path = dir.Path(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const std::vector<std::string> listing = Listing(dir.Path(""));
        {
            CXMLFile file;
            ASSERT_TRUE(file.Init(&TestVocabulary()));
            EXPECT_FALSE(file.Open(U16(path), u"office:document", nullptr, CXMLFile::kOpenExisting));
            EXPECT_NE(file.GetOpenErrorText().find(c.message), std::u16string::npos)
                << nimbrel::platform::Utf16ToUtf8(file.GetOpenErrorText());
            EXPECT_EQ(file.GetInsertFile(), nullptr);
            file.Close();
        }
        EXPECT_EQ(ReadFile(path), c.bytes);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Listing(dir.Path("")), listing);
    }
}

TEST(XMLFileOpen, UsersDocumentOpensAndMissingOneIsNotCreated) {
    CTempDir dir;
    const std::string path = dir.Path("doc.fodt");
    std::ofstream(path, std::ios::binary) << kDocument;
    {
        CXMLFile file;
        ASSERT_TRUE(file.Init(&TestVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document", nullptr, CXMLFile::kOpenExisting));
        EXPECT_TRUE(file.GetOpenErrorText().empty());
        EXPECT_EQ(file.ReadAll(), kDocument);
        file.Close();
    }
    const std::string missing = dir.Path("missing.fodt");
    CXMLFile file;
    ASSERT_TRUE(file.Init(&TestVocabulary()));
    SInsertFileError error;
    EXPECT_FALSE(file.Open(U16(missing), u"office:document", &error, CXMLFile::kOpenExisting));
    EXPECT_EQ(error.m_lOsError, ENOENT);
    EXPECT_FALSE(file.GetOpenErrorText().empty());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The program's own working file: missing or empty, it becomes a new document.
TEST(XMLFileOpen, NewWorkingFileStartsEmpty) {
    CTempDir dir;
    for (bool exists : {false, true}) {
        const std::string path = dir.Path(exists ? "empty-work.xml" : "new-work.xml");
        if (exists) std::ofstream(path, std::ios::binary).flush();
        CXMLFile file;
        ASSERT_TRUE(file.Init(&TestVocabulary()));
        ASSERT_TRUE(file.Open(U16(path), u"office:document"));
        file.Close();
        EXPECT_EQ(ReadFile(path), std::string(CXMLSource::kDeclaration) + "<office:document/>");
    }
}

// While somebody holds the insert file's owner token, every token-0 call is refused by the
// insert file: the document file reports it (false or an exception), never success.
TEST(XMLFileToken, RefusedCallsReportTheRefusal) {
    CTempDir dir;
    const std::string path = dir.Path("doc.fodt");
    std::ofstream(path, std::ios::binary) << kDocument;
    CXMLFile file;
    ASSERT_TRUE(file.Init(&TestVocabulary()));
    ASSERT_TRUE(file.Open(U16(path), u"office:document"));
    TInsertFile32* insert = file.GetInsertFile();
    ASSERT_NE(insert, nullptr);
    const int32_t counter = file.GetChangeCounter();
    const uint32_t token = insert->AcquireOwnerToken();
    ASSERT_NE(token, 0u);
    EXPECT_FALSE(file.RawInsert(0, 3, "abc"));
    EXPECT_FALSE(file.Insert(0, 3, "abc", true));
    EXPECT_FALSE(file.Delete(0, 3, true));
    EXPECT_EQ(file.GetChangeCounter(), counter);  // nothing was counted or announced
    EXPECT_THROW(file.GetLength(), CVLFileException);
    char buffer[8] = {};
    EXPECT_THROW(file.Read(0, 8, buffer), CVLFileException);
    try {
        file.GetLength();
        FAIL() << "no exception";
    } catch (const CVLFileException& e) {
        EXPECT_EQ(e.Cause(), kCauseLockViolation);
    }
    // A save that needs to write is refused (false or the exception), never done halfway.
    ASSERT_TRUE(file.GetRoot()->SetAttribute(u"office:version", u"1.2"));
    file.GetRoot()->SetModified();
    bool saved = true;
    try {
        saved = file.SaveModified();
    } catch (const CVLFileException& e) {
        EXPECT_EQ(e.Cause(), kCauseLockViolation);
        saved = false;
    }
    EXPECT_FALSE(saved);
    insert->ReleaseOwnerToken(token);
    EXPECT_EQ(file.ReadAll(), kDocument);
    // Once given back, the same calls work.
    ASSERT_TRUE(file.RawInsert(static_cast<uint32_t>(kDocument.size()), 1, "\n"));
    EXPECT_EQ(file.ReadAll(), kDocument + "\n");
    ASSERT_TRUE(file.SaveModified());
    EXPECT_NE(file.ReadAll().find("office:version=\"1.2\""), std::string::npos);
    file.Close();
}
