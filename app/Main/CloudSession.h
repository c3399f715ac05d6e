// The gateway's cloud session: what the main dialog's Connect starts and Disconnect ends.
// Each Connect makes a new realtime parser reading the serial ring (which starts clean: what
// was written before Connect is dropped, the virtual port's spill included, see
// RingByteSource.h) and a new transcript document, then starts the sync pump and the cloud
// link. While the Disconnect question is open, HoldInput takes the ring's bytes ahead of the
// parser and holds them (CHeldByteSource), so that the virtual port goes on handing its bytes
// over. Disconnect lets the parser read what was written before it (the final read), then
// the pump say goodbye over the next ticks (first delivering what the server lacks when the
// link is down), and drops the parser once the run has ended; the document stays until the
// next Connect or Close. The program's close ends a run the same way without the final
// message (EndForClose). A run that ends without delivering keeps its transcript in a file of
// the kept folder (KeptTranscriptFolder) and writes to the log that file's path and the word
// from which the server's copy may lack it, with the words around it; one whose final read
// did not get everything written before its end says so there too, with the reason and the
// number of bytes: one count (NotReadBytes) of what the ring source did not hand out and what
// the COM reader could not bring to the ring (CountNotRead), from which the report is made
// (NotReadReport). The report's lines name the moment the run's end began: "before the
// Disconnect", or "before the close" for a run the program's close ended without a Disconnect.
// Every log line goes through LogLine. Close during a run's end cuts the run (NoteCut says
// why). Every run that ends with a report leaves one line for the next start that names every
// loss (KeptTranscripts.h): beside the kept transcript when the server may lack text, else on
// its own (RunReportPath), also where the transcript could not be written.
//
// Writing the transcript: each tick looks at the transcript's working copy
// (CCorvaneDoc::WorkingCopyError: a full temporary folder, the process's file-size limit, an
// I/O error; the transcript is then held in memory and still goes to the server) and at the
// parser's writes into the transcript (CKRProtocolKR2::UnwrittenBytes); a change is written
// to the log, and while it lasts WriteFailure() says it for the status line. Input the parser
// read but could not write by the run's end is counted in the log and in NotWrittenReport.
// The next start names every report (TakeKeptTranscriptNotices).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Cloud/CloudLink.h"
#include "app/Cloud/SyncPump.h"
#include "app/Dialogs/GatewaySession.h"
#include "app/Serial/HeldByteSource.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"

class CCorvaneDoc;
class CKRProtocolKR2;

namespace nimbrel::cloud {
class CTranscriptSyncSource;
}

namespace nimbrel::app {

class CCloudSession : public IGatewaySession {
public:
    // `ring` names the serial ring the parser reads; `clock` null: the system clock.
    explicit CCloudSession(SRingSettings ring, platform::IClock* clock = nullptr);
    ~CCloudSession() override;
    CCloudSession(const CCloudSession&) = delete;
    CCloudSession& operator=(const CCloudSession&) = delete;

    // Replaces the ring's name (the settings file may name another).
    void SetRingName(const std::string& name) override { m_ringSettings.name = name; }

    cloud::ELinkStart Connect(const cloud::SCloudSettings& settings) override;
    void OnSyncTick() override;
    void HoldInput() override;
    void Disconnect() override;
    void EndForClose() override;
    [[nodiscard]] bool ServerMayLack() const override { return m_serverMayLack; }
    [[nodiscard]] bool IsDisconnecting() const override;
    [[nodiscard]] bool IsDelivering() const override;
    [[nodiscard]] std::u16string UndeliveredReport() const override { return m_pump.UndeliveredReport(); }
    [[nodiscard]] std::u16string NotReadReport() const override;
    [[nodiscard]] uint64_t NotReadBytes(bool* exact = nullptr) const override;
    void CountNotRead(uint64_t bytes, bool exact, const std::string& why) override;
    [[nodiscard]] bool IsReading() const override;
    [[nodiscard]] std::u16string WriteFailure() const override;
    [[nodiscard]] std::u16string NotWrittenReport() const override { return m_notWrittenReport; }
    [[nodiscard]] std::string KeptTranscriptPath() const override { return m_keptPath; }
    // The report file the run that ended last left for the next start (beside its kept
    // transcript, or on its own); empty when none was written. Until the next Connect.
    [[nodiscard]] std::string RunReportPath() const { return m_reportPath; }
    void NoteCut(const std::string& why) override { m_cutReason = why; }
    [[nodiscard]] std::vector<std::u16string> TakeKeptTranscriptNotices() override;
    void Close() override;
    [[nodiscard]] std::u16string StatusText() const override { return m_link.StatusText(); }
    [[nodiscard]] cloud::EStatusIcon StatusIcon() const override { return m_link.StatusIcon(); }
    [[nodiscard]] bool IsLoggedIn() const override { return m_link.IsLoggedIn(); }
    void SetStatusListener(std::function<void()> listener) override { m_link.SetStatusListener(std::move(listener)); }
    [[nodiscard]] bool SessionQuestionOpen() const override { return m_link.SessionQuestionOpen(); }
    void AnswerSessionQuestion(bool keepTrying) override { m_link.AnswerSessionQuestion(keepTrying); }
    [[nodiscard]] std::string_view DisplayTail() const override;
    [[nodiscard]] int WaitFd() const override;
    int PollLink() override;

