#!/usr/bin/env python3
"""A model server for the tests: answers /v1/models and /v1/chat/completions on a loopback port
from a script, and records every chat request it receives.

    scripted_model_server.py --script SCRIPT.json --log REQUESTS.jsonl [--port 0]

The script is {"models": ["id", ...], "context": 8192, "replies": [{"match": "text", "reply":
"...", "delay_ms": 0, "status": 200, "hold": "name"}, ...]}: each chat request gets the first
unused reply whose "match" (when given) occurs in its messages. A reply with "hold" is sent only
once a POST to /release/<name> came (the request is logged before it waits). The chosen port is
printed as "port <n>" on stdout.
"""
import argparse
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 8 * 1024 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    used = set()
    lock = threading.Lock()
    released = {}

    def release_of(name):
        with lock:
            return released.setdefault(name, threading.Event())

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path.rstrip("/") in ("/v1/models", "/api/v0/models"):
                models = [{"id": m, "object": "model", "max_context_length": script.get("context")} for m in script.get("models", [])]
                return self.answer(200, {"object": "list", "data": models})
            self.answer(404, {"error": "not found"})

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length > MAX_BODY:
                return self.answer(413, {"error": "too large"})
            raw = self.rfile.read(length)
            if self.path.startswith("/release/"):
                release_of(self.path[len("/release/"):]).set()
                return self.answer(200, {})
            if self.path.rstrip("/") != "/v1/chat/completions":
                return self.answer(404, {"error": "not found"})
            try:
                request = json.loads(raw)
            except ValueError:
                return self.answer(400, {"error": "not JSON"})
            with lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(request) + "\n")
                text = json.dumps(request.get("messages", []))
                chosen = None
                for i, r in enumerate(script.get("replies", [])):
                    if i not in used and r.get("match", "") in text:
                        used.add(i)
                        chosen = r
                        break
            if chosen is None:
                return self.answer(500, {"error": "the script has no reply for this request"})
            if "hold" in chosen:
                release_of(chosen["hold"]).wait()
            time.sleep(chosen.get("delay_ms", 0) / 1000)
            if chosen.get("status", 200) != 200:
                return self.answer(chosen["status"], {"error": chosen.get("reply", "refused")})
            self.answer(200, {"choices": [{"index": 0, "message": {"role": "assistant", "content": chosen["reply"]}, "finish_reason": "stop"}]})

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
