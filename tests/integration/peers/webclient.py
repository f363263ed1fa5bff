#!/usr/bin/python3
"""A raw-socket HTTP/1.x client for the web interface's request rules: how a request is split, ended and
followed, and what comes back, byte for byte. Standard library only; runs under /usr/bin/python3 or any python3.

  webclient.py --to HOST:PORT (--request TEXT | --get PATH | --post BODY [--no-length]) [--send-split N]
               [--pause MS] [--half-close] [--pipeline K] [--flood BYTES] [--timeout S] [--raw-out FILE]
  webclient.py --to HOST:PORT --connections N --hold [--request TEXT] [--hold-ms MS]

What is sent (one connection):
  --request TEXT   these bytes; Python escapes (\\r \\n \\t \\xNN \\\\) are decoded, every other character is
                   one byte of its code (0 to 255)
  --get PATH       "GET PATH HTTP/1.1\\r\\nHost: HOST:PORT\\r\\n\\r\\n"
  --post BODY      "POST / HTTP/1.1\\r\\nHost: HOST:PORT\\r\\nContent-Length: n\\r\\n\\r\\nBODY" (--no-length leaves the
                   Content-Length line out: the body then ends with the half-close)
  --pipeline K     K copies of the request in one write
  --send-split N   the first N bytes, a pause of --pause MS (default 300), then the rest
  --half-close     after sending, shut the write side (SHUT_WR) and keep reading (--no-length implies it)
  --flood BYTES    after the request, filler "A" up to BYTES in all or until the server closes or resets;
                   prints {"sent": n, "closed_by_peer": bool, "reset": bool} (sent counts the request too)

What is read: everything until the server's FIN (or --timeout S, default 10), then one line per HTTP reply in
the stream, in order:
  {"status": "HTTP/1.1 200 OK", "headers": [[name, value], ...], "length": n, "sha256": hex, "fin": bool}
  the body delimited by Content-Length when the reply has one (with "truncated": true when fewer bytes came),
  else everything up to the FIN; "fin" is true for the reply after which the stream ended. Bytes after the last
  complete header that do not form a reply head give {"incomplete": n, "head": hex of the first 64 bytes}.
  A last line: {"total_bytes": n, "fin": bool, "reset": bool, "replies": k, "timed_out": bool}.
  --raw-out FILE writes every byte received.

--connections N --hold opens N connections, sends --request (if given, e.g. a partial header) on each, prints
{"open": N}, and keeps them until stdin closes or --hold-ms passes (default: until stdin closes, at most 600 s);
then prints {"held": N, "closed_by_server": k, "reset": r, "still_open": m, "bytes": [received per connection]}.

Exit 0 when it ran, 4 when the FIN did not come within --timeout, 1 when the connection failed.
"""

import argparse
import codecs
import errno
import hashlib
import json
import os
import select
import socket
import sys
import time


def decode_escapes(text):
    """Python escapes to bytes; every other character is taken as one byte of its code."""
    return codecs.escape_decode(text.encode("latin-1"))[0]


