// The sync pump: keeps the cloud server's copy of the transcript file current.
//
// On every tick of the sync timer (125 ms) OnSyncTick runs one parse pass, then, when the
// link is logged in and more than 100 ms passed since the last send, drains the file's
// change log and sends what changed as one MSG_CHANGE or, for a large change, one
// self-contained MSG_DELTA; with nothing new for 4 s it sends a keepalive. Then it takes
// the link's ready completions without waiting and applies the retry rule.
//
// The pump keeps its own copy of what the server holds. A drained window replaces a byte
// range of that copy; only the window's edges are compared to strip what both sides
// share, so a tick costs the size of the change, not of the file. The message is the one
// a whole-file comparison of the two snapshots would give. A "resync" from the log (or a
// window that does not fit the copy, or a read that failed) copies the whole file.
//
// States:
//
//   Stopped ──Connect──► Running ──Disconnect──► Reading ──the final read is done──┐
//      ▲                                                                            │
//      │   ┌─ logged in: what is pending, then MSG_FINAL ──► Disconnecting ◄────────┼──┐
//      │   │                                                  │  │                 │  │ logged in:
//      │   ├─ link down, the server lacks text ──► Delivering ┼──┼─────────────────┘  │ the copy whole,
//      │   │                                         ▲   │    │  │                    │ then MSG_FINAL
//      │   │                                         │   └────┼──┼────────────────────┘
//      │   │            the end not known to be read,│        │  │
//      │   │                        time left ───────┘        │  └─ read by the server ──► Stopped
//      │   └─ link down, the server lacks nothing ──► Stopped │
//      └── the bound (kDeliverWaitMs) passed: Stopped, UndeliveredReport() says what did not arrive
//
// Reading: the Disconnect's OK ends the transcript, not the reading of what the CAT program
// wrote before it. The parser reads on (ISyncSource::BeginFinalRead: from the ring, and from
// what the port still held at the OK, but nothing written after it) and the pump runs as in
// Running meanwhile; the rest of the Disconnect comes once that read is done, so the words
// written in the last moments before the OK (and while the question was open) go to the
// server before MSG_FINAL.
//
// The final read has bounds of its own, whatever the source does: it is given up when the
// source has not said it is done and nothing moved (no pass took input, the transcript did
// not change) for kFinalReadQuietMs and at least kFinalReadQuietPasses passes, and in any
// case once the pump has watched it for kFinalReadLimitMs since the OK (time it did not run
// does not count; time it spent on a pass does, unless the process was stopped during the
// pass). The Disconnect then goes on with what was read: a read given up, or cut by Abandon,
// first has the parser write what it took (ISyncSource::EndFinalRead), so that the text it
// holds back goes to the server or into the report's text, never lost. A
// final read that did not get everything written before the OK (given up, or the source's
// FinalReadShortfall) ends the run with NotReadReport() beside any report of the delivery;
// NotReadReason() says why, for the log. The gateway's session counts the bytes not read and
// says the number (NotReadText). What the pump cannot know: whether a source that
// stands still for that long would still have brought more; the quiet bound lies above the
// ring source's own 2 s wait for the virtual port's answer.
//
// Disconnecting: "No Connection." only once the server is known to have read everything sent
// (CCloudLink::SessionEnd: it ended the connection cleanly after the last byte was
// acknowledged). A connection that ends otherwise (a reset, an error, no end within
// kDisconnectWaitMs of the last acknowledgement) leaves the end unknown, and the link's
// LastFailure says why: the copy is delivered again on a new connection
// while the bound leaves time, and otherwise the report says what may not have arrived. The
// wait is the link's (CCloudLink::GoodbyeWaitOver), judged on the same reading of the clock as
// the server's end, from the same start.
//
// Delivering: a Disconnect while the link is down never drops text silently. The server
// lacks text when words were written since Connect and a connection of this run was logged in
// and is lost now (what was written since, and maybe what was sent just before, did not
// arrive), or none ever logged in. (A run in which no word was written lacks nothing: it ends
// with no report, whatever became of its connections; FinishUndelivered holds to it too.)
// The pump then connects at once (not after the retry rule's 4 s), and on the login sends
// the whole copy and MSG_FINAL and ends as a Disconnect does. Later attempts, and the one after a goodbye whose end is not
// known, follow the retry rule (4 s after the last failure). kDeliverWaitMs after the final
// read ended the run ends whatever the state, and UndeliveredReport() says plainly what did
// not reach the server; the log names the text (UndeliveredText). Until a goodbye is given up,
// the bound counts from the server's last acknowledgement when that came later: a slow link
// that keeps acknowledging is waited for, one that acknowledges nothing for the bound is given
// up. Nothing is parsed after the final read.
//
// What a report names (UndeliveredText, UndeliveredFrom): the transcript from the first byte
// the server's copy may lack. With no connection ever logged in, the server holds what it held
// at Connect. Otherwise what counts is what the server's program confirmed: the protocol has no
// answer to a document message, and TCP's acknowledgement says the bytes reached the server's
// machine, not its program (a server that stops reading has its kernel acknowledge what it
// never reads, as much as its buffer holds). The program confirms its copy by describing it:
// its block checksums (MSG_CHECKSUMS, after a login or whenever it asks) give the copy it holds,
// so the bytes of ours that its blocks stand for, in their places, are confirmed (OnChecksums);
// and by a clean end, after which nothing is reported. Every document message sent since may
// or may not have been read, in order: each leaves the bytes before its first changed byte as
// they were (NoteMessage). So the server may lack the transcript from the earliest of where the
// confirmed copy and ours part, the first byte any message since changed, and where the copy
// and the transcript differ (what was never sent). The word named is therefore never after the
// first word the server lacks, however much its TCP acknowledged. It may lie well before: with
// no confirmation since Connect it is the first word written (the first message after a login
// carries the whole copy); after a confirmation, within a block (512 bytes of the file) of where
// the confirmed copy ends, or where a message still on its way then began.
//
// In Running, after every login the first document message is a MSG_DELTA of the whole
// copy (against an empty signature), unless the server's MSG_CHECKSUMS came first and
// was answered: nothing typed while the link was down is lost. Nothing is built while no
// connection is logged in, so neither the sequence number nor the copy moves on for
// messages nobody receives. While the session-code question is open, no document
// message or keepalive is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VLLib/Source/Buffer32/TempBuffer.h"
#include "app/Cloud/ChangeText.h"
#include "app/Cloud/CloudLink.h"
#include "app/Cloud/SnapshotDiff.h"
#include "platform/clock.h"
#include "transport/rsync/rsync_session.h"

