#!/usr/bin/env python3
"""Reads what an X window tells the window manager about its frame, asks the window
manager to maximise it, asks a window to close as its close box does, and ends a window's
program's connection as a force quit does, with the standard
library only (ctypes for libX11), so that a test can check a window's frame without xprop
or wmctrl.

    x_window.py frame WINDOW      prints, one a line:
        size W H                  the window's size
        min W H | min none        the smallest size it accepts (WM_NORMAL_HINTS)
        max W H | max none        the largest size it accepts (WM_NORMAL_HINTS)
        extents L R T B           the frame around it (_NET_FRAME_EXTENTS; 0 0 0 0 without)
        actions NAME ...          what the window manager lets a user do with it
                                  (_NET_WM_ALLOWED_ACTIONS, atom names)
        state NAME ...            its state (_NET_WM_STATE, atom names)
        motif F D | motif none    the functions and decorations it asks for, as bit masks
                                  (_MOTIF_WM_HINTS; each -1 when the hints leave it open)
    x_window.py maximize WINDOW   asks the window manager to maximise the window both ways
                                  (a _NET_WM_STATE client message to the root window, as a
                                  pager or a keyboard shortcut sends it)
    x_window.py close WINDOW      asks the window to close, as a window manager does when its
                                  close box is clicked (a WM_DELETE_WINDOW client message to
                                  the window itself, so a bare display needs no manager)
    x_window.py kill WINDOW       ends the connection of the program that made the window, as
                                  a window manager's force quit does (XKillClient)
    x_window.py selection NAME    prints the text that selection NAME (PRIMARY, CLIPBOARD)
                                  holds, as its owner gives it (UTF8_STRING), as a program
                                  pasting it gets it; fails when nobody owns it or the owner
                                  does not answer within 5 s

WINDOW is an X window id, decimal or 0x hexadecimal; the display is the one DISPLAY names.
"""

import ctypes
import sys
import time

import x_screenshot  # beside this file


class XSizeHints(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_long),
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
        ("max_width", ctypes.c_int), ("max_height", ctypes.c_int),
        ("width_inc", ctypes.c_int), ("height_inc", ctypes.c_int),
        ("min_aspect_x", ctypes.c_int), ("min_aspect_y", ctypes.c_int),
        ("max_aspect_x", ctypes.c_int), ("max_aspect_y", ctypes.c_int),
        ("base_width", ctypes.c_int), ("base_height", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("requestor", ctypes.c_ulong),
        ("selection", ctypes.c_ulong),
        ("target", ctypes.c_ulong),
        ("property", ctypes.c_ulong),
        ("time", ctypes.c_ulong),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("xselection", XSelectionEvent), ("pad", ctypes.c_long * 24)]


PMinSize, PMaxSize = 1 << 4, 1 << 5
ClientMessage, SelectionNotify = 33, 31
SubstructureRedirectMask, SubstructureNotifyMask = 1 << 20, 1 << 19


def load_x11():
    """libX11 with the calls of x_screenshot.py and those this tool adds."""
    x = x_screenshot.load_x11()
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetAtomName.restype = ctypes.c_void_p
    x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XGetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XSizeHints),
                                    ctypes.POINTER(ctypes.c_long)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XKillClient.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    return x


def cardinals(x, display, window, name, kind):
    """The 32-bit items of a property (atoms or cardinals), or [] when it is not set."""
    prop = x.XInternAtom(display, name.encode(), 0)
    want = x.XInternAtom(display, kind.encode(), 0)
    actual, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x.XGetWindowProperty(display, window, prop, 0, 1024, 0, want, ctypes.byref(actual), ctypes.byref(fmt),
                            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
        return []
    items = []
    if data.value and fmt.value == 32 and actual.value == want:
        # Format 32 comes back as an array of C longs.
        items = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value])
    if data.value:
        x.XFree(data)
    return items


def atom_names(x, display, atoms):
    names = []
    for a in atoms:
        p = x.XGetAtomName(display, a)
        if p:
            names.append(ctypes.string_at(p).decode())
            x.XFree(p)
    return names


