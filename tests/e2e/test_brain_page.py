"""The Brain page in the real program: the folder chosen in the real GTK folder
dialog, the note list, creating, editing and saving notes, the native confirm
before unsaved edits are dropped, a notes chat through the fake CLI that edits
the vault without overwriting what the user has not saved, and a chat with no
Claude Code installed."""
import json
import os
import shutil
import tempfile
import time
import unittest

from orvane import AppTestCase, ScriptedCli, comm, descendants, path_without_claude, wait_until


STATE = """
  const $ = (id) => document.getElementById(id);
  return {
    status: $('status').textContent,
    setup: !$('setup').hidden, app: !$('app').hidden, setupErr: $('setup-err').textContent,
    vpath: $('vpath').textContent, vpathTitle: $('vpath').title,
    rows: [...$('files').children].map((r) => r.classList.contains('file')
      ? [r.querySelector('.n').textContent, r.querySelector('.m').textContent, r.classList.contains('active')]
      : [r.className, r.textContent]),
    fname: $('fname').textContent, saved: $('saved').textContent, saveDisabled: $('save').disabled,
    editor: $('editor').value, editorDisabled: $('editor').disabled,
    focus: document.activeElement ? document.activeElement.id : null,
    newShown: !$('new').hidden, newnameShown: !$('newname').hidden, newname: $('newname').value,
    chat: [...$('chatlog').children].map((e) => [e.className, e.textContent]),
    chatShown: !$('chatlog').hidden, ask: $('ask').value, sendDisabled: $('send').disabled,
    notice: $('ondisk').hidden ? null : $('ondisk-text').textContent,
    diskShown: !$('diskpane').hidden, diskText: $('disktext').value,
  };"""

NOTICE = "This note changed on disk while you were editing."


def write_note(path, text, age_secs):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    when = time.time() - age_secs
    os.utime(path, (when, when))


