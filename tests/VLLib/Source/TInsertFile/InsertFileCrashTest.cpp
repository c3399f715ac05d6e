// A process killed with SIGKILL at random moments of a commit (in the usual mode and in
// place): the target is always whole, old or new, the working file never outlives the
// process, and the next Open removes whatever else the dead writer left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "InsertFileTestUtil.h"
#include "VLLib/Source/TInsertFile/InsertFile32.h"

using namespace insertfile_test;

namespace {

using InsertFileCrash = TempDirTest;

TEST_F(InsertFileCrash, KilledDuringCommitLeavesTheTargetWhole) {
    const std::string path = dir + "/doc.xml";
    std::mt19937 rng(23);
    const std::string oldContent = RandomBytes(rng, 400000);
    const std::string block = RandomBytes(rng, 100000);
    std::string newContent = oldContent;
    newContent.insert(1000, block);
    newContent.erase(300000, 3000);

    // The child edits, tells the parent it is about to commit, and commits. Only
    // async-signal-safe exits from here: no test assertions in the child.
    auto child = [&](int ready, bool inPlace) {
        TInsertFile32 f(true, false);
        f.SetTempFolder(work);
        if (!f.Open(U16(path), kOpenFlags, nullptr, inPlace, 0)) _exit(2);
        f.Seek(1000, 0, 0, true);
        f.Insert(block.data(), static_cast<uint32_t>(block.size()), 0);
        f.Seek(300000, 0, 0, true);
        f.Delete(3000, 0);
        const char c = 'r';
        if (::write(ready, &c, 1) != 1) _exit(3);
        try {
            f.Close(0);
        } catch (...) {
            _exit(4);
        }
        _exit(0);
    };

    std::chrono::microseconds commitTime{0};
    int outcomes[2] = {0, 0};
    // Rounds 16 and on edit in place.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const bool inPlace = round >= 16;
        WriteFile(path, oldContent);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            child(pipeFds[1], inPlace);
        }
        ::close(pipeFds[1]);
        char c = 0;
        ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
        ::close(pipeFds[0]);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        if (round == 0) {
            // A first run to the end tells how long a commit takes here.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            commitTime =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            ASSERT_EQ(ReadFile(path), newContent);
        } else {
            const auto span = std::max<int64_t>(commitTime.count() * 3 / 2, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % span));
            ::kill(pid, SIGKILL);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        const std::string now = ReadFile(path);
        ASSERT_TRUE(now == oldContent || now == newContent) << "size " << now.size();
        ++outcomes[now == newContent ? 1 : 0];
        // The working file was unlinked at Open: nothing of it survives the kill.
        EXPECT_TRUE(ListFolder(work).empty());
        // A kill may leave a partial ".VLBAK" and a ".VLOLD" (old content); the next Open
        // of the target removes them.
        for (const std::string& name : ListFolder(dir)) {
            if (name.find(".VLOLD") != std::string::npos) {
                EXPECT_EQ(ReadFile(dir + "/" + name), oldContent);
            }
        }
        {
            TInsertFile32 next(true, false);
            next.SetTempFolder(work);
            ASSERT_TRUE(next.Open(U16(path), kOpenFlags, nullptr, false, 0));
            EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"doc.xml", "tmp"}));
            next.Close(0);
        }
    }
    RecordProperty("old", outcomes[0]);
    RecordProperty("new", outcomes[1]);
}

}  // namespace
