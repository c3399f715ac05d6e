// The gateway's own serial reader ("Input from COM Port"): it reads a real serial port at
// 2400 baud, 8N1, and copies what arrives into the shared-memory ring, so the rest of the
// gateway cannot tell it from the virtual port.
//
// States, and what moves between them (every call runs on the user-interface thread):
//
//   Idle --SelectPort(p)--> Selected --PollComPort: open ok--> Open --device gone--> Lost
//                              ^   |--PollComPort: open fails--> OpenFailed (retried at
//                              |                                 every poll)
//                              +---- SelectPort(other or same after Lost) -----------+
//
// PollComPort with the port open reads at most 512 bytes that have arrived (it never
// waits) and writes them into the ring. Bytes the ring cannot take now (full, or another
// writer busy) are kept and offered again at the next poll before anything new is read, so
// nothing is lost; the device's own buffer holds what arrives meanwhile. A device that
// goes away ends the input with status Lost and says so once through the notice sink
// (StatusText; what was read from it still goes into the ring); it is not reopened until the
// user picks a port again, so an unplugged adapter costs no busy loop. Clearing "Input
// from COM Port" stops the polling and keeps the port open. While a final read waits for
// the end's bytes another port picked is opened only once the read is over.
//
// The end of a transcript (EndInput, at the Disconnect's OK) reads everything the device
// holds then into the ring (while the question was open nobody polled, and the device held
// what the CAT program wrote meanwhile), without waiting: it takes what the device holds
// now, and the looks that follow (EndLook, one per call of the dialog's look timer, every
// kEndLookMs) take what comes until the device stays empty for a moment, bounded by bytes
// and time; a device that was full, or gave a step's worth, is read on by the polls
// (EndStep) while it keeps bringing bytes, until two polls in a row find it empty: a writer
// held up by the full device brings the rest of what it wrote before the OK as the device is
// read, however much that is. The final read's own bounds (its time of reading, its time with
// nothing coming) end it otherwise (FinalReadOver), and only then is what the device still
// held a lower bound. What the ring cannot take at once is kept (at most one step ahead of
// the ring: the device holds the rest) and written by the polls that follow, as the parser
// frees the ring. The final read waits for those bytes (TakeEndWrittenTo, EndBytesKept and
// EndGoing tell the ring's source how far it must read, also during the looks) until
// FinalReadOver; what is still kept then is dropped, and the session counts it with what the
// read did not take. Bytes of the end that can never reach the ring (the port closed while it
// kept them) are counted by TakeEndLost, for the session's one count. From then until the
// next Connect (DropPending) polls still read the device, so that the framing of its stream
// stays in step, but drop what they read: it came after the end, and the next Connect would
// drop it anyway. Their number (never the bytes) is said through the notice sink at that
// Connect.
//
// A device that was full at the OK is watched on after its end's reading is over (a late
// watch), until the run has ended (StopLateWatch) and for at most kEndLateWatchMs: a writer
// held up by the full device that a busy machine did not let run within the two empty polls
// brings the rest of what it wrote before the OK only now. What arrives then may have been
// written before the OK, which the gateway cannot tell: it is counted by TakeEndLost (with
// why), so that the run ends "Not read" with that count, not as complete. The bound is the
// final read's own time with nothing coming (5 s): a writer that was not let run for longer
// than that would have had its read given up as well.
//
// "Empty for a moment" is kEndQuietLooks looks in a row that found nothing, kEndLookMs
// apart as the event loop runs them, not a span of wall time: a reader that did not run (a
// busy machine, a stopped process) has not seen the device stay empty, and on a busy machine
// the writer and the kernel's hand-over of bytes it already took get as much more time.
//
// What the end cannot know: a byte that reaches the device after the OK but before the
// device runs empty (a CAT program that goes on writing, or one held up by the device's
// full buffer) counts as written before the OK; a CAT program that pauses longer than the
// quiet looks (or is kept from running that long) has its later bytes counted as written
// after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/KR2Framing.h"
#include "platform/file_io.h"

enum class EComStatus {
    Idle,  // no port selected
    Selected,  // a port was picked; the next poll opens it
    Open,  // reading
    OpenFailed,  // the last open failed; the next poll tries again
    Lost,  // the device went away; waiting for the user to pick a port
};

