// Helpers shared by the serial tests: ring names private to one test, temporary folders.
#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Serial/SerialRingBuffer.h"

namespace serial_test {

// One millisecond, between polls of a bounded wait.
inline void Pause() {
    const timespec t{0, 1000000};
    ::nanosleep(&t, nullptr);
}

// A ring name no other test or process uses; the object is removed when this goes.
class UniqueRing {
public:
    UniqueRing() {
        static std::atomic<int> counter{0};
        name = "Global\\nimbrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        (void)CSerialRingBuffer::Unlink(name);
    }
    ~UniqueRing() { (void)CSerialRingBuffer::Unlink(name); }
    SRingSettings Settings() const {
        SRingSettings s;
        s.name = name;
        return s;
    }
    std::string name;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-serial-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

}  // namespace serial_test
