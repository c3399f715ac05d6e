// The cloud link: one TLS connection to the cloud server on the completion queue, the
// login sequence, the server's messages and the reconnect rule.
//
// Everything runs on the thread that calls Poll (the event loop's step; the sync pump
// calls it at the end of every tick). Nothing here blocks: connects, reads, writes and
// name resolution complete later on the queue.
//
// Connection states and what moves them:
//
//   CLOSED ──StartConnect──► CONNECTING ──connect completes──► CONNECTED
//     ▲                          │ fails: retry tick set           │ TLS handshake done: MSG_HELLO
//     │                          ▼                                 │ MSG_CERTIFICATE passes: MSG_LOGIN
//     │                  (retry rule, >4000 ms)                    ▼ next write completes
//     └────CloseConnection (drop, status 7, protocol error)◄── LOGGED_IN
//
// Retry rule (ApplyRetryRule): when the retry tick is set and more than 4000 ms passed
// since it, the address is resolved again when it is not known, else a fresh socket is
// connected. The tick is set by a failed or dropped connection and a failed lookup, and
// cleared when the server's certificate passes or a connect starts. An attempt still under
// way when the rule starts the next one (no TCP connection yet, no answer to the TLS
// handshake, no certificate) has failed, and LastFailure says so.
//
// Status: "Connected." only once the server's certificate passed (the login step). Before the
// run's first login "Connecting..."; once a connection of the run logged in, every loss and
// every attempt after it (however many, and whatever becomes of them) keeps "Lost Connection!"
// until the next login shows "Connected.": whoever saw the link drop still reads that it
// dropped while the link tries again. A TCP connection alone proves nothing: a listener, or a
// box on the way, may take it and never answer.
//
// Lookup limit: a lookup of the host's name that has not answered within kLookupLimitMs is a
// failed connect attempt: LastFailure says so, the status is that of a failed attempt, and the
// retry rule starts the next attempt 4 s later, which waits for the same lookup anew while it is
// still under way (a late answer is taken whenever it comes). Nothing ever waits for the
// lookup itself (platform::NameResolver): the link's end, and the program's, never do.
//
// Login limit: a connect attempt that has not logged in within kLoginLimitMs of its start
// failed, whatever it waits for (the TCP connect, the TLS handshake, the server's
// certificate). It is closed as a dropped connection is, and the retry rule connects again.
// (A Connect's first attempt, and the one a Disconnect makes at once to deliver, have this
// limit; after a failure the retry rule starts a new attempt every 4 s, so a later attempt
// has 4 s.)
//
// A refused login: the protocol has no message that refuses a session code or password; a
// server that refuses them ends the session at the login (status 7) instead. So a status 7
// that is the server's first answer to a login, within kLoginAnswerMs of it, on a run whose
// login the server never kept (it answered one with anything else, or let one stand that
// long), is taken as the refusal of the session code or password and said so
// (kStatusLoginRefused); any other status 7 is the server's end of the session
// (kStatusServerEnded). Either way the link does not connect again.
//
// Stall rule: a logged-in connection with bytes to send (queued here, or written and not
// acknowledged by the server's TCP) whose server acknowledges nothing more for kStallLimitMs
// is lost as a dropped one is: a server that stopped reading fills its window, and one that
// vanished answers nothing, while the kernel would try for many minutes. Progress is any
// growth of the acknowledged count (CompletionQueue::AcknowledgedBytes), on the link's clock;
// only time the rule watched counts (checks more than kStallGapMs apart start it again). The
// rule looks at every tick, but asks the kernel (one SIOCOUTQ) only while something it took
// has not been seen acknowledged yet, or bytes wait here.
//
// Failures are said once per kind: from one login to the next, LastFailure changes only for a
// kind of failure not said since (a server that keeps failing the same ways is not logged at
// every attempt).
//
// The end of a session (BeginClosing, after the final message was queued): the server is
// taken to have read everything sent to it only when it ends the connection cleanly (end of
// stream or close_notify; never a TLS alert, which says that the server failed, whenever it
// comes: our own end, EndSending, is a close_notify and then the end of stream, which a server
// that read everything ends without complaint) at a moment when every byte queued was written and the peer's TCP acknowledged all of it,
// and no reset follows within the goodbye's wait. That wait is kDisconnectWaitMs, counted from
// the later of the final message and the last look that found the server's TCP acknowledging
// more of what was sent (CompletionQueue::AcknowledgedBytes): a server that reads slowly but
// steadily is waited for however long its backlog takes, and the wait for its end counts from
// when it has acknowledged everything; one that acknowledges nothing more for that long while
// bytes of ours wait has stopped reading, and the wait is over.
// A server that closes with bytes of ours unread in its kernel resets the connection, but
// only after its clean end when it ended its side first: the socket is therefore kept after
// such an end and judged when the wait ends (SO_ERROR: a reset or any socket error meanwhile
// leaves the end unknown), or as soon as the kernel holds the connection closed with no error
// (both ends of stream sent and acknowledged: no reset can come any more, so an honest
// server that answers our end of stream with its own is not waited for). Our own end of
// stream is not sent after the server's: it would let the server's kernel finish the
// connection before its program closes, and that close would then drop the unread bytes
// without a reset. A reset is never taken as read, even after our end of stream.
// SessionEnd() says which it was. When the end is not known to be read, LastFailure says why
// (the goodbye's wait ran out, a reset, an error, the server's alert, an end before everything
// was acknowledged),
// for the log: the pump then delivers again or reports what may not have arrived.
//
// What this cannot know: the protocol has no answer that says the server read the text, so
// "read" rests on TCP. Its acknowledgement says the bytes reached the server's kernel, not
// its program. If our end of stream was acknowledged before the server ended its side with
// its own (shutdown), the server's kernel is fully closed before its program's close() and
// no reset is ever sent:
// its unread bytes are dropped in silence, and no rule on this side can see it. A server
// or relay that holds the bytes unread and ends cleanly much later (after the wait) is not
// detected either.
//
// Only LOGGED_IN connections get document messages (SendToAll); the handshake, hello,
// login, status and delta-reply messages go to one connection (SendToConnection). Every
// message buffer travels as one compression frame inside TLS application data.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VLLib/Source/Buffer32/BufferFifo.h"
#include "VLLib/Source/Buffer32/TempBuffer.h"
#include "VLLib/Source/Compress/VLCompress.h"
#include "app/Cloud/CloudSettings.h"
#include "platform/clock.h"
#include "platform/completion_queue.h"