class BrainPage(AppTestCase):
    """The program with the Brain window open, and how a test works its page."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            assert cls.app.invoke("main", "ui_open_brain") == {"ok": True, "value": None}
            cls.app.wait_loaded("brain", "orvaneos://localhost/")
        except Exception:
            cls.tearDownClass()
            raise

    def state(self):
        return self.app.eval("brain", STATE)

    def wait_state(self, predicate, what, timeout=20):
        try:
            return wait_until(lambda: (lambda s: s if predicate(s) else None)(self.state()), timeout, 0.1, what)
        except AssertionError:
            self.screenshot("brain-failed-" + what.replace(" ", "-"))
            raise

    def click(self, selector):
        # Later, so that a confirm() or alert() the click raises never blocks the call.
        self.app.eval("brain", "setTimeout(() => document.querySelector(%s).click(), 100); return null"
                      % json.dumps(selector))

    def activate(self):
        ids = self.display.xdotool("search", "--name", "^OrvaneOS Brain$").split()
        self.display.xdotool("windowactivate", "--sync", ids[-1], check=False)
        wait_until(lambda: self.app.window("brain")["focused"], what="brain focused")

    def type_into(self, element_id, text, *keys):
        self.activate()
        self.app.eval("brain", "document.getElementById(%s).focus(); return null" % json.dumps(element_id))
        if text:
            self.display.xdotool("type", "--delay", "15", text)
        for key in keys:
            self.display.xdotool("key", "--clearmodifiers", key)


class BrainPageTest(ScriptedCli, BrainPage):
    @classmethod
    def prepare(cls):
        cls.vault = os.path.realpath(os.path.join(cls.work, "My Vault"))
        write_note(os.path.join(cls.vault, "old.md"), "# Old\n\nfrom before\n", 3 * 86400)
        write_note(os.path.join(cls.vault, "Daily", "today.md"), "# Today\n", 120)
        write_note(os.path.join(cls.vault, "recent.md"), "# Recent\n", 60)
        # Two folders with different first letters: the dialog's path entry then
        # has no single folder to complete the typed path with.
        write_note(os.path.join(cls.vault, "Projects", "plan.md"), "# Plan\n", 7 * 86400)
        return {}

    def setUp(self):
        # A test may close the window (its chat runs on without it).
        if "brain" not in self.app.windows():
            assert self.app.invoke("main", "ui_open_brain") == {"ok": True, "value": None}
            self.app.wait_loaded("brain", "orvaneos://localhost/")

    # ---- helpers ----

    def click_row(self, name):
        self.app.eval("brain", """
          const row = [...document.querySelectorAll('#files .file')]
            .find((r) => r.querySelector('.n').textContent === %s);
          setTimeout(() => row.click(), 100);
          return null;""" % json.dumps(name))

    def boxes(self):
        return self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS$", check=False).split()

    def answer_box(self, before, key, shot=None):
        """Waits for a new native message box, then answers it with a key."""
        def fresh():
            ids = [i for i in self.boxes() if i not in before]
            return ids[-1] if ids else None
        box = wait_until(fresh, what="message box")
        if shot:
            self.screenshot(shot)
        self.display.xdotool("windowactivate", "--sync", box, check=False)
        self.display.xdotool("key", "--clearmodifiers", key)
        wait_until(lambda: box not in self.boxes(), what="message box closed")

    def chat_script(self, body):
        with open(self.script, "w") as f:
            f.write(body)

    def note_text(self, rel):
        with open(os.path.join(self.vault, rel)) as f:
            return f.read()

    # ---- tests ----

    def test_1_folder_chosen_in_the_folder_dialog(self):
        s = self.wait_state(lambda s: s["setup"], "setup panel")
        self.assertEqual((s["app"], s["status"], s["setupErr"]), (False, "ready · your subscription", ""))
        self.screenshot("brain-setup")

        self.click("#pick")
        dialog = wait_until(lambda: self.display.xdotool("search", "--onlyvisible", "--name",
                                                         "^Choose your vault folder$", check=False).split(),
                            what="folder dialog")[-1]
        # The dialog opens on recent files, where a typed location is not taken:
        # go home first, then type the folder's path.
        self.display.xdotool("windowactivate", "--sync", dialog, check=False)
        self.display.xdotool("key", "--clearmodifiers", "alt+Home")
        self.display.xdotool("key", "--clearmodifiers", "ctrl+l")
        self.display.xdotool("type", "--delay", "15", self.vault + "/")
        self.screenshot("brain-folder-dialog")
        self.display.xdotool("key", "--clearmodifiers", "Return")

        s = self.wait_state(lambda s: s["app"] and s["rows"], "vault view")
        self.assertFalse(s["setup"])
        self.assertEqual((s["vpath"], s["vpathTitle"]), (self.vault, self.vault))
        with open(os.path.join(self.app.home, ".config", "com.orvaneos.desktop", "vault.json")) as f:
            self.assertEqual(json.load(f), {"path": self.vault})
        # Newest first; a note in a folder shows its path, others their time or date.
        self.assertEqual([r[0] for r in s["rows"]], ["recent.md", "today.md", "old.md", "plan.md"])
        self.assertRegex(s["rows"][0][1], r"^\d{1,2}:\d{2}")
        self.assertEqual(s["rows"][1][1], "Daily/today.md")
        self.assertNotRegex(s["rows"][2][1], r":")
        self.assertIn(str(time.localtime(time.time() - 3 * 86400).tm_mday), s["rows"][2][1])
        self.assertEqual((s["fname"], s["editorDisabled"], s["saveDisabled"]), ("No note open", True, True))

    def test_2_new_note_edit_and_save(self):
        self.wait_state(lambda s: s["app"], "vault view")
        self.click("#new")
        self.wait_state(lambda s: s["newnameShown"] and not s["newShown"] and s["focus"] == "newname", "name field")
        self.type_into("newname", "Idea", "Return")
        s = self.wait_state(lambda s: s["fname"] == "Idea.md", "new note open")
        self.assertEqual(self.note_text("Idea.md"), "# Idea\n\n")
        self.assertEqual((s["editor"], s["editorDisabled"], s["focus"]), ("# Idea\n\n", False, "editor"))
        self.assertEqual((s["newShown"], s["newnameShown"], s["newname"]), (True, False, ""))
        self.assertEqual(s["rows"][0][0], "Idea.md")
        self.assertEqual([r[0] for r in s["rows"] if r[2]], ["Idea.md"])

        self.type_into("editor", "", "ctrl+End")
        self.display.xdotool("type", "--delay", "15", "Some thought")
        # Keys reach the page a little after xdotool returns: save what was typed.
        s = self.wait_state(lambda s: s["editor"] == "# Idea\n\nSome thought", "typed text")
        self.assertEqual(s["saved"], "unsaved")
        self.assertFalse(s["saveDisabled"])
        self.click("#save")
        s = self.wait_state(lambda s: s["saved"] == "saved", "saved")
        self.assertTrue(s["saveDisabled"])
        self.assertEqual(self.note_text("Idea.md"), "# Idea\n\nSome thought")
        self.display.xdotool("type", "--delay", "15", "!")
        s = self.wait_state(lambda s: s["saved"] == "unsaved", "unsaved again")
        self.screenshot("brain-note-unsaved")

    def test_3_unsaved_edits_ask_before_another_note_opens(self):
        s = self.wait_state(lambda s: s["fname"] == "Idea.md" and s["saved"] == "unsaved", "unsaved Idea.md")
        edited = s["editor"]
        for key, opened in (("Escape", "Idea.md"), ("Return", "old.md")):
            before = self.boxes()
            self.click_row("old.md")
            self.answer_box(before, key, shot="brain-discard-confirm" if key == "Escape" else None)
            if key == "Escape":
                time.sleep(0.3)  # nothing should change: give a wrong open the time to land
            s = self.wait_state(lambda s: s["fname"] == opened, opened)
            if key == "Escape":
                self.assertEqual((s["editor"], s["saved"], s["saveDisabled"]), (edited, "unsaved", False))
                self.assertEqual([r[0] for r in s["rows"] if r[2]], ["Idea.md"])
            else:
                self.assertEqual((s["editor"], s["saved"], s["saveDisabled"]), ("# Old\n\nfrom before\n", "", True))
                self.assertEqual([r[0] for r in s["rows"] if r[2]], ["old.md"])
        self.assertEqual(self.note_text("Idea.md"), "# Idea\n\nSome thought")

    def test_4_existing_name_is_refused_in_a_box_and_kept(self):
        self.wait_state(lambda s: s["app"], "vault view")
        self.click("#new")
        self.wait_state(lambda s: s["newnameShown"], "name field")
        before = self.boxes()
        self.type_into("newname", "Idea", "Return")
        self.answer_box(before, "Return")
        s = self.wait_state(lambda s: s["newnameShown"], "name field still open")
        self.assertEqual(s["newname"], "Idea")
        self.assertEqual(self.note_text("Idea.md"), "# Idea\n\nSome thought")
        self.type_into("newname", "", "Escape")
        s = self.wait_state(lambda s: s["newShown"] and not s["newnameShown"], "name field closed")
        self.assertEqual(s["newname"], "")

    def test_5_chat_edits_the_open_note(self):
        self.wait_state(lambda s: s["app"], "vault view")
        self.click_row("Idea.md")
        self.wait_state(lambda s: s["fname"] == "Idea.md", "Idea.md open")
        # Relative paths: the run only reaches the notes when it works in the vault.
        self.chat_script("""
