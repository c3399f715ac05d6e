// The process-wide document lock: every piece of code that reads or changes a transcript's
// XML tree (the realtime parser's pass, the writer, the snapshot copy of the sync pump, the
// render document's save) holds it, so that a pass never sees a tree half changed by
// another. It is re-entrant: the parser holds it for a whole pass while the writer's
// operations take it again on the same thread.
//
// It lives in the layout layer, below the application, so that the render document can
// take it without depending on the gateway; the gateway uses the same object.
//
// The lock is constant-initialised: it exists before any static constructor runs and is
// never destroyed, so it can be taken from anywhere at any time.
#pragma once

#include "XMLlib/Locks/LockableClass.h"

extern CCriticalSection g_docLock;

// Holds g_docLock from construction to destruction.
class CDocAutoLock {
public:
    CDocAutoLock() { g_docLock.Lock(); }
    ~CDocAutoLock() { g_docLock.Unlock(); }
    CDocAutoLock(const CDocAutoLock&) = delete;
    CDocAutoLock& operator=(const CDocAutoLock&) = delete;
};
