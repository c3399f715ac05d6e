// The gateway's cloud session (see CloudSession.h).
#include "app/Main/CloudSession.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Cloud/TranscriptSyncSource.h"
#include "app/Settings/AppSettings.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KRProtocol.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace nimbrel::app {

CCloudSession::CCloudSession(SRingSettings ring, platform::IClock* clock)
    : m_ringSettings(std::move(ring)), m_link(clock), m_pump(&m_link, clock), m_clock(clock) {
    m_link.SetClient(&m_pump);
    // What gateways that were killed left in the temporary folder goes at the start.
    (void)CCorvaneDoc::RemoveEndedTranscriptFiles();
}

CCloudSession::~CCloudSession() {
    Close();
}

cloud::ELinkStart CCloudSession::Connect(const cloud::SCloudSettings& settings) {
    Close();
    m_undeliveredReported = false;
    m_endedForClose = false;
    m_finalBytesLeft = 0;
    m_finalBytesExact = true;
    m_comLost = 0;
    m_comLostExact = true;
    m_comLostWhy.clear();
    m_ring = std::make_unique<CSerialRingBuffer>(kRingMappingSize, m_ringSettings);
    if (m_ring->Open() != 0) {
        m_link.ShowStatus(RingFailureText(*m_ring), cloud::EStatusIcon::None);
        m_ring.reset();
        return cloud::ELinkStart::Failed;
    }
    // The control object carries the request for a clean start to the virtual port; a
    // ring without one (an unusable name) is emptied by the parser as before.
    m_control = std::make_unique<CRingControl>(m_ringSettings);
    if (m_control->Open() != 0) m_control.reset();
    m_input = std::make_unique<CRingByteSource>(m_ring.get(), m_control.get(), m_clock);
    m_input->SetNoticeSink([this](const std::string& text) { LogLine("serial ring: " + text); });
    m_parser = std::make_unique<CKRProtocolKR2>(m_input.get());
    m_document = std::make_unique<CCorvaneDoc>();
    if (!m_document->OnNewDocument()) {
        char text[96];
        std::snprintf(text, sizeof text, "Cannot Start Halvora Cloud Connection.  Error %d",
                      m_document->GetErrorNumber());
        m_link.ShowStatus(platform::AsciiToUtf16(text), cloud::EStatusIcon::None);
        Close();
        return cloud::ELinkStart::Failed;
    }
    m_parser->AttachDocument(m_document.get());
    m_source = std::make_unique<cloud::CTranscriptSyncSource>(m_document.get(), m_parser.get());
    const cloud::ELinkStart started = m_pump.Connect(m_source.get(), settings);
    if (started != cloud::ELinkStart::Started) DropParser();
    return started;
}

void CCloudSession::NoteFinalReadEnd(bool wasReading) {
    if (!wasReading || IsReading() || m_input == nullptr) return;
    // A read that ended at the stream's end code is complete: what the source holds after it
    // came after the end.
    if (m_pump.NotReadReport().empty()) return;
    // What the input still held, and what the parser took of a command whose bytes never all
    // came (its last pass wrote everything else it took).
    m_finalBytesLeft = m_input->FinalBytesLeft() + (m_parser != nullptr ? m_parser->GetBufferedCount() : 0);
    m_finalBytesExact = m_input->FinalBytesExact();
}

uint64_t CCloudSession::NotReadBytes(bool* exact) const {
    if (exact != nullptr) *exact = m_finalBytesExact && m_comLostExact;
    return m_finalBytesLeft + m_comLost;
}

void CCloudSession::CountNotRead(uint64_t bytes, bool exact, const std::string& why) {
    if (bytes == 0) return;
    m_comLost += bytes;
    m_comLostExact = m_comLostExact && exact;
    if (m_comLostWhy.empty()) m_comLostWhy = why;
}

std::u16string CCloudSession::NotReadReport() const {
    if (IsReading()) return {};
    bool exact = true;
    const uint64_t bytes = NotReadBytes(&exact);
    if (bytes > 0) return cloud::NotReadText(bytes, exact, m_endedForClose);
    // Nothing counted: said only where the count is not known to be whole.
    if (exact || m_pump.NotReadReport().empty()) return {};
    return m_endedForClose ? cloud::kNotReadAtClose : m_pump.NotReadReport();
}

std::string CCloudSession::NameTheEnd(std::string text) const {
    // The input's words name the Disconnect's OK as the moment the run's end began; a close's
    // end began at the close.
    if (!m_endedForClose) return text;
    for (const std::string_view name :
         {std::string_view("the Disconnect's OK"), std::string_view("the Disconnect"), std::string_view("the OK")}) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), "the close");
    }
    return text;
}

void CCloudSession::OnSyncTick() {
    ++m_ticks;
    const bool reading = IsReading();
    m_pump.OnSyncTick();
    NoteFinalReadEnd(reading);
    if (m_pump.State() == cloud::CSyncPump::EState::Stopped && m_source != nullptr) DropParser();
    ReportFailure();
    ReportUndelivered();
}

