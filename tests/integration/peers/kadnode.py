#!/usr/bin/python3
"""A Kademlia test node over UDP, written from the wire tables (second generation, with the legacy forms read).

Standard library only (with ed2kcrypt.py beside it); runs under /usr/bin/python3 or any python3. It sends plain
datagrams only. A received datagram that starts with neither 0xE4 nor 0xE5 is taken as obfuscated: opened with
our Kad ID (the key is MD5 of the ID's 16-byte wire form and the key part) or, with --verify-key, our verify key,
and then logged and handled like a plain one, with "obfuscation": {kind, marker, receiver_key, sender_key,
wire_size}. One that neither key opens is logged with its bytes and an error.

Every datagram received or sent is one JSON line on stdout (and in --log when given):
  {"dir": "in"|"out", "from"|"to": "ip:port", "protocol": "0xe4"|"0xe5", "opcode": "0xNN", "name", "size",
   "payload": HEX (inflated when 0xE5), "fields": {...} or null, "error": text (when the payload does not
   decode), "unrequested": true (an answer opcode from an IP we sent no matching request to), "note"}
"size" counts the whole datagram, "payload_size" the payload (after inflating). The first line of `serve` is
{"event": "listening", "addr", "id", "tcp_port", "version"}; lines with "note" and no "dir" say why something
got no answer.
fields by packet: hellos (KADEMLIA2_HELLO_REQ/RES) {id, tcp_port, version, tags: [{id, type, value}]} (id the
tag's one-byte name as a number, type its type code: 8 for 16-bit, 9 for 8-bit integers, ...); legacy
hellos and KADEMLIA_BOOTSTRAP_REQ {id, ip, udp_port, tcp_port, type}; KADEMLIA2_BOOTSTRAP_RES {id, tcp_port,
version, contacts}; KADEMLIA_BOOTSTRAP_RES {contacts}; contacts are [{id, ip, udp_port, tcp_port, version}]
(`type` instead of `version` in legacy records); KADEMLIA2_HELLO_RES_ACK {id, tag_count}; KADEMLIA2_PONG {port};
KADEMLIA2_FIREWALLUDP {error_code, port}; KADEMLIA(2)_REQ {count, target, check}; KADEMLIA(2)_RES {target,
count, contacts}. An id is 32 hex digits, the four 32-bit words of the identifier, word 0 first.

  kadnode.py send --bind IP:PORT --to IP:PORT --opcode 0xNN [--payload HEX] [--protocol 0xNN] [--wait S]
      One datagram: protocol byte (default 0xe4), opcode, payload as given, nothing checked.
  kadnode.py hello --bind IP:PORT --to IP:PORT [--id HEX32] [--tcp-port N] [--version 8] [--udp-port-tag N]
                   [--no-udp-port-tag] [--options BITS] [--answer] [--wait S]
      KADEMLIA2_HELLO_REQ (or, with --answer, KADEMLIA2_HELLO_RES): id, TCP port, version, tag 0xFC (16-bit,
      our UDP port unless --udp-port-tag or --no-udp-port-tag) and tag 0xF2 (8-bit, when --options is not 0).
  kadnode.py ping --bind IP:PORT --to IP:PORT [--wait S]                    KADEMLIA2_PING
  kadnode.py bootstrap --bind IP:PORT --to IP:PORT [--wait S]               KADEMLIA2_BOOTSTRAP_REQ
  kadnode.py lookup --bind IP:PORT --to IP:PORT --target HEX32 --check HEX32 [--count N] [--wait S]
      KADEMLIA2_REQ: count byte (default 11), target, the receiver's ID as the check.
  kadnode.py fwudp --bind IP:PORT --to IP:PORT --port N [--error-code N] [--wait S]
      KADEMLIA2_FIREWALLUDP: error code (default 0, the check was made) and the port the check went to.
  kadnode.py serve --bind IP:PORT [--id HEX32] [--tcp-port N] [--version 8] [--options BITS]
                   [--contact HEX32@IP:UDP:TCP:VERSION ...] [--greet IP:PORT ...] [--bootstrap-from IP:PORT ...]
                   [--ack] [--seconds S] [--port-file FILE] [--log FILE]
      Answers KADEMLIA2_HELLO_REQ with KADEMLIA2_HELLO_RES (tag 0xF2 with --options only to a version 8 or above),
      KADEMLIA2_PING with KADEMLIA2_PONG (the port the ping came from), KADEMLIA2_BOOTSTRAP_REQ with
      KADEMLIA2_BOOTSTRAP_RES (up to 20 of the known nodes), KADEMLIA2_REQ whose check is our ID with KADEMLIA2_RES
      (the known nodes closest to the target by XOR), and the legacy KADEMLIA_HELLO_REQ, KADEMLIA_BOOTSTRAP_REQ and
      KADEMLIA_REQ in their forms. Known nodes: the --contact list, every node that greeted us or answered our
      hello, and the contacts of the bootstrap and lookup answers we got. At the start it sends KADEMLIA2_HELLO_REQ
      to each --greet address and KADEMLIA2_BOOTSTRAP_REQ to each --bootstrap-from address. A hello answer that asks
      for an acknowledgement (tag 0xF2 bit 2, version 8 or above) gets KADEMLIA2_HELLO_RES_ACK only with --ack (the
      acknowledgement needs the sender's verify key, which only obfuscated datagrams carry). A datagram whose size
      the opcode table refuses is logged with the error and not answered. Runs for --seconds (default 30).
  kadnode.py hostile --bind IP:PORT --to IP:PORT --kind KIND [--kind KIND ...] [--count N] [--id HEX32]
                     [--wait S]
      What a bad node sends. KIND: unrequested (KADEMLIA2_RES, KADEMLIA2_HELLO_RES, KADEMLIA2_BOOTSTRAP_RES,
      KADEMLIA2_PONG, KADEMLIA2_HELLO_RES_ACK, KADEMLIA_RES, KADEMLIA2_PUBLISH_RES nobody asked for),
      unknown-opcode (0x02, 0x12, 0x7f, 0xff), wrong-size (every fixed-size request one byte short and one
      long, a 2-byte-header-only datagram for every opcode that needs data, KADEMLIA2_REQ with count 0x20),
      bad-tag (a hello whose tag has type 0x07), bad-packed (0xE5 with bytes that do not inflate), short
      (datagrams of 0 and 1 bytes), flood (--count hellos and pings, default 100, as fast as the socket
      takes them). To send from UDP port 53, bind to it (--bind 127.0.0.1:53).

Every command also takes --log FILE and --verify-key N. The commands that send print each datagram that arrives
within --wait seconds (default 2) and then exit 0.
Defaults: --id is derived from the bound port (one identity per port across runs), --tcp-port 4662.
"""

