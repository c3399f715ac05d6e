// The process-wide document lock (see DocumentLock.h).
#include "layout/Document/DocumentLock.h"

// Constant initialisation: no static-initialisation order is involved, and the lock is
// usable from other static constructors and destructors.
constinit CCriticalSection g_docLock;
