// The gateway's main dialog as a toolkit-free model, and its About box.
//
// CCorvaneToCloudDlg holds everything the user sees and does: which serial port the CAT
// software must write to, the idle display of bytes waiting in the serial ring, the exit
// countdown when no virtual port exists, the Connect/Disconnect button with its session
// dialog and disconnect question, the cloud status line and icon, the transcript's last two
// lines, and COM input. It talks to its view through IGatewayView, to the cloud through
// IGatewaySession, and runs its timers through an ITimerHost:
//
//   TIMER_STATUS (2, 125 ms, from OnInitDialog to OnDestroy): the look for a virtual port
//     that was not there at start, the idle display while not connected (COM polling and
//     the ring's byte count) and the exit countdown.
//   TIMER_SYNC (1, 125 ms, from Connect until the disconnect is complete; stopped while the
//     disconnect question is open): COM polling and one tick of the cloud session.
//   TIMER_LOOK (3, 10 ms, from a Disconnect's OK, or a close's end of a run, while the COM
//     reader's end takes its quiet looks, CComInput::EndLook): one look each, so that
//     nothing at the OK waits for the device; the final read waits for their bytes.
//
// What the user sees:
//
//   state                         button        status line / icon            data line
//   start, virtual port found     "Connect"     "No Connection." / 132        bytes waiting
//   start, no virtual port        "Connect"     "Exit in 4 seconds." ... then the program ends
//   the port appears meanwhile    "Connect"     "No Connection." / 132        bytes waiting
//   connecting, before any login  "Disconnect"  "Connecting..." / 142         last two lines
//   connected                     "Disconnect"  "Connected." / 137            last two lines
//   link down after a login, and  "Disconnect"  "Lost Connection!" / 140      last two lines
//     every attempt until the
//     next login
//   Disconnect confirmed: the     "Connect"     kStatusDisconnecting / 142    last two lines
//     final read and the goodbye
//     (until the server is known
//     to have read the end)
//   ... read by the server        "Connect"     "No Connection." / 132        bytes waiting
//   ... link down, or the server  "Connect"     kStatusDelivering / 142       last two lines
//     did not answer the goodbye,
//     and it lacks text: it is
//     delivered (given up after
//     10 s in which none of it
//     reaches the server)
//   ... delivered                 "Connect"     "No Connection." / 132        bytes waiting
//   ... not delivered             "Connect"     the report / 140, and once    bytes waiting
//                                               in a message box
//   ... the final read did not    "Connect"     the session's NotReadReport   bytes waiting
//     get everything written                    (with the count) / 140 (the
//     before the OK                             delivery's report instead
//                                               when it failed too), and
//                                               once in a box with both
//   ... text read from the input  "Connect"     the session's                 bytes waiting
//     could not all be written                  NotWrittenReport / 140 (after
//     into the transcript                       a delivery's report, before a
//                                               final read's), and once in
//                                               the box with the others
//
// While a run goes on, what keeps its transcript from being written as it should
// (IGatewaySession::WriteFailure: its working copy cannot be written, input read but not
// written into it yet) stands after whatever the status line says, until it ends.
//
// At the start, before anything can end it (a ring another gateway reads, the exit
// countdown), the transcripts earlier runs kept because the server may lack them, and that
// no start has named yet, are named in notices (IGatewaySession::TakeKeptTranscriptNotices).
//
// Until a Disconnect has ended (its goodbye, and the delivery before it when the link was
// down), Connect is refused with a notice: a new run would end the old one at once and drop
// the text and the final message still on their way to the server.
//
// The exit countdown is there because the program cannot work without its virtual port: it
// stops as soon as the port is found (a companion that starts after the gateway, or that
// waited for the ring meanwhile) and when a session starts (the user works, from a COM port
// or waiting for the virtual one), and never starts again. So it never ends a connected
// session. While no port is known and no run goes on (from Connect until its Disconnect has
// ended), every status tick looks for the port (the walk costs well under a millisecond); a
// port found is taken as at start: its ring opened without blocking (tried again at each tick
// while another program holds the ring's users lock, for as long as a blocking open would
// wait), emptied, and the virtual port asked for a clean start. During a run only the session
// touches the ring: a port that appears then feeds the ring the session reads, and is taken
// (shown, its clean start made) once the run has ended.
//
// Exit status: 0 when the user ends the program (Escape, Close, quit, a stop signal),
// kExitCannotWork when it ends on its own because it cannot do its work (the countdown ran
// out, or another gateway already reads the ring), and kExitServerMayLack whenever it ends
// while the server may lack text of a run or input written before a run's end was not read.
//
// Enter (IDOK) does nothing: it never pauses syncing behind a "Connected." status. Escape,
// Close, quit and a stop signal (OnCancel) end the dialog at once when no run goes on. While
// one does, the close never drops what was written before it: connected, or with the
// Disconnect question open (the view closes it as Cancel), the run ends as a Disconnect does
// but without the final message (IGatewaySession::EndForClose: the final read, then the text
// sent or delivered and the server's end awaited, within the same bounds); during a
// Disconnect, that Disconnect goes on. The dialog ends once the run's end has ended, the
// window up meanwhile with a notice that says what it waits for (kCloseWaitNotice).
//
// A close is what the user did once. One event often delivers several closes: a terminal
// closed under a shell sends two SIGHUPs a few milliseconds apart (the shell forwards one,
// the kernel sends another as the shell ends), a log-out SIGTERM, SIGCONT and SIGHUP back to
// back, a held Escape key repeats, a close box is double-clicked. So every close that comes
// within kSameCloseMs of the first, or before kSameCloseTicks status ticks have run since
// (signals left pending while the loop was busy with a long read are taken late, in one
// go), and every SIGHUP or SIGXCPU after it, is that same close (the kernel repeats SIGXCPU
// every CPU second past the soft limit: its repeats are one close). Only a second deliberate
// act after that (quit, Escape, the close box, SIGINT or SIGTERM) ends the program at once. A
// hangup never does: nobody sees the result, so the run's end is let finish within its bounds
// and keeps what the server may lack.
//
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VLLib/Source/OwnerFile/TimerHost.h"
#include "app/Dialogs/DialogModels.h"
#include "app/Dialogs/GatewaySession.h"
#include "app/Dialogs/GatewayView.h"
#include "app/Serial/ComInput.h"
#include "app/Serial/ComPortDiscovery.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Settings/AppSettings.h"
#include "platform/clock.h"
#include "platform/shared_memory.h"

