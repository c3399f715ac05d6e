// The document base: see document_base.h.
#include "platform/document_base.h"

namespace nimbrel::platform {

// Empties the path as well, so GetTitle then gives "Untitled" and DoFileSave turns to the prompt.
bool CDocumentBase::OnNewDocument() {
    DeleteContents();
    m_modified = false;
    m_pathName.clear();
    return true;
}

// Leaves the path as it was; only OnNewDocument empties it.
bool CDocumentBase::OnOpenDocument(std::u16string_view) {
    DeleteContents();
    m_modified = false;
    return true;
}

bool CDocumentBase::OnSaveDocument(std::u16string_view) {
    return false;
}

void CDocumentBase::OnCloseDocument() {
    DeleteContents();
}

// The path is adopted only after OnSaveDocument succeeds, so a failed save keeps the old path; the
// modified flag is not touched here. An empty answer from the prompt counts as a cancel.
bool CDocumentBase::DoSave(const std::u16string* path, bool replace) {
    std::u16string target;
    if (path && !path->empty()) {
        target = *path;
    } else {
        // The framework would show its "Save As" dialog here; without a window to ask
        // there is no path, and nothing is written.
        if (!m_prompt) return false;
        std::optional<std::u16string> chosen = m_prompt->AskSavePath(m_pathName);
        if (!chosen || chosen->empty()) return false;
        target = std::move(*chosen);
    }
    if (!OnSaveDocument(target)) return false;
    if (replace) SetPathName(target);
    return true;
}

bool CDocumentBase::DoFileSave() {
    if (m_pathName.empty()) return DoSave(nullptr, true);
    const std::u16string path = m_pathName;
    return DoSave(&path, true);
}

// The second argument is ignored.
void CDocumentBase::SetPathName(std::u16string_view path, bool) {
    m_pathName.assign(path);
}

// Everything after the last '/': "/home/a/log.txt" gives "log.txt", and a path ending in '/' gives
// an empty title.
std::u16string CDocumentBase::GetTitle() const {
    if (m_pathName.empty()) return u"Untitled";
    const size_t slash = m_pathName.find_last_of(u'/');
    return slash == std::u16string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

}  // namespace nimbrel::platform