import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt  # noqa: E402

PROT_KAD = 0xE4
PROT_KAD_PACKED = 0xE5
PACK_ABOVE = 200
OWN_VERSION = 8

OPCODES = {
    0x00: "KADEMLIA_BOOTSTRAP_REQ", 0x01: "KADEMLIA2_BOOTSTRAP_REQ", 0x08: "KADEMLIA_BOOTSTRAP_RES",
    0x09: "KADEMLIA2_BOOTSTRAP_RES", 0x10: "KADEMLIA_HELLO_REQ", 0x11: "KADEMLIA2_HELLO_REQ",
    0x18: "KADEMLIA_HELLO_RES", 0x19: "KADEMLIA2_HELLO_RES", 0x20: "KADEMLIA_REQ", 0x21: "KADEMLIA2_REQ",
    0x22: "KADEMLIA2_HELLO_RES_ACK", 0x28: "KADEMLIA_RES", 0x29: "KADEMLIA2_RES", 0x30: "KADEMLIA_SEARCH_REQ",
    0x32: "KADEMLIA_SEARCH_NOTES_REQ", 0x33: "KADEMLIA2_SEARCH_KEY_REQ", 0x34: "KADEMLIA2_SEARCH_SOURCE_REQ",
    0x35: "KADEMLIA2_SEARCH_NOTES_REQ", 0x38: "KADEMLIA_SEARCH_RES", 0x3A: "KADEMLIA_SEARCH_NOTES_RES",
    0x3B: "KADEMLIA2_SEARCH_RES", 0x40: "KADEMLIA_PUBLISH_REQ", 0x42: "KADEMLIA_PUBLISH_NOTES_REQ",
    0x43: "KADEMLIA2_PUBLISH_KEY_REQ", 0x44: "KADEMLIA2_PUBLISH_SOURCE_REQ", 0x45: "KADEMLIA2_PUBLISH_NOTES_REQ",
    0x48: "KADEMLIA_PUBLISH_RES", 0x4A: "KADEMLIA_PUBLISH_NOTES_RES", 0x4B: "KADEMLIA2_PUBLISH_RES",
    0x50: "KADEMLIA_FIREWALLED_REQ", 0x51: "KADEMLIA_FINDBUDDY_REQ", 0x52: "KADEMLIA_CALLBACK_REQ",
    0x53: "KADEMLIA_FIREWALLED2_REQ", 0x58: "KADEMLIA_FIREWALLED_RES", 0x59: "KADEMLIA_FIREWALLED_ACK_RES",
    0x5A: "KADEMLIA_FINDBUDDY_RES", 0x60: "KADEMLIA2_PING", 0x61: "KADEMLIA2_PONG", 0x62: "KADEMLIA2_FIREWALLUDP",
}
OP = {name: value for value, name in OPCODES.items()}

