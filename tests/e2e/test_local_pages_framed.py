"""Local pages stay where only the shell puts them. A document of another origin
in main (a site the operator followed a link to, or the operator app itself)
can neither frame a local page nor navigate to one, so it never borrows the
local grants: a framed terminal page would otherwise open a session over the
user's running shell. Local pages keep working in their own windows."""
import json
import re
import time
import unittest

from orvane import AppTestCase, FOREIGN, OPERATOR, comm, descendants, wait_until

LOCAL = "orvaneos://localhost/"
LOCAL_PAGES = ("index.html", "brain.html", "browser.html", "terminal.html")

# Frames src in the window's page and tells whether the frame loaded and what
# it shows. The engine makes no frame at all for an address the page may not
# show.
FRAME_JS = """
  const f = document.createElement('iframe');
  const loaded = new Promise((resolve) => {
    f.onload = () => resolve(true);
    setTimeout(() => resolve(false), 3000);
  });
  f.src = %s;
  document.body.appendChild(f);
  const didLoad = await loaded;
  let shows = 'no frame';
  if (f.contentWindow) {
    try { shows = f.contentWindow.location.href; } catch (e) { shows = 'a document of another origin'; }
  }
  f.remove();
  return {loaded: didLoad, shows};
"""
REFUSED = {"loaded": False, "shows": "no frame"}


class LocalPagesFramedTest(AppTestCase):
    extra_env = {"SHELL": "/bin/bash"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The user's terminal, with its shell running.
        cls.app.invoke("main", "ui_open_terminal")
        cls.app.wait_loaded("terminal", LOCAL + "terminal.html")
        cls.shells = wait_until(lambda: cls.running_shells(), what="the terminal's shell")

    @classmethod
    def running_shells(cls):
        return sorted(pid for pid in descendants(cls.app.proc.pid) if comm(pid) == "bash")

    def setUp(self):
        self.log_start = len(self.app.output())

    def local_calls_from_main(self):
        return re.findall(r"call (\S+) from main \(orvaneos://localhost\)", self.app.output()[self.log_start:])

    def frame(self, label, src):
        return self.app.eval(label, FRAME_JS % json.dumps(src))

    def show_in_main(self, url):
        self.app.eval("main", "location.href = %s; return null" % json.dumps(url))
        self.app.wait_loaded("main", url)

    def assert_no_local_page_reached(self, what):
        self.assertEqual(self.local_calls_from_main(), [], what)
        self.assertEqual(self.running_shells(), self.shells, f"{what}: the user's shell was replaced")

    def test_01_a_foreign_page_in_main_frames_no_local_page(self):
        page = FOREIGN + "/t/plain.html"
        self.show_in_main(page)
        try:
            # The same frame of an ordinary page loads: the check sees loads.
            self.assertEqual(self.frame("main", FOREIGN + "/t/browse/plain.html"),
                             {"loaded": True, "shows": FOREIGN + "/t/browse/plain.html"})
            for name in LOCAL_PAGES:
                self.assertEqual(self.frame("main", LOCAL + name), REFUSED, name)
            self.assert_no_local_page_reached("local pages framed by a foreign page")
        finally:
            self.show_in_main(OPERATOR + "/")

    def test_02_a_foreign_page_in_main_cannot_navigate_to_a_local_page(self):
        page = FOREIGN + "/t/plain.html"
        for how in ("location", "link"):
            self.show_in_main(page)
            go = ("location.href = %s" if how == "location" else
                  "const a = document.createElement('a'); a.href = %s; document.body.appendChild(a); a.click()")
            self.app.eval("main", go % json.dumps(LOCAL + "terminal.html") + "; return null")
            time.sleep(1.0)
            self.assertEqual(self.app.window("main")["uri"], page, how)
            self.assertEqual(self.app.eval("main", "return location.href"), page, how)
        self.assert_no_local_page_reached("navigations of a foreign page")
        self.show_in_main(OPERATOR + "/")

    def test_03_the_operator_app_frames_no_local_page_either(self):
        self.app.wait_loaded("main", OPERATOR)
        self.assertEqual(self.frame("main", LOCAL + "terminal.html"), REFUSED)
        self.assert_no_local_page_reached("the operator app framing the terminal page")

    def test_03b_no_page_of_another_origin_reads_a_local_page_or_module(self):
        # The local assets answer the local origin as readable, which a
        # page's module scripts (fetched with CORS) need; no other origin
        # reads them.
        read = """
          const out = {};
          for (const name of %s) {
            const url = %s + name;
            out['fetch ' + name] = await fetch(url).then((r) => r.text()).then(() => 'read', (e) => 'refused');
            out['import ' + name] = await import(url).then(() => 'read', (e) => 'refused');
          }
          return out;
        """ % (json.dumps(["pim_logic.mjs", "index.html"]), json.dumps(LOCAL))

        def all_refused_in_main(page):
            answers = self.app.eval("main", read)
            self.assertEqual(set(answers.values()), {"refused"}, f"{page}: {answers}")

        self.app.wait_loaded("main", OPERATOR)
        all_refused_in_main(OPERATOR)
        self.show_in_main(FOREIGN + "/t/plain.html")
        try:
            all_refused_in_main(FOREIGN)
        finally:
            self.show_in_main(OPERATOR + "/")

    def test_04_local_pages_still_work(self):
        # In its own window: the terminal page opened its session.
        self.assertIn("call term_open from terminal (orvaneos://localhost)", self.app.output())
        # As main's top document, loaded by the shell: local grants, and its own
        # frames of local pages load.
        self.app.load("main", LOCAL + "brain.html")
        try:
            self.assertTrue(self.app.invoke("main", "vault_status")["ok"])
            self.assertTrue(self.frame("main", LOCAL + "index.html")["loaded"])
        finally:
            self.app.load("main", OPERATOR + "/")


if __name__ == "__main__":
    unittest.main()
