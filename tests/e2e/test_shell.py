"""The desktop shell: windows, local pages, bridges and grants, for real."""
import json
import os
import time
import unittest

from orvane import AppTestCase, FOREIGN, OPERATOR, wait_until

FRAME = "/t/frame.html"


def frame_call(app, label, src, sandbox=None):
    """Adds an iframe at src to the window's page and returns what it reported."""
    body = """
      const f = document.createElement('iframe');
      %s
      f.src = %s;
      const got = new Promise((resolve) => {
        window.addEventListener('message', (e) => resolve(e.data), { once: true });
        setTimeout(() => resolve('no answer'), 8000);
      });
      document.body.appendChild(f);
      const r = await got;
      f.remove();
      return r;
    """ % ("f.setAttribute('sandbox', %s);" % json.dumps(sandbox) if sandbox is not None else "", json.dumps(src))
    return app.eval(label, body)


def frame_src(origin, cmd, args=None):
    from urllib.parse import quote
    return f"{origin}{FRAME}?cmd={quote(cmd)}&args={quote(json.dumps(args or {}))}"


class ShellTest(AppTestCase):
    def open_local(self, label, command):
        self.assertEqual(self.app.invoke("main", command), {"ok": True, "value": None})
        self.app.wait_loaded(label, "orvaneos://localhost/")

    def test_01_healthcheck_from_operator_app_and_local_page(self):
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.open_local("brain", "ui_open_brain")
        self.assertEqual(self.app.invoke("brain", "healthcheck"), {"ok": True, "value": "ok"})
        self.screenshot("shell-main-and-brain")

    def test_02_operator_app_grants(self):
        self.assertEqual(self.app.invoke("main", "vault_list"),
                         {"ok": False, "error": "Command vault_list not allowed by ACL"})
        self.app.invoke("main", "ui_open_brain")
        self.app.invoke("main", "ui_open_brain")
        self.app.wait_loaded("brain")
        time.sleep(0.5)
        labels = [l for l in self.app.windows() if l == "brain"]
        self.assertEqual(labels, ["brain"])
        wait_until(lambda: self.app.window("brain")["focused"], what="brain focused")

    def test_03_local_page_grants(self):
        self.open_local("brain", "ui_open_brain")
        self.assertEqual(self.app.invoke("brain", "ui_open_brain"),
                         {"ok": False, "error": "Command ui_open_brain not allowed by ACL"})
        self.assertEqual(self.app.invoke("brain", "brain_cancel"),
                         {"ok": False, "error": "Command brain_cancel not allowed by ACL"})
        self.assertEqual(self.app.invoke("brain", "no_such_command"),
                         {"ok": False, "error": "Command no_such_command not allowed by ACL"})

    def test_04_argument_errors_reach_the_page(self):
        self.open_local("brain", "ui_open_brain")
        self.assertEqual(self.app.invoke("brain", "send_turn", {}), {
            "ok": False,
            "error": "invalid args `message` for command `send_turn`: command send_turn missing required key message"})
        r = self.app.invoke("brain", "term_resize", {"rows": 70000, "cols": 80})
        self.assertFalse(r["ok"])
        self.assertTrue(r["error"].startswith("invalid args `rows` for command `term_resize`: "), r)

    def test_05_foreign_page_in_main_is_refused_everything(self):
        self.app.eval("main", "location.href = %s; return null" % json.dumps(FOREIGN + "/t/plain.html"))
        self.app.wait_loaded("main", FOREIGN)
        for cmd in ("healthcheck", "send_turn", "ui_open_brain", "vault_list", "event:listen"):
            self.assertEqual(self.app.invoke("main", cmd, {"message": "x", "event": "e"}),
                             {"ok": False, "error": f"Command {cmd} not allowed by ACL"})
        self.app.eval("main", "location.href = %s; return null" % json.dumps(OPERATOR + "/"))
        self.app.wait_loaded("main", OPERATOR)

    def test_06_operator_origin_in_another_window_gets_no_remote_grants(self):
        self.open_local("pim-local", "ui_open_pim")
        self.app.eval("pim-local", "location.href = %s; return null" % json.dumps(OPERATOR + "/"))
        self.app.wait_loaded("pim-local", OPERATOR)
        for cmd in ("healthcheck", "ui_open_brain", "send_turn"):
            self.assertEqual(self.app.invoke("pim-local", cmd, {"message": "x"}),
                             {"ok": False, "error": f"Command {cmd} not allowed by ACL"})
        self.app.request(op="close", label="pim-local")
        wait_until(lambda: "pim-local" not in self.app.windows(), what="pim-local closed")

    def test_07_iframes_get_only_their_own_grants(self):
        # Inside the operator app: a same-origin frame has the operator's grants,
        # a cross-origin frame and a sandboxed frame have none.
        same = frame_call(self.app, "main", frame_src(OPERATOR, "healthcheck"))
        self.assertEqual(same["value"], "ok", same)
        cross = frame_call(self.app, "main", frame_src(FOREIGN, "healthcheck"))
        self.assertEqual(cross["error"], "Command healthcheck not allowed by ACL", cross)
        sandboxed = frame_call(self.app, "main", frame_src(OPERATOR, "healthcheck"), sandbox="allow-scripts")
        self.assertEqual(sandboxed["error"], "Command healthcheck not allowed by ACL", sandboxed)
        # Inside a local page: the operator origin gets nothing outside `main`.
        self.open_local("brain", "ui_open_brain")
        framed = frame_call(self.app, "brain", frame_src(OPERATOR, "healthcheck"))
        self.assertIsInstance(framed, dict, framed)
        self.assertEqual(framed.get("error"), "Command healthcheck not allowed by ACL", framed)

    def test_08_requests_without_the_engines_origin_run_nothing(self):
        self.open_local("brain", "ui_open_brain")
        config = os.path.join(self.app.home, ".config", "com.orvaneos.desktop", "vault.json")
        target = self.app.home
        self.app.eval("brain", """
          await fetch('ipc://localhost/vault_set_path', {method: 'POST', mode: 'no-cors',
                      body: JSON.stringify({path: %s})}).catch(() => null);
          const img = new Image();
          img.src = 'ipc://localhost/vault_set_path';
          await new Promise((r) => { img.onload = img.onerror = r; setTimeout(r, 2000); });
          return null;""" % json.dumps(target))
        time.sleep(0.5)
        self.assertFalse(os.path.exists(config), "a request without an origin ran a command")
        # A page cannot forge its Origin: the engine drops the header.
        self.app.eval("main", "location.href = %s; return null" % json.dumps(FOREIGN + "/t/plain.html"))
        self.app.wait_loaded("main", FOREIGN)
        forged = self.app.eval("main", """
          const r = await fetch('ipc://localhost/healthcheck', {method: 'POST', body: '{}',
                                headers: {'Origin': 'orvaneos://localhost'}}).catch((e) => null);
          return r ? [r.status, await r.text()] : 'blocked';""")
        self.assertIn(forged, ("blocked", [400, "Command healthcheck not allowed by ACL"]))
        self.app.eval("main", "location.href = %s; return null" % json.dumps(OPERATOR + "/"))
        self.app.wait_loaded("main", OPERATOR)

    def test_09_app_navigate(self):
        self.open_local("brain", "ui_open_brain")
        for bad in ("jobs", "", "   "):
            self.assertEqual(self.app.invoke("brain", "app_navigate", {"path": bad}),
                             {"ok": False, "error": "Navigation path must start with '/'."})
        self.assertTrue(self.app.window("main")["uri"].startswith(OPERATOR))
        # Hidden main is brought forward.
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.app.window("main")["visible"], what="main hidden")
        self.assertEqual(self.app.invoke("brain", "app_navigate", {"path": "  /jobs?tab=open  "}),
                         {"ok": True, "value": None})
        wait_until(lambda: self.app.window("main")["uri"] == OPERATOR + "/jobs?tab=open", what="navigated")
        self.assertTrue(self.app.window("main")["visible"])
        # Quotes and backslashes arrive exactly.
        self.app.invoke("brain", "app_navigate", {"path": "/a\"b\\c');x('"})
        self.app.wait_loaded("main", OPERATOR + "/a")
        self.assertEqual(self.app.eval("main", "return decodeURIComponent(location.pathname)"), "/a\"b/c');x('")

    def test_10_closing_main_hides_it(self):
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.app.window("main")["visible"], what="main hidden")
        self.assertIsNone(self.app.proc.poll())
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.app.invoke("main", "ui_open_brain")
        self.app.wait_loaded("brain")
        self.app.eval("main", "window.__old = true; return null")
        self.app.eval("brain", "return __ORVANE__.invoke('app_navigate', {path: '/'})")
        wait_until(lambda: self.app.window("main")["visible"], what="main shown")
        wait_until(lambda: self.app.eval("main", "return !window.__old && document.readyState === 'complete'"),
                   what="main reloaded")

    def test_11_local_pages_fallback(self):
        self.open_local("brain", "ui_open_brain")
        def title_after(url):
            self.app.eval("brain", "location.href = %s; return null" % json.dumps(url))
            wait_until(lambda: self.app.window("brain")["uri"] == url, what=url)
            self.app.wait_loaded("brain")
            return self.app.eval("brain", "return document.title")

        self.assertEqual(title_after("orvaneos://localhost/brain"), "OrvaneOS Brain")
        self.assertEqual(title_after("orvaneos://localhost/nothing-here"), "Pim — Local Brain")

    def new_message_box(self, before):
        def found():
            ids = self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS$", check=False).split()
            fresh = [i for i in ids if i not in before]
            return fresh[-1] if fresh else None
        return wait_until(found, what="message box")

    def answer_box(self, box, key):
        """Presses key in the box until it is gone: on a loaded machine the
        first press can land before the box has the keyboard."""
        def gone():
            if box not in self.visible_boxes():
                return True
            self.display.xdotool("windowactivate", "--sync", box, check=False)
            self.display.xdotool("key", "--clearmodifiers", key, check=False)
            return False
        wait_until(gone, interval=1.0, what=f"message box answered with {key}")

    def visible_boxes(self):
        return self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS$", check=False).split()

    def test_12_alert_and_confirm_are_native_boxes(self):
        self.open_local("brain", "ui_open_brain")
        for key, answer in (("Escape", False), ("Return", True)):
            before = self.visible_boxes()
            self.app.eval("brain", "window.__answer = 'pending';"
                          "setTimeout(() => { window.__answer = confirm('Proceed?'); }, 10); return null")
            box = self.new_message_box(before)
            if key == "Escape":
                self.screenshot("shell-confirm")
            self.answer_box(box, key)
            wait_until(lambda: self.app.eval("brain", "return window.__answer") is answer, what=f"confirm {answer}")
        before = self.visible_boxes()
        self.app.eval("brain", "setTimeout(() => { alert('Saved.'); window.__alerted = true; }, 10); return null")
        box = self.new_message_box(before)
        self.answer_box(box, "Return")
        wait_until(lambda: self.app.eval("brain", "return window.__alerted === true"), what="alert closed")

    def test_12b_remote_pages_get_no_message_boxes(self):
        before = self.visible_boxes()
        self.assertIs(self.app.eval("main", "return confirm('Really?')"), False)
        self.assertEqual(self.visible_boxes(), before)

    def test_12c_no_page_gets_a_prompt_box(self):
        self.open_local("brain", "ui_open_brain")
        before = self.visible_boxes()
        for label in ("main", "brain"):
            with self.subTest(label):
                self.assertIsNone(self.app.eval(label, "return prompt('Name?', 'x')", timeout=10))
                self.assertEqual(self.visible_boxes(), before)

    def test_12d_leaving_a_page_is_never_held_up_by_a_question(self):
        self.open_local("brain", "ui_open_brain")
        self.app.eval("brain", "addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'stay'; });"
                               "return null")
        # The engine asks only on a page the user has used: click it first.
        xid = wait_until(lambda: self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS Brain$",
                                                      check=False).split(), what="brain window")[0]
        self.display.xdotool("windowactivate", "--sync", xid, check=False)
        self.display.xdotool("mousemove", "--window", xid, "200", "200", "click", "1", check=False)
        before = self.visible_boxes()
        self.app.eval("brain", "location.href = 'orvaneos://localhost/brain.html?left'; return null")
        wait_until(lambda: self.app.window("brain")["uri"].endswith("?left"), what="brain left its page")
        self.assertEqual(self.visible_boxes(), before)

    def test_13_events_reach_pages_that_may_listen(self):
        self.open_local("brain", "ui_open_brain")
        self.app.eval("brain", "window.__got = []; await __ORVANE__.listen('test://ping', (e) => __got.push(e.payload)); return null")
        self.app.eval("main", "window.__got = []; await __ORVANE__.listen('test://ping', (e) => __got.push(e.payload)); return null")
        self.app.invoke("brain", "event:emit", {"event": "test://ping", "payload": {"n": 1, "s": "é\"</script>"}})
        for label in ("brain", "main"):
            wait_until(lambda: self.app.eval(label, "return __got") == [{"n": 1, "s": "é\"</script>"}], what=label)

    def test_13b_emit_to_reaches_only_the_named_window(self):
        self.open_local("brain", "ui_open_brain")
        for label in ("brain", "main"):
            self.app.eval(label, "window.__got = []; await __ORVANE__.listen('test://one', (e) => __got.push(e.payload));"
                                 "return null")
        self.assertEqual(self.app.invoke("main", "event:emit_to", {"target": "brain", "event": "test://one",
                                                                   "payload": "for brain"}),
                         {"ok": True, "value": None})
        # Events reach each window in the order they were sent: once the
        # broadcast that follows has arrived, the targeted one would have too.
        self.app.invoke("brain", "event:emit", {"event": "test://one", "payload": "for all"})
        wait_until(lambda: self.app.eval("main", "return __got") == ["for all"], what="main got the broadcast only")
        wait_until(lambda: self.app.eval("brain", "return __got") == ["for brain", "for all"], what="brain got both")
        self.assertEqual(self.app.invoke("brain", "event:emit_to", {"target": "terminal", "event": "test://one"}),
                         {"ok": False, "error": "window not found: terminal"})


if __name__ == "__main__":
    unittest.main()
