// COPPageContext: the state of one page's layout, on the caller's stack: which page, the
// master page and page layout in use, the margin configurations with their fonts, the
// body text's rectangle, and how the layout ended.
#pragma once

#include <cstdint>

#include "layout/Model/LayoutItems.h"

class CODFTreeLocation;
class CXMLElementBase;
class COPFont;
class COPPage;

class COPPageContext {
public:
    int32_t pageIndex = 0;
    COPPage* page = nullptr;
    CXMLElementBase* masterPage = nullptr;  // style:master-page
    CXMLElementBase* pageLayout = nullptr;  // style:page-layout
    CXMLElementBase* lineNumbering = nullptr;  // text:linenumbering-configuration, or null
    COPFont* lineNumberFont = nullptr;
    CXMLElementBase* timestampConfiguration = nullptr;  // vtx:timestamp-configuration, or null
    COPFont* timestampFont = nullptr;
    SOPRect textRect;
    bool queued = false;
    bool endOfDocument = false;
    bool ok = true;  // cleared whenever a step fails
    // Where the page's text begins: page 0 at its first paragraph, later pages at the
    // previous page's end.
    CODFTreeLocation* cursor = nullptr;
    uint32_t startPosition = 0;
    bool hasStartPosition = false;
    // Message of the flow that failed the page (empty when none).
    const char16_t* message = nullptr;

    bool Fail() noexcept {
        ok = false;
        return false;
    }
};

// Converts a length to twips. A percentage needs a base above 0 and gives base x value /
// 100; an unset length fails. False leaves `twips` alone.
struct SLengthValue;
bool LengthToTwips(const SLengthValue& length, int32_t* twips, int32_t percentBase);
