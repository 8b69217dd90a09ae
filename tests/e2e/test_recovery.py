"""Windows that get their page back: the operator app's window while the app
is down or its certificate is refused, and every kind of window after its web
process is killed."""
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from orvane import (App, AppTestCase, DevOperator, Display, DisplayTestCase, OPERATOR, PORT, comm, descendants,
                    wait_until)

OFFLINE_JS = """
  const $ = (id) => document.getElementById(id);
  if (!$('retry')) return null;
  return {title: $('title').textContent, problem: $('problem').textContent, address: $('address').textContent,
          reasons: [...document.querySelectorAll('#reasons li')].map((li) => li.textContent),
          tools: document.querySelector('.tools').textContent, href: location.href,
          controls: [...document.querySelectorAll('button, a, input, form')].map((e) => e.id || e.tagName)};
"""

# Commands a document in `main` calls: one the operator app may call, and
# local-page ones it may not.
PROBE_COMMANDS = ("healthcheck", "term_open", "vault_read", "browse_allow")


def offline(app):
    """What the offline document in `main` shows, or None while it shows none."""
    return app.try_eval("main", OFFLINE_JS)


def wait_app(app, url, timeout=60):
    """Waits until `main` shows the dev operator app itself at `url`."""
    wait_until(lambda: app.try_eval("main", "return document.title === 'OrvaneOS (dev operator app)' &&"
                                    " document.readyState === 'complete' && !!window.__ORVANE__ && location.href")
               == url, timeout, 0.2, f"the app at {url}")


def calls_from(app, label):
    return re.findall(rf"call (\S+) from {re.escape(label)} ", app.output())


class OperatorDownTest(DisplayTestCase):
    """The program starts while the operator app is down."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.operator = None
        try:
            cls.app = App(cls.display)
        except Exception:
            cls.display.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        if cls.operator:
            cls.operator.close()
        cls.display.close()

    def test_01_offline_document_then_the_app_without_any_input(self):
        shown = wait_until(lambda: offline(self.app), 30, 0.2, "offline document")
        self.assertEqual(shown["title"], "The OrvaneOS app can't be reached")
        self.assertIn("refused the connection", shown["problem"])
        self.assertEqual(shown["address"], OPERATOR + "/")
        self.assertIn("Pim, Brain, Terminal and Browser", shown["tools"])
        self.assertIn("tray menu", shown["tools"])
        self.assertEqual(shown["controls"], ["retry"])
        # The window keeps the app's address (and so its origin).
        self.assertEqual(shown["href"], OPERATOR + "/")
        self.assertEqual(self.app.window("main")["uri"], OPERATOR + "/")
        self.screenshot("recovery-offline-document")

        # The document reaches no command, not even one the app's own pages may call.
        for command in PROBE_COMMANDS:
            answer = self.app.invoke("main", command)
            self.assertFalse(answer["ok"], command)
        self.assertEqual(calls_from(self.app, "main"), [])

        # It keeps trying by itself, with growing pauses.
        wait_until(lambda: "trying again in 4 s" in self.app.output(), 30, 0.2, "a second attempt")
        OperatorDownTest.operator = DevOperator()
        wait_app(self.app, OPERATOR + "/")
        self.assertIsNone(offline(self.app))
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.assertRegex(self.app.output(), r"main shows http://127\.0\.0\.1:\d+/ again after \d+ ms")

    def test_02_try_again_loads_the_address_the_user_was_reaching(self):
        if not self.operator:
            self.skipTest("needs the app up (test_01)")
        wait_app(self.app, OPERATOR + "/")
        self.operator.close()
        OperatorDownTest.operator = None
        mark = len(self.app.output())
        # A move inside the app while its server is down.
        target = OPERATOR + "/jobs?tab=open"
        self.app.eval("main", "setTimeout(() => location.assign(%s), 0); return null" % json.dumps(target))
        shown = wait_until(lambda: (offline(self.app) or {}).get("address") == target and offline(self.app), 30, 0.2,
                           "offline document for the new address")
        self.assertEqual(shown["href"], target)

        # Let the pauses grow past the time a load takes, so the load that
        # follows the button is the button's.
        wait_until(lambda: "trying again in 8 s" in self.app.output()[mark:], 40, 0.2, "third attempt")
        OperatorDownTest.operator = DevOperator()
        attempts = self.app.output().count("main tries ")
        self.app.eval("main", "document.getElementById('retry').click(); return null")
        wait_app(self.app, target, 30)
        self.assertEqual(self.app.output().count("main tries "), attempts, "the shell's own attempt loaded it")
        self.assertEqual(self.app.invoke("main", "healthcheck")["ok"], True)


class SilentServerTest(DisplayTestCase):
    """The operator app's server takes the connection and never answers: the
    engine alone would show a blank window for as long as it stays open."""

    def test_no_answer_in_time_shows_the_offline_document(self):
        self.display = Display()
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)  # connections complete in the kernel; nothing reads them
        url = f"http://127.0.0.1:{silent.getsockname()[1]}/"
        app = App(self.display, {"ORVANE_TEST_OPERATOR_URL": url})
        try:
            shown = wait_until(lambda: offline(app), 90, 0.5, "offline document after the time limit")
            self.assertEqual(shown["problem"], "The app's server took too long to answer.")
            self.assertEqual(shown["address"], url)
            self.assertIn("main had no answer within the time limit", app.output())
        finally:
            app.close()
            silent.close()
            self.display.close()


def make_certificates(folder):
    """Self-signed certificates for the TLS server: (name, cert, key, expected reason)."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    out = []
    for name, subject, alt in (("untrusted", "127.0.0.1", "IP:127.0.0.1"),
                               ("mismatch", "other.example", "DNS:other.example")):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-keyout", f"{name}.key", "-out",
            f"{name}.crt", "-subj", f"/CN={subject}", "-addext", f"subjectAltName={alt}")
        out.append(name)
    # Expired: valid for January 2020 only, signed through `openssl ca`.
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "expired.key", "-out", "expired.csr", "-subj",
        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write(f"[ca]\ndefault_ca = d\n[d]\ndatabase = {folder}/index.txt\nnew_certs_dir = {folder}\n"
                "rand_serial = yes\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\nunique_subject = no\n"
                "[p]\ncommonName = supplied\n")
    run("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "expired.key", "-in", "expired.csr",
        "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-out", "expired.crt", "-notext")
    out.append("expired")
    return {n: (os.path.join(folder, n + ".crt"), os.path.join(folder, n + ".key")) for n in out}


