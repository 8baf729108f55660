#!/usr/bin/env python3
"""A local stand-in for the update service and its package host.

Usage: update_server.py DIR [PORT]

Listens on 127.0.0.1:PORT (0 = any free port), prints the port once it
listens, runs until its standard input closes, and answers each request from
DIR/routes.json, re-read on every request. A route, keyed by the request path without its query:

  {"status": 200,                 # default 200
   "headers": {"Content-Type": "application/json"},
   "body": "text" | "body_b64": "..." | "file": "/path",
   "chunk": 65536,                # bytes per write of the body
   "delay_ms": 0,                 # pause before each chunk after the first
   "stall_after": N, "stall_s": S,  # after N body bytes, wait S seconds
   "no_length": false,            # no Content-Length; the body ends at close
   "silent_s": S}                 # answer nothing, close after S seconds

Unknown paths answer 404 with an empty body. Every request is appended to
DIR/requests.log as one JSON line: {"path": path with query, "headers": {...}}.
"""
import base64
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 0
LOG_LOCK = threading.Lock()


def load_routes():
    try:
        with open(os.path.join(DIR, "routes.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def route_body(route):
    if "body_b64" in route:
        return base64.b64decode(route["body_b64"])
    if "file" in route:
        with open(route["file"], "rb") as f:
            return f.read()
    return route.get("body", "").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(os.path.join(DIR, "requests.log"), "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        route = load_routes().get(self.path.split("?", 1)[0])
        if route is None:
            route = {"status": 404}
        if "silent_s" in route:
            time.sleep(route["silent_s"])
            return
        body = route_body(route)
        status = route.get("status", 200)
        self.send_response(status)
        for key, value in route.get("headers", {}).items():
            self.send_header(key, value)
        if not route.get("no_length", False) and status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status in (204, 304):
            return
        self.write_body(route, body)

    def write_body(self, route, body):
        chunk = route.get("chunk", 65536)
        delay = route.get("delay_ms", 0) / 1000.0
        stall_after = route.get("stall_after")
        sent = 0
        try:
            while sent < len(body):
                if sent and delay:
                    time.sleep(delay)
                end = min(sent + chunk, len(body))
                if stall_after is not None and sent <= stall_after < end:
                    end = stall_after
                if end > sent:
                    self.wfile.write(body[sent:end])
                    self.wfile.flush()
                if end == stall_after:
                    time.sleep(route.get("stall_s", 7))
                    stall_after = None
                sent = end
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    address_family = socket.AF_INET


def bind():
    # A fixed port may still be held by another test run: wait for it.
    deadline = time.monotonic() + 60
    while True:
        try:
            return Server(("127.0.0.1", PORT), Handler)
        except OSError:
            if PORT == 0 or time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def main():
    server = bind()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes the pipe


if __name__ == "__main__":
    main()
