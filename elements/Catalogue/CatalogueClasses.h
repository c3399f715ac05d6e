// The whole element catalogue: every group's classes, and their entry in the class registry.
//
// The element registry (document/Registry) calls RegisterCatalogueClasses before it builds
// its vocabularies, so each element name finds the class made for it by its class name;
// nothing registers itself from a static initialiser.
#pragma once

#include <span>

#include "elements/Catalogue/CatalogueClass.h"

// Every class of the catalogue, group by group (a function-local static, built on first use).
std::span<const SCatalogueEntry> CatalogueEntries();

// Enters every catalogue class in the process-wide class registry; true when all were
// entered (entering again is harmless).
bool RegisterCatalogueClasses();
