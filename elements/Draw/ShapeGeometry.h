// Where a drawing shape stands: the geometry and anchor of any shape of the catalogue,
// read from its typed fields, for the page layout (frames and shapes placed on a page).
//
// GetShapeGeometry answers for every element of the drawing shapes' group that keeps a
// position or size as typed lengths (svg:x, svg:y, svg:width, svg:height), and for the 3-D
// scene. A length the shape does not know, or that was never set, is kUnsetLength. The anchor type is the frame's keyword field;
// for other shapes (which keep text:anchor-type as text) it is ParseAnchorType of the text,
// so every shape answers with the same codes ("page" 0, "frame" 1, "paragraph" 2, "char" 3,
// "as-char" 4; 1 when absent or unknown).
#pragma once

#include <cstdint>

#include "XMLlib/Tree/XMLElementBase.h"
#include "XMLlib/Values/LengthValue.h"

struct SShapeGeometry {
    SLengthValue x = kUnsetLength;
    SLengthValue y = kUnsetLength;
    SLengthValue width = kUnsetLength;
    SLengthValue height = kUnsetLength;
    int32_t zIndex = 0;
    int32_t anchorType = 1;
    int32_t anchorPageNumber = 0;
};

// True and `*out` filled when `element` is a shape with a position (see the top); false and
// `*out` untouched otherwise.
bool GetShapeGeometry(const CXMLElementBase& element, SShapeGeometry* out);
