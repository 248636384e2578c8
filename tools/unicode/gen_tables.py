#!/usr/bin/env python3
"""Generate core/unicode/ucd_tables.hpp from the UCD files in core/unicode/data/.

Run from anywhere: python3 tools/unicode/gen_tables.py [--check]
With --check the committed header is compared with a fresh build instead of being written
(exit status 1 when it is stale).
"""

import argparse
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(ROOT, "core", "unicode", "data")
OUT = os.path.join(ROOT, "core", "unicode", "ucd_tables.hpp")

MAX_CP = 0x110000
FLAT_LIMIT = 0x20000  # the flat tables cover the BMP and the SMP

# Grapheme classes; the numbers are part of the packed transition table.
OTHER, CR, LF, CONTROL, EXTEND, EXTEND_INCB, LINKER, ZWJ, RI, PREPEND, SPACING_MARK, \
    L, V, T, LV, LVT, EXT_PICT, CONSONANT = range(18)
GBP_CLASS = {
    "CR": CR, "LF": LF, "Control": CONTROL, "Extend": EXTEND, "ZWJ": ZWJ,
    "Regional_Indicator": RI, "Prepend": PREPEND, "SpacingMark": SPACING_MARK,
    "L": L, "V": V, "T": T, "LV": LV, "LVT": LVT,
}


def ucd_lines(name):
    """Yields (first, last, [fields]) for every data line of a UCD file."""
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            cps = fields[0]
            if ".." in cps:
                a, b = cps.split("..")
                yield int(a, 16), int(b, 16), fields[1:]
            else:
                cp = int(cps, 16)
                yield cp, cp, fields[1:]


def property_set(name, prop, value=None):
    s = bytearray(MAX_CP)
    for a, b, fields in ucd_lines(name):
        if fields[0] != prop:
            continue
        if value is not None and (len(fields) < 2 or fields[1] != value):
            continue
        for cp in range(a, b + 1):
            s[cp] = 1
    return s


def ranges_of(flags):
    out, start = [], None
    for cp in range(MAX_CP + 1):
        on = cp < MAX_CP and flags[cp]
        if on and start is None:
            start = cp
        elif not on and start is not None:
            out.append((start, cp - 1))
            start = None
    return out


def build_widths():
    gc = ["Cn"] * MAX_CP
    for a, b, fields in ucd_lines("DerivedGeneralCategory.txt"):
        for cp in range(a, b + 1):
            gc[cp] = fields[0]
    eaw = ["N"] * MAX_CP
    # Unassigned code points of these ranges default to Wide (see the file's header).
    for a, b in ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                 (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)):
        for cp in range(a, b + 1):
            eaw[cp] = "W"
    for a, b, fields in ucd_lines("EastAsianWidth.txt"):
        for cp in range(a, b + 1):
            eaw[cp] = fields[0]
    w = bytearray(MAX_CP)
    for cp in range(MAX_CP):
        if (gc[cp] in ("Mn", "Me", "Cf") and cp != 0x00AD) or 0x1160 <= cp <= 0x11FF:
            w[cp] = 0
        elif eaw[cp] in ("W", "F"):
            w[cp] = 2
        elif eaw[cp] == "A":
            w[cp] = 3
        else:
            w[cp] = 1
    return w


def build_trie(w):
    leaves, leaf_ids, blocks, block_ids, level1 = [], {}, [], {}, []
    for block_start in range(0, MAX_CP, 1 << 13):
        block = []
        for leaf_start in range(block_start, block_start + (1 << 13), 64):
            leaf = bytearray(16)
            for i in range(64):
                leaf[i >> 2] |= w[leaf_start + i] << (2 * (i & 3))
            key = bytes(leaf)
            if key not in leaf_ids:
                leaf_ids[key] = len(leaves)
                leaves.append(key)
            block.append(leaf_ids[key])
        key = tuple(block)
        if key not in block_ids:
            block_ids[key] = len(blocks)
            blocks.append(key)
        level1.append(block_ids[key])
    if len(leaves) > 256 or len(blocks) > 256:
        sys.exit("width trie does not fit 8-bit indices: %d leaves, %d blocks"
                 % (len(leaves), len(blocks)))
    return level1, blocks, leaves


