#!/usr/bin/python3
"""Self-checks of the test peers: the wire library against the tables' own examples, MD4 against rhash, the
peers against each other on loopback, and their traffic against tshark's eDonkey dissector.

  /usr/bin/python3 tests/integration/peers/selftest.py [-k SUBSTRING | --only NAME | --list] [-v]

Run by /usr/bin/python3 (search_expr.py needs Debian's python3-lark). CTest runs each check as its own test
(PeersSelfTest.<name>, through --only).

Checks whose outside tool is missing (rhash, tshark) are reported as skipped.
"""

import argparse
import hashlib
import json
import os
import random
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ed2kcrypt as c  # noqa: E402
import ed2kwire as w  # noqa: E402
import tshark_check  # noqa: E402

CHECKS = []
H = bytes(range(16))


class Skip(Exception):
    pass


def check(fn):
    CHECKS.append(fn)
    return fn


def eq(got, want, what=""):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def script(name):
    return os.path.join(HERE, name)


def run_peer(args, timeout=30):
    p = subprocess.run([sys.executable, script("hello_peer.py")] + args, capture_output=True, timeout=timeout)
    out = json.loads(p.stdout) if p.stdout.strip() else None
    return p.returncode, out, p.stderr.decode()


def start_peer(name, args, stdout=subprocess.PIPE):
    return subprocess.Popen([sys.executable, script(name)] + args, stdout=stdout, stderr=subprocess.PIPE)


def wait_port_file(path, proc, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        if proc.poll() is not None:
            raise AssertionError("peer ended early: %s" % proc.stderr.read().decode())
        time.sleep(0.05)
    raise AssertionError("no port file %s" % path)


def finish(proc, timeout=30):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, (json.loads(out) if out.strip() else None), err.decode()


# ---------------------------------------------------------------------------------------------------------
# Library against the tables' examples.

@check
def md4_matches_rhash():
    if not shutil.which("rhash"):
        raise Skip("rhash not installed")
    for size in (0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 1000, 65536 + 7):
        data = bytes((i * 131 + size) & 0xFF for i in range(size))
        want = subprocess.run(["rhash", "--md4", "-"], input=data, capture_output=True, check=True).stdout.split()[0]
        eq(w.PureMD4(data).hexdigest(), want.decode(), "MD4 of %d bytes" % size)
    # Fed in pieces of odd sizes, the digest is the same.
    data = os.urandom(5000)
    m = w.PureMD4()
    for i in range(0, 5000, 77):
        m.update(data[i:i + 77])
    eq(m.hexdigest(), w.PureMD4(data).hexdigest(), "MD4 in pieces")


@check
def ed2k_hash_of_part_boundaries():
    # One byte short of a part: no part hashes, the hash is the MD4 of the data. Exactly one part: two part
    # hashes, the second of no bytes.
    with tempfile.TemporaryDirectory() as d:
        for size, hashes in ((0, 0), (5000, 0), (w.PART_SIZE - 1, 0), (w.PART_SIZE, 2)):
            path = os.path.join(d, "f")
            with open(path, "wb") as f:
                f.truncate(size)
            file_hash, parts, got_size = w.ed2k_file_hashes(path)
            eq(got_size, size, "size")
            eq(len(parts), hashes, "part hashes of %d bytes" % size)
            if size < w.PART_SIZE:
                eq(file_hash, w.md4(b"\0" * size).digest(), "hash of %d bytes" % size)
            else:
                eq(parts[-1] if size == w.PART_SIZE else None,
                   w.md4(b"").digest() if size == w.PART_SIZE else None, "last part hash")
                eq(file_hash, w.md4(b"".join(parts)).digest(), "hash of the part hashes")
            eq(w.ed2k_part_count(size), 0 if size == 0 else size // w.PART_SIZE + 1, "part count")
            if shutil.which("rhash"):
                want = subprocess.run(["rhash", "--ed2k", path], capture_output=True, check=True).stdout.split()[0]
                eq(file_hash.hex(), want.decode(), "rhash --ed2k of %d bytes" % size)


@check
def tag_and_packet_examples():
    cases = [
        (w.frame(0xE3, 0x4C, b"\1\2\3"), "e3040000004c010203"),
        (w.encode_tag_compact(w.int_tag(0x02, 300)), "88022c01"),
        (w.encode_tag_compact(w.int_tag(0x02, 5)), "890205"),
        (w.encode_tag_compact(w.str_tag(0x01, "abc")), "9301616263"),
        (w.encode_tag_compact(w.str_tag(0x01, "a" * 17))[:4], "82011100"),
        (w.encode_tag_long(w.int_tag(0x01, 7)), "0301000107000000"),
        (w.encode_tag_compact(w.int_tag(0x02, 0x100000000)), "8b020000000001000000"),
        (w.encode_tag_compact(w.str_tag(0x01, "")), "82010000"),
        (w.encode_tag_long(w.str_tag("pr", "x")), "020200707201007" + "8"),
        (w.encode_text("\u00e9", "bom"), "efbbbfc3a9"),
    ]
    for got, want in cases:
        eq(got.hex(), want, "encoding")
    # Reading widens uint8/uint16 to uint32 and strN to string, both header forms.
    for hexdata, name, type_, value in (("88022c01", "size", "uint32", 300), ("9301616263", "name", "string", "abc"),
                                        ("0301000107000000", "name", "uint32", 7),
                                        ("020200707201007" + "8", "pr", "string", "x"),
                                        ("020100010300efbbbf", "name", "string", "")):
        t = w.decode_tag(w.Reader(bytes.fromhex(hexdata)), w.FILE_TAG_NAMES)
        eq((t["name"], t["type"], t["value"]), (name, type_, value), "decoding " + hexdata)


@check
def malformed_inputs_name_the_field():
    cases = [
        ("0a010005", "type 0x0a is not a tag type"),
        ("0701000164000000" + "00" * 10, "blob at payload offset 8 (packet byte 14): needs 100 bytes, 10 left"),
        ("9301616", None),  # odd hex, skipped below
        ("83fa0102", "tag #1 uint32 value at payload offset 2"),
        ("02030061", "tag #1 name at payload offset 3 (packet byte 9): needs 3 bytes"),
    ]
    for hexdata, want in cases:
        if want is None:
            continue
        try:
            w.decode_tag(w.Reader(bytes.fromhex(hexdata)))
        except w.WireError as e:
            if want not in str(e):
                raise AssertionError("%s: %s lacks %r" % (hexdata, e, want))
        else:
            raise AssertionError("%s decoded" % hexdata)
    body = w.hello_body(b"\1" * 16, 5, 4662, w.hello_tags())
    for payload, want in (
            (w.hello_payload(body)[:20], "client id at payload offset 17 (packet byte 23): needs 4 bytes, 3 left"),
            (w.hello_payload(body, 17), "hash size byte at payload offset 0 is 17"),
            (w.hello_payload(body) + b"\0", "1 bytes after the server port"),
            (w.hello_payload(body)[:-1], "server port at payload offset"),
    ):
        try:
            w.decode_packet(0xE3, 0x01, payload)
        except w.WireError as e:
            if want not in str(e):
                raise AssertionError("%s lacks %r" % (e, want))
        else:
            raise AssertionError("hello decoded: %r" % want)
    got = w.decode_packet(0xE3, 0x01, w.hello_payload(body + b"MLDK"))
    eq(got["fields"]["trailer"], "MLDK", "4-byte marker")


@check
def a_stream_splits_into_packets_and_a_bad_header_is_named():
    stream = w.frame(0xE3, 0x4F, H) + w.frame(0xC5, 0x97) + w.frame(0xD4, 0x40, b"zz")
    eq([(p, o, len(d), at) for p, o, d, at in w.parse_frames(stream)],
       [(0xE3, 0x4F, 16, 0), (0xC5, 0x97, 0, 22), (0xD4, 0x40, 2, 28)], "packets")
    for bad, want in ((stream[:-1], "packet at stream byte 28 declares 2 payload bytes, 1 present"),
                      (stream[:25], "packet header at stream byte 22: needs 6 bytes, 3 left"),
                      (w.frame(0xE3, 0x01, b"", length=0), "length field at stream byte 1 is 0"),
                      (w.frame(0xE4, 0x01, b"x"), "protocol byte at stream byte 0 is 0xe4")):
        try:
            w.parse_frames(bad)
        except w.WireError as e:
            if want not in str(e):
                raise AssertionError("%s lacks %r" % (e, want))
        else:
            raise AssertionError("split: %r" % want)


@check
def packing_rules():
    proto, payload, packed = w.pack(0xC5, b"\0" * 1000)
    eq((proto, packed), (0xD4, True), "1000 zero bytes pack")
    eq(w.unpack(proto, payload), (0xC5, b"\0" * 1000), "unpack")
    proto, payload, packed = w.pack(0xC5, os.urandom(16))
    eq((proto, packed), (0xC5, False), "16 random bytes stay")
    eq(w.pack(0xE4, b"\0" * 100)[0], 0xE5, "Kademlia packs to 0xE5")
    for bad, want in ((b"\x78\x9c\xff\xff\xff", "does not inflate"), (zlib.compress(b"x" * 100)[:-5], "truncated"),
                      (zlib.compress(b"\0" * 60000), "limit")):
        try:
            w.unpack(0xD4, bad)
        except w.WireError as e:
            if want not in str(e):
                raise AssertionError("%s lacks %r" % (e, want))
        else:
            raise AssertionError("inflated: %r" % want)


@check
def every_opcode_has_a_decoder():
    for table, decoders in ((w.ED2K_OPCODES, w.ED2K_DECODERS), (w.EXT_OPCODES, w.EXT_DECODERS),
                            (w.SERVER_OUT_OPCODES, w.SERVER_OUT_DECODERS),
                            (w.SERVER_IN_OPCODES, w.SERVER_IN_DECODERS),
                            (w.SERVER_UDP_OUT_OPCODES, w.SERVER_UDP_OUT_DECODERS),
                            (w.SERVER_UDP_IN_OPCODES, w.SERVER_UDP_IN_DECODERS),
                            (w.CLIENT_UDP_OPCODES, w.CLIENT_UDP_DECODERS)):
        eq(sorted(set(table) - set(decoders)), [], "opcodes without decoder")
    eq(len(w.ED2K_OPCODES), 27, "eDonkey opcode count")
    eq(len(w.EXT_OPCODES), 38, "extended opcode count")


PACKET_CASES = [
    # protocol, opcode, channel, payload, expected fields (a subset)
    (0xE3, 0x47, "client", H + w.Writer().u32(0).u32(100).u32(0).u32(50).u32(300).u32(0).bytes(),
     {"blocks": [[0, 50], [100, 300], [0, 0]]}),
    (0xC5, 0xA3, "client", H + w.Writer().u64(2**33).u64(0).u64(0).u64(2**33 + 10).u64(0).u64(0).bytes(),
     {"blocks": [[2**33, 2**33 + 10], [0, 0], [0, 0]]}),
    (0xE3, 0x46, "client", H + w.Writer().u32(10).u32(13).bytes() + b"abc", {"start": 10, "end": 13, "length": 3}),
    (0xC5, 0xA2, "client", H + w.Writer().u64(2**32).u64(2**32 + 2).bytes() + b"ab", {"start": 2**32, "length": 2}),
    (0xC5, 0x40, "client", H + w.Writer().u32(7).u32(99).bytes() + b"xyz", {"start": 7, "packed_size": 99}),
    (0xC5, 0xA1, "client", H + w.Writer().u64(2**32).u32(5).bytes() + b"z", {"start": 2**32, "packed_size": 5}),
    (0xE3, 0x50, "client", H + bytes.fromhex("0a00" "0502"), {"part_count": 10, "parts": [0, 2, 9]}),
    (0xE3, 0x52, "client", H + w.Writer().u16(2).bytes() + H + H[::-1], {"count": 2}),
    (0xE3, 0x59, "client", H + w.Writer().string16("n\u00e4me").bytes(), {"name": "n\u00e4me"}),
    (0xE3, 0x4E, "client", w.Writer().string16("hi").bytes(), {"text": "hi"}),
    (0xE3, 0x5C, "client", w.Writer().u32(1234).bytes(), {"rank": 1234}),
    (0xE3, 0x4D, "client", w.Writer().u32(5).u32(w.ip_value("1.2.3.4")).bytes(), {"new_id": 5, "server_ip": "1.2.3.4"}),
    (0xC5, 0x60, "client", w.Writer().u16(77).bytes() + b"\0" * 10, {"rank": 77}),
    (0xC5, 0x61, "client", b"\x03" + w.Writer().string32("good").bytes(), {"rating": 3, "comment": "good"}),
    (0xC5, 0x83, "client", b"\x04\x00\x00" + H, {"version": 4, "options": 0, "hash": H.hex()}),
    (0xC5, 0x84, "client",
     b"\x04" + H + w.Writer().u16(1).u32(0x01020304).u16(4662).u32(0).u16(0).bytes() + H + b"\x01",
     {"version": 4, "count": 1}),
    (0xC5, 0x87, "client", b"\x02" + w.Writer().u32(99).bytes(), {"state": 2, "challenge": 99}),
    (0xC5, 0x86, "client", b"\x02ab\x0a", {"signature": "6162", "ip_kind": 10}),
    (0xC5, 0x93, "client", H + b"\x59" + w.Writer().string16("f").bytes() + b"\x50\x00\x00" + b"\x9d" + b"r" * 20,
     {"answers": [{"opcode": "OP_REQFILENAMEANSWER", "name": "f"},
                  {"opcode": "OP_FILESTATUS", "part_count": 0, "parts": [], "bits": ""},
                  {"opcode": "OP_AICHFILEHASHANS", "root": (b"r" * 20).hex()}]}),
    (0xC5, 0x9B, "client", H + b"\x01\x00" + b"m" * 20, {"part": 1}),
    (0xC5, 0xA7, "client", w.Writer().u16(4672).u16(0).u32(7).bytes(), {"internal_port": 4672, "sender_key": 7}),
    (0xC5, 0xFE, "client", b"\x12", {"value": 0x12}),
    (0xE3, 0x32, "from_server", b"\x01" + w.Writer().u32(w.ip_value("10.0.0.1")).u16(4661).bytes(),
     {"servers": ["10.0.0.1:4661"]}),
    (0xE3, 0x35, "from_server", w.Writer().u32(w.ip_value("10.0.0.2")).u16(4662).u8(3).bytes() + H,
     {"ip": "10.0.0.2", "port": 4662, "crypt_options": 3}),
    (0xE3, 0x40, "from_server", w.Writer().u32(5).u32(0x119).bytes(), {"client_id": 5}),
    (0xE3, 0x44, "from_server", H + b"\x01" + w.Writer().u32(7).u16(1).u8(0x81).bytes() + H,
     {"sources": [{"client_id": 7, "port": 1, "options": 0x81, "user_hash": H.hex()}]}),
    (0xE3, 0x19, "to_server", H + w.Writer().u32(0).u64(2**33).bytes(), {"size": 2**33, "large": True}),
    (0xE3, 0x16, "to_server", w.search_op("AND", w.search_word("a b"), w.search_op(
        "NOT", w.search_number(0x02, ">=", 2**33), w.search_meta(0x03, "Audio"))),
     {"expression": "(a b AND (size>=8589934592 NOT type=Audio))"}),
    (0xE3, 0x33, "from_server", w.Writer().u32(1).raw(H).u32(0).u16(0).u32(1).bytes() + bytes.fromhex("9301616263"),
     {"count": 1}),
    (0xE3, 0x96, "udp_to_server", w.Writer().u32(0x55AA1234).bytes(), {"challenge": "0x55aa1234"}),
    (0xE3, 0x90, "udp_to_server", bytes.fromhex("01000000" "890e01") + w.search_word("x"), {"expression": "x"}),
    (0xE3, 0x9A, "udp_to_server", H + H[::-1], {"count": 2}),
    (0xE3, 0x94, "udp_to_server", H + w.Writer().u32(7).bytes() + H + w.Writer().u32(0).u64(2**32).bytes(),
     {"count": 2, "files": [{"hash": H.hex(), "size": 7, "large": False},
                            {"hash": H.hex(), "size": 2**32, "large": True}]}),
    (0xE3, 0x97, "udp_from_server", w.Writer().u32(9).u32(10).u32(20).bytes(),
     {"challenge": "0x00000009", "users": 10, "files": 20, "udp_key": 0, "user_limit": 0}),
    (0xE3, 0xA3, "udp_from_server", w.Writer().u32(0x1234F0FF).u32(1).bytes() + w.encode_tag_long(w.str_tag(0x01, "s")),
     {"form": "new", "challenge": "0x1234f0ff"}),
    (0xE3, 0xA3, "udp_from_server", w.Writer().string16("n").string16("d").bytes(), {"form": "old", "name": "n"}),
    (0xE3, 0x99, "udp_from_server", H + w.Writer().u32(0).u16(0).u32(0).bytes() + b"\xE3\x99" + H +
     w.Writer().u32(0).u16(0).u32(0).bytes(),
     {"results": [{"hash": H.hex(), "client_id": 0, "port": 0, "tags": []}] * 2}),
    (0xE3, 0x9B, "udp_from_server", H + b"\x01" + w.Writer().u32(7).u16(1).bytes() + b"\xE3\x9B" + H + b"\x00",
     {"blocks": [{"hash": H.hex(), "sources": [{"client_id": 7, "port": 1}]}, {"hash": H.hex(), "sources": []}]}),
    (0xC5, 0x90, "client_udp", H + bytes.fromhex("0300" "05" "0200"),
     {"part_map": {"part_count": 3, "parts": [0, 2], "bits": "05"}, "complete_sources": 2}),
    (0xC5, 0x91, "client_udp", bytes.fromhex("0000" "0700"), {"file_status": {"part_count": 0, "parts": [], "bits": ""},
                                                               "rank": 7}),
    (0xC5, 0x94, "client_udp", H[::-1] + H + bytes.fromhex("0000" "0100"),
     {"buddy_id": H[::-1].hex(), "hash": H.hex()}),
    (0xC5, 0x95, "client_udp", b"\x36\x12" + H + b"\x03", {"tcp_port": 0x1236, "user_hash": H.hex(), "options": 3}),
    (0xE3, 0x1C, "to_server", w.Writer().u32(77).bytes(), {"client_id": 77}),
]


@check
def packet_decoders_read_the_tables_layouts():
    for protocol, opcode, channel, payload, want in PACKET_CASES:
        got = w.decode_packet(protocol, opcode, payload, channel)["fields"]
        for key, value in want.items():
            eq(got.get(key), value, "0x%02x/0x%02x %s" % (protocol, opcode, key))
        # One byte short is reported, never read as something else; only a packed piece (any length) and a
        # signature (whose IP kind byte is optional) stay well-formed.
        try:
            w.decode_packet(protocol, opcode, payload[:-1], channel)
        except w.WireError:
            pass
        else:
            if (protocol, opcode) not in ((0xC5, 0x40), (0xC5, 0xA1), (0xC5, 0x86)):
                raise AssertionError("0x%02x/0x%02x one byte short decoded" % (protocol, opcode))


def openssl_rc4(key, data):
    p = subprocess.run(["openssl", "enc", "-provider", "legacy", "-provider", "default", "-rc4", "-K", key.hex(),
                        "-nosalt"], input=data, capture_output=True)
    if p.returncode:
        raise Skip("openssl has no RC4: %s" % p.stderr.decode().strip())
    return p.stdout


@check
def obfuscation_primitives_match_openssl_and_the_tables():
    if not shutil.which("openssl"):
        raise Skip("openssl not installed")
    key = bytes(range(16))
    stream = openssl_rc4(key, bytes(1100))
    eq(c.RC4(key, 0).crypt(bytes(1100)), stream, "RC4 keystream, no discard")
    eq(c.RC4(key).crypt(bytes(76)), stream[1024:], "RC4 keystream after the 1024-byte discard")
    p = subprocess.run(["openssl", "prime", "-hex", "%X" % c.DH_PRIME], capture_output=True, text=True)
    eq("is prime" in p.stdout, True, "the handshake's group is prime: " + p.stdout)
    eq(c.DH_PRIME.bit_length(), 768, "prime size")
    # Datagrams: round trips, the marker rules, and a wrong key or a short datagram refused.
    plain = w.datagram(0xC5, 0x90, H)
    sent = c.obfuscate_client(plain, H, "10.1.2.3")
    eq((sent[0] & 1, sent[0] in c.PLAIN_CLIENT_UDP_BYTES, len(sent)), (1, False, len(plain) + 8), "client header")
    eq(c.deobfuscate_client(sent, H, "10.1.2.3"), (plain, True), "client round trip")
    eq(c.deobfuscate_client(plain, H, "10.1.2.3"), (plain, False), "a plain client datagram")
    for bad_hash, bad_ip in ((H[::-1], "10.1.2.3"), (H, "10.1.2.4")):
        try:
            c.deobfuscate_client(sent, bad_hash, bad_ip)
        except c.HandshakeError:
            continue
        raise AssertionError("a client datagram with another key was read")
    up = c.obfuscate_server(w.datagram(0xE3, 0x96, b"1234"), 77, c.KIND_TO_SERVER)
    eq(c.deobfuscate_server(up, 77, c.KIND_TO_SERVER), (w.datagram(0xE3, 0x96, b"1234"), True), "server round trip")
    eq(up[0] != 0xE3, True, "server marker")
    # A padding byte of 0x1F counts 15 bytes of padding from a server.
    rc4 = c.server_key(5, c.KIND_FROM_SERVER, 0x0102)
    data = b"\x10\x02\x01" + rc4.crypt(struct.pack("<IB", c.SERVER_UDP_MAGIC, 0x1F) + bytes(15) + b"\xE3\x97ok")
    eq(c.deobfuscate_server(data, 5, c.KIND_FROM_SERVER), (b"\xE3\x97ok", True), "padding 0x1F")
    try:
        c.deobfuscate_server(data[:8 + 15], 5, c.KIND_FROM_SERVER)
    except c.HandshakeError:
        pass
    else:
        raise AssertionError("padding as long as the rest was read")


# ---------------------------------------------------------------------------------------------------------
# Hello peers against each other.

def hello_pair(listen_args, connect_args, port=None):
    with tempfile.TemporaryDirectory() as d:
        port_file = os.path.join(d, "port")
        lp = start_peer("hello_peer.py", ["--listen", str(port or 0), "--port-file", port_file, "--linger", "0.3",
                                          "--timeout", "10"] + listen_args)
        bound = wait_port_file(port_file, lp)
        c = run_peer(["--connect", "127.0.0.1:%d" % bound, "--linger", "0.3", "--timeout", "5"] + connect_args)
        return finish(lp), c


@check
def hello_peers_greet_each_other():
    (lrc, lout, lerr), (crc, cout, cerr) = hello_pair(
        ["--name", "answerer", "--opt", "secure_ident=3", "--server", "10.1.2.3:4661"],
        ["--name", "gr\u00fc\u00dfer", "--client-id", "0x0100007f", "--port", "4663", "--udp-port", "4672",
         "--kad-port", "4673", "--buddy", "10.0.0.9:5000", "--mod-tag", "1500", "--mod-version", "x<y"])
    eq((lrc, crc), (0, 0), "exit codes (%s / %s)" % (lerr, cerr))
    got, sent = lout["hello"], cout["sent"]["hello"]
    for key in ("user_hash", "client_id", "port", "tag_count", "server_ip", "server_port", "fields"):
        eq(got[key], sent[key], key)
    f = got["fields"]
    eq(f["name"], "gr\u00fc\u00dfer", "UTF-8 name")
    eq(f["udp_ports"], {"kad_port": 4673, "udp_port": 4672}, "UDP ports")
    eq((f["buddy_ip"], f["buddy_port"], f["mod_tag"]), ("10.0.0.9", 5000, 1500), "buddy and mod tag")
    eq(f["misc_options1"]["word"], "0x3410421b", "misc options 1")
    eq(lout["deviations"], [], "deviations of a table hello")
    a = cout["hello"]
    eq((a["fields"]["misc_options1"]["secure_ident"], a["server_ip"], a["server_port"]), (3, "10.1.2.3", 4661),
       "answer")
    eq(a["client_id"], 0, "answer id")
    eq(cout["deviations"], [], "deviations of the answer")


@check
def hello_peers_greet_each_other_obfuscated():
    other = bytes(range(50, 66))
    cases = [  # listener arguments, connector arguments, exit codes, obfuscated
        (["--accept-obfuscated", "--user-hash", H.hex()], ["--obfuscate-for", H.hex()], (0, 0), True),
        (["--accept-obfuscated"], [], (0, 0), False),
        (["--accept-obfuscated", "--user-hash", H.hex()], ["--obfuscate-for", other.hex()], (2, 3), True),
    ]
    for listen_args, connect_args, codes, obfuscated in cases:
        (lrc, lout, lerr), (crc, cout, cerr) = hello_pair(listen_args, connect_args)
        what = " ".join(listen_args + connect_args)
        eq((lrc, crc), codes, "%s: %s %s" % (what, lerr, cerr))
        eq("obfuscation" in lout, obfuscated and codes[0] == 0, what)
        if codes == (0, 0):
            eq((lout["hello"]["fields"]["name"], cout["hello"]["fields"]["name"]), ("hpy", "hpy"), what)


@check
def long_tags_and_marker_are_read_alike():
    (lrc, lout, _), (crc, cout, _) = hello_pair([], ["--long-tags", "--trailer", "4d4c444b", "--encoding", "bom",
                                                     "--name", "\u00e9t\u00e9"])
    eq((lrc, crc), (0, 0), "exit codes")
    eq({t["form"] for t in lout["hello"]["tags"]}, {"long-id"}, "long forms")
    eq(lout["hello"]["fields"]["name"], "\u00e9t\u00e9", "name after the mark")
    eq(lout["hello"]["trailer"], "MLDK", "marker")


@check
def malformed_hellos_are_reported_by_field():
    cases = [
        (["--truncate", "30"], 2, "tag #1"),
        (["--tag-count", "9"], 2, "tag #7 at payload offset 52: type 0x00"),
        (["--hash-size", "15"], 2, "hash size byte at payload offset 0 is 15"),
        (["--append", "00"], 2, "1 bytes after the server port"),
        (["--protocol", "0x99"], 2, "protocol byte at stream byte 0 is 0x99"),
        (["--tag", "0x11=raw10:"], 2, "type 0x0a is not a tag type"),
        (["--length-delta", "-70"], 2, "length field"),
        (["--cut-wire", "20"], 3, "closed the connection"),
    ]
    for connect_args, want_rc, want_text in cases:
        (lrc, lout, lerr), _ = hello_pair(["--timeout", "3"], connect_args + ["--timeout", "2"])
        if lrc != want_rc or want_text not in lerr:
            raise AssertionError("%s: exit %d (want %d), stderr %r lacks %r" % (connect_args, lrc, want_rc, lerr,
                                                                                want_text))
        eq(lout["outcome"], {2: "malformed", 3: "closed", 4: "timeout"}[want_rc], "outcome")


@check
def packets_after_the_hello_are_sent_and_decoded():
    h = "00112233445566778899aabbccddeeff"
    (lrc, lout, lerr), (crc, cout, _) = hello_pair(["--linger", "1"], [
        "--send", "0xe3:0x4f:" + h, "--send", "0xc5:0x92:" + h + "58" + "0200" + "03" + "0000" + "4f" + "9e"])
    eq((lrc, crc), (0, 0), "exit codes: " + lerr)
    eq([p["opcode_name"] for p in lout["packets"]], ["OP_HELLO", "OP_SETREQFILEID", "OP_MULTIPACKET"], "received")
    multi = lout["packets"][2]["fields"]
    eq([r["opcode"] for r in multi["requests"]], ["OP_REQUESTFILENAME", "OP_SETREQFILEID", "OP_AICHFILEHASHREQ"],
       "sub-requests")
    eq(multi["requests"][0]["part_map"]["parts"], [0, 1], "part map")
    eq([p["opcode_name"] for p in cout["sent_after"]], ["OP_SETREQFILEID", "OP_MULTIPACKET"], "sent")


@check
def silent_listener_gives_closed():
    (lrc, _, _), (crc, cout, cerr) = hello_pair(["--no-answer", "--linger", "0"], [])
    eq(lrc, 0, "listener")
    eq((crc, cout["outcome"]), (3, "closed"), "connector: " + cerr)


# ---------------------------------------------------------------------------------------------------------
# tshark's reading of the peers' traffic.

def need_tshark():
    if not tshark_check.available():
        raise Skip("tshark not installed")


def assert_clean(summary, want_types):
    if summary["malformed_frames"]:
        raise AssertionError("tshark marks frames malformed: %s" % summary["malformed_frames"])
    got = [(m["protocol"], m["type"]) for m in summary["messages"]]
    for item in want_types:
        if item not in got:
            raise AssertionError("tshark did not see %s in %s" % (item, got))


@check
def tshark_reads_the_hellos():
    need_tshark()
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "hello.pcap")
        with tshark_check.Capture(port, pcap):
            (lrc, lout, _), (crc, cout, _) = hello_pair(["--opt", "secure_ident=3"],
                                                        ["--buddy", "10.0.0.9:5000", "--mod-version", "x"], port)
        eq((lrc, crc), (0, 0), "exit codes")
        assert_clean(tshark_check.summarize(pcap, port), [("0xe3", "0x01"), ("0xe3", "0x4c")])
        found, unread = tshark_check.hellos(pcap, port)
    eq(unread, [], "unread streams")
    eq([(h["type"], h["dst_port"] == port, h["src_port"] == port) for h in found],
       [("0x01", True, False), ("0x4c", False, True)], "the hello and its answer, by direction")
    hello, answer = found
    for got, sent, what in ((hello, cout, "hello"), (answer, lout, "answer")):
        eq(got["tag_names"], [t["name"] for t in sent["sent"]["hello"]["tags"]], "tag order of the " + what)
        eq(got["option_words"], {k: v for k, v in sent["sent"]["hello"]["fields"].items()
                                 if k in tshark_check.OPTION_WORDS}, "option words of the " + what)
        eq(got["user_hash"], sent["sent"]["hello"]["user_hash"], "user hash of the " + what)
    eq(answer["option_words"]["misc_options1"]["secure_ident"], 3, "answer's secure ident bits")
    eq(sorted(answer["option_words"]), ["extended_version", "misc_options1", "misc_options2"], "option words")
    # an obfuscated connection holds no hello that could be read; both directions are named as unread
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "obfuscated.pcap")
        with tshark_check.Capture(port, pcap):
            (lrc, _, _), (crc, _, _) = hello_pair(["--accept-obfuscated", "--user-hash", H.hex()],
                                                  ["--obfuscate-for", H.hex()], port)
        eq((lrc, crc), (0, 0), "obfuscated exit codes")
        found, unread = tshark_check.hellos(pcap, port)
    eq((found, sorted(u["dst_port"] == port for u in unread)), ([], [False, True]), "obfuscated streams")