namespace nimbrel::app {

class ISecretStore;

// The About box.
class CAboutDlg {
public:
    static constexpr const char16_t* kCaption = u"About Halvora Nimbrel";
    static constexpr const char16_t* kVersionText = u"Halvora Nimbrel, Version 1.1";
    static constexpr const char16_t* kSecondLine = u"Realtime transcripts from CAT software to Halvora Cloud";
    static constexpr const char16_t* kOkText = u"OK";
    int OnOK() { return IDOK; }
};

// What closed the program: the user in the program (quit, Escape, the close box), or a signal.
enum class ECloseBy {
    User,
    Interrupt,  // SIGINT (Ctrl-C)
    Quit,  // SIGQUIT (Ctrl-\): a key on the terminal, as Ctrl-C
    Terminate,  // SIGTERM (and SIGPWR: a request to end that nobody types)
    Hangup,  // SIGHUP: the terminal went away
    CpuLimit,  // SIGXCPU: the CPU time limit, which the kernel says again every CPU second
};

// The close a stop signal stands for (SIGINT, SIGQUIT, SIGTERM, SIGPWR, SIGXCPU, SIGHUP;
// anything else is the user's).
ECloseBy CloseBySignal(int signal);

// What the dialog is given besides its view, timers and session.
struct SGatewaySetup {
    // The settings file; empty when there is no configuration folder (nothing is kept then).
    std::string settingsPath;
    // Finds the virtual serial port and the other ports; DiscoverComPorts of the machine when
    // empty.
    std::function<SComPortDiscovery()> discover;
    // Where the password is kept; null: nowhere (the session dialog always asks).
    ISecretStore* secrets = nullptr;
    // The serial ring's settings; a "RingName" of the settings file other than the built-in
    // name replaces its name.
    SRingSettings ring;
    // The clock that times the closes (null: the clock in force).
    platform::IClock* clock = nullptr;
};

class CCorvaneToCloudDlg : public ITimerTarget {
public:
    static constexpr uint32_t TIMER_SYNC = 1;
    static constexpr uint32_t TIMER_STATUS = 2;
    static constexpr uint32_t TIMER_LOOK = 3;
    static constexpr uint32_t kTimerMs = 125;
    // Status ticks before the program ends when there is no virtual port (5 s).
    static constexpr int32_t kExitCountdownTicks = 40;
    // After a first close, the time and the status ticks within which another close is the
    // same one (see the top of this file).
    static constexpr uint32_t kSameCloseMs = 1000;
    static constexpr int32_t kSameCloseTicks = 2;
    // Status ticks during which a found port's ring is tried again while another program
    // holds its users lock: as long as a blocking open waits.
    static constexpr int32_t kRingHeldTicks =
        static_cast<int32_t>(nimbrel::platform::SharedMemory::kExclusiveWaitMs / kTimerMs);
    // The exit status when the program ends because it cannot do its work.
    static constexpr int kExitCannotWork = 1;
    // The exit status when the program ends while the server may lack text of a run, or
    // input written before a run's end was not read (IGatewaySession::ServerMayLack, or a run
    // still going on as the program ends at once).
    static constexpr int kExitServerMayLack = 3;
    // The system menu's About command.
    static constexpr int kAboutCommand = 16;

