"""The program's log file: the user's own, small however often a site calls,
and written only by the session's running instance."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import time

from orvane import App, BINARY, DevOperator, Display, DisplayTestCase, OPERATOR, wait_until

SITE = OPERATOR + "/t/browse/plain.html"
# What an older program may have left: a log just under the size that gets it
# emptied at start, open to everyone.
EARLIER = b"".join(b"%04d earlier line of an earlier run\n" % i for i in range(1110))  # 39960 bytes


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class LogFileTest(DisplayTestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.operator = DevOperator()
        home = tempfile.mkdtemp(prefix="orvane-home-")
        cls.logs = os.path.join(home, ".local", "share", "com.orvaneos.desktop", "logs")
        cls.file = os.path.join(cls.logs, "OrvaneOS.log")
        os.makedirs(cls.logs)
        with open(cls.file, "wb") as f:
            f.write(EARLIER)
        os.chmod(cls.logs, 0o755)
        os.chmod(cls.file, 0o644)
        try:
            # The program's own limit on calls logged one by one.
            cls.app = App(cls.display, {"ORVANE_TEST_CALLS_LOGGED": ""}, home=home)
            cls.app.wait_loaded("main", OPERATOR)
        except Exception:
            cls.operator.close()
            cls.display.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.operator.close()
        cls.display.close()

    def test_01_the_log_is_private_and_a_second_start_leaves_it_alone(self):
        self.assertEqual(mode(self.logs), 0o700)
        self.assertEqual(mode(self.file), 0o600)
        before = read_bytes(self.file)
        self.assertTrue(before.startswith(EARLIER), "a file under the limit is kept at start")
        self.assertGreater(len(before), 40000, "over the size a start empties")

        second = subprocess.run([BINARY, "--again"], env=self.app.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("handed over to it", second.stdout)
        wait_until(lambda: b"a second start handed over (1 arguments)" in read_bytes(self.file),
                   what="the instance's own line of the hand-over")
        after = read_bytes(self.file)
        self.assertEqual(after[:len(before)], before, "nothing cut, nothing rewritten")
        self.assertNotIn(b"handed over to it", after, "the second start's own lines stay out")
        self.assertEqual(after.count(b"[startup] OrvaneOS "), 1, "the running instance's start only")

    def test_02_a_site_calling_browse_report_in_a_loop_adds_a_few_lines(self):
        self.assertEqual(self.app.invoke("main", "ui_open_browser"), {"ok": True, "value": None})
        self.app.wait_loaded("browser", "orvaneos://localhost/")
        self.assertEqual(self.app.invoke("browser", "browse_open", {"url": SITE}), {"ok": True, "value": None})
        wait_until(lambda: self.app.try_eval("browser-view", "return location.href === %s && document.readyState"
                                             " === 'complete' && !!window.__ORVANE__" % json.dumps(SITE)),
                   what="the site in the browsing view")
        calls = 20000
        size_before = os.path.getsize(self.file)
        started = time.monotonic()
        answered = self.app.eval("browser-view", """
            let ok = 0;
            for (let i = 0; i < %d; i++) {
              if ((await window.__ORVANE__.invoke('browse_report', {payload: {nonce: 'x-' + i, kind: 'text'}}))
                  === null) ok++;
            }
            return ok;""" % calls, timeout=300)
        elapsed = time.monotonic() - started
        self.assertEqual(answered, calls)
        # The count of the last calls is written when their window ends, at
        # the next call of the same kind after it; the size counts it in.
        time.sleep(10.5)
        self.assertEqual(self.app.invoke("browser-view", "browse_report", {"payload": 0}),
                         {"ok": True, "value": None})
        text = read_bytes(self.file).decode()
        grown = os.path.getsize(self.file) - size_before
        counted = sum(int(line.split(": ")[1].split(" ")[0]) for line in text.splitlines()
                      if "] calls of browse_report from browser-view: " in line)
        one_by_one = text.count("[dispatch] call browse_report from browser-view")
        print(f"\n{calls} browse_report calls in {elapsed:.1f} s: the log grew by {grown} bytes "
              f"({one_by_one} calls logged one by one, {counted} counted)", file=sys.stderr)
        self.assertIn(one_by_one + counted, (calls, calls + 1))  # the last call may still be counted
        self.assertLess(grown, 20000)


if __name__ == "__main__":
    import unittest
    unittest.main()
