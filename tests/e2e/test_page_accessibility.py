"""Accessibility of the local pages in the real program: axe-core run inside
each page in each of its views, and the pages used with the keyboard alone:
real Tab presses move the focus through the controls in reading order, and
the focused control always shows it."""
import json
import os

from fake_ollama import FakeOllama
from orvane import OPERATOR, ROOT, AppTestCase, ScriptedCli, wait_until

AXE = os.path.join(ROOT, "node_modules", "axe-core", "axe.min.js")
WINDOW_TITLES = {"pim-local": "Local Brain$", "brain": "^OrvaneOS Brain$", "browser": "^OrvaneOS Browser$",
                 "terminal": "^OrvaneOS Terminal$"}
SITE = OPERATOR + "/t/plain.html"
OPENERS = {"pim-local": "ui_open_pim", "brain": "ui_open_brain", "browser": "ui_open_browser",
           "terminal": "ui_open_terminal"}

RUN_AXE = """
  if (!window.axe) {
    %s
  }
  const result = await axe.run(document, {runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice']});
  return result.violations.map((v) => ({id: v.id, impact: v.impact, help: v.help,
                                        targets: v.nodes.map((n) => n.target.join(' '))}));"""

# The element that shows an element's focus: the element itself, or for the
# terminal's hidden input the emulator's cursor.
SHOWN_BY = """
  const shownBy = (e) => e.classList.contains('xterm-helper-textarea')
    ? e.closest('.xterm').querySelector('.xterm-cursor') || e : e;
  const look = (e) => {
    const s = getComputedStyle(shownBy(e));
    return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow, s.borderColor, s.backgroundColor];
  };"""

# What identifies the focused element, and how it looks focused.
FOCUSED = SHOWN_BY + """
  const e = document.activeElement;
  if (!e || e === document.body) return null;
  const text = e.getAttribute('aria-label')
    || [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim()
    || e.innerText.trim().split('\\n')[0];
  const name = e.id ? '#' + e.id
    : e.tagName.toLowerCase() + (e.classList.length ? '.' + e.classList[0] : '') + (text ? ':' + text : '');
  const path = [];
  for (let n = e; n && n !== document.body; n = n.parentElement) {
    path.unshift(n.tagName.toLowerCase() + ':nth-child(' + ([...n.parentElement.children].indexOf(n) + 1) + ')');
  }
  // The emulator draws its cursor's focus on the next frame.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return {name, path: 'body > ' + path.join(' > '), look: look(e)};"""

# How an element looks once the focus has left the page's controls.
UNFOCUSED_LOOK = SHOWN_BY + """
  document.activeElement.blur();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return look(document.querySelector(%s));"""


# Where Tab starts: a focus point before everything else in the page, gone
# once the focus leaves it.
FROM_THE_TOP = """
  const start = document.createElement('span');
  start.tabIndex = -1;
  start.style.position = 'fixed';
  start.addEventListener('blur', () => start.remove());
  document.body.prepend(start);
  start.focus();
  return document.activeElement === start;"""


