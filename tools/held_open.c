/* A program held at the opening of one file, for the tests: preloaded (LD_PRELOAD) into the
 * gateway, it holds the program's first open of the file named in NIMBREL_HOLD_OPEN until the
 * test lets it go. There it opens the fifo named in NIMBREL_HOLD_FIFO for reading, so that the
 * test's open of it for writing (O_NONBLOCK) succeeds once the program is held, and reads it to
 * its end, which comes when the test closes it; then the open goes on. Every other open goes to
 * the C library as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);

static int g_held = 0;

static void HoldAt(const char* path) {
    const char* at = getenv("NIMBREL_HOLD_OPEN");
    const char* fifo = getenv("NIMBREL_HOLD_FIFO");
    if (g_held || path == NULL || at == NULL || fifo == NULL || strcmp(path, at) != 0) return;
    g_held = 1;
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "open");
    if (real == NULL) return;
    const int fd = real(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[64];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    close(fd);
}

static int Open(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(args, mode_t);
    HoldAt(path);
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, name);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = Open("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = Open("open64", path, flags, args);
    va_end(args);
    return fd;
}
