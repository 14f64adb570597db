#!/usr/bin/python3
"""Writes a photo-like image of WIDTHxHEIGHT pixels (default 6000x4000, 24 megapixels):
samples/photo.png scaled up, with grain so that it does not compress like a drawing.
Usage: make_big.py OUTPUT [WIDTH HEIGHT]. The format follows OUTPUT's extension."""
import os
import sys

from PIL import Image, ImageChops

out = sys.argv[1]
w, h = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (6000, 4000)
here = os.path.dirname(os.path.abspath(__file__))
src = Image.open(os.path.join(here, "..", "..", "samples", "photo.png")).convert("RGB")
img = src.resize((w, h), Image.BICUBIC)
noise = Image.effect_noise((w, h), 12).convert("RGB")
img = ImageChops.add(img, noise, scale=1.0, offset=-128)
img.save(out)
