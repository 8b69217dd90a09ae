"""The browser control page as a user drives it: open a site from the address
box, ask about it (answered by the fake CLI), let Pim plan steps, allow the
site and run the plan against a real test page in the browsing view."""
import json
import os
import shlex
import subprocess
import unittest

from orvane import AppTestCase, ARTIFACTS, FOREIGN, OPERATOR, ScriptedCli, wait_until

SIGNUP = OPERATOR + "/t/browse/signup.html"
PARTNER = FOREIGN + "/t/browse/signup.html"

NO_SAFE_STEPS = ("Pim proposed no safe steps — it may need a financial or irreversible action. "
                 "Do that one yourself.")
PLACEHOLDER = ("Open a page above, then ask a question or tap a quick action. Pim reads the page and answers "
               "— on your own AI subscription.")
NOT_ENABLED = "Acting isn't enabled on {} — turn on 'Allow acting on this site' first."
CHIPS = {
    "Summarize": "Summarize this page in a few bullet points.",
    "Key facts": "What are the key facts, names, dates, and numbers on this page?",
    "What's the ask?": "What is this page asking me to do, and what should I watch out for?",
}
TRICKY_LABEL = "<img src=x onerror=\"document.title='pwned'\">Tricky"

# What the user sees on the control page. Colours are compared with a probe
# painted in the palette's own custom properties.
STATE = """
  const $ = (id) => document.getElementById(id);
  const paint = (v) => {
    const p = document.createElement('span');
    p.style.color = 'var(' + v + ')';
    document.body.appendChild(p);
    const c = getComputedStyle(p).color;
    p.remove();
    return c;
  };
  const oxblood = paint('--oxblood'), muted = paint('--muted');
  const colour = (el) => {
    const c = getComputedStyle(el).color;
    return c === oxblood ? 'oxblood' : c === muted ? 'muted' : c;
  };
  const lines = [...$('plan-list').children];
  return {
    cur: $('cur').textContent, answer: $('answer').textContent, answerChildren: $('answer').children.length,
    placeholder: $('answer').classList.contains('placeholder'),
    url: $('url').value, q: $('q').value, cmd: $('cmd').value,
    askDisabled: $('ask').disabled, goDisabled: $('go').disabled, planDisabled: $('plan').disabled,
    runDisabled: $('run').disabled, plansec: !$('plansec').hidden,
    steps: lines.map((l) => l.textContent),
    done: lines.map((l) => l.classList.contains('done') && getComputedStyle(l).borderTopColor === oxblood),
    nums: lines.map((l) => { const n = l.querySelector('.num');
                             return n ? [colour(n), getComputedStyle(n).fontWeight] : null; }),
    whys: lines.map((l) => { const w = l.querySelector('.why'); return w ? colour(w) : null; }),
    planMarkup: $('plan-list').querySelectorAll('img, b, i, script').length,
    allow: $('allow').checked, dom: $('dom').textContent,
    actOpen: $('act').open, activityOpen: $('activity').open,
    audit: [...$('audit').children].map((r) => [r.children[0].textContent, r.children[1].textContent,
                                                  colour(r.children[0])]),
    focus: document.activeElement ? document.activeElement.id : null,
    title: document.title,
  };"""


def result_line(text, is_error=False):
    return json.dumps({"type": "result", "is_error": is_error, "result": text,
                       "usage": {"input_tokens": 12, "output_tokens": 5}})


