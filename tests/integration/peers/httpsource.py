#!/usr/bin/python3
"""An HTTP server on loopback that serves one file by byte ranges, as a web server a download takes data from,
and on request answers in one of the malformed or unusual shapes a download must refuse or take. Standard
library only; runs under /usr/bin/python3 or any python3.

  httpsource.py serve --file PATH [--bind 127.0.0.1] [--port 0] [--mode MODE] [--chunk N] [--pause MS]
                      [--max-requests K] [--log FILE] [--extra N] [--location URL]

Prints one JSON line {"event": "listening", "port": P} first, then one line per request:
  {"event": "request", "connection": c, "number": n, "method", "path", "version", "range": the Range header's
   value or null, "headers": {name: value}, "answer": "206"|..., "writes": [bytes of each write, null for a
   pause], "redirects": r (redirect modes)}
and serves until killed or until --max-requests requests were answered. Connections are kept open for the next
request (keep-alive) until the client closes them.

The normal answer to "Range: bytes=A-B" (B left out or past the end: up to the last byte) is
"HTTP/1.1 206 Partial Content" with "Content-Range: bytes A-B/SIZE", "Content-Length: B-A+1" and
"Connection: Keep-Alive", then the bytes; without a Range header "HTTP/1.1 200 OK" and the whole file; a range
that starts past the end gets "HTTP/1.1 416 Range Not Satisfiable" with "Content-Range: bytes */SIZE". The
header goes in one write and the body in the next, --chunk N bytes at a time (default: all at once).

--mode MODE, the answer to every request (unless said otherwise):
  version20          the status line "HTTP/2.0 206 Partial Content", the rest normal
  status404          "HTTP/1.1 404 Not Found" with a short body
  range-total-wrong  Content-Range with the total SIZE-1
  range-spaces       "Content-Range: bytes A - B / SIZE"
  no-content-range   a correct Content-Length and no Content-Range
  status-line-only   the status line, the empty line, nothing else
  empty-first-line   CR LF, then the normal answer
  headers-2049, headers-2048
                     header lines (the status line included, line ends not counted) of exactly 2049 or 2048
                     bytes in all: the normal lines and filler lines "X-Fill: aaa..." of at most 1000 bytes
  long-line-split    a 1025-byte header line ("X-Long: aaa..."), its 1025 bytes ending the first write and its
                     CR LF starting the second, after --pause MS (default 300): the receiver holds 1025 bytes of
                     a line without its end
  long-line-whole    the same line in the same write as the rest of the header
  crlf-split         the first write ends with the status line's CR, the second begins with its LF
  body-with-header   the header and the first body bytes (--chunk, default 16) in one write, the rest after
                     --pause MS
  redirect-https     "HTTP/1.1 302 Found" with "Location: https://HOST:PORT/file"
  redirect-loop      302 to the path asked, every time; "redirects" counts them
  redirect-once      302 to http://HOST:PORT/file for the first request, then normal answers
  zero-body          206 with the asked Content-Range and "Content-Length: 0", no body
  outside-range      206 whose Content-Range and bytes are the range of the same length just after the one asked
                     (before it when that would pass the end; when neither fits, the range moved by one byte,
                     later or else earlier; a range of the whole file cannot move and is sent as asked, its
                     log entry saying "moved": false)
  range-past-end     206 whose Content-Range for a range of n bytes reads "bytes SIZE-(SIZE+n-1)/SIZE", with the
                     asked bytes as body and a Content-Length of n: only the header's range lies outside the file
  body-longer        the normal 206, its body followed by --extra N more bytes (default 1000: the file's bytes
                     after the range, then 0xAA filler where the file ends) in the same write as its last bytes;
                     the log's entry says "extra": N

--location URL: the redirect modes' Location header names URL in place of the one they build (another address,
another scheme), for every redirection they send.

Exit 0 after --max-requests, 1 when the file cannot be read or the port not bound.
"""

import argparse
import json
import re
import socket
import sys
import threading
import time

MODES = ["normal", "version20", "status404", "range-total-wrong", "range-spaces", "no-content-range",
         "status-line-only", "empty-first-line", "headers-2049", "headers-2048", "long-line-split",
         "long-line-whole", "crlf-split", "body-with-header", "redirect-https", "redirect-loop", "redirect-once",
         "zero-body", "outside-range", "range-past-end", "body-longer"]
HEADER_LIMIT = 64 * 1024


