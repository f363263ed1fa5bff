#!/usr/bin/env python3
"""Writes an ACE archive of stored members, byte by byte from the block format.

Usage: make_ace.py OUT NAME=PATH...
A NAME= with no path is a folder (attribute 0x10, no data).
Header CRCs are the low 16 bits of the reflected CRC-32 started at all ones and not inverted at the end.
"""
import struct
import sys
import zlib


def ace_crc(data):
    return (~zlib.crc32(data)) & 0xFFFFFFFF


def header(body):
    return struct.pack("<HH", ace_crc(body) & 0xFFFF, len(body)) + body


def main(argv):
    dos_time = ((2021 - 1980) << 25) | (3 << 21) | (9 << 16) | (8 << 11)
    out = header(struct.pack("<BH7sBBBBI8sB", 0, 0, b"**ACE**", 10, 10, 2, 0, dos_time, b"\0" * 8, 0))
    for member in argv[2:]:
        name, path = member.split("=", 1)
        data = b""
        if path:
            with open(path, "rb") as f:
                data = f.read()
        attributes = 0x20 if path else 0x10
        raw_name = name.encode("latin-1")
        body = struct.pack("<BHIIIIIBBHHH", 1, 0x0001, len(data), len(data), dos_time, attributes, ace_crc(data), 0, 0,
                           0, 0, len(raw_name)) + raw_name
        out += header(body) + data
    with open(argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