class BrowserPageTest(ScriptedCli, AppTestCase):
    @classmethod
    def prepare(cls):
        cls.asked = os.path.join(cls.work, "asked.log")
        return {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            assert cls.app.invoke("main", "ui_open_browser") == {"ok": True, "value": None}
            cls.app.wait_loaded("browser", "orvaneos://localhost/browser.html")
        except Exception:
            cls.tearDownClass()
            raise

    # ---- the fake CLI ----

    def cli(self, body):
        """What the next runs of the CLI do; each run notes the first line of its prompt."""
        with open(self.script, "w") as f:
            f.write('printf "%%s\\n" "$(head -n1 "$FAKE_CLAUDE_RECORD/stdin")" >>%s\n' % shlex.quote(self.asked))
            f.write(body)

    def reply(self, text, is_error=False, delay=0):
        self.cli(("sleep %s\n" % delay if delay else "") + "cat <<'JSON'\n%s\nJSON\n" % result_line(text, is_error))

    def echo_reply(self, delay=0):
        """Answers "You asked: " and the first line of the prompt."""
        self.cli(("sleep %s\n" % delay if delay else "") +
                 "python3 -c 'import json, sys; print(json.dumps({\"type\": \"result\", \"is_error\": False,"
                 " \"result\": \"You asked: \" + sys.argv[1]}))' \"$(head -n1 \"$FAKE_CLAUDE_RECORD/stdin\")\"\n")

    def asked_lines(self):
        try:
            with open(self.asked) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def recorded(self, name):
        with open(os.path.join(self.record, name), "rb") as f:
            return f.read().decode()

    def system_prompt(self):
        with open(os.path.join(self.app.home, ".config", "com.orvaneos.desktop", "studio-system.txt")) as f:
            return f.read()

    # ---- the control page ----

    def state(self):
        return self.app.eval("browser", STATE)

    def wait_state(self, predicate, what, timeout=20):
        try:
            return wait_until(lambda: (lambda s: s if predicate(s) else None)(self.state()), timeout, 0.1, what)
        except AssertionError:
            self.screenshot("browser-page-failed-" + what.replace(" ", "-"))
            raise AssertionError(f"timed out waiting for {what}: {self.state()!r}")

    def click(self, selector):
        self.app.eval("browser", "document.querySelector(%s).click(); return null" % json.dumps(selector))

    def click_chip(self, label):
        self.app.eval("browser", """
          [...document.querySelectorAll('#chips button')].find((b) => b.textContent === %s).click();
          return null;""" % json.dumps(label))

    def enter(self, field, text):
        """Puts text in a field as typed and presses Enter there."""
        self.app.eval("browser", """
          const f = document.getElementById(%s);
          f.focus();
          f.value = %s;
          f.dispatchEvent(new Event('input', {bubbles: true}));
          f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
          return null;""" % (json.dumps(field), json.dumps(text)))

    def fill(self, field, text):
        self.app.eval("browser", "const f = document.getElementById(%s); f.value = %s;"
                      " f.dispatchEvent(new Event('input', {bubbles: true})); return null"
                      % (json.dumps(field), json.dumps(text)))

    def browser_window_id(self):
        return self.display.xdotool("search", "--name", "^OrvaneOS Browser$").split()[-1]

    def raise_browser(self):
        self.display.xdotool("windowactivate", "--sync", self.browser_window_id(), check=False)
        wait_until(lambda: self.app.window("browser")["focused"], what="browser focused")

    def shoot_page(self, name):
        """The control window alone, and the whole screen beside it. The window
        is made taller first so that both sections fit in the picture."""
        self.raise_browser()
        window = self.browser_window_id()
        self.display.xdotool("windowmove", "--sync", window, "0", "0", check=False)
        self.display.xdotool("windowsize", "--sync", window, "560", "960", check=False)
        wait_until(lambda: self.app.eval("browser", "return window.innerHeight") >= 900, what="taller window")
        path = os.path.join(ARTIFACTS, name + ".png")
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-display", self.display.name, "-window", self.browser_window_id(), path],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.screenshot(name + "-screen")
        return path

    def open_act(self):
        self.app.eval("browser", "document.getElementById('act').open = true; return null")

    # ---- the browsing view ----

    def view(self, body):
        return self.app.eval("browser-view", body)

    def wait_view(self, url):
        wait_until(lambda: self.app.try_eval(
            "browser-view",
            "return !window.__stale && location.href === %s && document.readyState === 'complete'"
            " && typeof window.__pimAct === 'function' && Array.isArray(window.__events)" % json.dumps(url)),
            what="view showing " + url)

    def open_site(self, url):
        """Opens url from the address box and waits until the view shows it."""
        if "browser-view" in self.app.windows():
            self.app.try_eval("browser-view", "window.__stale = true; return null")
        self.enter("url", url)
        self.wait_state(lambda s: s["cur"] == "Opening " + url + " …", "opening " + url)
        self.wait_view(url)

    def make_plan(self, instruction, answer, steps_shown):
        self.open_act()
        self.reply(answer)
        self.enter("cmd", instruction)
        return self.wait_state(lambda s: s["steps"] == steps_shown and not s["planDisabled"], "plan shown")

    def site(self):
        return self.view("""return {
          events: __events.map((e) => e.what), times: __events.map((e) => e.t),
          email: document.forms[0].email.value, status: document.getElementById('status').textContent,
          href: location.href };""")

    def invoke(self, cmd, args=None):
        answer = self.app.invoke("browser", cmd, args)
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    # ---- tests ----

    def test_1_start_ask_without_a_page_and_open_from_the_address_box(self):
        s = self.state()
        self.assertEqual((s["cur"], s["answer"], s["placeholder"]), ("No page open", PLACEHOLDER, True))
        self.assertEqual((s["actOpen"], s["activityOpen"], s["plansec"], s["allow"], s["dom"]),
                         (False, False, False, False, "this site"))

        # No page yet: the question goes nowhere near the CLI.
        self.echo_reply()
        self.enter("q", "Anything here?")
        self.wait_state(lambda s: s["answer"] == "⚠ Open a page first." and not s["askDisabled"], "no page")
        self.assertEqual(self.asked_lines(), [])
        # Nor can acting be allowed with no domain to allow.
        self.open_act()
        self.click("#allow")
        self.wait_state(lambda s: not s["allow"], "allow refused without a domain")
        self.assertEqual(self.invoke("browse_allowlist"), [])

        self.enter("url", "http://")
        self.wait_state(lambda s: s["cur"] == "⚠ That doesn't look like a URL.", "bad address")
        self.assertNotIn("browser-view", self.app.windows())

        # The address typed for real, ended by the Return key.
        self.raise_browser()
        self.app.eval("browser", "document.getElementById('url').value = ''; document.getElementById('url').focus();"
                      " return null")
        self.display.xdotool("type", "--delay", "10", SIGNUP)
        wait_until(lambda: self.app.eval("browser", "return document.getElementById('url').value") == SIGNUP,
                   what="address typed")
        self.display.xdotool("key", "--clearmodifiers", "Return")
        s = self.wait_state(lambda s: s["cur"] == "Opening " + SIGNUP + " …" and s["dom"] == "127.0.0.1",
                            "opened")
        self.assertEqual(s["focus"], "q")
        self.assertFalse(s["allow"])
        self.wait_view(SIGNUP)
        self.assertEqual(self.app.window("browser-view")["uri"], SIGNUP)
        self.assertEqual(self.view("return document.title"), "Orchard Weekly")
        self.assertIn(("open", SIGNUP), [(a, w.split("  ·  ")[0]) for a, w, _ in s["audit"]])

    def test_2_ask_sends_the_page_text_and_shows_the_answer(self):
        self.open_site(SIGNUP)
        self.echo_reply()
        question = "When does the signup code expire?"
        self.fill("q", question)
        self.click("#ask")
        s = self.wait_state(lambda s: s["answer"] == "You asked: " + question and not s["askDisabled"]
                            and s["audit"][:1] and s["audit"][0][0] == "read", "answer")
        self.assertEqual((s["q"], s["cur"], s["goDisabled"], s["placeholder"]),
                         ("", "Read: Orchard Weekly", False, False))

        page_text = self.view("return document.body.innerText")
        self.assertIn("Signup code ZX-4471", page_text)
        self.assertEqual(self.recorded("stdin"),
                         question + "\n\n--- PAGE: Orchard Weekly (" + SIGNUP + ") ---\n" + page_text)
        system_file = os.path.join(self.app.home, ".config", "com.orvaneos.desktop", "studio-system.txt")
        self.assertEqual(self.recorded("argv").split("\0")[:-1],
                         ["-p", "--output-format", "json", "--append-system-prompt-file", system_file,
                          "--model", "sonnet", "--tools", "", "--strict-mcp-config"])
        system = self.system_prompt()
        self.assertTrue(system.startswith("You are Pim, reading a web page for the user inside OrvaneOS."), system)
        self.assertIn("You are READ-ONLY here", system)
        self.assertEqual(s["audit"][0][:1], ["read"])
        self.assertTrue(s["audit"][0][1].startswith(SIGNUP + "  ·  "), s["audit"][0])

        # Each chip asks its own question and leaves the typed draft alone.
        self.fill("q", "my draft")
        for label, chip_question in CHIPS.items():
            self.click_chip(label)
            self.wait_state(lambda s: s["answer"] == "You asked: " + chip_question and not s["askDisabled"], label)
            self.assertTrue(self.recorded("stdin").startswith(chip_question + "\n\n--- PAGE: Orchard Weekly"))
        self.assertEqual(self.state()["q"], "my draft")

    def test_3_a_second_question_while_one_is_answered_is_ignored(self):
        self.open_site(SIGNUP)
        before = len(self.asked_lines())
        self.echo_reply(delay=1.5)
        self.click_chip("Summarize")
        s = self.wait_state(lambda s: s["answer"] == "Thinking…", "thinking")
        self.assertEqual((s["askDisabled"], s["goDisabled"]), (True, True))
        self.click_chip("Key facts")
        self.fill("q", "And this?")
        self.click("#ask")
        self.wait_state(lambda s: s["answer"] == "You asked: " + CHIPS["Summarize"] and not s["askDisabled"],
                        "first answer")
        self.assertEqual(self.asked_lines()[before:], [CHIPS["Summarize"]])
        self.assertEqual(self.state()["q"], "And this?", "an ignored question stays in the field")

    def test_4_answers_are_text_failures_are_marked(self):
        self.open_site(SIGNUP)
        markup = ("<img src=x onerror=\"document.title='pwned'\"><b>bold</b> & "
                  "<script>document.title='x'</script>\nline 2")
        cases = [
            (markup, False, markup),
            ("Not logged in", True, "⚠ Not logged in"),
            ("", False, "⚠ Local generation failed."),
        ]
        for text, is_error, shown in cases:
            self.reply(text, is_error)
            self.enter("q", "What is this?")
            s = self.wait_state(lambda s: s["answer"] == shown and not s["askDisabled"], shown)
            self.assertEqual(s["answerChildren"], 0, "no element was made from the answer")
            self.assertEqual(s["title"], "OrvaneOS Browser")

    def test_5_plan_lists_the_steps_for_approval_and_discard_clears_it(self):
        self.open_site(SIGNUP)
        instruction = "Subscribe me with ada@example.com"
        answer = ("Sure — here is what I would do:\n" + json.dumps([
            {"action": "fill", "ref": 0, "value": "ada@example.com", "why": "your address"},
            {"action": "hover", "ref": 3, "why": "not an action"},
            {"action": "click", "ref": 1, "why": "the terms must be accepted"},
            {"action": "click", "ref": "1", "why": "a ref as text"},
            {"action": "submit", "ref": 2.5},
            {"action": "submit", "ref": 2, "why": "send the form"},
        ]) + "\nShall I go ahead?")
        s = self.make_plan(instruction, answer, [
            '1. fill Email address #0 = "ada@example.com" — your address',
            "2. click Agree to terms #1 — the terms must be accepted",
            "3. submit Subscribe #2 — send the form",
        ])
        self.assertEqual(s["nums"], [["oxblood", "700"]] * 3)
        self.assertEqual(s["whys"], ["muted"] * 3)
        self.assertEqual((s["plansec"], s["runDisabled"], s["cmd"]), (True, True, instruction),
                         "not allowed yet: the plan waits; the instruction stays")
        self.assertEqual(self.site()["events"], [], "planning touches nothing")

        prompt = self.recorded("stdin")
        head = instruction + "\n\nACTIONABLE ELEMENTS (use these refs):\n"
        self.assertTrue(prompt.startswith(head), prompt)
        elements = json.loads(prompt[len(head):])
        self.assertEqual(prompt[len(head):], json.dumps(elements, separators=(",", ":"), ensure_ascii=False))
        self.assertEqual([(e["ref"], e["label"]) for e in elements],
                         [(0, "Email address"), (1, "Agree to terms"), (2, "Subscribe"), (3, "Partner offer"),
                          (4, "Leave"), (5, TRICKY_LABEL)])
        system = self.system_prompt()
        self.assertTrue(system.startswith("You are Pim, operating a web page on the user's behalf"), system)
        self.assertIn('{"action":"click"|"fill"|"submit","ref":<number>,"value":<string, fill only>,"why":<short>}',
                      system)

        self.click("#discard")
        s = self.wait_state(lambda s: not s["plansec"], "discarded")
        self.assertEqual(s["steps"], [])
        self.click("#plan")
        self.wait_state(lambda s: s["plansec"] and len(s["steps"]) == 3 and not s["planDisabled"], "planned again")

    def test_6_empty_failed_and_markup_plans(self):
        self.open_site(SIGNUP)
        self.open_act()
        s = self.make_plan("Buy the premium plan", "[]", [NO_SAFE_STEPS])
        self.assertTrue(s["runDisabled"])
        # Allowed or not, nothing to run.
        self.click("#allow")
        s = self.wait_state(lambda s: s["allow"], "allowed")
        self.assertTrue(s["runDisabled"])
        self.click("#allow")
        self.wait_state(lambda s: not s["allow"], "revoked")

        self.reply("Not logged in", is_error=True)
        self.click("#plan")
        self.wait_state(lambda s: s["steps"] == ["⚠ Not logged in"] and not s["planDisabled"], "plan failed")

        why = "<b>it</b> says so <script>document.title='pwned'</script>"
        s = self.make_plan("Press the tricky one", json.dumps([{"action": "click", "ref": 5, "why": why}]),
                           ["1. click " + TRICKY_LABEL + " #5 — " + why])
        self.assertEqual((s["planMarkup"], s["title"]), (0, "OrvaneOS Browser"))

    def test_7_the_allow_box_allows_and_revokes_the_shown_domain(self):
        self.open_site(SIGNUP)
        self.make_plan("Agree", json.dumps([{"action": "click", "ref": 1}]), ["1. click Agree to terms #1"])
        before = len(self.invoke("browse_audit"))
        self.click("#allow")
        s = self.wait_state(lambda s: s["allow"] and not s["runDisabled"], "allowed, run enabled")
        self.assertEqual(s["dom"], "127.0.0.1")
        self.assertEqual(self.invoke("browse_allowlist"), ["127.0.0.1"])
        self.assertEqual(self.invoke("browse_current"), {"url": SIGNUP, "domain": "127.0.0.1", "act_allowed": True})
        self.click("#allow")
        self.wait_state(lambda s: not s["allow"] and s["runDisabled"], "revoked, run disabled")
        self.assertEqual(self.invoke("browse_allowlist"), [])
        self.assertEqual([(e["action"], e["url"]) for e in self.invoke("browse_audit")[before:]],
                         [("allow-acting", "127.0.0.1"), ("revoke-acting", "127.0.0.1")])

    def test_8_approved_plan_runs_in_order_with_pauses(self):
        self.open_site(SIGNUP)
        self.open_act()
        steps = [
            {"action": "fill", "ref": 0, "value": "ada@example.com", "why": "your address"},
            {"action": "click", "ref": 1, "why": "accept the terms"},
            {"action": "submit", "ref": 2, "why": "send the form"},
            {"action": "click", "ref": 4, "why": "leave the page"},
        ]
        shown = ['1. fill Email address #0 = "ada@example.com" — your address',
                 "2. click Agree to terms #1 — accept the terms",
                 "3. submit Subscribe #2 — send the form",
                 "4. click Leave #4 — leave the page"]
        self.make_plan("Subscribe me with ada@example.com", json.dumps(steps), shown)
        if not self.state()["allow"]:
            self.click("#allow")
        self.wait_state(lambda s: s["allow"] and not s["runDisabled"], "ready to run")
        self.app.eval("browser", "document.getElementById('activity').open = true; return null")
        self.shoot_page("browser-page-plan")

        self.click("#run")
        s = self.wait_state(lambda s: s["runDisabled"] and s["planDisabled"], "running", timeout=5)
        s = self.wait_state(lambda s: all(t.endswith(" ✓") for t in s["steps"]) and not s["planDisabled"]
                            and ["act:click#4", SIGNUP] in [[a, w.split("  ·  ")[0]] for a, w, _ in s["audit"]]
                            and not s["runDisabled"], "all steps done")
        self.assertEqual(s["steps"], [t + " ✓" for t in shown])
        self.assertEqual(s["done"], [True] * 4, "done steps have an oxblood border")

        site = self.site()
        self.assertEqual(site["events"], ["fill:ada@example.com", "agree", "submit:ada@example.com"])
        gaps = [b - a for a, b in zip(site["times"], site["times"][1:])]
        self.assertTrue(all(g >= 400 for g in gaps), gaps)
        self.assertEqual((site["email"], site["status"], site["href"]),
                         ("ada@example.com", "Subscribed: ada@example.com", SIGNUP), "about:blank was refused")

        rows = [(a, w.split("  ·  ")[0], c) for a, w, c in s["audit"]]
        acts = [r for r in rows if r[0].startswith("act:")]
        self.assertEqual(acts[:4], [("act:click#4", SIGNUP, "muted"), ("act:submit#2", SIGNUP, "muted"),
                                    ("act:click#1", SIGNUP, "muted"), ("act:fill#0", SIGNUP, "muted")])
        self.assertIn(("blocked", "about:blank", "oxblood"), rows[:6])
        self.assertLessEqual(len(rows), 60)
        self.shoot_page("browser-page-after-run")

    def test_9_a_run_stops_at_the_first_step_refused_by_the_gate(self):
        cases = [
            # The user follows a link in the view to another domain after planning:
            # the page does not know, but the first step is refused.
            ("user moved", [{"action": "fill", "ref": 0, "value": "bob@example.com"},
                            {"action": "submit", "ref": 2}], 0),
            # The plan itself moves to another domain: the gate follows it.
            ("plan moved", [{"action": "click", "ref": 3, "why": "see the offer"},
                            {"action": "fill", "ref": 0, "value": "bob@example.com"},
                            {"action": "submit", "ref": 2}], 1),
        ]
        refusal = " ⚠ " + NOT_ENABLED.format("localhost")
        for name, steps, refused in cases:
            with self.subTest(name):
                self.open_site(SIGNUP)
                self.open_act()
                self.reply(json.dumps(steps))
                self.enter("cmd", "Subscribe bob")
                s = self.wait_state(lambda s: len(s["steps"]) == len(steps) and not s["planDisabled"], "planned")
                shown = s["steps"]
                if not s["allow"]:
                    self.click("#allow")
                self.wait_state(lambda s: s["allow"] and not s["runDisabled"], "allowed")
                if refused == 0:
                    self.app.eval("browser-view", "window.__stale = true;"
                                  " document.getElementById('partner').click(); return null")
                    self.wait_view(PARTNER)
                acts_before = len(self.invoke("browse_audit"))

                self.click("#run")
                s = self.wait_state(lambda s: s["steps"][refused].endswith(refusal) and not s["planDisabled"]
                                    and s["dom"] == "localhost" and s["audit"][:1]
                                    and s["audit"][0][0] == "act-blocked", "refused")
                self.assertEqual(s["steps"], [t + " ✓" for t in shown[:refused]] + [shown[refused] + refusal]
                                 + shown[refused + 1:], "later steps keep no mark")
                self.assertEqual(s["done"], [True] * refused + [False] * (len(steps) - refused))
                if refused:
                    self.wait_view(PARTNER)
                site = self.site()
                self.assertEqual((site["href"], site["events"], site["email"], site["status"]),
                                 (PARTNER, [], "", "Not subscribed"), "the other site was not touched")
                # After the run the act section names the site shown now.
                self.assertEqual((s["dom"], s["allow"], s["runDisabled"]), ("localhost", False, True))
                self.assertEqual(self.invoke("browse_allowlist"), ["127.0.0.1"])
                log = [(e["action"], e["url"]) for e in self.invoke("browse_audit")[acts_before:]]
                self.assertEqual([e for e in log if e[0].startswith("act")],
                                 [("act:click#3", SIGNUP)] * refused + [("act-blocked", PARTNER)])
                self.assertEqual(s["audit"][0][0], "act-blocked")
                self.assertTrue(s["audit"][0][1].startswith(PARTNER + "  ·  "))
                self.assertEqual(s["audit"][0][2], "muted", "only navigation blocks are in oxblood")
        self.shoot_page("browser-page-refused")


if __name__ == "__main__":
    unittest.main()
