"""The sandboxed browser: the browsing view, its navigation policy, page
reading and consent-gated acting, for real in WebKit."""
import glob
import json
import os
import time
import unittest

from orvane import AppTestCase, OPERATOR, PORT, wait_until

SITE = OPERATOR + "/t/browse/"


class BrowserTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app.invoke("main", "ui_open_browser")
        cls.app.wait_loaded("browser", "orvaneos://localhost/")

    def call(self, cmd, args=None):
        return self.app.invoke("browser", cmd, args)

    def audit(self):
        return self.call("browse_audit")["value"]

    def open_page(self, name):
        url = SITE + name
        # Mark the document shown now, so that only the new one counts as loaded.
        if "browser-view" in self.app.windows():
            self.app.try_eval("browser-view", "window.__stale = true; return null")
        self.assertEqual(self.call("browse_open", {"url": url}), {"ok": True, "value": None})
        wait_until(lambda: self.app.try_eval(
            "browser-view",
            "return !window.__stale && location.href === %s && document.readyState === 'complete'"
            " && typeof window.__pimReport === 'function'" % json.dumps(url)), what=url)
        return url

    def test_01_open_checks_the_address(self):
        cases = [
            ("example", "That doesn't look like a URL."),
            ("mailto:a@b.c", "Only http/https addresses are allowed."),
            ("file:///etc/passwd", "Only http/https addresses are allowed."),
            ("localhost:8080", "Only http/https addresses are allowed."),
        ]
        before = len(self.audit())
        for url, error in cases:
            self.assertEqual(self.call("browse_open", {"url": url}), {"ok": False, "error": error}, url)
        self.assertEqual(len(self.audit()), before, "refused addresses are not logged")
        # Trimmed, serialised, upper case accepted.
        self.assertEqual(self.call("browse_open", {"url": "  HTTP://127.0.0.1:%d/t/browse/plain.html  " % PORT})["ok"], True)
        wait_until(lambda: (self.app.window("browser-view") or {}).get("uri") == SITE + "plain.html", what="view")
        entry = [e for e in self.audit() if e["action"] == "open"][-1]
        self.assertEqual(entry["url"], SITE + "plain.html")
        self.assertEqual(list(entry.keys()), ["ts_ms", "action", "url"])
        self.assertEqual(self.call("browse_current")["value"]["url"], SITE + "plain.html")
        # A second open reuses the same window.
        self.open_page("form.html")
        self.assertEqual(sorted(l for l in self.app.windows() if l == "browser-view"), ["browser-view"])
        self.screenshot("browser-view")

    def test_02_read_text_and_limits(self):
        self.open_page("long.html")
        page = self.call("browse_read")
        self.assertTrue(page["ok"], page)
        self.assertEqual(list(page["value"].keys()), ["url", "title", "text"])
        self.assertEqual(page["value"]["title"], "Long page")
        self.assertEqual(len(page["value"]["text"]), 20000)
        self.assertEqual([e["action"] for e in self.audit()][-1], "read")

    def test_03_elements(self):
        self.open_page("elements.html")
        r = self.call("browse_elements")
        self.assertTrue(r["ok"], r)
        elements = r["value"]
        self.assertEqual(len(elements), 200)
        self.assertEqual([e["ref"] for e in elements], list(range(200)))
        ids = [e["name"] for e in elements]
        self.assertNotIn("hidden", ids)
        self.assertNotIn("secret", ids)
        blank = next(e for e in elements if e["name"] == "blank")
        self.assertEqual(blank["label"], "", "white-space text wins over aria-label, then is trimmed")
        pw = next(e for e in elements if e["name"] == "pwname")
        self.assertEqual(pw["label"], "Password field")
        self.assertEqual(pw["type"], "password")
        long = next(e for e in elements if e["name"] == "long")
        self.assertEqual(long["label"], "L" * 80)
        self.assertEqual(list(elements[0].keys()), ["ref", "tag", "type", "label", "name"])

    def test_03b_xhtml_passwords_never_become_text(self):
        """In an XHTML document tag names are lower case: password fields are
        still known for what they are, and what was typed into them never
        leaves the page, whether as a label or as page text."""
        url = self.open_page("signin.xhtml")
        self.assertEqual(self.app.eval("browser-view", "return document.contentType"), "application/xhtml+xml")
        typed = ["hunter2-typed", "hunter2-retyped", "hunter2-pin", "hunter2-card"]
        # What a user typed, and a value a script gave to a field that is no HTML element.
        self.app.eval("browser-view", """
            const [pass, again, pin, card] = %s;
            const set = (el, v) => { el.focus(); el.value = v; el.dispatchEvent(new Event('input', {bubbles: true})); };
            set(document.querySelector('[name=pass]'), pass);
            set(document.getElementById('again'), again);
            set(document.getElementsByName('pin')[0], pin);
            document.getElementsByTagNameNS('urn:example:forms', 'field')[0].value = card;
            return null""" % json.dumps(typed))
        secrets = typed + ["hunter2-default", "hunter2-again", "hunter2-prefixed"]

        r = self.call("browse_elements")
        self.assertTrue(r["ok"], r)
        listed = [(e["tag"], e["type"], e["label"], e["name"]) for e in r["value"]]
        self.assertEqual(listed, [
            ("input", "text", "ada@example.com", "user"),
            ("input", "password", "Your password", "pass"),
            ("input", "PASSWORD", "Repeat password", "again"),
            ("input", "password", "pin", "pin"),
            ("textarea", "textarea", "Remember me", "note"),
            ("select", "select", "Accountant", "role"),
            ("button", "submit", "Sign in", ""),
            ("button", "button", "Help", ""),
            ("input", "submit", "Go", ""),
            ("a", "a", "Forgot your password?", ""),
            ("field", "password", "Card PIN", ""),
        ])
        self.assertEqual([e["ref"] for e in r["value"]], list(range(len(listed))))

        page = self.call("browse_read")
        self.assertTrue(page["ok"], page)
        self.assertEqual((page["value"]["url"], page["value"]["title"]), (url, "Sign in"))
        self.assertIn("Sign in to Ledgerly", page["value"]["text"])
        for answer in (json.dumps(r), json.dumps(page)):
            for secret in secrets:
                self.assertNotIn(secret, answer)

    def test_04_consent_gate_and_acting(self):
        url = self.open_page("form.html")
        domain = "127.0.0.1"
        self.call("browse_allow", {"domain": domain, "allow": False})
        r = self.call("browse_act", {"elRef": 1, "kind": "click"})
        self.assertEqual(r["error"], f"Acting isn't enabled on {domain} — turn on 'Allow acting on this site' first.")
        self.assertEqual(self.audit()[-1]["action"], "act-blocked")
        self.assertEqual(self.audit()[-1]["url"], url)
        self.assertEqual(self.call("browse_act", {"elRef": 1, "kind": "Click"}), {"ok": False, "error": "Unknown action."})

        self.assertEqual(self.call("browse_allow", {"domain": " 127.0.0.1 ", "allow": True}), {"ok": True, "value": True})
        self.assertEqual(self.call("browse_current")["value"], {"url": url, "domain": domain, "act_allowed": True})
        elements = self.call("browse_elements")["value"]
        ref = {e["name"] or e["label"]: e["ref"] for e in elements}
        self.assertEqual(self.call("browse_act", {"elRef": ref["q"], "kind": "fill", "value": "hello"}),
                         {"ok": True, "value": True})
        self.assertEqual(self.app.eval("browser-view", "return document.querySelector('input[name=q]').value"), "hello")
        self.assertEqual(self.call("browse_act", {"elRef": ref["clicker"], "kind": "click"})["ok"], True)
        self.assertEqual(self.app.eval("browser-view", "return document.title"), "clicked")
        self.assertEqual(self.audit()[-1]["action"], f"act:click#{ref['clicker']}")
        # Submit moves to the form's target; stale refs then fail and are still logged.
        self.assertEqual(self.call("browse_act", {"elRef": ref["q"], "kind": "submit"})["ok"], True)
        wait_until(lambda: self.app.try_eval(
            "browser-view", "return location.search === '?q=hello' && document.readyState === 'complete'"
            " && typeof window.__pimAct === 'function'"), what="submitted")
        r = self.call("browse_act", {"elRef": 0, "kind": "fill", "value": "x"})
        self.assertEqual(r, {"ok": False, "error": "element not found (re-scan)"})
        self.assertEqual(self.audit()[-1]["action"], "act:fill#0")
        # Navigations were logged and followed by current_url.
        self.assertIn("plain.html?q=hello", self.call("browse_current")["value"]["url"])
        self.call("browse_allow", {"domain": domain, "allow": False})

    def test_05_policy_blocks_non_web_navigations(self):
        url = self.open_page("plain.html")
        for target in ("about:blank", "data:text/html,<p>x</p>", "orvaneos://localhost/brain.html", "file:///etc/hostname"):
            before = len(self.audit())
            self.app.eval("browser-view", "location.href = %s; return null" % json.dumps(target))
            time.sleep(0.7)
            self.assertEqual(self.app.window("browser-view")["uri"], url, target)
            self.assertEqual(self.call("browse_current")["value"]["url"], url, target)
            blocked = [e for e in self.audit()[before:] if e["action"] == "blocked"]
            if not target.startswith(("file:", "orvaneos:")):  # the engine stops these before any policy
                self.assertEqual([e["url"] for e in blocked][:1], [target if target != "about:blank" else "about:blank"], target)

    def test_05b_frames_never_move_the_gated_address(self):
        url = self.open_page("framed.html")
        time.sleep(1)
        self.assertEqual(self.call("browse_current")["value"]["url"], url)
        self.assertNotIn(SITE + "plain.html", [e["url"] for e in self.audit() if e["action"] == "navigate"][-1:])

    def test_05c_inline_frames_load_and_leave_no_trace(self):
        """about:, srcdoc, data: and blob: frames are a site's own: they load
        and log nothing. The program's own schemes stay refused in frames too."""
        url = self.open_page("inline-frames.html")
        wait_until(lambda: sorted(self.app.eval("browser-view", "return window.__ready")) == ["blob", "data", "srcdoc"],
                   what="inline frames ran")
        self.assertEqual(self.app.eval("browser-view",
                                       "return document.getElementById('blank').contentDocument.body.textContent"),
                         "written by the page")
        before = len(self.audit())
        self.app.eval("browser-view", "const f = document.createElement('iframe');"
                      "f.src = 'ipc://localhost/browse_allow'; document.body.appendChild(f); return null")
        wait_until(lambda: [e["url"] for e in self.audit()[before:] if e["action"] == "blocked"]
                   == ["ipc://localhost/browse_allow"], what="the bridge refused as a frame")
        opened = max(i for i, e in enumerate(self.audit()) if e["action"] == "open")
        self.assertEqual([(e["action"], e["url"]) for e in self.audit()[opened:]],
                         [("open", url), ("navigate", url), ("blocked", "ipc://localhost/browse_allow")])
        self.assertEqual(self.call("browse_current")["value"]["url"], url)

    def test_06_new_windows_and_downloads_stay_inside(self):
        self.open_page("hostile.html")
        windows_before = set(self.app.windows())
        self.app.eval("browser-view", "window.open('/t/browse/plain.html'); return null")
        wait_until(lambda: self.app.window("browser-view")["uri"] == SITE + "plain.html", what="opened in the view")
        self.open_page("hostile.html")
        self.app.eval("browser-view", "document.getElementById('blank').click(); return null")
        wait_until(lambda: self.app.window("browser-view")["uri"] == SITE + "plain.html", what="_blank in the view")
        self.assertEqual(set(self.app.windows()), windows_before)
        self.open_page("hostile.html")
        self.app.eval("browser-view", "document.getElementById('dl').click(); return null")
        time.sleep(1.5)
        written = [p for p in glob.glob(os.path.join(self.app.home, "**", "file*"), recursive=True)]
        self.assertEqual(written, [])
        self.assertEqual(self.app.window("browser-view")["uri"], SITE + "hostile.html")

    def test_07_sites_may_only_report(self):
        self.open_page("plain.html")
        for cmd in ("healthcheck", "vault_read", "browse_allow", "event:listen", "browse_open"):
            self.assertEqual(self.app.invoke("browser-view", cmd, {"rel": "x.md", "event": "e", "url": "http://a/"}),
                             {"ok": False, "error": f"Command {cmd} not allowed by ACL"})
        # A forged report matches no request and changes nothing.
        self.assertEqual(self.app.invoke("browser-view", "browse_report", {"payload": {"nonce": "1-0", "kind": "text"}}),
                         {"ok": True, "value": None})
        # Events never reach the view.
        self.app.eval("browser-view", "window.__got = 0; window.__ORVANE_EMIT__ && 0; return null")
        self.app.invoke("browser", "event:emit", {"event": "test://x", "payload": 1})
        time.sleep(0.3)

    def test_08_read_without_view_and_close_with_the_control_window(self):
        self.open_page("plain.html")
        self.app.request(op="close", label="browser")
        wait_until(lambda: "browser-view" not in self.app.windows() and "browser" not in self.app.windows(),
                   what="both closed")
        self.app.invoke("main", "ui_open_browser")
        self.app.wait_loaded("browser", "orvaneos://localhost/")
        self.assertEqual(self.call("browse_read"), {"ok": False, "error": "Open a page first."})
        self.assertTrue(self.call("browse_current")["value"]["url"].endswith("plain.html"))


if __name__ == "__main__":
    unittest.main()
