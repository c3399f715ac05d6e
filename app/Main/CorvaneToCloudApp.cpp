// The gateway application (see CorvaneToCloudApp.h).
#include "app/Main/CorvaneToCloudApp.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "XMLlib/File/XMLFile.h"
#include "XMLlib/Runtime/EngineClasses.h"
#include "app/Main/EventLoop.h"
#include "app/Main/TextView.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KRODFFile.h"
#include "app/Transcript/KRProtocol.h"
#include "document/DocumentClasses.h"
#include "document/Registry/ElementRegistry.h"
#include "layout/Document/RenderDocument.h"
#include "platform/job_control.h"
#include "styles/StyleClasses.h"
#include "transport/x509/certificate_verifier.h"

namespace nimbrel::app {

namespace {

bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// Whether standard input has ended before the program reads it: closed, /dev/null, a file
// read to its end, or a pipe or socket whose writer has gone leaving nothing in it. Input that
// may still come (a terminal, a pipe whose writer is still there, a file with lines in it) has
// not ended: a script that pipes its commands in reaches the program.
bool InputHasEnded(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    if (S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        return at >= 0 && at >= st.st_size;
    }
    if (S_ISCHR(st.st_mode)) {
        struct stat null {};
        return ::isatty(fd) != 1 && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
               null.st_rdev == st.st_rdev;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;  // nothing yet: its writer is still there
    if ((p.revents & POLLNVAL) != 0) return true;
    if ((p.revents & POLLIN) != 0) {
        if (!S_ISSOCK(st.st_mode)) return false;  // bytes wait
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    return (p.revents & (POLLHUP | POLLERR)) != 0;
}

// The bytes that may wait for standard output (the text view's lines: a few hundred status
// lines) and for the log (few lines, but reports of what was not read or delivered: kept).
constexpr size_t kOutputBound = 64 * 1024;
constexpr size_t kLogBound = 4 * 1024 * 1024;
// What waits at the program's end gets this long to be taken.
constexpr int kEndDrainMs = 500;

// Watches `output`'s descriptor for writing while bytes wait for it.
uint32_t WatchWrites(CEventLoop& loop, CNonBlockingOutput* output) {
    if (output == nullptr || output->Fd() < 0) return 0;
    const uint32_t watch = loop.WatchFd(
        output->Fd(), [output] { output->OnWritable(); }, true);
    loop.EnableWatch(watch, output->Waiting());
    output->SetWaitingHook([&loop, watch](bool waiting) { loop.EnableWatch(watch, waiting); });
    return watch;
}

void Unwatch(CEventLoop& loop, CNonBlockingOutput* output, uint32_t watch) {
    if (output != nullptr) output->SetWaitingHook(nullptr);
    if (watch != 0) loop.UnwatchFd(watch);
}

int Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: nimbrel [--text]\n"
                 "  --text     the text view even where a display is available\n"
                 "  --version  print the version and end\n"
                 "Settings: $XDG_CONFIG_HOME/Vellory/Nimbrel/Nimbrel.ini (else ~/.config/...), section\n"
                 "[Settings]: Host, Port, PinnedKeyModulus, PinnedKeyExponent, RingName, SessionCode.\n");
    return out == stderr ? 2 : 0;
}

}  // namespace

CCorvaneToCloudApp::CCorvaneToCloudApp() = default;

CCorvaneToCloudApp::~CCorvaneToCloudApp() {
    m_session.reset();
    SetDefaultTimerHost(nullptr);
    if (m_out) m_out->Drain(kEndDrainMs);
    if (m_log) m_log->Drain(kEndDrainMs);
}

void CCorvaneToCloudApp::OfferOutput() {
    for (CNonBlockingOutput* output : {m_out.get(), m_log.get()}) {
        if (output != nullptr && output->Waiting()) output->OnWritable();
    }
}

bool CCorvaneToCloudApp::RegisterClasses() {
    bool ok = InitElementRegistry();
    ok = RegisterXMLEngineClasses() && ok;
    ok = RegisterXMLFileClasses() && ok;
    ok = RegisterDocumentClasses() && ok;
    ok = RegisterStyleClasses() && ok;
    ok = RegisterLayoutClasses() && ok;
    ok = RegisterTranscriptFileClasses() && ok;
    ok = RegisterTranscriptClasses() && ok;
    ok = RegisterProtocolClasses() && ok;
    return ok;
}

void CCorvaneToCloudApp::LoadTrustSettings(std::FILE* out) {
    SAppSettings settings;
    if (!m_settingsPath.empty()) {
        const SSettingsLoad load = LoadSettings(m_settingsPath);
        settings = load.settings;
        if (out != nullptr) {
            for (const std::string& m : load.messages) std::fprintf(out, "note: %s\n", m.c_str());
        }
    }
    SCertificateTrustSettings trust;
    trust.pinnedModulusHex = settings.pinnedModulusHex;
    trust.pinnedExponent = settings.pinnedExponent;
    trust.serverHostName = settings.host;
    CCertificateVerifier::SetTrustSettings(trust);
    SRingSettings ring;
    if (!settings.ringName.empty()) ring.name = settings.ringName;
    if (!m_session) m_session = std::make_unique<CCloudSession>(ring);
}

std::unique_ptr<CCorvaneToCloudDlg> CCorvaneToCloudApp::MakeDialog(IGatewayView* view, ITimerHost* timers) {
    SetDefaultTimerHost(timers);
    LoadTrustSettings(nullptr);
    if (m_log) {
        CNonBlockingOutput* log = m_log.get();
        m_session->SetLogSink([log](std::string_view text) { log->Write(text); });
    }
    if (!m_secrets) m_secrets = MakeDesktopSecretStore();
    SGatewaySetup setup;
    setup.settingsPath = m_settingsPath;
    setup.secrets = m_secrets.get();
    return std::make_unique<CCorvaneToCloudDlg>(view, timers, m_session.get(), setup);
}

std::function<void()> CCorvaneToCloudApp::SessionLinkWatch(CEventLoop& loop, CCloudSession& session) {
    struct SWatch {
        uint32_t watch = 0;
        int fd = -1;
        bool paused = false;
        uint64_t pausedAt = 0;
    };
    auto state = std::make_shared<SWatch>();
    return [&loop, &session, state] {
        SWatch& w = *state;
        const int fd = session.WaitFd();
        if (fd != w.fd) {
            if (w.watch != 0) loop.UnwatchFd(w.watch);
            w.watch = 0;
            w.paused = false;
            w.fd = fd;
            if (fd >= 0) {
                w.watch = loop.WatchFd(fd, [&loop, &session, state] {
                    if (session.PollLink() == 0) {
                        loop.EnableWatch(state->watch, false);
                        state->paused = true;
                        state->pausedAt = session.Ticks();
                    }
                });
            }
        } else if (w.paused && session.Ticks() != w.pausedAt) {
            loop.EnableWatch(w.watch, true);
            w.paused = false;
        }
    };
}

int CCorvaneToCloudApp::RunTextView() {
    CEventLoop loop;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    CTextView view(&loop, STDIN_FILENO, stdout, terminal);
    view.SetOutput(m_out.get());
    view.TakeTerminal(std::move(m_terminalAtStart));
    SViewHooks hooks;
    hooks.attach = [&view](CCorvaneToCloudDlg* dialog) { view.Attach(dialog); };
    hooks.started = [this, terminal] {
        if (terminal) m_out->Write("Type \"connect\" to connect, \"help\" for the commands.\n");
    };
    hooks.detach = [&view] { view.Detach(); };
    hooks.stopSignal = [&view](int signal) { view.OnStopSignal(signal); };
    return RunDialogOnLoop(loop, view, hooks);
}

int CCorvaneToCloudApp::RunDialogOnLoop(CEventLoop& loop, IGatewayView& view, const SViewHooks& hooks) {
    loop.HandleStopSignals();
    loop.HandleJobControl();
    const uint32_t outWatch = WatchWrites(loop, m_out.get());
    const uint32_t logWatch = WatchWrites(loop, m_log.get());
    std::unique_ptr<CCorvaneToCloudDlg> dialog = MakeDialog(&view, &loop);

    std::function<void()> linkWatch = SessionLinkWatch(loop, *m_session);
    loop.SetAfterStep([linkWatch, after = hooks.afterStep] {
        linkWatch();
        if (after) after();
    });

    // A stop signal is the user's close of the program, as "quit" is: while a run goes on, also
    // while the Disconnect question waits for its answer, the program ends once the run's end
    // has ended (a later SIGINT or SIGTERM ends it at once; a hangup never does).
    loop.SetStopHandler([&dialog, stopSignal = hooks.stopSignal](int signal) {
        if (stopSignal) stopSignal(signal);
        dialog->OnCancel(CloseBySignal(signal));
    });
    if (hooks.attach) hooks.attach(dialog.get());
    // Once the loop has ended, the loop's watches on the outputs go; what waits for the
    // terminal gets its short time at the program's end.
    const auto endOutput = [&] {
        Unwatch(loop, m_out.get(), outWatch);
        Unwatch(loop, m_log.get(), logWatch);
    };
    if (!dialog->OnInitDialog()) {
        loop.SetStopHandler(nullptr);
        m_session->LogLine("the gateway could not start");
        if (hooks.detach) hooks.detach();
        loop.SetAfterStep(nullptr);
        endOutput();
        return 1;
    }
    if (hooks.started) hooks.started();
    // A stop signal ends the loop as "quit" does. The dialog says whether it ended the program
    // because it could not do its work, or while the server may lack text.
    loop.Run();
    const int status = dialog->ExitStatus();
    loop.SetStopHandler(nullptr);
    if (hooks.detach) hooks.detach();
    dialog->OnDestroy();
    dialog.reset();
    loop.SetAfterStep(nullptr);
    SetDefaultTimerHost(nullptr);
    endOutput();
    return status;
}

int CCorvaneToCloudApp::InitInstance(int argc, char** argv) {
    bool text = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--text") {
            text = true;
        } else if (arg == "--help" || arg == "-h") {
            return Usage(stdout);
        } else if (arg == "--version") {
            std::printf("Halvora Nimbrel, Version 1.1\n");
            return 0;
        } else {
            std::fprintf(stderr, "nimbrel: unknown argument \"%s\"\n", arg.c_str());
            return Usage(stderr);
        }
    }
    // The text view on a terminal takes its settings first of all (see CorvaneToCloudApp.h): a
    // line typed while the program starts is never echoed by the terminal. Only in the
    // terminal's foreground; the signals that would end or stop the program meanwhile wait
    // for the view's loop, which puts the settings back.
    const bool display = HaveDisplay();
    const bool windowView = !text && display && m_windowView != nullptr;
    if (!windowView && ::isatty(STDIN_FILENO) == 1) {
        sigset_t before;
        CEventLoop::HoldStopSignalsForTheLoop(&before);
        m_terminalAtStart = CTextViewTerminal::AtStart(STDIN_FILENO);
        if (m_terminalAtStart == nullptr) ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    // Output to a reader that went away is dropped (NonBlockingOutput), never the end of the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails with EFBIG instead of killing the
    // program: the transcript's working copy then lives on in memory (CCorvaneDoc::
    // WorkingCopyError), and a kept file that cannot be written says why in the log.
    std::signal(SIGXFSZ, SIG_IGN);
    std::fflush(stdout);
    std::fflush(stderr);
    m_out = std::make_unique<CNonBlockingOutput>(STDOUT_FILENO, kOutputBound, "note: ");
    m_log = std::make_unique<CNonBlockingOutput>(STDERR_FILENO, kLogBound, "nimbrel: ");
    CNonBlockingOutput::TakeTurns(*m_out, *m_log);
    // Time in which the program is stopped is told apart from time it runs, in either view.
    (void)platform::CountContinues();
    if (!RegisterClasses()) {
        m_log->Write("nimbrel: the document classes could not be registered\n");
        return 1;
    }
    m_settingsPath = SettingsFilePath();
    if (m_settingsPath.empty()) {
        m_out->Write("note: no configuration folder ($XDG_CONFIG_HOME or $HOME): nothing is kept between runs\n");
    }
    if (windowView) {
        m_out->Write("Nimbrel: using the window view.\n");
        return m_windowView(*this);
    }
    const char* why = text ? "--text given" : !display ? "no display" : "no window view is built";
    // Started where nobody can reach it (a user unit, a cron entry: no display, standard input
    // not a terminal and already ended), the text view would run unseen and unanswerable,
    // holding the ring from every later start: the program says why and ends before it takes
    // the ring, as a start from a launcher whose display cannot be opened does.
    if (!text && ::isatty(STDIN_FILENO) != 1 && InputHasEnded(STDIN_FILENO)) {
        m_log->Write(std::string("nimbrel: nobody can reach the program (") + why +
                     ", and its standard input is not a terminal and has ended); the program ends (start it "
                     "on a desktop or from a terminal, or give it its commands on standard input)\n");
        return 1;
    }
    m_out->Write(std::string("Nimbrel: using the text view (") + why + ").\n");
    return RunTextView();
}

}  // namespace nimbrel::app
