"""Writes the test image, or compares a threshold plug-in's output with the expectation
computed here pixel by pixel, the plain way.

  expect_threshold.py make INPUT.png MODE          MODE: rgb or rgba
  expect_threshold.py check INPUT.png OUTPUT.png LOW HIGH INVERT [X,Y,W,H]
"""
import sys

from PIL import Image


def make(path, mode):
    w, h = 41, 29
    im = Image.new(mode.upper(), (w, h))
    pixels = []
    for y in range(h):
        for x in range(w):
            p = ((x * 7 + y * 3) % 256, (x * 11 + 5) % 256, (y * 13 + x) % 256)
            pixels.append(p + ((x * 5 + y) % 256,) if mode == "rgba" else p)
    im.putdata(pixels)
    im.save(path)


def check(inp, out, low, high, invert, select=None):
    a, b = Image.open(inp), Image.open(out)
    # The host may save an all-grey result as a grey PNG: compare it widened, which is exact.
    if b.mode in ("L", "LA") and a.mode in ("RGB", "RGBA"):
        b = b.convert(a.mode)
    if a.mode != b.mode or a.size != b.size:
        sys.exit(f"{out}: {b.mode} {b.size}, expected {a.mode} {a.size}")
    w, h = a.size
    x0, y0, sw, sh = select if select else (0, 0, w, h)
    pa, pb = a.load(), b.load()
    for y in range(h):
        for x in range(w):
            p = pa[x, y]
            if x0 <= x < x0 + sw and y0 <= y < y0 + sh:
                v = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8
                inside = low <= v <= high
                grey = 255 if inside != bool(invert) else 0
                want = (grey, grey, grey) + tuple(p[3:])
            else:
                want = p
            if pb[x, y] != want:
                sys.exit(f"{out}: pixel {x},{y} is {pb[x, y]}, expected {want} (input {p})")


if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3])
else:
    sel = tuple(int(v) for v in sys.argv[7].split(",")) if len(sys.argv) > 7 else None
    check(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sel)
