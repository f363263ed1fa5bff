#!/usr/bin/env python3
"""A scripted eD2k index server on loopback: takes the login (plain or obfuscated), answers it as asked, answers
searches and source requests from what the command line lists, and records every packet and datagram as JSON
lines.

  ed2kserver.py [--listen PORT] [--port-file F] [--log F.jsonl] [--sources HASH=IP:PORT,...] [options]

TCP. On OP_LoginRequest it sends the steps of --order (default message,idchange,status):
  message      OP_ServerMessage with the --message lines joined by CR LF (default a version line and a welcome)
  idchange     OP_IDChange: the client id (the peer's address, a high id, unless --client-id or --check-port), the TCP flags,
               an unused word, the reported own IP and the obfuscation TCP port; cut to --idchange-size bytes
               (default 8, or 20 with --reported-ip; 3 gives a corrupt answer)
  status       OP_ServerStatus (--status USERS:FILES)
  ident        OP_ServerIdent (--ident NAME[:DESCRIPTION])
  serverlist   OP_ServerList of --server-list (--server-list-count overrides the count byte)
  longline     OP_ServerMessage holding one line of --long-line bytes; past 65535 bytes the string's length
               field cannot say more, so the rest follows the string as trailing bytes of the packet
  overpacked   a packed OP_ServerMessage that inflates to --overpacked bytes (default 300000)
  callback     OP_CallbackRequested naming --callback-requested IP:PORT (6 bytes), or
               IP:PORT:OPTIONS:USERHASH (23 bytes)
  send         the --send OPCODE:HEX packets
  close        closes the connection at that point (closing during the login)
OP_GetServerList gets OP_ServerList when --server-list is given. OP_GetSources / OP_GetSources_OBFU get
OP_FoundSources / OP_FoundSources_OBFU with the --sources of the hash, nothing when none are listed.
OP_SearchRequest is decoded into its expression and answered with OP_SearchResult from --catalog entries
(--result-count-delta adds to the count field, --more-results appends the more-results byte); with
--flood-results COUNT:PACKETS every search is answered with COUNT made-up results of distinct hashes instead,
in PACKETS OP_SearchResult packets sent at once (built before the server listens), each with --flood-sources.
OP_CallbackRequest for an id logged in here is passed on to that connection as OP_CallbackRequested
(long form); other ids get OP_Callback_Fail. --mute answers nothing at all (a server that never answers).

Obfuscation. Every TCP listener looks at the first byte: 0xE3, 0xC5 or 0xD4 is a plain connection, any other
byte starts the server handshake (Diffie-Hellman, then RC4). --obfuscated-listen opens a second listener
(its port is reported as the obfuscation TCP port). --bad-handshake answers the handshake with a wrong magic;
--handshake-padding N pads our answer with N bytes (above 16 on request).

UDP (unless --no-udp): datagrams on TCP port + 4 (--udp-port) and, for obfuscated datagrams and the raw
obfuscated status ping, on TCP port + 12 (--obfuscation-udp-port). OP_GlobServStatReq gets
OP_GlobServStatRes (--status-size bytes, counts, limits, --udp-flags, ports, --udp-key); OP_ServerDescReq
gets OP_ServerDescRes (new form with tags, or --desc-form old); a raw ping (4 to 19 bytes) gets the status
answer obfuscated with its challenge as key. OP_GlobSearchReq1/2/3 get OP_GlobSearchResult, OP_GlobGetSources
and OP_GlobGetSources2 get OP_GlobFoundSources, from --catalog and --sources. Datagrams obfuscated with
--udp-key are answered obfuscated. --wrong-challenge / --wrong-desc-challenge answer with another challenge;
--udp-silent logs and answers nothing.

Log lines: {"t", "conn", "dir": "in"|"out", "opcode_name", "fields", ...} for TCP; get-sources lines also carry
"request_number" (how often that hash was asked on any connection) and "answered" (sources sent); search lines
carry "matches". Datagrams: {"udp": LOCAL_PORT, "dir", "peer", "obfuscated", "opcode_name", "fields", "count"}.
Exit code: 0, or 2 when anything malformed arrived (each is logged as a "malformed" event), 1 usage error.
"""

