// The session dialog's model (see DialogModels.h).
#include "app/Dialogs/DialogModels.h"

#include "app/Cloud/CloudSettings.h"

namespace nimbrel::app {

// Wipes both the password taken at OK and the password box's own copy.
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
    // The earlier box text is wiped before the new text replaces it.
    cloud::WipeSecret(m_passwordBox);
    m_passwordBox.assign(text);
}

int SessionCodeDlg::OnOK() {
    m_strSessionCode = m_sessionBox;
    // The previous password is wiped before the box text overwrites it.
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
        // Latin-1 lower-case letters sit 0x20 above their capitals, except 0xF7, the division
        // sign. For example, 0xE9 becomes 0xC9. 0xDF stays as it is.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
            c = static_cast<char16_t>(c - 0x20);
        } else if (c == 0xFF) {
            // The capital of 0xFF lies outside Latin-1, at U+0178.
            c = 0x178;
        }
    }
    return out;
}

namespace {

// Breaks one line into rows no wider than maxWidth (a row holds at least one character).
void BreakLine(std::u16string_view line, int maxWidth, const std::function<int(std::u16string_view)>& measure,
               std::vector<std::u16string>* rows) {
    if (line.empty()) {
        rows->emplace_back();
        return;
    }
    size_t start = 0;
    while (start < line.size()) {
        // A row always takes its first character, then grows while the longer piece still fits.
        // With width = length and maxWidth 3, "ab cd" grows to "ab ", and the break then backs up
        // to "ab".
        size_t end = start + 1;
        while (end < line.size() && measure(line.substr(start, end + 1 - start)) <= maxWidth) ++end;
        size_t next = end;
        if (end < line.size() && line[end] != u' ') {
            // The row ends inside a word: break after its last blank instead, when it has one.
            const size_t blank = line.substr(start, end - start).rfind(u' ');
            // A blank at the row's start is not used, because it would give an empty row, so the
            // word is cut instead.
            if (blank != std::u16string_view::npos && blank > 0) {
                end = start + blank;
                next = end + 1;
            }
        } else if (end < line.size()) {
            next = end + 1;  // the blank at the break is not carried to the next row
        }
        rows->emplace_back(line.substr(start, end - start));
        start = next;
    }
}

}  // namespace

std::vector<std::u16string> DataLineRows(std::u16string_view text, int maxWidth, size_t maxRows,
                                         const std::function<int(std::u16string_view)>& measure) {
    std::u16string shown;
    shown.reserve(text.size());
    for (const char16_t c : text) {
        if (c != u'\r') shown.push_back(c);
    }
    while (!shown.empty() && shown.back() == u'\n') shown.pop_back();
    std::vector<std::u16string> rows;
    if (shown.empty()) return rows;
    size_t start = 0;
    for (;;) {
        // Each line, including an empty one between two line feeds, adds at least one row.
        const size_t end = shown.find(u'\n', start);
        const std::u16string_view line =
            std::u16string_view(shown).substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        BreakLine(line, maxWidth, measure, &rows);
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    // Only the last maxRows rows are kept. With five rows and maxRows 2, rows 3 and 4 remain.
    if (rows.size() > maxRows) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(maxRows));
    return rows;
}

}  // namespace nimbrel::app
