#!/usr/bin/python3
"""Reader of SearchSpam.met, the learned spam ratings of search results, written from its table. Standard library
and ed2kwire only.

  searchspam.py FILE    {"header", "count", "names", "similar_names", "sizes", "spam_hashes", "good_hashes",
                        "server_ips", "source_ips", "udp_servers": [{ip, results, spam_results}], "skipped",
                        "trailing"}

The file: a header byte 0x0F, a uint32 record count, then that many tags in the compact form. Tag 0x01 (string)
a spam name, 0x06 (string) a spam name without the search words, 0x07 (32- or 64-bit integer) a spam size, 0x02
(hash) a known spam hash, 0x03 (hash) a known good hash, 0x05 (uint32) a spam server IP, 0x04 (uint32) a spam
source IP, 0x08 (blob of 12 bytes: server IP, results, spam results, each uint32) the answers of a server. Other
tags, and tags of these ids in another type, count as skipped. Hashes are 32 lower-case hex digits; IPs dotted text
of the uint32 as stored (its least significant byte the first octet).

One JSON object on stdout. Exit 0 when the whole file was read; 2 when it ends inside a record or the header is
wrong: the JSON then holds what was read before and "error" says why.
"""

import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402


def ip(value):
    return ".".join(str((value >> shift) & 0xFF) for shift in (0, 8, 16, 24))


def read(data, out):
    r = w.Reader(data, 0, "SearchSpam.met")
    out["header"] = r.u8("header")
    if out["header"] != 0x0F:
        raise w.WireError("header 0x%02x is not 0x0f" % out["header"])
    out["count"] = r.u32("record count")
    lists = {0x01: ("names", "string"), 0x06: ("similar_names", "string"), 0x02: ("spam_hashes", "hash16"),
             0x03: ("good_hashes", "hash16"), 0x05: ("server_ips", "uint32"), 0x04: ("source_ips", "uint32")}
    for i in range(out["count"]):
        tag = w.decode_tag(r, None, True, i)
        kind = lists.get(tag["id"])
        if kind and tag["type"] == kind[1]:
            value = tag["value"]
            if kind[1] == "hash16":
                value = value.hex() if isinstance(value, (bytes, bytearray)) else value
            elif kind[1] == "uint32":
                value = ip(value)
            out[kind[0]].append(value)
        elif tag["id"] == 0x07 and tag["type"] in ("uint32", "uint64"):
            out["sizes"].append(tag["value"])
        elif tag["id"] == 0x08 and tag["type"] == "blob" and len(tag["value"]) == 24:
            server, results, spam = struct.unpack("<III", bytes.fromhex(tag["value"]))
            out["udp_servers"].append({"ip": ip(server), "results": results, "spam_results": spam})
        else:
            out["skipped"] += 1
    out["trailing"] = r.remaining()


def main():
    out = {"header": None, "count": 0, "names": [], "similar_names": [], "sizes": [], "spam_hashes": [],
           "good_hashes": [], "server_ips": [], "source_ips": [], "udp_servers": [], "skipped": 0, "trailing": 0}
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    code = 0
    try:
        read(data, out)
    except w.WireError as e:
        out["error"] = str(e)
        code = 2
    print(json.dumps(out))
    return code


if __name__ == "__main__":
    sys.exit(main())
