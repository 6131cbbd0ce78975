#!/usr/bin/env python3
"""Draws the stub's artwork: resources/sfx.bmp (the dialogs' side banner,
an 8-bit RLE bitmap) and resources/sfx.ico (32x32 and 16x16, 16 colours).
The committed files are what the build uses; run this only to change
them: python3 tools/art/make_art.py resources"""
import struct
import sys

NAVY = (27, 42, 73)
TEAL = (32, 120, 128)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def box_pixel(x, y, ox, oy, s):
    """The carton with the arrow, in a square of side s at (ox, oy); None outside."""
    u = (x - ox) / s
    v = (y - oy) / s
    if not (0 <= u < 1 and 0 <= v < 1):
        return None
    # arrow: shaft and head, above and into the box
    if 0.42 <= u < 0.58 and 0.0 <= v < 0.30:
        return (250, 250, 250)
    if 0.26 <= v < 0.46 and abs(u - 0.5) < (0.46 - v) * 1.2:
        return (250, 250, 250)
    # box front and lid
    if 0.12 <= u < 0.88 and 0.50 <= v < 0.94:
        if v < 0.56:
            return (246, 190, 96)
        if 0.44 <= u < 0.56:
            return (214, 142, 52)  # tape
        return (232, 165, 72)
    if 0.50 - 0.08 < v < 0.50 and (0.04 <= u < 0.40 or 0.60 <= u < 0.96):
        return (252, 214, 140)  # open flaps
    return None


def banner(width, height):
    rows = []
    for y in range(height):
        t = y / (height - 1)
        base = lerp(NAVY, TEAL, t)
        row = []
        for x in range(width):
            c = base
            # two soft diagonal bands
            d = (x + y * 0.5) % 160
            if 20 <= d < 34 and y > 120:
                c = lerp(base, (255, 255, 255), 0.08)
            p = box_pixel(x, y, (width - 64) // 2, 28, 64)
            if p is not None:
                c = p
            # quantise to keep the palette small and the runs long
            c = tuple((v // 8) * 8 for v in c)
            row.append(c)
        rows.append(row)
    return rows


def write_rle8_bmp(path, rows):
    height = len(rows)
    width = len(rows[0])
    palette = []
    index = {}
    for row in rows:
        for c in row:
            if c not in index:
                index[c] = len(palette)
                palette.append(c)
    assert len(palette) <= 256, len(palette)
    data = bytearray()
    for row in reversed(rows):  # bottom-up
        idx = [index[c] for c in row]
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 255 and idx[x + run] == idx[x]:
                run += 1
            data += bytes((run, idx[x]))
            x += run
        data += b"\x00\x00"  # end of line
    data[-2:] = b"\x00\x01"  # end of bitmap
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 3780, 3780, len(palette), 0)
    offset = 14 + len(info) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + pal + data)


def icon_image(size):
    s = size
    out = []
    for y in range(s):
        row = []
        for x in range(s):
            # rounded teal tile behind the carton
            cx, cy = x + 0.5 - s / 2, y + 0.5 - s / 2
            r = s * 0.5 - 0.5
            corner = s * 0.22
            dx = max(abs(cx) - (r - corner), 0)
            dy = max(abs(cy) - (r - corner), 0)
            inside = dx * dx + dy * dy <= corner * corner
            c = None
            if inside:
                c = lerp(NAVY, TEAL, y / (s - 1)) + (255,)
            p = box_pixel(x, y, 0, 0, s)
            if p is not None:
                c = p + (255,)
            row.append(c if c else (0, 0, 0, 0))
        out.append(row)
    return out


def write_icon(path, sizes):
    """Icons of 16 colours: the artwork has few, and the stub stays small."""
    images = []
    for s in sizes:
        px = icon_image(s)
        palette = [(0, 0, 0)]
        index = {}
        rows = []
        for row in px:
            out = []
            for c in row:
                if c[3] == 0:
                    out.append(0)
                    continue
                rgb = tuple((v // 24) * 24 for v in c[:3])
                if rgb not in index:
                    if len(palette) < 16:
                        index[rgb] = len(palette)
                        palette.append(rgb)
                    else:  # nearest colour already in the palette
                        index[rgb] = min(range(1, len(palette)),
                                         key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))
                out.append(index[rgb])
            rows.append(out)
        palette += [(0, 0, 0)] * (16 - len(palette))
        info = struct.pack("<IiiHHIIiiII", 40, s, s * 2, 1, 4, 0, 0, 0, 0, 16, 0)
        pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
        xor_row = ((s * 4 + 31) // 32) * 4
        xor = bytearray()
        for row in reversed(rows):
            line = bytearray(xor_row)
            for x, i in enumerate(row):
                line[x // 2] |= i << (4 if x % 2 == 0 else 0)
            xor += line
        mask_row = ((s + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(px):
            bits = bytearray(mask_row)
            for x, c in enumerate(row):
                if c[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        images.append((s, info + pal + bytes(xor) + bytes(mask)))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    body = b""
    for s, data in images:
        entries += struct.pack("<BBBBHHII", s, s, 16, 0, 1, 4, len(data), offset + len(body))
        body += data
    with open(path, "wb") as f:
        f.write(head + entries + body)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "resources"
    write_rle8_bmp(folder + "/sfx.bmp", banner(92, 302))
    write_icon(folder + "/sfx.ico", [32, 16])
