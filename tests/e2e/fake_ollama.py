"""A small Ollama-like HTTP server on a free loopback port, for the local-model
tests: GET /api/tags lists the configured models, POST /api/chat answers with
the scripted replies in order and records every request body it was sent."""
import http.server
import json
import threading


class FakeOllama:
    def __init__(self, models=()):
        self.models = list(models)
        self.replies = []  # each: {"content": text} or {"status": code, "body": text}
        self.requests = []  # parsed bodies of POST /api/chat, in order
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/api/tags":
                    return self.answer(404, "404 page not found")
                self.answer(200, json.dumps({"models": [{"name": m, "model": m} for m in owner.models]}),
                            "application/json")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                if self.path != "/api/chat":
                    return self.answer(404, "404 page not found")
                with owner.lock:
                    owner.requests.append(json.loads(raw))
                    reply = owner.replies.pop(0) if owner.replies else {"content": "ok"}
                if "status" in reply:
                    return self.answer(reply["status"], reply.get("body", ""))
                body = {"model": owner.requests[-1].get("model"), "done": True,
                        "message": {"role": "assistant", "content": reply["content"]}}
                self.answer(200, json.dumps(body), "application/json")

            def answer(self, status, text, kind="text/plain"):
                data = text.encode()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, fmt, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.host = "127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def script(self, *replies):
        with self.lock:
            self.replies = list(replies)
            self.requests = []

    def chat_requests(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    import sys
    server = FakeOllama(sys.argv[1:] or ["llama3.2"])
    print("fake Ollama on http://" + server.host, flush=True)
    try:
        server.thread.join()
    except KeyboardInterrupt:
        server.close()
