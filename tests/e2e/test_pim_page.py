"""The local assistant page in the real program: setup, the local model through a
fake Ollama server, the brain menu, and turns through the fake CLI whose
navigation directives move the main window."""
import json
import os
import socket
import unittest
from urllib.parse import urlparse

from fake_ollama import FakeOllama
from orvane import AppTestCase, OPERATOR, path_without_claude, ScriptedCli, wait_until

MODEL_KEY = "orvaneos.localbrain.model"
LOCAL_GREETING = ("Hey — I'm running on your local model via Ollama, fully on your machine. (No OrvaneOS tools "
                  "in local mode — switch the brain with / for those.) What's on your mind?")
CLAUDE_GREETING = ("Hey — I'm running on your own AI subscription now. Same tools, same approvals, your compute. "
                   "What do you need?")
OLLAMA_SYS = ("You are Pim, a helpful assistant running LOCALLY on the user's own machine via Ollama. In this local "
              "mode you have NO access to OrvaneOS tools or business data — answer from general knowledge and help "
              "the user think and write. Be concise, warm, and direct. If a request needs live business data or to "
              "actually send/do something, say that needs Pim on the Claude Code brain, where the tools live.")

STATE = """
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !$(id).hidden;
  return {
    stored: localStorage.getItem(%s),
    pill: $('model-pill').textContent,
    status: $('status-pill').textContent,
    cli: $('cli-state').textContent,
    err: $('err').textContent,
    note: $('note').textContent,
    setup: shown('setup'), chat: shown('chat'), composer: shown('composer'), noteShown: shown('note'),
    log: [...$('chat').children].map((e) => [e.className, e.textContent]),
    box: $('box').value,
    menuOpen: shown('cmd-menu'),
    menu: [...$('cmd-menu').children].map((e) => [e.className, e.textContent]),
    sendDisabled: $('send').disabled,
  };""" % json.dumps(MODEL_KEY)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stream_script(*lines):
    """A fake CLI run that prints the given stream lines."""
    return "cat <<'STREAM'\n" + "\n".join(json.dumps(line) for line in lines) + "\nSTREAM\n"


def assistant(*blocks, session="sess-1"):
    return {"type": "assistant", "session_id": session, "message": {"content": list(blocks)}}


def tool_use(name, **input):
    return {"type": "tool_use", "id": "t", "name": name, "input": input}