import argparse
import os
import socket
import struct
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt as c  # noqa: E402
import ed2kwire as w  # noqa: E402

parse_int = w.parse_int


def parse_source(item):
    """IP:PORT[:OPTIONS[:USERHASH]]; a numeric IP below 16777216 is that low id."""
    parts = item.split(":")
    if len(parts) < 2 or not parts[1].isdigit():
        raise ValueError("expected IP:PORT[:OPTIONS[:USERHASH]], got %r" % item)
    host = parts[0]
    cid = int(host) if host.isdigit() else w.ip_value(host)
    options = int(parts[2], 0) if len(parts) > 2 else 0
    user_hash = w.to_hash(parts[3]) if len(parts) > 3 else None
    return {"id": cid, "port": int(parts[1]), "options": options | (0x80 if user_hash else 0), "hash": user_hash}


def parse_sources(text):
    """HASH=SOURCE[,SOURCE...]; HASH may be * for any file."""
    h, _, rest = text.partition("=")
    if h != "*":
        w.to_hash(h)
    return h.lower(), [parse_source(x) for x in rest.split(",") if x]


def parse_catalog(text):
    """NAME|SIZE|HASH[|SOURCES[|COMPLETE[|TYPE[|IP:PORT]]]]"""
    f = text.split("|")
    if len(f) < 3:
        raise ValueError("expected NAME|SIZE|HASH[|SOURCES[|COMPLETE[|TYPE[|IP:PORT]]]], got %r" % text)
    entry = {"name": f[0], "size": int(f[1], 0), "hash": w.to_hash(f[2]),
             "sources": int(f[3], 0) if len(f) > 3 and f[3] else 1,
             "complete": int(f[4], 0) if len(f) > 4 and f[4] else 1,
             "type": f[5] if len(f) > 5 else "", "ip": 0, "port": 0}
    if len(f) > 6:
        host, port = w.parse_addr(f[6])
        entry.update(ip=w.ip_value(host), port=port)
    return entry