namespace nimbrel::cloud {

// One drained window of the transcript file's change log: the bytes [offset, offset +
// oldLength) of the file as of the previous drain are now the bytes [offset, offset +
// newLength) of the file. Resync: what changed is not known; copy the whole file.
struct SSourceWindow {
    enum class Kind {
        Nothing,
        Window,
        Resync
    };
    Kind kind = Kind::Nothing;
    uint32_t offset = 0;
    uint32_t oldLength = 0;
    uint32_t newLength = 0;
};

// The transcript as the pump sees it.
class ISyncSource {
public:
    virtual ~ISyncSource() = default;
    // One pass of the realtime parser over the waiting input.
    virtual void ParsePass() {}
    // The changes since the previous drain, as one window.
    virtual SSourceWindow DrainChanges() = 0;
    // The file's length now.
    virtual uint32_t GetLength() = 0;
    // Reads n bytes at offset; false when they cannot be read whole.
    [[nodiscard]] virtual bool Read(uint32_t offset, uint8_t* out, uint32_t n) = 0;
    // The Disconnect's OK: the parser's passes from now on read what was written before this
    // call, and then nothing more.
    virtual void BeginFinalRead() {}
    // Whether the final read is done: everything written before BeginFinalRead is in the
    // transcript (or can be known never to come).
    [[nodiscard]] virtual bool FinalReadDone() { return true; }
    // Once the final read is done: empty when it read everything written before
    // BeginFinalRead, else why not, in words for the log.
    [[nodiscard]] virtual std::string FinalReadShortfall() { return {}; }
    // The final read ends before it is done (the pump's bounds gave it up, or the run is
    // abandoned): what the parser took is written as its last pass writes it, and nothing more
    // is read. FinalReadDone holds from then on.
    virtual void EndFinalRead() {}
    // A count that moves on whenever a parse pass took input or changed the transcript (0
    // when the source cannot tell: the pump then watches the transcript's length alone).
    [[nodiscard]] virtual uint64_t Progress() { return 0; }
};

inline constexpr uint32_t kSendGateMs = 100;
// A document message is built only while at most this many bytes are on their way to the
// server (CCloudLink::BytesOnTheirWay): a link that carries each message within a tick is never
// held back by it, and one that does not is sent what changed meanwhile in one message once it
// has carried the rest.
inline constexpr uint64_t kOnTheirWayMost = 64 * 1024;
inline constexpr uint32_t kKeepAliveMs = 4000;
inline constexpr uint32_t kCrcAfterDeltaMs = 16000;
// The most a Disconnect spends, after its final read, on bringing the server what it lacks
// without the server's TCP acknowledging anything more: counted from the end of the final read,
// and from every later growth of the acknowledgement (CCloudLink::LastAcknowledgement) until a
// goodbye is given up, so the first delivery is never cut while it makes progress, and a
// Disconnect that makes none ends this long after it last did. After a goodbye whose end is not
// known, the delivery again has what is left.
inline constexpr uint32_t kDeliverWaitMs = 10000;
// The final read is given up when nothing moved for this long (above the ring source's own
// 2 s wait for the virtual port's answer) ...
inline constexpr uint32_t kFinalReadQuietMs = 5000;
// ... over at least this many passes (a process that did not run its ticks, a suspended
// one, has not seen the source stand still).
inline constexpr uint32_t kFinalReadQuietPasses = 8;
// The most a final read takes in any case, counted in time the pump watched: the passes
// themselves count whole, however long a slow machine takes over them, and the wait between
// two passes counts at most kFinalReadGapMs (a process that was stopped, or not let run, did
// not watch the rest), so a read is never given up at the first pass after such a gap; so
// does a pass during which the process was continued (platform/job_control.h: it was stopped
// inside the pass, by Ctrl-Z or SIGSTOP). The
// parser takes up to 64 KiB a pass, one pass a tick (125 ms): a backlog of 5 MB takes at least
// 80 passes, 10 s, and several times that on a busy machine. What this cannot know: a machine
// that lets the process run only now and then stretches the read by the waits it cuts.
inline constexpr uint32_t kFinalReadLimitMs = 60000;
inline constexpr uint32_t kFinalReadGapMs = 1000;
// The words a report gives on either side of where the server's copy may end.
inline constexpr size_t kCopyEndContextWords = 6;

// The report of a final read that did not get `bytes` written before the Disconnect (more than
// 0; `exact` false: at least that many), or before the close (`atClose`: the program's close
// began the run's end). It begins "Not read:" as kNotReadAtEnd (kNotReadAtClose) does, which
// stands where no count is known.
std::u16string NotReadText(uint64_t bytes, bool exact, bool atClose = false);

class CSyncPump : public ILinkClient {
public:
    enum class EState {
        Stopped,
        Running,
        Reading,
        Delivering,
        Disconnecting
    };

