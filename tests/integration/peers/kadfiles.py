#!/usr/bin/python3
"""Readers of the Kademlia files, written from their tables: nodes.dat (every version) and the three index files
key_index.dat, src_index.dat and load_index.dat. Standard library only; runs under /usr/bin/python3 or any
python3.

  kadfiles.py nodes FILE      {"version", "edition", "count", "contacts": [{id, ip, udp_port, tcp_port,
                              version | type, udp_key, udp_key_ip, verified}], "trailing"}
  kadfiles.py load FILE       {"version", "save_time", "count", "records": [{keyword, time}], "trailing"}
  kadfiles.py src FILE        {"version", "expiry", "files": [{file, sources: [{source, entries: [{lifetime,
                              tags}]}]}], "trailing"}
  kadfiles.py key FILE        {"version", "expiry", "kad_id", "keywords": [{keyword, files: [{file, entries:
                              [{lifetime, names: [{name, popularity}], publishers: [{ip, time}], tags}]}]}],
                              "trailing"}
  kadfiles.py auto FILE       the reader the file name asks for (nodes.dat, load_index.dat, src_index.dat,
                              key_index.dat)

One JSON object on stdout. Exit 0 when the whole file was read; 2 when it ends inside a record or a tag is of no
known type: the JSON then holds what was read before and "error" names the field and its file offset.

IDs are 32 hex digits (the identifier's four 32-bit words, word 0 first); an IP is dotted text (stored as a
uint32 whose most significant byte is the first octet); tags are {id (a one-byte name as a number) or name (a
longer name's text), type (the type code), value}; times are the stored uint32 seconds since 1970.

nodes.dat: a first uint32 that is not 0 is the count of a version-0 file (25-byte entries ending with the
contact type); 0 is followed by the version: 1 (count, 25-byte entries ending with the contact version), 2
(count, 34-byte entries: version, UDP key, UDP key IP, verified byte), 3 (edition, count; edition 1 holds 25-byte
bootstrap entries, any other edition entries as in version 2). A file of 4 bytes holding 0 gives version null
and no contacts; a version of 0 or above 3 gives no contacts and a "note". key_index.dat entries carry publish
tracking data from version 3 on.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kadnode import DecodeError, Reader, read_contact, read_tags  # noqa: E402


def nodes(r, out):
    first = r.u32("count or 0")
    version, edition = 0, None
    if first:
        count = first
    else:
        if r.remaining() < 4:
            out.update(version=None, count=0, contacts=[])
            return
        version = r.u32("version")
        if version == 0 or version > 3:
            out.update(version=version, count=0, contacts=[], note="a version of 0 or above 3 holds no contacts")
            return
        if version == 3:
            edition = r.u32("edition")
        count = r.u32("count")
    out.update(version=version, edition=edition, count=count, contacts=[])
    long_entries = version == 2 or (version == 3 and edition != 1)
    for i in range(count):
        what = "contact #%d" % i
        c = read_contact(r, what, "type" if version == 0 else "version")
        if long_entries:
            c["udp_key"] = r.u32(what + " UDP key")
            c["udp_key_ip"] = r.ip(what + " UDP key IP")
            c["verified"] = r.u8(what + " verified")
        out["contacts"].append(c)


def load_index(r, out):
    out.update(version=r.u32("version"), save_time=r.u32("save time"), count=r.u32("count"), records=[])
    for i in range(out["count"]):
        out["records"].append({"keyword": r.kad_id("record #%d keyword" % i), "time": r.u32("record #%d time" % i)})


def src_index(r, out):
    out.update(version=r.u32("version"), expiry=r.u32("expiry"), files=[])
    for i in range(r.u32("number of files")):
        f = {"file": r.kad_id("file #%d id" % i), "sources": []}
        out["files"].append(f)
        for j in range(r.u32("file #%d number of sources" % i)):
            s = {"source": r.kad_id("file #%d source #%d id" % (i, j)), "entries": []}
            f["sources"].append(s)
            for k in range(r.u32("file #%d source #%d number of entries" % (i, j))):
                what = "file #%d source #%d entry #%d" % (i, j, k)
                e = {"lifetime": r.u32(what + " lifetime")}
                s["entries"].append(e)
                e["tags"] = read_tags(r, what)


def key_index(r, out):
    out.update(version=r.u32("version"), expiry=r.u32("expiry"), kad_id=r.kad_id("own Kad ID"), keywords=[])
    for i in range(r.u32("number of keywords")):
        kw = {"keyword": r.kad_id("keyword #%d id" % i), "files": []}
        out["keywords"].append(kw)
        for j in range(r.u32("keyword #%d number of files" % i)):
            f = {"file": r.kad_id("keyword #%d file #%d id" % (i, j)), "entries": []}
            kw["files"].append(f)
            for k in range(r.u32("keyword #%d file #%d number of entries" % (i, j))):
                what = "keyword #%d file #%d entry #%d" % (i, j, k)
                e = {"lifetime": r.u32(what + " lifetime")}
                f["entries"].append(e)
                if out["version"] >= 3:
                    e["names"] = [{"name": r.string(what + " name"), "popularity": r.u32(what + " popularity")}
                                  for _ in range(r.u32(what + " name count"))]
                    e["publishers"] = [{"ip": r.ip(what + " publisher ip"), "time": r.u32(what + " publisher time")}
                                       for _ in range(r.u32(what + " publisher count"))]
                e["tags"] = read_tags(r, what)


READERS = {"nodes": nodes, "load": load_index, "src": src_index, "key": key_index}
BY_NAME = {"nodes.dat": "nodes", "load_index.dat": "load", "src_index.dat": "src", "key_index.dat": "key"}


def read(kind, data):
    """(dict, complete) of a file's bytes."""
    r = Reader(data, "file")
    out = {"kind": kind}
    try:
        READERS[kind](r, out)
    except DecodeError as e:
        out["error"] = str(e)
        return out, False
    out["trailing"] = r.remaining()
    return out, True


def main():
    usage = "kadfiles.py {nodes,load,src,key,auto} FILE   (kadfiles.py --help for the output)"
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in list(READERS) + ["auto"]:
        print("usage: " + usage, file=sys.stderr)
        return 1
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "auto":
        kind = BY_NAME.get(os.path.basename(path))
        if not kind:
            print("kadfiles.py: no reader for the name %r" % os.path.basename(path), file=sys.stderr)
            return 1
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        print("kadfiles.py: %s" % e, file=sys.stderr)
        return 1
    out, complete = read(kind, data)
    print(json.dumps(out))
    if not complete:
        print("kadfiles.py: %s" % out["error"], file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
