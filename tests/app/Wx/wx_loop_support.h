// The toolkit's event loop for the view's tests: a console application (no display is
// needed for timers and descriptor watches), and a bounded "run until" helper.
#pragma once

#include <functional>

namespace nimbrel::app::wxview::test {

// Starts the toolkit once for the test program (console mode). False when it cannot.
bool StartToolkit();

// Runs an event loop until `done` returns true, checking it on a 1 ms helper timer; gives
// up once `maxMs` of wall time (a monotonic clock) have passed. Returns what `done` last
// returned.
bool RunLoopUntil(const std::function<bool()>& done, int maxMs = 20000);

}  // namespace nimbrel::app::wxview::test
