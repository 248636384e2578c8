#!/usr/bin/python3
"""Checks the compiled fit table against the glyph boxes of the symbols font.

For every grouped icon run: the group values lie inside the group box; the group box they imply
from the glyph's box spans the glyph's advance horizontally, and vertically one extent shared by
every grouped icon of its set (so the set keeps its sizes and places relative to each other) that
holds the boxes of all the set's grouped glyphs. Exits 77 (skipped) without fontTools."""
import re
import sys

try:
    from fontTools.ttLib import TTFont
except ImportError:
    print('fontTools is missing: skipped')
    sys.exit(77)

SETS = [(0xE300, 0xE3E3), (0xEA60, 0xEC1E), (0xF000, 0xF2E0), (0xF400, 0xF533)]
# Rows whose group values are given as fixed numbers from another build of the font.
PINNED = {0xE300, 0xE30B, 0xE38E, 0xEA9E, 0xF444, 0xF4C3, 0xF51D}


def parse_table(path):
    text = open(path).read()
    rules = []
    for m in re.finditer(r'^    \{(std::nullopt|[0-9.e-]+), (.*?)\},$', text, re.M):
        fields = [f.strip() for f in m.group(2).split(',')]
        rules.append({'pads': [float(v) for v in fields[0:4]], 'group': [float(v) for v in fields[4:8]],
                      'height': fields[8], 'size': fields[9], 'vertical': fields[10], 'span': int(fields[12])})
    runs = [(int(a, 16), int(b, 16), int(r)) for a, b, r in re.findall(r'^    \{0x([0-9A-F]+), 0x([0-9A-F]+), (\d+)\},$',
                                                                       text, re.M)]
    return rules, runs


def main():
    font = TTFont(sys.argv[1])
    rules, runs = parse_table(sys.argv[2])
    cmap = font.getBestCmap()
    failures = []

    def box(cp):
        name = cmap.get(cp)
        g = font['glyf'][name] if name else None
        if g is None or not hasattr(g, 'xMin'):
            return None
        return g.xMin, g.yMin, g.xMax, g.yMax, font['hmtx'][name][0]

    if len(runs) != 413:
        failures.append('%d runs, not 413' % len(runs))
    grouped = [(lo, hi, rules[r]) for lo, hi, r in runs
               if rules[r]['size'] == 'S::FitCell' and rules[r]['height'] == 'H::Icon' and rules[r]['span'] == 2
               and rules[r]['vertical'] == 'A::CenterFirstCell' and rules[r]['group'] != [1, 1, 0, 0]
               and any(s[0] <= lo <= s[1] for s in SETS)]
    extents = {s: [] for s in SETS}

    checked = 0
    for lo, hi, rule in grouped:
        rw, rh, rx, ry = rule['group']
        if not all(0 <= v <= 1 for v in (rw, rh, rx, ry)) or rx + rw > 1 or ry + rh > 1:
            failures.append('U+%04X: group values out of bounds %r' % (lo, rule['group']))
        if lo in PINNED:
            continue
        first = box(lo)
        if first is None:
            continue
        x0, y0, x1, y1, advance = first
        gw, gh = (x1 - x0) / rw, (y1 - y0) / rh
        gx, gy = x0 - gw * rx, y0 - gh * ry
        s = next(s for s in SETS if s[0] <= lo <= s[1])
        extents[s].append((lo, gy, gy + gh))
        if abs(gx - min(0, x0)) > 0.5 or abs(gx + gw - max(advance, x1)) > 0.5:
            failures.append('U+%04X: group %.1f..%.1f is not the advance box 0..%d' % (lo, gx, gx + gw, advance))
        checked += 1

    for s, spans in extents.items():
        bottom, top = spans[0][1], spans[0][2]
        for lo, gy, gt in spans:
            if abs(gy - bottom) > 0.5 or abs(gt - top) > 0.5:
                failures.append('U+%04X: group spans %.1f..%.1f, its set %.1f..%.1f' % (lo, gy, gt, bottom, top))
        members = [box(cp) for lo, hi, _ in grouped if s[0] <= lo <= s[1] for cp in range(lo, hi + 1)]
        for b in filter(None, members):
            if b[1] < bottom - 0.5 or b[3] > top + 0.5:
                failures.append('a glyph of set U+%04X leaves the extent of its set: %r' % (s[0], b))

    for f in failures:
        print(f)
    print('%d grouped runs checked against the font, %d failures' % (checked, len(failures)))
    return 1 if failures or checked < 200 else 0


if __name__ == '__main__':
    sys.exit(main())
