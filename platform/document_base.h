// CDocumentBase: the small document base that stands in for the desktop framework's
// document: a path, a modified flag, and the new / open / save / close steps that a
// derived document overrides.
//
// There are no views and no frames here. Where the framework would ask the user for a
// path (saving a document that has none), the document asks its path prompt, an
// interface the user interface installs; without one the save fails cleanly (false) and
// nothing is written.
//
// Paths are UTF-16 in memory, as every text of the system; file calls convert them to
// UTF-8 at the door.
//
// One thread (the user-interface thread) uses a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Asks the user for a path to save a document under (the framework's "Save As" dialog).
class IDocumentPathPrompt {
public:
    // The chosen path, or nothing when the user cancelled. `suggested` is the document's
    // current path (may be empty).
    virtual std::optional<std::u16string> AskSavePath(std::u16string_view suggested) = 0;

protected:
    ~IDocumentPathPrompt() = default;
};

class CDocumentBase {
public:
    CDocumentBase() = default;
    virtual ~CDocumentBase() = default;
    CDocumentBase(const CDocumentBase&) = delete;
    CDocumentBase& operator=(const CDocumentBase&) = delete;

    // ---- the framework's steps, overridden by documents ----
    // Empties the document: DeleteContents, modified flag cleared, path emptied; true.
    virtual bool OnNewDocument();
    // The framework's open step: DeleteContents and the modified flag cleared; true.
    // A derived document reads `path` itself.
    virtual bool OnOpenDocument(std::u16string_view path);
    // Nothing is written here: a derived document writes itself to `path`. False.
    virtual bool OnSaveDocument(std::u16string_view path);
    // DeleteContents; the document object itself stays with its owner.
    virtual void OnCloseDocument();
    // Frees what the document holds; nothing here.
    virtual void DeleteContents() {}

    // Saves under `path`, or, when `path` is null or empty, under a path the prompt gives
    // (false when there is no prompt or the user cancels). With `replace` the document
    // takes the path it was saved under. The result of OnSaveDocument.
    virtual bool DoSave(const std::u16string* path, bool replace);
    // DoSave with the current path (none while the path is empty).
    virtual bool DoFileSave();
    // Asks whether changes may be dropped; without a user interface a document is never
    // saved behind the caller's back: true (go on).
    virtual bool SaveModified() { return true; }

    // ---- path and modified flag ----
    virtual void SetPathName(std::u16string_view path, bool addToRecentFiles = true);
    const std::u16string& GetPathName() const noexcept { return m_pathName; }
    virtual void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    bool IsModified() const noexcept { return m_modified; }
    // The title the user sees: the last element of the path, or "Untitled".
    std::u16string GetTitle() const;

    // The prompt for save paths (not owned; may be null).
    void SetPathPrompt(IDocumentPathPrompt* prompt) noexcept { m_prompt = prompt; }
    IDocumentPathPrompt* GetPathPrompt() const noexcept { return m_prompt; }

private:
    std::u16string m_pathName;
    bool m_modified = false;
    IDocumentPathPrompt* m_prompt = nullptr;
};

}  // namespace nimbrel::platform
