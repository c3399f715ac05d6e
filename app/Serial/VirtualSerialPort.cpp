// The virtual serial port's driver for Linux; see VirtualSerialPort.h.
#include "app/Serial/VirtualSerialPort.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/clock.h"
#include "platform/device_scan.h"
#include "platform/random.h"
#include "platform/terminal.h"

namespace pf = nimbrel::platform;

namespace {

// One read from the terminal, and one move from the spill into the ring (a ring's worth).
constexpr size_t kPiece = 65536;
// Reads per Pump, so that one call is bounded while the terminal keeps filling.
constexpr int kReadsPerPump = 64;

std::string ErrorText(int e) {
    const char* d = ::strerrordesc_np(e);
    return d ? d : "unknown error";
}

// The folder for published ports: made if missing (0700), and it must be ours and closed
// to other accounts' writes, or discovery would not trust it either. `*made` tells whether
// this call made it.
int PrepareFolder(const std::string& folder, bool* made) {
    const int e = pf::MakeFolder(folder, 0700);
    if (e && e != EEXIST) return e;
    *made = e == 0;
    struct stat st {};
    if (const int s = pf::LinkStatus(folder, &st)) return s;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022)) return EACCES;
    return 0;
}

}  // namespace

CVirtualSerialPort::~CVirtualSerialPort() {
    StopRequestWatch();
    Unpublish();
}

int CVirtualSerialPort::Fail(int error, const std::string& what) {
    m_message = what + ": " + ErrorText(error);
    return error;
}

int CVirtualSerialPort::Start(const SOptions& options) {
    if (options.linkName.empty() || options.linkName.find('/') != std::string::npos || options.linkName[0] == '.') {
        return Fail(EINVAL, "bad port name \"" + options.linkName + "\"");
    }
    if (options.spillLimit > kMaxSpillLimit) return Fail(EINVAL, "the spill may hold at most 2 GiB");
    m_spillLimit = options.spillLimit;
    m_longestSleepMs = std::clamp(options.longestSleepMs, kLookMs, kLongestSleepLimitMs);
    m_piece.resize(kPiece);
    const std::string ringObject = CSerialRingBuffer::ObjectName(options.ring.name);
    m_ring = std::make_unique<CSerialRingBuffer>(kRingMappingSize, options.ring);
    if (const int32_t r = m_ring->Open()) {
        m_ringError = r;
        const int e = m_ring->SystemError() ? m_ring->SystemError() : EIO;
        if (m_ring->SystemError() == EMSGSIZE && m_ring->ExistingSize() != 0) {
            m_message = "cannot open the serial ring: " + RingSizeText(*m_ring);
            return EBUSY;
        }
        if (RingWasHeld(*m_ring)) {
            m_message = "cannot open the serial ring: " + RingHeldText(*m_ring);
            return EAGAIN;
        }
        return Fail(e, "cannot open the serial ring " + ringObject + " (" + std::to_string(r) + ")");
    }
    if (const int e = m_ring->Claim(ERingClaim::Port)) {
        if (e == EAGAIN) {
            m_message = "another virtual serial port already feeds the ring " + ringObject;
            return EBUSY;
        }
        return Fail(e, "cannot claim the serial ring " + ringObject);
    }
    // The reader's drop requests come through the control object; without one (a ring
    // name too long for it) the reader empties the ring itself, and this port still feeds.
    m_control = std::make_unique<CRingControl>(options.ring);
    if (m_control->Open() != 0 || m_control->AnnounceFeeder() != 0) m_control.reset();
    // Without the final-read lock (another program holds it) the port carries out drops
    // alone, and the reader ends its final reads at the ring's write offset.
    m_readsFinal = m_control && m_control->AnnounceFinalReads() == 0;
    // The end words belong with the final reads (a port without them keeps none, as one of
    // an earlier make): the run in force, its count carried on from what an earlier port
    // left (one that ended, or was killed, during it).
    if (m_readsFinal) {
        m_endRun = m_control->RequestCount();
        m_control->JoinEndCount(m_endRun);
        m_endCounting = true;
    }
    StartRequestWatch();

    if (const int e = pf::OpenPseudoTerminal(&m_master, &m_terminalPath)) return Fail(e, "cannot make a terminal");
    // Our own terminal-side descriptor keeps the port alive (and its settings) between the
    // CAT program's opens; raw, so every byte passes unchanged.
    if (const int e = m_slave.Open(m_terminalPath, O_RDWR | O_NOCTTY)) return Fail(e, "cannot open " + m_terminalPath);
    if (const int e = pf::MakeTerminalRaw(m_slave.Fd())) return Fail(e, "cannot set " + m_terminalPath + " raw");
    // The link leads to the terminal through this process's own descriptor, not through
    // its number: when this port ends, however it ends, the link leads nowhere, and a CAT
    // program that reopens it finds no port instead of the next terminal that gets the
    // number (another port, or a terminal of this account).
    if (const int e = pf::ProcessBoundPath(&m_slave, &m_linkTarget)) {
        if (e == EXDEV) {
            m_message = "cannot publish " + m_terminalPath + ": /proc does not show this process's descriptors";
            return e;
        }
        return Fail(e, "cannot publish " + m_terminalPath + " through /proc");
    }

    const std::string defaultFolder = pf::DefaultPublishedPortFolder();
    const std::string folder = options.folder.empty() ? defaultFolder : options.folder;
    const std::string link = folder + "/" + options.linkName;
    // The ring file first: it is the claim on the name, so a second driver stops before it
    // touches the first one's link. Once it is there the folder is not empty, so an ending
    // port that removes the empty folder can do so only before: then make it again.
    int published = ENOENT;
    for (int attempt = 0; attempt < 4 && published == ENOENT; ++attempt) {
        bool made = false;
        if (const int e = PrepareFolder(folder, &made)) return Fail(e, "cannot use the folder " + folder);
        // A folder we made goes again when we end and it is empty; so does the default
        // folder, which belongs to no one else (another port still publishing keeps it).
        m_folder = folder;
        m_removeFolder = m_removeFolder || made || folder == defaultFolder;
        published = m_ringFile.Publish(link, options.ring.name);
    }
    if (published == EBUSY) {
        m_message = "another virtual serial port already publishes " + link;
        return EBUSY;
    }
    if (published) return Fail(published, "cannot publish the ring of " + link);
    // Publish atomically: a new link under a hidden name, renamed over any leftover.
    uint8_t rnd[6];
    if (!pf::RandomBytes(rnd, sizeof rnd)) return Fail(EIO, "no random bytes");
    std::string temp = folder + "/." + options.linkName + ".";
    for (uint8_t b : rnd) temp += static_cast<char>('a' + b % 26);
    if (const int e = pf::MakeLink(m_linkTarget, temp)) return Fail(e, "cannot make the link " + temp);
    if (const int e = pf::RenameFile(temp, link)) {
        (void)pf::RemoveFile(temp);
        return Fail(e, "cannot publish " + link);
    }
    m_linkPath = link;
    m_message.clear();
    return 0;
}