class TlsServer:
    """An https server on loopback whose certificate the test swaps. It counts
    the requests it answered: none while the program refuses its certificate."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.cert = None
        self.served = 0
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            try:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(*self.cert)
                conn.settimeout(5)
                with context.wrap_socket(conn, server_side=True) as tls:
                    if tls.recv(65536):
                        self.served += 1
                        body = b"<!doctype html><title>app</title><p id=app>the app</p>"
                        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                    b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            except (OSError, ssl.SSLError):
                pass
            finally:
                conn.close()

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


class UntrustedCertificateTest(DisplayTestCase):
    """The operator address is https on loopback with certificates nobody
    trusts: each shows its reason and the app is never loaded."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvane-tls-")
        cls.certs = make_certificates(cls.folder)
        cls.server = TlsServer()
        cls.server.cert = cls.certs["untrusted"]
        cls.url = f"https://127.0.0.1:{cls.server.port}/"
        cls.display = Display()
        try:
            cls.app = App(cls.display, {"ORVANE_TEST_OPERATOR_URL": cls.url})
        except Exception:
            cls.display.close()
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.display.close()
        cls.server.close()
        subprocess.run(["rm", "-rf", cls.folder], check=False)

    def test_certificate_reasons_and_no_way_past(self):
        cases = [
            ("untrusted", "Untrusted certificate"),
            ("expired", "Expired certificate"),
            ("mismatch", "Name mismatch: the certificate was issued for another name than 127.0.0.1."),
        ]
        for name, reason in cases:
            with self.subTest(name):
                self.server.cert = self.certs[name]
                connections = self.server.connections
                if offline(self.app):
                    self.app.eval("main", "document.getElementById('retry').click(); return null")
                shown = wait_until(lambda: self.server.connections > connections and
                                   any(r.startswith(reason) for r in (offline(self.app) or {}).get("reasons", [])) and
                                   offline(self.app), 60, 0.2, f"{name} reason")
                self.assertEqual(shown["title"], "The OrvaneOS app's connection isn't secure")
                self.assertEqual(shown["address"], self.url)
                self.assertEqual(shown["controls"], ["retry"], "nothing but trying again")
                self.assertIsNone(self.app.eval("main", "return document.getElementById('app')"))
                if name == "untrusted":
                    self.screenshot("recovery-untrusted-certificate")
        self.assertEqual(self.server.served, 0, "a request went over a refused connection")
        self.assertRegex(self.app.output(), r"main refused the certificate of https://127\.0\.0\.1:\d+/: flags 0x")
        # The engine was never told to let the certificate through.
        for command in PROBE_COMMANDS:
            self.assertFalse(self.app.invoke("main", command)["ok"], command)
        self.assertEqual(calls_from(self.app, "main"), [])


