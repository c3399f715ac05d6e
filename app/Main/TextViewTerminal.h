// The terminal's settings while the text view reads it: echo off and the line read key by key
// (ICANON off), the signal keys still the terminal's (ISIG), for as long as the object lives.
// The view edits and shows the line itself (see TextView.h). The terminal is changed only
// while the process is in its foreground (platform/job_control.h): a background process would
// be stopped by the change, or would change the settings of the shell that reads its commands
// there. So the settings go back only from the foreground, and the settings found are taken
// the first time the process is in the foreground: never what the shell has while it reads
// its own commands.
//
// At the program's start (AtStart) the settings are made before anything else that takes
// time, so that a line typed or pasted while the program starts is never echoed by the
// terminal: the view shows it itself once a prompt takes it (a password never). The view then
// takes the object over (CTextView::TakeTerminal) and puts the settings back at its end, as
// with its own.
#pragma once

#include <termios.h>

#include <memory>

namespace nimbrel::app {

class CTextViewTerminal {
public:
    enum class EState {
        On,
        Background,  // not in the terminal's foreground: the settings are the shell's
        Unusable,  // not a terminal (or its settings cannot be read): the view never edits
    };
    explicit CTextViewTerminal(int fd) : m_fd(fd) {}
    ~CTextViewTerminal() { PutBack(); }
    CTextViewTerminal(const CTextViewTerminal&) = delete;
    CTextViewTerminal& operator=(const CTextViewTerminal&) = delete;

    // The view's settings made on terminal `fd` now, when the process is in its foreground:
    // the object that has them; null when they were not made (not a terminal, the process in
    // the background: the view makes them once it runs in the foreground).
    static std::unique_ptr<CTextViewTerminal> AtStart(int fd);

    // The settings found put back, in the foreground (the process is about to stop, or the
    // view is done: the shell gets its terminal as it was).
    void PutBack();
    // The view's settings (again, once the process runs on: the shell may have put its own
    // back at the stop), in the foreground; from the background nothing is changed.
    EState Again();
    [[nodiscard]] bool On() const { return m_on; }
    // The terminal echoed what was typed when it was found (a script may have turned that off).
    [[nodiscard]] bool Echoes() const { return (m_found.c_lflag & ECHO) != 0; }
    // The editing keys as the terminal had them (_POSIX_VDISABLE: none).
    [[nodiscard]] cc_t Key(int which) const { return m_found.c_cc[which]; }

private:
    int m_fd;
    termios m_found{};
    bool m_saved = false;
    bool m_on = false;
};

}  // namespace nimbrel::app