def write_note(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class PageAccessibilityTest(ScriptedCli, AppTestCase):
    """Every local page in each of its views. The fake CLI stands for an
    installed Claude Code; a fake Ollama serves models when a view needs them."""

    @classmethod
    def prepare(cls):
        cls.vault = os.path.join(cls.work, "Vault")
        write_note(os.path.join(cls.vault, "inbox.md"), "# Inbox\n")
        write_note(os.path.join(cls.vault, "Projects", "plan.md"), "# Plan\n")
        cls.ollama = FakeOllama(["llama3.2"])
        # Claude Code is there but its tools token is never saved: the Pim
        # page shows its setup card, or its chat once a local model is served.
        return {"OLLAMA_HOST": cls.ollama.host, "SHELL": "/bin/bash"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.ollama.close()

    # ---- views ----------------------------------------------------------------

    def open_page(self, label):
        if label not in self.app.windows():
            self.assertEqual(self.app.invoke("main", OPENERS[label]), {"ok": True, "value": None})
        self.app.wait_loaded(label, "orvaneos://localhost/")

    def reload(self, label):
        """The page loaded afresh: a new document, not the marked old one."""
        self.app.eval(label, "window.__replaced = true; return null")
        self.app.load(label, self.app.window(label)["uri"])
        self.wait_js(label, "!window.__replaced && document.readyState === 'complete' && window.__ORVANE__",
                     "fresh document")

    def wait_js(self, label, condition, what):
        try:
            wait_until(lambda: self.app.try_eval(label, "return !!(%s)" % condition), 20, 0.1, what)
        except AssertionError:
            self.screenshot("a11y-%s-%s" % (label, what.replace(" ", "-")))
            raise

    def pim_setup(self):
        self.ollama.models = []
        self.open_page("pim-local")
        self.reload("pim-local")
        self.wait_js("pim-local", "!document.getElementById('setup').hidden", "setup card")

    def pim_chat(self):
        self.ollama.models = ["llama3.2"]
        self.open_page("pim-local")
        self.reload("pim-local")
        self.wait_js("pim-local", "document.querySelector('#chat .pim')", "greeting")
        # One exchange, so the operator's own bubble is checked too.
        self.app.eval("pim-local", "document.getElementById('box').value = 'Hello'; "
                                   "document.getElementById('send').click(); return null")
        self.wait_js("pim-local", "document.querySelectorAll('#chat .pim:not(.think)').length === 2", "reply")

    def pim_menu(self):
        self.pim_chat()
        self.app.eval("pim-local", "document.getElementById('slash').click(); return null")
        self.wait_js("pim-local", "!document.getElementById('cmd-menu').hidden", "command menu")

    def brain_setup(self):
        self.open_page("brain")
        # No vault folder recorded, as on a first start.
        config = os.path.join(self.app.home, ".config", "com.orvaneos.desktop", "vault.json")
        if os.path.exists(config):
            os.remove(config)
        self.reload("brain")
        self.wait_js("brain", "!document.getElementById('setup').hidden", "vault setup")

    def brain_vault(self):
        self.open_page("brain")
        self.assertTrue(self.app.invoke("brain", "vault_set_path", {"path": self.vault})["ok"])
        self.reload("brain")
        self.wait_js("brain", "document.querySelector('#files .file')", "note list")

    def brain_note(self):
        self.brain_vault()
        self.app.eval("brain", "document.querySelector('#files .file').click(); return null")
        self.wait_js("brain", "!document.getElementById('editor').disabled", "note in the editor")

    def browser(self):
        self.open_page("browser")
        # Both folding sections open, so what they hold is checked too.
        self.app.eval("browser", "for (const d of document.querySelectorAll('details')) d.open = true; return null")

    def browser_site(self):
        """The control page with a site open in the browsing view, and so with
        rows in its activity log."""
        self.browser()
        if "browser-view" not in self.app.windows():
            self.app.eval("browser", "document.getElementById('url').value = %s; "
                                     "document.getElementById('go').click(); return null" % json.dumps(SITE))
        wait_until(lambda: (self.app.window("browser-view") or {}).get("uri") == SITE, what="site in the view")
        self.wait_js("browser", "document.querySelector('#audit .audit-row')", "activity row")

    def terminal(self):
        self.open_page("terminal")
        self.wait_js("terminal", "document.querySelector('#term .xterm-rows')", "terminal grid")

    # Each view with its controls in the order Tab reaches them.
    VIEWS = [
        ("pim-local", "setup card", pim_setup, ["#token", "#save-token"]),
        ("pim-local", "chat", pim_chat, ["#slash", "#box", "#send"]),
        ("pim-local", "command menu", pim_menu, ["#slash", "#box", "#send"]),
        ("brain", "vault setup", brain_setup, ["#pick"]),
        ("brain", "vault", brain_vault, ["#change", "#new", "div.file:plan.md", "div.file:inbox.md", "#ask",
                                         "#send"]),
        ("brain", "note open", brain_note, ["#change", "#new", "div.file:plan.md", "div.file:inbox.md", "#editor",
                                            "#ask", "#send"]),
        ("browser", "control page", browser, ["#url", "#go", "button.chip:Summarize", "button.chip:Key facts",
                                              "button.chip:What's the ask?", "#q", "#ask",
                                              "summary:Act on this page", "#allow", "#cmd", "#plan",
                                              "summary:Activity log"]),
        ("browser", "site open", browser_site, ["#url", "#go", "button.chip:Summarize", "button.chip:Key facts",
                                                "button.chip:What's the ask?", "#q", "#ask",
                                                "summary:Act on this page", "#allow", "#cmd", "#plan",
                                                "summary:Activity log"]),
        ("terminal", "terminal", terminal, ["#restart", "textarea.xterm-helper-textarea:Terminal input"]),
    ]

    # ---- tests ----------------------------------------------------------------

    def test_axe_finds_no_violations(self):
        with open(AXE) as f:
            axe = f.read()
        for label, view, show, _ in self.VIEWS:
            with self.subTest(page=label, view=view):
                show(self)
                violations = self.app.eval(label, RUN_AXE % axe, timeout=60)
                if violations:
                    self.screenshot("axe-%s-%s" % (label, view.replace(" ", "-")))
                self.assertEqual(violations, [], "\n" + "\n".join(
                    "%s (%s): %s: %s" % (v["id"], v["impact"], v["help"], ", ".join(v["targets"]))
                    for v in violations))

    def raise_window(self, label):
        ids = self.display.xdotool("search", "--onlyvisible", "--name", WINDOW_TITLES[label], check=False).split()
        self.assertTrue(ids, "no window for " + label)
        self.display.xdotool("windowactivate", "--sync", ids[-1], check=False)
        wait_until(lambda: self.app.window(label)["focused"], what=label + " focused")

    def press(self, label, key, before):
        """A real key press in the window; the focused element once the focus
        moved, or `before` when it stayed."""
        self.display.xdotool("key", "--clearmodifiers", key)
        where = (lambda f: f and f["path"])
        try:
            return wait_until(lambda: (lambda f: f if where(f) != where(before) else None)(
                self.app.eval(label, FOCUSED)), 5, 0.05, "focus to move")
        except AssertionError:
            return before

    def test_tab_reaches_every_control_in_order_and_shows_the_focus(self):
        for label, view, show, order in self.VIEWS:
            with self.subTest(page=label, view=view):
                show(self)
                self.raise_window(label)
                self.assertTrue(self.app.eval(label, FROM_THE_TOP))
                reached = []
                focused = None
                for _ in order:
                    focused = self.press(label, "Tab", focused)
                    reached.append(focused)
                self.assertEqual([f and f["name"] for f in reached], order)
                # Shift+Tab walks back, except in the terminal, where Tab and
                # Shift+Tab are the shell's and Ctrl+(Shift+)Tab leaves.
                if label == "terminal":
                    self.assertIs(self.press(label, "Tab", focused), focused)
                    self.assertEqual(self.press(label, "ctrl+shift+Tab", focused)["name"], "#restart")
                    focused = self.press(label, "Tab", reached[0])
                    self.assertEqual(focused["name"], order[-1])
                    self.assertEqual(self.press(label, "ctrl+Tab", focused)["name"], "#restart")
                elif len(order) > 1:
                    self.assertEqual(self.press(label, "shift+Tab", focused)["name"], order[-2])
                for f in reached:
                    unfocused = self.app.eval(label, UNFOCUSED_LOOK % json.dumps(f["path"]))
                    self.assertNotEqual(f["look"], unfocused, "%s shows no focus" % f["name"])
