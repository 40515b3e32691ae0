#!/usr/bin/env python3
"""Draws the tray icons and the application icon.

One drawing serves both: a rounded square with a command prompt (">_") in
white. The tray icons (18 points high, with a 2x variant) add a status dot in
the lower right corner. Running: the accent gradient (purple to blue) and a
green dot. Stopped: a grey square and a grey dot. A thin dark outline and a
white ring around the dot keep both readable on light and dark bars.

The application icon is the running square without the dot, its prompt in
the middle: PNG files from 16 to 512 pixels, the same drawing as SVG, and a
macOS .icns made of the PNG files.

Standard library only; run it from anywhere: python3 assets/generate_icons.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ICON_DIR = os.path.join(HERE, "app_icon")
APP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

# The geometry, in the unit square (y down). The raster and the SVG both read it.
BODY = {"left": 0.03, "top": 0.03, "right": 0.97, "bottom": 0.97, "radius": 0.24, "outline": 0.045}
OUTLINE_RGB, OUTLINE_ALPHA = (0.05, 0.05, 0.08), 0.55
STROKE = 0.065  # half the width of the prompt's strokes
CHEVRON = ((0.22, 0.24), (0.43, 0.43), (0.22, 0.62))
UNDERSCORE = ((0.33, 0.72), (0.46, 0.72))
DOT = {"x": 0.79, "y": 0.79, "ring": 0.21, "radius": 0.15}
# Without the dot the prompt moves to the middle of the square.
CENTRED_PROMPT = (0.16, 0.02)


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


def prompt_segments(style):
    dx, dy = style.get("prompt_offset", (0.0, 0.0))
    points = [[(x + dx, y + dy) for x, y in line] for line in (CHEVRON, UNDERSCORE)]
    return [(a, b) for line in points for a, b in zip(line, line[1:])]


def shade(u, v, style, segments):
    """The colour of the point (u, v) of the unit square, premultiplied RGBA."""
    pixel = (0.0, 0.0, 0.0, 0.0)
    # Body: a rounded square leaving room for the dot's ring.
    body = rounded_rect_distance(u, v, BODY["left"], BODY["top"], BODY["right"], BODY["bottom"], BODY["radius"])
    if body <= 0.0:
        t = (u + v) / 2
        colour = tuple(lerp(a, b, t) for a, b in zip(style["top"], style["bottom"]))
        pixel = over(pixel, colour, 1.0)
        # The outline, inside the edge.
        if body > -BODY["outline"]:
            pixel = over(pixel, OUTLINE_RGB, OUTLINE_ALPHA)
    # The prompt: a chevron and an underscore.
    prompt = min(segment_distance(u, v, a[0], a[1], b[0], b[1]) for a, b in segments)
    if prompt <= STROKE and body <= 0.0:
        pixel = over(pixel, (1.0, 1.0, 1.0), 1.0)
    # The status dot with a white ring, over the lower right corner.
    if style.get("dot"):
        dot = math.hypot(u - DOT["x"], v - DOT["y"])
        if dot <= DOT["ring"]:
            pixel = over(pixel, (1.0, 1.0, 1.0), 1.0)
        if dot <= DOT["radius"]:
            pixel = over(pixel, style["dot"], 1.0)
    return pixel


def render(size, style):
    rows = []
    # 64 samples a pixel keep the small icons' edges smooth; large ones need fewer.
    n = 8 if size <= 64 else max(2, 512 // size)
    segments = prompt_segments(style)
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    u = (x + (sx + 0.5) / n) / size
                    v = (y + (sy + 0.5) / n) / size
                    for i, c in enumerate(shade(u, v, style, segments)):
                        acc[i] += c
            r, g, b, a = (c / (n * n) for c in acc)
            if a > 0:
                r, g, b = r / a, g / a, b / a
            row += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in (r, g, b, a))
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    height, width = len(rows), len(rows[0]) // 4
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    return png


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def css(rgb):
    return "#%02x%02x%02x" % tuple(int(round(c * 255)) for c in rgb)


def svg(style):
    """The same drawing as a scalable image on a 512 unit canvas."""
    s = 512.0

    def n(value):
        return ("%.2f" % (value * s)).rstrip("0").rstrip(".")

    left, top, right, bottom = BODY["left"], BODY["top"], BODY["right"], BODY["bottom"]
    half = BODY["outline"] / 2
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">',
             '  <defs>',
             '    <linearGradient id="body" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="512" y2="512">',
             '      <stop offset="0" stop-color="%s"/>' % css(style["top"]),
             '      <stop offset="1" stop-color="%s"/>' % css(style["bottom"]),
             '    </linearGradient>',
             '  </defs>',
             '  <rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="url(#body)"/>'
             % (n(left), n(top), n(right - left), n(bottom - top), n(BODY["radius"])),
             '  <rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="none" stroke="%s" stroke-opacity="%s"'
             ' stroke-width="%s"/>'
             % (n(left + half), n(top + half), n(right - left - 2 * half), n(bottom - top - 2 * half),
                n(BODY["radius"] - half), css(OUTLINE_RGB), OUTLINE_ALPHA, n(BODY["outline"]))]
    dx, dy = style.get("prompt_offset", (0.0, 0.0))
    path = " ".join("M" + " L".join("%s %s" % (n(x + dx), n(y + dy)) for x, y in line)
                    for line in (CHEVRON, UNDERSCORE))
    lines.append('  <path d="%s" fill="none" stroke="#ffffff" stroke-width="%s" stroke-linecap="round"'
                 ' stroke-linejoin="round"/>' % (path, n(2 * STROKE)))
    lines.append('</svg>')
    return ("\n".join(lines) + "\n").encode()


def icns(pngs):
    """A macOS icon file holding PNG images, by the type code of each size."""
    types = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512),
             (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512)]
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for kind, size in types)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


STYLES = {
    "tray_icon_running": {"top": hex_rgb("#8b5cf6"), "bottom": hex_rgb("#3b82f6"), "dot": hex_rgb("#22c55e")},
    "tray_icon_stopped": {"top": hex_rgb("#6b7280"), "bottom": hex_rgb("#4b5563"), "dot": hex_rgb("#9ca3af")},
}
APP_STYLE = {"top": STYLES["tray_icon_running"]["top"], "bottom": STYLES["tray_icon_running"]["bottom"],
             "prompt_offset": CENTRED_PROMPT}

if __name__ == "__main__":
    for name, style in STYLES.items():
        write(os.path.join(HERE, name + ".png"), png_bytes(render(18, style)))
        write(os.path.join(HERE, name + "@2x.png"), png_bytes(render(36, style)))
        print("wrote", name)
    os.makedirs(APP_ICON_DIR, exist_ok=True)
    pngs = {}
    for size in APP_ICON_SIZES:
        pngs[size] = png_bytes(render(size, APP_STYLE))
        write(os.path.join(APP_ICON_DIR, "%d.png" % size), pngs[size])
    write(os.path.join(APP_ICON_DIR, "app_icon.svg"), svg(APP_STYLE))
    write(os.path.join(APP_ICON_DIR, "app_icon.icns"), icns(pngs))
    print("wrote the application icon")
