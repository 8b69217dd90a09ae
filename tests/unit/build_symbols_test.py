"""The pages' symbol font tool (tools/font/build_symbols.py) on small pages:
which font each character comes from, the full-width forms it makes, and the
build failure for a character no font draws.

    build_symbols_test.py TEXT_FONT EMOJI_FONT"""
import base64
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "font", "build_symbols.py")
TEXT_FONT, EMOJI_FONT = sys.argv[1:3]


class BuildSymbolsTest(unittest.TestCase):
    def build(self, *pages):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        paths = []
        for i, text in enumerate(pages):
            paths.append(os.path.join(work.name, f"page{i}.html"))
            with open(paths[-1], "w", encoding="utf-8") as f:
                f.write(text)
        out = os.path.join(work.name, "symbols.css")
        run = subprocess.run([sys.executable, TOOL, "--font", TEXT_FONT, "--font", EMOJI_FONT, "--out", out, *paths],
                             capture_output=True, text=True)
        css = open(out, encoding="ascii").read() if run.returncode == 0 else None
        return run, css, paths

    def faces(self, css):
        """unicode-range -> font, for each @font-face of the style sheet."""
        found = {}
        for data, ranges in re.findall(r'base64,([A-Za-z0-9+/=]+)"\) format\("woff2"\);\s*unicode-range: ([^;]+);', css):
            found[ranges] = TTFont(io.BytesIO(base64.b64decode(data)))
        return found

    def test_each_character_comes_from_the_first_font_that_draws_it(self):
        # ⚠ is in both fonts: the text font comes first. ASCII, spaces and
        # variation selectors need no glyph of their own.
        run, css, _ = self.build("<p>Note — ⚠ ready…</p>", "const tool = '🛠\ufe0f ' + 'x\u00a0y';")
        self.assertEqual(run.returncode, 0, run.stderr)
        faces = self.faces(css)
        self.assertEqual(list(faces), ["U+A0, U+2014, U+2026, U+26A0", "U+1F6E0"])
        for ranges, font in faces.items():
            self.assertEqual(font["name"].getDebugName(1), "OrvaneOS Symbols")
        self.assertIn("glyf", faces["U+A0, U+2014, U+2026, U+26A0"])
        self.assertIn("CBDT", faces["U+1F6E0"])
        self.assertEqual(css.count('font-family: "OrvaneOS Symbols";'), 2)

    def test_a_full_width_form_no_font_draws_is_the_ascii_glyph_on_a_full_em(self):
        run, css, _ = self.build("<button>＋ New note</button>")
        self.assertEqual(run.returncode, 0, run.stderr)
        (ranges, font), = self.faces(css).items()
        self.assertEqual(ranges, "U+FF0B")
        wide = font.getBestCmap()[0xFF0B]
        em = font["head"].unitsPerEm
        self.assertEqual(font["hmtx"][wide][0], em)

        source = TTFont(TEXT_FONT)
        plus = source.getBestCmap()[ord("+")]
        shift = (em - source["hmtx"][plus][0]) / 2

        def outline(f, name):
            pen = DecomposingRecordingPen(f.getGlyphSet())
            f.getGlyphSet()[name].draw(pen)
            return [pt for _, args in pen.value for pt in args]
        self.assertEqual(outline(font, wide), [(x + shift, y) for x, y in outline(source, plus)])

    def test_a_character_no_font_draws_fails_the_build_and_names_its_file(self):
        run, css, paths = self.build("<p>plain</p>", "<p>\U00013000 and ⚠</p>")
        self.assertNotEqual(run.returncode, 0)
        self.assertIsNone(css)
        self.assertIn("U+13000 EGYPTIAN HIEROGLYPH A001 (%s)" % paths[1], run.stderr)
        self.assertNotIn("26A0", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
