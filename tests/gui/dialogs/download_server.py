#!/usr/bin/env python3
"""A web server on 127.0.0.1 for the tests of downloads from a web address.

Serves the files of --root; the first part of the path says how:
  /plain/NAME      with Content-Length
  /gzip/NAME       packed, Content-Encoding: gzip
  /xgzip/NAME      packed, Content-Encoding: x-gzip
  /nolength/NAME   without Content-Length, ended by closing
  /auth/NAME       401 until the request carries the login user:secret
  /short/NAME      a Content-Length above what is sent, then closed
  /badcrc/NAME     packed with a wrong CRC
  /cutgzip/NAME    packed and cut short, its Content-Length matching what is sent
  /nogzip/NAME     Content-Encoding: gzip over an unpacked body
  /slow/NAME       with Content-Length, 4 KiB every 100 ms
anything else is 404. Prints the port first, then one JSON line per request with its path and headers.
"""
import argparse
import base64
import gzip
import http.server
import json
import os
import sys
import threading
import time

PRINT_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):
        pass

    def answer(self, body, headers=(), length=None, status=200, pace=None):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if pace is None:
            self.wfile.write(body)
            return
        for start in range(0, len(body), 4096):
            self.wfile.write(body[start:start + 4096])
            self.wfile.flush()
            time.sleep(pace)

    def do_GET(self):
        # One line a request, whole even when requests are answered side by side.
        with PRINT_LOCK:
            print(json.dumps({"path": self.path, "headers": dict(self.headers.items())}), flush=True)
        parts = self.path.split("/")
        path = os.path.join(self.root, os.path.basename(self.path))
        if len(parts) != 3 or not os.path.isfile(path):
            self.send_error(404)
            return
        mode = parts[1]
        with open(path, "rb") as f:
            data = f.read()
        packed = gzip.compress(data)
        try:
            if mode == "plain":
                self.answer(data, length=len(data))
            elif mode == "gzip":
                self.answer(packed, [("Content-Encoding", "gzip")], len(packed))
            elif mode == "xgzip":
                self.answer(packed, [("Content-Encoding", "x-gzip")], len(packed))
            elif mode == "nolength":
                self.answer(data)
            elif mode == "auth":
                login = "Basic " + base64.b64encode(b"user:secret").decode()
                if self.headers.get("Authorization") != login:
                    body = b"login first"
                    self.answer(body, [("WWW-Authenticate", 'Basic realm="lists"')], len(body), 401)
                else:
                    self.answer(data, length=len(data))
            elif mode == "short":
                self.answer(data[: len(data) // 2], length=len(data))
            elif mode == "badcrc":
                broken = packed[:-8] + bytes([packed[-8] ^ 0xFF]) + packed[-7:]
                self.answer(broken, [("Content-Encoding", "gzip")], len(broken))
            elif mode == "cutgzip":
                cut = packed[: len(packed) // 2]
                self.answer(cut, [("Content-Encoding", "gzip")], len(cut))
            elif mode == "nogzip":
                self.answer(data, [("Content-Encoding", "gzip")], len(data))
            elif mode == "slow":
                self.answer(data, length=len(data), pace=0.1)
            else:
                self.send_error(404)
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
