// The cloud link: connection record, start-up, completion dispatch, the read and write
// paths, the login sequence, server messages and the retry rule; see CloudLink.h.
#include "app/Cloud/CloudLink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "VLLib/Source/Compress/VLCompress.h"
#include "app/Cloud/WireMessages.h"
#include "platform/text_codec.h"
#include "transport/tls/tls_connection.h"
#include "transport/x509/certificate_verifier.h"

namespace nimbrel::cloud {
namespace {

void Wipe(TempBuffer* b) {
    if (b->GetData() != nullptr && b->GetLength() > 0) {
        volatile uint8_t* p = b->GetData();
        for (int32_t i = 0; i < b->GetLength(); ++i) p[i] = 0;
    }
    b->Clear();
}

// Empties a FIFO and keeps it usable (Reset alone would free its blocks for good).
void EmptyFifo(CBufferFifo& fifo) {
    fifo.Init(4, 3, CBufferFifo::kNoMaximum);
}

bool Elapsed(uint32_t now, uint32_t since, uint32_t ms) {
    return static_cast<uint32_t>(now - since) > ms;
}

}  // namespace

// ---- the connection record ----

COLSocketConnection::COLSocketConnection() {
    SIoContext* contexts[] = {&connectContext, &read1, &read2, &write1, &write2};
    // The connect context and read context 1 share the first buffer, as a connect never
    // overlaps a read.
    uint8_t* buffers[] = {block, block, block + kIoBufferSize, block + 2 * kIoBufferSize, block + 3 * kIoBufferSize};
    for (int k = 0; k < 5; ++k) {
        contexts[k]->buffer = buffers[k];
        contexts[k]->size = kIoBufferSize;
    }
    request.op = IO_CONNECT_REQUEST;
    std::memset(block, 0, sizeof block);
}

COLSocketConnection::~COLSocketConnection() = default;

void COLSocketConnection::MoveTlsOutput() {
    if (!tls) return;
    const uint16_t n = tls->GetOutputLength();
    if (n > 0) (void)toSend.Write(tls->GetOutputData(), n);
    tls->ClearOutput();
}

bool COLSocketConnection::SendPlaintext(const uint8_t* bytes, uint32_t n) {
    std::lock_guard<CBufferFifo> g(toSend);
    if (!tls) {
        return toSend.Write(bytes, n);
    }
    uint32_t offset = 0;
    while (offset < n) {
        const uint32_t before = offset;
        (void)tls->SendData(bytes, n, &offset);
        MoveTlsOutput();
        // Nothing sealed with an empty output buffer: the engine is closed or not ready.
        if (offset == before) return false;
    }
    return true;
}

bool COLSocketConnection::ReceiveCiphertext(const uint8_t* bytes, uint32_t n) {
    if (!received.Write(bytes, n)) return false;
    const uint32_t m = received.GetStoredBytes();
    if (m == 0) return true;
    if (!tls) {
        const uint8_t* view = received.GetView(m);
        const bool ok = receivedPlain.Write(view, m);
        received.ReleaseView(view);
        received.Consume(m);
        return ok;
    }
    const uint8_t* view = received.GetView(m);
    uint32_t offset = 0;
    auto takePlain = [this] {
        const uint16_t k = tls->GetReceivedLength();
        if (k > 0) (void)receivedPlain.Write(tls->GetReceivedData(), k);
        tls->ClearReceived();
    };
    while (tls->ReceiveData(view, m, &offset)) takePlain();
    takePlain();
    received.ReleaseView(view);
    received.Consume(offset);
    MoveTlsOutput();
    return !tls->IsClosed();
}

// ---- the link ----

CCloudLink::CCloudLink(platform::IClock* clock) : m_clock(clock != nullptr ? clock : &platform::Clock()) {
    m_resolveContext.op = IO_RESOLVE;
}

CCloudLink::~CCloudLink() {
    ShutdownQueue();
}

void CCloudLink::ShowStatus(const std::u16string& text, EStatusIcon icon) {
    if (text == m_statusText && icon == m_statusIcon) return;
    m_statusText = text;
    m_statusIcon = icon;
    if (m_statusListener) m_statusListener();
}

void CCloudLink::ShowConnectionLost() {
    if (m_neverConnected) {
        ShowStatus(kStatusConnecting, EStatusIcon::Connecting);
    } else {
        ShowStatus(kStatusLost, EStatusIcon::Lost);
    }
}

ELinkStart CCloudLink::StartLink(const SCloudSettings& settings) {
    ShutdownQueue();
    m_connections.clear();
    m_running = false;
    if (!settings.IsComplete()) {
        ShowStatus(settings.host.empty() ? kStatusNotConfigured : kStatusNoPinnedKey, EStatusIcon::None);
        return ELinkStart::NotConfigured;
    }
    m_settings = settings;
    // The certificate check reads the trust settings when its objects are made: they are
    // in place before any connection exists.
    SCertificateTrustSettings trust;
    trust.pinnedModulusHex = settings.pinnedModulusHex;
    trust.pinnedExponent = settings.pinnedExponent;
    trust.serverHostName = settings.host;
    CCertificateVerifier::SetTrustSettings(trust);

    m_guid = NewGuidString();
    m_retrySet = false;
    m_neverConnected = true;
    m_loginKept = false;
    m_sessionTickSet = false;
    m_questionOpen = false;
    m_sessionEnd = ESessionEnd::Open;
    m_acknowledgedSet = false;
    m_haveAddress = false;
    m_lookupPending = false;
    m_active = 0;
    m_counters = SCounters{};
    m_failure.clear();
    m_saidFailures.clear();

    const int e = m_queue.Open();
    if (e != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "Cannot Start Halvora Cloud Connection.  Error %d", e);
        ShowStatus(platform::Utf8ToUtf16(text), EStatusIcon::None);
        return ELinkStart::Failed;
    }
    auto c = std::make_unique<COLSocketConnection>();
    for (SIoContext* ctx : {&c->connectContext, &c->read1, &c->read2, &c->write1, &c->write2, &c->request})
        ctx->connection = 0;
    m_connections.push_back(std::move(c));
    m_running = true;
    ShowStatus(kStatusConnecting, EStatusIcon::Connecting);
    StartLookup();
    return ELinkStart::Started;
}