def frame(x, display, window):
    _, _, width, height = x_screenshot.geometry(x, display, window)
    print("size", width, height)
    hints, supplied = XSizeHints(), ctypes.c_long()
    have = x.XGetWMNormalHints(display, window, ctypes.byref(hints), ctypes.byref(supplied))
    print("min", *((hints.min_width, hints.min_height) if have and hints.flags & PMinSize else ("none",)))
    print("max", *((hints.max_width, hints.max_height) if have and hints.flags & PMaxSize else ("none",)))
    extents = cardinals(x, display, window, "_NET_FRAME_EXTENTS", "CARDINAL")
    print("extents", *(extents if len(extents) == 4 else [0, 0, 0, 0]))
    print("actions", *atom_names(x, display, cardinals(x, display, window, "_NET_WM_ALLOWED_ACTIONS", "ATOM")))
    print("state", *atom_names(x, display, cardinals(x, display, window, "_NET_WM_STATE", "ATOM")))
    motif = cardinals(x, display, window, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS")
    if len(motif) >= 3:
        print("motif", motif[1] if motif[0] & 1 else -1, motif[2] if motif[0] & 2 else -1)
    else:
        print("motif none")


def send_client_message(x, display, to, window, message_type, data, mask):
    """Sends a 32-bit client message about `window` to window `to` (with `mask`, as the
    window manager's requests are sent to the root)."""
    event = XEvent()
    event.xclient.type = ClientMessage
    event.xclient.send_event = 1
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(display, message_type, 0)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = value
    if not x.XSendEvent(display, to, 0, mask, ctypes.byref(event)):
        raise ValueError("the request could not be sent")
    x.XSync(display, 0)


def maximize(x, display, window):
    add = 1
    from_application = 1
    send_client_message(x, display, x.XDefaultRootWindow(display), window, b"_NET_WM_STATE",
                        [add, x.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0),
                         x.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0), from_application],
                        SubstructureRedirectMask | SubstructureNotifyMask)


def close(x, display, window):
    current_time = 0
    send_client_message(x, display, window, window, b"WM_PROTOCOLS",
                        [x.XInternAtom(display, b"WM_DELETE_WINDOW", 0), current_time], 0)


def kill(x, display, window):
    x.XKillClient(display, window)
    x.XSync(display, 0)


def selection(x, display, name):
    root = x.XDefaultRootWindow(display)
    window = x.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    atom = x.XInternAtom(display, name.encode(), 0)
    utf8 = x.XInternAtom(display, b"UTF8_STRING", 0)
    prop = x.XInternAtom(display, b"NIMBREL_SELECTION", 0)
    x.XConvertSelection(display, atom, utf8, prop, window, 0)  # CurrentTime
    x.XSync(display, 0)
    event = XEvent()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if not x.XPending(display):
            time.sleep(0.01)
            continue
        x.XNextEvent(display, ctypes.byref(event))
        if event.xselection.type != SelectionNotify or event.xselection.requestor != window:
            continue
        if event.xselection.property == 0:
            raise ValueError("nobody holds %s as text" % name)
        actual, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x.XGetWindowProperty(display, window, prop, 0, 1 << 20, 1, 0, ctypes.byref(actual), ctypes.byref(fmt),
                                ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
            raise ValueError("the text of %s cannot be read" % name)
        text = ctypes.string_at(data, count.value) if data.value and fmt.value == 8 else b""
        if data.value:
            x.XFree(data)
        sys.stdout.buffer.write(text)
        return
    raise ValueError("the owner of %s did not answer" % name)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("frame", "maximize", "close", "kill", "selection"):
        sys.stderr.write(__doc__)
        return 2
    x = load_x11()
    display = x.XOpenDisplay(None)
    if not display:
        sys.stderr.write("x_window: the display cannot be opened\n")
        return 1
    try:
        if argv[1] == "selection":
            selection(x, display, argv[2])
        else:
            {"frame": frame, "maximize": maximize, "close": close, "kill": kill}[argv[1]](x, display, int(argv[2], 0))
    except ValueError as e:
        sys.stderr.write("x_window: %s\n" % e)
        return 1
    finally:
        x.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
