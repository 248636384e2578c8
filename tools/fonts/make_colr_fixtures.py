#!/usr/bin/python3
"""Builds the small colour fonts the colour-glyph tests read (tests/color_glyph/fixtures).

Usage: make_colr_fixtures.py OUTDIR

colrv0.ttf: glyph "flag" of three layers (a red square, a half-transparent green disc, a
triangle drawn in the text colour); colrv1_flag.ttf holds the same paint as a version 1 graph, so
that FreeType's own rendering of the version 0 glyph is the reference for both. The other
colrv1_NAME.ttf fonts hold one case each (gradients, a transform, a composite, a nested colour
glyph), their glyph the first of the base glyph list."""
import math
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.otTables import CompositeMode, ExtendMode, PaintFormat

UPEM = 1000


def rect(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def disc(cx, cy, r):
    # Eight quadratic arcs with off-curve points on the circumscribed octagon.
    pen = TTGlyphPen(None)
    n = 8
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        pts.append((round(cx + r * math.cos(a)), round(cy + r * math.sin(a))))
    k = r / math.cos(math.pi / n)
    off = []
    for i in range(n):
        a = 2 * math.pi * (i + 0.5) / n
        off.append((round(cx + k * math.cos(a)), round(cy + k * math.sin(a))))
    pen.moveTo(pts[0])
    for i in range(n):
        pen.qCurveTo(off[i], pts[(i + 1) % n])
    pen.closePath()
    return pen.glyph()


def triangle(points):
    pen = TTGlyphPen(None)
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


GLYPHS = {
    '.notdef': empty(),
    'square': rect(100, -100, 900, 700),
    'disc': disc(500, 300, 300),
    'tri': triangle([(200, 0), (500, 800), (800, 0)]),
    'bar': rect(100, 250, 900, 350),
    'flag': rect(100, -100, 900, 800),
}
# The colour glyphs of the single cases; their outline gives the box they are fitted by.
CASES = ['linear', 'radial', 'sweep', 'composite', 'rotated', 'nested', 'half', 'clamped', 'degenerate', 'cycle',
         'deep']
GLYPHS.update({name: rect(100, -100, 900, 700) for name in CASES})
ORDER = list(GLYPHS)
PALETTE = [(1.0, 0.0, 0.0, 1.0), (0.0, 1.0, 0.0, 0.5), (0.0, 0.0, 1.0, 1.0), (1.0, 1.0, 0.0, 1.0)]


def build(path, colr_layers, version, first=None):
    # The payload's base glyph is the first listed, the one with the lowest glyph id.
    order = ['.notdef'] + ([first] if first else []) + [n for n in ORDER[1:] if n != first]
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0xE000 + i: name for i, name in enumerate(order[1:])})
    fb.setupGlyf(GLYPHS)
    # The left side bearing is the glyph's xMin, or FreeType moves the outline to make it so.
    glyf = fb.font['glyf']
    fb.setupHorizontalMetrics({name: (1000, getattr(glyf[name], 'xMin', 0)) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupNameTable({'familyName': 'Fixture', 'styleName': 'Regular'})
    fb.setupPost()
    fb.setupCPAL([PALETTE])
    if version == 0:
        fb.setupCOLR(colr_layers, version=0)
    else:
        fb.setupCOLR(colr_layers, version=1, clipBoxes={'flag': (100, -100, 900, 800)})
    fb.save(path)


def solid(index, alpha=1.0):
    return {'Format': PaintFormat.PaintSolid, 'PaletteIndex': index, 'Alpha': alpha}


def glyph(name, paint):
    return {'Format': PaintFormat.PaintGlyph, 'Glyph': name, 'Paint': paint}


def stops(*pairs):
    return [{'StopOffset': o, 'PaletteIndex': i, 'Alpha': 1.0} for o, i in pairs]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    build(os.path.join(out, 'colrv0.ttf'), {'flag': [('square', 0), ('disc', 1), ('tri', 0xFFFF)]}, 0)
    flag = {'Format': PaintFormat.PaintColrLayers,
            'Layers': [glyph('square', solid(0)), glyph('disc', solid(1)), glyph('tri', solid(0xFFFF))]}
    v1 = {
        'flag': flag,
        # Red at the left edge to blue at the right; p2 straight above p0.
        'linear': glyph('square', {'Format': PaintFormat.PaintLinearGradient,
                                   'ColorLine': {'Extend': ExtendMode.PAD, 'ColorStop': stops((0.0, 0), (1.0, 2))},
                                   'x0': 100, 'y0': 0, 'x1': 900, 'y1': 0, 'x2': 100, 'y2': 500}),
        # Yellow in the middle to blue outside.
        'radial': glyph('square', {'Format': PaintFormat.PaintRadialGradient,
                                   'ColorLine': {'Extend': ExtendMode.PAD, 'ColorStop': stops((0.0, 3), (1.0, 2))},
                                   'x0': 500, 'y0': 300, 'r0': 0, 'x1': 500, 'y1': 300, 'r1': 400}),
        'sweep': glyph('square', {'Format': PaintFormat.PaintSweepGradient,
                                  'ColorLine': {'Extend': ExtendMode.PAD, 'ColorStop': stops((0.5, 2), (0.0, 3))},
                                  'centerX': 500, 'centerY': 300, 'startAngle': 0, 'endAngle': 360}),
        # The bar punched out of the red square.
        'composite': {'Format': PaintFormat.PaintComposite, 'CompositeMode': CompositeMode.DEST_OUT,
                      'SourcePaint': glyph('bar', solid(2)), 'BackdropPaint': glyph('square', solid(0))},
        # The bar turned upright about the square's centre (fontTools takes degrees).
        'rotated': {'Format': PaintFormat.PaintRotateAroundCenter, 'angle': 90, 'centerX': 500, 'centerY': 300,
                    'Paint': glyph('bar', solid(2))},
        # Another colour glyph painted inside this one, then a yellow bar over it.
        'nested': {'Format': PaintFormat.PaintColrLayers,
                   'Layers': [{'Format': PaintFormat.PaintColrGlyph, 'Glyph': 'rotated'}, glyph('bar', solid(3))]},
    }
    # Half-transparent red: premultiplied, its red byte equals its alpha byte.
    v1['half'] = glyph('square', solid(0, 0.5))
    # Stops outside 0..1 are drawn at 0 and 1: pure red at the left edge, not a blend.
    v1['clamped'] = glyph('square', {'Format': PaintFormat.PaintLinearGradient,
                                     'ColorLine': {'Extend': ExtendMode.PAD,
                                                   'ColorStop': stops((-0.5, 0), (1.5, 2))},
                                     'x0': 100, 'y0': 0, 'x1': 900, 'y1': 0, 'x2': 100, 'y2': 500})
    # p2 on p0: no direction, nothing painted.
    v1['degenerate'] = glyph('square', {'Format': PaintFormat.PaintLinearGradient,
                                        'ColorLine': {'Extend': ExtendMode.PAD, 'ColorStop': stops((0, 0), (1, 2))},
                                        'x0': 100, 'y0': 0, 'x1': 900, 'y1': 0, 'x2': 100, 'y2': 0})
    # A colour glyph that paints itself.
    v1['cycle'] = {'Format': PaintFormat.PaintColrLayers,
                   'Layers': [glyph('bar', solid(2)), {'Format': PaintFormat.PaintColrGlyph, 'Glyph': 'cycle'}]}
    # Nested deeper than any real font.
    deep = glyph('bar', solid(2))
    for _ in range(80):
        deep = {'Format': PaintFormat.PaintTranslate, 'dx': 1, 'dy': 0, 'Paint': deep}
    v1['deep'] = deep
    for name in v1:
        needed = {name: v1[name]}
        if name == 'nested':
            needed['rotated'] = v1['rotated']
        build(os.path.join(out, 'colrv1_%s.ttf' % name), needed, 1, first=name)


if __name__ == '__main__':
    main()