void CCloudLink::ShutdownQueue() {
    for (size_t i = 0; i < m_connections.size(); ++i) {
        COLSocketConnection& c = *m_connections[i];
        if (c.fd >= 0 || c.state != CONN_CLOSED) {
            c.tls.reset();
            if (c.fd >= 0) m_queue.CloseSocket(c.fd, true);
            c.fd = -1;
            c.state = CONN_CLOSED;
            CloseAllContexts(c);
        }
    }
    m_queue.Close();
}

void CCloudLink::CloseAllContexts(COLSocketConnection& c) {
    for (SIoContext* ctx : {&c.connectContext, &c.read1, &c.read2, &c.write1, &c.write2}) {
        ctx->op = IO_IDLE;
        ctx->start = 0;
        ctx->count = 0;
    }
    c.handshakePending = false;
    c.loginSent = false;
    c.closeWhenFlushed = false;
    c.closing = false;
    c.endSent = false;
    c.closeNotifyQueued = false;
    c.endSeen = false;
    c.waitOver = false;
    c.certificateRefused = false;
    c.loginUnanswered = false;
    c.acknowledged = 0;
    EmptyFifo(c.received);
    EmptyFifo(c.receivedPlain);
    EmptyFifo(c.toSend);
}

void CCloudLink::RequestConnect(int i) {
    COLSocketConnection* c = Connection(i);
    if (c == nullptr || !m_running || i != m_active || !m_haveAddress) return;
    m_queue.Post(&c->request, 0);
}

int CCloudLink::Poll(int waitMs, int limit) {
    int handled = 0;
    platform::Completion done;
    int wait = waitMs;
    bool drained = false;
    while (handled < limit && m_queue.IsOpen()) {
        if (!m_queue.Get(&done, wait)) {
            drained = true;
            break;
        }
        wait = 0;
        ++handled;
        auto* ctx = static_cast<SIoContext*>(done.context);
        if (ctx == nullptr) continue;
        if (ctx == &m_resolveContext) {
            OnResolved(done.ok);
            continue;
        }
        if (done.ok) {
            ctx->count = static_cast<int32_t>(done.bytes);
            DispatchCompletion(ctx);
        } else {
            OnFailedCompletion(ctx, done.error);
        }
    }
    // Only with every completion taken: one left waiting may be a read that took the reset.
    if (drained) SettleEnd();
    return handled;
}

void CCloudLink::SetFailure(const std::string& text, const std::string& kind) {
    const std::string& key = kind.empty() ? text : kind;
    if (std::find(m_saidFailures.begin(), m_saidFailures.end(), key) != m_saidFailures.end()) return;
    m_saidFailures.push_back(key);
    m_failure = text;
}

void CCloudLink::SettleEnd() {
    // One reading of the clock for every closing connection: the end it judges and the wait
    // that GoodbyeWaitOver reports are the same moment, so the wait is never over for the pump
    // while a clean end within it has not been judged yet.
    bool haveNow = false;
    uint32_t now = 0;
    for (size_t i = 0; i < m_connections.size(); ++i) {
        COLSocketConnection& c = *m_connections[i];
        if (!c.closing || c.fd < 0) continue;
        if (!haveNow) {
            now = Now();
            haveNow = true;
        }
        // The server's end came after it acknowledged everything: nothing more to look for.
        const bool pending = !c.endSeen && NoteGoodbyeProgress(c, static_cast<int>(i), now);
        c.waitOver = Elapsed(now, c.goodbyeFrom, kDisconnectWaitMs - 1);
        if (!c.endSeen) {
            if (c.waitOver) {
                const std::string wait = std::to_string(kDisconnectWaitMs) + " ms";
                if (pending) {
                    SetFailure("the server " + m_settings.host + " acknowledged nothing more for " + wait +
                               " while the end of the transcript was on its way to it");
                } else {
                    SetFailure("the server " + m_settings.host + " did not end the session within " + wait +
                               " after it acknowledged the end of the transcript");
                }
            }
            continue;
        }
        // The state before the error: a reset sets the error first.
        const bool closed = m_queue.ConnectionClosed(c.fd);
        // Any error, a reset above all, or a query that cannot answer: not known to be read.
        if (const int error = m_queue.TakeSocketError(c.fd); error != 0) {
            SetFailure("the connection with " + m_settings.host +
                       " failed after the server ended the session: " + std::strerror(error));
            CloseConnection(static_cast<int>(i), true, false);
            continue;
        }
        // Closed with no error: both ends of stream were exchanged and acknowledged, and no
        // reset can come any more; otherwise the server's close may still reset it.
        if (!closed && !c.waitOver) continue;
        if (static_cast<int>(i) == m_active) m_sessionEnd = ESessionEnd::Read;
        CloseConnection(static_cast<int>(i), false, false);
    }
}

