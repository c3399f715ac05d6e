// The two margin configurations the paginator reads:
//
// COOVtxTimestampConfiguration ("vtx:timestamp-configuration"): whether and where steno
// timestamps are printed in the margin.
//   vtx:display-timestamps   bool, default true
//   text:offset              length, default {0, unset}
//   text:style-name, text:timestamp-position   texts
//
// COOTextLinenumberingConfiguration ("text:linenumbering-configuration"): how line
// numbers are printed. Attributes, compared in this order:
//   style:num-format (text), style:num-letter-sync (bool, false),
//   text:count-empty-lines (bool, true), text:count-in-text-boxes (bool, false),
//   text:increment (int, 0), text:number-lines (bool, true), text:number-position (text),
//   text:offset (length, {0, unset}), text:restart-on-page (bool, false),
//   text:style-name (text)
//
// Every setter marks the element modified, stores the text and answers true; a length
// that cannot be parsed is {0, unset} and its text is kept.
#pragma once

#include <span>

#include "XMLlib/Attributes/TypedAttributes.h"

class COOVtxTimestampConfiguration : public TTypedAttributes<COOVtxTimestampConfiguration> {
    RUNTIME_CLASS_DECLARE(COOVtxTimestampConfiguration)
public:
    COOVtxTimestampConfiguration() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOVtxTimestampConfiguration>> AttributeRows() noexcept;

    bool SetVtxDisplayTimestamps(const char16_t* t) {
        return SetBoolAttribute(*this, u"vtx:display-timestamps", t, m_displayTimestamps);
    }
    bool SetVtxDisplayTimestampsValue(bool v) {
        return SetBoolAttributeValue(*this, u"vtx:display-timestamps", v, m_displayTimestamps);
    }
    bool SetTextOffset(const char16_t* t) { return SetLengthAttribute(*this, u"text:offset", t, m_offset); }
    bool SetTextStyleName(const char16_t* t) { return SetTextAttribute(*this, u"text:style-name", t); }
    bool SetTextTimestampPosition(const char16_t* t) { return SetTextAttribute(*this, u"text:timestamp-position", t); }

    bool m_displayTimestamps = true;
    SLengthValue m_offset = kUnsetLength;
};

class COOTextLinenumberingConfiguration : public TTypedAttributes<COOTextLinenumberingConfiguration> {
    RUNTIME_CLASS_DECLARE(COOTextLinenumberingConfiguration)
public:
    COOTextLinenumberingConfiguration() { ResetDefaults(); }
    static std::span<const TAttributeRow<COOTextLinenumberingConfiguration>> AttributeRows() noexcept;

    bool SetTextCountEmptyLinesValue(bool v) {
        return SetBoolAttributeValue(*this, u"text:count-empty-lines", v, m_countEmptyLines);
    }
    bool SetTextCountInTextBoxesValue(bool v) {
        return SetBoolAttributeValue(*this, u"text:count-in-text-boxes", v, m_countInTextBoxes);
    }
    bool SetTextNumberLinesValue(bool v) {
        return SetBoolAttributeValue(*this, u"text:number-lines", v, m_numberLines);
    }
    bool SetTextRestartOnPageValue(bool v) {
        return SetBoolAttributeValue(*this, u"text:restart-on-page", v, m_restartOnPage);
    }
    bool SetTextIncrementValue(int32_t v) { return SetIntAttributeValue(*this, u"text:increment", v, m_increment); }
    bool SetTextNumberPosition(const char16_t* t) { return SetTextAttribute(*this, u"text:number-position", t); }
    bool SetTextOffset(const char16_t* t) { return SetLengthAttribute(*this, u"text:offset", t, m_offset); }
    bool SetTextStyleName(const char16_t* t) { return SetTextAttribute(*this, u"text:style-name", t); }

    bool m_numLetterSync = false;
    bool m_countEmptyLines = true;
    bool m_countInTextBoxes = false;
    int32_t m_increment = 0;
    bool m_numberLines = true;
    SLengthValue m_offset = kUnsetLength;
    bool m_restartOnPage = false;
};