printf '# Idea\\n\\nEdited by Pim\\n' > Idea.md
printf '# Captured\\n' > Captured.md
cat <<'STREAM'
{"type":"system","subtype":"init","session_id":"vs-1"}
{"type":"assistant","session_id":"vs-1","message":{"content":[{"type":"text","text":"Updating <b>Idea</b>"},{"type":"tool_use","name":"Edit","input":{"file_path":"Idea.md"}},{"type":"text","text":"Done."}]}}
{"type":"result","is_error":false,"result":"Done.","session_id":"vs-1"}
STREAM
""")
        self.type_into("ask", "Tidy my idea", "Return")
        s = self.wait_state(lambda s: s["chat"] and not s["sendDisabled"] and s["editor"].endswith("Pim\n"),
                            "chat finished")
        self.assertEqual(s["chat"], [["msg me", "Tidy my idea"], ["msg pim", "Updating <b>Idea</b>"],
                                     ["tool", "🛠 Edit"], ["msg pim", "Done."]])
        self.assertEqual((s["editor"], s["saveDisabled"], s["ask"]), ("# Idea\n\nEdited by Pim\n", True, ""))
        self.assertIn("Captured.md", [r[0] for r in s["rows"]])
        self.assertEqual([r[0] for r in s["rows"] if r[2]], ["Idea.md"])
        with open(os.path.join(self.record, "cwd")) as f:
            self.assertEqual(f.read(), self.vault)
        with open(os.path.join(self.record, "stdin")) as f:
            self.assertEqual(f.read(), "Tidy my idea")
        self.screenshot("brain-chat")

        # A second message resumes the session; while it runs, Enter does nothing.
        self.chat_script("""