class CTlsConnection;

namespace nimbrel::cloud {

struct SServerMessage;

enum EConnState : int32_t {
    CONN_CLOSED = 0,
    CONN_CONNECTING = 1,
    CONN_CONNECTED = 2,
    CONN_LOGGED_IN = 3
};
enum EIoOp : int32_t {
    IO_IDLE = 0,
    IO_NOP = 1,
    IO_CONNECT = 2,
    IO_READ = 3,
    IO_WRITE = 4,
    IO_CONNECT_REQUEST = 5,
    IO_RESOLVE = 6
};

enum class EStatusIcon {
    None,
    Connecting,
    Connected,
    Lost
};

inline constexpr char16_t kStatusConnecting[] = u"Connecting...";
inline constexpr char16_t kStatusConnected[] = u"Connected.";
inline constexpr char16_t kStatusLost[] = u"Lost Connection!";
inline constexpr char16_t kStatusNoConnection[] = u"No Connection.";
// What the status line says while a Disconnect delivers what the server lacks (CSyncPump),
// and what it says when that failed.
inline constexpr char16_t kStatusDelivering[] =
    u"Disconnecting: delivering the text the server has not received (given up after 10 seconds in which none of it "
    u"arrives)...";
// What the status line says once the server ended the session (its status 7): the link does not
// connect again.
inline constexpr char16_t kStatusServerEnded[] = u"The server ended the session.";
// What the status line says once the server ended the session at its login (see the top).
inline constexpr char16_t kStatusLoginRefused[] =
    u"The server refused the session code or password: Disconnect, then Connect and type them again.";
inline constexpr char16_t kNotDeliveredSinceLoss[] =
    u"Not delivered: the text written since the connection was lost did not reach the server.";
inline constexpr char16_t kNotDeliveredSinceConnect[] =
    u"Not delivered: no connection was made, so the text written since Connect did not reach the server.";
inline constexpr char16_t kNotConfirmedBeforeLoss[] =
    u"Not delivered: the text sent just before the connection was lost may not have reached the server.";
inline constexpr char16_t kNotConfirmedAtEnd[] =
    u"Not delivered: the server did not confirm that it read the end of the transcript, which may not have reached "
    u"it.";
inline constexpr char16_t kNotReadAtEnd[] =
    u"Not read: the serial input did not hand over everything written before the Disconnect, so the last words may "
    u"be missing.";
// The same for the end of a run that the program's close began (no Disconnect).
inline constexpr char16_t kNotReadAtClose[] =
    u"Not read: the serial input did not hand over everything written before the close, so the last words may be "
    u"missing.";
inline constexpr char16_t kStatusNotConfigured[] =
    u"No cloud server is set up: set its host and pinned key in the settings to connect.";
inline constexpr char16_t kSessionInUseQuestion[] =
    u"Halvo Cloud is indicating that this Session Code is currently connected.  Would you like to keep trying "
    u"this connection anyway?";

// How the session on the active connection ended, once it is being ended (BeginClosing).
enum class ESessionEnd {
    Open,  // not ended yet
    Read,  // the server ended it after reading everything sent (see the top)
    Unknown,  // it ended otherwise: what was sent last may not have been read
};

// Results of StartLink.
enum class ELinkStart {
    Started,
    NotConfigured,
    Failed
};

inline constexpr uint32_t kIoBufferSize = 2048;
inline constexpr uint32_t kWritePiece = 1460;
inline constexpr uint32_t kRetryDelayMs = 4000;
inline constexpr uint32_t kSessionQuestionDelayMs = 15000;
// The most a connect attempt may take from its start to the login (see the top).
inline constexpr uint32_t kLoginLimitMs = 10000;
// The most a lookup of the host's name may take before the attempt that waits for it has
// failed (see the top).
inline constexpr uint32_t kLookupLimitMs = 10000;
// A status 7 within this time of a login, as the server's first answer to it, refuses the
// session code or password (see the top).
inline constexpr uint32_t kLoginAnswerMs = 5000;
// The most a goodbye waits for the server to end the connection after the final message, or
// after the server's TCP last acknowledged more of it; a clean end within it counts as read
// only if no reset follows before it ends (see the top).
inline constexpr uint32_t kDisconnectWaitMs = 1500;
// The longest a logged-in connection with bytes pending may go without the server's TCP
// acknowledging more of them (see the top).
inline constexpr uint32_t kStallLimitMs = 30000;
// Checks of the stall rule further apart than this (the process stood still) start its count
// again: what the server would have acknowledged meanwhile was not watched.
inline constexpr uint32_t kStallGapMs = 1000;
// The largest message the server may send packed in one frame; anything larger ends the
// connection (the server sends signatures and short texts).
inline constexpr uint32_t kMaxServerFrame = 16u * 1024 * 1024;

struct SIoContext {
    int32_t connection = -1;
    int32_t op = IO_IDLE;
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    int32_t start = 0;
    int32_t count = 0;
};

class COLSocketConnection {
public:
    COLSocketConnection();
    ~COLSocketConnection();
    COLSocketConnection(const COLSocketConnection&) = delete;
    COLSocketConnection& operator=(const COLSocketConnection&) = delete;

