// The engine's creatable classes, entered by name; see EngineClasses.h.
#include "Runtime/EngineClasses.h"

#include "Attributes/XMLAttributesElement.h"
#include "Runtime/RuntimeClass.h"
#include "Source/XMLSource.h"
#include "Text/XMLMark.h"
#include "Text/XMLTextHolder.h"
#include "Tree/XMLElement.h"

bool RegisterXMLEngineClasses() {
    const SRuntimeClass* const classes[] = {
        RUNTIME_CLASS(CRuntimeObject), RUNTIME_CLASS(CXMLElementBase), RUNTIME_CLASS(CXMLElement),
        RUNTIME_CLASS(CXMLAttributesElement), RUNTIME_CLASS(CXMLTextHolder), RUNTIME_CLASS(CXMLMark),
        RUNTIME_CLASS(CXMLSource),
    };
    bool all = true;
    for (const SRuntimeClass* rc : classes) all = RegisterRuntimeClass(rc) && all;
    return all;
}
