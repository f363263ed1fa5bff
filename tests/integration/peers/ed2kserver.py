#!/usr/bin/env python3
"""A scripted eD2k index server on loopback: takes the login, answers it, records every packet as JSON lines.

  ed2kserver.py [--listen PORT] [--port-file F] [--log F.jsonl] [--sources HASH=IP:PORT,...] [options]

On OP_LoginRequest it sends, in the order of --order (default message,idchange,status): OP_ServerMessage,
OP_IDChange (the client id: the peer's address as a high id unless --client-id; the TCP flags of --tcp-flags),
OP_ServerStatus, and OP_ServerIdent when --ident is given. OP_GetServerList is answered with --server-list,
OP_GetSources and OP_GetSources_OBFU with the sources of --sources (OP_FoundSources, or OP_FoundSources_OBFU for
the second), nothing when none are listed for the hash. OP_OfferFiles is decoded entry by entry (packed or not).

Log lines: {"t", "conn", "dir": "in"|"out", "opcode_name", "fields", ...}; get-sources lines also carry
"request_number" (how often that hash was asked on any connection) and "answered" (sources sent).
"""

import argparse
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402


parse_int = w.parse_int


def parse_sources(text):
    """HASH=IP:PORT[,IP:PORT...]; HASH may be * for any file; a source IP of a number below 16777216 is sent
    as that low id."""
    h, _, rest = text.partition("=")
    if h != "*":
        w.to_hash(h)
    out = []
    for item in filter(None, rest.split(",")):
        host, port = w.parse_addr(item)
        out.append((int(host) if host.isdigit() else w.ip_value(host), port))
    return h.lower(), out


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listen", type=int, default=0, help="TCP port (0: any free port, see --port-file)")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port-file", help="write the bound port here once listening")
    p.add_argument("--log", help="JSON lines of every packet in and out")
    p.add_argument("--lifetime", type=float, default=120.0, help="seconds to run (default 120)")
    p.add_argument("--max-connections", type=int, default=0, help="exit after this many connections ended")
    g = p.add_argument_group("login answer")
    g.add_argument("--order", default="message,idchange,status",
                   help="answers to the login, comma list of message, idchange, status, ident")
    g.add_argument("--message", action="append", help="server message lines (default: a version line and a "
                                                      "welcome)")
    g.add_argument("--client-id", type=parse_int, help="id to assign (default: the peer's address, a high id)")
    g.add_argument("--tcp-flags", type=parse_int, default=0x119,
                   help="TCP flags of OP_IDChange (default 0x119: compression, new tags, Unicode, large files)")
    g.add_argument("--short-idchange", action="store_true", help="OP_IDChange with the client id only")
    g.add_argument("--reported-ip", help="OP_IDChange of 20 bytes reporting this own IP")
    g.add_argument("--obfuscation-port", type=parse_int, default=0, help="with --reported-ip: obfuscation port")
    g.add_argument("--status", default="10:1000", metavar="USERS:FILES", help="OP_ServerStatus counts")
    g.add_argument("--ident", metavar="NAME[:DESCRIPTION]", help="send OP_ServerIdent with these tags")
    g.add_argument("--no-login-answer", action="store_true", help="take the login and answer nothing")
    g.add_argument("--packed", action="store_true", help="send answers zlib-packed (0xD4) when that is smaller")
    g = p.add_argument_group("other answers")
    g.add_argument("--server-list", help="IP:PORT,... for OP_ServerList")
    g.add_argument("--sources", type=parse_sources, action="append", default=[], metavar="HASH=IP:PORT,...",
                   help="sources for a file hash (* for any); repeatable")
    g.add_argument("--callback-requested", metavar="IP:PORT",
                   help="after the login answer, send OP_CallbackRequested naming this address")
    return p


class Server:
    def __init__(self, args):
        self.args = args
        self.log = w.JsonLog(args.log)
        self.service = w.TcpService(args.bind, args.listen, args.lifetime, args.max_connections)
        self.port = self.service.port
        self.sources = {}
        for h, items in args.sources:
            self.sources.setdefault(h, []).extend(items)
        self.asked = {}
        self.lock = threading.Lock()
        self.server_hash = w.marked_random_hash()

    def serve(self):
        self.log.write(event="listening", port=self.port)
        if self.args.port_file:
            w.write_port_file(self.args.port_file, self.port)
        count = self.service.serve(lambda sock, peer, n: Connection(self, sock, peer, n).run())
        self.log.write(event="stopped", connections=count)


