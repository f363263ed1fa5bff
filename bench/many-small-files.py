#!/usr/bin/env python3
"""Wall time to hash and store a share of many small files, against rhash on the same folder, and the second start.

Makes a folder of COUNT files of 3-5 KB, times `rhash --ed2k --aich -r` over it, then starts a real ovrix in a home
of its own with that folder shared and times it from the start of the process until known.met lists every file and
known2_64.met holds every tree; the goal is ovrix within 3 times rhash's wall time. Then it closes the program and
starts it again in the same home and times it from the start of the process until the log says that every file is
a known shared file and that the program is ready, with the resident memory at that moment, beside the same start
of a home with an empty share: the start-up's steps take their 300 ms timer ticks whatever the share, so the goal
is the share's own cost, at most 1 s beyond the empty start for 20,000 files and 5 s for 200,000.

    bench/many-small-files.py [--binary build/release/ovrix] [--count 20000] [--runs 1]
"""

import argparse
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goal_line import goal_line  # noqa: E402

LEAF_RECORD = 20 + 4 + 20  # master hash, leaf count, the one leaf of a file below 184,320 bytes
POLL_S = 0.01
GIVE_UP_S = 900
READY_LINE = "Ovrix Version 0.49c / Tesk+ Public ready"
# The second start's goal by the size of the share: 1 s up to 20,000 files, 5 s up to 200,000.
SECOND_START_GOALS = ((20000, 1.0), (200000, 5.0))


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_share(folder, count):
    rng = random.Random(count)
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, "file%05d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.randint(3 * 1024, 5 * 1024)))


def time_rhash(folder):
    start = time.monotonic()
    subprocess.run(["rhash", "--ed2k", "--aich", "-r", folder], stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def known_met_count(path):
    try:
        with open(path, "rb") as f:
            head = f.read(5)
    except OSError:
        return 0
    return struct.unpack("<I", head[1:5])[0] if len(head) == 5 else 0


def prepare_home(folder, home):
    """A home of its own with the folder shared and the log on disk; the program's environment."""
    config = os.path.join(home, "config", "Ovrix", "config")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    tcp = free_port(socket.SOCK_STREAM)
    udp = free_port(socket.SOCK_DGRAM)
    with open(os.path.join(config, "preferences.ini"), "w") as f:
        f.write("[Ovrix]\nPort=%d\nUDPPort=%d\nSaveLogToDisk=1\n" % (tcp, udp))
    with open(os.path.join(config, "shareddir.dat"), "wb") as f:
        f.write(b"\xff\xfe" + (folder + "/\r\n").encode("utf-16-le"))
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                QT_QPA_PLATFORM="offscreen")


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=300)


def time_ovrix(binary, count, home, env):
    config = os.path.join(home, "config", "Ovrix", "config")
    known = os.path.join(config, "known.met")
    known2 = os.path.join(config, "known2_64.met")
    wanted_known2 = 1 + count * LEAF_RECORD

    def known2_size():
        try:
            return os.path.getsize(known2)
        except OSError:
            return 0

    start = time.monotonic()
    process = subprocess.Popen([binary], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while known_met_count(known) < count or known2_size() < wanted_known2:
            if process.poll() is not None:
                sys.exit("ovrix ended early with %d" % process.returncode)
            if time.monotonic() - start > GIVE_UP_S:
                break
            time.sleep(POLL_S)
        elapsed = time.monotonic() - start
    finally:
        stop(process)
    if known2_size() != wanted_known2 or known_met_count(known) != count:
        sys.exit("stored %d records and %d tree bytes, wanted %d and %d"
                 % (known_met_count(known), known2_size(), count, wanted_known2))
    return elapsed


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def time_second_start(binary, count, home, env):
    """Seconds from the start of the process until all files are known shared files and the program is ready,
    and the resident memory then in KiB."""
    log = os.path.join(home, "config", "Ovrix", "logs", "Ovrix.log")
    found = "Found %d known shared files" % count
    if os.path.exists(log):
        os.remove(log)

    def ready():
        try:
            with open(log, "rb") as f:
                text = f.read().decode("utf-16", errors="replace")  # the log is UTF-16 with a byte-order mark
        except OSError:
            return False
        return found in text and READY_LINE in text

    start = time.monotonic()
    process = subprocess.Popen([binary], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not ready():
            if process.poll() is not None:
                sys.exit("ovrix ended early with %d" % process.returncode)
            if time.monotonic() - start > GIVE_UP_S:
                sys.exit("the second start was not ready with %d known shared files" % count)
            time.sleep(POLL_S)
        elapsed = time.monotonic() - start
        resident = resident_kib(process.pid)
    finally:
        stop(process)
    return elapsed, resident


def second_start_goal(count):
    for files, seconds in SECOND_START_GOALS:
        if count <= files:
            return seconds
    return SECOND_START_GOALS[-1][1]


def run(binary, count, runs=1):
    """The goal lines of runs of COUNT files: the hashing against rhash, and the second start."""
    lines = []
    work = tempfile.mkdtemp(prefix="ovrix-many-small-")
    try:
        folder = os.path.join(work, "share")
        make_share(folder, count)
        empty_folder = os.path.join(work, "empty-share")
        os.makedirs(empty_folder)
        time_rhash(folder)  # both runs then read from the page cache
        for run_index in range(runs):
            home = os.path.join(work, "home%d" % run_index)
            env = prepare_home(folder, home)
            rhash = time_rhash(folder)
            ours = time_ovrix(binary, count, home, env)
            lines.append(goal_line("hash %d small files" % count, "%.2f s" % ours, "rhash %.2f s" % rhash,
                                   ours / rhash, "ratio <= 3", ours <= 3 * rhash))
            second, resident = time_second_start(binary, count, home, env)
            # The start-up steps run on a 300 ms timer whatever the share: the goal is the share's own cost, the
            # start beyond that of an empty share.
            empty_home = os.path.join(work, "empty%d" % run_index)
            empty, _ = time_second_start(binary, 0, empty_home, prepare_home(empty_folder, empty_home))
            goal = second_start_goal(count)
            lines.append(goal_line("second start, %d known" % count, "%.2f s" % second,
                                   "empty %.2f s, RSS %.0f MiB" % (empty, resident / 1024), second / empty,
                                   "<= empty + %.0f s" % goal, second - empty <= goal))
    finally:
        shutil.rmtree(work)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "ovrix"))
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    for line in run(os.path.abspath(args.binary), args.count, args.runs):
        print(line, flush=True)


if __name__ == "__main__":
    main()