    static constexpr const char16_t* kCaption = u"Halvora Nimbrel";
    // The status line from a Disconnect's OK until it has ended (or delivers what the server
    // lacks): the final read, then the last text and the final message on their way.
    static constexpr const char16_t* kStatusDisconnecting =
        u"Disconnecting: reading and sending the last words written before the Disconnect...";
    // Ends the message of a run that ended with text the server may lack, before the kept
    // file's path.
    static constexpr const char* kKeptTranscriptText = "The whole transcript is kept in ";
    static constexpr const char16_t* kAboutMenuText = u"&About Halvora Nimbrel...";
    static constexpr const char16_t* kOutputStatusLabel = u"CAT software output status:";
    static constexpr const char16_t* kStatusCaption = u"Halvora Cloud Status:";
    static constexpr const char16_t* kComLabel = u"Input COM Port: ";
    static constexpr const char16_t* kComInputText = u"Input from COM Port";
    static constexpr const char16_t* kConnectText = u"Connect";
    static constexpr const char16_t* kDisconnectText = u"Disconnect";
    static constexpr const char16_t* kNoDataText = u"No Data Received...";
    static constexpr const char16_t* kNoVirtualPortText =
        u"Cannot find Vellory Virtual Serial Port.\nReinstallation may be necessary.";
    static constexpr const char16_t* kErrorCaption = u"ERROR";
    // What a Connect refused during a Disconnect says (true for a goodbye and a delivery).
    static constexpr const char16_t* kDisconnectingConnectNotice =
        u"Disconnect has not ended yet: the last text and the final message are still on their way to the "
        u"server. Connect again in a few seconds.";
    // What a Connect says once the program is ending (a close waits for the run's end): no
    // session dialog opens.
    static constexpr const char16_t* kEndingConnectNotice =
        u"The program is ending (it was closed): no new connection is made.";