# ---------------------------------------------------------------------------------------------------------
# Uploader against the scripted downloader.

class Uploader:
    """uploader.py on a free port with its log; a context manager."""

    def __init__(self, path, args, port=None):
        self.dir = tempfile.mkdtemp()
        self.log_path = os.path.join(self.dir, "up.jsonl")
        port_file = os.path.join(self.dir, "port")
        self.proc = start_peer("uploader.py", ["--file", path, "--listen", str(port or 0), "--port-file", port_file,
                                               "--log", self.log_path, "--lifetime", "60"] + args)
        self.port = wait_port_file(port_file, self.proc, 60)
        self.info = self.entries()[0]

    def entries(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_entry(self, pred, timeout=10):
        """The first log entry that `pred` accepts, waiting for it up to `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            found = [e for e in self.entries() if pred(e)]
            if found or time.monotonic() > deadline:
                eq(bool(found), True, "a log entry the check accepts")
                return found[0]
            time.sleep(0.05)

    def entries_with(self, pred, count=1, timeout=5.0):
        """The log's entries that satisfy pred, once there are `count` of them (the peer logs what it
        received after answering it)."""
        deadline = time.monotonic() + timeout
        while True:
            got = [e for e in self.entries() if pred(e)]
            if len(got) >= count or time.monotonic() > deadline:
                return got
            time.sleep(0.05)

    def close(self):
        self.proc.terminate()
        self.proc.communicate(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def download(up, args, timeout=10):
    p = subprocess.run([sys.executable, script("downloader.py"), "--connect", "127.0.0.1:%d" % up.port, "--hash",
                        up.info["hash"], "--size", str(up.info["size"]), "--timeout", str(timeout)] + args,
                       capture_output=True, timeout=120)
    return p.returncode, json.loads(p.stdout), p.stderr.decode()


def test_file(d, size, name="data.bin"):
    """Half random, half compressible, so both block forms occur."""
    path = os.path.join(d, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size // 2))
        f.write(b"compressible " * ((size - size // 2) // 13 + 1))
        f.truncate(size)
    return path


UPLOAD_CASES = [
    # uploader flags, downloader flags, exit code, stderr text or packet kinds seen
    ([], [], 0, {"OP_SENDINGPART"}),
    (["--compressed"], [], 0, {"OP_SENDINGPART", "OP_COMPRESSEDPART"}),
    (["--force-i64"], ["--i64", "--separate"], 0, {"OP_SENDINGPART_I64"}),
    (["--compressed", "--force-i64"], [], 0, {"OP_SENDINGPART_I64", "OP_COMPRESSEDPART_I64"}),
    (["--upload", "qr:5", "--accept-after", "0.3"], [], 0, {"OP_SENDINGPART"}),
    # Pending blocks named again come once from a peer that keeps sessions, and twice from one that does not.
    (["--drop-repeats"], ["--name-pending"], 0, {"OP_SENDINGPART"}),
    ([], ["--name-pending"], 2, "expected within"),
    (["--no-file"], [], 5, "OP_FILEREQANSNOFIL"),
    (["--wrong-hash", "name"], [], 2, "file answer carries hash"),
    (["--wrong-hash", "blocks"], [], 2, "OP_SENDINGPART carries hash"),
    (["--compressed", "--corrupt-zlib", "header"], [], 2, "does not inflate"),
    (["--compressed", "--corrupt-zlib", "adler"], [], 2, "does not inflate"),
    # Only the first blocks are spoilt when a count is given: none of them here.
    (["--compressed", "--corrupt-zlib", "adler", "--corrupt-zlib-blocks", "0"], [], 0, {"OP_COMPRESSEDPART"}),
    (["--compressed", "--inflate-beyond", "100"], [], 2, "inflates beyond the block end"),
    (["--beyond-block", "10"], [], 2, "expected within"),
    (["--corrupt-data", "5"], [], 2, "received data hashes to"),
    (["--stall"], [], 4, "no answer within"),
    (["--stall-after", "20000"], [], 4, "no answer within"),
]


@check
def uploader_serves_and_misbehaves_as_asked():
    with tempfile.TemporaryDirectory() as d:
        path = test_file(d, 600_000)
        for up_args, down_args, want_rc, want in UPLOAD_CASES:
            with Uploader(path, up_args) as up:
                rc, out, err = download(up, down_args, timeout=2)
            what = "%s / %s" % (up_args, down_args)
            if rc != want_rc:
                raise AssertionError("%s: exit %d, want %d (%s)" % (what, rc, want_rc, err))
            if isinstance(want, set):
                eq(set(out["packets"]), want, what + " packet kinds")
                eq(out["matches"], True, what + " data")
            elif want not in err:
                raise AssertionError("%s: stderr %r lacks %r" % (what, err, want))


@check
def uploader_queue_ranks_and_logs():
    with tempfile.TemporaryDirectory() as d:
        path = test_file(d, 1000)
        for up_arg, kind in (("rank:17", "OP_QUEUERANKING"), ("qr:4000", "OP_QUEUERANK")):
            with Uploader(path, ["--upload", up_arg]) as up:
                rc, out, err = download(up, ["--queue-ok"])
                entries = up.entries()
            eq((rc, out["upload"], out["queue_rank"]), (0, kind, int(up_arg.split(":")[1])), up_arg + " " + err)
            got = [e.get("opcode_name") for e in entries if e.get("dir") == "in"]
            eq(got, ["OP_HELLO", "OP_MULTIPACKET_EXT", "OP_STARTUPLOADREQ"], "logged requests")
            multi = [e for e in entries if e.get("opcode_name") == "OP_MULTIPACKET_EXT"][0]["fields"]
            eq([r["opcode"] for r in multi["requests"]], ["OP_REQUESTFILENAME"], "one-part file: name request only")


@check
def uploader_hash_set_and_part_status_of_two_parts():
    hasher = ["--hasher", "rhash"] if shutil.which("rhash") else []
    with tempfile.TemporaryDirectory() as d:
        path = test_file(d, w.PART_SIZE + 5000)
        cases = [
            ([], ["--separate"], 0, None),
            (["--parts", "1"], [], 0, {"part_count": 2, "parts": [1]}),
            (["--full-map"], ["--separate"], 0, {"part_count": 2, "parts": [0, 1]}),
            (["--corrupt-hashset"], [], 2, "do not hash to the file hash"),
            (["--wrong-hash", "hashset"], [], 2, "hash set of"),
        ]
        for up_args, down_args, want_rc, want in cases:
            with Uploader(path, hasher + up_args) as up:
                eq(len(up.info["part_hashes"]), 2, "part hashes")
                rc, out, err = download(up, down_args)
            what = "%s / %s" % (up_args, down_args)
            if rc != want_rc:
                raise AssertionError("%s: exit %d, want %d (%s)" % (what, rc, want_rc, err))
            if want_rc == 0:
                eq(out["matches"], True, what)
                eq(out["hashset"]["part_hashes"], up.info["part_hashes"], what + " hash set")
                if want:
                    eq({k: out["status"][k] for k in want}, want, what + " status")
                else:
                    eq(out["status"]["part_count"], 0, what + " complete file status")
            elif want not in err:
                raise AssertionError("%s: stderr %r lacks %r" % (what, err, want))
        # Exactly one part: two part hashes, the second of no bytes, and a part map of two parts.
        path = test_file(d, w.PART_SIZE, "one-part.bin")
        with Uploader(path, hasher + ["--full-map"]) as up:
            eq(up.info["part_hashes"][1], w.md4(b"").hexdigest(), "empty last part hash")
            rc, out, err = download(up, ["--separate"])
        eq((rc, out["hashset"]["count"], out["status"]["part_count"], out["status"]["parts"]), (0, 2, 2, [0, 1]),
           "file of exactly one part: " + err)


@check
def tshark_reads_the_transfers():
    need_tshark()
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        path = test_file(d, 400_000)
        pcap = os.path.join(d, "transfer.pcap")
        with tshark_check.Capture(port, pcap):
            for up_args, down_args in (([], ["--separate"]), (["--compressed"], []), (["--force-i64"], ["--i64"]),
                                       (["--compressed", "--force-i64", "--upload", "rank:3", "--accept-after", "0.2"],
                                        [])):
                with Uploader(path, up_args, port) as up:
                    rc, _, err = download(up, down_args)
                eq(rc, 0, "%s: %s" % (up_args, err))
        s = tshark_check.summarize(pcap, port)
        assert_clean(s, [("0xe3", "0x01"), ("0xe3", "0x4c"), ("0xe3", "0x58"), ("0xe3", "0x59"), ("0xc5", "0xa4"),
                         ("0xc5", "0x93"), ("0xe3", "0x54"), ("0xe3", "0x55"), ("0xe3", "0x47"), ("0xe3", "0x46"),
                         ("0xc5", "0x40"), ("0xc5", "0xa3"), ("0xc5", "0xa2"), ("0xc5", "0xa1"), ("0xc5", "0x60"),
                         ("0xe3", "0x49")])


# ---------------------------------------------------------------------------------------------------------
# The scripted server against a scripted client.

def server_session(port, offers, asks, login_tags=None):
    """Logs in, offers files, asks for sources; returns the packets the server sent, decoded."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    stream = w.PacketStream(sock)
    tags = login_tags or [w.str_tag(0x01, "hpy"), w.int_tag(0x11, 60), w.int_tag(0x20, 0x119),
                          w.int_tag(0xFB, 0xC500)]
    login = w.Writer().raw(w.marked_random_hash()).u32(0).u16(4662).u32(len(tags)).raw(w.encode_tags(tags, False))
    sock.sendall(w.frame(0xE3, 0x01, login.bytes()))
    got = []

    def read(n):
        for _ in range(n):
            protocol, opcode, payload, _ = stream.read(5)
            got.append(w.decode_packet(protocol, opcode, payload, "from_server"))

    read(3)
    body = w.Writer().u32(len(offers))
    for h, name, size in offers:
        ftags = [w.str_tag(0x01, name), w.int_tag(0x02, size)]
        body.raw(h).u32(0xFBFBFBFB).u16(0xFBFB).u32(len(ftags)).raw(w.encode_tags(ftags))
    protocol, payload, _ = w.pack(0xE3, body.bytes())
    sock.sendall(w.frame(protocol, 0x15, payload))
    batch = b""
    for h, size, obfu in asks:
        req = w.Writer().raw(h)
        if size > 0xFFFFFFFF:
            req.u32(0).u64(size)
        else:
            req.u32(size)
        batch += w.frame(0xE3, 0x23 if obfu else 0x19, req.bytes())
    sock.sendall(batch)
    read(len(asks))
    sock.close()
    return got


class Ed2kServer(Uploader):
    def __init__(self, args, port=None):  # noqa: super's file argument does not apply
        self.dir = tempfile.mkdtemp()
        self.log_path = os.path.join(self.dir, "server.jsonl")
        port_file = os.path.join(self.dir, "port")
        self.proc = start_peer("ed2kserver.py", ["--listen", str(port or 0), "--port-file", port_file, "--log",
                                                 self.log_path, "--lifetime", "60"] + args)
        self.port = wait_port_file(port_file, self.proc)


@check
def server_answers_login_and_records_offers_and_source_requests():
    h1, h2 = bytes(range(16)), bytes(range(16, 32))
    with Ed2kServer(["--sources", h1.hex() + "=10.0.0.1:4662,10.0.0.2:4663", "--sources", "*=5:4000",
                     "--message", "server version 17.5", "--message", "hello"]) as srv:
        got = server_session(srv.port, [(h1, "one.bin", 1000), (h2, "big \u00e9.iso", 5 * 2**30)],
                             [(h1, 1000, False), (h2, 5 * 2**30, True), (h1, 1000, False)])
        entries = srv.entries_with(lambda e: e.get("dir") == "in", 5)
    eq([g["opcode_name"] for g in got], ["OP_ServerMessage", "OP_IDChange", "OP_ServerStatus", "OP_FoundSources",
                                         "OP_FoundSources_OBFU", "OP_FoundSources"], "answers")
    eq(got[0]["fields"]["text"], "server version 17.5\r\nhello", "message")
    eq((got[1]["fields"]["client_id"], got[1]["fields"]["tcp_flags"]["word"]), (w.ip_value("127.0.0.1"), "0x00000119"),
       "id change")
    eq([s.get("ip", s["client_id"]) for s in got[3]["fields"]["sources"]], ["10.0.0.1", "10.0.0.2", 5], "sources")
    eq(got[4]["fields"]["sources"], [{"client_id": 5, "port": 4000, "options": 0}], "obfuscated form")
    ins = [e for e in entries if e.get("dir") == "in"]
    eq([e["opcode_name"] for e in ins], ["OP_LoginRequest", "OP_OfferFiles", "OP_GetSources", "OP_GetSources_OBFU",
                                         "OP_GetSources"], "logged")
    login = ins[0]["fields"]
    eq((login["capabilities"]["large_files"], login["client_version"]["minor"]), (True, 49), "login decoded")
    offer = ins[1]
    eq((offer["packed"], offer["fields"]["count"]), (True, 2), "offer")
    eq([{t["name"]: t["value"] for t in f["tags"]} for f in offer["fields"]["files"]],
       [{"name": "one.bin", "size": 1000}, {"name": "big \u00e9.iso", "size": 5 * 2**30}], "offered entries")
    eq([(e["fields"]["large"], e["request_number"], e["answered"]) for e in ins[2:]],
       [(False, 1, 3), (True, 1, 1), (False, 2, 3)], "source requests")


