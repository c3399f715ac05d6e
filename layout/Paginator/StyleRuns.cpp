// Style runs: the resolved style and font for the text under the flow's cursor.
//
// The style sources are the text:p, text:h and text:span elements on the cursor's path,
// outermost first. Their chain of {family, name} entries (per source: its class names,
// last first, then its style name) is resolved once and cached under the CRC-32 of the
// entries as 516-byte records (family as four little-endian bytes, then the name in a
// 256-character field padded with zeros). A cached run is used only when its whole chain
// equals the one asked for and the style engine has not changed since it was resolved
// (the engine's generation counter), so neither a CRC collision nor an edited style can
// hand out a wrong style.
#include <algorithm>
#include <cstring>

#include "VLLib/Source/Crc32/Crc32.h"
#include "XMLlib/Tree/TreeLocation.h"
#include "document/Office/OfficeDocument.h"
#include "document/Text/TextP.h"
#include "document/Text/TextSpan.h"
#include "layout/Paginator/Paginator.h"
#include "styles/Elements/StyleElement.h"
#include "styles/Properties/StylePropertiesElement.h"
#include "styles/Registry/GlobalStyles.h"
#include "styles/Registry/StyleGeneration.h"
#include "styles/Resolve/StyleRecords.h"

namespace {

constexpr int32_t kChainParagraph = 1;
constexpr int32_t kChainText = 2;

bool IsSeparator(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The CRC-32 register over the chain's 516-byte records, without final inversion.
uint32_t ChainKey(const std::vector<SOPStyleChainEntry>& chain) {
    CCrc32 crc;
    crc.Init();
    for (const SOPStyleChainEntry& entry : chain) {
        unsigned char record[4 + 256 * 2] = {};
        const uint32_t family = static_cast<uint32_t>(entry.family);
        for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(family >> (8 * i));
        const size_t n = std::min(entry.name.size(), SOPStyleChainEntry::kMaxName);
        for (size_t i = 0; i < n; ++i) {
            record[4 + 2 * i] = static_cast<unsigned char>(entry.name[i] & 0xFF);
            record[4 + 2 * i + 1] = static_cast<unsigned char>(entry.name[i] >> 8);
        }
        crc.Update(record, sizeof record);
    }
    return crc.GetValue();
}

// Appends the entries of one source to the chain.
void AddSourceEntries(CXMLElementBase* source, std::vector<SOPStyleChainEntry>& chain) {
    const int32_t family = source->IsKindOf(RUNTIME_CLASS(COOTextP)) ? kChainParagraph : kChainText;
    const char16_t* classes = nullptr;
    if (source->GetAttribute(u"text:class-names", &classes) && classes) {
        std::vector<std::u16string> names;
        std::u16string_view text(classes);
        size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && IsSeparator(text[at])) ++at;
            size_t end = at;
            while (end < text.size() && !IsSeparator(text[end])) ++end;
            if (end > at) names.emplace_back(text.substr(at, end - at));
            at = end;
        }
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            chain.push_back({family, it->substr(0, SOPStyleChainEntry::kMaxName)});
    }
    const char16_t* styleName = nullptr;
    if (source->GetAttribute(u"text:style-name", &styleName) && styleName)
        chain.push_back({family, std::u16string(styleName).substr(0, SOPStyleChainEntry::kMaxName)});
}

// Layers the style's own property elements over the record: only what the style itself
// sets is written, everything else keeps the value of the styles before it.
bool LayerStyle(COOStyleElement& style, SResolvedStyle& record) {
    const int32_t family = style.GetFamilyId();
    for (int32_t i = 0; i < style.GetChildCount(); ++i) {
        CXMLElementBase* child = style.GetChild(static_cast<uint32_t>(i));
        if (!child || !child->IsKindOf(RUNTIME_CLASS(COOStylePropertiesElement))) continue;
        auto* properties = static_cast<COOStylePropertiesElement*>(child);
        const uint32_t kind = properties->GetPropertyKind();
        std::unique_ptr<SPropertyRecord>* slot = GetRecordSlot(record, kind);
        if (!slot) continue;
        if (!*slot) {
            *slot = NewPropertyRecord(kind);
            if (!*slot) return false;
        }
        if (!properties->FillPropertyRecord(slot->get(), false, false, family)) return false;
        record.kinds |= kind;
    }
    return true;
}

}  // namespace

