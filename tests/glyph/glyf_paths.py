#!/usr/bin/env python3
"""Writes real glyf records of a font with fontTools' pen decomposition of each, for the outline
walk to be compared with. Usage: glyf_paths.py FONT OUT [STEP]

Only glyphs whose contours all start on the curve (or have no on-curve point at all) are written:
for a contour that starts off the curve with an on-curve point later, fontTools starts drawing at
that first on-curve point, where the walk starts at the last point or half-way between the last
and the first. Same shape, another first command."""
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class Recorder(BasePen):
    def __init__(self):
        super().__init__(None)
        self.lines = []

    def _moveTo(self, p):
        self.lines.append(f"M {p[0]} {p[1]}")

    def _lineTo(self, p):
        self.lines.append(f"L {p[0]} {p[1]}")

    def _qCurveToOne(self, c, p):
        self.lines.append(f"Q {c[0]} {c[1]} {p[0]} {p[1]}")

    def _curveToOne(self, a, b, c):
        raise ValueError("cubic segment in a glyf outline")

    def _closePath(self):
        self.lines.append("Z")


def comparable(glyph):
    start = 0
    for end in glyph.endPtsOfContours:
        on = [f & 1 for f in glyph.flags[start:end + 1]]
        if not on[0] and any(on):
            return False
        start = end + 1
    return True


def main():
    font = TTFont(sys.argv[1])
    step = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    glyf, loca = font["glyf"], font["loca"]
    raw = font.reader["glyf"]
    upm = font["head"].unitsPerEm
    order = font.getGlyphOrder()
    with open(sys.argv[2], "w") as out:
        for gid in range(0, len(order), step):
            name = order[gid]
            glyph = glyf[name]
            if glyph.numberOfContours <= 0 or not comparable(glyph):
                continue
            pen = Recorder()
            glyph.draw(pen, glyf)
            record = raw[loca[gid]:loca[gid + 1]]
            out.write(f"glyph {name} {upm} {glyph.yMax} {record.hex()}\n")
            out.write("\n".join(pen.lines) + "\nend\n")


main()
