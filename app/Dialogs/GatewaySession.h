// The cloud session as the main dialog drives it: one Connect-to-Disconnect run of the
// realtime parser, the transcript document, the sync pump and the cloud link. The gateway
// uses CCloudSession (app/Main); tests give the dialog a fake.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Cloud/CloudLink.h"
#include "app/Cloud/CloudSettings.h"

namespace nimbrel::app {

class IGatewaySession {
public:
    virtual ~IGatewaySession() = default;

    // A new parser and transcript document, then the pump and the link. Anything but
    // Started leaves the session stopped; StatusText() says why.
    virtual cloud::ELinkStart Connect(const cloud::SCloudSettings& settings) = 0;
    // One tick of the sync timer: parse, send what changed, take the link's completions.
    virtual void OnSyncTick() = 0;
    // A tick while the Disconnect question is open: takes what the serial input hands out and
    // holds it for the parser, so that the input keeps flowing (a virtual port that ends then
    // hands everything over); nothing is parsed or sent before the answer.
    virtual void HoldInput() {}
    // Starts the end of the run: later ticks first read what was written before this call
    // (the final read), then send the rest and the final message when logged in and wait for
    // the server to end the connection (1500 ms after it acknowledged the last byte). With the
    // link down and text the server lacks, or a goodbye the server did not answer, they
    // connect and deliver it (given up after 10 s in which the server acknowledges nothing
    // more, IsDelivering). The parser goes at the end; the document stays until the
    // next Connect or Close.
    virtual void Disconnect() = 0;
    // The program's close while a run goes on: the same end as Disconnect (the final read,
    // then the text sent, or delivered when the link is down, and the server's end awaited,
    // within the same bounds) without the final message, so that the server keeps the session
    // open. IsDisconnecting and the reports follow it as they follow Disconnect.
    virtual void EndForClose() { Disconnect(); }
    // True while Disconnect still needs ticks.
    [[nodiscard]] virtual bool IsDisconnecting() const = 0;
    // True while Disconnect delivers what the server lacks before it says goodbye.
    [[nodiscard]] virtual bool IsDelivering() const { return false; }
    // After a run that ended without delivering what the server lacks: what says so. Empty
    // otherwise.
    [[nodiscard]] virtual std::u16string UndeliveredReport() const { return {}; }
    // After a run whose final read did not get everything written before the Disconnect (or,
    // for a run the program's close ended without one, before the close): what says so, with
    // how many bytes (NotReadBytes). Empty otherwise.
    [[nodiscard]] virtual std::u16string NotReadReport() const { return {}; }
    // Whether a run of this program's life ended while the server may lack text of it (its
    // transcript is then kept in a file the log names), or with input written before its end
    // not read. Stays true once set.
    [[nodiscard]] virtual bool ServerMayLack() const { return false; }
    // The one count of the bytes the input took before the Disconnect's OK (in the ring, in
    // the virtual port's spill, kept by the COM reader or still in its device) that did not
    // reach the transcript, as the run's end left it: from the end of the final read (or the
    // program's end during it) until the next Connect; before that only what the COM reader
    // already knows it lost. `exact` (may be null) false when it is a lower bound ("at
    // least"). A read given up with nothing left to count has 0 and no report.
    [[nodiscard]] virtual uint64_t NotReadBytes(bool* exact = nullptr) const {
        if (exact != nullptr) *exact = true;
        return 0;
    }
    // True while Disconnect's final read runs (the first part of IsDisconnecting).
    [[nodiscard]] virtual bool IsReading() const { return false; }
    // While a run goes on: what keeps its transcript from being written as it should (its
    // working copy cannot be written, so it is held in memory; text read from the input is
    // not written into it yet), in words for the status line; empty when nothing does.
    [[nodiscard]] virtual std::u16string WriteFailure() const { return {}; }
    // After a run whose text read from the input could not all be written into the
    // transcript: what says so, with how many bytes. Empty otherwise.
    [[nodiscard]] virtual std::u16string NotWrittenReport() const { return {}; }
    // The file that keeps the transcript of the run that ended last because the server may
    // lack it; empty when none was kept. Until the next Connect.
    [[nodiscard]] virtual std::string KeptTranscriptPath() const { return {}; }
    // At the program's start: a notice for each transcript an earlier run kept that no start
    // has named yet; each is named by one start only.
    [[nodiscard]] virtual std::vector<std::u16string> TakeKeptTranscriptNotices() { return {}; }
    // One line for the gateway's log (standard error), such as what the COM port dropped.
    virtual void LogLine(const std::string& text) { (void)text; }
    // Ends everything at once (no goodbye to the server) and frees the document. A run whose end
    // was still going on is cut: its report names the cut (NoteCut says why).
    virtual void Close() = 0;
    // The program is about to end a run whose end goes on at once, for `why` (e.g. "a second
    // close ended the program"), which the run's report names.
    virtual void NoteCut(const std::string& why) { (void)why; }

    // The link's status line and icon.
    [[nodiscard]] virtual std::u16string StatusText() const = 0;
    [[nodiscard]] virtual cloud::EStatusIcon StatusIcon() const = 0;
    [[nodiscard]] virtual bool IsLoggedIn() const = 0;
    // Called at once whenever the status text or icon changes (null: none), so that a view
    // shows each change as the link makes it, not only at the next sync tick.
    virtual void SetStatusListener(std::function<void()> listener) { (void)listener; }

    // The server says the session code is connected elsewhere and has said so for 15 s:
    // the user is asked whether to keep trying.
    [[nodiscard]] virtual bool SessionQuestionOpen() const = 0;
    virtual void AnswerSessionQuestion(bool keepTrying) = 0;

    // The parser's display tail (Windows-1252 bytes; empty without a parser).
    [[nodiscard]] virtual std::string_view DisplayTail() const = 0;

    // The serial ring the next Connect's parser reads (the dialog names the ring of the
    // virtual port it found).
    virtual void SetRingName(const std::string& /*name*/) {}
    // Whether the parser's ring source still makes its clean start: the gateway's COM
    // reader holds what it reads meanwhile, which would otherwise fall before the cut.
    [[nodiscard]] virtual bool InputStarting() const { return false; }
    // From the Disconnect's OK until its final read ends: the gateway's COM reader wrote the
    // transcript's last bytes into the ring up to `writeEnd` (the ring's write offset after
    // them; negative: none) and keeps `kept` more for it. The final read takes them too, and
    // a read that ends without them counts them in the log (CRingByteSource::ExtendFinalRead).
    // `more`: the COM reader still reads the end from its device, and the read waits for it.
    // `atLeast`: the device it reads was full at the OK, so its writer may have had more than
    // it kept and the device held (a count that ends now is a lower bound).
    virtual void ExtendFinalRead(int32_t writeEnd, uint64_t kept, bool more, bool atLeast = false) {
        (void)writeEnd;
        (void)kept;
        (void)more;
        (void)atLeast;
    }
    // Bytes of the transcript's end the COM reader took, or its device held, that will never
    // reach the ring (CComInput::TakeEndLost): counted with what the final read did not take,
    // and the Disconnect ends "Not read". `why` for the log.
    virtual void CountNotRead(uint64_t bytes, bool exact, const std::string& why) {
        (void)bytes;
        (void)exact;
        (void)why;
    }

    // The completion queue's descriptor, readable when the link has completions (-1 when
    // closed), and a drain of them without waiting.
    [[nodiscard]] virtual int WaitFd() const { return -1; }
    virtual int PollLink() { return 0; }
};

}  // namespace nimbrel::app
