#!/usr/bin/env python3
"""The port-test service against a peer: a TCP port test, then the UDP half, reported as one JSON object.

  porttest.py --tcp HOST:PORT --udp HOST:PORT [--udp-payload HEX] [--tcp-value N] [--timeout S]

1. Connects to --tcp and sends OP_PORTTEST (0xC5 0xFE) with the one byte --tcp-value (default 0x12); the peer
   answers OP_PORTTEST on the eDonkey protocol byte (0xE3 0xFE) with the one byte 0x12.
2. Sends the datagram 0xC5 0xFE 0x12 (or --udp-payload, the bytes after the opcode; --udp-raw HEX sends a whole
   datagram) to --udp; the peer then sends 0xE3 0xFE with the one byte 0x31 on the TCP connection. A wrong
   payload is to get no reply.

JSON: tcp_answer {protocol, opcode, payload}, udp_sent (hex), reply {protocol, opcode, payload} or null,
expected_reply (the payload sent is the right one), outcome (replied|timeout|closed|malformed|error), stage
(tcp|udp), error. Exit codes: 0 replied, 1 usage or connect error, 2 a packet other than the port-test answers,
3 the peer closed, 4 timed out (also when no reply was expected and none came).
"""

import argparse
import json
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tcp", required=True, type=w.parse_addr, metavar="HOST:PORT")
    p.add_argument("--udp", required=True, type=w.parse_addr, metavar="HOST:PORT")
    p.add_argument("--tcp-value", type=w.parse_int, default=0x12, help="the byte of the TCP OP_PORTTEST")
    p.add_argument("--udp-payload", type=bytes.fromhex, default=b"\x12", help="bytes after 0xC5 0xFE (hex)")
    p.add_argument("--udp-raw", type=bytes.fromhex, help="the whole datagram (hex)")
    p.add_argument("--timeout", type=float, default=5.0)
    return p


def packet_json(protocol, opcode, payload):
    return {"protocol": "0x%02x" % protocol, "opcode": "0x%02x" % opcode, "payload": payload.hex()}


def run(args):
    datagram = args.udp_raw if args.udp_raw is not None else w.datagram(0xC5, 0xFE, args.udp_payload)
    out = {"tcp_answer": None, "udp_sent": None, "reply": None, "expected_reply": datagram == b"\xC5\xFE\x12",
           "outcome": "timeout", "stage": "tcp", "error": None}

    def finish(outcome, code, error=None):
        out.update(outcome=outcome, error=error)
        print(json.dumps(out))
        if error:
            print("porttest: %s" % error, file=sys.stderr)
        return code

    try:
        sock = socket.create_connection(args.tcp, timeout=args.timeout)
    except OSError as e:
        return finish("error", 1, "connect to %s:%d: %s" % (args.tcp + (e,)))
    stream = w.PacketStream(sock)
    try:
        sock.sendall(w.frame(0xC5, 0xFE, bytes([args.tcp_value & 0xFF])))
        want = [(0xE3, 0xFE, b"\x12"), (0xE3, 0xFE, b"\x31")]
        for stage, expected in zip(("tcp", "udp"), want):
            out["stage"] = stage
            try:
                protocol, opcode, payload, _ = stream.read(args.timeout)
            except (socket.timeout, TimeoutError):
                return finish("timeout", 4)
            got = packet_json(protocol, opcode, payload)
            out["tcp_answer" if stage == "tcp" else "reply"] = got
            if (protocol, opcode, payload) != expected:
                return finish("malformed", 2, "%s stage: got %s, want %s" % (stage, got, packet_json(*expected)))
            if stage == "tcp":
                u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                u.sendto(datagram, args.udp)
                u.close()
                out["udp_sent"] = datagram.hex()
        return finish("replied", 0)
    except w.ClosedError as e:
        return finish("closed", 3, str(e))
    except w.WireError as e:
        return finish("malformed", 2, str(e))
    finally:
        sock.close()


def main():
    return run(build_args().parse_args())


if __name__ == "__main__":
    sys.exit(main())
