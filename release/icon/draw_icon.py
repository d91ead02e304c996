#!/usr/bin/env python3
"""Draws the release's pictures from the shapes below, the same bytes on every run:

    draw_icon.py --ico FILE.ico        the icon of the installer, the uninstaller and the tools
    draw_icon.py --wizard FILE.bmp     the picture at the left of the installer's first and last pages

The icon: a night-blue tile, a golden ring (the camera's aperture, and the O of the name) and a
four-pointed star. Each size is drawn from the shapes at that size rather than scaled from the
largest, so the small ones stay sharp; lines never get thinner than a pixel and a half. Standard
library only: no drawing program whose version would change the bytes.
"""
import math
import struct
import sys
import zlib

NIGHT_TOP = (0x23, 0x3B, 0x6E)
NIGHT_BOTTOM = (0x0B, 0x16, 0x33)
GOLD = (0xF2, 0xB3, 0x3D)
STAR = (0xFF, 0xFF, 0xFF)
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)   # what Windows 7 to 11 ask for, at 100 % to 200 %
WIZARD_SIZE = (164, 314)                        # the installer's welcome and finish pages


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def in_rounded_square(x, y, cx, cy, half, radius):
    dx = max(abs(x - cx) - (half - radius), 0.0)
    dy = max(abs(y - cy) - (half - radius), 0.0)
    return abs(x - cx) <= half and abs(y - cy) <= half and dx * dx + dy * dy <= radius * radius


def in_ring(x, y, cx, cy, outer, width):
    d = math.hypot(x - cx, y - cy)
    return outer - width <= d <= outer


def in_star(x, y, cx, cy, size):
    # A four-pointed star: |dx|^0.5 + |dy|^0.5 <= size^0.5, its points along the axes.
    dx, dy = abs(x - cx) / size, abs(y - cy) / size
    return math.sqrt(dx) + math.sqrt(dy) <= 1.0


def icon_shapes(size):
    """(test, colour) from the back to the front, in units of the icon's side."""
    line = max(0.08, 1.5 / size)
    star = max(0.15, 3.0 / size)
    return [
        (lambda x, y: in_rounded_square(x, y, 0.5, 0.5, 0.47, 0.17), lambda x, y: mix(NIGHT_TOP, NIGHT_BOTTOM, y)),
        (lambda x, y: in_ring(x, y, 0.45, 0.56, 0.29, line), lambda x, y: GOLD),
        (lambda x, y: in_star(x, y, 0.73, 0.28, star), lambda x, y: STAR),
    ]


def wizard_shapes(width, height):
    aspect = height / width
    small_stars = [(0.18, 0.10, 0.025), (0.83, 0.52, 0.02), (0.30, 0.66, 0.018), (0.70, 0.80, 0.03),
                   (0.12, 0.90, 0.02), (0.52, 0.08, 0.015)]
    shapes = [(lambda x, y: True, lambda x, y: mix(NIGHT_TOP, NIGHT_BOTTOM, y / aspect))]
    shapes.append((lambda x, y: in_ring(x, y, 0.46, 0.62, 0.27, 0.06), lambda x, y: GOLD))
    shapes.append((lambda x, y: in_star(x, y, 0.72, 0.36, 0.13), lambda x, y: STAR))
    for sx, sy, s in small_stars:
        shapes.append((lambda x, y, sx=sx, sy=sy, s=s: in_star(x, y, sx, sy * aspect, s), lambda x, y: STAR))
    return shapes


def render(width, height, shapes, samples):
    """Rows of (r, g, b, a) bytes, top to bottom; each pixel the mean of samples x samples points."""
    rows = []
    n = samples * samples
    for py in range(height):
        row = bytearray()
        for px in range(width):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    # Units of the width, so that a square picture runs from 0 to 1 both ways.
                    x = (px + (sx + 0.5) / samples) / width
                    y = (py + (sy + 0.5) / samples) / width
                    colour = None
                    for inside, paint in shapes:
                        if inside(x, y):
                            colour = paint(x, y)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1.0
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_bitmap(size, rows):
    """The classic entry: a 32-bit BGRA DIB, bottom row first, then the 1-bit mask (set where clear)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def write_ico(path):
    images = []
    for size in ICON_SIZES:
        rows = render(size, size, icon_shapes(size), 3 if size > 64 else 4)
        # The largest as PNG, as Windows Vista and later read it; the others as bitmaps, which
        # every reader of icons takes.
        images.append((size, png(size, size, rows) if size >= 256 else icon_bitmap(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as f:
        f.write(out)


def write_wizard(path):
    width, height = WIZARD_SIZE
    rows = render(width, height, wizard_shapes(width, height), 3)
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for x in range(width):
            r, g, b, _ = row[4 * x:4 * x + 4]
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels)


def main():
    args = sys.argv[1:]
    if len(args) % 2 or not args:
        print(__doc__, file=sys.stderr)
        return 2
    for option, path in zip(args[::2], args[1::2]):
        if option == "--ico":
            write_ico(path)
        elif option == "--wizard":
            write_wizard(path)
        else:
            print(f"draw_icon.py: unknown option {option}", file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
