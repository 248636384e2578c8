#!/usr/bin/python3
"""Writes image fixtures and their reference pixels, as PIL decodes them, into a directory.

For each fixture NAME: NAME.<ext> (the file a client sends), NAME.rgba (PIL's 8-bit RGBA of it)
and, for the streams built here, NAME.stream (the bytes a client would write: kitty graphics
commands in APC strings).
"""
import base64
import random
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
rng = random.Random(5)


def pattern(w, h, alpha):
    im = Image.new("RGBA", (w, h))
    im.putdata([((x * 7 + rng.randrange(4)) % 256, (y * 11) % 256, (x * y) % 256,
                 (255 if (x + y) % 5 else 96) if alpha else 255)
                for y in range(h) for x in range(w)])
    return im


def save(name, im, ext, **kw):
    im.save(out / f"{name}.{ext}", **kw)
    ref = Image.open(out / f"{name}.{ext}").convert("RGBA")
    (out / f"{name}.rgba").write_bytes(ref.tobytes())


def apc(control, payload=b""):
    return b"\x1b_G" + control.encode() + (b";" + payload if payload else b"") + b"\x1b\\"


def chunked(control, data, size=4096):
    text = base64.standard_b64encode(data)
    parts = [text[i:i + size] for i in range(0, len(text), size)] or [b""]
    s = b""
    for k, part in enumerate(parts):
        more = "m=1" if k + 1 < len(parts) else "m=0"
        s += apc((control + "," if k == 0 else "") + more, part)
    return s


save("small", pattern(37, 23, True), "png")
save("large", pattern(300, 200, True), "png")
# A GIF: icat has ImageMagick turn it into raw pixels in a temporary file.
save("palette", pattern(40, 30, False).convert("P", palette=Image.ADAPTIVE, colors=64), "gif")
# 16-bit grey with alpha, sent as PNG.
# PIL writes no 16-bit grey+alpha PNG, so it is put together here; PIL decodes it for reference.
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


rows = b"".join(b"\0" + b"".join(struct.pack(">HH", (x * 4099 + y * 257) % 65536, 65535 if x % 3 else 4000)
                                   for x in range(19)) for y in range(7))
(out / "grey16.png").write_bytes(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 19, 7, 16, 4, 0, 0, 0))
                                 + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
(out / "grey16.rgba").write_bytes(Image.open(out / "grey16.png").convert("RGBA").tobytes())
(out / "grey16.stream").write_bytes(chunked("a=T,i=31,f=100", (out / "grey16.png").read_bytes()))
# Raw RGB, zlib-compressed, in 1000-byte chunks.
rgb = pattern(64, 48, False).convert("RGB")
(out / "zrgb.rgba").write_bytes(rgb.convert("RGBA").tobytes())
(out / "zrgb.stream").write_bytes(chunked("a=T,i=32,f=24,o=z,s=64,v=48", zlib.compress(rgb.tobytes()), 1000))