def build_classes():
    cls = bytearray(MAX_CP)
    for a, b, fields in ucd_lines("GraphemeBreakProperty.txt"):
        c = GBP_CLASS[fields[0]]
        for cp in range(a, b + 1):
            cls[cp] = c
    problems = []
    for a, b, fields in ucd_lines("DerivedCoreProperties.txt"):
        if fields[0] != "InCB":
            continue
        for cp in range(a, b + 1):
            role, base = fields[1], cls[cp]
            if role == "Consonant" and base == OTHER:
                cls[cp] = CONSONANT
            elif role == "Linker" and base == EXTEND:
                cls[cp] = LINKER
            elif role == "Extend" and base == EXTEND:
                cls[cp] = EXTEND_INCB
            elif role == "Extend" and base == ZWJ:
                pass
            else:
                problems.append("U+%04X InCB=%s on class %d" % (cp, role, base))
    for a, b, fields in ucd_lines("emoji-data.txt"):
        if fields[0] != "Extended_Pictographic":
            continue
        for cp in range(a, b + 1):
            if cls[cp] == OTHER:
                cls[cp] = EXT_PICT
            else:
                problems.append("U+%04X Extended_Pictographic on class %d" % (cp, cls[cp]))
    if problems:
        # The packed classes assume these properties never overlap; new data must be checked.
        sys.exit("grapheme classes overlap:\n  " + "\n  ".join(problems[:20]))
    ranges, start = [], None
    for cp in range(MAX_CP + 1):
        c = cls[cp] if cp < MAX_CP else OTHER
        if start is not None and c != cls[start]:
            ranges.append((start, cp - 1, cls[start]))
            start = None
        if start is None and c != OTHER:
            start = cp
    return ranges


VS_SLOT_BITS = 9
VS_BUCKET_BITS = 7
HASH_MUL_SLOT = 0x9E3779B1
HASH_MUL_BUCKET = 0x00000000


def _hash(cp, mul, bits):
    return ((cp * mul) & 0xFFFFFFFF) >> (32 - bits)


