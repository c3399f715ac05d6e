// Output to standard output or standard error that never blocks the caller.
//
// A terminal whose output is stopped (Ctrl-S, a paused terminal emulator) or a pipe that
// nobody reads would block a plain write, and with it the event loop: the serial read and
// the sync with the server would stop until the reader takes the bytes. Here a write takes
// what the descriptor takes at once; the rest waits in a bounded buffer, and the loop
// watches the descriptor (Waiting(), Fd()) and calls OnWritable() once it takes more.
//
// What waits, and what is dropped when the bound is reached:
//   - A piece written with a key (the text view's "status:", "data:", "port:" lines) stands
//     for the waiting pieces of the same key: they are dropped and it goes to the end. Only
//     the latest of each kind reaches a terminal that was stopped.
//     Only one piece of each key waits, and it always does.
//   - Other pieces are kept in order; one that would take the waiting bytes past the bound
//     is left out and counted, and once the descriptor has taken what waited, a line says
//     how many were left out.
//
// The descriptor written is one of its own: a terminal or pipe is opened anew through
// /proc/self/fd with O_NONBLOCK, so the file description that the shell and standard input
// share keeps its flags. A regular file is written as it is (it never blocks and must keep
// its offset), a socket with send() and MSG_DONTWAIT. Where /proc cannot open it, a
// descriptor already non-blocking is used as it is; any other is written only as far as
// poll() says it takes, in pieces small enough to take at once.
//
// A piece the descriptor took only in part (a terminal's or pipe's room ends inside a line)
// stays first: the rest goes before anything else, so no line is cut or joined to the next.
// Two outputs that write one terminal or pipe (standard output and standard error, as a
// terminal usually has them) take turns by whole pieces (TakeTurns).
//
// A descriptor that is gone (a hung-up terminal: EIO; a pipe without reader: EPIPE, with
// SIGPIPE ignored by the program) drops every byte from then on, silently.
//
// Single-threaded: every call on the loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace nimbrel::app {

class CNonBlockingOutput {
public:
    // `fd`: the descriptor to write (not closed here); `bound`: the bytes that may wait;
    // `prefix`: the start of the line that counts pieces left out ("note: ", "nimbrel: ").
    CNonBlockingOutput(int fd, size_t bound, std::string prefix);
    ~CNonBlockingOutput();
    CNonBlockingOutput(const CNonBlockingOutput&) = delete;
    CNonBlockingOutput& operator=(const CNonBlockingOutput&) = delete;

    // When `a` and `b` write the same terminal, pipe or file: from now on each starts a piece
    // only while the other has none written in part, and first offers the other its room to
    // finish it, so neither cuts a line of the other. Nothing otherwise. The link goes with
    // either output.
    static void TakeTurns(CNonBlockingOutput& a, CNonBlockingOutput& b);

    // Writes `text` (see above for `key`), or keeps it to write later.
    void Write(std::string_view text, std::string_view key = {});
    // Writes what waits as far as the descriptor takes it.
    void OnWritable();
    // Bytes wait for the descriptor: the loop watches Fd() for writing meanwhile.
    [[nodiscard]] bool Waiting() const { return !m_pieces.empty(); }
    [[nodiscard]] int Fd() const { return m_fd; }
    [[nodiscard]] size_t WaitingBytes() const { return m_bytes; }
    // Called with true when bytes begin to wait, with false once none wait.
    void SetWaitingHook(std::function<void(bool)> hook) { m_hook = std::move(hook); }
    // At the program's end: gives the descriptor at most `ms` to take what waits, then drops
    // the rest without a word.
    void Drain(int ms);

private:
    enum class EMode {
        NonBlocking,
        Plain,
        Socket,
        PollFirst
    };
    struct SPiece {
        std::string text;
        std::string key;
    };
    // Writes from the first piece on; false when the descriptor takes nothing more now.
    bool WriteSome();
    void Drop();
    void NoteWaiting(bool before);

    int m_fd = -1;
    int m_own = -1;  // the descriptor opened here, closed at the end
    EMode m_mode = EMode::Plain;
    size_t m_bound;
    std::string m_prefix;
    std::deque<SPiece> m_pieces;
    size_t m_bytes = 0;  // bytes waiting, the first piece's written part excluded
    size_t m_offset = 0;  // bytes of the first piece already written
    uint64_t m_leftOut = 0;
    bool m_gone = false;
    std::function<void(bool)> m_hook;
    // The output that writes the same file (TakeTurns), or null.
    CNonBlockingOutput* m_partner = nullptr;
};

}  // namespace nimbrel::app
