#!/usr/bin/env python3
"""Re-asks an uploading peer over UDP for the queue position of a file, and reports the answer as one JSON object.

  udp_reasker.py --to HOST:PORT --hash HEX [--udp-version N] [--part-map BITS] [--complete-sources N]
                 [--obfuscate-for USERHASH --own-ip A.B.C.D] [--bind IP] [--listen-port PORT] [--timeout S]

Sends one OP_ReaskFilePing (0xC5 0x90): the file hash; with UDP version above 3 the part map (uint16 count and
one bit per part, count 0 by default); with UDP version above 2 the uint16 complete-source count. With
--buddy HEX it sends OP_ReaskCallbackUDP (0x94: the buddy id, then the same data) instead; --raw HEX sends any
datagram. --obfuscate-for obfuscates it for the receiver's user hash with our public IP (--own-ip). Answers
obfuscated for us are read with --user-hash (default: the test peers' hash of --port) and the sender's address
(--peer-ip overrides it).

JSON: sent {hex, obfuscated, from_port}, outcome (answered|timeout|malformed), answer (the first answer decoded:
opcode_name, fields, obfuscated, peer), answers (all within --linger after the first), error.
OP_REASKACK is read with the file status when --udp-version is above 3, then the uint16 rank.
Exit codes: 0 answered, 1 usage error, 2 a malformed answer, 4 no answer in time.
"""

import argparse
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt as c  # noqa: E402
import ed2kwire as w  # noqa: E402


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--to", required=True, type=w.parse_addr, metavar="HOST:PORT", help="the peer's UDP address")
    p.add_argument("--hash", required=True, type=w.to_hash, help="file hash")
    p.add_argument("--udp-version", type=int, default=4, help="our UDP version, which sets the layout (default 4)")
    p.add_argument("--part-map", default="", metavar="BITS", help="our part map as 0/1 text (default: count 0)")
    p.add_argument("--complete-sources", type=int, default=0)
    p.add_argument("--buddy", type=w.to_hash, help="send OP_ReaskCallbackUDP with this buddy id")
    p.add_argument("--raw", type=bytes.fromhex, help="send this datagram (hex) instead")
    p.add_argument("--obfuscate-for", type=w.to_hash, metavar="USERHASH", help="obfuscate for this receiver")
    p.add_argument("--own-ip", default="127.0.0.1", help="our public IP in the obfuscation key")
    p.add_argument("--user-hash", type=w.to_hash, help="our user hash, for obfuscated answers")
    p.add_argument("--port", type=int, default=4662, help="TCP port whose test-peer hash is the default user hash")
    p.add_argument("--peer-ip", help="the sender IP in the key of obfuscated answers (default: its address)")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--listen-port", type=int, default=0, help="send from this UDP port (0: any)")
    p.add_argument("--timeout", type=float, default=3.0)
    p.add_argument("--linger", type=float, default=0.3, help="seconds to collect further answers")
    return p


def request(args):
    if args.raw is not None:
        return args.raw
    body = args.hash
    if args.udp_version > 3:
        body += w.part_map_bytes(args.part_map)
    if args.udp_version > 2:
        body += w.Writer().u16(args.complete_sources).bytes()
    if args.buddy:
        return w.datagram(0xC5, 0x94, args.buddy + body)
    return w.datagram(0xC5, 0x90, body)


def read_answer(data, peer, own_hash, peer_ip, udp_version):
    plain, obfuscated = c.deobfuscate_client(data, own_hash, peer_ip or peer[0])
    d = w.decode_datagram(plain, "client_udp", {"udp_version": udp_version})
    return dict(d, obfuscated=obfuscated, peer="%s:%d" % peer, hex=plain[:512].hex())


def run(args):
    own_hash = args.user_hash or w.port_user_hash(args.port)
    data = request(args)
    sent = data
    if args.obfuscate_for:
        sent = c.obfuscate_client(data, args.obfuscate_for, args.own_ip)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.bind, args.listen_port))
    out = {"sent": {"hex": data.hex(), "obfuscated": bool(args.obfuscate_for), "from_port": sock.getsockname()[1],
                    "size": len(sent)},
           "outcome": "timeout", "answer": None, "answers": [], "error": None}
    sock.sendto(sent, args.to)
    deadline = time.monotonic() + args.timeout
    code = 4
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            got, peer = sock.recvfrom(65536)
        except (socket.timeout, TimeoutError):
            break
        try:
            answer = read_answer(got, peer, own_hash, args.peer_ip, args.udp_version)
        except (w.WireError, c.HandshakeError) as e:
            out.update(outcome="malformed", error=str(e), malformed_hex=got[:512].hex())
            code = 2
            break
        out["answers"].append(answer)
        if out["answer"] is None:
            out.update(answer=answer, outcome="answered")
            code = 0
            deadline = time.monotonic() + args.linger
    sock.close()
    print(json.dumps(w.jsonable(out)))
    if out["error"]:
        print("udp_reasker: %s" % out["error"], file=sys.stderr)
    return code


def main():
    return run(build_args().parse_args())


if __name__ == "__main__":
    sys.exit(main())
