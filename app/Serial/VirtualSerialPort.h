// The virtual serial port's driver for Linux: a pseudo-terminal that the CAT software
// writes to as if it were a serial port, and a pump that copies every byte it writes into
// the shared-memory ring with the writer protocol.
//
// Start opens (or creates) the ring and claims it as its one virtual port, makes the
// pseudo-terminal, sets it raw (so that line feeds, XON/XOFF and every other byte pass
// unchanged) and keeps its terminal side open itself, so that the CAT program may close and
// reopen the port without ending anything. It then claims the published name (the file
// beside the link that names the ring, PublishedRing.h) and publishes the terminal under a
// name containing "Halvora" (a link in the user's runtime folder, where port discovery
// looks), replacing a leftover of an earlier run atomically. The link leads to the
// terminal through this process's own descriptor of it (/proc/<pid>/fd/<n>, see
// ProcessBoundPath), not through its number: a port that was killed leaves a link that
// leads nowhere until the next port of that name replaces it, never one into the terminal
// that next gets the number. A second driver for the same ring or the same name is refused
// with EBUSY. Unpublish removes the link and the ring file again (each only while it is
// still this port's) and the folder when it made it and it is empty; the ring itself goes
// with its last user.
//
// Pump reads the terminal whenever bytes wait, so a CAT program's writes never stall, and
// moves them into the ring. What the ring cannot take (nobody reads it: before Connect, or
// after the stream's end) waits in the spill, a FIFO of at most `spillLimit` bytes held
// here, and moves into the ring, in order and before anything newer, as the reader frees
// room. Only bytes that find the spill full are dropped, and counted.
//
// A clean start. The port announces on the ring's control object (RingControl.h) that it
// carries out the reader's drop requests: at each one (the gateway's start and every
// Connect) it drops its spill, and answers with the ring's write offset, from which the
// reader goes on; everything it read before the request is gone, everything after goes to
// the reader in order. Bytes so dropped are counted apart. A request is looked for after
// every read from the terminal and before its bytes are taken, so bytes read once the
// request was raised always count as new. Between the drop and the answer the port writes
// nothing into the ring (new bytes wait in the spill): the answer's offset, read while
// holding the busy word, then lies after every byte written before the request (also a
// live writer's bytes in flight) and before every new one. With the answer goes the seam
// of the cut (RingControl.h), written as the cut is made, before the answer (also when the
// answer waits for a busy word): the first bytes of the command the cut leaves open,
// whatever became of them, since a cut inside a command leaves its first bytes behind it.
// It reads every byte it takes with the command table, but it may have started while the
// CAT program was inside a command (the CAT program's stream may have begun before this
// port), so nothing before its first byte is known: its framing is a reading from each of
// its first bytes, and it names the open command only once the readings agree (KR2Framing.h).
// While they disagree the seam names none, and the bytes after the cut are read as written.
//
// The final read (the gateway's Disconnect, RingControl.h):
//
//   none --final request seen (LookForRequests)--> Settling
//   Settling --a read finds the terminal empty kFinalSettleMs after the look, or a pass
//              of reads ends kFinalSettleMostMs after it (EndSettle)--> Moving
//   Moving --its bytes all in the ring, the busy word taken (TryAnswerFinal)--> none,
//            answered with the write offset
//   Settling or Moving --a new final request--> Settling
//   Settling or Moving --a drop request (AnswerDropRequest), or a damaged header while
//                        bytes are still to move (MoveSpillToRing)--> none, given up
//
// At the reader's final request the port takes everything its CAT program wrote before
// it: what the terminal holds, and
// what it hands over a moment after it was written. So whatever it reads from the
// terminal, from its look that sees the request until a read finds the terminal empty at
// least kFinalSettleMs after that look, counts as written before the request (Settling); a
// read that comes late (a loaded machine) still finds what was handed over meanwhile. A
// writer that never lets the terminal run empty is cut kFinalSettleMostMs after the look,
// at the end of the pass that reaches it. Those bytes go the usual way (into the ring, or
// behind the spill). Then (Moving) the port moves what of them waits in the spill into the
// ring as the reader makes room, and nothing newer: what it reads from then on waits in the
// spill. Once they are all in, it answers, holding the busy word, with the ring's write
// offset, which lies just after the last of them; then the newer bytes flow again (the next
// Connect drops them). It keeps reading the terminal all the while, so the CAT program's
// writes never wait. A drop request overtakes a final read under way: the final read is
// answered as given up, and the drop goes on as always; a drop that waits for its answer
// when a final request comes is carried out first, and what comes after its cut belongs to
// the final read. A new final request restarts the settle. A ring whose header is damaged
// while bytes are still to move ends the final read as given up.
//
// The settle. A terminal hands a writer's bytes over within microseconds of its write, and a
// Windows program under Wine within a moment of its own; 20 ms (the wait the port program
// gives at its end where it cannot stop its terminal) covers both with room, while a person's
// OK is far less precise
// than that: a writer that goes on writing after the OK adds what it writes in those
// 20 ms (plus the moment the request takes to arrive), a few keystrokes at the most, and
// one that never lets the terminal run empty at most 100 ms of writing (kFinalSettleMostMs).
//
// What it still holds (the control object's final held word, RingControl.h) is said from its
// look at the request on: while it settles, the spill, as a lower bound (the terminal may hold
// more), said again around every piece it moves into the ring and every read it keeps, so that
// a byte is never counted both in the ring and in the word; once the settle ends, the count of
// the final read's bytes still in the spill, around every piece it moves. A port that ends, or
// is stopped, at any moment so leaves a word the reader may add to what the ring holds.
//
// A damaged header (CSerialRingBuffer::HeaderFault). The port cannot write while the
// ring's header does not fit the ring: what it reads waits in the spill, and it says once
// (through its notice sink) what is wrong. It does not rewrite the header then, since the
// reader may be inside a read; at a drop request the reader waits for the answer and reads
// nothing, so the port rewrites the header whole and empty, holding the busy word, says
// so, and answers at the data start.
//
// A busy word left set. A writer killed inside its write leaves the ring's busy word set,
// and every later write would find it taken. This port holds the port claim, so no other
// port writes; when the word stays set for kStaleBusyMs while the write offset stands still
// (a live writer holds it for microseconds), its holder has ended, and the port frees it.
// Freed while an answer waits, the port answers at once, before it writes anything.
//
// The end (RingControl.h's end words). From its start on the port keeps the control
// object's end words current for the run in force (the reader's last drop request): the
// run's bytes it holds, and those it dropped for good (a full spill). At a stop, the port
// first takes the writers' side away (StopWriters): the terminal's output stops, so a writer's
// write from then on waits (or fails with EAGAIN) and fails with EIO when the port closes,
// and a write under way finishes first. Every write that succeeded has then put its bytes
// where the port reads them: it reads the terminal empty, and nothing comes after. The
// program then keeps handing the run's bytes over while a reader has the ring
// (HasWorkForReader, RingHasReader; its bound is the program's, see
// tools/nimbrel_virtual_port.cpp), and End then drops what is left, the terminal's bytes with
// it, and leaves their count with the said bit: exact, or a lower bound where the writers
// could not be stopped (a terminal may then take bytes up to the close, which nobody reads).
// A port killed leaves the held word, which the reader counts as lost (a lower bound unless
// the settle of a final read had ended).
//
// Sleeping. The port needs no regular wake-up while nothing happens: NextLookMs says how
// long its loop may sleep beside the terminal and RequestFd. A thread of its own sleeps on
// the control object's request word, which the reader wakes after raising a request, and
// raises RequestFd; its sleep is bounded by kRequestLookMs, so a reader that raises
// requests without the wake is served too. Only while an answer waits for the busy word,
// a busy word is watched, a final read settles, or the spill's bytes move, does the loop
// look every kLookMs;
// a spill that makes no progress (nobody reads the ring) is looked at ever more rarely,
// at most every kRequestLookMs (the longest sleep, SOptions::longestSleepMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VLLib/Source/Buffer32/BufferFifo.h"
#include "app/Serial/PublishedRing.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/file_io.h"
#include "platform/shared_wait.h"

