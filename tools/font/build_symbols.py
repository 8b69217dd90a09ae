#!/usr/bin/env python3
"""Builds the local pages' symbol font: every character beyond ASCII that the
pages' sources use, cut out of the given fonts, as a style sheet of
@font-face rules (one per source font, the WOFF2 data inline, each limited to
its characters by unicode-range) under one family. The pages list that family
last, so it draws only what the machine's own fonts lack.

    build_symbols.py --font DejaVuSans.ttf --font NotoColorEmoji.ttf --out symbols.css PAGE...

Each character comes from the first font, in the order given, that draws it. A
full-width form of an ASCII character (U+FF01-U+FF5E) that none of them draws
is made from the first font's ASCII glyph, centred on a full em. A character
that stays without a glyph fails the build, naming the file that uses it.
"""
import argparse
import base64
import io
import os
import sys
import unicodedata

from fontTools import subset
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILY = "OrvaneOS Symbols"
FULL_WIDTH = range(0xFF01, 0xFF5F)  # U+FF01-U+FF5E: ASCII U+0021-U+007E at full width


def drawn(cp):
    """Whether a code point needs a glyph of its own: not a control, format
    character, separator or variation selector."""
    if 0xFE00 <= cp <= 0xFE0F or 0xE0100 <= cp <= 0xE01EF:
        return False
    return unicodedata.category(chr(cp)) not in ("Cc", "Cf", "Zl", "Zp")


def characters(paths):
    """The code points beyond ASCII of the files, each with the first file using it."""
    found = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for ch in f.read():
                cp = ord(ch)
                if cp > 0x7F and drawn(cp):
                    found.setdefault(cp, path)
    return found


def add_full_width(font, cp):
    """Adds the full-width form cp to an outline font from its ASCII glyph,
    centred on an em. False when the font cannot make it."""
    if "glyf" not in font:
        return False
    cmap = font.getBestCmap()
    ascii_name = cmap.get(cp - 0xFEE0)
    if ascii_name is None:
        return False
    em = font["head"].unitsPerEm
    advance = font["hmtx"][ascii_name][0]
    recording = DecomposingRecordingPen(font.getGlyphSet())
    font.getGlyphSet()[ascii_name].draw(recording)
    pen = TTGlyphPen(None)
    recording.replay(TransformPen(pen, (1, 0, 0, 1, (em - advance) / 2, 0)))
    glyph = pen.glyph()
    name = "uni%04X" % cp
    glyf = font["glyf"]
    glyph.recalcBounds(glyf)
    glyf.glyphs[name] = glyph
    font["hmtx"].metrics[name] = (em, getattr(glyph, "xMin", 0))
    order = font.getGlyphOrder() + [name]
    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap[cp] = name
    return True


def rename(font):
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 16):
            names.setName(FAMILY, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 4:
            names.setName(FAMILY + " Regular", 4, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(FAMILY.replace(" ", "") + "-Regular", 6, record.platformID, record.platEncID,
                          record.langID)


def cut(font, cps):
    """The font reduced to the code points cps, as WOFF2 bytes."""
    options = subset.Options()
    options.hinting = False
    options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14, 16]
    options.flavor = "woff2"
    options.drop_tables += ["FFTM"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(cps))
    subsetter.subset(font)
    rename(font)
    out = io.BytesIO()
    font.flavor = "woff2"
    font.save(out)
    return out.getvalue()


def unicode_range(cps):
    spans, cps = [], sorted(cps)
    start = prev = cps[0]
    for cp in cps[1:] + [None]:
        if cp is not None and cp == prev + 1:
            prev = cp
            continue
        spans.append("U+%X" % start if start == prev else "U+%X-%X" % (start, prev))
        if cp is not None:
            start = prev = cp
    return ", ".join(spans)


def build(font_paths, pages, out_path):
    needed = characters(pages)
    fonts = [TTFont(path) for path in font_paths]
    cmaps = [font.getBestCmap() for font in fonts]
    share = [set() for _ in fonts]
    missing = []
    for cp in sorted(needed):
        source = next((i for i, cmap in enumerate(cmaps) if cp in cmap), None)
        if source is None and cp in FULL_WIDTH and add_full_width(fonts[0], cp):
            source = 0
        if source is None:
            missing.append(cp)
        else:
            share[source].add(cp)
    if missing:
        sys.exit("build_symbols: no font given draws " + ", ".join(
            "U+%04X %s (%s)" % (cp, unicodedata.name(chr(cp), "?"), needed[cp]) for cp in missing))

    rules = ["/* %s: the characters beyond ASCII of the local pages, made at build time by\n"
             "   tools/font/build_symbols.py from %s. */" % (FAMILY, ", ".join(os.path.basename(p) for p in font_paths))]
    for path, font, cps in zip(font_paths, fonts, share):
        if not cps:
            continue
        data = base64.b64encode(cut(font, cps)).decode("ascii")
        rules.append('@font-face {\n  font-family: "%s";\n  src: url("data:font/woff2;base64,%s") format("woff2");\n'
                     "  unicode-range: %s;\n}" % (FAMILY, data, unicode_range(cps)))
        print("build_symbols: %d characters from %s" % (len(cps), path))
    with open(out_path, "w", encoding="ascii") as f:
        f.write("\n".join(rules) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", action="append", required=True, help="a source font; the first drawing a character wins")
    parser.add_argument("--out", required=True, help="the style sheet to write")
    parser.add_argument("pages", nargs="+", help="the pages' sources (HTML, modules) to take the characters from")
    args = parser.parse_args()
    build(args.font, args.pages, args.out)


if __name__ == "__main__":
    main()
