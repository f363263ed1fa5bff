#!/usr/bin/env python3
"""Capture loopback traffic on one TCP port and let tshark's eDonkey dissector judge it.

  tshark_check.py PCAP --port P [--udp] [--hellos]
      decode a capture; print one JSON object {count, messages, malformed_frames} (with --hellos also
      hellos and unread_streams); exit 2 when a message is malformed

--hellos reassembles both directions of every TCP connection on the port from the frames' tcp.payload and
lists each OP_HELLO (0x01) and OP_HELLOANSWER (0x4c) found, by connection and then by the frame that brought the
packet's first byte: {"stream", "frame", "type", "src_port",
"dst_port", "user_hash", "tag_names" (the tags' names in their order on the wire), "option_words" (the named
bits of misc_options1, misc_options2 and extended_version, those the hello carries)}. A direction whose bytes
are no plain packet stream (an obfuscated one) is listed in unread_streams with what stopped the reading.

Only generic fields of the dissector are read: the message type, the protocol byte and the malformed mark.
As a library: Capture(port, path, udp=False) starts tshark on lo, stop() ends it, summarize(path, port, udp)
decodes, hellos(path, port) lists the hellos.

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
import struct
import subprocess
import sys
import time

import ed2kwire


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


OPTION_WORDS = ("misc_options1", "misc_options2", "extended_version")


def _streams(path, port):
    """{(stream, src_port, dst_port): (bytes, [(stream offset, frame number)])} of every direction of the TCP
    connections on the port, put together from the segments' sequence numbers (retransmitted bytes once; the
    bytes after a gap are left out)."""
    out = subprocess.run(["tshark", "-r", path, "-Y", "tcp.port==%d && tcp.len > 0" % port, "-T", "fields",
                          "-E", "separator=/t", "-e", "tcp.stream", "-e", "tcp.srcport", "-e", "tcp.dstport",
                          "-e", "tcp.seq_raw", "-e", "tcp.payload", "-e", "frame.number"],
                         capture_output=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError("tshark -r failed: %s" % out.stderr.decode(errors="replace"))
    segments = {}
    for line in out.stdout.decode().splitlines():
        fields = line.split("\t")
        if len(fields) < 6 or not fields[4]:
            continue
        key = (int(fields[0]), int(fields[1]), int(fields[2]))
        segments.setdefault(key, []).append((int(fields[3]), bytes.fromhex(fields[4].replace(":", "")),
                                             int(fields[5])))
    streams = {}
    for key, segs in segments.items():
        start = segs[0][0]
        segs.sort(key=lambda x: ((x[0] - start) % (1 << 32), x[2]))
        data = bytearray()
        frames = []
        for seq, payload, frame_no in segs:
            at = (seq - start) % (1 << 32)
            if at > len(data):
                break
            if at + len(payload) > len(data):
                frames.append((len(data), frame_no))
                data += payload[len(data) - at:]
        streams[key] = (bytes(data), frames)
    return streams


def _frame_at(frames, pos):
    frame_no = frames[0][1]
    for at, number in frames:
        if at > pos:
            break
        frame_no = number
    return frame_no


def hellos(path, port):
    """(hellos, unread_streams) of a capture: see --hellos."""
    found, unread = [], []
    for (stream, src, dst), (data, frames) in sorted(_streams(path, port).items()):
        pos = 0
        while pos < len(data):
            if len(data) - pos < 6:
                break
            protocol, length, opcode = struct.unpack_from("<BIB", data, pos)
            try:
                ed2kwire.check_header(protocol, length, pos, 16 * 1024 * 1024)
            except ed2kwire.WireError as e:
                unread.append({"stream": stream, "src_port": src, "dst_port": dst, "error": str(e)})
                break
            end = pos + 5 + length
            if end > len(data):
                break
            payload = data[pos + 6:end]
            if protocol == ed2kwire.PROT_EDONKEY and opcode in (0x01, 0x4C):
                entry = {"stream": stream, "frame": _frame_at(frames, pos), "type": "0x%02x" % opcode,
                         "src_port": src, "dst_port": dst}
                try:
                    hello = ed2kwire.decode_hello(payload, opcode == 0x01)
                except ed2kwire.WireError as e:
                    entry["error"] = str(e)
                else:
                    entry["user_hash"] = hello["user_hash"]
                    entry["tag_names"] = [t["name"] for t in hello["tags"]]
                    entry["option_words"] = {k: v for k, v in hello["fields"].items() if k in OPTION_WORDS}
                found.append(entry)
            pos = end
    found.sort(key=lambda h: (h["stream"], h["frame"]))
    return found, unread


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("pcap")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--udp", action="store_true", help="the port is a UDP port")
    p.add_argument("--hellos", action="store_true", help="also list the hellos of the TCP connections")
    args = p.parse_args()
    s = summarize(args.pcap, args.port, args.udp)
    if args.hellos:
        s["hellos"], s["unread_streams"] = hellos(args.pcap, args.port)
    print(json.dumps(s))
    if s["malformed_frames"]:
        print("tshark_check: %d frames malformed" % len(s["malformed_frames"]), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
