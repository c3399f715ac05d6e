// The session dialog and the disconnect question: their texts, the upper-case session code,
// and what OK and Cancel leave in the strings.
#include <gtest/gtest.h>

#include "app/Dialogs/DialogModels.h"

namespace nimbrel::app {
namespace {

TEST(SessionCodeDlgTest, TextsAndStartingValues) {
    EXPECT_EQ(std::u16string(SessionCodeDlg::kSessionCodeLabel), u"Session Code:");
    EXPECT_EQ(std::u16string(SessionCodeDlg::kPasswordLabel), u"Password:");
    EXPECT_EQ(std::u16string(SessionCodeDlg::kOkText), u"OK");
    EXPECT_EQ(std::u16string(SessionCodeDlg::kCancelText), u"Cancel");
    SessionCodeDlg dlg;
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.SessionCodeBox().empty());
    EXPECT_EQ(dlg.PasswordBoxLength(), 0u);
    dlg.m_strSessionCode = u"ab12";
    dlg.m_strPassword = u"pw";
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.SessionCodeBox(), u"AB12");
    EXPECT_EQ(dlg.PasswordBoxLength(), 2u);
}

TEST(SessionCodeDlgTest, SessionCodeIsUpperCasedAsTyped) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"abc-123", u"ABC-123"},
        {u"MiXeD", u"MIXED"},
        {u"\u00e9t\u00e9\u00f7\u00ff", u"\u00c9T\u00c9\u00f7\u0178"},
        {u"", u""},
        {u"\u4e2d1", u"\u4e2d1"},
    };
    for (const auto& c : cases) {
        SessionCodeDlg dlg;
        dlg.SetSessionCodeBox(c.in);
        EXPECT_EQ(dlg.SessionCodeBox(), c.out);
        EXPECT_EQ(dlg.OnOK(), IDOK);
        EXPECT_EQ(dlg.m_strSessionCode, c.out);
    }
}

TEST(SessionCodeDlgTest, OkTakesTheBoxesCancelKeepsTheStrings) {
    SessionCodeDlg dlg;
    dlg.m_strSessionCode = u"OLD";
    dlg.m_strPassword = u"oldpw";
    dlg.OnInitDialog();
    dlg.SetSessionCodeBox(u"new");
    dlg.SetPasswordBox(u"newpw");
    EXPECT_EQ(dlg.OnCancel(), IDCANCEL);
    EXPECT_EQ(dlg.m_strSessionCode, u"OLD");
    EXPECT_EQ(dlg.m_strPassword, u"oldpw");
    EXPECT_EQ(dlg.OnOK(), IDOK);
    EXPECT_EQ(dlg.m_strSessionCode, u"NEW");
    EXPECT_EQ(dlg.m_strPassword, u"newpw");
    // No length limit on either box.
    dlg.SetSessionCodeBox(std::u16string(500, u'x'));
    dlg.OnOK();
    EXPECT_EQ(dlg.m_strSessionCode, std::u16string(500, u'X'));
}

TEST(ConfirmDisconnectTest, TextsAndAnswers) {
    EXPECT_EQ(std::u16string(CConfirmDisconnect::kCaption), u"Disconnect?");
    EXPECT_EQ(std::u16string(CConfirmDisconnect::kText), u"Disconnect from Halvora Cloud Server.\n\nAre you sure?");
    EXPECT_EQ(std::u16string(CConfirmDisconnect::kOkText), u"OK");
    EXPECT_EQ(std::u16string(CConfirmDisconnect::kCancelText), u"Cancel");
    CConfirmDisconnect dlg;
    EXPECT_EQ(dlg.OnBnClickedOk(), IDOK);
    EXPECT_EQ(dlg.OnBnClickedCancel(), IDCANCEL);
}

// The data line's rows, measured at one unit per character: line feeds end lines, carriage
// returns are not shown, trailing line feeds are passed over, long lines break at blanks
// (else inside a word), and only the last rows are kept so the newest text is at the bottom.
TEST(DataLineRowsTest, RowsForTheLastTwoLines) {
    const auto measure = [](std::u16string_view t) { return static_cast<int>(t.size()); };
    const struct {
        std::u16string text;
        int width;
        size_t rows;
        std::vector<std::u16string> expected;
    } cases[] = {
        {u"two\nthree\n\n", 10, 3, {u"two", u"three"}},
        {u"\rtwo\n\rthree", 10, 3, {u"two", u"three"}},
        {u"\nA\nB", 10, 3, {u"", u"A", u"B"}},
        {u"\nA\nB", 10, 2, {u"A", u"B"}},
        {u"", 10, 3, {}},
        {u"\n\n", 10, 3, {}},
        {u"the quick brown fox\nend", 10, 3, {u"the quick", u"brown fox", u"end"}},
        {u"the quick brown fox\nend", 10, 2, {u"brown fox", u"end"}},
        {u"abcdefghijklmnopqrstuvwxyz", 10, 3, {u"abcdefghij", u"klmnopqrst", u"uvwxyz"}},
        {u"one two", 3, 3, {u"one", u"two"}},
        {u"ab  cd", 3, 3, {u"ab ", u"cd"}},
        {u"x", 0, 3, {u"x"}},
        {u"older line\nnewest", 20, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataLineRows(c.text, c.width, c.rows, measure), c.expected)
            << std::string(c.text.begin(), c.text.end()) << " width " << c.width << " rows " << c.rows;
    }
}

}  // namespace
}  // namespace nimbrel::app
