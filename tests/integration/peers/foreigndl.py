#!/usr/bin/python3
"""Builds unfinished downloads in the old and foreign forms an importer converts, and says what importing each
must give. Standard library only; runs under /usr/bin/python3.

  foreigndl.py make FORM --out DIR --name NAME (--data FILE | --size N [--seed S]) [options]
  foreigndl.py damaged FORM KIND --out DIR --name NAME (--data FILE | --size N [--seed S]) [options]
  foreigndl.py tree --out DIR (--data FILE | --size N [--seed S]) [options]
  foreigndl.py expect METAFILE

FORM (the format code the header-only reading of the metadata file reports):
  met      1: a metadata file of the current layout (version 0xE0, 0xE2 when large, date, hash, part hashes,
              tags) beside one data file named like it without ".met" (default 001.part.met, 001.part)
  met-old  3: version 0xE0 laid out like 0xE1: one byte, the date at offset 2, the hash at 6, the tag count at
              22 (the bytes 00 00 02 01 at offset 24), the tags, then one skipped byte and the part hashes
              (default 002.part.met, 002.part)
  split    2: version 0xE1 in the same layout, its data in one file per part named STEM.N.part (STEM the
              metadata name up to its first dot, N from 1), each holding that part's bytes; only parts with
              a byte done get a file; written in a folder of its own, DIR/split (default 003.part.met)
  sd       4: a file beginning "SDL": a 32-bit version, the name (archive string), the 64-bit size, the
              optional fields of that version (20 bytes, flag set; 24 bytes, flag clear; 16 bytes, flag set;
              the file hash), filler, the gap list (size, done bytes, count, (start, length) pairs; 32-bit
              below version 29, else 64-bit with a 32-bit count), filler, the hash set (32-bit count, file
              hash, part hashes); data file named like it without ".sd" (default 004.sd, 004)
KIND (damaged): size-lie (the metadata gives the size plus --lie-by, default 1000; negative allowed),
  truncated (the metadata file cut to --cut bytes, default half its length), bad-name (the name becomes
  "../" + "..\\" + NAME + "/x"), name-not-string (met, met-old, split: tag 0x01 as a 32-bit integer),
  bad-version (first byte 0xE5), not-sdl (sd: "SDX" in place of "SDL"), no-hash (sd: hash flag clear),
  gap-corrupt (sd: the last gap pair ends beyond the size), no-data (the data file or the part files left out),
  part-beyond (split: one more part file, 1000 bytes of 0xAA, numbered two past the last part).

Options: --done START:END (repeatable; bytes START to END - 1 are done, the rest are gaps; default none),
  --parts 1,2,5 (these whole parts, numbered from 1, are done too), --no-part-hashes (none written),
  --meta FILENAME (the metadata file's name), --transferred N (tag 0x08; default the done bytes),
  --lost N (0x1B, default 1234) and --gain N (0x1A, default 5678) (met, met-old, split), --date T (the stored
  date and the data files' modification time, default 1700000000), --sd-version V (default 31; the fields of
  13, 22, 29 and 31 depend on it), --sd-string narrow|wide (narrow: code page 1252 bytes after a count of 1
  byte, or 0xFF and 2 bytes, or 0xFF FF FF and 4 bytes; wide: 0xFF 0xFE 0xFF, then the count in 16-bit
  characters the same way, then UTF-16LE; default narrow unless the name needs wide), --e1-layout date|zero
  (split: zero writes a 32-bit 0 at offset 1 and the hash and part hashes right after it), --no-pad (met-old,
  split: no byte after the last part hash; by default one is written so that a reader that wants more than 16
  bytes left before each hash still reads them all). --seed S (default 1): data bytes of part p are
  Random("S:p").randbytes(...); bytes in gaps are written as zeros in every data file.

Output, one JSON object a line: for each download built (tree: each one, then {"jobs": [...]}) the form,
  "files" (every file written, absolute paths), and the expected import ("expect" prints only this):
  job: folder (the metadata path, as the job holds it), format, state and state_text (0 "Completed",
  7 "Unknown or bad format of temporary file."), name, size, hash (32 upper-case hex digits or null),
  space_needed (without remove source), space_checked (the free space the import asks for: space_needed, or
  for format 2 the highest part number times 9,728,000), and when reading failed load_result (-1 unknown
  version or a name tag that is no string, 0 any other failure) and load_error (why);
  result (when state is 0): name, size, hash, part_hashes (kept), part_hashes_complete, gaps ([start,
  end_exclusive] merged, sorted) and gaps_inclusive ([start, end]), completed (formats 2 and 3: the
  transferred count), transferred, lost_to_corruption, compression_gain (0 for formats 2 and 3), data_length,
  data_sha256 (the data file the import leaves), name_unsafe (the name holds "/", "\\" or a ".." component);
  log: the texts reading gives ("Gap list not found.", "Gap list corrupt.", "Hash set not found.", "Hash set
  corrupt.", "Hash not found.").
tree's jobs are the metadata paths in the order a scan takes them: in each folder "*.part.met" sorted by name,
  then "*.sd" sorted by name, then subfolders (not those whose name begins with ".") sorted by name; the tree
  holds a met in DIR, a met-old and an sd in DIR/old, a split in DIR/old/split, and a met in DIR/.hidden that
  a scan never takes.
Exit 0 when written (or read); 2 on bad arguments or an unreadable metadata file for "expect".
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kwire as w  # noqa: E402

PART = w.PART_SIZE
LARGE = 4_290_048_000
LIMIT = 1 << 38
STATE_TEXT = {0: "Completed", 7: "Unknown or bad format of temporary file."}
FORMS = ("met", "met-old", "split", "sd")
DAMAGES = ("size-lie", "truncated", "bad-name", "name-not-string", "bad-version", "not-sdl", "no-hash",
           "gap-corrupt", "no-data", "part-beyond")
DEFAULT_META = {"met": "001.part.met", "met-old": "002.part.met", "split": "003.part.met", "sd": "004.sd"}


# ---------------------------------------------------------------------------------------------------------
# Data and hashes.

class Content:
    """The download's bytes: from a file, or generated part by part from the seed."""

    def __init__(self, path=None, size=None, seed=1):
        self.path, self.seed = path, seed
        self.size = os.path.getsize(path) if path else size

    def read(self, start, length):
        length = max(0, min(length, self.size - start))
        if self.path:
            with open(self.path, "rb") as f:
                f.seek(start)
                return f.read(length)
        out = bytearray()
        while length > 0:
            p, off = divmod(start, PART)
            n = min(length, PART - off, self.size - start)
            part = random.Random("%d:%d" % (self.seed, p)).randbytes(min(PART, self.size - p * PART))
            out += part[off:off + n]
            start, length = start + n, length - n
        return bytes(out)