    // Plaintext into sealed records in the to-send FIFO (as they are without TLS).
    // False when the TLS object refused them (closed).
    bool SendPlaintext(const uint8_t* bytes, uint32_t n);
    // Bytes from the socket through TLS into the received-plaintext FIFO; TLS answers go
    // to the to-send FIFO. False when TLS failed (its alert is queued).
    bool ReceiveCiphertext(const uint8_t* bytes, uint32_t n);
    void MoveTlsOutput();

    int fd = -1;
    std::unique_ptr<CTlsConnection> tls;
    int32_t state = CONN_CLOSED;
    SIoContext connectContext, read1, read2, write1, write2;
    // Posted connect requests travel on a context of their own, so that a request still
    // queued can never be taken for the completion of a connect started meanwhile.
    SIoContext request;
    CBufferFifo received{4, 3, CBufferFifo::kNoMaximum};
    CBufferFifo receivedPlain{4, 3, CBufferFifo::kNoMaximum};
    CBufferFifo toSend{4, 3, CBufferFifo::kNoMaximum};
    bool handshakePending = false;
    bool loginSent = false;
    // A TLS failure: its alert is sent, then the connection is closed.
    bool closeWhenFlushed = false;
    // The session is being ended from this side (the final message is queued): whatever
    // ends the connection now, the server's close_notify or any alert, end of stream, a
    // reset or a broken pipe, is the session's end and not a failure.
    bool closing = false;
    // Our close_notify was queued (EndSending); the end of stream follows once it is written.
    bool closeNotifyQueued = false;
    // Our end of stream was sent (EndSending): the server's answer to it may follow.
    bool endSent = false;
    // The server's certificate was refused on this connection (its failure is said already).
    bool certificateRefused = false;
    // The login was sent at loginAt and the server has not answered it yet (see the top).
    bool loginUnanswered = false;
    uint32_t loginAt = 0;
    uint32_t closeDeadline = 0;
    // When the connect attempt started (the login limit counts from here).
    uint32_t attemptStart = 0;
    // When the session began to be ended (BeginClosing).
    uint32_t closingStart = 0;
    // The goodbye's wait counts from here: BeginClosing, moved on at every look that found the
    // server's TCP acknowledging more (SettleEnd).
    uint32_t goodbyeFrom = 0;
    // The closing session's server ended it cleanly after everything was acknowledged: the
    // socket is kept, unread, until the goodbye's wait ends; a reset meanwhile means the
    // server did not read it all (see the top).
    bool endSeen = false;
    // The goodbye's wait had ended at the link's last look at the closing connection (SettleEnd),
    // on the same reading of the clock that judged its end.
    bool waitOver = false;
    // The stall rule: the most bytes the server's TCP acknowledged so far, and when that last
    // grew (or nothing was pending).
    int64_t acknowledged = 0;
    uint32_t progressTick = 0;
    uint32_t stallCheck = 0;  // when the rule last looked
    sockaddr_in peer{};
    uint8_t block[4 * kIoBufferSize];
};

// What the link tells the pump.
class ILinkClient {
public:
    virtual ~ILinkClient() = default;
    // A connection became CONN_LOGGED_IN.
    virtual void OnLoggedIn(int connection) = 0;
    // The server asked for a delta against its copy's block signature.
    virtual void OnChecksums(int connection, const uint8_t* signature, uint32_t length) = 0;
};

class CCloudLink {
public:
    explicit CCloudLink(platform::IClock* clock = nullptr);
    ~CCloudLink();
    CCloudLink(const CCloudLink&) = delete;
    CCloudLink& operator=(const CCloudLink&) = delete;

