#!/usr/bin/python3
"""A mobile remote-control client: builds the binary requests, POSTs them over HTTP and decodes every answer
from the protocol's byte tables. Standard library only; runs under /usr/bin/python3.

  phone.py [common options] COMMAND [command options]

Commands (each opens one connection, sends one request and prints the answers):
  login --password P [--version N] [--wap B] [--max-list N] [--max-detail N] [--flag B] [--no-options]
                            opcode 1 (version 155, WAP 0, 255 list entries, 255 with details, flag 0 by default;
                            --no-options leaves the four option fields out); a session given back is stored
  status                    opcode 5
  downloads                 opcode 7
  command (--index N | --name TEXT) --cmd cancel|resume|pause|N
                            opcode 9; --name asks for the download list first and takes the first entry of that
                            name (printing the list's answer line and {"event": "lookup", "name", "index"})
  details (--index N | --name TEXT)
                            opcode 17
  program --cmd close|shutdown|connect|N
                            opcode 19
  search --text T [--type arc|audio|iso|pro|video|collection|N]
                            opcode 21 (type 0, any, by default); the answer may take the server's 20 s
  get --index N             opcode 23: download search result N of the last search (alias: fetch)
  preview [--list downloads|finished|N] (--index N | --name TEXT) [--width W] [--step S] [--out FILE]
                            opcode 25 (list downloads, width 140, step 0 by default); the PNG goes to --out and is
                            decoded
  finished                  opcode 33
  limits --up N --down N    opcode 35 (KB/s, 0 = unlimited)
  stats [--points N]        opcode 37 (100 points by default)
  raw (--hex BYTES | --op N [--payload HEX])
                            a hand-made body: --hex is the whole body as it stands; --op builds opcode, the
                            session (little-endian) and the payload

Common options (before or after the command):
  --to IP:PORT              the server (else the one in --state)
  --state FILE              JSON session file {"to", "session"}: read first, written after a login that gave a
                            session (and --to is kept in it); chains calls of one test
  --session N               the session ID to send (else the stored one, else 0)
  --encoding NAME           code page of the strings (default cp1252; unmappable characters become '?')
  --timeout S               bound on the whole exchange (default 30)
  --answers K               answers to wait for (default: one per request sent); 0 reads until the server's
                            FIN or the timeout and passes
  --until-close             after the answers, keep reading until the server's FIN (or the timeout)
  --method M                the request method (default POST; GET for the refused case)
  --no-length               leave the Content-Length line out
  --content-length N        declare N as the body length, whatever is sent
  --split N                 send the first N bytes of the request, pause --pause MS (default 300), then the rest
  --repeat K                K copies of the request in one write (pipelined)

Output, one JSON object a line:
  {"event": "answer", "answer": OPCODE, "opcode": OPCODE, "name": ..., <fields>, "http": {"status", "headers":
   [[n, v]...], "length"}}  per answer; "malformed": text when the body is shorter than its fields, "trailing": n
   when bytes are left over; raw also gives the body as "hex"
  {"event": "answer", "answer": null, "opcode": null}  when no answer came at all
  {"event": "end", "answers": n, "fin": bool, "reset": bool, "timed_out": bool, "bytes": total received,
   "fin_ms": ms from the last answer to the FIN (with --until-close)}  last

Answer fields (integers as on the wire: rates are bytes per second / 100, capacities KB/s x 1024 / 100):
  2 login: result (1 accepted, 2 wrong version, 3 refused); when 1: session, nick, upload_limit, download_limit,
    status_opcode (6) and status
  3 session error; 4 bad request
  6 status: status = {upload_rate, upload_capacity, download_rate, download_capacity, ready_downloads,
    paused_downloads, downloaded_mb, avg_download_rate, server_state, server_users, server_name, kad_state,
    kad_users}
  8 download list: categories [titles], downloads [{index, state, name, category, info | null}]
    info = {size, transferred, completed, download_rate, sources, transferring_sources, priority, parts,
    part_status [bytes]}
  16 file command: list_opcode (8), categories, downloads
  18 details: info
  20 program command: nothing more
  22 search: result (1 found, 2 not connected, 3 timed out, 4 nothing found); when 1: results [{index, name,
    sources, size}]
  24 get: queued (1 or 0)
  32 preview: has_image; when 1: length, png {width, height, bit_depth, colour_type, palette, inflated (bytes of
    the IDAT data inflated, always the size the rows need), pixels_sha256 of the unfiltered rows} or png_error
    (also for an interlaced one or IDAT data of the wrong size), and the file --out
  34 finished: categories, finished [{index, marker, name, category}]
  36 limits: upload_limit, download_limit
  38 statistics: span, points [{up, down, connections}]
  other opcodes: payload as hex

Exit 0 when the answers came, 4 when fewer came within --timeout, 2 when an answer was malformed or had bytes
left over (and on usage errors), 1 when the connection failed.
"""