    // The log: every line of it goes through LogLine ("nimbrel: " and the text, one line, or
    // more for the text not delivered), the reasons of failed connect attempts (once per
    // change) and the reports of what a run did not read or deliver included. It goes to the
    // sink when one is set (the program's standard error, written without blocking the
    // loop), else to the failure log file (standard error unless a test says otherwise; null:
    // nowhere).
    void SetFailureLog(std::FILE* log) { m_failureLog = log; }
    void SetLogSink(std::function<void(std::string_view)> sink) { m_logSink = std::move(sink); }
    void LogLine(const std::string& text) override;
    // Where a transcript the server may lack is kept: $XDG_DATA_HOME/Vellory/Nimbrel (else
    // ~/.local/share/...); empty when neither names a folder.
    [[nodiscard]] static std::string KeptTranscriptFolder();
    // Another folder for kept transcripts (tests); empty: KeptTranscriptFolder().
    void SetKeptFolder(std::string folder) { m_keptFolder = std::move(folder); }

    // Sync ticks run so far (the event loop re-arms its wait on the link after each).
    [[nodiscard]] bool InputStarting() const override { return m_input != nullptr && m_input->Starting(); }
    void ExtendFinalRead(int32_t writeEnd, uint64_t kept, bool more, bool atLeast = false) override {
        if (m_input != nullptr) m_input->ExtendFinalRead(writeEnd, kept, more, atLeast);
    }
    [[nodiscard]] uint64_t Ticks() const { return m_ticks; }
    [[nodiscard]] CCorvaneDoc* Document() const { return m_document.get(); }
    [[nodiscard]] cloud::CCloudLink& Link() { return m_link; }
    [[nodiscard]] cloud::CSyncPump& Pump() { return m_pump; }

private:
    void DropParser();
    // Disconnect, with or without the final message.
    void EndRun(bool finalMessage);
    // Writes the transcript into a new file of the kept folder (folder 0700, file 0600), and
    // `report` into the line beside it that the next start names: its path, or empty with
    // the reason in `why`.
    std::string KeepTranscript(const std::string& report, std::string* why);
    // The kept folder in force (SetKeptFolder, else KeptTranscriptFolder).
    [[nodiscard]] std::string KeptFolder() const;
    // Around a step of the pump: what keeps the transcript from being written (see the top),
    // written to the log when it changes.
    void WatchTranscriptWrites();
    // At the run's end: the input the parser read and could not write, said once.
    void ReportNotWritten();
    // Writes the link's reason of failure when it changed since it was last written.
    void ReportFailure();
    // Writes what a run that ended lost, once: in the log, and in the report the next start
    // names (beside the kept transcript when the server may lack text, else on its own).
    void ReportUndelivered();
    // Writes `line` into a report of its own for the next start, and says in the log where.
    void WriteRunReport(const std::string& line);
    // The run's name in the kept folder: the moment its transcript was made.
    [[nodiscard]] std::string RunStem() const;
    // `text` (the input's words for the log) with the moment the run's end began named as its
    // reports name it: the Disconnect's OK, or the close (m_endedForClose).
    [[nodiscard]] std::string NameTheEnd(std::string text) const;
    // Around a step of the pump: once the final read is over, what it did not hand out (the
    // source goes with the parser when the run ends, before the report is written).
    void NoteFinalReadEnd(bool wasReading);

    SRingSettings m_ringSettings;
    cloud::CCloudLink m_link;
    cloud::CSyncPump m_pump;
    platform::IClock* m_clock;
    std::unique_ptr<CSerialRingBuffer> m_ring;
    std::unique_ptr<CRingControl> m_control;
    std::unique_ptr<CRingByteSource> m_input;
    // The parser's source: the ring's, with what HoldInput took ahead of the parser in front.
    std::unique_ptr<CHeldByteSource> m_held;
    std::unique_ptr<CKRProtocolKR2> m_parser;
    std::unique_ptr<CCorvaneDoc> m_document;
    std::unique_ptr<cloud::CTranscriptSyncSource> m_source;
    uint64_t m_ticks = 0;
    std::FILE* m_failureLog = stderr;
    std::function<void(std::string_view)> m_logSink;
    std::string m_reportedFailure;
    bool m_undeliveredReported = false;
    bool m_serverMayLack = false;
    std::string m_keptFolder;
    // Bytes written before the Disconnect that its final read did not hand out, as the source
    // counted them when the read ended short (0 when it read everything), and whether that is
    // the whole count; the COM reader's bytes that never reached the ring (CountNotRead).
    uint64_t m_finalBytesLeft = 0;
    bool m_finalBytesExact = true;
    // The program's close began this run's end (EndForClose while it ran), not a Disconnect:
    // the reports say what was written "before the close".
    bool m_endedForClose = false;
    uint64_t m_comLost = 0;
    bool m_comLostExact = true;
    std::string m_comLostWhy;
    // What keeps the transcript of the run from being written, as last written to the log:
    // the working copy's errno, the parser's reason, the bytes it could not write (and
    // why); the run's report of them, and the transcript kept for it.
    int m_workingCopyError = 0;
    std::string m_parserWriteFailure;
    uint64_t m_unwrittenBytes = 0;
    std::string m_unwrittenWhy;
    std::u16string m_notWrittenReport;
    std::string m_keptPath;
    // The report the run's end wrote for the next start.
    std::string m_reportPath;
    // Why the program ends a run that still goes on at once (NoteCut), and, once Close cut
    // one, what its report says cut it.
    std::string m_cutReason;
    std::string m_cutWhy;
};

}  // namespace nimbrel::app
