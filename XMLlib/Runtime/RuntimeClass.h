// Run-time class records: the class of an object as data, for kind tests and creation by
// class.
//
// Every element class of the document engine (and the document source) carries one
// SRuntimeClass record {name, base record, create function}. Code tests an object's kind
// with IsKindOf (a walk along the base chain), and the element recycler and the element
// registry create objects from a record without naming the C++ type.
//
// Declaring a class (first in the class body; what follows the macro is private, as at the
// top of any class body):
//
//     class CXMLTextHolder : public CXMLElementBase {
//         RUNTIME_CLASS_DECLARE(CXMLTextHolder)
//     public:
//         ...
//     };
//
// and defining its record in exactly one .cpp file:
//
//     RUNTIME_CLASS_IMPLEMENT(CXMLTextHolder, CXMLElementBase)           // creatable
//     RUNTIME_CLASS_IMPLEMENT_ABSTRACT(CXMLElementBase, CRuntimeObject)  // not creatable
//
// RUNTIME_CLASS(CXMLTextHolder) is then the record's address. A creatable class needs a
// public default constructor; its create function is `new Class()`. Class names are given
// unqualified, in the class's own namespace (the engine's classes live at global scope).
//
// Records are constant-initialised (constinit): no static-initialisation order is involved,
// and a record can be used from any other static initialiser.
//
// Creation by name: a record can be entered in the process-wide class registry
// (RegisterRuntimeClass) and found again by its name (FindRuntimeClass). Entering is
// explicit: a library's start-up code registers its classes (RegisterXMLEngineClasses for
// this engine); nothing registers itself from a static initialiser.
#pragma once

#include <cstddef>
#include <string_view>

class CRuntimeObject;

struct SRuntimeClass {
    // The class name, e.g. "CXMLTextHolder" (a literal; ASCII).
    const char* name;
    // The base class's record; null only for CRuntimeObject.
    const SRuntimeClass* base;
    // Creates a new object of the class, or null for a class that cannot be created.
    CRuntimeObject* (*create)();

    // A new object of the class (null when the class is not creatable).
    [[nodiscard]] CRuntimeObject* CreateObject() const { return create ? create() : nullptr; }
    // True when this class is `other` or derives from it.
    bool IsDerivedFrom(const SRuntimeClass* other) const noexcept {
        for (const SRuntimeClass* c = this; c; c = c->base)
            if (c == other) return true;
        return false;
    }
    bool IsCreatable() const noexcept { return create != nullptr; }
};

#define RUNTIME_CLASS(Class) (&Class::kRuntimeClass)

// Declares the record and the override that reports it.
#define RUNTIME_CLASS_DECLARE(Class)                                 \
public:                                                              \
    static const SRuntimeClass kRuntimeClass;                        \
    const SRuntimeClass* GetRuntimeClass() const noexcept override { \
        return &kRuntimeClass;                                       \
    }                                                                \
                                                                     \
private:

// Defines the record of a class created with `new Class()`.
#define RUNTIME_CLASS_IMPLEMENT(Class, Base)         \
    static CRuntimeObject* RuntimeCreate_##Class() { \
        return new Class();                          \
    }                                                \
    constinit const SRuntimeClass Class::kRuntimeClass{#Class, &Base::kRuntimeClass, &RuntimeCreate_##Class};

// Defines the record of a class that cannot be created by class.
#define RUNTIME_CLASS_IMPLEMENT_ABSTRACT(Class, Base) \
    constinit const SRuntimeClass Class::kRuntimeClass{#Class, &Base::kRuntimeClass, nullptr};

// The root of every class with a run-time class record.
class CRuntimeObject {
public:
    static const SRuntimeClass kRuntimeClass;

    CRuntimeObject() = default;
    virtual ~CRuntimeObject() = default;
    CRuntimeObject(const CRuntimeObject&) = delete;
    CRuntimeObject& operator=(const CRuntimeObject&) = delete;

    // The record of the object's own (most derived) class.
    virtual const SRuntimeClass* GetRuntimeClass() const noexcept { return &kRuntimeClass; }
    // True when the object's class is `rc` or derives from it; false for null.
    bool IsKindOf(const SRuntimeClass* rc) const noexcept { return rc && GetRuntimeClass()->IsDerivedFrom(rc); }
};

// The process-wide class registry (a function-local static, built on first use).
// Enters a record under its name; a second record of the same name is refused (false),
// entering the same record again is accepted (true).
bool RegisterRuntimeClass(const SRuntimeClass* rc);
// The record entered under `name`, or null.
const SRuntimeClass* FindRuntimeClass(std::string_view name);
// A new object of the class entered under `name`, or null (unknown or not creatable).
[[nodiscard]] CRuntimeObject* CreateObjectByName(std::string_view name);
