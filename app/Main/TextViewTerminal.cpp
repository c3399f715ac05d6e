// The text view's terminal settings (see TextViewTerminal.h).
#include "app/Main/TextViewTerminal.h"

#include <unistd.h>

#include "platform/job_control.h"

namespace nimbrel::app {

namespace pf = nimbrel::platform;

// Null when the descriptor is no terminal, or when its settings could not be made now (the process
// in the background, or the change failed).
std::unique_ptr<CTextViewTerminal> CTextViewTerminal::AtStart(int fd) {
    if (::isatty(fd) != 1) return nullptr;
    auto terminal = std::make_unique<CTextViewTerminal>(fd);
    if (terminal->Again() != EState::On) return nullptr;
    return terminal;
}

void CTextViewTerminal::PutBack() {
    // m_on is cleared either way, so a second PutBack (the destructor after a stop) changes
    // nothing.
    if (m_saved && m_on) (void)pf::SetTerminalInForeground(m_fd, m_found);
    m_on = false;
}

CTextViewTerminal::EState CTextViewTerminal::Again() {
    if (!m_saved) {
        if (::tcgetattr(m_fd, &m_found) != 0) return EState::Unusable;
        // Returning here leaves m_saved false, so the settings are read again at the next call,
        // once in the foreground.
        if (!pf::InForeground(m_fd)) return EState::Background;
        // Taken again once in the foreground: what the shell gave its job.
        if (::tcgetattr(m_fd, &m_found) != 0) return EState::Unusable;
        m_saved = true;
    } else if (!pf::InForeground(m_fd)) {
        m_on = false;
        return EState::Background;
    }
    termios raw = m_found;
    // ISIG stays as found, so Ctrl-C and Ctrl-Z remain signals; VMIN 1 with VTIME 0 makes each
    // read return once a single byte is there.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    const pf::ETerminalChange made = pf::SetTerminalInForeground(m_fd, raw);
    m_on = made == pf::ETerminalChange::Made;
    if (made == pf::ETerminalChange::Failed) return EState::Unusable;
    return m_on ? EState::On : EState::Background;
}

}  // namespace nimbrel::app
