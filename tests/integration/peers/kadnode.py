#!/usr/bin/python3
"""A Kademlia test node over UDP, written from the wire tables (second generation, with the legacy forms read).

Standard library only (with ed2kcrypt.py and ed2kwire.py beside it); runs under /usr/bin/python3 or any python3.
It sends plain datagrams only. A received datagram that starts with neither 0xE4 nor 0xE5 is taken as obfuscated:
opened with our Kad ID (the key is MD5 of the ID's 16-byte wire form and the key part) or, with --verify-key, our
verify key, and then logged and handled like a plain one, with "obfuscation": {kind, marker, receiver_key, sender_key,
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
count, contacts}; KADEMLIA2_SEARCH_KEY_REQ {target, start (bits 0-14), with_expression, expression};
KADEMLIA_SEARCH_REQ {target, restrictive, expression}; KADEMLIA2_SEARCH_SOURCE_REQ {target, start, start_field,
size}; KADEMLIA2_SEARCH_NOTES_REQ {target, size}; KADEMLIA_SEARCH_NOTES_REQ {target, unused};
KADEMLIA2_SEARCH_RES {sender_id, target, count, results: [{id, tags}]} (KADEMLIA_SEARCH_RES and
KADEMLIA_SEARCH_NOTES_RES without sender_id); KADEMLIA2_PUBLISH_KEY_REQ and KADEMLIA_PUBLISH_REQ {target, items: [{id,
tags}]}; KADEMLIA2_PUBLISH_SOURCE_REQ, KADEMLIA2_PUBLISH_NOTES_REQ, KADEMLIA_PUBLISH_NOTES_REQ {target, source,
tags}; KADEMLIA2_PUBLISH_RES {target, load, options (when present)}; KADEMLIA_PUBLISH(_NOTES)_RES {target, load
or null}. Tags are listed in wire order. An invalid search expression is the decoding error, with what
makes it invalid. An id is 32 hex digits, the four 32-bit words of the identifier, word 0 first; the id made
from a hash (a file hash, a keyword hash) is written as the hash's 32 hex digits in their order.

Search expressions (--expr) are JSON, and decoded expressions come back in the same form ("bits" always given):
  {"str": "text"}                               a string term: the words the file name must hold
  {"and": [L, R]} {"or": [L, R]} {"not": [L, R]}  boolean nodes (NOT: L and not R)
  {"meta": {"value": "avi", "name": "0x04"}}    a meta-tag term: a string tag's value (name 0x04, the file format,
                                                is the file name's extension); a name "0xNN" is one byte, any
                                                other text the name's bytes
  {"num": {"value": 1000, "op": ">=", "name": "0x02", "bits": 32}}
                                                a numeric term: op = > < >= <= <> or a byte (6 and up are
                                                invalid); bits 64 for the 64-bit form (default 64 only when the
                                                value needs it)
  {"depth": N}                                  N AND nodes nested on the right, each {"str": "abc"} on the left,
                                                the innermost with {"str": "abc"} on both sides
--expr-hex HEX sends the expression's bytes as they are.
Tags on the command line (--tags, --file) are JSON: {"id": "0x01" | "name": "text", "type": TYPE, "value": V}
with TYPE str, u8, u16, u32, u64, float, bsob (hex value), hash (32 hex digits) or int (the smallest width of
8, 16, 32 or 64 bits that holds the value); a list is written in the order given. Decoded tags are
{"id": number | "name": text, "type": type code, "value": value} (hash and bsob values in hex).

  kadnode.py send --bind IP:PORT --to IP:PORT --opcode 0xNN [--payload HEX] [--protocol 0xNN] [--wait S]
      One datagram: protocol byte (default 0xe4), opcode, payload as given, nothing checked.
  kadnode.py hello --bind IP:PORT --to IP:PORT [--id HEX32] [--tcp-port N] [--version 8] [--udp-port-tag N]
                   [--no-udp-port-tag] [--options BITS] [--answer] [--wait S]
      KADEMLIA2_HELLO_REQ (or, with --answer, KADEMLIA2_HELLO_RES): id, TCP port, version, tag 0xFC (16-bit,
      our UDP port unless --udp-port-tag or --no-udp-port-tag) and tag 0xF2 (8-bit, when --options is not 0).
  kadnode.py ping --bind IP:PORT --to IP:PORT [--wait S]                    KADEMLIA2_PING
  kadnode.py bootstrap --bind IP:PORT --to IP:PORT [--wait S]               KADEMLIA2_BOOTSTRAP_REQ
  kadnode.py lookup --bind IP:PORT --to IP:PORT --target HEX32 [--check HEX32] [--count|--kind N] [--wait S]
      KADEMLIA2_REQ: count byte (default 11; its low 5 bits are the contacts wanted), target, the receiver's ID as
      the check. Without --check the ID is taken from the KADEMLIA2_BOOTSTRAP_RES of a KADEMLIA2_BOOTSTRAP_REQ sent
      first (exit 4 when none comes within --wait); --answers counts the datagrams after the request.
  kadnode.py fwudp --bind IP:PORT --to IP:PORT --port N [--error-code N] [--wait S]
      KADEMLIA2_FIREWALLUDP: error code (default 0, the check was made) and the port the check went to.
  kadnode.py serve --bind IP:PORT [--id HEX32] [--tcp-port N] [--version 8] [--options BITS]
                   [--contact HEX32@IP:UDP:TCP:VERSION ...] [--contacts FILE] [--greet IP:PORT ...]
                   [--bootstrap-from IP:PORT ...] [--ack] [--check-ports] [--filter-bad-ips] [--seconds S]
                   [--port-file FILE] [--log FILE]
      Answers KADEMLIA2_HELLO_REQ with KADEMLIA2_HELLO_RES (tag 0xF2 with --options only to a version 8 or above),
      KADEMLIA2_PING with KADEMLIA2_PONG (the port the ping came from), KADEMLIA2_BOOTSTRAP_REQ with
      KADEMLIA2_BOOTSTRAP_RES (up to 20 of the known nodes), KADEMLIA2_REQ whose check is our ID with KADEMLIA2_RES
      (the known nodes closest to the target by XOR, closest first), and the legacy KADEMLIA_HELLO_REQ,
      KADEMLIA_BOOTSTRAP_REQ and KADEMLIA_REQ in their forms. Known nodes: the --contact list, the --contacts file
      (one "HEX32 IP UDP TCP VERSION" a line, # comments; read again whenever it changes, so a ring of nodes can be
      told each other's ports once all are listening; each reading is logged {"event": "contacts", "file",
      "count"}), every node that greeted us or answered our hello, and the contacts of the bootstrap and lookup
      answers we got. At the start it sends KADEMLIA2_HELLO_REQ to each --greet address and KADEMLIA2_BOOTSTRAP_REQ
      to each --bootstrap-from address. A hello answer that asks for an acknowledgement (tag 0xF2 bit 2, version 8
      or above) gets KADEMLIA2_HELLO_RES_ACK only with --ack (the acknowledgement needs the sender's verify key,
      which only obfuscated datagrams carry). With --check-ports a KADEMLIA_FIREWALLED(2)_REQ gets a TCP connection
      from our address to the port it names, closed at once, then KADEMLIA_FIREWALLED_RES with the sender's address
      and, when the connection was taken, KADEMLIA_FIREWALLED_ACK_RES; each check is logged {"event": "port-check",
      "to", "open"}. A datagram whose size the opcode table refuses is logged with the
      error and not answered. Runs for --seconds (default 30).
      Searches and publishes (below) are stored and answered: keyword entries by keyword (one per file id,
      refused without name or size), sources by file (an 0xFF tag needed; 0xFE the sender's IP, 0xFC the first
      non-zero one or the sender's port) and notes by file, with the loads of the store's rules (1 for the first
      entry under an id, else entries before x 100 / 50000, 3000 or 150). Each stored or refused item is logged as
      {"event": "stored"|"refused", "kind", "target", "id", "load", "name", "size", "tags"} or with "reason". Keyword
      searches answer the matching entries after --start (at most 300; the legacy request with restrictive 1 or no
      expression leaves out files above 4290048000 bytes); source and note searches skip entries of another
      non-zero size (at most 300 and 150). Answers go in datagrams of at most 1420 bytes; nothing stored, nothing
      sent. --filter-bad-ips drops publishes whose target is far from our id (top word of the distance above 2^24).
  kadnode.py search-key --bind IP:PORT --to IP:PORT --target HEX32 [--expr JSON | --expr-hex HEX] [--start N]
                        [--legacy [--restrictive B]]
      KADEMLIA2_SEARCH_KEY_REQ: start position (bit 15 set when an expression is given), the expression; with
      --legacy KADEMLIA_SEARCH_REQ: the restrictive byte (default 1 with an expression, else 0), the expression.
  kadnode.py search-source --bind IP:PORT --to IP:PORT --target HEX32 [--start N] [--size BYTES]
      KADEMLIA2_SEARCH_SOURCE_REQ (the legacy source search is search-key --legacy --restrictive 1).
  kadnode.py search-notes --bind IP:PORT --to IP:PORT --target HEX32 [--size BYTES] [--legacy]
      KADEMLIA2_SEARCH_NOTES_REQ (--legacy: KADEMLIA_SEARCH_NOTES_REQ with our id as the unused field).
  kadnode.py publish-key --bind IP:PORT --to IP:PORT --target HEX32 --file FILE ... [--legacy]
      KADEMLIA2_PUBLISH_KEY_REQ (--legacy: KADEMLIA_PUBLISH_REQ), one item per --file: {"id": HEX32, "tags":
      [TAG, ...]}, or HEX32:NAME:SIZE for tags 0x01 (the name) and 0x02 (32-bit, or 64-bit above 2^32 - 1).
  kadnode.py publish-source --bind IP:PORT --to IP:PORT --target HEX32 [--source-id HEX32] [--tags JSON] [--legacy]
      KADEMLIA2_PUBLISH_SOURCE_REQ (--legacy: KADEMLIA_PUBLISH_REQ with one item): the source id (default ours)
      and the tags (default 0xFF = 1 as 8 bits, 0xFD = our --tcp-port as 16 bits).
  kadnode.py publish-notes --bind IP:PORT --to IP:PORT --target HEX32 [--source-id HEX32] [--tags JSON] [--legacy]
      KADEMLIA2_PUBLISH_NOTES_REQ (--legacy: KADEMLIA_PUBLISH_NOTES_REQ): the source id and the tags.
      The search and publish commands end with
      {"event": "summary", "answers": datagrams, "results": results in them, "loads": [load of each answer]}.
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
within --wait seconds (default 2), or until --answers K datagrams came, and then exit 0.
Defaults: --id is derived from the bound port (one identity per port across runs), --tcp-port 4662.
"""

