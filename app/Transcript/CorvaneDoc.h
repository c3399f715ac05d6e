// CCorvaneDoc: the transcript document. A render document whose working file is a private
// "~kr" temporary file edited in place through a CKRODFFile (its file class), laid out by
// the render document's paginator. The KR2 parser and the ASCII writer write into its
// tree; the sync pump learns what changed from the file's change log
// (GetXMLFile()->DrainChanges()) or copies the whole XML text (CopyXmlToBuffer).
//
// Created on Connect and started with OnNewDocument (a new working file holding the empty
// document skeleton); deleting it removes the working file (the render document's order:
// paginator, file object, then the file).
//
// User-interface thread. CopyXmlToBuffer holds the document lock and the tree lock while
// it copies, so no parser pass changes the file during a snapshot.
#pragma once

#include <cstdint>
#include <string>

#include "app/Transcript/KRODFFile.h"
#include "layout/Document/RenderDocument.h"

class CCorvaneDoc : public CORRenderDocument {
    RUNTIME_CLASS_DECLARE(CCorvaneDoc)
public:
    // Every result of CopyXmlToBuffer below this means "buffer too small":
    // -(result + kTooSmallBias) is the size needed.
    static constexpr int32_t kTooSmallBias = 128;
    static constexpr int32_t kReadFailed = -5;

    // The file class CKRODFFile; the temporary folder of this moment is noted.
    CCorvaneDoc();
    ~CCorvaneDoc() override;

    // The render document's new document: a new "~kr" working file with the empty skeleton.
    bool OnNewDocument() override;
    // The render document's, reduced to 0 / 1.
    int OpenWorkingFile(std::u16string_view path) override;
    // The folder noted at construction.
    std::u16string GetTempFolder() override { return m_tempFolder; }
    std::u16string GetTempFilePrefix() const override { return u"~krf"; }

    // The XML file, or null before OnNewDocument.
    CKRODFFile* GetXMLFile() const noexcept;
    // The working file's path (UTF-8), empty when none.
    std::string GetWorkingPath() const;

    // Copies the whole XML text into `buffer` (read through the file's own Read under the
    // document and tree locks; no owner token is taken on the working file): its length L;
    // -L - 128 when size < L (nothing copied); -5 when a read fails or comes up short; 0
    // without a file.
    int32_t CopyXmlToBuffer(void* buffer, uint32_t size);

    // Queues the last page for layout again (after a changing parser pass).
    virtual void InvalidateLastPage();

private:
    std::u16string m_tempFolder;
};

// Enters CCorvaneDoc and CKRODFFile in the class registry; calling it again does no harm.
bool RegisterTranscriptClasses();
