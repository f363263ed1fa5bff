#!/usr/bin/env python3
"""Downloads one file from an uploading eD2k peer, the way the tables have a downloader ask, and reports.

  downloader.py --connect HOST:PORT --hash HEX --size N [--out PATH] [--log F.jsonl] [options]

Steps: hello; file request (one OP_MULTIPACKET_EXT, or separate OP_REQUESTFILENAME and OP_SETREQFILEID with
--separate); the hash set when the file has part hashes; OP_STARTUPLOADREQ; then block requests of up to
184,320 bytes, three at a time, until the file is complete. Compressed blocks are inflated per block. Prints one
JSON object (name, status, hash set, upload answer, bytes, whether the data hashes to the file hash); exit 0 when
the file arrived and matches, 2 on a malformed packet or wrong data, 3 when the peer closed, 4 on a timeout, 5 when
the peer has no such file. A queue rank is waited out until the accept comes (--queue-ok: exit 0 at the rank).

--cache-query IP:PORT sends, right after the hello, a PeerCache query (0xC5 0x94: version 1, operation 1, five
compact tags: 1 cache address, 5 push id --push-id, 6 file hash (--query-hash, default --hash), 3 our public
address 127.0.0.1, 2 cache port; --query-version changes the version byte), reads the answer (0xC5 0x95: version,
operation, and for operation 2 its tags) into "cache_answer" and ends there (exit 0).
"""

import argparse
import os
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--connect", type=w.parse_addr, required=True, metavar="HOST:PORT")
    p.add_argument("--hash", required=True, help="file hash, 32 hex digits")
    p.add_argument("--size", type=int, required=True)
    p.add_argument("--out", help="write the received file here")
    p.add_argument("--log", help="JSON lines of every packet in and out")
    p.add_argument("--timeout", type=float, default=15.0, help="seconds to wait for any one answer")
    p.add_argument("--separate", action="store_true", help="separate file requests instead of the multipacket")
    p.add_argument("--i64", action="store_true", help="request blocks with OP_REQUESTPARTS_I64")
    p.add_argument("--block", type=int, default=w.BLOCK_SIZE, help="bytes per block request (default 184320)")
    p.add_argument("--name-pending", action="store_true",
                   help="each request names the three oldest blocks still pending, sent again as each block "
                        "arrives (as most of the network asks), instead of three new blocks once the last arrived")
    p.add_argument("--queue-ok", action="store_true", help="being queued is a success (exit 0)")
    p.add_argument("--port", type=int, default=4662, help="TCP port our hello announces (default 4662)")
    p.add_argument("--user-hash", help="32 hex digits (default: one derived from --port)")
    p.add_argument("--opt", action="append", default=[], metavar="FIELD=N", help="option word fields of our hello")
    p.add_argument("--mod-version", help="a mod version tag in our hello, between the two option words")
    p.add_argument("--bind", default="", metavar="ADDRESS",
                   help="local address to connect from (e.g. 127.0.0.2, so that several downloaders are several peers)")
    p.add_argument("--cache-query", type=w.parse_addr, metavar="IP:PORT", help="ask the peer to push into this cache")
    p.add_argument("--query-hash", help="the file hash of the query (default --hash)")
    p.add_argument("--query-version", type=int, default=1)
    p.add_argument("--push-id", type=int, default=0x1234567)
    return p


def cache_query(s, args, result):
    cache_ip, cache_port = args.cache_query
    tags = [w.int_tag(1, w.ip_value(cache_ip)), w.int_tag(5, args.push_id),
            w.Tag(6, w.TAG_HASH16, bytes.fromhex(args.query_hash or args.hash)),
            w.int_tag(3, w.ip_value("127.0.0.1")), w.int_tag(2, cache_port)]
    s.send(w.PROT_EXTENDED, 0x94, bytes([args.query_version, 1, len(tags)]) + w.encode_tags(tags))
    d = s.read_until(("OP_PEERCACHE_ANSWER",))
    payload = bytes.fromhex(d["fields"]["raw"])
    answer = {"version": payload[0], "operation": payload[1]}
    if answer["operation"] == 2:
        r = w.Reader(payload, base=2)
        r.u8("version")
        r.u8("operation")
        count = r.u8("tag count")
        answer["tags"] = {str(t["id"]): t["value"] if isinstance(t["value"], int) else str(t["value"])
                          for t in w.decode_tags(r, count)}
    result["cache_answer"] = answer
    return finish(result, 0)