bool CCloudLink::NoteGoodbyeProgress(COLSocketConnection& c, int i, uint32_t now) {
    const SAckLook look = LookAtAcknowledgement(c, i, now);
    if (look.grew) c.goodbyeFrom = now;
    // A kernel that cannot say shows no progress: the wait runs from the last growth seen.
    return !look.known || look.pending;
}

CCloudLink::SAckLook CCloudLink::LookAtAcknowledgement(COLSocketConnection& c, int i, uint32_t now) {
    SAckLook look;
    const int64_t sent = m_queue.SentBytes(c.fd);
    const bool queued = !SendQueueEmpty(i);
    if (!queued && sent >= 0 && sent == c.acknowledged) return look;
    // One question to the kernel: what it took less what waits for the acknowledgement.
    const int64_t outstanding = m_queue.UnacknowledgedBytes(c.fd);
    look.pending = queued || outstanding != 0;
    if (sent < 0 || outstanding < 0 || sent < outstanding) {
        look.known = false;
        return look;
    }
    const int64_t acknowledged = sent - outstanding;
    if (acknowledged > c.acknowledged) {
        c.acknowledged = acknowledged;
        look.grew = true;
        if (i == m_active) NoteAcknowledged(now);
    }
    return look;
}

bool CCloudLink::GoodbyeWaitOver() const {
    const COLSocketConnection* c =
        m_active >= 0 && m_active < static_cast<int>(m_connections.size()) ? m_connections[m_active].get() : nullptr;
    return c != nullptr && c->closing && c->waitOver;
}

void CCloudLink::StartLookup() {
    // A lookup of the same name still under way (an earlier attempt gave up on it) is not
    // started twice: its answer comes as a new one's would.
    (void)m_resolver.Start(&m_queue, m_settings.host, m_settings.port, &m_resolveContext);
    m_lookupPending = true;
    m_lookupStart = Now();
    m_retrySet = false;
}

void CCloudLink::ApplyLookupLimit(uint32_t now) {
    if (!m_running || !m_lookupPending || m_haveAddress) return;
    if (!Elapsed(now, m_lookupStart, kLookupLimitMs)) return;
    m_lookupPending = false;
    SetFailure(
        "the name \"" + m_settings.host + "\" did not resolve within " + std::to_string(kLookupLimitMs / 1000) + " s",
        "name lookup unanswered");
    m_retrySet = true;
    m_retryTick = now;
    ShowConnectionLost();
}

void CCloudLink::OnResolved(bool ok) {
    // An answer the link no longer waits for (it has the address) changes nothing.
    if (!m_running || m_haveAddress) return;
    m_lookupPending = false;
    sockaddr_in addr{};
    if (ok && m_resolver.Result(&addr) == 0) {
        m_server = addr;
        m_haveAddress = true;
        // The address is what the connect waited for: start it now (a posted request
        // would be dropped while a retry tick is pending).
        if (StartConnect(m_active) <= 0) {
            m_retrySet = true;
            m_retryTick = Now();
        }
        return;
    }
    // A name that does not resolve now may resolve later: the retry rule asks again.
    SetFailure("the name \"" + m_settings.host + "\" cannot be resolved");
    m_retrySet = true;
    m_retryTick = Now();
    ShowConnectionLost();
}

void CCloudLink::DispatchCompletion(SIoContext* ctx) {
    COLSocketConnection* c = Connection(ctx->connection);
    if (c == nullptr) return;
    if (ctx == &c->request) {
        if (m_retrySet && !Elapsed(Now(), m_retryTick, kRetryDelayMs)) return;  // the retry rule connects later
        if (StartConnect(ctx->connection) <= 0) {
            m_retrySet = true;
            m_retryTick = Now();
        }
        return;
    }
    switch (ctx->op) {
        case IO_NOP: break;
        case IO_CONNECT: OnConnectCompleted(ctx); break;
        case IO_READ: OnReadCompleted(ctx); break;
        case IO_WRITE: OnWriteCompleted(ctx); break;
        default: ctx->op = IO_IDLE; break;
    }
}

void CCloudLink::OnFailedCompletion(SIoContext* ctx, int error) {
    COLSocketConnection* c = Connection(ctx->connection);
    if (c == nullptr || ctx == &c->request) return;
    if (ctx->op == IO_CONNECT) {
        ctx->op = IO_IDLE;
        SetFailure("cannot connect to " + m_settings.host + " port " + std::to_string(m_settings.port) + ": " +
                   std::strerror(error != 0 ? error : ECONNREFUSED));
        m_retrySet = true;
        m_retryTick = Now();
        ShowConnectionLost();
        return;  // stays CONNECTING for the retry rule
    }
    if (c->state != CONN_CONNECTED && c->state != CONN_LOGGED_IN) return;
    // A reset or broken pipe after the final message is how many servers end a session;
    // after the TLS session ended (its alert or close_notify already named) it is only the
    // consequence of that end.
    if (!c->closing && !c->closeWhenFlushed)
        SetFailure("the connection with " + m_settings.host + " broke: " + std::strerror(error != 0 ? error : EIO));
    // During the goodbye the break leaves the end unknown: the log says why.
    if (c->closing)
        SetFailure("the connection with " + m_settings.host +
                   " broke before the server ended the session: " + std::strerror(error != 0 ? error : EIO));
    CloseConnection(ctx->connection, true, false);
}

