"""Every command and the listen facility, called from every kind of caller the
program can meet: allowed exactly where the grants say, refused everywhere else
with the one refusal text, and a refused call leaves no trace.

The expected table below is written from the published grants, not read from
the program. Allowed calls are made with an argument of the wrong type, so the
handler never runs and the answer is the argument-reading error; a refused call
answers with the refusal text instead, which also shows that the grants are
checked before any argument is read."""
import json
import os
import re
import time
import unittest

from orvane import AppTestCase, FOREIGN, OPERATOR, PAGES, wait_until
from side_server import SideServer

PROBE = "/t/probe.html"
LOCAL_PAGE = "orvaneos://localhost/"

# ---- The grants as published: which capability set may call what. ----------
LOCAL_SET = {
    "healthcheck", "app_navigate", "check_update", "install_update", "harness_status", "save_mcp_token",
    "send_turn", "brain_complete", "ollama_status", "ollama_chat", "vault_status", "vault_set_path", "vault_list",
    "vault_read", "vault_write", "vault_create", "vault_chat", "term_open", "term_write", "term_resize",
    "term_close", "browse_open", "browse_close", "browse_read", "browse_elements", "browse_act", "browse_allow",
    "browse_allowlist", "browse_current", "browse_audit", "event:listen",
}
OPERATOR_SET = {
    "healthcheck", "ui_open_pim", "ui_open_brain", "ui_open_browser", "ui_open_terminal", "harness_status",
    "save_mcp_token", "send_turn", "brain_complete", "brain_cancel", "event:listen",
}
SITE_SET = {"browse_report"}
NOTHING = set()

# ---- Every name, with a call that cannot do anything when it is allowed. ----
# For commands with arguments: the first argument of the wrong type (or missing,
# for browse_report whose payload takes any value). The expected answer when
# allowed is the argument error of that key.
BAD_ARGS = {
    "app_navigate": ("path", {"path": 1}),
    "save_mcp_token": ("token", {"token": 1}),
    "send_turn": ("message", {"message": 1}),
    "brain_complete": ("systemPrompt", {"systemPrompt": 1, "userPrompt": "x"}),
    "ollama_chat": ("model", {"model": 1, "messages": []}),
    "vault_set_path": ("path", {"path": 1}),
    "vault_read": ("rel", {"rel": 1}),
    "vault_write": ("rel", {"rel": 1, "content": "x"}),
    "vault_create": ("rel", {"rel": 1}),
    "vault_chat": ("message", {"message": 1}),
    "term_open": ("rows", {"rows": "24", "cols": 80}),
    "term_write": ("data", {"data": 1}),
    "term_resize": ("rows", {"rows": -1, "cols": 80}),
    "browse_open": ("url", {"url": 1}),
    "browse_report": ("payload", {}),
    "browse_act": ("elRef", {"elRef": "0", "kind": "click"}),
    "browse_allow": ("domain", {"domain": 1, "allow": True}),
    "event:listen": ("event", {"event": 1}),
}
# Commands without arguments. When allowed they run for real, so only the
# harmless ones are called where allowed; the others (the update check would go
# to the update server, the install would restart the program) only where they
# must be refused. The window openers are called for real from the operator app
# (their effect is checked there).
NO_ARGS = [
    "healthcheck", "ui_open_pim", "ui_open_brain", "ui_open_browser", "ui_open_terminal", "check_update",
    "install_update", "harness_status", "brain_cancel", "ollama_status", "vault_status", "vault_list",
    "term_close", "browse_close", "browse_read", "browse_elements", "browse_allowlist", "browse_current",
    "browse_audit",
]
NEVER_RUN = {"check_update", "install_update"}
NAMES = NO_ARGS + list(BAD_ARGS)

# Calls that would leave a trace if they ran: a file, a window, a log entry,
# a move of the main window. Made with good arguments wherever they are refused.
def harmful_calls(tag, vault):
    return [
        ("vault_create", {"rel": f"made-by-{tag}.md"}),
        ("vault_write", {"rel": f"written-by-{tag}.md", "content": "x"}),
        ("vault_set_path", {"path": os.path.dirname(vault)}),
        ("save_mcp_token", {"token": f"token-of-{tag}"}),
        ("ui_open_brain", {}), ("ui_open_pim", {}), ("ui_open_browser", {}), ("ui_open_terminal", {}),
        ("browse_open", {"url": f"http://127.0.0.1:9/{tag}"}),
        ("browse_allow", {"domain": f"{tag}.example", "allow": True}),
        ("app_navigate", {"path": f"/moved-by-{tag}"}),
        ("term_open", {"rows": 24, "cols": 80}),
        ("brain_cancel", {}),
    ]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def refusal(name):
    return f"Command {name} not allowed by ACL"


