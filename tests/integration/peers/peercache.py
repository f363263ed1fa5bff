#!/usr/bin/python3
"""A provider's eD2k cache: serves its signed descriptor /.p2pinfo on one or more ports and logs JSON lines.

The descriptor's text lists the cache's address (--cache-ip, default the bound address), the client range
(--range FIRST-LAST), an expiry date of tomorrow and EnableED2K=1; the last 256 bytes are the signature: the
number whose public-exponent power modulo the key's modulus has, as 256 big-endian bytes, the MD5 of the text in
reverse byte order as its last 16 bytes, written with its bytes reversed. --key is the PEM private key (openssl
genrsa). --mode spoils one part of it, for the client's checks:

  ok               as above
  expire-today     ExpireDate is today's date (its midnight has passed)
  expire-short     ExpireDate of seven characters
  exact256         a body of 256 bytes (no text at all)
  bad-signature    one byte of the signature flipped
  other-cacheip    CacheIP names another address
  no-client        ClientIPRange leaves the client's address out (--client)
  ed2k-off         EnableED2K=0
  reject-version   header X-Ovrix-Reject-Version: Ovrix/0.49.*
  require-VERSION  header X-Ovrix-Require-Version: Ovrix/VERSION (e.g. require-0.50, require-1.0, require-0.48)
  oversize         a comment line makes the text 70000 bytes long (signed all the same)

The same ports carry the transfers. An uploader opens a connection with "GIVE <push id>" and waits for requests;
a downloader asks "GET http://<uploader>/.ed2khash=<hash> HTTP/1.0" with "X-ED2K-PushId" and "Range: bytes=A-B".
A block in the store is served at once (206, "X-Cache: HIT"); otherwise the cache asks the uploader over the GIVE
connection of that push id ("GET /.ed2khash=<hash> HTTP/1.0", the same Range and push id), keeps what the
206 answer brings and passes it on ("X-Cache: MISS"). --serve spoils the answer to the downloader, with a body
of 0xEE bytes and without asking the uploader (the total it names is --file-size):

  no-range         200 without Content-Range, Content-Length of the block
  wrong-total      206 whose Content-Range total is one above the file's
  status-500       HTTP/1.0 500 with the block's body
  long             206 whose Content-Length is one above the block's

--probe HASH sends, over the first five GIVE connections, one request each that the uploader must refuse or
serve (no Range; an unshared hash; "bytes = 100 -" of HASH; an end before the start; a push id that is no
number), logs each answer as {"event": "probe", "case", "status", "headers", "body"} and answers the downloader
of those five with status 500; later ones are served as usual.

Logged: {"event": "give", "push_id"}, {"event": "get", "push_id", "range", "hash", "uploader", "cache"} and
{"event": "upload-response", "status", "headers", "push_id"}.

Each request is logged as {"event": "descriptor", "port": P, "peer": "a.b.c.d", "path": "..."}; the ports it
listens on go to --port-file as "ready" once all are bound (port 0 takes a free one).
"""

import argparse
import os
import datetime
import hashlib
import ipaddress
import json
import socket
import sys
import threading

from cryptography.hazmat.primitives import serialization


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else sys.stdout
        self.lock = threading.Lock()

    def write(self, entry):
        with self.lock:
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()


def sign(text, key):
    numbers = key.private_numbers()
    n = numbers.public_numbers.n
    digest = hashlib.md5(text).digest()
    value = int.from_bytes(digest[::-1], "big")
    signature = pow(value, numbers.d, n)
    return signature.to_bytes(256, "big")[::-1]


def descriptor(args, key):
    mode = args.mode
    day = datetime.date.today()
    expire = (day if mode == "expire-today" else day + datetime.timedelta(days=1)).strftime("%Y%m%d")
    if mode == "expire-short":
        expire = expire[:7]
    cache_ip = "198.51.100.7" if mode == "other-cacheip" else (args.cache_ip or args.bind)
    first, last = args.range.split("-")
    if mode == "no-client":
        # A range that ends just below the client's address.
        client = int(ipaddress.IPv4Address(args.client))
        first, last = str(ipaddress.IPv4Address(client - 10)), str(ipaddress.IPv4Address(client - 1))
    lines = [
        "CacheIP=" + cache_ip,
        "ClientIPRange=%s-%s" % (first, last),
        "ExpireDate=" + expire,
        "EnableED2K=" + ("0" if mode == "ed2k-off" else "1"),
    ]
    if mode == "oversize":
        lines.append("Comment=" + "x" * 70000)
    text = ("\r\n".join(lines) + "\r\n").encode()
    if mode == "exact256":
        text = b""
    signature = bytearray(sign(text, key))
    if mode == "bad-signature":
        signature[100] ^= 0x01
    if mode == "exact256":
        return bytes(signature)
    return text + bytes(signature)