int CCloudLink::StartConnect(int i) {
    COLSocketConnection* c = Connection(i);
    if (c == nullptr || !m_running) return 1;
    if (!m_haveAddress) return -EDESTADDRREQ;
    // "Connecting..." before the run's first login; after one, the link is down until the next
    // login, and the status keeps saying that it was lost.
    ShowConnectionLost();
    c->tls.reset();
    // A TCP socket is connected once: every attempt gets a fresh one, whatever became of
    // the previous attempt (pending, refused, or connected and dropped).
    if (c->fd >= 0) m_queue.CloseSocket(c->fd, true);
    c->fd = -1;
    CloseAllContexts(*c);
    c->state = CONN_CONNECTING;
    c->attemptStart = Now();
    int fd = -1;
    int e = m_queue.NewTcpSocket(&fd);
    if (e != 0) return -e;
    c->fd = fd;
    (void)platform::CompletionQueue::SetNoDelay(fd);
    c->connectContext.op = IO_CONNECT;
    ++m_counters.connects;
    e = m_queue.Connect(fd, m_server, &c->connectContext);
    if (e != 0) {
        c->connectContext.op = IO_IDLE;
        return -e;
    }
    return 1;
}

void CCloudLink::ConnectNow() {
    COLSocketConnection* c = Connection(m_active);
    if (c == nullptr || !m_running || c->closing) return;
    if (c->connectContext.op == IO_CONNECT || c->state == CONN_CONNECTED || c->state == CONN_LOGGED_IN) return;
    if (!m_haveAddress) {
        // The lookup's answer starts the connect; one the attempt waits for within its bound is
        // left to answer.
        if (!m_lookupPending) StartLookup();
        return;
    }
    m_retrySet = false;
    if (StartConnect(m_active) <= 0) {
        m_retrySet = true;
        m_retryTick = Now();
    }
}

void CCloudLink::RetryAfterDelay() {
    m_retrySet = true;
    m_retryTick = Now();
}

void CCloudLink::OnConnectCompleted(SIoContext* ctx) {
    const int i = ctx->connection;
    COLSocketConnection& c = *m_connections[i];
    ctx->op = IO_IDLE;
    c.state = CONN_CONNECTED;
    c.peer = m_server;
    c.handshakePending = true;
    c.loginSent = false;
    m_message.Clear();
    c.tls.reset();
    EmptyFifo(c.received);
    EmptyFifo(c.receivedPlain);
    EmptyFifo(c.toSend);
    c.tls = std::make_unique<CTlsConnection>(true);
    PostRead(&c.read1);
    if (c.state == CONN_CLOSED) return;
    PostRead(&c.read2);
    if (c.state == CONN_CLOSED) return;
    if (!c.tls->StartHandshake()) {
        ProtocolError(i);
        return;
    }
    c.MoveTlsOutput();
    FlushSendQueue(i);
    // "Connected." waits for the server's certificate: a TCP connection alone may lead to a
    // listener that never answers.
}

void CCloudLink::PostRead(SIoContext* ctx) {
    COLSocketConnection& c = *m_connections[ctx->connection];
    if (ctx->start >= ctx->size) ctx->start = 0;
    ctx->op = IO_READ;
    const int e = m_queue.Read(c.fd, ctx->buffer + ctx->start, static_cast<uint32_t>(ctx->size - ctx->start), ctx);
    if (e != 0) CloseConnection(ctx->connection, true, true);
}

void CCloudLink::PostWrite(SIoContext* ctx) {
    COLSocketConnection& c = *m_connections[ctx->connection];
    if (ctx->size - ctx->start < ctx->count) {
        ctx->count = 0;
        return;
    }
    ctx->op = IO_WRITE;
    const int e = m_queue.Write(c.fd, ctx->buffer + ctx->start, static_cast<uint32_t>(ctx->count), ctx);
    if (e != 0) CloseConnection(ctx->connection, true, true);
}

void CCloudLink::OnReadCompleted(SIoContext* ctx) {
    const int i = ctx->connection;
    COLSocketConnection& c = *m_connections[i];
    if (ctx->count > ctx->size) {
        ctx->count = 0;
        ctx->op = IO_IDLE;
        PostRead(ctx);
        return;
    }
    if (c.endSeen) {
        // The server's end is known; what comes after it is looked for without reads (a read
        // after the end of stream completes at once, again and again).
        ctx->op = IO_IDLE;
        return;
    }
    if (ctx->count <= 0) {
        // The server ended the connection. Once the TLS session has ended (an alert or a
        // close_notify, already named) the close is only its consequence.
        if (!c.closing && !c.closeWhenFlushed) SetFailure("the server " + m_settings.host + " closed the connection");
        if (c.closing && ServerReadEverything(i, false, SendQueueEmpty(i))) {
            ctx->op = IO_IDLE;
            c.endSeen = true;  // judged when the goodbye's wait ends (SettleEnd)
            return;
        }
        if (c.closing) SetFailure(EndedEarly(), "ended early");
        CloseConnection(i, false, true);
        return;
    }
    m_counters.bytesReceived += static_cast<uint32_t>(ctx->count);
    // Whether everything queued had been written when these bytes came: an answer that the
    // engine queues now (our close_notify for the server's) does not count.
    const bool allWritten = SendQueueEmpty(i);
    const bool tlsOk = c.ReceiveCiphertext(ctx->buffer + ctx->start, static_cast<uint32_t>(ctx->count));
    if (!tlsOk && c.closing) {
        // The server ended the session (close_notify, or an alert such as the one an OpenSSL
        // server sends when the stream ends): nothing more is to be said.
        const bool alert = c.tls && c.tls->GetError() != kTlsOk;
        if (ServerReadEverything(i, alert, allWritten)) {
            // Judged when the goodbye's wait ends (SettleEnd); the other read, still posted,
            // sees a reset as well.
            ctx->op = IO_IDLE;
            c.endSeen = true;
            return;
        }
        if (alert) {
            SetFailure(TlsFailure(c) + ", so it is not known to have read the end of the transcript");
        } else {
            SetFailure(EndedEarly(), "ended early");
        }
        CloseConnection(i, false, false);
        return;
    }
    if (!tlsOk && !c.closeWhenFlushed) {
        // The engine ended the session (a fatal alert of ours, or the server's): its
        // output still leaves, then the connection closes.
        if (c.tls && c.tls->GetError() != kTlsOk) {
            ++m_counters.protocolErrors;
            SetFailure(TlsFailure(c));
        } else if (c.tls) {
            // A clean end of the TLS session while the session was not being ended.
            SetFailure("the server " + m_settings.host + " closed the connection (close_notify)");
        }
        c.closeWhenFlushed = true;
        c.closeDeadline = Now() + 1500;
    }
    FlushSendQueue(i);
    if (c.state == CONN_CLOSED) return;
    HelloStep(i);
    if (c.state == CONN_CLOSED) return;
    ctx->count = 0;
    ctx->op = IO_IDLE;
    PostRead(ctx);
    if (c.state == CONN_CLOSED) return;
    (void)UnpackAndDispatch(i);
}

