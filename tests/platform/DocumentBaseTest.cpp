// The document base: path and modified flag, and saving without a path, which asks the
// path prompt and fails cleanly when there is none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/document_base.h"

namespace {

using nimbrel::platform::CDocumentBase;
using nimbrel::platform::IDocumentPathPrompt;

class RecordingDocument : public CDocumentBase {
public:
    bool OnSaveDocument(std::u16string_view path) override {
        saved.emplace_back(path);
        return succeed;
    }
    void DeleteContents() override { ++deleted; }
    std::vector<std::u16string> saved;
    bool succeed = true;
    int deleted = 0;
};

class Prompt : public IDocumentPathPrompt {
public:
    std::optional<std::u16string> AskSavePath(std::u16string_view suggested) override {
        asked.emplace_back(suggested);
        return answer;
    }
    std::optional<std::u16string> answer;
    std::vector<std::u16string> asked;
};

TEST(DocumentBase, NewDocumentClearsPathAndFlag) {
    RecordingDocument doc;
    EXPECT_EQ(doc.GetTitle(), u"Untitled");
    doc.SetPathName(u"/home/u/report.xml");
    doc.SetModifiedFlag();
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetTitle(), u"report.xml");
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(doc.GetPathName().empty());
    EXPECT_EQ(doc.deleted, 1);
    doc.OnCloseDocument();
    EXPECT_EQ(doc.deleted, 2);
}

TEST(DocumentBase, SaveWithoutAPathNeedsAPrompt) {
    RecordingDocument doc;
    EXPECT_FALSE(doc.DoSave(nullptr, true));
    EXPECT_FALSE(doc.DoFileSave());
    EXPECT_TRUE(doc.saved.empty());

    Prompt prompt;
    doc.SetPathPrompt(&prompt);
    EXPECT_FALSE(doc.DoFileSave());  // cancelled
    prompt.answer = u"";
    EXPECT_FALSE(doc.DoFileSave());  // an empty answer is no path
    EXPECT_TRUE(doc.saved.empty());

    prompt.answer = u"/tmp/chosen.xml";
    EXPECT_TRUE(doc.DoSave(nullptr, false));
    EXPECT_TRUE(doc.GetPathName().empty());  // not replacing: the path stays
    EXPECT_TRUE(doc.DoFileSave());
    EXPECT_EQ(doc.GetPathName(), u"/tmp/chosen.xml");
    EXPECT_EQ(doc.saved, (std::vector<std::u16string>{u"/tmp/chosen.xml", u"/tmp/chosen.xml"}));
    // Titled: saved under its path without asking.
    EXPECT_TRUE(doc.DoFileSave());
    EXPECT_EQ(prompt.asked.size(), 4u);
    // A failed save keeps the old path.
    doc.succeed = false;
    const std::u16string other = u"/tmp/other.xml";
    EXPECT_FALSE(doc.DoSave(&other, true));
    EXPECT_EQ(doc.GetPathName(), u"/tmp/chosen.xml");
}

TEST(DocumentBase, TheBaseWritesNothing) {
    CDocumentBase doc;
    const std::u16string path = u"/tmp/x.xml";
    EXPECT_FALSE(doc.DoSave(&path, true));
    EXPECT_TRUE(doc.GetPathName().empty());
}

}  // namespace
