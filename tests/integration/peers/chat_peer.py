#!/usr/bin/python3
"""A chatting eD2k peer: greets a client, sends chat messages, captcha requests and results as a script says,
and prints every chat message, captcha request (its picture decoded) and captcha result it receives.
Standard library only; runs under /usr/bin/python3.

  chat_peer.py connect --to HOST:PORT [hello options] [--do STEP ...] [--auto-answer TEXT ...] [--linger S]
  chat_peer.py listen [--port N] [--bind IP] [--port-file FILE] [same options]
  chat_peer.py decode-captcha FILE
  chat_peer.py make-captcha --size WxH [--depth 1|4|8|24] [--pad N] --out FILE

connect sends OP_HELLO and waits for OP_HELLOANSWER; listen takes one connection, waits for its OP_HELLO and
answers it. Then the steps run in order (--do, repeatable):
  say:TEXT          OP_MESSAGE with TEXT (UTF-8 when the other side's hello announces Unicode, else cp1252)
  expect:KIND       wait for a message, captcha (request), result (captcha result), or any packet; one that
                    came earlier and was not yet expected counts
  captcha:SPEC      OP_CHATCAPTCHAREQ with a picture: SPEC is WxH (a 1-bit BMP made here, white with a black
                    frame and diagonal) or file=PATH (its bytes as they are), followed by ",pad=N" (zero bytes
                    after the picture up to N bytes in all), ",tags=N" (N uint8 tags before it, in the tag count)
  result:N          OP_CHATCAPTCHARES with result byte N
  send:PROTO:OPCODE:HEX   any packet
  sleep:MS          keep reading (and printing) for MS milliseconds
Every captcha request received takes the next --auto-answer text, if any, and answers it with OP_MESSAGE at once.
After the steps the peer keeps reading for --linger seconds (default 1).

Hello options: --name (default hpy), --user-hash HEX, --port N (TCP port field; default 4662, or the listen
port), --udp-port N, --opt FIELD=N for a field of the option words (captcha=0 for a peer without captcha
support, unicode=0 for one without Unicode); --timeout S bounds every wait (default 10).

Output, one JSON object a line:
  {"event": "hello", "opcode_name", "name", "user_hash", "captcha": 0|1, "unicode": 0|1, "tags": [...]}
  {"event": "sent", "opcode_name", "size", "text" | "result" | "image_size"}
  {"event": "message", "text", "length", "encoding": utf8|cp1252|ascii}
  {"event": "captcha", "tags": [...], "image_size": n, "picture": {...} | "picture_error": text}
  {"event": "result", "result": n}
  {"event": "packet", "opcode_name", "fields", ...}          any other packet ("malformed": text instead of
                                                             the fields when it does not decode; not fatal)
  {"event": "closed"} / {"event": "timeout", "waiting_for": KIND} / {"event": "malformed", "error": text}
  {"event": "end", "messages": n, "captchas": n, "results": [...], "closed": bool}

decode-captcha prints one object: {"format": "BMP", "file_size", "file_size_field", "pixel_offset",
"header_size", "width", "height", "top_down", "depth", "compression", "palette": [[r, g, b], ...], "rows": [...]
top row first, "black": count of pixels of the colour (0, 0, 0), "deviations": [...]}. A row is a text with one
character a pixel for depths up to 4 (the palette index in hex), two hex digits for depth 8 and RRGGBB for 24
and 32. A file that is no readable BMP gives {"error": text} and exit 2. make-captcha writes such a BMP.

Exit 0 when every step ran, 1 when the connection failed, 2 when a chat or captcha packet was malformed, 3 when the
peer closed while a step waited, 4 when an expected packet did not come in time.
"""

import argparse
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402

OP_MESSAGE = 0x4E
OP_CHATCAPTCHAREQ = 0xA5
OP_CHATCAPTCHARES = 0xA6
KINDS = ("message", "captcha", "result", "any")


def out(obj):
    print(w.dumps(obj), flush=True)


# ---------------------------------------------------------------------------------------------------------
# BMP pictures.

class BadPicture(Exception):
    pass