import argparse
import hashlib
import json
import os
import re
import socket
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt  # noqa: E402
import ed2kwire as w  # noqa: E402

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


# The reader's errors of short data and the decoders' own ones are caught as one.
DecodeError = w.WireError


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


class Reader(w.Reader):
    """Reads the typed fields of a payload or file; `place` names where offsets count from in errors."""

    def __init__(self, data, place="payload"):
        super().__init__(data)
        self.place = place

    def short(self, n, what):
        return "%s at %s offset %d: needs %d bytes, %d left" % (what, self.place, self.pos, n, self.remaining())

    def kad_id(self, what):
        return id_text(self.take(16, what))

    def ip(self, what):
        return ip_from_number(self.u32(what))

    def string(self, what):
        return self.take(self.u16(what + " length"), what).decode("utf-8", "replace")


def tag_name(name):
    """A tag's name as shown: {"id": number} for a one-byte name, else {"name": its bytes as Latin-1 text}."""
    return {"id": name[0]} if len(name) == 1 else {"name": name.decode("latin-1")}


def tag_key(tag):
    """What a tag or term is named by: the one-byte name's number or the longer name's text."""
    return tag["id"] if "id" in tag else tag["name"]


def name_bytes(key):
    return bytes([key]) if isinstance(key, int) else key.encode("latin-1")


def read_tag(r, what):
    at = r.pos
    ttype = r.u8(what + " type")
    name = r.take(r.u16(what + " name length"), what + " name")
    if ttype == 1:
        value = r.take(16, what + " hash value").hex()
    elif ttype == 2:
        value = r.string(what + " string value")
    elif ttype == 3:
        value = r.u32(what + " uint32 value")
    elif ttype == 4:
        value = struct.unpack("<f", r.take(4, what + " float value"))[0]
    elif ttype == 8:
        value = r.u16(what + " uint16 value")
    elif ttype == 9:
        value = r.u8(what + " uint8 value")
    elif ttype == 10:
        value = r.take(r.u8(what + " bsob size"), what + " bsob value").hex()
    elif ttype == 11:
        value = r.u64(what + " uint64 value")
    else:
        raise DecodeError("%s at %s offset %d: type 0x%02x is no tag type" % (what, r.place, at, ttype))
    return dict(tag_name(name), type=ttype, value=value)


def read_tags(r, what=""):
    """A tag list: a uint8 count, then the tags."""
    prefix = what + " " if what else ""
    return [read_tag(r, "%stag #%d" % (prefix, i)) for i in range(r.u8(prefix + "tag count"))]