class CVirtualSerialPort {
public:
    static constexpr const char* kDefaultLinkName = "Halvora-Virtual-Serial-Port";
    // About 64 MiB: far more than a day of realtime writing.
    static constexpr uint64_t kDefaultSpillLimit = uint64_t{64} << 20;
    // The spill's count is 32-bit.
    static constexpr uint64_t kMaxSpillLimit = uint64_t{1} << 31;
    // How long the busy word must stay set, the write offset still, before it is freed.
    static constexpr uint32_t kStaleBusyMs = 200;
    // The loop's look while something moves or waits for the busy word.
    static constexpr uint32_t kLookMs = 10;
    // The longest sleep: a request that came without a wake is seen within it (the reader
    // waits 2 s for the answer), and a spill nobody reads is looked at this often.
    static constexpr uint32_t kRequestLookMs = 1000;
    // A day: the most SOptions::longestSleepMs may ask for.
    static constexpr uint32_t kLongestSleepLimitMs = 86400000;
    // The name of the thread that sleeps on the control object.
    static constexpr const char* kRequestWatchName = "port-requests";
    // The final read's settle (see the top): a read that finds the terminal empty this long
    // after the request was seen ends it; a writer that never pauses is cut after the most.
    static constexpr uint32_t kFinalSettleMs = 20;
    static constexpr uint32_t kFinalSettleMostMs = 100;

