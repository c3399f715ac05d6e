// Entering the style library's run-time classes in the class registry, so that the element
// registry finds them by class name ("COOStyleStyle" for "style:style").
#pragma once

// True when every class was entered (false only when another record took one of the names).
bool RegisterStyleClasses();
