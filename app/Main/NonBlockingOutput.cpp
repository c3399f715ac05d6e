// Output that never blocks the caller (see NonBlockingOutput.h).
#include "app/Main/NonBlockingOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nimbrel::app {

namespace {

// Where the descriptor can only be polled: a piece no larger than a terminal or a pipe takes
// at once once poll() says it takes anything.
constexpr size_t kPolledPiece = 256;

int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

CNonBlockingOutput::CNonBlockingOutput(int fd, size_t bound, std::string prefix)
    : m_bound(bound), m_prefix(std::move(prefix)) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;  // closed: every byte is dropped
    m_fd = fd;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        m_mode = EMode::Plain;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        m_mode = EMode::Socket;
        return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    m_own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_own >= 0) {
        m_fd = m_own;
        m_mode = EMode::NonBlocking;
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    m_mode = flags >= 0 && (flags & O_NONBLOCK) != 0 ? EMode::NonBlocking : EMode::PollFirst;
}

CNonBlockingOutput::~CNonBlockingOutput() {
    if (m_partner != nullptr) m_partner->m_partner = nullptr;
    if (m_own >= 0) ::close(m_own);
}

void CNonBlockingOutput::TakeTurns(CNonBlockingOutput& a, CNonBlockingOutput& b) {
    struct stat sa {
    }, sb{};
    if (&a == &b || a.m_fd < 0 || b.m_fd < 0 || ::fstat(a.m_fd, &sa) != 0 || ::fstat(b.m_fd, &sb) != 0) return;
    if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return;
    if (a.m_partner != nullptr) a.m_partner->m_partner = nullptr;
    if (b.m_partner != nullptr) b.m_partner->m_partner = nullptr;
    a.m_partner = &b;
    b.m_partner = &a;
}

void CNonBlockingOutput::NoteWaiting(bool before) {
    if (before != Waiting() && m_hook) m_hook(Waiting());
}

void CNonBlockingOutput::Drop() {
    m_pieces.clear();
    m_bytes = 0;
    m_offset = 0;
    m_leftOut = 0;
}

void CNonBlockingOutput::Write(std::string_view text, std::string_view key) {
    if (m_fd < 0 || m_gone || text.empty()) return;
    const bool before = Waiting();
    // The first piece may be partly written: it stays whatever comes.
    const size_t firstFree = m_offset > 0 ? 1 : 0;
    if (!key.empty()) {
        for (size_t i = firstFree; i < m_pieces.size();) {
            if (m_pieces[i].key == key) {
                m_bytes -= m_pieces[i].text.size();
                m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    // Only one piece of each key waits: those always do. Another piece that would take the
    // waiting bytes past the bound is left out.
    if (key.empty() && m_bytes + text.size() > m_bound) {
        ++m_leftOut;
    } else {
        m_pieces.push_back(SPiece{std::string(text), std::string(key)});
        m_bytes += text.size();
        // While bytes waited the descriptor took nothing more: the loop calls OnWritable.
        if (!before) (void)WriteSome();
    }
    NoteWaiting(before);
}

bool CNonBlockingOutput::WriteSome() {
    while (!m_gone) {
        if (m_pieces.empty()) {
            if (m_leftOut == 0) return true;
            const std::string note =
                m_prefix + std::to_string(m_leftOut) + " lines were left out here: the output was not taken in time\n";
            m_leftOut = 0;
            m_pieces.push_back(SPiece{note, {}});
            m_bytes += note.size();
        }
        if (m_offset == 0 && m_partner != nullptr && m_partner->m_offset > 0) {
            // The other output's piece, written in part on the same terminal, is finished first:
            // a piece of this one would stand inside its line. It takes the room now if any.
            m_partner->OnWritable();
            if (m_partner->m_offset > 0) return false;
        }
        const std::string& text = m_pieces.front().text;
        const char* data = text.data() + m_offset;
        size_t length = text.size() - m_offset;
        ssize_t n = -1;
        if (m_mode == EMode::PollFirst) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
                if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return false;
            }
            length = std::min(length, kPolledPiece);
        }
        if (m_mode == EMode::Socket) {
            n = ::send(m_fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            n = ::write(m_fd, data, length);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) {
            // Gone (a hung-up terminal, a pipe without reader, a full disk): nothing more is
            // written.
            m_gone = true;
            Drop();
            return false;
        }
        m_offset += static_cast<size_t>(n);
        m_bytes -= static_cast<size_t>(n);
        if (m_offset == text.size()) {
            m_pieces.pop_front();
            m_offset = 0;
        }
    }
    return false;
}

void CNonBlockingOutput::OnWritable() {
    const bool before = Waiting();
    (void)WriteSome();
    NoteWaiting(before);
}

void CNonBlockingOutput::Drain(int ms) {
    const bool before = Waiting();
    const int64_t deadline = NowMs() + std::max(ms, 0);
    while (Waiting() && !m_gone) {
        if (WriteSome()) break;
        const int64_t left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) == 0) break;
    }
    Drop();
    NoteWaiting(before);
}

}  // namespace nimbrel::app