def headers_for(mode):
    if mode == "reject-version":
        return ["X-Ovrix-Reject-Version: Ovrix/0.49.*"]
    if mode.startswith("require-"):
        return ["X-Ovrix-Require-Version: Ovrix/" + mode[len("require-"):]]
    return []


class Transfers:
    """The GIVE connections waiting by push id, the store of blocks by (hash, first, last) and the probes left."""

    def __init__(self, probe_hash):
        self.lock = threading.Condition()
        self.givers = {}
        self.store = {}
        self.probes = list(PROBES) if probe_hash else []
        self.probe_hash = probe_hash

    def add_giver(self, push_id, conn, rest):
        with self.lock:
            self.givers[push_id] = (conn, rest)
            self.lock.notify_all()

    def take_giver(self, push_id, timeout=15):
        with self.lock:
            self.lock.wait_for(lambda: push_id in self.givers, timeout)
            return self.givers.pop(push_id, None)


# Each probe: its name and the request lines after the request line (the push id is filled in).
PROBES = [
    ("no-range", None, ["X-ED2K-PushId: %u"]),
    ("unshared", "00112233445566778899aabbccddeeff", ["Range: bytes=0-99", "X-ED2K-PushId: %u"]),
    ("open-end", "", ["Range: bytes = 100 -", "X-ED2K-PushId: %u"]),
    ("end-before-start", "", ["Range: bytes=500-100", "X-ED2K-PushId: %u"]),
    ("bad-push-id", "", ["Range: bytes=0-99", "X-ED2K-PushId: twelve"]),
]


def read_head(conn, data=b""):
    """The header lines and the bytes after the empty line; None when the connection ends first."""
    while b"\r\n\r\n" not in data:
        if len(data) > 65536:
            return None, b""
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def header(lines, name):
    for line in lines[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def read_body(conn, rest, length):
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest[:length]


def ask_uploader(giver, file_hash, lines, push_id):
    """Sends one request over a GIVE connection; the status, the header lines and the body of the answer."""
    conn, rest = giver
    request = ["GET /.ed2khash=%s HTTP/1.0" % file_hash] + [line % push_id if "%u" in line else line
                                                            for line in lines]
    conn.sendall(("\r\n".join(request) + "\r\n\r\n").encode())
    head, rest = read_head(conn, rest)
    if head is None:
        return None, [], b""
    status = int(head[0].split(" ")[1]) if len(head[0].split(" ")) > 1 else 0
    body = read_body(conn, rest, int(header(head, "Content-Length") or 0))
    return status, head, body


def answer_download(conn, status, first, last, total, body, hit, args):
    mode = args.serve
    if mode in ("no-range", "wrong-total", "status-500", "long"):
        body = b"\xee" * (last - first + 1)
    if mode == "status-500":
        status = 500
    head = ["HTTP/1.0 %d %s" % (200 if mode == "no-range" else status, "OK" if status < 300 else "Error")]
    if mode != "no-range" and status == 206:
        head.append("Content-Range: bytes %d-%d/%d" % (first, last, total + (1 if mode == "wrong-total" else 0)))
    head.append("Content-Length: %d" % (len(body) + (1 if mode == "long" else 0)))
    head.append("X-Cache: " + ("HIT" if hit else "MISS"))
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)


