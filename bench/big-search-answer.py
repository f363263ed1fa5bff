#!/usr/bin/env python3
"""A hostile server's search answer against a real program: 1,000,000 results in 34 packets, then SIGTERM.

Starts the scripted server with --flood-results, then a release ovrix in a home of its own that logs in to it and
has its web interface on loopback. A search is started through the web interface, and while the answer arrives a
light page is fetched again and again: every page waits for the main thread, so its time is the longest the main
thread was held. The figures: the time from the search until the first page answered after the server sent its
last packet (an upper bound of the time the answer took), the slowest page while it arrived (goal: below
100 ms + what a page costs when idle), and the time from SIGTERM, sent then, to the program's exit (goal: 1 s).

    bench/big-search-answer.py [--binary build/release/ovrix] [--results 1000000] [--packets 34]
"""

import argparse
import hashlib
import json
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
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from goal_line import goal_line  # noqa: E402

SERVER = os.path.join(HERE, "..", "tests", "integration", "peers", "ed2kserver.py")
GIVE_UP_S = 180
STALL_GOAL_MS = 100
EXIT_GOAL_S = 1.0


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, process=None):
    start = time.monotonic()
    while not condition():
        if process is not None and process.poll() is not None:
            sys.exit("%s: the process ended with %d" % (what, process.returncode))
        if time.monotonic() - start > GIVE_UP_S:
            sys.exit("gave up waiting for " + what)
        time.sleep(0.02)


def read_log(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-16", errors="replace")  # UTF-16 with a byte-order mark
    except OSError:
        return ""


def sent_answers(server_log):
    try:
        with open(server_log) as f:
            return sum(1 for line in f if json.loads(line).get("opcode_name") == "OP_SearchResult"
                       and json.loads(line).get("dir") == "out")
    except (OSError, ValueError):
        return 0


def prepare_home(home, server_port):
    config = os.path.join(home, "config", "Ovrix", "config")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    digest = hashlib.md5("admin".encode("utf-16-le")).hexdigest()
    with open(os.path.join(config, "preferences.ini"), "w") as f:
        f.write("[Ovrix]\nPort=%d\nUDPPort=%d\nSaveLogToDisk=1\nAutoconnect=1\nBindAddr=127.0.0.1\n"
                "[WebServer]\nEnabled=1\nPort=0\nPassword=%s\n"
                % (free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM), digest))
    with open(os.path.join(config, "staticservers.dat"), "w") as f:
        f.write("localhost:%d,1,Flood\r\n" % server_port)
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                QT_QPA_PLATFORM="offscreen")


def fetch(url, data=None):
    start = time.monotonic()
    with urllib.request.urlopen(url, data=data, timeout=60) as answer:
        body = answer.read().decode("utf-8", errors="replace")
    return body, (time.monotonic() - start) * 1000


def run(binary, results, packets):
    work = tempfile.mkdtemp(prefix="ovrix-search-flood-")
    server = program = None
    try:
        port_file = os.path.join(work, "port")
        server_log = os.path.join(work, "server.jsonl")
        server = subprocess.Popen([sys.executable, SERVER, "--flood-results", "%d:%d" % (results, packets),
                                   "--port-file", port_file, "--log", server_log, "--lifetime", str(GIVE_UP_S * 2)],
                                  stdout=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), "the server", server)
        server_port = int(open(port_file).read().strip())
        home = os.path.join(work, "home")
        env = prepare_home(home, server_port)
        log = os.path.join(home, "config", "Ovrix", "logs", "Ovrix.log")
        program = subprocess.Popen([binary], env=env, cwd=home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: "Connection established on:" in read_log(log), "the login", program)
        wait_for(lambda: re.search(r"Web Interface: listening on (127\.0\.0\.1:\d+)", read_log(log)), "the web "
                 "interface", program)
        base = "http://" + re.search(r"Web Interface: listening on (127\.0\.0\.1:\d+)", read_log(log)).group(1)
        login, _ = fetch(base + "/", urllib.parse.urlencode({"w": "password", "p": "admin"}).encode())
        session = re.search(r"ses=(-?\d+)", login).group(1)
        light = base + "/?ses=%s&w=kad" % session
        idle = min(fetch(light)[1] for _ in range(5))

        # The search page waits up to 2 s for the first results on a thread of its own: it is fetched beside.
        start = time.monotonic()
        search = threading.Thread(target=fetch, args=(base + "/?ses=%s&w=search&tosearch=v&method=server" % session,))
        search.start()
        worst = 0.0
        while True:
            done = sent_answers(server_log) >= packets
            _, took = fetch(light)
            worst = max(worst, took)
            if done:
                break
            if time.monotonic() - start > GIVE_UP_S:
                sys.exit("the server did not send its answer")
        taken = time.monotonic() - start
        search.join()

        stop = time.monotonic()
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=GIVE_UP_S)
        exit_s = time.monotonic() - stop
        program = None
    finally:
        for process in (program, server):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(work)
    return [
        goal_line("search flood, %d results" % results, "%.2f s" % taken, "%d packets" % packets, None, "< 3 s",
                  taken < 3),
        goal_line("main thread during the flood", "%.0f ms" % worst, "idle page %.0f ms" % idle, None,
                  "< %d ms + idle" % STALL_GOAL_MS, worst < STALL_GOAL_MS + idle),
        goal_line("SIGTERM after the flood", "%.2f s" % exit_s, "-", None, "< %.0f s" % EXIT_GOAL_S,
                  exit_s < EXIT_GOAL_S),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "release", "ovrix"))
    parser.add_argument("--results", type=int, default=1000000)
    parser.add_argument("--packets", type=int, default=34)
    args = parser.parse_args()
    lines = run(os.path.abspath(args.binary), args.results, args.packets)
    for line in lines:
        print(line)
    return 0 if all(line.endswith(" met") for line in lines) else 1


if __name__ == "__main__":
    sys.exit(main())
