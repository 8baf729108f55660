#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the client tests.

Prints its port on the first line of standard output and runs until standard
input closes. Given a certificate and its key (PEM files), it serves the same
routes over TLS as well, on a second port printed after the first. Routes:
  /bytes/N            200 with Content-Length and N pattern bytes
  /nolength/N         200 without Content-Length, closed after N bytes
  /chunked/N          200 with chunked transfer encoding, N bytes
  /status/CODE        CODE with a short body
  /redirect/N         302 to /redirect/N-1, and /redirect/0 answers 200 "landed"
  /loop               302 to itself
  /redirect-to?url=U  302 to U
  /stall/N/SECONDS    head and half of N bytes, a pause, then the rest
  /drip/N             N pieces of 1024 bytes, 50 ms apart
  /echo               the request's head as the body
"""
import http.server
import ssl
import sys
import threading
import time
import urllib.parse


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        route, args = parts[0], parts[1:]
        if route == "bytes":
            self.send_body(200, pattern(int(args[0])), [("Content-Type", "application/zip")])
        elif route == "nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(int(args[0])))
            self.close_connection = True
        elif route == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            body = pattern(int(args[0]))
            for i in range(0, len(body), 4000):
                piece = body[i:i + 4000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif route == "status":
            code = int(args[0])
            self.send_body(code, b"status %d" % code)
        elif route == "redirect":
            n = int(args[0])
            if n > 0:
                self.redirect("/redirect/%d" % (n - 1))
            else:
                self.send_body(200, b"landed")
        elif route == "loop":
            self.redirect("/loop")
        elif route == "redirect-to":
            self.redirect(urllib.parse.parse_qs(url.query)["url"][0])
        elif route == "stall":
            n, seconds = int(args[0]), float(args[1])
            body = pattern(n)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(body[: n // 2])
            self.wfile.flush()
            time.sleep(seconds)
            self.wfile.write(body[n // 2:])
        elif route == "drip":
            n = int(args[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n * 1024))
            self.end_headers()
            for _ in range(n):
                self.wfile.write(pattern(1024))
                self.wfile.flush()
                time.sleep(0.05)
        elif route == "echo":
            self.send_body(200, str(self.headers).encode())
        else:
            self.send_body(404, b"no such route")


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that stop reading on purpose


def serve(tls=None):
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if tls:
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    servers = [serve()]
    if len(sys.argv) == 3:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[1], sys.argv[2])
        servers.append(serve(tls))
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    sys.stdin.read()  # until the test closes the pipe


if __name__ == "__main__":
    main()
