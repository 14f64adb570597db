#!/usr/bin/python3
"""Draws samples/photo.png: an 800x600 photo-like landscape (sky gradient, sun, hills,
lake, trees, a house) with film grain, so that filters have edges, gradients and noise to
work on. Deterministic: the same file every time. Needs Pillow (python3-pil)."""
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter

W, H = 800, 600
rng = random.Random(20261223)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


img = Image.new("RGB", (W, H))
px = img.load()
horizon = 330
for y in range(H):
    if y < horizon:
        c = lerp((38, 84, 160), (246, 196, 150), (y / horizon) ** 1.6)
    else:
        c = lerp((52, 86, 60), (30, 48, 30), (y - horizon) / (H - horizon))
    for x in range(W):
        px[x, y] = c

d = ImageDraw.Draw(img, "RGBA")
# Sun with a soft glow.
sx, sy = 590, 210
for r in range(120, 0, -4):
    a = int(90 * (1 - r / 120) ** 2)
    d.ellipse((sx - r, sy - r, sx + r, sy + r), fill=(255, 226, 160, a))
d.ellipse((sx - 34, sy - 34, sx + 34, sy + 34), fill=(255, 244, 214, 255))

# Two ranges of hills.
for base, amp, col, seed in ((300, 70, (92, 104, 140), 1.3), (345, 45, (58, 96, 62), 2.9)):
    pts = [(0, H)]
    for x in range(0, W + 10, 10):
        y = base - amp * (0.5 + 0.3 * math.sin(x / 97 + seed) + 0.2 * math.sin(x / 31 + 2 * seed))
        pts.append((x, y))
    pts.append((W, H))
    d.polygon(pts, fill=col + (255,))

# A lake with the sky's colours and ripples.
d.ellipse((60, 430, 520, 560), fill=(120, 150, 190, 255))
for k in range(40):
    y = 440 + k * 3
    x0 = 100 + rng.randint(0, 60)
    d.line((x0, y, x0 + rng.randint(80, 300), y), fill=(200, 215, 235, 90), width=1)

# Trees: trunks and layered crowns.
for k in range(22):
    tx = rng.randint(0, W)
    ty = rng.randint(360, 440)
    h = rng.randint(50, 110)
    d.rectangle((tx - 3, ty, tx + 3, ty + h // 4), fill=(70, 48, 30, 255))
    for layer in range(3):
        top = ty - h + layer * h // 4
        half = h // 4 + layer * 6
        g = 70 + rng.randint(-15, 25)
        d.polygon([(tx, top), (tx - half, top + h // 2), (tx + half, top + h // 2)],
                  fill=(24, g, 34, 255))

# A house with a red roof and lit windows.
d.rectangle((610, 400, 730, 480), fill=(214, 200, 170, 255))
d.polygon([(598, 402), (670, 345), (742, 402)], fill=(160, 46, 38, 255))
for wx in (628, 690):
    d.rectangle((wx, 420, wx + 22, 444), fill=(255, 214, 110, 255))
d.rectangle((660, 440, 682, 480), fill=(90, 60, 40, 255))

img = img.filter(ImageFilter.GaussianBlur(0.8))

# Film grain.
px = img.load()
for y in range(H):
    for x in range(W):
        r, g, b = px[x, y]
        n = rng.gauss(0, 6)
        px[x, y] = tuple(max(0, min(255, int(v + n + rng.gauss(0, 2)))) for v in (r, g, b))

img.save(os.path.join(os.path.dirname(os.path.abspath(__file__)), "photo.png"), optimize=True)
