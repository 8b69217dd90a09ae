"""Whether a local page draws every character beyond ASCII that its sources
use, in every font list its elements use: each character is drawn on a canvas
in the page and compared with what the page draws for code points that no font
has (the missing-glyph box). Used by the end-to-end tests and by the
clean-root test of the installed package."""
import json
import os
import re
import unicodedata

DIST = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "dist")

# The local pages: the command of the operator app that opens each, its window, its file.
PAGES = [
    ("ui_open_pim", "pim-local", "index.html"),
    ("ui_open_brain", "brain", "brain.html"),
    ("ui_open_browser", "browser", "browser.html"),
    ("ui_open_terminal", "terminal", "terminal.html"),
]


def page_characters(page, dist=DIST):
    """The characters beyond ASCII that a page and the modules it imports
    could show: no controls, format characters, spaces or variation selectors."""
    found, todo, seen = set(), [page], set()
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(dist, name), encoding="utf-8") as f:
            text = f.read()
        todo += re.findall(r"""from\s+['"]/?([\w.-]+\.mjs)['"]""", text)
        found |= {ch for ch in text if ord(ch) > 0x7F and unicodedata.category(ch)[0] not in "CZ"
                  and not 0xFE00 <= ord(ch) <= 0xFE0F}
    return sorted(found)


CHECK_JS = """
const chars = %s;
await document.fonts.ready;
const families = [...new Set([document.body, ...document.body.querySelectorAll('*')]
  .map((el) => getComputedStyle(el).fontFamily))];
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 64;
const ctx = canvas.getContext('2d', {willReadFrequently: true});
const draw = (font, ch) => {
  ctx.clearRect(0, 0, 64, 64);
  ctx.font = font;
  ctx.textBaseline = 'middle';
  ctx.fillText(ch, 4, 32);
  return ctx.getImageData(0, 0, 64, 64).data.join();
};
// Unassigned and private code points: what the page draws for a character none of its fonts has.
const NONE = ['\\u0378', '\\u0379', '\\u{10FFFD}'];
const undrawn = [];
for (const family of families) {
  const font = '40px ' + family;
  await document.fonts.load(font, chars.join(''));
  const none = new Set(NONE.map((ch) => draw(font, ch)));
  const blank = draw(font, ' ');
  for (const ch of chars) {
    const drawn = draw(font, ch);
    if (none.has(drawn) || drawn === blank) undrawn.push(family + ': ' + ch + ' U+' + ch.codePointAt(0).toString(16).toUpperCase());
  }
}
return {families, undrawn};
"""


def check_script(chars):
    """The function body to evaluate in the page: {families, undrawn}."""
    return CHECK_JS % json.dumps(chars)