    // What a first close (Escape, Close, quit, a stop signal) says while a run goes on: the two
    // parts with the view's way to end the program at once (IGatewayView::EndNowText) between
    // them.
    static constexpr const char16_t* kCloseWaitNotice =
        u"The program ends once the text written before this close has been read and sent to the server, or the "
        u"log says what it may lack. The reading ends at the stream's end, after 5 seconds without input, or after "
        u"60 seconds of reading (time in which the program is stopped does not count); then the sending is "
        u"given up after 10 seconds in which none of it reaches the server. ";
    static constexpr const char16_t* kEndNowLoses =
        u" to end it now: the words not read yet are lost, and the log names the file that keeps what the server "
        u"may lack.";

    CCorvaneToCloudDlg(IGatewayView* view, ITimerHost* timers, IGatewaySession* session, SGatewaySetup setup);
    ~CCorvaneToCloudDlg() override;
    CCorvaneToCloudDlg(const CCorvaneToCloudDlg&) = delete;
    CCorvaneToCloudDlg& operator=(const CCorvaneToCloudDlg&) = delete;

    // Reads the settings, finds the ports, opens, claims and drains the serial ring, fills
    // the controls and starts TIMER_STATUS. False when the dialog cannot run: another
    // gateway already reads the ring (a message box said so), or the status timer could not
    // be started.
    bool OnInitDialog();
    // ITimerTarget: the host's handle of one of the timers.
    bool OnTimer(uint32_t handle) override;
    // One tick of TIMER_SYNC, TIMER_STATUS or TIMER_LOOK.
    void OnTimerId(uint32_t id);
    void UpdateIdleStatus();
    // Gives up the start's request to the virtual port (answered, timed out, or Connect).
    void EndStartRequest();
    // The status line and icon for an icon id (137 connected, 140 lost or still connecting,
    // 142 connecting, anything else no connection).
    void ShowConnectionStatus(int iconId);
    // The last two lines of the parser's display tail in the data line.
    void ShowLastTwoLines();
    // The button.
    void OnBnClickedConnect();
    // Enter: nothing happens.
    void OnBnClickedOk();
    // Escape, Close, quit or a stop signal: the dialog ends; while a run goes on (connected, in
    // the Disconnect question or during a Disconnect), once its end has ended (a second
    // deliberate close ends it at once). See the top of this file.
    void OnCancel(ECloseBy by = ECloseBy::User);
    // System-menu commands: 16 to 31 open the About box.
    void OnSysCommand(int command);
    // The "Input from COM Port" check box. During a Disconnect's final read the COM reader
    // still brings the end's bytes it keeps, checked or not; checked during a Disconnect whose
    // OK found it cleared, the COM port is read once the Disconnect has ended.
    void OnBnClickedComInput(bool checked);
    // A pick in the COM list (index into ComEntries(); -1: no selection). During a final read
    // it takes effect once the read is over (CComInput::PollComPort).
    void OnCbnSelchangeComCombo(int index);
    // Stops the timers and frees the session, document and ring view. Called by the
    // destructor when the view did not.
    void OnDestroy();

    // The text shown for a display tail: its last two lines and any line feeds after them;
    // false when there is nothing to show.
    static bool LastTwoLines(std::string_view tail, std::u16string* text);
    // "Exit in %d seconds." for the countdown's remaining ticks (0 < ticks < 40).
    static std::u16string CountdownText(int32_t ticksLeft);