bool CVirtualSerialPort::WatchBusy() {
    if (m_busyWatch.Look(*m_ring, pf::Clock().TickCount()) < kStaleBusyMs) return false;
    // Set all along, and nothing written: no live writer holds it (this port holds the
    // port claim, and a writer holds the word only for the time of one copy).
    const bool freed = m_ring->ClearStaleBusy();
    if (freed) ++m_staleBusyFreed;
    m_busyWatch.Reset();
    return freed;
}

void CVirtualSerialPort::LookForRequests() {
    // The drop first: of a drop and a final read raised since the last look, the drop was
    // raised first (a Connect, then its Disconnect), or the final read belongs to a session
    // that has ended and has nobody left to read it (its answer is then harmless).
    AnswerDropRequest();
    uint32_t request = 0;
    if (!m_readsFinal || !m_control->TakeFinalRequest(&request)) return;
    if (m_final != EFinal::kNone && m_finalFor == request) return;
    // A new request; one that comes while another is under way restarts the settle, and
    // everything taken so far was written before it as well.
    m_final = EFinal::kSettling;
    m_finalFor = request;
    m_finalSeenAt = pf::Clock().TickCount();
    m_finalBusy = false;
    // At least the spill is held (what the terminal still gives is counted once it settles),
    // so that a port that ends while it settles leaves a lower bound.
    m_control->SetFinalHeld(m_spill.GetStoredBytes(), false);
    SayEndHeld();
}

