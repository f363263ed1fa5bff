#!/usr/bin/env python3
"""Times a whole download between two running programs, unthrottled, in a network namespace of its own.

  bench/two-instances.py [--ovrix build/release/ovrix] [--size-mb 2000] [--downloaders 1]

A sharer and each downloader run as real programs with homes of their own, on addresses 10.77.0.2 and on of the
namespace's loopback; the scripted server of the test peers (10.77.0.1) only lets them count as connected. Each
downloader is handed the sharer as the source of a link. The figure is the file size over the time from the first
"Download session started" line of a downloader's verbose log to its "Finished downloading" line, both seen by
polling the logs every 20 ms. Needs the rights to make a network namespace (root, as the test suite).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(ROOT, "tests", "integration", "peers", "ed2kserver.py")
READY = "Ovrix Version 0.49c / Tesk+ Public ready"


def address(host):
    return "10.77.0.%d" % host


class Namespace:
    """A held network namespace with the loopback up and the given number of addresses on it."""

    def __init__(self, addresses):
        setup = "ip link set lo up && " + "".join("ip addr add %s/32 dev lo && " % address(h)
                                                  for h in range(1, addresses + 1))
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", setup + "echo ready && exec sleep 3600"],
                                       stdout=subprocess.PIPE)
        if self.holder.stdout.readline().strip() != b"ready":
            raise SystemExit("no network namespace can be made here")

    def launcher(self):
        return ["nsenter", "--net=/proc/%d/ns/net" % self.holder.pid]

    def close(self):
        self.holder.kill()
        self.holder.wait()


class Program:
    """One program in a home of its own."""

    def __init__(self, binary, workdir, name, namespace, host, server_port, port, max_upload):
        self.binary, self.namespace = binary, namespace
        self.home = os.path.join(workdir, name)
        self.config = os.path.join(self.home, "config", "Ovrix", "config")
        self.logs = os.path.join(self.home, "config", "Ovrix", "logs")
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.home, "runtime"), mode=0o700)
        self.incoming = os.path.join(self.home, "incoming")
        os.makedirs(self.incoming)
        prefs = {"SaveLogToDisk": 1, "SaveDebugToDisk": 1, "Verbose": 1, "Port": port, "UDPPort": port + 1,
                 "BindAddr": address(host), "Nick": name, "Autoconnect": 1, "FilterBadIPs": 0,
                 "IncomingDir": self.incoming, "MaxUpload": max_upload, "MaxDownload": 65535,
                 # A limit above the line's capacity is cut to 80 % of it.
                 "UploadCapacityNew": 65534, "DownloadCapacity": 65534}
        with open(os.path.join(self.config, "preferences.ini"), "w") as f:
            f.write("[Ovrix]\n" + "".join("%s=%s\n" % kv for kv in prefs.items()))
        with open(os.path.join(self.config, "staticservers.dat"), "w") as f:
            f.write("%s:%d,1,Scripted\r\n" % (address(1), server_port))
        self.port = port
        self.process = None

    def environment(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"),
                   QT_QPA_PLATFORM="offscreen")
        return env

    def start(self, arguments=()):
        self.process = subprocess.Popen(self.namespace.launcher() + [self.binary] + list(arguments),
                                        env=self.environment(), cwd=self.home, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.home, "stderr.txt"), "wb"))

    def log(self, verbose=False):
        path = os.path.join(self.logs, "Ovrix_Verbose.log" if verbose else "Ovrix.log")
        try:
            data = open(path, "rb").read()
        except FileNotFoundError:
            return ""
        return data[2:].decode("utf-16-le", "replace") if data.startswith(b"\xff\xfe") else data.decode("utf-8",
                                                                                                        "replace")

    def wait_for(self, text, timeout, verbose=False):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log(verbose):
                return time.monotonic()
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise SystemExit("%s: no line %r within %d s" % (self.home, text, timeout))

    def cpu_seconds(self):
        """User and system time the program has used so far."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()


def write_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(block)
            block = block[1:] + block[:1]


