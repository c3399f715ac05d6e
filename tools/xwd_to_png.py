#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24 or 32 bits per pixel, true colour) to a PNG file,
optionally cropped, with the standard library only (struct, zlib).

    xwd_to_png.py DUMP.xwd OUT.png [X Y WIDTH HEIGHT]
"""

import struct
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        raise ValueError("not an X11 window dump (version %d)" % version)
    width, height = fields[4], fields[5]
    byte_order, bpp, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if bpp not in (24, 32):
        raise ValueError("only 24 or 32 bits per pixel are supported, not %d" % bpp)
    start = header_size + ncolors * 12
    if start + bytes_per_line * height > len(data):
        raise ValueError("the dump is shorter than its header says")
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    shifts = [(red_mask, shift(red_mask)), (green_mask, shift(green_mask)), (blue_mask, shift(blue_mask))]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(0, width * step, step):
            pixel = int.from_bytes(line[x:x + step], order)
            for mask, s in shifts:
                row.append((pixel & mask) >> s)
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main(argv):
    if len(argv) not in (3, 7):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        width, height, rows = read_xwd(f.read())
    if len(argv) == 7:
        x, y, w, h = (int(v) for v in argv[3:7])
        x, y = max(0, min(x, width)), max(0, min(y, height))
        w, h = max(0, min(w, width - x)), max(0, min(h, height - y))
        rows = [r[x * 3:(x + w) * 3] for r in rows[y:y + h]]
        width, height = w, h
    write_png(argv[2], width, height, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