def parse_send(text):
    opcode, _, data = text.partition(":")
    return int(opcode, 0), bytes.fromhex(data)


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listen", type=int, default=0, help="TCP port (0: any free port whose UDP ports are free too)")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port-file", help="write the bound TCP port here once listening")
    p.add_argument("--log", help="JSON lines of every packet and datagram in and out")
    p.add_argument("--lifetime", type=float, default=120.0, help="seconds to run (default 120)")
    p.add_argument("--max-connections", type=int, default=0, help="exit after this many connections ended")
    g = p.add_argument_group("login answer")
    g.add_argument("--order", default="message,idchange,status",
                   help="answers to the login, comma list of message, idchange, status, ident, serverlist, "
                        "longline, overpacked, callback, send, close")
    g.add_argument("--message", action="append", help="server message lines (default: a version line and a "
                                                      "welcome); repeatable")
    g.add_argument("--long-line", type=int, default=100 * 1024, help="bytes of the longline step (default 102400)")
    g.add_argument("--overpacked", type=int, default=300_000, help="inflated size of the overpacked step")
    g.add_argument("--client-id", type=lambda t: [parse_int(x) for x in t.split(",")],
                   help="id to assign (default: the peer's address, a high id); ID,ID,... gives the n-th login the "
                        "n-th id (the last one repeats)")
    g.add_argument("--tcp-flags", type=parse_int, default=0x119,
                   help="TCP flags of OP_IDChange (default 0x119: compression, new tags, Unicode, large files)")
    g.add_argument("--short-idchange", action="store_true", help="OP_IDChange with the client id only (4 bytes)")
    g.add_argument("--idchange-size", type=int, help="cut OP_IDChange to this many bytes (3 to 20)")
    g.add_argument("--reported-ip", help="OP_IDChange of 20 bytes reporting this own IP")
    g.add_argument("--check-port", action="store_true",
                   help="as real servers do, connect back to the login's TCP port first: a high id (the peer's "
                        "address) when that connection is taken, else the low id 1 (--client-id still wins)")
    g.add_argument("--obfuscation-port", type=parse_int,
                   help="obfuscation TCP port reported in OP_IDChange and the status answer (default: the "
                        "--obfuscated-listen port, else 0)")
    g.add_argument("--status", default="10:1000", metavar="USERS:FILES", help="OP_ServerStatus counts")
    g.add_argument("--ident", metavar="NAME[:DESCRIPTION]", help="name and description (OP_ServerIdent, "
                                                                 "OP_ServerDescRes)")
    g.add_argument("--server-hash", type=w.to_hash, help="hash of OP_ServerIdent (default: random)")
    g.add_argument("--no-login-answer", action="store_true", help="take the login and answer nothing")
    g.add_argument("--mute", action="store_true", help="answer nothing at all, on TCP or UDP")
    g.add_argument("--packed", action="store_true", help="send answers zlib-packed (0xD4) when that is smaller")
    g.add_argument("--send", type=parse_send, action="append", default=[], metavar="OPCODE:HEX",
                   help="a server packet for the send step; repeatable")
    g = p.add_argument_group("other answers")
    g.add_argument("--server-list", help="IP:PORT,... for OP_ServerList")
    g.add_argument("--server-list-count", type=int, help="count byte of OP_ServerList (default: the entries)")
    g.add_argument("--sources", type=parse_sources, action="append", default=[],
                   metavar="HASH=IP:PORT[:OPTIONS[:USERHASH]],...",
                   help="sources for a file hash (* for any); repeatable")
    g.add_argument("--callback-requested", metavar="IP:PORT[:OPTIONS:USERHASH]",
                   help="OP_CallbackRequested of the callback step (default last in --order)")
    g.add_argument("--catalog", type=parse_catalog, action="append", default=[],
                   metavar="NAME|SIZE|HASH[|SOURCES[|COMPLETE[|TYPE[|IP:PORT]]]]", help="a searchable file")
    g.add_argument("--result-count-delta", type=int, default=0, help="add this to the result count field")
    g.add_argument("--more-results", type=int, choices=(0, 1), help="append this more-results byte")
    g.add_argument("--flood-results", metavar="COUNT:PACKETS", type=lambda t: tuple(int(x) for x in t.split(":")),
                   help="answer every search with COUNT made-up results in PACKETS packets")
    g.add_argument("--flood-sources", type=int, default=3, help="sources of each made-up result (default 3)")
    g = p.add_argument_group("obfuscation")
    g.add_argument("--obfuscated-listen", type=int, help="also listen here (0: any free port)")
    g.add_argument("--bad-handshake", action="store_true", help="answer the handshake with a wrong magic value")
    g.add_argument("--handshake-padding", type=int, help="padding bytes of our handshake answer (default: "
                                                         "random below 16; up to 255)")
    g = p.add_argument_group("UDP")
    g.add_argument("--no-udp", action="store_true", help="no UDP sockets")
    g.add_argument("--udp-port", type=int, help="UDP port (default TCP port + 4)")
    g.add_argument("--obfuscation-udp-port", type=int, help="UDP port of obfuscated datagrams and pings "
                                                            "(default TCP port + 12)")
    g.add_argument("--udp-key", type=parse_int, default=0, help="UDP key announced (0: no UDP obfuscation)")
    g.add_argument("--udp-flags", type=parse_int,
                   help="UDP flags (default 0x13b, plus 0x200 with --udp-key and 0x400 with --obfuscated-listen)")
    g.add_argument("--status-size", type=int, default=40, help="OP_GlobServStatRes bytes (12..40, more: zeros)")
    g.add_argument("--limits", default="5000:100000:200000", metavar="USERS:SOFT:HARD", help="status limits")
    g.add_argument("--low-id-users", type=int, default=3)
    g.add_argument("--wrong-challenge", action="store_true", help="status answers echo another challenge")
    g.add_argument("--wrong-desc-challenge", action="store_true", help="description answers echo another one")
    g.add_argument("--desc-form", choices=("new", "old"), default="new")
    g.add_argument("--host-name", help="host-name tag of the description answer")
    g.add_argument("--server-version", default="17.15",
                   help="version tag of the description answer: a text, or a number (e.g. 0x1000F) sent as an "
                        "integer tag")
    g.add_argument("--udp-silent", action="store_true", help="log datagrams, answer none")
    return p