    struct SOptions {
        std::string folder;  // empty: the default published-port folder
        std::string linkName = kDefaultLinkName;  // must contain "Halvora" to be found
        SRingSettings ring;
        uint64_t spillLimit = kDefaultSpillLimit;  // 0 .. kMaxSpillLimit
        // The longest sleep, kLookMs .. kLongestSleepLimitMs. Tests lengthen it far beyond
        // their own waits, so that a wake that never comes shows as no answer, not as a
        // late one.
        uint32_t longestSleepMs = kRequestLookMs;
    };

    CVirtualSerialPort() = default;
    ~CVirtualSerialPort();
    CVirtualSerialPort(const CVirtualSerialPort&) = delete;
    CVirtualSerialPort& operator=(const CVirtualSerialPort&) = delete;

    // 0, or an errno (EBUSY: another driver feeds the ring or publishes the name; EAGAIN:
    // another program held the ring's users lock for the whole wait); Message() then says
    // what failed.
    [[nodiscard]] int Start(const SOptions& options);
    // Where the port's one-line notices about the ring's header go (its log).
    void SetNoticeSink(std::function<void(const std::string&)> sink) { m_notice = std::move(sink); }

    // Carries out a drop request and a final read's steps, reads what waits in the terminal
    // and moves waiting bytes into the ring. 0, or an errno when the terminal failed.
    // `*held` tells whether bytes wait in the spill for room in the ring.
    [[nodiscard]] int Pump(bool* held);
    // How long the caller may sleep (waiting for TerminalFd and RequestFd) before the next
    // Pump: -1 until one of them is readable, else milliseconds.
    int NextLookMs() const noexcept { return m_nextLookMs; }

    // Whether the port still has something to do for the ring's reader: bytes of the run in its
    // spill, a drop's answer or a final read under way (see The end).
    bool HasWorkForReader() const noexcept {
        return m_answerDue || m_final != EFinal::kNone || (m_endCounting && m_spill.GetStoredBytes() != 0);
    }
    // Whether a reader (the gateway) has the ring claimed.
    bool RingHasReader() const { return m_ring && m_ring->IsClaimedByOther(ERingClaim::Reader); }
    // The bytes of the run this port holds that still count (its spill, or the final read's
    // part of it): what an end now would drop of the run.
    uint64_t RunBytesHeld() const { return CountedHeld(); }
    // The end's first step: the terminal takes no more bytes from its writers (see The end).
    // 0, or errno: then the terminal may still take bytes until End, and the count End leaves
    // is a lower bound.
    int StopWriters();
    // Whether StopWriters succeeded: every byte a writer's write put into the terminal is read
    // by this port, and nothing comes after.
    bool WritersStopped() const noexcept { return m_writersStopped; }
    // The end in order: reads what the terminal still holds, drops it with the spill, and
    // leaves the count of the run's bytes so dropped in the control object (see The end).
    // The bytes dropped, the run's and others.
    uint64_t End();
    // Bytes dropped by End.
    uint64_t BytesDroppedAtEnd() const noexcept { return m_endDropped; }

