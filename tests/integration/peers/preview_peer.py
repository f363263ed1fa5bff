#!/usr/bin/env python3
"""Asks one eD2k peer for the preview of a file over TCP and reports the pictures that come back.

  preview_peer.py --connect HOST:PORT --hash HEX [--requests N] [--request-size N] [--timeout S]

Steps: hello; then OP_REQUESTPREVIEW (0xC5 0x90, the 16-byte file hash) N times in one write; then every
OP_PREVIEWANSWER (0xC5 0x91: file hash, uint8 count, count x (uint32 size, PNG bytes)) until the connection has
been quiet for --timeout seconds. Each picture is decoded as PNG here. Prints one JSON object: "answers" (hash,
pictures with width, height, colour type, or the PNG error), "closed" when the peer ended the connection.
--request-size sends only that many bytes of the hash (a request too short to read).

Exit codes: 0 at least one answer, 1 cannot connect, 2 malformed, 3 the peer closed without an answer, 4 no answer.
"""

import argparse
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402
from phone import decode_png  # noqa: E402

OP_REQUESTPREVIEW = 0x90
OP_PREVIEWANSWER = 0x91


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--connect", type=w.parse_addr, required=True, metavar="HOST:PORT")
    p.add_argument("--hash", required=True, help="file hash, 32 hex digits")
    p.add_argument("--requests", type=int, default=1, help="requests sent back to back (default 1)")
    p.add_argument("--request-size", type=int, default=16, help="bytes of the hash to send (default 16)")
    p.add_argument("--timeout", type=float, default=20.0, help="seconds of quiet that end the wait")
    p.add_argument("--port", type=int, default=4662, help="TCP port our hello announces (default 4662)")
    return p


def read_answer(payload):
    r = w.Reader(payload)
    answer = {"hash": r.hash16("file hash"), "pictures": []}
    for i in range(r.u8("picture count")):
        png = r.take(r.u32("picture %d size" % i), "picture %d" % i)
        try:
            answer["pictures"].append(decode_png(png))
        except ValueError as e:
            answer["pictures"].append({"png_error": str(e), "size": len(png)})
    if r.remaining():
        raise w.WireError("%d bytes after the last picture" % r.remaining())
    return answer


def run(args):
    result = {"answers": [], "closed": False}
    try:
        sock = socket.create_connection(args.connect, timeout=args.timeout)
    except OSError as e:
        return finish(result, 1, "cannot connect: %s" % e)
    stream = w.PacketStream(sock)
    try:
        misc1, misc2 = w.default_hello_options()
        body = w.hello_body(w.port_user_hash(args.port), w.ip_value("127.0.0.1"), args.port,
                            w.hello_tags(name="hpy-previewer", misc1=misc1, misc2=misc2))
        sock.sendall(w.frame(w.PROT_EDONKEY, 0x01, w.hello_payload(body)))
        while stream.read(args.timeout)[1] != 0x4C:  # OP_HELLOANSWER
            pass
        request = bytes.fromhex(args.hash)[:args.request_size]
        # In one write: the peer reads them together, before any answer can be on its way.
        sock.sendall(w.frame(w.PROT_EXTENDED, OP_REQUESTPREVIEW, request) * args.requests)
        while True:
            protocol, opcode, payload, _ = stream.read(args.timeout)
            if protocol == w.PROT_EXTENDED and opcode == OP_PREVIEWANSWER:
                result["answers"].append(read_answer(payload))
    except w.WireError as e:
        return finish(result, 2, "malformed packet: %s" % e)
    except (w.ClosedError, ConnectionError):
        result["closed"] = True
    except (socket.timeout, TimeoutError):
        pass
    finally:
        sock.close()
    if result["answers"]:
        return finish(result, 0)
    return finish(result, 3 if result["closed"] else 4, "no preview answer")


def finish(result, code, message=None):
    if message:
        result["error"] = message
        print("preview_peer: " + message, file=sys.stderr)
    print(w.dumps(result))
    return code


if __name__ == "__main__":
    sys.exit(run(build_args().parse_args()))
