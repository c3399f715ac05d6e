// The process-wide document lock; see DocLock.h.
#include "app/Transcript/DocLock.h"

std::recursive_mutex g_docLock;
