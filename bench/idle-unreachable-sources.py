#!/usr/bin/env python3
"""The CPU share of an idle program whose one download has only unreachable sources.

Dead sources are the normal case of the network: a connection to them stays pending until it times out. In a
network namespace of its own (root: addresses other than 127.0.0.0/8 count as peers' addresses), a listener takes
one connection and never accepts it, so that its queue is full and every further connection attempt to it waits
with its SYN unanswered, as a blackholed address would. A real ovrix in a home of its own, logged in to the
scripted server of the test peers (which only lets it count as connected and answers its source request with the
same sources), is handed a link with COUNT such sources (addresses 10.77.0.10 and on). Once the number of its
pending attempts stops growing (it keeps only so many open at once), the program's user and system time (every
thread, from /proc/PID/task/*/schedstat) is measured over SECONDS of wall time. The goal is under 1 % of a core.

    bench/idle-unreachable-sources.py [--binary build/release/ovrix] [--count 20] [--seconds 20]
"""

import argparse
import glob
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from goal_line import goal_line  # noqa: E402

ROOT = os.path.dirname(HERE)
SERVER = os.path.join(ROOT, "tests", "integration", "peers", "ed2kserver.py")
READY_LINE = "Ovrix Version 0.49c / Tesk+ Public ready"
GOAL_PERCENT = 1.0
GIVE_UP_S = 60
SETTLE_S = 5
# Any file: no source ever answers.
FILE_HASH = "0123456789abcdef0123456789abcdef"
FILE_SIZE = 10 << 20
SERVER_HOST, PROGRAM_HOST, FIRST_SOURCE_HOST = 1, 2, 10
SERVER_PORT, PROGRAM_PORT, BLACKHOLE_PORT = 4661, 20000, 4662
# Listens with a queue of none and fills it with one connection of its own; then holds both.
BLACKHOLE = """
import socket, sys, time
listener = socket.socket()
listener.bind(("0.0.0.0", int(sys.argv[1])))
listener.listen(0)
filler = socket.create_connection(("%s", int(sys.argv[1])))
print("ready", flush=True)
time.sleep(3600)
"""


def load_two_instances():
    spec = importlib.util.spec_from_file_location("two_instances", os.path.join(HERE, "two-instances.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def pending(namespace):
    """How many connection attempts wait at the blackhole's port."""
    out = subprocess.run(namespace.launcher() + ["ss", "-Htan", "state", "syn-sent", "dport = :%d" % BLACKHOLE_PORT],
                         capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip())


def prepare_home(home):
    config = os.path.join(home, "config", "Ovrix", "config")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    incoming = os.path.join(home, "incoming")
    os.makedirs(incoming)
    # Every source is tried at once: the limits of half-open and new connections are above their number.
    prefs = {"Port": PROGRAM_PORT, "UDPPort": PROGRAM_PORT + 1, "SaveLogToDisk": 1, "FilterBadIPs": 0,
             "BindAddr": "10.77.0.%d" % PROGRAM_HOST, "IncomingDir": incoming, "Autoconnect": 1,
             "NetworkKademlia": 0, "MaxHalfConnections": 50, "MaxConnectionsPerFiveSeconds": 50}
    with open(os.path.join(config, "preferences.ini"), "w") as f:
        f.write("[Ovrix]\n" + "".join("%s=%s\n" % kv for kv in prefs.items()))
    with open(os.path.join(config, "staticservers.dat"), "w") as f:
        f.write("10.77.0.%d:%d,1,Scripted\r\n" % (SERVER_HOST, SERVER_PORT))
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                QT_QPA_PLATFORM="offscreen")


def log_text(home):
    try:
        with open(os.path.join(home, "config", "Ovrix", "logs", "Ovrix.log"), "rb") as f:
            return f.read().decode("utf-16", errors="replace")
    except OSError:
        return ""


def cpu_seconds(pid):
    """The time every thread of the process has run so far, to the nanosecond."""
    total = 0
    for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def measure(binary, count, seconds):
    """The program's CPU share in percent of one core, and the attempts pending at the start and at the end."""
    namespace = load_two_instances().Namespace(FIRST_SOURCE_HOST + count)
    work = tempfile.mkdtemp(prefix="ovrix-idle-")
    children = []
    process = None
    try:
        hole = subprocess.Popen(namespace.launcher() + [sys.executable, "-c", BLACKHOLE % "10.77.0.%d" % SERVER_HOST,
                                                        str(BLACKHOLE_PORT)], stdout=subprocess.PIPE)
        children.append(hole)
        if hole.stdout.readline().strip() != b"ready":
            sys.exit("the blackhole did not start")
        sources = ",".join("10.77.0.%d:%d" % (FIRST_SOURCE_HOST + i, BLACKHOLE_PORT) for i in range(count))
        children.append(subprocess.Popen(namespace.launcher() + [
            sys.executable, SERVER, "--bind", "10.77.0.%d" % SERVER_HOST, "--listen", str(SERVER_PORT), "--lifetime",
            str(GIVE_UP_S + seconds + 60), "--sources", "%s=%s" % (FILE_HASH, sources)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        home = os.path.join(work, "home")
        env = prepare_home(home)
        link = "ed2k://|file|idle.bin|%d|%s|/|sources,%s|/" % (FILE_SIZE, FILE_HASH, sources)
        process = subprocess.Popen(namespace.launcher() + [binary, link], env=env, cwd=home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The program keeps only so many attempts open at once: the measure starts once their number stops growing.
        deadline = time.monotonic() + GIVE_UP_S
        most, grown = 0, time.monotonic()
        while most < count and (most == 0 or time.monotonic() - grown < SETTLE_S):
            if process.poll() is not None:
                sys.exit("ovrix ended early with %d" % process.returncode)
            if time.monotonic() > deadline:
                sys.exit("no connection attempt pending after %d s" % GIVE_UP_S)
            now = pending(namespace) if READY_LINE in log_text(home) else 0
            if now > most:
                most, grown = now, time.monotonic()
            time.sleep(0.1)
        before, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(process.pid) - before, time.monotonic() - start
        return 100 * used / elapsed, most, pending(namespace)
    finally:
        if process and process.poll() is None:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)
        for child in children:
            child.kill()
            child.wait()
        namespace.close()
        shutil.rmtree(work)


def run(binary, count=20, seconds=20):
    name, goal = "idle, %d unreachable sources" % count, "< %.0f %% of a core" % GOAL_PERCENT
    if os.geteuid() != 0:
        return [goal_line(name, "not run (root)", "-", None, goal, False)]
    share, first, last = measure(binary, count, seconds)
    return [goal_line(name, "%.2f %%" % share, "%d, then %d pending" % (first, last), None, goal,
                      share < GOAL_PERCENT)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "ovrix"))
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    for line in run(os.path.abspath(args.binary), args.count, args.seconds):
        print(line, flush=True)


if __name__ == "__main__":
    main()