class CComInput {
public:
    static constexpr unsigned kBaudRate = 2400;
    static constexpr size_t kReadPiece = 512;
    static constexpr size_t kBufferSize = 2048;
    // EndInput and the looks after it (EndLook, kEndLookMs apart) take what the device holds:
    // until kEndQuietLooks looks in a row, kEndQuietMs in all, found it empty (it hands bytes
    // that arrived over a moment later), at most kEndStepBytes, and, once it gives nothing at
    // a look, no longer than kEndMostMs of time watched in all (a writer that never pauses).
    // Time watched: a gap between two reads counts at most kEndGapMs (a reader that was not
    // let run did not watch the rest).
    // A device that gave kEndFullBytes or more (it was full: its writer may have been held
    // up by it) or kEndStepBytes is read on by the polls (EndStep), at most kEndStepBytes a
    // poll and no more than one step ahead of the ring, until kEndEmptyPolls polls in a row
    // find it empty (or the final read is over). A device that was full is then watched on
    // for at most kEndLateWatchMs (see the top).
    static constexpr uint64_t kEndStepBytes = uint64_t{64} << 10;
    static constexpr uint64_t kEndFullBytes = 4095;
    static constexpr uint32_t kEndQuietMs = 50;
    static constexpr uint32_t kEndQuietLooks = 5;
    static constexpr uint32_t kEndLookMs = kEndQuietMs / kEndQuietLooks;
    static constexpr uint32_t kEndMostMs = 1000;
    static constexpr uint32_t kEndGapMs = 20;
    static constexpr uint32_t kEndEmptyPolls = 2;
    static constexpr uint32_t kEndLateWatchMs = 5000;
    // The polls' gaps count at most this much of the late watch (two ticks of the sync timer).
    static constexpr uint32_t kEndPollGapMs = 250;

    CComInput() = default;
    ~CComInput();
    CComInput(const CComInput&) = delete;
    CComInput& operator=(const CComInput&) = delete;

    // Where the reader's one-line notices go (the gateway's log).
    void SetNoticeSink(std::function<void(const std::string&)> sink) { m_notice = std::move(sink); }

    // The "Input from COM Port" check box: polling on or off. The port stays open.
    void SetComInput(bool on) noexcept { m_comInput = on; }
    bool IsComInput() const noexcept { return m_comInput; }

    // The user picked a port (a device path; empty changes nothing). The next poll opens it
    // unless it is the port already open.
    void SelectPort(const std::string& devicePath);

    // One poll (every 125 ms while COM input is on): open the selected port when it is not
    // the open one, else move what arrived into `ring` (null or closed: nothing is read).
    // `hold`: the ring's reader is still making its clean start (CRingByteSource::Starting),
    // which drops what the ring holds up to a point not yet known; what is read is then kept,
    // as for a full ring, and written at the first poll after.
    void PollComPort(CSerialRingBuffer* ring, bool hold = false);

    // Connect starts clean: drops the bytes kept for the ring and what waits in the
    // device, so that nothing read before reaches the new transcript. That cut may fall
    // inside a command: its first bytes are then kept for the ring, so that the parser
    // finishes the command instead of reading its remaining bytes as text, unless the
    // bytes read after the cut show that the writer gave it up (a time code, KR2JoinCut:
    // they are then written alone). Every byte read since the port was opened is framed
    // (KR2Framing.h); the port may have been opened in the middle of a stream, so while the
    // readings from its first bytes still disagree no command is kept, and the bytes after
    // the cut are written as they come. What
    // waits in the device is read away, not purged: the cut must lie after the last byte
    // framed (a device that does not run dry in a few reads is purged, and the cut is left
    // unframed).
    void DropPending() noexcept;
    // Says how many bytes were dropped after the end since it was last said (none: nothing),
    // through the notice sink; DropPending says it too. For the program's end.
    void SayDroppedAfterEnd() noexcept;