    void SetClient(ILinkClient* client) { m_client = client; }
    void SetClock(platform::IClock* clock) { m_clock = clock; }
    platform::NameResolver& Resolver() { return m_resolver; }

    // Releases any earlier link, takes the settings (and hands the trust settings to the
    // certificate check before any TLS object exists), opens the queue, makes the
    // connection and starts resolving the host. NotConfigured: no host or key, nothing
    // done; Failed: the status says why and the link is not running.
    ELinkStart StartLink(const SCloudSettings& settings);
    // Closes the connection (abort, no reconnect) and the queue.
    void ShutdownQueue();

    // Takes every completion that is ready (at most `limit`), waiting up to waitMs for
    // the first. Returns how many were handled.
    int Poll(int waitMs = 0, int limit = 4096);
    // The reconnect rule; also ends a connection whose TLS alert did not leave in time, and a
    // connect attempt past the login limit.
    void ApplyRetryRule();

    int StartConnect(int i);
    // Connects the active connection now instead of after the retry rule's wait: a
    // Disconnect that must first deliver what the server lacks does not wait 4 s. A
    // connect or login already under way is left to finish; a failure sets the retry tick
    // as any other does.
    void ConnectNow();
    // The next connect comes from the retry rule, kRetryDelayMs from now (a failure of this
    // side's own: a goodbye the server did not answer).
    void RetryAfterDelay();
    void CloseConnection(int i, bool abort, bool reconnect);
    // The session on connection i is being ended (its final message is queued): from now
    // until the connection is closed, its end, however the server answers, closes it
    // without a reconnect, a failure report or a "lost" status.
    void BeginClosing(int i);
    // Ends the TLS session on connection i (close_notify) and then its stream, once that is
    // written (reads go on): a server answers it by ending its side once it has read everything
    // before it. Not once the server ended its side.
    void EndSending(int i);
    // How the session that BeginClosing began to end has ended (Open before it ends).
    [[nodiscard]] ESessionEnd SessionEnd() const { return m_sessionEnd; }
    // Whether the goodbye's wait (kDisconnectWaitMs from BeginClosing) of the active connection
    // was over at the end of the last Poll that took every completion: judged on the one reading
    // of the clock that also judged a clean end of the server's, so that an end still Open here
    // was not seen within the wait (the pump gives the goodbye up on this alone).
    [[nodiscard]] bool GoodbyeWaitOver() const;
    // When the server's TCP was last seen to acknowledge more of what the active connection sent
    // (by the stall rule, or during a goodbye); false when not since the link started. The
    // Disconnect's bound counts from it: a delivery that makes progress is not cut.
    [[nodiscard]] bool LastAcknowledgement(uint32_t* tick) const {
        if (m_acknowledgedSet) *tick = m_acknowledgedTick;
        return m_acknowledgedSet;
    }
    void SendToAll(const uint8_t* message, uint32_t n);
    void SendToConnection(int i, const uint8_t* message, uint32_t n);
    void FlushSendQueue(int i);

