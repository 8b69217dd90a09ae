#!/usr/bin/env python3
"""The dev operator app: a small site on loopback that stands in for the remote
operator web app in development and tests. Serves the files of this folder and,
for tests, of any folder given with --extra (under /t/)."""
import argparse
import functools
import http.server
import os
import socketserver
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.SimpleHTTPRequestHandler):
    extra = None

    def translate_path(self, path):
        clean = path.split("?", 1)[0].split("#", 1)[0]
        if clean.startswith("/t/") and self.extra:
            return os.path.join(self.extra, os.path.normpath(clean[3:]).lstrip("/."))
        if clean in ("", "/") or not os.path.exists(os.path.join(HERE, clean.lstrip("/"))):
            # Every app route (/jobs, /crm/deals/42...) shows the app page.
            return os.path.join(HERE, "index.html")
        return super().translate_path(path)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        sys.stderr.write("dev-operator: " + fmt % args + "\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=47801)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--extra", help="folder served under /t/ (test pages)")
    args = parser.parse_args()
    Handler.extra = os.path.abspath(args.extra) if args.extra else None
    handler = functools.partial(Handler, directory=HERE)
    with Server((args.host, args.port), handler) as httpd:
        print(f"dev operator app on http://{args.host}:{args.port}/", flush=True)
        httpd.serve_forever()


if __name__ == "__main__":
    main()
