"""The terminal window: a real login shell in a pseudo terminal, driven through
the page's emulator with real keystrokes."""
import json
import os
import re
import time
import unittest
from datetime import datetime

from orvane import AppTestCase, wait_until

EXIT_LINE = "— shell exited — click ⟳ restart —"

# The shell starts the way a console host does: it asks where the cursor is and
# waits for the answer before its first prompt. The answer comes from the
# emulator through the page's input path, so a page that forwards input only
# after term_open has returned leaves the shell without it.
BASH_PROFILE = r"""
if IFS='[;' read -rs -t 5 -d R -p $'\e[6n' _ row col; then
  echo "cursor answered $row;$col"
else
  echo "cursor query unanswered"
fi
PS1='orv$ '
unset PROMPT_COMMAND
"""

# A paste as the engine delivers one from the clipboard: the emulator's own
# paste handling turns it into input.
PASTE_JS = """
  const text = %s;
  const data = new DataTransfer();
  data.setData('text/plain', text);
  document.querySelector('#term textarea').dispatchEvent(
    new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
  return text.length;"""

# 200 KB of ordinary lines, each of which would print "pasted-<n>" if the shell
# ran it, and a last line that says where the paste ends.
LONG_PASTE = "".join(f"echo pasted-{i:05d}\n" for i in range(11400)) + "echo paste-end\n"

ROWS_JS = """
  return [...document.querySelectorAll('#term .xterm-rows > div')]
    .map((d) => d.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, ''));
"""


