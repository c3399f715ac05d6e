// The default timer host; see TimerHost.h.
#include "VLLib/Source/OwnerFile/TimerHost.h"

namespace {
ITimerHost*& DefaultSlot() noexcept {
    static ITimerHost* host = nullptr;
    return host;
}
}  // namespace

ITimerHost* DefaultTimerHost() noexcept {
    return DefaultSlot();
}
void SetDefaultTimerHost(ITimerHost* host) noexcept {
    DefaultSlot() = host;
}
