// The timers of the user-interface thread, as a small interface.
//
// Components that need a periodic call on the user-interface thread (the owner-file
// manager's lock check and release poll) ask a timer host for it instead of owning a hidden
// window. The application's event loop implements ITimerHost; tests implement it by hand and
// fire the timers themselves, so no test waits for time to pass.
#pragma once

#include <cstdint>

// Receives the ticks of the timers it started.
class ITimerTarget {
public:
    virtual ~ITimerTarget() = default;
    // A timer started for this target elapsed; `handle` is what ITimerHost::StartTimer
    // returned. True when the target recognised the handle.
    virtual bool OnTimer(uint32_t handle) = 0;
};

class ITimerHost {
public:
    virtual ~ITimerHost() = default;
    // Starts a repeating timer that calls target->OnTimer(handle) on the event-loop thread
    // every `elapseMs` milliseconds (0: as often as the loop allows). `id` is the caller's
    // name for the timer. Returns a non-zero handle, or 0 when no timer could be started.
    virtual uint32_t StartTimer(ITimerTarget* target, uint32_t id, uint32_t elapseMs) = 0;
    // Stops a timer: once this returns, its target is not called for that handle again.
    // Unknown handles (and 0) are ignored. May be called from inside OnTimer.
    virtual void StopTimer(uint32_t handle) = 0;
};

// The host the application's event loop registers for objects that were given none, so
// that their timers run on the thread's one event loop. Null until set. Set and read on the
// user-interface thread only.
ITimerHost* DefaultTimerHost() noexcept;
void SetDefaultTimerHost(ITimerHost* host) noexcept;
