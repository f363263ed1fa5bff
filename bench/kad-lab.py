#!/usr/bin/env python3
"""Runs many real programs as one Kademlia network in a network namespace and reports their memory and lookups.

  bench/kad-lab.py [--ovrix build/release/ovrix] [--nodes 100] [--per-subnet 2] [--contacts 5] [--rounds 3]
                   [--settled 0.8] [--join-limit 900] [--seed 4242] [--restart] [--settle 600]

Each program has a home of its own, an address of its own in 198.18.0.0/15 (--per-subnet to a /24), a preset
Kademlia ID and a nodes.dat naming --contacts other programs, verified; Kademlia only, its web interface on. Once
every program is connected and the routing tables hold --settled of the network on average (or --join-limit
seconds passed), every program searches a keyword of its own through its web interface, --rounds times. A keyword
lookup sends its search to the nearest nodes it found, and the program's verbose log names each; a lookup counts as
good when the nearest ten of them hold at least 8 of the true ten nearest the keyword's hash (by XOR over the
preset IDs). With --restart the programs first quit once joined and start again from the tables they saved, every
contact in them marked verified, as a network hours old holds them. After the join (or the restart) the programs
run on for --settle seconds before they search: a live network's tables are hours old, and an answer names only
contacts heard from lately, while at the join a third of every table has not answered a hello yet and right after
a restart of every program at once none has. A table greets one contact of each bin a minute, so the default of
ten minutes lets a full bin of ten greet each of its contacts once. Reported: start and join times, routing table
sizes, lookups, and the memory of the programs (RSS and PSS, from /proc). Needs the rights to make a network
namespace (root, as the test suite): the script runs itself again inside a new one.
"""

import argparse
import gzip
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
READY = "Ovrix Version 0.49c / Tesk+ Public ready"
TCP_PORT = 4662
UDP_PORT = 4672
WEB_PORT = 4711
PASSWORD = "bench"
# A keyword lookup sends its search for 25 s; it ends 45 s after its start.
LOOKUP_STEPS_S = 27
SEARCH_SENT = re.compile(r"KADEMLIA2_SEARCH_KEY_REQ to ([0-9A-F]{32})")