    [[nodiscard]] bool IsConnected() const { return m_bConnected; }
    // A Disconnect has not ended yet: its goodbye, or the delivery of what the server lacks
    // before it, still needs sync ticks. Connect is refused meanwhile.
    [[nodiscard]] bool IsDisconnecting() const {
        return !m_bConnected && m_session != nullptr && m_session->IsDisconnecting();
    }
    // A first close came while a run went on: the dialog ends once the run's end has ended,
    // and a second one (OnCancel) ends it at once.
    [[nodiscard]] bool ClosePending() const { return m_closing; }
    [[nodiscard]] bool NeverConnected() const { return m_bNeverConnected; }
    [[nodiscard]] int32_t ExitCountdown() const { return m_exitCountdown; }
    // The program's exit status once the dialog has ended (see the top of this file): a run
    // still going on at the end (cut by a second close) is one the server may lack text of.
    [[nodiscard]] int ExitStatus() const {
        const bool mayLack = m_session != nullptr && (m_session->ServerMayLack() ||
                                                      (!m_destroyed && (m_bConnected || m_session->IsDisconnecting())));
        return mayLack ? kExitServerMayLack : m_exitStatus;
    }
    [[nodiscard]] bool SyncTimerRunning() const { return m_syncHandle != 0; }
    [[nodiscard]] bool StatusTimerRunning() const { return m_statusHandle != 0; }
    [[nodiscard]] bool LookTimerRunning() const { return m_lookHandle != 0; }
    [[nodiscard]] const SComPortDiscovery& Ports() const { return m_ports; }
    [[nodiscard]] const std::vector<std::u16string>& ComEntries() const { return m_comEntries; }
    [[nodiscard]] CComInput& ComInput() { return m_com; }
    [[nodiscard]] CSerialRingBuffer* Ring() { return m_ring.get(); }
    [[nodiscard]] const SAppSettings& Settings() const { return m_settings; }
    // The session code and password of the last confirmed session dialog.
    [[nodiscard]] const std::u16string& SessionCode() const { return m_strSessionCode; }
    [[nodiscard]] bool HasPassword() const { return !m_strPassword.empty(); }

private:
    enum class ERingOpen {
        Opened,
        Failed,  // the dialog runs without serial input; RingFailureText says why
        Held,  // another program holds the ring's users lock: try again
        InUse,  // another gateway reads the ring
    };

    void SetText(int control, std::u16string_view text);
    void SetIcon(int iconId);
    // Reads the settings file; removes a "Password" key an older version left there.
    void LoadSettingsFile();
    void Connect();
    void ConfirmDisconnect();
    // Ends the run as a Disconnect does, with the final message, or for a close without it:
    // the COM reader's end (its looks on TIMER_LOOK), the final read, the sync ticks that
    // drive the rest.
    void EndRun(bool finalMessage);
    // The run's end is over: the sync timer stops, a close that waited ends the program, and
    // a Disconnect's end is said.
    void RunEnded();
    // The end of a Disconnect in the status line: "No Connection.", or what was not delivered,
    // written or read; with `box`, the last also once in a message box, with the kept file.
    void ShowDisconnectEnd(bool box);
    // Once the session has closed after a cut: what was not delivered, written or read, and the
    // kept file, in one message (nothing when there is nothing to say).
    void TellRunReport();
    // While a Disconnect runs: the status line says so (kStatusDisconnecting, then
    // cloud::kStatusDelivering once it delivers), each once.
    void ShowDisconnectProgress();
    bool StartSyncTimer();
    void StopSyncTimer();
    // The COM reader's quiet looks at the end (TIMER_LOOK); without that timer the sync ticks
    // take them.
    void StartLookTimer();
    void StopLookTimer();
    // One of those looks, and the final read told what it brought.
    void TakeComLook();
    // After a session tick: the link's status, the last two lines, the session question.
    void AfterSyncTick();
    // The link's status text and icon in the status line (while connected).
    void ShowLinkStatus();
    // What keeps the run's transcript from being written (IGatewaySession::WriteFailure),
    // after whatever the status line says, while it lasts.
    void ShowWriteFailure();
    void Notice(const std::string& text);
    platform::IClock& CloseClock() const;
    // The ports of the machine (SGatewaySetup::discover).
    SComPortDiscovery Discover() const;
    // The ring of the settings: the built-in one, or the settings file's "RingName".
    SRingSettings ConfiguredRing() const;
    // Opens and claims a view of `ring`, waiting up to `waitMs` for another program's hold
    // of its users lock; Held (nothing changed) only when `mayRetry`. Opened and Failed
    // replace the dialog's view; Opened then starts clean.
    ERingOpen OpenRing(const SRingSettings& ring, uint32_t waitMs, bool mayRetry);
    // Empties the dialog's ring and asks the virtual port to drop what it keeps.
    void StartClean(uint32_t waitMs);
    // Says that another gateway reads `ring`.
    void SayRingInUse(const SRingSettings& ring);
    // One status tick's look for a virtual port that was not there at start, and the steps
    // of opening its ring (see the top of this file).
    void LookForPort();
    void OpenFoundRing();
    // Fills the COM list from the ports found.
    void ShowComList();
    // Ends the dialog, and with it the program, with `status`.
    void EndProgram(int status);
    // While a Disconnect's final read runs: tells it what the COM reader put into the ring at
    // the end and still keeps for it; once the read is over, the COM reader drops what it kept.
    void ExtendFinalRead();
    // Hands the COM reader's bytes of the end that never reach the ring to the session's count.
    void CountComLost();
    void EndFinalReadOfCom();