void CVirtualSerialPort::EndSettle(bool dry) {
    if (m_final != EFinal::kSettling) return;
    const uint32_t since = pf::Clock().TickCount() - m_finalSeenAt;
    if (since < (dry ? kFinalSettleMs : kFinalSettleMostMs)) return;
    // Everything taken so far was written before the request: what of it waits in the
    // spill goes into the ring, and nothing after it until the answer.
    m_final = EFinal::kMoving;
    m_finalLeft = m_spill.GetStoredBytes();
    m_control->SetFinalHeld(m_finalLeft);
    SayEndHeld();
}

void CVirtualSerialPort::TryAnswerFinal() {
    // Read holding the busy word: just after the final read's last byte (this port wrote
    // nothing since), and after any other writer's bytes in flight.
    int32_t point = m_ring->WritePoint();
    if (point == kRingBusy && WatchBusy()) point = m_ring->WritePoint();
    m_finalBusy = point == kRingBusy;
    if (m_finalBusy) return;
    m_busyWatch.Reset();
    if (point < 0) {
        // A damaged header (or a ring that is not open): no offset to give.
        m_ringError = point;
        GiveUpFinal();
        return;
    }
    m_control->AnswerFinal(m_finalFor, point);
    m_final = EFinal::kNone;
    ++m_finalsAnswered;
    // The run's bytes are all in the ring; what comes now is not the run's.
    StopEndCount(0);
}

void CVirtualSerialPort::GiveUpFinal() {
    // The final read's bytes still held never reach the ring as the run's: lost (a drop
    // request that overtook the read begins a new count just after).
    const uint64_t left = m_final == EFinal::kMoving ? m_finalLeft : m_spill.GetStoredBytes();
    m_control->AnswerFinal(m_finalFor, CRingControl::kFinalGivenUp);
    m_final = EFinal::kNone;
    m_finalBusy = false;
    ++m_finalsGivenUp;
    StopEndCount(left);
}

uint64_t CVirtualSerialPort::CountedHeld() const {
    if (!m_endCounting) return 0;
    return m_final == EFinal::kMoving ? m_finalLeft : m_spill.GetStoredBytes();
}

void CVirtualSerialPort::SayEndHeld() {
    // Once the settle ended, no byte of the run waits in the terminal any more.
    if (m_control && m_endCounting) m_control->SetEndHeld(CountedHeld(), m_final == EFinal::kMoving);
}

void CVirtualSerialPort::StopEndCount(uint64_t lost) {
    if (!m_control || !m_endCounting) return;
    m_control->AddEndLost(lost);
    m_control->SetEndHeld(0, true);
    m_endCounting = false;
}

int CVirtualSerialPort::StopWriters() {
    if (!m_slave.IsOpen()) return EBADF;
    const int e = pf::StopTerminalWriters(m_slave.Fd());
    m_writersStopped = e == 0;
    return e;
}

uint64_t CVirtualSerialPort::End() {
    if (!m_master.IsOpen()) return 0;
    // What the terminal still holds was written before the end: read, and dropped with the
    // spill.
    uint64_t terminal = 0;
    for (int turn = 0; turn < kReadsPerPump; ++turn) {
        size_t got = 0;
        if (pf::ReadAvailable(m_master.Fd(), m_piece.data(), m_piece.size(), &got) != 0 || got == 0) break;
        m_received += got;
        terminal += got;
    }
    // Of these only the run's count: after a final read's settle ended, the terminal's bytes
    // and the spill's beyond the final read's came after its request.
    const uint64_t counted = CountedHeld() + (m_endCounting && m_final != EFinal::kMoving ? terminal : 0);
    const uint64_t lost = m_spill.GetStoredBytes() + terminal;
    m_spill.Consume(m_spill.GetStoredBytes());
    m_endDropped += lost;
    if (m_readsFinal) m_control->SayEnd(m_endCounting ? counted : 0, m_writersStopped || !m_endCounting);
    m_endCounting = false;
    return lost;
}

