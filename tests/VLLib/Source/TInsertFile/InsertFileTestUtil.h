// Shared pieces of the insert-file tests: a private folder per test, whole-file helpers
// and a reader of an insert file's whole content.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "VLLib/Source/TInsertFile/InsertFile32.h"
#include "platform/file_io.h"
#include "platform/text_codec.h"

namespace insertfile_test {

// The flags the XML file opens its insert file with (0x3002).
inline constexpr uint32_t kOpenFlags =
    InsertFileFlags::kModeCreate | InsertFileFlags::kModeNoTruncate | InsertFileFlags::kModeReadWrite;

inline std::u16string U16(const std::string& s) {
    return nimbrel::platform::Utf8ToUtf16(s);
}

inline std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

inline std::string ReadFile(const std::string& path) {
    std::string content;
    const int e = nimbrel::platform::ReadWholeFile(path, &content);
    EXPECT_EQ(e, 0) << path;
    return content;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    nimbrel::platform::File f;
    ASSERT_EQ(f.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644), 0) << path;
    ASSERT_EQ(f.WriteAt(content.data(), content.size(), 0), 0);
    ASSERT_EQ(f.Close(), 0);
}

// The names in a folder, without "." and "..", sorted.
inline std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The whole logical content, read from position 0 in uneven pieces; the position is
// restored afterwards.
inline std::string ReadAll(TInsertFile32& file, uint32_t token = 0) {
    const uint32_t keep = file.GetPosition(token);
    const uint32_t length = file.GetLength(token);
    std::string out(length, '\0');
    EXPECT_EQ(file.Seek(0, 0, token, true), 0u);
    uint32_t done = 0;
    uint32_t piece = 1000;
    while (done < length) {
        const uint32_t n = std::min(piece, length - done);
        EXPECT_EQ(file.Read(&out[done], n, token), n);
        done += n;
        piece = piece * 3 + 7;
    }
    file.Seek(keep, 0, token, true);
    return out;
}

// The name a descriptor's file has now ("" when it cannot be told).
inline std::string PathOfFd(int fd) {
    char link[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// A system-call table that logs, in order and from every thread, each fsync (as "fsync "
// and the file's name at that moment) and each rename ("rename <from> -> <to>"), and lets
// a test act just before an fsync (`beforeFsync`, called with the file's name; it may
// return an errno to fail the call).
struct CallOrder {
    static inline std::mutex mutex;
    static inline std::vector<std::string> events;
    static inline std::function<int(const std::string&)> beforeFsync;

    static nimbrel::platform::SysCalls Table() {
        nimbrel::platform::SysCalls t = nimbrel::platform::RealSysCalls();
        t.fsync = [](int fd) {
            const std::string name = PathOfFd(fd);
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back("fsync " + name);
            }
            if (beforeFsync) {
                if (const int e = beforeFsync(name)) {
                    errno = e;
                    return -1;
                }
            }
            return nimbrel::platform::RealSysCalls().fsync(fd);
        };
        t.rename = [](const char* from, const char* to) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back(std::string("rename ") + from + " -> " + to);
            }
            return nimbrel::platform::RealSysCalls().rename(from, to);
        };
        return t;
    }
    // Installs the table for its lifetime, with an empty log.
    class Scope {
    public:
        explicit Scope(std::function<int(const std::string&)> hook = nullptr) {
            events.clear();
            beforeFsync = std::move(hook);
            nimbrel::platform::SetSysCalls(&m_table);
        }
        ~Scope() {
            nimbrel::platform::SetSysCalls(nullptr);
            beforeFsync = nullptr;
        }

    private:
        nimbrel::platform::SysCalls m_table = Table();
    };
    // The index of the first event equal to `event` at or after `from`, or -1.
    static int Find(const std::string& event, size_t from = 0) {
        for (size_t i = from; i < events.size(); ++i)
            if (events[i] == event) return static_cast<int>(i);
        return -1;
    }
};

// A private folder for the test, with a "tmp" folder inside for working files; removed
// at the end.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = nimbrel::platform::TempFolder() + "/nimbrel_insertfile_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // The canonical name, as the kernel reports it for open descriptors.
        char* real = ::realpath(tmpl.c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        dir = real;
        std::free(real);
        work = dir + "/tmp";
        ASSERT_EQ(nimbrel::platform::MakeFolder(work, 0700), 0);
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0700);
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    // A file set up to put its working file in `work`.
    std::unique_ptr<TInsertFile32> NewFile(bool growable = false, bool buffered = false, bool noToken = true) {
        auto f = std::make_unique<TInsertFile32>(noToken, buffered);
        f->SetGrowableCache(growable);
        f->SetTempFolder(work);
        return f;
    }

    // Only the target "doc.xml" (and the working folder, empty) remain; a ".VLOLD" left by
    // a failure after the swap may remain too, but then holds the old content (it is
    // removed here).
    void ExpectCleanFolders(const std::string& oldContent) {
        for (const std::string& name : ListFolder(dir)) {
            if (name == "doc.xml" || name == "tmp") continue;
            if (name.size() > 6 && name.substr(name.size() - 6) == ".VLOLD") {
                EXPECT_TRUE(ReadFile(dir + "/" + name) == oldContent) << name << " does not hold the old content";
                ::unlink((dir + "/" + name).c_str());
                continue;
            }
            ADD_FAILURE() << "left behind: " << name;
        }
        EXPECT_TRUE(ListFolder(work).empty());
    }

    std::string dir;
    std::string work;
};

}  // namespace insertfile_test