import argparse
import hashlib
import json
import os
import select
import socket
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as wire  # noqa: E402

PROTOCOL_VERSION = 155
FILE_COMMANDS = {"cancel": 1, "resume": 2, "pause": 3}
PROGRAM_COMMANDS = {"close": 1, "shutdown": 2, "connect": 3}
SEARCH_TYPES = {"any": 0, "arc": 1, "audio": 2, "iso": 3, "pro": 4, "video": 5, "collection": 6}
PREVIEW_LISTS = {"downloads": 1, "finished": 2}
ANSWER_NAMES = {2: "login", 3: "session error", 4: "bad request", 6: "status", 8: "download list",
                16: "file command", 18: "details", 20: "program command", 22: "search", 24: "get",
                32: "preview", 34: "finished", 36: "limits", 38: "statistics"}


def out(obj):
    print(json.dumps(obj), flush=True)


def choice_or_number(table):
    def parse(text):
        if text.lower() in table:
            return table[text.lower()]
        try:
            return int(text, 0)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is none of %s nor a number" % (text, sorted(table)))
    return parse


def parse_addr(text):
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit():
        raise argparse.ArgumentTypeError("%r is not IP:PORT" % text)
    return host, int(port)


# ---------------------------------------------------------------------------------------------------------
# Wire pieces: little-endian integers, strings as one length byte and at most 255 bytes of text.

class Writer:
    def __init__(self, encoding):
        self.data = bytearray()
        self.encoding = encoding

    def u8(self, v):
        self.data += struct.pack("<B", v)
        return self

    def u16(self, v):
        self.data += struct.pack("<H", v)
        return self

    def string(self, text):
        raw = text.encode(self.encoding, errors="replace")[:255]
        self.data += struct.pack("<B", len(raw)) + raw
        return self


class Reader(wire.Reader):
    """Reads an answer's fields; strings are one length byte and text in the session's encoding."""

    def __init__(self, data, encoding):
        super().__init__(data)
        self.encoding = encoding

    def short(self, n, what):
        return "%s at byte %d needs %d bytes, %d left" % (what, self.pos, n, self.remaining())

    def string(self, what):
        n = self.u8(what + " length")
        return self.take(n, what).decode(self.encoding, errors="replace")


# ---------------------------------------------------------------------------------------------------------
# Answer decoders, one per answer opcode; each fills the answer's JSON object as it reads.

def read_status(r, o):
    s = o["status"] = {}
    for name, reader in (("upload_rate", r.u16), ("upload_capacity", r.u16), ("download_rate", r.u16),
                         ("download_capacity", r.u16), ("ready_downloads", r.u8), ("paused_downloads", r.u8),
                         ("downloaded_mb", r.u32), ("avg_download_rate", r.u16), ("server_state", r.u8),
                         ("server_users", r.u32), ("server_name", r.string), ("kad_state", r.u8),
                         ("kad_users", r.u32)):
        s[name] = reader(name)


def read_file_info(r, what):
    info = {}
    for name, reader in (("size", r.u64), ("transferred", r.u64), ("completed", r.u64),
                         ("download_rate", r.u16), ("sources", r.u16), ("transferring_sources", r.u16),
                         ("priority", r.u8), ("parts", r.u16)):
        info[name] = reader("%s %s" % (what, name))
    info["part_status"] = list(r.take(info["parts"], what + " part status"))
    return info


