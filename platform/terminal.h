// Serial lines and pseudo-terminals over termios.
//
// A serial device is opened without becoming the process's controlling terminal and
// without blocking (a device waiting for carrier must not hang the opener), set raw, 8 data
// bits, no parity, one stop bit, receiver on, modem status ignored, no flow control, at a
// given speed. Reads never block: nothing waiting is a count of 0, and a device that went
// away (USB adapter unplugged, the other side of a pseudo-terminal closed) is an error, so
// a reader can end instead of spinning. Modem lines (DTR, RTS) are set where the device has
// them; a pseudo-terminal refuses, which callers may treat as nothing wrong.
//
// Every kernel call goes through the device-call table (device_calls.h) and the file table
// (file_io.h), so tests can fail any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"

namespace nimbrel::platform {

// Opens a terminal for reading and writing (O_NOCTTY | O_NONBLOCK | O_CLOEXEC). ENOTTY
// when the path is not a terminal. 0 or errno.
[[nodiscard]] int OpenTerminal(const std::string& path, File* out);

// Raw 8N1 at `baud` bits per second (a standard rate, else EINVAL), receiver on, CLOCAL,
// no hardware or software flow control, reads return what has arrived (VMIN 1, VTIME 0 on
// a non-blocking descriptor). Setting is tried twice before its error is returned.
[[nodiscard]] int ConfigureSerialLine(int fd, unsigned baud);

// Makes a terminal pass bytes unchanged both ways (cfmakeraw), keeping its speed.
[[nodiscard]] int MakeTerminalRaw(int fd);

// Stops what the terminal side of a pseudo-terminal takes from its writers (its output, as
// Ctrl-S does, but not undone by the writer's settings) and returns once a write already under
// way has finished: from then on a write into it waits (on a descriptor that does not wait,
// fails with EAGAIN) and fails with EIO once the other side closes. So every byte of a write
// that succeeded is readable on the other side, and no byte comes after. `fd` is a descriptor
// of the terminal side. 0 or errno.
[[nodiscard]] int StopTerminalWriters(int fd);

// Raises or drops DTR and RTS together. ENOTTY or EINVAL from a device without modem
// lines (a pseudo-terminal) is returned as such; the caller decides.
[[nodiscard]] int SetModemLines(int fd, bool raised);
// True for the errors a device without modem lines gives.
bool IsNoModemLines(int error) noexcept;

// Discards what waits in both directions.
[[nodiscard]] int PurgeTerminal(int fd);

// Reads what has arrived, at most `n` bytes, without waiting. 0 with `*got` = 0 when
// nothing waits; EIO, ENXIO or ENODEV (or the read's own error) when the device is gone or
// hung up. EINTR is retried.
[[nodiscard]] int ReadAvailable(int fd, void* buf, size_t n, size_t* got);

// The bytes waiting to be read on a terminal now (FIONREAD). 0 or errno.
[[nodiscard]] int BytesWaiting(int fd, size_t* waiting);

// Waits up to `ms` milliseconds for bytes to read on a descriptor (an interrupted wait goes
// on with the time left). True when it is readable (or hung up: the read then says so).
[[nodiscard]] bool WaitReadable(int fd, uint32_t ms);

// Writes all `n` bytes to a descriptor, waiting for room when it is non-blocking. 0 or errno.
[[nodiscard]] int WriteAll(int fd, const void* buf, size_t n);

// A new pseudo-terminal: `*master` is its controlling side (O_RDWR | O_NOCTTY | O_CLOEXEC |
// O_NONBLOCK, so ReadAvailable suits it),
// `*slavePath` the terminal a program opens (such as /dev/pts/4). 0 or errno.
[[nodiscard]] int OpenPseudoTerminal(File* master, std::string* slavePath);

}  // namespace nimbrel::platform