    // The session-code question: open after status 8 persisted 15 s; Answer closes it.
    [[nodiscard]] bool SessionQuestionOpen() const { return m_questionOpen; }
    void AnswerSessionQuestion(bool keepTrying);

    [[nodiscard]] bool IsRunning() const { return m_running; }
    [[nodiscard]] bool IsLoggedIn() const {
        return !m_connections.empty() && m_connections[0]->state == CONN_LOGGED_IN;
    }
    // Logged in, and the TLS session on it has not ended (a close_notify or an alert still
    // waiting for its connection to close): a message sent now can reach the server.
    [[nodiscard]] bool HasOpenSession() const {
        return IsLoggedIn() && !m_connections[0]->closeWhenFlushed && !m_connections[0]->closing;
    }
    [[nodiscard]] bool QueueOpen() const { return m_queue.IsOpen(); }
    // True when nothing waits to be written on connection i.
    [[nodiscard]] bool SendQueueEmpty(int i) const;
    // The bytes on their way to the server on the session's connection: those waiting to be
    // written, and those written that its TCP has not acknowledged yet (where the kernel can
    // say). 0 without a connection.
    [[nodiscard]] uint64_t BytesOnTheirWay() const;
    [[nodiscard]] COLSocketConnection* Connection(int i) {
        return i >= 0 && i < static_cast<int>(m_connections.size()) ? m_connections[i].get() : nullptr;
    }
    [[nodiscard]] platform::CompletionQueue& Queue() { return m_queue; }

