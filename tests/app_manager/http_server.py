#!/usr/bin/env python3
"""A package server on 127.0.0.1 for installation tests. Serves the files of
the directory given as the first argument and prints its port. Routes:
  /files/NAME             the file, with Content-Length
  /nolength/NAME          the file without Content-Length (closed at the end)
  /redirect/NAME          302 to /files/NAME
  /missing                404 with a small body and Content-Length
  /stall                  Content-Length 100000, 1000 bytes, then 7 s of silence
  /chunks/NAME?size=S&delay_ms=D[&first=F]  the file in pieces of S bytes, D ms
                          apart (after its first F bytes at once)
It ends when its standard input closes."""
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body_of(self, name):
        with open(os.path.join(ROOT, os.path.basename(name)), "rb") as f:
            return f.read()

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.split("/", 2)
        route, name = parts[1], (parts[2] if len(parts) > 2 else "")
        if route == "files":
            body = self.body_of(name)
            self.head(200, len(body))
            self.wfile.write(body)
        elif route == "nolength":
            body = self.body_of(name)
            self.head(200)
            self.wfile.write(body)
            self.close_connection = True
        elif route == "redirect":
            self.head(302, 0, [("Location", "/files/" + name)])
        elif route == "missing":
            body = b"not found"
            self.head(404, len(body))
            self.wfile.write(body)
        elif route == "stall":
            self.head(200, 100000)
            self.wfile.write(b"\0" * 1000)
            self.wfile.flush()
            time.sleep(7)
        elif route == "chunks":
            body = self.body_of(name)
            size = int(query["size"][0])
            delay = int(query["delay_ms"][0]) / 1000
            first = int(query.get("first", ["0"])[0])
            self.head(200, len(body))
            try:
                self.wfile.write(body[:first])
                for i in range(first, len(body), size):
                    self.wfile.write(body[i:i + size])
                    self.wfile.flush()
                    time.sleep(delay)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.head(400, 0)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64  # many downloads connect at once


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


main()