def read_contact(r, what, last="version"):
    """One 25-byte contact record: id, IP, UDP port, TCP port and a last byte (`last` names it)."""
    return {"id": r.kad_id(what + " id"), "ip": r.ip(what + " ip"), "udp_port": r.u16(what + " UDP port"),
            "tcp_port": r.u16(what + " TCP port"), last: r.u8(what + " " + last)}


INT_TAG_TYPES = (3, 8, 9, 11)
TAG_TYPES = {"hash": 1, "str": 2, "u32": 3, "float": 4, "u16": 8, "u8": 9, "bsob": 10, "u64": 11, "int": 0xFE}


def uint_tag(tag_id, value):
    """An integer tag in the smallest of 8, 16, 32 and 64 bits."""
    ttype = 9 if value <= 0xFF else 8 if value <= 0xFFFF else 3 if value <= 0xFFFFFFFF else 11
    return {"id": tag_id, "type": ttype, "value": value}


def encode_tag(tag):
    """A tag {id|name, type, value} (the form read_tag gives) in the wire form. Type 0xFE is an integer written in
    the smallest width (uint_tag); hash and byte-string values are hex."""
    ttype, value = tag["type"], tag["value"]
    if ttype == 0xFE:
        ttype = uint_tag(0, value)["type"]
    if ttype in (1, 10):
        value = bytes.fromhex(value)
    return w.encode_tag_long(w.Tag(name_bytes(tag_key(tag)), ttype, value))


def encode_tags(tags):
    if len(tags) > 255:
        raise ValueError("a tag list holds at most 255 tags, not %d" % len(tags))
    return bytes([len(tags)]) + b"".join(encode_tag(t) for t in tags)


def int_tag(tag_id, value, width):
    """A tag with a one-byte name: type 9 (8-bit), 8 (16-bit), 3 (32-bit) or 11 (64-bit)."""
    return encode_tag({"id": tag_id, "type": {1: 9, 2: 8, 4: 3, 8: 11}[width], "value": value})


def key_from_json(text):
    """A name in the JSON forms: "0xNN" is a one-byte name, any other text the name itself."""
    if isinstance(text, int):
        return text
    if re.fullmatch(r"0[xX][0-9a-fA-F]{1,2}", text):
        return int(text, 16)
    return text


def key_to_json(key):
    return "0x%02X" % key if isinstance(key, int) else key


def tag_from_json(t):
    """A tag of the command line's JSON, {"id": "0x01" | "name": "text", "type": TYPE, "value": ...}, with TYPE
    one of TAG_TYPES (or its number), in the form encode_tag takes."""
    if not isinstance(t, dict) or "value" not in t or "type" not in t:
        raise ValueError("a tag is {\"id\": \"0xNN\" or \"name\": TEXT, \"type\": T, \"value\": V}: %r" % (t,))
    key = key_from_json(t["id"] if "id" in t else t["name"])
    code = t["type"] if isinstance(t["type"], int) else TAG_TYPES[t["type"]]
    value = t["value"]
    if code == 4:
        value = float(value)
    elif code in INT_TAG_TYPES + (0xFE,):
        value = int(value, 0) if isinstance(value, str) else int(value)
    elif code == 1 and len(bytes.fromhex(value)) != 16:
        raise ValueError("a hash is 32 hex digits: %r" % value)
    elif code == 10:
        bytes.fromhex(value)
    elif code == 2:
        value = str(value)
    return dict({"id": key} if isinstance(key, int) else {"name": key}, type=code, value=value)


# --- search expressions ---------------------------------------------------------------------------------
#
# The JSON form of an expression tree, the same for what we send and what we decode:
#   {"str": "text"}                                    a string term (0x01): the words to find in the file name
#   {"and"|"or"|"not": [LEFT, RIGHT]}                   a boolean node (0x00, operator 0, 1, 2); NOT: LEFT and not RIGHT
#   {"meta": {"value": "avi", "name": "0x04"}}          a meta-tag term (0x02); a name "0xNN" is one byte
#   {"num": {"value": 100, "op": ">=", "name": "0x02", "bits": 32}}
#                                                     a numeric term (0x03 with "bits" 32, 0x08 with 64; default: 32
#                                                     when the value fits); "op" one of = > < >= <= <> or a byte
#   {"depth": N}                                       N AND nodes nested on the right, each with {"str": "abc"} on the
#                                                     left, the last with {"str": "abc"} on both sides (sending only)

BOOLEAN_OPS = ["and", "or", "not"]
COMPARISONS = ["=", ">", "<", ">=", "<=", "<>"]
MAX_EXPRESSION_LEVEL = 24  # a boolean node at this level is refused (the root is level 1)


def _text16(text):
    b = text.encode("utf-8")
    return struct.pack("<H", len(b)) + b


def _name16(name):
    b = name_bytes(key_from_json(name))
    return struct.pack("<H", len(b)) + b


def nested_and(levels):
    e = {"str": "abc"}
    for _ in range(levels):
        e = {"and": [{"str": "abc"}, e]}
    return e


def encode_expression(e):
    if not isinstance(e, dict) or len(e) != 1:
        raise ValueError("an expression node is an object of one key: %r" % (e,))
    (kind, arg), = e.items()
    if kind == "str":
        return b"\x01" + _text16(arg)
    if kind in BOOLEAN_OPS:
        left, right = arg
        return bytes([0, BOOLEAN_OPS.index(kind)]) + encode_expression(left) + encode_expression(right)
    if kind == "depth":
        return encode_expression(nested_and(arg))
    if kind == "meta":
        return b"\x02" + _text16(arg["value"]) + _name16(arg["name"])
    if kind == "num":
        op = arg.get("op", "=")
        op = COMPARISONS.index(op) if isinstance(op, str) else op
        bits = arg.get("bits", 32 if arg["value"] <= 0xFFFFFFFF else 64)
        value = struct.pack("<BI", 3, arg["value"]) if bits == 32 else struct.pack("<BQ", 8, arg["value"])
        return value + bytes([op]) + _name16(arg["name"])
    raise ValueError("not an expression node: %r" % (e,))