sleep 1.5
echo '{"type":"result","is_error":true,"result":"Boom","session_id":"vs-2"}'
""")
        self.type_into("ask", "Again", "Return")
        self.wait_state(lambda s: s["sendDisabled"] and s["chat"][-1] == ["msg pim", "working…"], "working")
        self.type_into("ask", "Third", "Return")
        s = self.wait_state(lambda s: not s["sendDisabled"], "second chat finished")
        self.assertEqual(s["chat"][4:], [["msg me", "Again"], ["msg pim", "⚠ Boom"]])
        self.assertEqual(s["ask"], "Third")
        with open(os.path.join(self.record, "argv"), "rb") as f:
            args = f.read().decode().split("\0")[:-1]
        self.assertEqual(args[args.index("--resume") + 1], "vs-1")
        self.assertEqual(args[args.index("--add-dir") + 1], self.vault)
        self.assertEqual(args[args.index("--model") + 1], "sonnet")

    def test_6_closing_the_window_lets_a_chat_finish_its_edits(self):
        self.wait_state(lambda s: s["app"], "vault view")
        go = os.path.join(self.work, "go")
        # One edit, then the next only once the window is gone.
        self.chat_script("""
printf '# Slow\\n\\nfirst\\n' > Slow.md
echo '{"type":"system","subtype":"init","session_id":"vs-slow"}'
while [ ! -e %s ]; do sleep 0.05; done
printf '# Slow\\n\\nfirst\\nsecond\\n' > Slow.md
echo '{"type":"result","is_error":false,"result":"Done.","session_id":"vs-slow"}'
""" % json.dumps(go))
        self.type_into("ask", "Two edits", "Return")
        wait_until(lambda: os.path.exists(os.path.join(self.vault, "Slow.md")), what="the first edit")
        cli = [pid for pid in descendants(self.app.proc.pid) if comm(pid) in ("claude", "bash")]
        self.assertTrue(cli)
        self.app.request(op="close", label="brain")
        wait_until(lambda: "brain" not in self.app.windows(), what="brain closed")
        open(go, "w").close()
        wait_until(lambda: self.note_text("Slow.md") == "# Slow\n\nfirst\nsecond\n", what="the second edit")
        wait_until(lambda: not set(cli) & set(descendants(self.app.proc.pid)), what="the chat ended and reaped")
        self.assertIsNone(self.app.proc.poll())

    def test_7_a_vault_with_link_loops_lists_at_once(self):
        notes = sorted(os.path.relpath(os.path.join(d, n), self.vault)
                       for d, _, names in os.walk(self.vault) for n in names if n.endswith(".md"))
        links = [os.path.join(self.vault, "loop%d" % i) for i in range(6)]
        links.append(os.path.join(self.vault, "Daily", "up"))
        for link in links[:-1]:
            os.symlink(".", link)
        os.symlink("..", links[-1])
        try:
            # The listing runs on the UI thread: a walk that never ends freezes
            # every window, so a generous bound tells the hang apart.
            answer = self.app.eval("brain", "try { return {ok: true, value: await window.__ORVANE__.invoke("
                                   "'vault_list', {})}; } catch (e) { return {ok: false, error: String(e)}; }",
                                   timeout=10)
            self.assertTrue(answer["ok"], answer)
            self.assertEqual(sorted(e["rel"] for e in answer["value"]), notes)
        finally:
            for link in links:
                os.remove(link)

    def test_8_an_unsaved_edit_survives_a_chat_that_rewrote_the_note(self):
        self.wait_state(lambda s: s["app"], "vault view")
        self.click_row("Idea.md")
        s = self.wait_state(lambda s: s["fname"] == "Idea.md" and not s["editorDisabled"], "Idea.md open")
        before = s["editor"]
        self.type_into("editor", "", "ctrl+End")
        self.display.xdotool("type", "--delay", "15", "Mine")
        mine = before + "Mine"
        self.wait_state(lambda s: s["editor"] == mine and s["saved"] == "unsaved", "typed text")

        self.chat_script("""
