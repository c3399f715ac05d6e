#!/usr/bin/env python3
"""Takes a screenshot of an X display as a PNG file, with the standard library only (ctypes
for libX11, zlib for the PNG): one XGetImage of the root window, so every window is taken as
the screen shows it. (xwd -root composes its picture per visual and reads a window that lies
inside another window of the same visual through that other window, whose covered part the
X server leaves undefined: a dialog over the main window came out black.)

    x_screenshot.py OUT.png [WINDOW | X Y WIDTH HEIGHT]

With WINDOW (an X window id, decimal or 0x hexadecimal) the picture is cut to that window's
rectangle on the screen, and the rectangle is printed as "x y width height"; with a
rectangle, to that rectangle. The display is the one DISPLAY names.
"""

import ctypes
import ctypes.util
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def load_x11():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ulong)]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def geometry(x, display, window):
    root = ctypes.c_ulong()
    gx, gy = ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    if not x.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(w),
                          ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
        raise ValueError("no such window: %#x" % window)
    ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x.XTranslateCoordinates(display, window, root.value, 0, 0, ctypes.byref(ax), ctypes.byref(ay), ctypes.byref(child))
    return ax.value, ay.value, w.value, h.value


def shift_of(mask):
    s = 0
    while mask and not mask & 1:
        mask >>= 1
        s += 1
    return s


def png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (2, 3, 6):
        sys.stderr.write(__doc__)
        return 2
    x = load_x11()
    display = x.XOpenDisplay(None)
    if not display:
        sys.stderr.write("x_screenshot: the display cannot be opened\n")
        return 1
    root = x.XDefaultRootWindow(display)
    rx, ry, rw, rh = geometry(x, display, root)
    left, top, width, height = 0, 0, rw, rh
    if len(argv) > 2:
        if len(argv) == 3:
            left, top, width, height = geometry(x, display, int(argv[2], 0))
            print(left, top, width, height)
        else:
            left, top, width, height = (int(v) for v in argv[2:6])
        # Only the part on the screen can be read.
        right, bottom = min(left + width, rw), min(top + height, rh)
        left, top = max(left, 0), max(top, 0)
        width, height = max(right - left, 0), max(bottom - top, 0)
        if width == 0 or height == 0:
            sys.stderr.write("x_screenshot: the window is not on the screen\n")
            return 1
    ZPixmap, AllPlanes = 2, 0xFFFFFFFF
    image = x.XGetImage(display, root, left, top, width, height, AllPlanes, ZPixmap)
    if not image:
        sys.stderr.write("x_screenshot: XGetImage failed\n")
        return 1
    im = image.contents
    if im.bits_per_pixel not in (24, 32):
        sys.stderr.write("x_screenshot: %d bits per pixel are not supported\n" % im.bits_per_pixel)
        return 1
    step = im.bits_per_pixel // 8
    order = "little" if im.byte_order == 0 else "big"
    shifts = [shift_of(m) for m in (im.red_mask, im.green_mask, im.blue_mask)]
    data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
    rows = []
    for y in range(im.height):
        line = data[y * im.bytes_per_line:y * im.bytes_per_line + im.width * step]
        out = bytearray(im.width * 3)
        for i in range(im.width):
            p = int.from_bytes(line[i * step:(i + 1) * step], order)
            out[3 * i] = (p & im.red_mask) >> shifts[0]
            out[3 * i + 1] = (p & im.green_mask) >> shifts[1]
            out[3 * i + 2] = (p & im.blue_mask) >> shifts[2]
        rows.append(bytes(out))
    with open(argv[1], "wb") as f:
        f.write(png(im.width, im.height, rows))
    x.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