def decode_expression(r, level=0):
    """The JSON form of the expression at the reader; DecodeError names what makes it invalid."""
    level += 1
    kind = r.u8("expression node")
    if kind == 0:
        op = r.u8("boolean operator")
        if op > 2:
            raise DecodeError("invalid search expression: unknown boolean operator 0x%02x" % op)
        if level >= MAX_EXPRESSION_LEVEL:
            raise DecodeError("invalid search expression: deeper than %d levels" % (MAX_EXPRESSION_LEVEL - 1))
        left = decode_expression(r, level)
        return {BOOLEAN_OPS[op]: [left, decode_expression(r, level)]}
    if kind == 1:
        return {"str": r.string("string term")}
    if kind == 2:
        value = r.string("meta-tag value")
        name = tag_key(tag_name(r.take(r.u16("meta-tag name length"), "meta-tag name")))
        return {"meta": {"value": value, "name": key_to_json(name)}}
    if kind in (3, 8):
        value = r.u32("32-bit number") if kind == 3 else r.u64("64-bit number")
        op = r.u8("comparison")
        if op >= len(COMPARISONS):
            raise DecodeError("invalid search expression: unknown comparison 0x%02x" % op)
        name = tag_key(tag_name(r.take(r.u16("numeric term name length"), "numeric term name")))
        return {"num": {"value": value, "op": COMPARISONS[op], "name": key_to_json(name),
                        "bits": 32 if kind == 3 else 64}}
    raise DecodeError("invalid search expression: unknown node 0x%02x" % kind)


SEARCH_SEPARATORS = set(' ()[]{}<>,._-!?:;\\/"')


def split_search_words(text):
    """The words of a string term: runs between separators; a quoted phrase is one word."""
    words, word, i = [], "", 0
    while i < len(text):
        ch = text[i]
        if ch == '"':
            end = text.find('"', i + 1)
            if end >= 0:
                if word:
                    words.append(word)
                    word = ""
                if end > i + 1:
                    words.append(text[i + 1:end])
                i = end + 1
                continue
        if ch in SEARCH_SEPARATORS:
            if word:
                words.append(word)
            word = ""
        else:
            word += ch
        i += 1
    if word:
        words.append(word)
    return words


def matches(e, entry):
    """Whether a stored keyword entry {name, size, tags} matches the expression (the name compared lower-cased)."""
    (kind, arg), = e.items()
    if kind == "str":
        words = split_search_words(arg.lower())
        name = (entry.get("name") or "").lower()
        return bool(words) and all(word in name for word in words)
    if kind == "and":
        return matches(arg[0], entry) and matches(arg[1], entry)
    if kind == "or":
        return matches(arg[0], entry) or matches(arg[1], entry)
    if kind == "not":
        return matches(arg[0], entry) and not matches(arg[1], entry)
    key = key_from_json(arg["name"])
    if kind == "meta":
        want = arg["value"].lower()
        if key == 0x04:
            name = entry.get("name") or ""
            return "." in name and name.rsplit(".", 1)[1].lower() == want
        tag = next((t for t in entry["tags"] if tag_key(t) == key), None)
        return bool(tag) and tag["type"] == 2 and tag["value"].lower() == want
    if key == 0x02 and not any(tag_key(t) == 0x02 for t in entry["tags"]):
        have = entry.get("size") or None
    else:
        tag = next((t for t in entry["tags"] if tag_key(t) == key and t["type"] in INT_TAG_TYPES), None)
        have = tag["value"] if tag else None
    if have is None:
        return False
    n = arg["value"]
    return {"=": have == n, ">": have > n, "<": have < n, ">=": have >= n, "<=": have <= n, "<>": have != n}[arg["op"]]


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
    return [read_contact(r, "contact #%d" % i, "type" if legacy else "version") for i in range(n)]


def _hello2(r):
    f = {"id": r.kad_id("id"), "tcp_port": r.u16("TCP port"), "version": r.u8("version")}
    f["tags"] = read_tags(r)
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


def _items(r, what):
    return [{"id": r.kad_id("%s #%d id" % (what, i)), "tags": read_tags(r, "%s #%d" % (what, i))}
            for i in range(r.u16(what + " count"))]


def _search_key_req(r):
    f = {"target": r.kad_id("target")}
    start = r.u16("start position")
    f.update(start=start & 0x7FFF, with_expression=bool(start & 0x8000))
    if start & 0x8000:
        f["expression"] = decode_expression(r)
    return f


def _search_req(r):
    """The legacy search: an expression follows only when bytes are left and the restrictive byte is not 0."""
    f = {"target": r.kad_id("target"), "restrictive": r.u8("restrictive")}
    if r.remaining() and f["restrictive"]:
        f["expression"] = decode_expression(r)
    return f


def _search_source_req(r):
    f = {"target": r.kad_id("target")}
    start = r.u16("start position")
    f.update(start=start & 0x7FFF, start_field=start, size=r.u64("file size"))
    return f


def _search_res(r, with_sender):
    f = {"sender_id": r.kad_id("sender id")} if with_sender else {}
    f["target"] = r.kad_id("target")
    f["results"] = _items(r, "result")
    f["count"] = len(f["results"])
    return f


def _publish_res(r, second_generation):
    """The second generation always has the load and may add the options byte; the legacy load is optional."""
    f = {"target": r.kad_id("target")}
    if second_generation:
        f["load"] = r.u8("load")
        if r.remaining():
            f["options"] = r.u8("options")
    else:
        f["load"] = r.u8("load") if r.remaining() else None
    return f


def _entry_publish(r):
    return {"target": r.kad_id("file id"), "source": r.kad_id("source id"), "tags": read_tags(r)}


def _items_publish(r):
    f = {"target": r.kad_id("target")}
    f["items"] = _items(r, "item")
    return f


SEARCH_DECODERS = {
    0x30: _search_req,
    0x32: lambda r: {"target": r.kad_id("file id"), "unused": r.take(16, "unused id").hex()},
    0x33: _search_key_req, 0x34: _search_source_req,
    0x35: lambda r: {"target": r.kad_id("file id"), "size": r.u64("file size")},
    0x38: lambda r: _search_res(r, False), 0x3A: lambda r: _search_res(r, False),
    0x3B: lambda r: _search_res(r, True),
    0x40: _items_publish, 0x43: _items_publish, 0x42: _entry_publish, 0x44: _entry_publish, 0x45: _entry_publish,
    0x48: lambda r: _publish_res(r, False), 0x4A: lambda r: _publish_res(r, False),
    0x4B: lambda r: _publish_res(r, True),
}


def large_file(size):
    return size > 4290048000


def file_tags(name, size):
    """The tags of the short form of a published file: name, then size as a 32-bit or a 64-bit integer."""
    return [{"id": 0x01, "type": 2, "value": name}, {"id": 0x02, "type": 3 if size <= 0xFFFFFFFF else 11,
                                                      "value": size}]


def items_payload(target, items):
    """KADEMLIA2_PUBLISH_KEY_REQ and KADEMLIA_PUBLISH_REQ: target, uint16 count, {id, tag list} each."""
    return target + struct.pack("<H", len(items)) + b"".join(i + encode_tags(t) for i, t in items)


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
DECODERS.update(SEARCH_DECODERS)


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
            if r.remaining():
                fields["trailing"] = payload[r.pos:].hex()
            entry["fields"] = fields
        except DecodeError as e:
            entry["error"] = str(e)
    err = size_error(opcode, len(payload))
    if err:
        entry["size_error"] = err
    return entry


