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


def serve(conn, peer, port, args, key, log):
    with conn:
        conn.settimeout(10)
        request = b""
        try:
            while b"\r\n\r\n" not in request and len(request) < 8192:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
        except OSError:
            return
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        path = parts[1] if len(parts) >= 2 else ""
        log.write({"event": "descriptor", "port": port, "peer": peer[0], "path": path, "mode": args.mode})
        if path != "/.p2pinfo":
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        body = descriptor(args, key)
        head = ["HTTP/1.0 200 OK", "Content-Type: application/octet-stream", "Content-Length: %d" % len(body)]
        head += headers_for(args.mode)
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)


def listen(sock, port, args, key, log):
    while True:
        conn, peer = sock.accept()
        threading.Thread(target=serve, args=(conn, peer, port, args, key, log), daemon=True).start()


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
    args = parser.parse_args()

    with open(args.key, "rb") as file:
        key = serialization.load_pem_private_key(file.read(), password=None)
    log = Log(args.log)
    bound = []
    for text in args.ports.split(","):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((args.bind, int(text)))
        sock.listen(16)
        port = sock.getsockname()[1]
        bound.append(port)
        threading.Thread(target=listen, args=(sock, port, args, key, log), daemon=True).start()
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as file:
            file.write(",".join(str(port) for port in bound) + "\n")
        os.replace(args.port_file + ".tmp", args.port_file)
    log.write({"event": "ready", "ports": bound})
    threading.Event().wait()


if __name__ == "__main__":
    main()
