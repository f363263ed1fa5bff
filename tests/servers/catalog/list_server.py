#!/usr/bin/env python3
"""A web server on 127.0.0.1 for the server-list download tests.

Serves the files of --root by name, and a few misbehaving answers:
  /gzip/NAME   the file NAME sent with Content-Encoding: gzip
  /drip        an answer that never ends (one byte every 200 ms)
  /flood       an answer without end, as fast as it goes
  /missing     404
Prints the port it listens on as the first line of stdout.
"""
import argparse
import gzip
import http.server
import os
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, body, headers=()):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        try:
            if self.path == "/drip":
                self.send_response(200)
                self.end_headers()
                while True:
                    self.wfile.write(b"\xe0")
                    self.wfile.flush()
                    time.sleep(0.2)
            if self.path == "/flood":
                self.send_response(200)
                self.end_headers()
                chunk = b"\xe0" * 65536
                while True:
                    self.wfile.write(chunk)
            if self.path.startswith("/gzip/"):
                with open(os.path.join(self.root, os.path.basename(self.path)), "rb") as f:
                    self.send_body(gzip.compress(f.read()), [("Content-Encoding", "gzip")])
                return
            path = os.path.join(self.root, os.path.basename(self.path))
            if not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                self.send_body(f.read())
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    Handler.root = args.root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