def md4_digest(data):
    """MD4 through rhash when it is installed (the pure one takes seconds a part), else ed2kwire's."""
    if len(data) > 65536 and shutil.which("rhash"):
        out = subprocess.run(["rhash", "--md4", "-"], input=data, capture_output=True, check=True, timeout=120)
        return bytes.fromhex(out.stdout.split()[0].decode())
    return w.md4(data).digest()


def hash_count(size):
    return 0 if size < PART else size // PART + 1


def ed2k(content):
    """(file hash, part hashes) of the whole content."""
    if content.size < PART:
        return md4_digest(content.read(0, content.size)), []
    parts = [md4_digest(content.read(p * PART, PART)) for p in range(hash_count(content.size))]
    return md4_digest(b"".join(parts)), parts


def merge(ranges):
    out = []
    for s, e in sorted(r for r in ranges if r[1] > r[0]):
        if out and s <= out[-1][1]:
            out[-1][1] = max(out[-1][1], e)
        else:
            out.append([s, e])
    return out


def complement(done, size):
    gaps, at = [], 0
    for s, e in merge([[max(0, s), min(e, size)] for s, e in done]):
        if s > at:
            gaps.append([at, s])
        at = max(at, e)
    if at < size:
        gaps.append([at, size])
    return gaps


def masked(content, done, start, length):
    """The content's bytes start..start+length with every byte outside the done ranges zero."""
    buf = bytearray(length)
    for s, e in merge(done):
        s, e = max(s, start), min(e, start + length)
        if s < e:
            buf[s - start:e - start] = content.read(s, e - s)
    return bytes(buf)