def read_categories(r, o):
    o["categories"] = []
    for i in range(r.u8("category count")):
        o["categories"].append(r.string("category %d title" % i))


def read_download_list(r, o):
    read_categories(r, o)
    o["downloads"] = []
    for i in range(r.u8("download count")):
        e = {"index": i}
        o["downloads"].append(e)
        e["state"] = r.u8("download %d state" % i)
        e["name"] = r.string("download %d name" % i)
        e["category"] = r.u8("download %d category" % i)
        e["info"] = read_file_info(r, "download %d" % i) if r.u8("download %d detail flag" % i) else None


def d_login(r, o, ctx):
    o["result"] = r.u8("result")
    if o["result"] == 1:
        o["session"] = r.u16("session")
        o["nick"] = r.string("nick")
        o["upload_limit"] = r.u16("upload limit")
        o["download_limit"] = r.u16("download limit")
        o["status_opcode"] = r.u8("status opcode")
        read_status(r, o)


def d_list_after_command(r, o, ctx):
    o["list_opcode"] = r.u8("list opcode")
    read_download_list(r, o)


def d_details(r, o, ctx):
    o["info"] = read_file_info(r, "file")


def d_search(r, o, ctx):
    o["result"] = r.u8("result")
    if o["result"] == 1:
        o["results"] = []
        for i in range(r.u8("result count")):
            e = {"index": i}
            o["results"].append(e)
            e["name"] = r.string("result %d name" % i)
            e["sources"] = r.u16("result %d sources" % i)
            e["size"] = r.u64("result %d size" % i)


def d_fetch(r, o, ctx):
    o["queued"] = r.u8("queued")


def d_preview(r, o, ctx):
    o["has_image"] = r.u8("image flag")
    if o["has_image"] == 1:
        o["length"] = r.u32("image length")
        png = r.take(o["length"], "image")
        try:
            o["png"] = decode_png(png)
        except ValueError as e:
            o["png_error"] = str(e)
        if ctx.get("out"):
            with open(ctx["out"], "wb") as f:
                f.write(png)


def d_finished(r, o, ctx):
    read_categories(r, o)
    o["finished"] = []
    for i in range(r.u8("finished count")):
        e = {"index": i}
        o["finished"].append(e)
        e["marker"] = r.u8("finished %d marker" % i)
        e["name"] = r.string("finished %d name" % i)
        e["category"] = r.u8("finished %d category" % i)


def d_limits(r, o, ctx):
    o["upload_limit"] = r.u16("upload limit")
    o["download_limit"] = r.u16("download limit")


def d_stats(r, o, ctx):
    o["span"] = r.u16("span")
    o["points"] = []
    for i in range(r.u16("point count")):
        o["points"].append({"up": r.u32("point %d up" % i), "down": r.u32("point %d down" % i),
                            "connections": r.u16("point %d connections" % i)})


DECODERS = {2: d_login, 3: None, 4: None, 6: lambda r, o, ctx: read_status(r, o),
            8: lambda r, o, ctx: read_download_list(r, o), 16: d_list_after_command, 18: d_details, 20: None,
            22: d_search, 24: d_fetch, 32: d_preview, 34: d_finished, 36: d_limits, 38: d_stats}


def decode_answer(body, ctx):
    if not body:
        return {"answer": None, "opcode": None, "name": "empty"}
    op = body[0]
    o = {"answer": op, "opcode": op, "name": ANSWER_NAMES.get(op, "unknown")}
    r = Reader(body, ctx["encoding"])
    r.pos = 1
    if op not in DECODERS:
        o["payload"] = body[1:].hex()
        return o
    try:
        if DECODERS[op]:
            DECODERS[op](r, o, ctx)
    except wire.WireError as e:
        o["malformed"] = str(e)
        return o
    if r.pos < len(body):
        o["trailing"] = len(body) - r.pos
    return o


