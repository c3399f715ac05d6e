// The process-wide document lock: every piece of code that reads or changes the
// transcript's XML tree holds it (recursive: the writer's operations take it again inside
// the parser's pass on the same thread).
#pragma once

#include <mutex>

extern std::recursive_mutex g_docLock;