def matches(term, entry):
    """Whether a catalog entry satisfies a decoded search expression."""
    if "op" in term:
        left, right = matches(term["left"], entry), matches(term["right"], entry)
        return {"AND": left and right, "OR": left or right, "NOT": left and not right}[term["op"]]
    name = entry["name"].lower()
    if "word" in term:
        return all(part in name for part in term["word"].lower().split())
    if "text" in term:
        if term["id"] == 0x03:
            return entry["type"].lower() == term["text"].lower()
        if term["id"] == 0x04:
            return name.rsplit(".", 1)[-1] == term["text"].lower()
        return True
    have = {0x02: entry["size"], 0x15: entry["sources"], 0x30: entry["complete"]}.get(term["id"])
    if have is None:
        return True
    v = term["value"]
    return {"=": have == v, ">": have > v, "<": have < v, ">=": have >= v, "<=": have <= v,
            "<>": have != v}[term["compare"]]


def result_record(entry):
    tags = [w.str_tag(0x01, entry["name"]), w.Tag(0x02, w.TAG_UINT32, entry["size"] & 0xFFFFFFFF)]
    if entry["size"] > 0xFFFFFFFF:
        tags.append(w.Tag(0x3A, w.TAG_UINT32, entry["size"] >> 32))
    tags += [w.int_tag(0x15, entry["sources"]), w.int_tag(0x30, entry["complete"])]
    if entry["type"]:
        tags.append(w.str_tag(0x03, entry["type"]))
    return (w.Writer().raw(entry["hash"]).u32(entry["ip"]).u16(entry["port"]).u32(len(tags)).bytes() +
            w.encode_tags(tags, True))


def source_list(items, obfu):
    out = w.Writer().u8(len(items))
    for s in items:
        out.u32(s["id"]).u16(s["port"])
        if obfu:
            out.u8(s["options"])
            if s["hash"]:
                out.raw(s["hash"])
    return out.bytes()


