// Shared helpers of the XML engine's tests: a document to bind nodes to, an inserter of
// prepared nodes, node builders, a flag summary, and a way to run Python's standard
// library as an independent reference.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Memory/XMLMemory.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLInsertor.h"
#include "platform/text_codec.h"

namespace xmltest {

// A document for tests: tracking as asked, with a fresh mark manager when tracking.
class CTestSource : public CXMLSource {
public:
    explicit CTestSource(bool tracking = true) {
        SetTracking(tracking);
        if (tracking) ResetMarkManager();
    }
    // No bytes: the tree tests work on positions only.
    uint32_t Read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t GetLength() override { return 0; }
};

// Inserts one prepared node (constructed by the caller), then EndLoad and SetModified as
// the inserters do.
class CPreparedInsertor : public CXMLInsertorBase {
public:
    explicit CPreparedInsertor(CXMLElementBase* node) : m_node(node) {}
    bool InsertAtPosition(CXMLElementBase* parent, uint32_t index, uint32_t filePosition,
                          CXMLElementBase** out) override {
        if (!parent->InsertChild(index, m_node)) return false;
        if (parent->GetDocument()) m_node->EndLoad(filePosition);
        m_node->SetModified();
        if (out) *out = m_node;
        return true;
    }

private:
    CXMLElementBase* m_node;
};

// A new attributes element from the global recycler, constructed in `doc`.
inline CXMLAttributesElement* NewElement(CXMLSource* doc, const char16_t* name, int32_t id = 30,
                                         uint32_t position = 0) {
    auto* e =
        static_cast<CXMLAttributesElement*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLAttributesElement)));
    EXPECT_TRUE(e->Construct(doc, name, id, position));
    return e;
}

inline CXMLTextHolder* NewText(CXMLSource* doc, const char16_t* text, uint32_t position = 0) {
    auto* t = static_cast<CXMLTextHolder*>(CXMLMemory::Global().NewElement(RUNTIME_CLASS(CXMLTextHolder)));
    EXPECT_TRUE(t->Construct(doc, CXMLTextHolder::kName, CXMLElementBase::kTextElementId, position));
    EXPECT_TRUE(t->SetText(text));
    return t;
}

// The flags of a node as letters: M modified, C child-modified, X children-changed,
// S suspended ("" when clean).
inline std::string Flags(const CXMLElementBase* e) {
    std::string s;
    if (e->IsModified()) s += 'M';
    if (e->IsChildModified()) s += 'C';
    if (e->IsChildrenChanged()) s += 'X';
    if (e->IsSuspended()) s += 'S';
    return s;
}

inline std::string Utf8(std::u16string_view s) {
    return nimbrel::platform::Utf16ToUtf8(s);
}

// Runs `script` with python3, feeding `input` on standard input; the standard output, or
// nullopt-like empty string with `ok` false when python3 is not there or fails.
inline std::string RunPython(const std::string& script, const std::string& input, bool* ok) {
    *ok = false;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/xmltest-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    const std::string base(dir);
    {
        std::ofstream(base + "/script.py") << script;
        std::ofstream(base + "/input.txt", std::ios::binary) << input;
    }
    const std::string cmd =
        "python3 " + base + "/script.py < " + base + "/input.txt > " + base + "/output.txt 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    std::stringstream out;
    out << std::ifstream(base + "/output.txt", std::ios::binary).rdbuf();
    std::remove((base + "/script.py").c_str());
    std::remove((base + "/input.txt").c_str());
    std::remove((base + "/output.txt").c_str());
    rmdir(base.c_str());
    *ok = rc == 0;
    return out.str();
}

}  // namespace xmltest
