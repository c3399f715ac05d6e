// Entering the XML engine's own run-time classes in the class registry, so that they can
// be created by name (CreateObjectByName). Called by start-up code; calling it again does
// no harm.
#pragma once

// True when every class was entered (false only when another record took one of the names).
bool RegisterXMLEngineClasses();