void CCloudLink::OnWriteCompleted(SIoContext* ctx) {
    const int i = ctx->connection;
    COLSocketConnection& c = *m_connections[i];
    ctx->op = IO_IDLE;
    if (ctx->count <= 0) {
        CloseConnection(i, false, true);
        return;
    }
    m_counters.bytesSent += static_cast<uint32_t>(ctx->count);
    if (c.loginSent) {
        c.state = CONN_LOGGED_IN;
        c.loginSent = false;
        // The stall rule counts from the login.
        c.acknowledged = m_queue.AcknowledgedBytes(c.fd);
        c.progressTick = Now();
        c.stallCheck = c.progressTick;
        ++m_counters.logins;
        if (m_client != nullptr) m_client->OnLoggedIn(i);
        if (c.state == CONN_CLOSED) return;
    }
    FlushSendQueue(i);
}

void CCloudLink::FlushSendQueue(int i) {
    COLSocketConnection* c = Connection(i);
    if (c == nullptr || c->fd < 0) return;
    {
        std::lock_guard<CBufferFifo> g(c->toSend);
        for (SIoContext* w : {&c->write1, &c->write2}) {
            const uint32_t stored = c->toSend.GetStoredBytes();
            const uint32_t n = stored < kWritePiece ? stored : kWritePiece;
            if (n == 0) break;
            if (w->op != IO_IDLE) continue;
            (void)c->toSend.Read(w->buffer, n, true);
            w->size = kIoBufferSize;
            w->count = static_cast<int32_t>(n);
            w->start = 0;
            PostWrite(w);
            if (c->fd < 0) return;
        }
    }
    if (c->closeWhenFlushed && SendQueueEmpty(i)) {
        CloseConnection(i, false, true);
        return;
    }
    // Our close_notify is written: the end of stream follows it.
    if (c->closeNotifyQueued && !c->endSent && SendQueueEmpty(i)) EndSending(i);
}

bool CCloudLink::SendQueueEmpty(int i) const {
    if (i < 0 || i >= static_cast<int>(m_connections.size())) return true;
    const COLSocketConnection& c = *m_connections[i];
    return c.toSend.GetStoredBytes() == 0 && c.write1.op != IO_WRITE && c.write2.op != IO_WRITE;
}

uint64_t CCloudLink::BytesOnTheirWay() const {
    if (m_connections.empty()) return 0;
    const COLSocketConnection& c = *m_connections[0];
    if (c.fd < 0) return 0;
    const int64_t unacknowledged = m_queue.UnacknowledgedBytes(c.fd);
    return c.toSend.GetStoredBytes() + static_cast<uint64_t>(std::max<int64_t>(unacknowledged, 0));
}

uint32_t CCloudLink::PackFrame(const uint8_t* message, uint32_t n) {
    uint32_t size = CVLCompress::GetPackBound(n);
    // The frame buffer and the packer's state are kept from message to message: a message
    // allocates nothing once the buffer is as large as the largest so far.
    uint8_t* out = m_frame.GetBuffer(static_cast<int32_t>(size));
    if (out == nullptr) return 0;
    const int32_t r = m_packer.Pack(&out, &size, message, n);
    return r > 0 ? static_cast<uint32_t>(r) : 0;
}

void CCloudLink::SendToAll(const uint8_t* message, uint32_t n) {
    if (n == 0) return;
    const uint32_t size = PackFrame(message, n);
    if (size == 0) return;
    for (size_t i = 0; i < m_connections.size(); ++i) {
        COLSocketConnection& c = *m_connections[i];
        if (c.state != CONN_LOGGED_IN) continue;
        if (!c.SendPlaintext(m_frame.GetData(), size)) continue;
        FlushSendQueue(static_cast<int>(i));
    }
}

