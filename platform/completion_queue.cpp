// The completion queue on epoll and the non-blocking name resolver; see completion_queue.h.
#include "platform/completion_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace nimbrel::platform {
namespace {

// Socket creation, connect, send, recv and most getsockopt calls go through the table g_sockets
// points at, so a test can substitute them; SetSocketCalls maps null back to the real table, so
// the pointer is never null.
const SocketCalls kRealSockets = {::send, ::recv, ::connect, ::socket, ::getsockopt};
std::atomic<const SocketCalls*> g_sockets{&kRealSockets};

// Returns errno, or EIO when errno is 0, so a failed call never reports 0, which callers read as
// success.
int Err() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

const SocketCalls& Sockets() noexcept {
    return *g_sockets.load(std::memory_order_acquire);
}
const SocketCalls& RealSocketCalls() noexcept {
    return kRealSockets;
}
void SetSocketCalls(const SocketCalls* table) noexcept {
    g_sockets.store(table != nullptr ? table : &kRealSockets, std::memory_order_release);
}

CompletionQueue::~CompletionQueue() {
    Close();
}

// Returns 0 at once if already open; on failure it closes whatever it created and returns the
// error, leaving the queue closed.
int CompletionQueue::Open() {
    if (m_epoll >= 0) return 0;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return Err();
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int e = Err();
        ::close(ep);
        return e;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The eventfd lets Post wake a blocked epoll_wait; Get tells it apart from sockets by its fd.
    ev.data.fd = wake;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev) != 0) {
        const int e = Err();
        ::close(wake);
        ::close(ep);
        return e;
    }
    // Post reads m_wake under this lock, so it sees either a closed queue or both descriptors set.
    std::lock_guard<std::mutex> g(m_postLock);
    m_epoll = ep;
    m_wake = wake;
    // Completions posted while the queue was closed belong to nothing now.
    m_posted.clear();
    return 0;
}

void CompletionQueue::Close() {
    while (!m_sockets.empty()) CloseSocket(m_sockets.begin()->first, true);
    m_ready.clear();
    std::lock_guard<std::mutex> g(m_postLock);
    m_posted.clear();
    if (m_wake >= 0) ::close(m_wake);
    if (m_epoll >= 0) ::close(m_epoll);
    m_wake = -1;
    m_epoll = -1;
}

int CompletionQueue::NewTcpSocket(int* fd) {
    *fd = -1;
    // The socket is not added to epoll here; UpdateInterest adds it once an operation is pending.
    const int s = Sockets().socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return Err();
    m_sockets[s] = SSocket{};
    *fd = s;
    return 0;
}

int CompletionQueue::SetNoDelay(int fd) {
    const int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : Err();
}

// Recomputes the epoll events from what is pending and applies only a change: ADD from zero, MOD
// between nonzero sets, DEL at zero. A first Read gives EPOLLIN|EPOLLRDHUP by ADD; a Write then
// MODs in EPOLLOUT.
void CompletionQueue::UpdateInterest(int fd, SSocket& s) {
    uint32_t want = 0;
    // EPOLLRDHUP wakes waiting reads when the peer half-closes, so they see end of stream.
    if (!s.reads.empty()) want |= EPOLLIN | EPOLLRDHUP;
    if (s.connecting || !s.writes.empty()) want |= EPOLLOUT;
    if (want == s.events || m_epoll < 0) return;
    // A socket with nothing pending is taken out of the set: epoll would keep reporting a
    // hang-up that nobody asked about.
    if (want == 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    } else {
        epoll_event ev{};
        ev.events = want;
        ev.data.fd = fd;
        if (epoll_ctl(m_epoll, s.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) {
            // Cannot watch the socket: fail what waits on it rather than hang.
            const int e = Err();
            s.events = 0;
            if (s.connecting) {
                s.connecting = false;
                Complete(fd, s.connectContext, 0, false, e);
            }
            for (const SOp& op : s.reads) Complete(fd, op.context, 0, false, e);
            for (const SOp& op : s.writes) Complete(fd, op.context, op.done, false, e);
            s.reads.clear();
            s.writes.clear();
            return;
        }
    }
    s.events = want;
}

// Completions wait in m_ready and are delivered only through Get; error is forced to 0 on success.
void CompletionQueue::Complete(int fd, void* context, uint32_t bytes, bool ok, int error) {
    SReady r;
    r.fd = fd;
    r.completion = Completion{context, bytes, ok, ok ? 0 : error};
    m_ready.push_back(r);
}

// Returns 0 when a completion will follow through Get, an immediate connect included; any other
// error is returned directly with no completion. One connect may be pending per socket.
int CompletionQueue::Connect(int fd, const sockaddr_in& to, void* context) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return ENOTSOCK;
    SSocket& s = it->second;
    if (s.connecting) return EALREADY;
    if (Sockets().connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        Complete(fd, context, 0, true, 0);
        return 0;
    }
    const int e = Err();
    if (e != EINPROGRESS) return e;
    s.connecting = true;
    s.connectContext = context;
    UpdateInterest(fd, s);
    return 0;
}