void CVirtualSerialPort::AnswerDropRequest() {
    uint32_t request = 0;
    if (m_control && m_control->TakeRequest(&request) && (!m_answerDue || m_dropFor != request)) {
        // A final read under way belongs to a session the new one replaces: given up, its
        // bytes in the spill dropped with the rest.
        if (m_final != EFinal::kNone) GiveUpFinal();
        // Everything read so far was read before the request was seen: dropped, and counted
        // apart from bytes a full spill drops. Bytes read from now on are new (they may
        // well be the first of the new transcript): they wait in the spill until the answer.
        m_discarded += m_spill.GetStoredBytes();
        m_spill.Consume(m_spill.GetStoredBytes());
        // A new run's count; the run this port already counts for (it started while the
        // request waited) goes on, without the bytes dropped now (they came before it).
        if (m_readsFinal && request != m_endRun) {
            m_endRun = request;
            m_control->JoinEndCount(request);
        }
        m_endCounting = m_readsFinal;
        SayEndHeld();
        m_answerDue = true;
        m_dropFor = request;
        // The command the cut leaves open, for the reader to finish it; before the answer.
        uint8_t open[kKR2LongestCommand];
        const uint32_t length = m_framer.OpenCommand(open);
        m_control->SetSeam(request, open, length);
    }
    if (m_answerDue) TryAnswer();
}

void CVirtualSerialPort::TryAnswer() {
    // The drop takes effect at the write offset, read holding the busy word, so that a
    // writer halfway through its copy has finished: its bytes lie before the offset. This
    // port has written nothing since the drop, so what the reader finds after it is new.
    int32_t point = m_ring->WritePoint();
    // Taken: by a live writer for a moment (answered at a later look), or by one that ended
    // inside its write; freed once stale, and then answered at once, before this port
    // writes anything.
    if (point == kRingBusy && WatchBusy()) point = m_ring->WritePoint();
    if (point == kRingOutOfRange) point = MendForAnswer();
    m_answerBusy = point == kRingBusy;
    if (m_answerBusy) return;
    m_busyWatch.Reset();
    if (point < 0) {
        // The ring is not open: no answer; the reader empties the ring itself after a while.
        m_ringError = point;
        return;
    }
    m_control->Answer(m_dropFor, point);
    m_answerDue = false;
    ++m_dropsAnswered;
}

int32_t CVirtualSerialPort::MendForAnswer() {
    std::string fault;
    const int32_t point = m_ring->MendHeader(&fault);
    if (!fault.empty()) {
        ++m_headersMended;
        m_damageWatch.Reset();
        if (m_notice) {
            m_notice("the ring's damaged header (" + fault +
                     ") is rewritten whole and empty at the gateway's request for a clean start");
        }
    }
    return point;
}

void CVirtualSerialPort::SayDamage() {
    const std::string fault = m_damageWatch.Look(*m_ring);
    if (!fault.empty() && m_notice) {
        m_notice("the ring's header is damaged (" + fault +
                 "); input waits here until the gateway's next Connect, which repairs the header and drops what "
                 "waited");
    }
}

size_t CVirtualSerialPort::WriteRing(const uint8_t* data, size_t n) {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
    int32_t w = m_ring->Write(count, data);
    // Taken: watched, and written at once when it was stale and is freed now.
    if (w == kRingBusy && WatchBusy()) w = m_ring->Write(count, data);
    if (w != kRingBusy) m_busyWatch.Reset();
    if (w <= 0) {
        // Full or another writer busy: the bytes wait in the spill. A damaged header is said
        // once, and the bytes wait for it to be mended (the gateway's next clean start).
        if (w < 0) m_ringError = w;
        if (w == kRingOutOfRange) SayDamage();
        return 0;
    }
    m_damageWatch.Reset();
    m_delivered += static_cast<uint64_t>(w);
    return static_cast<size_t>(w);
}