class Session:
    def __init__(self, args):
        self.args = args
        self.sock = socket.create_connection(args.connect, timeout=args.timeout,
                                             source_address=(args.bind, 0) if args.bind else None)
        self.stream = w.PacketStream(self.sock)
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.packets = []
        self.start = time.monotonic()

    def note(self, entry):
        entry = dict({"t": round(time.monotonic() - self.start, 3)}, **entry)
        if self.log:
            self.log.write(w.dumps(entry) + "\n")

    def send(self, protocol, opcode, payload=b""):
        self.sock.sendall(w.frame(protocol, opcode, payload))
        self.note({"dir": "out", "protocol": "0x%02x" % protocol, "opcode_name": w.opcode_name(protocol, opcode),
                   "size": len(payload)})

    def read(self):
        protocol, opcode, payload, at = self.stream.read(self.args.timeout)
        d = w.decode_packet(protocol, opcode, payload, "client", {"extended_requests_version": 2})
        self.note(dict({"dir": "in", "stream_offset": at}, **d))
        self.packets.append(d["opcode_name"])
        return d

    def read_until(self, names):
        while True:
            d = self.read()
            if d["opcode_name"] in names:
                return d


def run(args):
    result = {"peer": "%s:%d" % args.connect}
    file_hash = bytes.fromhex(args.hash)
    try:
        s = Session(args)
    except OSError as e:
        return finish(result, 1, "cannot connect: %s" % e)
    try:
        misc1, misc2 = w.default_hello_options(**dict({"aich_version": 0}, **w.option_overrides(args.opt)))
        user_hash = bytes.fromhex(args.user_hash) if args.user_hash else w.port_user_hash(args.port)
        body = w.hello_body(user_hash, w.ip_value("127.0.0.1"), args.port,
                            w.hello_tags(name="hpy-downloader", misc1=misc1, misc2=misc2,
                                         mod_version=args.mod_version))
        s.send(w.PROT_EDONKEY, 0x01, w.hello_payload(body))
        answer = s.read_until(("OP_HELLOANSWER",))
        result["hello"] = answer["fields"]
        result["deviations"] = w.hello_deviations(answer["fields"])
        if args.cache_query:
            return cache_query(s, args, result)
        parts = w.ed2k_part_count(args.size)
        part_map = w.Writer().u16(parts).raw(b"\0" * ((parts + 7) // 8)).bytes()
        if args.separate:
            s.send(w.PROT_EDONKEY, 0x58, file_hash + part_map + b"\0\0")
            if parts > 1:
                s.send(w.PROT_EDONKEY, 0x4F, file_hash)
            d = s.read_until(("OP_REQFILENAMEANSWER", "OP_FILEREQANSNOFIL"))
            if d["opcode_name"] == "OP_FILEREQANSNOFIL":
                result["no_file"] = True
                return finish(result, 0 if args.queue_ok else 5, "peer answered OP_FILEREQANSNOFIL")
            result["name"] = d["fields"]["name"]
            result["name_hash"] = d["fields"]["hash"]
            if parts > 1:
                st = s.read_until(("OP_FILESTATUS",))["fields"]
                result["status"] = {"hash": st["hash"], "part_count": st["part_count"], "parts": st["parts"]}
        else:
            sub = b"\x58" + part_map + b"\0\0" + (b"\x4f" if parts > 1 else b"")
            s.send(w.PROT_EXTENDED, 0xA4, file_hash + w.Writer().u64(args.size).bytes() + sub)
            d = s.read_until(("OP_MULTIPACKETANSWER", "OP_FILEREQANSNOFIL"))
            if d["opcode_name"] == "OP_FILEREQANSNOFIL":
                result["no_file"] = True
                return finish(result, 0 if args.queue_ok else 5, "peer answered OP_FILEREQANSNOFIL")
            result["name_hash"] = d["fields"]["hash"]
            for a in d["fields"]["answers"]:
                if a["opcode"] == "OP_REQFILENAMEANSWER":
                    result["name"] = a["name"]
                elif a["opcode"] == "OP_FILESTATUS":
                    result["status"] = {"part_count": a["part_count"], "parts": a["parts"]}
        if result["name_hash"] != args.hash:
            return finish(result, 2, "file answer carries hash %s, not %s" % (result["name_hash"], args.hash))
        if args.size >= w.PART_SIZE:
            s.send(w.PROT_EDONKEY, 0x51, file_hash)
            hs = s.read_until(("OP_HASHSETANSWER",))["fields"]
            result["hashset"] = hs
            if hs["hash"] != args.hash:
                return finish(result, 2, "hash set of %s, not %s" % (hs["hash"], args.hash))
            if w.md4(b"".join(bytes.fromhex(h) for h in hs["part_hashes"])).hexdigest() != args.hash:
                return finish(result, 2, "the %d part hashes do not hash to the file hash" % hs["count"])
        s.send(w.PROT_EDONKEY, 0x54, file_hash)
        d = s.read_until(("OP_ACCEPTUPLOADREQ", "OP_QUEUERANKING", "OP_QUEUERANK"))
        result["upload"] = d["opcode_name"]
        if d["opcode_name"] != "OP_ACCEPTUPLOADREQ":
            result["queue_rank"] = d["fields"]["rank"]
            if args.queue_ok:
                return finish(result, 0)
            d = s.read_until(("OP_ACCEPTUPLOADREQ",))
        data = receive_blocks(s, args, file_hash, result)
        if data is None:
            return finish(result, 2, result["error_detail"])
        result["bytes"] = len(data)
        got_hash = w.ed2k_hashes(data)[0].hex()
        result["matches"] = got_hash == args.hash
        if args.out:
            with open(args.out, "wb") as f:
                f.write(data)
        s.send(w.PROT_EDONKEY, 0x49, file_hash)
        if not result["matches"]:
            return finish(result, 2, "received data hashes to %s, not %s" % (got_hash, args.hash))
        return finish(result, 0)
    except w.WireError as e:
        return finish(result, 2, "malformed packet: %s" % e)
    except w.ClosedError as e:
        return finish(result, 3, "peer closed the connection (%s)" % e)
    except (socket.timeout, TimeoutError):
        return finish(result, 4, "no answer within %.1f s (after %s)" % (args.timeout, s.packets[-3:]))
    finally:
        s.sock.close()


def request_blocks(s, args, file_hash, batch):
    starts = [b[0] for b in batch] + [0] * (3 - len(batch))
    ends = [b[1] for b in batch] + [0] * (3 - len(batch))
    out = w.Writer().raw(file_hash)
    wide = args.i64 or args.size > 0xFFFFFFFF
    for v in starts + ends:
        out.u64(v) if wide else out.u32(v)
    s.send(w.PROT_EXTENDED if wide else w.PROT_EDONKEY, 0xA3 if wide else 0x47, out.bytes())


def receive_block(s, args, start, end, data, result):
    """The packets of one block, in order; false (with the reason in the result) on anything else."""
    got = 0
    inflater = None
    while got < end - start:
        d = s.read_until(("OP_SENDINGPART", "OP_SENDINGPART_I64", "OP_COMPRESSEDPART", "OP_COMPRESSEDPART_I64"))
        f = d["fields"]
        name = d["opcode_name"]
        result["packets"][name] = result["packets"].get(name, 0) + 1
        if f["hash"] != args.hash:
            result["error_detail"] = "%s carries hash %s" % (name, f["hash"])
            return False
        if name.startswith("OP_SENDINGPART"):
            if f["start"] != start + got or f["end"] > end:
                result["error_detail"] = "%s covers %d-%d, expected within %d-%d from %d" % (
                    name, f["start"], f["end"], start, end, start + got)
                return False
            data[f["start"]:f["end"]] = f["data"]
            got += f["end"] - f["start"]
        else:
            if f["start"] != start:
                result["error_detail"] = "%s for block %d, expected %d" % (name, f["start"], start)
                return False
            inflater = inflater or zlib.decompressobj()
            try:
                piece = inflater.decompress(f["data"])
            except zlib.error as e:
                result["error_detail"] = "%s of block %d does not inflate: %s" % (name, start, e)
                return False
            if start + got + len(piece) > end:
                result["error_detail"] = "%s of block %d inflates beyond the block end %d" % (name, start, end)
                return False
            data[start + got:start + got + len(piece)] = piece
            got += len(piece)
    return True


def receive_blocks(s, args, file_hash, result):
    data = bytearray(args.size)
    blocks = [(o, min(o + args.block, args.size)) for o in range(0, args.size, args.block)]
    result["packets"] = {}
    pending, blocks = blocks[:3], blocks[3:]
    request_blocks(s, args, file_hash, pending)
    while pending:
        # A block that came twice would show up here as a packet of the wrong range.
        if not receive_block(s, args, pending[0][0], pending[0][1], data, result):
            return None
        pending.pop(0)
        if args.name_pending:
            pending += blocks[:1]
            blocks = blocks[1:]
            if pending:
                request_blocks(s, args, file_hash, pending)
        elif not pending and blocks:
            pending, blocks = blocks[:3], blocks[3:]
            request_blocks(s, args, file_hash, pending)
    return bytes(data)


def finish(result, code, message=None):
    result["outcome"] = {0: "ok", 1: "error", 2: "malformed", 3: "closed", 4: "timeout", 5: "queued"}[code]
    if message:
        result["error"] = message
        print("downloader: " + message, file=sys.stderr)
    print(w.dumps(result))
    return code


def main():
    return run(build_args().parse_args())


if __name__ == "__main__":
    sys.exit(main())
