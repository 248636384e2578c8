#!/usr/bin/env python3
"""Writes one small image in every format an iTerm2 inline image may carry, made with PIL and
ImageMagick, and beside each the reference pixels PIL decodes from that file (RGBA).
Usage: fixtures.py OUT_DIR. Lists "file width height" in OUT_DIR/manifest."""
import os
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

W, H = 23, 17
rgba = Image.new("RGBA", (W, H))
for y in range(H):
    for x in range(W):
        rgba.putpixel((x, y), (x * 11 % 256, y * 15 % 256, (x * y) % 256, 255 if (x + y) % 5 else 128))
rgb = rgba.convert("RGB")
pal = rgb.quantize(colors=16)
grey = rgb.convert("L")
rgba.save(os.path.join(out, "source.png"))

made = []


def pil(name, image, **kw):
    image.save(os.path.join(out, name), **kw)
    made.append(name)


def magick(name, *args):
    r = subprocess.run(["convert", os.path.join(out, "source.png"), *args, os.path.join(out, name)],
                       capture_output=True, timeout=60)
    if r.returncode == 0:
        made.append(name)


pil("rgba.png", rgba)
pil("grey.png", grey)
pil("photo.jpg", rgb, quality=92)
pil("grey.jpg", grey, quality=92)
pil("palette.gif", pal)
pil("interlaced.gif", pal, interlace=True)
pil("lossless.webp", rgba, lossless=True)
pil("lossy.webp", rgb, quality=80)
pil("rgb.tif", rgb)
pil("lzw.tif", rgb, compression="tiff_lzw")
pil("rgb.bmp", rgb)
pil("palette.bmp", pal)
pil("png-inside.ico", rgba, sizes=[(W, H)])
pil("binary.ppm", rgb)
pil("binary.pgm", grey)
magick("dib-inside.ico", "-alpha", "off", "-define", "icon:auto-resize=32", "-type", "TrueColor")
magick("plain.ppm", "-compress", "none")
magick("bitmap.pbm", "-threshold", "50%")
magick("magick.gif", "-alpha", "off")
magick("bitfields.bmp", "-define", "bmp:format=bmp4")
magick("magick.tif", "-alpha", "off", "-compress", "zip")

with open(os.path.join(out, "manifest"), "w") as manifest:
    for name in made:
        ref = Image.open(os.path.join(out, name))
        ref.seek(0)
        ref = ref.convert("RGBA")
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(ref.tobytes())
        manifest.write(f"{name} {ref.width} {ref.height}\n")