void CCloudSession::ReportUndelivered() {
    const std::u16string& report = m_pump.UndeliveredReport();
    const std::u16string notRead = NotReadReport();
    if ((report.empty() && notRead.empty()) || m_undeliveredReported) return;
    // The pump sets both reports together, as the run ends.
    if (m_pump.State() != cloud::CSyncPump::EState::Stopped) return;
    m_undeliveredReported = true;
    m_serverMayLack = true;
    if (!notRead.empty()) {
        bool exact = true;
        const uint64_t bytes = NotReadBytes(&exact);
        LogLine("serial input: " + platform::Utf16ToUtf8(notRead));
        std::string why = m_pump.NotReadReason();
        if (why.empty()) why = m_comLostWhy;
        if (!why.empty()) LogLine("serial input: " + NameTheEnd(why));
        if (bytes > 0) {
            std::string count = (exact ? "" : "at least ") + std::to_string(bytes) + " bytes written before " +
                                (m_endedForClose ? "the close" : "the Disconnect's OK") +
                                " were not handed to the transcript";
            if (m_comLost > 0 && m_finalBytesLeft > 0) {
                count += " (" + std::to_string(m_comLost) + " of them at the COM port)";
            }
            LogLine("serial input: " + count);
        }
    }
    if (report.empty()) return;
    LogLine("cloud link: " + platform::Utf16ToUtf8(report));
    // Where the server's copy may end, and the transcript kept in a file that outlives the
    // program: the words from there on are in that file.
    const cloud::SCopyEnd& from = m_pump.UndeliveredFrom();
    if (from.word > 0) {
        LogLine("cloud link: the server's copy may lack the transcript from word " + std::to_string(from.word) +
                " on: " + (from.before.empty() ? std::string() : "after \"" + from.before + "\", ") + "from \"" +
                from.from + "\"");
    }
    std::string why;
    const std::string kept = KeepTranscript(&why);
    if (!kept.empty()) {
        LogLine("cloud link: the whole transcript is kept in " + kept);
        return;
    }
    // Not kept: the text itself is the only copy left.
    LogLine("cloud link: the transcript could not be kept in a file (" + why +
            "); the text the server may lack is in these paragraphs:\n" + m_pump.UndeliveredText());
}

std::string CCloudSession::KeptTranscriptFolder() {
    return UserFolder("XDG_DATA_HOME", ".local/share");
}

std::string CCloudSession::KeepTranscript(std::string* why) {
    if (m_document == nullptr) {
        *why = "no transcript is open";
        return {};
    }
    const std::string folder = m_keptFolder.empty() ? KeptTranscriptFolder() : m_keptFolder;
    if (folder.empty()) {
        *why = "neither XDG_DATA_HOME nor HOME names a folder";
        return {};
    }
    if (const int err = MakePrivateFolders(folder); err != 0) {
        *why = folder + ": " + std::strerror(err);
        return {};
    }
    m_document->SetAutoSaveFolder(platform::Utf8ToUtf16(folder));
    if (!m_document->SafeSave()) {
        *why = "it could not be written into " + folder;
        return {};
    }
    return platform::Utf16ToUtf8(m_document->GetAutoSavePath());
}

void CCloudSession::LogLine(const std::string& text) {
    if (m_logSink) {
        m_logSink("nimbrel: " + text + "\n");
        return;
    }
    if (m_failureLog == nullptr) return;
    std::fprintf(m_failureLog, "nimbrel: %s\n", text.c_str());
    std::fflush(m_failureLog);
}

void CCloudSession::ReportFailure() {
    const std::string& failure = m_link.LastFailure();
    if (failure == m_reportedFailure) return;
    m_reportedFailure = failure;
    if (!failure.empty()) LogLine("cloud link: " + failure);
}

void CCloudSession::Disconnect() {
    EndRun(true);
}

void CCloudSession::EndForClose() {
    EndRun(false);
}

void CCloudSession::EndRun(bool finalMessage) {
    // The moment the run's end began, as its reports name it (a close during a Disconnect leaves
    // the Disconnect's).
    if (m_pump.State() == cloud::CSyncPump::EState::Running) m_endedForClose = !finalMessage;
    m_pump.Disconnect(finalMessage);
    NoteFinalReadEnd(true);
    if (m_pump.State() == cloud::CSyncPump::EState::Stopped) DropParser();
    ReportUndelivered();
}

bool CCloudSession::IsDisconnecting() const {
    const cloud::CSyncPump::EState state = m_pump.State();
    return state == cloud::CSyncPump::EState::Reading || state == cloud::CSyncPump::EState::Disconnecting ||
           IsDelivering();
}

bool CCloudSession::IsReading() const {
    return m_pump.State() == cloud::CSyncPump::EState::Reading;
}

bool CCloudSession::IsDelivering() const {
    return m_pump.State() == cloud::CSyncPump::EState::Delivering;
}

void CCloudSession::DropParser() {
    m_source.reset();
    m_parser.reset();
    m_input.reset();
    if (m_control) m_control->Close();
    m_control.reset();
    if (m_ring) (void)m_ring->Close();
    m_ring.reset();
}

void CCloudSession::Close() {
    // The pump must not keep a source that is about to go; text it was still delivering is
    // reported as not delivered.
    const bool reading = IsReading();
    m_pump.Abandon();
    NoteFinalReadEnd(reading);
    ReportUndelivered();
    if (m_link.QueueOpen()) {
        m_link.CloseConnection(0, true, false);
        m_link.ShutdownQueue();
    }
    DropParser();
    m_document.reset();
}

std::string_view CCloudSession::DisplayTail() const {
    if (!m_parser) return {};
    const int32_t n = m_parser->GetDisplayTailLength();
    return std::string_view(m_parser->GetDisplayTail(), n > 0 ? static_cast<size_t>(n) : 0);
}

int CCloudSession::WaitFd() const {
    cloud::CCloudLink& link = const_cast<cloud::CCloudLink&>(m_link);
    return link.QueueOpen() ? link.Queue().WaitFd() : -1;
}

int CCloudSession::PollLink() {
    if (!m_link.QueueOpen()) return 0;
    const int handled = m_link.Poll(0);
    ReportFailure();
    return handled;
}

}  // namespace nimbrel::app
