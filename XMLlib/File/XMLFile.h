// CXMLFile: the document source whose UTF-8 text lives in an insert file (TInsertFile32),
// so that elements can be rewritten in the middle of a large document without copying what
// follows.
//
// It performs the byte half of every edit after CXMLSource has done the bookkeeping half
// (change counter, tree marking, receivers, mark shift): inside a receiver's OnChange the
// file still holds the old bytes and the old length.
//
// Open creates the insert file (growable cache, owner token 0) over a path; an existing
// file is opened as it is, a missing one is created empty, and Load then parses it or
// writes the declaration and a new root. Close commits the edits to disk (the insert
// file's Reopen) and drops the insert file; the destructor commits through the insert
// file's own destructor.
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

    // Opens (or creates) `path` and loads it (CXMLSource::Load(rootName)). False, with
    // nothing loaded and no insert file kept, when the insert file cannot be opened;
    // `error` (may be null) then says why.
    virtual bool Open(std::u16string_view path, const char16_t* rootName, SInsertFileError* error = nullptr);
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
    // past the end or without an insert file.
    bool RawInsert(uint32_t position, uint32_t length, const void* data) override;

    // Refreshes the cached length, then the insert file (null when none).
    TInsertFile32* GetInsertFile();
    uint32_t GetCachedLength() const noexcept { return m_cachedLength; }
    // The whole text (tests and tools).
    std::string ReadAll();

protected:
    bool m_ownsFile = true;
    std::unique_ptr<TInsertFile32> m_file;
    uint32_t m_cachedLength = 0;
    std::u16string m_path;
};

// Enters CXMLFile in the class registry so that it can be created by name ("CXMLFile").
// Called by start-up code after RegisterXMLEngineClasses; calling it again does no harm.
bool RegisterXMLFileClasses();
