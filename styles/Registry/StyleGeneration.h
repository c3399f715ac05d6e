// The style change counter: the clock by which resolved-style caches know they are stale.
//
// A resolved style depends on more than its own element: on its property children and
// their children, on every parent style and on which styles the registry holds. Rather
// than tracking each dependency, every change anywhere in the style world (an attribute of
// a style, of a property element or of a property element's child; a child added or
// removed; a registration added or removed) advances one process-wide counter. A cache
// remembers the value it was resolved at and is stale as soon as the counter has moved.
// Coarse, but never stale and never dangling; re-resolution is cheap.
#pragma once

#include <cstdint>

// The current value of the counter.
uint64_t CurrentStyleGeneration() noexcept;
// Advances the counter: every resolved-style cache resolved before this call is stale.
void AdvanceStyleGeneration() noexcept;