    IGatewayView* m_view;
    ITimerHost* m_timers;
    IGatewaySession* m_session;
    SGatewaySetup m_setup;

    bool m_bConnected = false;
    bool m_bNeverConnected = false;
    bool m_destroyed = false;
    bool m_initialised = false;
    bool m_askingSessionQuestion = false;
    // The session dialog is open (RunSessionCodeDialog): the program does not end on its own,
    // and a Connect meanwhile (a second press) is that same one.
    bool m_sessionDialogOpen = false;
    // A Disconnect was confirmed and has not ended yet.
    bool m_endingRun = false;
    // The status line says that a Disconnect runs, or that it delivers.
    bool m_showingDisconnect = false;
    bool m_showingDelivery = false;
    // A first close came while a run went on: the dialog ends with the run's end. What it
    // was, the status ticks since, and whether a hangup after it was logged.
    bool m_closing = false;
    ECloseBy m_closeBy = ECloseBy::User;
    uint32_t m_closedAt = 0;
    int32_t m_ticksSinceClose = 0;
    bool m_hangupLogged = false;
    bool m_cpuLimitLogged = false;
    // A second deliberate close by someone who sees the result (quit, Escape, the close box,
    // Ctrl-C) cut the run's end: the run's report is told once the session has closed.
    bool m_cutSeen = false;
    // The Disconnect question is open.
    bool m_askingDisconnect = false;
    // The COM device that went away was said to the user (once per port picked).
    bool m_comLostShown = false;
    int32_t m_exitCountdown = 0;
    int m_exitStatus = 0;
    // A port found after start whose ring is still to be opened, and the ticks tried so far.
    bool m_foundRingPending = false;
    int32_t m_ringHeldTicks = 0;
    uint32_t m_statusHandle = 0;
    uint32_t m_syncHandle = 0;
    uint32_t m_lookHandle = 0;

    SAppSettings m_settings;
    std::u16string m_strSessionCode;
    std::u16string m_strPassword;
    std::unique_ptr<CSerialRingBuffer> m_ring;
    int32_t m_ringError = 0;
    // The start's request to the virtual port to drop what it keeps (RingByteSource.h),
    // while its answer is awaited or a damaged ring header waits to be rewritten: until
    // that is done, the request times out, or Connect. Its control object is null when
    // it cannot be opened (the ring is then only emptied).
    std::unique_ptr<CRingControl> m_startControl;
    std::unique_ptr<CRingByteSource> m_startRequest;
    SComPortDiscovery m_ports;
    std::vector<std::u16string> m_comEntries;
    CComInput m_com;

    // What the controls show now, so that a view hears only of changes.
    std::u16string m_statusText;
    std::u16string m_dataText;
    // The session's WriteFailure as the status line shows it after its text.
    std::u16string m_writeNote;
    int m_statusIcon = 0;
    std::string m_shownTail;
};

}  // namespace nimbrel::app