class Connection:
    def __init__(self, server, sock, peer, number):
        self.server = server
        self.args = server.args
        self.log = server.log
        self.sock = sock
        self.peer = peer
        self.n = number
        self.utf8 = bool(self.args.tcp_flags & 0x10)

    def send(self, opcode, payload=b""):
        protocol = w.PROT_EDONKEY
        packed = False
        if self.args.packed:
            protocol, payload, packed = w.pack(protocol, payload)
        self.sock.sendall(w.frame(protocol, opcode, payload))
        self.log.write(conn=self.n, dir="out", protocol="0x%02x" % protocol,
                       opcode_name=w.opcode_name(w.PROT_EDONKEY, opcode, "from_server"), size=len(payload),
                       packed=packed)

    def login_answer(self, login):
        a = self.args
        for step in a.order.split(","):
            if step == "message":
                text = "\r\n".join(a.message or ["server version 17.15", "Welcome to the hpy test server"])
                self.send(0x38, w.Writer().string16(text, "utf8" if self.utf8 else "local").bytes())
            elif step == "idchange":
                cid = a.client_id if a.client_id is not None else w.ip_value(self.peer[0])
                out = w.Writer().u32(cid)
                if not a.short_idchange:
                    out.u32(a.tcp_flags)
                    if a.reported_ip:
                        out.u32(0).u32(w.ip_value(a.reported_ip)).u32(a.obfuscation_port)
                self.send(0x40, out.bytes())
            elif step == "status":
                users, _, files = a.status.partition(":")
                self.send(0x34, w.Writer().u32(int(users)).u32(int(files)).bytes())
            elif step == "ident":
                name, _, desc = a.ident.partition(":")
                tags = [w.str_tag(0x01, name)] + ([w.str_tag(0x0B, desc)] if desc else [])
                host, port = self.sock.getsockname()
                out = w.Writer().raw(self.server.server_hash).u32(w.ip_value(host)).u16(port).u32(len(tags))
                self.send(0x41, out.raw(w.encode_tags(tags, False)).bytes())
            elif step:
                raise SystemExit("ed2kserver: --order %s: message, idchange, status or ident" % step)
        if a.callback_requested:
            host, port = w.parse_addr(a.callback_requested)
            self.send(0x35, w.Writer().u32(w.ip_value(host)).u16(port).bytes())

    def found_sources(self, f, obfu):
        h = f["hash"]
        items = self.server.sources.get(h, []) + self.server.sources.get("*", [])
        if items:
            out = w.Writer().hash16(h).u8(len(items))
            for cid, port in items:
                out.u32(cid).u16(port)
                if obfu:
                    out.u8(0)
            self.send(0x44 if obfu else 0x42, out.bytes())
        return len(items)

    def on_packet(self, opcode, d, entry):
        f = d["fields"]
        if opcode == 0x01:
            if not self.args.no_login_answer:
                self.login_answer(f)
        elif opcode == 0x14 and self.args.server_list:
            items = [w.parse_addr(x) for x in self.args.server_list.split(",") if x]
            out = w.Writer().u8(len(items))
            for host, port in items:
                out.u32(w.ip_value(host)).u16(port)
            self.send(0x32, out.bytes())
        elif opcode in (0x19, 0x23):
            entry["answered"] = self.found_sources(f, opcode == 0x23)

    def run(self):
        self.log.write(conn=self.n, event="connected", peer="%s:%d" % self.peer)
        stream = w.PacketStream(self.sock, 4 * 1024 * 1024)
        try:
            while not self.server.service.stopping.is_set():
                try:
                    protocol, opcode, payload, at = stream.read(0.5)
                except (socket.timeout, TimeoutError):
                    continue
                try:
                    d = w.decode_packet(protocol, opcode, payload, "to_server", {"utf8": True})
                except w.WireError as e:
                    self.log.write(conn=self.n, event="malformed", error=str(e), stream_offset=at,
                                   protocol="0x%02x" % protocol, opcode="0x%02x" % opcode, hex=payload[:256].hex())
                    break
                entry = dict({"conn": self.n, "dir": "in", "stream_offset": at}, **d)
                if opcode in (0x19, 0x23):
                    with self.server.lock:
                        count = self.server.asked.get(d["fields"]["hash"], 0) + 1
                        self.server.asked[d["fields"]["hash"]] = count
                    entry["request_number"] = count
                self.on_packet(opcode, d, entry)
                self.log.write(**entry)
        except w.WireError as e:
            self.log.write(conn=self.n, event="malformed", error=str(e))
        except w.ClosedError:
            pass
        except OSError as e:
            self.log.write(conn=self.n, event="socket_error", error=str(e))
        finally:
            self.sock.close()
            self.log.write(conn=self.n, event="closed")


def main():
    Server(build_args().parse_args()).serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
