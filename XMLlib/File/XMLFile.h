// CXMLFile: the document source whose UTF-8 text lives in an insert file (TInsertFile32),
// so that elements can be rewritten in the middle of a large document without copying what
// follows.
//
// It performs the byte half of every edit after CXMLSource has done the bookkeeping half
// (change counter, tree marking, receivers, mark shift): inside a receiver's OnChange the
// file still holds the old bytes and the old length.
//
// Open creates the insert file (growable cache, owner token 0) over a path. The program's
// own working file (kOpenOrCreate): an existing file is opened as it is, a missing one is
// created empty, and Load then parses it or, for an empty one, writes the declaration and a
// new root. A user's document (kOpenExisting) must exist, hold text and parse with the
// expected root: an empty file, one that is no XML or one with another root is refused
// with a message (GetOpenErrorText) and left exactly as it was. Close commits the edits to
// disk (the insert file's Reopen) and drops the insert file; the destructor commits through
// the insert file's own destructor.
//
// Every byte access uses owner token 0. While somebody else holds the insert file's
// exclusive owner token those calls would be refused by the insert file without a word:
// here Insert, Delete and RawInsert then answer false (nothing changed), and Read and
// GetLength raise CVLFileException (kCauseLockViolation), so a refusal never passes for an
// empty text or a done edit.
//
// Exceptions raised by the insert file (a failed read or write) pass through to the caller.
#pragma once

#include <memory>
#include <string>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "XMLlib/Source/XMLSource.h"

class CXMLFile : public CXMLSource {
    RUNTIME_CLASS_DECLARE(CXMLFile)
public:
    CXMLFile();
    ~CXMLFile() override;

    enum EOpenMode : int32_t {
        kOpenOrCreate = 0,  // the program's working file: missing or empty -> a new document
        kOpenExisting = 1,  // a user's document: must exist and be a document with that root
    };
    // Opens `path` (see the top) and loads it (CXMLSource::Load(rootName)). False when the
    // insert file cannot be opened (`error`, may be null, then says why; no insert file is
    // kept), when the load fails, or, for kOpenExisting, when the file is empty or not a
    // document with root `rootName` (the insert file is then closed without a byte written).
    // GetOpenErrorText says why in each case.
    virtual bool Open(std::u16string_view path, const char16_t* rootName, SInsertFileError* error = nullptr,
                      EOpenMode mode = kOpenOrCreate);
    // Why the last Open failed (empty after a success).
    const std::u16string& GetOpenErrorText() const noexcept { return m_openError; }
    // Commits the edits to disk and drops the insert file; the tree stays.
    virtual void Close();
    virtual std::u16string GetPath() const { return m_path; }

    uint32_t GetLength() override;
    uint32_t Read(uint32_t position, uint32_t length, void* buffer) override;
    // False (nothing happens, not even the change count) for a position past the end.
    bool Insert(uint32_t position, uint32_t length, const void* data, bool noTreeUpdate) override;
    // False (nothing happens) for a range reaching past the end.
    bool Delete(uint32_t position, uint32_t length, bool noTreeUpdate) override;
    // The bytes go in under the insert file's exclusive owner token; false for a position
    // past the end, without an insert file, or when the token cannot be had (somebody else
    // holds it: nothing is inserted).
    bool RawInsert(uint32_t position, uint32_t length, const void* data) override;

    // Refreshes the cached length, then the insert file (null when none).
    TInsertFile32* GetInsertFile();
    uint32_t GetCachedLength() const noexcept { return m_cachedLength; }
    // The whole text (tests and tools).
    std::string ReadAll();

protected:
    // True when somebody holds the insert file's exclusive owner token (calls with token 0
    // are refused then).
    bool OwnerTokenHeld();
    // Raises the refusal of a token-0 call.
    [[noreturn]] void RaiseTokenRefusal();

    bool m_ownsFile = true;
    std::u16string m_openError;
    std::unique_ptr<TInsertFile32> m_file;
    uint32_t m_cachedLength = 0;
    std::u16string m_path;
};

// Enters CXMLFile in the class registry so that it can be created by name ("CXMLFile").
// Called by start-up code after RegisterXMLEngineClasses; calling it again does no harm.
bool RegisterXMLFileClasses();
