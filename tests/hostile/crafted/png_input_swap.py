#!/usr/bin/env python3
"""Two PNGs of the same size for an input that is replaced by rename while it is read:
A.png red with EXIF Orientation 6 (upright it is HEIGHT x WIDTH), B.png blue without EXIF.

Usage: png_input_swap.py DIR [WIDTH=120] [HEIGHT=60]
"""
import os
import sys

from PIL import Image

folder = sys.argv[1]
width = int(sys.argv[2]) if len(sys.argv) > 2 else 120
height = int(sys.argv[3]) if len(sys.argv) > 3 else 60
ex = Image.Exif()
ex[0x0112] = 6
Image.new('RGB', (width, height), (255, 0, 0)).save(os.path.join(folder, 'A.png'),
                                                     exif=ex.tobytes())
Image.new('RGB', (width, height), (0, 0, 255)).save(os.path.join(folder, 'B.png'))