    [[nodiscard]] const std::u16string& StatusText() const { return m_statusText; }
    [[nodiscard]] EStatusIcon StatusIcon() const { return m_statusIcon; }
    void ShowStatus(const std::u16string& text, EStatusIcon icon);
    // The status while the link is down or trying again: "Connecting..." until a certificate
    // passed since the link started, then "Lost Connection!" (see the top).
    void ShowConnectionLost();
    // Called whenever the status text or icon changes, at the moment it changes (null: none).
    void SetStatusListener(std::function<void()> listener) { m_statusListener = std::move(listener); }
    // Why the last connect attempt or connection failed (refused, name not resolved, the
    // TLS session or the server's certificate refused and by which check, a connection
    // reset, broken or closed by the server, a frame of the server's refused and why, the
    // server's status 7, an attempt that got no connection, TLS answer or certificate in
    // time, a server that acknowledged nothing for kStallLimitMs), in words for the log;
    // empty once a certificate passed, and at the start. It changes only for a kind of
    // failure not said since then (see the top). The end of a connection that is closing
    // (BeginClosing) is no failure of the link; it is said only when it leaves the session's end
    // unknown (see the top).
    [[nodiscard]] const std::string& LastFailure() const { return m_failure; }

    // Counters for tests and the benchmark.
    struct SCounters {
        uint64_t bytesSent = 0;  // socket bytes written
        uint64_t bytesReceived = 0;  // socket bytes read
        uint32_t connects = 0;  // connects started
        uint32_t logins = 0;  // connections that reached LOGGED_IN
        uint32_t protocolErrors = 0;  // connections ended for bad server data
    };
    [[nodiscard]] const SCounters& Counters() const { return m_counters; }

private:
    uint32_t Now() { return m_clock->TickCount(); }
    void RequestConnect(int i);
    void Dispatch(SIoContext* ctx, const platform::Completion& c);
    void DispatchCompletion(SIoContext* ctx);
    void OnFailedCompletion(SIoContext* ctx, int error);
    void OnConnectCompleted(SIoContext* ctx);
    void OnReadCompleted(SIoContext* ctx);
    void OnWriteCompleted(SIoContext* ctx);
    void OnResolved(bool ok);
    void PostRead(SIoContext* ctx);
    void PostWrite(SIoContext* ctx);
    void HelloStep(int i);
    // False when the server's bytes were malformed (the connection is then closed).
    bool UnpackAndDispatch(int i);
    bool HandleMessage(int i, const SServerMessage& m);
    void OnCertificate(int i, const uint8_t* der, uint32_t n);
    void OnStatus(int i, uint8_t code);
    void ProtocolError(int i);
    // Ends connection i for a frame of the server's that cannot be read, saying why.
    void RefuseFrame(int i, const std::string& why);
    void CloseAllContexts(COLSocketConnection& c);
    // Packs one message into one compression frame in m_frame: its size, 0 when it failed.
    uint32_t PackFrame(const uint8_t* message, uint32_t n);
    // A closing connection that the server ends now (`alert`: with a TLS alert), when
    // everything queued was written (`allWritten`): whether the server is known to have read
    // everything (see the top).
    bool ServerReadEverything(int i, bool alert, bool allWritten);
    // Fails a connect attempt of connection i that passed the login limit.
    void ApplyLoginLimit(uint32_t now);
    // Starts a connect attempt's lookup of the host's name (or waits anew for one of the same
    // name still under way); its bound counts from now.
    void StartLookup();
    // Fails the attempt whose lookup has not answered within kLookupLimitMs.
    void ApplyLookupLimit(uint32_t now);
    // Ends a logged-in connection whose server acknowledged nothing for kStallLimitMs.
    void ApplyStallRule(uint32_t now);
    // Why the active connection's attempt, still under way after `ms`, failed (empty: no
    // attempt under way, or its failure is said already); its kind in *kind.
    std::string AttemptFailure(uint32_t ms, std::string* kind);
    // Sets LastFailure, unless a failure of this kind (the text itself when none is given)
    // was said since the last login.
    void SetFailure(const std::string& text, const std::string& kind = {});
    // Judges a closing connection whose server ended it cleanly (endSeen): a socket error
    // leaves the end unknown; none when the goodbye's wait ends makes it read. Notes for every
    // closing connection whether its wait is over (waitOver), on one reading of the clock, after
    // moving the wait's start on when the server's TCP acknowledged more.
    void SettleEnd();
    // A closing connection's acknowledged count, asked of the kernel when something it took was
    // not seen acknowledged yet: on growth, the goodbye's wait starts again at `now`.
    // Whether bytes of ours still wait on the server's TCP (or the kernel cannot say).
    bool NoteGoodbyeProgress(COLSocketConnection& c, int i, uint32_t now);
    // One look at what connection i's server has acknowledged, for the stall rule and the
    // goodbye alike: a growth is taken into c.acknowledged (and, for the active connection,
    // LastAcknowledgement). The kernel is not asked while everything it took was seen
    // acknowledged and nothing waits here (nothing is pending then).
    struct SAckLook {
        bool grew = false;  // more was acknowledged than seen before
        bool pending = false;  // bytes wait here, or were taken and not acknowledged yet
        bool known = true;  // false: the kernel could not say
    };
    SAckLook LookAtAcknowledgement(COLSocketConnection& c, int i, uint32_t now);
    // Why a closing session's end is not known to be read when the server ended it first.
    [[nodiscard]] std::string EndedEarly() const;
    // Why connection c's TLS session failed (its engine's error, with the server's alert or the
    // certificate check that refused), in words for the log.
    [[nodiscard]] std::string TlsFailure(const COLSocketConnection& c) const;
    // Notes that the server's TCP acknowledged more at `now` (LastAcknowledgement).
    void NoteAcknowledged(uint32_t now) {
        m_acknowledgedSet = true;
        m_acknowledgedTick = now;
    }