def login(port, obfuscated=False, caps=0x119, client_port=4662, user_hash=None):
    """A scripted client logged in to the server: (socket, packet stream, handshake seen or None)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    seen = None
    if obfuscated:
        sock, seen = c.server_connect(sock)
    tags = [w.str_tag(0x01, "hpy"), w.int_tag(0x11, 60), w.int_tag(0x20, caps), w.int_tag(0xFB, 0xC500)]
    body = (w.Writer().raw(user_hash or w.marked_random_hash()).u32(0).u16(client_port).u32(len(tags))
            .raw(w.encode_tags(tags, False)))
    sock.sendall(w.frame(0xE3, 0x01, body.bytes()))
    return sock, w.PacketStream(sock), seen


def read_server(stream, n, limit=None):
    out = []
    for _ in range(n):
        protocol, opcode, payload, _ = stream.read(5)
        out.append(w.decode_packet(protocol, opcode, payload, "from_server", limit=limit))
    return out


def silent(stream, seconds=0.5):
    try:
        stream.read(seconds)
    except (socket.timeout, TimeoutError):
        return True
    except w.ClosedError:
        return "closed"
    return False


LOGIN_ANSWER_CASES = [
    # server arguments, the answers expected (opcode name and a subset of the fields, or a field check)
    (["--order", "idchange,message", "--reported-ip", "10.9.8.7", "--obfuscation-port", "4500",
      "--tcp-flags", "0x519", "--client-id", "5", "--message", "server version 17.5", "--message",
      "ERROR: Wrong login"],
     [("OP_IDChange", {"client_id": 5, "reported_ip": "10.9.8.7", "obfuscation_port": 4500}),
      ("OP_ServerMessage", {"text": "server version 17.5\r\nERROR: Wrong login"})]),
    (["--order", "idchange,serverlist,ident,callback", "--server-list", "10.0.0.1:4661,10.0.0.2:4242",
      "--ident", "name:desc", "--callback-requested", "10.0.0.3:4662:3:" + H.hex(), "--server-hash", "2a" * 16],
     [("OP_IDChange", {"client_id": w.ip_value("127.0.0.1")}),
      ("OP_ServerList", {"servers": ["10.0.0.1:4661", "10.0.0.2:4242"]}), ("OP_ServerIdent", {"hash": "2a" * 16}),
      ("OP_CallbackRequested", {"ip": "10.0.0.3", "port": 4662, "crypt_options": 3, "user_hash": H.hex()})]),
    (["--order", "callback,status", "--callback-requested", "10.0.0.3:4662", "--status", "7:8"],
     [("OP_CallbackRequested", {"ip": "10.0.0.3", "port": 4662}), ("OP_ServerStatus", {"users": 7, "files": 8})]),
]


@check
def server_answers_the_login_in_every_form_asked():
    for args, want in LOGIN_ANSWER_CASES:
        with Ed2kServer(args) as srv:
            sock, stream, _ = login(srv.port)
            got = read_server(stream, len(want))
            eq(silent(stream), True, "%s: nothing more" % args)
            sock.close()
        for (name, fields), d in zip(want, got):
            eq(d["opcode_name"], name, str(args))
            for key, value in (fields or {}).items():
                eq(d["fields"].get(key), value, "%s %s" % (name, key))
    eq(got[0]["size"], 6, "short callback form")


@check
def server_sends_the_malformed_answers_asked():
    with Ed2kServer(["--order", "idchange,longline,overpacked,status,serverlist,close", "--idchange-size", "3",
                     "--server-list", "10.0.0.1:4661", "--server-list-count", "2"]) as srv:
        sock, stream, _ = login(srv.port)
        raw = [stream.read(5) for _ in range(5)]
        eq(silent(stream), "closed", "closed after the steps")
    eq([(p, o, len(data)) for p, o, data, _ in raw[:2]], [(0xE3, 0x40, 3), (0xE3, 0x38, 2 + 100 * 1024)], "sizes")
    for protocol, opcode, payload, _ in (raw[0], raw[1], raw[2], raw[4]):
        try:
            w.decode_packet(protocol, opcode, payload, "from_server")
        except w.WireError:
            continue
        raise AssertionError("0x%02x/0x%02x decoded" % (protocol, opcode))
    eq(len(zlib.decompress(raw[2][2])), 2 + 20 + 300_000, "overpacked inflates past the limit")
    eq(w.decode_packet(*raw[3][:3], "from_server")["opcode_name"], "OP_ServerStatus", "the connection goes on")


@check
def server_never_answers_when_muted_or_told_so():
    for args in (["--no-login-answer"], ["--mute", "--sources", "*=10.0.0.1:1"]):
        with Ed2kServer(args) as srv:
            sock, stream, _ = login(srv.port)
            sock.sendall(w.frame(0xE3, 0x19, H + w.Writer().u32(5).bytes()))
            eq(silent(stream, 1.0), True, str(args))
            sock.close()
            eq([e["opcode_name"] for e in srv.entries_with(lambda e: e.get("dir") == "in", 2)],
               ["OP_LoginRequest", "OP_GetSources"],
               "logged")


CATALOG = ["song one.mp3|4000000|" + "11" * 16 + "|5|2|Audio|10.0.0.9:4662", "song two.ogg|9000000|" + "22" * 16,
           "big.iso|%d|%s" % (5 * 2**30, "33" * 16)]


@check
def server_answers_searches_from_its_catalog():
    cases = [  # request body, server arguments, the names expected, the more-results byte
        (w.search_word("SONG"), [], ["song one.mp3", "song two.ogg"], None),
        (w.search_op("AND", w.search_word("song"), w.search_number(0x02, ">", 5000000)), ["--more-results", "1"],
         ["song two.ogg"], 1),
        (w.search_op("NOT", w.search_word("song"), w.search_meta(0x03, "audio")), [], ["song two.ogg"], None),
        (w.search_op("OR", w.search_meta(0x04, "iso"), w.search_number(0x15, ">=", 5)), ["--more-results", "0"],
         ["song one.mp3", "big.iso"], 0),
        (w.search_word("nothing"), [], [], None),
    ]
    base = sum((["--catalog", e] for e in CATALOG), [])
    for body, args, names, more in cases:
        with Ed2kServer(base + args) as srv:
            sock, stream, _ = login(srv.port)
            read_server(stream, 3)
            sock.sendall(w.frame(0xE3, 0x16, body))
            got = read_server(stream, 1)[0]["fields"]
            sock.close()
        eq([{t["name"]: t["value"] for t in r["tags"]}.get("name") for r in got["results"]], names, "results")
        eq(got.get("more"), more, "more-results byte")

    with Ed2kServer(base + ["--result-count-delta", "3"]) as srv:
        sock, stream, _ = login(srv.port)
        read_server(stream, 3)
        sock.sendall(w.frame(0xE3, 0x16, w.search_word("big")))
        protocol, opcode, payload, _ = stream.read(5)
        sock.close()
        logged = srv.entries_with(lambda e: e.get("opcode_name") == "OP_SearchRequest")[0]
    eq((struct.unpack_from("<I", payload)[0], logged["matches"], logged["fields"]["expression"]), (4, 1, "big"),
       "count larger than the results")


@check
def server_passes_callback_requests_between_logins():
    with Ed2kServer(["--order", "idchange", "--client-id", "4242,0x1000000"]) as srv:
        low, low_stream, _ = login(srv.port)
        read_server(low_stream, 1)
        asker_hash = w.marked_random_hash()
        asker, asker_stream, _ = login(srv.port, caps=0x119 | 0x600, client_port=4711, user_hash=asker_hash)
        read_server(asker_stream, 1)
        asker.sendall(w.frame(0xE3, 0x1C, w.Writer().u32(4242).bytes()) +
                      w.frame(0xE3, 0x1C, w.Writer().u32(99).bytes()))
        eq(read_server(low_stream, 1)[0]["fields"], {"ip": "127.0.0.1", "port": 4711, "crypt_options": 3,
                                                     "user_hash": asker_hash.hex()}, "passed on")
        eq(read_server(asker_stream, 1)[0]["opcode_name"], "OP_Callback_Fail", "unknown id")
        low.close()
        asker.close()


@check
def server_takes_obfuscated_logins():
    with Ed2kServer(["--obfuscated-listen", "0", "--reported-ip", "10.1.1.1", "--handshake-padding", "200"]) as srv:
        obfu_port = srv.entries()[0]["obfuscated_port"]
        for port in (obfu_port, srv.port):
            sock, stream, seen = login(port, obfuscated=True)
            got = read_server(stream, 3)
            sock.close()
            eq((seen["methods_supported"], seen["method_preferred"], seen["server_padding"]), (0, 0, 200), "handshake")
            eq(got[1]["fields"]["obfuscation_port"], obfu_port, "obfuscation port reported")
        plain, stream, _ = login(obfu_port)
        eq(read_server(stream, 3)[2]["opcode_name"], "OP_ServerStatus", "plain login on the obfuscated port")
        plain.close()
        eq([e["event"] for e in srv.entries_with(lambda e: e.get("event") in ("plain", "obfuscated"), 3)],
           ["obfuscated", "obfuscated", "plain"], "logged")
    with Ed2kServer(["--bad-handshake"]) as srv:
        try:
            login(srv.port, obfuscated=True)
        except c.HandshakeError:
            pass
        else:
            raise AssertionError("a wrong magic value was taken")


def udp_ask(port, data, answers=1, timeout=2.0):
    """Sends one datagram from a fresh socket; returns the datagrams received (source port, bytes)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(timeout)
    s.sendto(data, ("127.0.0.1", port))
    got = []
    try:
        while len(got) < answers:
            data, peer = s.recvfrom(65536)
            got.append((peer[1], data))
    except (socket.timeout, TimeoutError):
        pass
    s.close()
    return got


@check
def server_answers_status_and_description_datagrams():
    ping = w.datagram(0xE3, 0x96, struct.pack("<I", 0x55AA1234))
    desc = w.datagram(0xE3, 0xA2, struct.pack("<I", 0x1234F0FF))
    cases = [  # server arguments, datagram, what the answer's fields hold
        ([], ping, {"challenge": "0x55aa1234", "size": 40, "users": 10, "files": 1000, "user_limit": 5000,
                    "udp_flags": 0x13B, "low_id_users": 3, "udp_key": 0}),
        (["--status-size", "12", "--status", "4:5"], ping, {"size": 12, "users": 4, "user_limit": 0, "udp_flags": 0}),
        (["--status-size", "28", "--udp-flags", "0x21"], ping, {"udp_flags": 0x21, "low_id_users": 0}),
        (["--wrong-challenge"], ping, {"challenge": "0x0ff0486e"}),
        (["--ident", "srv:about", "--host-name", "h.example"], desc,
         {"form": "new", "challenge": "0x1234f0ff",
          "tag_values": {"name": "srv", "description": "about", "version": "17.15", "host_name": "h.example"}}),
        (["--desc-form", "old", "--ident", "srv:about"], desc, {"form": "old", "name": "srv", "description": "about"}),
        (["--wrong-desc-challenge"], desc, {"challenge": "0x486ef0ff"}),
        (["--server-version", "0x1000F"], desc, {"tag_values": {"name": "hpy server", "description": "",
                                                                "version": 0x1000F}}),
    ]
    for args, data, want in cases:
        with Ed2kServer(args) as srv:
            got = udp_ask(srv.port + 4, data)
        eq(len(got), 1, "%s: one answer" % args)
        d = w.decode_datagram(got[0][1], "udp_from_server")["fields"]
        d["tag_values"] = {t["name"]: t["value"] for t in d.get("tags", [])}
        for key, value in want.items():
            eq(d.get(key), value, "%s %s" % (args, key))


@check
def server_answers_obfuscated_datagrams_and_pings():
    with Ed2kServer(["--udp-key", "0xCAFE", "--obfuscated-listen", "0"]) as srv:
        challenge = 0x01020304
        got = udp_ask(srv.port + 12, struct.pack("<I", challenge) + b"pad")
        eq(got[0][0], srv.port + 4, "ping answered from the UDP port")
        plain, obfuscated = c.deobfuscate_server(got[0][1], challenge, c.KIND_FROM_SERVER)
        d = w.decode_datagram(plain, "udp_from_server")["fields"]
        eq((obfuscated, d["challenge"], d["udp_key"], d["udp_flags"], d["obfuscation_udp_port"]),
           (True, "0x01020304", 0xCAFE, 0x73B, srv.port + 12), "ping answer")
        eq(d["obfuscation_tcp_port"], srv.entries()[0]["obfuscated_port"], "obfuscation TCP port")
        asked = c.obfuscate_server(w.datagram(0xE3, 0x96, struct.pack("<I", 9)), 0xCAFE, c.KIND_TO_SERVER)
        got = udp_ask(srv.port + 12, asked)
        plain, obfuscated = c.deobfuscate_server(got[0][1], 0xCAFE, c.KIND_FROM_SERVER)
        eq((got[0][0], obfuscated, w.decode_datagram(plain, "udp_from_server")["fields"]["challenge"]),
           (srv.port + 12, True, "0x00000009"), "obfuscated request, obfuscated answer")
        eq(udp_ask(srv.port + 4, b"\x01\x02\x03", timeout=0.5), [], "garbage unanswered")
        logged = [(e.get("obfuscated"), e.get("opcode_name"))
                  for e in srv.entries_with(lambda e: e.get("dir") == "in", 2)]
        eq(logged, [("ping", "obfuscated status ping"), (True, "OP_GlobServStatReq")], "logged")
        eq(len(srv.entries_with(lambda e: e.get("event") == "malformed")), 1, "the garbage logged as malformed")
    eq(srv.proc.returncode, 2, "exit code after malformed input")


@check
def server_answers_global_searches_and_source_requests():
    h1, h2, h3 = "11" * 16, "22" * 16, "33" * 16
    args = ["--sources", h1 + "=10.0.0.1:4662,5:4663", "--sources", h3 + "=10.0.0.3:1"]
    args += sum((["--catalog", e] for e in CATALOG), [])
    with Ed2kServer(args) as srv:
        cases = [
            (w.datagram(0xE3, 0x9A, bytes.fromhex(h1 + h2 + h3)), [h1, h3]),
            (w.datagram(0xE3, 0x94, bytes.fromhex(h2) + struct.pack("<I", 5) + bytes.fromhex(h3) +
                        struct.pack("<IQ", 0, 2**33)), [h3]),
        ]
        for data, want in cases:
            got = udp_ask(srv.port + 4, data)
            eq([b["hash"] for b in w.decode_datagram(got[0][1], "udp_from_server")["fields"]["blocks"]], want,
               "found sources")
        for opcode, prefix in ((0x98, b""), (0x92, b""), (0x90, bytes.fromhex("01000000890e01"))):
            got = udp_ask(srv.port + 4, w.datagram(0xE3, opcode, prefix + w.search_word("song")))
            results = w.decode_datagram(got[0][1], "udp_from_server")["fields"]["results"]
            eq([r["hash"] for r in results], [h1, h2], "0x%02x results" % opcode)
        eq(udp_ask(srv.port + 4, w.datagram(0xE3, 0x9A, bytes.fromhex(h2)), timeout=0.5), [], "no sources, no answer")
        eq([e.get("count") for e in srv.entries_with(lambda e: e.get("dir") == "in", 6)], [3, 2, None, None, None, 1],
           "counts")


@check
def tshark_reads_the_server_talk():
    need_tshark()
    port = free_port()
    h1 = bytes(range(16))
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "server.pcap")
        with tshark_check.Capture(port, pcap):
            with Ed2kServer(["--sources", "*=10.0.0.1:4662", "--order", "message,idchange,status,ident", "--ident",
                             "hpy server:for tests", "--reported-ip", "10.9.8.7", "--obfuscation-port", "4500"],
                            port) as srv:
                server_session(srv.port, [(h1, "one.bin", 1000)] * 20, [(h1, 1000, False), (h1, 1000, True)])
                time.sleep(0.3)
        assert_clean(tshark_check.summarize(pcap, port), [("0xe3", "0x01"), ("0xe3", "0x38"), ("0xe3", "0x40"),
                                                          ("0xe3", "0x34"), ("0xd4", "0x15"), ("0xe3", "0x19"),
                                                          ("0xe3", "0x42"), ("0xe3", "0x23"), ("0xe3", "0x44")])


@check
def tshark_reads_searches_and_callbacks():
    need_tshark()
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "search.pcap")
        with tshark_check.Capture(port, pcap):
            with Ed2kServer(["--order", "idchange,ident,serverlist,callback", "--server-list", "10.0.0.1:4661",
                             "--callback-requested", "10.0.0.3:4662:3:" + H.hex(), "--more-results", "0"] +
                            sum((["--catalog", e] for e in CATALOG), []), port) as srv:
                sock, stream, _ = login(srv.port)
                read_server(stream, 4)
                sock.sendall(w.frame(0xE3, 0x16, w.search_op("AND", w.search_word("song"),
                                                              w.search_number(0x02, ">", 100))))
                sock.sendall(w.frame(0xE3, 0x1C, w.Writer().u32(99).bytes()))
                read_server(stream, 2)
                sock.close()
        assert_clean(tshark_check.summarize(pcap, port), [("0xe3", t) for t in ("0x40", "0x41", "0x32", "0x35", "0x16",
                                                                              "0x33", "0x1c", "0x36")])


@check
def tshark_reads_the_server_datagrams():
    need_tshark()
    h1 = "11" * 16
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "udp.pcap")
        with Ed2kServer(["--sources", h1 + "=10.0.0.1:4662"] + sum((["--catalog", e] for e in CATALOG), [])) as srv:
            with tshark_check.Capture(srv.port + 4, pcap, udp=True):
                for data in (w.datagram(0xE3, 0x96, struct.pack("<I", 0x55AA1234)),
                             w.datagram(0xE3, 0xA2, struct.pack("<I", 0x1234F0FF)),
                             w.datagram(0xE3, 0x9A, bytes.fromhex(h1)),
                             w.datagram(0xE3, 0x94, bytes.fromhex(h1) + struct.pack("<I", 5)),
                             w.datagram(0xE3, 0x98, w.search_word("song"))):
                    eq(len(udp_ask(srv.port + 4, data)), 1, "answered")
        assert_clean(tshark_check.summarize(pcap, srv.port + 4, udp=True),
                     [("0xe3", t) for t in ("0x96", "0x97", "0xa2", "0xa3", "0x9a", "0x9b", "0x94", "0x98", "0x99")])



# ---------------------------------------------------------------------------------------------------------
# The UDP client peers against each other.

class ReaskAnswerer(Uploader):
    def __init__(self, args):  # noqa: super's file argument does not apply
        self.dir = tempfile.mkdtemp()
        self.log_path = os.path.join(self.dir, "answerer.jsonl")
        port_file = os.path.join(self.dir, "port")
        self.proc = start_peer("udp_reask_answerer.py", ["--port-file", port_file, "--log", self.log_path,
                                                         "--lifetime", "60"] + args)
        self.port = wait_port_file(port_file, self.proc)


def reask(port, args, timeout=30):
    p = subprocess.run([sys.executable, script("udp_reasker.py"), "--to", "127.0.0.1:%d" % port, "--hash", H.hex(),
                        "--timeout", "2"] + args, capture_output=True, timeout=timeout)
    return p.returncode, json.loads(p.stdout) if p.stdout.strip() else None


ASKER_HASH = bytes(range(100, 116))
ANSWERER_HASH = bytes(range(200, 216))
REASK_CASES = [
    # answerer arguments, re-asker arguments, exit code, answer name, answer fields, what the answerer read
    (["--answer", "ack:7", "--file-status", "101"], ["--part-map", "0110", "--complete-sources", "3"], 0,
     "OP_REASKACK", {"rank": 7, "file_status": {"part_count": 3, "parts": [0, 2], "bits": "05"}},
     {"part_map": {"part_count": 4, "parts": [1, 2], "bits": "06"}, "complete_sources": 3}),
    (["--answer", "ack:300", "--udp-version", "3"], ["--udp-version", "3", "--complete-sources", "9"], 0,
     "OP_REASKACK", {"rank": 300}, {"complete_sources": 9}),
    (["--answer", "fnf"], [], 0, "OP_FILENOTFOUND", {}, {"part_map": {"part_count": 0, "parts": [], "bits": ""}}),
    (["--answer", "full"], ["--buddy", "ab" * 16], 0, "OP_QUEUEFULL", {}, {"buddy_id": "ab" * 16}),
    (["--hash", "ff" * 16], [], 0, "OP_FILENOTFOUND", {}, {}),
    (["--answer", "none"], [], 4, None, None, {}),
    (["--user-hash", ANSWERER_HASH.hex(), "--obfuscate-for", ASKER_HASH.hex(), "--answer", "ack:2"],
     ["--obfuscate-for", ANSWERER_HASH.hex(), "--user-hash", ASKER_HASH.hex()], 0, "OP_REASKACK", {"rank": 2}, {}),
]


@check
def udp_reasks_are_answered_as_asked():
    for answerer_args, asker_args, code, name, fields, read in REASK_CASES:
        with ReaskAnswerer(answerer_args) as peer:
            rc, out = reask(peer.port, asker_args)
            logged = peer.entries_with(lambda e: e.get("dir") == "in")
        what = " ".join(answerer_args + asker_args)
        eq(rc, code, what)
        obfuscated = "--obfuscate-for" in asker_args
        eq((len(logged), logged[0]["obfuscated"], logged[0]["fields"]["hash"]), (1, obfuscated, H.hex()), what)
        for key, value in read.items():
            eq(logged[0]["fields"].get(key), value, "%s: read %s" % (what, key))
        if name is None:
            eq(out["answer"], None, what)
            continue
        eq((out["answer"]["opcode_name"], out["answer"]["obfuscated"]), (name, obfuscated), what)
        for key, value in fields.items():
            eq(out["answer"]["fields"].get(key), value, "%s: %s" % (what, key))
    # A datagram obfuscated for another user hash is malformed to the answerer, as is a short re-ask.
    with ReaskAnswerer(["--user-hash", ANSWERER_HASH.hex()]) as peer:
        eq(reask(peer.port, ["--obfuscate-for", ASKER_HASH.hex()])[0], 4, "wrong key")
        eq(reask(peer.port, ["--raw", "c590" + H.hex()[:-2]])[0], 4, "short re-ask")
        eq(len(peer.entries_with(lambda e: e.get("event") == "malformed", 2)), 2, "malformed logged")
    eq(peer.proc.returncode, 2, "answerer exit code")


@check
def uploader_answers_udp_reasks_after_the_hello():
    with tempfile.TemporaryDirectory() as d:
        path = test_file(d, 1000)
        with Uploader(path, ["--udp", "0", "--upload", "rank:5", "--parts", "0"]) as up:
            udp_port = up.info["udp_port"]
            # A hello of UDP version 3 sets how the re-asks of that address are read.
            rc, out, err = run_peer(["--connect", "127.0.0.1:%d" % up.port, "--opt", "udp_version=3"])
            eq((rc, out["hello"]["fields"]["udp_ports"]["udp_port"]), (0, udp_port), err)
            file_hash = up.info["hash"]
            cases = [  # re-asker arguments, answer, its fields
                (["--hash", file_hash, "--udp-version", "3", "--complete-sources", "4"], "OP_REASKACK", {"rank": 5}),
                (["--hash", "00" * 16, "--udp-version", "3"], "OP_FILENOTFOUND", {}),
            ]
            for args, name, fields in cases:
                p = subprocess.run([sys.executable, script("udp_reasker.py"), "--to", "127.0.0.1:%d" % udp_port,
                                    "--timeout", "2"] + args, capture_output=True, timeout=20)
                got = json.loads(p.stdout)
                eq((p.returncode, got["answer"]["opcode_name"]), (0, name), str(args))
                for key, value in fields.items():
                    eq(got["answer"]["fields"].get(key), value, key)
            logged = up.entries_with(lambda e: e.get("udp") and e.get("dir") == "in", 2)
        eq([(e["fields"]["udp_version"], e["fields"].get("complete_sources")) for e in logged], [(3, 4), (3, 0)],
           "read with the hello's UDP version")


@check
def port_test_runs_both_halves():
    """porttest.py against a small responder that behaves as the tables describe."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.settimeout(3)
    tcp_port, udp_port = listener.getsockname()[1], udp.getsockname()[1]

    def respond():
        conn, _ = listener.accept()
        protocol, opcode, payload, _ = w.PacketStream(conn).read(3)
        if (protocol, opcode) == (0xC5, 0xFE):
            conn.sendall(w.frame(0xE3, 0xFE, b"\x12"))
            try:
                data, _ = udp.recvfrom(100)
                if data == b"\xC5\xFE\x12":
                    conn.sendall(w.frame(0xE3, 0xFE, b"\x31"))
            except (socket.timeout, TimeoutError):
                pass
        time.sleep(1.5)
        conn.close()

    for extra, code, outcome in (([], 0, "replied"), (["--udp-payload", "13"], 4, "timeout")):
        t = threading.Thread(target=respond)
        t.start()
        p = subprocess.run([sys.executable, script("porttest.py"), "--tcp", "127.0.0.1:%d" % tcp_port, "--udp",
                            "127.0.0.1:%d" % udp_port, "--timeout", "1"] + extra, capture_output=True, timeout=20)
        t.join()
        out = json.loads(p.stdout)
        eq((p.returncode, out["outcome"], out["tcp_answer"]["payload"], out["expected_reply"]),
           (code, outcome, "12", not extra), str(extra))
    listener.close()
    udp.close()


def tiny_png(width, height):
    """A grey PNG written from the PNG chunk layout, independent of the decoder under test."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(range(width)) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@check
