#!/usr/bin/env python3
"""Answers UDP re-asks as an uploading peer would, and logs every client datagram as a JSON line.

  udp_reask_answerer.py [--listen PORT] [--port-file F] [--log F.jsonl] [--answer ack:RANK|fnf|full|none]
                        [--hash HEX ...] [--file-status BITS] [--udp-version N] [--user-hash HEX]
                        [--obfuscate-for USERHASH] [--own-ip A.B.C.D]

OP_ReaskFilePing (0xC5 0x90) and OP_ReaskCallbackUDP (0x94) are decoded with the asker's --udp-version
(default 4: hash, part map, complete-source count) and answered by --answer: OP_REASKACK (with UDP version above
3 our file status of --file-status, count 0 for a complete file, then the uint16 rank), OP_FILENOTFOUND,
OP_QUEUEFULL, or nothing. With --hash listed, a ping for another file gets OP_FILENOTFOUND. Obfuscated
datagrams are read with --user-hash (default: the test peers' hash of --port) and the sender's address; answers
are obfuscated for --obfuscate-for (the asker's user hash) with --own-ip as our public IP. Other client
datagrams (OP_DIRECTCALLBACKREQ, OP_PORTTEST, the answers) are logged only.

Log lines: {"t", "dir": "in"|"out", "peer", "obfuscated", "opcode_name", "fields"} and events listening,
malformed, stopped. Exit code 0, or 2 when a malformed datagram arrived.
"""

import argparse
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt as c  # noqa: E402
import ed2kwire as w  # noqa: E402


def parse_answer(text):
    kind, _, rank = text.partition(":")
    if kind not in ("ack", "fnf", "full", "none") or (kind == "ack" and rank and not rank.isdigit()):
        raise argparse.ArgumentTypeError("ack:RANK, fnf, full or none, not %r" % text)
    return kind, int(rank or 1)


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listen", type=int, default=0, help="UDP port (0: any, see --port-file)")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port-file")
    p.add_argument("--log")
    p.add_argument("--lifetime", type=float, default=120.0)
    p.add_argument("--answer", type=parse_answer, default=("ack", 1), help="ack:RANK (default ack:1), fnf, full, none")
    p.add_argument("--hash", type=w.to_hash, action="append", default=[], help="a file we share; repeatable")
    p.add_argument("--file-status", default="", metavar="BITS", help="our part map in the ack (default complete)")
    p.add_argument("--udp-version", type=int, default=4, help="the asker's UDP version (default 4)")
    p.add_argument("--user-hash", type=w.to_hash, help="our user hash, for obfuscated datagrams")
    p.add_argument("--port", type=int, default=4662, help="TCP port whose test-peer hash is the default user hash")
    p.add_argument("--obfuscate-for", type=w.to_hash, metavar="USERHASH", help="obfuscate answers for this asker")
    p.add_argument("--own-ip", default="127.0.0.1", help="our public IP in the obfuscation key")
    return p


class Answerer:
    def __init__(self, args):
        self.args = args
        self.log = w.JsonLog(args.log)
        self.own_hash = args.user_hash or w.port_user_hash(args.port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((args.bind, args.listen))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.malformed = 0

    def answer(self, f):
        kind, rank = self.args.answer
        if self.args.hash and bytes.fromhex(f["hash"]) not in self.args.hash:
            kind = "fnf"
        if kind == "ack":
            body = w.part_map_bytes(self.args.file_status) if self.args.udp_version > 3 else b""
            return w.datagram(0xC5, 0x91, body + w.Writer().u16(rank).bytes())
        if kind == "fnf":
            return w.datagram(0xC5, 0x92)
        if kind == "full":
            return w.datagram(0xC5, 0x93)
        return None

    def handle(self, data, peer):
        plain, obfuscated = c.deobfuscate_client(data, self.own_hash, peer[0])
        d = w.decode_datagram(plain, "client_udp", {"udp_version": self.args.udp_version})
        self.log.write(dir="in", peer="%s:%d" % peer, obfuscated=obfuscated, hex=plain[:512].hex(), **d)
        if data and plain[1] in (0x90, 0x94):
            out = self.answer(d["fields"])
            if out is not None:
                sent = c.obfuscate_client(out, self.args.obfuscate_for, self.args.own_ip) \
                    if self.args.obfuscate_for else out
                self.sock.sendto(sent, peer)
                self.log.write(dir="out", peer="%s:%d" % peer, obfuscated=bool(self.args.obfuscate_for),
                               opcode_name=w.opcode_name(0xC5, out[1], "client_udp"), hex=out.hex())

    def serve(self):
        signal.signal(signal.SIGTERM, lambda *_: self.stopping.set())
        signal.signal(signal.SIGINT, lambda *_: self.stopping.set())
        self.log.write(event="listening", port=self.port, user_hash=self.own_hash.hex())
        if self.args.port_file:
            w.write_port_file(self.args.port_file, self.port)
        deadline = time.monotonic() + self.args.lifetime
        while not self.stopping.is_set() and time.monotonic() < deadline:
            try:
                data, peer = self.sock.recvfrom(65536)
            except (socket.timeout, TimeoutError):
                continue
            try:
                self.handle(data, peer)
            except (w.WireError, c.HandshakeError) as e:
                self.malformed += 1
                self.log.write(event="malformed", peer="%s:%d" % peer, error=str(e), hex=data[:512].hex())
        self.sock.close()
        self.log.write(event="stopped", malformed=self.malformed)
        return 2 if self.malformed else 0


def main():
    return Answerer(build_args().parse_args()).serve()


if __name__ == "__main__":
    sys.exit(main())