    explicit CSyncPump(CCloudLink* link, platform::IClock* clock = nullptr);
    ~CSyncPump() override;

    // The start of sync: S := 1, an empty copy, and the link started. Anything but
    // Started leaves the pump stopped (the link's status says why).
    ELinkStart Connect(ISyncSource* source, const SCloudSettings& settings);
    // One tick of the sync timer.
    void OnSyncTick();
    // Starts the end of the run (see the top): the final read, then what is pending and
    // MSG_FINAL, or the delivery of what the server lacks; the next ticks drive it. It ends
    // with "No Connection." only once the server is known to have read everything, else
    // with UndeliveredReport(). Without `finalMessage` (the program closes without a
    // Disconnect) every step is the same but MSG_FINAL is never sent: the server keeps the
    // session open, with the whole text.
    void Disconnect(bool finalMessage = true);
    // Ends the run at once, whatever its state, with no goodbye (the program or the
    // transcript closes). A Disconnect that has not ended yet is reported as not delivered.
    void Abandon();
    // After a run that ended without delivering what the server lacks: says what did not
    // reach it (one of the kNot... texts). Empty otherwise, and from the next Connect on.
    [[nodiscard]] const std::u16string& UndeliveredReport() const { return m_report; }
    // The transcript text that did not reach the server, as far as the pump can tell: the
    // paragraphs from the first byte the server may lack on (see "What a report names" at the
    // top; the whole transcript when nothing was ever acknowledged). Empty with the report.
    [[nodiscard]] const std::string& UndeliveredText() const { return m_undeliveredText; }
    // With the report: the first word of the transcript that the server may lack (word 0
    // when it cannot be told), with a few words before it and from it on.
    [[nodiscard]] const SCopyEnd& UndeliveredFrom() const { return m_copyEnd; }
    // After a run whose final read did not get everything written before the Disconnect:
    // kNotReadAtEnd, else empty (and from the next Connect on). It stands beside
    // UndeliveredReport(), which says what did not reach the server of what was read.
    [[nodiscard]] const std::u16string& NotReadReport() const { return m_notRead; }
    // Why, in words for the log (the source's, or the pump's own bound).
    [[nodiscard]] const std::string& NotReadReason() const { return m_notReadReason; }

