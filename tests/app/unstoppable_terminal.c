/* A terminal whose output cannot be stopped, for the tests: preloaded (LD_PRELOAD) into the
 * virtual port companion, it refuses every tcflow call with EIO, as a terminal that has gone
 * from under its descriptor does. Nothing else changes. */
#include <errno.h>
#include <termios.h>

int tcflow(int fd, int action) {
    (void)fd;
    (void)action;
    errno = EIO;
    return -1;
}