# ---------------------------------------------------------------------------------------------------------
# PNG: chunks with their CRCs, the header, the palette, and the pixel rows unfiltered (interlaced ones are
# refused: nothing here writes them).

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def unfilter(data, pos, width, height, bpp_bits, channels_bytes):
    stride = (width * bpp_bits + 7) // 8
    rows, prev = [], bytearray(stride)
    for y in range(height):
        if pos + 1 + stride > len(data):
            raise ValueError("pixel data ends in row %d" % y)
        kind, line = data[pos], bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride):
            a = line[x - channels_bytes] if x >= channels_bytes else 0
            b, c = prev[x], (prev[x - channels_bytes] if x >= channels_bytes else 0)
            if kind == 0:
                pass
            elif kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                raise ValueError("row %d has filter type %d" % (y, kind))
        rows.append(bytes(line))
        prev = line
    return rows, pos


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, header, palette, idat, seen_end = 8, None, None, bytearray(), False
    while pos < len(data) and not seen_end:
        if pos + 12 > len(data):
            raise ValueError("chunk at byte %d is cut" % pos)
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) < length or pos + 12 + length > len(data):
            raise ValueError("chunk %r at byte %d is cut" % (kind, pos))
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) != crc:
            raise ValueError("chunk %r at byte %d has a wrong CRC" % (kind, pos))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [list(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            seen_end = True
        pos += 12 + length
    if header is None or not seen_end:
        raise ValueError("no IHDR or no IEND")
    width, height, depth, colour, _, _, interlace = header
    if colour not in CHANNELS or width == 0 or height == 0:
        raise ValueError("IHDR %r is not an image" % (header,))
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error as e:
        raise ValueError("IDAT does not inflate: %s" % e)
    if interlace:
        raise ValueError("interlaced")
    bits = CHANNELS[colour] * depth
    rows, p = unfilter(raw, 0, width, height, bits, max(1, bits // 8))
    if p != len(raw):
        raise ValueError("%d bytes after the pixel rows" % (len(raw) - p))
    return {"width": width, "height": height, "bit_depth": depth, "colour_type": colour, "palette": palette,
            "inflated": len(raw), "pixels_sha256": hashlib.sha256(b"".join(rows)).hexdigest()}


# ---------------------------------------------------------------------------------------------------------
# HTTP exchange.

def build_http(body, args):
    lines = ["%s / HTTP/1.1" % args.method, "Host: %s:%d" % args.to, "Content-Type: application/octet-stream"]
    if not args.no_length:
        lines.append("Content-Length: %d" % (len(body) if args.content_length is None else args.content_length))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def split_answers(buf, fin):
    """Complete answers at the front of buf: [(status, headers, body)], and the bytes used."""
    answers, pos = [], 0
    while True:
        end = buf.find(b"\r\n\r\n", pos)
        if end < 0:
            return answers, pos
        lines = buf[pos:end].decode("latin-1").split("\r\n")
        headers = [[n.strip(), v.strip()] for n, _, v in (line.partition(":") for line in lines[1:])]
        length = [v for n, v in headers if n.lower() == "content-length"]
        start = end + 4
        if length:
            n = int(length[0])
            if start + n > len(buf):
                if fin:
                    answers.append((lines[0], headers, buf[start:], True))
                    pos = len(buf)
                return answers, pos
        elif not fin:
            return answers, pos
        else:
            n = len(buf) - start
        answers.append((lines[0], headers, buf[start:start + n], False))
        pos = start + n


def exchange(request, args, ctx, expected):
    """Sends request, prints each answer; returns (answers printed, end record)."""
    deadline = time.monotonic() + args.timeout
    try:
        s = socket.create_connection(args.to, timeout=max(0.1, args.timeout))
    except OSError as e:
        out({"event": "error", "error": "connect: %s" % e})
        sys.exit(1)
    data = request * args.repeat
    try:
        if args.split is not None:
            s.sendall(data[:args.split])
            time.sleep(args.pause / 1000.0)
            s.sendall(data[args.split:])
        else:
            s.sendall(data)
    except OSError as e:
        out({"event": "error", "error": "send: %s" % e})
    buf, used, printed, fin, reset, last_answer = bytearray(), 0, [], False, False, None
    while True:
        done = expected is not None and len(printed) >= expected and not args.until_close
        left = deadline - time.monotonic()
        if done or fin or reset or left <= 0:
            break
        ready, _, _ = select.select([s], [], [], left)
        if not ready:
            continue
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            reset = True
            chunk = b""
        if not chunk:
            fin = not reset
        buf += chunk
        answers, n = split_answers(bytes(buf[used:]), fin or reset)
        used += n
        for status, headers, body, truncated in answers:
            o = {"event": "answer"}
            o.update(decode_answer(body, ctx))
            if ctx.get("hex"):
                o["hex"] = body.hex()
            o["http"] = {"status": status, "headers": headers, "length": len(body)}
            if truncated:
                o["http"]["truncated"] = True
            out(o)
            printed.append(o)
            last_answer = time.monotonic()
    s.close()
    end = {"event": "end", "answers": len(printed), "fin": fin, "reset": reset,
           "timed_out": not (fin or reset) and (expected is None or len(printed) < expected or args.until_close),
           "bytes": len(buf)}
    if used < len(buf):
        end["unparsed"] = len(buf) - used
    if args.until_close and fin and last_answer is not None:
        end["fin_ms"] = int((time.monotonic() - last_answer) * 1000)
    return printed, end


# ---------------------------------------------------------------------------------------------------------
# Requests.

def body_of(op, args, payload=b""):
    return struct.pack("<BH", op, args.session & 0xFFFF) + payload


def login_body(args, w):
    w.u8(args.version).string(args.password)
    if not args.no_options:
        w.u8(args.wap).u16(args.max_list).u16(args.max_detail).u8(args.flag)
    return body_of(1, args, bytes(w.data))


def lookup_index(args, ctx, list_kind):
    """The index of --name in a fresh download (or finished) list, or --index."""
    if args.name is None:
        return args.index
    op, key = (7, "downloads") if list_kind == 1 else (33, "finished")
    saved = args.repeat
    args.repeat = 1
    answers, end = exchange(build_http(body_of(op, args), args), args, ctx, 1)
    args.repeat = saved
    for a in answers:
        for e in a.get(key, []):
            if e["name"] == args.name:
                out({"event": "lookup", "name": args.name, "index": e["index"]})
                return e["index"]
    out({"event": "lookup", "name": args.name, "index": None})
    out(end)
    sys.exit(4)


def build_body(args, ctx):
    w = Writer(args.encoding)
    c = args.command
    if c == "login":
        return login_body(args, w)
    if c in ("status", "downloads", "finished"):
        return body_of({"status": 5, "downloads": 7, "finished": 33}[c], args)
    if c == "command":
        index = lookup_index(args, ctx, 1)
        return body_of(9, args, bytes(w.u8(args.cmd).u8(index).data))
    if c == "details":
        return body_of(17, args, bytes(w.u8(lookup_index(args, ctx, 1)).data))
    if c == "program":
        return body_of(19, args, bytes(w.u8(args.cmd).data))
    if c == "search":
        return body_of(21, args, bytes(w.string(args.text).u8(args.type).data))
    if c in ("get", "fetch"):
        return body_of(23, args, bytes(w.u8(args.index).data))
    if c == "preview":
        index = lookup_index(args, ctx, args.list)
        return body_of(25, args, bytes(w.u8(args.list).u8(index).u16(args.width).u8(args.step).data))
    if c == "limits":
        return body_of(35, args, bytes(w.u16(args.up).u16(args.down).data))
    if c == "stats":
        return body_of(37, args, bytes(w.u16(args.points).data))
    if args.hex is not None:
        return bytes.fromhex(args.hex)
    return body_of(args.op, args, bytes.fromhex(args.payload))


def read_state(path):
    if path and os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {}


def write_state(path, state):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(state, f)
    os.replace(tmp, path)


def parse_args(argv):
    common = argparse.ArgumentParser(add_help=False)
    g = common.add_argument_group("common")
    g.add_argument("--to", type=parse_addr, default=argparse.SUPPRESS)
    g.add_argument("--state", default=argparse.SUPPRESS)
    g.add_argument("--session", type=lambda t: int(t, 0), default=argparse.SUPPRESS)
    g.add_argument("--encoding", default=argparse.SUPPRESS)
    g.add_argument("--timeout", type=float, default=argparse.SUPPRESS)
    g.add_argument("--answers", type=int, default=argparse.SUPPRESS)
    g.add_argument("--until-close", action="store_true", default=argparse.SUPPRESS)
    g.add_argument("--method", default=argparse.SUPPRESS)
    g.add_argument("--no-length", action="store_true", default=argparse.SUPPRESS)
    g.add_argument("--content-length", type=int, default=argparse.SUPPRESS)
    g.add_argument("--split", type=int, default=argparse.SUPPRESS)
    g.add_argument("--pause", type=int, default=argparse.SUPPRESS)
    g.add_argument("--repeat", type=int, default=argparse.SUPPRESS)

    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                parents=[common])
    sub = p.add_subparsers(dest="command", required=True)
    x = sub.add_parser("login", parents=[common])
    x.add_argument("--password", required=True)
    x.add_argument("--version", type=int, default=PROTOCOL_VERSION)
    x.add_argument("--wap", type=int, default=0)
    x.add_argument("--max-list", type=int, default=255)
    x.add_argument("--max-detail", type=int, default=255)
    x.add_argument("--flag", type=int, default=0)
    x.add_argument("--no-options", action="store_true")
    for name in ("status", "downloads", "finished"):
        sub.add_parser(name, parents=[common])
    for name in ("command", "details", "preview"):
        x = sub.add_parser(name, parents=[common])
        which = x.add_mutually_exclusive_group(required=True)
        which.add_argument("--index", type=int)
        which.add_argument("--name")
        if name == "command":
            x.add_argument("--cmd", type=choice_or_number(FILE_COMMANDS), required=True)
        if name == "preview":
            x.add_argument("--list", type=choice_or_number(PREVIEW_LISTS), default=1)
            x.add_argument("--width", type=int, default=140)
            x.add_argument("--step", type=int, default=0)
            x.add_argument("--out")
    x = sub.add_parser("program", parents=[common])
    x.add_argument("--cmd", type=choice_or_number(PROGRAM_COMMANDS), required=True)
    x = sub.add_parser("search", parents=[common])
    x.add_argument("--text", required=True)
    x.add_argument("--type", type=choice_or_number(SEARCH_TYPES), default=0)
    x = sub.add_parser("get", aliases=["fetch"], parents=[common])
    x.add_argument("--index", type=int, required=True)
    x = sub.add_parser("limits", parents=[common])
    x.add_argument("--up", type=int, required=True)
    x.add_argument("--down", type=int, required=True)
    x = sub.add_parser("stats", parents=[common])
    x.add_argument("--points", type=int, default=100)
    x = sub.add_parser("raw", parents=[common])
    body = x.add_mutually_exclusive_group(required=True)
    body.add_argument("--hex")
    body.add_argument("--op", type=lambda t: int(t, 0))
    x.add_argument("--payload", default="")
    args = p.parse_args(argv)
    defaults = {"state": None, "session": None, "encoding": "cp1252", "timeout": 30.0, "answers": None,
                "until_close": False, "method": "POST", "no_length": False, "content_length": None, "split": None,
                "pause": 300, "repeat": 1}
    for k, v in defaults.items():
        if not hasattr(args, k):
            setattr(args, k, v)
    state = read_state(args.state)
    if not hasattr(args, "to"):
        if "to" not in state:
            p.error("--to is needed (no --state holding it)")
        args.to = parse_addr(state["to"])
    if args.session is None:
        args.session = state.get("session", 0)
    return args, state


def main(argv):
    args, state = parse_args(argv)
    ctx = {"encoding": args.encoding, "out": getattr(args, "out", None), "hex": args.command == "raw"}
    body = build_body(args, ctx)
    expected = args.repeat if args.answers is None else (args.answers or None)
    answers, end = exchange(build_http(body, args), args, ctx, expected)
    if not answers:
        out({"event": "answer", "answer": None, "opcode": None})
    if args.state:
        state["to"] = "%s:%d" % args.to
        for a in answers:
            if a.get("answer") == 2 and a.get("result") == 1 and "session" in a:
                state["session"] = a["session"]
        write_state(args.state, state)
    out(end)
    if any("malformed" in a or "trailing" in a for a in answers):
        return 2
    return 4 if expected is not None and len(answers) < expected else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