    // When the Disconnect's bound (kDeliverWaitMs) counts from: the end of the final read, or the
    // server's last acknowledgement after it until a goodbye was given up.
    [[nodiscard]] uint32_t BoundStart() const;

    [[nodiscard]] EState State() const { return m_state; }
    [[nodiscard]] uint32_t Sequence() const { return m_sequence; }
    [[nodiscard]] uint32_t LastSendTick() const { return m_lastSend; }
    [[nodiscard]] uint32_t LastDeltaTick() const { return m_lastDelta; }
    // The copy of what the server holds (the last snapshot sent).
    [[nodiscard]] const std::vector<uint8_t>& Copy() const { return m_copy; }

    struct SCounters {
        uint32_t changes = 0;
        uint32_t deltas = 0;
        uint32_t keepalives = 0;
        uint32_t replies = 0;
        uint64_t changedBytes = 0;  // new bytes carried by change messages
        uint64_t messageBytes = 0;  // bytes of every document message and keepalive built
        uint64_t resyncs = 0;  // whole-file copies
    };
    [[nodiscard]] const SCounters& Counters() const { return m_counters; }

    // ILinkClient
    void OnLoggedIn(int connection) override;
    void OnChecksums(int connection, const uint8_t* signature, uint32_t length) override;

private:
    uint32_t Now() { return m_clock->TickCount(); }
    // Sends the change since the last send when there is one; force skips the 100 ms gate.
    void DocumentStep(bool force);
    // Brings the copy up to date. True with the change when the file changed; false when
    // nothing changed or the file could not be read (then a whole copy follows).
    bool TakeSnapshot(SChange* change, uint32_t* sizeChange);
    bool CopyWholeFile(std::vector<uint8_t>* out);
    void SendFull(uint32_t now);
    void SendKeepAlive(uint32_t now);
    uint32_t CopyCrc();
    // With a logged-in connection: sends what is pending and MSG_FINAL and enters
    // Disconnecting. False when there is nobody to tell.
    bool ShutdownLink();
    void FinishDisconnect();
    // After the final read: the goodbye, the delivery, or the end.
    void EndReading();
    // In Reading, after a pass: whether the final read's bounds give it up (NotReadReason
    // then says which).
    bool GiveUpReading();
    // One tick of Disconnecting.
    void DisconnectingStep();
    // One tick of Delivering.
    void DeliveringStep();
    // Whether the Disconnect's bound has passed.
    bool BoundPassed();

