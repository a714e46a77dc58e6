#!/usr/bin/env python3
"""Draws the application icon: a blue rounded tile with a white arrow pointing
down into a bar (a download onto a chip), at 32x32 and 16x16, and writes it as
a Windows icon file (32-bit colour with alpha, plus the 1-bit AND mask).

  make_icon.py [OUTPUT.ico]      (default: TARVOLIN.ico beside this script)
"""
import os
import struct
import sys

TILE = (0x1F, 0x5F, 0xB4)  # RGB
ARROW = (0xFF, 0xFF, 0xFF)
EDGE = (0x12, 0x3A, 0x70)
NEIGHBOURS = ((-1, 0), (1, 0), (0, -1), (0, 1))


def inside_rounded_square(x, y, size, radius):
    lo, hi = radius, size - 1 - radius
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_arrow(x, y, size):
    """The arrow and the bar under it, in coordinates scaled to a 32-pixel grid."""
    u, v = x * 32.0 / size, y * 32.0 / size
    shaft = 13 <= u < 19 and 6 <= v < 16
    head = 16 <= v < 23 and abs(u - 15.5) <= (23 - v) + 0.5
    bar = 8 <= u < 24 and 24 <= v < 27
    return shaft or head or bar


def pixels(size):
    """Rows top to bottom of (r, g, b, a)."""
    radius = max(2, size // 6)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if not inside_rounded_square(x, y, size, radius):
                row.append((0, 0, 0, 0))
            elif in_arrow(x, y, size):
                row.append(ARROW + (255,))
            elif any(not inside_rounded_square(x + dx, y + dy, size, radius) for dx, dy in NEIGHBOURS):
                row.append(EDGE + (255,))
            else:
                row.append(TILE + (255,))
        rows.append(row)
    return rows


def icon_image(size):
    """One icon image: BITMAPINFOHEADER (double height), BGRA rows bottom-up, AND mask."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon_file(sizes):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                               "TARVOLIN.ico")
    with open(target, "wb") as f:
        f.write(icon_file([32, 16]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
