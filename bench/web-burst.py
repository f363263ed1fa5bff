#!/usr/bin/env python3
"""Measures from outside what a burst of large web requests leaves in a running program's resident memory.

  bench/web-burst.py [--ovrix build/release/ovrix] [--requests 256] [--body-mb 1]

A release program in a home of its own serves the web interface on 127.0.0.1. Its resident set (VmRSS of
/proc/PID/status) is read once it is ready; then the requests, each a POST announcing and sending a body of
--body-mb MiB, come at once from eight addresses of loopback (so that no one address's share of the connections
turns them away) and are read to their end. When every connection is closed and a fresh request has been served,
the resident set is read again. The figure is what the burst left behind; the goal bounds it, so that the buffers of
a burst are freed and given back, whatever the burst's size.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from goal_line import goal_line  # noqa: E402

GOAL_MB = 64
READY = "Ovrix Version"


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        kb = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return kb / 1024.0


def read_log(home):
    path = os.path.join(home, "config", "Ovrix", "logs", "Ovrix.log")
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        return ""
    return data[2:].decode("utf-16-le", "replace") if data.startswith(b"\xff\xfe") else data.decode("utf-8", "replace")


def wait_for(home, pattern, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = re.search(pattern, read_log(home))
        if found:
            return found
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit("no log line %r within %d s" % (pattern, timeout))


def request(port, source, body_bytes, replies):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=120, source_address=(source, 0)) as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % body_bytes)
            piece = b"x" * (1 << 16)
            left = body_bytes
            while left > 0:
                chunk = piece[:left]
                s.sendall(chunk)
                left -= len(chunk)
            answer = b""
            while True:
                got = s.recv(65536)
                if not got:
                    break
                answer += got
            replies.append(answer.split(b"\r\n", 1)[0])
    except OSError as error:
        replies.append(str(error).encode())


def run(binary, requests, body_mb):
    home = tempfile.mkdtemp(prefix="ovrix-web-burst-")
    try:
        config = os.path.join(home, "config", "Ovrix", "config")
        os.makedirs(config)
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        with open(os.path.join(config, "preferences.ini"), "w") as f:
            f.write("[Ovrix]\nBindAddr=127.0.0.1\nSaveLogToDisk=1\n[WebServer]\nEnabled=1\nPort=0\n")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                   QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen([binary], env=env, cwd=home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            port = int(wait_for(home, r"Web Interface: listening on 127\.0\.0\.1:(\d+)", process).group(1))
            time.sleep(2)
            before = resident_mb(process.pid)
            replies = []
            threads = [threading.Thread(target=request, args=(port, "127.0.0.%d" % (2 + i % 8), body_mb << 20,
                                                              replies)) for i in range(requests)]
            for thread in threads:
                thread.start()
            peak = before
            while any(thread.is_alive() for thread in threads):
                peak = max(peak, resident_mb(process.pid))
                time.sleep(0.05)
            fresh = []
            request(port, "127.0.0.1", 16, fresh)
            time.sleep(2)
            after = resident_mb(process.pid)
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(60)
            except subprocess.TimeoutExpired:
                process.kill()
        kinds = {}
        for reply in replies:
            kinds[reply] = kinds.get(reply, 0) + 1
        print("resident before %.0f MB, at most %.0f MB during, after %.0f MB; replies %s; fresh request %s" % (
            before, peak, after, kinds, fresh))
        left = after - before
        answered = sum(1 for reply in replies if reply.split(b" ")[1:2] == [b"200"])
        reference = "before %.0f MB, %d of %d answered" % (before, answered, requests)
        return goal_line("web burst memory left", "%.0f MB" % left, reference, None,
                         "<= %d MB" % GOAL_MB, left <= GOAL_MB)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ovrix", default=os.path.join(HERE, "..", "build", "release", "ovrix"))
    parser.add_argument("--requests", type=int, default=256)
    parser.add_argument("--body-mb", type=int, default=1)
    args = parser.parse_args()
    line = run(os.path.abspath(args.ovrix), args.requests, args.body_mb)
    print(line)
    return 0 if line.endswith(" met") else 1


if __name__ == "__main__":
    sys.exit(main())
