// The window view's script: each step parses to its kind and arguments, blank lines and
// comments are skipped, and a line that is no step refuses the whole script with its line
// number (and never echoes the line, which may hold a password).
#include <gtest/gtest.h>

#include "app/Wx/UiScript.h"

namespace nimbrel::app::wxview {
namespace {

using K = SUiStep::EKind;

// Each case is a one-line script that must parse to exactly one step; the table covers each step
// kind, including the separators and line endings the parser must tolerate.
TEST(UiScriptTest, StepsParseToTheirKindsAndArguments) {
    // An empty string expects an empty field; flag is true only for "confirm ok" and "com on", so
    // it carries the yes/on choice while arg keeps the word.
    const struct {
        const char* line;
        K kind;
        const char* arg;
        const char* password;
        bool flag;
    } cases[] = {
        {"mark /tmp/x y", K::Mark, "/tmp/x y", "", false},
        {"rows /tmp/rows", K::Rows, "/tmp/rows", "", false},
        {"notice /tmp/notice", K::Notice, "/tmp/notice", "", false},
        {"session abc12 pass word", K::Session, "abc12", "pass word", false},
        {"session abc12", K::Session, "abc12", "", false},
        {"confirm ok", K::Confirm, "ok", "", true},
        {"confirm cancel", K::Confirm, "cancel", "", false},
        {"answer yes", K::Answer, "yes", "", false},
        {"answer no", K::Answer, "no", "", false},
        {"answer ok", K::Answer, "ok", "", false},
        {"click connect", K::ClickConnect, "", "", false},
        {"com on", K::ComInput, "", "", true},
        {"com off", K::ComInput, "", "", false},
        {"about", K::About, "", "", false},
        {"wait status Connected.", K::WaitStatus, "Connected.", "", false},
        {"wait status No Connection.", K::WaitStatus, "No Connection.", "", false},
        {"wait data  Bytes Received", K::WaitData, " Bytes Received", "", false},
        {"wait file /tmp/done", K::WaitFile, "/tmp/done", "", false},
        {"quit", K::Quit, "", "", false},
        {"quit\r", K::Quit, "", "", false},
    };
    // "wait data  Bytes Received" expects arg " Bytes Received": only one space after the keyword
    // is a separator, so the argument keeps its leading space. "quit\r" expects the trailing
    // carriage return to be dropped.
    for (const auto& c : cases) {
        std::vector<SUiStep> steps;
        std::string error;
        ASSERT_TRUE(ParseUiScript(c.line, &steps, &error)) << c.line << ": " << error;
        ASSERT_EQ(steps.size(), 1u) << c.line;
        EXPECT_EQ(steps[0].kind, c.kind) << c.line;
        EXPECT_EQ(steps[0].arg, c.arg) << c.line;
        EXPECT_EQ(steps[0].password, c.password) << c.line;
        // In "session abc12 pass word", the code is the first word and the password is the rest of
        // the line with its inner space kept.
        EXPECT_EQ(steps[0].flag, c.flag) << c.line;
    }
}

TEST(UiScriptTest, CommentsAndBlankLinesAreSkippedAndOrderKept) {
    std::vector<SUiStep> steps;
    std::string error;
    ASSERT_TRUE(
        ParseUiScript("# demo\n\nsession A b\r\nclick connect\n\nwait status Connected.\nquit", &steps, &error));
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].kind, K::Session);
    EXPECT_EQ(steps[0].password, "b");
    EXPECT_EQ(steps[1].kind, K::ClickConnect);
    EXPECT_EQ(steps[2].kind, K::WaitStatus);
    EXPECT_EQ(steps[3].kind, K::Quit);
    // The vector still holds four steps here, so an empty script must both succeed and leave it
    // empty.
    ASSERT_TRUE(ParseUiScript("", &steps, &error));
    EXPECT_TRUE(steps.empty());
}

TEST(UiScriptTest, ALineThatIsNoStepRefusesTheScript) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"click connect\nsesion A secret-pw\n", "line 2 is not a script step"},
        {"session\n", "line 1 is not a script step"},
        {"session  pw\n", "line 1 is not a script step"},  // no session code
        {"confirm maybe", "line 1 is not a script step"},
        {"answer cancel", "line 1 is not a script step"},
        {"click disconnect", "line 1 is not a script step"},
        {"com", "line 1 is not a script step"},
        {"about now", "line 1 is not a script step"},
        {"\n\nwait", "line 3 is not a script step"},
        {"wait file", "line 1 is not a script step"},
        {"wait color red", "line 1 is not a script step"},
        {"mark", "line 1 is not a script step"},
        {"rows", "line 1 is not a script step"},
        {"notice", "line 1 is not a script step"},
        {"quit now", "line 1 is not a script step"},
        {" quit", "line 1 is not a script step"},
    };
    for (const auto& c : cases) {
        std::vector<SUiStep> steps;
        std::string error;
        EXPECT_FALSE(ParseUiScript(c.text, &steps, &error)) << c.text;
        EXPECT_TRUE(steps.empty()) << c.text;
        // rfind at position 0 checks that the error starts with the expected text and allows more
        // after it.
        EXPECT_EQ(error.rfind(std::string(c.error), 0), 0u) << error;
        // The first case's bad line holds "secret-pw", so this checks the refused line is never
        // echoed.
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace nimbrel::app::wxview
