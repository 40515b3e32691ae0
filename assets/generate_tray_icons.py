#!/usr/bin/env python3
"""Draws the two tray icons (18 points high, with a 2x variant) as PNG files.

A rounded square with a command prompt (">_") in white, and a status dot in
its lower right corner. Running: the accent gradient (purple to blue) and a
green dot. Stopped: a grey square and a grey dot. A thin dark outline and a
white ring around the dot keep both readable on light and dark bars.

Standard library only; run it from anywhere: python3 assets/generate_tray_icons.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERSAMPLE = 8


def lerp(a, b, t):
    return a + (b - a) * t


def hex_rgb(value):
    return tuple(int(value[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


def rounded_rect_distance(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    inside = left + radius <= x <= right - radius or top + radius <= y <= bottom - radius
    if inside and left <= x <= right and top <= y <= bottom:
        return -min(x - left, right - x, y - top, bottom - y)
    return math.hypot(x - cx, y - cy) - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def over(dst, src, alpha):
    """Paints colour src with coverage alpha over the premultiplied pixel dst."""
    r, g, b, a = dst
    return (src[0] * alpha + r * (1 - alpha), src[1] * alpha + g * (1 - alpha),
            src[2] * alpha + b * (1 - alpha), alpha + a * (1 - alpha))


def shade(u, v, style):
    """The colour of the point (u, v) of the unit square, premultiplied RGBA."""
    pixel = (0.0, 0.0, 0.0, 0.0)
    # Body: a rounded square leaving room for the dot's ring.
    body = rounded_rect_distance(u, v, 0.03, 0.03, 0.97, 0.97, 0.24)
    if body <= 0.0:
        t = (u + v) / 2
        colour = tuple(lerp(a, b, t) for a, b in zip(style["top"], style["bottom"]))
        pixel = over(pixel, colour, 1.0)
        # The outline, inside the edge.
        if body > -0.045:
            pixel = over(pixel, (0.05, 0.05, 0.08), 0.55)
    # The prompt: a chevron and an underscore.
    stroke = 0.065
    chevron = min(segment_distance(u, v, 0.22, 0.24, 0.43, 0.43),
                  segment_distance(u, v, 0.43, 0.43, 0.22, 0.62))
    underscore = segment_distance(u, v, 0.33, 0.72, 0.46, 0.72)
    if min(chevron, underscore) <= stroke and body <= 0.0:
        pixel = over(pixel, (1.0, 1.0, 1.0), 1.0)
    # The status dot with a white ring, over the lower right corner.
    dot = math.hypot(u - 0.79, v - 0.79)
    if dot <= 0.21:
        pixel = over(pixel, (1.0, 1.0, 1.0), 1.0)
    if dot <= 0.15:
        pixel = over(pixel, style["dot"], 1.0)
    return pixel


def render(size, style):
    rows = []
    n = SUPERSAMPLE
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    u = (x + (sx + 0.5) / n) / size
                    v = (y + (sy + 0.5) / n) / size
                    for i, c in enumerate(shade(u, v, style)):
                        acc[i] += c
            r, g, b, a = (c / (n * n) for c in acc)
            if a > 0:
                r, g, b = r / a, g / a, b / a
            row += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in (r, g, b, a))
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    height, width = len(rows), len(rows[0]) // 4
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


STYLES = {
    "tray_icon_running": {"top": hex_rgb("#8b5cf6"), "bottom": hex_rgb("#3b82f6"), "dot": hex_rgb("#22c55e")},
    "tray_icon_stopped": {"top": hex_rgb("#6b7280"), "bottom": hex_rgb("#4b5563"), "dot": hex_rgb("#9ca3af")},
}

if __name__ == "__main__":
    for name, style in STYLES.items():
        write_png(os.path.join(HERE, name + ".png"), render(18, style))
        write_png(os.path.join(HERE, name + "@2x.png"), render(36, style))
        print("wrote", name)
