"""A second small site on loopback for the adversarial tests: its own port is a
third origin (neither the operator app nor the harness's foreign origin), it
serves the test pages too, and it has the answers a hostile site would use:
204 No Content and an attachment."""
import http.server
import os
import socketserver
import threading

from orvane import PAGES


class _Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=PAGES, **kwargs)

    def do_GET(self):  # noqa: N802 (http.server's naming)
        path = self.path.split("?", 1)[0]
        self.server.hits.append(path)
        if path == "/no-content":
            self.send_response(204)
            self.end_headers()
            return
        if path == "/attachment":
            body = b"MZ not really a program"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="invoice.exe"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith("/t/"):
            self.path = self.path[2:]
        super().do_GET()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        pass


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class SideServer:
    """Serves tests/e2e/pages under /t/ on 127.0.0.1 at a free port."""

    def __init__(self):
        self.httpd = _Server(("127.0.0.1", 0), _Handler)
        self.httpd.hits = []
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def hits(self):
        return self.httpd.hits

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
