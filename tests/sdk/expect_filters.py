"""Writes the test image, or compares a plug-in's output with the expectation computed here
pixel by pixel, the plain way: the example's threshold, or the tutorial's lighten.

  expect_filters.py make INPUT.png MODE          MODE: rgb or rgba
  expect_filters.py threshold INPUT.png OUTPUT.png LOW HIGH INVERT [X,Y,W,H]
  expect_filters.py lighten INPUT.png OUTPUT.png AMOUNT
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


def threshold(low, high, invert):
    def pixel(p):
        v = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8
        grey = 255 if (low <= v <= high) != bool(invert) else 0
        return (grey, grey, grey) + tuple(p[3:])
    return pixel


def lighten(amount):
    def pixel(p):
        return tuple(min(255, max(0, c + amount)) for c in p[:3]) + tuple(p[3:])
    return pixel


def check(inp, out, expected, select=None):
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
            want = expected(p) if x0 <= x < x0 + sw and y0 <= y < y0 + sh else p
            if pb[x, y] != want:
                sys.exit(f"{out}: pixel {x},{y} is {pb[x, y]}, expected {want} (input {p})")


what, args = sys.argv[1], sys.argv[2:]
if what == "make":
    make(args[0], args[1])
elif what == "threshold":
    sel = tuple(int(v) for v in args[5].split(",")) if len(args) > 5 else None
    check(args[0], args[1], threshold(int(args[2]), int(args[3]), int(args[4])), sel)
elif what == "lighten":
    check(args[0], args[1], lighten(int(args[2])))
else:
    sys.exit(f"expect_filters.py: unknown {what}")