# ---------------------------------------------------------------------------------------------------------
# Writers.

def tag(name, kind, value):
    if kind == "int32":
        return w.encode_tag_long(w.Tag(name, w.TAG_UINT32, value))
    if kind == "int64":
        return w.encode_tag_long(w.Tag(name, w.TAG_UINT64, value))
    return w.encode_tag_long(w.str_tag(name, value), "bom")


def met_tags(o, size, gaps):
    wide = "int64" if size > LARGE else "int32"
    tags = [tag(0x01, "int32", 7) if o.damage == "name-not-string" else tag(0x01, "str", o.name),
            tag(0x02, wide, size)]
    if o.transferred:
        tags.append(tag(0x08, wide, o.transferred))
    if o.gain:
        tags.append(tag(0x1A, wide, o.gain))
    if o.lost:
        tags.append(tag(0x1B, wide, o.lost))
    if o.form in ("met", "met-old"):
        tags.append(tag(0x12, "str", o.meta[:-4]))
    for i, (s, e) in enumerate(gaps):
        tags.append(tag(b"\x09%d" % i, wide, s))
        tags.append(tag(b"\x0a%d" % i, wide, e))
    return tags


def build_met(o, size, file_hash, parts, gaps):
    tags = met_tags(o, size, gaps)
    head = bytes([0xE2 if size > LARGE else 0xE0]) + struct.pack("<I", o.date) + file_hash
    head += struct.pack("<H", len(parts)) + b"".join(parts)
    return head + struct.pack("<I", len(tags)) + b"".join(tags)


def build_old_layout(o, version, size, file_hash, parts, gaps):
    tags = met_tags(o, size, gaps)
    body = struct.pack("<I", len(tags)) + b"".join(tags)
    if o.e1_layout == "zero" and version == 0xE1:
        return (bytes([0xE1]) + struct.pack("<I", 0) + file_hash + struct.pack("<H", len(parts)) + b"".join(parts)
                + body)
    # The byte at offset 1 is set so that the 32-bit value read there is never 0, whatever the date.
    out = bytes([version, 0x01]) + struct.pack("<I", o.date) + file_hash + body
    if parts:
        out += b"\x00" + b"".join(parts) + (b"" if o.no_pad else b"\x00")
    return out


