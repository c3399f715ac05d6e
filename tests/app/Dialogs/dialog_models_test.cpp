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

}  // namespace
}  // namespace nimbrel::app