def processes_with(argv):
    """Pids whose command line is exactly argv."""
    want = "\0".join(argv) + "\0"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline") as f:
                if f.read() == want:
                    found.append(int(pid))
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class TerminalTest(AppTestCase):
    extra_env = {"SHELL": "/bin/bash"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.app.home, ".bash_profile"), "w") as f:
            f.write(BASH_PROFILE)

    # ---- helpers -------------------------------------------------------------

    def rows(self):
        return self.app.eval("terminal", ROWS_JS)

    def screen(self):
        return "\n".join(self.rows())

    def wait_screen(self, pattern, what=None, timeout=15):
        regex = re.compile(pattern, re.M)
        return wait_until(lambda: regex.search(self.screen()), timeout, 0.1, what or pattern)

    def open_terminal(self):
        if "terminal" not in self.app.windows():
            self.assertEqual(self.app.invoke("main", "ui_open_terminal"), {"ok": True, "value": None})
        self.app.wait_loaded("terminal", "orvaneos://localhost/terminal.html")
        self.wait_screen(r"^orv\$", "first prompt")

    def open_fresh_terminal(self):
        """The terminal with a new shell in a reset emulator, whatever an
        earlier test left in either."""
        if "terminal" in self.app.windows():
            self.app.wait_loaded("terminal", "orvaneos://localhost/terminal.html")
            self.restart()
        self.open_terminal()

    def xid(self):
        ids = self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS Terminal$", check=False).split()
        self.assertTrue(ids, "no terminal window on the display")
        return ids[-1]

    def focus(self):
        self.display.xdotool("windowactivate", "--sync", self.xid(), check=False)
        wait_until(lambda: self.app.window("terminal")["focused"], what="terminal focused")

    def type_line(self, text):
        """Real keystrokes into the focused terminal window."""
        self.focus()
        self.display.xdotool("type", "--delay", "8", text)
        self.display.xdotool("key", "Return")

    def paste(self, text_js):
        """Pastes the text the JavaScript expression gives into the emulator."""
        return self.app.eval("terminal", PASTE_JS % text_js)

    def start_sleep(self, seconds):
        """`sleep` in the foreground: a program that reads none of its input."""
        self.type_line(f"sleep {seconds}")
        return wait_until(lambda: processes_with(["sleep", str(seconds)]), what="sleep")[0]

    def run_line(self, command, expect, what=None):
        """Types a command and waits for a pattern in its output."""
        self.type_line(command)
        return self.wait_screen(expect, what or command)

    def calls(self, name):
        return self.app.output().count(f"call {name} from terminal ")

    def shell_pid(self):
        marker = self.run_line("echo shell-pid=$$", r"^shell-pid=(\d+)$")
        return int(marker.group(1))

    def restart(self):
        self.app.eval("terminal", "document.getElementById('restart').click(); return null")

    # ---- tests ---------------------------------------------------------------

    def test_01_first_prompt_needs_no_keystroke(self):
        self.open_terminal()
        screen = self.screen()
        self.assertRegex(screen, r"(?m)^cursor answered \d+;\d+$")
        self.assertEqual(self.calls("term_write"), 1, "only the cursor answer went to the shell")
        self.assertEqual(self.calls("term_open"), 1)
        self.assertTrue(self.app.window("terminal")["focused"])
        self.assertEqual(self.app.eval("terminal", "return document.title"), "OrvaneOS Terminal")

    def test_02_typed_input_runs_and_utf8_arrives_whole(self):
        self.open_terminal()
        self.run_line("echo $((6*7))-answer", r"^42-answer$")
        # 12 kB of two- and three-byte characters in one write: the reads cut
        # it where they happen to, mostly inside a character.
        self.run_line("clear; python3 -c 'import os; os.write(1, (\"\\u00e9\\u2192\\u2713\" * 1500"
                      " + \" done\\n\").encode())'", r"é→✓ done$", "multi-byte output")
        body = "".join(r for r in self.rows() if "✓" in r and "python3" not in r)
        self.assertRegex(body, r"^(?:✓|→✓)?(?:é→✓){20,} done$")
        # The page decodes across events whatever the cut.
        self.app.eval("terminal", """
          const bytes = [...new TextEncoder().encode('\\r\\nsplit: é→✓\\r\\n')];
          for (let i = 0; i < bytes.length; i++)
            await __ORVANE__.invoke('event:emit', {event: 'terminal://data', payload: [bytes[i]]});
          return null;""")
        self.wait_screen(r"^split: é→✓$", "bytes one per event")

    def test_03_exit_line_then_keystrokes_go_nowhere_then_restart(self):
        self.open_terminal()
        self.run_line("echo before-exit", r"^before-exit$")
        old_pid = self.shell_pid()
        self.type_line("exit")
        self.wait_screen("^" + re.escape(EXIT_LINE) + "$", "exit line")
        colour = self.app.eval("terminal", """
          const span = [...document.querySelectorAll('#term .xterm-rows span')]
            .find((s) => s.textContent.includes('shell exited'));
          return span ? getComputedStyle(span).color : null;""")
        self.assertEqual(colour, "rgb(150, 140, 128)")
        wait_until(lambda: not alive(old_pid), what="shell ended")

        writes = self.calls("term_write")
        self.type_line("echo after-exit")
        time.sleep(0.6)
        self.assertEqual(self.calls("term_write"), writes, "keystrokes reached the native side after exit")
        self.assertNotIn("after-exit", self.screen())

        opens = self.calls("term_open")
        self.restart()
        self.wait_screen(r"^orv\$", "prompt after restart")
        self.assertEqual(self.calls("term_open"), opens + 1)
        self.assertNotIn("before-exit", self.screen(), "restart did not clear the emulator")
        self.assertNotIn(EXIT_LINE, self.screen())
        self.run_line("echo after-restart", r"^after-restart$")

    def test_04_restart_while_running_ends_the_old_tree_silently(self):
        self.open_terminal()
        old_pid = self.shell_pid()
        self.run_line("sleep 34567 & echo bg-started", r"^bg-started$")
        wait_until(lambda: processes_with(["sleep", "34567"]), what="background sleep")
        self.restart()
        self.wait_screen(r"^orv\$", "prompt after restart")
        wait_until(lambda: not processes_with(["sleep", "34567"]) and not alive(old_pid), what="old tree ended")
        self.assertNotIn("bg-started", self.screen())
        # The replaced session's end is never announced over the new one.
        time.sleep(1.0)
        self.assertNotIn(EXIT_LINE, self.screen())
        new_pid = self.shell_pid()
        self.assertNotEqual(new_pid, old_pid)
        self.assertTrue(alive(new_pid))

    probes = 0

    def grid_and_console(self):
        """(rows, cols) of the emulator's grid and the shell's `stty size`."""
        TerminalTest.probes += 1
        tag = f"probe-{self.probes}"
        self.type_line(f"clear; echo {tag} $(stty size); printf 'x%.0s' $(seq 400); echo")
        match = self.wait_screen(rf"^{tag} (\d+) (\d+)$\n(?:x+\n)*x+\n", "stty size and a wrapped line")
        console = (int(match.group(1)), int(match.group(2)))
        widest = max(len(r) for r in self.rows() if r and set(r) == {"x"})
        grid = (len(self.rows()), widest)
        return grid, console

    def grid_overflow(self):
        """Pixels by which the character grid passes the emulator area's padding (bottom, right)."""
        return self.app.eval("terminal", """
          const box = document.getElementById('term').getBoundingClientRect();
          const screen = document.querySelector('#term .xterm-screen').getBoundingClientRect();
          return [Math.max(0, Math.round(screen.bottom - (box.bottom - 6))),
                  Math.max(0, Math.round(screen.right - (box.right - 12 - 10)))];""")

    def resize_calls(self):
        """Times (ms since the epoch) at which term_resize reached the native side."""
        stamps = re.findall(r"^(\S+) TRACE \[dispatch\] call term_resize from terminal ", self.app.output(), re.M)
        return [datetime.fromisoformat(s.replace("Z", "+00:00")).timestamp() * 1000 for s in stamps]

    def settled_resize_calls(self, before):
        wait_until(lambda: len(self.resize_calls()) > before, what="term_resize")
        time.sleep(0.6)
        return self.resize_calls()[before:]

    def test_05_window_resize_reaches_the_console_once(self):
        self.open_terminal()
        grid, console = self.grid_and_console()
        self.assertEqual(grid, console)
        self.assertEqual(self.grid_overflow(), [0, 0])
        before = len(self.resize_calls())
        win = self.xid()
        try:
            # The page sees the window's resize event and its size observer:
            # one change, one call.
            self.display.xdotool("windowsize", win, "700", "480")
            self.assertEqual(len(self.settled_resize_calls(before)), 1)
            new_grid, new_console = self.grid_and_console()
            self.assertEqual(new_grid, new_console)
            self.assertLess(new_console[0], console[0])
            self.assertLess(new_console[1], console[1])
            self.assertEqual(self.grid_overflow(), [0, 0])
        finally:
            self.display.xdotool("windowsize", win, "960", "620")
        self.settled_resize_calls(before + 1)
        self.assertEqual(self.grid_and_console()[1], console)

    def test_05b_a_burst_of_size_changes_gives_one_call_after_the_last(self):
        self.open_terminal()
        # The page's own layout changes five times, 20 ms apart (the window
        # manager and the engine deliver window sizes too slowly for a burst).
        # A second observer records when the page was told of each change: a
        # busy machine can stretch a gap past the debounce, and such a run says
        # nothing about the debounce, so it is tried again.
        self.app.eval("terminal", """
          window.__seen = [];
          const note = () => __seen.push(Date.now());
          new ResizeObserver(note).observe(document.getElementById('term'));
          window.addEventListener('resize', note);
          return null;""")
        for attempt in range(4):
            before = len(self.resize_calls())
            seen = self.app.eval("terminal", """
              await new Promise((r) => setTimeout(r, 300));
              window.__seen = [];
              const header = document.querySelector('header');
              const start = header.offsetHeight;
              for (let i = 1; i <= 5; i++) {
                header.style.height = (start + 19 * i) + 'px';
                await new Promise((r) => setTimeout(r, 20));
              }
              await new Promise((r) => setTimeout(r, 400));
              header.style.height = '';
              return __seen;""")
            calls = self.settled_resize_calls(before)
            gaps = [b - a for a, b in zip(seen, seen[1:])]
            if len(seen) >= 3 and max(gaps) < 45:
                break
            time.sleep(1)
        else:
            self.skipTest(f"the page never saw the changes close together: {seen}")
        # One call for the burst (70 ms after the last change it saw), one
        # for putting the header back.
        self.assertEqual(len(calls), 2, (seen, calls))
        self.assertGreaterEqual(calls[0] - seen[-1], 70 - 2)
        self.assertLess(calls[0] - seen[-1], 1000)
        self.assertEqual(*self.grid_and_console())

    def test_06_coloured_output_with_icons(self):
        self.open_terminal()
        self.type_line("clear; cd \"$(mktemp -d)\" && mkdir src docs && touch notes.md run.sh && chmod +x run.sh"
                       " && ln -s notes.md link && ls --color=always -l | tail -n +2")
        self.wait_screen(r"link -> notes\.md$", "ls")
        self.type_line(r"printf '\e[31mred \e[32mgreen \e[33myellow \e[34mblue \e[35mmagenta \e[36mcyan"
                       r" \e[1;97mbright\e[0m \e[38;2;217;106;96mtruecolor\e[0m\n'")
        self.wait_screen(r"^red green yellow blue magenta cyan bright truecolor$", "colours")
        self.type_line(r"printf '\e[44;97m \ue0b0 \uf07b src \e[0m\e[34m\ue0b0\e[0m \ue7a8 rust \uf113 git"
                       r" \uf015 home \u2714 ok\n'")
        self.wait_screen("\uf113 git", "icons")
        colours = self.app.eval("terminal", """
          const pick = (t) => [...document.querySelectorAll('#term .xterm-rows span')]
            .find((s) => s.textContent.trim() === t);
          return ['red', 'green', 'truecolor'].map((t) => pick(t) ? getComputedStyle(pick(t)).color : null);""")
        self.assertEqual(colours, ["rgb(192, 82, 74)", "rgb(125, 144, 97)", "rgb(217, 106, 96)"])
        font = self.app.eval("terminal", """
          return document.fonts.check("13px 'JBMono NF Bundled'", '\\ue0b0\\uf07b');""")
        self.assertTrue(font, "the bundled font is not loaded")
        time.sleep(0.3)
        self.screenshot("terminal-colours")

    def test_07_closing_the_window_ends_the_whole_tree(self):
        self.open_terminal()
        shell = self.shell_pid()
        self.run_line("sleep 12345 & echo bg-started", r"^bg-started$")
        self.type_line("sleep 23456")
        wait_until(lambda: processes_with(["sleep", "12345"]) and processes_with(["sleep", "23456"]),
                   what="both sleeps")
        tree = processes_with(["sleep", "12345"]) + processes_with(["sleep", "23456"]) + [shell]
        self.app.request(op="close", label="terminal")
        wait_until(lambda: "terminal" not in self.app.windows(), what="terminal closed")
        wait_until(lambda: not any(alive(p) for p in tree), timeout=10, what="shell tree ended")
        self.assertIsNone(self.app.proc.poll())

    def test_08_every_byte_value_reaches_listeners_as_written(self):
        self.open_terminal()
        written = bytes(range(256)) * 64  # 16 kB: more than one read, NUL included
        with open(os.path.join(self.app.home, "all-bytes"), "wb") as f:
            f.write(written)
        self.app.eval("terminal", """
          window.__raw = [];
          window.__kinds = new Set();
          await __ORVANE__.listen('terminal://data', ({payload}) => {
            __kinds.add(Object.prototype.toString.call(payload));
            for (const b of payload) __raw.push(b);
          });
          return null;""")
        # Without output processing the terminal passes every byte on as written.
        answer = self.app.invoke("terminal", "term_write",
                                 {"data": "stty -opost; echo BEGIN; cat ~/all-bytes; echo END; stty opost\r"})
        self.assertTrue(answer["ok"], answer)

        def collected():
            got = bytes(self.app.eval("terminal", "return __raw"))
            return got if b"END\n" in got else None

        raw = wait_until(collected, timeout=20, what="the bytes and the end marker")
        start = raw.index(b"BEGIN\n") + len(b"BEGIN\n")
        self.assertEqual(raw[start:start + len(written)], written)
        self.assertEqual(raw[start + len(written):start + len(written) + 4], b"END\n")
        self.assertEqual(self.app.eval("terminal", "return [...__kinds]"), ["[object Uint8Array]"])

    def test_09_a_paste_the_program_never_reads_holds_up_nothing(self):
        self.open_fresh_terminal()
        shell = self.shell_pid()
        sleeper = self.start_sleep(45678)
        writes = self.calls("term_write")
        self.assertEqual(self.paste(json.dumps(LONG_PASTE)), len(LONG_PASTE))
        wait_until(lambda: self.calls("term_write") > writes, what="the paste at the native side")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        # The answer came while the paste still waited: the program that reads
        # nothing runs yet, and the paste's end never reached the terminal,
        # which would have echoed it.
        self.assertTrue(alive(sleeper))
        self.assertNotIn("paste-end", self.screen())
        self.assertEqual(self.app.request(op="windows")["ok"], True)

        self.app.request(op="close", label="terminal")
        wait_until(lambda: "terminal" not in self.app.windows(), what="terminal closed")
        wait_until(lambda: not alive(sleeper) and not alive(shell), timeout=10, what="session ended")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})

    def test_10_ctrl_c_during_a_paste_drops_it_and_interrupts_the_program(self):
        self.open_fresh_terminal()
        sleeper = self.start_sleep(45679)
        self.paste(json.dumps(LONG_PASTE))
        self.focus()
        self.display.xdotool("key", "ctrl+c")
        wait_until(lambda: not alive(sleeper), what="sleep interrupted")
        self.run_line("echo after-$((6*7))", r"^after-42$")
        # The terminal echoed the lines it took before the interrupt; the shell
        # ran none of them.
        ran = [r for r in self.rows() if re.match(r"^pasted-\d+$", r)]
        self.assertEqual(ran, [])
        self.assertNotIn("paste-end", self.screen())

    def test_11_a_paste_beyond_the_limit_is_refused_whole(self):
        self.open_fresh_terminal()
        self.paste("'x'.repeat(5 * 1024 * 1024)")
        self.wait_screen(r"^input refused: it would make more than 4 MiB wait for the terminal's program to read it$",
                         "the refusal")
        # Nothing of it reached the shell, which goes on as before.
        self.run_line("echo still-$((6*7))", r"^still-42$")
        self.assertNotIn("xxxxxxxx", self.screen())


if __name__ == "__main__":
    unittest.main()
