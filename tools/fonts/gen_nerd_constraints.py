#!/usr/bin/python3
"""Writes core/fonts/nerd_font_table.inc, the fit rules of the symbol font's icon glyphs.

Usage: gen_nerd_constraints.py SymbolsNerdFont-Regular.ttf > core/fonts/nerd_font_table.inc

Icons of one set that belong together get the set's common box as their group, so that they
keep their sizes and places relative to each other when fitted: vertically the union of the
set's grouped glyphs (their shared design ascent and descent), horizontally the glyph's own
advance box widened to its ink. A few rows keep fixed group values (PINNED)."""
import sys

from fontTools.ttLib import TTFont

ALONE = [
    (0x23FB, 0x23FE), (0x2665, 0x2665), (0x26A1, 0x26A1), (0x2B58, 0x2B58), (0xE000, 0xE00A), (0xE200, 0xE2A9),
    (0xE342, 0xE343), (0xE346, 0xE346), (0xE348, 0xE348), (0xE34A, 0xE34B), (0xE34E, 0xE34E), (0xE350, 0xE350),
    (0xE35C, 0xE35D), (0xE368, 0xE368), (0xE36A, 0xE36A), (0xE37C, 0xE37C), (0xE381, 0xE38D), (0xE3B4, 0xE3B4),
    (0xE3BC, 0xE3C0), (0xE3C3, 0xE3E3), (0xE5FA, 0xE6B8), (0xE700, 0xE8EF), (0xEA60, 0xEA60), (0xEA62, 0xEA7C),
    (0xEA7E, 0xEA88), (0xEA8A, 0xEA8C), (0xEA8F, 0xEA98), (0xEAA3, 0xEAB3), (0xEAB8, 0xEAC7), (0xEAC9, 0xEAC9),
    (0xEACC, 0xEAD3), (0xEAD7, 0xEB09), (0xEB0B, 0xEB42), (0xEB44, 0xEB4E), (0xEB50, 0xEB6D), (0xEB72, 0xEB89),
    (0xEB8B, 0xEB99), (0xEB9B, 0xEBD4), (0xEBD7, 0xEC06), (0xEC08, 0xEC0A), (0xEC0D, 0xEC1E), (0xED00, 0xEDFF),
    (0xEE0C, 0xEFCE), (0xF000, 0xF004), (0xF006, 0xF025), (0xF028, 0xF02A), (0xF02C, 0xF030), (0xF034, 0xF034),
    (0xF036, 0xF043), (0xF045, 0xF045), (0xF047, 0xF047), (0xF053, 0xF05F), (0xF062, 0xF062), (0xF064, 0xF076),
    (0xF079, 0xF07D), (0xF07F, 0xF088), (0xF08A, 0xF0A3), (0xF0A6, 0xF0D6), (0xF0DB, 0xF0DB), (0xF0DF, 0xF0FF),
    (0xF108, 0xF12F), (0xF131, 0xF140), (0xF142, 0xF152), (0xF155, 0xF155), (0xF15A, 0xF174), (0xF176, 0xF176),
    (0xF179, 0xF181), (0xF183, 0xF220), (0xF223, 0xF223), (0xF22E, 0xF254), (0xF259, 0xF259), (0xF25C, 0xF381),
    (0xF400, 0xF415), (0xF417, 0xF423), (0xF425, 0xF430), (0xF435, 0xF437), (0xF439, 0xF43D), (0xF43F, 0xF442),
    (0xF446, 0xF449), (0xF44C, 0xF45B), (0xF45D, 0xF45F), (0xF462, 0xF466), (0xF468, 0xF46B), (0xF46D, 0xF46F),
    (0xF471, 0xF475), (0xF477, 0xF479), (0xF47F, 0xF48A), (0xF48C, 0xF492), (0xF494, 0xF499), (0xF49B, 0xF4C2),
    (0xF4C4, 0xF4EE), (0xF4F3, 0xF51C), (0xF51E, 0xF533), (0xF0001, 0xF1AF0),
]

