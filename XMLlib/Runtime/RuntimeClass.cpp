// The root record and the process-wide class registry; see RuntimeClass.h.
#include "XMLlib/Runtime/RuntimeClass.h"

#include <map>

constinit const SRuntimeClass CRuntimeObject::kRuntimeClass{"CRuntimeObject", nullptr, nullptr};

namespace {

// Keys are views of the records' own names, which are literals.
std::map<std::string_view, const SRuntimeClass*>& Registry() {
    static std::map<std::string_view, const SRuntimeClass*> registry;
    return registry;
}

}  // namespace

bool RegisterRuntimeClass(const SRuntimeClass* rc) {
    if (!rc || !rc->name) return false;
    auto [it, inserted] = Registry().emplace(std::string_view(rc->name), rc);
    return inserted || it->second == rc;
}

const SRuntimeClass* FindRuntimeClass(std::string_view name) {
    const auto& registry = Registry();
    const auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

CRuntimeObject* CreateObjectByName(std::string_view name) {
    const SRuntimeClass* rc = FindRuntimeClass(name);
    return rc ? rc->CreateObject() : nullptr;
}
