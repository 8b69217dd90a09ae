"""Signed self-update of the real program: a manifest and a newer build of the
program itself served on loopback, signed with a key pair made at test time by
the real minisign tool. The program replaces its own file and restarts as the
new build; a download with a bad signature changes nothing."""
import base64
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from orvane import ARTIFACTS, BINARY, OPERATOR, App, DevOperator, Display, wait_until

# The newer build: the same program linked with a higher version.
NEXT_BINARY = os.environ.get("ORVANE_NEXT_BINARY", os.path.join(os.path.dirname(BINARY), "orvaneos_next"))
NEXT_VERSION = os.environ.get("ORVANE_NEXT_VERSION", "99.0.0")
CURRENT_VERSION = "0.1.2"
MANIFEST = "/updater/latest.json"
DOWNLOAD = "/download/orvaneos"


class UpdateServer:
    """The update server: fixed answers by path, every request recorded."""

    def __init__(self):
        self.answers = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Accept")))
                body = server.answers.get(self.path)
                self.send_response(200 if body is not None else 404)
                body = body if body is not None else b"not here"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_port}{path}"

    def offer(self, version, signature, download, notes=None):
        manifest = {"version": version, "pub_date": "2025-06-01T12:00:00Z",
                    "platforms": {"linux-x86_64": {"url": self.url(DOWNLOAD), "signature": signature},
                                  "windows-x86_64": {"url": self.url("/download/setup.exe"), "signature": "x"}}}
        if notes is not None:
            manifest["notes"] = notes
        self.answers = {MANIFEST: json.dumps(manifest).encode(), DOWNLOAD: download}

    def downloads(self):
        return [r for r in self.requests if r[0] == DOWNLOAD]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class MinisignKey:
    """A key pair without password, made by the real minisign tool."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.folder = folder
        self.pub = os.path.join(folder, "key.pub")
        self.sec = os.path.join(folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.sec], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(self.pub, "rb") as f:
            self.public_key_file = f.read()
        # "untrusted comment: minisign public key 5A3C..." names the key id.
        self.key_id = self.public_key_file.splitlines()[0].decode().rsplit(" ", 1)[1]

    def public_key_base64(self):
        return base64.b64encode(self.public_key_file).decode()

    def sign(self, path):
        """The base64 text of the signature file of path, as a manifest carries it."""
        sig = os.path.join(self.folder, os.path.basename(path) + ".minisig")
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", path, "-x", sig], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def session_processes(sid, name_prefix=""):
    """Every live process of the session the program leads (its web processes
    too), or those whose name begins with name_prefix."""
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, fields = stat.split("(", 1)[1].rsplit(")", 1)[0], stat.rsplit(")", 1)[1].split()
        if int(fields[3]) == sid and fields[0] != "Z" and name.startswith(name_prefix):
            found.add(int(pid))
    return found


@unittest.skipUnless(os.path.exists(NEXT_BINARY), f"the newer build {NEXT_BINARY} is not built (target orvaneos_next)")
class SelfUpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="orvane-update-keys-")
        cls.maker = MinisignKey(os.path.join(cls.keys, "maker"))
        cls.stranger = MinisignKey(os.path.join(cls.keys, "stranger"))
        # Signed from a copy: the build output gets no signature file beside it.
        cls.next_file = os.path.join(cls.keys, "orvaneos-next")
        shutil.copyfile(NEXT_BINARY, cls.next_file)
        cls.next_bytes = read(cls.next_file)
        cls.display = Display()
        cls.operator = DevOperator()
        cls.server = UpdateServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.operator.close()
        cls.display.close()
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        # The program replaces its own file: it runs from a copy, never from the build output.
        self.folder = tempfile.mkdtemp(prefix="orvane-update-app-")
        self.installed = os.path.join(self.folder, "orvaneos")
        shutil.copy2(BINARY, self.installed)
        self.original = read(self.installed)
        self.server.answers, self.server.requests = {}, []
        self.app = App(self.display, binary=self.installed, extra_env={
            "ORVANE_TEST_UPDATE_ENDPOINT": self.server.url(MANIFEST),
            "ORVANE_TEST_UPDATE_PUBKEY": self.maker.public_key_base64(),
        })
        self.addCleanup(self.stop_app)
        self.app.wait_loaded("main", OPERATOR)

    def stop_app(self):
        sid = self.app.proc.pid
        self.app.close()
        # Nothing of the program outlives it, web processes of either image included.
        wait_until(lambda: not session_processes(sid), 10, 0.1, "no process of the program left")
        shutil.rmtree(self.folder, ignore_errors=True)

    def screenshot(self, name):
        return self.display.screenshot(os.path.join(ARTIFACTS, name + ".png"))

    def open_pim(self):
        self.assertEqual(self.app.invoke("main", "ui_open_pim"), {"ok": True, "value": None})
        self.app.wait_loaded("pim-local")

    def banner_text(self):
        return self.app.try_eval("pim-local", "const b = document.getElementById('update-banner');"
                                              " return b.hidden ? '' : b.querySelector('span').textContent;")

    def assert_running_unchanged(self):
        self.assertIsNone(self.app.proc.poll(), self.app.output()[-2000:])
        self.assertEqual(read(self.installed), self.original)
        self.assertEqual(os.listdir(self.folder), ["orvaneos"], "nothing may be left beside the program")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.assertEqual(self.app.invoke("pim-local", "app:version"), {"ok": True, "value": CURRENT_VERSION})

    def test_bad_signature_installs_nothing_and_the_program_keeps_running(self):
        altered = bytearray(self.next_bytes)
        altered[len(altered) // 2] ^= 0x01
        cases = [
            ("signed with another key", self.stranger.sign(self.next_file), self.next_bytes,
             f"signature was made with another key (key id {self.stranger.key_id}, expected {self.maker.key_id})"),
            ("altered after signing", self.maker.sign(self.next_file), bytes(altered),
             "signature verification failed"),
        ]
        self.server.offer(NEXT_VERSION, cases[0][1], cases[0][2])
        self.open_pim()
        for name, signature, download, message in cases:
            with self.subTest(name):
                self.server.offer(NEXT_VERSION, signature, download)
                fetched = len(self.server.downloads())
                self.assertEqual(self.app.invoke("pim-local", "install_update"), {"ok": False, "error": message})
                # Refused after the download, by the verifier.
                self.assertEqual(len(self.server.downloads()), fetched + 1)
                self.assert_running_unchanged()

        # The page's own offer shows the refusal and lets the user try again.
        wait_until(lambda: (self.banner_text() or "").startswith("Update available"), what="update offer")
        self.app.eval("pim-local", "document.querySelector('#update-banner button').click(); return true")
        wait_until(lambda: self.banner_text() == "⚠ " + cases[-1][3], what="refusal shown in the offer")
        self.assertEqual(self.app.eval("pim-local", "return document.querySelector('#update-banner button').textContent"),
                         "Retry update")
        self.screenshot("update_bad_signature")
        self.assert_running_unchanged()

    def test_update_replaces_the_program_and_restarts_as_the_new_build(self):
        notes = "Faster start-up."
        self.server.offer(NEXT_VERSION, self.maker.sign(self.next_file), self.next_bytes, notes)

        # The operator app is not granted the update commands; the local assistant page is.
        self.assertEqual(self.app.invoke("main", "check_update"),
                         {"ok": False, "error": "Command check_update not allowed by ACL"})
        self.open_pim()
        answer = self.app.invoke("pim-local", "check_update")
        self.assertEqual(answer, {"ok": True, "value": {"version": NEXT_VERSION, "current": CURRENT_VERSION,
                                                        "notes": notes}})
        self.assertEqual(list(answer["value"]), ["version", "current", "notes"])
        self.assertEqual(self.app.invoke("pim-local", "app:version"), {"ok": True, "value": CURRENT_VERSION})
        wait_until(lambda: self.banner_text() == f"Update available — v{NEXT_VERSION} (you're on v{CURRENT_VERSION})",
                   what="update offer")
        self.screenshot("update_offered")

        pid = self.app.proc.pid
        web_before = session_processes(pid, "WebKit")
        self.assertTrue(web_before, "the web processes of the first image")
        # The page's "Update & restart": install_update is never answered, the program restarts.
        self.app.eval("pim-local", "document.querySelector('#update-banner button').click(); return true")
        self.app.reconnect()

        # Restarted in place: the same process now runs the new file.
        self.assertIsNone(self.app.proc.poll(), self.app.output()[-2000:])
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.installed)
        self.assertEqual(read(self.installed), self.next_bytes)
        self.assertTrue(os.access(self.installed, os.X_OK))
        self.assertEqual(os.listdir(self.folder), ["orvaneos"], "no temporary file left beside the program")
        self.assertEqual(len(self.server.downloads()), 1)
        self.assertEqual(self.server.downloads()[0][1], "application/octet-stream")

        self.app.wait_loaded("main", OPERATOR, timeout=30)
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.open_pim()
        self.assertEqual(self.app.invoke("pim-local", "app:version"), {"ok": True, "value": NEXT_VERSION})
        # The server still offers the version now running: no update.
        self.assertEqual(self.app.invoke("pim-local", "check_update"), {"ok": True, "value": None})
        self.assertEqual(self.app.invoke("pim-local", "install_update"),
                         {"ok": False, "error": "No update available."})
        self.assertEqual(len(self.server.downloads()), 1)
        log = self.app.output()
        self.assertIn(f"OrvaneOS {CURRENT_VERSION} starting", log)
        self.assertIn(f"OrvaneOS {NEXT_VERSION} starting", log)
        # The first image's web processes end with it.
        wait_until(lambda: not (session_processes(pid, "WebKit") & web_before), 15, 0.1, "old web processes gone")
        self.assertEqual(self.banner_text(), "")
        self.screenshot("update_restarted")


if __name__ == "__main__":
    unittest.main()