def datagram(opcode, payload=b"", protocol=None, pack=True, prebuilt=False):
    """Header and payload; a payload above 200 bytes is packed when that makes it smaller. A packet built whole in
    a buffer (search answers) compares its whole size, header included, with 200."""
    if protocol is not None:
        return bytes([protocol, opcode]) + payload
    if pack and len(payload) + (2 if prebuilt else 0) > PACK_ABOVE:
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

    def send_prebuilt(self, packet, to):
        self.send_raw(datagram(packet[1], packet[2:], prebuilt=True), to)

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

    def collect(self, seconds, handler=None, answers=None):
        """Logs what arrives for `seconds` (or until `answers` datagrams came); returns their log entries."""
        deadline = time.monotonic() + seconds
        got_entries = []
        while answers is None or len(got_entries) < answers:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            got = self.receive(left)
            if got is None:
                break
            data, addr, entry = got
            self.log(entry)
            got_entries.append(entry)
            if handler:
                handler(data, addr, entry)
        return got_entries


class Store:
    """What `serve` keeps of the publishes it gets and answers searches from: keyword entries under the keyword
    (one per file, in the order first published), sources and notes under the file (newest first)."""

    LIMITS = {"keyword": 50000, "source": 3000, "note": 150}
    ANSWER_LIMIT = 1420
    MAX_RESULTS = {"keyword": 300, "source": 300, "note": 150}

    def __init__(self, node, filter_bad_ips=False):
        self.node = node
        self.filter_bad_ips = filter_bad_ips
        self.keywords = {}  # target -> {file id: entry}
        self.sources = {}   # file id -> [entry], newest first
        self.notes = {}     # file id -> [entry], newest first

    # intake of the tags of one published item
    @staticmethod
    def intake(tags, ip, port, source_rules=None, integer_size_only=False):
        """An entry {name, size, tags, source, ip, tcp_port, udp_port} from a request's tags. source_rules:
        None for keywords and notes, "second" or "legacy" for source publishes."""
        e = {"name": None, "size": 0, "tags": [], "source": False, "ip": ip, "tcp_port": 0, "udp_port": port}
        ip_number = struct.unpack("<I", ip_to_wire(ip))[0]
        have_type = have_tcp = have_udp = False
        for t in tags:
            tid, integer = t.get("id"), t["type"] in INT_TAG_TYPES
            if tid == 0x01:
                if e["name"] is None and t["type"] == 2:
                    e["name"] = t["value"]
                continue
            if tid == 0x02:
                if e["size"] == 0:
                    if t["type"] == 10 and len(t["value"]) == 16 and not integer_size_only:
                        e["size"] = struct.unpack("<Q", bytes.fromhex(t["value"]))[0]
                    elif integer:
                        e["size"] = t["value"]
                continue
            if source_rules:
                if tid == 0xFF:
                    if not have_type:
                        have_type = e["source"] = True
                        e["tags"].append(uint_tag(0xFE, ip_number))
                        if source_rules == "legacy":
                            e["tags"].append(uint_tag(0xFC, port))
                        e["tags"].append(t)
                    continue
                if tid == 0xFD:
                    if not have_tcp:
                        have_tcp = True
                        e["tcp_port"] = t["value"] if integer else 0
                        e["tags"].append(t)
                    continue
                if tid == 0xFE:
                    continue  # the source's IP is the sender's, never what the request says
                if tid == 0xFC and source_rules == "second":
                    if not have_udp and integer and t["value"]:
                        have_udp = True
                        e["udp_port"] = t["value"]
                        e["tags"].append(t)
                    continue
            e["tags"].append(t)
        if source_rules == "second" and not have_udp:
            e["tags"].append(uint_tag(0xFC, port))
        return e

    def tag_count(self, e):
        return len(e["tags"]) + bool(e["name"]) + (e["size"] != 0)

    def _load(self, n, kind):
        return 1 if n == 0 else n * 100 // self.LIMITS[kind]

    def store(self, kind, target, item_id, e):
        """(stored, load); logs what was stored or why not."""
        e["id"] = id_text(item_id)
        event = {"event": "stored", "kind": kind, "target": id_text(target), "id": e["id"]}
        refused = None
        if kind == "keyword":
            files = self.keywords.setdefault(target, {})
            if e["size"] == 0 or not e["name"]:
                refused = "no size or no file name"
            else:
                load = self._load(len(files), kind)
                files[item_id] = e
        else:
            entries = (self.sources if kind == "source" else self.notes).setdefault(target, [])
            if kind == "source" and not (e["ip"] != "0.0.0.0" and e["tcp_port"] and e["udp_port"] and e["tags"]):
                refused = "IP, TCP port, UDP port or tags missing"
            elif kind == "note" and not self.tag_count(e):
                refused = "no tags"
            else:
                load = self._load(len(entries), kind)
                if kind == "source":
                    same = [i for i, old in enumerate(entries) if old["ip"] == e["ip"] and (
                        old["tcp_port"] == e["tcp_port"] or old["udp_port"] == e["udp_port"])]
                else:
                    same = [i for i, old in enumerate(entries) if old["ip"] == e["ip"] or old["id"] == e["id"]]
                if same:
                    entries[same[0]] = e
                elif len(entries) >= self.LIMITS[kind]:
                    entries.pop()
                    entries.insert(0, e)
                    load = 100
                else:
                    entries.insert(0, e)
        if refused:
            event.update(event="refused", reason=refused)
            self.node.log(event)
            return False, None
        event.update(load=load, name=e["name"], size=e["size"], tags=e["tags"])
        self.node.log(event)
        return True, load

    # answers
    def result(self, item_id, e):
        tags = []
        if e["name"]:
            tags.append({"id": 0x01, "type": 2, "value": e["name"]})
        if e["size"]:
            tags.append(uint_tag(0x02, e["size"]))
        return id_from_text(item_id) + encode_tags(tags + e["tags"])

    def answer(self, results, opcode, target, addr):
        """Sends the results in datagrams of at most about 1420 bytes; nothing when there is none."""
        sender = self.node.kad_id if opcode == OP["KADEMLIA2_SEARCH_RES"] else b""
        header = bytes([PROT_KAD, opcode]) + sender + target
        packet, count = b"", 0
        for r in results:
            if count and len(header) + 2 + len(packet) + len(r) > self.ANSWER_LIMIT:
                self.node.send_prebuilt(header + struct.pack("<H", count) + packet, addr)
                packet, count = b"", 0
            packet += r
            count += 1
        if count:
            self.node.send_prebuilt(header + struct.pack("<H", count) + packet, addr)
        if not results:
            self.node.log({"note": "nothing stored for %s matches: no answer" % id_text(target)})

    def keyword_results(self, target, expression, start, old_client):
        out = []
        for file_id, e in self.keywords.get(target, {}).items():
            if old_client and large_file(e["size"]):
                continue
            if expression is not None and not matches(expression, e):
                continue
            if start:
                start -= 1
                continue
            if len(out) == self.MAX_RESULTS["keyword"]:
                break
            out.append(self.result(e["id"], e))
        return out

    def file_results(self, kind, target, start, size):
        out = []
        for e in (self.sources if kind == "source" else self.notes).get(target, []):
            if size and e["size"] and e["size"] != size:
                continue
            if start:
                start -= 1
                continue
            if len(out) == self.MAX_RESULTS[kind]:
                break
            out.append(self.result(e["id"], e))
        return out

    def too_far(self, target):
        """With bad IPs filtered, a publish for a target whose distance has its top word above 2^24 is dropped."""
        return self.filter_bad_ips and (id_value(self.node.kad_id) ^ id_value(target)) >> 96 > 1 << 24

    def handle(self, opcode, f, addr):
        ip, port = addr
        target = id_from_text(f["target"])
        res2 = OP["KADEMLIA2_SEARCH_RES"]
        if opcode in (0x40, 0x42, 0x43, 0x44, 0x45) and self.too_far(target):
            self.node.log({"note": "publish for %s: too far from our id, dropped" % f["target"]})
            return
        if opcode == OP["KADEMLIA2_SEARCH_KEY_REQ"]:
            self.answer(self.keyword_results(target, f.get("expression"), f["start"], False), res2, target, addr)
        elif opcode == OP["KADEMLIA2_SEARCH_SOURCE_REQ"]:
            self.answer(self.file_results("source", target, f["start"], f["size"]), res2, target, addr)
        elif opcode == OP["KADEMLIA2_SEARCH_NOTES_REQ"]:
            self.answer(self.file_results("note", target, 0, f["size"]), res2, target, addr)
        elif opcode == OP["KADEMLIA_SEARCH_REQ"]:
            only_header = "expression" not in f and "trailing" not in f  # exactly 17 bytes
            if only_header and f["restrictive"]:
                results = self.file_results("source", target, 0, 0)
            else:
                old = f["restrictive"] == 1 or only_header
                results = self.keyword_results(target, f.get("expression"), 0, old)
            self.answer(results, OP["KADEMLIA_SEARCH_RES"], target, addr)
        elif opcode == OP["KADEMLIA_SEARCH_NOTES_REQ"]:
            self.answer(self.file_results("note", target, 0, 0), OP["KADEMLIA_SEARCH_NOTES_RES"], target, addr)
        elif opcode == OP["KADEMLIA2_PUBLISH_KEY_REQ"]:
            load = 0
            for item in f["items"]:
                stored, got = self.store("keyword", target, id_from_text(item["id"]),
                                         self.intake(item["tags"], ip, port))
                load = got if stored else load
            self.node.send(OP["KADEMLIA2_PUBLISH_RES"], target + bytes([load]), addr)
        elif opcode in (OP["KADEMLIA2_PUBLISH_SOURCE_REQ"], OP["KADEMLIA2_PUBLISH_NOTES_REQ"],
                        OP["KADEMLIA_PUBLISH_NOTES_REQ"]):
            source = opcode == OP["KADEMLIA2_PUBLISH_SOURCE_REQ"]
            legacy = opcode == OP["KADEMLIA_PUBLISH_NOTES_REQ"]
            e = self.intake(f["tags"], ip, port, "second" if source else None, integer_size_only=not source)
            if source and not e["source"]:
                self.node.log({"event": "refused", "kind": "source", "target": f["target"], "id": f["source"],
                               "reason": "no source type tag 0xFF"})
                return
            if legacy and not 1 <= self.tag_count(e) <= 5:
                self.node.log({"event": "refused", "kind": "note", "target": f["target"], "id": f["source"],
                               "reason": "%d tags: a legacy note holds 1 to 5" % self.tag_count(e)})
                return
            stored, load = self.store("source" if source else "note", target, id_from_text(f["source"]), e)
            if stored:
                answer = OP["KADEMLIA_PUBLISH_NOTES_RES"] if legacy else OP["KADEMLIA2_PUBLISH_RES"]
                self.node.send(answer, target + bytes([load]), addr)
        elif opcode == OP["KADEMLIA_PUBLISH_REQ"]:
            load, answered = 0, False
            for item in f["items"]:
                e = self.intake(item["tags"], ip, port, "legacy")
                kind = "source" if e["source"] else "keyword"
                stored, got = self.store(kind, target, id_from_text(item["id"]), e)
                load = got if stored else load
                answered = answered or stored or kind == "keyword"
            if answered:
                self.node.send(OP["KADEMLIA_PUBLISH_RES"], target + bytes([load]), addr)


