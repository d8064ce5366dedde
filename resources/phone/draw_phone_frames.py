#!/usr/bin/env python3
"""Draws the phone-body pieces, the panel buttons, the waiting spinner and the
caption buttons of the main window as PNG files next to this script.

Only the Python standard library is used, so the images can be rebuilt on any
machine:  python3 resources/phone/draw_phone_frames.py

Every image is written twice: at its size in logical pixels ("name.png") and
at twice that ("name@2x.png") for screens scaled to 200 %. Both are drawn
from the same shapes, so the large one is sharp rather than enlarged.

Shapes are drawn with signed distance functions and an analytic one-pixel
coverage ramp, which gives clean anti-aliased edges without supersampling.
The phone body is drawn once per orientation around a small reference screen
and then cut into its nine pieces, so corners and edges always join.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Device pixels per logical pixel of the images being drawn (1 or 2). Shapes
# are described in logical pixels; the canvas holds device pixels.
SCALE = 1


# --- a tiny RGBA canvas ------------------------------------------------------

class Canvas:
    def __init__(self, w, h):
        """w, h: the size in logical pixels."""
        self.w, self.h = w * SCALE, h * SCALE
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.w * self.h)]  # premultiplied

    def blend(self, x, y, rgb, alpha):
        if alpha <= 0.0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        alpha = min(alpha, 1.0)
        p = self.px[y * self.w + x]
        inv = 1.0 - alpha
        p[0] = rgb[0] / 255.0 * alpha + p[0] * inv
        p[1] = rgb[1] / 255.0 * alpha + p[1] * inv
        p[2] = rgb[2] / 255.0 * alpha + p[2] * inv
        p[3] = alpha + p[3] * inv

    def clear(self, x, y, coverage):
        """Punches a hole: removes `coverage` of the pixel."""
        if coverage <= 0.0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        keep = 1.0 - min(coverage, 1.0)
        p = self.px[y * self.w + x]
        for i in range(4):
            p[i] *= keep

    def shade(self, fn):
        """fn(cx, cy) -> (rgb, alpha) or None, evaluated at pixel centres."""
        for y in range(self.h):
            for x in range(self.w):
                r = fn((x + 0.5) / SCALE, (y + 0.5) / SCALE)
                if r:
                    self.blend(x, y, r[0], r[1])

    def crop(self, x0, y0, w, h):
        """x0, y0, w, h in logical pixels."""
        c = Canvas(w, h)
        x0, y0 = x0 * SCALE, y0 * SCALE
        for y in range(c.h):
            for x in range(c.w):
                c.px[y * c.w + x] = list(self.px[(y0 + y) * self.w + (x0 + x)])
        return c

    def save(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                raw += bytes(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        if SCALE != 1:
            stem, ext = os.path.splitext(name)
            name = "%s@%dx%s" % (stem, SCALE, ext)
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


def cover(d):
    """Coverage of a pixel whose centre is at signed distance d (negative
    inside, in logical pixels): the ramp is one device pixel wide."""
    return max(0.0, min(1.0, 0.5 - d * SCALE))


def sd_round_rect(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_segment(px, py, ax, ay, bx, by, r):
    vx, vy = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    t = max(0.0, min(1.0, (wx * vx + wy * vy) / (vx * vx + vy * vy)))
    return math.hypot(wx - vx * t, wy - vy * t) - r


def sd_triangle(px, py, pts):
    # distance to a convex triangle (negative inside)
    d = min(sd_segment(px, py, *pts[i], *pts[(i + 1) % 3], 0.0) for i in range(3))
    sign = 1.0
    inside = True
    for i in range(3):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % 3]
        if (bx - ax) * (py - ay) - (by - ay) * (px - ax) < 0:
            inside = False
    if inside:
        sign = -1.0
    return d * sign


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# --- phone body --------------------------------------------------------------

BODY = (35, 39, 46)
RIM = (112, 120, 134)
RIM_DARK = (58, 64, 74)
BEZEL = (10, 11, 13)

# (left, top, right, bottom) edge thickness and corner sizes of each frame
FRAMES = {
    "portrait": dict(edges=(6, 26, 6, 42), tl=(26, 26), tr=(26, 26), bl=(26, 42), br=(26, 42)),
    "landscape": dict(edges=(42, 6, 26, 6), tl=(42, 26), tr=(26, 26), bl=(42, 26), br=(26, 26)),
    "landscape_reverse": dict(edges=(26, 6, 42, 6), tl=(26, 26), tr=(42, 26), bl=(26, 26), br=(42, 26)),
}
REF_SCREEN = (96, 96)  # the reference screen the body is drawn around
TILE = 8               # length of the repeated edge pieces


def draw_body(name, spec):
    L, T, R, B = spec["edges"]
    sw, sh = REF_SCREEN
    W, H = L + sw + R, T + sh + B
    c = Canvas(W, H)
    radius = 16.0

    def fn(x, y):
        d_out = sd_round_rect(x, y, 0, 0, W, H, radius)
        a = cover(d_out)
        if a <= 0:
            return None
        depth = -d_out
        col = mix(RIM, RIM_DARK, (depth - 0.8) / 1.5)
        col = mix(col, BODY, (depth - 2.5) / 2.0)
        d_scr = sd_round_rect(x, y, L, T, L + sw, T + sh, 1.5)
        col = mix(BEZEL, col, (d_scr - 0.5) / 1.5)
        return col, a

    c.shade(fn)
    # the screen itself stays transparent: the live picture is drawn there
    for y in range(c.h):
        for x in range(c.w):
            d_scr = sd_round_rect((x + 0.5) / SCALE, (y + 0.5) / SCALE, L, T, L + sw, T + sh, 0.0)
            c.clear(x, y, cover(d_scr))

    tl, tr, bl, br = spec["tl"], spec["tr"], spec["bl"], spec["br"]
    pieces = {
        "tl": c.crop(0, 0, *tl),
        "tr": c.crop(W - tr[0], 0, *tr),
        "bl": c.crop(0, H - bl[1], *bl),
        "br": c.crop(W - br[0], H - br[1], *br),
        "top": c.crop(W // 2 - TILE // 2, 0, TILE, T),
        "bottom": c.crop(W // 2 - TILE // 2, H - B, TILE, B),
        "left": c.crop(0, H // 2 - TILE // 2, L, TILE),
        "right": c.crop(W - R, H // 2 - TILE // 2, R, TILE),
    }
    for key, piece in pieces.items():
        piece.save("%s_%s.png" % (name, key))

    # The ornament (a speaker grille) belongs to each frame but is not drawn
    # on the body; it is kept for a richer skin.
    orn_w, orn_h = (40, 6) if name == "portrait" else (6, 40)
    orn = Canvas(orn_w, orn_h)

    def grille(x, y):
        d = sd_round_rect(x, y, 0.5, 0.5, orn_w - 0.5, orn_h - 0.5, min(orn_w, orn_h) / 2.0 - 0.5)
        return (70, 76, 86), cover(d)

    orn.shade(grille)
    orn.save("%s_ornament.png" % name)


# --- icons ---------------------------------------------------------------------

ICON = (200, 206, 216)
ICON_HOT = (255, 255, 255)


def icon_canvas(w, h, shape, colour, halo):
    c = Canvas(w, h)
    if halo:
        c.shade(lambda x, y: ((255, 255, 255), 0.14 * cover(sd_round_rect(x, y, 1, 1, w - 1, h - 1, 6))))
    c.shade(lambda x, y: (colour, cover(shape(x, y))))
    return c


def shape_list(x, y):   # recent tasks: an outlined square
    outer = sd_round_rect(x, y, 13, 9, 27, 23, 2)
    inner = sd_round_rect(x, y, 15, 11, 25, 21, 1)
    return max(outer, -inner)


def shape_home(x, y):   # an outlined circle
    d = sd_circle(x, y, 20, 16, 7.5)
    return abs(d) - 1.1


def shape_back(x, y):   # a left-pointing arrow
    return min(sd_segment(x, y, 13, 16, 20, 10, 1.1),
               sd_segment(x, y, 13, 16, 20, 22, 1.1),
               sd_segment(x, y, 13, 16, 27, 16, 1.1))


def shape_capture(x, y):  # a camera body with a lens
    body = sd_round_rect(x, y, 10, 11, 30, 25, 2.5)
    bump = sd_round_rect(x, y, 16, 8, 24, 12, 1.0)
    lens = sd_circle(x, y, 20, 18, 4.2)
    return max(min(body, bump), -lens)


def draw_buttons():
    for name, shape in (("list", shape_list), ("home", shape_home),
                        ("back", shape_back), ("capture", shape_capture)):
        icon_canvas(40, 32, shape, ICON, False).save("btn_%s.png" % name)
        icon_canvas(40, 32, shape, ICON_HOT, True).save("btn_%s_hot.png" % name)

    # the centre button: a pill with a play sign, 72 x 140
    def centre(hot):
        c = Canvas(72, 140)
        fill = (255, 255, 255) if hot else (220, 226, 236)

        def fn(x, y):
            ring = abs(sd_circle(x, y, 36, 70, 32)) - 2.0
            disc = sd_circle(x, y, 36, 70, 30)
            tri = sd_triangle(x, y, [(27, 54), (27, 86), (53, 70)])
            a = max(cover(ring), 0.55 * cover(tri))
            if cover(tri) > 0:
                a = max(cover(ring), cover(tri))
            bg = 0.25 * cover(disc)
            if a > 0:
                return fill, max(a, bg)
            if bg > 0:
                return (0, 0, 0), bg
            return None

        c.shade(fn)
        return c

    centre(False).save("btn_centre.png")
    centre(True).save("btn_centre_hot.png")


def draw_spinner():
    c = Canvas(64, 64)
    spokes = 12
    for i in range(spokes):
        ang = 2 * math.pi * i / spokes - math.pi / 2
        ax, ay = 32 + math.cos(ang) * 14, 32 + math.sin(ang) * 14
        bx, by = 32 + math.cos(ang) * 27, 32 + math.sin(ang) * 27
        alpha = 0.18 + 0.82 * (i + 1) / spokes
        c.shade(lambda x, y, ax=ax, ay=ay, bx=bx, by=by, alpha=alpha:
                ((255, 255, 255), alpha * cover(sd_segment(x, y, ax, ay, bx, by, 3.0))))
    c.save("spinner.png")


def draw_caption():
    def button(name, shape, hot):
        c = Canvas(20, 16)
        if hot:
            c.shade(lambda x, y: ((255, 255, 255), 0.25 * cover(sd_round_rect(x, y, 0, 0, 20, 16, 3))))
        c.shade(lambda x, y: ((255, 255, 255), cover(shape(x, y))))
        c.save("caption_%s%s.png" % (name, "_hot" if hot else ""))

    def minimise(x, y):
        return sd_round_rect(x, y, 5, 10, 15, 11.6, 0.3)

    def maximise(x, y):
        return max(sd_round_rect(x, y, 5, 3, 15, 13, 0.5), -sd_round_rect(x, y, 6.3, 5.2, 13.7, 11.7, 0.3))

    def restore(x, y):
        back = max(sd_round_rect(x, y, 7.5, 2.5, 15.5, 10.5, 0.5),
                   -sd_round_rect(x, y, 8.8, 4.2, 14.2, 9.2, 0.3))
        front = sd_round_rect(x, y, 4.5, 5.5, 12.5, 13.5, 0.5)
        hole = sd_round_rect(x, y, 5.8, 7.2, 11.2, 12.2, 0.3)
        return min(max(back, -front), max(front, -hole))

    def close(x, y):
        return min(sd_segment(x, y, 5.5, 3.5, 14.5, 12.5, 0.8), sd_segment(x, y, 14.5, 3.5, 5.5, 12.5, 0.8))

    for name, shape in (("min", minimise), ("max", maximise), ("restore", restore), ("close", close)):
        button(name, shape, False)
        button(name, shape, True)

    # bottom-right corner mark: a grip of dots
    grip = Canvas(12, 12)
    for gx, gy in ((9, 3), (9, 6), (6, 6), (9, 9), (6, 9), (3, 9)):
        grip.shade(lambda x, y, gx=gx, gy=gy: ((255, 255, 255), 0.85 * cover(sd_circle(x, y, gx, gy, 1.1))))
    grip.save("corner_mark.png")


if __name__ == "__main__":
    for SCALE in (1, 2):
        for frame_name, frame_spec in FRAMES.items():
            draw_body(frame_name, frame_spec)
        draw_buttons()
        draw_spinner()
        draw_caption()
    print("phone images written to", HERE)
