// CFreeTypeMeasurer: text measurement on FreeType and fontconfig, in place of the
// platform's display information context and its fonts.
//
// Finding a face. A logical font becomes a fontconfig pattern built field by field: the
// face name is added as a family with FcPatternAddString (a name that came from a
// document is never parsed as a fontconfig name), a trailing " Italic" or "Oblique" of
// the face name and the italic flag become the slant, the weight its fontconfig weight.
// The best match is accepted when it is the family asked for or one that fontconfig's
// configuration binds in its place (a metric alias such as Liberation Mono for Courier
// New, bound "same"), not one of the generic defaults it adds weakly behind every family. Otherwise the face falls back to the generic family
// of the record's pitch-and-family bits (roman: serif, swiss: sans-serif, modern or fixed
// pitch: monospace, script: cursive, decorative: fantasy), then to any installed sans
// face, and, on a machine without fonts, to built-in proportions (em 1: ascent 0.8,
// descent 0.2, every character 0.5). A missing font never stops the layout.
//
// Measuring. Glyph advances are read in design units (FT_LOAD_NO_SCALE), so one loaded face
// serves every size. A run's cumulative extent is the sum of its advances in design
// units, scaled to twips and rounded once per position: em height in twips × design
// units / units per em. Advances are cached per face in pages of 256 code points.
//
// Lazy loading: fontconfig and FreeType start on the first font made, faces load on the
// first font that uses them and stay loaded for the life of the process (the measurer is
// never destroyed), so a process that lays out no page never touches fonts.
//
// Threads: faces are found under a lock; measuring belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "layout/Fonts/TextMeasurer.h"

class CFreeTypeMeasurer final : public IOPTextMeasurer {
public:
    // The process's measurer, made on first use.
    static CFreeTypeMeasurer& Instance();

    std::unique_ptr<IOPFontHandle> CreateFont(const SOPLogFont& logFont) override;

    // Where a logical font's face comes from.
    struct SFaceChoice {
        std::string file;  // empty: built-in proportions
        int index = 0;
        std::u16string family;  // the family of the face chosen
        int slant = 0;  // fontconfig slant asked for
        bool fallback = false;  // not the family asked for (nor one of its aliases)
    };
    SFaceChoice Choose(const SOPLogFont& logFont);

    // A loaded face (see the .cpp).
    struct SFace;

private:
    CFreeTypeMeasurer();
    SFace* GetFace(const SFaceChoice& choice);

    std::mutex m_mutex;
    void* m_library = nullptr;  // FT_Library
    void* m_config = nullptr;  // FcConfig*
    std::map<std::pair<std::string, int>, std::unique_ptr<SFace>> m_faces;
};