STORE_OPCODES = (0x30, 0x32, 0x33, 0x34, 0x35, 0x40, 0x42, 0x43, 0x44, 0x45)


class Server:
    """The answering side of `serve`."""

    def __init__(self, node, args):
        self.node = node
        self.args = args
        self.store = Store(node, args.filter_bad_ips)
        self.known = {}  # wire id -> contact
        for text in args.contact or []:
            self.add_contact(parse_contact(text))
        self.contacts_stamp = None

    def refresh_contacts(self):
        """Takes the --contacts file in again when it changed, so that a ring of nodes can learn each other's
        ports after they all started."""
        if not self.args.contacts or not os.path.exists(self.args.contacts):
            return
        try:
            stat = os.stat(self.args.contacts)
            stamp = (stat.st_mtime_ns, stat.st_size)
            if stamp == self.contacts_stamp:
                return
            contacts = read_contacts(self.args.contacts)
        except (OSError, argparse.ArgumentTypeError) as e:
            self.node.log({"note": "contacts file %s not read: %s" % (self.args.contacts, e)})
            return
        self.contacts_stamp = stamp
        for c in contacts:
            self.add_contact(c)
        self.node.log({"event": "contacts", "file": self.args.contacts, "count": len(contacts)})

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
        self.refresh_contacts()
        if opcode in STORE_OPCODES:
            self.store.handle(opcode, f, addr)
        elif opcode == OP["KADEMLIA2_HELLO_REQ"]:
            self.learn_hello(f, ip, port)
            self.node.send(OP["KADEMLIA2_HELLO_RES"], self.hello(f["version"]), addr)
        elif opcode == OP["KADEMLIA2_HELLO_RES"]:
            self.learn_hello(f, ip, port)
            options = next((t["value"] for t in f["tags"] if t.get("id") == TAG_MISC_OPTIONS), 0)
            if options & 4 and f["version"] >= 8:
                if self.args.ack:
                    self.node.send(OP["KADEMLIA2_HELLO_RES_ACK"], self.node.kad_id + b"\x00", addr)
                else:
                    self.node.log({"note": "acknowledgement asked by %s:%d; not sent without a verify key "
                                           "(--ack sends it)" % addr})
        elif opcode == OP["KADEMLIA2_PING"]:
            self.node.send(OP["KADEMLIA2_PONG"], struct.pack("<H", port), addr)
        elif opcode in (OP["KADEMLIA_FIREWALLED_REQ"], OP["KADEMLIA_FIREWALLED2_REQ"]) and self.args.check_ports:
            self.check_port(ip, struct.unpack_from("<H", payload)[0], addr)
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

    def check_port(self, ip, tcp_port, addr):
        """Whether the sender's TCP port takes a connection from our address, answered as a checking node does."""
        try:
            with socket.create_connection((ip, tcp_port), timeout=5, source_address=(self.node.addr[0], 0)):
                reachable = True
        except OSError:
            reachable = False
        self.node.log({"event": "port-check", "to": "%s:%d" % (ip, tcp_port), "open": reachable})
        self.node.send(OP["KADEMLIA_FIREWALLED_RES"], socket.inet_aton(ip)[::-1], addr)
        if reachable:
            self.node.send(OP["KADEMLIA_FIREWALLED_ACK_RES"], b"", addr)

    def learn_hello(self, f, ip, port):
        udp = next((t["value"] for t in f["tags"] if t.get("id") == TAG_SOURCE_UDP_PORT and t["value"]), port)
        self.add_contact({"wire_id": id_from_text(f["id"]), "ip": ip, "udp_port": udp, "tcp_port": f["tcp_port"],
                          "version": f["version"]})

    def learn_legacy(self, f, ip, port):
        self.add_contact({"wire_id": id_from_text(f["id"]), "ip": ip, "udp_port": port, "tcp_port": f["tcp_port"],
                          "version": 0})


