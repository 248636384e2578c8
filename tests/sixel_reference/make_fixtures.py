#!/usr/bin/env python3
"""Writes the PNG images the sixel encoders are given. Usage: make_fixtures.py OUT_DIR"""
import os
import random
import sys

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(7)

grad = Image.new("RGB", (37, 29))
for y in range(29):
    for x in range(37):
        grad.putpixel((x, y), (x * 7 % 256, y * 9 % 256, (x * y) % 256))
grad.save(os.path.join(out, "gradient.png"))
grad.quantize(colors=8).convert("RGB").save(os.path.join(out, "eight.png"))

noise = Image.new("RGB", (203, 131))
for y in range(131):
    for x in range(203):
        noise.putpixel((x, y), (rng.randrange(256), (x + y) % 256, rng.randrange(4) * 80))
noise.save(os.path.join(out, "noise.png"))

bands = Image.new("RGB", (64, 13), (250, 250, 250))  # not a multiple of six rows
for x in range(0, 64, 3):
    for y in range(13):
        bands.putpixel((x, y), (0, 0, 200))
bands.save(os.path.join(out, "bands.png"))