class Server:
    def __init__(self, args, data):
        self.args = args
        self.data = data
        self.lock = threading.Lock()
        self.log_file = open(args.log, "a") if args.log else None
        self.requests = 0
        self.redirects = 0
        self.connections = 0
        self.done = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((args.bind, args.port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]

    def log(self, entry):
        line = json.dumps(entry)
        with self.lock:
            print(line, flush=True)
            if self.log_file:
                self.log_file.write(line + "\n")
                self.log_file.flush()

    def run(self):
        self.log({"event": "listening", "port": self.port})
        threading.Thread(target=self.accept, daemon=True).start()
        self.done.wait()

    def accept(self):
        while True:
            conn, _ = self.sock.accept()
            with self.lock:
                self.connections += 1
                number = self.connections
            threading.Thread(target=self.serve_connection, args=(conn, number), daemon=True).start()

    def serve_connection(self, conn, number):
        buffered = b""
        try:
            while True:
                while header_end(buffered) is None:
                    chunk = conn.recv(65536)
                    if not chunk or len(buffered) > HEADER_LIMIT:
                        return
                    buffered += chunk
                end = header_end(buffered)
                head, buffered = buffered[:end], buffered[end:]
                if not self.answer(conn, number, head):
                    return
        except OSError:
            return
        finally:
            conn.close()

    def answer(self, conn, number, head):
        """Answers one request; False when the server is done."""
        lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
        method, _, rest = lines[0].partition(" ")
        path, _, version = rest.partition(" ")
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, _, value = line.partition(":")
                headers[name.strip()] = value.strip()
        range_text = next((v for n, v in headers.items() if n.lower() == "range"), None)
        with self.lock:
            self.requests += 1
            request_number = self.requests
            mode = self.args.mode
            if mode == "redirect-once" and self.redirects == 0:
                self.redirects = 1
                mode = "redirect-once-now"
            elif mode in ("redirect-https", "redirect-loop"):
                self.redirects += 1
            redirects = self.redirects
        status, writes = self.build(mode, path, range_text)
        entry = {"event": "request", "connection": number, "number": request_number, "method": method,
                 "path": path, "version": version, "range": range_text, "headers": headers, "answer": status,
                 "writes": [None if w is None else len(w) for w in writes if w != b""]}
        if self.args.mode.startswith("redirect"):
            entry["redirects"] = redirects
        if self.args.mode == "outside-range" and status == "206":
            first, last = parse_range(range_text, len(self.data))
            entry["moved"] = moved_range(first, last, len(self.data)) != (first, last)
        if self.args.mode == "body-longer" and status == "206":
            entry["extra"] = self.args.extra
        self.log(entry)
        for data in writes:
            if data is None:
                time.sleep(self.args.pause / 1000.0)
            elif data:
                conn.sendall(data)
        if self.args.max_requests and request_number >= self.args.max_requests:
            self.done.set()
            return False
        return True

    def host(self):
        return "%s:%d" % (self.args.bind, self.port)

    def build(self, mode, path, range_text):
        """(status code text, [bytes to write, or None for a pause])."""
        size = len(self.data)
        if mode == "status404":
            body = b"not here\n"
            return "404", [head("HTTP/1.1 404 Not Found", ["Content-Length: %d" % len(body)]) + body]
        if mode in ("redirect-https", "redirect-loop", "redirect-once-now"):
            target = {"redirect-https": "https://%s/file" % self.host(), "redirect-loop": path,
                      "redirect-once-now": "http://%s/file" % self.host()}[mode]
            return "302", [head("HTTP/1.1 302 Found", ["Location: %s" % (self.args.location or target),
                                                        "Content-Length: 0"])]
        first, last = parse_range(range_text, size)
        if range_text is None or first is None:
            if range_text is not None:
                return "416", [head("HTTP/1.1 416 Range Not Satisfiable",
                                    ["Content-Range: bytes */%d" % size, "Content-Length: 0"])]
            status_line, fields, body = "HTTP/1.1 200 OK", ["Content-Length: %d" % size], self.data
            code = "200"
        else:
            if mode == "outside-range":
                first, last = moved_range(first, last, size)
            body = self.data[first:last + 1]
            content_range = "Content-Range: bytes %d-%d/%d" % (first, last, size)
            if mode == "range-total-wrong":
                content_range = "Content-Range: bytes %d-%d/%d" % (first, last, size - 1)
            elif mode == "range-spaces":
                content_range = "Content-Range: bytes %d - %d / %d" % (first, last, size)
            elif mode == "range-past-end":
                content_range = "Content-Range: bytes %d-%d/%d" % (size, size + last - first, size)
            fields = [content_range, "Content-Length: %d" % len(body)]
            if mode == "no-content-range":
                fields = fields[1:]
            elif mode == "zero-body":
                fields, body = [content_range, "Content-Length: 0"], b""
            status_line = "HTTP/2.0 206 Partial Content" if mode == "version20" else "HTTP/1.1 206 Partial Content"
            code = "206"
        fields = fields + ["Connection: Keep-Alive"]
        if mode == "status-line-only":
            return code, [head(status_line, [])]
        if mode in ("headers-2049", "headers-2048"):
            fields = fill_headers([status_line] + fields, int(mode[-4:]))[1:]
        if mode in ("long-line-split", "long-line-whole"):
            long_line = "X-Long: " + "a" * (1025 - len("X-Long: "))
            if mode == "long-line-whole":
                return code, [head(status_line, fields + [long_line])] + self.body_writes(body)
            before = head(status_line, fields)[:-2] + long_line.encode("latin-1")
            return code, [before, None, b"\r\n\r\n"] + self.body_writes(body)
        header = head(status_line, fields)
        if mode == "empty-first-line":
            header = b"\r\n" + header
        if mode == "crlf-split":
            cut = len(status_line) + 1
            return code, [header[:cut], None, header[cut:]] + self.body_writes(body)
        if mode == "body-with-header":
            first_part = self.args.chunk or 16
            return code, [header + body[:first_part], None] + self.body_writes(body[first_part:])
        writes = [header] + self.body_writes(body)
        if mode == "body-longer" and code == "206":
            after = self.data[last + 1:last + 1 + self.args.extra]
            writes[-1] += after + b"\xaa" * (self.args.extra - len(after))
        return code, writes

    def body_writes(self, body):
        n = self.args.chunk if self.args.chunk and self.args.mode != "body-with-header" else len(body) or 1
        return [body[i:i + n] for i in range(0, len(body), n)]


def header_end(data):
    """The offset after a request header's blank line (CR LF CR LF or LF LF), or None."""
    ends = [i + len(sep) for sep in (b"\r\n\r\n", b"\n\n") for i in (data.find(sep),) if i >= 0]
    return min(ends) if ends else None


def head(status_line, fields):
    return ("\r\n".join([status_line] + fields) + "\r\n\r\n").encode("latin-1")


def fill_headers(lines, total):
    """The lines with filler lines added so that their lengths (line ends not counted) sum to `total`."""
    missing = total - sum(len(line) for line in lines)
    filler = []
    while missing > 0:
        n = min(missing, 1000)
        if n < len("X-Fill: ") + 1:  # too short for a line of its own: lengthen the previous filler
            filler[-1] += "a" * n
            break
        filler.append("X-Fill: " + "a" * (n - len("X-Fill: ")))
        missing -= n
    return lines + filler


def moved_range(first, last, size):
    """A range of the same length that differs from first..last: just after it, just before it, or one byte off."""
    n = last - first + 1
    for start in (last + 1, first - n, first + 1, first - 1):
        if 0 <= start and start + n <= size:
            return start, start + n - 1
    return first, last


def parse_range(text, size):
    """(first, last) of "bytes=A-B" (B left out or past the end: the last byte), or (None, None)."""
    if text is None:
        return None, None
    m = re.fullmatch(r"\s*bytes\s*=\s*(\d+)\s*-\s*(\d*)\s*", text)
    if not m or int(m.group(1)) >= size:
        return None, None
    first = int(m.group(1))
    last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
    if last < first:
        return None, None
    return first, last


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve", help="serve the file")
    s.add_argument("--file", required=True)
    s.add_argument("--bind", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--mode", choices=MODES, default="normal")
    s.add_argument("--chunk", type=int, help="write the body this many bytes at a time")
    s.add_argument("--pause", type=int, default=300, help="milliseconds between split writes (default 300)")
    s.add_argument("--max-requests", type=int, help="end after answering this many requests")
    s.add_argument("--extra", type=int, default=1000, help="body-longer: bytes sent after the body (default 1000)")
    s.add_argument("--location", help="redirect modes: the Location header's URL")
    s.add_argument("--log", help="also append the JSON lines to this file")
    args = p.parse_args()
    try:
        with open(args.file, "rb") as f:
            data = f.read()
        server = Server(args, data)
    except OSError as e:
        print(json.dumps({"event": "error", "error": str(e)}), flush=True)
        return 1
    server.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