def parse_contact(text):
    """HEX32@IP:UDP:TCP:VERSION, or the line form of --contacts: HEX32 IP UDP TCP VERSION"""
    try:
        if "@" in text:
            ident, _, rest = text.partition("@")
            ip, udp, tcp, version = rest.split(":")
        else:
            ident, ip, udp, tcp, version = text.split()
        return {"wire_id": id_from_text(ident), "ip": socket.inet_ntoa(socket.inet_aton(ip)), "udp_port": int(udp),
                "tcp_port": int(tcp), "version": int(version)}
    except (ValueError, OSError) as e:
        raise argparse.ArgumentTypeError("contact %r: %s (HEX32@IP:UDP:TCP:VERSION or HEX32 IP UDP TCP VERSION)" %
                                         (text, e))


def read_contacts(path):
    """The contacts of a --contacts file: one "HEX32 IP UDP TCP VERSION" a line; blank lines and # comments skipped."""
    with open(path) as f:
        lines = [line.split("#", 1)[0].strip() for line in f]
    return [parse_contact(line) for line in lines if line]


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


def json_arg(convert, what):
    def parse(text):
        try:
            return convert(json.loads(text))
        except (ValueError, KeyError, TypeError, struct.error) as err:
            raise argparse.ArgumentTypeError("%s %r: %s" % (what, text, err))
    return parse


def check_expression(e):
    encode_expression(e)
    return e


def tags_from_json(tags):
    if not isinstance(tags, list):
        raise ValueError("a tag list is a JSON array")
    return [tag_from_json(t) for t in tags]


def file_arg(text):
    """{"id": HEX32, "tags": [TAG, ...]}, or the short form HEX32:NAME:SIZE (a name may hold ':')."""
    try:
        if text.lstrip().startswith("{"):
            f = json.loads(text)
            return id_from_text(f["id"]), tags_from_json(f["tags"])
        ident, rest = text.split(":", 1)
        name, size = rest.rsplit(":", 1)
        return id_from_text(ident), file_tags(name, int(size))
    except (ValueError, KeyError, TypeError) as e:
        raise argparse.ArgumentTypeError("file %r: %s (HEX32:NAME:SIZE or {\"id\": HEX32, \"tags\": [...]})" %
                                         (text, e))


def request(args, node):
    """(opcode, payload) of a search or publish command."""
    c, target = args.command, args.target
    if c == "search-key":
        expression = (bytes.fromhex(args.expr_hex) if args.expr_hex is not None else
                      encode_expression(args.expr) if args.expr is not None else None)
        if args.legacy:
            restrictive = args.restrictive if args.restrictive is not None else 1 if expression is not None else 0
            return OP["KADEMLIA_SEARCH_REQ"], target + bytes([restrictive]) + (expression or b"")
        if expression is None:
            return OP["KADEMLIA2_SEARCH_KEY_REQ"], target + struct.pack("<H", args.start)
        return OP["KADEMLIA2_SEARCH_KEY_REQ"], target + struct.pack("<H", args.start | 0x8000) + expression
    if c == "search-source":
        return OP["KADEMLIA2_SEARCH_SOURCE_REQ"], target + struct.pack("<HQ", args.start, args.size)
    if c == "search-notes":
        if args.legacy:
            return OP["KADEMLIA_SEARCH_NOTES_REQ"], target + node.kad_id
        return OP["KADEMLIA2_SEARCH_NOTES_REQ"], target + struct.pack("<Q", args.size)
    if c == "publish-key":
        return OP["KADEMLIA_PUBLISH_REQ" if args.legacy else "KADEMLIA2_PUBLISH_KEY_REQ"], items_payload(target,
                                                                                                         args.file)
    source = args.source_id or node.kad_id
    tags = args.tags
    if tags is None:
        tags = [{"id": 0xFF, "type": 9, "value": 1}, {"id": 0xFD, "type": 8, "value": node.tcp_port}] \
            if c == "publish-source" else []
    if c == "publish-source" and args.legacy:
        return OP["KADEMLIA_PUBLISH_REQ"], items_payload(target, [(source, tags)])
    opcode = {"publish-source": "KADEMLIA2_PUBLISH_SOURCE_REQ", "publish-notes": "KADEMLIA2_PUBLISH_NOTES_REQ"}[c]
    if c == "publish-notes" and args.legacy:
        opcode = "KADEMLIA_PUBLISH_NOTES_REQ"
    return OP[opcode], target + source + encode_tags(tags)


