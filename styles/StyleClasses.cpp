// RegisterStyleClasses: every run-time class of the style library, entered explicitly.
#include "styles/StyleClasses.h"

#include "styles/Elements/BackgroundImage.h"
#include "styles/Elements/ChartAndDrawingPage.h"
#include "styles/Elements/ColumnsAndDropCap.h"
#include "styles/Elements/FontFace.h"
#include "styles/Elements/MasterPages.h"
#include "styles/Elements/StyleElement.h"
#include "styles/Elements/TabStops.h"
#include "styles/Properties/GraphicProperties.h"
#include "styles/Properties/HeaderFooterProperties.h"
#include "styles/Properties/PageLayoutProperties.h"
#include "styles/Properties/ParagraphProperties.h"
#include "styles/Properties/SectionRubyListLevel.h"
#include "styles/Properties/TableProperties.h"
#include "styles/Properties/TextProperties.h"
#include "styles/Registry/GlobalStyles.h"

// Enters each class listed in kClasses with RegisterRuntimeClass and answers true only when every
// call succeeded. A failure does not stop the loop, so the remaining classes are still entered.
bool RegisterStyleClasses() {
    // A class missing from this array cannot be found by its name in the class registry, so each
    // new element or property class needs a row here. The array holds only pointers and is built
    // at compile time, so a repeated call builds nothing new.
    static constexpr const SRuntimeClass* kClasses[] = {
        RUNTIME_CLASS(COOGlobalStyles),
        RUNTIME_CLASS(COOStyleElement),
        RUNTIME_CLASS(COOStyleStyle),
        RUNTIME_CLASS(COOStyleDefaultStyle),
        RUNTIME_CLASS(COOStylePageLayout),
        RUNTIME_CLASS(COOStylePropertiesElement),
        RUNTIME_CLASS(COOStylePageLayoutProperties),
        RUNTIME_CLASS(COOStyleHeaderFooterBase),
        RUNTIME_CLASS(COOStyleHeaderStyle),
        RUNTIME_CLASS(COOStyleFooterStyle),
        RUNTIME_CLASS(COOStyleHeaderFooterProperties),
        RUNTIME_CLASS(COOStyleParagraphProperties),
        RUNTIME_CLASS(COOStyleTextProperties),
        RUNTIME_CLASS(COOStyleTableProperties),
        RUNTIME_CLASS(COOStyleTableColumnProperties),
        RUNTIME_CLASS(COOStyleTableRowProperties),
        RUNTIME_CLASS(COOStyleTableCellProperties),
        RUNTIME_CLASS(COOStyleSectionProperties),
        RUNTIME_CLASS(COOStyleRubyProperties),
        RUNTIME_CLASS(COOStyleListLevelProperties),
        RUNTIME_CLASS(COOStyleGraphicProperties),
        RUNTIME_CLASS(COOStyleRegionLeft),
        RUNTIME_CLASS(COOStyleRegionCenter),
        RUNTIME_CLASS(COOStyleRegionRight),
        RUNTIME_CLASS(COOStylePresentationPageLayout),
        RUNTIME_CLASS(COOStyleMap),
        RUNTIME_CLASS(COOStyleChartProperties),
        RUNTIME_CLASS(COOStyleDrawingPageProperties),
        RUNTIME_CLASS(COOOfficeMasterStyles),
        RUNTIME_CLASS(COOStyleMasterPage),
        RUNTIME_CLASS(COOStyleHandoutMaster),
        RUNTIME_CLASS(COOStyleFootnoteSep),
        RUNTIME_CLASS(COOStyleBackgroundImage),
        RUNTIME_CLASS(COOStyleDropCap),
        RUNTIME_CLASS(COOStyleColumns),
        RUNTIME_CLASS(COOStyleColumnSep),
        RUNTIME_CLASS(COOStyleColumn),
        RUNTIME_CLASS(COOStyleTabStops),
        RUNTIME_CLASS(COOStyleTabStop),
        RUNTIME_CLASS(COOStyleFontFace),
        RUNTIME_CLASS(COOSvgStop),
        RUNTIME_CLASS(COOSvgRadialGradient),
        RUNTIME_CLASS(COOSvgLinearGradient),
        RUNTIME_CLASS(COOSvgFontFaceUri),
        RUNTIME_CLASS(COOSvgDefinitionSrc),
        RUNTIME_CLASS(COOSvgFontFaceName),
        RUNTIME_CLASS(COOSvgFontFaceFormat),
        RUNTIME_CLASS(COOSvgFontFaceSrc),
        RUNTIME_CLASS(COOSvgDesc),
    };
    bool ok = true;
    // The call stands to the left of && so it runs for every class. Written as ok &&
    // RegisterRuntimeClass(rc), short-circuiting would skip every class after the first failure.
    for (const SRuntimeClass* rc : kClasses) ok = RegisterRuntimeClass(rc) && ok;
    // One refused name makes the whole answer false without saying which class it was, so the
    // caller learns only that at least one entry was refused.
    return ok;
}
