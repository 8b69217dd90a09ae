"""Every character beyond ASCII that a local page uses is drawn, never shown as
the missing-glyph box, whatever fonts the machine lacks: in each page, in every
font list its elements use."""
import os
import shutil
import tempfile
import unittest

from glyphs import PAGES, check_script, page_characters
from orvane import App, AppTestCase, Display, DisplayTestCase, wait_until
from test_recovery import offline


class LocalPageGlyphsTest(AppTestCase):
    """With the machine's own fonts."""

    def test_every_page_draws_its_characters(self):
        for opener, label, page in PAGES:
            with self.subTest(page=page):
                self.assertEqual(self.app.invoke("main", opener), {"ok": True, "value": None})
                self.app.wait_loaded(label, "orvaneos://localhost/")
                chars = page_characters(page)
                self.assertTrue(chars, page)
                result = self.app.eval(label, check_script(chars))
                self.assertEqual(result["undrawn"], [], f"{page} in {result['families']}")


class DejaVuOnlyGlyphsTest(LocalPageGlyphsTest):
    """With nothing but DejaVu, as on a minimal Debian: no CJK, no emoji font."""

    @classmethod
    def setUpClass(cls):
        cls.fonts = tempfile.mkdtemp(prefix="orvane-fonts-")
        config = os.path.join(cls.fonts, "fonts.conf")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                    '  <dir>/usr/share/fonts/truetype/dejavu</dir>\n'
                    f'  <cachedir>{cls.fonts}/cache</cachedir>\n</fontconfig>\n')
        cls.extra_env = {"FONTCONFIG_FILE": config}
        try:
            super().setUpClass()
        except Exception:
            shutil.rmtree(cls.fonts, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.fonts, ignore_errors=True)


class OfflineDocumentGlyphsTest(DisplayTestCase):
    """The document `main` shows while the operator app is down."""

    def test_offline_document_draws_its_characters(self):
        self.display = Display()
        try:
            app = App(self.display)
            try:
                wait_until(lambda: offline(app), 30, 0.2, "offline document")
                result = app.eval("main", check_script(page_characters("offline.html")))
                self.assertEqual(result["undrawn"], [], f"offline.html in {result['families']}")
            finally:
                app.close()
        finally:
            self.display.close()


if __name__ == "__main__":
    unittest.main()