# Size rules of the opcode table: ("exactly"|"at least", n); opcodes not listed test no size.
SIZES = {
    0x00: ("exactly", 25), 0x08: ("at least", 27), 0x10: ("exactly", 25), 0x18: ("exactly", 25),
    0x20: ("exactly", 33), 0x22: ("at least", 17), 0x28: ("at least", 17), 0x30: ("at least", 17),
    0x32: ("at least", 32), 0x38: ("at least", 37), 0x3A: ("at least", 37), 0x40: ("at least", 37),
    0x42: ("at least", 37), 0x48: ("at least", 16), 0x4A: ("at least", 16), 0x50: ("exactly", 2),
    0x51: ("at least", 34), 0x52: ("at least", 34), 0x53: ("at least", 19), 0x58: ("exactly", 4),
    0x59: ("exactly", 0), 0x5A: ("at least", 34), 0x61: ("at least", 2), 0x62: ("at least", 3),
}
# Answers and the requests they must follow.
TRACKED = {
    0x08: (0x00,), 0x09: (0x01,), 0x18: (0x10,), 0x19: (0x11,), 0x22: (0x19,), 0x28: (0x20,), 0x29: (0x21,),
    0x3A: (0x32,), 0x48: (0x40,), 0x4A: (0x42,), 0x4B: (0x43, 0x44, 0x45), 0x5A: (0x51,), 0x61: (0x60,),
}

TAG_SOURCE_UDP_PORT = 0xFC
TAG_MISC_OPTIONS = 0xF2


class DecodeError(Exception):
    pass


# --- identifiers, addresses, tags -----------------------------------------------------------------------

def id_from_text(text):
    """32 hex digits (word 0 first, each word as 8 digits) to the 16-byte wire form (each word little-endian)."""
    text = text.strip()
    if len(text) != 32:
        raise ValueError("an id is 32 hex digits, not %r" % text)
    words = [int(text[i:i + 8], 16) for i in range(0, 32, 8)]
    return struct.pack("<4I", *words)


def id_text(wire):
    return "".join("%08X" % w for w in struct.unpack("<4I", wire))


def id_value(wire):
    w = struct.unpack("<4I", wire)
    return (w[0] << 96) | (w[1] << 64) | (w[2] << 32) | w[3]


def default_id(port):
    digest = hashlib.md5(b"kadnode %d" % port).digest()
    return struct.pack("<4I", *struct.unpack(">4I", digest))


def ip_to_wire(text):
    """A dotted address as the Kademlia uint32 (first octet most significant), little-endian."""
    return struct.pack("<I", struct.unpack(">I", socket.inet_aton(text))[0])


def ip_from_number(n):
    return socket.inet_ntoa(struct.pack(">I", n))


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n, what):
        if self.pos + n > len(self.data):
            raise DecodeError("%s at payload offset %d: needs %d bytes, %d left" %
                              (what, self.pos, n, len(self.data) - self.pos))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self, what):
        return self.take(1, what)[0]

    def u16(self, what):
        return struct.unpack("<H", self.take(2, what))[0]

    def u32(self, what):
        return struct.unpack("<I", self.take(4, what))[0]

    def u64(self, what):
        return struct.unpack("<Q", self.take(8, what))[0]

    def kad_id(self, what):
        return id_text(self.take(16, what))

    def left(self):
        return len(self.data) - self.pos


def read_tag(r, index):
    at = r.pos
    ttype = r.u8("tag #%d type" % index)
    name = r.take(r.u16("tag #%d name length" % index), "tag #%d name" % index)
    if ttype == 1:
        value = r.take(16, "hash tag value").hex()
    elif ttype == 2:
        raw = r.take(r.u16("string tag length"), "string tag value")
        value = raw.decode("utf-8", "replace")
    elif ttype == 3:
        value = r.u32("uint32 tag value")
    elif ttype == 4:
        value = struct.unpack("<f", r.take(4, "float tag value"))[0]
    elif ttype == 8:
        value = r.u16("uint16 tag value")
    elif ttype == 9:
        value = r.u8("uint8 tag value")
    elif ttype == 10:
        value = r.take(r.u8("bsob tag size"), "bsob tag value").hex()
    elif ttype == 11:
        value = r.u64("uint64 tag value")
    else:
        raise DecodeError("tag #%d at payload offset %d: type 0x%02x is no tag type" % (index, at, ttype))
    tag_id = name[0] if len(name) == 1 else name.decode("latin-1")
    return {"id": tag_id, "type": ttype, "value": value}


def int_tag(tag_id, value, width):
    """A tag with a one-byte name: type 9 (8-bit), 8 (16-bit), 3 (32-bit) or 11 (64-bit)."""
    ttype, fmt = {1: (9, "<B"), 2: (8, "<H"), 4: (3, "<I"), 8: (11, "<Q")}[width]
    return struct.pack("<BH", ttype, 1) + bytes([tag_id]) + struct.pack(fmt, value)


