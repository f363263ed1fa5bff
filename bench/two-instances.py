#!/usr/bin/env python3
"""Times a whole download between two running programs, unthrottled, in a network namespace of its own.

  bench/two-instances.py [--ovrix build/release/ovrix] [--size-mb 2000] [--downloaders 1] [--ticks]

A sharer and each downloader run as real programs with homes of their own, on addresses 10.77.0.2 and on of the
namespace's loopback; the scripted server of the test peers (10.77.0.1) only lets them count as connected. Each
downloader is handed the sharer as the source of a link. The figure is the file size over the transfer: from the
first "Download session started" line of a downloader's verbose log to the moment its part file holds every byte
(the bytes it has written to files since then reach the file's size; its logs and part.met add a few KB), both
seen by polling every 20 ms. The completion that follows (the whole file hashed again, then moved) is timed apart,
up to the "Finished downloading" line. Needs the rights to make a network namespace (root, as the test suite).

With --ticks, the sharer's main-timer ticks are timed during the downloads by a probe on the tick's function
(`perf probe` and `perf record`, with the symbols of the release build): the intervals between their starts and
how long each took, against the 100 ms schedule. The main thread's switches in and out of the CPU are recorded with
them, and the time by which intervals overran 100 ms is told apart: the main thread running (its own work),
waiting for a CPU (the machine is short of cores) or blocked (on the disk, or on a lock or a sleep).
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

    def cpu_seconds(self, main_thread=False):
        """User and system time the program (or, to the nanosecond, its main thread) has used so far."""
        pid = self.process.pid
        if main_thread:
            with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
                return int(f.read().split()[0]) / 1e9
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def written_bytes(self):
        """Bytes the program has written to files so far, as the kernel counts them (/proc/PID/io)."""
        with open("/proc/%d/io" % self.process.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("write_bytes:"))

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


def watch_downloads(downloaders, name, size, timeout=3600):
    """Watches every downloader at once: its session start, the moment it has written as many bytes as the file
    has (the transfer is over), its finish (after the whole file was hashed again and moved) and the CPU time it
    and its main thread used during the transfer, each seen within about 20 ms whatever the others do. Returns per
    downloader (start, delivered, finished, cpu seconds, main thread cpu seconds)."""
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
                s["start"], s["cpu"], s["main"] = time.monotonic(), d.cpu_seconds(), d.cpu_seconds(True)
                s["written"] = d.written_bytes()
            if "start" in s and "delivered" not in s and d.written_bytes() - s["written"] >= size:
                s["delivered"], s["cpu"], s["main"] = (time.monotonic(), d.cpu_seconds() - s["cpu"],
                                                       d.cpu_seconds(True) - s["main"])
            if "delivered" in s and "end" not in s and finished in normal.grown():
                s["end"] = time.monotonic()
            if "end" not in s and no_space in normal.text:
                raise SystemExit("%s: the disk ran full during the download" % d.home)
            if d.process.poll() is not None and "end" not in s:
                raise SystemExit("%s ended before its download did" % d.home)
        time.sleep(0.02)
    return [(s["start"], s["delivered"], s["end"], s["cpu"], s["main"]) for s in seen]


class TickProbe:
    """Times the main-timer ticks of one running program through a probe on entry to and return from the tick's
    function, found by its symbol."""

    SYMBOL = "CMainTimer::UploadTimer()"
    GROUP = "ovrixbench"

    def __init__(self, binary, pid, output):
        symbols = subprocess.run(["nm", "-C", binary], capture_output=True, text=True, check=True).stdout
        found = [line.split()[0] for line in symbols.splitlines() if line.endswith(" T " + self.SYMBOL)]
        if not found:
            raise SystemExit("%s: no symbol %s to probe" % (binary, self.SYMBOL))
        self.remove()
        for event in ("tick=0x%s" % found[0], "tickend=0x%s%%return" % found[0]):
            subprocess.run(["perf", "probe", "-q", "-x", binary, "-a", "%s:%s" % (self.GROUP, event)], check=True)
        self.output, self.pid = output, pid
        # Over all CPUs: a switch to the main thread is recorded in the context of the task it replaces.
        own = "common_pid == %d" % pid
        self.recorder = subprocess.Popen(["perf", "record", "-q", "-a", "-o", output,
                                          "-e", self.GROUP + ":tick", "--filter", own,
                                          "-e", self.GROUP + ":tickend__return", "--filter", own,
                                          "-e", "sched:sched_switch", "--filter",
                                          "prev_pid == %d || next_pid == %d" % (pid, pid),
                                          "-e", "sched:sched_wakeup", "--filter", "pid == %d" % pid],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def remove(self):
        subprocess.run(["perf", "probe", "-q", "-d", self.GROUP + ":*"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def finish(self):
        """Stops recording and returns (intervals between tick starts, tick durations, overrun), in milliseconds;
        the overrun tells by main-thread state the time the intervals lasted beyond 100 ms."""
        self.recorder.send_signal(signal.SIGINT)
        self.recorder.wait(120)
        self.remove()
        events = subprocess.run(["perf", "script", "-i", self.output, "-F", "time,event,trace"],
                                capture_output=True, text=True, check=True).stdout
        starts, durations, states = [], [], []
        for line in events.splitlines():
            stamp, event, trace = (line.split(None, 2) + [""])[:3]
            when = float(stamp.rstrip(":"))
            if event.startswith(self.GROUP + ":tickend"):
                if starts:
                    durations.append((when - starts[-1]) * 1000)
            elif event.startswith(self.GROUP + ":tick"):
                starts.append(when)
            elif event.startswith("sched:sched_wakeup"):
                # A wake-up only ends a block; one while running or already waiting changes nothing.
                if states and states[-1][1].startswith("blocked"):
                    states.append((when, "waiting for a CPU"))
            elif event.startswith("sched:sched_switch"):
                fields = dict(f.split("=", 1) for f in trace.replace(" ==> ", " ").split() if "=" in f)
                if fields.get("next_pid") == str(self.pid):
                    states.append((when, "running"))
                elif fields.get("prev_pid") == str(self.pid):
                    left = fields.get("prev_state", "")
                    states.append((when, "waiting for a CPU" if left.startswith("R") else
                                   "blocked on the disk" if left.startswith("D") else "blocked otherwise"))
        intervals = [(b - a) * 1000 for a, b in zip(starts, starts[1:])]
        return intervals, durations, self.overrun(starts, states)

    @staticmethod
    def overrun(starts, states):
        """Milliseconds per main-thread state within the parts of the intervals beyond 100 ms."""
        spans = [(a + 0.1, b) for a, b in zip(starts, starts[1:]) if b - a > 0.1]
        totals = {}
        first = 0  # the spans are in order and do not overlap, as are the states
        for (begin, state), (end, _) in zip(states, states[1:]):
            while first < len(spans) and spans[first][1] <= begin:
                first += 1
            for low, high in spans[first:]:
                if low >= end:
                    break
                totals[state] = totals.get(state, 0) + (min(end, high) - max(begin, low)) * 1000
        return totals


def describe(values):
    values = sorted(values)
    if not values:
        return "none"
    return "median %.1f, 99th percentile %.1f, worst %.1f" % (values[len(values) // 2],
                                                              values[min(len(values) - 1, len(values) * 99 // 100)],
                                                              values[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ovrix", default=os.path.join(ROOT, "build", "release", "ovrix"))
    p.add_argument("--size-mb", type=int, default=2000)
    p.add_argument("--downloaders", type=int, default=1)
    p.add_argument("--max-upload", type=int, default=65535,
                   help="upload limit in KB/s, at most 65534; 65535 is unlimited, which estimates the line capacity first")
    p.add_argument("--keep", action="store_true", help="keep the homes and print where they are")
    p.add_argument("--ticks", action="store_true", help="time the sharer's main-timer ticks during the downloads")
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
    server = probe = None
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
        # The shared file's pages go to the disk now, not while the downloads write theirs: a file of several GB
        # still dirty would bring the kernel's write throttling on the downloaders at once.
        os.sync()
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
        probe = TickProbe(args.ovrix, sharer.process.pid, os.path.join(workdir, "ticks.data")) if args.ticks else None
        sharer_cpu, sharer_main = sharer.cpu_seconds(), sharer.cpu_seconds(True)
        runs = watch_downloads(downloaders, name, size)
        sharer_cpu, sharer_main = sharer.cpu_seconds() - sharer_cpu, sharer.cpu_seconds(True) - sharer_main
        for d, (start, delivered, end, cpu, main_cpu) in zip(downloaders, runs):
            print("%s: %d MiB in its part file in %.2f s: %.0f MB/s, %.1f ms of CPU per MiB received (main thread "
                  "%.1f); finished %.2f s later (the whole file hashed again and moved)" %
                  (os.path.basename(d.home), args.size_mb, delivered - start, size / (delivered - start) / 1e6,
                   cpu * 1000 / args.size_mb, main_cpu * 1000 / args.size_mb, end - delivered))
        sent = args.size_mb * len(downloaders)
        print("sharer: %.1f ms of CPU per MiB sent (main thread %.1f)" % (sharer_cpu * 1000 / sent,
                                                                          sharer_main * 1000 / sent))
        if probe:
            intervals, durations, overrun = probe.finish()
            print("sharer's ticks: %d; interval in ms: %s; later than 150 ms: %d; tick's own time in ms: %s" %
                  (len(intervals) + 1, describe(intervals), sum(1 for i in intervals if i > 150),
                   describe(durations)))
            print("sharer's main thread in the time intervals lasted beyond 100 ms: %s" %
                  (", ".join("%s %.0f ms" % kv for kv in sorted(overrun.items(), key=lambda kv: -kv[1])) or "none"))
        total = size * len(downloaders) / (max(r[1] for r in runs) - min(r[0] for r in runs)) / 1e6
        print("all %d downloaders together: %.0f MB/s" % (len(downloaders), total))
    finally:
        if probe:
            probe.remove()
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