GROUPED = [
    (0xE300, 0xE300), (0xE301, 0xE301), (0xE302, 0xE302), (0xE303, 0xE303), (0xE304, 0xE304), (0xE305, 0xE305),
    (0xE306, 0xE306), (0xE307, 0xE307), (0xE308, 0xE308), (0xE309, 0xE309), (0xE30A, 0xE30A), (0xE30B, 0xE30B),
    (0xE30C, 0xE30C), (0xE30D, 0xE30D), (0xE30E, 0xE30E), (0xE30F, 0xE30F), (0xE310, 0xE310), (0xE311, 0xE311),
    (0xE312, 0xE312), (0xE313, 0xE313), (0xE314, 0xE314), (0xE315, 0xE315), (0xE316, 0xE316), (0xE317, 0xE317),
    (0xE318, 0xE318), (0xE319, 0xE319), (0xE31A, 0xE31A), (0xE31B, 0xE31B), (0xE31C, 0xE31C), (0xE31D, 0xE31D),
    (0xE31E, 0xE31E), (0xE31F, 0xE31F), (0xE320, 0xE320), (0xE321, 0xE321), (0xE322, 0xE322), (0xE323, 0xE323),
    (0xE324, 0xE324), (0xE325, 0xE325), (0xE326, 0xE326), (0xE327, 0xE327), (0xE328, 0xE328), (0xE329, 0xE329),
    (0xE32A, 0xE32A), (0xE32B, 0xE32B), (0xE32C, 0xE32C), (0xE32D, 0xE32D), (0xE32E, 0xE32E), (0xE32F, 0xE32F),
    (0xE330, 0xE330), (0xE331, 0xE331), (0xE332, 0xE332), (0xE333, 0xE333), (0xE334, 0xE334), (0xE335, 0xE335),
    (0xE336, 0xE336), (0xE337, 0xE337), (0xE338, 0xE338), (0xE339, 0xE339), (0xE33A, 0xE33A), (0xE33B, 0xE33B),
    (0xE33C, 0xE33D), (0xE33E, 0xE33E), (0xE33F, 0xE33F), (0xE340, 0xE340), (0xE341, 0xE341), (0xE344, 0xE344),
    (0xE345, 0xE345), (0xE347, 0xE347), (0xE349, 0xE349), (0xE34C, 0xE34C), (0xE34D, 0xE34D), (0xE34F, 0xE34F),
    (0xE351, 0xE351), (0xE352, 0xE352), (0xE353, 0xE353), (0xE354, 0xE356), (0xE357, 0xE357), (0xE358, 0xE359),
    (0xE35A, 0xE35A), (0xE35B, 0xE35B), (0xE35E, 0xE35E), (0xE35F, 0xE35F), (0xE360, 0xE360), (0xE361, 0xE361),
    (0xE362, 0xE362), (0xE363, 0xE363), (0xE364, 0xE364), (0xE365, 0xE365), (0xE366, 0xE366), (0xE367, 0xE367),
    (0xE369, 0xE369), (0xE36B, 0xE36B), (0xE36C, 0xE36C), (0xE36D, 0xE36D), (0xE36E, 0xE36E), (0xE36F, 0xE36F),
    (0xE370, 0xE370), (0xE371, 0xE371), (0xE372, 0xE372), (0xE373, 0xE373), (0xE374, 0xE374), (0xE375, 0xE375),
    (0xE376, 0xE376), (0xE377, 0xE377), (0xE378, 0xE378), (0xE379, 0xE379), (0xE37A, 0xE37A), (0xE37B, 0xE37B),
    (0xE37D, 0xE37D), (0xE37E, 0xE37E), (0xE37F, 0xE37F), (0xE380, 0xE380), (0xE38E, 0xE391), (0xE392, 0xE393),
    (0xE394, 0xE394), (0xE395, 0xE395), (0xE396, 0xE396), (0xE397, 0xE397), (0xE398, 0xE398), (0xE399, 0xE399),
    (0xE39A, 0xE39A), (0xE39B, 0xE39B), (0xE39C, 0xE39C), (0xE39D, 0xE39D), (0xE39E, 0xE39E), (0xE39F, 0xE39F),
    (0xE3A0, 0xE3A0), (0xE3A1, 0xE3A1), (0xE3A2, 0xE3A3), (0xE3A4, 0xE3A4), (0xE3A5, 0xE3A5), (0xE3A6, 0xE3A6),
    (0xE3A7, 0xE3A8), (0xE3A9, 0xE3A9), (0xE3AA, 0xE3AA), (0xE3AB, 0xE3AB), (0xE3AC, 0xE3AC), (0xE3AD, 0xE3AD),
    (0xE3AE, 0xE3AE), (0xE3AF, 0xE3AF), (0xE3B0, 0xE3B2), (0xE3B3, 0xE3B3), (0xE3B5, 0xE3BB), (0xE3C1, 0xE3C1),
    (0xE3C2, 0xE3C2), (0xEA61, 0xEA61), (0xEA7D, 0xEA7D), (0xEA99, 0xEA99), (0xEA9A, 0xEA9A), (0xEA9B, 0xEA9B),
    (0xEA9C, 0xEA9C), (0xEA9D, 0xEA9D), (0xEA9E, 0xEA9F), (0xEAA0, 0xEAA0), (0xEAA1, 0xEAA1), (0xEAA2, 0xEAA2),
    (0xEAB4, 0xEAB4), (0xEAB5, 0xEAB5), (0xEAB6, 0xEAB6), (0xEAB7, 0xEAB7), (0xEAD4, 0xEAD5), (0xEAD6, 0xEAD6),
    (0xEB43, 0xEB43), (0xEB6E, 0xEB6E), (0xEB6F, 0xEB6F), (0xEB70, 0xEB70), (0xEB71, 0xEB71), (0xEB8A, 0xEB8A),
    (0xEB9A, 0xEB9A), (0xEBD5, 0xEBD5), (0xEBD6, 0xEBD6), (0xEC07, 0xEC07), (0xEC0B, 0xEC0B), (0xEC0C, 0xEC0C),
    (0xF005, 0xF005), (0xF026, 0xF027), (0xF02B, 0xF02B), (0xF031, 0xF033), (0xF035, 0xF035), (0xF044, 0xF044),
    (0xF046, 0xF046), (0xF048, 0xF048), (0xF049, 0xF049), (0xF04A, 0xF04A), (0xF04B, 0xF04B), (0xF04C, 0xF04D),
    (0xF04E, 0xF04E), (0xF04F, 0xF04F), (0xF050, 0xF050), (0xF051, 0xF051), (0xF052, 0xF052), (0xF060, 0xF061),
    (0xF063, 0xF063), (0xF077, 0xF077), (0xF078, 0xF078), (0xF07E, 0xF07E), (0xF089, 0xF089), (0xF0A4, 0xF0A5),
    (0xF0D7, 0xF0D7), (0xF0D8, 0xF0D8), (0xF0D9, 0xF0D9), (0xF0DA, 0xF0DA), (0xF100, 0xF101), (0xF102, 0xF102),
    (0xF103, 0xF103), (0xF104, 0xF105), (0xF106, 0xF107), (0xF130, 0xF130), (0xF141, 0xF141), (0xF153, 0xF154),
    (0xF156, 0xF156), (0xF157, 0xF157), (0xF158, 0xF158), (0xF159, 0xF159), (0xF175, 0xF175), (0xF177, 0xF178),
    (0xF182, 0xF182), (0xF221, 0xF221), (0xF222, 0xF222), (0xF224, 0xF226), (0xF227, 0xF227), (0xF228, 0xF228),
    (0xF229, 0xF229), (0xF22A, 0xF22A), (0xF22B, 0xF22B), (0xF22C, 0xF22C), (0xF22D, 0xF22D), (0xF255, 0xF256),
    (0xF257, 0xF257), (0xF258, 0xF258), (0xF25A, 0xF25A), (0xF25B, 0xF25B), (0xF416, 0xF416), (0xF424, 0xF424),
    (0xF431, 0xF431), (0xF432, 0xF432), (0xF433, 0xF433), (0xF434, 0xF434), (0xF438, 0xF438), (0xF43E, 0xF43E),
    (0xF443, 0xF443), (0xF444, 0xF445), (0xF44A, 0xF44A), (0xF44B, 0xF44B), (0xF45C, 0xF45C), (0xF460, 0xF460),
    (0xF461, 0xF461), (0xF467, 0xF467), (0xF46C, 0xF46C), (0xF470, 0xF470), (0xF476, 0xF476), (0xF47A, 0xF47A),
    (0xF47B, 0xF47C), (0xF47D, 0xF47D), (0xF47E, 0xF47E), (0xF48B, 0xF48B), (0xF493, 0xF493), (0xF49A, 0xF49A),
    (0xF4C3, 0xF4C3), (0xF4EF, 0xF4EF), (0xF4F0, 0xF4F0), (0xF4F1, 0xF4F1), (0xF4F2, 0xF4F2), (0xF51D, 0xF51D),
]