# --- payloads -------------------------------------------------------------------------------------------

def hello2_payload(kad_id, tcp_port, version=OWN_VERSION, udp_port_tag=None, options=0, extra_tags=b"",
                   extra_count=0):
    tags = b""
    count = extra_count
    if udp_port_tag is not None:
        tags += int_tag(TAG_SOURCE_UDP_PORT, udp_port_tag, 2)
        count += 1
    if options:
        tags += int_tag(TAG_MISC_OPTIONS, options, 1)
        count += 1
    return kad_id + struct.pack("<HBB", tcp_port, version, count) + tags + extra_tags


def legacy_details(kad_id, ip, udp_port, tcp_port):
    return kad_id + ip_to_wire(ip) + struct.pack("<HHB", udp_port, tcp_port, 0)


def contact_record(c, legacy=False):
    return (c["wire_id"] + ip_to_wire(c["ip"]) +
            struct.pack("<HHB", c["udp_port"], c["tcp_port"], c.get("type", 3) if legacy else c["version"]))


def req_payload(count, target, check):
    return bytes([count]) + target + check


def _contacts(r, n, legacy):
    out = []
    for i in range(n):
        c = {"id": r.kad_id("contact #%d id" % i), "ip": ip_from_number(r.u32("contact #%d ip" % i)),
             "udp_port": r.u16("contact #%d UDP port" % i), "tcp_port": r.u16("contact #%d TCP port" % i)}
        c["type" if legacy else "version"] = r.u8("contact #%d last byte" % i)
        out.append(c)
    return out


def _hello2(r):
    f = {"id": r.kad_id("id"), "tcp_port": r.u16("TCP port"), "version": r.u8("version")}
    n = r.u8("tag count")
    f["tags"] = [read_tag(r, i) for i in range(n)]
    return f


def _legacy_details(r):
    return {"id": r.kad_id("id"), "ip": ip_from_number(r.u32("ip")), "udp_port": r.u16("UDP port"),
            "tcp_port": r.u16("TCP port"), "type": r.u8("type")}


def _req(r):
    return {"count": r.u8("count"), "target": r.kad_id("target"), "check": r.kad_id("check")}


def _res(r, legacy):
    f = {"target": r.kad_id("target"), "count": r.u8("count")}
    f["contacts"] = _contacts(r, f["count"], legacy)
    return f


def _bootstrap2_res(r):
    f = {"id": r.kad_id("id"), "tcp_port": r.u16("TCP port"), "version": r.u8("version")}
    f["contacts"] = _contacts(r, r.u16("count"), False)
    return f


DECODERS = {
    0x00: _legacy_details, 0x10: _legacy_details, 0x18: _legacy_details,
    0x08: lambda r: {"contacts": _contacts(r, r.u16("count"), True)},
    0x09: _bootstrap2_res, 0x11: _hello2, 0x19: _hello2,
    0x20: _req, 0x21: _req, 0x28: lambda r: _res(r, True), 0x29: lambda r: _res(r, False),
    0x22: lambda r: {"id": r.kad_id("id"), "tag_count": r.u8("tag count")},
    0x61: lambda r: {"port": r.u16("port")},
    0x62: lambda r: {"error_code": r.u8("error code"), "port": r.u16("port")},
    0x58: lambda r: {"ip": ip_from_number(r.u32("ip"))},
}


def size_error(opcode, size):
    rule = SIZES.get(opcode)
    if not rule:
        return None
    kind, n = rule
    if (kind == "exactly" and size != n) or (kind == "at least" and size < n):
        return "wrong size %d for %s (%s %d)" % (size, OPCODES[opcode], kind, n)
    return None


def describe(data):
    """The log fields of one datagram."""
    entry = {"size": len(data)}
    if len(data) < 2:
        entry.update(protocol=None, opcode=None, name=None, payload=data.hex(), fields=None,
                     error="datagram of %d bytes: no header" % len(data))
        return entry
    protocol, opcode, payload = data[0], data[1], data[2:]
    entry.update(protocol="0x%02x" % protocol, opcode="0x%02x" % opcode, name=OPCODES.get(opcode), fields=None)
    if protocol == PROT_KAD_PACKED:
        try:
            payload = zlib.decompress(payload)
        except zlib.error as e:
            entry.update(payload=data[2:].hex(), error="packed payload does not inflate: %s" % e)
            return entry
    elif protocol != PROT_KAD:
        entry.update(payload=data.hex(), error="protocol byte 0x%02x is not 0xe4 or 0xe5 (obfuscated?)" % protocol)
        return entry
    entry["payload"] = payload.hex()
    entry["payload_size"] = len(payload)
    if opcode not in OPCODES:
        entry["error"] = "unknown opcode %02x" % opcode
        return entry
    decoder = DECODERS.get(opcode)
    if decoder:
        r = Reader(payload)
        try:
            fields = decoder(r)
            if r.left():
                fields["trailing"] = payload[r.pos:].hex()
            entry["fields"] = fields
        except DecodeError as e:
            entry["error"] = str(e)
    err = size_error(opcode, len(payload))
    if err:
        entry["size_error"] = err
    return entry