def preview_peer_reads_answers_as_the_table_lays_them_out():
    """preview_peer.py against a responder that answers OP_REQUESTPREVIEW with hand-built OP_PREVIEWANSWERs."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    seen = {}

    def respond(answer):
        conn, _ = listener.accept()
        stream = w.PacketStream(conn)
        stream.read(3)
        conn.sendall(w.frame(0xE3, 0x4C, b""))
        seen["requests"] = [stream.read(3)[1:3] for _ in range(2)]
        conn.sendall(w.frame(0xC5, 0x91, answer))
        time.sleep(1.5)
        conn.close()

    good, broken = tiny_png(3, 2), b"\x89PNG\r\n\x1a\nnot a picture"
    answer = H + b"\x02" + struct.pack("<I", len(good)) + good + struct.pack("<I", len(broken)) + broken
    for payload, code in ((answer, 0), (answer + b"\x00", 2)):
        t = threading.Thread(target=respond, args=(payload,))
        t.start()
        p = subprocess.run([sys.executable, script("preview_peer.py"), "--connect", "127.0.0.1:%d" % port, "--hash",
                            H.hex(), "--requests", "2", "--timeout", "1"], capture_output=True, timeout=20)
        t.join()
        eq(p.returncode, code, "exit code")
        eq(seen["requests"], [(0x90, H), (0x90, H)], "requests")
        if code == 0:
            pictures = json.loads(p.stdout)["answers"][0]["pictures"]
            eq((pictures[0]["width"], pictures[0]["height"], "png_error" in pictures[1]), (3, 2, True), "pictures")
    listener.close()


# --- the second search-expression parser (search_expr.py runs under Debian's python3 for python3-lark) ---

DEBIAN_PYTHON = "/usr/bin/python3"
HASH_HEX = "0123456789abcdef0123456789ABCDEF"

# (expression, the line search_expr.py must write), worked by hand from the scanner rules, the grammar's
# precedence and error rules, and the body table: AND 00 00, OR 00 01, NOT 00 02, words 01 len16 text, text
# attribute 02 len16 text 01 00 tag, number 03 u32 cmp 01 00 tag (08 u64 ... above 32 bits).
SEARCH_CASES = [
    ("foo bar", "ok 010700" + b"foo bar".hex()),
    ("a AND b", "ok 010300" + b"a b".hex()),
    ('a "b c"', "ok 010700" + b'a "b c"'.hex()),
    ("a OR b", "ok 0001" "01010061" "01010062"),
    ("a b OR c", "ok 0000" "01010061" "0001" "01010062" "01010063"),
    ("a OR b c", "ok 0000" "0001" "01010061" "01010062" "01010063"),
    ("a AND b OR c", "ok 0000" "01010061" "0001" "01010062" "01010063"),
    ("a NOT b AND c", "ok 0000" "0002" "01010061" "01010062" "01010063"),
    ("a NOT b NOT c", "ok 0002" "0002" "01010061" "01010062" "01010063"),
    ("(a OR b) c", "ok 0000" "0001" "01010061" "01010062" "01010063"),
    ("a -b", "ok 0002" "01010061" "01010062"),
    ("a - b", "ok 0002" "01010061" "01010062"),
    ("a-b", "ok 010300" + b"a-b".hex()),
    ("and or", "ok 010600" + b"and or".hex()),
    ('"foo bar"', "ok 010900" + b'"foo bar"'.hex()),
    ('"a\\"b"', "ok 010500" + b'"a"b"'.hex()),
    ("@size>1.5g", "ok 03" "00000060" "01" "0100" "02"),
    ("@size=700", "ok 03" "0000c02b" "00" "0100" "02"),
    ("@size>=100k", "ok 03" "ff8f0100" "01" "0100" "02"),
    ("@size<=1g", "ok 03" "01000040" "02" "0100" "02"),
    ("@size > 10b", "ok 03" "0a000000" "01" "0100" "02"),
    ("@size>5g", "ok 08" "0000004001000000" "01" "0100" "02"),
    ("@length>1:30", "ok 03" "5a000000" "01" "0100" "d3"),
    ("@length<2h", "ok 03" "201c0000" "02" "0100" "d3"),
    ("@length=1:00:01", "ok 03" "110e0000" "00" "0100" "d3"),
    ("@len>3m", "ok 03" "b4000000" "01" "0100" "d3"),
    ("@bitrate>128k", "ok 03" "00f40100" "01" "0100" "d4"),
    ("@sources>=5", "ok 03" "04000000" "01" "0100" "15"),
    ("@availability>=5", "ok 03" "04000000" "01" "0100" "15"),
    ("@complete=2", "ok 03" "02000000" "00" "0100" "30"),
    ("@rating<>3", "ok 03" "03000000" "05" "0100" "f7"),
    ("@type=vid", "ok 02" "0500" + b"Video".hex() + "0100" "03"),
    ("@type=cd", "ok 02" "0300" + b"Iso".hex() + "0100" "03"),
    ("@type=IMG", "ok 02" "0500" + b"Image".hex() + "0100" "03"),
    ("@type=docu", "ok 02" "0300" + b"Doc".hex() + "0100" "03"),
    ("@ext=avi", "ok 02" "0300" + b"avi".hex() + "0100" "04"),
    ('@codec="x264 hi"', "ok 02" "0700" + b"x264 hi".hex() + "0100" "d5"),
    ("@artist=abba @album=gold", "ok 0000" "02" "0400" + b"abba".hex() + "0100" "d0"
     "02" "0400" + b"gold".hex() + "0100" "d1"),
    ("ed2k://|file|a b.avi|5|%s|/" % HASH_HEX, "ok 012600" + ("ed2k::" + HASH_HEX.upper()).encode().hex()),
    (" ".join("w%d" % i for i in range(11)), "ok 012100" + " ".join("w%d" % i for i in range(11)).encode().hex()),
    (" ".join("w%d" % i for i in range(12)), "error Expression too complex"),
    ("@type=vi", "error Syntax error in '@type' search attribute"),
    ("@SIZE>5", "error Unknown search attribute '@SIZE'"),
    ("@si>5", "error Unknown search attribute '@si'"),
    ("@size5", "error Unknown search attribute '@size5'"),
    ("a @foo", "error Unknown search attribute '@foo'"),
    ("a AND @foo", "error Unknown search attribute '@foo'"),
    ("-a b", "error syntax error"),
    ("NOT a", "error syntax error"),
    ('""', "error syntax error"),
    ("", "error syntax error"),
    ("a AND", "error Missing right side for AND operator"),
    ("a OR", "error Missing right side for OR operator"),
    ("a NOT", "error Missing right side for NOT operator"),
    ("()", "error Missing expression for '(' ')'"),
    ("(a", "error Missing closing ')'"),
    ("a)", "error General error"),
    ("a > 5", "error General error"),
    ("a = b", "error Syntax error in comparison operator '='"),
    ("@size", "error Syntax error in '@size' search attribute"),
    ("@size>", "error Syntax error in '@size' search attribute"),
    ("@availability 5", "error Syntax error in '@sources' search attribute"),
    ("@ext>avi", "error Syntax error in '@ext' search attribute"),
    ('"open', "error Unterminated string"),
    ("ed2k://|file|x|0|%s|/" % HASH_HEX, "error Not a file link"),
    ("ed2k://|file|%%20|5|%s|/" % HASH_HEX, "error Not a file link"),
    ("ed2k://|file|x|274877906944|%s|/" % HASH_HEX, "error File larger than the supported size of the edonkey "
     "protocol (>=256GB)"),
    ("ed2k://|file|x|5|%s|/ a" % HASH_HEX, "error syntax error"),
    ("a ed2k://|file|x y|5|%s|/" % HASH_HEX, "error General error"),
]


def search_expr(args, text, timeout=60):
    if not os.path.exists(DEBIAN_PYTHON):
        raise Skip("no %s" % DEBIAN_PYTHON)
    p = subprocess.run([DEBIAN_PYTHON, script("search_expr.py")] + args, input=text, capture_output=True,
                       timeout=timeout)
    if b"No module named 'lark'" in p.stderr:
        raise Skip("python3-lark is not installed (scripts/install-deps)")
    if p.returncode != 0:
        raise AssertionError("search_expr.py %s: exit %d: %s" % (args, p.returncode, p.stderr.decode()))
    return p.stdout


@check
def search_expressions_give_the_hand_worked_bodies_and_errors():
    text = "".join(e + "\n" for e, _ in SEARCH_CASES).encode()
    lines = search_expr(["encode"], text).decode().splitlines()
    eq(len(lines), len(SEARCH_CASES), "one answer per line")
    for (expr, want), got in zip(SEARCH_CASES, lines):
        eq(got, want, repr(expr))
        if want.startswith("ok "):
            r = w.Reader(bytes.fromhex(want[3:]), 0, "search body")
            w._search_term(r)
            eq(r.remaining(), 0, "bytes after the term tree of %r" % expr)
    # without the server's large-file flag a 64-bit number goes out as 0xFFFFFFFF with its comparison
    out = search_expr(["encode", "--no-large-files"], b"@size>5g\n@size<=4g\n").decode().splitlines()
    eq(out, ["ok 03ffffffff01010002", "ok 03ffffffff02010002"], "32-bit only")
    js = json.loads(search_expr(["encode", "--json"], b"a AND\n"))
    eq(js["errors"], ["syntax error", "Missing right side for AND operator"], "the error list")


@check
def search_expressions_nest_and_grow_within_bounds():
    deep = b"(" * 4000 + b"a" + b")" * 4000 + b"\n"
    too_deep = b"(" * 12000 + b"a" + b")" * 12000 + b"\n"
    words = b" ".join(b"w%d" % i for i in range(100000)) + b"\n"
    out = search_expr(["encode"], deep + too_deep + words).decode().splitlines()
    eq(out, ["ok 01010061", "error memory exhausted", "error Expression too complex"], "deep and long")


@check
def generated_search_expressions_cover_the_grammar_and_decode():
    gen = search_expr(["generate", "--count", "3000", "--seed", "11"], b"")
    eq(gen, search_expr(["generate", "--count", "3000", "--seed", "11"], b""), "same seed, same lines")
    if gen == search_expr(["generate", "--count", "3000", "--seed", "12"], b""):
        raise AssertionError("another seed gives the same lines")
    lines = gen.decode().splitlines()
    eq(len(lines), 3000, "count")
    text = gen.decode()
    for part in [" AND ", " OR ", " NOT ", " -", "(", '"', "ed2k://|file|", ">=", "<=", "<>", "@availability",
                 "@sources", "@size", "@type", "@ext", "@complete", "@bitrate", "@length", "@codec", "@rating",
                 "@title", "@album", "@artist", "@siz", "K", ":", "\\"]:
        if part not in text:
            raise AssertionError("no generated expression holds %r" % part)
    answers = search_expr(["encode"], gen).decode().splitlines()
    eq(len(answers), 3000, "answers")
    ok = [a for a in answers if a.startswith("ok ")]
    if not 1500 < len(ok) < 2800:
        raise AssertionError("%d of 3000 generated expressions parse" % len(ok))
    kinds = {a.split(" ", 1)[1] for a in answers if a.startswith("error ")}
    for want in ["syntax error", "General error", "Missing right side for AND operator", "Missing closing ')'",
                 "Unterminated string", "Expression too complex", "Syntax error in comparison operator '='"]:
        if want not in kinds:
            raise AssertionError("no generated expression gives %r" % want)
    for a in ok:
        r = w.Reader(bytes.fromhex(a[3:]), 0, "search body")
        w._search_term(r)
        eq(r.remaining(), 0, "bytes after the term tree of " + a)


# --- the Kademlia test node ------------------------------------------------------------------------------

import ed2kcrypt as crypt  # noqa: E402
import kadnode as kad  # noqa: E402


@check
def kad_wire_forms_match_the_tables():
    # an identifier from the hash bytes 00 01 .. 0F has word 0 = 0x00010203 and each word little-endian
    wire = kad.id_from_text("000102030405060708090A0B0C0D0E0F")
    eq(wire.hex(), "03020100070605040b0a09080f0e0d0c", "identifier wire form")
    eq(kad.id_text(wire), "000102030405060708090A0B0C0D0E0F", "identifier text form")
    eq(kad.ip_to_wire("1.2.3.4").hex(), "04030201", "address: first octet most significant, little-endian")
    hello = kad.hello2_payload(wire, 4662, 8, 4672, 4)
    eq(hello.hex(), wire.hex() + "3612" "08" "02" "080100fc4012" "090100f204", "hello with tags 0xFC and 0xF2")
    eq(kad.hello2_payload(wire, 1, 8, None, 0).hex(), wire.hex() + "0100" "08" "00", "hello without tags")
    c = {"wire_id": wire, "ip": "10.0.0.1", "udp_port": 4672, "tcp_port": 4662, "version": 8, "type": 3}
    eq(kad.contact_record(c).hex(), wire.hex() + "0100000a" "4012" "3612" "08", "contact record")
    eq(kad.contact_record(c, True).hex()[-2:], "03", "legacy record ends with the type")
    eq(kad.datagram(0x29, b"\x00" * 200)[0], 0xE4, "200 bytes go out plain")
    eq(kad.datagram(0x29, b"\x00" * 201)[0], 0xE5, "201 bytes go out packed")
    eq(kad.datagram(0x29, os.urandom(201))[0], 0xE4, "packed only when that is smaller")
    for payload, want in [(b"", "wrong size 0 for KADEMLIA_HELLO_REQ (exactly 25)"), (b"\x00" * 25, None),
                          (b"\x00" * 26, "wrong size 26 for KADEMLIA_HELLO_REQ (exactly 25)")]:
        eq(kad.describe(b"\xe4\x10" + payload).get("size_error"), want, "legacy hello of %d" % len(payload))
    eq(kad.describe(b"\xe4\x02").get("error"), "unknown opcode 02", "opcode 0x02")
    eq(kad.describe(b"\xe5\x61" + zlib.compress(b"\x12\x34")).get("fields"), {"port": 0x3412}, "packed pong")
    # obfuscated Kad datagrams: 16 bytes of header, keyed by the receiver's Kad ID or its verify key
    plain = b"\xe4\x60"
    for sent, kind, marker_bits in ((crypt.obfuscate_kad(plain, wire, 0, 77, key_part=0x1234), "node id", 0),
                                    (crypt.obfuscate_kad(plain, None, 0xABCD, 77, key_part=0x1234), "verify key", 2)):
        eq((len(sent), sent[0] & 3, sent[1:3]), (18, marker_bits, b"\x34\x12"), kind + " header")
        got, info = crypt.deobfuscate_kad(sent, wire, 0xABCD)
        eq((got, info["kind"], info["sender_key"]), (plain, kind, 77), kind + " round trip")
    md5 = hashlib.md5(wire + b"\x34\x12").digest()
    sent_by_id = crypt.obfuscate_kad(plain, wire, 5, 6, key_part=0x1234)
    eq(struct.unpack("<I", crypt.RC4(md5, 0).crypt(sent_by_id[3:7]))[0], 0x395F2EC1,
       "the node-ID key is MD5(the id's wire form, key part)")
    eq(crypt.deobfuscate_kad(plain + b"\x00" * 9, wire), (plain + b"\x00" * 9, None), "a plain datagram")
    for bad in (crypt.obfuscate_kad(plain, bytes(range(1, 17)), 0, 0), crypt.obfuscate_kad(b"", wire, 0, 0)[:-1]):
        try:
            crypt.deobfuscate_kad(bad, wire)
        except crypt.HandshakeError:
            continue
        raise AssertionError("opened %s" % bad.hex())


class KadServe:
    """kadnode.py serve on a free port; a context manager giving the port and, at the end, the log."""

    def __init__(self, args, seconds=600):
        self.dir = tempfile.mkdtemp()
        self.log_path = os.path.join(self.dir, "serve.jsonl")
        port_file = os.path.join(self.dir, "port")
        # the log file holds what serve prints; an unread pipe would stop it once full
        self.proc = start_peer("kadnode.py", ["serve", "--bind", "127.0.0.1:0", "--port-file", port_file,
                                              "--log", self.log_path, "--seconds", str(seconds)] + args,
                               stdout=subprocess.DEVNULL)
        self.port = wait_port_file(port_file, self.proc)
        self.id = self.wait_entry(lambda e: e.get("event") == "listening")["id"]

    def entries(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_entry(self, pred, timeout=10):
        """The first log entry that `pred` accepts, waiting for it up to `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            found = [e for e in self.entries() if pred(e)]
            if found or time.monotonic() > deadline:
                eq(bool(found), True, "a log entry the check accepts")
                return found[0]
            time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.communicate(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


def kad_lines(args, port, wait=0.5, bind=0, answers=None):
    """The JSON lines of one kadnode command; with `answers` it waits up to 10 s for that many datagrams."""
    if answers is not None:
        args, wait = args + ["--answers", str(answers)], 10
    p = subprocess.run([sys.executable, script("kadnode.py")] + args + ["--bind", "127.0.0.1:%d" % bind, "--to",
                       "127.0.0.1:%d" % port, "--wait", str(wait)], capture_output=True, timeout=60)
    eq(p.returncode, 0, "kadnode %s: %s" % (args, p.stderr.decode()))
    return [json.loads(line) for line in p.stdout.decode().splitlines()]


def kad_run(args, port, wait=0.5, bind=0, answers=None):
    """(what the command sent, the datagrams that came back)."""
    lines = kad_lines(args, port, wait, bind, answers)
    return lines[0], [e for e in lines if e.get("dir") == "in"]


@check
def kadnode_answers_hellos_pings_bootstraps_and_lookups():
    contacts = ["%032X@10.0.0.%d:%d:%d:8" % (i << 100, i + 1, 5000 + i, 6000 + i) for i in range(12)]
    args = []
    for c in contacts:
        args += ["--contact", c]
    with tempfile.TemporaryDirectory() as d, KadServe(args) as node:
        pcap = os.path.join(d, "kad.pcap")
        capture = tshark_check.Capture(node.port, pcap, udp=True) if tshark_check.available() else None
        if capture:
            capture.start()
        try:
            sent, got = kad_run(["hello", "--options", "4", "--udp-port-tag", "0"], node.port, answers=1)
            eq([(e["name"], e["fields"]["id"], e["fields"]["version"]) for e in got],
               [("KADEMLIA2_HELLO_RES", node.id, 8)], "hello answer")
            eq(got[0]["fields"]["tags"], [{"id": 0xFC, "type": 8, "value": node.port}], "answer's tags")
            own = free_port()
            _, got = kad_run(["ping"], node.port, bind=own, answers=1)
            eq([(e["name"], e["fields"]["port"]) for e in got], [("KADEMLIA2_PONG", own)], "pong")
            _, got = kad_run(["bootstrap"], node.port, answers=1)
            eq([(e["name"], e["protocol"]) for e in got], [("KADEMLIA2_BOOTSTRAP_RES", "0xe5")], "packed answer")
            known = got[0]["fields"]["contacts"]
            eq(len(known), 13, "the listed contacts and the node that greeted")
            eq(known[0], {"id": "%032X" % 0, "ip": "10.0.0.1", "udp_port": 5000, "tcp_port": 6000, "version": 8},
               "first contact")
            eq(sent["fields"]["id"] in [c["id"] for c in known], True, "the greeter is known")
            target = "%032X" % (5 << 100 | 1)
            _, got = kad_run(["lookup", "--target", target, "--check", node.id, "--count", "0x23"], node.port,
                             answers=1)
            eq([c["id"] for c in got[0]["fields"]["contacts"]], ["%032X" % (5 << 100), "%032X" % (4 << 100),
                                                              "%032X" % (7 << 100)], "three closest by XOR")
            _, got = kad_run(["lookup", "--target", target, "--check", node.id, "--count", "0x3f"], node.port,
                             answers=1)
            eq(got[0]["fields"]["count"], 13, "count 0x3F asks 31, 13 known")
            for extra in (["--check", target, "--count", "2"], ["--check", node.id, "--count", "0x20"]):
                _, got = kad_run(["lookup", "--target", target] + extra, node.port, 0.3)
                eq(got, [], "no answer to %s" % extra)
            sent, got = kad_run(["fwudp", "--port", "4672", "--error-code", "1"], node.port, 0.2)
            eq((sent["fields"], got), ({"error_code": 1, "port": 4672}, []), "firewall check answer, unanswered")
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", 0))
            udp.settimeout(15)
            obfuscated_port = str(udp.getsockname()[1])
            udp.sendto(crypt.obfuscate_kad(b"\xe4\x60", kad.id_from_text(node.id), 0, 99), ("127.0.0.1", node.port))
            eq(udp.recvfrom(100)[0], b"\xe4\x61" + struct.pack("<H", udp.getsockname()[1]), "obfuscated ping")
            udp.close()
            legacy = kad.legacy_details(kad.id_from_text(target), "127.0.0.1", 1, 2).hex()
            _, got = kad_run(["send", "--opcode", "0x10", "--payload", legacy], node.port, answers=1)
            eq([(e["name"], e["payload_size"], e["fields"]["id"]) for e in got],
               [("KADEMLIA_HELLO_RES", 25, node.id)], "legacy hello answer")
        finally:
            if capture:
                capture.stop()
        if capture:
            summary = tshark_check.summarize(pcap, node.port, udp=True)
            # The obfuscated ping is random bytes to tshark: now and then its first byte looks like a protocol's.
            malformed = [f for f in summary["malformed_frames"] if f["src_port"] != obfuscated_port]
            eq(malformed, [], "tshark finds nothing malformed")
            types = {m["type"] for m in summary["messages"]}
            for t in ("0x11", "0x19", "0x60", "0x61", "0x01", "0x21", "0x29", "0x10", "0x18", "0x62"):
                if t not in types:
                    raise AssertionError("tshark did not see message %s in %s" % (t, sorted(types)))


@check
def kadnode_logs_hostile_datagrams_and_answers_none_of_them():
    with KadServe([]) as node:
        # the flood's 5 hellos and 5 pings are answered: wait for those 10, up to 15 s
        p = subprocess.run([sys.executable, script("kadnode.py"), "hostile", "--bind", "127.0.0.1:0", "--to",
                            "127.0.0.1:%d" % node.port, "--wait", "15", "--answers", "10", "--count", "10"] +
                           sum([["--kind", k] for k in kad.HOSTILE_KINDS], []), capture_output=True, timeout=60)
        eq(p.returncode, 0, "hostile: %s" % p.stderr.decode())
        sent = [json.loads(line) for line in p.stdout.decode().splitlines()]
        answers = [e for e in sent if e.get("dir") == "in"]
        sent = [e for e in sent if e.get("dir") == "out"]
        deadline = time.monotonic() + 15
        while len([e for e in node.entries() if e.get("dir") == "in"]) < len(sent) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)  # anything more than was sent would show here
        log = node.entries()
    received = [e for e in log if e.get("dir") == "in"]
    eq(len(received), len(sent), "every hostile datagram arrives and is logged")
    answers_sent = [e for e in sent if e["opcode"] and int(e["opcode"], 16) in kad.TRACKED]
    eq(len(answers_sent) >= 7 + 10, True, "answer opcodes sent: %d" % len(answers_sent))
    eq(sum(1 for e in received if e.get("unrequested")), len(answers_sent), "every answer is unrequested")
    eq(sorted(e["name"] for e in answers), ["KADEMLIA2_HELLO_RES"] * 5 + ["KADEMLIA2_PONG"] * 5,
       "only the flood's hellos and pings are answered")
    eq([e["error"] for e in received if e.get("error", "").startswith("unknown opcode")],
       ["unknown opcode 02", "unknown opcode 12", "unknown opcode 7f", "unknown opcode ff"], "unknown opcodes")


@check
def kad_search_and_publish_forms_match_the_tables():
    t = kad.id_from_text("000102030405060708090A0B0C0D0E0F")
    th = t.hex()
    # expressions, worked by hand from the node table: boolean 00 op, string 01, meta 02, numbers 03 and 08
    five = {"value": 5, "op": ">=", "name": "0x02"}
    cases = [  # (expression, bytes, decoded form when not the same)
        ({"str": "foo"}, "010300666f6f", None),
        ({"and": [{"str": "a"}, {"num": five}]}, "0000" "01010061" "03" "05000000" "03" "0100" "02",
         {"and": [{"str": "a"}, {"num": dict(five, bits=32)}]}),
        ({"or": [{"meta": {"value": "avi", "name": "0x04"}}, {"not": [{"str": "x"}, {"str": "y"}]}]},
         "0001" "02" "0300" "617669" "0100" "04" "0002" "01010078" "01010079", None),
        ({"num": {"value": 1 << 33, "op": ">", "name": "0x02"}}, "08" "0000000002000000" "01" "0100" "02",
         {"num": {"value": 1 << 33, "op": ">", "name": "0x02", "bits": 64}}),
        ({"num": {"value": 7, "op": 5, "name": "0xd3", "bits": 64}}, "08" "0700000000000000" "05" "0100" "d3",
         {"num": {"value": 7, "op": "<>", "name": "0xD3", "bits": 64}}),
        ({"meta": {"value": "Vid\u00e9o", "name": "media"}}, "02" "0600" "566964c3a96f" "0500" "6d65646961", None),
        ({"depth": 1}, "0000" "010300616263" "010300616263", {"and": [{"str": "abc"}, {"str": "abc"}]}),
    ]
    for expr, want, decoded in cases:
        eq(kad.encode_expression(expr).hex(), want, "expression %r" % (expr,))
        eq(kad.decode_expression(kad.Reader(bytes.fromhex(want))), decoded or expr, "decoded %s" % want)
    kad.decode_expression(kad.Reader(kad.encode_expression({"depth": 23})))
    invalid = [({"depth": 24}, "deeper than 23 levels"),
               ("0003010100610101006" "2", "unknown boolean operator 0x03"),
               ({"num": {"value": 5, "op": 6, "name": "0x02"}}, "unknown comparison 0x06"),
               ("05", "unknown node 0x05"), ("01050061" "62", "needs 5")]
    for expr, text in invalid:
        data = bytes.fromhex(expr) if isinstance(expr, str) else kad.encode_expression(expr)
        try:
            kad.decode_expression(kad.Reader(data))
        except kad.DecodeError as e:
            eq(text in str(e), True, "%s in %s" % (text, e))
            continue
        raise AssertionError("decoded %s" % data.hex())

    for text, words in [('the "best of" -mix', ["the", "best of", "mix"]), ('a""b', ["a", "b"]),
                        ('x "open quote', ["x", "open", "quote"]), ("a.b_c-d/e\\f:g", list("abcdefg")),
                        ("(( ))", []), ('"  "', ["  "])]:
        eq(kad.split_search_words(text), words, "words of %r" % text)
    clip = {"name": "clip.AVI", "size": 1000, "tags": [{"id": 0xD3, "type": 9, "value": 60},
                                                       {"name": "media", "type": 2, "value": "Video"}]}
    bare = {"name": "avi", "size": 2000, "tags": []}

    def num(value, op, name="0x02"):
        return {"num": {"value": value, "op": op, "name": name}}
    for expr, on_clip, on_bare in [
            ({"meta": {"value": "avi", "name": "0x04"}}, True, False), ({"str": "CLIP"}, True, False),
            ({"str": "VI"}, True, True), ({"str": '"p.a"'}, True, False), (num(1000, "="), True, False),
            (num(1000, ">"), False, True), (num(60, "<=", "0xD3"), True, False), (num(61, "<>", "0xD3"), True, False),
            ({"meta": {"value": "VIDEO", "name": "media"}}, True, False),
            ({"not": [{"str": "avi"}, {"str": "clip"}]}, False, True),
            ({"or": [{"str": "zzz"}, {"str": "avi"}]}, True, True), ({"str": ""}, False, False),
            ({"and": [{"str": "avi"}, num(1500, ">=")]}, False, True)]:
        eq((kad.matches(expr, clip), kad.matches(expr, bare)), (on_clip, on_bare), "match %r" % (expr,))

    # tags: the smallest integer width, an empty list, the tags of the command line
    eq(kad.encode_tag(kad.uint_tag(2, 300)).hex(), "0801" "0002" "2c01", "300 is a 16-bit tag")
    eq(kad.encode_tag(kad.uint_tag(2, 1 << 32)).hex(), "0b01" "0002" "0000000001000000", "2^32 is a 64-bit tag")
    eq(kad.encode_tags([]).hex(), "00", "an empty tag list")
    eq([kad.encode_tag(x).hex() for x in kad.file_tags("a", 1 << 32)],
       ["02010001" "0100" "61", "0b010002" "0000000001000000"], "a file's short form above 32 bits")
    for tag in [{"id": 1, "type": 1, "value": H.hex()}, {"name": "n\u00e4me", "type": 2, "value": "\u00e9t\u00e9"},
                {"id": 3, "type": 3, "value": 70000}, {"id": 4, "type": 4, "value": 0.5},
                {"id": 10, "type": 10, "value": "0102"}, {"id": 11, "type": 11, "value": 1 << 40}]:
        eq(kad.read_tag(kad.Reader(kad.encode_tag(tag)), "tag"), tag, "tag round trip")
    eq([kad.tag_from_json(x) for x in [{"id": "0xFC", "type": "int", "value": 4672},
                                       {"name": "codec", "type": "str", "value": "a:b"},
                                       {"id": "0x02", "type": "bsob", "value": "0010000000000001"}]],
       [{"id": 0xFC, "type": 0xFE, "value": 4672}, {"name": "codec", "type": 2, "value": "a:b"},
        {"id": 2, "type": 10, "value": "0010000000000001"}], "tags of the command line")
    eq(kad.encode_tag({"id": 0xFC, "type": 0xFE, "value": 4672}).hex(), "08" "0100" "fc" "4012", "int: 16 bits")

    # answers and publishes decoded from hand-built bytes
    result = t + b"\x02" + bytes.fromhex("02010001" "0300" "612e62" "09010002" "07")
    other = kad.id_from_text("F" * 32)
    res = kad.describe(b"\xe4\x3b" + other + t + b"\x01\x00" + result)
    eq(res["fields"], {"sender_id": "F" * 32, "target": kad.id_text(t), "count": 1, "results": [
        {"id": kad.id_text(t), "tags": [{"id": 1, "type": 2, "value": "a.b"}, {"id": 2, "type": 9, "value": 7}]}]},
       "KADEMLIA2_SEARCH_RES")
    eq(kad.describe(b"\xe4\x38" + t + b"\x02\x00" + result)["error"].startswith("result #1 id"), True,
       "a count beyond the results")
    for data, fields in [(b"\xe4\x4b" + t + b"\x05\x01", {"target": kad.id_text(t), "load": 5, "options": 1}),
                         (b"\xe4\x4b" + t + b"\x05", {"target": kad.id_text(t), "load": 5}),
                         (b"\xe4\x48" + t, {"target": kad.id_text(t), "load": None}),
                         (b"\xe4\x4a" + t + b"\x07", {"target": kad.id_text(t), "load": 7})]:
        eq(kad.describe(data)["fields"], fields, "publish answer %s" % data.hex())
    eq("load" in kad.describe(b"\xe4\x4b" + t)["error"], True, "the second generation needs the load")
    eq(kad.describe(b"\xe4\x30" + t + b"\x00" + bytes.fromhex("010100"))["fields"],
       {"target": kad.id_text(t), "restrictive": 0, "trailing": "010100"}, "restrictive 0: no expression read")
    eq(kad.describe(b"\xe4\x34" + t + bytes.fromhex("0380" "e803000000000000"))["fields"],
       {"target": kad.id_text(t), "start": 3, "start_field": 0x8003, "size": 1000}, "source search")
    eq(kad.describe(b"\xe4\x33" + t + bytes.fromhex("0580" "01010061"))["fields"],
       {"target": kad.id_text(t), "start": 5, "with_expression": True, "expression": {"str": "a"}},
       "start position 0x8005: 5 skipped, an expression follows")
    eq(kad.describe(b"\xe4\x33" + t + bytes.fromhex("0080" "000301010061010100" "62"))["error"],
       "invalid search expression: unknown boolean operator 0x03", "an invalid expression")
    publish = kad.items_payload(t, [(other, kad.file_tags("a", 5))])
    eq(publish.hex(), th + "0100" + other.hex() + "02" "02010001" "0100" "61" "03010002" "05000000", "keyword publish")
    eq(kad.datagram(0x3B, b"\x00" * 198, prebuilt=True)[0], 0xE4, "a prebuilt 200-byte packet goes out plain")
    eq(kad.datagram(0x3B, b"\x00" * 199, prebuilt=True)[0], 0xE5, "a prebuilt 201-byte packet goes out packed")


def kad_ask(args, port, wait=0.5, answers=None, bind=0):
    """A search or publish command: (what it sent, the datagrams that came back, its summary line)."""
    lines = kad_lines(args, port, wait, bind, answers)
    eq(lines[-1]["event"], "summary", "last line")
    return lines[0], [e for e in lines if e.get("dir") == "in"], lines[-1]


@check
def kadnode_stores_publishes_and_answers_searches():
    kw, f1, f2 = "11111111222222223333333344444444", "000102030405060708090A0B0C0D0E0F", "A" * 32
    with tempfile.TemporaryDirectory() as d, KadServe([]) as node:
        pcap = os.path.join(d, "kad.pcap")
        capture = tshark_check.Capture(node.port, pcap, udp=True) if tshark_check.available() else None
        if capture:
            capture.start()
        try:
            clip = json.dumps({"id": f1, "tags": [{"id": "0x01", "type": "str", "value": "clip.AVI"},
                                                  {"id": "0x02", "type": "u16", "value": 1000},
                                                  {"id": "0x03", "type": "str", "value": "Video"},
                                                  {"id": "0x01", "type": "str", "value": "second name"},
                                                  {"id": "0xD3", "type": "int", "value": 60}]})
            big = json.dumps({"id": f2, "tags": [{"id": "0x01", "type": "str", "value": "avi"},
                                                 {"id": "0x02", "type": "bsob", "value": "00f2052a01000000"}]})
            _, got, s = kad_ask(["publish-key", "--target", kw, "--file", clip, "--file", big, "--file",
                                 "B" * 32 + "::77"], node.port, answers=1)
            eq((s["answers"], s["loads"]), (1, [0]), "keyword publish answered with the last load")
            events = [(e["event"], e["id"][:1], e.get("load")) for e in node.entries() if e.get("kind")]
            eq(events, [("stored", "0", 1), ("stored", "A", 0), ("refused", "B", None)], "stored and refused")
            for expr, ids in [('{"meta": {"value": "avi", "name": "0x04"}}', [f1]), ('{"str": "avi"}', [f1, f2]),
                              ('{"num": {"value": 4294967296, "op": ">", "name": "0x02"}}', [f2]),
                              ('{"and": [{"str": "clip"}, {"num": {"value": 60, "op": "=", "name": "0xD3"}}]}', [f1])]:
                _, got, s = kad_ask(["search-key", "--target", kw, "--expr", expr], node.port, answers=1)
                eq([r["id"] for e in got for r in e["fields"]["results"]], ids, "search %s" % expr)
            eq(got[0]["fields"]["results"][0]["tags"], [{"id": 1, "type": 2, "value": "clip.AVI"},
               {"id": 2, "type": 8, "value": 1000}, {"id": 3, "type": 2, "value": "Video"},
               {"id": 0xD3, "type": 9, "value": 60}], "name, size, then the stored tags in order")
            eq(got[0]["fields"]["sender_id"], node.id, "the answering node's id")
            _, got, _ = kad_ask(["search-key", "--target", kw, "--start", "1"], node.port, answers=1)
            eq([r["id"] for r in got[0]["fields"]["results"]], [f2], "start 1 skips the first")
            _, got, _ = kad_ask(["search-key", "--target", kw, "--legacy", "--expr", '{"str": "avi"}'], node.port,
                                answers=1)
            eq((got[0]["name"], [r["id"] for r in got[0]["fields"]["results"]]), ("KADEMLIA_SEARCH_RES", [f1]),
               "an old client gets no file above 4290048000 bytes")
            for args in (["search-key", "--target", kw, "--expr", '{"str": "nothing"}'], ["search-key", "--target", f1],
                         ["search-key", "--target", kw, "--expr-hex", "00030101006101010062"],
                         ["search-key", "--target", kw, "--expr", '{"depth": 24}']):
                _, got, _ = kad_ask(args, node.port, wait=0.5)
                eq(got, [], "no answer to %s" % args)

            # sources: the source type is needed, 0xFE is the sender's, 0xFC the first non-zero one
            def tags(*triples):
                return json.dumps([{"id": i, "type": t, "value": v} for i, t, v in triples])
            _, got, _ = kad_ask(["publish-source", "--target", f1, "--tags", tags(("0xFD", "u16", 4662))], node.port,
                                wait=0.5)
            eq(got, [], "no 0xFF, no answer")
            _, got, s = kad_ask(["publish-source", "--target", f1, "--source-id", "1" * 32, "--tags", tags(
                ("0xFF", "u8", 1), ("0xFE", "u32", 1), ("0xFD", "u16", 4662), ("0xFC", "u16", 0), ("0xFC", "u16", 4672),
                ("0x02", "u16", 2000))], node.port, answers=1)
            eq(s["loads"], [1], "first source")
            stored = [e for e in node.entries() if e.get("kind") == "source" and e["event"] == "stored"][-1]
            eq(stored["tags"], [{"id": 0xFE, "type": 3, "value": 0x7F000001}, {"id": 0xFF, "type": 9, "value": 1},
                                {"id": 0xFD, "type": 8, "value": 4662}, {"id": 0xFC, "type": 8, "value": 4672}],
               "stored source tags")
            own = free_port()
            kad_ask(["publish-source", "--target", f1, "--source-id", "2" * 32, "--tags", tags(
                ("0xFF", "u8", 1), ("0xFD", "u16", 4662), ("0x02", "int", 1000))], node.port, answers=1, bind=own)
            stored = [e for e in node.entries() if e.get("kind") == "source" and e["event"] == "stored"][-1]
            eq(stored["tags"][-1], {"id": 0xFC, "type": 8, "value": own}, "no 0xFC: the sender's port is added")
            kad_ask(["publish-source", "--target", f1, "--source-id", "3" * 32, "--tags", tags(
                ("0xFF", "u8", 1), ("0xFD", "u16", 4663))], node.port, answers=1)
            _, got, _ = kad_ask(["search-source", "--target", f1, "--size", "1000"], node.port, answers=1)
            eq([r["id"] for r in got[0]["fields"]["results"]], ["3" * 32, "2" * 32],
               "newest first; size 2000 passed over, sizes 0 and 1000 answered")

            # notes, and a legacy note of six tags
            note = tags(("0x01", "str", "clip.avi"), ("0xF7", "u8", 4), ("0x0B", "str", "nice film"))
            _, got, s = kad_ask(["publish-notes", "--target", f1, "--tags", note], node.port, answers=1)
            eq((got[0]["name"], s["loads"]), ("KADEMLIA2_PUBLISH_RES", [1]), "note stored")
            six = tags(("0x01", "str", "x"), *[("0x%02X" % (0x10 + i), "u8", 1) for i in range(5)])
            _, got, _ = kad_ask(["publish-notes", "--target", f2, "--tags", six, "--legacy"], node.port, 0.5)
            eq(got, [], "a legacy note of six tags")
            eq(node.wait_entry(lambda e: e.get("event") == "refused" and e["kind"] == "note")["reason"],
               "6 tags: a legacy note holds 1 to 5", "refusal logged")
            _, got, _ = kad_ask(["search-notes", "--target", f1, "--legacy"], node.port, answers=1)
            eq((got[0]["name"], [t["value"] for t in got[0]["fields"]["results"][0]["tags"]]),
               ("KADEMLIA_SEARCH_NOTES_RES", ["clip.avi", 4, "nice film"]), "legacy notes answer")

            # 310 files: 300 results, in datagrams of at most 1420 bytes, packed when that is smaller
            many = "C" * 32
            files = sum([["--file", "%032X:many file number %d with a long name.avi:%d" % (i, i, 1000 + i)]
                         for i in range(310)], [])
            _, got, s = kad_ask(["publish-key", "--target", many] + files, node.port, answers=1)
            eq(s["loads"], [0], "309 files before the last of 50000")
            _, got, s = kad_ask(["search-key", "--target", many], node.port, wait=8)
            eq(s["results"], 300, "at most 300 results")
            eq(all(e["payload_size"] + 2 <= 1420 for e in got), True, "answers within 1420 bytes")
            eq(len(got) >= 6 and {e["protocol"] for e in got} == {"0xe5"}, True, "several packed answers")
            ids = [r["id"] for e in got for r in e["fields"]["results"]]
            eq(ids, ["%032X" % i for i in range(300)], "in stored order")
        finally:
            if capture:
                capture.stop()
        if capture:
            summary = tshark_check.summarize(pcap, node.port, udp=True)
            eq(summary["malformed_frames"], [], "tshark finds nothing malformed")
            types = {m["type"] for m in summary["messages"]}
            for t in ("0x33", "0x3b", "0x43", "0x4b", "0x44", "0x34", "0x45", "0x32", "0x3a", "0x30", "0x38"):
                if t not in types:
                    raise AssertionError("tshark did not see message %s in %s" % (t, sorted(types)))


@check
def kadnode_ring_answers_lookups_from_contact_files():
    """Three serving nodes told of each other through contact files written once all listen; lookups follow."""
    with tempfile.TemporaryDirectory() as d:
        files = [os.path.join(d, "contacts%d" % i) for i in range(3)]
        ids = ["%08X" % (i << 28) + "0" * 24 for i in (1, 2, 3)]
        nodes = [KadServe(["--id", ids[i], "--contacts", files[i]]) for i in range(3)]
        try:
            far = ["%032X" % ((0xF << 124) | i) + " 10.0.0.%d %d %d 8" % (i + 1, 5000 + i, 6000 + i) for i in range(6)]
            for i, f in enumerate(files):
                others = ["%s 127.0.0.1 %d 4662 8" % (ids[j], nodes[j].port) for j in range(3) if j != i]
                with open(f + ".tmp", "w") as out:
                    out.write("# the ring\n\n" + "\n".join(others + far) + "\n")
                os.replace(f + ".tmp", f)
            target = ids[2][:31] + "1"
            _, got = kad_run(["lookup", "--target", target, "--kind", "2"], nodes[0].port, answers=1)
            eq([e["name"] for e in got], ["KADEMLIA2_BOOTSTRAP_RES", "KADEMLIA2_RES"], "the id asked first")
            contacts = got[1]["fields"]["contacts"]
            eq([(c["id"], c["udp_port"]) for c in contacts], [(ids[2], nodes[2].port), (ids[1], nodes[1].port)],
               "the two closest by XOR, closest first")
            _, got = kad_run(["lookup", "--target", target, "--check", ids[2], "--kind", "0x24"],
                             contacts[0]["udp_port"], answers=1)
            eq([c["id"] for c in got[0]["fields"]["contacts"]],
               [ids[1], ids[0], "%032X" % ((0xF << 124) | 1), "%032X" % (0xF << 124)],
               "count byte 0x24 asks 4; the next node answers from its own file")
            eq(nodes[2].wait_entry(lambda e: e.get("event") == "contacts")["count"], 8, "contacts read")
            with open(files[0], "a") as out:
                out.write("%s 10.9.9.9 4672 4662 8\n" % target)
            _, got = kad_run(["lookup", "--target", target, "--check", ids[0], "--count", "1"], nodes[0].port,
                             answers=1)
            eq([c["ip"] for c in got[0]["fields"]["contacts"]], ["10.9.9.9"], "a changed file is read again")
        finally:
            for n in nodes:
                n.__exit__(None, None, None)


# --- the Kademlia file readers ---------------------------------------------------------------------------

import kadfiles  # noqa: E402


def kad_entry(ident, ip, udp, tcp, last):
    return kad.id_from_text(ident) + kad.ip_to_wire(ip) + struct.pack("<HHB", udp, tcp, last)


@check
def kad_files_are_read_in_every_version():
    a, b = "000102030405060708090A0B0C0D0E0F", "F0000000000000000000000000000001"
    ea, eb = kad_entry(a, "1.2.3.4", 4672, 4662, 3), kad_entry(b, "10.0.0.1", 53, 80, 8)
    extra = struct.pack("<I", 0xDEADBEEF) + kad.ip_to_wire("5.6.7.8") + b"\x01"
    contact_a = {"id": a, "ip": "1.2.3.4", "udp_port": 4672, "tcp_port": 4662}
    cases = [
        ("version 0", struct.pack("<I", 2) + ea + eb, 0, None, [dict(contact_a, type=3)]),
        ("version 1", struct.pack("<III", 0, 1, 2) + ea + eb, 1, None, [dict(contact_a, version=3)]),
        ("version 2", struct.pack("<III", 0, 2, 1) + ea + extra, 2, None,
         [dict(contact_a, version=3, udp_key=0xDEADBEEF, udp_key_ip="5.6.7.8", verified=1)]),
        ("bootstrap", struct.pack("<IIII", 0, 3, 1, 2) + ea + eb, 3, 1, [dict(contact_a, version=3)]),
        ("version 3", struct.pack("<IIII", 0, 3, 7, 1) + ea + extra, 3, 7,
         [dict(contact_a, version=3, udp_key=0xDEADBEEF, udp_key_ip="5.6.7.8", verified=1)]),
    ]
    for what, data, version, edition, first in cases:
        out, complete = kadfiles.read("nodes", data)
        eq((complete, out["version"], out["edition"], out["contacts"][:1], out["trailing"]),
           (True, version, edition, first, 0), what)
    eq(kadfiles.read("nodes", struct.pack("<III", 0, 4, 9))[0]["contacts"], [], "version 4")
    eq(kadfiles.read("nodes", struct.pack("<I", 0))[0]["version"], None, "4 bytes of 0")
    out, complete = kadfiles.read("nodes", struct.pack("<III", 0, 2, 2) + ea + extra + ea)
    eq((complete, len(out["contacts"]), "contact #1 UDP key at file offset 71" in out["error"]), (False, 1, True),
       "cut in the second entry")

    kw, fid, src = "11111111222222223333333344444444", "AAAAAAAA000000000000000000000001", "0" * 31 + "5"
    name_tag = struct.pack("<BHB", 2, 1, 0x01) + struct.pack("<H", 5) + b"a.avi"
    size_tag = struct.pack("<BHB", 11, 1, 0x02) + struct.pack("<Q", 1 << 33)
    port_tag = struct.pack("<BHB", 8, 1, 0xFD) + struct.pack("<H", 4662)
    load = struct.pack("<III", 1, 1000, 1) + kad.id_from_text(kw) + struct.pack("<I", 2000)
    eq(kadfiles.read("load", load), ({"kind": "load", "version": 1, "save_time": 1000, "count": 1,
                                      "records": [{"keyword": kw, "time": 2000}], "trailing": 0}, True), "load")
    srcf = (struct.pack("<II", 2, 19000) + struct.pack("<I", 1) + kad.id_from_text(fid) + struct.pack("<I", 1) +
            kad.id_from_text(src) + struct.pack("<I", 1) + struct.pack("<I", 5000) + b"\x02" + size_tag + port_tag)
    out, complete = kadfiles.read("src", srcf)
    eq((complete, out["files"][0]["file"], out["files"][0]["sources"][0]["source"]), (True, fid, src), "src ids")
    eq(out["files"][0]["sources"][0]["entries"], [{"lifetime": 5000, "tags": [
        {"id": 2, "type": 11, "value": 1 << 33}, {"id": 0xFD, "type": 8, "value": 4662}]}], "src entry")
    tracking = (struct.pack("<I", 1) + struct.pack("<H", 5) + b"a.avi" + struct.pack("<I", 3) +
                struct.pack("<I", 1) + kad.ip_to_wire("9.8.7.6") + struct.pack("<I", 777))
    for version, with_tracking in ((3, True), (2, False)):
        keyf = (struct.pack("<II", version, 90000) + kad.id_from_text(a) + struct.pack("<I", 1) + kad.id_from_text(kw) +
                struct.pack("<I", 1) + kad.id_from_text(fid) + struct.pack("<I", 1) + struct.pack("<I", 6000) +
                (tracking if with_tracking else b"") + b"\x02" + name_tag + size_tag)
        out, complete = kadfiles.read("key", keyf)
        entry = out["keywords"][0]["files"][0]["entries"][0]
        want = {"lifetime": 6000, "tags": [{"id": 1, "type": 2, "value": "a.avi"},
                                           {"id": 2, "type": 11, "value": 1 << 33}]}
        if with_tracking:
            want.update(names=[{"name": "a.avi", "popularity": 3}], publishers=[{"ip": "9.8.7.6", "time": 777}])
        eq((complete, out["kad_id"], entry), (True, a, want), "key_index.dat version %d" % version)
    bad = srcf[:-len(port_tag)] + struct.pack("<BHB", 7, 1, 0xFD)
    out, complete = kadfiles.read("src", bad)
    eq((complete, "type 0x07 is no tag type" in out["error"]), (False, True), "a tag of no type")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "key_index.dat")
        with open(path, "wb") as f:
            f.write(keyf[:-3])
        p = subprocess.run([sys.executable, script("kadfiles.py"), "auto", path], capture_output=True, timeout=30)
        eq((p.returncode, json.loads(p.stdout)["kind"]), (2, "key"), "cut key_index.dat by name")



# --- the raw HTTP client ---------------------------------------------------------------------------------

class OneShotServer:
    """A TCP server on loopback whose `script(conn, seen)` handles each accepted connection on its own thread;
    `seen` collects what it noted (the pieces received, whether the client's FIN came)."""

    def __init__(self, script, connections=1):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.seen = []
        self.threads = []
        self.script = script
        self.acceptor = threading.Thread(target=self.accept, args=(connections,), daemon=True)
        self.acceptor.start()

    def accept(self, n):
        for _ in range(n):
            conn, _ = self.sock.accept()
            conn.settimeout(20)
            seen = {"pieces": [], "fin": False}
            self.seen.append(seen)
            t = threading.Thread(target=self.script, args=(conn, seen), daemon=True)
            t.start()
            self.threads.append(t)

    def finish(self):
        self.acceptor.join(20)
        for t in self.threads:
            t.join(20)
        self.sock.close()


def read_request(conn, seen, until=b"\r\n\r\n", total=None):
    """Reads until `until` is in the bytes (or `total` bytes came, or the FIN); records every piece."""
    data = b""
    while (total is None and until not in data) or (total is not None and len(data) < total):
        chunk = conn.recv(65536)
        if not chunk:
            seen["fin"] = True
            break
        seen["pieces"].append(chunk)
        data += chunk
    return data


def webclient(args, port, stdin=None, timeout=30):
    p = subprocess.run([sys.executable, script("webclient.py"), "--to", "127.0.0.1:%d" % port] + args,
                       capture_output=True, timeout=timeout, input=stdin)
    return p.returncode, [json.loads(line) for line in p.stdout.decode().splitlines()], p.stderr.decode()


def sha(data):
    return hashlib.sha256(data).hexdigest()


@check
def webclient_splits_ends_and_pipelines_requests_and_reads_the_replies():
    # The client names the server it talks to in its Host line; the port is known once the server listens.
    get = b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n"
    expected = {}

    def split_then_reply(conn, seen):
        while len(b"".join(seen["pieces"])) < len(expected["get"]):
            read_request(conn, seen)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b : c\r\n\r\nhello")
        conn.close()
    srv = OneShotServer(split_then_reply)
    expected["get"] = b"GET /x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % srv.port
    rc, lines, err = webclient(["--get", "/x", "--send-split", "7", "--pause", "400"], srv.port)
    srv.finish()
    eq(rc, 0, err)
    eq(srv.seen[0]["pieces"][:2], [expected["get"][:7], expected["get"][7:]], "two writes split at byte 7")
    eq(lines, [{"status": "HTTP/1.1 200 OK", "headers": [["Content-Length", "5"], ["X-A", "b : c"]], "length": 5,
                "sha256": sha(b"hello"), "fin": True},
               {"total_bytes": 55, "fin": True, "reset": False, "replies": 1, "timed_out": False}], "reply")

    body = b"w=password&p=secret"

    def answer_after_fin(conn, seen):
        read_request(conn, seen, total=1 << 20)
        conn.sendall(b"HTTP/1.0 200 OK\n\n" + bytes(range(256)))
        conn.close()
    srv = OneShotServer(answer_after_fin)
    rc, lines, err = webclient(["--post", body.decode(), "--no-length"], srv.port)
    srv.finish()
    eq((rc, srv.seen[0]["fin"], b"".join(srv.seen[0]["pieces"])),
       (0, True, b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % srv.port + body),
       "a body without length, ended by the half-close")
    eq((lines[0]["status"], lines[0]["headers"], lines[0]["length"], lines[0]["sha256"]),
       ("HTTP/1.0 200 OK", [], 256, sha(bytes(range(256)))), "a body up to the FIN, header ended by LF LF")

    def two_replies(conn, seen):
        read_request(conn, seen, total=3 * len(get))
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nonecontent-length: 2\r\n\r\nzz"
                     .replace(b"onecontent", b"oneHTTP/1.1 404 Not Found\r\ncontent"))
        conn.close()
    srv = OneShotServer(two_replies)
    rc, lines, err = webclient(["--request", "GET /x HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n", "--pipeline", "3"],
                               srv.port)
    srv.finish()
    eq(b"".join(srv.seen[0]["pieces"]), get * 3, "three requests in one stream")
    eq([(r.get("status"), r.get("length"), r.get("fin")) for r in lines[:-1]],
       [("HTTP/1.1 200 OK", 3, False), ("HTTP/1.1 404 Not Found", 2, True)], "two replies, the FIN after the last")
    eq(lines[-1]["replies"], 2, "replies counted")

    def short_body_then_silence(conn, seen):
        read_request(conn, seen)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd")
        read_request(conn, {"pieces": [], "fin": False}, total=1 << 20)  # until the client gives up and closes
        conn.close()
    srv = OneShotServer(short_body_then_silence)
    with tempfile.TemporaryDirectory() as d:
        raw = os.path.join(d, "raw")
        rc, lines, err = webclient(["--request", "GET /\\x00 HTTP/1.1\\r\\n\\r\\n", "--timeout", "1", "--raw-out", raw],
                                   srv.port)
        with open(raw, "rb") as f:
            eq(f.read(), b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", "raw bytes written")
    srv.finish()
    eq(b"".join(srv.seen[0]["pieces"]), b"GET /\x00 HTTP/1.1\r\n\r\n", "escapes decoded")
    eq((rc, lines[0]["truncated"], lines[0]["length"], lines[-1]["timed_out"], lines[-1]["fin"]),
       (4, True, 4, True, False), "a short body and no FIN: exit 4")


@check
def webclient_floods_and_holds_connections():
    def close_early(conn, seen):
        read_request(conn, seen, total=4096)
        conn.close()  # closing with unread bytes resets the connection
    srv = OneShotServer(close_early)
    rc, lines, err = webclient(["--get", "/", "--flood", str(64 << 20), "--timeout", "20"], srv.port)
    srv.finish()
    eq(rc, 0, err)
    eq((lines[0]["sent"] < 64 << 20, lines[0]["closed_by_peer"] or lines[0]["reset"]), (True, True),
       "the flood stops when the server goes: %s" % lines[0])

    closed = threading.Event()
    lock = threading.Lock()
    counts = {"accepted": 0, "closed": 0}

    def close_two(conn, seen):
        with lock:
            counts["accepted"] += 1
            mine = counts["accepted"]
        if mine <= 2:
            read_request(conn, seen, until=b"HT")
            conn.close()
            with lock:
                counts["closed"] += 1
                if counts["closed"] == 2:
                    closed.set()
        else:
            read_request(conn, seen, total=1 << 20)  # held until the client closes it
            conn.close()
    srv = OneShotServer(close_two, connections=3)
    p = subprocess.Popen([sys.executable, script("webclient.py"), "--to", "127.0.0.1:%d" % srv.port, "--connections",
                          "3", "--hold", "--request", "GET / HT"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    eq(json.loads(p.stdout.readline()), {"open": 3}, "three open")
    eq(closed.wait(20), True, "the server closed two")
    out, _ = p.communicate(b"", timeout=30)
    got = json.loads(out)
    eq((got["held"], got["closed_by_server"] + got["reset"], got["still_open"]), (3, 2, 1), "two closed, one held")
    srv.finish()


@check
def webclient_reads_a_file_from_a_real_http_server():
    with tempfile.TemporaryDirectory() as d:
        data = os.urandom(300000)
        with open(os.path.join(d, "f.bin"), "wb") as f:
            f.write(data)
        port = free_port()
        server = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", str(port),
                                   "--directory", d], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
            rc, lines, err = webclient(["--get", "/f.bin", "--send-split", "3", "--pause", "50"], port)
            eq((rc, lines[0]["status"], lines[0]["length"], lines[0]["sha256"], lines[0]["fin"]),
               (0, "HTTP/1.0 200 OK", len(data), sha(data), True), "the file whole")
            eq(dict(lines[0]["headers"])["Content-Length"], str(len(data)), "its length header")
        finally:
            server.terminate()
            server.wait(10)


# --- the HTTP file source ---------------------------------------------------------------------------------

class HttpSource:
    """httpsource.py serve on a free port; a context manager giving the port and the request log."""

    def __init__(self, path, args):
        self.proc = start_peer("httpsource.py", ["serve", "--file", path] + args)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        first = json.loads(self.proc.stdout.readline() or b"{}") if ready else {}
        eq(first.get("event"), "listening", "httpsource started: %s" % first)
        self.port = first["port"]

    def requests(self):
        self.proc.terminate()
        out, _ = self.proc.communicate(timeout=10)
        return [json.loads(line) for line in out.decode().splitlines()]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate(timeout=10)


def range_get(first, last, path="/file"):
    return "GET http://127.0.0.1%s HTTP/1.0\\r\\nAccept: */*\\r\\nRange: bytes=%s-%s\\r\\nConnection: Keep-Alive" \
           "\\r\\n\\r\\n" % (path, first, last)


def header_lines(raw):
    """The header lines of the first answer in raw bytes (after any leading empty line), line ends dropped."""
    text = raw.decode("latin-1").lstrip("\r\n")
    return text[:text.index("\r\n\r\n")].split("\r\n")


@check
def httpsource_answers_ranges_in_every_shape_asked():
    data = os.urandom(1000)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "file")
        with open(path, "wb") as f:
            f.write(data)
        raw_path = os.path.join(d, "raw")

        def fetch(args, requests, timeout=20):
            """Two pipelined copies of each request text; the replies, the raw bytes and the server's log."""
            with HttpSource(path, args) as src:
                rc, lines, err = webclient(["--request", "".join(r * 2 for r in requests), "--timeout",
                                            str(timeout), "--raw-out", raw_path], src.port)
                log = [e for e in src.requests() if e["event"] == "request"]
            with open(raw_path, "rb") as f:
                return [r for r in lines[:-1]], f.read(), log

        cr = "Content-Range"
        cases = [  # (mode, status line, Content-Range, body)
            ("normal", "HTTP/1.1 206 Partial Content", "bytes 0-19/1000", data[:20]),
            ("version20", "HTTP/2.0 206 Partial Content", "bytes 0-19/1000", data[:20]),
            ("status404", "HTTP/1.1 404 Not Found", None, b"not here\n"),
            ("range-total-wrong", "HTTP/1.1 206 Partial Content", "bytes 0-19/999", data[:20]),
            ("range-spaces", "HTTP/1.1 206 Partial Content", "bytes 0 - 19 / 1000", data[:20]),
            ("no-content-range", "HTTP/1.1 206 Partial Content", None, data[:20]),
            ("zero-body", "HTTP/1.1 206 Partial Content", "bytes 0-19/1000", b""),
            ("outside-range", "HTTP/1.1 206 Partial Content", "bytes 20-39/1000", data[20:40]),
            ("range-past-end", "HTTP/1.1 206 Partial Content", "bytes 1000-1019/1000", data[:20]),
            ("crlf-split", "HTTP/1.1 206 Partial Content", "bytes 0-19/1000", data[:20]),
            ("body-with-header", "HTTP/1.1 206 Partial Content", "bytes 0-19/1000", data[:20]),
        ]
        for mode, status, content_range, body in cases:
            replies, raw, log = fetch(["--mode", mode, "--max-requests", "2", "--pause", "50"], [range_get(0, 19)])
            for r in replies:
                eq((r["status"], dict(r["headers"]).get(cr), r["length"], r["sha256"]),
                   (status, content_range, len(body), sha(body)), mode)
            eq((len(replies), [e["connection"] for e in log], [e["range"] for e in log]),
               (2, [1, 1], ["bytes=0-19"] * 2), "%s: two answers on one kept-alive connection" % mode)
        moves = [  # (asked range, range sent, moved)
            ((980, 999), (960, 979), True), ((0, 599), (1, 600), True), ((400, 999), (399, 998), True),
            ((0, 999), (0, 999), False)]
        for asked, sent, moved in moves:
            replies, raw, log = fetch(["--mode", "outside-range", "--max-requests", "2"], [range_get(*asked)])
            eq((dict(replies[0]["headers"])[cr], replies[0]["sha256"], log[0]["moved"]),
               ("bytes %d-%d/1000" % sent, sha(data[sent[0]:sent[1] + 1]), moved), "outside %d-%d" % asked)
        # More bytes than the header announces, in the write that ends the body: the file's next bytes, then
        # filler where it ends.
        longer = [  # (range, arguments, bytes after the body, length of the last write)
            (0, 19, ["--chunk", "8"], data[20:1000] + b"\xaa" * 20, 4 + 1000),
            (990, 999, ["--extra", "5"], b"\xaa" * 5, 10 + 5)]
        for first, last, args, extra, last_write in longer:
            with HttpSource(path, ["--mode", "body-longer", "--max-requests", "1"] + args) as src:
                webclient(["--request", range_get(first, last), "--raw-out", raw_path], src.port)
                log = [e for e in src.requests() if e["event"] == "request"]
            with open(raw_path, "rb") as f:
                raw = f.read()
            body = raw[raw.index(b"\r\n\r\n") + 4:]
            eq((body, log[0]["extra"], log[0]["writes"][-1]), (data[first:last + 1] + extra, len(extra), last_write),
               "body-longer %d-%d" % (first, last))
            eq("Content-Length: %d\r\n" % (last + 1 - first) in raw.decode("latin-1"), True, "the asked length")

        # how the writes are cut
        replies, raw, log = fetch(["--mode", "crlf-split", "--max-requests", "1", "--pause", "50"], [range_get(0, 19)])
        eq((log[0]["writes"][1], raw[:log[0]["writes"][0]]), (None, b"HTTP/1.1 206 Partial Content\r"),
           "the first write ends with the status line's CR")
        replies, raw, log = fetch(["--mode", "body-with-header", "--max-requests", "1", "--pause", "50"],
                                  [range_get(0, 19)])
        eq((log[0]["writes"][1:], raw[log[0]["writes"][0] - 16:log[0]["writes"][0]]), ([None, 4], data[:16]),
           "header and 16 body bytes in one write, the rest after a pause")
        replies, raw, log = fetch(["--chunk", "7", "--max-requests", "1"], [range_get(0, 19)])
        eq(log[0]["writes"][1:], [7, 7, 6], "--chunk 7")
        for mode, pause in (("long-line-split", True), ("long-line-whole", False)):
            replies, raw, log = fetch(["--mode", mode, "--max-requests", "1", "--pause", "50"], [range_get(0, 19)])
            long = [line for line in header_lines(raw) if line.startswith("X-Long")]
            eq((len(long), len(long[0]), replies[0]["sha256"]), (1, 1025, sha(data[:20])), mode)
            if pause:
                eq((log[0]["writes"][1], raw[log[0]["writes"][0] - 1025:log[0]["writes"][0]]),
                   (None, long[0].encode()), "the line's 1025 bytes end the first write")
            else:
                eq(None in log[0]["writes"], False, "one write")
        for mode, total in (("headers-2048", 2048), ("headers-2049", 2049)):
            replies, raw, log = fetch(["--mode", mode, "--max-requests", "1"], [range_get(0, 19)])
            lines = header_lines(raw)
            eq((sum(len(line) for line in lines), max(len(line) for line in lines) <= 1024, replies[0]["length"]),
               (total, True, 20), mode)
        replies, raw, log = fetch(["--mode", "status-line-only", "--max-requests", "1"], [range_get(0, 19)])
        eq(raw, b"HTTP/1.1 206 Partial Content\r\n\r\n", "status line only")
        replies, raw, log = fetch(["--mode", "empty-first-line", "--max-requests", "1"], [range_get(0, 19)])
        eq((raw[:4], replies[0]["status"], replies[0]["headers"][0]),
           (b"\r\nHT", "", ["HTTP/1.1 206 Partial Content", ""]),
           "an empty line first: the client reads an empty status line")

        # redirections
        replies, raw, log = fetch(["--mode", "redirect-loop", "--max-requests", "3"], [range_get(0, 9, "/a")] * 2)
        eq([(r["status"], dict(r["headers"])["Location"]) for r in replies],
           [("HTTP/1.1 302 Found", "http://127.0.0.1/a")] * 3, "a loop")
        eq([e["redirects"] for e in log], [1, 2, 3], "redirections counted")
        with HttpSource(path, ["--mode", "redirect-once", "--max-requests", "3"]) as src:
            rc, lines, err = webclient(["--request", range_get(0, 9) * 3], src.port)
            log = [e for e in src.requests() if e["event"] == "request"]
            eq([(r["status"], dict(r["headers"]).get("Location")) for r in lines[:-1]],
               [("HTTP/1.1 302 Found", "http://127.0.0.1:%d/file" % src.port)] +
               [("HTTP/1.1 206 Partial Content", None)] * 2, "one redirection, then data")
        with HttpSource(path, ["--mode", "redirect-https", "--max-requests", "1"]) as src:
            rc, lines, err = webclient(["--request", range_get(0, 9)], src.port)
            eq(dict(lines[0]["headers"])["Location"], "https://127.0.0.1:%d/file" % src.port, "to HTTPS")
            src.requests()
        for mode, location in (("redirect-once", "http://127.0.0.2:1/file"), ("redirect-loop", "ftp://127.0.0.1/x")):
            replies, raw, log = fetch(["--mode", mode, "--location", location, "--max-requests", "1"],
                                      [range_get(0, 9)])
            eq((replies[0]["status"], dict(replies[0]["headers"])["Location"]), ("HTTP/1.1 302 Found", location),
               "%s --location" % mode)

        # ranges asked in other ways, and a real client
        replies, raw, log = fetch(["--max-requests", "2"], ["GET /file HTTP/1.1\\r\\nRange: bytes=990-\\r\\n\\r\\n"])
        eq((dict(replies[0]["headers"])[cr], replies[0]["sha256"]), ("bytes 990-999/1000", sha(data[990:])),
           "an open range")
        replies, raw, log = fetch(["--max-requests", "2"], ["GET /file HTTP/1.1\\r\\n\\r\\n"])
        eq((replies[0]["status"], replies[0]["sha256"], log[0]["range"]), ("HTTP/1.1 200 OK", sha(data), None),
           "no range: the whole file")
        replies, raw, log = fetch(["--max-requests", "2"],
                                  ["GET /file HTTP/1.1\\r\\nRange: bytes=1000-1001\\r\\n\\r\\n"])
        eq((replies[0]["status"], dict(replies[0]["headers"])[cr]), ("HTTP/1.1 416 Range Not Satisfiable",
                                                                     "bytes */1000"), "past the end")
        with HttpSource(path, ["--max-requests", "2"]) as src:
            url = "http://127.0.0.1:%d/file" % src.port
            p = subprocess.run(["curl", "-sS", "-r", "100-149", url, "--next", "-sS", "-r", "0-9", url],
                               capture_output=True, timeout=30)
            log = [e for e in src.requests() if e["event"] == "request"]
        eq((p.returncode, p.stdout), (0, data[100:150] + data[:10]), "curl: two ranges, %s" % p.stderr)
        eq(([e["range"] for e in log], len({e["connection"] for e in log})), (["bytes=100-149", "bytes=0-9"], 1),
           "curl kept the connection")



# --- the mobile remote-control client -------------------------------------------------------------------

def mobile_answer(body, content_type="application/octet-stream"):
    return (b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (content_type.encode(), len(body))) + body


def mobile_requests(data):
    """The complete requests at the front of data: [(request head, body)] split by Content-Length."""
    found = []
    while b"\r\n\r\n" in data:
        head, _, rest = data.partition(b"\r\n\r\n")
        lengths = [line.split(b":", 1)[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length")]
        n = int(lengths[0]) if lengths else len(rest)
        if len(rest) < n:
            break
        found.append((head.decode("latin-1"), rest[:n]))
        data = rest[n:]
    return found


class MobileServer(OneShotServer):
    """Serves one scripted connection after another: each script is (requests to read, [bytes to send or a
    pause in seconds, None for a pause of 3 s]); the requests read are kept in `requests`, one list per
    connection. After the script the server shuts its sending side, as the real one does after an answer, and
    reads until the client closes."""

    def __init__(self, scripts):
        self.scripts = list(scripts)
        self.requests = []

        def serve(conn, seen):
            wanted, writes = self.scripts.pop(0)
            data, got = b"", []
            self.requests.append(got)
            deadline = time.monotonic() + 10
            while len(mobile_requests(data)) < wanted and time.monotonic() < deadline:
                conn.settimeout(max(0.05, deadline - time.monotonic()))
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                seen["pieces"].append(chunk)
                data += chunk
            got += mobile_requests(data)
            for step in writes:
                if step is None:
                    time.sleep(3)
                elif isinstance(step, float):
                    time.sleep(step)
                else:
                    conn.sendall(step)
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(10)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            conn.close()

        super().__init__(serve, len(self.scripts))


def phone(args, port, state=None, timeout=60):
    cmd = [sys.executable, script("phone.py"), "--to", "127.0.0.1:%d" % port]
    if state:
        cmd += ["--state", state]
    p = subprocess.run(cmd + args, capture_output=True, timeout=timeout)
    lines = [json.loads(line) for line in p.stdout.decode().splitlines()]
    return p.returncode, lines, p.stderr.decode()


def png(width, height, colour, depth, rows, palette=None):
    """A PNG laid out by hand: the rows are given already filtered (filter byte first)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", bytes(sum(palette, [])))
    return out + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")


MOBILE_STATUS = (struct.pack("<HHHHBBIHBI", 12, 1024, 34, 2048, 3, 1, 77, 5, 2, 1000) + b"\x03abc"
                 + struct.pack("<BI", 2, 5000))
MOBILE_STATUS_FIELDS = {"upload_rate": 12, "upload_capacity": 1024, "download_rate": 34, "download_capacity": 2048,
                        "ready_downloads": 3, "paused_downloads": 1, "downloaded_mb": 77, "avg_download_rate": 5,
                        "server_state": 2, "server_users": 1000, "server_name": "abc", "kad_state": 2,
                        "kad_users": 5000}
MOBILE_INFO = struct.pack("<QQQHHHBH", 20000000, 100, 50, 7, 4, 1, 4, 3) + b"\x00\x01\x02"
MOBILE_INFO_FIELDS = {"size": 20000000, "transferred": 100, "completed": 50, "download_rate": 7, "sources": 4,
                      "transferring_sources": 1, "priority": 4, "parts": 3, "part_status": [0, 1, 2]}
MOBILE_LIST = (b"\x02\x03all\x05m\xe9dia\x02" + b"\x02\x05a.iso\x01\x01" + MOBILE_INFO + b"\x00\x05b.iso\x00\x00")
MOBILE_LIST_FIELDS = {"categories": ["all", "m\u00e9dia"], "downloads": [
    {"index": 0, "state": 2, "name": "a.iso", "category": 1, "info": MOBILE_INFO_FIELDS},
    {"index": 1, "state": 0, "name": "b.iso", "category": 0, "info": None}]}


@check
def phone_lays_out_each_request_and_decodes_each_answer():
    # a 4 x 5 grey picture, one filter type a row; the stored bytes are the pixels minus each filter's guess
    # (row 4: Paeth guesses up, up, the upper left and left; row 3: the halved sum of left and up)
    pixels = [[10, 20, 30, 40], [15, 25, 5, 5], [20, 40, 60, 70], [30, 50, 70, 70], [35, 25, 60, 65]]
    stored = [b"\x00" + bytes([10, 20, 30, 40]), b"\x01" + bytes([15, 10, 236, 0]), b"\x02" + bytes([5, 15, 55, 65]),
              b"\x03" + bytes([20, 15, 15, 0]), b"\x04" + bytes([5, 231, 10, 5])]
    grey = png(4, 5, 0, 8, stored)
    spam = "x" * 300
    sid = b"\x34\x12"
    cases = [  # (arguments, body the server must read, answer body, fields of the decoded answer)
        (["login", "--password", "s\u00e9cret"], b"\x01\x00\x00\x9b\x06s\xe9cret\x00\xff\x00\xff\x00\x00",
         b"\x02\x01" + sid + b"\x04nick\x0a\x00\x00\x00\x06" + MOBILE_STATUS,
         {"answer": 2, "name": "login", "result": 1, "session": 0x1234, "nick": "nick", "upload_limit": 10,
          "download_limit": 0, "status_opcode": 6, "status": MOBILE_STATUS_FIELDS}),
        (["status"], b"\x05" + sid, b"\x06" + MOBILE_STATUS, {"answer": 6, "status": MOBILE_STATUS_FIELDS}),
        (["downloads"], b"\x07" + sid, b"\x08" + MOBILE_LIST, dict(answer=8, **MOBILE_LIST_FIELDS)),
        (["command", "--index", "1", "--cmd", "pause"], b"\x09" + sid + b"\x03\x01", b"\x10\x08" + MOBILE_LIST,
         dict(answer=16, list_opcode=8, **MOBILE_LIST_FIELDS)),
        (["details", "--index", "0"], b"\x11" + sid + b"\x00", b"\x12" + MOBILE_INFO,
         {"answer": 18, "info": MOBILE_INFO_FIELDS}),
        (["program", "--cmd", "shutdown"], b"\x13" + sid + b"\x02", b"\x14", {"answer": 20}),
        (["search", "--text", "ab", "--type", "video"], b"\x15" + sid + b"\x02ab\x05",
         b"\x16\x01\x02\x03one\x09\x00" + struct.pack("<Q", 5 << 32) + b"\x03two\x02\x00" + struct.pack("<Q", 7),
         {"answer": 22, "result": 1, "results": [{"index": 0, "name": "one", "sources": 9, "size": 5 << 32},
                                                  {"index": 1, "name": "two", "sources": 2, "size": 7}]}),
        (["search", "--text", spam], b"\x15" + sid + b"\xff" + b"x" * 255 + b"\x00", b"\x16\x03",
         {"answer": 22, "result": 3}),
        (["get", "--index", "1"], b"\x17" + sid + b"\x01", b"\x18\x01", {"answer": 24, "queued": 1}),
        (["preview", "--list", "finished", "--index", "0", "--width", "100", "--step", "2"],
         b"\x19" + sid + b"\x02\x00\x64\x00\x02", b"\x20\x01" + struct.pack("<I", len(grey)) + grey,
         {"answer": 32, "has_image": 1, "length": len(grey),
          "png": {"width": 4, "height": 5, "bit_depth": 8, "colour_type": 0, "palette": None,
                  "inflated": 25, "pixels_sha256": sha(bytes(sum(pixels, [])))}}),
        (["preview", "--index", "3"], b"\x19" + sid + b"\x01\x03\x8c\x00\x00", b"\x20\x00",
         {"answer": 32, "has_image": 0}),
        (["finished"], b"\x21" + sid, b"\x22\x00\x02\xff\x03x.a\x00\xff\x00\x02",
         {"answer": 34, "categories": [], "finished": [{"index": 0, "marker": 255, "name": "x.a", "category": 0},
                                                       {"index": 1, "marker": 255, "name": "", "category": 2}]}),
        (["limits", "--up", "10", "--down", "0"], b"\x23" + sid + b"\x0a\x00\x00\x00", b"\x24\x0a\x00\x00\x00",
         {"answer": 36, "upload_limit": 10, "download_limit": 0}),
        (["stats", "--points", "2"], b"\x25" + sid + b"\x02\x00",
         b"\x26\x78\x00\x02\x00" + struct.pack("<IIHIIH", 1024, 2048, 3, 0, 4096, 0),
         {"answer": 38, "span": 120, "points": [{"up": 1024, "down": 2048, "connections": 3},
                                                {"up": 0, "down": 4096, "connections": 0}]}),
        (["raw", "--op", "37", "--payload", "01"], b"\x25" + sid + b"\x01", b"\x04",
         {"answer": 4, "opcode": 4, "hex": "04"}),
        (["raw", "--hex", "05"], b"\x05", b"\x03", {"answer": 3, "name": "session error"}),
        (["status", "--session", "7"], b"\x05\x07\x00", b"\x06" + MOBILE_STATUS[:5],
         {"answer": 6, "malformed": "download_rate at byte 5 needs 2 bytes, 1 left"}),
        (["program", "--cmd", "connect"], b"\x13" + sid + b"\x03", b"\x14\x00\x00", {"answer": 20, "trailing": 2}),
    ]
    # the delayed search answer comes as the head lines first and the length line with the body later
    scripts = []
    for args, _, answer, _ in cases:
        if args[0] == "search" and answer[1] == 1:
            head = b"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Type: application/octet-stream\r\n"
            scripts.append((1, [head, 0.3, b"Content-Length: %d\r\n\r\n" % len(answer) + answer]))
        else:
            scripts.append((1, [mobile_answer(answer)]))
    srv = MobileServer(scripts)
    with tempfile.TemporaryDirectory() as d:
        state, picture = os.path.join(d, "session.json"), os.path.join(d, "p.png")
        for args, body, answer, fields in cases:
            if args[0] == "preview":
                args = args + ["--out", picture]
            rc, lines, err = phone(args, srv.port, state)
            got = srv.requests[-1]
            bad = "malformed" in fields or "trailing" in fields
            eq((rc, len(got), got[0][1]), (2 if bad else 0, 1, body), "%s: the request body" % args)
            eq(got[0][0].split("\r\n")[0], "POST / HTTP/1.1", "%s: the request line" % args)
            eq({k: lines[0].get(k) for k in fields}, fields, "%s: the answer" % args)
            eq((lines[0]["http"]["length"], lines[-1]["event"], lines[-1]["answers"]), (len(answer), "end", 1),
               "%s: the end line" % args)
            if "png" in fields:
                with open(picture, "rb") as f:
                    eq(f.read(), grey, "the picture written to --out")
        with open(state) as f:
            eq(json.load(f), {"to": "127.0.0.1:%d" % srv.port, "session": 0x1234}, "the session file")
    srv.finish()


@check
def phone_decodes_pictures_and_refuses_broken_ones():
    palette = [[0, 0, 0], [255, 0, 0], [0, 255, 0]]
    cases = [  # (picture, decoded fields or the error's text)
        (png(3, 1, 3, 4, [b"\x00\x12\x00"], palette),
         {"width": 3, "height": 1, "bit_depth": 4, "colour_type": 3, "palette": palette}),
        (png(2, 1, 2, 8, [b"\x01\x01\x02\x03\x01\x01\x01"]),
         {"width": 2, "height": 1, "colour_type": 2, "pixels_sha256": sha(bytes([1, 2, 3, 2, 3, 4]))}),
        (png(2, 1, 0, 8, [b"\x05\x00\x00"]), "row 0 has filter type 5"),
        (png(2, 2, 0, 8, [b"\x00\x00\x00"]), "pixel data ends in row 1"),
        (png(2, 1, 0, 8, [b"\x00\x00\x00\x00"]), "1 bytes after the pixel rows"),
        (png(2, 1, 0, 8, [b"\x00\x00\x00"])[:-1], "cut"),
        (png(2, 1, 0, 8, [b"\x00\x00\x00"]).replace(b"IEND", b"IENX"), "wrong CRC"),
        (b"GIF89a", "no PNG signature"),
    ]
    scripts = [(1, [mobile_answer(b"\x20\x01" + struct.pack("<I", len(p)) + p)]) for p, _ in cases]
    srv = MobileServer(scripts)
    for picture, want in cases:
        rc, lines, err = phone(["preview", "--index", "0"], srv.port)
        if isinstance(want, dict):
            eq({k: lines[0]["png"][k] for k in want}, want, "decoded")
        else:
            eq(want in lines[0].get("png_error", ""), True, "%r in %r" % (want, lines[0]))
    srv.finish()


@check
def phone_sends_the_transport_cases_and_reads_what_comes():
    status = mobile_answer(b"\x06" + MOBILE_STATUS)
    cases = [  # (arguments, script, what the server read: [(request line, body)], fields of the end line)
        (["status", "--method", "GET", "--answers", "0", "--timeout", "1"], (1, [None]),
         [("GET / HTTP/1.1", b"\x05\x00\x00")], {"answers": 0, "fin": False, "timed_out": True}),
        (["status", "--split", "20", "--pause", "1000"], (1, [status]),
         [("POST / HTTP/1.1", b"\x05\x00\x00")], {"answers": 1, "timed_out": False}),
        (["status", "--repeat", "2"], (2, [status + status]),
         [("POST / HTTP/1.1", b"\x05\x00\x00")] * 2, {"answers": 2, "timed_out": False}),
        (["status", "--until-close"], (1, [status, 0.2]), [("POST / HTTP/1.1", b"\x05\x00\x00")],
         {"answers": 1, "fin": True, "timed_out": False}),
        (["raw", "--hex", "0500", "--no-length"], (1, [status]), [("POST / HTTP/1.1", b"\x05\x00")], {"answers": 1}),
        (["raw", "--hex", "05", "--content-length", "3"], (0, [b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n\x06"]),
         [], {"answers": 1, "fin": True}),
        (["status", "--timeout", "1"], (1, [None]), [("POST / HTTP/1.1", b"\x05\x00\x00")],
         {"answers": 0, "timed_out": True}),
    ]
    srv = MobileServer([script for _, script, _, _ in cases])
    for args, _, want_requests, want_end in cases:
        rc, lines, err = phone(args, srv.port)
        got = [(head.split("\r\n")[0], body) for head, body in srv.requests[-1]]
        eq(got, want_requests, "%s: what the server read" % args)
        eq({k: lines[-1].get(k) for k in want_end}, want_end, "%s: the end line %r" % (args, lines[-1]))
        want_rc = 4 if want_end.get("timed_out") and "--answers" not in args else 2 if "--content-length" in args else 0
        eq(rc, want_rc, "%s: exit code" % args)
        if not want_end["answers"]:
            eq(lines[-2], {"event": "answer", "answer": None, "opcode": None}, "%s: no answer" % args)
        if "--split" in args:
            eq(len(srv.seen[-1]["pieces"]) >= 2 and len(srv.seen[-1]["pieces"][0]) == 20, True, "two writes")
        if "--content-length" in args:
            eq((lines[0]["http"].get("truncated"), "malformed" in lines[0]), (True, True), "a body cut by the FIN")
        if "--no-length" in args:
            eq("content-length" in srv.requests[-1][0][0].lower(), False, "no length line")
    srv.finish()

    # --name asks for the list first and sends the index of that name
    srv = MobileServer([(1, [mobile_answer(b"\x08" + MOBILE_LIST)]), (1, [mobile_answer(b"\x10\x08" + MOBILE_LIST)]),
                        (1, [mobile_answer(b"\x08" + MOBILE_LIST)])])
    rc, lines, err = phone(["command", "--name", "b.iso", "--cmd", "cancel", "--session", "9"], srv.port)
    eq([r[0][1] for r in srv.requests], [b"\x07\x09\x00", b"\x09\x09\x00\x01\x01"], "list, then the command")
    eq([(x["event"], x.get("index"), x.get("answer")) for x in lines],
       [("answer", None, 8), ("lookup", 1, None), ("answer", None, 16), ("end", None, None)],
       "the lines")
    rc, lines, err = phone(["details", "--name", "c.iso"], srv.port)
    eq((rc, lines[-2]), (4, {"event": "lookup", "name": "c.iso", "index": None}), "a name not in the list")
    srv.finish()



# --- the chat and captcha peer ----------------------------------------------------------------------------

def chat_lines(text):
    return [json.loads(line) for line in text.decode().splitlines()]


def chat_run(args, timeout=60):
    p = subprocess.run([sys.executable, script("chat_peer.py")] + args, capture_output=True, timeout=timeout)
    return p.returncode, chat_lines(p.stdout), p.stderr.decode()


def chat_pair(listen_args, connect_args):
    with tempfile.TemporaryDirectory() as d:
        port_file = os.path.join(d, "port")
        lp = start_peer("chat_peer.py", ["listen", "--port-file", port_file, "--linger", "0.3"] + listen_args)
        bound = wait_port_file(port_file, lp)
        crc, clines, cerr = chat_run(["connect", "--to", "127.0.0.1:%d" % bound, "--linger", "0.3"] + connect_args)
        lout, lerr = lp.communicate(timeout=60)
        return (lp.returncode, chat_lines(lout), lerr.decode()), (crc, clines, cerr)


def events(lines, kind):
    return [e for e in lines if e["event"] == kind]


# A 10 x 3 picture of 1 bit laid out by hand: rows bottom first, each padded to 4 bytes; top row 1000000001,
# middle 0110000000, bottom 1111111111; palette white, black.
SMALL_BMP = (b"BM" + struct.pack("<IHHI", 74, 0, 0, 62)
             + struct.pack("<IiiHHIIiiII", 40, 10, 3, 1, 1, 0, 12, 0, 0, 2, 0) + b"\xff\xff\xff\x00\x00\x00\x00\x00"
             + b"\xff\xc0\x00\x00" + b"\x60\x00\x00\x00" + b"\x80\x40\x00\x00")


@check
def chat_peer_decodes_captcha_pictures_by_their_layout():
    top_down = SMALL_BMP[:22] + struct.pack("<i", -3) + SMALL_BMP[26:62] + SMALL_BMP[70:] + SMALL_BMP[66:70] + \
        SMALL_BMP[62:66]
    four = (b"BM" + struct.pack("<IHHI", 14 + 40 + 64 + 8, 0, 0, 14 + 40 + 64)
            + struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 4, 0, 8, 0, 0, 0, 0)
            + b"".join(bytes([i, i, i, 0]) for i in range(16)) + b"\x10\x30\x00\x00" + b"\xab\xc0\x00\x00")
    true_colour = (b"BM" + struct.pack("<IHHI", 14 + 40 + 8, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0,
                                                                                     8, 0, 0, 0, 0)
                   + b"\x00\x00\x00\x10\x20\x30\x00\x00")
    cases = [  # (file bytes, expected fields or the error's text)
        (SMALL_BMP, {"width": 10, "height": 3, "depth": 1, "palette": [[255, 255, 255], [0, 0, 0]], "black": 14,
                     "rows": ["1000000001", "0110000000", "1111111111"], "deviations": [], "top_down": False}),
        (top_down, {"rows": ["1000000001", "0110000000", "1111111111"], "top_down": True}),
        (four, {"width": 3, "depth": 4, "rows": ["abc", "103"], "black": 1}),
        (true_colour, {"rows": ["000000302010"], "black": 1, "palette": []}),
        (SMALL_BMP[:2] + struct.pack("<I", 80) + SMALL_BMP[6:] + b"\x00" * 6,
         {"deviations": ["6 bytes after the pixel rows"], "file_size_field": 80}),
        (SMALL_BMP[:2] + struct.pack("<I", 99) + SMALL_BMP[6:],
         {"deviations": ["file size field 99, the file has 74 bytes"]}),
        (SMALL_BMP[:-1], "pixel rows need 12 bytes from offset 62, the file has 73"),
        (SMALL_BMP[:30] + struct.pack("<I", 1) + SMALL_BMP[34:], "compression 1 (only uncompressed pictures are read)"),
        (SMALL_BMP[:46] + struct.pack("<I", 300) + SMALL_BMP[50:], "palette of 300 entries runs past the end"),
        (b"GIF89a" + SMALL_BMP[6:], "no BMP signature"),
    ]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "c.bmp")
        for data, want in cases:
            with open(path, "wb") as f:
                f.write(data)
            rc, lines, err = chat_run(["decode-captcha", path])
            if isinstance(want, dict):
                eq((rc, {k: lines[0].get(k) for k in want}), (0, want), "decoded")
            else:
                eq((rc, lines[0]), (2, {"error": want}), "refused")
        # what make-captcha lays out reads back: the captcha's size and palette, a frame, every depth
        for size, depth, pad, length in (("86x32", 1, 0, 446), ("11x11", 4, 0, 14 + 40 + 64 + 88), ("5x2", 8, 0, 1094),
                                         ("3x1", 24, 0, 66), ("86x50", 1, 4096, 4096)):
            rc, lines, err = chat_run(["make-captcha", "--size", size, "--depth", str(depth), "--pad", str(pad),
                                       "--out", path])
            rc, lines, err = chat_run(["decode-captcha", path])
            wd, ht = (int(v) for v in size.split("x"))
            pic = lines[0]
            eq((pic["file_size"], pic["width"], pic["height"], pic["depth"], pic["rows"][0][0], pic["rows"][-1][-1]),
               (length, wd, ht, depth, {1: "1", 4: "f", 8: "f", 24: "0"}[depth], {1: "1", 4: "f", 8: "f",
                                                                                24: "0"}[depth]), size)
            if depth == 1:
                eq(pic["palette"], [[255, 255, 255], [0, 0, 0]], "white, then black")


@check
def chat_peers_talk_solve_captchas_and_report_results():
    # one peer plays the client that guards its chat; the other answers the picture
    (lrc, lout, lerr), (crc, cout, cerr) = chat_pair(
        ["--do", "expect:message", "--do", "captcha:86x32,tags=2", "--do", "expect:message", "--do", "result:0",
         "--do", "say:gr\u00fc\u00df dich"],
        ["--do", "say:hello www.x.com", "--do", "expect:captcha", "--do", "say:ABCD and more", "--do",
         "expect:result", "--do", "expect:message"])
    eq((lrc, crc), (0, 0), "exit codes: %s %s" % (lerr, cerr))
    eq([(e["text"], e["encoding"]) for e in events(lout, "message")],
       [("hello www.x.com", "ascii"), ("ABCD and more", "ascii")], "what the guarding side read")
    cap = events(cout, "captcha")[0]
    eq(([t["value"] for t in cap["tags"]], cap["image_size"], cap["picture"]["width"], cap["picture"]["height"],
        cap["picture"]["depth"]), ([0, 1], 446, 86, 32, 1), "the captcha request")
    eq((events(cout, "result"), events(cout, "message")[0]["text"], events(cout, "message")[0]["encoding"]),
       ([{"event": "result", "result": 0}], "gr\u00fc\u00df dich", "utf8"), "the result and the message after it")
    eq((events(cout, "hello")[0]["captcha"], events(lout, "end")[0]["messages"], events(cout, "end")[0]["results"]),
       (1, 2, [0]), "hello bit and counts")

    # a peer without Unicode gets the local code page; answers come from --auto-answer, in order; a big picture
    (lrc, lout, lerr), (crc, cout, cerr) = chat_pair(
        ["--opt", "unicode=0", "--opt", "captcha=0", "--do", "expect:message", "--do", "captcha:86x50,pad=4096",
         "--do", "expect:message", "--do", "result:1", "--do", "captcha:20x20", "--do", "expect:message",
         "--do", "result:2"],
        ["--do", "say:caf\u00e9", "--auto-answer", "wrong", "--auto-answer", "still wrong", "--do", "expect:result",
         "--do", "expect:result"])
    eq((lrc, crc), (0, 0), "exit codes: %s %s" % (lerr, cerr))
    eq(events(cout, "hello")[0]["captcha"], 0, "the listener announced no captchas")
    eq([(e["text"], e["encoding"]) for e in events(lout, "message")],
       [("caf\u00e9", "cp1252"), ("wrong", "ascii"), ("still wrong", "ascii")], "cp1252 for a peer without Unicode")
    eq([(e["image_size"], e["picture"]["height"], e["picture"]["deviations"]) for e in events(cout, "captcha")],
       [(4096, 50, ["file size field 662, the file has 4096 bytes", "3434 bytes after the pixel rows"]),
        (14 + 40 + 8 + 80, 20, [])], "the two pictures")
    eq(events(cout, "end")[0]["results"], [1, 2], "both results")

    # an expected packet that never comes, and a peer that closes while we wait
    (lrc, lout, lerr), (crc, cout, cerr) = chat_pair(["--do", "sleep:200"],
                                                     ["--do", "expect:captcha", "--timeout", "5"])
    eq((crc, cout[-2]["event"]), (3, "closed"), "closed while expecting")
    (lrc, lout, lerr), (crc, cout, cerr) = chat_pair(["--do", "sleep:2500"],
                                                     ["--do", "expect:result", "--timeout", "1"])
    eq((crc, cout[-2]), (4, {"event": "timeout", "waiting_for": "result"}), "nothing in time")


@check
def chat_peer_sends_and_reads_the_packets_as_laid_out():
    """Against bytes laid out by hand: the peer's OP_MESSAGE, and a packed captcha request, a result and
    a message that the peer reads."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    got = {}

    def play():
        conn, _ = srv.accept()
        conn.settimeout(20)
        stream = w.PacketStream(conn)
        hello = stream.read(10)
        got["hello"] = hello[:2]
        body = w.hello_body(H, 0, 4662, w.hello_tags(name="guard", misc1=w.default_hello_options(unicode=0)[0]))
        conn.sendall(w.frame(0xE3, 0x4C, body))
        got["message"] = stream.read(10)
        packed = zlib.compress(b"\x00" + SMALL_BMP)
        conn.sendall(b"\xc5\x02\x00\x00\x00\x87\x01"  # a state byte without its challenge: shown, not fatal
                     + b"\xe3\x07\x00\x00\x00\x4e\x04\x00caf\xe9"
                     + b"\xd4" + struct.pack("<I", len(packed) + 1) + b"\xa5" + packed
                     + b"\xc5\x02\x00\x00\x00\xa6\x01")
        got["answer"] = stream.read(10)
        conn.sendall(b"\xe3\x05\x00\x00\x00\x4e\x04\x00ab")  # the length says 4, 2 bytes follow
        time.sleep(1)
        conn.close()

    t = threading.Thread(target=play, daemon=True)
    t.start()
    rc, lines, err = chat_run(["connect", "--to", "127.0.0.1:%d" % port, "--opt", "unicode=0", "--do",
                               "say:\u00e9t\u00e9", "--auto-answer", "AB12", "--do", "expect:result", "--do",
                               "sleep:3000"])
    t.join(20)
    srv.close()
    eq(got["hello"], (0xE3, 0x01), "an OP_HELLO first")
    eq(got["message"][:3], (0xE3, 0x4E, b"\x03\x00\xe9t\xe9"), "OP_MESSAGE in cp1252: the other side has no Unicode")
    eq(got["answer"][:3], (0xE3, 0x4E, b"\x04\x00AB12"), "the answer to the picture")
    eq([(e["event"], e.get("text") or e.get("result") or e.get("picture", {}).get("rows")) for e in lines[1:-1]],
       [("sent", "\u00e9t\u00e9"), ("packet", None), ("message", "caf\u00e9"),
        ("captcha", ["1000000001", "0110000000", "1111111111"]), ("sent", "AB12"), ("result", 1),
        ("malformed", None)], "the events")
    eq(lines[2]["malformed"],
       "OP_SECIDENTSTATE: challenge at payload offset 1 (packet byte 7): needs 4 bytes, 0 left",
       "a packet outside the chat that does not decode")
    eq((rc, lines[-2]["error"]), (2, "message text at payload offset 2 (packet byte 8): needs 4 bytes, 2 left"),
       "a length one past the text")



# --- the part.met reader ----------------------------------------------------------------------------------

def long_tag(name, kind, value):
    """A tag in the long form, laid out by hand: type, name length and name (an id is one byte), value."""
    name = bytes([name]) if isinstance(name, int) else name
    head = bytes([kind]) + struct.pack("<H", len(name)) + name
    if kind == 2:
        return head + struct.pack("<H", len(value)) + value
    return head + struct.pack("<I" if kind == 3 else "<Q", value)


def part_met(version, date, file_hash, part_hashes, tags):
    return (bytes([version]) + struct.pack("<I", date) + file_hash + struct.pack("<H", len(part_hashes))
            + b"".join(part_hashes) + struct.pack("<I", len(tags)) + b"".join(tags))


@check
def partmet_reads_the_tables_layout():
    parts = [bytes([1] * 16), bytes([2] * 16)]
    whole = w.md4(b"".join(parts)).digest()
    small = part_met(0xE0, 1700000000, whole, parts, [
        long_tag(0x01, 2, b"movie.avi"), long_tag(0x02, 3, 12000000), long_tag(0x08, 3, 300), long_tag(0x14, 3, 1),
        long_tag(0x18, 3, 5), long_tag(0x19, 3, 1), long_tag(0x53, 3, 2), long_tag(0x50, 3, 7),
        long_tag(0x54, 3, 1), long_tag(0x12, 2, b"001.part"), long_tag(0x77, 3, 9), long_tag(b"kept", 2, b"x"),
        long_tag(b"\x0910", 3, 5000), long_tag(b"\x0a10", 3, 6000), long_tag(b"\x090", 3, 100),
        long_tag(b"\x0a0", 3, 200)])
    large = part_met(0xE2, 0xFFFFFFFF, bytes(range(16)), [], [
        long_tag(0x01, 2, b"\xef\xbb\xbfb\xc3\xa4r"), long_tag(0x02, 0x0B, 4290048001), long_tag(0x18, 3, 0),
        long_tag(0x19, 3, 5), long_tag(b"\x090", 0x0B, 0), long_tag(b"\x0a0", 0x0B, 4290048001)])
    cases = [  # (file bytes, exit code, expected fields)
        (small, 0, {"version": 0xE0, "date": 1700000000, "hash": whole.hex().upper(), "part_hashes": 2,
                    "part_hashes_match": True, "name": "movie.avi", "size": 12000000, "transferred": 300,
                    "status": 1, "dl_priority": 5, "ul_priority": 1, "category": 2,
                    "all_time_transferred": 7 + (1 << 32), "part_name": "001.part", "gaps": [[100, 200], [5000, 6000]],
                    "other_tags": [{"id": 0x77, "type": "uint32", "value": 9},
                                   {"name": "kept", "type": "string", "value": "x"}],
                    "tag_order": ["name", "size", "transferred", "status", "dl_priority", "ul_priority", "category",
                                  "all_time_transferred_low", "all_time_transferred_high", "part_name", "0x77",
                                  "kept", "gap_start 10", "gap_end 10", "gap_start 0", "gap_end 0"]}),
        (large, 0, {"version": 0xE2, "date": None, "part_hashes": 0, "part_hashes_match": None, "name": "b\u00e4r",
                    "size": 4290048001, "status": 0, "category": 0, "gaps": [[0, 4290048001]],
                    "tag_types": {"name": "string", "size": "uint64", "dl_priority": "uint32",
                                  "ul_priority": "uint32"}}),
        (small[:-3], 2, {"error": "tags (tag count 16): tag #16 uint32 value at payload offset %d (file byte %d): "
                                  "needs 4 bytes, 1 left" % (len(small) - 4, len(small) - 4)}),
        (small + b"\x00", 2, {"error": "1 bytes after the last tag at file byte %d" % len(small)}),
        (b"\xe1" + small[1:], 2, {"error": "version at file byte 0 is 0xE1, not 0xE0 or 0xE2"}),
        (part_met(0xE0, 0, whole, [], [long_tag(0x01, 3, 5)]), 2, {"error": "tag 0x01 (name) at file byte 27 is "
                                                                            "a uint32"}),
        (part_met(0xE0, 0, whole, [], [long_tag(b"\x093", 3, 5)]), 2, {"error": "gap 3 has only its start tag"}),
        (part_met(0xE0, 0, whole, parts[:1], []), 0, {"part_hashes_match": False, "gaps": [], "tag_order": []}),
    ]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "001.part.met")
        for data, code, want in cases:
            with open(path, "wb") as f:
                f.write(data)
            p = subprocess.run([sys.executable, script("partmet.py"), "read", path], capture_output=True, timeout=30)
            got = json.loads(p.stdout)
            eq((p.returncode, {k: got.get(k) for k in want}), (code, want), "part.met %s" % data[:1].hex())
            if code:
                eq(want["error"] in p.stderr.decode(), True, "the error on stderr")
        p = subprocess.run([sys.executable, script("partmet.py"), "read", os.path.join(d, "none")],
                           capture_output=True, timeout=30)
        eq(p.returncode, 1, "a missing file")

def foreign(args, timeout=300):
    """The JSON lines foreigndl.py prints for the arguments (it must exit 0)."""
    p = subprocess.run([sys.executable, script("foreigndl.py")] + args, capture_output=True, timeout=timeout)
    eq((p.returncode, p.stderr.decode()), (0, ""), "foreigndl.py %s" % " ".join(args))
    return [json.loads(line) for line in p.stdout.splitlines()]


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@check
def foreigndl_lays_out_each_form_by_the_tables():
    """Each form from a real file, read back here field by field: the hashes against rhash, the current layout
    through partmet.py, the others at the offsets the tables give."""
    if not shutil.which("rhash"):
        raise Skip("rhash not installed")
    P = w.PART_SIZE
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "source.bin")
        with open(src, "wb") as f:
            f.write(random.Random(7).randbytes(2 * P + 12345))
        size = os.path.getsize(src)
        want_hash = subprocess.run(["rhash", "--ed2k", src], capture_output=True, check=True).stdout.split()[0]
        want_hash = want_hash.decode().upper()
        parts = [w.md4(file_bytes(src)[i * P:(i + 1) * P]).digest() for i in range(3)]
        done = ["--done", "0:1000", "--done", "%d:%d" % (P, 2 * P)]
        gaps = [[1000, P], [2 * P, size]]
        common = ["--data", src, "--name", "clip.avi"] + done
        # The current layout, read by the part.met reader.
        line = foreign(["make", "met", "--out", os.path.join(d, "met")] + common)[0]
        got = json.loads(subprocess.run([sys.executable, script("partmet.py"), "read",
                                         os.path.join(d, "met", "001.part.met")], capture_output=True,
                                        check=True).stdout)
        eq({k: got[k] for k in ("version", "date", "hash", "part_hashes", "part_hashes_match", "name", "size",
                                "transferred", "lost_to_corruption", "compression_gain", "part_name", "gaps")},
           {"version": 0xE0, "date": 1700000000, "hash": want_hash, "part_hashes": 3, "part_hashes_match": True,
            "name": "clip.avi", "size": size, "transferred": 1000 + P, "lost_to_corruption": 1234,
            "compression_gain": 5678, "part_name": "001.part", "gaps": gaps}, "met read by partmet.py")
        data = file_bytes(os.path.join(d, "met", "001.part"))
        eq((len(data), data[:1000] == file_bytes(src)[:1000], data[1000:P].count(0), data[P:2 * P] ==
            file_bytes(src)[P:2 * P], data[2 * P:].count(0)), (size, True, P - 1000, True, size - 2 * P),
           "met data file: done bytes copied, gaps zero")
        eq((line["job"]["format"], line["job"]["hash"], line["result"]["gaps"], line["result"]["completed"]),
           (1, want_hash, gaps, 1000 + P), "met expectation")
        eq(os.stat(os.path.join(d, "met", "001.part")).st_mtime, 1700000000, "the data file's date")
        # The older layout under version 0xE0: the marker at 24, date at 2, hash at 6, the part hashes after
        # one byte past the tags (and one byte of padding).
        line = foreign(["make", "met-old", "--out", os.path.join(d, "old")] + common)[0]
        meta = file_bytes(os.path.join(d, "old", "002.part.met"))
        eq((meta[0], meta[24:28], struct.unpack("<I", meta[2:6])[0], meta[6:22].hex().upper()),
           (0xE0, b"\x00\x00\x02\x01", 1700000000, want_hash), "met-old header")
        eq(meta[-49:-1], b"".join(parts), "met-old part hashes after the tags")
        eq((line["job"]["format"], line["result"]["completed"], line["result"]["lost_to_corruption"],
            line["result"]["part_hashes"]), (3, 1000 + P, 0, 3), "met-old expectation: counters reset")
        # The .sd form in each version whose fields differ, and a name that needs the wide string.
        for version, name in ((13, "clip.avi"), (22, "clip.avi"), (28, "clip.avi"), (29, "clip.avi"),
                              (31, "\u65e5\u672c.avi")):
            out = os.path.join(d, "sd%d" % version)
            line = foreign(["make", "sd", "--out", out, "--sd-version", str(version), "--data", src, "--name",
                            name] + done)[0]
            meta = file_bytes(os.path.join(out, "004.sd"))
            if version == 31:
                eq(meta[7:11], b"\xff\xfe\xff\x06", "wide name marker and character count")
                at = 11 + 12
            else:
                eq(meta[7:16], b"\x08clip.avi", "narrow name")
                at = 16
            eq((meta[:7], struct.unpack("<Q", meta[at:at + 8])[0]), (b"SDL" + struct.pack("<I", version), size),
               "sd %d version and size" % version)
            wide = version >= 29
            key = struct.pack("<Q" if wide else "<I", size)
            g = meta.find(key, at + 8)
            fields = struct.unpack("<QQI" if wide else "<III", meta[g:g + (20 if wide else 12)])
            pairs = struct.unpack("<4Q" if wide else "<4I", meta[g + (20 if wide else 12):][:32 if wide else 16])
            eq((fields, pairs), ((size, 1000 + P, 2), (1000, P - 1000, 2 * P, size - 2 * P)),
               "sd %d gap list" % version)
            eq(meta[-68:], struct.pack("<I", 3) + bytes.fromhex(want_hash) + b"".join(parts), "sd hash set")
            eq((line["job"]["format"], line["result"]["name"], line["result"]["hash"], line["result"]["gaps"],
                line["result"]["part_hashes"], line["log"]), (4, name, want_hash, gaps, 3, []),
               "sd %d expectation" % version)


@check
def foreigndl_splits_a_download_into_part_files_at_part_offsets():
    """Parts 1, 2 and 5 done: three part files, assembled at 0, 1 and 4 parts; the parts between are gaps."""
    P = w.PART_SIZE
    size = 4 * P + 5000
    with tempfile.TemporaryDirectory() as d:
        line = foreign(["make", "split", "--out", d, "--size", str(size), "--seed", "3", "--name", "s.bin",
                        "--parts", "1,2,5"])[0]
        folder = os.path.join(d, "split")
        eq(sorted(os.listdir(folder)), ["003.1.part", "003.2.part", "003.5.part", "003.part.met"], "split files")
        blocks = [file_bytes(os.path.join(folder, "003.%d.part" % n)) for n in (1, 2, 5)]
        eq([len(b) for b in blocks], [P, P, 5000], "part file lengths")
        want = bytearray(size)
        for n, b in zip((1, 2, 5), blocks):
            eq(b, random.Random("3:%d" % (n - 1)).randbytes(len(b)), "part %d holds its own bytes" % n)
            want[(n - 1) * P:(n - 1) * P + len(b)] = b
        meta = file_bytes(os.path.join(folder, "003.part.met"))
        eq((meta[0], meta[24:28]), (0xE1, b"\x00\x00\x02\x01"), "split header")
        job, result = line["job"], line["result"]
        eq((job["format"], job["space_needed"], job["space_checked"], result["gaps"], result["gaps_inclusive"],
            result["data_length"], result["data_sha256"], result["completed"], result["part_hashes_complete"]),
           (2, size, 5 * P, [[2 * P, 4 * P]], [[2 * P, 4 * P - 1]], size, hashlib.sha256(bytes(want)).hexdigest(),
            2 * P + 5000, True),
           "split expectation")
        # Without the padding byte, a reader that wants more than 16 bytes before each part hash misses the
        # last one and drops the set; and the layout with a zero word keeps the hashes in the header.
        for extra, complete in ((["--no-pad"], False), (["--e1-layout", "zero"], True)):
            line = foreign(["make", "split", "--out", os.path.join(d, extra[0]), "--size", str(size), "--seed",
                            "3", "--done", "0:100"] + extra)[0]
            eq((line["result"]["part_hashes_complete"], line["job"]["space_needed"], line["result"]["gaps"]),
               (complete, P, [[100, size]]), "split %s" % extra)


@check
def foreigndl_damaged_forms_end_as_reading_them_gives():
    P, size = 200_000, 300_000
    base = ["--size", str(size), "--done", "0:%d" % P, "--name", "d.bin"]
    cases = [  # (form, damage, extra arguments, job state, {job or result field: value}, log)
        ("met", "truncated", [], 7, None, []),
        ("met-old", "truncated", ["--cut", "30"], 7, None, []),
        ("sd", "truncated", ["--cut", "20"], 7, None, []),
        ("met", "bad-version", [], 7, None, []),
        ("sd", "not-sdl", [], 7, None, []),
        ("sd", "no-hash", [], 7, None, ["Hash not found."]),
        ("split", "name-not-string", [], 7, None, []),
        # Below one part an .sd holds no hash set.
        ("sd", "gap-corrupt", [], 0, {"gaps": []}, ["Gap list corrupt.", "Hash set not found."]),
        ("met", "size-lie", [], 0, {"size": size + 1000, "gaps": [[P, size + 1000]], "data_length": size}, []),
        ("met", "size-lie", ["--lie-by", "-400"], 0, {"size": size - 400, "gaps": [[P, size - 400]],
                                                     "data_length": size - 400}, []),
        ("sd", "size-lie", [], 0, {"size": size + 1000, "gaps": [[P, size + 1000]]}, ["Hash set not found."]),
        ("met", "bad-name", [], 0, {"name": "../..\\d.bin/x", "name_unsafe": True}, []),
        ("sd", "bad-name", [], 0, {"name": "../..\\d.bin/x", "name_unsafe": True}, ["Hash set not found."]),
        ("met", "no-data", [], 0, {"gaps": [[0, size]], "data_length": 0}, []),
        ("split", "no-data", [], 0, {"gaps": [[0, size]], "data_length": 0}, []),
        # A part file past the end: the free space asked for follows its number, its bytes are cut off.
        ("split", "part-beyond", [], 0, {"space_checked": 3 * w.PART_SIZE, "space_needed": size,
                                         "data_length": size, "gaps": [[P, size]]}, []),
    ]
    with tempfile.TemporaryDirectory() as d:
        for i, (form, damage, extra, state, fields, log) in enumerate(cases):
            line = foreign(["damaged", form, damage, "--out", os.path.join(d, str(i))] + base + extra)[0]
            got = line["result"] and {k: dict(line["job"], **line["result"])[k] for k in fields}
            eq((line["job"]["state"], line["job"]["state_text"] == ("Completed" if state == 0 else
               "Unknown or bad format of temporary file."), got, line["log"]), (state, True, fields, log),
               "%s %s %s" % (form, damage, extra))
            again = foreign(["expect", os.path.join(d, str(i), line["files"][0])])[0]
            eq(again, {k: line[k] for k in ("job", "result", "log")}, "expect on %s %s" % (form, damage))
    p = subprocess.run([sys.executable, script("foreigndl.py"), "damaged", "met", "no-hash", "--out", "x",
                        "--size", "5"], capture_output=True, timeout=30)
    eq(p.returncode, 2, "a damage of another form is refused")


@check
def foreigndl_tree_is_scanned_in_order_without_dot_folders():
    with tempfile.TemporaryDirectory() as d:
        lines = foreign(["tree", "--out", d, "--size", "3000", "--done", "0:1000"])
        jobs = [os.path.relpath(p, d) for p in lines[-1]["jobs"]]
        eq(jobs, ["001.part.met", "old/002.part.met", "old/004.sd", "old/split/003.part.met"], "scan order")
        eq([(x["form"], x["job"]["format"], x["job"]["state"], x["result"]["gaps"]) for x in lines[:-1]],
           [("met", 1, 0, [[1000, 3000]]), ("met-old", 3, 0, [[1000, 3000]]), ("sd", 4, 0, [[1000, 3000]]),
            ("split", 2, 0, [[1000, 3000]]), ("met", 1, 0, [[1000, 3000]])], "each form")
        eq(os.path.exists(os.path.join(d, ".hidden", "001.part.met")), True, "the download in the dot folder")


# ---------------------------------------------------------------------------------------------------------
# The provider cache's descriptor against openssl.

@check
def peercache_signature_opens_with_openssl_to_the_reversed_digest():
    if not shutil.which("openssl"):
        raise Skip("no openssl")
    with tempfile.TemporaryDirectory() as d:
        key, pub = os.path.join(d, "k.key"), os.path.join(d, "k.pem")
        subprocess.run(["openssl", "genrsa", "-out", key, "2048"], check=True, capture_output=True)
        subprocess.run(["openssl", "rsa", "-in", key, "-pubout", "-out", pub], check=True, capture_output=True)
        port_file = os.path.join(d, "ports")
        proc = start_peer("peercache.py", ["--bind", "127.0.0.1", "--ports", "0", "--key", key, "--port-file",
                                           port_file, "--log", os.path.join(d, "log")])
        try:
            port = int(wait_port_file(port_file, proc))
            with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
                conn.sendall(b"GET /.p2pinfo HTTP/1.0\r\n\r\n")
                raw = b""
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    raw += chunk
        finally:
            proc.kill()
            proc.wait()
        head, body = raw.split(b"\r\n\r\n", 1)
        eq(head.split(b"\r\n")[0], b"HTTP/1.0 200 OK", "status")
        eq(b"Content-Length: %d" % len(body) in head, True, "length")
        text, signature = body[:-256], body[-256:]
        eq(b"EnableED2K=1" in text, True, "text")
        # The signature travels least significant byte first; openssl takes the big-endian number.
        with open(os.path.join(d, "sig"), "wb") as f:
            f.write(signature[::-1])
        opened = subprocess.run(["openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub, "-pkeyopt",
                                 "rsa_padding_mode:none", "-in", os.path.join(d, "sig")],
                                check=True, capture_output=True).stdout
        eq(len(opened), 256, "raw result")
        eq(opened[-16:][::-1], hashlib.md5(text).digest(), "digest in the last 16 bytes, reversed")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-k", default="", help="run only checks whose name holds this text")
    p.add_argument("--only", help="run only the check of this name (exit 77 when it is skipped)")
    p.add_argument("--list", action="store_true", help="print the names of the checks, one a line")
    p.add_argument("-v", action="store_true", help="print tracebacks")
    args = p.parse_args()
    if args.list:
        print("\n".join(fn.__name__ for fn in CHECKS))
        return 0
    if args.only and args.only not in [fn.__name__ for fn in CHECKS]:
        print("no check named %s" % args.only)
        return 2
    failed = skipped = passed = 0
    for fn in CHECKS:
        if args.k not in fn.__name__ or (args.only and fn.__name__ != args.only):
            continue
        start = time.monotonic()
        try:
            fn()
        except Skip as e:
            skipped += 1
            print("SKIP %s: %s" % (fn.__name__, e))
            continue
        except Exception as e:  # noqa: BLE001 - every failure is reported the same way
            failed += 1
            print("FAIL %s: %s" % (fn.__name__, e))
            if args.v:
                traceback.print_exc()
            continue
        passed += 1
        print("ok   %s (%.1f s)" % (fn.__name__, time.monotonic() - start))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return 77 if args.only and skipped else 0


if __name__ == "__main__":
    sys.exit(main())