# ---- web processes that end -------------------------------------------------------

def web_processes(app):
    return [pid for pid in descendants(app.proc.pid) if comm(pid).startswith("WebKitWebProc")]


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_process_of(app, label):
    """The web process that runs the page of `label`: the one whose memory
    grows by a quarter of a gigabyte while that page holds a marker that big."""
    before = {pid: rss_kb(pid) for pid in web_processes(app)}
    app.eval(label, "globalThis.__orvMarker = new Uint8Array(256 * 1024 * 1024).fill(7); return null")
    grown = {pid: rss_kb(pid) - kb for pid, kb in before.items()}
    app.eval(label, "globalThis.__orvMarker = null; return null")
    pid = max(grown, key=grown.get)
    assert grown[pid] > 200 * 1024, grown
    return pid


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def processes_with(argv):
    want = "\0".join(argv) + "\0"
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline") as f:
                if f.read() == want:
                    found.append(int(pid))
        except OSError:
            pass
    return found


TERM_ROWS_JS = """
  return [...document.querySelectorAll('#term .xterm-rows > div')]
    .map((d) => d.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, '')).join('\\n');
"""
LOST_LINE = "— the page stopped and was reloaded: the previous shell was lost, this is a new one —"


class CrashedWebProcessTest(AppTestCase):
    extra_env = {"SHELL": "/bin/bash"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.app.home, ".bash_profile"), "w") as f:
            f.write("PS1='orv$ '\nunset PROMPT_COMMAND\n")

    def kill_page(self, label):
        pid = web_process_of(self.app, label)
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not alive(pid), what=f"web process of {label} gone")
        return pid

    def notice(self, label):
        return self.app.request(op="notice", label=label)["value"]

    def press_notice_button(self, label):
        """A real click on the button of the bar over the window, raised first."""
        title = self.app.window(label)["title"]
        ids = self.display.xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$", check=False).split()
        self.display.xdotool("windowactivate", "--sync", ids[-1], check=False)
        wait_until(lambda: self.app.window(label)["focused"], what=f"{label} focused")
        shown = self.notice(label)
        self.display.xdotool("mousemove", str(shown["x"]), str(shown["y"]), "click", "1")

    def ended_lines(self, label):
        return re.findall(rf"the web process of {re.escape(label)} (.*?) \(reason (\d)\)", self.app.output())

    def test_01_main_reloads_the_app(self):
        self.app.wait_loaded("main", OPERATOR)
        self.app.eval("main", "window.__before = true; return null")
        self.kill_page("main")
        wait_until(lambda: self.app.try_eval("main", "return !window.__before && document.readyState === 'complete'"
                                             " && !!window.__ORVANE__"), 30, 0.2, "main reloaded")
        self.assertEqual(self.ended_lines("main"), [("crashed", "0")])
        self.assertIn("was loaded again", self.notice("main")["text"])
        self.assertEqual(self.notice("main")["button"], "Dismiss")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.screenshot("recovery-main-crashed-and-reloaded")
        self.press_notice_button("main")
        wait_until(lambda: self.notice("main") is None, what="notice dismissed")

    def test_02_terminal_starts_a_fresh_shell_and_the_old_tree_ends(self):
        self.assertEqual(self.app.invoke("main", "ui_open_terminal")["ok"], True)
        self.app.wait_loaded("terminal", "orvaneos://localhost/terminal.html")
        screen = lambda: self.app.try_eval("terminal", TERM_ROWS_JS) or ""
        wait_until(lambda: re.search(r"(?m)^orv\$", screen()), what="first prompt")
        self.type_line("sleep 45678 & echo shell-pid=$$")
        old_shell = int(wait_until(lambda: re.search(r"(?m)^shell-pid=(\d+)$", screen()), what="pid").group(1))
        wait_until(lambda: processes_with(["sleep", "45678"]), what="background sleep")

        self.kill_page("terminal")
        wait_until(lambda: not alive(old_shell) and not processes_with(["sleep", "45678"]), 20, 0.2,
                   "the old shell's tree ended")
        wait_until(lambda: LOST_LINE in screen() and re.search(r"(?m)^orv\$", screen()), 30, 0.2,
                   "new shell with the notice")
        self.assertEqual(self.app.eval("terminal", "return location.href"), "orvaneos://localhost/terminal.html")
        self.type_line("echo $((6*7))-after-crash")
        wait_until(lambda: re.search(r"(?m)^42-after-crash$", screen()), what="keys reach the new shell")
        self.assertEqual(self.ended_lines("terminal"), [("crashed", "0")])
        self.screenshot("recovery-terminal-crashed-and-reloaded")

    def type_line(self, text):
        ids = self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS Terminal$", check=False).split()
        self.display.xdotool("windowactivate", "--sync", ids[-1], check=False)
        wait_until(lambda: self.app.window("terminal")["focused"], what="terminal focused")
        self.display.xdotool("type", "--delay", "8", text)
        self.display.xdotool("key", "Return")

    def test_03_browsing_view_refuses_acting_until_reloaded(self):
        if "browser" not in self.app.windows():
            self.app.invoke("main", "ui_open_browser")
        self.app.wait_loaded("browser", "orvaneos://localhost/")
        call = lambda cmd, args=None: self.app.invoke("browser", cmd, args)
        url = OPERATOR + "/t/browse/form.html"
        self.assertEqual(call("browse_open", {"url": url}), {"ok": True, "value": None})
        wait_until(lambda: self.app.try_eval("browser-view", "return location.href === %s && typeof window.__pimReport"
                                             " === 'function' && document.readyState === 'complete'" % json.dumps(url)),
                   what="page in the view")
        call("browse_allow", {"domain": "127.0.0.1", "allow": True})
        self.assertEqual(call("browse_current")["value"], {"url": url, "domain": "127.0.0.1", "act_allowed": True})

        self.kill_page("browser-view")
        wait_until(lambda: self.notice("browser-view"), what="crash notice")
        shown = self.notice("browser-view")
        self.assertIn("This page crashed", shown["text"])
        self.assertIn("Acting on it is off", shown["text"])
        self.assertEqual(shown["button"], "Reload")
        self.assertEqual(call("browse_current")["value"], {"url": "", "domain": "", "act_allowed": False})
        self.assertEqual(call("browse_act", {"elRef": 1, "kind": "click"}),
                         {"ok": False, "error": "Acting isn't enabled on this page — turn on 'Allow acting on this "
                                                "site' first."})
        audit = call("browse_audit")["value"]
        self.assertEqual([(e["action"], e["url"]) for e in audit[-2:]], [("crashed", url), ("act-blocked", "")])
        # Nothing reloads by itself: the notice is no navigation either.
        self.assertEqual(self.app.output().count("browser-view loads "), 0)
        self.assertEqual(self.ended_lines("browser-view"), [("crashed", "0")])
        self.screenshot("recovery-browsing-view-crashed")

        self.press_notice_button("browser-view")
        wait_until(lambda: self.app.try_eval("browser-view", "return document.readyState === 'complete' && typeof "
                                             "window.__pimReport === 'function'"), 30, 0.2, "page reloaded")
        self.assertIsNone(self.notice("browser-view"))
        self.assertEqual(call("browse_current")["value"], {"url": url, "domain": "127.0.0.1", "act_allowed": True})
        last = call("browse_audit")["value"][-1]
        self.assertEqual((last["action"], last["url"]), ("navigate", url))
        elements = call("browse_elements")["value"]
        clicker = next(e["ref"] for e in elements if e["name"] == "clicker" or e["label"] == "Click me")
        self.assertEqual(call("browse_act", {"elRef": clicker, "kind": "click"}), {"ok": True, "value": True})
        self.assertEqual(self.app.eval("browser-view", "return document.title"), "clicked")

    def test_04_three_ends_within_a_minute_stop_the_reloading(self):
        if "pim-local" not in self.app.windows():
            self.app.invoke("main", "ui_open_pim")
        self.app.wait_loaded("pim-local", "orvaneos://localhost/")
        for n in range(1, 3):
            self.kill_page("pim-local")
            wait_until(lambda: self.app.output().count("pim-local loads ") == n and
                       self.app.try_eval("pim-local", "return document.readyState === 'complete'"), 30, 0.2,
                       f"reload {n}")
        self.kill_page("pim-local")
        wait_until(lambda: (self.notice("pim-local") or {}).get("button") == "Reload", what="stop notice")
        self.assertIn("three times within a minute", self.notice("pim-local")["text"])
        self.assertEqual(self.app.output().count("pim-local loads "), 2, "reloaded after the third end")
        self.assertIn("pim-local is not reloaded by itself again", self.app.output())
        self.screenshot("recovery-stopped-reloading")

        self.press_notice_button("pim-local")
        self.app.wait_loaded("pim-local", "orvaneos://localhost/", timeout=30)
        self.assertIsNone(self.notice("pim-local"))
        self.assertEqual(self.app.invoke("pim-local", "healthcheck"), {"ok": True, "value": "ok"})


if __name__ == "__main__":
    unittest.main()