printf '# Idea\\n\\nRewritten by Pim\\n' > Idea.md
echo '{"type":"result","is_error":false,"result":"Done.","session_id":"vs-3"}'
""")
        self.type_into("ask", "Rewrite my idea", "Return")
        s = self.wait_state(lambda s: s["notice"] and not s["sendDisabled"], "the notice")
        self.assertEqual(s["notice"], NOTICE)
        self.assertEqual((s["editor"], s["saved"], s["saveDisabled"]), (mine, "unsaved", False))
        self.assertEqual(self.note_text("Idea.md"), "# Idea\n\nRewritten by Pim\n")
        self.assertFalse(s["diskShown"])
        self.screenshot("brain-changed-on-disk")

        self.click("#disk-show")
        s = self.wait_state(lambda s: s["diskShown"], "the disk version shown")
        self.assertEqual(s["diskText"], "# Idea\n\nRewritten by Pim\n")
        self.assertEqual(s["editor"], mine)
        self.screenshot("brain-disk-version")

        self.click("#use-disk")
        s = self.wait_state(lambda s: not s["notice"], "the disk version taken")
        self.assertEqual((s["editor"], s["saved"], s["saveDisabled"], s["diskShown"]),
                         ("# Idea\n\nRewritten by Pim\n", "", True, False))
        self.assertEqual(s["focus"], "editor")
        self.assertEqual(self.note_text("Idea.md"), "# Idea\n\nRewritten by Pim\n")

    def test_9_a_chat_that_ends_without_a_word_says_so(self):
        self.wait_state(lambda s: s["app"], "vault view")
        self.chat_script("true\n")
        start = len(self.state()["chat"])
        self.type_into("ask", "Hello?", "Return")
        s = self.wait_state(lambda s: len(s["chat"]) == start + 2 and not s["sendDisabled"], "chat finished")
        self.assertEqual(s["chat"][start:], [["msg me", "Hello?"],
                                             ["msg pim", "⚠ The chat ended without an answer."]])
        self.assertEqual(s["status"], "ready · your subscription")


class NoClaudeBrainPageTest(BrainPage):
    """No Claude Code on PATH: a chat ends with nothing from it."""

    @classmethod
    def setUpClass(cls):
        cls.vault = tempfile.mkdtemp(prefix="orvane-vault-")
        write_note(os.path.join(cls.vault, "inbox.md"), "# Inbox\n", 60)
        cls.extra_env = {"PATH": path_without_claude()}
        try:
            super().setUpClass()
        except Exception:
            shutil.rmtree(cls.vault, ignore_errors=True)
            raise
        try:
            assert cls.app.invoke("brain", "vault_set_path", {"path": cls.vault})["ok"]
            cls.app.load("brain", cls.app.window("brain")["uri"])
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.vault, ignore_errors=True)

    def test_a_chat_says_claude_code_is_not_installed(self):
        s = self.wait_state(lambda s: s["app"] and s["rows"], "vault view")
        self.assertEqual(s["status"], "Claude Code not found")
        self.type_into("ask", "Capture this", "Return")
        s = self.wait_state(lambda s: len(s["chat"]) == 2 and not s["sendDisabled"], "chat finished")
        self.assertEqual(s["chat"], [["msg me", "Capture this"],
                                     ["msg pim", "⚠ Claude Code is not installed. Install it and sign in, then ask "
                                                 "again."]])
        self.screenshot("brain-no-claude")


if __name__ == "__main__":
    unittest.main()
