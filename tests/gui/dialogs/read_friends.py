#!/usr/bin/env python3
"""Prints the friends of an ovfriends.met, one "ip:port name" a line, read from the file's record layout."""
import socket
import struct
import sys

data = open(sys.argv[1], "rb").read()
assert data[0] == 0x0E, "not a friends file"
count, = struct.unpack_from("<I", data, 1)
pos = 5
for _ in range(count):
    ip, port, _seen, _chatted, tags = struct.unpack_from("<IHIII", data, pos + 16)
    pos += 16 + 18
    name = ""
    for _ in range(tags):
        kind = data[pos]
        pos += 1
        if kind & 0x80:
            kind &= 0x7F
            tag_id = data[pos]
            pos += 1
        else:
            length, = struct.unpack_from("<H", data, pos)
            tag_id = data[pos + 2] if length == 1 else None
            pos += 2 + length
        if kind == 0x02:
            length, = struct.unpack_from("<H", data, pos)
            value = data[pos + 2:pos + 2 + length].decode("utf-8")
            pos += 2 + length
        elif 0x11 <= kind <= 0x20:
            value = data[pos:pos + kind - 0x10].decode("utf-8")
            pos += kind - 0x10
        elif kind == 0x01:
            value = data[pos:pos + 16]
            pos += 16
        elif kind == 0x03:
            pos += 4
            value = None
        elif kind == 0x08:
            pos += 2
            value = None
        elif kind == 0x09:
            pos += 1
            value = None
        else:
            raise SystemExit("unknown tag type %d" % kind)
        if tag_id == 0x01 and isinstance(value, str):
            name = value
    print("%s:%d %s" % (socket.inet_ntoa(struct.pack("<I", ip)), port, name))
