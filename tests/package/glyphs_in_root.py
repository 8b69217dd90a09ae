"""The installed program's local pages draw every character beyond ASCII they
use, with nothing but the fonts its package's dependencies brought into the
clean root: each page is opened through the automation channel of the
installed test package and checked in the page itself (tests/e2e/glyphs.py).

  glyphs_in_root.py --root DIR --socket PATH

Exit status 0 when every page draws every character."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

from glyphs import PAGES, check_script, page_characters  # noqa: E402
from update_in_root import Channel  # noqa: E402


def say(text):
    print(f"glyphs in root: {text}", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--socket", required=True)
    a = p.parse_args()

    fonts = sorted(os.path.relpath(os.path.join(d, n), a.root)
                   for d, _, names in os.walk(os.path.join(a.root, "usr/share/fonts")) for n in names
                   if n.lower().endswith((".ttf", ".otf", ".ttc", ".pfb", ".woff", ".woff2")))
    say(f"{len(fonts)} font files in the root: {', '.join(os.path.basename(f) for f in fonts)}")

    app = Channel(a.socket)
    app.wait_loaded("main")
    failed = []
    for opener, label, page in PAGES:
        if app.invoke("main", opener) != {"ok": True, "value": None}:
            failed.append(f"{page}: {opener} did not open it")
            continue
        app.wait_loaded(label)
        chars = page_characters(page)
        result = app.eval(label, check_script(chars), timeout=60)
        if result is None:
            failed.append(f"{page}: the check did not run")
            continue
        for undrawn in result["undrawn"]:
            failed.append(f"{page}: {undrawn}")
        say(f"{page}: {''.join(chars)} checked in {len(result['families'])} font lists, "
            f"{len(result['undrawn'])} undrawn")
        app.request(op="close", label=label)
    if failed:
        for line in failed:
            print(f"glyphs in root: FAILED: {line}", file=sys.stderr, flush=True)
        sys.exit(1)
    say("every page draws every character it uses")


if __name__ == "__main__":
    main()
