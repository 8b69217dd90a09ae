"""The web profiles: `main` and the local windows share one network process,
and the browsing view's private profile, made when that view first opens,
keeps its own cookies and storage even where it reaches the same site."""
import unittest

from orvane import AppTestCase, OPERATOR, comm, descendants, wait_until


class WebProfilesTest(AppTestCase):
    def network_processes(self):
        return sorted(p for p in descendants(self.app.proc.pid) if comm(p) == "WebKitNetworkPr")

    def test_one_network_process_and_a_private_browsing_session(self):
        self.app.invoke("main", "ui_open_pim")
        self.app.wait_loaded("pim-local", "orvaneos://localhost/")
        self.app.invoke("main", "ui_open_terminal")
        self.app.wait_loaded("terminal", "orvaneos://localhost/terminal.html")
        self.assertEqual(len(self.network_processes()), 1,
                         "main, the local assistant and the terminal share one network process")

        # The operator app's origin is also the test site's: what main keeps
        # there must not show in the browsing view.
        self.app.eval("main", "document.cookie = 'kept=main; path=/'; localStorage.setItem('kept', 'main');"
                              " return null")
        self.app.invoke("main", "ui_open_browser")
        self.app.wait_loaded("browser", "orvaneos://localhost/")
        url = OPERATOR + "/t/browse/plain.html"
        self.assertEqual(self.app.invoke("browser", "browse_open", {"url": url}), {"ok": True, "value": None})
        wait_until(lambda: (self.app.window("browser-view") or {}).get("uri") == url, what="browsing view")
        wait_until(lambda: self.app.try_eval("browser-view", "return document.readyState === 'complete'"),
                   what="page in the browsing view")
        # Storage a page may use there comes from its own empty session.
        seen = self.app.eval("browser-view", "let kept = null; try { kept = localStorage.getItem('kept'); }"
                                             " catch (_) {} return [document.cookie, kept]")
        self.assertEqual(seen, ["", None])
        self.app.eval("browser-view", "document.cookie = 'private=1; path=/'; return null")
        self.assertNotIn("private", self.app.eval("main", "return document.cookie"))


if __name__ == "__main__":
    unittest.main()