def md4(data):
    """MD4 of the bytes (RFC 1320); the Python library here has none."""
    def rotl(x, n):
        x &= 0xFFFFFFFF
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF

    message = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", 8 * len(data))
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for offset in range(0, len(message), 64):
        x = struct.unpack("<16I", message[offset:offset + 64])
        a, b, c, d = h
        for i in range(16):
            k = [3, 7, 11, 19][i % 4]
            f = (b & c) | (~b & d)
            a, b, c, d = d, rotl(a + f + x[i], k), b, c
        for i in range(16):
            k = [3, 5, 9, 13][i % 4]
            g = (b & c) | (b & d) | (c & d)
            a, b, c, d = d, rotl(a + g + x[(i % 4) * 4 + i // 4] + 0x5A827999, k), b, c
        for i in range(16):
            k = [3, 9, 11, 15][i % 4]
            order = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15]
            a, b, c, d = d, rotl(a + (b ^ c ^ d) + x[order[i]] + 0x6ED9EBA1, k), b, c
        h = [(v + w) & 0xFFFFFFFF for v, w in zip(h, [a, b, c, d])]
    return struct.pack("<4I", *h)


def address(node, per_subnet):
    subnet = node // per_subnet + 1
    return "198.%d.%d.%d" % (18 + subnet // 256, subnet % 256, node % per_subnet + 1)


def host_order(dotted):
    a, b, c, d = (int(part) for part in dotted.split("."))
    return a << 24 | b << 16 | c << 8 | d


def id_bytes(hex_id):
    """An ID as the node's files hold it: its four 32-bit words, each little-endian, word 0 first."""
    return b"".join(struct.pack("<I", int(hex_id[8 * w:8 * w + 8], 16)) for w in range(4))


def read_log(path):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError:
        return ""
    if raw.startswith(b"\xff\xfe"):
        return raw[2:].decode("utf-16-le", "replace")
    return raw.decode("utf-8", "replace")


class Program:
    def __init__(self, index, hex_id, args, base):
        self.index = index
        self.id = hex_id
        self.address = address(index, args.per_subnet)
        self.home = os.path.join(base, "node%03d" % index)
        self.config = os.path.join(self.home, "config", "Ovrix", "config")
        self.logs = os.path.join(self.home, "config", "Ovrix", "logs")
        self.process = None
        self.session = None

    def write_files(self, contacts):
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.home, "runtime"), mode=0o700)
        os.makedirs(os.path.join(self.home, "incoming"))
        with open(os.path.join(self.config, "preferencesKad.dat"), "wb") as f:
            f.write(struct.pack("<IH", 0, 0) + id_bytes(self.id) + b"\x00")
        nodes = struct.pack("<III", 0, 2, len(contacts))
        for other in contacts:
            nodes += id_bytes(other.id) + struct.pack("<IHHBIIB", host_order(other.address), UDP_PORT, TCP_PORT, 8,
                                                      0, 0, 1)
        with open(os.path.join(self.config, "nodes.dat"), "wb") as f:
            f.write(nodes)
        digest = hashlib.md5(PASSWORD.encode("utf-16-le")).hexdigest()
        settings = {
            "Ovrix": {"SaveLogToDisk": "1", "Port": TCP_PORT, "UDPPort": UDP_PORT, "Autoconnect": "1",
                      "NetworkED2K": "0", "NetworkKademlia": "1", "BindAddr": self.address,
                      "IncomingDir": os.path.join(self.home, "incoming"), "FilterBadIPs": "0", "Verbose": "1",
                      "SaveDebugToDisk": "1"},
            "WebServer": {"Enabled": "1", "Port": WEB_PORT, "Password": digest},
        }
        with open(os.path.join(self.config, "preferences.ini"), "w", newline="") as f:
            for section, values in settings.items():
                f.write("[%s]\r\n" % section)
                for key, value in values.items():
                    f.write("%s=%s\r\n" % (key, value))

    def start(self, binary):
        environment = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                           XDG_DATA_HOME=os.path.join(self.home, "data"),
                           XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"), QT_QPA_PLATFORM="offscreen")
        self.process = subprocess.Popen([binary], cwd=self.home, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)

    def wait(self):
        if self.process:
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def verify_saved_contacts(self):
        """Marks every contact of the nodes.dat the program saved as verified; returns (contacts, verified before)."""
        path = os.path.join(self.config, "nodes.dat")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        zero, version, count = struct.unpack_from("<III", data)
        if zero != 0 or version != 2 or len(data) != 12 + 34 * count:
            return 0, 0
        verified = 0
        for entry in range(count):
            flag = 12 + 34 * entry + 33
            verified += data[flag] != 0
            data[flag] = 1
        with open(path, "wb") as f:
            f.write(data)
        return count, verified

    def log(self, verbose=False):
        return read_log(os.path.join(self.logs, "Ovrix_Verbose.log" if verbose else "Ovrix.log"))

    def page(self, query, data=None):
        url = "http://%s:%d/%s" % (self.address, WEB_PORT, query)
        body = urllib.parse.urlencode(data).encode() if data else None
        try:
            with urllib.request.urlopen(url, body, timeout=20) as answer:
                content = answer.read()
                # The interface packs its pages whether or not the client asked for it.
                if answer.headers.get("Content-Encoding") == "gzip":
                    content = gzip.decompress(content)
                return content.decode("utf-8", "replace")
        except OSError:
            return ""

    def login(self):
        match = re.search(r"ses=(-?\d+)", self.page("", {"w": "password", "p": PASSWORD}))
        self.session = match.group(1) if match else None
        return self.session is not None

    def kad_state(self):
        page = self.page("?ses=%s&w=kad" % self.session)
        connected = 'kadstatus">Connected' in page or 'kadstatus">Firewalled' in page
        match = re.search(r'<td class="kadstatsdata">(\d+)<br />', page)
        return connected, int(match.group(1)) if match else -1

    def memory(self):
        """RSS and PSS in kB."""
        values = {}
        try:
            with open("/proc/%d/smaps_rollup" % self.process.pid) as f:
                for line in f:
                    name, _, rest = line.partition(":")
                    if name in ("Rss", "Pss"):
                        values[name] = int(rest.split()[0])
        except OSError:
            pass
        return values.get("Rss", 0), values.get("Pss", 0)


def nearest(target, ids, k=10):
    return set(sorted(ids, key=lambda i: int(i, 16) ^ target)[:k])


