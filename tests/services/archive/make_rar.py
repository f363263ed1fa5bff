#!/usr/bin/env python3
"""Writes a RAR 2.9 archive of stored members, byte by byte from the published block format.

Usage: make_rar.py OUT [--solid] [--large] [--encrypted-headers] MEMBER...
A MEMBER is NAME=PATH (the file at PATH stored under NAME). A NAME outside ASCII is stored with the Unicode-name
flag. --large gives every file header flag 0x0100 with its two high size fields. --encrypted-headers sets the main
header's flag 0x0080 (the members stay as they are: only the flag is looked at).
"""
import sys
import zlib
import struct


def head_crc(body):
    return zlib.crc32(body) & 0xFFFF


def block(head_type, flags, rest):
    body = struct.pack("<BHH", head_type, flags, 7 + len(rest)) + rest
    return struct.pack("<H", head_crc(body)) + body


def encode_unicode_name(name):
    # High byte 0, then groups of four characters, each written whole (mode 2: low byte, high byte).
    chars = [ord(c) for c in name]
    out = bytearray([0])
    for i in range(0, len(chars), 4):
        group = chars[i:i + 4]
        out.append(sum(2 << (6 - 2 * k) for k in range(len(group))))
        for c in group:
            out += bytes([c & 0xFF, c >> 8])
    return bytes(out)


def file_block(name, data, large):
    flags = 0x8000
    try:
        raw_name = name.encode("ascii")
    except UnicodeEncodeError:
        flags |= 0x0200
        raw_name = name.encode("ascii", "replace") + b"\0" + encode_unicode_name(name)
    if large:
        flags |= 0x0100
    dos_time = ((2020 - 1980) << 25) | (6 << 21) | (15 << 16) | (12 << 11) | (30 << 5)
    rest = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), dos_time, 29, 0x30,
                       len(raw_name), 0x20)
    if large:
        rest += struct.pack("<II", 0, 0)
    rest += raw_name
    return block(0x74, flags, rest) + data


def main(argv):
    out = argv[1]
    solid = "--solid" in argv
    large = "--large" in argv
    main_flags = (0x0008 if solid else 0) | (0x0080 if "--encrypted-headers" in argv else 0)
    members = [a for a in argv[2:] if not a.startswith("--")]
    archive = b"Rar!\x1a\x07\x00"
    archive += block(0x73, main_flags, struct.pack("<HI", 0, 0))
    for member in members:
        name, path = member.split("=", 1)
        with open(path, "rb") as f:
            archive += file_block(name, f.read(), large)
    archive += block(0x7B, 0x4000, b"")
    with open(out, "wb") as f:
        f.write(archive)


if __name__ == "__main__":
    main(sys.argv)