def build_request(args):
    if args.request is not None:
        return decode_escapes(args.request)
    if args.get is not None:
        return ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (args.get, args.to)).encode("latin-1")
    body = args.post.encode("utf-8")
    length = "" if args.no_length else "Content-Length: %d\r\n" % len(body)
    return ("POST / HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (args.to, length)).encode("latin-1") + body


def out(obj):
    print(json.dumps(obj), flush=True)


def parse_replies(data, fin):
    """The replies in a received stream, as the JSON lines the docstring names."""
    replies, pos = [], 0
    while pos < len(data):
        end, sep = data.find(b"\r\n\r\n", pos), 4
        lf = data.find(b"\n\n", pos)
        if lf >= 0 and (end < 0 or lf < end):
            end, sep = lf, 2
        if end < 0:
            replies.append({"incomplete": len(data) - pos, "head": data[pos:pos + 64].hex()})
            break
        lines = data[pos:end].replace(b"\r\n", b"\n").split(b"\n")
        status = lines[0].decode("latin-1")
        headers = []
        for line in lines[1:]:
            name, _, value = line.decode("latin-1").partition(":")
            headers.append([name, value.strip()])
        body_at = end + sep
        length = next((v for n, v in headers if n.strip().lower() == "content-length"), None)
        reply = {"status": status, "headers": headers}
        if length is not None and length.isdigit():
            want = int(length)
            body = data[body_at:body_at + want]
            if len(body) < want:
                reply["truncated"] = True
        else:
            body = data[body_at:]
        pos = body_at + len(body)
        reply.update(length=len(body), sha256=hashlib.sha256(body).hexdigest(), fin=fin and pos == len(data))
        replies.append(reply)
    return replies


def read_until_fin(sock, timeout):
    """(bytes, fin, reset, timed_out): what came until the FIN, a reset or the time-out."""
    data, deadline = b"", time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return data, False, False, True
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            continue
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data, False, True, False
        if not chunk:
            return data, True, False, False
        data += chunk


def send_all(sock, data, args):
    """Sends the request as asked; returns False when the server reset the connection meanwhile."""
    try:
        if args.send_split is not None and 0 < args.send_split < len(data):
            sock.sendall(data[:args.send_split])
            time.sleep(args.pause / 1000.0)
            sock.sendall(data[args.send_split:])
        else:
            sock.sendall(data)
    except (ConnectionResetError, BrokenPipeError):
        return False
    return True


def flood(sock, data, total, timeout):
    """The request, then filler up to `total` bytes, stopping when the server closes or resets."""
    sent, closed, reset, received = 0, False, False, b""
    filler = b"A" * 65536
    deadline = time.monotonic() + timeout
    sock.setblocking(False)
    pending = data
    while sent < total and not (closed or reset) and time.monotonic() < deadline:
        if not pending:
            pending = filler[:total - sent]
        readable, writable, _ = select.select([sock], [sock], [], 0.5)
        if readable:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                reset = True
                break
            if not chunk:
                closed = True
                break
            received += chunk
        if writable:
            try:
                n = sock.send(pending)
            except (ConnectionResetError, BrokenPipeError):
                reset = True
                break
            except BlockingIOError:
                continue
            sent += n
            pending = pending[n:]
    sock.setblocking(True)
    return {"sent": sent, "closed_by_peer": closed, "reset": reset}, received


def hold(args):
    request = decode_escapes(args.request) if args.request is not None else b""
    socks = []
    for _ in range(args.connections):
        s = socket.create_connection(parse_addr(args.to), timeout=10)
        if request:
            s.sendall(request)
        s.setblocking(False)
        socks.append(s)
    out({"open": len(socks)})
    state = {s: "open" for s in socks}
    received = {s: 0 for s in socks}
    deadline = time.monotonic() + (args.hold_ms / 1000.0 if args.hold_ms is not None else 600)
    watch_stdin = args.hold_ms is None
    def take(sock):
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            state[sock] = "reset"
            return
        except BlockingIOError:
            return
        if chunk:
            received[sock] += len(chunk)
        else:
            state[sock] = "closed"

    while time.monotonic() < deadline:
        waiting = [s for s in socks if state[s] == "open"] + ([sys.stdin] if watch_stdin else [])
        if not waiting:
            time.sleep(min(0.1, max(0, deadline - time.monotonic())))
            continue
        ready, _, _ = select.select(waiting, [], [], max(0, min(0.5, deadline - time.monotonic())))
        for r in ready:
            if r is sys.stdin:
                if not os.read(sys.stdin.fileno(), 4096):
                    deadline = 0
            else:
                take(r)
    # what arrived before the end counts, whether or not the loop saw it
    while True:
        ready, _, _ = select.select([s for s in socks if state[s] == "open"], [], [], 0)
        if not ready:
            break
        for r in ready:
            take(r)
    out({"held": len(socks), "closed_by_server": sum(v == "closed" for v in state.values()),
         "reset": sum(v == "reset" for v in state.values()), "still_open": sum(v == "open" for v in state.values()),
         "bytes": [received[s] for s in socks]})
    for s in socks:
        s.close()
    return 0


def parse_addr(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--to", required=True, help="HOST:PORT of the server")
    what = p.add_mutually_exclusive_group()
    what.add_argument("--request", help="the raw request, Python escapes decoded")
    what.add_argument("--get", help="GET this path")
    what.add_argument("--post", help="POST / with this body")
    p.add_argument("--no-length", action="store_true", help="--post without Content-Length (ended by half-close)")
    p.add_argument("--send-split", type=int, help="send the first N bytes, pause, then the rest")
    p.add_argument("--pause", type=int, default=300, help="milliseconds between the two writes (default 300)")
    p.add_argument("--half-close", action="store_true", help="shut the write side after sending")
    p.add_argument("--pipeline", type=int, default=1, help="K copies of the request in one write")
    p.add_argument("--flood", type=int, help="send filler up to this many bytes in all")
    p.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the server's FIN (default 10)")
    p.add_argument("--raw-out", help="write every received byte to this file")
    p.add_argument("--connections", type=int, help="with --hold: how many connections to open")
    p.add_argument("--hold", action="store_true", help="open --connections connections and keep them")
    p.add_argument("--hold-ms", type=int, help="how long to hold them (default: until stdin closes)")
    args = p.parse_args()
    if args.hold:
        if not args.connections:
            p.error("--hold needs --connections N")
        return hold(args)
    if args.request is None and args.get is None and args.post is None:
        p.error("one of --request, --get or --post is needed")
    if args.no_length and args.post is None:
        p.error("--no-length goes with --post")
    request = build_request(args) * max(args.pipeline, 1)
    try:
        sock = socket.create_connection(parse_addr(args.to), timeout=args.timeout)
    except OSError as e:
        out({"error": "connect: %s" % e})
        return 1
    early = b""
    reset = False
    if args.flood is not None:
        report, early = flood(sock, request, args.flood, args.timeout)
        out(report)
        reset = report["reset"]
    else:
        reset = not send_all(sock, request, args)
    if (args.half_close or args.no_length) and not reset:
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError as e:
            if e.errno not in (errno.ENOTCONN, errno.EPIPE, errno.ECONNRESET):
                raise
    data, fin, read_reset, timed_out = read_until_fin(sock, args.timeout) if not reset else (b"", False, True, False)
    data = early + data
    sock.close()
    if args.raw_out:
        with open(args.raw_out, "wb") as f:
            f.write(data)
    replies = parse_replies(data, fin)
    for r in replies:
        out(r)
    out({"total_bytes": len(data), "fin": fin, "reset": reset or read_reset,
         "replies": sum(1 for r in replies if "status" in r), "timed_out": timed_out})
    return 4 if timed_out else 0


if __name__ == "__main__":
    sys.exit(main())
