// Wakes the toolkit's event loop when a descriptor becomes readable.
//
// The cloud link's completion queue offers one descriptor (CompletionQueue::WaitFd) that
// is readable when completions wait. Watching it lets the window take a server's answer
// at once instead of at the next 125 ms tick, and the loop never blocks on the link: the
// handler only runs a short, non-blocking step.
//
// The watch is level-triggered. A handler that could not take what is waiting (the pump
// is paused while a question is open) returns false, and the watch stays quiet until
// Arm() is called again, so a paused pump never spins the loop. A handler that sees its
// descriptor closed (or replaced) returns false too: a descriptor is never watched after it
// was closed.
#pragma once

#include <functional>
#include <memory>

class wxEventLoopSource;

namespace nimbrel::app::wxview {

class WxFdWatch {
public:
    // Called on the event-loop thread when the descriptor is readable. True: keep watching;
    // false: stay quiet until Arm().
    using Handler = std::function<bool()>;

    WxFdWatch();
    ~WxFdWatch();
    WxFdWatch(const WxFdWatch&) = delete;
    WxFdWatch& operator=(const WxFdWatch&) = delete;

    // Watches `fd` (replacing any descriptor watched before). A negative fd only clears.
    // False when the toolkit cannot watch descriptors.
    bool Watch(int fd, Handler handler);
    // Stops watching; the handler is not called again.
    void Clear();
    // Watches again after the handler returned false (no effect while armed).
    void Arm();
    [[nodiscard]] bool IsArmed() const { return m_source != nullptr; }
    [[nodiscard]] int Fd() const { return m_fd; }

private:
    class Sink;
    friend class Sink;
    void OnReadable();
    void Disarm();

    int m_fd = -1;
    Handler m_handler;
    std::unique_ptr<Sink> m_sink;
    wxEventLoopSource* m_source = nullptr;
    bool m_inHandler = false;
};

}  // namespace nimbrel::app::wxview