def datagram(opcode, payload=b"", protocol=None, pack=True):
    """Header and payload; a payload above 200 bytes is packed when that makes it smaller."""
    if protocol is not None:
        return bytes([protocol, opcode]) + payload
    if pack and len(payload) > PACK_ABOVE:
        packed = zlib.compress(payload, 9)
        if len(packed) < len(payload):
            return bytes([PROT_KAD_PACKED, opcode]) + packed
    return bytes([PROT_KAD, opcode]) + payload


# --- the node -------------------------------------------------------------------------------------------

def parse_addr(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def addr_text(addr):
    return "%s:%d" % addr


class Node:
    def __init__(self, bind, log_path=None, kad_id=None, tcp_port=4662, verify_key=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(parse_addr(bind))
        self.addr = self.sock.getsockname()
        self.kad_id = kad_id or default_id(self.addr[1])
        self.tcp_port = tcp_port
        self.verify_key = verify_key
        self.log_file = open(log_path, "a") if log_path else None
        self.sent = {}  # ip -> set of opcodes sent there

    def log(self, entry):
        line = json.dumps(entry)
        print(line, flush=True)
        if self.log_file:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def send_raw(self, data, to, note=None):
        self.sock.sendto(data, to)
        entry = {"dir": "out", "to": addr_text(to)}
        entry.update(describe(data))
        if note:
            entry["note"] = note
        if len(data) >= 2:
            self.sent.setdefault(to[0], set()).add(data[1])
        self.log(entry)

    def send(self, opcode, payload, to, note=None):
        self.send_raw(datagram(opcode, payload), to, note)

    def receive(self, timeout):
        """(data, addr, entry) or None when nothing came in time."""
        self.sock.settimeout(max(timeout, 0.001))
        try:
            data, addr = self.sock.recvfrom(65535)
        except socket.timeout:
            return None
        entry = {"dir": "in", "from": addr_text(addr)}
        if data and data[0] not in (PROT_KAD, PROT_KAD_PACKED):
            wire_size = len(data)
            try:
                data, info = ed2kcrypt.deobfuscate_kad(data, self.kad_id, self.verify_key)
            except ed2kcrypt.HandshakeError as e:
                entry.update(describe(data))
                entry["error"] = str(e)
                return data, addr, entry
            if info:
                entry["obfuscation"] = dict(info, wire_size=wire_size)
        entry.update(describe(data))
        if len(data) >= 2 and data[1] in TRACKED and not (self.sent.get(addr[0], set()) & set(TRACKED[data[1]])):
            entry["unrequested"] = True
        return data, addr, entry

    def collect(self, seconds, handler=None):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            got = self.receive(left)
            if got is None:
                return
            data, addr, entry = got
            self.log(entry)
            if handler:
                handler(data, addr, entry)


class Server:
    """The answering side of `serve`."""

    def __init__(self, node, args):
        self.node = node
        self.args = args
        self.known = {}  # wire id -> contact
        for text in args.contact or []:
            self.add_contact(parse_contact(text))

    def add_contact(self, c):
        if c["wire_id"] != self.node.kad_id:
            self.known[c["wire_id"]] = c

    def own_udp_port(self):
        return self.node.addr[1]

    def hello(self, receiver_version=None):
        """Tag 0xF2 goes only to a receiver of version 8 or above (or one whose version we do not know)."""
        options = self.args.options if receiver_version is None or receiver_version >= 8 else 0
        return hello2_payload(self.node.kad_id, self.node.tcp_port, self.args.version, self.own_udp_port(), options)

    def closest(self, target, n):
        t = id_value(target)
        return sorted(self.known.values(), key=lambda c: id_value(c["wire_id"]) ^ t)[:n]

    def handle(self, data, addr, entry):
        if entry.get("error") or entry.get("size_error") or entry.get("unrequested"):
            return
        opcode, f = data[1], entry.get("fields")
        ip, port = addr
        payload = bytes.fromhex(entry["payload"])
        if opcode == OP["KADEMLIA2_HELLO_REQ"]:
            self.learn_hello(f, ip, port)
            self.node.send(OP["KADEMLIA2_HELLO_RES"], self.hello(f["version"]), addr)
        elif opcode == OP["KADEMLIA2_HELLO_RES"]:
            self.learn_hello(f, ip, port)
            options = next((t["value"] for t in f["tags"] if t["id"] == TAG_MISC_OPTIONS), 0)
            if options & 4 and f["version"] >= 8:
                if self.args.ack:
                    self.node.send(OP["KADEMLIA2_HELLO_RES_ACK"], self.node.kad_id + b"\x00", addr)
                else:
                    self.node.log({"note": "acknowledgement asked by %s:%d; not sent without a verify key "
                                           "(--ack sends it)" % addr})
        elif opcode == OP["KADEMLIA2_PING"]:
            self.node.send(OP["KADEMLIA2_PONG"], struct.pack("<H", port), addr)
        elif opcode == OP["KADEMLIA2_BOOTSTRAP_REQ"]:
            contacts = list(self.known.values())[:20]
            body = (self.node.kad_id + struct.pack("<HBH", self.node.tcp_port, self.args.version, len(contacts)) +
                    b"".join(contact_record(c) for c in contacts))
            self.node.send(OP["KADEMLIA2_BOOTSTRAP_RES"], body, addr)
        elif opcode in (OP["KADEMLIA2_REQ"], OP["KADEMLIA_REQ"]):
            legacy = opcode == OP["KADEMLIA_REQ"]
            count = payload[0] & 0x1F
            if count == 0:
                self.node.log({"note": "request from %s:%d with count byte 0x%02x: wrong type, no answer" %
                                       (ip, port, payload[0])})
                return
            if payload[17:33] != self.node.kad_id:
                self.node.log({"note": "request from %s:%d checks another id: no answer" % addr})
                return
            target = payload[1:17]
            found = self.closest(target, count)
            body = target + bytes([len(found)]) + b"".join(contact_record(c, legacy) for c in found)
            self.node.send(OP["KADEMLIA_RES"] if legacy else OP["KADEMLIA2_RES"], body, addr)
        elif opcode == OP["KADEMLIA_HELLO_REQ"]:
            self.learn_legacy(f, ip, port)
            self.node.send(OP["KADEMLIA_HELLO_RES"],
                           legacy_details(self.node.kad_id, self.node.addr[0], self.own_udp_port(),
                                          self.node.tcp_port), addr)
        elif opcode == OP["KADEMLIA_BOOTSTRAP_REQ"]:
            self.learn_legacy(f, ip, port)
            contacts = list(self.known.values())[:20]
            own = {"wire_id": self.node.kad_id, "ip": self.node.addr[0], "udp_port": self.own_udp_port(),
                   "tcp_port": self.node.tcp_port, "type": 0}
            body = struct.pack("<H", len(contacts) + 1) + b"".join(contact_record(c, True)
                                                                   for c in contacts + [own])
            self.node.send(OP["KADEMLIA_BOOTSTRAP_RES"], body, addr)
        elif opcode in (OP["KADEMLIA2_BOOTSTRAP_RES"], OP["KADEMLIA2_RES"], OP["KADEMLIA_RES"],
                        OP["KADEMLIA_BOOTSTRAP_RES"]):
            if opcode == OP["KADEMLIA2_BOOTSTRAP_RES"]:
                self.add_contact({"wire_id": id_from_text(f["id"]), "ip": ip, "udp_port": port,
                                  "tcp_port": f["tcp_port"], "version": f["version"]})
            for c in f["contacts"]:
                self.add_contact({"wire_id": id_from_text(c["id"]), "ip": c["ip"], "udp_port": c["udp_port"],
                                  "tcp_port": c["tcp_port"], "version": c.get("version", 0)})

    def learn_hello(self, f, ip, port):
        udp = next((t["value"] for t in f["tags"] if t["id"] == TAG_SOURCE_UDP_PORT and t["value"]), port)
        self.add_contact({"wire_id": id_from_text(f["id"]), "ip": ip, "udp_port": udp, "tcp_port": f["tcp_port"],
                          "version": f["version"]})

    def learn_legacy(self, f, ip, port):
        self.add_contact({"wire_id": id_from_text(f["id"]), "ip": ip, "udp_port": port, "tcp_port": f["tcp_port"],
                          "version": 0})


def parse_contact(text):
    """HEX32@IP:UDP:TCP:VERSION"""
    try:
        ident, _, rest = text.partition("@")
        ip, udp, tcp, version = rest.split(":")
        return {"wire_id": id_from_text(ident), "ip": socket.inet_ntoa(socket.inet_aton(ip)), "udp_port": int(udp),
                "tcp_port": int(tcp), "version": int(version)}
    except (ValueError, OSError) as e:
        raise argparse.ArgumentTypeError("contact %r: %s (HEX32@IP:UDP:TCP:VERSION)" % (text, e))


# --- what a bad node sends ------------------------------------------------------------------------------

def hostile_datagrams(kind, node, count):
    """[(datagram bytes, note)] of one kind."""
    me = node.kad_id
    other = bytes(range(16))
    contact = {"wire_id": other, "ip": "10.1.2.3", "udp_port": 4672, "tcp_port": 4662, "version": 8}
    out = []
    if kind == "unrequested":
        out += [(datagram(OP["KADEMLIA2_RES"], other + b"\x01" + contact_record(contact)), None),
                (datagram(OP["KADEMLIA2_HELLO_RES"], hello2_payload(me, node.tcp_port, 8, node.addr[1])), None),
                (datagram(OP["KADEMLIA2_BOOTSTRAP_RES"], me + struct.pack("<HBH", node.tcp_port, 8, 1) +
                          contact_record(contact)), None),
                (datagram(OP["KADEMLIA2_PONG"], struct.pack("<H", 4672)), None),
                (datagram(OP["KADEMLIA2_HELLO_RES_ACK"], me + b"\x00"), None),
                (datagram(OP["KADEMLIA_RES"], other + b"\x01" + contact_record(contact, True)), None),
                (datagram(OP["KADEMLIA2_PUBLISH_RES"], other + b"\x00"), None)]
    elif kind == "unknown-opcode":
        out += [(bytes([PROT_KAD, op]) + b"\x00" * 4, "opcode 0x%02x is in no table" % op)
                for op in (0x02, 0x12, 0x7F, 0xFF)]
    elif kind == "wrong-size":
        for opcode, (rule, n) in sorted(SIZES.items()):
            sizes = [n - 1, n + 1] if rule == "exactly" else [n - 1]
            for size in sizes:
                if size >= 0:
                    out.append((bytes([PROT_KAD, opcode]) + b"\x01" * size,
                                "%s with %d bytes (%s %d)" % (OPCODES[opcode], size, rule, n)))
        for opcode in (0x09, 0x11, 0x19, 0x21, 0x29, 0x33, 0x34, 0x35, 0x3B, 0x43, 0x44, 0x45, 0x4B):
            out.append((bytes([PROT_KAD, opcode]), "%s with the header alone" % OPCODES[opcode]))
        out.append((datagram(OP["KADEMLIA2_REQ"], req_payload(0x20, other, me)), "count byte 0x20"))
    elif kind == "bad-tag":
        bad = struct.pack("<BH", 7, 1) + bytes([0x99]) + b"\x00" * 4
        out.append((datagram(OP["KADEMLIA2_HELLO_REQ"], hello2_payload(me, node.tcp_port, 8, None, 0, bad, 1)),
                    "a hello tag of type 0x07"))
    elif kind == "bad-packed":
        out.append((bytes([PROT_KAD_PACKED, OP["KADEMLIA2_HELLO_REQ"]]) + b"\x78\x9c not zlib at all",
                    "packed bytes that do not inflate"))
    elif kind == "short":
        out += [(b"", "an empty datagram"), (bytes([PROT_KAD]), "the protocol byte alone")]
    elif kind == "flood":
        hello = datagram(OP["KADEMLIA2_HELLO_REQ"], hello2_payload(me, node.tcp_port, 8, node.addr[1]))
        ping = datagram(OP["KADEMLIA2_PING"])
        out += [(hello if i % 2 == 0 else ping, "flood %d/%d" % (i + 1, count)) for i in range(count)]
    else:
        raise ValueError(kind)
    return out


HOSTILE_KINDS = ["unrequested", "unknown-opcode", "wrong-size", "bad-tag", "bad-packed", "short", "flood"]


# --- command line ---------------------------------------------------------------------------------------

def hex32(text):
    try:
        return id_from_text(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e))


def byte_value(text):
    value = int(text, 0)
    if not 0 <= value <= 255:
        raise argparse.ArgumentTypeError("%s is not a byte" % text)
    return value


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)

    def common(name, help_text, to=True):
        s = sub.add_parser(name, help=help_text)
        s.add_argument("--bind", required=True, help="IP:PORT to send from (port 0 for any)")
        s.add_argument("--verify-key", type=lambda t: int(t, 0), default=0,
                       help="our UDP verify key, to open datagrams obfuscated with it")
        if to:
            s.add_argument("--to", required=True, help="IP:PORT of the node")
            s.add_argument("--wait", type=float, default=2.0, help="seconds to print answers (default 2)")
        s.add_argument("--log", help="also append the JSON lines to this file")
        return s

    s = common("send", "one datagram as given")
    s.add_argument("--opcode", type=byte_value, required=True)
    s.add_argument("--payload", default="", help="payload bytes in hex")
    s.add_argument("--protocol", type=byte_value, default=PROT_KAD, help="protocol byte (default 0xe4)")
    s = common("hello", "KADEMLIA2_HELLO_REQ (or KADEMLIA2_HELLO_RES with --answer)")
    s.add_argument("--id", type=hex32)
    s.add_argument("--tcp-port", type=int, default=4662)
    s.add_argument("--version", type=int, default=OWN_VERSION)
    s.add_argument("--udp-port-tag", type=int, help="value of tag 0xFC (default: our UDP port)")
    s.add_argument("--no-udp-port-tag", action="store_true", help="leave tag 0xFC out")
    s.add_argument("--options", type=lambda t: int(t, 0), default=0, help="tag 0xF2 bits (left out when 0)")
    s.add_argument("--answer", action="store_true", help="send KADEMLIA2_HELLO_RES instead")
    common("ping", "KADEMLIA2_PING")
    common("bootstrap", "KADEMLIA2_BOOTSTRAP_REQ")
    s = common("lookup", "KADEMLIA2_REQ")
    s.add_argument("--target", type=hex32, required=True)
    s.add_argument("--check", type=hex32, required=True, help="the id the receiver is believed to have")
    s.add_argument("--count", type=byte_value, default=11, help="count byte (default 11)")
    s = common("fwudp", "KADEMLIA2_FIREWALLUDP")
    s.add_argument("--port", type=int, required=True, help="the port the check was sent to")
    s.add_argument("--error-code", type=byte_value, default=0)
    s = common("serve", "a node that answers", to=False)
    s.add_argument("--id", type=hex32)
    s.add_argument("--tcp-port", type=int, default=4662)
    s.add_argument("--version", type=int, default=OWN_VERSION)
    s.add_argument("--options", type=lambda t: int(t, 0), default=0, help="tag 0xF2 bits of our hellos")
    s.add_argument("--contact", action="append", help="a known node: HEX32@IP:UDP:TCP:VERSION")
    s.add_argument("--greet", action="append", help="IP:PORT to send a KADEMLIA2_HELLO_REQ at the start")
    s.add_argument("--bootstrap-from", action="append", help="IP:PORT to send KADEMLIA2_BOOTSTRAP_REQ at the start")
    s.add_argument("--ack", action="store_true", help="acknowledge hello answers that ask for it")
    s.add_argument("--seconds", type=float, default=30.0)
    s.add_argument("--port-file", help="write the bound UDP port here once listening")
    s = common("hostile", "what a bad node sends")
    s.add_argument("--kind", action="append", required=True, choices=HOSTILE_KINDS)
    s.add_argument("--count", type=int, default=100, help="datagrams of a flood (default 100)")
    s.add_argument("--id", type=hex32)
    args = p.parse_args()

    if args.command == "serve":
        for c in args.contact or []:
            parse_contact(c)
    node = Node(args.bind, args.log, getattr(args, "id", None), getattr(args, "tcp_port", 4662), args.verify_key)
    if args.command == "serve":
        server = Server(node, args)
        if args.port_file:
            with open(args.port_file + ".tmp", "w") as f:
                f.write("%d\n" % node.addr[1])
            os.replace(args.port_file + ".tmp", args.port_file)
        node.log({"event": "listening", "addr": addr_text(node.addr), "id": id_text(node.kad_id),
                  "tcp_port": node.tcp_port, "version": args.version})
        for text in args.greet or []:
            node.send(OP["KADEMLIA2_HELLO_REQ"], server.hello(), parse_addr(text))
        for text in args.bootstrap_from or []:
            node.send(OP["KADEMLIA2_BOOTSTRAP_REQ"], b"", parse_addr(text))
        node.collect(args.seconds, server.handle)
        return 0
    to = parse_addr(args.to)
    if args.command == "send":
        node.send_raw(bytes([args.protocol, args.opcode]) + bytes.fromhex(args.payload), to)
    elif args.command == "hello":
        udp = None if args.no_udp_port_tag else (node.addr[1] if args.udp_port_tag is None else args.udp_port_tag)
        opcode = OP["KADEMLIA2_HELLO_RES" if args.answer else "KADEMLIA2_HELLO_REQ"]
        node.send(opcode, hello2_payload(node.kad_id, args.tcp_port, args.version, udp, args.options), to)
    elif args.command == "ping":
        node.send(OP["KADEMLIA2_PING"], b"", to)
    elif args.command == "bootstrap":
        node.send(OP["KADEMLIA2_BOOTSTRAP_REQ"], b"", to)
    elif args.command == "lookup":
        node.send(OP["KADEMLIA2_REQ"], req_payload(args.count, args.target, args.check), to)
    elif args.command == "fwudp":
        node.send(OP["KADEMLIA2_FIREWALLUDP"], struct.pack("<BH", args.error_code, args.port), to)
    elif args.command == "hostile":
        for kind in args.kind:
            for data, note in hostile_datagrams(kind, node, args.count):
                node.send_raw(data, to, note or kind)
    node.collect(args.wait)
    return 0


if __name__ == "__main__":
    sys.exit(main())