bool COPPaginator::ResolveChain(COPLayoutContext& context, SResolvedStyle& record) {
    auto* provider = dynamic_cast<IGlobalStylesProvider*>(m_root);
    COOGlobalStyles* styles = provider ? provider->GetGlobalStyles() : nullptr;
    if (!styles) return context.Fail(u"A referenced style does not exist, and the default couldn't be found.");
    for (size_t i = 0; i < context.chain.size(); ++i) {
        const SOPStyleChainEntry& entry = context.chain[i];
        const bool first = i == 0;
        COOStyleElement* style = styles->Find(entry.family, entry.name, first);
        if (!style) {
            if (first) return context.Fail(u"A referenced style does not exist, and the default couldn't be found.");
            continue;
        }
        // The first style is resolved whole (its parents and defaults included); the later
        // ones are layered over it with only what they set themselves.
        const bool applied = first ? style->ResolveStyle(&record, false, true, true) : LayerStyle(*style, record);
        if (!applied) return context.Fail(u"Error applying a style.");
    }
    if (!record.Text()) {
        COOStyleElement* defaultText = styles->Find(kChainText, std::u16string_view(), true);
        if (!defaultText) return context.Fail(u"No default text style was found.");
        if (!LayerStyle(*defaultText, record)) return context.Fail(u"Error applying default text style.");
    }
    return true;
}

bool COPPaginator::SyncTextStyle(COPLayoutContext& context) {
    // 1. The style sources on the cursor's path, outermost first.
    std::vector<CXMLElementBase*> sources;
    if (CODFTreeLocation* cursor = context.cursor) {
        for (int32_t level = 0; level <= cursor->m_depth && level < CODFTreeLocation::kMaxLevels; ++level) {
            CXMLElementBase* element = cursor->m_element[level];
            if (element && element->IsKindOf(RUNTIME_CLASS(COOTextSpan))) sources.push_back(element);
        }
    }
    if (static_cast<int32_t>(sources.size()) > COPLayoutContext::kMaxStyleSources)
        return context.Fail(u"Too many style objects.");
    if (context.style && context.font && sources == context.styleSources) return true;

    // 2. The chain.
    std::vector<SOPStyleChainEntry> chain;
    if (sources.empty()) chain.push_back({kChainParagraph, std::u16string()});
    for (CXMLElementBase* source : sources) AddSourceEntries(source, chain);
    context.styleSources = std::move(sources);
    context.chain = std::move(chain);
    context.style = nullptr;
    context.font = nullptr;

    // 3, 4. The cached run of the same chain, resolved since the last style change, or a
    // new one.
    const uint32_t key = ChainKey(context.chain);
    const uint64_t generation = CurrentStyleGeneration();
    SStyleRun* run = nullptr;
    auto [first, last] = m_styleRuns.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second.chain == context.chain) {
            run = &it->second;
            break;
        }
    if (run && run->generation != generation) {
        run->style->FreePropertyRecords();
        run->style->Init();
        if (!ResolveChain(context, *run->style)) {
            for (auto it = first; it != last; ++it)
                if (&it->second == run) {
                    m_styleRuns.erase(it);
                    break;
                }
            return false;
        }
        run->generation = generation;
    }
    if (!run) {
        SStyleRun fresh;
        fresh.chain = context.chain;
        fresh.generation = generation;
        fresh.style = std::make_unique<SResolvedStyle>();
        fresh.style->Init();
        if (!ResolveChain(context, *fresh.style)) return false;
        run = &m_styleRuns.emplace(key, std::move(fresh))->second;
    }

    // 5. The font, with the fallback face.
    auto* document = dynamic_cast<COOOfficeDocument*>(m_root);
    COPFont* font = m_fontCache.FontFromStyle(run->style.get(), document ? document->m_fontFaceDecls : nullptr);
    if (!font) font = m_fontCache.FontByName(u"Arial", 240);
    if (!font) {
        // 6. A failed run leaves nothing cached.
        for (auto it = m_styleRuns.lower_bound(key); it != m_styleRuns.end() && it->first == key; ++it)
            if (&it->second == run) {
                m_styleRuns.erase(it);
                break;
            }
        return context.Fail(u"Error getting a font.");
    }
    context.style = run->style.get();
    context.font = font;
    return true;
}

void COPPaginator::ClearStyleCache() noexcept {
    for (auto& [key, run] : m_styleRuns)
        if (run.style) run.style->FreePropertyRecords();
    m_styleRuns.clear();
}

size_t COPPaginator::GetStyleCacheSize() const noexcept {
    return m_styleRuns.size();
}