def summary(entries):
    """The last line of a search or publish command: how many datagrams and results came, and the loads."""
    fields = [e["fields"] for e in entries if e.get("fields")]
    return {"event": "summary", "answers": len(entries), "results": sum(f.get("count", 0) for f in fields),
            "loads": [f["load"] for f in fields if "load" in f]}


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
            s.add_argument("--answers", type=int, help="stop waiting once this many datagrams came in")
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
    s.add_argument("--check", type=hex32, help="the id the receiver is believed to have (default: the id its "
                                               "KADEMLIA2_BOOTSTRAP_RES gives)")
    s.add_argument("--count", "--kind", type=byte_value, default=11, dest="count",
                   help="count byte: the low 5 bits are the contacts wanted (default 11; lookups ask 2, 4 or 11)")
    s = common("fwudp", "KADEMLIA2_FIREWALLUDP")
    s.add_argument("--port", type=int, required=True, help="the port the check was sent to")
    s.add_argument("--error-code", type=byte_value, default=0)
    s = common("serve", "a node that answers", to=False)
    s.add_argument("--id", type=hex32)
    s.add_argument("--tcp-port", type=int, default=4662)
    s.add_argument("--version", type=int, default=OWN_VERSION)
    s.add_argument("--options", type=lambda t: int(t, 0), default=0, help="tag 0xF2 bits of our hellos")
    s.add_argument("--contact", action="append", help="a known node: HEX32@IP:UDP:TCP:VERSION")
    s.add_argument("--contacts", help="a file of known nodes, one HEX32 IP UDP TCP VERSION a line (read again when "
                                      "it changes)")
    s.add_argument("--greet", action="append", help="IP:PORT to send a KADEMLIA2_HELLO_REQ at the start")
    s.add_argument("--bootstrap-from", action="append", help="IP:PORT to send KADEMLIA2_BOOTSTRAP_REQ at the start")
    s.add_argument("--ack", action="store_true", help="acknowledge hello answers that ask for it")
    s.add_argument("--check-ports", action="store_true", help="answer TCP port check requests after trying the port")
    s.add_argument("--seconds", type=float, default=30.0)
    s.add_argument("--port-file", help="write the bound UDP port here once listening")
    s.add_argument("--filter-bad-ips", action="store_true",
                   help="drop publishes for targets whose distance from our id has its top word above 2^24")
    def answered(s, target_help):
        s.add_argument("--target", type=hex32, required=True, help=target_help)

    s = common("search-key", "KADEMLIA2_SEARCH_KEY_REQ (KADEMLIA_SEARCH_REQ with --legacy)")
    answered(s, "the keyword id")
    e = s.add_mutually_exclusive_group()
    e.add_argument("--expr", type=json_arg(check_expression, "expression"), help="the expression tree as JSON")
    e.add_argument("--expr-hex", help="the expression's bytes in hex, sent as they are")
    s.add_argument("--start", type=int, default=0, help="matching entries to skip (0 to 0x7FFF)")
    s.add_argument("--legacy", action="store_true", help="send KADEMLIA_SEARCH_REQ instead")
    s.add_argument("--restrictive", type=byte_value,
                   help="the legacy restrictive byte (default 1 with an expression, else 0)")
    s = common("search-source", "KADEMLIA2_SEARCH_SOURCE_REQ")
    answered(s, "the file id")
    s.add_argument("--start", type=int, default=0)
    s.add_argument("--size", type=int, default=0, help="file size (0: any)")
    s = common("search-notes", "KADEMLIA2_SEARCH_NOTES_REQ (KADEMLIA_SEARCH_NOTES_REQ with --legacy)")
    answered(s, "the file id")
    s.add_argument("--size", type=int, default=0, help="file size (0: any)")
    s.add_argument("--legacy", action="store_true")
    s = common("publish-key", "KADEMLIA2_PUBLISH_KEY_REQ (KADEMLIA_PUBLISH_REQ with --legacy)")
    answered(s, "the keyword id")
    s.add_argument("--file", action="append", type=file_arg, required=True,
                   help='HEX32:NAME:SIZE or {"id": HEX32, "tags": [TAG, ...]}')
    s.add_argument("--legacy", action="store_true")
    for name, what in (("publish-source", "KADEMLIA2_PUBLISH_SOURCE_REQ (KADEMLIA_PUBLISH_REQ with --legacy)"),
                       ("publish-notes", "KADEMLIA2_PUBLISH_NOTES_REQ (KADEMLIA_PUBLISH_NOTES_REQ with --legacy)")):
        s = common(name, what)
        answered(s, "the file id")
        s.add_argument("--source-id", type=hex32, help="the source id (default: our id)")
        s.add_argument("--tags", type=json_arg(tags_from_json, "tags"), help="the tag list as JSON: [TAG, ...]")
        s.add_argument("--legacy", action="store_true")
    s = common("hostile", "what a bad node sends")
    s.add_argument("--kind", action="append", required=True, choices=HOSTILE_KINDS)
    s.add_argument("--count", type=int, default=100, help="datagrams of a flood (default 100)")
    s.add_argument("--id", type=hex32)
    args = p.parse_args()

    if args.command == "serve":
        for c in args.contact or []:
            parse_contact(c)
        if args.contacts and os.path.exists(args.contacts):
            try:
                read_contacts(args.contacts)
            except (OSError, argparse.ArgumentTypeError) as e:
                p.error(str(e))
    node = Node(args.bind, args.log, getattr(args, "id", None), getattr(args, "tcp_port", 4662), args.verify_key)
    if args.command == "serve":
        server = Server(node, args)
        node.log({"event": "listening", "addr": addr_text(node.addr), "id": id_text(node.kad_id),
                  "tcp_port": node.tcp_port, "version": args.version})
        # the port file comes last: once it exists, the listening line is in the log
        if args.port_file:
            with open(args.port_file + ".tmp", "w") as f:
                f.write("%d\n" % node.addr[1])
            os.replace(args.port_file + ".tmp", args.port_file)
        server.refresh_contacts()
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
        check = args.check
        if check is None:
            node.send(OP["KADEMLIA2_BOOTSTRAP_REQ"], b"", to)
            answer = next((e for e in node.collect(args.wait, answers=1)
                           if e.get("name") == "KADEMLIA2_BOOTSTRAP_RES" and e.get("fields")), None)
            if answer is None:
                node.log({"note": "no KADEMLIA2_BOOTSTRAP_RES within %g s: the receiver's id is not known" % args.wait})
                return 4
            check = id_from_text(answer["fields"]["id"])
        node.send(OP["KADEMLIA2_REQ"], req_payload(args.count, args.target, check), to)
    elif args.command == "fwudp":
        node.send(OP["KADEMLIA2_FIREWALLUDP"], struct.pack("<BH", args.error_code, args.port), to)
    elif args.command == "hostile":
        for kind in args.kind:
            for data, note in hostile_datagrams(kind, node, args.count):
                node.send_raw(data, to, note or kind)
    else:
        node.send(*request(args, node), to)
        node.log(summary(node.collect(args.wait, answers=args.answers)))
        return 0
    node.collect(args.wait, answers=args.answers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
