// The reports of runs that lost words, and the transcripts kept because the server may lack
// them: what lets the next start name every loss to a user who never read the log (a closed
// terminal, a log-out, a launcher's start).
//
// In the kept folder (CCloudSession::KeptTranscriptFolder), STEM being the moment the run's
// transcript was made, "YYYY-MM-DD-hhmmss" (24-hour clock), or that with "-2", "-3" ... where
// another run of the same second took the name first:
//   STEM.hlqrf          the whole transcript of a run the server may lack text of, mode 0600,
//                       never removed by the gateway
//   STEM.hlqrf.report   one line beside it: the report the run ended with (every loss)
//   STEM.report         one line on its own: the report of a run whose transcript is not
//                       kept (the server has all the text it read, or the transcript could
//                       not be written: the line says so)
// Every one of them is made as a new file (platform::WriteNewFile): written and fsynced beside,
// then given a name that must not exist, so that two runs ending at the same moment (two
// gateways of one account) never write over each other's file; the name that is taken passes
// to the next free one. A transcript's report is written after it, under its own name.
//
// A start (either view) names every report and removes it, so that no later start names it
// again; of two starts at once, the one whose removal succeeds names it. Only names of exactly
// these shapes are touched, and of those only plain files of this account: a link, another
// account's file, a folder or a device is never read nor removed. A transcript's report whose
// transcript is gone stays (it names nothing).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_io.h"

namespace nimbrel::app {

// "YYYY-MM-DD-hhmmss" of `time`.
std::string KeptStem(const platform::LocalDateTime& time);

// The report file beside a kept transcript.
std::string KeptReportPath(const std::string& keptPath);

// Writes a new kept transcript (what `write` puts into the file, open at offset 0; 0 or an
// errno) into `folder` under the first free name of `stem` (above): never over a file, and
// never under a name whose report is there already. 0 or errno; `*path` the file written.
[[nodiscard]] int KeepNewTranscript(const std::string& folder, const std::string& stem,
                                    const std::function<int(platform::File&)>& write, std::string* path);

// Writes `report` (one line; line breaks and other control characters become spaces) into a
// new report file beside `keptPath` (never over one). 0 or errno.
[[nodiscard]] int WriteKeptReport(const std::string& keptPath, const std::string& report);

// Writes `report` (as above) into a new report of its own in `folder`, under the first free
// name of `stem`. 0 or errno; `*path` the file written.
[[nodiscard]] int WriteLoneReport(const std::string& folder, const std::string& stem, const std::string& report,
                                  std::string* path);

struct SKeptTranscript {
    std::string path;  // the kept transcript; empty for a report on its own
    std::string report;  // the line its run ended with
    std::string stem;  // the name's moment, with its "-N"
};

// The reports in `folder` that no start has named yet (above), oldest first, with their kept
// transcripts; the reports are removed. Reports that cannot be read are passed over.
std::vector<SKeptTranscript> TakeUnnamedKeptTranscripts(const std::string& folder);

}  // namespace nimbrel::app
