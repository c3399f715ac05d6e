// The surroundings of a test run (scripts/test-run.sh), used as scripts/test.sh uses them,
// in a nested run of their own: its folder lies in this test's private folder and its token
// is its own, so the run this test runs inside keeps its folder, its token and its check.
// A file left in the run's folder and a shared-memory object named with the run's token
// make the leftover check fail naming both; the run's end removes both; a run that leaves
// nothing passes the check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_run.h"

namespace test_run_script {

namespace fs = std::filesystem;

std::string ScriptPath() {
    return (fs::path(NIMBREL_TEST_DATA) / ".." / ".." / "scripts" / "test-run.sh").lexically_normal().string();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

struct SRun {
    int status = -1;  // the exit status; -1 when it did not end by itself in time
    std::string output;  // standard output and error
};

// Runs `bash -c script bash args...` with TMPDIR set to tmp, for at most 30 s.
SRun Bash(const std::string& script, const std::vector<std::string>& args, const std::string& tmp) {
    SRun run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return run;
    }
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        setenv("TMPDIR", tmp.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>("-c"),
                                   const_cast<char*>(script.c_str()), const_cast<char*>("bash")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("bash", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!timedOut && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// A private folder in this test's TMPDIR, and a shared-memory name, both removed when the
// test ends, also when it fails.
class TestRunScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/test-run-script.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_sandbox = pattern;
        if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
        if (!Exists(ScriptPath())) GTEST_SKIP() << ScriptPath() << " is not there";
    }
    void TearDown() override {
        if (!m_shm.empty()) (void)shm_unlink(m_shm.c_str());
        if (!m_sandbox.empty()) {
            std::error_code e;
            fs::permissions(m_sandbox, fs::perms::owner_all, fs::perm_options::add, e);
            fs::remove_all(m_sandbox, e);
        }
    }

    std::string m_sandbox;
    std::string m_shm;
};

TEST_F(TestRunScriptTest, TheCheckNamesWhatARunLeftAndTheEndRemovesIt) {
    const std::string script = ScriptPath();
    // A nested run begins: its folder in the sandbox, its token its own.
    SRun begun = Bash(R"(. "$1" && run_begin && printf '%s\n%s\n' "$run_tmp" "$run_token")", {script}, m_sandbox);
    ASSERT_EQ(begun.status, 0) << begun.output;
    const size_t cut = begun.output.find('\n');
    ASSERT_NE(cut, std::string::npos) << begun.output;
    const std::string runTmp = begun.output.substr(0, cut);
    std::string token = begun.output.substr(cut + 1);
    if (!token.empty() && token.back() == '\n') token.pop_back();
    ASSERT_EQ(runTmp.rfind(m_sandbox + "/", 0), 0u) << runTmp;
    ASSERT_TRUE(fs::is_directory(runTmp)) << runTmp;
    ASSERT_GE(token.size(), 9u) << token;
    ASSERT_EQ(token.rfind("run", 0), 0u) << token;
    ASSERT_NE(token, NIMBREL_TEST_RUN_TOKEN);

    // Left behind: a file in the run's folder, and a shared-memory object that carries the
    // nested run's token (and this run's, so that this run's own check would name it if
    // this test could not remove it).
    const std::string file = runTmp + "/left-behind.txt";
    std::ofstream(file) << "left\n";
    ASSERT_TRUE(Exists(file));
    m_shm = std::string("/nimbrel-left-behind-") + NIMBREL_TEST_RUN_TOKEN + "-" + token;
    const int fd = shm_open(m_shm.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << m_shm << ": " << std::strerror(errno);
    EXPECT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    const std::string shmPath = "/dev/shm" + m_shm;
    ASSERT_TRUE(Exists(shmPath)) << shmPath;

    // The check fails and names both.
    const std::string resumed = R"(. "$1" && run_tmp=$2 && run_token=$3 && )";
    const SRun checked = Bash(resumed + "run_check", {script, runTmp, token}, m_sandbox);
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find("  " + file + "\n"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("  " + shmPath + "\n"), std::string::npos) << checked.output;

    // The end removes them and the run's folder.
    const SRun ended = Bash(resumed + "run_end", {script, runTmp, token}, m_sandbox);
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_FALSE(Exists(shmPath));
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(runTmp));

    // A run that leaves nothing passes its check, and its end removes its folder.
    const SRun clean =
        Bash(R"(. "$1" && run_begin && printf '%s\n' "$run_tmp" && run_check; status=$?; run_end; exit $status)",
             {script}, m_sandbox);
    EXPECT_EQ(clean.status, 0) << clean.output;
    const std::string cleanTmp = clean.output.substr(0, clean.output.find('\n'));
    EXPECT_EQ(cleanTmp.rfind(m_sandbox + "/", 0), 0u) << clean.output;
    EXPECT_NE(clean.output.find("nothing in " + cleanTmp), std::string::npos) << clean.output;
    EXPECT_FALSE(Exists(cleanTmp));
    // Nothing is left in the sandbox but what the test itself made there: nothing.
    EXPECT_TRUE(fs::is_empty(m_sandbox));
}

}  // namespace test_run_script