    // With no logged-in connection: what the server lacks, as the report that says so when
    // it is not delivered; empty when it lacks nothing.
    std::u16string WhatTheServerLacks();
    // The transcript whole in m_whole; false when it cannot be read.
    bool ReadWhole();
    // Whether the transcript (read whole into m_whole) holds no text beyond what it held at
    // Connect (its text outside the markup, spaces left out, is the same); false when it
    // cannot be read.
    bool NoWordsSinceConnect();
    // Ends a run whose text did not reach the server: the report, and the text in the log.
    void FinishUndelivered();
    // A document message that changed the copy from its byte `offset` on was built (`changed`:
    // the copy is not what it was before it), sent or not (one that could not be built leaves the
    // server's copy unlike ours from there on).
    void NoteMessage(uint32_t offset, bool changed);
    // With a connection ever logged in: how many of the first bytes of m_whole (the transcript
    // now) the server's copy holds as far as its program confirmed it (see the top).
    [[nodiscard]] uint32_t ServerHolds() const;

    CCloudLink* m_link;
    platform::IClock* m_clock;
    ISyncSource* m_source = nullptr;
    EState m_state = EState::Stopped;
    uint32_t m_sequence = 1;
    uint32_t m_lastSend = 0;
    uint32_t m_lastDelta = 0;
    bool m_anyDelta = false;
    bool m_needFull = false;
    bool m_needResync = false;
    // The final read: the time watched since its start (see kFinalReadLimitMs) and the last
    // pass, the last time something moved, the passes since, and what moved is measured by.
    uint32_t m_readWatched = 0;
    uint32_t m_passStart = 0;
    // The process's continues at the start of the pass (platform/job_control.h).
    uint64_t m_passContinues = 0;
    uint32_t m_lastPass = 0;
    uint32_t m_lastMove = 0;
    uint32_t m_quietPasses = 0;
    uint32_t m_readLength = 0;
    uint64_t m_readProgress = 0;
    std::u16string m_notRead;
    std::string m_notReadReason;
    uint32_t m_deliverStart = 0;
    // What the server's program confirmed of its copy, and what changed it since (see "What a
    // report names" at the top), as first bytes of the copy (kNoByte: none): the copy its
    // blocks last described shares m_confirmedFrom bytes with ours, lowered by every message of
    // the connections before the latest login (m_fromLogin) sent since; m_loginFrom is the first
    // byte that a message of that login changed.
    static constexpr uint32_t kNoByte = UINT32_MAX;
    uint32_t m_confirmedFrom = kNoByte;
    uint32_t m_loginFrom = kNoByte;
    uint32_t m_fromLogin = 0;
    // A goodbye of this Disconnect was given up (its end not known): the bound no longer moves.
    bool m_goodbyeGivenUp = false;
    // What the report will say if the delivery fails.
    std::u16string m_lacking;
    std::u16string m_report;
    std::string m_undeliveredText;
    SCopyEnd m_copyEnd;
    // Whether this run's end sends MSG_FINAL (a Disconnect) or not (the program's close).
    bool m_finalMessage = true;
    // The transcript as it was at Connect (a run that never logged in lacks nothing while
    // the transcript holds no words beyond this).
    std::vector<uint8_t> m_startCopy;
    std::vector<uint8_t> m_copy;
    std::vector<uint8_t> m_window;
    std::vector<uint8_t> m_whole;
    bool m_crcValid = false;
    uint32_t m_crc = 0;
    CRSyncSession m_session;
    TempBuffer m_message;
    TempBuffer m_stream;
    SCounters m_counters;
};

}  // namespace nimbrel::cloud
