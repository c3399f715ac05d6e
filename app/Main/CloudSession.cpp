// The gateway's cloud session (see CloudSession.h).
#include "app/Main/CloudSession.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Cloud/TranscriptSyncSource.h"
#include "app/Main/KeptTranscripts.h"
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
    m_workingCopyError = 0;
    m_parserWriteFailure.clear();
    m_unwrittenBytes = 0;
    m_unwrittenWhy.clear();
    m_notWrittenReport.clear();
    m_keptPath.clear();
    m_reportPath.clear();
    m_cutWhy.clear();
    m_cutReason.clear();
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
    m_held = std::make_unique<CHeldByteSource>(m_input.get());
    m_parser = std::make_unique<CKRProtocolKR2>(m_held.get());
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
    m_finalBytesLeft = m_input->FinalBytesLeft() + (m_held != nullptr ? m_held->Held() : 0) +
                       (m_parser != nullptr ? m_parser->GetBufferedCount() : 0);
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

void CCloudSession::HoldInput() {
    if (m_held != nullptr && !IsDisconnecting()) m_held->TakeAhead();
}

void CCloudSession::OnSyncTick() {
    ++m_ticks;
    const bool reading = IsReading();
    m_pump.OnSyncTick();
    NoteFinalReadEnd(reading);
    WatchTranscriptWrites();
    if (m_pump.State() == cloud::CSyncPump::EState::Stopped && m_source != nullptr) DropParser();
    ReportFailure();
    ReportUndelivered();
}

void CCloudSession::ReportUndelivered() {
    const std::u16string& report = m_pump.UndeliveredReport();
    const std::u16string notRead = NotReadReport();
    if ((report.empty() && notRead.empty() && m_unwrittenBytes == 0) || m_undeliveredReported) return;
    // The pump sets both reports together, as the run ends.
    if (m_pump.State() != cloud::CSyncPump::EState::Stopped) return;
    m_undeliveredReported = true;
    m_serverMayLack = true;
    ReportNotWritten();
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
    if (!m_cutWhy.empty()) LogLine("the run was cut: " + m_cutWhy + " before the end of the run was over");
    // The line the next start names the run with: every loss of it (KeptTranscripts.h).
    std::string line;
    const auto add = [&line](const std::string& part) {
        if (part.empty()) return;
        if (!line.empty()) line += ' ';
        line += part;
    };
    const cloud::SCopyEnd& from = m_pump.UndeliveredFrom();
    if (!report.empty()) {
        add(platform::Utf16ToUtf8(report));
        if (from.word > 0) add("The server's copy may lack it from word " + std::to_string(from.word) + " on.");
    }
    add(platform::Utf16ToUtf8(m_notWrittenReport));
    add(platform::Utf16ToUtf8(notRead));
    if (!m_cutWhy.empty()) add("Cut: " + m_cutWhy + " before the end of the run was over.");
    if (report.empty()) {
        // The server has every word the transcript holds: the report alone says what is missing
        // (the words never read, or never written, are in no file the gateway could keep).
        WriteRunReport(line);
        return;
    }
    LogLine("cloud link: " + platform::Utf16ToUtf8(report));
    // Where the server's copy may end, and the transcript kept in a file that outlives the
    // program: the words from there on are in that file.
    if (from.word > 0) {
        LogLine("cloud link: the server's copy may lack the transcript from word " + std::to_string(from.word) +
                " on: " + (from.before.empty() ? std::string() : "after \"" + from.before + "\", ") + "from \"" +
                from.from + "\"");
    }
    std::string why;
    const std::string kept = KeepTranscript(line, &why);
    if (!kept.empty()) {
        LogLine("cloud link: the whole transcript is kept in " + kept);
        if (!why.empty()) LogLine("cloud link: " + why);
        return;
    }
    // Not kept: the text itself is the only copy left, in the log; the report (a few hundred
    // bytes, where the transcript did not fit) still tells the next start.
    LogLine("cloud link: the transcript could not be kept in a file (" + why +
            "); the text the server may lack is in these paragraphs:\n" + m_pump.UndeliveredText());
    add("The transcript is not kept: it could not be written (" + why + ").");
    WriteRunReport(line);
}

void CCloudSession::WriteRunReport(const std::string& line) {
    const std::string folder = KeptFolder();
    int err = folder.empty() ? ENOENT : MakePrivateFolders(folder);
    std::string path;
    if (err == 0) err = WriteLoneReport(folder, RunStem(), line, &path);
    if (!path.empty()) m_reportPath = path;
    if (err == 0) {
        LogLine("the next start names this run's report, kept in " + path);
    } else {
        LogLine("the next start cannot name this run's report: it could not be written into " +
                (folder.empty() ? std::string("a data folder (neither XDG_DATA_HOME nor HOME names one)") : folder) +
                " (" + std::strerror(err) + ")");
    }
}

std::string CCloudSession::RunStem() const {
    return KeptStem(m_document != nullptr ? m_document->GetWorkingFileTime() : platform::Clock().LocalTime());
}

std::string CCloudSession::KeptTranscriptFolder() {
    return UserFolder("XDG_DATA_HOME", ".local/share");
}

std::string CCloudSession::KeptFolder() const {
    return m_keptFolder.empty() ? KeptTranscriptFolder() : m_keptFolder;
}