uint64_t CVirtualSerialPort::MoveFromSpill(uint64_t most, EHeld held) {
    uint64_t moved = 0;
    // Bounded: every turn moves bytes or ends the loop.
    while (moved < most) {
        const uint32_t waiting = static_cast<uint32_t>(std::min<uint64_t>(m_spill.GetStoredBytes(), most - moved));
        if (waiting == 0) break;
        // No more than the ring has room for is copied out of the spill; a full ring (the
        // usual state while nobody reads) costs one look at its offsets.
        const int32_t room = m_ring->GetFreeSpace();
        if (room == 0) break;
        const uint32_t piece = room > 0 ? std::min<uint32_t>(static_cast<uint32_t>(room), kPiece) : kPiece;
        const uint32_t n = m_spill.Read(m_piece.data(), std::min<uint32_t>(waiting, piece), false);
        // The final read's bytes: what is still held after this piece, a lower bound while it
        // moves, then the count. While the final read settles the whole spill is the final
        // read's, and what the terminal still holds is not counted yet: a lower bound
        // throughout, never one that counts a piece already in the ring.
        if (held == EHeld::kFinalCount) m_control->SetFinalHeld(m_finalLeft - moved - n, false);
        if (held == EHeld::kSettling) m_control->SetFinalHeld(m_spill.GetStoredBytes() - n, false);
        // The end words the same way: a lower bound while the piece is on its way.
        const uint64_t counted = held == EHeld::kFinalCount ? m_finalLeft - moved : CountedHeld();
        const bool endWords = m_control && m_endCounting;
        if (endWords) m_control->SetEndHeld(counted - std::min<uint64_t>(counted, n), false);
        const size_t taken = WriteRing(m_piece.data(), n);
        if (held == EHeld::kFinalCount) m_control->SetFinalHeld(m_finalLeft - moved - taken);
        m_spill.Consume(static_cast<uint32_t>(taken));
        if (held == EHeld::kSettling) m_control->SetFinalHeld(m_spill.GetStoredBytes(), false);
        if (endWords) m_control->SetEndHeld(counted - std::min<uint64_t>(counted, taken), held == EHeld::kFinalCount);
        if (taken == 0) break;
        moved += taken;
    }
    return moved;
}

void CVirtualSerialPort::MoveSpillToRing() {
    // Nothing enters the ring between a drop and its answer.
    if (m_answerDue) return;
    if (m_final == EFinal::kMoving) {
        // The final read's bytes, and nothing after them until its answer.
        m_finalLeft -= MoveFromSpill(m_finalLeft, EHeld::kFinalCount);
        if (m_finalLeft == 0) {
            TryAnswerFinal();
        } else if (!m_ring->HeaderFault().empty()) {
            // They cannot go in until a clean start rewrites the header, which drops them.
            GiveUpFinal();
        }
        if (m_final != EFinal::kNone) return;
    }
    (void)MoveFromSpill(UINT64_MAX, m_final == EFinal::kSettling ? EHeld::kSettling : EHeld::kNone);
}

void CVirtualSerialPort::Take(const uint8_t* data, size_t n) {
    m_received += n;
    m_framer.Take(data, n);
    // Nothing may overtake the spill: the ring gets new bytes only when the spill is empty,
    // none between a drop and its answer, and none after a final read's bytes until its
    // answer.
    const bool direct = !m_answerDue && m_final != EFinal::kMoving && m_spill.GetStoredBytes() == 0;
    size_t done = direct ? WriteRing(data, n) : 0;
    const size_t rest = n - done;
    const uint64_t room = m_spillLimit - std::min<uint64_t>(m_spillLimit, m_spill.GetStoredBytes());
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(rest, room));
    try {
        if (keep > 0 && m_spill.Write(data + done, static_cast<uint32_t>(keep))) done += keep;
    } catch (const std::exception&) {
        // No memory for the spill: these bytes are dropped like bytes past its bound.
    }
    m_dropped += n - done;
    // Dropped for good; once a final read's settle ended, they came after its request.
    if (m_control && m_endCounting && m_final != EFinal::kMoving) m_control->AddEndLost(n - done);
    SayEndHeld();
    // While the final read settles, what it took so far waits in the spill (or went into the
    // ring): the held word follows the spill, a lower bound until the settle ends.
    if (m_final == EFinal::kSettling) m_control->SetFinalHeld(m_spill.GetStoredBytes(), false);
}

int CVirtualSerialPort::Pump(bool* held) {
    *held = false;
    if (!m_master.IsOpen() || !m_ring) return EBADF;
    const uint64_t delivered = m_delivered;
    (void)m_requestWake.Clear();
    LookForRequests();
    MoveSpillToRing();
    bool dry = false;
    for (int turn = 0; turn < kReadsPerPump && !dry; ++turn) {
        size_t got = 0;
        if (const int e = pf::ReadAvailable(m_master.Fd(), m_piece.data(), m_piece.size(), &got)) {
            return Fail(e, "cannot read " + m_terminalPath);
        }
        dry = got == 0;
        if (dry) break;
        // A drop request raised while these bytes were read may have come before some of
        // them: it takes effect first, so that they count as new. A final request seen here
        // counts them as written before it: they were in the terminal at its look.
        LookForRequests();
        Take(m_piece.data(), got);
    }
    // The settle ends at a read that found the terminal empty, or after the most at the end
    // of a pass that never did; the bytes it counts then move, and the answer follows them.
    EndSettle(dry);
    MoveSpillToRing();
    *held = m_spill.GetStoredBytes() != 0;
    PlanNextLook(m_delivered - delivered);
    return 0;
}