# (first, last, max_aspect, paddings top/left/right/bottom, group rel_width/rel_height/rel_x/rel_y,
#  height, size, align_horizontal, max_span); vertical alignment CenterFirstCell but where noted.
SPECIAL = [
    (0x2630, 0x2630, None, [0.05, 0.05, 0.05, 0.05], [1.0, 1.0, 0.0, 0.0], 'Icon', 'Fit', 'CenterFirstCell', 1),
    (0x276C, 0x276D, None, [0.15, 0.0, 0.0, 0.15], [0.7142857142857143, 0.8910614525139665, 0.1428571428571428, 0.0349162011173184], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0x276E, 0x276F, None, [0.15, 0.0, 0.0, 0.15], [0.9885714285714285, 0.8910614525139665, 0.0057142857142857, 0.0125698324022346], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0x2770, 0x2771, None, [0.15, 0.0, 0.0, 0.15], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xE0A0, 0xE0A3, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'FitCell', 'CenterFirstCell', 2),
    (0xE0B0, 0xE0B0, 0.7, [-0.005, -0.03, -0.03, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0B2, 0xE0B2, 0.7, [-0.005, -0.03, -0.03, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0B1, 0xE0B1, 0.7, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0B3, 0xE0B3, 0.7, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0B4, 0xE0B4, 0.59, [-0.005, -0.03, -0.03, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0B6, 0xE0B6, 0.59, [-0.005, -0.03, -0.03, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0B5, 0xE0B5, 0.5, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0B7, 0xE0B7, 0.5, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0B8, 0xE0B8, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0BA, 0xE0BA, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0BC, 0xE0BC, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0BE, 0xE0BE, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0B9, 0xE0B9, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0BB, 0xE0BB, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0BD, 0xE0BD, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0BF, 0xE0BF, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0C0, 0xE0C0, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0C2, 0xE0C2, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 2),
    (0xE0C8, 0xE0C8, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0CA, 0xE0CA, None, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 2),
    (0xE0C1, 0xE0C1, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0C3, 0xE0C3, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 2),
    (0xE0C4, 0xE0C4, 0.86, [0.015, 0.015, 0.015, 0.015], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0C5, 0xE0C5, 0.86, [0.015, 0.015, 0.015, 0.015], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 2),
    (0xE0C6, 0xE0C6, 0.78, [0.015, 0.015, 0.015, 0.015], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0C7, 0xE0C7, 0.78, [0.015, 0.015, 0.015, 0.015], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 2),
    (0xE0CC, 0xE0CC, 0.85, [-0.005, -0.01, -0.01, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0CD, 0xE0CD, 0.865, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 2),
    (0xE0CE, 0xE0CE, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'FitCell', 'Start', 2),
    (0xE0D0, 0xE0D1, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'FitCell', 'Start', 2),
    (0xE0CF, 0xE0CF, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Cell', 'FitCell', 'CenterFirstCell', 2),
    (0xE0D2, 0xE0D2, 0.7, [-0.005, -0.01, -0.01, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0D4, 0xE0D4, 0.7, [-0.005, -0.01, -0.01, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xE0D6, 0xE0D6, 0.7, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'Start', 1),
    (0xE0D7, 0xE0D7, 0.7, [-0.005, -0.025, -0.025, -0.005], [1.0, 1.0, 0.0, 0.0], 'Cell', 'Stretch', 'End', 1),
    (0xEE00, 0xEE00, None, [-0.005, -0.025, -0.025, -0.005], [0.8681172291296625, 0.8626692456479691, 0.1314387211367673, 0.0686653771760155], 'Cell', 'Stretch', 'End', 1),
    (0xEE03, 0xEE03, None, [-0.005, -0.025, -0.025, -0.005], [0.8681172291296625, 0.8626692456479691, 0.1314387211367673, 0.0686653771760155], 'Cell', 'Stretch', 'End', 1),
    (0xEE01, 0xEE01, None, [-0.005, -0.05, -0.05, -0.005], [1.0, 0.8626692456479691, 0.0, 0.0686653771760155], 'Cell', 'Stretch', 'CenterFirstCell', 1),
    (0xEE04, 0xEE04, None, [-0.005, -0.05, -0.05, -0.005], [1.0, 0.8626692456479691, 0.0, 0.0686653771760155], 'Cell', 'Stretch', 'CenterFirstCell', 1),
    (0xEE02, 0xEE02, None, [-0.005, -0.025, -0.025, -0.005], [0.8685612788632326, 0.8626692456479691, 0.0, 0.0686653771760155], 'Cell', 'Stretch', 'Start', 1),
    (0xEE05, 0xEE05, None, [-0.005, -0.025, -0.025, -0.005], [0.8685612788632326, 0.8626692456479691, 0.0, 0.0686653771760155], 'Cell', 'Stretch', 'Start', 1),
    (0xEE06, 0xEE06, None, [0.015, 0.015, 0.015, 0.015], [0.7059415911379657, 0.2234524408656266, 0.1470292044310171, 0.7765475591343735], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xEE07, 0xEE07, None, [0.015, 0.015, 0.015, 0.015], [0.5, 0.7498741821841973, 0.5, 0.2501258178158027], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xEE08, 0xEE08, None, [0.015, 0.015, 0.015, 0.015], [0.6299093655589124, 0.8535480624056366, 0.3700906344410876, 0.0], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xEE09, 0xEE09, None, [0.015, 0.015, 0.015, 0.015], [1.0, 0.4997483643683945, 0.0, 0.0], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xEE0A, 0xEE0A, None, [0.015, 0.015, 0.015, 0.015], [0.6299093655589124, 0.8535480624056366, 0.0, 0.0], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xEE0B, 0xEE0B, None, [0.015, 0.015, 0.015, 0.015], [0.5, 0.7498741821841973, 0.0, 0.2501258178158027], 'Cell', 'Fit', 'CenterFirstCell', 1),
    (0xF0DC, 0xF0DC, None, [0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0], 'Icon', 'FitCell', 'CenterFirstCell', 2),
    (0xF0DD, 0xF0DD, None, [0.0, 0.0, 0.0, 0.0], [1.0, 0.427536231884058, 0.0, 0.001207729468599], 'Icon', 'FitCell', 'CenterFirstCell', 2),
    (0xF0DE, 0xF0DE, None, [0.0, 0.0, 0.0, 0.0], [1.0, 0.428743961352657, 0.0, 0.571256038647343], 'Icon', 'FitCell', 'CenterFirstCell', 2),
]
VERTICAL_NONE = {0xF0DC, 0xF0DD, 0xF0DE}

PINNED = {
    0xE300: (1, 0.8984375, 0, 0.0986328125),
    0xE30B: (1, 0.84375, 0, 0.1513671875),
    0xE38E: (0.4990253411306043, 0.9987012987012988, 0.4996751137102014, 0),
    0xEA9E: (0.511744966442953, 0.4051054384017758, 0.2136465324384788, 0.306881243063263),
    0xF444: (0.5, 0.5, 0.25, 0.25),
    0xF4C3: (0.5, 0.5, 0.25, 0.25),
    0xF51D: (0.5, 0.5, 0.25, 0.25),
}

# Icon sets whose grouped glyphs share a vertical design box.
SETS = [(0xE300, 0xE3E3), (0xEA60, 0xEC1E), (0xF000, 0xF2E0), (0xF400, 0xF533)]


def glyph_box(font, cmap, cp):
    name = cmap.get(cp)
    if name is None:
        return None
    g = font['glyf'][name]
    if not hasattr(g, 'xMin'):
        return None
    return g.xMin, g.yMin, g.xMax, g.yMax, font['hmtx'][name][0]


def group_values(font, cmap, first, set_boxes):
    if first in PINNED:
        return PINNED[first]
    box = glyph_box(font, cmap, first)
    if box is None:
        return (1, 1, 0, 0)
    x0, y0, x1, y1, advance = box
    s = next(s for s in SETS if s[0] <= first <= s[1])
    gy0, gy1 = set_boxes[s]
    gx0, gx1 = min(0, x0), max(advance, x1)
    gw, gh = gx1 - gx0, gy1 - gy0
    rw, rh = (x1 - x0) / gw, (y1 - y0) / gh
    rx, ry = (x0 - gx0) / gw, (y0 - gy0) / gh
    # Kept inside the group exactly, whatever the float rounding.
    return (min(rw, 1 - rx), min(rh, 1 - ry), rx, ry)


def main():
    font = TTFont(sys.argv[1])
    cmap = font.getBestCmap()
    set_boxes = {}
    for s in SETS:
        boxes = [glyph_box(font, cmap, cp) for lo, hi in GROUPED for cp in range(lo, hi + 1) if s[0] <= cp <= s[1]]
        boxes = [b for b in boxes if b]
        set_boxes[s] = (min(b[1] for b in boxes), max(b[3] for b in boxes))

    rules, runs = [], []

    def rule_index(text):
        if text not in rules:
            rules.append(text)
        return rules.index(text)

    icon = 'std::nullopt, 0, 0, 0, 0, {}, H::Icon, S::FitCell, A::CenterFirstCell, A::CenterFirstCell, 2'
    for lo, hi in ALONE:
        runs.append((lo, hi, rule_index(icon.format('1, 1, 0, 0'))))
    for lo, hi in GROUPED:
        g = group_values(font, cmap, lo, set_boxes)
        runs.append((lo, hi, rule_index(icon.format(', '.join(repr(float(v)) for v in g)))))
    for lo, hi, aspect, pads, group, height, size, align, span in SPECIAL:
        vertical = 'None' if lo in VERTICAL_NONE else 'CenterFirstCell'
        text = '{}, {}, {}, H::{}, S::{}, A::{}, A::{}, {}'.format(
            'std::nullopt' if aspect is None else repr(aspect), ', '.join(repr(p) for p in pads),
            ', '.join(repr(float(v)) for v in group), height, size, vertical, align, span)
        runs.append((lo, hi, rule_index(text)))
    runs.sort()
    for a, b in zip(runs, runs[1:]):
        assert a[1] < b[0], 'overlapping runs %x %x' % (a[0], b[0])

    print('// Generated by tools/fonts/gen_nerd_constraints.py from the symbols font; do not edit.')
    print('// Fields: max_aspect, paddings top, left, right, bottom, rel_width, rel_height, rel_x, rel_y,')
    print('// height, size, align_vertical, align_horizontal, max_span.')
    print('constexpr Constraint kRules[] = {')
    for r in rules:
        print('    {%s},' % r)
    print('};')
    print()
    print('constexpr Run kRuns[] = {')
    for lo, hi, r in runs:
        print('    {0x%X, 0x%X, %d},' % (lo, hi, r))
    print('};')
    print('static_assert(std::size(kRuns) == %d);' % len(runs))


if __name__ == '__main__':
    main()