std::string CCloudSession::KeepTranscript(const std::string& report, std::string* why) {
    if (m_document == nullptr) {
        *why = "no transcript is open";
        return {};
    }
    const std::string folder = KeptFolder();
    if (folder.empty()) {
        *why = "neither XDG_DATA_HOME nor HOME names a folder";
        return {};
    }
    if (const int err = MakePrivateFolders(folder); err != 0) {
        *why = folder + ": " + std::strerror(err);
        return {};
    }
    // A file of its own, never over another run's (two gateways of one account ending in the
    // same second): the name it really got is the one said.
    std::string path;
    const int err = KeepNewTranscript(
        folder, RunStem(), [this](platform::File& out) { return m_document->WriteCombinedTo(out); }, &path);
    if (path.empty()) {
        *why = "it could not be written into " + folder + ": " + std::strerror(err);
        return {};
    }
    m_keptPath = path;
    if (err != 0) *why = "its folder could not be synced to the disk (" + std::string(std::strerror(err)) + ")";
    // The line the next start names it with (KeptTranscripts.h). Without it the log alone
    // names the file: said there.
    if (const int e = WriteKeptReport(m_keptPath, report); e != 0) {
        if (!why->empty()) *why += "; ";
        *why += "the next start cannot name it: its report could not be written beside it (" +
                std::string(std::strerror(e)) + ")";
    } else {
        m_reportPath = KeptReportPath(m_keptPath);
    }
    return m_keptPath;
}

std::vector<std::u16string> CCloudSession::TakeKeptTranscriptNotices() {
    std::vector<std::u16string> notices;
    for (const SKeptTranscript& kept : TakeUnnamedKeptTranscripts(KeptFolder())) {
        if (!kept.path.empty()) {
            notices.push_back(platform::Utf8ToUtf16("A transcript the server may lack is kept in " + kept.path +
                                                    ". Its run ended: " + kept.report));
            continue;
        }
        // "YYYY-MM-DD-hhmmss" (and its "-N"): the moment the run's transcript was made.
        const std::string& t = kept.stem;
        const std::string when =
            t.size() >= 17 ? t.substr(0, 10) + " " + t.substr(11, 2) + ":" + t.substr(13, 2) + ":" + t.substr(15, 2)
                           : t;
        notices.push_back(platform::Utf8ToUtf16("The run that began at " + when + " ended: " + kept.report));
    }
    return notices;
}

void CCloudSession::WatchTranscriptWrites() {
    const int working = m_document != nullptr ? m_document->WorkingCopyError() : 0;
    if (working != m_workingCopyError) {
        m_workingCopyError = working;
        if (working != 0) {
            LogLine("transcript: its working copy in " + platform::Utf16ToUtf8(m_document->GetTempFolder()) +
                    " cannot be written (" + std::strerror(working) +
                    "); the transcript is held in memory, and the server's copy is kept current from there");
        } else if (m_pump.State() != cloud::CSyncPump::EState::Stopped) {
            // Said only while the run goes on, where a pass wrote it: at the run's end the file
            // is let go (the save of a kept copy, the close), which says nothing of its room.
            LogLine("transcript: its working copy can be written again");
        }
    }
    if (m_parser == nullptr) return;
    // Said when it begins and when it ends (its reason may name other bytes at every pass).
    const std::string& failure = m_parser->WriteFailure();
    if (failure.empty() != m_parserWriteFailure.empty()) {
        if (!failure.empty()) {
            LogLine("transcript: the text read from the serial input could not be written into the transcript (" +
                    failure + "); it is tried again at every pass");
        } else {
            LogLine("transcript: the text read from the serial input is written into the transcript again");
        }
    }
    m_parserWriteFailure = failure;
    m_unwrittenBytes = m_parser->UnwrittenBytes();
    if (!failure.empty()) m_unwrittenWhy = failure;
}

std::u16string CCloudSession::WriteFailure() const {
    if (m_pump.State() == cloud::CSyncPump::EState::Stopped) return {};
    std::string text;
    if (m_workingCopyError != 0) {
        text = std::string("The transcript's working copy cannot be written (") + std::strerror(m_workingCopyError) +
               "): the transcript is held in memory.";
    }
    if (m_unwrittenBytes > 0) {
        if (!text.empty()) text += ' ';
        text += "The text of the last " + std::to_string(m_unwrittenBytes) +
                " bytes of input is not in the transcript yet (" + m_parserWriteFailure + ").";
    }
    return platform::Utf8ToUtf16(text);
}

void CCloudSession::ReportNotWritten() {
    if (m_unwrittenBytes == 0) return;
    const std::string count = std::to_string(m_unwrittenBytes) + (m_unwrittenBytes == 1 ? " byte" : " bytes");
    m_notWrittenReport = platform::Utf8ToUtf16("Not written: the text of " + count +
                                               " of input read before the end could not be written into the "
                                               "transcript, so its words are missing.");
    LogLine("transcript: the text of " + count + " of input read before the end could not be written into it (" +
            m_unwrittenWhy + "); neither the server's copy nor a kept file holds its words");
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
    WatchTranscriptWrites();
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
    m_held.reset();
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
    // A run whose end was still going on is cut: its report says so (with why, NoteCut).
    if (IsDisconnecting() && m_cutWhy.empty()) m_cutWhy = m_cutReason.empty() ? "the program ended" : m_cutReason;
    m_pump.Abandon();
    NoteFinalReadEnd(reading);
    WatchTranscriptWrites();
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