// The buffer must stay valid until the completion; reads are served in queue order by one recv
// each, so fewer bytes than size may complete, and 0 bytes with success means end of stream.
int CompletionQueue::Read(int fd, void* buffer, uint32_t size, void* context) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return ENOTSOCK;
    if (buffer == nullptr || size == 0) return EINVAL;
    it->second.reads.push_back(SOp{context, static_cast<uint8_t*>(buffer), size, 0});
    UpdateInterest(fd, it->second);
    return 0;
}

// The data is not copied and must stay valid until its completion, which comes after all size
// bytes are sent or on error.
int CompletionQueue::Write(int fd, const void* data, uint32_t size, void* context) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return ENOTSOCK;
    if (data == nullptr || size == 0) return EINVAL;
    SSocket& s = it->second;
    s.writes.push_back(SOp{context, static_cast<uint8_t*>(const_cast<void*>(data)), size, 0});
    UpdateInterest(fd, s);
    return 0;
}

// Takes m_postLock, so it may run on a thread other than Get's; the eventfd write makes a waiting
// Get return.
void CompletionQueue::Post(void* context, uint32_t bytes, bool ok, int error) {
    std::lock_guard<std::mutex> g(m_postLock);
    m_posted.push_back(Completion{context, bytes, ok, ok ? 0 : error});
    // While closed there is nothing to wake; Open discards what was posted meanwhile.
    if (m_wake >= 0) {
        const uint64_t one = 1;
        ssize_t n;
        do n = ::write(m_wake, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
}

// Drops the socket's pending operations without completing them and removes its queued
// completions, so no socket completion for fd is delivered afterwards.
void CompletionQueue::CloseSocket(int fd, bool abort) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return;
    if (it->second.events != 0 && m_epoll >= 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_sockets.erase(it);
    for (auto r = m_ready.begin(); r != m_ready.end();) r = r->fd == fd ? m_ready.erase(r) : r + 1;
    linger l{};
    // With abort, SO_LINGER on with zero time makes close reset the connection instead of closing
    // normally.
    l.l_onoff = abort ? 1 : 0;
    l.l_linger = 0;
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

int CompletionQueue::ShutdownWrite(int fd) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return ENOTSOCK;
    if (::shutdown(fd, SHUT_WR) != 0) return Err();
    // ended makes SentBytes count the FIN.
    it->second.ended = true;
    return 0;
}

int64_t CompletionQueue::UnacknowledgedBytes(int fd) const {
    if (m_sockets.find(fd) == m_sockets.end()) return -1;
    // TCP's SIOCOUTQ: the sequence numbers written and not acknowledged (a FIN takes one).
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) return -1;
    return n;
}

// Sent (with FIN) minus still outstanding: 1000 bytes plus FIN give 1001, outstanding 201 gives
// 800. -1 on any failure or if outstanding exceeds sent.
int64_t CompletionQueue::AcknowledgedBytes(int fd) const {
    const int64_t written = SentBytes(fd);
    if (written < 0) return -1;
    const int64_t outstanding = UnacknowledgedBytes(fd);
    if (outstanding < 0) return -1;
    return written >= outstanding ? written - outstanding : -1;
}

int64_t CompletionQueue::SentBytes(int fd) const {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return -1;
    // The end of stream takes one number of the stream, as a byte does.
    return static_cast<int64_t>(it->second.sent) + (it->second.ended ? 1 : 0);
}

// Reading SO_ERROR clears the pending error. errno is zeroed so a failing call that sets no errno
// reports EIO, not a stale code.
int CompletionQueue::TakeSocketError(int fd) {
    if (m_sockets.find(fd) == m_sockets.end()) return ENOTSOCK;
    int error = 0;
    socklen_t length = sizeof error;
    errno = 0;
    if (Sockets().getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Err();
    return error;
}

// True only when the kernel reports TCP_CLOSE; an unknown socket or failed query gives false.
bool CompletionQueue::ConnectionClosed(int fd) const {
    if (m_sockets.find(fd) == m_sockets.end()) return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (Sockets().getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < 1) return false;
    return info.tcpi_state == TCP_CLOSE;
}

// Serves one epoll event: connect result first, then reads, then writes once no connect is
// pending, then the interest update. Error and hang-up bits drive all three, so each waiting
// operation fails through its own call.
void CompletionQueue::HandleEvent(int fd, uint32_t events) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return;
    SSocket& s = it->second;
    if (s.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = Err();
        s.connecting = false;
        Complete(fd, s.connectContext, 0, err == 0, err);
        s.connectContext = nullptr;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) {
        // Fill the waiting reads in order while data is there.
        while (!s.reads.empty()) {
            SOp& op = s.reads.front();
            const ssize_t n = Sockets().recv(fd, op.buffer, op.size, MSG_NOSIGNAL);
            // EINTR retries the same read; EAGAIN leaves it queued for the next event.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            const int e = n < 0 ? Err() : 0;
            const void* ctx = op.context;
            s.reads.pop_front();
            Complete(fd, const_cast<void*>(ctx), n > 0 ? static_cast<uint32_t>(n) : 0, n >= 0, e);
            if (n <= 0) break;  // end of stream or error: the next read finds out for itself
        }
    }
    if (!s.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
        while (!s.writes.empty()) {
            SOp& op = s.writes.front();
            const ssize_t n = Sockets().send(fd, op.buffer + op.done, op.size - op.done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // A failed send fails only that write, with the bytes sent so far, and the loop goes
            // on to the next.
            if (n < 0) {
                const int e = Err();
                Complete(fd, op.context, op.done, false, e);
                s.writes.pop_front();
                continue;
            }
            // A short send keeps its remainder for the next writable event.
            op.done += static_cast<uint32_t>(n);
            s.sent += static_cast<uint64_t>(n);
            // 600 of a 1000-byte write: done is 600, and the next writable event sends 400 from
            // buffer+600.
            if (op.done < op.size) break;
            Complete(fd, op.context, op.size, true, 0);
            s.writes.pop_front();
        }
    }
    UpdateInterest(fd, s);
}

// The eventfd is non-blocking, so this reads until empty and epoll stops reporting it.
void CompletionQueue::DrainWake() {
    uint64_t v;
    while (::read(m_wake, &v, sizeof v) > 0) {}
}

// Moves posted completions behind those already in m_ready, then hands out the oldest; false when
// none.
bool CompletionQueue::PopReady(Completion* out) {
    {
        std::lock_guard<std::mutex> g(m_postLock);
        while (!m_posted.empty()) {
            SReady r;
            r.completion = m_posted.front();
            m_posted.pop_front();
            m_ready.push_back(r);
        }
    }
    if (m_ready.empty()) return false;
    *out = m_ready.front().completion;
    m_ready.pop_front();
    return true;
}

// Returns a queued completion without waiting; else waits up to timeoutMs (negative means no
// wait), handles at most 16 events, and returns false if closed or nothing completed.
bool CompletionQueue::Get(Completion* out, int timeoutMs) {
    if (m_epoll < 0) return false;
    if (PopReady(out)) return true;
    epoll_event events[16];
    int n;
    do n = epoll_wait(m_epoll, events, 16, timeoutMs < 0 ? 0 : timeoutMs);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == m_wake) {
            DrainWake();
        } else {
            HandleEvent(events[i].data.fd, events[i].events);
        }
    }
    return PopReady(out);
}