def build_variation_bases():
    bases = {}
    with open(os.path.join(DATA, "emoji-variation-sequences.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            seq = [int(x, 16) for x in line.split(";")[0].split()]
            if len(seq) != 2 or seq[1] not in (0xFE0E, 0xFE0F):
                sys.exit("unexpected emoji variation sequence: " + line)
            bases[seq[0]] = bases.get(seq[0], 0) | (1 if seq[1] == 0xFE0E else 2)
    presentation = property_set("emoji-data.txt", "Emoji_Presentation")
    entries = sorted(bases.items())
    # Hash and displace: a key's bucket picks the multiplier of its slot hash, so that every key
    # lands in a free slot. Buckets are placed largest first.
    for mul_b in range(0x9E3779B1, 0x9E3779B1 + 2000, 2):
        buckets = {}
        for cp, mask in entries:
            buckets.setdefault(_hash(cp, HASH_MUL_BUCKET ^ mul_b, VS_BUCKET_BITS), []).append(cp)
        table, disp, ok = [0] * (1 << VS_SLOT_BITS), [0] * (1 << VS_BUCKET_BITS), True
        for b, keys in sorted(buckets.items(), key=lambda kv: -len(kv[1])):
            for d in range(1 << 16):
                slots = {_hash(cp, HASH_MUL_SLOT + 2 * d, VS_SLOT_BITS) for cp in keys}
                if len(slots) == len(keys) and all(table[s] == 0 for s in slots):
                    break
            else:
                ok = False
                break
            disp[b] = d
            for cp in keys:
                slot = _hash(cp, HASH_MUL_SLOT + 2 * d, VS_SLOT_BITS)
                table[slot] = cp | (bases[cp] << 24) | (presentation[cp] << 26)
        if ok:
            return entries, HASH_MUL_BUCKET ^ mul_b, disp, table
    sys.exit("no perfect hash found for the emoji variation bases")


def fmt_array(values, per_line, width):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(width % v for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def generate():
    w = build_widths()
    level1, blocks, leaves = build_trie(w)
    ranges = build_classes()
    vs_entries, vs_bucket_mul, vs_disp, vs_table = build_variation_bases()
    emoji_ranges = ranges_of(property_set("emoji-data.txt", "Emoji"))

    o = []
    o.append("// Generated by tools/unicode/gen_tables.py from the Unicode 17.0.0 data in")
    o.append("// core/unicode/data/. Do not edit; run `python3 tools/unicode/gen_tables.py`.")
    o.append("#pragma once")
    o.append("")
    o.append("#include <array>")
    o.append("#include <cstdint>")
    o.append("")
    o.append("namespace kel::unicode::ucd {")
    o.append("")
    o.append("inline constexpr int kUnicodeMajor = 17;")
    o.append("")
    o.append("// Width trie: 2-bit values (0, 1, 2, 3 = ambiguous) in leaves of 64 code points.")
    o.append("inline constexpr std::array<uint8_t, %d> kWidthLevel1 = {{" % len(level1))
    o.append(fmt_array(level1, 16, "%3d"))
    o.append("}};")
    o.append("inline constexpr std::array<uint8_t, %d> kWidthLevel2 = {{" % (len(blocks) * 128))
    o.append(fmt_array([x for b in blocks for x in b], 16, "%3d"))
    o.append("}};")
    o.append("inline constexpr std::array<uint8_t, %d> kWidthLeaves = {{  // %d leaves"
             % (len(leaves) * 16, len(leaves)))
    o.append(fmt_array([x for leaf in leaves for x in leaf], 16, "0x%02x"))
    o.append("}};")
    o.append("")
    o.append("struct ClassRange {")
    o.append("    uint32_t first;")
    o.append("    uint32_t last;")
    o.append("    uint8_t cls;")
    o.append("};")
    o.append("// Grapheme classes by sorted range; code points outside every range are Other (0).")
    o.append("inline constexpr std::array<ClassRange, %d> kClassRanges = {{" % len(ranges))
    for i in range(0, len(ranges), 4):
        o.append("    " + " ".join("{0x%05X, 0x%05X, %d}," % r for r in ranges[i:i + 4]))
    o.append("}};")
    o.append("")
    o.append("struct CodepointRange {")
    o.append("    uint32_t first;")
    o.append("    uint32_t last;")
    o.append("};")
    o.append("// The Emoji property.")
    o.append("inline constexpr std::array<CodepointRange, %d> kEmojiRanges = {{" % len(emoji_ranges))
    for i in range(0, len(emoji_ranges), 4):
        o.append("    " + " ".join("{0x%05X, 0x%05X}," % r for r in emoji_ranges[i:i + 4]))
    o.append("}};")
    o.append("")
    o.append("// Emoji variation bases (%d bases, %d sequences) in a perfect hash:"
             % (len(vs_entries), sum(bin(m).count("1") for _, m in vs_entries)))
    o.append("// d = kVsDisplacement[(base * kVsBucketMul) >> (32 - kVsBucketBits)], slot = (base *")
    o.append("// (kVsSlotMul + 2 * d)) >> (32 - kVsSlotBits), in 32-bit arithmetic. An entry holds the")
    o.append("// base in bits 0-20, bit 24 = has a FE0E sequence, bit 25 = has a FE0F sequence,")
    o.append("// bit 26 = the base defaults to emoji presentation. Empty slots are 0.")
    o.append("inline constexpr int kVsBaseCount = %d;" % len(vs_entries))
    o.append("inline constexpr int kVsSlotBits = %d;" % VS_SLOT_BITS)
    o.append("inline constexpr int kVsBucketBits = %d;" % VS_BUCKET_BITS)
    o.append("inline constexpr uint32_t kVsSlotMul = 0x%08Xu;" % HASH_MUL_SLOT)
    o.append("inline constexpr uint32_t kVsBucketMul = 0x%08Xu;" % vs_bucket_mul)
    o.append("inline constexpr std::array<uint16_t, %d> kVsDisplacement = {{" % len(vs_disp))
    o.append(fmt_array(vs_disp, 16, "%3d"))
    o.append("}};")
    o.append("inline constexpr std::array<uint32_t, %d> kVsTable = {{" % len(vs_table))
    o.append(fmt_array(vs_table, 8, "0x%08x"))
    o.append("}};")
    o.append("")
    o.append("}  // namespace kel::unicode::ucd")
    o.append("")
    return "\n".join(o), len(leaves), len(ranges), len(vs_entries)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--check", action="store_true", help="fail when the committed header is stale")
    args = ap.parse_args()
    text, nleaves, nranges, nbases = generate()
    if args.check:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("%s is stale; run tools/unicode/gen_tables.py" % OUT)
        return
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote %s: %d width leaves, %d class ranges, %d emoji variation bases"
          % (os.path.relpath(OUT, ROOT), nleaves, nranges, nbases))


if __name__ == "__main__":
    main()