    // The end of the transcript (the Disconnect's OK), before the ring source's
    // BeginFinalRead, so that the source's end lies after these bytes: reads what the device
    // holds now, never waiting (the looks follow, EndLook; see kEndStepBytes: a full device
    // is read on by the polls; a cut in time is said) and writes it into `ring` behind the
    // bytes kept for it. What the ring cannot take now (full, or `hold`, as for PollComPort)
    // stays kept, however much it is, and the next polls write it. A command cut at the last
    // Connect that the bytes after the cut have not judged when the end's reading is over is
    // written as the writer left it: the stream ends inside it. Once the end's
    // reading is over, until DropPending, PollComPort reads the device on and drops what it
    // reads, counted: the next DropPending says their number. A second call before
    // DropPending does nothing.
    void EndInput(CSerialRingBuffer* ring, bool hold = false) noexcept;
    // One of the end's quiet looks, while EndLooking (every kEndLookMs, from the event loop):
    // reads what the device holds now, never waiting, and writes it as EndInput does. Once
    // the looks are over the end goes on at the polls (EndStep) or is over; a notice says a
    // cut in time.
    void EndLook(CSerialRingBuffer* ring, bool hold = false) noexcept;
    // Whether the end still takes its quiet looks (EndLook); EndGoing meanwhile. The polls
    // then only write what is kept.
    bool EndLooking() const noexcept { return EndGoing() && m_endLooking; }
    // Whether EndInput was called since the last DropPending.
    bool InputEnded() const noexcept { return m_ended; }
    // Since EndInput and until FinalReadOver: the ring's write offset just after the last
    // bytes of the transcript written into it since the last call (negative: none since), so
    // that the caller counts the bytes before it while they all still wait; and the bytes of
    // the transcript still kept for the ring.
    int32_t TakeEndWrittenTo() noexcept;
    // While the end still reads the device (EndGoing), what waits in it counts as kept.
    uint64_t EndBytesKept() const noexcept;
    // Whether the looks or the polls still read the end from the device (see kEndFullBytes):
    // the final read is not over while they do.
    bool EndGoing() const noexcept { return m_ended && !m_endOver && m_endGoing; }
    // While the end still reads a device that was full at the OK (it gave kEndFullBytes or
    // more): its writer, held up by it, may have more than EndBytesKept counts, so a count
    // of what was not read that ends now is a lower bound.
    bool EndMayHoldMore() const noexcept { return EndGoing() && m_endTaken >= kEndFullBytes; }
    // Bytes of the transcript's end that the reader took, or its device held, that will never
    // reach the ring (the port closed while it kept them, a device that never ran empty, no
    // memory), since the last call; `exact` false when that is a lower bound; `why` the first
    // reason, in words for the log. Counted nowhere else.
    uint64_t TakeEndLost(bool* exact = nullptr, std::string* why = nullptr) noexcept;
    // The transcript's final read has ended: what is still kept for it is dropped. `counted`:
    // the session counted it among what the read did not take; otherwise the read ended at
    // the stream's end code, and their number is said here. From now on only bytes that came
    // after the end are read, and dropped (those of the late watch counted, see the top).
    void FinalReadOver(bool counted) noexcept;
    // Whether the device, full at the OK, is still watched after its end's reading (see the
    // top): the polls then go on reading it and count what arrives.
    bool WatchingLate() const noexcept { return m_lateWatch; }
    // The run has ended (its Disconnect, or the close's end): what arrives from now on came
    // after it, also where the end's reading is still to end.
    void StopLateWatch() noexcept {
        m_lateWatch = false;
        m_lateWatchBegun = true;
    }

    // Closes any open port (purged, modem lines dropped) and opens the selected one: 2400
    // baud, 8N1, raw, non-blocking, DTR and RTS raised where the device has them, both
    // directions purged. False, with the status OpenFailed and the errno kept, on failure.
    bool OpenComPort();

    EComStatus Status() const noexcept { return m_status; }
    // The errno behind OpenFailed or Lost (0 otherwise).
    int Error() const noexcept { return m_error; }
    // A one-line description of the state for the status display.
    std::u16string StatusText() const;