// Queued reads and writes plus one for a pending connect; 0 for an unknown socket.
size_t CompletionQueue::PendingOperations(int fd) const {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) return 0;
    return it->second.reads.size() + it->second.writes.size() + (it->second.connecting ? 1 : 0);
}

// ---- name resolution ----

// What a lookup and its worker thread share. The worker may run on after the resolver has
// ended (the system's resolver has bounds of its own only): it holds this state, never the
// resolver, and posts only while `queue` is set, under `lock`, so that a resolver that let it
// go (queue cleared under the same lock) is never posted to afterwards.
struct NameResolver::SLookup {
    std::mutex lock;
    // Cleared by Abandon or a newer Start; the worker posts only while it is set.
    CompletionQueue* queue = nullptr;  // null once let go
    void* context = nullptr;
    std::string host;
    uint16_t port = 0;
    bool done = false;
    int error = -1;
    sockaddr_in address{};
};

NameResolver::NameResolver() : m_lookup(&NameResolver::SystemLookup) {}

NameResolver::~NameResolver() {
    Abandon();
}

// Only stops the answer being posted; the worker runs on and m_current stays, so Result can still
// read it.
void NameResolver::Abandon() {
    if (!m_current) return;
    std::lock_guard<std::mutex> g(m_current->lock);
    m_current->queue = nullptr;
}

