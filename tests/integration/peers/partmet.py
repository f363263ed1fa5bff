#!/usr/bin/python3
"""Reads a download's metadata file (NNN.part.met) into JSON. Standard library only; runs under
/usr/bin/python3.

  partmet.py read FILE

Prints one object:
  version (224 = 0xE0, 226 = 0xE2 for large files), date (null when 0xFFFFFFFF, unknown), hash (32 upper-case
  hex digits), part_hashes (count), part_hashes_match (the MD4 of the part hashes is the file hash; null without
  part hashes), tag_count, tag_order (the names in file order, gap tags as "gap_start N" / "gap_end N"),
  every tag that has a name here by that name:
    name 0x01, file_type 0x03, size 0x02, transferred 0x08, compression_gain 0x1A, lost_to_corruption 0x1B,
    status 0x14 (1 paused; 0 when absent), dl_priority 0x18, ul_priority 0x19 (5 automatic), last_seen_complete
    0x05, category 0x53 (0 when absent), kad_source_publish 0x21, kad_notes_publish 0x26, active_time 0x23,
    preview_first 0x25 (any type), all_time_transferred (0x50 low and 0x54 high 32 bits together),
    all_time_requests 0x51, all_time_accepted 0x52, source_limit 0x55, corrupted_parts 0x24 (the text as it
    stands), aich_hash 0x27, part_name 0x12
  tag_types {name: wire type} for those, other_tags [{"id": N | "name": text, "type", "value"}] for the rest, and
  gaps: [start, end_exclusive] pairs sorted by start (a gap tag holds the end + 1 already).

All integers little-endian; tags in the long form (a compact one is read too and shown in tag_types).
Exit 0 when read; 2 when the file is malformed (the field and its byte offset on stderr, and {"error": text}
on stdout); 1 when it cannot be opened.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402

NAMES = {0x01: "name", 0x02: "size", 0x03: "file_type", 0x05: "last_seen_complete", 0x08: "transferred",
         0x12: "part_name", 0x14: "status", 0x18: "dl_priority", 0x19: "ul_priority", 0x1A: "compression_gain",
         0x1B: "lost_to_corruption", 0x21: "kad_source_publish", 0x23: "active_time", 0x24: "corrupted_parts",
         0x25: "preview_first", 0x26: "kad_notes_publish", 0x27: "aich_hash", 0x50: "all_time_transferred_low",
         0x51: "all_time_requests", 0x52: "all_time_accepted", 0x53: "category", 0x54: "all_time_transferred_high",
         0x55: "source_limit"}
STRINGS = {0x01, 0x03, 0x12, 0x24, 0x27}


def read(data):
    r = w.Reader(data, 0, "file")
    out = {"version": r.u8("version")}
    if out["version"] not in (0xE0, 0xE2):
        raise w.WireError("version at file byte 0 is 0x%02X, not 0xE0 or 0xE2" % out["version"])
    date = r.u32("date")
    out["date"] = None if date == 0xFFFFFFFF else date
    file_hash = r.take(16, "file hash")
    out["hash"] = file_hash.hex().upper()
    count = r.u16("part hash count")
    hashes = [r.take(16, "part hash %d" % i) for i in range(count)]
    out["part_hashes"] = count
    out["part_hashes_match"] = w.md4(b"".join(hashes)).digest() == file_hash if count else None
    out["tag_count"] = r.u32("tag count")
    tags = w.decode_tags(r, out["tag_count"], None, True, "tags")
    if r.remaining():
        raise w.WireError("%d bytes after the last tag at file byte %d" % (r.remaining(), r.pos))
    out.update({"tag_order": [], "status": 0, "category": 0, "tag_types": {}, "other_tags": []})
    starts, ends = {}, {}
    for t in tags:
        name_text, value = t["name"] if t["id"] is None else None, t["value"]
        if name_text and name_text[:1] in ("\x09", "\x0a") and t["type"] in ("uint32", "uint64"):
            try:
                index = int(name_text[1:])
            except ValueError:
                raise w.WireError("gap tag name %r at file byte %d has no decimal index" % (name_text, t["offset"]))
            (starts if name_text[0] == "\x09" else ends)[index] = value
            out["tag_order"].append("%s %d" % ("gap_start" if name_text[0] == "\x09" else "gap_end", index))
            continue
        if t["id"] in NAMES:
            name = NAMES[t["id"]]
            if t["id"] != 0x25 and (t["id"] in STRINGS) != (t["type"] == "string"):
                raise w.WireError("tag 0x%02X (%s) at file byte %d is a %s" % (t["id"], name, t["offset"], t["type"]))
            out[name] = value
            out["tag_types"][name] = t["wire_type"]
            out["tag_order"].append(name)
            continue
        other = {"id": t["id"]} if t["id"] is not None else {"name": name_text}
        other.update(type=t["wire_type"], value=value)
        out["other_tags"].append(other)
        out["tag_order"].append("0x%02X" % t["id"] if t["id"] is not None else name_text)
    if "all_time_transferred_low" in out or "all_time_transferred_high" in out:
        out["all_time_transferred"] = out.pop("all_time_transferred_low", 0) + (
            out.pop("all_time_transferred_high", 0) << 32)
    for index in sorted(set(starts) | set(ends)):
        if index not in starts or index not in ends:
            raise w.WireError("gap %d has only its %s tag" % (index, "start" if index in starts else "end"))
    out["gaps"] = sorted([starts[i], ends[i]] for i in starts)
    return out


def main(argv):
    if len(argv) != 2 or argv[0] != "read":
        print(__doc__, file=sys.stderr)
        return 2 if argv[:1] not in (["-h"], ["--help"]) else 0
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError as e:
        print(json.dumps({"error": str(e)}))
        return 1
    try:
        print(json.dumps(read(data)))
    except w.WireError as e:
        print("partmet: %s: %s" % (argv[1], e), file=sys.stderr)
        print(json.dumps({"error": str(e)}))
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