    platform::IClock* m_clock;
    ILinkClient* m_client = nullptr;
    SCloudSettings m_settings;
    platform::CompletionQueue m_queue;
    // After the queue: it ends first, letting go of a lookup under way, which then never posts
    // to the queue.
    platform::NameResolver m_resolver;
    std::vector<std::unique_ptr<COLSocketConnection>> m_connections;
    SIoContext m_resolveContext;
    bool m_running = false;
    bool m_haveAddress = false;
    // An attempt waits for the lookup of the host's name, started (or waited for anew) at
    // m_lookupStart.
    bool m_lookupPending = false;
    uint32_t m_lookupStart = 0;
    sockaddr_in m_server{};
    int m_active = 0;
    bool m_retrySet = false;
    uint32_t m_retryTick = 0;
    bool m_neverConnected = true;
    bool m_sessionTickSet = false;
    uint32_t m_sessionTick = 0;
    bool m_questionOpen = false;
    // The server kept a login of this run (see the top): a status 7 is its end of the session.
    bool m_loginKept = false;
    ESessionEnd m_sessionEnd = ESessionEnd::Open;
    bool m_acknowledgedSet = false;
    uint32_t m_acknowledgedTick = 0;
    std::string m_guid;
    TempBuffer m_message;
    TempBuffer m_unpack;
    // The packer (its zlib state is kept) and the frame it packs into, reused for every message.
    CVLCompress m_packer;
    TempBuffer m_frame;
    std::u16string m_statusText = kStatusNoConnection;
    EStatusIcon m_statusIcon = EStatusIcon::None;
    std::function<void()> m_statusListener;
    std::string m_failure;
    // The kinds of failure said since the last login.
    std::vector<std::string> m_saidFailures;
    SCounters m_counters;
};

}  // namespace nimbrel::cloud