void CCloudLink::SendToConnection(int i, const uint8_t* message, uint32_t n) {
    COLSocketConnection* c = Connection(i);
    if (n == 0 || c == nullptr || c->state == CONN_CLOSED) return;
    const uint32_t size = PackFrame(message, n);
    if (size == 0) return;
    const bool ok = c->SendPlaintext(m_frame.GetData(), size);
    // The frame may hold the password or the session code.
    volatile uint8_t* p = m_frame.GetData();
    for (uint32_t k = 0; k < size; ++k) p[k] = 0;
    if (ok) FlushSendQueue(i);
}

void CCloudLink::CloseConnection(int i, bool abort, bool reconnect) {
    COLSocketConnection* c = Connection(i);
    if (c == nullptr) return;
    // A session ended on purpose is neither lost nor connected again. Ended any other way
    // than ServerReadEverything saw, what was sent last may not have been read.
    if (c->closing) reconnect = false;
    if (c->closing && i == m_active && m_sessionEnd == ESessionEnd::Open) m_sessionEnd = ESessionEnd::Unknown;
    if (m_running && i == m_active && !c->closing) {
        m_retrySet = true;
        m_retryTick = Now();
        ShowConnectionLost();
    }
    c->tls.reset();
    if (c->fd >= 0) m_queue.CloseSocket(c->fd, abort);
    c->fd = -1;
    c->state = CONN_CLOSED;
    CloseAllContexts(*c);
    if (reconnect) RequestConnect(i);
}

void CCloudLink::BeginClosing(int i) {
    COLSocketConnection* c = Connection(i);
    if (c == nullptr || c->closing) return;
    c->closing = true;
    c->closingStart = Now();
    c->goodbyeFrom = c->closingStart;
    c->waitOver = false;
    if (i == m_active) m_sessionEnd = c->state == CONN_CLOSED ? ESessionEnd::Unknown : ESessionEnd::Open;
}

void CCloudLink::EndSending(int i) {
    COLSocketConnection* c = Connection(i);
    // After the server's end, ours would let its kernel finish the connection, so that its
    // program's close drops what it left unread without the reset that tells (see the top).
    if (c == nullptr || c->fd < 0 || c->endSent || c->endSeen) return;
    // The TLS session's end (close_notify) first, then the stream's once it is written
    // (FlushSendQueue comes back here): a server ends a session that ends so without a word of
    // complaint, and a fatal alert from it then says only that it failed.
    if (!c->closeNotifyQueued) {
        c->closeNotifyQueued = true;
        if (c->tls && c->tls->Close()) {
            c->MoveTlsOutput();
            FlushSendQueue(i);
            return;
        }
    }
    if (!SendQueueEmpty(i)) return;
    c->endSent = m_queue.ShutdownWrite(c->fd) == 0;
}

bool CCloudLink::ServerReadEverything(int i, bool alert, bool allWritten) {
    COLSocketConnection& c = *m_connections[i];
    // A fatal alert is the server saying that it failed, whenever it comes and however much
    // its TCP acknowledged: never its clean end.
    if (alert) return false;
    // Everything queued went to the kernel...
    if (!allWritten || c.fd < 0) return false;
    // ...and the peer's TCP acknowledged all of it: a server that closes while bytes of ours
    // are unread resets the connection, so an end that came after the acknowledgement came
    // from a server that had read them. Our end of stream, once sent, takes one number of
    // the stream until it is acknowledged (the server's end may come first).
    const int64_t unacknowledged = m_queue.UnacknowledgedBytes(c.fd);
    return unacknowledged == 0 || (unacknowledged == 1 && c.endSent);
}

std::string CCloudLink::TlsFailure(const COLSocketConnection& c) const {
    std::string why =
        std::string("the TLS session with ") + m_settings.host + " failed: " + TlsErrorText(c.tls->GetError());
    // The generic refusal names its check here; the others name it themselves.
    if (c.tls->GetError() == kTlsErrCertRefused && c.tls->GetCertificateError() != kCertOk)
        why += std::string(" (certificate check: ") + CertVerifyErrorText(c.tls->GetCertificateError()) + ")";
    if (c.tls->GetError() == kTlsErrPeerAlert && c.tls->GetReceivedAlert() >= 0)
        why += std::string(" (") + TlsAlertName(static_cast<uint8_t>(c.tls->GetReceivedAlert())) + ")";
    return why;
}

std::string CCloudLink::EndedEarly() const {
    return "the server " + m_settings.host + " ended the session before it acknowledged everything sent";
}

void CCloudLink::ProtocolError(int i) {
    ++m_counters.protocolErrors;
    CloseConnection(i, true, true);
}

void CCloudLink::RefuseFrame(int i, const std::string& why) {
    SetFailure("the server " + m_settings.host + " sent a frame that was refused: " + why);
    ProtocolError(i);
}

