// The completion queue on epoll against a plain loopback listener, and the name resolver.
// The resolver looks names up on a worker thread: NIMBREL_THREADED.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/completion_queue.h"

namespace {

using namespace nimbrel::platform;

// A listening socket on 127.0.0.1 at a free port (blocking; the test is its peer).
class CListener {
public:
    CListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 4);
        socklen_t len = sizeof m_address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &len);
    }
    ~CListener() { close(m_fd); }
    int Accept() { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    const sockaddr_in& Address() const { return m_address; }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
};

// Takes completions until one for `context` came (bounded).
bool WaitFor(CompletionQueue& q, void* context, Completion* out, int rounds = 400) {
    for (int i = 0; i < rounds; ++i) {
        Completion c;
        if (q.Get(&c, 10) && c.context == context) {
            *out = c;
            return true;
        }
    }
    return false;
}

TEST(CompletionQueue, ConnectReadWriteAndEndOfStream) {
    CListener listener;
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    int fd = -1;
    ASSERT_EQ(q.NewTcpSocket(&fd), 0);
    int connectCtx = 0, readCtx = 0, writeCtx = 0;
    ASSERT_EQ(q.Connect(fd, listener.Address(), &connectCtx), 0);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    Completion c;
    ASSERT_TRUE(WaitFor(q, &connectCtx, &c));
    EXPECT_TRUE(c.ok);

    const std::string text = "hello over the queue";
    ASSERT_EQ(q.Write(fd, text.data(), uint32_t(text.size()), &writeCtx), 0);
    ASSERT_TRUE(WaitFor(q, &writeCtx, &c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, text.size());
    char got[64] = {};
    EXPECT_EQ(read(peer, got, sizeof got), ssize_t(text.size()));
    EXPECT_EQ(std::string(got), text);

    char buf[8];
    ASSERT_EQ(q.Read(fd, buf, sizeof buf, &readCtx), 0);
    ASSERT_EQ(write(peer, "0123456789", 10), 10);
    ASSERT_TRUE(WaitFor(q, &readCtx, &c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 8u);  // at most the size asked for
    ASSERT_EQ(q.Read(fd, buf, sizeof buf, &readCtx), 0);
    ASSERT_TRUE(WaitFor(q, &readCtx, &c));
    EXPECT_EQ(c.bytes, 2u);
    close(peer);
    ASSERT_EQ(q.Read(fd, buf, sizeof buf, &readCtx), 0);
    ASSERT_TRUE(WaitFor(q, &readCtx, &c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 0u);  // end of stream
    q.CloseSocket(fd, true);
}

TEST(CompletionQueue, RefusedConnectCompletesWithItsError) {
    sockaddr_in closed{};
    {
        CListener gone;  // a port that was just free again
        closed = gone.Address();
    }
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    int fd = -1;
    ASSERT_EQ(q.NewTcpSocket(&fd), 0);
    int ctx = 0;
    const int e = q.Connect(fd, closed, &ctx);
    if (e == 0) {
        Completion c;
        ASSERT_TRUE(WaitFor(q, &ctx, &c));
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error, ECONNREFUSED);
    } else {
        EXPECT_EQ(e, ECONNREFUSED);
    }
}

// A send that the kernel takes only in part keeps its remainder: the write completes
// once, with every byte, and the peer receives them all in order.
const SocketCalls* g_real = nullptr;
ssize_t ShortSend(int fd, const void* b, size_t n, int flags) {
    return g_real->send(fd, b, n < 7 ? n : 7, flags);
}

TEST(CompletionQueue, ShortSendsKeepTheirRemainder) {
    g_real = &RealSocketCalls();
    SocketCalls shortTable = RealSocketCalls();
    shortTable.send = ShortSend;
    SetSocketCalls(&shortTable);
    CListener listener;
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    int fd = -1;
    ASSERT_EQ(q.NewTcpSocket(&fd), 0);
    int connectCtx = 0, w1 = 0, w2 = 0;
    ASSERT_EQ(q.Connect(fd, listener.Address(), &connectCtx), 0);
    const int peer = listener.Accept();
    Completion c;
    ASSERT_TRUE(WaitFor(q, &connectCtx, &c));
    std::string a(1000, 'a'), b(500, 'b');
    for (size_t i = 0; i < a.size(); ++i) a[i] = char('a' + i % 26);
    ASSERT_EQ(q.Write(fd, a.data(), uint32_t(a.size()), &w1), 0);
    ASSERT_EQ(q.Write(fd, b.data(), uint32_t(b.size()), &w2), 0);
    ASSERT_TRUE(WaitFor(q, &w1, &c));
    EXPECT_EQ(c.bytes, a.size());
    ASSERT_TRUE(WaitFor(q, &w2, &c));
    EXPECT_EQ(c.bytes, b.size());
    SetSocketCalls(nullptr);
    std::string got;
    char buf[4096];
    while (got.size() < a.size() + b.size()) {
        const ssize_t n = read(peer, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, a + b);
    // Every byte the kernel took counts once, short sends and all, and the end of stream one
    // more; once the peer's TCP acknowledged them, that count less none waiting is the
    // acknowledged count.
    EXPECT_EQ(q.SentBytes(fd), 1500);
    ASSERT_EQ(q.ShutdownWrite(fd), 0);
    EXPECT_EQ(q.SentBytes(fd), 1501);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (q.UnacknowledgedBytes(fd) != 0 && std::chrono::steady_clock::now() < deadline) usleep(5000);
    EXPECT_EQ(q.UnacknowledgedBytes(fd), 0);
    EXPECT_EQ(q.AcknowledgedBytes(fd), 1501);
    EXPECT_EQ(q.SentBytes(peer), -1);  // not a socket of the queue
    q.CloseSocket(fd, true);
    close(peer);
}

// A peer that reads nothing, on small buffers, and one write far larger than both: the kernel
// takes part of it and the write stays pending. The part it took counts at once: what the
// queue says it sent is what the peer's kernel holds for it plus what waits for the peer's
// acknowledgement. Once the peer reads everything, the write completes and the count is its
// size.
TEST(CompletionQueue, PartOfAWriteTheKernelTookCountsBeforeTheWriteIsDone) {
    CListener listener;
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    int fd = -1;
    ASSERT_EQ(q.NewTcpSocket(&fd), 0);
    const int small = 16384;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    int connectCtx = 0, writeCtx = 0;
    ASSERT_EQ(q.Connect(fd, listener.Address(), &connectCtx), 0);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    Completion c;
    ASSERT_TRUE(WaitFor(q, &connectCtx, &c));
    const std::string data(4u << 20, 'w');
    ASSERT_EQ(q.Write(fd, data.data(), uint32_t(data.size()), &writeCtx), 0);
    // The peer's own count of what reached it, independent of the queue's.
    auto held = [&] {
        int n = -1;
        return ioctl(peer, FIONREAD, &n) == 0 ? int64_t{n} : int64_t{-1};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(q.Get(&c, 10) && c.context == &writeCtx) << "the write cannot be done: nobody reads";
        const int64_t inPeer = held();
        const int64_t waiting = q.UnacknowledgedBytes(fd);
        settled = inPeer > 0 && waiting >= 0 && q.SentBytes(fd) == inPeer + waiting;
    }
    ASSERT_TRUE(settled) << "sent " << q.SentBytes(fd) << ", held by the peer " << held() << ", unacknowledged "
                         << q.UnacknowledgedBytes(fd);
    EXPECT_GT(q.SentBytes(fd), 0);
    EXPECT_LT(q.SentBytes(fd), int64_t(data.size()));
    EXPECT_EQ(q.AcknowledgedBytes(fd), held());
    EXPECT_EQ(q.PendingOperations(fd), 1u);

    // The peer reads it all: the write completes whole, and the count is its size.
    size_t got = 0;
    bool done = false;
    char buf[65536];
    while (!(done && got == data.size()) && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got += size_t(n);
        if (q.Get(&c, n > 0 ? 0 : 5) && c.context == &writeCtx) {
            EXPECT_TRUE(c.ok);
            EXPECT_EQ(c.bytes, data.size());
            done = true;
        }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(q.SentBytes(fd), int64_t(data.size()));
    q.CloseSocket(fd, true);
    close(peer);
}

TEST(CompletionQueue, PostedCompletionsAndClosingDropsPendingOperations) {
    CListener listener;
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    int posted = 0;
    q.Post(&posted, 42);
    Completion c;
    ASSERT_TRUE(q.Get(&c, 0));
    EXPECT_EQ(c.context, &posted);
    EXPECT_EQ(c.bytes, 42u);
    EXPECT_TRUE(c.ok);
    EXPECT_FALSE(q.Get(&c, 0));

    int fd = -1;
    ASSERT_EQ(q.NewTcpSocket(&fd), 0);
    int connectCtx = 0, readCtx = 0;
    ASSERT_EQ(q.Connect(fd, listener.Address(), &connectCtx), 0);
    const int peer = listener.Accept();
    ASSERT_TRUE(WaitFor(q, &connectCtx, &c));
    char buf[16];
    ASSERT_EQ(q.Read(fd, buf, sizeof buf, &readCtx), 0);
    EXPECT_EQ(q.PendingOperations(fd), 1u);
    q.CloseSocket(fd, true);
    EXPECT_EQ(q.PendingOperations(fd), 0u);
    ASSERT_EQ(write(peer, "x", 1) >= 0 || errno == EPIPE || errno == ECONNRESET, true);
    EXPECT_FALSE(q.Get(&c, 20));  // nothing of the closed socket comes
    EXPECT_EQ(q.Read(fd, buf, sizeof buf, &readCtx), ENOTSOCK);
    close(peer);
}

TEST(NameResolver, LiteralsAtOnceNamesOnAWorkerAndFailuresReported) {
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    NameResolver r;
    int ctx = 0;
    Completion c;
    ASSERT_TRUE(r.Start(&q, "127.0.0.1", 443, &ctx));
    ASSERT_TRUE(WaitFor(q, &ctx, &c));
    EXPECT_TRUE(c.ok);
    sockaddr_in a{};
    ASSERT_EQ(r.Result(&a), 0);
    EXPECT_EQ(ntohs(a.sin_port), 443);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));

    // A name goes to the lookup on the worker; its failure is the completion's.
    r.SetLookup([](const std::string& host, uint16_t, sockaddr_in* out) {
        if (host != "cloud.test") return EHOSTUNREACH;
        out->sin_family = AF_INET;
        out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return 0;
    });
    ASSERT_TRUE(r.Start(&q, "nowhere.test", 443, &ctx));
    ASSERT_TRUE(WaitFor(q, &ctx, &c));
    EXPECT_FALSE(c.ok);
    EXPECT_NE(r.Result(&a), 0);
    ASSERT_TRUE(r.Start(&q, "cloud.test", 443, &ctx));
    ASSERT_TRUE(WaitFor(q, &ctx, &c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(r.Result(&a), 0);

    // The system's lookup of localhost (from the hosts file).
    r.SetLookup(&NameResolver::SystemLookup);
    ASSERT_TRUE(r.Start(&q, "localhost", 80, &ctx));
    ASSERT_TRUE(WaitFor(q, &ctx, &c, 1000));
    if (c.ok) {
        ASSERT_EQ(r.Result(&a), 0);
        EXPECT_EQ(ntohl(a.sin_addr.s_addr) >> 24, 127u);
    }
}

// A name server that answers names beginning with "dead" only when the test opens the gate
// (never, as far as the code under test knows), and every other name at once with 127.0.0.1.
// Shared with the worker thread, which may outlive the resolver.
struct SDeadNameServer {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int asked = 0;  // lookups of a dead name begun
    int answered = 0;  // and ended
};

NameResolver::LookupFn Lookup(const std::shared_ptr<SDeadNameServer>& server) {
    return [server](const std::string& host, uint16_t port, sockaddr_in* out) {
        if (host.rfind("dead", 0) == 0) {
            std::unique_lock<std::mutex> g(server->lock);
            ++server->asked;
            server->changed.notify_all();
            server->changed.wait(g, [&] { return server->open; });
            ++server->answered;
            server->changed.notify_all();
        }
        out->sin_family = AF_INET;
        out->sin_port = htons(port);
        out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return 0;
    };
}

// Waits (at most 20 s) until `done` holds of the name server.
template <typename F>
bool Await(SDeadNameServer& server, F done) {
    std::unique_lock<std::mutex> g(server.lock);
    return server.changed.wait_for(g, std::chrono::seconds(20), [&] { return done(server); });
}

void Open(SDeadNameServer& server) {
    std::lock_guard<std::mutex> g(server.lock);
    server.open = true;
    server.changed.notify_all();
}

// Nobody waits for a lookup that never answers: asked again, the same lookup is waited for (one
// worker, not one per attempt); the resolver's end comes at once, and the lookup's late answer
// is posted to nobody.
TEST(NameResolver, NobodyWaitsForALookupThatNeverAnswers) {
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    const auto server = std::make_shared<SDeadNameServer>();
    int ctx = 0;
    auto r = std::make_unique<NameResolver>();
    r->SetLookup(Lookup(server));
    ASSERT_TRUE(r->Start(&q, "dead.test", 443, &ctx));
    ASSERT_TRUE(Await(*server, [](SDeadNameServer& s) { return s.asked == 1; }));
    EXPECT_TRUE(r->Busy());
    sockaddr_in a{};
    EXPECT_EQ(r->Result(&a), -1);
    EXPECT_FALSE(r->Start(&q, "dead.test", 443, &ctx));
    // The end, on a thread of its own so that a wait for the lookup shows as one (bounded far
    // below "never").
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread ender([&] {
        r.reset();
        ended.set_value();
    });
    const bool atOnce = end.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!atOnce) Open(*server);
    ender.join();
    ASSERT_TRUE(atOnce) << "the resolver's end waited for the lookup";
    // The late answer goes nowhere.
    Open(*server);
    ASSERT_TRUE(Await(*server, [](SDeadNameServer& s) { return s.answered == 1; }));
    Completion c;
    EXPECT_FALSE(q.Get(&c, 200));
    EXPECT_EQ(server->asked, 1);
}

// A lookup of another name while one is under way: the new one answers, the old one is let go
// and posts nothing when it ends.
TEST(NameResolver, AnotherNameLetsGoOfTheLookupUnderWay) {
    CompletionQueue q;
    ASSERT_EQ(q.Open(), 0);
    const auto server = std::make_shared<SDeadNameServer>();
    NameResolver r;
    r.SetLookup(Lookup(server));
    int ctx = 0;
    ASSERT_TRUE(r.Start(&q, "dead.test", 443, &ctx));
    ASSERT_TRUE(Await(*server, [](SDeadNameServer& s) { return s.asked == 1; }));
    ASSERT_TRUE(r.Start(&q, "cloud.test", 443, &ctx));
    Completion c;
    ASSERT_TRUE(WaitFor(q, &ctx, &c));
    EXPECT_TRUE(c.ok);
    sockaddr_in a{};
    ASSERT_EQ(r.Result(&a), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));
    EXPECT_FALSE(r.Busy());
    Open(*server);
    ASSERT_TRUE(Await(*server, [](SDeadNameServer& s) { return s.answered == 1; }));
    EXPECT_FALSE(q.Get(&c, 200));
}

}  // namespace
