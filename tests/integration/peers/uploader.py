#!/usr/bin/env python3
"""Serves one file as an uploading eD2k peer on loopback, and logs every packet it gets as JSON lines.

  uploader.py --file PATH [--listen PORT] [--port-file F] [--log F.jsonl] [options]

It answers the hello, the file requests (OP_REQUESTFILENAME, OP_SETREQFILEID, the multipacket forms), the
hash-set request (MD4 of the 9,728,000-byte parts), the upload request (accept, queue, or a queue rank) and block
requests (32- and 64-bit) with plain or compressed block packets (with --drop-repeats each range once an upload
session, as a peer's upload side serves them); an upload session ends with OP_CANCELTRANSFER or the connection, and
the next upload request opens a new one; with --udp also UDP re-asks (OP_ReaskFilePing,
answered by --udp-answer), the port announced in its hello. Flags make it misbehave (wrong hashes, a
differing part count, corrupt zlib data, data beyond the block, a compressed block inflating beyond its block,
stalls). It runs until --lifetime seconds pass, --max-connections connections have ended, or SIGTERM/SIGINT.

Log lines: {"t": seconds since start, "conn": n, "dir": "in"|"out", "opcode_name": ..., "fields": {...}} for
packets, {"event": "listening"|"connected"|"closed"|"malformed"|"stalled"|"spoilt"|"note", ...} for the rest.
Block data is logged by length only.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt as c  # noqa: E402
import ed2kwire as w  # noqa: E402

PIECE = 10240
MAX_BLOCK = 552960


parse_int = w.parse_int


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--file", required=True, help="the file to serve")
    p.add_argument("--name", help="file name to announce (default: the file's base name)")
    p.add_argument("--listen", type=int, default=0, help="TCP port (0: any free port, see --port-file)")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port-file", help="write the bound port here once listening (after hashing)")
    p.add_argument("--log", help="JSON lines log of everything received and sent")
    p.add_argument("--lifetime", type=float, default=120.0, help="seconds to run (default 120)")
    p.add_argument("--max-connections", type=int, default=0, help="exit after this many connections ended")
    p.add_argument("--hasher", choices=("auto", "python", "rhash"), default="auto",
                   help="MD4 of parts: pure Python, rhash through a pipe, or auto (rhash for files over 32 MiB)")
    g = p.add_argument_group("our hello")
    g.add_argument("--nick", default="hpy-uploader")
    g.add_argument("--user-hash", help="32 hex digits (default: one derived from the listen port)")
    g.add_argument("--client-id", type=parse_int, help="client id in the hello (default: 127.0.0.1 as a high id)")
    g.add_argument("--opt", action="append", default=[], metavar="FIELD=N",
                   help="option word fields of our hello, e.g. data_compression_version=0, large_files=0")
    g = p.add_argument_group("answers")
    g.add_argument("--upload", default="accept", metavar="accept|queue|rank:N|qr:N",
                   help="answer to OP_STARTUPLOADREQ: accept; queue (no answer); rank:N (OP_QUEUERANKING); "
                        "qr:N (OP_QUEUERANK)")
    g.add_argument("--accept-after", type=float, help="with queue or a rank: accept after this many seconds")
    g.add_argument("--drop-repeats", action="store_true",
                   help="blocks requested outside an upload session (before the accept), and blocks whose start "
                        "and end equal a block already served or queued in this session, are dropped silently")
    g.add_argument("--compressed", action="store_true", help="send blocks as OP_COMPRESSEDPART(_I64)")
    g.add_argument("--force-i64", action="store_true", help="use the 64-bit block packets for every block")
    g.add_argument("--parts", help="file status: only these parts (comma list); default: complete (count 0)")
    g.add_argument("--full-map", action="store_true", help="file status: the real part count with all bits set")
    g.add_argument("--udp", type=int, metavar="PORT",
                   help="also answer UDP re-asks on this port (0: any), announced in the hello")
    g.add_argument("--udp-answer", choices=("ack", "fnf", "full", "none"), default="ack",
                   help="answer to a re-ask of our file: OP_REASKACK (rank of --upload rank:N/qr:N, else 1), "
                        "OP_FILENOTFOUND, OP_QUEUEFULL or none; other files get OP_FILENOTFOUND")
    g = p.add_argument_group("misbehaviour")
    g.add_argument("--wrong-hash", action="append", default=[], choices=("name", "status", "hashset", "blocks"),
                   help="carry a wrong file hash in these answers (repeatable)")
    g.add_argument("--corrupt-hashset", action="store_true", help="part hashes that do not give the file hash")
    g.add_argument("--part-count", type=parse_int, help="file status claims this part count (all bits set)")
    g.add_argument("--hashset-count", type=parse_int, help="hash set answer carries this many part hashes")
    g.add_argument("--no-file", action="store_true", help="answer every file request with OP_FILEREQANSNOFIL")
    g.add_argument("--cache-answer", choices=("other-hash", "version2", "other-push-id"),
                   help="answer a PeerCache query (0xC5 0x94) with OP_PEERCACHE_ANSWER spoiled this way: the file "
                        "hash with one byte changed, version byte 2, or another push id")
    g.add_argument("--corrupt-zlib", choices=("header", "body", "adler"),
                   help="compressed blocks: spoil the zlib header, a body byte, or the checksum")
    g.add_argument("--corrupt-zlib-blocks", type=parse_int, metavar="N",
                   help="with --corrupt-zlib: spoil only the first N compressed blocks sent (default: all)")
    g.add_argument("--beyond-block", type=parse_int, default=0, metavar="N",
                   help="plain blocks: the last piece carries N bytes beyond the block's end")
    g.add_argument("--inflate-beyond", type=parse_int, default=0, metavar="N",
                   help="compressed blocks: the packed data inflates to N bytes more than the block")
    g.add_argument("--corrupt-data", type=parse_int, action="append", default=[], metavar="OFFSET",
                   help="serve the byte at this file offset inverted")
    g.add_argument("--stall", action="store_true", help="accept block requests but never send data")
    g.add_argument("--stall-after", type=parse_int, metavar="BYTES", help="stop sending data after this many bytes")
    return p


def rhash_md4(chunk):
    out = subprocess.run(["rhash", "--md4", "-"], input=chunk, capture_output=True, check=True).stdout
    return bytes.fromhex(out.split()[0].decode())


class Served:
    """The file and its hashes, read-only once built."""

    def __init__(self, args):
        self.path = args.file
        self.name = args.name or os.path.basename(args.file)
        size = os.path.getsize(self.path)
        use_rhash = args.hasher == "rhash" or (args.hasher == "auto" and size > 32 * 1024 * 1024
                                               and shutil.which("rhash"))
        self.hash, self.part_hashes, self.size = w.ed2k_file_hashes(self.path, rhash_md4 if use_rhash else None)
        self.corrupt = set(args.corrupt_data)
        self.lock = threading.Lock()
        self.f = open(self.path, "rb")

    def read(self, start, end):
        with self.lock:
            self.f.seek(start)
            data = bytearray(self.f.read(end - start))
        for off in self.corrupt:
            if start <= off < start + len(data):
                data[off - start] ^= 0xFF
        return bytes(data)


def wrong(h):
    return bytes([h[0] ^ 0xFF]) + h[1:]


def plain_pieces(amount):
    """Piece sizes: one piece up to 10240 bytes, else amount / (amount / 10240) each, the rest in the last."""
    if amount <= PIECE:
        return [amount]
    n = amount // PIECE
    size = amount // n
    pieces = [size] * (n - 1)
    pieces.append(amount - size * (n - 1))
    return pieces


def file_status(a, served):
    """Our part map: complete (count 0) unless a flag says otherwise."""
    if a.part_count is not None:
        count = a.part_count
        have = range(count)
    elif a.parts is not None:
        count = w.ed2k_part_count(served.size)
        have = [int(x) for x in a.parts.split(",") if x.strip()]
    elif a.full_map:
        count = w.ed2k_part_count(served.size)
        have = range(count)
    else:
        return w.Writer().u16(0).bytes()
    bits = bytearray((count + 7) // 8)
    for i in have:
        if i < count:
            bits[i // 8] |= 1 << (i % 8)
    return w.Writer().u16(count).raw(bits).bytes()


class Connection:
    def __init__(self, server, sock, peer, number):
        self.server = server
        self.args = server.args
        self.file = server.file
        self.sock = sock
        self.peer = peer
        self.n = number
        self.log = server.log
        self.send_lock = threading.Lock()
        self.sent_data = 0
        self.accepted = False
        # With --drop-repeats: the ranges (start, exclusive end) served or queued in this upload session.
        self.session_blocks = set()
        self.closed = False
        self.misc1, self.misc2 = w.default_hello_options(
            **dict({"secure_ident": 0, "aich_version": 0, "kad_version": 0}, **server.options))
        self.ext_requests = self.misc1["extended_requests_version"]

    # -- sending
    def send(self, protocol, opcode, payload=b"", note=None):
        with self.send_lock:
            if self.closed:
                return
            try:
                self.sock.sendall(w.frame(protocol, opcode, payload))
            except OSError as e:
                self.log.write(conn=self.n, event="send_failed", error=str(e))
                self.closed = True
                return
        entry = {"conn": self.n, "dir": "out", "protocol": "0x%02x" % protocol,
                 "opcode_name": w.opcode_name(protocol, opcode), "size": len(payload)}
        if note:
            entry["note"] = note
        self.log.write(**entry)

    def hello_answer(self):
        a = self.args
        client_id = a.client_id if a.client_id is not None else w.ip_value(self.sock.getsockname()[0])
        tags = w.hello_tags(name=a.nick, udp_port=self.server.udp_port, misc1=self.misc1, misc2=self.misc2)
        return w.hello_body(self.server.user_hash, client_id, self.server.port, tags, compact=True)

    def file_status(self):
        return file_status(self.args, self.file)

    def hash_for(self, where):
        return wrong(self.file.hash) if where in self.args.wrong_hash else self.file.hash

    def known(self, h):
        return not self.args.no_file and bytes.fromhex(h) == self.file.hash

    def no_file(self, h):
        self.send(w.PROT_EDONKEY, 0x48, bytes.fromhex(h))

    # -- handlers
    def on_packet(self, protocol, opcode, d):
        f = d["fields"]
        ext = protocol == w.PROT_EXTENDED or d["packed"]
        if not ext and opcode == 0x01:
            misc1 = f.get("fields", {}).get("misc_options1") or {}
            self.server.udp_versions[self.peer[0]] = misc1.get("udp_version", 0)
            self.send(w.PROT_EDONKEY, 0x4C, self.hello_answer())
        elif ext and opcode == 0x01:
            tags = [w.int_tag(0x20, 1), w.int_tag(0x22, 4), w.int_tag(0x21, 0), w.int_tag(0x23, 3),
                    w.int_tag(0x24, 1), w.int_tag(0x25, self.ext_requests), w.int_tag(0x27, 0)]
            self.send(w.PROT_EXTENDED, 0x02, w.Writer().u8(0x49).u8(1).u32(len(tags)).raw(w.encode_tags(tags)).bytes())
        elif not ext and opcode == 0x58:
            if not self.known(f["hash"]):
                return self.no_file(f["hash"])
            self.send(w.PROT_EDONKEY, 0x59, w.Writer().hash16(self.hash_for("name")).string16(self.file.name).bytes())
        elif not ext and opcode == 0x4F:
            if not self.known(f["hash"]):
                return self.no_file(f["hash"])
            self.send(w.PROT_EDONKEY, 0x50, w.Writer().hash16(self.hash_for("status")).raw(self.file_status()).bytes())
        elif ext and opcode in (0x92, 0xA4):
            if not self.known(f["hash"]) or (opcode == 0xA4 and f["file_size"] not in (0, self.file.size)):
                return self.no_file(f["hash"])
            out = w.Writer().hash16(self.hash_for("name"))
            for sub in f["requests"]:
                if sub["opcode"] == "OP_REQUESTFILENAME":
                    out.u8(0x59).string16(self.file.name)
                elif sub["opcode"] == "OP_SETREQFILEID":
                    out.u8(0x50).raw(self.file_status())
            if len(out.data) > 16:
                self.send(w.PROT_EXTENDED, 0x93, out.bytes())
        elif not ext and opcode == 0x51:
            if not self.known(f["hash"]):
                return self.no_file(f["hash"])
            hashes = list(self.file.part_hashes)
            if self.args.corrupt_hashset and hashes:
                hashes[0] = wrong(hashes[0])
            if self.args.hashset_count is not None:
                base = hashes or [self.file.hash]
                hashes = [base[i % len(base)] for i in range(self.args.hashset_count)]
            out = w.Writer().hash16(self.hash_for("hashset")).u16(len(hashes))
            for h in hashes:
                out.raw(h)
            self.send(w.PROT_EDONKEY, 0x52, out.bytes())
        elif not ext and opcode == 0x54:
            if not self.known(f["hash"]):
                return self.no_file(f["hash"])
            self.on_upload_request()
        elif (not ext and opcode == 0x47) or (ext and opcode == 0xA3):
            self.on_block_request(f)
        elif ext and opcode == 0x94 and self.args.cache_answer:
            self.on_cache_query(bytes.fromhex(f["raw"]))
        elif ext and opcode == 0x97:
            self.send(w.PROT_EXTENDED, 0x98, w.Writer().u32(w.ip_value(self.peer[0])).bytes())
        elif not ext and opcode == 0x56:
            self.end_session()
        # Everything else (source requests, hash-tree requests) is only logged.

    def on_cache_query(self, payload):
        # Version 1, operation 1, a tag count and the tags: 1 cache address, 5 push id, 6 file hash, 3 the
        # downloader's address, 2 cache port. The answer: version 1, operation 2, tags 5 push id, 3 our address,
        # 6 the file hash.
        r = w.Reader(payload)
        r.u8("version")
        r.u8("operation")
        tags = {t["id"]: t["value"] for t in w.decode_tags(r, r.u8("tag count"))}
        self.log.write(conn=self.n, event="cache_query", tags={str(k): str(v) for k, v in tags.items()})
        mode = self.args.cache_answer
        push_id = tags.get(5, 0) + (1 if mode == "other-push-id" else 0)
        file_hash = self.file.hash
        if mode == "other-hash":
            file_hash = bytes([file_hash[0] ^ 0xFF]) + file_hash[1:]
        answer = [w.int_tag(5, push_id), w.int_tag(3, w.ip_value(self.sock.getsockname()[0])),
                  w.Tag(6, w.TAG_HASH16, file_hash)]
        version = 2 if mode == "version2" else 1
        self.send(w.PROT_EXTENDED, 0x95, bytes([version, 2, len(answer)]) + w.encode_tags(answer), note=mode)

    def on_upload_request(self):
        kind, _, value = self.args.upload.partition(":")
        if kind == "accept":
            self.accept()
            return
        if kind == "rank":
            self.send(w.PROT_EXTENDED, 0x60, w.Writer().u16(int(value, 0)).raw(b"\0" * 10).bytes())
        elif kind == "qr":
            self.send(w.PROT_EDONKEY, 0x5C, w.Writer().u32(int(value, 0)).bytes())
        elif kind != "queue":
            raise SystemExit("uploader: --upload %s: accept, queue, rank:N or qr:N" % self.args.upload)
        if self.args.accept_after is not None:
            threading.Timer(self.args.accept_after, self.accept).start()

    def accept(self):
        if not self.accepted:
            self.accepted = True
            self.send(w.PROT_EDONKEY, 0x55)

    def end_session(self):
        """The peer cancelled: what it was served is forgotten, and its next upload request is accepted anew."""
        self.log.write(conn=self.n, event="session_ended", blocks=len(self.session_blocks))
        self.session_blocks.clear()
        self.accepted = False

    def on_block_request(self, f):
        if not self.known(f["hash"]):
            return self.no_file(f["hash"])
        for start, end in f["blocks"]:
            if end <= start:
                continue
            if end - start > MAX_BLOCK:
                self.log.write(conn=self.n, event="note", text="block %d-%d is larger than %d bytes" %
                               (start, end, MAX_BLOCK))
            if end > self.file.size:
                self.log.write(conn=self.n, event="note", text="block %d-%d ends beyond the file (%d bytes)" %
                               (start, end, self.file.size))
                continue
            if self.args.drop_repeats:
                if not self.accepted or (start, end) in self.session_blocks:
                    self.log.write(conn=self.n, event="dropped", start=start, end=end,
                                   why="repeated" if self.accepted else "no session")
                    continue
                self.session_blocks.add((start, end))
            self.send_block(start, end)

    def data_budget(self, n):
        if self.args.stall:
            return 0
        if self.args.stall_after is not None:
            return max(0, min(n, self.args.stall_after - self.sent_data))
        return n

    def send_block(self, start, end):
        data = self.file.read(start, end)
        h = self.hash_for("blocks")
        if self.args.compressed:
            extra = self.file.read(end, end + self.args.inflate_beyond) if self.args.inflate_beyond else b""
            extra += b"\0" * (self.args.inflate_beyond - len(extra))
            packed = zlib.compress(data + extra, 9)
            if len(packed) < len(data) or self.args.inflate_beyond or self.args.corrupt_zlib:
                if self.server.take_spoil():
                    self.log.write(conn=self.n, event="spoilt", start=start, end=end, how=self.args.corrupt_zlib)
                    packed = self.spoil(packed)
                self.send_packed(h, start, end, packed)
                return
        self.send_plain(h, start, end, data)

    def spoil(self, packed):
        how = self.args.corrupt_zlib
        b = bytearray(packed)
        if how == "header":
            b[0] ^= 0x01  # the header check no longer holds
        elif how == "body":
            b[len(b) // 2] ^= 0xFF
        elif how == "adler":
            b[-1] ^= 0xFF
        return bytes(b)

    def send_plain(self, h, start, end, data):
        wide = self.args.force_i64 or end > 0xFFFFFFFF
        pos = start
        pieces = plain_pieces(len(data))
        for i, size in enumerate(pieces):
            chunk = data[pos - start:pos - start + size]
            piece_end = pos + size
            if i == len(pieces) - 1 and self.args.beyond_block:
                chunk += self.file.read(end, end + self.args.beyond_block).ljust(self.args.beyond_block, b"\0")
                piece_end += self.args.beyond_block
            if self.data_budget(len(chunk)) < len(chunk):
                self.log.write(conn=self.n, event="stalled", at=pos)
                return
            out = w.Writer().raw(h)
            if wide:
                out.u64(pos).u64(piece_end)
            else:
                out.u32(pos).u32(piece_end)
            self.send(w.PROT_EXTENDED if wide else w.PROT_EDONKEY, 0xA2 if wide else 0x46, out.raw(chunk).bytes(),
                      note="%d-%d" % (pos, piece_end))
            self.sent_data += len(chunk)
            pos += size

    def send_packed(self, h, start, end, packed):
        wide = self.args.force_i64 or end > 0xFFFFFFFF
        pos = 0
        for size in plain_pieces(len(packed)):
            chunk = packed[pos:pos + size]
            if self.data_budget(len(chunk)) < len(chunk):
                self.log.write(conn=self.n, event="stalled", at=start, packed_offset=pos)
                return
            out = w.Writer().raw(h)
            if wide:
                out.u64(start)
            else:
                out.u32(start)
            out.u32(len(packed)).raw(chunk)
            self.send(w.PROT_EXTENDED, 0xA1 if wide else 0x40, out.bytes(),
                      note="block %d-%d packed %d+%d of %d" % (start, end, pos, size, len(packed)))
            self.sent_data += len(chunk)
            pos += size

    def run(self):
        self.log.write(conn=self.n, event="connected", peer="%s:%d" % self.peer)
        stream = w.PacketStream(self.sock)
        ctx = {"extended_requests_version": self.ext_requests}
        try:
            while not self.server.stopping.is_set():
                try:
                    protocol, opcode, payload, at = stream.read(0.5)
                except (socket.timeout, TimeoutError):
                    continue
                try:
                    d = w.decode_packet(protocol, opcode, payload, "client", ctx)
                except w.WireError as e:
                    self.log.write(conn=self.n, event="malformed", error=str(e), stream_offset=at,
                                   protocol="0x%02x" % protocol, opcode="0x%02x" % opcode, hex=payload[:256].hex())
                    break
                entry = {"conn": self.n, "dir": "in", "stream_offset": at}
                entry.update(d)
                if d["opcode_name"] in ("OP_HELLO", "OP_HELLOANSWER"):
                    entry["deviations"] = w.hello_deviations(d["fields"])
                self.log.write(**entry)
                self.on_packet(protocol, opcode, d)
        except w.WireError as e:
            self.log.write(conn=self.n, event="malformed", error=str(e))
        except w.ClosedError:
            pass
        except OSError as e:
            self.log.write(conn=self.n, event="socket_error", error=str(e))
        finally:
            with self.send_lock:
                self.closed = True
            self.sock.close()
            self.log.write(conn=self.n, event="closed")


class Server:
    def __init__(self, args):
        self.args = args
        try:
            self.options = w.option_overrides(args.opt)
        except ValueError as e:
            raise SystemExit("uploader: --opt: %s" % e)
        self.log = w.JsonLog(args.log)
        self.file = Served(args)
        self.service = w.TcpService(args.bind, args.listen, args.lifetime, args.max_connections)
        self.stopping = self.service.stopping
        self.port = self.service.port
        self.user_hash = bytes.fromhex(args.user_hash) if args.user_hash else w.port_user_hash(self.port)
        self.udp_versions = {}  # peer IP -> the UDP version of its hello
        self.spoils_left = args.corrupt_zlib_blocks
        self.spoil_lock = threading.Lock()
        self.udp = None
        self.udp_port = 0
        if args.udp is not None:
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.bind((args.bind, args.udp))
            self.udp.settimeout(0.2)
            self.udp_port = self.udp.getsockname()[1]

    def take_spoil(self):
        """Whether the next compressed block is spoilt: with --corrupt-zlib, while --corrupt-zlib-blocks lasts."""
        if not self.args.corrupt_zlib:
            return False
        with self.spoil_lock:
            if self.spoils_left is None:
                return True
            if self.spoils_left <= 0:
                return False
            self.spoils_left -= 1
            return True

    def udp_answer(self, f):
        if bytes.fromhex(f["hash"]) != self.file.hash or self.args.no_file or self.args.udp_answer == "fnf":
            return w.datagram(0xC5, 0x92)
        if self.args.udp_answer == "full":
            return w.datagram(0xC5, 0x93)
        if self.args.udp_answer == "none":
            return None
        kind, _, value = self.args.upload.partition(":")
        rank = int(value, 0) if kind in ("rank", "qr") else 1
        status = file_status(self.args, self.file) if f["udp_version"] > 3 else b""
        return w.datagram(0xC5, 0x91, status + w.Writer().u16(rank).bytes())

    def serve_udp(self):
        """Re-asks (OP_ReaskFilePing) read with the asker's UDP version from its hello, 4 when none came."""
        while not self.stopping.is_set():
            try:
                data, peer = self.udp.recvfrom(65536)
            except (socket.timeout, TimeoutError):
                continue
            except OSError:
                break
            where = "%s:%d" % peer
            try:
                plain, obfuscated = c.deobfuscate_client(data, self.user_hash, peer[0])
                version = self.udp_versions.get(peer[0], 4)
                d = w.decode_datagram(plain, "client_udp", {"udp_version": version})
            except (w.WireError, c.HandshakeError) as e:
                self.log.write(udp=self.udp_port, event="malformed", peer=where, error=str(e), hex=data[:256].hex())
                continue
            self.log.write(udp=self.udp_port, dir="in", peer=where, obfuscated=obfuscated, **d)
            if plain[1] == 0x90:
                out = self.udp_answer(d["fields"])
                if out:
                    self.udp.sendto(out, peer)
                    self.log.write(udp=self.udp_port, dir="out", peer=where,
                                   opcode_name=w.opcode_name(0xC5, out[1], "client_udp"), size=len(out) - 2)
        self.udp.close()

    def serve(self):
        f = self.file
        self.log.write(event="listening", port=self.port, hash=f.hash.hex(), size=f.size, name=f.name,
                       part_hashes=[h.hex() for h in f.part_hashes], user_hash=self.user_hash.hex(),
                       link="ed2k://|file|%s|%d|%s|/" % (f.name, f.size, f.hash.hex().upper()),
                       udp_port=self.udp_port)
        if self.udp:
            threading.Thread(target=self.serve_udp, daemon=True).start()
        if self.args.port_file:
            w.write_port_file(self.args.port_file, self.port)
        count = self.service.serve(lambda sock, peer, n: Connection(self, sock, peer, n).run())
        self.log.write(event="stopped", connections=count)


def main():
    Server(build_args().parse_args()).serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
