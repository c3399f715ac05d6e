// Parsing the window view's script.
#include "app/Wx/UiScript.h"

#include <string_view>

namespace nimbrel::app::wxview {
namespace {

// Splits off the first blank-separated word of `rest`; `rest` keeps what follows the one
// blank after it.
std::string_view Word(std::string_view* rest) {
    // With no blank left, find gives npos, so the word is all of `rest` and `rest` becomes empty.
    // Only one blank is dropped: in "AB  pw" the word is "AB" and `rest` becomes " pw".
    const size_t end = rest->find(' ');
    const std::string_view word = rest->substr(0, end);
    *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end + 1);
    return word;
}

}  // namespace

// `steps` is cleared on entry and again on any bad line, so a caller never sees part of a script.
// `error` may be null.
bool ParseUiScript(const std::string& text, std::vector<SUiStep>* steps, std::string* error) {
    steps->clear();
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // A last line without '\n' sets pos to size + 1, which ends the loop. A trailing '\n' adds
        // no empty line.
        pos = end + 1;
        ++lineNo;
        // This drops the '\r' of CRLF line ends, so "quit\r\n" still reads as "quit".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::string_view rest = line;
        const std::string_view verb = Word(&rest);
        SUiStep step;
        bool ok = true;
        // These three keep all of the rest of the line as the path, blanks included.
        if ((verb == "mark" || verb == "rows" || verb == "notice") && !rest.empty()) {
            step.kind = verb == "mark"   ? SUiStep::EKind::Mark
                        : verb == "rows" ? SUiStep::EKind::Rows
                                         : SUiStep::EKind::Notice;
            step.arg = rest;
        } else if (verb == "session" && !rest.empty()) {
            step.kind = SUiStep::EKind::Session;
            // The code is the first word, and the password is everything after its one blank.
            // "session  pw" gives an empty code and fails.
            step.arg = Word(&rest);
            step.password = rest;
            ok = !step.arg.empty();
        } else if (verb == "confirm" && (rest == "ok" || rest == "cancel")) {
            step.kind = SUiStep::EKind::Confirm;
            step.flag = rest == "ok";
            step.arg = rest;
        } else if (verb == "answer" && (rest == "ok" || rest == "yes" || rest == "no")) {
            step.kind = SUiStep::EKind::Answer;
            step.arg = rest;
        } else if (verb == "click" && rest == "connect") {
            step.kind = SUiStep::EKind::ClickConnect;
        } else if (verb == "com" && (rest == "on" || rest == "off")) {
            step.kind = SUiStep::EKind::ComInput;
            step.flag = rest == "on";
        } else if (verb == "about" && rest.empty()) {
            step.kind = SUiStep::EKind::About;
        } else if (verb == "wait") {
            // "wait status" with nothing after it is accepted and waits for an empty status line.
            // Data and file waits need text.
            const std::string_view what = Word(&rest);
            step.arg = rest;
            if (what == "status") {
                step.kind = SUiStep::EKind::WaitStatus;
            } else if (what == "data" && !rest.empty()) {
                step.kind = SUiStep::EKind::WaitData;
            } else if (what == "file" && !rest.empty()) {
                step.kind = SUiStep::EKind::WaitFile;
            } else {
                ok = false;
            }
        } else if (verb == "quit" && rest.empty()) {
            step.kind = SUiStep::EKind::Quit;
        } else {
            ok = false;
        }
        if (!ok) {
            // lineNo also counts skipped blank and '#' lines, so it matches the file's own line
            // number.
            if (error != nullptr) *error = "line " + std::to_string(lineNo) + " is not a script step";
            steps->clear();
            return false;
        }
        steps->push_back(std::move(step));
    }
    return true;
}

}  // namespace nimbrel::app::wxview
