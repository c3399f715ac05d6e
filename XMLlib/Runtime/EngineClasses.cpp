// The engine's creatable classes, entered by name; see EngineClasses.h.
#include "XMLlib/Runtime/EngineClasses.h"

#include "XMLlib/Attributes/XMLAttributesElement.h"
#include "XMLlib/Runtime/RuntimeClass.h"
#include "XMLlib/Source/XMLSource.h"
#include "XMLlib/Text/XMLMark.h"
#include "XMLlib/Text/XMLTextHolder.h"
#include "XMLlib/Tree/XMLElement.h"

bool RegisterXMLEngineClasses() {
    // CRuntimeObject's record has no create function, so FindRuntimeClass finds it by name but
    // CreateObjectByName gives null for it.
    const SRuntimeClass* const classes[] = {
        RUNTIME_CLASS(CRuntimeObject), RUNTIME_CLASS(CXMLElementBase),
        RUNTIME_CLASS(CXMLElement),    RUNTIME_CLASS(CXMLAttributesElement),
        RUNTIME_CLASS(CXMLTextHolder), RUNTIME_CLASS(CXMLMark),
        RUNTIME_CLASS(CXMLSource),
    };
    bool all = true;
    // The call comes before `&& all` so that each class is still entered after an earlier one was
    // refused; written the other way round, the first failure would skip every later registration.
    for (const SRuntimeClass* rc : classes) all = RegisterRuntimeClass(rc) && all;
    return all;
}
