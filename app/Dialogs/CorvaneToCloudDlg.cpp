// The gateway's main dialog model (see CorvaneToCloudDlg.h).
#include "app/Dialogs/CorvaneToCloudDlg.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/Cloud/CloudSettings.h"
#include "app/Serial/PublishedRing.h"
#include "app/Serial/RingControl.h"
#include "app/Settings/SecretStore.h"
#include "platform/shared_memory.h"
#include "platform/text_codec.h"

namespace nimbrel::app {

namespace pf = nimbrel::platform;

namespace {

// The most the data line shows of a display tail.
constexpr size_t kDataTextLimit = 1023;

int IconIdOf(cloud::EStatusIcon icon) {
    switch (icon) {
        case cloud::EStatusIcon::Connected: return IDI_STATUS_CONNECTED;
        case cloud::EStatusIcon::Lost: return IDI_STATUS_LOST;
        case cloud::EStatusIcon::Connecting: return IDI_STATUS_CONNECTING;
        case cloud::EStatusIcon::None: break;
    }
    return IDI_STATUS_NONE;
}

// A close the user made in the program or at its terminal (quit, Escape, the close box, Ctrl-C,
// Ctrl-\): someone is there to read what the run's end says before the program goes.
bool SomeoneSees(ECloseBy by) {
    return by == ECloseBy::User || by == ECloseBy::Interrupt || by == ECloseBy::Quit;
}

}  // namespace

ECloseBy CloseBySignal(int signal) {
    switch (signal) {
        case SIGINT: return ECloseBy::Interrupt;
        case SIGQUIT: return ECloseBy::Quit;
        case SIGTERM:
        case SIGPWR: return ECloseBy::Terminate;
        case SIGXCPU: return ECloseBy::CpuLimit;
        case SIGHUP: return ECloseBy::Hangup;
        default: return ECloseBy::User;
    }
}

CCorvaneToCloudDlg::CCorvaneToCloudDlg(IGatewayView* view, ITimerHost* timers, IGatewaySession* session,
                                       SGatewaySetup setup)
    : m_view(view), m_timers(timers), m_session(session), m_setup(std::move(setup)) {
    // What the COM port dropped after a Disconnect's end is counted in the log.
    m_com.SetNoticeSink([this](const std::string& text) {
        if (m_session != nullptr) m_session->LogLine("COM port: " + text);
        // A device that went away is said where the user reads it too, once.
        if (m_com.Status() == EComStatus::Lost && !m_comLostShown) {
            m_comLostShown = true;
            Notice(text);
        }
    });
}

CCorvaneToCloudDlg::~CCorvaneToCloudDlg() {
    OnDestroy();
}

void CCorvaneToCloudDlg::SetText(int control, std::u16string_view text) {
    std::u16string* shown = nullptr;
    if (control == IDC_STATUS_TEXT) shown = &m_statusText;
    if (control == IDC_DATA_TEXT) shown = &m_dataText;
    if (shown != nullptr) {
        if (*shown == text && m_initialised) return;
        shown->assign(text);
    }
    if (control == IDC_STATUS_TEXT && !m_writeNote.empty()) {
        m_view->SetText(control, m_statusText + u" " + m_writeNote);
        return;
    }
    m_view->SetText(control, text);
}

void CCorvaneToCloudDlg::ShowWriteFailure() {
    const std::u16string note = m_session != nullptr ? m_session->WriteFailure() : std::u16string();
    if (note == m_writeNote) return;
    m_writeNote = note;
    m_view->SetText(IDC_STATUS_TEXT, note.empty() ? m_statusText : m_statusText + u" " + note);
}

void CCorvaneToCloudDlg::SetIcon(int iconId) {
    if (iconId == m_statusIcon && m_initialised) return;
    m_statusIcon = iconId;
    m_view->SetIcon(IDC_STATUS_ICON, iconId);
}

pf::IClock& CCorvaneToCloudDlg::CloseClock() const {
    return m_setup.clock != nullptr ? *m_setup.clock : pf::Clock();
}

void CCorvaneToCloudDlg::Notice(const std::string& text) {
    m_view->ShowNotice(pf::Utf8ToUtf16(text));
}

void CCorvaneToCloudDlg::LoadSettingsFile() {
    if (m_setup.settingsPath.empty()) {
        m_settings = SAppSettings{};
        return;
    }
    SSettingsLoad load = LoadSettings(m_setup.settingsPath);
    for (const std::string& m : load.messages) Notice(m);
    m_settings = load.settings;
    if (load.foundOldPassword) {
        // A password an older version kept in clear: write the file again without it.
        std::string message;
        if (UpdateSettings(m_setup.settingsPath, nullptr, &message) == 0) {
            Notice("Removed the password an older version kept in \"" + m_setup.settingsPath + "\".");
        } else {
            Notice(message);
        }
    }
}

SComPortDiscovery CCorvaneToCloudDlg::Discover() const {
    return m_setup.discover ? m_setup.discover() : DiscoverComPorts(pf::SDeviceRoots{});
}

SRingSettings CCorvaneToCloudDlg::ConfiguredRing() const {
    SRingSettings ring = m_setup.ring;
    if (!m_settings.ringName.empty() && m_settings.ringName != kRingName) ring.name = m_settings.ringName;
    return ring;
}

CCorvaneToCloudDlg::ERingOpen CCorvaneToCloudDlg::OpenRing(const SRingSettings& settings, uint32_t waitMs,
                                                           bool mayRetry) {
    // The dialog's own view of the serial ring claims it as its one reader for the
    // program's life (a second gateway would split the stream).
    auto ring = std::make_unique<CSerialRingBuffer>(kRingMappingSize, settings);
    const int32_t opened = ring->Open(waitMs);
    if (opened == 0 && ring->Claim(ERingClaim::Reader) == EAGAIN) return ERingOpen::InUse;
    if (RingWasHeld(*ring) && mayRetry) return ERingOpen::Held;
    EndStartRequest();  // it reads the view that goes now
    m_ring = std::move(ring);
    m_ringError = opened;
    if (opened != 0) return ERingOpen::Failed;
    StartClean(waitMs);
    return ERingOpen::Opened;
}

void CCorvaneToCloudDlg::StartClean(uint32_t waitMs) {
    // Whatever was written before the program (or the port) was there is dropped, so that
    // only new text is parsed. The virtual port keeps what the ring could not take: it is
    // asked to drop that too, as at Connect. The status ticks take the request's steps
    // (nothing waits for the answer here); the ring then skips what the port moved in
    // meanwhile. A damaged header is made whole by the same steps, with or without a port
    // that answers.
    EndStartRequest();
    (void)DrainRing(*m_ring, 256);
    m_startControl = std::make_unique<CRingControl>(m_ring->Settings());
    if (m_startControl->Open(waitMs) != 0) m_startControl.reset();
    m_startRequest = std::make_unique<CRingByteSource>(m_ring.get(), m_startControl.get());
    m_startRequest->SetNoticeSink([this](const std::string& text) { Notice("Serial ring: " + text); });
    if (!m_startRequest->Starting()) EndStartRequest();
}

void CCorvaneToCloudDlg::SayRingInUse(const SRingSettings& ring) {
    SMessageBox box;
    box.caption = kErrorCaption;
    box.text = RingInUseText(ring);
    (void)m_view->MessageBox(box);
}

void CCorvaneToCloudDlg::ShowComList() {
    m_comEntries.clear();
    for (const SComPort& p : m_ports.ports) m_comEntries.push_back(pf::Utf8ToUtf16(p.devicePath));
    m_view->SetComList(m_comEntries);
}

void CCorvaneToCloudDlg::EndProgram(int status) {
    m_exitStatus = status;
    m_view->EndDialog(IDCANCEL);
}

bool CCorvaneToCloudDlg::OnInitDialog() {
    m_bConnected = false;
    m_bNeverConnected = false;
    m_exitCountdown = 0;
    m_exitStatus = 0;
    // Transcripts earlier runs kept because the server may lack them, which no start has
    // named yet: named first, before anything can end the start (a user who started the
    // program from a launcher never read the log that named them).
    if (m_session != nullptr) {
        for (const std::u16string& notice : m_session->TakeKeptTranscriptNotices()) m_view->ShowNotice(notice);
    }
    LoadSettingsFile();

    m_ports = Discover();
    if (m_ports.error != 0) {
        Notice(std::string("The machine's serial devices cannot be listed (") + std::strerror(m_ports.error) +
               "); input from a COM port is not available.");
    }

    // The dialog's view of the serial ring: the ring the virtual port found feeds, else the
    // configured one. Before the dialog shows, its open may wait for another program's hold
    // of the ring's users lock.
    const SRingChoice choice = ChooseRing(ConfiguredRing(), m_ports);
    if (!choice.notice.empty()) Notice(choice.notice);
    if (m_session != nullptr) m_session->SetRingName(choice.ring.name);
    const ERingOpen opened = OpenRing(choice.ring, pf::SharedMemory::kExclusiveWaitMs, false);
    if (opened == ERingOpen::InUse) {
        SayRingInUse(choice.ring);
        m_exitStatus = kExitCannotWork;
        return false;
    }
    if (opened != ERingOpen::Opened) Notice(pf::Utf16ToUtf8(RingFailureText(*m_ring)));

    m_view->SetText(IDC_CONNECT, kConnectText);
    m_view->SetText(IDC_STATUS_CAPTION, kStatusCaption);
    m_view->SetText(IDC_COM_LABEL, kComLabel);
    m_view->SetText(IDC_COM_INPUT, kComInputText);
    m_view->ShowControl(IDC_COM_COMBO, false);
    m_view->ShowControl(IDC_COM_LABEL, false);
    m_view->ShowControl(IDC_PORT_TEXT, true);
    m_view->SetText(IDC_PORT_TEXT, VirtualPortText(m_ports));
    if (!m_ports.virtualFound) {
        m_exitCountdown = kExitCountdownTicks;
    }

    SetText(IDC_DATA_TEXT, kNoDataText);
    SetText(IDC_STATUS_TEXT, cloud::kStatusNoConnection);
    SetIcon(IDI_STATUS_NONE);
    if (m_ringError != 0) SetText(IDC_DATA_TEXT, RingFailureText(*m_ring));
    m_initialised = true;
    ShowComList();

    // The link's status reaches the status line as it changes (TCP connected, the
    // certificate passed, the connection lost), not only at the next sync tick.
    if (m_session != nullptr) m_session->SetStatusListener([this] { ShowLinkStatus(); });

    m_statusHandle = m_timers->StartTimer(this, TIMER_STATUS, kTimerMs);
    if (m_statusHandle == 0) {
        Notice("The status timer could not be started.");
        m_exitStatus = kExitCannotWork;
        return false;
    }
    // Said once the countdown runs: it goes on while the message is up (the view's modal loop
    // keeps the timers turning), and ends the program, the message with it, after its 5 s.
    // Where another program held the ring's users lock, the note above says so, and the port's
    // absence is no sign that it needs installing: no message.
    if (!m_ports.virtualFound && !(m_ring && RingWasHeld(*m_ring))) {
        SMessageBox box;
        box.caption = kErrorCaption;
        box.text = kNoVirtualPortText;
        (void)m_view->MessageBox(box);
    }
    return true;
}

void CCorvaneToCloudDlg::LookForPort() {
    // From Connect until the Disconnect has ended only the session touches the ring: it reads
    // the ring it opened at Connect, and a port that appeared meanwhile feeds that ring as it
    // is. Taking the port now would switch the dialog's view under the session, empty the ring
    // and ask the port for a clean start, which gives a final read under way up. It is taken
    // once the run has ended.
    if (m_bConnected || IsDisconnecting()) return;
    if (!m_ports.virtualFound) {
        SComPortDiscovery found = Discover();
        if (!found.virtualFound) return;
        m_ports = std::move(found);
        m_view->SetText(IDC_PORT_TEXT, VirtualPortText(m_ports));
        ShowComList();
        // The program can work now: the countdown has no reason any more.
        if (m_exitCountdown > 0) {
            m_exitCountdown = 0;
            ShowConnectionStatus(IDI_STATUS_NONE);
        }
        const SRingChoice choice = ChooseRing(ConfiguredRing(), m_ports);
        if (!choice.notice.empty()) Notice(choice.notice);
        if (m_session != nullptr) m_session->SetRingName(choice.ring.name);
        m_foundRingPending = true;
        m_ringHeldTicks = 0;
    }
    if (m_foundRingPending) OpenFoundRing();
}

void CCorvaneToCloudDlg::OpenFoundRing() {
    const SRingSettings ring = ChooseRing(ConfiguredRing(), m_ports).ring;
    // On the user-interface thread nothing waits for another program: an open that meets
    // its hold of the ring's users lock is tried again at the next tick.
    ERingOpen opened = ERingOpen::Opened;
    if (m_ring && m_ring->IsOpen() &&
        CSerialRingBuffer::ObjectName(m_ring->Settings().name) == CSerialRingBuffer::ObjectName(ring.name)) {
        StartClean(0);  // the ring opened at start is the port's
    } else {
        opened = OpenRing(ring, 0, ++m_ringHeldTicks < kRingHeldTicks);
        if (opened == ERingOpen::Held) return;
    }
    m_foundRingPending = false;
    if (opened == ERingOpen::InUse) {
        SayRingInUse(ring);
        EndProgram(kExitCannotWork);
    } else if (opened == ERingOpen::Failed) {
        const std::u16string why = RingFailureText(*m_ring);
        Notice(pf::Utf16ToUtf8(why));
        SetText(IDC_DATA_TEXT, why);
    }
}

bool CCorvaneToCloudDlg::OnTimer(uint32_t handle) {
    if (handle == 0) return false;
    if (handle == m_statusHandle) {
        OnTimerId(TIMER_STATUS);
        return true;
    }
    if (handle == m_syncHandle) {
        OnTimerId(TIMER_SYNC);
        return true;
    }
    if (handle == m_lookHandle) {
        OnTimerId(TIMER_LOOK);
        return true;
    }
    return false;
}

std::u16string CCorvaneToCloudDlg::CountdownText(int32_t ticksLeft) {
    const int32_t seconds = ticksLeft / 8;
    if (seconds < 2) return u"Exit in 1 second.";
    char text[48];
    std::snprintf(text, sizeof text, "Exit in %d seconds.", static_cast<int>(seconds));
    return pf::AsciiToUtf16(text);
}

void CCorvaneToCloudDlg::OnTimerId(uint32_t id) {
    if (m_destroyed) return;
    if (id == TIMER_STATUS) {
        if (m_closing && m_ticksSinceClose < kSameCloseTicks) ++m_ticksSinceClose;
        // While the session dialog is open nothing ends the program on its own (see the top).
        if ((!m_ports.virtualFound || m_foundRingPending) && !m_sessionDialogOpen) LookForPort();
        UpdateIdleStatus();
        if (m_exitCountdown > 0 && !m_sessionDialogOpen) {
            --m_exitCountdown;
            SetText(IDC_STATUS_TEXT, CountdownText(m_exitCountdown));
            if (m_exitCountdown == 0) EndProgram(kExitCannotWork);
        }
        return;
    }
    if (id == TIMER_LOOK) {
        TakeComLook();
        return;
    }
    if (id != TIMER_SYNC) return;
    // The Disconnect question is open: the ring's bytes are taken and held for the final read
    // (the virtual port keeps handing its spill over, also at its end), and nothing goes to
    // the transcript or the server before the answer.
    if (m_bConnected && m_askingDisconnect) {
        m_session->HoldInput();
        return;
    }
    if (m_bConnected) {
        if (m_com.IsComInput()) m_com.PollComPort(m_ring.get(), m_session->InputStarting());
        m_session->OnSyncTick();
        AfterSyncTick();
        ShowWriteFailure();
        return;
    }
    // Not connected: the timer only drives a disconnect to its end, and the data line shows
    // the words its final read brings.
    if (m_session->IsDisconnecting()) {
        // What the COM reader still had to write into the ring when the OK came goes on, and
        // the final read waits for it (also when the box was cleared since). A COM input that
        // was off at the OK (switched on since) is not read until the Disconnect has ended:
        // what its device brings was written after the OK.
        if (m_lookHandle == 0 && m_com.EndLooking()) m_com.EndLook(m_ring.get(), m_session->InputStarting());
        if (m_com.InputEnded() &&
            (m_com.IsComInput() || m_com.EndBytesKept() > 0 || m_com.EndGoing() || m_com.WatchingLate()))
            m_com.PollComPort(m_ring.get(), m_session->InputStarting());
        ExtendFinalRead();
        m_session->OnSyncTick();
        ShowLastTwoLines();
        ShowDisconnectProgress();
    }
    EndFinalReadOfCom();
    ShowWriteFailure();
    if (!m_session->IsDisconnecting()) RunEnded();
}

void CCorvaneToCloudDlg::RunEnded() {
    StopSyncTimer();
    StopLookTimer();
    // What the COM device brings from now on came after the run's end.
    m_com.StopLateWatch();
    // What kept the run's transcript from being written is said no more: the run's report
    // says what it lacks.
    ShowWriteFailure();
    // A close waited for this end: the program ends now. Where the run ended with text the
    // server may lack, a user who closed it in the program (quit, Escape, the close box, Ctrl-C,
    // Ctrl-\ on its terminal) is told first, in a message the window keeps until it is
    // dismissed, with the file that keeps the transcript. A close by a signal that nobody sees the end of (a closed terminal,
    // a log-out) shows nothing: the kept file's line names it at the next start.
    if (m_closing) {
        m_closing = false;
        if (m_endingRun) ShowDisconnectEnd(SomeoneSees(m_closeBy));
        EndProgram(m_exitStatus);
        return;
    }
    if (m_endingRun) ShowDisconnectEnd(true);
}

void CCorvaneToCloudDlg::ShowDisconnectProgress() {
    if (m_showingDelivery) return;
    if (m_session->IsDelivering()) {
        // The link is down (or the server did not answer the goodbye) and the server lacks
        // text: it is delivered first, and the status says so until that ends.
        m_showingDelivery = true;
        SetText(IDC_STATUS_TEXT, cloud::kStatusDelivering);
        SetIcon(IDI_STATUS_CONNECTING);
        return;
    }
    // The final read of a large backlog takes many seconds: the session the button no longer
    // offers to end is not shown as connected meanwhile.
    if (m_showingDisconnect) return;
    m_showingDisconnect = true;
    SetText(IDC_STATUS_TEXT, kStatusDisconnecting);
    SetIcon(IDI_STATUS_CONNECTING);
}

void CCorvaneToCloudDlg::TellRunReport() {
    SMessageBox message;
    message.caption = kCaption;
    for (const std::u16string& report :
         {m_session->UndeliveredReport(), m_session->NotWrittenReport(), m_session->NotReadReport()}) {
        if (report.empty()) continue;
        if (!message.text.empty()) message.text += u"\n\n";
        message.text += report;
    }
    const std::string kept = m_session->KeptTranscriptPath();
    if (!kept.empty()) {
        if (!message.text.empty()) message.text += u"\n\n";
        message.text += pf::Utf8ToUtf16(kKeptTranscriptText + kept + ".");
    }
    if (!message.text.empty()) (void)m_view->MessageBox(message);
}

void CCorvaneToCloudDlg::ShowDisconnectEnd(bool box) {
    m_showingDisconnect = false;
    m_showingDelivery = false;
    m_endingRun = false;
    const std::u16string undelivered = m_session->UndeliveredReport();
    const std::u16string notRead = m_session->NotReadReport();
    const std::u16string notWritten = m_session->NotWrittenReport();
    if (undelivered.empty() && notRead.empty() && notWritten.empty()) {
        ShowConnectionStatus(IDI_STATUS_NONE);
        return;
    }
    // Said where it stays (the status line, until the next Connect: the delivery's report
    // when there is one, it weighs more, then what was not written) and once in a box, which
    // says them all.
    SetText(IDC_STATUS_TEXT, !undelivered.empty() ? undelivered : !notWritten.empty() ? notWritten : notRead);
    SetIcon(IDI_STATUS_LOST);
    if (!box) return;
    SMessageBox message;
    message.caption = kCaption;
    for (const std::u16string* report : {&undelivered, &notWritten, &notRead}) {
        if (report->empty()) continue;
        if (!message.text.empty()) message.text += u"\n\n";
        message.text += *report;
    }
    const std::string kept = m_session->KeptTranscriptPath();
    if (!kept.empty()) message.text += u"\n\n" + pf::Utf8ToUtf16(kKeptTranscriptText + kept + ".");
    (void)m_view->MessageBox(message);
}

void CCorvaneToCloudDlg::ShowLinkStatus() {
    if (!m_bConnected || m_destroyed) return;
    if (m_session->IsLoggedIn()) m_bNeverConnected = false;
    SetText(IDC_STATUS_TEXT, m_session->StatusText());
    SetIcon(IconIdOf(m_session->StatusIcon()));
}

void CCorvaneToCloudDlg::AfterSyncTick() {
    if (!m_bConnected) return;
    ShowLinkStatus();
    ShowLastTwoLines();
    if (m_session->SessionQuestionOpen() && !m_askingSessionQuestion) {
        // Asked once; the timers go on while the box is open (the pump sends nothing then).
        m_askingSessionQuestion = true;
        SMessageBox box;
        box.caption = kCaption;
        box.text = cloud::kSessionInUseQuestion;
        box.buttons = SMessageBox::EButtons::YesNo;
        const int answer = m_view->MessageBox(box);
        m_askingSessionQuestion = false;
        if (!m_destroyed && m_bConnected && m_session->SessionQuestionOpen()) {
            m_session->AnswerSessionQuestion(answer == IDYES);
            SetText(IDC_STATUS_TEXT, m_session->StatusText());
            SetIcon(IconIdOf(m_session->StatusIcon()));
        }
    }
}

void CCorvaneToCloudDlg::EndStartRequest() {
    m_startRequest.reset();  // before the control object it uses
    m_startControl.reset();
}

void CCorvaneToCloudDlg::UpdateIdleStatus() {
    // The sync ticks own the displays while connected and until a Disconnect has ended.
    if (m_bConnected || (m_session != nullptr && m_session->IsDisconnecting())) return;
    if (m_com.IsComInput()) m_com.PollComPort(m_ring.get());
    if (m_ringError != 0) return;  // the data line says why there is no input
    if (m_startRequest) {
        // One step: on the answer the ring skips to it; with none in time it is emptied (a
        // damaged header rewritten).
        m_startRequest->StepStart();
        if (!m_startRequest->Starting()) EndStartRequest();
    }
    const int32_t waiting = m_ring->GetUsedBytes();
    if (waiting > 0) {
        char text[48];
        std::snprintf(text, sizeof text, " %d Bytes Received...", static_cast<int>(waiting));
        SetText(IDC_DATA_TEXT, pf::AsciiToUtf16(text));
    } else {
        SetText(IDC_DATA_TEXT, kNoDataText);
    }
}

void CCorvaneToCloudDlg::ShowConnectionStatus(int iconId) {
    switch (iconId) {
        case IDI_STATUS_CONNECTED:
            SetText(IDC_STATUS_TEXT, cloud::kStatusConnected);
            SetIcon(IDI_STATUS_CONNECTED);
            break;
        case IDI_STATUS_LOST:
            if (m_bNeverConnected) {
                SetText(IDC_STATUS_TEXT, cloud::kStatusConnecting);
                SetIcon(IDI_STATUS_CONNECTING);
            } else {
                SetText(IDC_STATUS_TEXT, cloud::kStatusLost);
                SetIcon(IDI_STATUS_LOST);
            }
            break;
        case IDI_STATUS_CONNECTING:
            SetText(IDC_STATUS_TEXT, cloud::kStatusConnecting);
            SetIcon(IDI_STATUS_CONNECTING);
            break;
        default:
            SetText(IDC_STATUS_TEXT, cloud::kStatusNoConnection);
            SetIcon(IDI_STATUS_NONE);
            break;
    }
}

bool CCorvaneToCloudDlg::LastTwoLines(std::string_view tail, std::u16string* text) {
    const size_t n = tail.size();
    size_t a = n;
    while (a > 0 && tail[a - 1] == '\n') --a;  // trailing line feeds are passed over
    if (a == 0) return false;  // nothing but line feeds: nothing new to show
    int feeds = 0;
    while (feeds < 2 && a > 0) {
        --a;
        if (tail[a] == '\n') ++feeds;
    }
    // The second line feed is not shown, except at the very start of the tail: then the text
    // starts with it.
    if (feeds == 2 && a > 0) ++a;
    if (n == a) return false;
    std::string_view shown = tail.substr(a);
    if (shown.size() > kDataTextLimit) shown = shown.substr(shown.size() - kDataTextLimit);
    *text = pf::Cp1252ToUtf16(shown);
    return true;
}

void CCorvaneToCloudDlg::ShowLastTwoLines() {
    const std::string_view tail = m_session->DisplayTail();
    if (tail == m_shownTail) return;
    m_shownTail.assign(tail);
    std::u16string text;
    if (LastTwoLines(tail, &text)) SetText(IDC_DATA_TEXT, text);
}

void CCorvaneToCloudDlg::OnBnClickedConnect() {
    // A window may run the Disconnect question or the session dialog beside the main window,
    // whose button then still takes clicks (or a second press waits behind the first): the
    // open dialog is the answer to them.
    if (m_destroyed || m_askingDisconnect || m_sessionDialogOpen) return;
    if (m_closing) {
        // The program ends once the run's end has ended: a session dialog now would be left
        // with what the user typed into it.
        m_view->ShowNotice(kEndingConnectNotice);
        return;
    }
    if (IsDisconnecting()) {
        // A new Connect would end the run at once: the text and the final message still on
        // their way (a goodbye, or a delivery while the link was down) would be dropped.
        m_view->ShowNotice(kDisconnectingConnectNotice);
        return;
    }
    if (m_bConnected) {
        ConfirmDisconnect();
    } else {
        Connect();
    }
}

void CCorvaneToCloudDlg::Connect() {
    // The settings are read at every Connect: another copy of the program, or the user,
    // may have changed them.
    LoadSettingsFile();
    SessionCodeDlg dlg;
    dlg.m_strSessionCode = m_settings.sessionCode;
    if (m_setup.secrets != nullptr && m_setup.secrets->Available()) {
        std::u16string kept;
        if (m_setup.secrets->Lookup(m_settings.host, m_settings.sessionCode, &kept)) dlg.m_strPassword = kept;
        cloud::WipeSecret(kept);
    }
    dlg.OnInitDialog();
    m_sessionDialogOpen = true;
    const int answer = m_view->RunSessionCodeDialog(dlg);
    m_sessionDialogOpen = false;
    if (answer != IDOK || m_destroyed) {
        // A countdown held while the dialog was open starts again, whole: the user gets its
        // time to read it.
        if (!m_destroyed && m_exitCountdown > 0) m_exitCountdown = kExitCountdownTicks;
        return;
    }
    // A run that began meanwhile (a Connect that reached the model another way) is never
    // replaced by a new one: that would end it with no Disconnect and no final read.
    if (m_bConnected || IsDisconnecting()) return;

    m_strSessionCode = dlg.m_strSessionCode;
    cloud::WipeSecret(m_strPassword);
    m_strPassword = dlg.m_strPassword;
    if (!m_setup.settingsPath.empty()) {
        std::string message;
        if (UpdateSettings(m_setup.settingsPath, &m_strSessionCode, &message) == 0) {
            m_settings.sessionCode = m_strSessionCode;
        } else {
            Notice(message);  // not kept; the connection goes on with what was typed
        }
    }
    if (m_setup.secrets != nullptr && m_setup.secrets->Available() && !m_strPassword.empty()) {
        std::string message;
        if (!m_setup.secrets->Store(m_settings.host, m_strSessionCode, m_strPassword, &message)) Notice(message);
    }

    m_bConnected = true;
    m_view->SetText(IDC_CONNECT, kDisconnectText);
    m_bNeverConnected = true;
    m_shownTail.clear();

    cloud::SCloudSettings cloudSettings;
    cloudSettings.host = m_settings.host;
    cloudSettings.port = m_settings.port;
    cloudSettings.pinnedModulusHex = m_settings.pinnedModulusHex;
    cloudSettings.pinnedExponent = m_settings.pinnedExponent;
    cloudSettings.sessionCode = m_strSessionCode;
    cloudSettings.password = m_strPassword;
    // What the COM reader read before Connect is not part of the new transcript; the
    // session makes its own request to the virtual port, so the start's is given up.
    m_com.DropPending();
    EndStartRequest();
    const cloud::ELinkStart started = m_session->Connect(cloudSettings);
    if (started != cloud::ELinkStart::Started) {
        // Nothing runs: say why and offer Connect again rather than a Disconnect button in
        // front of a link that will never connect.
        m_bConnected = false;
        m_view->SetText(IDC_CONNECT, kConnectText);
        SetText(IDC_STATUS_TEXT, m_session->StatusText());
        SetIcon(IDI_STATUS_NONE);
        SMessageBox box;
        box.caption = kCaption;
        box.text = m_session->StatusText();
        (void)m_view->MessageBox(box);
        return;
    }
    // A session runs: the exit countdown, if any, has no reason any more (and must never
    // end a connected session without its goodbye).
    m_exitCountdown = 0;
    SetText(IDC_STATUS_TEXT, m_session->StatusText());
    SetIcon(IconIdOf(m_session->StatusIcon()));
    if (!StartSyncTimer()) {
        m_session->Close();
        m_bConnected = false;
        m_view->SetText(IDC_CONNECT, kConnectText);
        ShowConnectionStatus(IDI_STATUS_NONE);
        Notice("The sync timer could not be started.");
    }
}

void CCorvaneToCloudDlg::ConfirmDisconnect() {
    // The pump rests while the question is open; the sync ticks only take the ring's bytes
    // ahead (OnTimerId).
    CConfirmDisconnect dlg;
    m_askingDisconnect = true;
    const int answer = m_view->RunConfirmDisconnect(dlg);
    m_askingDisconnect = false;
    // A close while the question was open has ended the run its own way (OnCancel).
    if (m_destroyed || !m_bConnected) return;
    if (answer != IDOK) return;
    EndRun(true);
}

void CCorvaneToCloudDlg::EndRun(bool finalMessage) {
    m_view->SetText(IDC_CONNECT, kConnectText);
    // Not connected from here on: what the link shows while the run ends (a delivery's
    // connect) is not the status line's.
    m_bConnected = false;
    m_endingRun = true;
    // What the COM device holds now was written before the OK: into the ring, where the
    // session's final read finds it; what arrives later is not this transcript's.
    if (m_com.IsComInput()) m_com.EndInput(m_ring.get(), m_session->InputStarting());
    ExtendFinalRead();
    if (finalMessage) {
        m_session->Disconnect();
    } else {
        m_session->EndForClose();
    }
    EndFinalReadOfCom();
    // The device's bytes that come a moment after the OK are taken by the looks that follow,
    // as the loop turns.
    StartLookTimer();
    // The end is said once it is known: the final read, the goodbye and any delivery need
    // ticks first. Until then the status line stays as it was, or says that a delivery runs.
    if (m_session->IsDisconnecting()) {
        ShowDisconnectProgress();
        if (!StartSyncTimer()) {
            // Without ticks the Disconnect would never end, and Connect would stay refused:
            // the run ends at once instead, saying what did not arrive.
            m_session->NoteCut("the sync timer could not be started");
            m_session->Close();
            Notice("The sync timer could not be started.");
            RunEnded();
        }
    } else {
        RunEnded();
    }
    UpdateIdleStatus();
}

bool CCorvaneToCloudDlg::StartSyncTimer() {
    if (m_syncHandle == 0) m_syncHandle = m_timers->StartTimer(this, TIMER_SYNC, kTimerMs);
    return m_syncHandle != 0;
}

void CCorvaneToCloudDlg::StopSyncTimer() {
    if (m_syncHandle != 0) m_timers->StopTimer(m_syncHandle);
    m_syncHandle = 0;
}

void CCorvaneToCloudDlg::StartLookTimer() {
    if (m_lookHandle == 0 && m_com.EndLooking())
        m_lookHandle = m_timers->StartTimer(this, TIMER_LOOK, CComInput::kEndLookMs);
}

void CCorvaneToCloudDlg::StopLookTimer() {
    if (m_lookHandle != 0) m_timers->StopTimer(m_lookHandle);
    m_lookHandle = 0;
}

void CCorvaneToCloudDlg::TakeComLook() {
    if (m_com.EndLooking()) {
        m_com.EndLook(m_ring.get(), m_session != nullptr && m_session->InputStarting());
        ExtendFinalRead();
    }
    if (!m_com.EndLooking()) StopLookTimer();
}

void CCorvaneToCloudDlg::ExtendFinalRead() {
    if (!m_com.InputEnded()) return;
    m_session->ExtendFinalRead(m_com.TakeEndWrittenTo(), m_com.EndBytesKept(), m_com.EndGoing(),
                               m_com.EndMayHoldMore());
    CountComLost();
}

void CCorvaneToCloudDlg::CountComLost() {
    bool exact = true;
    std::string why;
    const uint64_t lost = m_com.TakeEndLost(&exact, &why);
    if (lost > 0 && m_session != nullptr) m_session->CountNotRead(lost, exact, why);
}

void CCorvaneToCloudDlg::EndFinalReadOfCom() {
    // A read that ended short says so and counts what it did not take; one that ended at the
    // end code is complete, and the COM reader says what it kept after that.
    if (m_com.InputEnded() && (m_session == nullptr || !m_session->IsReading()))
        m_com.FinalReadOver(m_session != nullptr && !m_session->NotReadReport().empty());
}

void CCorvaneToCloudDlg::OnBnClickedOk() {
    // Enter does nothing: syncing goes on and the status stays true.
}

void CCorvaneToCloudDlg::OnCancel(ECloseBy by) {
    if (m_destroyed) return;
    // One rule wherever the close comes: while a run goes on (connected, in the Disconnect
    // question, or during a Disconnect), the words written before the close are read and
    // brought to the server first, within the bounds of a Disconnect, and the program ends
    // once that has ended. The loop keeps turning meanwhile, so the window stays up and
    // responsive, and a second deliberate close ends the program at once.
    // (A Disconnect without sync ticks would never end: the close then ends the program at once.)
    if (m_closing) {
        // The same event's other signals, a repeated key, a double click: the same close.
        if (by == ECloseBy::Hangup) {
            if (!m_hangupLogged && m_session != nullptr)
                m_session->LogLine("a hangup (SIGHUP) came after the close; the end of the run goes on");
            m_hangupLogged = true;
            return;
        }
        // Past the soft CPU limit the kernel says SIGXCPU again every CPU second: the same
        // close, never a second one.
        if (by == ECloseBy::CpuLimit) {
            if (!m_cpuLimitLogged && m_session != nullptr)
                m_session->LogLine("the CPU time limit (SIGXCPU) came after the close; the end of the run goes on");
            m_cpuLimitLogged = true;
            return;
        }
        if (CloseClock().TickCount() - m_closedAt < kSameCloseMs || m_ticksSinceClose < kSameCloseTicks) return;
        m_closing = false;
        if (m_session != nullptr) m_session->NoteCut("a second close ended the program");
        m_cutSeen = SomeoneSees(by);
        EndProgram(m_exitStatus);
        return;
    }
    const bool runGoesOn =
        m_session != nullptr && (m_bConnected || (m_syncHandle != 0 && m_session->IsDisconnecting()));
    if (!runGoesOn) {
        EndProgram(m_exitStatus);
        return;
    }
    m_closing = true;
    m_closeBy = by;
    m_closedAt = CloseClock().TickCount();
    m_ticksSinceClose = 0;
    if (m_bConnected) {
        // Not a Disconnect: the run ends without the final message. An open Disconnect
        // question is closed, as answered Cancel, and has no say any more.
        if (m_askingDisconnect) m_view->CancelQuestion();
        EndRun(false);
    }
    // Said unless the end was over at once (the program has ended then).
    if (m_closing) m_view->ShowNotice(kCloseWaitNotice + m_view->EndNowText() + kEndNowLoses);
}

void CCorvaneToCloudDlg::OnSysCommand(int command) {
    if (command >= kAboutCommand && command <= kAboutCommand + 15) {
        CAboutDlg about;
        m_view->RunAboutBox(about);
    }
}

void CCorvaneToCloudDlg::OnBnClickedComInput(bool checked) {
    m_view->ShowControl(IDC_PORT_TEXT, !checked);
    m_view->ShowControl(IDC_COM_LABEL, checked);
    m_view->ShowControl(IDC_COM_COMBO, checked);
    m_com.SetComInput(checked);  // an open port stays open; only the polling stops
}

void CCorvaneToCloudDlg::OnCbnSelchangeComCombo(int index) {
    if (index < 0 || index >= static_cast<int>(m_ports.ports.size())) return;
    // During a final read the port the end comes from stays open until the read is over
    // (CComInput::PollComPort); the change is taken then.
    m_com.SelectPort(m_ports.ports[static_cast<size_t>(index)].devicePath);
    m_comLostShown = false;
}

void CCorvaneToCloudDlg::OnDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;
    StopSyncTimer();
    StopLookTimer();
    if (m_statusHandle != 0) m_timers->StopTimer(m_statusHandle);
    m_statusHandle = 0;
    m_com.SayDroppedAfterEnd();
    if (m_session != nullptr) {
        m_session->SetStatusListener(nullptr);
        m_session->Close();
        // A user who cut the run's end by a second close is told what the server may lack
        // before the program goes, as after a first close: the window shows it in a message
        // that stays until it is dismissed (its main window has gone), the text view prints it.
        if (m_cutSeen) TellRunReport();
    }
    EndFinalReadOfCom();
    if (m_ring) {
        (void)m_ring->Close();
        m_ring.reset();
    }
    cloud::WipeSecret(m_strPassword);
}

}  // namespace nimbrel::app