class PimPage(AppTestCase):
    """Opens the page once per class; helpers to read and drive it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert cls.app.invoke("main", "ui_open_pim") == {"ok": True, "value": None}
        cls.app.wait_loaded("pim-local", "orvaneos://localhost/")

    def state(self):
        return self.app.eval("pim-local", STATE)

    def wait_state(self, predicate, what, timeout=20):
        return wait_until(lambda: (lambda s: s if predicate(s) else None)(self.state()), timeout, 0.1, what)

    def pim_window(self):
        ids = self.display.xdotool("search", "--name", "Local Brain$").split()
        self.assertTrue(ids, "no window for the page")
        return ids[-1]

    def raise_page(self):
        self.display.xdotool("windowactivate", "--sync", self.pim_window(), check=False)
        wait_until(lambda: self.app.window("pim-local")["focused"], what="page window focused")

    def keys(self, *keys, text=None, focus="box"):
        """Real key presses in the page's window: `focus` focused (and emptied when
        text is typed), then the text typed, then the keys pressed."""
        self.raise_page()
        self.app.eval("pim-local", "const e = document.getElementById(%s); if (%s) e.value = ''; e.focus(); return null"
                      % (json.dumps(focus), "true" if text is not None else "false"))
        if text is not None:
            self.display.xdotool("type", "--delay", "15", text)
        for key in keys:
            self.display.xdotool("key", "--clearmodifiers", key)

    def say(self, text):
        """Types a message and sends it with Enter."""
        self.keys("Return", text=text)

    def log_after(self, count):
        return self.state()["log"][count:]


class PimLocalModelTest(PimPage):
    """No Claude Code on PATH, Ollama running with two models."""

    @classmethod
    def setUpClass(cls):
        cls.ollama = FakeOllama(["llama3.2", "qwen"])
        cls.extra_env = {"PATH": path_without_claude(), "OLLAMA_HOST": cls.ollama.host}
        try:
            super().setUpClass()
        except Exception:
            cls.ollama.close()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.ollama.close()

    def test_1_chooses_the_first_local_model_and_greets_locally(self):
        s = self.wait_state(lambda s: s["log"], "greeting")
        self.assertEqual(s["stored"], "ollama:llama3.2")
        self.assertEqual(s["pill"], "local: llama3.2")
        self.assertEqual(s["status"], "local model · your machine")
        self.assertEqual(s["cli"], "NOT FOUND")
        self.assertEqual(s["note"], "Powered by your local model via Ollama · everything stays on your machine · "
                                    "no OrvaneOS tools in local mode")
        self.assertEqual((s["setup"], s["chat"], s["composer"], s["noteShown"]), (False, True, True, True))
        self.assertEqual(s["log"], [["pim", LOCAL_GREETING]])

    def test_2_a_failed_local_reply_leaves_the_history_as_it_was(self):
        self.wait_state(lambda s: s["log"], "greeting")
        self.ollama.script({"status": 500, "body": "model crashed\n"}, {"content": "Paris."},
                           {"content": "About 2.1 million.\n"})
        start = len(self.state()["log"])
        self.say("First question")
        self.wait_state(lambda s: not s["sendDisabled"] and len(s["log"]) == start + 2, "failed reply")
        self.assertEqual(self.log_after(start), [
            ["me", "First question"],
            ["pim", "⚠ Ollama error (HTTP 500 Internal Server Error): model crashed"]])
        self.say("Capital of France?")
        self.wait_state(lambda s: len(s["log"]) == start + 4 and not s["sendDisabled"], "second reply")
        self.say("  Its population?  ")
        self.wait_state(lambda s: len(s["log"]) == start + 6 and not s["sendDisabled"], "third reply")
        self.assertEqual(self.log_after(start + 2), [
            ["me", "Capital of France?"], ["pim", "Paris."],
            ["me", "Its population?"], ["pim", "About 2.1 million.\n"]])
        system = {"role": "system", "content": OLLAMA_SYS}
        sent = self.ollama.chat_requests()
        self.assertEqual([r["model"] for r in sent], ["llama3.2"] * 3)
        self.assertEqual([r["stream"] for r in sent], [False] * 3)
        self.assertEqual(sent[0]["messages"], [system, {"role": "user", "content": "First question"}])
        # The failed question is gone from what the model sees next.
        self.assertEqual(sent[1]["messages"], [system, {"role": "user", "content": "Capital of France?"}])
        self.assertEqual(sent[2]["messages"], [
            system, {"role": "user", "content": "Capital of France?"}, {"role": "assistant", "content": "Paris."},
            {"role": "user", "content": "Its population?"}])
        self.screenshot("pim-local-conversation")

    def test_3_brain_menu_filters_and_keys_choose(self):
        self.wait_state(lambda s: s["log"], "greeting")

        def items(s):
            return [text for cls, text in s["menu"] if cls.startswith("menu-item")]

        def groups(s):
            return [text for cls, text in s["menu"] if cls in ("menu-group", "menu-head")]

        self.keys(text="/model op")
        s = self.wait_state(lambda s: s["menuOpen"] and len(items(s)) == 1, "filtered menu")
        self.assertEqual(items(s), ["Opusmost capable"])
        self.assertEqual(groups(s), ["Brain — what powers this chat", "On your Claude subscription"])
        self.assertEqual([c for c, _ in s["menu"] if c.startswith("menu-item")], ["menu-item active"])
        self.screenshot("pim-menu-filtered")
        self.keys("Down", "Return")
        s = self.wait_state(lambda s: not s["menuOpen"], "menu closed")
        self.assertEqual((s["stored"], s["pill"], s["box"]), ("opus", "model: opus", ""))
        self.assertEqual(s["status"], "Claude Code not installed")
        self.assertTrue(s["chat"], "the chat stays until the next readiness check")

        # All items, the current one checked; ArrowUp from the first wraps to the last.
        self.keys(text="/")
        s = self.wait_state(lambda s: s["menuOpen"], "full menu")
        self.assertEqual(items(s), ["Defaultyour Claude Code's setting", "✓Opusmost capable", "Sonnetbalanced",
                                    "Haikufastest", "llama3.2local · Ollama", "qwenlocal · Ollama"])
        self.assertEqual(groups(s), ["Brain — what powers this chat", "On your Claude subscription",
                                     "Local · Ollama (no tools)"])
        self.keys("Up", "Return")
        s = self.wait_state(lambda s: not s["menuOpen"], "menu closed")
        self.assertEqual((s["stored"], s["pill"], s["status"]), ("ollama:qwen", "local: qwen",
                                                                 "local model · your machine"))

        # Nothing matches: Enter only closes; Escape closes and empties the box.
        for text, key in (("/zzz", "Return"), ("/", "Escape")):
            self.keys(text=text)
            self.wait_state(lambda s: s["menuOpen"], "menu open")
            self.keys(key)
            s = self.wait_state(lambda s: not s["menuOpen"], "menu closed")
            self.assertEqual((s["stored"], s["box"]), ("ollama:qwen", ""))
        # Text that stops beginning with "/" closes the menu and is kept.
        self.keys("Home", "Delete", text="/x")
        s = self.wait_state(lambda s: not s["menuOpen"], "menu closed by editing")
        self.assertEqual(s["box"], "x")
        self.keys(text="/llama")
        self.wait_state(lambda s: s["menuOpen"], "menu open")
        self.keys("Return")
        s = self.wait_state(lambda s: not s["menuOpen"], "menu closed")
        self.assertEqual((s["stored"], s["pill"]), ("ollama:llama3.2", "local: llama3.2"))


class PimClaudeTest(ScriptedCli, PimPage):
    """The fake CLI on PATH, no token yet, Ollama not running."""

    @classmethod
    def prepare(cls):
        cls.ollama_port = closed_port()
        with open(cls.script, "w") as f:
            f.write(stream_script({"type": "result", "is_error": False, "result": "ok"}))
        return {"OLLAMA_HOST": "127.0.0.1:%d" % cls.ollama_port}

    def config_file(self, name):
        return os.path.join(self.app.home, ".config", "com.orvaneos.desktop", name)

    def next_run(self, *lines):
        with open(self.script, "w") as f:
            f.write(stream_script(*lines))

    def recorded_args(self):
        with open(os.path.join(self.record, "argv"), "rb") as f:
            return f.read().decode().split("\0")[:-1]

    def recorded_stdin(self):
        with open(os.path.join(self.record, "stdin"), "rb") as f:
            return f.read().decode()

    def main_uri(self):
        return self.app.window("main")["uri"]

    def turn(self, message, *lines):
        """Sends a message whose run prints `lines`; waits until the page is idle again."""
        self.next_run(*lines)
        start = len(self.state()["log"])
        self.say(message)
        self.wait_state(lambda s: len(s["log"]) > start + 1 and not s["sendDisabled"]
                        and not any("think" in c for c, _ in s["log"]), "turn finished")
        return start

    def test_1_setup_card_then_token(self):
        s = self.wait_state(lambda s: s["setup"] and s["cli"] != "checking…", "setup card")
        self.assertEqual(s["cli"], "installed (9.8.7 (Fake Claude))")
        self.assertEqual(s["status"], "needs tools token")
        self.assertEqual(s["pill"], "model: sonnet")
        self.assertEqual((s["chat"], s["composer"], s["noteShown"], s["log"]), (False, False, False, []))
        self.assertEqual(self.app.eval("pim-local", "return document.getElementById('token').placeholder"), "orv_…")
        # The card names the operator app this build was made for: the dev
        # operator app's loopback host here.
        self.assertEqual(self.app.eval("pim-local", "return document.getElementById('app-host').textContent"),
                         urlparse(OPERATOR).hostname)
        self.screenshot("pim-setup-card")

        enter_token = ("const t = document.getElementById('token'); t.value = %s;"
                       "document.getElementById('save-token').click(); return null")
        self.app.eval("pim-local", enter_token % json.dumps("orv_" + "x" * 15))
        s = self.wait_state(lambda s: s["err"], "token refused")
        self.assertEqual(s["err"], "That doesn't look like a OrvaneOS connection token (orv_…).")
        self.assertFalse(os.path.exists(self.config_file("orvaneos-mcp.json")))
        self.assertTrue(s["setup"])

        token = "orv_" + "k" * 24
        self.app.eval("pim-local", enter_token % json.dumps("  " + token + "\n"))
        s = self.wait_state(lambda s: not s["setup"] and s["log"], "ready after the token")
        self.assertEqual((s["err"], s["status"], s["pill"]), ("", "ready · your subscription", "model: sonnet"))
        self.assertEqual(self.app.eval("pim-local", "return document.getElementById('token').value"), "")
        self.assertEqual(s["note"], "Powered by your Claude subscription · conversation runs locally · "
                                    "outbound actions still queue for your approval in OrvaneOS")
        self.assertEqual(s["log"], [["pim", CLAUDE_GREETING]])
        with open(self.config_file("orvaneos-mcp.json")) as f:
            self.assertIn('"Authorization": "Bearer %s"' % token, f.read())

    def test_2_navigate_opens_main_at_once_when_auto(self):
        self.wait_state(lambda s: s["chat"], "ready")
        self.app.invoke("pim-local", "app_navigate", {"path": "/"})
        wait_until(lambda: self.main_uri() == OPERATOR + "/", what="main at the start")
        markup = "Here it is <img src=x onerror=\"window.__pwned=1\"><b>won</b>"
        start = self.turn(
            "Show me the won deal",
            {"type": "system", "subtype": "init", "session_id": "sess-1"},
            assistant({"type": "text", "text": markup},
                      tool_use("mcp__orvaneos__navigate", target="deals", record_id=42,
                               filters={"stage": "won", "owner": None}, auto=True)),
            {"type": "result", "is_error": False, "result": "done", "session_id": "sess-1"})
        wait_until(lambda: self.main_uri() == OPERATOR + "/crm/deals/42?stage=won", what="main on the deal")
        s = self.wait_state(lambda s: len(s["log"]) == start + 4, "opened line")
        self.assertEqual(self.log_after(start), [
            ["me", "Show me the won deal"], ["pim", markup], ["tool", "🛠 navigate"], ["tool", "→ Opened deals"]])
        self.assertIsNone(self.app.eval("pim-local", "return window.__pwned ?? null"))
        self.assertEqual(self.app.eval("pim-local", "return document.querySelectorAll('#chat img, #chat b').length"), 0)
        self.assertEqual(self.recorded_stdin(), "Show me the won deal")
        args = self.recorded_args()
        self.assertEqual(args[-4:], ["--model", "sonnet", "--tools", ""])
        self.assertNotIn("--resume", args)

    def test_3_directives_that_wait_open_forms_and_filter(self):
        self.wait_state(lambda s: s["chat"], "ready")
        self.app.invoke("pim-local", "app_navigate", {"path": "/"})
        wait_until(lambda: self.main_uri() == OPERATOR + "/", what="main at the start")
        evil = "<img src=x onerror=window.__pwned=2>"
        start = self.turn(
            "Which deal closed, and add a contact",
            assistant(tool_use("mcp__orvaneos__navigate", target="deals", record_id=42,
                               filters={"stage": "won", "owner": None}),
                      {"type": "tool_use", "name": evil, "input": {}},
                      {"type": "tool_use", "input": {}},
                      {"type": "text", "text": "   "},
                      tool_use("mcp__orvaneos__open_form", form_type="contact", prefill={"note": "call back"}),
                      session="sess-2"),
            {"type": "result", "is_error": False, "result": "done", "session_id": "sess-2"})
        wait_until(lambda: self.main_uri() == OPERATOR + "/crm/contacts/new?note=call+back", what="contact form")
        s = self.wait_state(lambda s: len(s["log"]) == start + 7, "all tool lines")
        self.assertEqual(self.log_after(start), [
            ["me", "Which deal closed, and add a contact"],
            ["tool", "🛠 navigate"], ["tool open-link", "↗ Open deals"],
            ["tool", "🛠 " + evil], ["tool", "🛠 tool"],
            ["tool", "🛠 open_form"], ["tool", "→ Opened contact form"]])
        self.assertIsNone(self.app.eval("pim-local", "return window.__pwned ?? null"))
        # The previous turn's session is resumed.
        args = self.recorded_args()
        self.assertEqual(args[args.index("--resume") + 1], "sess-1")

        # The offered line opens the deal when clicked.
        self.app.eval("pim-local", "document.querySelector('#chat .open-link').click(); return null")
        wait_until(lambda: self.main_uri() == OPERATOR + "/crm/deals/42?stage=won", what="main on the deal")
        wait_until(lambda: self.state()["log"][-1] == ["tool", "→ Opened deals"], what="opened line")

        start = self.turn(
            "Filter my deals",
            assistant(tool_use("mcp__orvaneos__set_filter", surface="crm/deals")),
            {"type": "result", "is_error": True, "result": "Tool server said no", "session_id": "sess-3"})
        wait_until(lambda: self.main_uri() == OPERATOR + "/crm/deals", what="filtered deals")
        wait_until(lambda: len(self.state()["log"]) == start + 4, what="filter lines")
        log = self.log_after(start)
        self.assertEqual(log[:2], [["me", "Filter my deals"], ["tool", "🛠 set_filter"]])
        # The opened line and the turn's error race: both must be there.
        self.assertCountEqual(log[2:], [["tool", "→ Opened crm/deals"], ["pim", "⚠ Tool server said no"]])
        self.raise_page()  # opening a directive brought main forward
        self.screenshot("pim-claude-conversation")

    def test_4_stored_local_model_with_ollama_down(self):
        self.wait_state(lambda s: s["chat"], "ready")
        self.app.eval("pim-local", "localStorage.setItem(%s, 'ollama:llama3.2'); window.__old = true;"
                      "location.reload(); return null" % json.dumps(MODEL_KEY))
        wait_until(lambda: self.app.eval("pim-local", "return !window.__old && document.readyState === 'complete'"),
                   what="page reloaded")
        s = self.wait_state(lambda s: s["log"], "greeting after reload")
        self.assertEqual(s["log"], [["pim", LOCAL_GREETING]])
        self.assertEqual((s["pill"], s["status"]), ("local: llama3.2", "local model · your machine"))
        self.say("Hello?")
        s = self.wait_state(lambda s: len(s["log"]) == 3 and not s["sendDisabled"], "failed local reply")
        prefix = "⚠ Couldn't reach Ollama at http://127.0.0.1:%d — is it running? (" % self.ollama_port
        self.assertTrue(s["log"][2][1].startswith(prefix), s["log"])
        self.assertEqual(s["log"][2][0], "pim")


if __name__ == "__main__":
    unittest.main()
