// The transcripts the gateway kept because the server may lack them, and the note beside
// each that lets the next start name it to a user who never read the log.
//
// In the kept folder (CCloudSession::KeptTranscriptFolder), for a run that ended "Not
// delivered":
//   YYYY-MM-DD-hhmmss.hlqrf          the whole transcript (CCorvaneDoc's auto-save name,
//                                    24-hour clock), mode 0600, never removed by the gateway
//   YYYY-MM-DD-hhmmss.hlqrf.report   one line: the report the run ended with; written (0600,
//                                    atomically) after the transcript, removed by the start
//                                    that names it
// A start (either view) names every transcript whose report is there and removes the report,
// so that no later start names it again; of two starts at once, the one whose removal
// succeeds names it. Only names of exactly these shapes are touched, and of those only plain
// files of this account: a link, another account's file, a folder or a device is never read
// nor removed. A report without its transcript stays (it names nothing).
#pragma once

#include <string>
#include <vector>

namespace nimbrel::app {

// The report file beside a kept transcript.
std::string KeptReportPath(const std::string& keptPath);

// Writes `report` (one line; line breaks and other control characters become spaces) into
// the report file beside `keptPath`, replacing it atomically. 0 or errno.
[[nodiscard]] int WriteKeptReport(const std::string& keptPath, const std::string& report);

struct SKeptTranscript {
    std::string path;  // the kept transcript
    std::string report;  // the line its run ended with
};

// The kept transcripts in `folder` that no start has named yet (above), oldest first; their
// reports are removed. Reports that cannot be read are passed over.
std::vector<SKeptTranscript> TakeUnnamedKeptTranscripts(const std::string& folder);

}  // namespace nimbrel::app
