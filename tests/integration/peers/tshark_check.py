#!/usr/bin/env python3
"""Capture loopback traffic on one TCP port and let tshark's eDonkey dissector judge it.

  tshark_check.py PCAP --port P [--udp]   decode a capture; print one JSON object; exit 2 when a message is
                                          malformed

Only generic fields of the dissector are read: the message type, the protocol byte and the malformed mark.
As a library: Capture(port, path, udp=False) starts tshark on lo, stop() ends it, summarize(path, port, udp)
decodes.

tshark's dissector (4.0) takes OP_HELLO's first byte for the hash size only when the user hash after it carries
the marks of a code-0 client (byte 5 = 14, byte 14 = 111); with any other hash it reads the hash from the size
byte on and marks the packet malformed, although the packet is as the tables have it. Greet with a marked hash
when tshark is to judge an OP_HELLO.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time


def available():
    return shutil.which("tshark") is not None


class Capture:
    """tshark on lo for one TCP port (or, with udp, one UDP port), written to a pcap file; a context manager."""

    def __init__(self, port, path, ready_timeout=10.0, udp=False):
        self.port = port
        self.udp = udp
        self.path = path
        self.proc = None
        self.ready_timeout = ready_timeout

    def start(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        bpf = "%s port %d" % ("udp" if self.udp else "tcp", self.port)
        self.proc = subprocess.Popen(["tshark", "-i", "lo", "-f", bpf, "-w", self.path, "-q"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # tshark reports "Capturing on 'Loopback: lo'" on stderr once the capture runs.
        deadline = time.monotonic() + self.ready_timeout
        seen = b""
        os.set_blocking(self.proc.stderr.fileno(), False)
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                seen += self.proc.stderr.read() or b""
                raise RuntimeError("tshark ended: %s" % seen.decode(errors="replace"))
            chunk = self.proc.stderr.read()
            if chunk:
                seen += chunk
            if b"Capturing on" in seen and os.path.exists(self.path):
                time.sleep(0.3)
                return self
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("tshark did not start capturing within %.0f s" % self.ready_timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            time.sleep(0.5)  # let the last segments reach the capture
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Pairs(list):
    """A JSON object as its (key, value) pairs: tshark repeats keys for repeated fields."""

    def get(self, key, default=None):
        for k, v in self:
            if k == key:
                return v
        return default


def _walk(node, found):
    """Collects every object that carries a message type, in document order."""
    if isinstance(node, Pairs):
        if any(k == "edonkey.message.type" for k, _ in node):
            found.append(node)
        for _, v in node:
            _walk(v, found)
    elif isinstance(node, list):
        for v in node:
            _walk(v, found)


def _has_malformed(node):
    if isinstance(node, Pairs):
        return any(k.startswith("_ws.malformed") or _has_malformed(v) for k, v in node)
    if isinstance(node, list):
        return any(_has_malformed(v) for v in node)
    return False


def summarize(path, port, udp=False):
    """{"messages": [{"frame", "protocol", "type", "src_port"}], "malformed_frames": [...], "count": n}."""
    transport = "udp" if udp else "tcp"
    out = subprocess.run(["tshark", "-r", path, "-d", "%s.port==%d,edonkey" % (transport, port), "-T", "json"],
                         capture_output=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError("tshark -r failed: %s" % out.stderr.decode(errors="replace"))
    packets = json.loads(out.stdout or b"[]", object_pairs_hook=Pairs)
    messages, malformed = [], []
    for p in packets:
        layers = p.get("_source", Pairs()).get("layers", Pairs())
        frame_no = layers.get("frame", Pairs()).get("frame.number")
        src_port = layers.get(transport, Pairs()).get(transport + ".srcport")
        found = []
        for key, value in layers:
            if key == "edonkey":
                _walk(value, found)
        for m in found:
            messages.append({"frame": frame_no, "src_port": src_port, "protocol": m.get("edonkey.protocol"),
                             "type": m.get("edonkey.message.type")})
        if _has_malformed(layers):
            malformed.append({"frame": frame_no, "src_port": src_port,
                              "types": [m.get("edonkey.message.type") for m in found]})
    return {"count": len(messages), "messages": messages, "malformed_frames": malformed}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("pcap")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--udp", action="store_true", help="the port is a UDP port")
    args = p.parse_args()
    s = summarize(args.pcap, args.port, args.udp)
    print(json.dumps(s))
    if s["malformed_frames"]:
        print("tshark_check: %d frames malformed" % len(s["malformed_frames"]), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