    // Removes the published link and ring file while they are still ours, and the folder
    // when this port made it and it is empty. 0 or errno.
    int Unpublish();

    // The descriptor to wait on for the CAT program's bytes (the pseudo-terminal's master).
    int TerminalFd() const noexcept { return m_master.Fd(); }
    // The descriptor that is readable when the reader may have raised a drop request; -1
    // when there is none (no control object, or no thread to watch it: NextLookMs then
    // never sleeps longer than kRequestLookMs).
    int RequestFd() const noexcept { return m_requestWake.IsOpen() ? m_requestWake.Fd() : -1; }
    const std::string& LinkPath() const noexcept { return m_linkPath; }
    const std::string& TerminalPath() const noexcept { return m_terminalPath; }
    uint64_t BytesReceived() const noexcept { return m_received; }
    uint64_t BytesDelivered() const noexcept { return m_delivered; }
    uint64_t BytesDropped() const noexcept { return m_dropped; }
    // Bytes dropped at the reader's request (written before its start or Connect).
    uint64_t BytesDiscarded() const noexcept { return m_discarded; }
    // Drop requests carried out, and busy words freed, so far.
    uint64_t DropsAnswered() const noexcept { return m_dropsAnswered; }
    uint64_t StaleBusyFreed() const noexcept { return m_staleBusyFreed; }
    // Damaged headers rewritten at a drop request so far.
    uint64_t HeadersMended() const noexcept { return m_headersMended; }
    // Whether the reader's drop requests reach this port (its control object is open).
    bool AnswersDrops() const noexcept { return m_control && m_control->IsOpen(); }
    // Whether it carries out the reader's final reads.
    bool ReadsFinal() const noexcept { return AnswersDrops() && m_readsFinal; }
    // Final reads answered with their offset, and answered as given up, so far.
    uint64_t FinalsAnswered() const noexcept { return m_finalsAnswered; }
    uint64_t FinalsGivenUp() const noexcept { return m_finalsGivenUp; }
    // Whether a final read is under way (its request seen, its answer not yet given), and
    // whether it still settles (what the terminal gives counts as written before it).
    bool FinalReadUnderWay() const noexcept { return m_final != EFinal::kNone; }
    bool FinalReadSettling() const noexcept { return m_final == EFinal::kSettling; }
    uint64_t BytesSpilled() const { return m_spill.GetStoredBytes(); }
    uint64_t SpillLimit() const noexcept { return m_spillLimit; }
    const std::string& Message() const noexcept { return m_message; }
    // The last negative result of the ring (0 when none).
    int32_t RingError() const noexcept { return m_ringError; }

private:
    int Fail(int error, const std::string& what);
    // Appends bytes read from the terminal: into the ring while nothing waits in the spill,
    // the rest into the spill, what does not fit there is dropped.
    void Take(const uint8_t* data, size_t n);
    // Moves what the ring takes from the front of the spill.
    void MoveSpillToRing();
    // One ring write; the bytes taken (0 when full, busy or broken).
    size_t WriteRing(const uint8_t* data, size_t n);
    // Looks for a new drop request, then for a new final request.
    void LookForRequests();
    // Looks for a new drop request: drops the spill for it, and answers when it can.
    void AnswerDropRequest();
    // A read found the terminal empty (`dry`), or a pass of reads ended: ends the final
    // read's settle when it is due.
    void EndSettle(bool dry);
    // What a move from the spill says in the control object's held word around each piece:
    // nothing; the count of the final read's bytes still held (m_finalLeft before the call,
    // Moving); or the spill, a lower bound (Settling: the whole spill is the final read's).
    enum class EHeld {
        kNone,
        kFinalCount,
        kSettling,
    };
    // Moves from the front of the spill into the ring, at most `most` bytes; the number.
    uint64_t MoveFromSpill(uint64_t most, EHeld held = EHeld::kNone);
    // Answers the final read once its bytes are all in the ring, when the busy word can be
    // taken; or as given up when the ring's header is damaged.
    void TryAnswerFinal();
    void GiveUpFinal();
    // Answers the request whose drop is done, when the busy word can be taken.
    void TryAnswer();
    // At a drop request: rewrites a damaged header whole and empty, and says so. The
    // answer's offset, or -7 while a writer holds the busy word.
    int32_t MendForAnswer();
    // Says once that the ring's header is damaged (a write found it so).
    void SayDamage();
    // Watches a busy word that this port found taken; frees it once it is stale. Whether it
    // was freed now.
    bool WatchBusy();
    // The request watch's thread (see Sleeping above), from the request counters `seen`,
    // and its start and stop.
    void WatchRequests(uint64_t seen);
    void StartRequestWatch();
    void StopRequestWatch();
    // NextLookMs after a Pump that delivered `moved` bytes.
    void PlanNextLook(uint64_t moved);
    // The end words (RingControl.h): the run's bytes held that count, said; and the end of the
    // count once nothing more of the run comes from here, with `lost` bytes of it dropped.
    uint64_t CountedHeld() const;
    void SayEndHeld();
    void StopEndCount(uint64_t lost);

