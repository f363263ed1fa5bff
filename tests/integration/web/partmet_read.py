#!/usr/bin/python3
"""Reads a download's metadata file (NNN.part.met) from the layout table of the part-file format and prints it
as one JSON object: version, hash, part hash count, gaps ([start, end exclusive], sorted) and the tags by id
(name 1, size 2, status 20, dl_priority 24, ul_priority 25, category 83); other tags under "other".

  partmet_read.py FILE

Exit 2 with the offset on stderr when the file is cut short or holds a tag type it cannot skip.
"""
import json
import struct
import sys

NAMES = {0x01: "name", 0x02: "size", 0x08: "transferred", 0x14: "status", 0x18: "dl_priority",
         0x19: "ul_priority", 0x53: "category", 0x12: "part_name"}


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, count):
        if self.pos + count > len(self.data):
            raise ValueError("cut short at byte %d (%d wanted)" % (self.pos, count))
        out = self.data[self.pos:self.pos + count]
        self.pos += count
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]


def text(raw):
    if raw.startswith(b"\xef\xbb\xbf"):
        return raw[3:].decode("utf-8")
    return raw.decode("cp1252", errors="replace")


def read_tag(r):
    start = r.pos
    kind = r.u8()
    if kind & 0x80:
        kind &= 0x7F
        name = r.u8()
    else:
        length = r.u16()
        name = r.u8() if length == 1 else r.take(length)
    if kind == 2:
        value = text(r.take(r.u16()))
    elif kind == 3:
        value = r.u32()
    elif kind == 11:
        value = r.u64()
    elif kind == 8:
        value = r.u16()
    elif kind == 9:
        value = r.u8()
    elif kind == 4:
        value = struct.unpack("<f", r.take(4))[0]
    elif kind == 1:
        value = r.take(16).hex().upper()
    elif kind == 7:
        value = r.take(r.u32()).hex()
    elif 17 <= kind <= 32:
        value = text(r.take(kind - 16))
    else:
        raise ValueError("tag type %d at byte %d" % (kind, start))
    return name, value


def main():
    r = Reader(open(sys.argv[1], "rb").read())
    try:
        out = {"version": r.u8(), "date": r.u32(), "hash": r.take(16).hex().upper()}
        count = r.u16()
        r.take(16 * count)
        out["part_hashes"] = count
        starts, ends, other = {}, {}, []
        for _ in range(r.u32()):
            name, value = read_tag(r)
            if isinstance(name, bytes) and name[:1] in (b"\x09", b"\x0a"):
                (starts if name[0] == 9 else ends)[int(name[1:])] = value
            elif isinstance(name, int) and name in NAMES:
                out[NAMES[name]] = value
            else:
                other.append({"name": name if isinstance(name, int) else name.decode("latin-1"), "value": value})
        out["gaps"] = sorted([starts[i], ends[i]] for i in starts if i in ends)
        out["other"] = other
    except ValueError as error:
        print(error, file=sys.stderr)
        return 2
    print(json.dumps(out, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
