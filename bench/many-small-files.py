#!/usr/bin/env python3
"""Wall time to hash and store a share of many small files, against rhash on the same folder.

Makes a folder of COUNT files of 3-5 KB, times `rhash --ed2k --aich -r` over it, then starts a real ovrix in a home
of its own with that folder shared and times it from the start of the process until known.met lists every file and
known2_64.met holds every tree. The goal is ovrix within 3 times rhash's wall time.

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

LEAF_RECORD = 20 + 4 + 20  # master hash, leaf count, the one leaf of a file below 184,320 bytes
POLL_S = 0.01
GIVE_UP_S = 900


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


def time_ovrix(binary, folder, count, home):
    config = os.path.join(home, "config", "Ovrix", "config")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    tcp = free_port(socket.SOCK_STREAM)
    udp = free_port(socket.SOCK_DGRAM)
    with open(os.path.join(config, "preferences.ini"), "w") as f:
        f.write("[Ovrix]\nPort=%d\nUDPPort=%d\n" % (tcp, udp))
    with open(os.path.join(config, "shareddir.dat"), "wb") as f:
        f.write(b"\xff\xfe" + (folder + "/\r\n").encode("utf-16-le"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               QT_QPA_PLATFORM="offscreen")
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
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=120)
    if known2_size() != wanted_known2 or known_met_count(known) != count:
        sys.exit("stored %d records and %d tree bytes, wanted %d and %d"
                 % (known_met_count(known), known2_size(), count, wanted_known2))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "ovrix"))
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    work = tempfile.mkdtemp(prefix="ovrix-many-small-")
    try:
        folder = os.path.join(work, "share")
        make_share(folder, args.count)
        time_rhash(folder)  # both runs then read from the page cache
        for run in range(args.runs):
            rhash = time_rhash(folder)
            ours = time_ovrix(binary, folder, args.count, os.path.join(work, "home%d" % run))
            print("%d files: ovrix %.2f s, rhash %.2f s, ratio %.2f (goal <= 3)" % (args.count, ours, rhash, ours / rhash))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