void CCloudLink::HelloStep(int i) {
    COLSocketConnection& c = *m_connections[i];
    if (!c.handshakePending || !c.tls || !c.tls->IsEstablished()) return;
    m_message.Clear();
    c.handshakePending = false;
    const bool withCode = m_running && i == m_active;
    BuildHelloMessage(kClientName, u"", withCode ? std::u16string_view(m_settings.sessionCode) : u"", &m_message);
    SendToConnection(i, m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
    Wipe(&m_message);
}

bool CCloudLink::UnpackAndDispatch(int i) {
    COLSocketConnection& c = *m_connections[i];
    CVLCompress unpacker;
    for (;;) {
        if (c.state == CONN_CLOSED) return false;
        const uint32_t n = c.receivedPlain.GetStoredBytes();
        if (n < CVLCompress::kHeaderSize) return true;
        uint8_t head[CVLCompress::kHeaderSize];
        (void)c.receivedPlain.Read(head, CVLCompress::kHeaderSize, false);
        const SCompressFrameHeader h = CVLCompress::ReadHeader(head);
        // Judge the header before anything is sized from it.
        char why[96] = "";
        if (h.magic != CVLCompress::kMagic)
            std::snprintf(why, sizeof why, "no frame header (magic 0x%04x)", static_cast<unsigned>(h.magic));
        else if (h.plainLength == 0 || h.plainLength > kMaxServerFrame)
            std::snprintf(why, sizeof why, "its plain length %u is not within 1 to %u",
                          static_cast<unsigned>(h.plainLength), static_cast<unsigned>(kMaxServerFrame));
        else if (h.packedLength == 0 || h.packedLength > CVLCompress::GetPackBound(kMaxServerFrame))
            std::snprintf(why, sizeof why, "its packed length %u is not within 1 to %u",
                          static_cast<unsigned>(h.packedLength),
                          static_cast<unsigned>(CVLCompress::GetPackBound(kMaxServerFrame)));
        if (why[0] != 0) {
            RefuseFrame(i, why);
            return false;
        }
        const uint64_t frameSize = uint64_t(CVLCompress::kHeaderSize) + h.packedLength;
        if (n < frameSize) return true;  // the rest comes with later reads
        const uint8_t* view = c.receivedPlain.GetView(static_cast<uint32_t>(frameSize));
        m_unpack.Clear();
        uint8_t* out = m_unpack.GetBuffer(static_cast<int32_t>(h.plainLength));
        uint32_t outSize = h.plainLength;
        const int32_t used = unpacker.Unpack(&out, &outSize, view, static_cast<uint32_t>(frameSize));
        c.receivedPlain.ReleaseView(view);
        if (used != static_cast<int32_t>(frameSize)) {
            std::snprintf(why, sizeof why, "its %u packed bytes do not unpack to %u",
                          static_cast<unsigned>(h.packedLength), static_cast<unsigned>(h.plainLength));
            RefuseFrame(i, why);
            return false;
        }
        c.receivedPlain.Consume(static_cast<uint32_t>(frameSize));
        // Walk the messages of the frame; each must lie wholly inside it.
        size_t p = 0;
        while (p < h.plainLength) {
            SServerMessage m;
            size_t taken = 0;
            const EReadResult r = ReadServerMessage(out + p, h.plainLength - p, &m, &taken);
            if (r != EReadResult::Ok) {
                const size_t left = h.plainLength - p;
                if (left < 2)
                    std::snprintf(why, sizeof why, "a message header runs past the frame's end");
                else if (r == EReadResult::Incomplete)
                    std::snprintf(why, sizeof why, "a message of type %u runs past the frame's end", out[p + 1]);
                else
                    std::snprintf(why, sizeof why, "a message of type %u has a field beyond its %u-byte payload",
                                  out[p + 1], static_cast<unsigned>(m.payloadLength));
                RefuseFrame(i, why);
                return false;
            }
            if (m.type == 0) break;
            HandleMessage(i, m);
            if (c.state == CONN_CLOSED) return false;
            p += taken;
        }
    }
}

bool CCloudLink::HandleMessage(int i, const SServerMessage& m) {
    COLSocketConnection& c = *m_connections[i];
    if (c.loginUnanswered && !(m.type == MSG_STATUS && m.statusCode == STATUS_CLOSE)) {
        // Any other answer: the server took the login.
        c.loginUnanswered = false;
        m_loginKept = true;
    }
    switch (m.type) {
        case MSG_CHECKSUMS:
            if (m_client != nullptr) m_client->OnChecksums(i, m.data, m.dataLength);
            break;
        case MSG_CERTIFICATE: OnCertificate(i, m.data, m.dataLength); break;
        case MSG_STATUS:
            if (m_running && i == m_active) OnStatus(i, m.statusCode);
            break;
        default: break;  // informational texts: read and ignored
    }
    return true;
}

void CCloudLink::OnCertificate(int i, const uint8_t* der, uint32_t n) {
    COLSocketConnection& c = *m_connections[i];
    m_sessionTickSet = false;
    CCertificateVerifier verifier;
    int error = kCertNoCertificate;
    const bool passed = verifier.AddBuiltInKey() && verifier.VerifyEncoded(der, n, &error);
    m_message.Clear();
    if (!passed) {
        c.certificateRefused = true;
        SetFailure(std::string("the server's certificate is refused: ") + CertVerifyErrorText(error));
        // Refused: say so to the server; the password is never sent to it.
        BuildBadCertificateStatus(&m_message);
        SendToConnection(i, m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
        m_message.Clear();
        return;
    }
    m_neverConnected = false;
    m_failure.clear();
    m_saidFailures.clear();
    ShowStatus(kStatusConnected, EStatusIcon::Connected);
    m_retrySet = false;
    std::vector<PassInfo> credentials(1);
    credentials[0].type = 1;
    credentials[0].text = m_settings.password;
    BuildLoginMessage(&m_message, m_guid, credentials);
    WipeSecret(credentials[0].text);
    SendToConnection(i, m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
    Wipe(&m_message);
    if (c.state != CONN_CLOSED) {
        c.loginSent = true;
        c.loginUnanswered = true;
        c.loginAt = Now();
    }
}

void CCloudLink::OnStatus(int i, uint8_t code) {
    if (code == STATUS_CLOSE) {
        const COLSocketConnection& c = *m_connections[i];
        const bool refused = !m_loginKept && c.loginUnanswered && !Elapsed(Now(), c.loginAt, kLoginAnswerMs);
        if (refused) {
            SetFailure("the server " + m_settings.host +
                       " ended the session at its login (its status 7): the session code or password was refused; the "
                       "link does not connect again until the next Connect");
        } else {
            SetFailure("the server " + m_settings.host +
                       " ended the session (its status 7): the link does not connect again until the next Connect");
        }
        // Not a lost connection: the status says that the server ended it, and nothing retries.
        m_running = false;
        CloseConnection(i, true, false);
        ShowStatus(refused ? kStatusLoginRefused : kStatusServerEnded, EStatusIcon::Lost);
        return;
    }
    if (code != STATUS_SESSION_IN_USE || m_questionOpen) return;
    const uint32_t now = Now();
    if (!m_sessionTickSet) {
        m_sessionTickSet = true;
        m_sessionTick = now;
    } else if (Elapsed(now, m_sessionTick, kSessionQuestionDelayMs)) {
        m_questionOpen = true;  // the window asks; the pump pauses until the answer
    }
}

void CCloudLink::AnswerSessionQuestion(bool keepTrying) {
    if (!m_questionOpen) return;
    m_questionOpen = false;
    if (keepTrying) {
        m_sessionTickSet = true;
        m_sessionTick = Now();
        return;
    }
    CloseConnection(m_active, true, false);
    m_running = false;
}

std::string CCloudLink::AttemptFailure(uint32_t ms, std::string* kind) {
    COLSocketConnection* c = Connection(m_active);
    if (c == nullptr || c->closing || c->closeWhenFlushed) return {};
    const bool connecting = c->state == CONN_CONNECTING && c->connectContext.op == IO_CONNECT;
    // A refused certificate has said why already.
    if ((!connecting && c->state != CONN_CONNECTED) || c->certificateRefused) return {};
    const std::string within = " within " + std::to_string(ms / 1000) + " s";
    if (connecting) {
        *kind = "no connection";
        return "no connection to " + m_settings.host + " port " + std::to_string(m_settings.port) + within;
    }
    if (c->tls && c->tls->IsEstablished()) {
        *kind = "no certificate";
        return "the server " + m_settings.host + " did not send its certificate for the login" + within;
    }
    *kind = "no handshake answer";
    return "the server " + m_settings.host + " took the connection but did not answer the TLS handshake" + within;
}

void CCloudLink::ApplyLoginLimit(uint32_t now) {
    COLSocketConnection* c = Connection(m_active);
    if (c == nullptr || !m_running || c->closing || c->closeWhenFlushed) return;
    const bool connecting = c->state == CONN_CONNECTING && c->connectContext.op == IO_CONNECT;
    if (!connecting && c->state != CONN_CONNECTED) return;
    if (!Elapsed(now, c->attemptStart, kLoginLimitMs)) return;
    std::string kind;
    const std::string why = AttemptFailure(kLoginLimitMs, &kind);
    if (!why.empty()) SetFailure(why, kind);
    CloseConnection(m_active, true, true);
}

void CCloudLink::ApplyStallRule(uint32_t now) {
    COLSocketConnection* c = Connection(m_active);
    if (c == nullptr || !m_running || c->state != CONN_LOGGED_IN || c->closing || c->closeWhenFlushed || c->fd < 0)
        return;
    if (Elapsed(now, c->stallCheck, kStallGapMs)) c->progressTick = now;
    c->stallCheck = now;
    // Nothing pending (everything the kernel took was seen acknowledged, nothing waits here), a
    // kernel that cannot say (the rule ends connections on what it knows), or progress: the
    // count starts again.
    const SAckLook look = LookAtAcknowledgement(*c, m_active, now);
    if (!look.known || !look.pending || look.grew) {
        c->progressTick = now;
        return;
    }
    if (!Elapsed(now, c->progressTick, kStallLimitMs)) return;
    SetFailure("the server " + m_settings.host + " acknowledged nothing for " + std::to_string(kStallLimitMs / 1000) +
               " s of data waiting to reach it");
    CloseConnection(m_active, true, true);
}

void CCloudLink::ApplyRetryRule() {
    const uint32_t now = Now();
    for (size_t i = 0; i < m_connections.size(); ++i) {
        COLSocketConnection& c = *m_connections[i];
        // An alert that could not leave in time: give up on it.
        if (c.closeWhenFlushed && static_cast<int32_t>(now - c.closeDeadline) >= 0)
            CloseConnection(static_cast<int>(i), true, true);
    }
    // A login the server let stand for kLoginAnswerMs was kept (see the top).
    if (COLSocketConnection* c = Connection(m_active);
        c != nullptr && c->loginUnanswered && Elapsed(now, c->loginAt, kLoginAnswerMs)) {
        c->loginUnanswered = false;
        m_loginKept = true;
    }
    ApplyLoginLimit(now);
    ApplyLookupLimit(now);
    ApplyStallRule(now);
    if (!m_running || !m_retrySet || !Elapsed(now, m_retryTick, kRetryDelayMs)) return;
    if (!m_haveAddress) {
        StartLookup();
        return;
    }
    // An attempt still under way is started over: it has failed, and the log says why.
    if (const COLSocketConnection* c = Connection(m_active); c != nullptr) {
        std::string kind;
        const std::string why = AttemptFailure(now - c->attemptStart, &kind);
        if (!why.empty()) SetFailure(why, kind);
    }
    m_retryTick = now;
    (void)StartConnect(m_active);
}

}  // namespace nimbrel::cloud
