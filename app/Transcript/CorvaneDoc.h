// CCorvaneDoc: the transcript document. Its working file is a private "~krf" temporary
// file in the temporary folder, edited in place through a CKRODFFile; the KR2 parser and
// the ASCII writer write into its tree, and the sync pump copies its XML text
// (CopyXmlToBuffer) or, better, asks the file's change log which bytes changed
// (GetXMLFile()->DrainChanges()).
//
// Created on Connect and started with OnNewDocument (a new working file holding the empty
// document skeleton); deleting it removes the working file.
//
// User-interface thread. CopyXmlToBuffer holds the document lock and the tree lock while
// it copies, so no parser pass changes the file during a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/Transcript/KRODFFile.h"

class CCorvaneDoc {
public:
    // Every result of CopyXmlToBuffer below this means "buffer too small":
    // -(result + kTooSmallBias) is the size needed.
    static constexpr int32_t kTooSmallBias = 128;
    static constexpr int32_t kReadFailed = -5;

    // Notes the temporary folder of this moment; no working file yet.
    CCorvaneDoc();
    // Drops the file object (which commits), then deletes the working file.
    virtual ~CCorvaneDoc();
    CCorvaneDoc(const CCorvaneDoc&) = delete;
    CCorvaneDoc& operator=(const CCorvaneDoc&) = delete;

    // A new working file ("~krf" + random letters, O_EXCL, 0600) opened as the document's
    // XML file with an empty skeleton, saved in place. False when it cannot be made.
    virtual bool OnNewDocument();
    virtual const char16_t* GetTempFilePrefix() const { return u"~krf"; }
    // The folder noted at construction.
    const std::string& GetTempFolder() const noexcept { return m_tempFolder; }

    // The XML file, or null before OnNewDocument.
    CKRODFFile* GetXMLFile() const noexcept { return m_file.get(); }
    const std::string& GetWorkingPath() const noexcept { return m_workingPath; }

    // Copies the whole XML text into `buffer` (read through the file's own Read under the
    // document and tree locks): its length L; -L - 128 when size < L (nothing copied);
    // -5 when a read fails or comes up short; 0 without a file.
    int32_t CopyXmlToBuffer(void* buffer, uint32_t size);

    // Tells the layout that the last page must be laid out again (after a changing pass).
    virtual void InvalidateLastPage() {}

private:
    void DropWorkingFile() noexcept;

    std::string m_tempFolder;
    std::string m_workingPath;
    std::unique_ptr<CKRODFFile> m_file;
};