class LogTail:
    """The text a log gained since the last look, so that many logs can be watched every few milliseconds."""

    def __init__(self, path):
        self.path, self.offset, self.text = path, 0, ""

    def grown(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.text
        data = data[:len(data) & ~1]  # whole UTF-16 units only
        self.offset += len(data)
        if data.startswith(b"\xff\xfe"):
            data = data[2:]
        self.text += data.decode("utf-16-le", "replace")
        return self.text


def watch_downloads(downloaders, name, timeout=3600):
    """Watches every downloader at once: its session start, its finish and the CPU time it used in between, each
    seen within about 20 ms whatever the others do. Returns (start, end, cpu seconds) per downloader."""
    tails = [(LogTail(os.path.join(d.logs, "Ovrix_Verbose.log")), LogTail(os.path.join(d.logs, "Ovrix.log")))
             for d in downloaders]
    seen = [{} for _ in downloaders]
    finished = "Finished downloading %s :-)" % name
    # A full disk pauses the download for good (its allocation fails), which would look like a stalled transfer.
    no_space = "You have insufficient diskspace"
    deadline = time.monotonic() + timeout
    while not all("end" in s for s in seen):
        if time.monotonic() > deadline:
            raise SystemExit("the downloads did not finish within %d s" % timeout)
        for d, (verbose, normal), s in zip(downloaders, tails, seen):
            if "start" not in s and "Download session started" in verbose.grown():
                s["start"], s["cpu"] = time.monotonic(), d.cpu_seconds()
            if "start" in s and "end" not in s and finished in normal.grown():
                s["end"], s["cpu"] = time.monotonic(), d.cpu_seconds() - s["cpu"]
            if "end" not in s and no_space in normal.text:
                raise SystemExit("%s: the disk ran full during the download" % d.home)
            if d.process.poll() is not None and "end" not in s:
                raise SystemExit("%s ended before its download did" % d.home)
        time.sleep(0.02)
    return [(s["start"], s["end"], s["cpu"]) for s in seen]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ovrix", default=os.path.join(ROOT, "build", "release", "ovrix"))
    p.add_argument("--size-mb", type=int, default=2000)
    p.add_argument("--downloaders", type=int, default=1)
    p.add_argument("--max-upload", type=int, default=65535,
                   help="upload limit in KB/s, at most 65534; 65535 is unlimited, which estimates the line capacity first")
    p.add_argument("--keep", action="store_true", help="keep the homes and print where they are")
    args = p.parse_args()
    args.ovrix = os.path.abspath(args.ovrix)  # the programs run in their homes
    if not os.access(args.ovrix, os.X_OK):
        raise SystemExit("%s: no program; `make build` makes it" % args.ovrix)

    workdir = tempfile.mkdtemp(prefix="ovrix-bench-")
    # The shared file and one copy per downloader, with room to spare.
    needed = (args.size_mb << 20) * (1 + args.downloaders) + (1 << 30)
    free = shutil.disk_usage(workdir).free
    if free < needed:
        os.rmdir(workdir)
        raise SystemExit("%s: %d MiB free, the run needs %d MiB" % (workdir, free >> 20, needed >> 20))
    namespace = Namespace(2 + args.downloaders)
    programs = []
    server = None
    try:
        server = subprocess.Popen(namespace.launcher() + [sys.executable, SERVER, "--bind", address(1), "--listen",
                                                          "4661", "--lifetime", "3600"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sharer = Program(args.ovrix, workdir, "sharer", namespace, 2, 4661, 20000, args.max_upload)
        programs.append(sharer)
        shared = os.path.join(sharer.home, "shared")
        os.makedirs(shared)
        with open(os.path.join(sharer.config, "shareddir.dat"), "wb") as f:
            f.write(b"\xff\xfe" + (shared + "/\r\n").encode("utf-16-le"))
        name = "bench.bin"
        size = args.size_mb << 20
        write_file(os.path.join(shared, name), size)
        digest = subprocess.run(["rhash", "--printf=%{ed2k}", os.path.join(shared, name)], capture_output=True,
                                check=True, text=True).stdout.strip()
        sharer.start()
        sharer.wait_for(READY, 60)
        known = os.path.join(sharer.config, "known.met")
        deadline = time.monotonic() + 600
        while not os.path.exists(known) or os.path.getsize(known) < 100:
            if time.monotonic() > deadline:
                raise SystemExit("the sharer did not hash its file")
            time.sleep(0.1)

        link = "ed2k://|file|%s|%d|%s|/|sources,%s:%d|/" % (name, size, digest, address(2), sharer.port)
        downloaders = []
        for index in range(args.downloaders):
            downloader = Program(args.ovrix, workdir, "downloader%d" % index, namespace, 3 + index, 4661,
                                 20010 + 10 * index, args.max_upload)
            programs.append(downloader)
            downloaders.append(downloader)
            downloader.start([link])
        sharer_cpu = sharer.cpu_seconds()
        runs = watch_downloads(downloaders, name)
        sharer_cpu = sharer.cpu_seconds() - sharer_cpu
        for d, (start, end, cpu) in zip(downloaders, runs):
            print("%s: %d MiB in %.2f s: %.0f MB/s, %.1f ms of CPU per MiB received" %
                  (os.path.basename(d.home), args.size_mb, end - start, size / (end - start) / 1e6,
                   cpu * 1000 / args.size_mb))
        print("sharer: %.1f ms of CPU per MiB sent" % (sharer_cpu * 1000 / (args.size_mb * len(downloaders))))
        total = size * len(downloaders) / (max(r[1] for r in runs) - min(r[0] for r in runs)) / 1e6
        print("all %d downloaders together: %.0f MB/s" % (len(downloaders), total))
    finally:
        for program in reversed(programs):
            program.stop()
        if server:
            server.kill()
            server.wait()
        namespace.close()
        if args.keep:
            print("homes kept in", workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