def serve_download(conn, lines, transfers, args, log):
    target = lines[0].split(" ")[1]
    uploader = target[len("http://"):].split("/", 1)[0] if target.startswith("http://") else ""
    file_hash = target.rsplit("/.ed2khash=", 1)[-1].lower()
    push_id = int(header(lines, "X-ED2K-PushId") or 0)
    first, _, last = (header(lines, "Range") or "").replace("bytes=", "").partition("-")
    first, last = int(first), int(last)
    key = (file_hash, first, last)
    with transfers.lock:
        stored = transfers.store.get(key)
        probe = transfers.probes.pop(0) if transfers.probes and stored is None else None
    log.write({"event": "get", "push_id": push_id, "range": header(lines, "Range"), "hash": file_hash,
               "uploader": uploader, "cache": "HIT" if stored else "MISS", "user_agent": header(lines, "User-Agent")})
    if stored:
        answer_download(conn, 206, first, last, stored[1], stored[0], True, args)
        return
    giver = transfers.take_giver(push_id)
    if giver is None:
        conn.sendall(b"HTTP/1.0 504 No uploader\r\nContent-Length: 0\r\n\r\n")
        return
    if probe:
        name, probe_hash, probe_lines = probe
        status, head, body = ask_uploader(giver, transfers.probe_hash if probe_hash == "" else probe_hash or file_hash,
                                          probe_lines, push_id)
        log.write({"event": "probe", "case": name, "status": status, "headers": head, "body": len(body),
                   "first_bytes": body[:4].hex()})
        giver[0].close()
        conn.sendall(b"HTTP/1.0 500 Probe\r\nContent-Length: 0\r\n\r\n")
        return
    if args.serve in ("no-range", "wrong-total", "status-500", "long"):
        giver[0].close()
        answer_download(conn, 206, first, last, args.file_size, b"", False, args)
        return
    status, head, body = ask_uploader(giver, file_hash, ["Range: bytes=%d-%d" % (first, last), "X-ED2K-PushId: %u"],
                                      push_id)
    giver[0].close()
    log.write({"event": "upload-response", "status": status, "headers": head, "push_id": push_id,
               "length": len(body)})
    content_range = header(head, "Content-Range") or ""
    total = int(content_range.rsplit("/", 1)[-1]) if "/" in content_range else 0
    if status != 206 or len(body) != last - first + 1:
        conn.sendall(b"HTTP/1.0 502 Bad uploader\r\nContent-Length: 0\r\n\r\n")
        return
    with transfers.lock:
        transfers.store[key] = (body, total)
    answer_download(conn, 206, first, last, total, body, False, args)


def serve(conn, peer, port, args, key, log, transfers):
    keep = False
    try:
        conn.settimeout(20)
        request = b""
        try:
            while b"\r\n" not in request and len(request) < 8192:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
            if request.startswith(b"GIVE "):
                line, rest = request.split(b"\r\n", 1)
                push_id = int(line.split(b" ")[1])
                log.write({"event": "give", "push_id": push_id, "peer": peer[0]})
                transfers.add_giver(push_id, conn, rest)
                keep = True
                return
            lines, _ = read_head(conn, request)
        except (OSError, ValueError):
            return
        if not lines:
            return
        line = lines[0]
        parts = line.split(" ")
        path = parts[1] if len(parts) >= 2 else ""
        if "/.ed2khash=" in path:
            try:
                serve_download(conn, lines, transfers, args, log)
            except (OSError, ValueError) as error:
                log.write({"event": "error", "text": str(error)})
            return
        log.write({"event": "descriptor", "port": port, "peer": peer[0], "path": path, "mode": args.mode})
        if path != "/.p2pinfo":
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        body = descriptor(args, key)
        head = ["HTTP/1.0 200 OK", "Content-Type: application/octet-stream", "Content-Length: %d" % len(body)]
        head += headers_for(args.mode)
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
    finally:
        if not keep:
            conn.close()


def listen(sock, port, args, key, log, transfers):
    while True:
        conn, peer = sock.accept()
        threading.Thread(target=serve, args=(conn, peer, port, args, key, log, transfers), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bind", required=True)
    parser.add_argument("--ports", default="1214", help="comma-separated; 0 takes a free port")
    parser.add_argument("--key", required=True)
    parser.add_argument("--cache-ip")
    parser.add_argument("--range", default="0.0.0.1-255.255.255.254")
    parser.add_argument("--client", default="0.0.0.0")
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--log")
    parser.add_argument("--port-file")
    parser.add_argument("--serve", default="ok")
    parser.add_argument("--file-size", type=int, default=0, help="the total a spoiled answer names")
    parser.add_argument("--probe")
    args = parser.parse_args()

    with open(args.key, "rb") as file:
        key = serialization.load_pem_private_key(file.read(), password=None)
    log = Log(args.log)
    transfers = Transfers(args.probe)
    bound = []
    for text in args.ports.split(","):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((args.bind, int(text)))
        sock.listen(16)
        port = sock.getsockname()[1]
        bound.append(port)
        threading.Thread(target=listen, args=(sock, port, args, key, log, transfers), daemon=True).start()
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as file:
            file.write(",".join(str(port) for port in bound) + "\n")
        os.replace(args.port_file + ".tmp", args.port_file)
    log.write({"event": "ready", "ports": bound})
    threading.Event().wait()


if __name__ == "__main__":
    main()
