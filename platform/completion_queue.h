// A completion queue on epoll: the Linux stand-in for an I/O completion port.
//
// Sockets are non-blocking TCP sockets. A caller starts an operation (connect, read,
// write) with a context pointer of its own and later takes the operation's completion
// from the queue as {context, bytes, ok, error}, the way a completion port hands back
// the overlapped record. Nothing here blocks except Get with a timeout above 0.
//
//   Connect   completes once, ok when the TCP connection stands (bytes 0).
//   Read      completes with the bytes received (0: the peer closed), reading at most
//             the given size once data is there. Several reads may be queued on one
//             socket; they complete in the order they were started.
//   Write     completes only when every byte was written: a short send keeps its
//             remainder and goes on when the socket is writable again. Writes on one
//             socket go out in the order they were started.
//   Post      queues a completion of the caller's own (thread-safe), as a posted
//             completion packet does.
//
// Closing a socket through CloseSocket drops its pending operations and any of its
// completions not yet taken, so a context can be reused at once for a new socket.
// Errors are errno values; a failed operation completes with ok false and its errno.
//
// The kernel's socket calls go through a replaceable table (SocketCalls) so that tests
// can make a send short or fail.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::platform {

// The socket calls behind the queue.
struct SocketCalls {
    ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
    ssize_t (*recv)(int fd, void* buf, size_t n, int flags);
    int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*socket)(int domain, int type, int protocol);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
};
const SocketCalls& Sockets() noexcept;
const SocketCalls& RealSocketCalls() noexcept;
// Installs `table` (null restores the real calls). Tests only.
void SetSocketCalls(const SocketCalls* table) noexcept;

struct Completion {
    void* context = nullptr;
    uint32_t bytes = 0;
    bool ok = false;
    int error = 0;  // errno when !ok
};

class CompletionQueue {
public:
    CompletionQueue() = default;
    ~CompletionQueue();
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

    // Creates the epoll instance and its wake-up event. 0 or errno.
    [[nodiscard]] int Open();
    // Closes every socket still known to the queue (abortively) and discards everything.
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_epoll >= 0; }
    // A descriptor that is readable when Get may find a completion (for an outer loop's
    // poll); -1 when closed.
    [[nodiscard]] int WaitFd() const { return m_epoll; }

    // A new non-blocking, close-on-exec IPv4 TCP socket, known to the queue. 0 or errno.
    [[nodiscard]] int NewTcpSocket(int* fd);
    // Sets TCP_NODELAY. 0 or errno.
    [[nodiscard]] static int SetNoDelay(int fd);

    // Starts an operation on a socket made by NewTcpSocket. 0 when started (its
    // completion comes later), else errno and no completion comes. The buffer must stay
    // valid until the completion is taken or the socket is closed.
    [[nodiscard]] int Connect(int fd, const sockaddr_in& to, void* context);
    [[nodiscard]] int Read(int fd, void* buffer, uint32_t size, void* context);
    [[nodiscard]] int Write(int fd, const void* data, uint32_t size, void* context);

    // Queues a completion (any thread).
    void Post(void* context, uint32_t bytes, bool ok = true, int error = 0);

    // Closes the socket: with abort the connection is reset (SO_LINGER 0), else ended
    // normally. Its pending operations and untaken completions are dropped.
    void CloseSocket(int fd, bool abort);
    // Ends the sending side (the peer reads end of stream); reads go on. 0 or errno.
    [[nodiscard]] int ShutdownWrite(int fd);
    // The bytes of the socket's stream that the peer has not acknowledged yet: written and
    // unsent, or sent and not acknowledged; an end of stream sent (ShutdownWrite) counts as one
    // until it is acknowledged. -1 when it cannot be told.
    [[nodiscard]] int64_t UnacknowledgedBytes(int fd) const;
    // The bytes of the socket's stream that the peer's TCP acknowledged: those the kernel took
    // from its writes less those not acknowledged yet. -1 when it cannot be told. (The
    // acknowledgement says the bytes reached the peer's kernel, not its program.)
    [[nodiscard]] int64_t AcknowledgedBytes(int fd) const;
    // The numbers of the socket's stream that the kernel took: the bytes of its writes as the
    // kernel takes them (also the part of a write still under way), and one for an end of stream
    // sent (ShutdownWrite). Known here without asking the kernel; less
    // UnacknowledgedBytes it is AcknowledgedBytes. -1 for a socket that is not the queue's.
    [[nodiscard]] int64_t SentBytes(int fd) const;
    // Takes the socket's pending error (SO_ERROR) without reading or writing: a reset that
    // came after the peer's end of stream is seen here (ECONNRESET, or EPIPE when this side
    // had not ended its stream yet). 0 when none; the query's own errno when it fails.
    [[nodiscard]] int TakeSocketError(int fd);
    // Whether the kernel holds the TCP connection closed: ended in both directions with each
    // end of stream acknowledged (after that nothing, not even a reset, can arrive on it), or
    // reset. A reset sets the socket's error before it closes the connection, so TakeSocketError
    // asked after this tells the two apart. False when it cannot be told.
    [[nodiscard]] bool ConnectionClosed(int fd) const;

    // Takes one completion, waiting up to timeoutMs (0: only what is ready). False when
    // none came.
    [[nodiscard]] bool Get(Completion* out, int timeoutMs);

    // Pending operations of a socket (for tests and invariants).
    [[nodiscard]] size_t PendingOperations(int fd) const;

