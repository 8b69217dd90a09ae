"""Peers that never stop talking, met by the real program: a server posing as
Ollama and an update server whose answers have no end. The page gets a short
error in the program's words, and the program's memory grows by no more than
the bound of the reply it refused."""
import http.server
import json
import threading
import unittest

from orvane import AppTestCase

MIB = 1 << 20
FLOOD = 300 * MIB


class FloodServer:
    """Answers every path it knows with a start and then filler: `size` bytes
    of it with a Content-Length, or with none and no end (size None)."""

    def __init__(self):
        self.routes = {}  # path -> (start bytes, size or None)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.flood()

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.flood()

            def flood(self):
                start, size = owner.routes.get(self.path, (None, None))
                if start is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Connection", "close")
                if size is not None:
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                block = b"x" * (64 * 1024)
                left = (size if size is not None else FLOOD * 100) - len(start)
                try:
                    self.wfile.write(start)
                    while left > 0:
                        self.wfile.write(block[:left])
                        left -= len(block)
                except OSError:
                    pass  # the program stopped reading and went away

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.host = "127.0.0.1:%d" % self.httpd.server_port
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://" + self.host + path

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


MANIFEST = "/updater/latest.json"


class FloodingPeersTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FloodServer()
        cls.extra_env = {"OLLAMA_HOST": cls.server.host, "ORVANE_TEST_UPDATE_ENDPOINT": cls.server.url(MANIFEST)}
        try:
            super().setUpClass()
            assert cls.app.invoke("main", "ui_open_pim") == {"ok": True, "value": None}
            cls.app.wait_loaded("pim-local", "orvaneos://localhost/")
        except Exception:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.close()

    def peak_growth(self, what, call):
        """The call's answer, and how far the program's peak resident memory
        (VmHWM) rose while it ran; printed."""
        pid = self.app.proc.pid
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        before = vm_hwm(pid)
        answer = call()
        peak = vm_hwm(pid)
        print(f"{what}: the program's peak memory grew by {(peak - before) / MIB:.1f} MiB to {peak / MIB:.1f} MiB")
        return answer, peak - before

    def invoke(self, command, args=None):
        """The command's answer; the program answers healthcheck while the
        command meets its flood, and from main after it."""
        answer, beside = self.app.invoke_beside_healthcheck("pim-local", command, args)
        self.assertTrue(beside, f"healthcheck answered while {command} was waiting")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        return answer

    def test_ollama_replies_past_their_bound(self):
        for size, kind in ((FLOOD, "announced"), (None, "endless")):
            self.server.routes = {"/api/chat": (b'{"message":{"content":"', size),
                             "/api/tags": (b'{"models":[{"name":"', size)}
            answer, grown = self.peak_growth(f"chat, {kind}", lambda: self.invoke(
                "ollama_chat", {"model": "m", "messages": [{"role": "user", "content": "hi"}]}))
            self.assertEqual(answer, {"ok": True, "value": {
                "ok": False, "text": "", "error": "Bad response from Ollama: the reply is larger than 16 MiB"}})
            self.assertLess(grown, 48 * MIB)
            answer, grown = self.peak_growth(f"status, {kind}", lambda: self.invoke("ollama_status"))
            self.assertEqual((answer["value"]["running"], answer["value"]["models"]), (True, []))
            self.assertLess(grown, 36 * MIB)

    def test_update_answers_past_their_bound(self):
        self.server.routes = {MANIFEST: (b'{"notes":"', None)}
        answer, grown = self.peak_growth("manifest, endless", lambda: self.invoke("check_update"))
        self.assertEqual(answer, {"ok": False, "error": "Couldn't fetch the update manifest from "
                                  f"{self.server.url(MANIFEST)}: the reply is larger than 1 MiB"})
        self.assertLess(grown, 32 * MIB)

        manifest = json.dumps({"version": "99.0.0", "url": self.server.url("/download"), "signature": "x"}).encode()
        for size, kind in ((FLOOD, "announced"), (None, "endless")):
            self.server.routes = {MANIFEST: (manifest, len(manifest)), "/download": (b"\x7fELF", size)}
            answer, grown = self.peak_growth(f"download, {kind}", lambda: self.invoke("install_update"))
            self.assertEqual(answer, {"ok": False, "error": "Couldn't download the update from "
                                      f"{self.server.url('/download')}: the reply is larger than 64 MiB"})
            self.assertLess(grown, 96 * MIB)
        self.assertIsNone(self.app.proc.poll(), "the program keeps running")


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


if __name__ == "__main__":
    unittest.main()
