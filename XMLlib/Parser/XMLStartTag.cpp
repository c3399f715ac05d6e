// The parser's start tags and their attributes: the steps that turn "<name a="v" ...>"
// into an element of the tree (an old child reconciled, or a new one built) and its
// attributes checked and set. The run loop that calls them is in XMLElementizer.cpp.
#include <cstring>
#include <string>
#include <string_view>

#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Names/XMLNameTable.h"
#include "XMLlib/Parser/XMLElementizer.h"
#include "XMLlib/Parser/XMLParseRun.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Tree/XMLElementBase.h"
#include "platform/text_codec.h"

using namespace xml_parse;

// ---- start tag ----

// A start tag is read in steps: its name (ReadStartTagName), a new level for it, the
// element that stands for it (an old child reconciled by ReconcileOldChild, else a new one
// from BuildNewElement), the level's vocabulary and kind, and for a clean element whose
// bytes are kept, the jump over its content (SkipCleanContent).
bool SXMLParseState::StartTag() {
    SXMLParseFrame* parent = level >= 0 ? &levels[level] : nullptr;
    const bool build = !parent || (parent->element && parent->buildChildren && parent->kind != ContentText);
    // An element inside a text-only element is kept by no object: it stays in the text only.
    if (parent && parent->element && parent->kind == ContentText) parent->element->SetHoldsContentNotInTree();
    char name[CXMLElementizer::kMaxNameBytes + 1];
    uint32_t nameLength = 0;
    const char16_t* interned = nullptr;
    if (!ReadStartTagName(name, &nameLength, &interned)) return false;

    ++level;
    SXMLParseFrame& frame = levels[level];
    frame = SXMLParseFrame();
    std::memcpy(frame.name, name, nameLength + 1);
    frame.nameLength = nameLength;
    if (level == 0) rootSeen = true;

    // Inside content that gets no objects (a closed paragraph) the class matters only to
    // reconcile an old child standing here; on a first read there is none to look up for.
    const bool reconcile =
        parent && parent->element && parent->element->GetChild(static_cast<uint32_t>(parent->childIndex));
    const SElementDescriptor* d = build || reconcile ? FindDescriptor(interned, true, level) : nullptr;
    if (d && !d->runtimeClass) d = nullptr;
    bool skipContent = false;
    if (d && parent && parent->element && !ReconcileOldChild(*parent, frame, *d, interned, build, &skipContent))
        return false;
    if (!frame.element && build && d && !BuildNewElement(parent, frame, *d, interned)) return false;
    if (build && d) {
        frame.buildChildren = d->enabled;
        if (frame.element) frame.childVocabulary = frame.element->GetChildVocabulary(&frame.buildChildren);
        frame.kind = d->kind;
    }
    frame.setUp = true;
    if (skipContent) return SkipCleanContent(frame);
    SkipWhite();
    token = kAttributes;
    return true;
}