def decode_bmp(data):
    """A Windows bitmap, uncompressed, any header version: the fields, the palette and the pixel rows."""
    if len(data) < 26 or data[:2] != b"BM":
        raise BadPicture("no BMP signature" if data[:2] != b"BM" else "%d bytes: shorter than the headers" % len(data))
    file_size, r1, r2, offset, header_size = struct.unpack_from("<IHHII", data, 2)
    deviations = []
    if header_size == 12:
        width, height, planes, depth = struct.unpack_from("<HHHH", data, 18)
        compression, colours_used, entry = 0, 0, 3
    elif header_size >= 40:
        if len(data) < 14 + 40:
            raise BadPicture("%d bytes: shorter than the 40-byte info header" % len(data))
        width, height, planes, depth, compression, image_size, _, _, colours_used, _ = struct.unpack_from(
            "<iiHHIIiiII", data, 18)
        entry = 4
        if image_size and image_size != ((width * depth + 31) // 32) * 4 * abs(height):
            deviations.append("image size field %d, the rows need %d" % (
                image_size, ((width * depth + 31) // 32) * 4 * abs(height)))
    else:
        raise BadPicture("info header of %d bytes" % header_size)
    if compression != 0:
        raise BadPicture("compression %d (only uncompressed pictures are read)" % compression)
    if depth not in (1, 4, 8, 24, 32):
        raise BadPicture("depth %d" % depth)
    if width <= 0 or height == 0:
        raise BadPicture("size %d x %d" % (width, height))
    if planes != 1:
        deviations.append("planes %d, not 1" % planes)
    if file_size != len(data):
        deviations.append("file size field %d, the file has %d bytes" % (file_size, len(data)))
    if r1 or r2:
        deviations.append("reserved fields %d, %d" % (r1, r2))
    palette = []
    if depth <= 8:
        count = colours_used or (1 << depth)
        at = 14 + header_size
        if at + count * entry > len(data):
            raise BadPicture("palette of %d entries runs past the end" % count)
        for i in range(count):
            b, g, r = data[at + i * entry:at + i * entry + 3]
            palette.append([r, g, b])
        if offset < at + count * entry:
            deviations.append("pixel offset %d is inside the palette (it ends at %d)" % (offset, at + count * entry))
    top_down, rows_count = height < 0, abs(height)
    stride = ((width * depth + 31) // 32) * 4
    if offset + stride * rows_count > len(data):
        raise BadPicture("pixel rows need %d bytes from offset %d, the file has %d" % (
            stride * rows_count, offset, len(data)))
    if offset + stride * rows_count < len(data):
        deviations.append("%d bytes after the pixel rows" % (len(data) - offset - stride * rows_count))
    rows, black = [], 0
    for y in range(rows_count):
        line = data[offset + y * stride:offset + (y + 1) * stride]
        if depth <= 8:
            per_byte = 8 // depth
            idx = [(line[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1)
                   for x in range(width)]
            if any(i >= len(palette) for i in idx):
                deviations.append("row %d uses an index past the palette" % y)
            black += sum(1 for i in idx if i < len(palette) and palette[i] == [0, 0, 0])
            text = "".join("%x" % i for i in idx) if depth <= 4 else "".join("%02x" % i for i in idx)
        else:
            step = depth // 8
            pix = [line[x * step:x * step + 3] for x in range(width)]
            black += sum(1 for p in pix if p == b"\x00\x00\x00")
            text = "".join("%02x%02x%02x" % (p[2], p[1], p[0]) for p in pix)
        rows.append(text)
    if not top_down:
        rows.reverse()
    return {"format": "BMP", "file_size": len(data), "file_size_field": file_size, "pixel_offset": offset,
            "header_size": header_size, "width": width, "height": rows_count, "top_down": top_down, "depth": depth,
            "compression": compression, "palette": palette, "rows": rows, "black": black, "deviations": deviations}


def make_bmp(width, height, depth=1):
    """A picture laid out as the captcha's encoding: bottom row first, rows padded to 4 bytes, a palette of white
    then black (grey levels for depth 8); black frame and diagonal."""
    if depth not in (1, 4, 8, 24):
        raise ValueError("depth %d" % depth)
    colours = {1: 2, 4: 16, 8: 256, 24: 0}[depth]
    palette = b"\xff\xff\xff\x00\x00\x00\x00\x00" if depth == 1 else b"".join(
        bytes([255 - i * 255 // (colours - 1)] * 3) + b"\x00" for i in range(colours))
    stride = ((width * depth + 31) // 32) * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        ink = [x in (0, width - 1) or y in (0, height - 1) or x == y * width // height for x in range(width)]
        line = bytearray(stride)
        for x, on in enumerate(ink):
            if depth == 24:
                line[x * 3:x * 3 + 3] = b"\x00\x00\x00" if on else b"\xff\xff\xff"
            elif on:
                index = colours - 1
                per_byte = 8 // depth
                line[x // per_byte] |= index << (8 - depth * (x % per_byte + 1))
        pixels += line
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, depth, 0, len(pixels), 2835, 2835, colours, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + bytes(pixels)


def parse_size(text):
    wd, _, ht = text.lower().partition("x")
    return int(wd), int(ht)


def captcha_picture(spec):
    """(tag count, tags bytes, picture bytes) for a captcha step's SPEC."""
    parts = spec.split(",")
    if parts[0].startswith("file="):
        with open(parts[0][5:], "rb") as f:
            picture = f.read()
    else:
        picture = make_bmp(*parse_size(parts[0]))
    tags, count = b"", 0
    for p in parts[1:]:
        key, _, value = p.partition("=")
        if key == "pad":
            picture += bytes(max(0, int(value) - len(picture)))
        elif key == "tags":
            count = int(value)
            tags = w.encode_tags([w.int_tag(0x10 + i, i) for i in range(count)], True)
        else:
            raise ValueError("captcha option %r is not pad or tags" % key)
    return count, tags, picture


# ---------------------------------------------------------------------------------------------------------
# The chat session.

def other_packet(protocol, opcode, payload):
    """Packets outside the chat are shown, never fatal: a fault in one of them is not what a chat test is about."""
    try:
        return dict({"event": "packet"}, **w.decode_packet(protocol, opcode, payload, "client"))
    except w.WireError as e:
        return {"event": "packet", "opcode_name": w.opcode_name(protocol, opcode), "size": len(payload),
                "malformed": str(e)}


class Closed(Exception):
    pass


class Session:
    def __init__(self, sock, args):
        self.sock = sock
        self.stream = w.PacketStream(sock)
        self.args = args
        self.pending = []
        self.auto = list(args.auto_answer)
        self.counts = {"messages": 0, "captchas": 0, "results": []}
        self.closed = False
        self.waiting = False
        self.peer_unicode = True
        self.own_unicode = w.option_overrides(args.opt).get("unicode", 1) == 1

    def send(self, protocol, opcode, payload, **report):
        self.sock.sendall(w.frame(protocol, opcode, payload))
        out(dict({"event": "sent", "opcode_name": w.opcode_name(protocol, opcode), "size": len(payload)}, **report))

    def say(self, text):
        raw = text.encode("utf-8") if self.peer_unicode else text.encode("cp1252", errors="replace")
        self.send(w.PROT_EDONKEY, OP_MESSAGE, struct.pack("<H", len(raw)) + raw, text=text)

    def read(self, timeout):
        """One packet turned into an event (printed and queued); None when nothing came in time."""
        try:
            protocol, opcode, payload, _ = self.stream.read(max(0.01, timeout))
        except (socket.timeout, TimeoutError):
            return None
        except (w.ClosedError, ConnectionError) as e:
            self.closed = True
            out({"event": "closed", "detail": str(e)})
            raise Closed()
        if protocol == w.PROT_PACKED:
            protocol, payload = w.unpack(protocol, payload)
        event = self.decode(protocol, opcode, payload)
        out(event)
        self.pending.append(event)
        if event["event"] == "captcha" and self.auto:
            self.say(self.auto.pop(0))
        return event

    def decode(self, protocol, opcode, payload):
        if protocol == w.PROT_EDONKEY and opcode == OP_MESSAGE:
            r = w.Reader(payload)
            length = r.u16("message length")
            raw = r.take(length, "message text")
            if r.remaining():
                raise w.WireError("OP_MESSAGE: %d bytes after the text" % r.remaining())
            self.counts["messages"] += 1
            if all(b < 128 for b in raw):
                text, enc = raw.decode("ascii"), "ascii"
            else:
                try:
                    if not self.own_unicode:
                        raise UnicodeDecodeError("utf-8", raw, 0, 1, "we announced no Unicode")
                    text, enc = raw.decode("utf-8"), "utf8"
                except UnicodeDecodeError:
                    text, enc = raw.decode("cp1252", errors="replace"), "cp1252"
            return {"event": "message", "text": text, "length": length, "encoding": enc}
        if protocol == w.PROT_EXTENDED and opcode == OP_CHATCAPTCHAREQ:
            r = w.Reader(payload)
            tags = w.decode_tags(r, r.u8("tag count"), None, True, "captcha tags")
            picture = r.rest()
            self.counts["captchas"] += 1
            event = {"event": "captcha", "tags": tags, "image_size": len(picture)}
            try:
                event["picture"] = decode_bmp(picture)
            except BadPicture as e:
                event["picture_error"] = str(e)
            return event
        if protocol == w.PROT_EXTENDED and opcode == OP_CHATCAPTCHARES:
            r = w.Reader(payload)
            result = r.u8("result")
            if r.remaining():
                raise w.WireError("OP_CHATCAPTCHARES: %d bytes after the result" % r.remaining())
            self.counts["results"].append(result)
            return {"event": "result", "result": result}
        return other_packet(protocol, opcode, payload)

    def expect(self, kind):
        deadline = time.monotonic() + self.args.timeout
        self.waiting = True
        while True:
            for i, e in enumerate(self.pending):
                if kind == "any" or e["event"] == kind:
                    del self.pending[:i + 1]
                    self.waiting = False
                    return True
            left = deadline - time.monotonic()
            if left <= 0:
                out({"event": "timeout", "waiting_for": kind})
                return False
            self.read(left)

    def keep_reading(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read(end - time.monotonic())


def own_hello(args, answer):
    port = args.port if args.port is not None else (args.listen_port or 4662)
    misc1, misc2 = w.default_hello_options(**w.option_overrides(args.opt))
    tags = w.hello_tags(name=args.name, udp_port=args.udp_port, misc1=misc1, misc2=misc2)
    user_hash = bytes.fromhex(args.user_hash) if args.user_hash else w.port_user_hash(port)
    body = w.hello_body(user_hash, 0, port, tags, compact=True)
    return w.frame(w.PROT_EDONKEY, 0x4C if answer else 0x01, body if answer else w.hello_payload(body))


def greet(session, listening):
    """Sends or answers the hello; returns False when the other side's never came."""
    if not listening:
        session.sock.sendall(own_hello(session.args, False))
    want = 0x01 if listening else 0x4C
    deadline = time.monotonic() + session.args.timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            out({"event": "timeout", "waiting_for": "hello"})
            return False
        try:
            protocol, opcode, payload, _ = session.stream.read(left)
        except (socket.timeout, TimeoutError):
            continue
        if protocol == w.PROT_EDONKEY and opcode == want:
            hello = w.decode_hello(payload, listening)
            f = hello["fields"]
            m1, m2 = f.get("misc_options1", {}), f.get("misc_options2", {})
            session.peer_unicode = m1.get("unicode", 0) == 1
            out({"event": "hello", "opcode_name": w.opcode_name(protocol, opcode), "name": f.get("name"),
                 "user_hash": hello["user_hash"], "captcha": m2.get("captcha", 0), "unicode": m1.get("unicode", 0),
                 "tags": hello["tags"]})
            break
        out(other_packet(protocol, opcode, payload))
    if listening:
        session.sock.sendall(own_hello(session.args, True))
    return True


def run_step(session, step):
    kind, _, arg = step.partition(":")
    if kind == "say":
        session.say(arg)
    elif kind == "expect":
        if arg not in KINDS:
            raise SystemExit("chat_peer: expect:%s is none of %s" % (arg, ", ".join(KINDS)))
        return session.expect(arg)
    elif kind == "captcha":
        count, tags, picture = captcha_picture(arg)
        session.send(w.PROT_EXTENDED, OP_CHATCAPTCHAREQ, bytes([count]) + tags + picture, image_size=len(picture))
    elif kind == "result":
        session.send(w.PROT_EXTENDED, OP_CHATCAPTCHARES, bytes([int(arg, 0)]), result=int(arg, 0))
    elif kind == "send":
        proto, opcode, payload = arg.split(":", 2)
        session.send(int(proto, 0), int(opcode, 0), bytes.fromhex(payload))
    elif kind == "sleep":
        session.keep_reading(int(arg) / 1000.0)
    else:
        raise SystemExit("chat_peer: step %r is none of say, expect, captcha, result, send, sleep" % step)
    return True


def chat(args):
    args.listen_port = None
    if args.command == "connect":
        try:
            sock = socket.create_connection(args.to, timeout=args.timeout)
        except OSError as e:
            out({"event": "error", "error": "cannot connect: %s" % e})
            return 1
    else:
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((args.bind, args.port_listen))
        server.listen(1)
        args.listen_port = server.getsockname()[1]
        out({"event": "listening", "port": args.listen_port})
        if args.port_file:
            w.write_port_file(args.port_file, args.listen_port)
        server.settimeout(args.timeout)
        try:
            sock, _ = server.accept()
        except (socket.timeout, TimeoutError):
            out({"event": "timeout", "waiting_for": "connection"})
            return 4
        finally:
            server.close()
    session = Session(sock, args)
    code = 0
    try:
        if not greet(session, args.command == "listen"):
            code = 4
        else:
            for step in args.do:
                if not run_step(session, step):
                    code = 4
                    break
            if code == 0:
                session.keep_reading(args.linger)
    except Closed:
        code = 3 if session.waiting else 0
    except w.WireError as e:
        out({"event": "malformed", "error": str(e)})
        code = 2
    except (socket.timeout, TimeoutError):
        out({"event": "timeout", "waiting_for": "hello"})
        code = 4
    except OSError as e:
        out({"event": "error", "error": str(e)})
        code = 1
    finally:
        sock.close()
    out(dict({"event": "end", "closed": session.closed}, **session.counts))
    return code


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    peers = []
    for name in ("connect", "listen"):
        x = sub.add_parser(name)
        peers.append(x)
        if name == "connect":
            x.add_argument("--to", type=w.parse_addr, required=True)
        else:
            x.add_argument("--port", dest="port_listen", type=int, default=0, help="listen port (0: any)")
            x.add_argument("--bind", default="127.0.0.1")
            x.add_argument("--port-file")
            x.add_argument("--hello-port", dest="port", type=int, help="TCP port field of the hello answer")
        if name == "connect":
            x.add_argument("--port", type=int, help="TCP port field of the hello (default 4662)")
        x.add_argument("--name", default="hpy")
        x.add_argument("--user-hash")
        x.add_argument("--udp-port", type=int, default=0)
        x.add_argument("--opt", action="append", default=[], metavar="FIELD=N")
        x.add_argument("--do", action="append", default=[], metavar="STEP")
        x.add_argument("--auto-answer", action="append", default=[], metavar="TEXT")
        x.add_argument("--linger", type=float, default=1.0)
        x.add_argument("--timeout", type=float, default=10.0)
    x = sub.add_parser("decode-captcha")
    x.add_argument("file")
    x = sub.add_parser("make-captcha")
    x.add_argument("--size", type=parse_size, required=True)
    x.add_argument("--depth", type=int, default=1)
    x.add_argument("--pad", type=int, default=0)
    x.add_argument("--out", required=True)
    args = p.parse_args(argv)
    if args.command in ("connect", "listen"):
        try:
            w.option_overrides(args.opt)
        except ValueError as e:
            p.error(str(e))
    return args


def main(argv):
    args = parse_args(argv)
    if args.command == "decode-captcha":
        with open(args.file, "rb") as f:
            data = f.read()
        try:
            out(decode_bmp(data))
        except BadPicture as e:
            out({"error": str(e)})
            return 2
        return 0
    if args.command == "make-captcha":
        picture = make_bmp(args.size[0], args.size[1], args.depth)
        picture += bytes(max(0, args.pad - len(picture)))
        with open(args.out, "wb") as f:
            f.write(picture)
        out({"file": args.out, "size": len(picture)})
        return 0
    return chat(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