    std::unique_ptr<CSerialRingBuffer> m_ring;
    std::unique_ptr<CRingControl> m_control;
    CPublishedRing m_ringFile;
    nimbrel::platform::File m_master;
    nimbrel::platform::File m_slave;  // kept open so the port outlives the CAT program's opens
    std::string m_terminalPath;
    std::string m_linkTarget;  // what the link leads to: m_slave through /proc
    std::string m_linkPath;
    std::string m_folder;
    bool m_removeFolder = false;  // the folder goes when empty at the end
    CBufferFifo m_spill;
    uint64_t m_spillLimit = kDefaultSpillLimit;
    std::vector<uint8_t> m_piece;  // one read from the terminal, or one move from the spill
    uint64_t m_received = 0;
    uint64_t m_delivered = 0;
    uint64_t m_dropped = 0;
    uint64_t m_discarded = 0;
    uint64_t m_dropsAnswered = 0;
    uint64_t m_staleBusyFreed = 0;
    uint64_t m_headersMended = 0;
    CHeaderDamageWatch m_damageWatch;
    std::function<void(const std::string&)> m_notice;
    // Every byte taken from the terminal, from the first on, whose start is not known: the
    // command open at the stream's end once the readings agree (the seam of a cut).
    CKR2Framer m_framer{false};
    bool m_answerDue = false;  // the spill was dropped for m_dropFor, whose answer waits
    uint32_t m_dropFor = 0;
    bool m_answerBusy = false;  // the last try to answer found the busy word taken
    // The final read (see the top): the request under way, when it was seen (the port's
    // clock), and, while Moving, how many of the bytes written before it still wait in the
    // spill (at its front).
    enum class EFinal {
        kNone,
        kSettling,
        kMoving,
    };
    bool m_readsFinal = false;
    EFinal m_final = EFinal::kNone;
    uint32_t m_finalFor = 0;
    uint32_t m_finalSeenAt = 0;
    uint64_t m_finalLeft = 0;
    bool m_finalBusy = false;  // the last try to answer it found the busy word taken
    uint64_t m_finalsAnswered = 0;
    uint64_t m_finalsGivenUp = 0;
    CBusyWordWatch m_busyWatch;  // a busy word that this port's writes find taken
    int m_nextLookMs = 0;
    uint32_t m_longestSleepMs = kRequestLookMs;
    // The request watch: its thread sleeps on the control object and raises m_requestWake.
    nimbrel::platform::WakeSignal m_requestWake;
    std::thread m_requestWatch;
    std::atomic<bool> m_requestWatchStop{false};
    std::atomic<bool> m_requestWatchEnded{false};
    int32_t m_ringError = 0;
    std::string m_message;
    // The run the end words count for, and whether this port's bytes still count for it
    // (until its final read was answered or given up).
    uint32_t m_endRun = 0;
    bool m_endCounting = false;
    uint64_t m_endDropped = 0;
    bool m_writersStopped = false;
};