bool SXMLParseState::ReadStartTagName(char* name, uint32_t* nameLength, const char16_t** interned) {
    if (level + 1 >= CXMLElementizer::kMaxLevels)
        return Fail(kErrorNesting, position, "Too many nested elements at file location 0x%8.8x", position);
    if (level < 0 && rootSeen)
        return Fail(kErrorTruncated, position, "Extra data after final close tag (at 0x%8.8x)", position);
    if (!ReadName(name, nameLength)) return false;
    if (*nameLength == 0) {
        const uint8_t* d = nullptr;
        if (Peek(1, &d) <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        return Fail(kErrorSyntax, position, "Missing element name at file location 0x%8.8x", position);
    }
    *interned = parser.InternName(std::string_view(name, *nameLength));
    if (!*interned) return Fail(kErrorTooLong, tokenStart, "too much data at file location 0x%8.8x", tokenStart);
    return true;
}

bool SXMLParseState::ReconcileOldChild(SXMLParseFrame& parent, SXMLParseFrame& frame, const SElementDescriptor& d,
                                       const char16_t* interned, bool build, bool* skipContent) {
    CXMLElementBase* p = parent.element;
    const uint32_t i = static_cast<uint32_t>(parent.childIndex);
    // Old children that start before this tag, or are empty, are gone from the file.
    CXMLElementBase* c = nullptr;
    uint32_t cStart = 0;
    for (;;) {
        c = p->GetChild(i);
        if (!c) break;
        uint32_t cEnd = 0;
        cStart = c->GetRange(&cEnd);
        if (cStart < tokenStart || cStart == cEnd) {
            if (!p->RemoveChild(i, false))
                return Fail(kErrorRefused, tokenStart,
                            "Unable to remove old element while creating new element at 0x%8.8x.", tokenStart);
            continue;
        }
        break;
    }
    if (!c) return true;
    const bool same = c->IsKindOf(d.runtimeClass) && c->GetName() == interned;
    if (cStart == tokenStart) {
        if (!build) {
            if (!p->RemoveChild(i, false)) return Fail(kErrorRefused, position, "Unable to delete an element.");
        } else if (same) {
            frame.element = c;
            if (!c->IsDirty() && skipClean) {
                *skipContent = true;
            } else {
                c->ClearAttributes();
                if (!c->Construct(source, interned, d.elementId, tokenStart))
                    return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
            }
        } else {
            CXMLMemory& memory = CXMLMemory::Global();
            CXMLElementBase* e = memory.NewElement(d.runtimeClass);
            bool ok = false;
            try {
                ok = e && e->Construct(source, interned, d.elementId, tokenStart) && p->ReplaceChild(i, e);
            } catch (...) {
                memory.ReleaseElement(e);  // not in the tree yet: nobody else would free it
                throw;
            }
            if (!ok) {
                memory.ReleaseElement(e);
                return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
            }
            frame.element = e;
            frame.insertedNew = true;
        }
    } else if (build && same) {
        // Found further on: its start tag is read again, so its attributes are the file's.
        frame.element = c;
        c->ClearAttributes();
        if (!c->Construct(source, interned, d.elementId, tokenStart))
            return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
    }
    return true;
}

bool SXMLParseState::BuildNewElement(SXMLParseFrame* parent, SXMLParseFrame& frame, const SElementDescriptor& d,
                                     const char16_t* interned) {
    CXMLMemory& memory = CXMLMemory::Global();
    CXMLElementBase* e = memory.NewElement(d.runtimeClass);
    bool ok = false;
    try {
        ok = e && e->Construct(source, interned, d.elementId, tokenStart);
        if (ok && parent) ok = parent->element->InsertChild(static_cast<uint32_t>(parent->childIndex), e);
    } catch (...) {
        memory.ReleaseElement(e);  // not in the tree yet: nobody else would free it
        throw;
    }
    if (!ok) {
        memory.ReleaseElement(e);
        return Fail(kErrorRefused, tokenStart, "Unable to construct element at 0x%8.8x.", tokenStart);
    }
    frame.element = e;
    frame.insertedNew = parent != nullptr;
    if (level == 0) root = e;
    return true;
}

bool SXMLParseState::SkipCleanContent(SXMLParseFrame& frame) {
    CXMLElementBase* e = frame.element;
    frame.childIndex = e->GetChildCount();
    frame.textCleared = true;  // its text is kept
    uint32_t end = 0, contentEnd = 0;
    e->GetRange(&end);
    e->GetContentRange(&contentEnd);
    if (e->GetChildCount() == 0 && e->GetTextLength() == 0) {
        position = end;
        EmptyWindow();
        token = kNext;
        return EndOfLevel();
    }
    position = contentEnd + 2;
    EmptyWindow();
    tokenStart = contentEnd;
    token = kEndTag;
    return true;
}

// ---- attributes ----

// A namespace declaration (`attribute` is "xmlns" or "xmlns:prefix", value16 its value).
// The two reserved prefixes keep their namespaces whatever the document type: "xml" may be
// declared only for its own namespace, which no other prefix (nor the default namespace)
// may take; "xmlns" may not be declared, and its namespace may not be bound at all. Beyond
// that a declaration must agree with the bindings of the root vocabulary: a known prefix
// keeps its namespace, a known namespace its prefix (never the default namespace).
bool SXMLParseState::CheckNamespaceBinding(std::string_view attribute, uint32_t at) {
    static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
    static constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
    const std::string_view prefix = attribute.size() > 6 ? attribute.substr(6) : std::string_view();
    const std::string uri = nimbrel::platform::Utf16ToUtf8(value16);
    if (prefix == "xmlns") return Fail(kErrorNamespace, at, "The prefix \"xmlns\" cannot be declared (0x%8.8x)", at);
    if (prefix == "xml" && uri != kXmlNamespace)
        return Fail(kErrorNamespace, at, "The prefix \"xml\" is bound to another namespace than its own (0x%8.8x)", at);
    if (prefix != "xml" && uri == kXmlNamespace)
        return Fail(kErrorNamespace, at, "The XML namespace is bound to another prefix than \"xml\" (0x%8.8x)", at);
    if (uri == kXmlnsNamespace)
        return Fail(kErrorNamespace, at, "The namespace of \"xmlns\" cannot be bound (0x%8.8x)", at);
    if (!rootVocabulary || !rootVocabulary->HasNamespaces()) return true;
    if (!prefix.empty()) {
        if (const std::string* known = rootVocabulary->FindNamespace(prefix); known && *known != uri)
            return Fail(kErrorNamespace, at,
                        "The prefix \"%.*s\" is bound to another namespace than the one this document type "
                        "uses (0x%8.8x)",
                        static_cast<int>(std::min<size_t>(prefix.size(), 200)), prefix.data(), at);
    }
    if (const std::string* known = rootVocabulary->FindPrefix(uri); known && *known != prefix)
        return Fail(kErrorNamespace, at, "The namespace \"%.200s\" is bound to another prefix than \"%s\" (0x%8.8x)",
                    uri.c_str(), known->c_str(), at);
    return true;
}

bool SXMLParseState::Attributes() {
    SXMLParseFrame& frame = levels[level];
    CXMLElementBase* element = frame.element;
    char name[CXMLElementizer::kMaxNameBytes + 1];
    attributeNames.clear();
    // The start tag's name was followed by white space (StartTag skipped it), or by the end
    // of the tag.
    bool separated = true;
    for (;;) {
        const uint32_t namePosition = position;
        uint32_t nameLength = 0;
        if (!ReadName(name, &nameLength)) return false;
        if (nameLength == 0) break;
        if (!separated)
            return Fail(kErrorSyntax, namePosition, "Attributes without white space between them at 0x%8.8x",
                        namePosition);
        if (!attributeNames.emplace(name, nameLength).second)
            return Fail(kErrorSyntax, namePosition, "Duplicate attribute at file location 0x%8.8x", namePosition);
        SkipWhite();
        const uint8_t* d = nullptr;
        int32_t n = Peek(1, &d);
        if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        if (d[0] != '=')
            return Fail(kErrorSyntax, position, "Missing attribute value at file location 0x%8.8x", position);
        ++position;
        SkipWhite();
        n = Peek(1, &d);
        if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        const uint8_t quote = d[0];
        if (quote != '"' && quote != '\'')
            return Fail(kErrorSyntax, position, "Missing attribute value at file location 0x%8.8x", position);
        ++position;
        // The raw value up to the same quotation mark.
        scratch.clear();
        bool closed = false;
        while (!closed) {
            n = Peek(1, &d);
            if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
            const void* q = std::memchr(d, quote, static_cast<size_t>(n));
            const int32_t take = q ? static_cast<int32_t>(static_cast<const uint8_t*>(q) - d) : n;
            if (scratch.size() + static_cast<size_t>(take) > CXMLElementizer::kMaxAttributeValueBytes)
                return Fail(kErrorTooLong, position, "too much data at file location 0x%8.8x", position);
            scratch.append(reinterpret_cast<const char*>(d), static_cast<size_t>(take));
            position += static_cast<uint32_t>(take);
            if (q) {
                ++position;
                closed = true;
            }
        }
        // Decode: references replaced, literal white space normalised to spaces (a CR LF
        // pair to one), everything else strict UTF-8.
        value16.clear();
        size_t i = 0;
        const size_t len = scratch.size();
        const auto* raw = reinterpret_cast<const uint8_t*>(scratch.data());
        while (i < len) {
            size_t j = i;
            while (j < len && raw[j] != '&' && raw[j] != '<' && raw[j] != '\t' && raw[j] != '\n' && raw[j] != '\r') ++j;
            if (j > i && !AppendUtf8Strict(raw + i, j - i, value16))
                return Fail(kErrorSyntax, namePosition, "Invalid character in attribute value at file location 0x%8.8x",
                            namePosition);
            i = j;
            if (i >= len) break;
            const uint8_t c = raw[i];
            if (c == '<')
                return Fail(kErrorSyntax, namePosition, "Invalid character in attribute value at file location 0x%8.8x",
                            namePosition);
            if (c == '&') {
                size_t k = i + 1;
                while (k < len && k - i < CXMLElementizer::kMaxReferenceBytes && raw[k] != ';' && raw[k] != '&') ++k;
                if (k < len && raw[k] == ';') {
                    if (!DecodeReference(scratch.data() + i, k - i + 1, value16))
                        return Fail(kErrorRefused, namePosition, "Can't unescape \"%.9s\".", scratch.data() + i);
                    i = k + 1;
                } else {
                    // An ampersand must start a reference.
                    return Fail(kErrorSyntax, namePosition, "Bare '&' in an attribute value at file location 0x%8.8x",
                                namePosition);
                }
                continue;
            }
            // Literal white space other than a blank.
            value16.push_back(u' ');
            if (c == '\r' && i + 1 < len && raw[i + 1] == '\n') ++i;
            ++i;
        }
        if (nameLength >= 5 && std::memcmp(name, "xmlns", 5) == 0 && (nameLength == 5 || name[5] == ':') &&
            !CheckNamespaceBinding(std::string_view(name, nameLength), namePosition))
            return false;
        // The name is judged also where no element keeps it (a closed paragraph), so that a
        // text is refused or accepted the same whether its paragraphs are open or closed.
        name16.clear();
        if (!AppendUtf8Strict(reinterpret_cast<const uint8_t*>(name), nameLength, name16))
            return Fail(kErrorSyntax, namePosition, "Invalid attribute name at file location 0x%8.8x", namePosition);
        if (element) {
            if (!element->SetAttribute(name16.c_str(), value16.c_str()))
                return Fail(kErrorRefused, namePosition, "Element fails adding attribute %s=\"%.200s\" (0x%8.8x)", name,
                            scratch.c_str(), namePosition);
        }
        const uint32_t afterValue = position;
        SkipWhite();
        separated = position != afterValue;
    }
    const uint8_t* d = nullptr;
    const int32_t n = Peek(2, &d);
    if (n <= 0) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
    if (d[0] == '/') {
        if (n < 2) return Fail(kErrorTruncated, position, "File truncated early, missing close tags.");
        if (d[1] != '>') return Fail(kErrorSyntax, position, "Malformed start tag at file location 0x%8.8x", position);
        position += 2;
        token = kNext;
        if (!EndOfLevel()) return false;
        if (element && (!element->SetContentStart(position) || !element->SetContentEnd(position)))
            return Fail(kErrorRefused, position, "Failure setting content start.");
        return true;
    }
    if (d[0] != '>') return Fail(kErrorSyntax, position, "Malformed start tag at file location 0x%8.8x", position);
    ++position;
    if (element && !element->SetContentStart(position))
        return Fail(kErrorRefused, position, "Failure setting content start.");
    token = kNext;
    return true;
}
