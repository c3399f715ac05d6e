// A named POSIX shared-memory object mapped into this process, for memory that another
// process (a serial driver's stand-in, a second reader) sees at the same time.
//
// The object is private to its owner: it is created with O_EXCL and then given exactly the
// requested mode (0600 by default, so umask cannot widen or narrow it), optionally a group.
// An object that already exists is trusted only when it is ours (or, with a group set,
// belongs to that group), grants nothing to other accounts, grants nothing to a group when
// no group was asked for, and is exactly the requested size: someone else's object, one
// open to everybody, or one of the wrong size is refused before anything is mapped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace nimbrel::platform {

class SharedMemory {
public:
    // No group: the object is for its owner alone.
    static constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the object `name` ("/" and a name without further slashes), creating it when it
    // does not exist. `*created` tells whether this call made it (a new object's bytes are
    // all zero). Results: 0; EMSGSIZE when an existing object is not `size` bytes; EACCES
    // when it is someone else's or open to others; EINVAL for a bad name or size; else the
    // errno of the failing call. A half-made object (its sizing failed) is removed again.
    [[nodiscard]] int OpenObject(const std::string& name, size_t size, mode_t mode, gid_t group, bool* created);
    // Maps the opened object whole, read-write and shared; the descriptor is closed after.
    // 0 or errno (the object stays open on failure, so Close releases it).
    [[nodiscard]] int Map();
    // Unmaps and closes; 0, or the errno of the first failing call.
    int Close() noexcept;

    bool IsMapped() const noexcept { return m_data != nullptr; }
    void* Data() const noexcept { return m_data; }
    size_t Size() const noexcept { return m_size; }

    // shm_unlink; 0 or errno (ENOENT when there is none).
    [[nodiscard]] static int Unlink(const std::string& name) noexcept;

private:
    int m_fd = -1;
    void* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace nimbrel::platform
