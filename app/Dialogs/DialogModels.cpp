// The session dialog's model (see DialogModels.h).
#include "app/Dialogs/DialogModels.h"

#include "app/Cloud/CloudSettings.h"

namespace nimbrel::app {

SessionCodeDlg::~SessionCodeDlg() {
    cloud::WipeSecret(m_strPassword);
    cloud::WipeSecret(m_passwordBox);
}

void SessionCodeDlg::OnInitDialog() {
    SetSessionCodeBox(m_strSessionCode);
    SetPasswordBox(m_strPassword);
}

void SessionCodeDlg::SetSessionCodeBox(std::u16string_view text) {
    m_sessionBox = ToUpperCase(text);
}

void SessionCodeDlg::SetPasswordBox(std::u16string_view text) {
    cloud::WipeSecret(m_passwordBox);
    m_passwordBox.assign(text);
}

int SessionCodeDlg::OnOK() {
    m_strSessionCode = m_sessionBox;
    cloud::WipeSecret(m_strPassword);
    m_strPassword = m_passwordBox;
    return IDOK;
}

int SessionCodeDlg::OnCancel() {
    return IDCANCEL;
}

std::u16string SessionCodeDlg::ToUpperCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
            c = static_cast<char16_t>(c - 0x20);
        } else if (c == 0xFF) {
            c = 0x178;
        }
    }
    return out;
}

}  // namespace nimbrel::app