def run(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for node in range(args.nodes):
        subprocess.run(["ip", "addr", "add", address(node, args.per_subnet) + "/32", "dev", "lo"], check=True)
    rng = random.Random(args.seed)
    base = tempfile.mkdtemp(prefix="ovrix-kad-lab-")
    programs = [Program(i, "%032X" % rng.getrandbits(128), args, base) for i in range(args.nodes)]
    try:
        for program in programs:
            program.write_files(rng.sample([p for p in programs if p is not program], args.contacts))
        def start_all():
            began = time.monotonic()
            ready_lines = {p: p.log().count(READY) for p in programs}
            for program in programs:
                program.start(args.ovrix)
            pending = set(programs)
            while pending and time.monotonic() - began < args.join_limit:
                pending = {p for p in pending if p.log().count(READY) <= ready_lines[p]}
                time.sleep(0.5)
            if pending:
                raise SystemExit("%d programs did not come up" % len(pending))
            for program in programs:
                if not program.login():
                    raise SystemExit("no web interface at %s" % program.address)
            return began, time.monotonic() - began

        settled = int(args.settled * (args.nodes - 1))

        def wait_until_joined(began):
            while True:
                states = [p.kad_state() for p in programs]
                if (all(c for c, _ in states) and sum(n for _, n in states) >= settled * len(states)) or \
                        time.monotonic() - began > args.join_limit:
                    # Lookups from a network some of whose programs never connected measure nothing.
                    if not all(c for c, _ in states):
                        raise SystemExit("%d programs not connected after %.0f s" % (
                            sum(not c for c, _ in states), time.monotonic() - began))
                    return time.monotonic() - began, [n for _, n in states]
                time.sleep(5)

        began, started = start_all()
        joined, contacts_at_join = wait_until_joined(began)
        if args.restart:
            for program in programs:
                program.stop()
            for program in programs:
                program.wait()
            saved = [p.verify_saved_contacts() for p in programs]
            print("saved %d contacts, %d of them verified; all marked verified" % (
                sum(c for c, _ in saved), sum(v for _, v in saved)))
            began, restarted = start_all()
            back, contacts_at_join = wait_until_joined(began)
            print("started again: up after %.0f s, joined after %.0f s" % (restarted, back))
        time.sleep(args.settle)
        # A web session ends after a while without requests.
        for program in programs:
            if not program.login():
                raise SystemExit("no web interface at %s" % program.address)

        lookups, good, hits_total, named = 0, 0, 0, 0
        for _ in range(args.rounds):
            started_lookups = []
            for program in programs:
                keyword = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(10))
                offset = len(program.log(verbose=True))
                program.page("?ses=%s&w=search&tosearch=%s&method=kademlia" % (program.session, keyword))
                started_lookups.append((program, keyword, offset))
            time.sleep(LOOKUP_STEPS_S)
            for program, keyword, offset in started_lookups:
                target = int.from_bytes(md4(keyword.encode()), "big")
                asked = SEARCH_SENT.findall(program.log(verbose=True)[offset:])
                truth = nearest(target, [p.id for p in programs if p is not program])
                hits = len(nearest(target, set(asked)) & truth)
                lookups += 1
                hits_total += hits
                good += hits >= 8
                named += bool(asked)
        # Without a single node named by the verbose logs the figures would say every lookup failed.
        if not named:
            raise SystemExit("no lookup's verbose log names a node it asked (%s)" % SEARCH_SENT.pattern)
        memory = [p.memory() for p in programs]
        contacts_after = [p.kad_state()[1] for p in programs]

        rss = [r for r, _ in memory]
        pss = [q for _, q in memory]
        print("programs: %d (%s), %d to a /24, %d first contacts each" % (args.nodes, args.ovrix, args.per_subnet,
                                                                       args.contacts))
        print("all up after %.0f s; joined (connected, tables >= %d on average) after %.0f s; searched %.0f s after "
              "the %s" % (started, settled, joined, args.settle, "restart" if args.restart else "join"))
        print("routing tables at the join: median %d (%d..%d); after the lookups: median %d (%d..%d)" % (
            statistics.median(contacts_at_join), min(contacts_at_join), max(contacts_at_join),
            statistics.median(contacts_after), min(contacts_after), max(contacts_after)))
        print("lookups: %d of %d (%.1f %%) reached at least 8 of the nearest 10, %.2f of 10 on average" % (
            good, lookups, 100.0 * good / max(lookups, 1), hits_total / max(lookups, 1)))
        print("memory per program: RSS median %.1f MB (max %.1f), PSS median %.1f MB (max %.1f); PSS total %.0f MB" % (
            statistics.median(rss) / 1024, max(rss) / 1024, statistics.median(pss) / 1024, max(pss) / 1024,
            sum(pss) / 1024))
    finally:
        for program in programs:
            program.stop()
        for program in programs:
            program.wait()
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ovrix", default=os.path.join(ROOT, "build", "release", "ovrix"))
    parser.add_argument("--nodes", type=int, default=100)
    # A routing bin keeps two contacts of one /24.
    parser.add_argument("--per-subnet", type=int, default=2)
    parser.add_argument("--contacts", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settled", type=float, default=0.8, help="share of the network the tables hold on average")
    parser.add_argument("--join-limit", type=float, default=900)
    parser.add_argument("--seed", type=int, default=4242)
    parser.add_argument("--restart", action="store_true",
                        help="after the join every program quits and starts again from the table it saved, every "
                             "contact in it verified, as in a network hours old")
    parser.add_argument("--settle", type=float, default=600,
                        help="seconds the programs run on after the join (and the restart) before they search")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not 1 <= args.per_subnet <= 8 or args.nodes > 510 * args.per_subnet or args.contacts >= args.nodes:
        parser.error("at most eight to a /24, 510 /24s, fewer contacts than programs")
    args.ovrix = os.path.abspath(args.ovrix)
    if args.inside:
        run(args)
        return
    # The namespace ends with the script, and every program with it.
    sys.exit(subprocess.call(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]))


if __name__ == "__main__":
    main()
