// Entering the document model's run-time classes in the class registry, so that the
// element registry finds each element name's class by its class name.
#pragma once

// True when every class was entered (false only when another record took one of the
// names). Calling it again does no harm. The element registry calls it before it fills
// the vocabularies.
bool RegisterDocumentClasses();