def archive_string(text, wide):
    def count(n):
        if n < 0xFF:
            return bytes([n])
        if n < 0xFFFE:
            return b"\xff" + struct.pack("<H", n)
        return b"\xff\xff\xff" + struct.pack("<I", n)
    if wide:
        raw = text.encode("utf-16-le")
        return b"\xff\xfe\xff" + count(len(raw) // 2) + raw
    raw = text.encode("cp1252")
    return count(len(raw)) + raw


def build_sd(o, size, file_hash, parts, gaps, done_bytes):
    v = o.sd_version
    wide = o.sd_string == "wide" or (o.sd_string is None and not _cp1252(o.name))
    out = (b"SDX" if o.damage == "not-sdl" else b"SDL") + struct.pack("<I", v) + archive_string(o.name, wide)
    out += struct.pack("<Q", size)
    out += struct.pack("<I", 1) + bytes(range(20))
    out += struct.pack("<I", 31) if v >= 31 else b""
    out += struct.pack("<I", 0)
    out += struct.pack("<I", 0) if v >= 31 else b""
    if v >= 22:
        out += struct.pack("<I", 1) + bytes(range(100, 116))
        out += struct.pack("<I", 0) if v >= 31 else b""
    if v >= 13:
        if o.damage == "no-hash":
            out += struct.pack("<I", 0)
        else:
            out += struct.pack("<I", 1) + file_hash
        out += struct.pack("<I", 0) if v >= 31 else b""
    size_key = struct.pack("<Q", size) if v >= 29 else struct.pack("<I", size & 0xFFFFFFFF)
    pairs = [(s, e - s) for s, e in gaps]
    if o.damage == "gap-corrupt":
        pairs = pairs[:-1] + [(size - 10, 100)] if pairs else [(size - 10, 100)]
    if v >= 29:
        gap_list = struct.pack("<QQI", size, done_bytes, len(pairs)) + b"".join(struct.pack("<QQ", *p) for p in pairs)
    else:
        gap_list = struct.pack("<III", size, done_bytes, len(pairs)) + b"".join(struct.pack("<II", *p) for p in pairs)
    hash_set = struct.pack("<I", len(parts)) + file_hash + b"".join(parts) if parts else b""
    # The reader finds the gap list and the hash set by searching for the size and the hash: the filler
    # around them must not hold either first.
    rnd = random.Random("filler:%d" % o.seed)
    while True:
        one, two = rnd.randbytes(37), rnd.randbytes(23)
        whole = out + one + gap_list + two + hash_set
        gap_at, set_at = len(out) + len(one), len(out) + len(one) + len(gap_list) + len(two)
        if whole.find(size_key, len(out)) == gap_at and (
                not hash_set or whole.find(file_hash, gap_at + len(gap_list)) == set_at + 4):
            return whole


def _cp1252(text):
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def write_file(path, data, date=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if date is not None:
        os.utime(path, (date, date))


def write_data_file(path, content, done, length, date):
    """A data file of the given length: the done bytes, zeros (holes) elsewhere."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(length)
        for s, e in merge(done):
            s, e = max(0, s), min(e, length)
            for at in range(s, e, PART):
                f.seek(at)
                f.write(content.read(at, min(PART, e - at)))
    os.utime(path, (date, date))


def build(o, content, folder):
    """Writes one download into folder; returns the files written (paths)."""
    o.meta = o.meta or DEFAULT_META[o.form]
    if o.form == "split":
        folder = os.path.join(folder, "split")
    size = content.size
    whole_parts = [[(n - 1) * PART, n * PART] for n in o.parts]
    done = merge([[max(0, s), min(e, size)] for s, e in o.done + whole_parts])
    gaps = complement(done, size)
    done_bytes = sum(e - s for s, e in done)
    if o.transferred is None:
        o.transferred = done_bytes
    file_hash, parts = ed2k(content)
    if o.no_part_hashes:
        parts = []
    if o.damage == "bad-name":
        o.name = "../" + "..\\" + o.name + "/x"
    meta_size = size + o.lie_by if o.damage == "size-lie" else size
    if o.form == "met":
        data = build_met(o, meta_size, file_hash, parts, gaps)
    elif o.form == "met-old":
        data = build_old_layout(o, 0xE0, meta_size, file_hash, parts, gaps)
    elif o.form == "split":
        data = build_old_layout(o, 0xE1, meta_size, file_hash, parts, gaps)
    else:
        data = build_sd(o, meta_size, file_hash, parts, gaps, done_bytes)
    if o.damage == "bad-version":
        data = b"\xe5" + data[1:]
    if o.damage == "truncated":
        data = data[:len(data) // 2 if o.cut is None else o.cut]
    meta_path = os.path.join(folder, o.meta)
    write_file(meta_path, data)
    files = [meta_path]
    if o.damage == "no-data":
        return files
    if o.form == "split":
        stem = o.meta.split(".")[0]
        for p in range((size + PART - 1) // PART):
            start, length = p * PART, min(PART, size - p * PART)
            if any(s < start + length and e > start for s, e in done):
                path = os.path.join(folder, "%s.%d.part" % (stem, p + 1))
                write_file(path, masked(content, done, start, length), date=o.date)
                files.append(path)
        if o.damage == "part-beyond":
            path = os.path.join(folder, "%s.%d.part" % (stem, (size + PART - 1) // PART + 2))
            write_file(path, b"\xaa" * 1000, date=o.date)
            files.append(path)
    else:
        path = os.path.join(folder, o.meta[:-3] if o.form == "sd" else o.meta[:-4])
        write_data_file(path, content, done, size, o.date)
        files.append(path)
    return files


# ---------------------------------------------------------------------------------------------------------
# What reading and importing must give.

class Bad(Exception):
    """Loading fails with this result code (-1 or 0)."""

    def __init__(self, code, why):
        super().__init__(why)
        self.code = code


def read_native(data, header_only, log):
    """Reads a metadata file of version 0xE0, 0xE1 or 0xE2 as the loader does; returns a dict with format,
    name, size, hash, part_hashes, gaps (merged, end exclusive), counters. Raises Bad."""
    r = w.Reader(data, 0, "file")
    try:
        version = r.u8("version")
        if version not in (0xE0, 0xE1, 0xE2):
            raise Bad(-1, "version 0x%02X" % version)
        fmt = 2 if version == 0xE1 else 1
        if version != 0xE1 and data[24:28] == b"\x00\x00\x02\x01":
            fmt = 3
        out = {"format": fmt, "name": "", "size": 0, "date": None, "part_hashes": [], "transferred": 0,
               "lost_to_corruption": 0, "compression_gain": 0}
        hashes_after_tags = False
        if fmt == 1:
            out["date"] = r.u32("date")
            out["hash"], out["part_hashes"] = read_hashset(r)
        elif r.u32("old layout word") == 0:
            out["hash"], out["part_hashes"] = read_hashset(r)
        else:
            r.pos = 2
            out["date"] = r.u32("date")
            out["hash"] = r.take(16, "file hash")
            hashes_after_tags = True
        count = r.u32("tag count")
        starts, ends = {}, {}
        for i in range(count):
            t = w.decode_tag(r, None, True, i)
            if t["id"] is None:
                name = t["name"]
                if name[:1] in ("\x09", "\x0a") and t["type"] in ("uint32", "uint64"):
                    m = re.match(r"\d+", name[1:])
                    index = int(m.group()) if m else 0
                    if not header_only:
                        if name[0] == "\x09":
                            starts[index] = t["value"]
                        else:
                            ends[index] = t["value"] - 1
                continue
            if t["id"] == 0x01:
                if t["type"] != "string":
                    raise Bad(-1, "tag 0x01 is a %s" % t["type"])
                out["name"] = out["name"] or t["value"]
            elif t["id"] == 0x02 and t["type"] in ("uint32", "uint64"):
                out["size"] = t["value"]
            elif header_only:
                continue
            elif t["id"] == 0x08 and t["type"] in ("uint32", "uint64"):
                out["transferred"] = t["value"]
            elif t["id"] == 0x1A and t["type"] in ("uint32", "uint64"):
                out["compression_gain"] = t["value"]
            elif t["id"] == 0x1B and t["type"] in ("uint32", "uint64"):
                out["lost_to_corruption"] = t["value"]
        if hashes_after_tags and not header_only and r.remaining():
            r.take(1, "skipped byte")
            hashes = []
            while len(hashes) < hash_count(out["size"]) and r.remaining() > 16:
                hashes.append(r.take(16, "part hash"))
            out["part_hashes"] = hashes if hashes and w.md4(b"".join(hashes)).digest() == out["hash"] else []
    except w.WireError as e:
        raise Bad(0, str(e))
    if out["size"] >= LIMIT:
        raise Bad(0, "File size exceeds supported limit")
    size = out["size"]
    out["gaps"] = merge([[s, min(ends[i], size - 1) + 1] for i, s in starts.items()
                         if i in ends and ends[i] >= s and s < size])
    return out


def read_hashset(r):
    file_hash = r.take(16, "file hash")
    n = r.u16("part hash count")
    parts = [r.take(16, "part hash") for _ in range(n)]
    if parts and w.md4(b"".join(parts)).digest() != file_hash:
        parts = []
    return file_hash, parts


def read_archive_string(r):
    n, wide = r.u8("string length"), False
    if n == 0xFF:
        n = r.u16("string length")
        if n == 0xFFFE:
            wide = True
            n = r.u8("string length")
            if n == 0xFF:
                n = r.u16("string length")
                if n == 0xFFFF:
                    n = r.u32("string length")
        elif n == 0xFFFF:
            n = r.u32("string length")
    raw = r.take(n * 2 if wide else n, "string")
    return raw.decode("utf-16-le", "replace") if wide else raw.decode("cp1252", "replace")


def read_sd(data, header_only, log):
    """Reads a file beginning with 'S' as the importer of that form does. Raises Bad."""
    if data[:3] != b"SDL":
        raise Bad(0, "not SDL")
    r = w.Reader(data, 0, "file")
    out = {"format": 4, "date": None, "part_hashes": [], "gaps": [], "transferred": 0, "lost_to_corruption": 0,
           "compression_gain": 0}
    try:
        r.pos = 3
        v = r.u32("version")
        out["name"] = read_archive_string(r)
        out["size"] = r.u64("size")
        if r.u32("flag"):
            r.take(20, "20 bytes")
        if v >= 31:
            r.u32("value")
        if r.u32("flag"):
            r.take(24, "24 bytes")
        if v >= 31:
            r.u32("value")
        if v >= 22:
            if r.u32("flag"):
                r.take(16, "16 bytes")
            if v >= 31:
                r.u32("value")
        out["hash"] = None
        if v >= 13:
            if r.u32("hash flag"):
                out["hash"] = r.take(16, "file hash")
            if v >= 31:
                r.u32("value")
        if out["hash"] is None:
            log.append("Hash not found.")
            raise Bad(0, "Hash not found.")
        if header_only:
            return out
        size = out["size"]
        key = struct.pack("<Q", size) if v >= 29 else struct.pack("<I", size & 0xFFFFFFFF)
        found = data.find(key, r.pos)
        if found < 0:
            log.append("Gap list not found.")
        else:
            r.pos = found
            wide = v >= 29
            first = r.u64("size") if wide else r.u32("size")
            second = r.u64("value") if wide else r.u32("value")
            count = r.u32("gap count")
            gaps, corrupt = [], first < second
            for _ in range(count):
                start = r.u64("gap start") if wide else r.u32("gap start")
                length = r.u64("gap length") if wide else r.u32("gap length")
                if start + length > size:
                    corrupt = True
                gaps.append([start, start + length])
            if corrupt:
                log.append("Gap list corrupt.")
            else:
                out["gaps"] = merge(gaps)
        found = data.find(out["hash"], r.pos)
        if found < 0:
            log.append("Hash set not found.")
        else:
            r.pos = found + 16 - 20
            n = r.u32("hash count")
            r.take(16, "file hash")
            parts = [r.take(16, "part hash") for _ in range(n)]
            if w.md4(b"".join(parts)).digest() == out["hash"]:
                out["part_hashes"] = parts
            else:
                log.append("Hash set corrupt.")
    except w.WireError as e:
        raise Bad(0, str(e))
    if out["size"] >= LIMIT:
        raise Bad(0, "File size exceeds supported limit")
    return out


def read_meta(data, header_only, log):
    if data[:1] == b"S":
        return read_sd(data, header_only, log)
    return read_native(data, header_only, log)


def expect(meta_path):
    """What importing the metadata file at meta_path must give, without remove source."""
    folder, meta = os.path.split(meta_path)
    stem = meta.split(".")[0]
    with open(meta_path, "rb") as f:
        data = f.read()
    job = {"folder": meta_path, "format": 0, "name": "", "size": 0, "hash": None, "space_needed": 0}
    log = []

    def ending(state, result=None, failed=None):
        job.update(state=state, state_text=STATE_TEXT[state])
        if failed:
            job.update(load_result=failed.code, load_error=str(failed))
        return {"job": job, "result": result, "log": log}
    try:
        head = read_meta(data, True, log)
    except Bad as e:
        return ending(7, failed=e)
    fmt = head["format"]
    job.update(format=fmt, name=head["name"], size=head["size"], hash=head["hash"].hex().upper())
    data_path = os.path.join(folder, meta[:-3] if fmt == 4 else meta[:-4])
    # The new data file as pieces (offset -> file and bytes taken from it), zeros between them.
    if fmt != 2:
        length = os.path.getsize(data_path) if os.path.exists(data_path) else 0
        pieces = {0: (data_path, length)} if length else {}
        job["space_needed"] = job["space_checked"] = length
    else:
        numbered = []
        for entry in sorted(os.listdir(folder)):
            if entry.startswith(stem + ".") and entry.endswith(".part") and entry.count(".") >= 2:
                m = re.match(r"\d*", entry.split(".")[1]).group()
                numbered.append((int(m) if m else 0, entry))
        n = max([k for k, _ in numbered] or [0])
        job["space_needed"] = length = min(n * PART, head["size"]) if numbered else 0
        job["space_checked"] = n * PART
        pieces = {}
        for k, entry in numbered:
            if k:
                path = os.path.join(folder, entry)
                pieces[(k - 1) * PART] = (path, min(PART, os.path.getsize(path)))
                length = max(length, (k - 1) * PART + pieces[(k - 1) * PART][1])
    try:
        full = read_meta(data, False, log)
    except Bad as e:
        return ending(7, failed=e)
    size = full["size"]
    gaps = full["gaps"]
    if length < size:
        gaps = merge(gaps + [[length, size]])
    length = min(length, size)
    in_gaps = sum(e - s for s, e in gaps)
    result = {"name": full["name"], "size": size, "hash": full["hash"].hex().upper(),
              "part_hashes": len(full["part_hashes"]),
              "part_hashes_complete": len(full["part_hashes"]) == hash_count(size), "gaps": gaps,
              "gaps_inclusive": [[s, e - 1] for s, e in gaps],
              "completed": size - in_gaps, "transferred": full["transferred"],
              "lost_to_corruption": full["lost_to_corruption"], "compression_gain": full["compression_gain"],
              "data_length": length, "data_sha256": sha256_of(pieces, length),
              "name_unsafe": bool(re.search(r"[/\\]", full["name"])) or ".." in re.split(r"[/\\]", full["name"])}
    if fmt in (2, 3):
        result.update(completed=full["transferred"], lost_to_corruption=0, compression_gain=0)
    return ending(0, result)


def sha256_of(pieces, length):
    """SHA-256 of the first length bytes of a file made of the pieces, zeros elsewhere."""
    h, at = hashlib.sha256(), 0
    for offset in sorted(pieces) + [length]:
        path, n = pieces.get(offset, (None, 0))
        offset = min(offset, length)
        while at < offset:
            step = min(offset - at, 1 << 20)
            h.update(bytes(step))
            at += step
        if path:
            with open(path, "rb") as f:
                left = min(n, length - at)
                while left > 0:
                    chunk = f.read(min(left, 1 << 20))
                    h.update(chunk)
                    at, left = at + len(chunk), left - len(chunk)
    return h.hexdigest()


def scan(folder):
    """The metadata files a scan of the folder tree takes, in its order (names sorted within each step)."""
    entries = sorted(os.listdir(folder))
    files = [os.path.join(folder, e) for e in entries if os.path.isfile(os.path.join(folder, e))]
    jobs = [f for f in files if f.endswith(".part.met")] + [f for f in files if f.endswith(".sd")]
    for e in entries:
        if not e.startswith(".") and os.path.isdir(os.path.join(folder, e)):
            jobs += scan(os.path.join(folder, e))
    return jobs


# ---------------------------------------------------------------------------------------------------------
# Command line.

def done_range(text):
    m = re.fullmatch(r"(\d+):(\d+)", text)
    if not m or int(m.group(1)) > int(m.group(2)):
        raise argparse.ArgumentTypeError("a done range is START:END with START <= END, not %r" % text)
    return [int(m.group(1)), int(m.group(2))]


def part_list(text):
    if not re.fullmatch(r"[1-9]\d*(,[1-9]\d*)*", text):
        raise argparse.ArgumentTypeError("parts are 1-based numbers joined by ',', not %r" % text)
    return [int(n) for n in text.split(",")]


def add_data_options(p):
    p.add_argument("--out", required=True)
    p.add_argument("--name", default="download.bin")
    p.add_argument("--data")
    p.add_argument("--size", type=int)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--done", type=done_range, action="append", default=[])
    p.add_argument("--parts", type=part_list, default=[])
    p.add_argument("--no-part-hashes", action="store_true")
    p.add_argument("--meta")
    p.add_argument("--transferred", type=int)
    p.add_argument("--lost", type=int, default=1234)
    p.add_argument("--gain", type=int, default=5678)
    p.add_argument("--date", type=int, default=1_700_000_000)
    p.add_argument("--sd-version", type=int, default=31)
    p.add_argument("--sd-string", choices=("narrow", "wide"))
    p.add_argument("--e1-layout", choices=("date", "zero"), default="date")
    p.add_argument("--no-pad", action="store_true")
    p.add_argument("--lie-by", type=int, default=1000)
    p.add_argument("--cut", type=int)


def emit(obj):
    print(json.dumps(obj, sort_keys=True), flush=True)


def make_one(o, content, folder):
    files = build(o, content, folder)
    line = {"form": o.form, "damage": o.damage, "files": [os.path.abspath(f) for f in files]}
    line.update(expect(files[0]))
    emit(line)
    return files[0]


def main(argv):
    p = argparse.ArgumentParser(prog="foreigndl.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    mk = sub.add_parser("make")
    mk.add_argument("form", choices=FORMS)
    add_data_options(mk)
    dm = sub.add_parser("damaged")
    dm.add_argument("form", choices=FORMS)
    dm.add_argument("damage", choices=DAMAGES)
    add_data_options(dm)
    tr = sub.add_parser("tree")
    add_data_options(tr)
    ex = sub.add_parser("expect")
    ex.add_argument("meta")
    o = p.parse_args(argv)
    if o.command == "expect":
        try:
            emit(expect(o.meta))
        except OSError as e:
            print("foreigndl: %s" % e, file=sys.stderr)
            return 2
        return 0
    if (o.data is None) == (o.size is None) or (o.size is not None and not 0 < o.size < LIMIT):
        p.error("give either --data FILE or --size N (1 to 2^38 - 1)")
    o.damage = getattr(o, "damage", None)
    if o.damage in ("not-sdl", "no-hash", "gap-corrupt") and o.form != "sd":
        p.error("%s applies to the sd form only" % o.damage)
    if o.damage == "part-beyond" and o.form != "split":
        p.error("part-beyond applies to the split form only")
    if o.damage == "name-not-string" and o.form == "sd":
        p.error("name-not-string applies to the metadata forms with tags")
    content = Content(o.data, o.size, o.seed)
    if o.command != "tree":
        make_one(o, content, o.out)
        return 0
    for form, sub_folder in (("met", ""), ("met-old", "old"), ("sd", "old"), ("split", "old"),
                             ("met", ".hidden")):
        one = argparse.Namespace(**vars(o))
        one.form, one.meta = form, None
        make_one(one, content, os.path.join(o.out, sub_folder))
    emit({"jobs": scan(o.out)})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