private:
    struct SOp {
        void* context = nullptr;
        uint8_t* buffer = nullptr;
        uint32_t size = 0;
        uint32_t done = 0;
    };
    struct SSocket {
        bool connecting = false;
        void* connectContext = nullptr;
        std::deque<SOp> reads;
        std::deque<SOp> writes;
        uint32_t events = 0;  // epoll interest now registered
        uint64_t sent = 0;  // bytes the kernel took from the writes
        bool ended = false;  // our end of stream was sent (ShutdownWrite)
    };
    struct SReady {
        int fd = -1;  // -1 for posted completions
        Completion completion;
    };

    void UpdateInterest(int fd, SSocket& s);
    void HandleEvent(int fd, uint32_t events);
    void Complete(int fd, void* context, uint32_t bytes, bool ok, int error);
    void DrainWake();
    bool PopReady(Completion* out);

    int m_epoll = -1;
    int m_wake = -1;
    std::map<int, SSocket> m_sockets;
    std::deque<SReady> m_ready;
    mutable std::mutex m_postLock;  // guards m_posted only
    std::deque<Completion> m_posted;
};

// Name resolution that never blocks its caller: a host name is looked up on a worker
// thread and its result is announced by a posted completion; an IPv4 literal is
// answered at once (also by a posted completion).
//
// Nobody ever waits for a lookup: the system's resolver may take as long as its own
// timeouts, attempts, servers and search names add up to (half a minute and more on a
// network whose name server stopped answering), and neither a new lookup, nor the
// resolver's end, nor the program's end waits for it. The worker thread is detached and
// shares the lookup's state with the resolver (shared ownership), so nothing it touches
// dies under it; the resolver lets go of a lookup it no longer wants (its end, a lookup
// of another name) under the lookup's lock, after which the worker posts nothing. A
// lookup that the caller gave up on (its own bound) but that is still under way is
// waited for by the next Start of the same name, not started twice, so a name server
// that never answers holds one worker thread, not one per attempt.
class NameResolver {
public:
    // The lookup itself: 0 and the first IPv4 address, or a non-zero error. Replaceable
    // for tests; the default calls getaddrinfo for IPv4 stream sockets. It runs on the
    // worker thread and may outlive the resolver: what it captures must stay valid until
    // it returns (capture by value, or shared ownership).
    using LookupFn = std::function<int(const std::string& host, uint16_t port, sockaddr_in* out)>;

    NameResolver();
    ~NameResolver();  // lets go of a lookup under way without waiting for it
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    void SetLookup(LookupFn fn) { m_lookup = std::move(fn); }
    static int SystemLookup(const std::string& host, uint16_t port, sockaddr_in* out);

    // Starts a lookup; its end posts `context` to `queue` (bytes 0, ok when resolved).
    // False when a lookup of the same name for the same queue and context is still under
    // way: its end posts as that one's would. A lookup of another name still under way is
    // let go (its end posts nothing). `queue` must outlive the resolver, or the resolver
    // must end (or start another name) before the queue does.
    [[nodiscard]] bool Start(CompletionQueue* queue, const std::string& host, uint16_t port, void* context);
    // The result of the last finished lookup: 0 and the address, or its error (-1 while the
    // last one started is under way, or before any).
    [[nodiscard]] int Result(sockaddr_in* out) const;
    [[nodiscard]] bool Busy() const;
    // Lets go of a lookup under way: its end posts nothing (the resolver's end does this).
    void Abandon();

private:
    struct SLookup;

    LookupFn m_lookup;
    // The last lookup started; shared with its worker thread.
    std::shared_ptr<SLookup> m_current;
};

}  // namespace nimbrel::platform
