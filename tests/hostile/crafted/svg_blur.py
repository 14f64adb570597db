#!/usr/bin/env python3
"""A small SVG whose rendering is costly: a canvas of SIZE x SIZE pixels with RECTS squares,
each under a Gaussian blur of a quarter of the canvas. The file stays a few KiB; the renderer
takes a surface of the canvas for each blur and time for each square.

Usage: svg_blur.py OUT [SIZE=8000] [RECTS=20]
"""
import sys

out = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
rects = int(sys.argv[3]) if len(sys.argv) > 3 else 20
side = size * 7 // 8
parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">' % (size, size),
         '<filter id="f" x="0" y="0" width="1" height="1">'
         '<feGaussianBlur stdDeviation="%d"/></filter>' % (size // 4)]
for i in range(rects):
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#%06x" filter="url(#f)"/>' %
                 (5 * i, 5 * i, side, side, (i * 0x018697) & 0xFFFFFF))
parts.append('</svg>')
with open(out, 'w') as f:
    f.write(''.join(parts))