def flood_packets(count, packets, sources=3):
    """OP_SearchResult payloads holding `count` results of distinct hashes, split into `packets` packets; the
    records are short (58 bytes) so that 1,000,000 of them fit 34 packets below the 2,000,000 bytes a packet may
    have."""
    per_packet = -(-count // packets)
    payloads = []
    for first in range(0, count, per_packet):
        out = w.Writer().u32(min(per_packet, count - first))
        for i in range(first, min(first + per_packet, count)):
            out.raw(result_record({"hash": struct.pack("<I", i) + b"\x00" * 11 + b"\x5a", "ip": 0x0100007F,
                                   "port": 4662, "name": "v%06d.avi" % i, "size": 700000000 + i,
                                   "sources": sources, "complete": min(1, sources), "type": "Video"}))
        payloads.append(out.bytes())
    return payloads


class Server:
    def __init__(self, args):
        self.args = args
        self.flood = flood_packets(*args.flood_results, args.flood_sources) if args.flood_results else None
        self.log = w.JsonLog(args.log)
        self.sources = {}
        for h, items in args.sources:
            self.sources.setdefault(h, []).extend(items)
        self.asked = {}
        self.lock = threading.Lock()
        self.malformed = 0
        self.server_hash = args.server_hash or w.marked_random_hash()
        self.logged_in = {}  # client id -> Connection
        self.logins = 0
        self.udp = []
        self.service = self.open_sockets()
        self.port = self.service.port
        self.obfuscated_port = None
        if args.obfuscated_listen is not None:
            self.obfuscated_port = self.service.add_listener(args.bind, args.obfuscated_listen).getsockname()[1]
        if args.obfuscation_port is not None:
            self.obfuscation_tcp_port = args.obfuscation_port
        else:
            self.obfuscation_tcp_port = self.obfuscated_port or 0
        flags = args.udp_flags
        if flags is None:
            flags = 0x13B | (0x200 if args.udp_key else 0) | (0x400 if self.obfuscated_port else 0)
        self.udp_flags = flags

    def open_sockets(self):
        a = self.args
        for _ in range(50 if a.listen == 0 else 1):
            service = w.TcpService(a.bind, a.listen, a.lifetime, a.max_connections)
            if a.no_udp:
                return service
            try:
                plain = self.bind_udp(a.udp_port if a.udp_port is not None else service.port + 4)
            except OSError as e:
                error = e
                service.listeners[0].close()
                continue
            try:
                obfu = self.bind_udp(a.obfuscation_udp_port if a.obfuscation_udp_port is not None
                                     else service.port + 12)
            except OSError as e:
                error = e
                plain.close()
                service.listeners[0].close()
                continue
            self.udp = [plain, obfu]
            return service
        raise SystemExit("ed2kserver: cannot open the UDP ports: %s" % error)

    def bind_udp(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((self.args.bind, port))
        s.settimeout(0.2)
        return s

    def note_malformed(self, **entry):
        with self.lock:
            self.malformed += 1
        self.log.write(event="malformed", **entry)

    def serve(self):
        ports = {"port": self.port}
        if self.udp:
            ports.update(udp_port=self.udp[0].getsockname()[1], obfuscation_udp_port=self.udp[1].getsockname()[1])
        if self.obfuscated_port:
            ports["obfuscated_port"] = self.obfuscated_port
        self.log.write(event="listening", **ports)
        threads = [threading.Thread(target=Udp(self, s).run, daemon=True) for s in self.udp]
        for t in threads:
            t.start()
        if self.args.port_file:
            w.write_port_file(self.args.port_file, self.port)
        count = self.service.serve(lambda sock, peer, n: Connection(self, sock, peer, n).run())
        for t in threads:
            t.join(1)
        self.log.write(event="stopped", connections=count, malformed=self.malformed)
        return 2 if self.malformed else 0

    def sources_of(self, h):
        return self.sources.get(h, []) + self.sources.get("*", [])

    def search(self, tree):
        return [e for e in self.args.catalog if matches(tree, e)]

    def status_values(self):
        a = self.args
        users, _, files = a.status.partition(":")
        limit, soft, hard = (int(x) for x in a.limits.split(":"))
        return {"users": int(users), "files": int(files), "user_limit": limit, "soft_file_limit": soft,
                "hard_file_limit": hard, "udp_flags": self.udp_flags, "low_id_users": a.low_id_users,
                "obfuscation_udp_port": self.udp[1].getsockname()[1] if self.udp else 0,
                "obfuscation_tcp_port": self.obfuscation_tcp_port, "udp_key": a.udp_key}


class Connection:
    def __init__(self, server, sock, peer, number):
        self.server = server
        self.args = server.args
        self.log = server.log
        self.sock = sock
        self.peer = peer
        self.n = number
        self.utf8 = bool(self.args.tcp_flags & 0x10)
        self.login = None
        self.client_id = None
        self.send_lock = threading.Lock()

    def send_raw(self, protocol, opcode, payload, note=None):
        with self.send_lock:
            self.sock.sendall(w.frame(protocol, opcode, payload))
        entry = {"conn": self.n, "dir": "out", "protocol": "0x%02x" % protocol,
                 "opcode_name": w.opcode_name(w.PROT_EDONKEY, opcode, "from_server"), "size": len(payload),
                 "packed": protocol == w.PROT_PACKED}
        if note:
            entry["note"] = note
        self.log.write(**entry)

    def send(self, opcode, payload=b""):
        protocol = w.PROT_EDONKEY
        if self.args.packed:
            protocol, payload, _ = w.pack(protocol, payload)
        self.send_raw(protocol, opcode, payload)

    def message(self, lines):
        return w.Writer().string16("\r\n".join(lines), "utf8" if self.utf8 else "local").bytes()

    def idchange(self):
        a = self.args
        with self.server.lock:
            self.server.logins += 1
            n = self.server.logins
        if a.client_id:
            cid = a.client_id[min(n, len(a.client_id)) - 1]
        elif a.check_port:
            cid = w.ip_value(self.peer[0]) if self.reachable() else 1
        else:
            cid = w.ip_value(self.peer[0])
        reported = w.ip_value(a.reported_ip) if a.reported_ip else 0
        full = w.Writer().u32(cid).u32(a.tcp_flags).u32(0).u32(reported).u32(self.server.obfuscation_tcp_port)
        size = a.idchange_size or (4 if a.short_idchange else 20 if a.reported_ip else 8)
        self.client_id = cid
        if cid:
            with self.server.lock:
                self.server.logged_in[cid] = self
        return full.bytes()[:size]

    def reachable(self):
        port = self.login["port"] if self.login else 0
        try:
            with socket.create_connection((self.peer[0], port), timeout=5):
                reachable = True
        except OSError:
            reachable = False
        self.log.write(event="port_check", peer=f"{self.peer[0]}:{port}", reachable=reachable)
        return reachable

    def login_answer(self):
        a = self.args
        for step in a.order.split(","):
            if step == "message":
                self.send(0x38, self.message(a.message or ["server version 17.15", "Welcome to the hpy test server"]))
            elif step == "idchange":
                self.send(0x40, self.idchange())
            elif step == "status":
                users, _, files = a.status.partition(":")
                self.send(0x34, w.Writer().u32(int(users)).u32(int(files)).bytes())
            elif step == "ident":
                name, _, desc = (a.ident or "hpy server").partition(":")
                tags = [w.str_tag(0x01, name)] + ([w.str_tag(0x0B, desc)] if desc else [])
                host, port = self.sock.getsockname()
                out = w.Writer().raw(self.server.server_hash).u32(w.ip_value(host)).u16(port).u32(len(tags))
                self.send(0x41, out.raw(w.encode_tags(tags, False)).bytes())
            elif step == "serverlist":
                self.server_list()
            elif step == "longline":
                text = b"x" * a.long_line
                shown = min(len(text), 0xFFFF)
                self.send(0x38, w.Writer().u16(shown).raw(text).bytes())
            elif step == "overpacked":
                payload = self.message(["server version 17.15"]) + bytes(a.overpacked)
                self.send_raw(w.PROT_PACKED, 0x38, zlib.compress(payload, 9), "inflates to %d bytes" % len(payload))
            elif step == "callback":
                if a.callback_requested:
                    self.send(0x35, self.callback_requested(a.callback_requested))
            elif step == "send":
                for opcode, data in a.send:
                    self.send(opcode, data)
            elif step == "close":
                self.log.write(conn=self.n, event="closing", note="as --order asks")
                return False
            elif step:
                raise SystemExit("ed2kserver: --order %s: not a step" % step)
        if a.callback_requested and "callback" not in a.order.split(","):
            self.send(0x35, self.callback_requested(a.callback_requested))
        return True

    @staticmethod
    def callback_requested(text):
        parts = text.split(":")
        out = w.Writer().u32(w.ip_value(parts[0])).u16(int(parts[1]))
        if len(parts) > 3:
            out.u8(int(parts[2], 0)).raw(w.to_hash(parts[3]))
        return out.bytes()

    def server_list(self):
        items = [w.parse_addr(x) for x in (self.args.server_list or "").split(",") if x]
        count = len(items) if self.args.server_list_count is None else self.args.server_list_count
        out = w.Writer().u8(count)
        for host, port in items:
            out.u32(w.ip_value(host)).u16(port)
        self.send(0x32, out.bytes())

    def found_sources(self, f, obfu):
        items = self.server.sources_of(f["hash"])
        if items:
            self.send(0x44 if obfu else 0x42, w.to_hash(f["hash"]) + source_list(items, obfu))
        return len(items)

    def search_result(self, tree):
        if self.server.flood:
            for payload in self.server.flood:
                self.send(0x33, payload)
            return sum(struct.unpack_from("<I", payload)[0] for payload in self.server.flood)
        found = self.server.search(tree)
        out = w.Writer().u32(len(found) + self.args.result_count_delta)
        for e in found:
            out.raw(result_record(e))
        if self.args.more_results is not None:
            out.u8(self.args.more_results)
        self.send(0x33, out.bytes())
        return len(found)

    def callback_request(self, cid):
        with self.server.lock:
            target = self.server.logged_in.get(cid)
        if target is None or not self.login:
            self.send(0x36)
            return False
        caps = next((t["value"] for t in self.login["tags"] if t["name"] == "capability_flags"), 0)
        out = (w.Writer().u32(w.ip_value(self.peer[0])).u16(self.login["port"]).u8((caps >> 9) & 7)
               .hash16(self.login["user_hash"]))
        target.send(0x35, out.bytes())
        return True

    def on_packet(self, opcode, f, entry):
        if self.args.mute:
            return True
        if opcode == 0x01:
            self.login = f
            if not self.args.no_login_answer:
                return self.login_answer()
        elif opcode == 0x14 and self.args.server_list:
            self.server_list()
        elif opcode in (0x19, 0x23):
            entry["answered"] = self.found_sources(f, opcode == 0x23)
        elif opcode == 0x16:
            entry["matches"] = self.search_result(f["tree"])
        elif opcode == 0x1C:
            entry["passed_on"] = self.callback_request(f["client_id"])
        return True

    def open_stream(self):
        """Plain or obfuscated, by the first byte."""
        self.sock.settimeout(10)
        first = self.sock.recv(1)
        if not first:
            raise w.ClosedError("closed before the first byte")
        if first[0] in c.PLAIN_STREAM_BYTES:
            self.log.write(conn=self.n, event="plain")
            return c.PrefixSocket(self.sock, first)
        magic = 0x12345678 if self.args.bad_handshake else c.STREAM_MAGIC
        crypt, seen = c.server_accept(self.sock, first, padding=self.args.handshake_padding, magic=magic)
        self.log.write(conn=self.n, event="obfuscated", handshake=seen)
        return crypt

    def run(self):
        local = self.sock.getsockname()[1]
        self.log.write(conn=self.n, event="connected", peer="%s:%d" % self.peer, local_port=local)
        try:
            self.sock = self.open_stream()
            stream = w.PacketStream(self.sock, 4 * 1024 * 1024)
            while not self.server.service.stopping.is_set():
                try:
                    protocol, opcode, payload, at = stream.read(0.5)
                except (socket.timeout, TimeoutError):
                    continue
                try:
                    d = w.decode_packet(protocol, opcode, payload, "to_server", {"utf8": True})
                except w.WireError as e:
                    self.server.note_malformed(conn=self.n, error=str(e), stream_offset=at,
                                               protocol="0x%02x" % protocol, opcode="0x%02x" % opcode,
                                               hex=payload[:256].hex())
                    break
                entry = dict({"conn": self.n, "dir": "in", "stream_offset": at}, **d)
                if opcode in (0x19, 0x23):
                    with self.server.lock:
                        count = self.server.asked.get(d["fields"]["hash"], 0) + 1
                        self.server.asked[d["fields"]["hash"]] = count
                    entry["request_number"] = count
                going_on = self.on_packet(opcode, d["fields"], entry)
                self.log.write(**entry)
                if not going_on:
                    break
        except c.HandshakeClosed as e:
            self.log.write(conn=self.n, event="closed_in_handshake", error=str(e))
        except (w.WireError, c.HandshakeError) as e:
            self.server.note_malformed(conn=self.n, error=str(e))
        except w.ClosedError:
            pass
        except OSError as e:
            self.log.write(conn=self.n, event="socket_error", error=str(e))
        finally:
            with self.server.lock:
                if self.client_id is not None and self.server.logged_in.get(self.client_id) is self:
                    del self.server.logged_in[self.client_id]
            self.sock.close()
            self.log.write(conn=self.n, event="closed")


class Udp:
    """One UDP socket of the server: decodes, logs and answers datagrams."""

    def __init__(self, server, sock):
        self.server = server
        self.args = server.args
        self.sock = sock
        self.port = sock.getsockname()[1]
        self.plain_sock = server.udp[0]

    def log(self, **entry):
        self.server.log.write(udp=self.port, **entry)

    def send(self, data, peer, obfuscated, opcode_name, key=None, sock=None):
        if obfuscated:
            data = c.obfuscate_server(data, self.args.udp_key if key is None else key)
        (sock or self.sock).sendto(data, peer)
        self.log(dir="out", peer="%s:%d" % peer, obfuscated=obfuscated, opcode_name=opcode_name, size=len(data))

    def run(self):
        while not self.server.service.stopping.is_set():
            try:
                data, peer = self.sock.recvfrom(65536)
            except (socket.timeout, TimeoutError):
                continue
            except OSError:
                break
            try:
                self.handle(data, peer)
            except (w.WireError, c.HandshakeError) as e:
                self.server.note_malformed(udp=self.port, peer="%s:%d" % peer, error=str(e), hex=data[:256].hex())
        self.sock.close()

    def handle(self, data, peer):
        obfuscated = False
        ping_port = self.sock is not self.plain_sock
        if data[:1] != b"\xE3" or (ping_port and 4 <= len(data) <= 19):
            if self.args.udp_key:
                try:
                    data, obfuscated = c.deobfuscate_server(data, self.args.udp_key)
                except c.HandshakeError:
                    if not 4 <= len(data) <= 19:
                        raise
            if not obfuscated:
                if not 4 <= len(data) <= 19:
                    raise w.WireError("datagram of %d bytes is neither plain (0xe3), obfuscated with the UDP key, "
                                      "nor an obfuscated status ping (4 to 19 bytes)" % len(data))
                challenge = struct.unpack_from("<I", data)[0]
                self.log(dir="in", peer="%s:%d" % peer, obfuscated="ping", opcode_name="obfuscated status ping",
                         fields={"challenge": "0x%08x" % challenge, "padding": len(data) - 4})
                if not (self.args.udp_silent or self.args.mute):
                    self.send(self.status_answer(challenge), peer, True, "OP_GlobServStatRes", key=challenge,
                              sock=self.plain_sock)
                return
        d = w.decode_datagram(data, "udp_to_server")
        f = d["fields"]
        entry = dict({"dir": "in", "peer": "%s:%d" % peer, "obfuscated": obfuscated}, **d)
        if "count" in f:
            entry["count"] = f["count"]
        self.log(**entry)
        if self.args.udp_silent or self.args.mute:
            return
        answer = self.answer(data[1], f)
        if answer:
            self.send(answer, peer, obfuscated, w.opcode_name(0xE3, answer[1], "udp_from_server"))

    def status_answer(self, challenge):
        if self.args.wrong_challenge:
            challenge ^= 0x5A5A5A5A
        return w.datagram(0xE3, 0x97, w.server_status_answer(challenge, self.server.status_values(),
                                                             self.args.status_size))

    def answer(self, opcode, f):
        a = self.args
        if opcode == 0x96:
            return self.status_answer(int(f["challenge"], 16))
        if opcode == 0xA2:
            challenge = int(f["challenge"], 16) ^ (0x5A5A0000 if a.wrong_desc_challenge else 0)
            name, _, desc = (a.ident or "hpy server").partition(":")
            if a.desc_form == "old":
                return w.datagram(0xE3, 0xA3, w.Writer().string16(name).string16(desc).bytes())
            try:
                version = w.int_tag(0x91, int(a.server_version, 0))
            except ValueError:
                version = w.str_tag(0x91, a.server_version)
            tags = [w.str_tag(0x01, name), w.str_tag(0x0B, desc), version]
            if a.host_name:
                tags.append(w.str_tag(0x85, a.host_name))
            body = w.Writer().u32(challenge).u32(len(tags)).raw(w.encode_tags(tags, False)).bytes()
            return w.datagram(0xE3, 0xA3, body)
        if opcode in (0x90, 0x92, 0x98):
            found = self.server.search(f["tree"])
            if found:
                return b"".join(w.datagram(0xE3, 0x99, result_record(e)) for e in found)
        if opcode in (0x9A, 0x94):
            blocks = []
            for h in f.get("hashes") or [x["hash"] for x in f["files"]]:
                items = self.server.sources_of(h)
                if items:
                    blocks.append(w.datagram(0xE3, 0x9B, w.to_hash(h) + source_list(items, False)))
            if blocks:
                return b"".join(blocks)
        return None


def main():
    return Server(build_args().parse_args()).serve()


if __name__ == "__main__":
    sys.exit(main())
