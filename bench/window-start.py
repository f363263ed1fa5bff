#!/usr/bin/env python3
"""Time from the start of the process until the main window is mapped, with 10,000 known files and 1,000 downloads.

Writes known.met with KNOWN records and DOWNLOADS empty downloads (NNN.part.met beside a sparse NNN.part) into a
home of its own, starts Xvfb (on a display number it picks itself) with openbox, starts a real ovrix on it and
polls xdotool until a viewable window named "Ovrix v" exists; the goal is under 1 s. The time until the log says
the program is ready is printed as the reference (the start-up steps run after the window shows). Needs Xvfb,
openbox and xdotool.

    bench/window-start.py [--binary build/release/ovrix] [--known 10000] [--downloads 1000] [--runs 3]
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

POLL_S = 0.01
GIVE_UP_S = 120
GOAL_S = 1.0
DOWNLOAD_SIZE = 1000000  # below one part: no part hashes
FILE_DATE = 1700000000


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tag_text(tag_id, text):
    data = text.encode("utf-8")
    return bytes([2]) + struct.pack("<HB", 1, tag_id) + struct.pack("<H", len(data)) + data


def tag_u32(name, value):
    return bytes([3]) + struct.pack("<H", len(name)) + name + struct.pack("<I", value)


def write_known_met(path, count, rng):
    records = [b"\x0e", struct.pack("<I", count)]
    for i in range(count):
        records.append(struct.pack("<I", FILE_DATE) + rng.randbytes(16) + struct.pack("<HI", 0, 2))
        records.append(tag_text(0x01, "known%05d.bin" % i) + tag_u32(b"\x02", 4096 + i))
    with open(path, "wb") as f:
        f.write(b"".join(records))


def write_downloads(folder, count, rng):
    os.makedirs(folder)
    for i in range(1, count + 1):
        part = "%03d.part" % i
        tags = [tag_text(0x01, "download%04d.bin" % i), tag_u32(b"\x02", DOWNLOAD_SIZE), tag_text(0x12, part),
                tag_u32(b"\x090", 0), tag_u32(b"\x0a0", DOWNLOAD_SIZE)]
        with open(os.path.join(folder, part + ".met"), "wb") as f:
            f.write(b"\xe0" + struct.pack("<I", FILE_DATE) + rng.randbytes(16) + struct.pack("<HI", 0, len(tags)))
            f.write(b"".join(tags))
        with open(os.path.join(folder, part), "wb") as f:
            f.truncate(DOWNLOAD_SIZE)
        # The date the metadata holds is the data file's: a file changed since is rehashed.
        os.utime(os.path.join(folder, part), (FILE_DATE, FILE_DATE))


def version_text(binary):
    """The running version's text, as `--version` prints it before the long form in brackets."""
    answer = subprocess.run([binary, "--version"], capture_output=True, text=True, timeout=60).stdout.strip()
    return answer[len("Ovrix "):answer.rindex(" (")]


def prepare_home(home, known, downloads, version):
    rng = random.Random(known * 7 + downloads)
    config = os.path.join(home, "config", "Ovrix", "config")
    temp = os.path.join(home, "temp")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    with open(os.path.join(config, "preferences.ini"), "w") as f:
        # The stored version is the running one: no first-start wizard comes before the window.
        f.write("[Ovrix]\nAppVersion=%s\nPort=%d\nUDPPort=%d\nSaveLogToDisk=1\nTempDir=%s\nConfirmExit=0\n"
                % (version, free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM), temp))
    write_known_met(os.path.join(config, "known.met"), known, rng)
    write_downloads(temp, downloads, rng)


def start_display():
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + server.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display)
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True)
        if "window id" in check.stdout:
            break
        time.sleep(0.05)
    return server, manager, display


def window_shown(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Ovrix v"], env=env,
                           capture_output=True, text=True)
    return found.returncode == 0 and found.stdout.strip() != ""


def log_text(home):
    try:
        with open(os.path.join(home, "config", "Ovrix", "logs", "Ovrix.log"), "rb") as f:
            data = f.read()
    except OSError:
        return ""
    return data.decode("utf-16-le", "replace") if data.startswith(b"\xff\xfe") else data.decode("utf-8", "replace")


def time_start(binary, home, display, ready_line):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               DISPLAY=display, QT_QPA_PLATFORM="xcb")
    # Only what this start writes counts.
    shutil.rmtree(os.path.join(home, "config", "Ovrix", "logs"), ignore_errors=True)
    start = time.monotonic()
    process = subprocess.Popen([binary], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = ready = None
    try:
        while time.monotonic() - start < GIVE_UP_S and (mapped is None or ready is None):
            if process.poll() is not None:
                break
            if mapped is None and window_shown(env):
                mapped = time.monotonic() - start
            if ready is None and ready_line in log_text(home):
                ready = time.monotonic() - start
            time.sleep(POLL_S)
        loaded = log_text(home)
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=300)
    return mapped, ready, loaded


def run(binary, known, downloads, runs=3):
    name = "window, %d known, %d downloads" % (known, downloads)
    goal = "< %.0f ms" % (GOAL_S * 1000)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop"):
        if not shutil.which(tool):
            return [goal_line(name, "not run (%s)" % tool, "-", None, goal, False)]
    server, manager, display = start_display()
    home = tempfile.mkdtemp(prefix="ovrix-window-start-")
    try:
        version = version_text(binary)
        prepare_home(home, known, downloads, version)
        results = [time_start(binary, home, display, "Ovrix Version %s ready" % version) for _ in range(runs)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
        manager.terminate()
        server.terminate()
        manager.wait()
        server.wait()
    mapped = [r[0] for r in results if r[0] is not None]
    ready = [r[1] for r in results if r[1] is not None]
    if len(mapped) != runs:
        return [goal_line(name, "failed", "-", None, goal, False)]
    best = min(mapped)
    reference = "ready %.0f ms" % (min(ready) * 1000) if ready else "ready -"
    return [goal_line(name, "%.0f ms" % (best * 1000), reference, None, goal, best < GOAL_S)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "release", "ovrix"))
    parser.add_argument("--known", type=int, default=10000)
    parser.add_argument("--downloads", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for line in run(os.path.abspath(args.binary), args.known, args.downloads, args.runs):
        print(line)


if __name__ == "__main__":
    main()
