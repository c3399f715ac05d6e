// The sync pump: ticks, snapshots from the change log, messages, disconnect; see SyncPump.h.
#include "app/Cloud/SyncPump.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/Cloud/ChangeText.h"
#include "app/Cloud/WireMessages.h"
#include "platform/job_control.h"
#include "transport/rsync/rolling_sum.h"

namespace nimbrel::cloud {
namespace {

bool Elapsed(uint32_t now, uint32_t since, uint32_t ms) {
    return static_cast<uint32_t>(now - since) > ms;
}

// How many of the first bytes of `copy` the blocks of a complete signature stand for, block by
// block in their places, up to the first block whose sums differ from those bytes' (or that
// `copy` does not hold whole). *whole: every block matched and `copy` holds nothing more (the
// copy described is `copy`).
uint32_t SharedBlocks(const CDoubleChecksumTable& table, const uint8_t* copy, uint32_t length, bool* whole) {
    *whole = false;
    if (table.BlockSize() == 0) return 0;
    uint32_t shared = 0;
    uint32_t i = 0;
    CRollingSum weak;
    for (; i < table.EntryCount() && i < table.BlockCount(); ++i) {
        const uint32_t n = table.BlockLength(i);
        if (n == 0 || n > length - shared) break;
        const SDoubleChecksumEntry& e = table.Entry(i);
        if (e.weak != weak.Compute(copy + shared, n) || e.strong != SnapshotCrc(copy + shared, n)) break;
        shared += n;
    }
    *whole = i == table.BlockCount() && shared == length;
    return shared;
}

}  // namespace

CSyncPump::CSyncPump(CCloudLink* link, platform::IClock* clock)
    : m_link(link), m_clock(clock != nullptr ? clock : &platform::Clock()) {
    m_link->SetClient(this);
}

CSyncPump::~CSyncPump() {
    m_link->SetClient(nullptr);
}

ELinkStart CSyncPump::Connect(ISyncSource* source, const SCloudSettings& settings) {
    m_source = source;
    m_sequence = 1;
    m_lastSend = Now();
    m_lastDelta = m_lastSend;
    m_anyDelta = false;
    m_needFull = false;
    m_needResync = true;
    m_copy.clear();
    m_crcValid = false;
    m_counters = SCounters{};
    m_report.clear();
    m_undeliveredText.clear();
    m_copyEnd = SCopyEnd{};
    m_lacking.clear();
    m_notRead.clear();
    m_notReadReason.clear();
    m_startCopy.clear();
    m_confirmedFrom = kNoByte;
    m_loginFrom = kNoByte;
    m_fromLogin = 0;
    if (ReadWhole()) m_startCopy.swap(m_whole);
    const ELinkStart r = m_link->StartLink(settings);
    m_state = r == ELinkStart::Started ? EState::Running : EState::Stopped;
    return r;
}

std::u16string NotReadText(uint64_t bytes, bool exact, bool atClose) {
    const std::string text = std::string("Not read: the serial input did not hand over ") + (exact ? "" : "at least ") +
                             std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " written before the " +
                             (atClose ? "close" : "Disconnect") + ", so the last words are missing.";
    return std::u16string(text.begin(), text.end());
}

void CSyncPump::OnSyncTick() {
    switch (m_state) {
        case EState::Stopped: return;
        case EState::Delivering: DeliveringStep(); return;
        case EState::Disconnecting: DisconnectingStep(); return;
        case EState::Running:
        case EState::Reading: break;
    }
    m_passStart = Now();
    m_passContinues = platform::ContinueCount();
    if (m_source != nullptr) m_source->ParsePass();
    if (!m_link->SessionQuestionOpen()) DocumentStep(false);
    m_link->Poll(0);
    m_link->ApplyRetryRule();
    if (m_state == EState::Reading && (m_source == nullptr || m_source->FinalReadDone() || GiveUpReading()))
        EndReading();
}

bool CSyncPump::GiveUpReading() {
    const uint32_t now = Now();
    const uint32_t length = m_source->GetLength();
    const uint64_t progress = m_source->Progress();
    if (length != m_readLength || progress != m_readProgress) {
        m_readLength = length;
        m_readProgress = progress;
        m_lastMove = now;
        m_quietPasses = 0;
    } else {
        ++m_quietPasses;
    }
    // The wait for this pass counts at most kFinalReadGapMs; the pass itself (reading, building
    // the transcript, sending) counts whole, however slowly the machine ran it, unless the
    // process was continued during it: it was stopped for a time no clock tells apart, and the
    // pass counts at most kFinalReadGapMs as a gap does.
    uint32_t pass = now - m_passStart;
    if (platform::ContinueCount() != m_passContinues) pass = std::min(pass, kFinalReadGapMs);
    m_readWatched += std::min<uint32_t>(m_passStart - m_lastPass, kFinalReadGapMs) + pass;
    m_lastPass = now;
    if (m_readWatched >= kFinalReadLimitMs) {
        m_notReadReason = "the final read was given up: it had not ended after " +
                          std::to_string(kFinalReadLimitMs / 1000) + " s of reading";
        return true;
    }
    if (m_quietPasses >= kFinalReadQuietPasses && Elapsed(now, m_lastMove, kFinalReadQuietMs - 1)) {
        m_notReadReason =
            "the final read was given up: the serial input had not said it was done, and nothing came "
            "from it for " +
            std::to_string(kFinalReadQuietMs / 1000) + " s";
        return true;
    }
    return false;
}

void CSyncPump::DocumentStep(bool force) {
    // Nothing is built for nobody: the log keeps the changes until a connection is in.
    if (m_source == nullptr || !m_link->IsLoggedIn()) return;
    const uint32_t now = Now();
    if (m_needFull) {
        SendFull(now);
        return;
    }
    SChange change;
    uint32_t c = 0;
    // While more than kOnTheirWayMost bytes are on their way to the server (a server or a link
    // slower than the transcript grows), no newer message is built: the next one, once the
    // link has carried them, takes every change since. A slow link is then not sent the whole
    // file again with every large change, nor queued messages that later ones make useless.
    const bool linkKeepsUp = force || m_link->BytesOnTheirWay() <= kOnTheirWayMost;
    if ((force || Elapsed(now, m_lastSend, kSendGateMs)) && linkKeepsUp && TakeSnapshot(&change, &c)) {
        ESyncMode mode = ModeForSizeChange(c);
        mode = SettleMode(mode, change.newLength);
        m_message.Clear();
        bool sent = true;
        if (mode == MODE_DELTA) {
            m_session.Reset();
            (void)m_session.BuildSignature(nullptr, 0);
            sent = BuildDeltaMessage(&m_session, m_sequence + 1, m_copy.data(), static_cast<uint32_t>(m_copy.size()),
                                     &m_message, MSG_DELTA, &m_stream);
            if (sent) {
                m_link->SendToAll(m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
                ++m_counters.deltas;
            }
            m_lastDelta = now;
            m_anyDelta = true;
        } else {
            BuildChangeMessage(m_sequence + 1, CHANGE_NUMBER_ONE, change.offset, change.oldLength,
                               m_copy.data() + change.offset, change.newLength, &m_message);
            m_link->SendToAll(m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
            ++m_counters.changes;
            m_counters.changedBytes += change.newLength;
        }
        NoteMessage(change.offset, change.oldLength != 0 || change.newLength != 0);
        m_counters.messageBytes += static_cast<uint32_t>(m_message.GetLength());
        ++m_sequence;
        m_lastSend = now;
        return;
    }
    if (Elapsed(now, m_lastSend, kKeepAliveMs)) SendKeepAlive(now);
}

bool CSyncPump::CopyWholeFile(std::vector<uint8_t>* out) {
    const uint32_t n = m_source->GetLength();
    out->resize(n);
    if (n > 0 && !m_source->Read(0, out->data(), n)) return false;
    ++m_counters.resyncs;
    return true;
}

bool CSyncPump::TakeSnapshot(SChange* change, uint32_t* sizeChange) {
    const SSourceWindow w = m_source->DrainChanges();
    const uint64_t previousLength = m_copy.size();
    bool whole = m_needResync || w.kind == SSourceWindow::Kind::Resync;
    if (!whole && w.kind == SSourceWindow::Kind::Nothing) return false;
    if (!whole) {
        // A window must fit the copy and give the file's present length; else trust
        // nothing and copy the whole file.
        const uint64_t newLength = previousLength - w.oldLength + w.newLength;
        whole = uint64_t(w.offset) + w.oldLength > previousLength || newLength != m_source->GetLength();
    }
    if (whole) {
        if (!CopyWholeFile(&m_whole)) {
            m_needResync = true;
            return false;
        }
        *change = ChangeOfSnapshots(
            m_copy.data(), static_cast<uint32_t>(m_copy.size()), m_whole.data(), static_cast<uint32_t>(m_whole.size()),
            SChange{0, static_cast<uint32_t>(m_copy.size()), static_cast<uint32_t>(m_whole.size())}, false);
        m_copy.swap(m_whole);
        m_needResync = false;
    } else {
        m_window.resize(w.newLength);
        if (w.newLength > 0 && !m_source->Read(w.offset, m_window.data(), w.newLength)) {
            // The window is drained but its bytes are not here: the next snapshot is whole.
            m_needResync = true;
            return false;
        }
        *change = ChangeOfWindow(m_copy.data(), static_cast<uint32_t>(m_copy.size()),
                                 SChange{w.offset, w.oldLength, w.newLength}, m_window.data());
        // Apply the window to the copy: move the tail, then place the new bytes.
        const size_t tail = static_cast<size_t>(previousLength - w.offset - w.oldLength);
        if (w.newLength > w.oldLength) m_copy.resize(previousLength - w.oldLength + w.newLength);
        if (w.newLength != w.oldLength && tail > 0)
            std::memmove(m_copy.data() + w.offset + w.newLength, m_copy.data() + w.offset + w.oldLength, tail);
        if (w.newLength < w.oldLength) m_copy.resize(previousLength - w.oldLength + w.newLength);
        if (w.newLength > 0) std::memcpy(m_copy.data() + w.offset, m_window.data(), w.newLength);
    }
    m_crcValid = false;
    const uint64_t currentLength = m_copy.size();
    const uint64_t diff =
        currentLength > previousLength ? currentLength - previousLength : previousLength - currentLength;
    *sizeChange = diff == 0 ? 1 : static_cast<uint32_t>(diff);
    return true;
}

void CSyncPump::SendFull(uint32_t now) {
    // What the log holds is folded into the whole copy.
    (void)m_source->DrainChanges();
    if (!CopyWholeFile(&m_whole)) return;  // tried again next tick
    m_copy.swap(m_whole);
    // The whole copy replaces the server's: what it changed of the copy before begins where
    // the two first differ.
    const uint32_t offset = CommonPrefix(m_whole.data(), static_cast<uint32_t>(m_whole.size()), m_copy.data(),
                                         static_cast<uint32_t>(m_copy.size()));
    m_needResync = false;
    m_crcValid = false;
    m_session.Reset();
    (void)m_session.BuildSignature(nullptr, 0);
    m_message.Clear();
    const bool sent = BuildDeltaMessage(&m_session, m_sequence + 1, m_copy.data(), static_cast<uint32_t>(m_copy.size()),
                                        &m_message, MSG_DELTA, &m_stream);
    if (sent) {
        m_link->SendToAll(m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
        ++m_counters.deltas;
        m_counters.messageBytes += static_cast<uint32_t>(m_message.GetLength());
    }
    NoteMessage(offset, offset < std::max(m_whole.size(), m_copy.size()));
    m_needFull = false;
    ++m_sequence;
    m_lastSend = now;
    m_lastDelta = now;
    m_anyDelta = true;
}

uint32_t CSyncPump::CopyCrc() {
    if (!m_crcValid) {
        m_crc = SnapshotCrc(m_copy.data(), m_copy.size());
        m_crcValid = true;
    }
    return m_crc;
}

void CSyncPump::SendKeepAlive(uint32_t now) {
    const bool withCrc = !m_anyDelta || Elapsed(now, m_lastDelta, kCrcAfterDeltaMs);
    m_message.Clear();
    BuildKeepAliveMessage(m_sequence, withCrc, withCrc ? CopyCrc() : 0, &m_message);
    m_link->SendToAll(m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
    ++m_counters.keepalives;
    m_counters.messageBytes += static_cast<uint32_t>(m_message.GetLength());
    m_lastSend = now;
}

void CSyncPump::OnLoggedIn(int) {
    m_needFull = true;
}

void CSyncPump::OnChecksums(int connection, const uint8_t* signature, uint32_t length) {
    m_session.Reset();
    if (!m_session.ReadSignature(signature, length)) return;  // incomplete: no reply
    // The server's program describes the copy it holds: it confirms it as far as its blocks are
    // ours. The messages of earlier connections can no longer change it; those of this one that
    // were on their way may still, unless the copy described is ours whole (it read them all).
    const uint32_t login = m_link->Counters().logins;
    bool whole = false;
    m_confirmedFrom = SharedBlocks(m_session.Table(), m_copy.data(), static_cast<uint32_t>(m_copy.size()), &whole);
    if (login != m_fromLogin || whole) {
        m_loginFrom = kNoByte;
        m_fromLogin = login;
    }
    m_message.Clear();
    if (!BuildDeltaMessage(&m_session, m_sequence, m_copy.data(), static_cast<uint32_t>(m_copy.size()), &m_message,
                           MSG_DELTA_REPLY, &m_stream))
        return;
    m_link->SendToConnection(connection, m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
    ++m_counters.replies;
    // The reply makes the server's copy ours from where the two differ on (m_confirmedFrom);
    // ours does not change. The delta after login is not needed.
    m_needFull = false;
}

void CSyncPump::Disconnect(bool finalMessage) {
    if (m_state != EState::Running) return;
    m_finalMessage = finalMessage;
    m_goodbyeGivenUp = false;
    m_state = EState::Reading;
    m_readWatched = 0;
    m_lastPass = Now();
    m_lastMove = m_lastPass;
    m_quietPasses = 0;
    if (m_source != nullptr) {
        m_readLength = m_source->GetLength();
        m_readProgress = m_source->Progress();
        m_source->BeginFinalRead();
        // A source with nothing more to read ends the reading at once.
        m_source->ParsePass();
    }
    if (m_source == nullptr || m_source->FinalReadDone()) EndReading();
}

void CSyncPump::EndReading() {
    // A read given up by its bounds: what the parser took is written before anything is sent.
    if (m_source != nullptr && !m_source->FinalReadDone()) m_source->EndFinalRead();
    // What the read did not get is said whatever becomes of the rest.
    if (m_notReadReason.empty() && m_source != nullptr) m_notReadReason = m_source->FinalReadShortfall();
    if (!m_notReadReason.empty()) m_notRead = kNotReadAtEnd;
    m_deliverStart = Now();
    if (ShutdownLink()) return;
    m_lacking = WhatTheServerLacks();
    if (m_lacking.empty()) {
        FinishDisconnect();
        return;
    }
    if (!m_link->QueueOpen() || !m_link->IsRunning() || m_link->SessionQuestionOpen()) {
        // The server ended the session or refuses it: there is no one to deliver to.
        FinishUndelivered();
        return;
    }
    m_state = EState::Delivering;
    m_link->ConnectNow();
}

bool CSyncPump::BoundPassed() {
    return Elapsed(Now(), BoundStart(), kDeliverWaitMs - 1);
}

uint32_t CSyncPump::BoundStart() const {
    // The end of the final read, or the server's last acknowledgement after it while the first
    // goodbye is on its way. A goodbye given up sends the whole copy again, and that progress
    // does not move the bound: a server that reads everything and never confirms is not
    // delivered to for ever.
    uint32_t acknowledged = 0;
    if (!m_goodbyeGivenUp && m_link->LastAcknowledgement(&acknowledged) &&
        static_cast<int32_t>(acknowledged - m_deliverStart) > 0)
        return acknowledged;
    return m_deliverStart;
}

void CSyncPump::DisconnectingStep() {
    m_link->Poll(0);
    const COLSocketConnection* c = m_link->Connection(0);
    const bool closed = c == nullptr || c->state == CONN_CLOSED;
    // Everything left: tell the server so, and wait for it to end its side.
    if (!closed && !c->endSent && m_link->SendQueueEmpty(0)) m_link->EndSending(0);
    const ESessionEnd end = m_link->SessionEnd();
    if (end == ESessionEnd::Read) {
        FinishDisconnect();
        return;
    }
    // The goodbye's wait as the link judged it, on the reading of the clock that judged the
    // server's end: a clean end within the wait is never given up on a later reading.
    if (end == ESessionEnd::Open && !m_link->GoodbyeWaitOver() && !BoundPassed()) return;
    // The end is not known to have been read. The bound decides between another delivery
    // and the report.
    if (m_lacking.empty()) m_lacking = kNotConfirmedAtEnd;
    if (BoundPassed() || !m_link->IsRunning() || m_link->SessionQuestionOpen()) {
        FinishUndelivered();
        return;
    }
    m_deliverStart = BoundStart();
    m_goodbyeGivenUp = true;
    m_link->CloseConnection(0, true, false);
    m_link->RetryAfterDelay();
    m_state = EState::Delivering;
}

void CSyncPump::DeliveringStep() {
    m_link->Poll(0);
    m_link->ApplyRetryRule();
    if (ShutdownLink()) return;  // logged in: the copy whole and MSG_FINAL are on their way
    if (!m_link->IsRunning() || BoundPassed()) FinishUndelivered();
}

bool CSyncPump::NoWordsSinceConnect() {
    if (!ReadWhole()) return false;
    // The parser's first pass adds styles and an empty paragraph, no words: the text outside
    // the markup, spaces left out, is what it was.
    const auto text = [](const std::vector<uint8_t>& xml) {
        std::string t;
        bool inTag = false;
        for (const uint8_t c : xml) {
            if (c == '<') inTag = true;
            if (!inTag && c != ' ' && c != '\t' && c != '\r' && c != '\n') t.push_back(static_cast<char>(c));
            if (c == '>') inTag = false;
        }
        return t;
    };
    return text(m_whole) == text(m_startCopy);
}

std::u16string CSyncPump::WhatTheServerLacks() {
    if (m_source == nullptr) return {};
    // A run in which no word was written lacks nothing, whether or not a connection ever
    // logged in (a login the server refused, a wrong password, counts as one).
    if (NoWordsSinceConnect()) return {};
    const bool read = ReadWhole();
    if (m_link->Counters().logins == 0) return kNotDeliveredSinceConnect;
    // A connection was logged in and is lost: what was written since did not arrive, and
    // what was sent just before may not have.
    if (read && m_whole == m_copy) return kNotConfirmedBeforeLoss;
    return kNotDeliveredSinceLoss;
}

bool CSyncPump::ReadWhole() {
    if (m_source == nullptr) return false;
    const uint32_t n = m_source->GetLength();
    m_whole.resize(n);
    return n == 0 || m_source->Read(0, m_whole.data(), n);
}

void CSyncPump::FinishUndelivered() {
    // Whatever became of the end, a run in which no word was written has nothing to report.
    if (m_source != nullptr && NoWordsSinceConnect()) {
        FinishDisconnect();
        return;
    }
    m_report = m_lacking.empty() ? std::u16string(kNotDeliveredSinceLoss) : m_lacking;
    m_undeliveredText.clear();
    m_copyEnd = SCopyEnd{};
    if (ReadWhole()) {
        const uint32_t length = static_cast<uint32_t>(m_whole.size());
        // With no connection ever logged in, the server holds what it held at Connect.
        const uint32_t holds =
            m_link->Counters().logins == 0
                ? CommonPrefix(m_startCopy.data(), static_cast<uint32_t>(m_startCopy.size()), m_whole.data(), length)
                : ServerHolds();
        m_undeliveredText = TextFrom(m_whole.data(), length, holds);
        m_copyEnd = WhereTextEnds(m_whole.data(), length, holds, kCopyEndContextWords);
    }
    FinishDisconnect();
}

void CSyncPump::NoteMessage(uint32_t offset, bool changed) {
    const uint32_t login = m_link->Counters().logins;
    if (login != m_fromLogin) {
        m_confirmedFrom = std::min(m_confirmedFrom, m_loginFrom);
        m_loginFrom = kNoByte;
        m_fromLogin = login;
    }
    if (changed) m_loginFrom = std::min(m_loginFrom, offset);
}

uint32_t CSyncPump::ServerHolds() const {
    // The server's copy is the one its program last confirmed, changed by any number of the
    // messages sent since, in their order: each leaves the bytes before its offset as they were.
    const uint32_t holds = CommonPrefix(m_copy.data(), static_cast<uint32_t>(m_copy.size()), m_whole.data(),
                                        static_cast<uint32_t>(m_whole.size()));
    return std::min({holds, m_confirmedFrom, m_loginFrom});
}

void CSyncPump::Abandon() {
    switch (m_state) {
        case EState::Stopped: return;
        case EState::Running: FinishDisconnect(); return;
        case EState::Reading: {
            // The read is cut: what was written before the OK and not read yet is lost; what the
            // parser took is written first, so that the report's text holds it.
            const bool done = m_source != nullptr && m_source->FinalReadDone();
            m_notReadReason = done ? m_source->FinalReadShortfall() : "the program ended during the final read";
            if (!done && m_source != nullptr) m_source->EndFinalRead();
            if (!m_notReadReason.empty()) m_notRead = kNotReadAtEnd;
            // Ended before the final read: with no connection logged in, what the server lacks
            // is known as at any Disconnect; with one, the end never went.
            if (!m_link->HasOpenSession()) {
                m_lacking = WhatTheServerLacks();
                if (m_lacking.empty()) {
                    FinishDisconnect();
                    return;
                }
            }
        }
            [[fallthrough]];
        case EState::Disconnecting:
            // The end was on its way and is not known to have been read.
            if (m_lacking.empty()) m_lacking = kNotConfirmedAtEnd;
            FinishUndelivered();
            return;
        case EState::Delivering: FinishUndelivered(); return;
    }
}

bool CSyncPump::ShutdownLink() {
    if (!m_link->QueueOpen() || !m_link->IsRunning() || !m_link->HasOpenSession() || m_link->SessionQuestionOpen())
        return false;
    DocumentStep(true);  // what was typed since the last send goes first
    if (m_finalMessage) {
        m_message.Clear();
        BuildFinalMessage(m_sequence, CopyCrc(), &m_message);
        m_link->SendToConnection(0, m_message.GetData(), static_cast<uint32_t>(m_message.GetLength()));
    }
    m_link->BeginClosing(0);
    m_state = EState::Disconnecting;
    return true;
}

void CSyncPump::FinishDisconnect() {
    // The run is over: the queue goes with every connection, with no "lost" status.
    m_link->ShutdownQueue();
    m_link->ShowStatus(kStatusNoConnection, EStatusIcon::None);
    m_state = EState::Stopped;
    m_source = nullptr;
}

}  // namespace nimbrel::cloud
