#!/usr/bin/env python3
"""Builds the terminal page's font: JetBrains Mono Regular with the common
Nerd Font icon ranges added, each icon fitted to one monospace cell, as WOFF2.

    build_font.py --base JetBrainsMono-Regular.(ttf|woff2) --icons PureNerdFont.woff2 --out OUT.woff2

The Material Design plane (U+F0001-U+F1AF0) is left out to keep the file small.
Code points the base font already draws keep the base font's glyph.
"""
import argparse
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILY = "JBMono NF Bundled"

# Inclusive code point ranges taken from the icon font.
POWERLINE = [(0xE0A0, 0xE0A3), (0xE0B0, 0xE0D7)]
ICON_RANGES = POWERLINE + [
    (0xE700, 0xE8EF),  # Devicons
    (0xE5FA, 0xE6B7),  # Seti
    (0xE200, 0xE2A9),  # Font Awesome Extension
    (0xED00, 0xF2FF),  # Font Awesome
    (0xF400, 0xF533),  # Octicons
    (0x2665, 0x2665),  # Octicons (heart)
    (0x26A1, 0x26A1),  # Octicons (zap)
    (0x2700, 0x27BF),  # Dingbats
]

# The icon font draws every icon in this box (font units, 1000 per em).
ICON_BOX = (0, -45, 1000, 711)


def in_ranges(cp, ranges):
    return any(lo <= cp <= hi for lo, hi in ranges)


def fitted_glyph(icon_glyphs, name, transform):
    recording = DecomposingRecordingPen(icon_glyphs)
    icon_glyphs[name].draw(recording)
    pen = TTGlyphPen(None)
    recording.replay(TransformPen(pen, transform))
    return pen.glyph()


def build(base_path, icons_path, out_path):
    base = TTFont(base_path)
    icons = TTFont(icons_path)
    if base["head"].unitsPerEm != icons["head"].unitsPerEm:
        sys.exit("build_font: the base and icon fonts differ in units per em")

    cell_width = base["hmtx"]["M"][0]
    ascent, descent = base["hhea"].ascent, base["hhea"].descent
    cap_middle = base["OS/2"].sCapHeight / 2

    bx0, by0, bx1, by1 = ICON_BOX
    # Icons keep their proportions, fill the cell's width and centre on the
    # capitals; powerline separators stretch over the whole cell so that
    # neighbouring cells join without gaps.
    s = cell_width / (bx1 - bx0)
    icon_transform = (s, 0, 0, s, -bx0 * s, cap_middle - (by0 + by1) / 2 * s)
    sy = (ascent - descent) / (by1 - by0)
    powerline_transform = (s, 0, 0, sy, -bx0 * s, descent - by0 * sy)

    base_cmap = base.getBestCmap()
    icon_cmap = icons.getBestCmap()
    icon_glyphs = icons.getGlyphSet()
    glyf = base["glyf"]
    hmtx = base["hmtx"]
    order = list(base.getGlyphOrder())
    added = {}
    for cp in sorted(icon_cmap):
        if not in_ranges(cp, ICON_RANGES) or cp in base_cmap:
            continue
        name = "nf%04X" % cp
        transform = powerline_transform if in_ranges(cp, POWERLINE) else icon_transform
        glyph = fitted_glyph(icon_glyphs, icon_cmap[cp], transform)
        glyph.recalcBounds(glyf)
        glyf.glyphs[name] = glyph
        hmtx.metrics[name] = (cell_width, getattr(glyph, "xMin", 0))
        order.append(name)
        added[cp] = name
    base.setGlyphOrder(order)
    glyf.glyphOrder = order

    for table in base["cmap"].tables:
        if table.isUnicode():
            table.cmap.update(added)

    names = base["name"]
    for record in list(names.names):
        if record.nameID in (1, 4, 16):
            names.setName(FAMILY if record.nameID != 4 else FAMILY + " Regular", record.nameID, record.platformID,
                          record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(FAMILY.replace(" ", "") + "-Regular", 6, record.platformID, record.platEncID, record.langID)

    base.flavor = "woff2"
    base.save(out_path)
    print("build_font: %d icons added, %s" % (len(added), out_path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", required=True)
    parser.add_argument("--icons", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    build(args.base, args.icons, args.out)


if __name__ == "__main__":
    main()
