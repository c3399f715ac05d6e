// The whole element catalogue; see CatalogueClasses.h.
#include "elements/Catalogue/CatalogueClasses.h"

#include <vector>

// Each group's list, declared in its header; named here so that this file does not compile
// every class declaration again.
std::span<const SCatalogueEntry> NumberStylesEntries() noexcept;
std::span<const SCatalogueEntry> DocumentFieldsEntries() noexcept;
std::span<const SCatalogueEntry> ComputedFieldsEntries() noexcept;
std::span<const SCatalogueEntry> ParagraphElementsEntries() noexcept;
std::span<const SCatalogueEntry> DeclarationsEntries() noexcept;
std::span<const SCatalogueEntry> IndexesEntries() noexcept;
std::span<const SCatalogueEntry> TableStructureEntries() noexcept;
std::span<const SCatalogueEntry> TableDataEntries() noexcept;
std::span<const SCatalogueEntry> PresentationEntries() noexcept;
std::span<const SCatalogueEntry> FormsEntries() noexcept;
std::span<const SCatalogueEntry> ChartsEntries() noexcept;
std::span<const SCatalogueEntry> AnimationEntries() noexcept;
std::span<const SCatalogueEntry> ShapesEntries() noexcept;
std::span<const SCatalogueEntry> GeometryEntries() noexcept;
std::span<const SCatalogueEntry> Scene3dEntries() noexcept;
std::span<const SCatalogueEntry> MetaSettingsEntries() noexcept;

// Joins the groups' lists into one vector, built once on the first call as a function-local
// static; the returned span points into that vector and so stays valid for the rest of the
// program.
std::span<const SCatalogueEntry> CatalogueEntries() {
    static const std::vector<SCatalogueEntry> all = [] {
        std::vector<SCatalogueEntry> out;
        // The order of the groups here is the order of the whole list, and so the order of
        // registration; within a group the entries keep their group's own order.
        for (const std::span<const SCatalogueEntry> group : {
                 NumberStylesEntries(),
                 DocumentFieldsEntries(),
                 ComputedFieldsEntries(),
                 ParagraphElementsEntries(),
                 DeclarationsEntries(),
                 IndexesEntries(),
                 TableStructureEntries(),
                 TableDataEntries(),
                 PresentationEntries(),
                 FormsEntries(),
                 ChartsEntries(),
                 AnimationEntries(),
                 ShapesEntries(),
                 GeometryEntries(),
                 Scene3dEntries(),
                 MetaSettingsEntries(),
             })
            out.insert(out.end(), group.begin(), group.end());
        return out;
    }();
    return all;
}

bool RegisterCatalogueClasses() {
    bool ok = true;
    // The call comes before && ok so that it runs for every entry: written the other way round,
    // one failed entry would short-circuit and leave every later class unregistered. ok starts
    // true, so an empty list answers true.
    for (const SCatalogueEntry& entry : CatalogueEntries()) ok = RegisterRuntimeClass(entry.runtimeClass) && ok;
    return ok;
}