// IPv4 only: the first AF_INET address, port set from the service string; getaddrinfo failures
// become EHOSTUNREACH, or errno for EAI_SYSTEM.
int NameResolver::SystemLookup(const std::string& host, uint16_t port, sockaddr_in* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (r != 0) return r == EAI_SYSTEM ? Err() : EHOSTUNREACH;
    int result = EHOSTUNREACH;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(out, a->ai_addr, sizeof(sockaddr_in));
            result = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

// Returns false, posting nothing more, while the same lookup runs, since its completion answers
// this call; otherwise lets go of any unfinished lookup and returns true with one completion to
// come. A finished identical lookup starts again.
bool NameResolver::Start(CompletionQueue* queue, const std::string& host, uint16_t port, void* context) {
    if (m_current) {
        std::lock_guard<std::mutex> g(m_current->lock);
        if (!m_current->done) {
            // The same question still under way: its answer comes to the same place.
            if (m_current->queue == queue && m_current->context == context && m_current->host == host &&
                m_current->port == port)
                return false;
            m_current->queue = nullptr;  // another question: this answer is not wanted
        }
    }
    auto lookup = std::make_shared<SLookup>();
    lookup->queue = queue;
    lookup->context = context;
    lookup->host = host;
    lookup->port = port;
    m_current = lookup;
    in_addr literal{};
    // An IPv4 literal needs no lookup but still completes through the queue.
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        lookup->address.sin_family = AF_INET;
        lookup->address.sin_port = htons(port);
        lookup->address.sin_addr = literal;
        lookup->error = 0;
        lookup->done = true;
        queue->Post(context, 0, true, 0);
        return true;
    }
    try {
        // The lambda holds its own shared_ptr and copy of m_lookup, needing nothing from the
        // resolver after Start returns.
        std::thread([lookup, fn = m_lookup] {
            sockaddr_in addr{};
            int r = EHOSTUNREACH;
            try {
                r = fn(lookup->host, lookup->port, &addr);
            } catch (...) {
                r = ENOMEM;
            }
            // Publishing and posting under the lock means no post follows once Abandon has held
            // it.
            std::lock_guard<std::mutex> g(lookup->lock);
            lookup->error = r;
            lookup->address = addr;
            lookup->done = true;
            if (lookup->queue != nullptr) lookup->queue->Post(lookup->context, 0, r == 0, r);
        }).detach();
    } catch (const std::exception&) {
        // No thread for it (the process's limit): a failed lookup, which the caller retries.
        lookup->error = EAGAIN;
        lookup->done = true;
        queue->Post(context, 0, false, EAGAIN);
    }
    return true;
}

// -1 while no lookup is done; then its error, with out written only on success.
int NameResolver::Result(sockaddr_in* out) const {
    if (!m_current) return -1;
    std::lock_guard<std::mutex> g(m_current->lock);
    if (!m_current->done) return -1;
    if (m_current->error == 0) *out = m_current->address;
    return m_current->error;
}

bool NameResolver::Busy() const {
    if (!m_current) return false;
    std::lock_guard<std::mutex> g(m_current->lock);
    return !m_current->done;
}

}  // namespace nimbrel::platform