void CVirtualSerialPort::PlanNextLook(uint64_t moved) {
    const bool waiting = m_answerDue || m_final != EFinal::kNone || m_spill.GetStoredBytes() != 0;
    if (!waiting) {
        // Nothing to do until the terminal or a request wakes the loop; without the request
        // watch a request is looked for now and then.
        m_nextLookMs = m_control && !m_requestWake.IsOpen() ? static_cast<int>(m_longestSleepMs) : -1;
        return;
    }
    // The busy word is watched (stale after kStaleBusyMs, a live writer's hold ends at
    // once), a final read settles, or the spill's bytes move: look again soon.
    const bool settling = m_final == EFinal::kSettling;
    if ((m_answerDue && m_answerBusy) || m_finalBusy || settling || moved > 0 || m_busyWatch.Watching()) {
        m_nextLookMs = static_cast<int>(kLookMs);
        return;
    }
    // Bytes wait for room that nobody makes (no reader, or a broken header): each look
    // waits twice as long as the last, up to the longest sleep.
    m_nextLookMs = std::clamp(m_nextLookMs * 2, static_cast<int>(kLookMs), static_cast<int>(m_longestSleepMs));
}

void CVirtualSerialPort::StartRequestWatch() {
    if (!m_control || m_requestWake.Open() != 0) return;
    m_requestWatchStop = false;
    m_requestWatchEnded = false;
    try {
        // The counter as it stands now, not when the thread gets to run: a request raised
        // in between must wake the loop too (the loop's first pass sees earlier ones).
        m_requestWatch = std::thread(&CVirtualSerialPort::WatchRequests, this, m_control->RequestCounts());
    } catch (const std::exception&) {
        // No thread: the loop looks for requests every kRequestLookMs instead.
        m_requestWake = pf::WakeSignal();
    }
}

void CVirtualSerialPort::WatchRequests(uint64_t seen) {
    // Named, so that its wake-ups can be told from other threads' (a test counts them).
    (void)::pthread_setname_np(::pthread_self(), kRequestWatchName);
    while (!m_requestWatchStop.load(std::memory_order_acquire)) {
        const uint64_t now = m_control->WaitForRequests(seen, m_longestSleepMs);
        if (now != seen) {
            seen = now;
            m_requestWake.Raise();
        }
    }
    m_requestWatchEnded.store(true, std::memory_order_release);
}

void CVirtualSerialPort::StopRequestWatch() {
    if (!m_requestWatch.joinable()) return;
    m_requestWatchStop.store(true, std::memory_order_release);
    // The thread may have looked at the flag just before it went to sleep: wake it until it
    // has ended (its sleep ends by itself after the longest sleep at the latest).
    const uint32_t start = pf::SystemClock().TickCount();
    while (!m_requestWatchEnded.load(std::memory_order_acquire) &&
           pf::SystemClock().TickCount() - start < 2 * m_longestSleepMs) {
        m_control->WakeWaiters();
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    m_requestWatch.join();
}

int CVirtualSerialPort::Unpublish() {
    int result = 0;
    if (!m_linkPath.empty()) {
        std::string target;
        int e = pf::ReadLinkTarget(m_linkPath, &target);
        // Only our own link goes: another run may have published the name since.
        if (e == 0 && target == m_linkTarget)
            e = pf::RemoveFile(m_linkPath);
        else if (e == ENOENT)
            e = 0;
        m_linkPath.clear();
        result = e;
    }
    if (const int e = m_ringFile.Withdraw(); e && !result) result = e;
    if (m_removeFolder) {
        // Only an empty folder goes; one that still holds another port's link stays.
        const int e = pf::RemoveFolder(m_folder);
        if (e && e != ENOTEMPTY && e != EEXIST && e != ENOENT && !result) result = e;
        m_removeFolder = false;
    }
    return result;
}