class CallerMatrixTest(AppTestCase):
    extra_env = {"OLLAMA_HOST": "127.0.0.1:9"}  # nothing listens there: the status call fails fast

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.side = SideServer()
        cls.tried = 0
        cls.refusals = 0
        cls.allowed = 0
        cls.side_effect_calls = 0
        home = cls.app.home
        cls.config = os.path.join(home, ".config", "com.orvaneos.desktop")
        cls.vault = os.path.join(home, "vault")
        os.makedirs(cls.vault)
        # The operator app opens the Brain page, which records the vault folder.
        cls.app.invoke("main", "ui_open_brain")
        cls.app.wait_loaded("brain", LOCAL_PAGE)
        answer = cls.app.invoke("brain", "vault_set_path", {"path": cls.vault})
        assert answer["ok"], answer

    @classmethod
    def tearDownClass(cls):
        print(f"\ncaller matrix: {cls.tried} calls tried, {cls.refusals} refusals checked, "
              f"{cls.allowed} allowed calls checked, {cls.side_effect_calls} refused calls with real arguments")
        cls.side.close()
        super().tearDownClass()

    # ---- running calls in a context ---------------------------------------
    def probe_calls(self, allowed):
        calls = []
        for name in NAMES:
            if name in allowed and name in NEVER_RUN:
                continue
            if name.startswith("ui_open_") and name in allowed:
                continue  # run for real by the operator-app test, with its effect checked
            calls.append((name, BAD_ARGS[name][1] if name in BAD_ARGS else {}))
        return calls

    def run_top(self, label, calls):
        body = """
          const bridge = window.__ORVANE__, out = [];
          for (const [name, args] of %s) {
            try { out.push({ok: true, value: await bridge.invoke(name, args)}); }
            catch (e) { out.push({ok: false, error: String(e)}); }
          }
          return {origin: self.origin, out};""" % json.dumps(calls)
        return self.app.eval(label, body, timeout=60)

    def run_frame(self, label, calls, src=None, sandboxed=False):
        """Runs the calls from a frame added to the window's page."""
        with open(os.path.join(PAGES, "probe.html"), encoding="utf-8") as f:
            probe_html = f.read()
        body = """
          const f = document.createElement('iframe');
          if (%(sandboxed)s) f.setAttribute('sandbox', 'allow-scripts');
          if (%(src)s === null) f.srcdoc = %(html)s; else f.src = %(src)s;
          const next = (what) => new Promise((resolve, reject) => {
            const h = (e) => {
              if (e.source !== f.contentWindow || !e.data || !(what in e.data)) return;
              window.removeEventListener('message', h);
              resolve(e.data);
            };
            window.addEventListener('message', h);
            setTimeout(() => reject('the frame did not answer: ' + what), 20000);
          });
          const ready = next('ready');
          document.body.appendChild(f);
          await ready;
          const answer = next('out');
          f.contentWindow.postMessage({calls: %(calls)s}, '*');
          const r = await answer;
          f.remove();
          return r;""" % {"sandboxed": "true" if sandboxed else "false", "html": json.dumps(probe_html),
                          "src": json.dumps(src), "calls": json.dumps(calls)}
        return self.app.eval(label, body, timeout=60)

    def check(self, what, allowed, result, calls, origin=None):
        if origin is not None:
            self.assertEqual(result["origin"], origin, what)
        self.assertEqual(len(result["out"]), len(calls), what)
        for (name, args), answer in zip(calls, result["out"]):
            type(self).tried += 1
            where = f"{name} from {what}"
            if name not in allowed:
                self.assertEqual(answer, {"ok": False, "error": refusal(name)}, where)
                type(self).refusals += 1
                continue
            type(self).allowed += 1
            if name in BAD_ARGS:
                key = BAD_ARGS[name][0]
                self.assertFalse(answer["ok"], where)
                prefix = f"invalid args `{key}` for command `{name}`: "
                self.assertTrue(answer["error"].startswith(prefix), f"{where}: {answer}")
                if name == "browse_report":
                    self.assertEqual(answer["error"], prefix + "command browse_report missing required key payload")
            else:
                self.assertNotEqual(answer.get("error"), refusal(name), where)
                if name == "healthcheck":
                    self.assertEqual(answer, {"ok": True, "value": "ok"}, where)
                if name == "brain_cancel":
                    self.assertEqual(answer, {"ok": True, "value": False}, where)

    def traces(self):
        """What a command that ran would have left behind."""
        return {
            "vault files": sorted(os.listdir(self.vault)),
            "config files": sorted(os.listdir(self.config)),
            "vault.json": read(os.path.join(self.config, "vault.json")),
            "windows": sorted(self.app.windows()),
            "main": self.app.window("main")["uri"],
            "allowlist": self.app.invoke("brain", "browse_allowlist")["value"],
            "opened": [e for e in self.app.invoke("brain", "browse_audit")["value"] if e["action"] == "open"],
            "terminal": self.app.invoke("brain", "term_write", {"data": ""}),
        }

    def refused_with_real_arguments(self, what, run, allowed):
        """Calls that would write files, open windows or move state, with good
        arguments: every one the context may not make is refused and leaves no trace."""
        before = self.traces()
        calls = [c for c in harmful_calls(re.sub(r"[^a-z0-9]+", "-", what.lower()), self.vault)
                 if c[0] not in allowed]
        result = run(calls)
        for (name, _), answer in zip(calls, result["out"]):
            self.assertEqual(answer, {"ok": False, "error": refusal(name)}, f"{name} from {what}")
            type(self).tried += 1
            type(self).refusals += 1
            type(self).side_effect_calls += 1
        time.sleep(0.5)  # the window openers would run after the call returns
        self.assertEqual(self.traces(), before, what)

    def context(self, what, allowed, run, origin):
        calls = self.probe_calls(allowed)
        self.check(what, allowed, run(calls), calls, origin)
        self.refused_with_real_arguments(what, run, allowed)

    def frames_of(self, label, parent, frame_origin, frame_allowed, sandbox_src=None):
        """The cross-origin frame and the sandboxed frame inside a context. The
        sandboxed frame is written inline (it would share its parent's origin
        without the sandbox) unless sandbox_src names a page."""
        self.context(f"a {frame_origin} frame inside {parent}", frame_allowed,
                     lambda calls: self.run_frame(label, calls, src=frame_origin + PROBE), frame_origin)
        self.context(f"a sandboxed frame inside {parent}", NOTHING,
                     lambda calls: self.run_frame(label, calls, src=sandbox_src, sandboxed=True), "null")

    def bare_requests(self, label, what):
        """A no-cors fetch and an <img> request to ipc:// carry no usable origin: nothing runs."""
        before = self.traces()
        start = len(self.app.output())
        calls = harmful_calls("bare-" + re.sub(r"[^a-z0-9]+", "-", what.lower()), self.vault)
        body = """
          for (const [name, args] of %s) {
            const url = 'ipc://localhost/' + encodeURIComponent(name);
            await fetch(url, {method: 'POST', mode: 'no-cors', body: JSON.stringify(args)}).catch(() => null);
            const img = new Image();
            const done = new Promise((r) => { img.onload = img.onerror = r; setTimeout(r, 3000); });
            img.src = url + '?' + encodeURIComponent(JSON.stringify(args));
            await done;
          }
          return null;""" % json.dumps(calls)
        self.app.eval(label, body, timeout=120)
        time.sleep(0.5)
        self.assertEqual(self.traces(), before, what)
        log = self.app.output()[start:]
        for name, _ in calls:
            refused = len(re.findall(r"refused %s from %s \(\)" % (re.escape(name), re.escape(label)), log))
            self.assertEqual(refused, 2, f"no-cors fetch and image of {name} from {what}: {refused} refusals logged")
            type(self).tried += 2
            type(self).refusals += 2
            type(self).side_effect_calls += 2

    def navigate(self, label, url):
        self.app.eval(label, "location.href = %s; return null" % json.dumps(url))
        self.app.wait_loaded(label, url)

    # ---- the contexts --------------------------------------------------------
    def test_01_local_page_in_its_window(self):
        run = lambda calls: self.run_top("brain", calls)  # noqa: E731
        self.context("the Brain page", LOCAL_SET, run, "orvaneos://localhost")
        self.frames_of("brain", "the Brain page", FOREIGN, NOTHING)
        self.bare_requests("brain", "the Brain page")

    def test_02_operator_app_in_main(self):
        run = lambda calls: self.run_top("main", calls)  # noqa: E731
        self.context("the operator app", OPERATOR_SET, run, OPERATOR)
        # Its allowed calls with side effects: the window openers, for real.
        for name, label in (("ui_open_pim", "pim-local"), ("ui_open_browser", "browser"),
                            ("ui_open_terminal", "terminal")):
            self.assertNotIn(label, self.app.windows())
            self.assertEqual(self.app.invoke("main", name), {"ok": True, "value": None}, name)
            wait_until(lambda: label in self.app.windows(), what=label)
            self.app.request(op="close", label=label)
            wait_until(lambda: label not in self.app.windows(), what=f"{label} closed")
            type(self).tried += 1
            type(self).allowed += 1
        self.frames_of("main", "the operator app", FOREIGN, NOTHING)
        self.bare_requests("main", "the operator app")

    def test_03_local_page_in_main(self):
        # Only the shell can put a local page there: pages may not navigate to one.
        self.app.load("main", LOCAL_PAGE + "index.html")
        try:
            run = lambda calls: self.run_top("main", calls)  # noqa: E731
            self.context("a local page in main", LOCAL_SET, run, "orvaneos://localhost")
            self.frames_of("main", "a local page in main", FOREIGN, NOTHING)
        finally:
            self.navigate("main", OPERATOR + "/")

    def test_04_operator_origin_in_another_window(self):
        self.app.invoke("main", "ui_open_pim")
        self.app.wait_loaded("pim-local", LOCAL_PAGE)
        self.navigate("pim-local", OPERATOR + "/")
        try:
            run = lambda calls: self.run_top("pim-local", calls)  # noqa: E731
            self.context("the operator origin in pim-local", NOTHING, run, OPERATOR)
            self.frames_of("pim-local", "the operator origin in pim-local", FOREIGN, NOTHING)
            self.bare_requests("pim-local", "the operator origin in pim-local")
        finally:
            self.app.request(op="close", label="pim-local")
            wait_until(lambda: "pim-local" not in self.app.windows(), what="pim-local closed")

    def test_05_foreign_page_in_main(self):
        self.navigate("main", FOREIGN + "/t/plain.html")
        try:
            run = lambda calls: self.run_top("main", calls)  # noqa: E731
            self.context("a foreign page in main", NOTHING, run, FOREIGN)
            self.frames_of("main", "a foreign page in main", self.side.origin, NOTHING)
            # The operator app framed by a foreign page is still the operator
            # app in main: the grants go by the calling document.
            self.context("the operator app framed by a foreign page in main", OPERATOR_SET,
                         lambda calls: self.run_frame("main", calls, src=OPERATOR + PROBE), OPERATOR)
            self.bare_requests("main", "a foreign page in main")
        finally:
            self.navigate("main", OPERATOR + "/")

    def test_06_sites_in_the_browsing_view(self):
        for site in (OPERATOR, FOREIGN):
            url = site + "/t/plain.html"
            self.assertEqual(self.app.invoke("brain", "browse_open", {"url": url}), {"ok": True, "value": None})
            wait_until(lambda: self.app.try_eval(
                "browser-view", "return location.href === %s && document.readyState === 'complete'"
                " && !!window.__ORVANE__" % json.dumps(url)), what=url)
            what = f"the site {site} in the browsing view"
            run = lambda calls: self.run_top("browser-view", calls)  # noqa: E731
            self.context(what, SITE_SET, run, site)
            self.frames_of("browser-view", what, self.side.origin, SITE_SET)
            self.bare_requests("browser-view", what)
        self.app.invoke("brain", "browse_close")
        wait_until(lambda: "browser-view" not in self.app.windows(), what="view closed")

    def test_07_events_reach_only_pages_that_may_listen(self):
        """Delivery follows the grants too: a page that may not listen gets
        nothing, even one that reaches into the bridge's own lookup."""
        self.app.invoke("main", "ui_open_pim")
        self.app.wait_loaded("pim-local", LOCAL_PAGE)
        self.navigate("pim-local", FOREIGN + "/t/plain.html")
        url = FOREIGN + "/t/plain.html"
        self.app.invoke("brain", "browse_open", {"url": url})
        wait_until(lambda: self.app.try_eval("browser-view", "return location.href === %s && "
                                             "document.readyState === 'complete'" % json.dumps(url)), what=url)
        snoop = """
          window.__seen = [];
          const get = Map.prototype.get;
          Map.prototype.get = function (k) {
            if (typeof k === 'string' && k.startsWith('matrix://')) window.__seen.push(k);
            return get.call(this, k);
          };
          try { await window.__ORVANE__.listen('matrix://ping', (e) => window.__seen.push(e.payload)); } catch (e) {}
          return null;"""
        for label in ("brain", "main", "pim-local", "browser-view"):
            self.app.eval(label, snoop)
        self.app.invoke("brain", "event:emit", {"event": "matrix://ping", "payload": "pong"})
        wait_until(lambda: self.app.eval("main", "return __seen").count("pong") == 1, what="delivered to main")
        wait_until(lambda: self.app.eval("brain", "return __seen").count("pong") == 1, what="delivered to brain")
        time.sleep(0.5)
        self.assertEqual(self.app.eval("pim-local", "return __seen"), [], "a foreign page in pim-local")
        self.assertEqual(self.app.eval("browser-view", "return __seen"), [], "a site in the browsing view")
        self.app.request(op="close", label="pim-local")
        self.app.invoke("brain", "browse_close")
        wait_until(lambda: not {"pim-local", "browser-view"} & set(self.app.windows()), what="closed")


if __name__ == "__main__":
    unittest.main()