    const std::string& SelectedPath() const noexcept { return m_selectedPath; }
    const std::string& OpenedPath() const noexcept { return m_openedPath; }
    bool IsPortOpen() const noexcept { return m_port.IsOpen(); }
    // Bytes read from the port that still wait for room in the ring.
    size_t PendingBytes() const noexcept { return m_pending; }
    // Bytes moved into the ring since the port was opened.
    uint64_t BytesDelivered() const noexcept { return m_delivered; }
    // Bytes read and dropped since EndInput (they came after the end; not yet said).
    uint64_t BytesDroppedAfterEnd() const noexcept { return m_droppedAfterEnd; }

private:
    void ClosePort() noexcept;
    // One poll's reading of the end, while it goes on (see kEndFullBytes).
    void EndStep() noexcept;
    // EndInput's read of the device and each look's (`quiet`: a look that counts toward
    // kEndQuietLooks); ends the looks when their rule says so.
    void TakeEndLook(CSerialRingBuffer* ring, bool hold, bool quiet) noexcept;
    // Room in the buffer behind the kept bytes for `most` more; false without memory.
    bool MakeRoom(size_t most) noexcept;
    // MakeRoom for the end's bytes; without memory for them, what the device still holds is
    // counted as not read (CountEndLost), and false.
    bool MakeRoomForEnd(size_t most) noexcept;
    // What waits in the device now (0 when closed or unknown).
    uint64_t DeviceWaiting() const noexcept;
    void CountEndLost(uint64_t bytes, bool exact, const std::string& why) noexcept;
    // `got` bytes read and dropped after the end: those already counted as lost are not
    // counted again; during the late watch the rest are counted as lost too.
    void CountAfterEnd(uint64_t got) noexcept;
    // The end's reading of the device is over (m_endGoing cleared): a device that was full at
    // the OK is watched on (see the top).
    void BeginLateWatch() noexcept;
    // Offers the kept bytes to the ring; true when none are left.
    bool FlushPending(CSerialRingBuffer& ring);
    // Reads away what waits in the device, into the framer, counting it in `*drained`;
    // false when it did not run dry.
    bool DrainDevice(uint64_t* drained) noexcept;
    void Notice(const std::string& text);
    // Judges the cut's open command by the bytes read after the cut (m_buffer's pending
    // bytes); once decided, they are written with the command's first bytes ahead of them,
    // or alone. `streamEnds`: no byte comes after these, and a command still undecided is
    // kept as the writer left it.
    void JoinCut(bool streamEnds = false) noexcept;
    // Reads what arrived into m_buffer behind the kept bytes (at most `most`); false when the
    // device went away (the input is Lost).
    bool ReadDevice(size_t most, size_t* got) noexcept;

    bool m_comInput = false;
    nimbrel::platform::File m_port;
    std::string m_selectedPath;
    std::string m_openedPath;
    EComStatus m_status = EComStatus::Idle;
    int m_error = 0;
    // kBufferSize bytes; EndInput makes it larger for what the ring cannot take at once.
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kBufferSize);
    size_t m_pending = 0;  // bytes at the start of m_buffer not yet in the ring
    // Every byte read from the port since it was opened (it may be opened in the middle of
    // a stream: no known boundary).
    CKR2Framer m_read;
    // The first bytes of the command the last Connect's cut left open, while the bytes
    // after the cut cannot yet tell whether the writer finished it (m_joining).
    bool m_joining = false;
    uint8_t m_lead[kKR2LongestCommand] = {};
    uint32_t m_leadLength = 0;
    uint64_t m_delivered = 0;
    // EndInput was called: what arrives is dropped, and counted, until the next DropPending.
    bool m_ended = false;
    // The final read has ended (FinalReadOver), and where the end's last bytes went (not yet
    // taken by TakeEndWrittenTo).
    bool m_endOver = false;
    int32_t m_endWriteEnd = -1;
    uint64_t m_droppedAfterEnd = 0;
    // The end still reads the device: its looks (m_endLooking: what they took, how many in a
    // row found nothing, the time they watched and the last look), then the polls (EndStep:
    // how many in a row found nothing).
    bool m_endGoing = false;
    bool m_endLooking = false;
    uint64_t m_endTaken = 0;
    uint32_t m_endQuietLooks = 0;
    uint32_t m_endWatched = 0;
    uint32_t m_endLook = 0;
    uint32_t m_endEmptyPolls = 0;
    // The device gave kEndFullBytes or more at the end (it was full at the OK), and the late
    // watch (see the top): under way, since when, and the time it watched.
    bool m_endFull = false;
    bool m_lateWatch = false;
    bool m_lateWatchBegun = false;
    uint32_t m_lateLook = 0;
    uint32_t m_lateWatched = 0;
    // The end's bytes that never reach the ring (TakeEndLost), and of them those still in the
    // device, which the polls read and drop.
    uint64_t m_endLost = 0;
    bool m_endLostExact = true;
    std::string m_endLostWhy;
    uint64_t m_lostInDevice = 0;
    std::function<void(const std::string&)> m_notice;
};
