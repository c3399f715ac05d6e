/* Loaded into the gateway (LD_PRELOAD) by the window's start test: the window process stops
 * itself (SIGSTOP) the first time its toolkit makes an X window, that is, once the display has
 * answered and the toolkit's start is under way. The test keeps it stopped past the gateway's
 * bound on the display's silence, then lets it go on: a slow start is not a display that does
 * not answer. Nothing else changes. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>

typedef Window (*CreateWindowFn)(Display*, Window, int, int, unsigned int, unsigned int, unsigned int, int,
                                 unsigned int, Visual*, unsigned long, XSetWindowAttributes*);

Window XCreateWindow(Display* display, Window parent, int x, int y, unsigned int width, unsigned int height,
                     unsigned int border, int depth, unsigned int kind, Visual* visual, unsigned long mask,
                     XSetWindowAttributes* attributes) {
    static int stopped = 0;
    CreateWindowFn real = (CreateWindowFn)dlsym(RTLD_NEXT, "XCreateWindow");
    if (!stopped) {
        stopped = 1;
        raise(SIGSTOP);
    }
    return real(display, parent, x, y, width, height, border, depth, kind, visual, mask, attributes);
}
