"""Small eD2k wire library for test peers.

Packet framing (TCP: protocol byte, 32-bit little-endian length = payload + 1, opcode), the zlib-packed
protocol, tags in their long, short-name and compact forms, the hello body with its tags and option words,
and decoders that turn any client or server packet into a plain dict.

Everything here is written from the wire tables alone; it is meant as an independent reader of what the
program sends, so it is strict: a field that runs past the data, a tag type without a meaning or bytes left
over where the layout has none raise WireError naming the field and its offset.
"""

import hashlib
import json
import os
import select
import signal
import socket
import struct
import threading
import time
import zlib

PART_SIZE = 9_728_000
BLOCK_SIZE = 184_320

PROT_EDONKEY = 0xE3
PROT_EXTENDED = 0xC5
PROT_PACKED = 0xD4
PROT_KAD = 0xE4
PROT_KAD_PACKED = 0xE5

PROTOCOL_NAMES = {
    PROT_EDONKEY: "eDonkey",
    PROT_EXTENDED: "extended",
    PROT_PACKED: "packed",
    PROT_KAD: "Kademlia",
    PROT_KAD_PACKED: "Kademlia packed",
}

# Client protocol, 0xE3.
ED2K_OPCODES = {
    0x01: "OP_HELLO", 0x46: "OP_SENDINGPART", 0x47: "OP_REQUESTPARTS", 0x48: "OP_FILEREQANSNOFIL",
    0x49: "OP_END_OF_DOWNLOAD", 0x4A: "OP_ASKSHAREDFILES", 0x4B: "OP_ASKSHAREDFILESANSWER",
    0x4C: "OP_HELLOANSWER", 0x4D: "OP_CHANGE_CLIENT_ID", 0x4E: "OP_MESSAGE", 0x4F: "OP_SETREQFILEID",
    0x50: "OP_FILESTATUS", 0x51: "OP_HASHSETREQUEST", 0x52: "OP_HASHSETANSWER", 0x54: "OP_STARTUPLOADREQ",
    0x55: "OP_ACCEPTUPLOADREQ", 0x56: "OP_CANCELTRANSFER", 0x57: "OP_OUTOFPARTREQS",
    0x58: "OP_REQUESTFILENAME", 0x59: "OP_REQFILENAMEANSWER", 0x5B: "OP_CHANGE_SLOT", 0x5C: "OP_QUEUERANK",
    0x5D: "OP_ASKSHAREDDIRS", 0x5E: "OP_ASKSHAREDFILESDIR", 0x5F: "OP_ASKSHAREDDIRSANS",
    0x60: "OP_ASKSHAREDFILESDIRANS", 0x61: "OP_ASKSHAREDDENIEDANS",
}
# Client protocol, 0xC5 (and 0xD4 once unpacked).
EXT_OPCODES = {
    0x01: "OP_OVRIXINFO", 0x02: "OP_OVRIXINFOANSWER", 0x40: "OP_COMPRESSEDPART", 0x60: "OP_QUEUERANKING",
    0x61: "OP_FILEDESC", 0x81: "OP_REQUESTSOURCES", 0x82: "OP_ANSWERSOURCES", 0x83: "OP_REQUESTSOURCES2",
    0x84: "OP_ANSWERSOURCES2", 0x85: "OP_PUBLICKEY", 0x86: "OP_SIGNATURE", 0x87: "OP_SECIDENTSTATE",
    0x90: "OP_REQUESTPREVIEW", 0x91: "OP_PREVIEWANSWER", 0x92: "OP_MULTIPACKET", 0x93: "OP_MULTIPACKETANSWER",
    0x94: "OP_PEERCACHE_QUERY", 0x95: "OP_PEERCACHE_ANSWER", 0x96: "OP_PEERCACHE_ACK", 0x97: "OP_PUBLICIP_REQ",
    0x98: "OP_PUBLICIP_ANSWER", 0x99: "OP_CALLBACK", 0x9A: "OP_REASKCALLBACKTCP", 0x9B: "OP_AICHREQUEST",
    0x9C: "OP_AICHANSWER", 0x9D: "OP_AICHFILEHASHANS", 0x9E: "OP_AICHFILEHASHREQ", 0x9F: "OP_BUDDYPING",
    0xA0: "OP_BUDDYPONG", 0xA1: "OP_COMPRESSEDPART_I64", 0xA2: "OP_SENDINGPART_I64",
    0xA3: "OP_REQUESTPARTS_I64", 0xA4: "OP_MULTIPACKET_EXT", 0xA5: "OP_CHATCAPTCHAREQ",
    0xA6: "OP_CHATCAPTCHARES", 0xA7: "OP_FWCHECKUDPREQ", 0xA8: "OP_KAD_FWTCPCHECK_ACK", 0xFE: "OP_PORTTEST",
}
# Server protocol, client to server.
SERVER_OUT_OPCODES = {
    0x01: "OP_LoginRequest", 0x14: "OP_GetServerList", 0x15: "OP_OfferFiles", 0x16: "OP_SearchRequest",
    0x19: "OP_GetSources", 0x1C: "OP_CallbackRequest", 0x21: "OP_QueryMoreResults", 0x23: "OP_GetSources_OBFU",
}
# Server protocol, server to client.
SERVER_IN_OPCODES = {
    0x05: "OP_Reject", 0x32: "OP_ServerList", 0x33: "OP_SearchResult", 0x34: "OP_ServerStatus",
    0x35: "OP_CallbackRequested", 0x36: "OP_Callback_Fail", 0x38: "OP_ServerMessage", 0x40: "OP_IDChange",
    0x41: "OP_ServerIdent", 0x42: "OP_FoundSources", 0x44: "OP_FoundSources_OBFU",
}
# Server UDP, client to server and server to client (protocol 0xE3).
SERVER_UDP_OUT_OPCODES = {
    0x90: "OP_GlobSearchReq3", 0x92: "OP_GlobSearchReq2", 0x94: "OP_GlobGetSources2", 0x96: "OP_GlobServStatReq",
    0x98: "OP_GlobSearchReq1", 0x9A: "OP_GlobGetSources", 0xA2: "OP_ServerDescReq",
}
SERVER_UDP_IN_OPCODES = {
    0x97: "OP_GlobServStatRes", 0x99: "OP_GlobSearchResult", 0x9B: "OP_GlobFoundSources", 0xA3: "OP_ServerDescRes",
}
# Client UDP (protocol 0xC5).
CLIENT_UDP_OPCODES = {
    0x90: "OP_ReaskFilePing", 0x91: "OP_REASKACK", 0x92: "OP_FILENOTFOUND", 0x93: "OP_QUEUEFULL",
    0x94: "OP_ReaskCallbackUDP", 0x95: "OP_DIRECTCALLBACKREQ", 0xFE: "OP_PORTTEST",
}

# Tag types.
TAG_HASH16 = 1
TAG_STRING = 2
TAG_UINT32 = 3
TAG_FLOAT32 = 4
TAG_BOOL = 5
TAG_BOOLARRAY = 6
TAG_BLOB = 7
TAG_UINT16 = 8
TAG_UINT8 = 9
TAG_BSOB = 10
TAG_UINT64 = 11
TAG_STR1 = 17
TAG_STR16 = 32

TAG_TYPE_NAMES = {
    TAG_HASH16: "hash16", TAG_STRING: "string", TAG_UINT32: "uint32", TAG_FLOAT32: "float32", TAG_BOOL: "bool",
    TAG_BOOLARRAY: "boolarray", TAG_BLOB: "blob", TAG_UINT16: "uint16", TAG_UINT8: "uint8", TAG_BSOB: "bsob",
    TAG_UINT64: "uint64",
}
for _n in range(1, 17):
    TAG_TYPE_NAMES[16 + _n] = "str%d" % _n

INTEGER_TAG_TYPES = (TAG_UINT8, TAG_UINT16, TAG_UINT32, TAG_UINT64)

# Tag ids by the packet that carries them.
HELLO_TAG_NAMES = {
    0x01: "name", 0x11: "version", 0x0F: "port", 0x55: "mod_version", 0x85: "mod_tag", 0xF9: "udp_ports",
    0xFA: "misc_options1", 0xFB: "extended_version", 0xFC: "buddy_ip", 0xFD: "buddy_port", 0xFE: "misc_options2",
}
INFO_TAG_NAMES = {
    0x20: "data_compression", 0x21: "udp_port", 0x22: "udp_version", 0x23: "source_exchange", 0x24: "comments",
    0x25: "extended_requests", 0x26: "compatible_client", 0x27: "features", 0x55: "mod_version",
}
LOGIN_TAG_NAMES = {0x01: "name", 0x11: "version", 0x20: "capability_flags", 0xFB: "client_version"}
SERVER_IDENT_TAG_NAMES = {0x01: "name", 0x0B: "description"}
SERVER_DESC_TAG_NAMES = {0x01: "name", 0x0B: "description", 0x85: "host_name", 0x91: "version", 0x93: "tag0x93"}
FILE_TAG_NAMES = {
    0x01: "name", 0x02: "size", 0x03: "type", 0x04: "format", 0x3A: "size_high", 0xF7: "rating",
    0xD0: "artist", 0xD1: "album", 0xD2: "title", 0xD3: "length", 0xD4: "bitrate", 0xD5: "codec",
}

# Option words of the hello, bits from 0, as (name, first bit, width).
MISC_OPTIONS1_FIELDS = (
    ("supports_preview", 0, 1), ("multipacket", 1, 1), ("no_view_shared_files", 2, 1), ("peercache", 3, 1),
    ("comment_version", 4, 4), ("extended_requests_version", 8, 4), ("source_exchange1_version", 12, 4),
    ("secure_ident", 16, 4), ("data_compression_version", 20, 4), ("udp_version", 24, 4), ("unicode", 28, 1),
    ("aich_version", 29, 3),
)
MISC_OPTIONS2_FIELDS = (
    ("kad_version", 0, 4), ("large_files", 4, 1), ("extended_multipacket", 5, 1), ("reserved_bit6", 6, 1),
    ("supports_obfuscation", 7, 1), ("requests_obfuscation", 8, 1), ("requires_obfuscation", 9, 1),
    ("source_exchange2", 10, 1), ("captcha", 11, 1), ("direct_udp_callback", 12, 1),
)
EXTENDED_VERSION_FIELDS = (
    ("build", 0, 7), ("update", 7, 3), ("minor", 10, 7), ("major", 17, 7), ("compatible_client", 24, 8),
)
# Server login capability flags and the login answer's TCP flags.
SERVER_CAPABILITY_BITS = (
    ("compression", 0x001), ("new_tags", 0x008), ("unicode", 0x010), ("related_search", 0x040),
    ("int_type_tags", 0x080), ("large_files", 0x100), ("supports_obfuscation", 0x200),
    ("requests_obfuscation", 0x400), ("requires_obfuscation", 0x800),
)
SERVER_UDP_FLAG_BITS = (
    ("ext_get_sources", 0x001), ("ext_get_files", 0x002), ("new_tags", 0x008), ("unicode", 0x010),
    ("ext_get_sources2", 0x020), ("large_files", 0x100), ("udp_obfuscation", 0x200), ("tcp_obfuscation", 0x400),
)
SERVER_TCP_FLAG_BITS = (
    ("compression", 0x001), ("new_tags", 0x008), ("unicode", 0x010), ("related_search", 0x040),
    ("int_type_tags", 0x080), ("large_files", 0x100), ("tcp_obfuscation", 0x400),
)

# What the tables say the hello carries: fixed bits of the first option word (bits 0, 2 and 16-19 follow
# settings), the version, the extended version.
HELLO_MISC1_FIXED_MASK = 0xFFFFFFFF & ~(0x1 | 0x4 | 0xF0000)
HELLO_MISC1_FIXED_VALUE = 0x3410421A
HELLO_VERSION = 60
HELLO_EXTENDED_VERSION = 0xC500
HELLO_TAG_ORDER = ("name", "version", "udp_ports", "buddy_ip", "buddy_port", "misc_options1", "mod_version",
                   "misc_options2", "extended_version", "mod_tag")

MLDK_MARKER = 0x4B444C4D


class WireError(Exception):
    """A malformed piece of wire data; the text names the field and the offset."""


class ClosedError(Exception):
    """The peer closed the connection; `received` holds the bytes of an unfinished packet."""

    def __init__(self, message, received=b""):
        super().__init__(message)
        self.received = received


# ---------------------------------------------------------------------------------------------------------
# MD4, pure Python: hashlib's MD4 is missing where OpenSSL dropped it.

def _rotl(x, n):
    x &= 0xFFFFFFFF
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


class PureMD4:
    def __init__(self, data=b""):
        self._state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
        self._buffer = b""
        self._length = 0
        self.update(data)

    def update(self, data):
        data = bytes(data)
        self._length += len(data)
        data = self._buffer + data
        whole = len(data) - len(data) % 64
        for offset in range(0, whole, 64):
            self._compress(data[offset:offset + 64])
        self._buffer = data[whole:]
        return self

    def _compress(self, block):
        x = struct.unpack("<16I", block)
        a, b, c, d = self._state
        for i in (0, 4, 8, 12):
            a = _rotl(a + ((b & c) | (~b & d)) + x[i], 3)
            d = _rotl(d + ((a & b) | (~a & c)) + x[i + 1], 7)
            c = _rotl(c + ((d & a) | (~d & b)) + x[i + 2], 11)
            b = _rotl(b + ((c & d) | (~c & a)) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = _rotl(a + ((b & c) | (b & d) | (c & d)) + x[i] + 0x5A827999, 3)
            d = _rotl(d + ((a & b) | (a & c) | (b & c)) + x[i + 4] + 0x5A827999, 5)
            c = _rotl(c + ((d & a) | (d & b) | (a & b)) + x[i + 8] + 0x5A827999, 9)
            b = _rotl(b + ((c & d) | (c & a) | (d & a)) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = _rotl(a + (b ^ c ^ d) + x[i] + 0x6ED9EBA1, 3)
            d = _rotl(d + (a ^ b ^ c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = _rotl(c + (d ^ a ^ b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = _rotl(b + (c ^ d ^ a) + x[i + 12] + 0x6ED9EBA1, 15)
        s = self._state
        self._state = [(s[0] + a) & 0xFFFFFFFF, (s[1] + b) & 0xFFFFFFFF, (s[2] + c) & 0xFFFFFFFF,
                       (s[3] + d) & 0xFFFFFFFF]

    def digest(self):
        state, buffer, length = list(self._state), self._buffer, self._length
        tail = buffer + b"\x80" + b"\0" * ((55 - len(buffer)) % 64) + struct.pack("<Q", (length * 8) & (2**64 - 1))
        for offset in range(0, len(tail), 64):
            self._compress(tail[offset:offset + 64])
        result = struct.pack("<4I", *self._state)
        self._state, self._buffer, self._length = state, buffer, length
        return result

    def hexdigest(self):
        return self.digest().hex()


def _native_md4():
    try:
        hashlib.new("md4", b"")
        return lambda data=b"": hashlib.new("md4", data)
    except (ValueError, TypeError):
        return None


_NATIVE_MD4 = _native_md4()


def md4(data=b""):
    """An MD4 object (the system's when it has one, else the pure one)."""
    if _NATIVE_MD4 is not None:
        return _NATIVE_MD4(data)
    return PureMD4(data)


def ed2k_hashes(data):
    """(file hash, part hashes) of bytes: parts of 9,728,000 bytes; a file of less than one part has no part
    hashes and its hash is the MD4 of its data; otherwise there are floor(size / part) + 1 part hashes (the last
    one of the remaining, possibly empty, bytes) and the file hash is the MD4 of their concatenation."""
    if len(data) < PART_SIZE:
        return md4(data).digest(), []
    parts = [md4(data[o:o + PART_SIZE]).digest() for o in range(0, len(data) // PART_SIZE * PART_SIZE + 1,
                                                                   PART_SIZE)]
    return md4(b"".join(parts)).digest(), parts


def ed2k_file_hashes(path, chunk_hasher=None):
    """The same for a file on disk, one part in memory at a time. `chunk_hasher` (bytes -> 16-byte digest)
    replaces the MD4 of a part, e.g. to hand big files to an outside tool."""
    hasher = chunk_hasher or (lambda chunk: md4(chunk).digest())
    parts = []
    size = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(PART_SIZE)
            size += len(chunk)
            parts.append(hasher(chunk))
            if len(chunk) < PART_SIZE:
                break
    if size < PART_SIZE:
        return parts[0], [], size
    return md4(b"".join(parts)).digest(), parts, size


def ed2k_part_count(size):
    """The part count peers exchange in part maps: floor(size / part) + 1 (0 for an empty file)."""
    return 0 if size == 0 else size // PART_SIZE + 1


# ---------------------------------------------------------------------------------------------------------
# Readers and writers.

class Reader:
    """Little-endian reader over a payload. Errors name the field and its payload offset; `base` is the
    offset of the payload inside what the caller reports (6 for a TCP packet)."""

    def __init__(self, data, base=6, where="packet"):
        self.data = bytes(data)
        self.pos = 0
        self.base = base
        self.where = where

    def remaining(self):
        return len(self.data) - self.pos

    def at(self):
        return "payload offset %d (%s byte %d)" % (self.pos, self.where, self.pos + self.base)

    def short(self, n, field):
        """The error text of a field that the data ends inside; readers of other formats override it to say where
        in their own terms."""
        return "%s at %s: needs %d bytes, %d left" % (field, self.at(), n, self.remaining())

    def take(self, n, field):
        if n < 0 or self.pos + n > len(self.data):
            raise WireError(self.short(n, field))
        value = self.data[self.pos:self.pos + n]
        self.pos += n
        return value

    def u8(self, field):
        return self.take(1, field)[0]

    def u16(self, field):
        return struct.unpack("<H", self.take(2, field))[0]

    def u32(self, field):
        return struct.unpack("<I", self.take(4, field))[0]

    def u64(self, field):
        return struct.unpack("<Q", self.take(8, field))[0]

    def hash16(self, field):
        return self.take(16, field).hex()

    def string16(self, field, utf8=True):
        start = self.pos
        length = self.u16(field + " length")
        try:
            raw = self.take(length, field)
        except WireError:
            self.pos = start
            raise
        return decode_text(raw, utf8)

    def rest(self):
        value = self.data[self.pos:]
        self.pos = len(self.data)
        return value


class Writer:
    def __init__(self):
        self.data = bytearray()

    def u8(self, v):
        self.data += struct.pack("<B", v & 0xFF)
        return self

    def u16(self, v):
        self.data += struct.pack("<H", v & 0xFFFF)
        return self

    def u32(self, v):
        self.data += struct.pack("<I", v & 0xFFFFFFFF)
        return self

    def u64(self, v):
        self.data += struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
        return self

    def raw(self, b):
        self.data += bytes(b)
        return self

    def hash16(self, h):
        h = to_hash(h)
        self.data += h
        return self

    def string16(self, text, encoding="utf8"):
        b = encode_text(text, encoding)
        self.u16(len(b))
        self.data += b
        return self

    def string32(self, text, encoding="utf8"):
        b = encode_text(text, encoding)
        self.u32(len(b))
        self.data += b
        return self

    def bytes(self):
        return bytes(self.data)


def to_hash(h):
    if isinstance(h, str):
        h = bytes.fromhex(h)
    h = bytes(h)
    if len(h) != 16:
        raise ValueError("a hash has 16 bytes, not %d" % len(h))
    return h


def encode_text(text, encoding="utf8"):
    """Text to bytes: 'utf8' raw UTF-8, 'bom' UTF-8 with the mark when a character is 128 or above, 'local'
    one byte per character (Latin-1 stands in for the local code page)."""
    if isinstance(text, (bytes, bytearray)):
        return bytes(text)
    if encoding == "utf8":
        return text.encode("utf-8")
    if encoding == "bom":
        if all(ord(c) < 128 for c in text):
            return text.encode("ascii")
        return b"\xEF\xBB\xBF" + text.encode("utf-8")
    if encoding == "local":
        return text.encode("latin-1", errors="replace")
    raise ValueError("unknown text encoding %r" % encoding)


def decode_text(raw, utf8=True):
    """Bytes to text as a receiver does: after a UTF-8 mark, UTF-8 (bytes that are not become characters of
    their value); else strict UTF-8 when the sender may use it; else the local code page (Latin-1 here)."""
    if len(raw) > 2 and raw[:3] == b"\xEF\xBB\xBF":
        try:
            return raw[3:].decode("utf-8")
        except UnicodeDecodeError:
            return raw[3:].decode("latin-1")
    if len(raw) == 3 and raw == b"\xEF\xBB\xBF":
        return ""
    if utf8:
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
    return raw.decode("latin-1")


# ---------------------------------------------------------------------------------------------------------
# Packets.

def frame(protocol, opcode, payload=b"", length=None):
    """One TCP packet. `length` overrides the length field (for malformed-input tests)."""
    payload = bytes(payload)
    if length is None:
        length = len(payload) + 1
    return struct.pack("<BIB", protocol, length & 0xFFFFFFFF, opcode) + payload


def pack(protocol, payload):
    """zlib level 9, used only when strictly smaller: (protocol, payload, packed?)."""
    packed = zlib.compress(bytes(payload), 9)
    if len(packed) < len(payload):
        return (PROT_KAD_PACKED if protocol == PROT_KAD else PROT_PACKED), packed, True
    return protocol, bytes(payload), False


def unpack(protocol, payload, limit=50_000):
    """Inflate a packed payload: (protocol after unpacking, payload). Raises WireError when it does not inflate
    or inflates to `limit` bytes or more."""
    d = zlib.decompressobj()
    try:
        out = d.decompress(bytes(payload), limit)
    except zlib.error as e:
        raise WireError("packed payload does not inflate: %s" % e)
    if d.unconsumed_tail or len(out) >= limit:
        raise WireError("packed payload inflates to %d bytes or more (limit %d)" % (limit, limit))
    if not d.eof:
        raise WireError("packed payload is a truncated zlib stream (%d bytes inflated)" % len(out))
    if d.unused_data:
        raise WireError("packed payload has %d bytes after its zlib stream" % len(d.unused_data))
    return (PROT_KAD if protocol == PROT_KAD_PACKED else PROT_EXTENDED), out


def parse_frames(data, max_length=16 * 1024 * 1024):
    """Split a byte string into packets: list of (protocol, opcode, payload, offset); raises WireError for a
    bad header or an unfinished packet."""
    out = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 6:
            raise WireError("packet header at stream byte %d: needs 6 bytes, %d left" % (pos, len(data) - pos))
        protocol, length, opcode = struct.unpack_from("<BIB", data, pos)
        check_header(protocol, length, pos, max_length)
        end = pos + 5 + length
        if end > len(data):
            raise WireError("packet at stream byte %d declares %d payload bytes, %d present" %
                            (pos, length - 1, len(data) - pos - 6))
        out.append((protocol, opcode, data[pos + 6:end], pos))
        pos = end
    return out


def check_header(protocol, length, at, max_length):
    if protocol not in (PROT_EDONKEY, PROT_EXTENDED, PROT_PACKED):
        raise WireError("protocol byte at stream byte %d is 0x%02x, not 0xe3, 0xc5 or 0xd4" % (at, protocol))
    if length == 0:
        raise WireError("length field at stream byte %d is 0: the opcode alone needs 1" % (at + 1))
    if length > max_length:
        raise WireError("length field at stream byte %d declares %d bytes (over %d)" % (at + 1, length, max_length))


class PacketStream:
    """Reads packets from a socket, keeping what it received for reports."""

    def __init__(self, sock, max_length=16 * 1024 * 1024):
        self.sock = sock
        self.max_length = max_length
        self.buffer = b""
        self.offset = 0  # stream offset of buffer[0]

    def _fill(self, n, deadline_timeout):
        while len(self.buffer) < n:
            self.sock.settimeout(deadline_timeout)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ClosedError("peer closed the connection after %d bytes of this packet" % len(self.buffer),
                                  self.buffer)
            self.buffer += chunk

    def read(self, timeout=10.0):
        """(protocol, opcode, payload, stream offset). socket.timeout when nothing complete arrives in time."""
        self._fill(6, timeout)
        protocol, length, opcode = struct.unpack_from("<BIB", self.buffer, 0)
        check_header(protocol, length, self.offset, self.max_length)
        self._fill(5 + length, timeout)
        payload = self.buffer[6:5 + length]
        at = self.offset
        self.buffer = self.buffer[5 + length:]
        self.offset += 5 + length
        return protocol, opcode, payload, at


# ---------------------------------------------------------------------------------------------------------
# Tags.

class Tag:
    """A tag to write: `name` an id (int) or a text name (str/bytes); `type` one of the TAG_* values; `value`
    int, str/bytes (string), 16 bytes (hash), bytes (blob), float."""

    def __init__(self, name, type, value):
        self.name = name
        self.type = type
        self.value = value

    def __repr__(self):
        return "Tag(%r, %r, %r)" % (self.name, self.type, self.value)


def int_tag(name, value):
    return Tag(name, TAG_UINT64 if value > 0xFFFFFFFF else TAG_UINT32, value)


def str_tag(name, value):
    return Tag(name, TAG_STRING, value)


def _tag_header(wire_type, name, compact):
    if isinstance(name, int):
        if compact:
            return bytes([wire_type | 0x80, name])
        return bytes([wire_type]) + struct.pack("<H", 1) + bytes([name])
    name = name.encode("latin-1") if isinstance(name, str) else bytes(name)
    return bytes([wire_type]) + struct.pack("<H", len(name)) + name


def _tag_value(wire_type, value, encoding):
    if wire_type == TAG_HASH16:
        return to_hash(value)
    if wire_type == TAG_STRING:
        b = encode_text(value, encoding)
        return struct.pack("<H", len(b)) + b
    if wire_type == TAG_UINT32:
        return struct.pack("<I", value & 0xFFFFFFFF)
    if wire_type == TAG_FLOAT32:
        return struct.pack("<f", value)
    if wire_type == TAG_BOOL:
        return bytes([1 if value else 0])
    if wire_type == TAG_BOOLARRAY:
        bits = list(value)
        out = bytearray(len(bits) // 8 + 1)
        for i, bit in enumerate(bits):
            if bit:
                out[i // 8] |= 1 << (i % 8)
        return struct.pack("<H", len(bits)) + bytes(out)
    if wire_type == TAG_BLOB:
        return struct.pack("<I", len(value)) + bytes(value)
    if wire_type == TAG_UINT16:
        return struct.pack("<H", value & 0xFFFF)
    if wire_type == TAG_UINT8:
        return bytes([value & 0xFF])
    if wire_type == TAG_UINT64:
        return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)
    if wire_type == TAG_BSOB:
        value = bytes(value)
        if len(value) > 255:
            raise ValueError("a byte string tag holds at most 255 bytes, not %d" % len(value))
        return bytes([len(value)]) + value
    if TAG_STR1 <= wire_type <= TAG_STR16:
        b = encode_text(value, encoding)
        if len(b) != wire_type - 16:
            raise ValueError("a str%d tag holds %d bytes, not %d" % (wire_type - 16, wire_type - 16, len(b)))
        return b
    return b""


def encode_tag_long(tag, encoding="utf8"):
    """Long form: type byte unchanged, name (text: length and bytes; id: length 1 and the id), value."""
    return _tag_header(tag.type, tag.name, False) + _tag_value(tag.type, tag.value, encoding)


def encode_tag_compact(tag, encoding="utf8"):
    """Compact form: integers in the smallest of uint8/uint16/uint32 (uint64 only above 32 bits), strings of
    1 to 16 bytes as str1..str16, an id name as type | 0x80 and the id byte."""
    wire_type = tag.type
    if wire_type in (TAG_UINT32, TAG_UINT64) and tag.value <= 0xFFFFFFFF:
        wire_type = TAG_UINT8 if tag.value <= 0xFF else TAG_UINT16 if tag.value <= 0xFFFF else TAG_UINT32
    elif wire_type == TAG_STRING:
        n = len(encode_text(tag.value, encoding))
        if 1 <= n <= 16:
            wire_type = 16 + n
    return _tag_header(wire_type, tag.name, True) + _tag_value(wire_type, tag.value, encoding)


def encode_tags(tags, compact=True, encoding="utf8"):
    enc = encode_tag_compact if compact else encode_tag_long
    return b"".join(enc(t, encoding) for t in tags)


def decode_tag(r, names=None, utf8=True, index=0):
    """One tag as a dict: name (table name, or 'tag0xNN', or the text name), id (int or None), wire_type,
    type (after widening: uint8/uint16 become uint32, strN string), form ('compact', 'long-id', 'long-name'),
    value, offset. Type values without a meaning raise WireError (they carry no value, so what follows
    cannot be trusted)."""
    start = r.pos
    where = "tag #%d" % (index + 1)
    first = r.u8(where + " type byte")
    name_text = None
    if first & 0x80:
        wire_type = first & 0x7F
        tag_id = r.u8(where + " name id")
        form = "compact"
    else:
        wire_type = first
        name_len = r.u16(where + " name length")
        if name_len == 1:
            tag_id = r.u8(where + " name id")
            form = "long-id"
        else:
            tag_id = None
            name_text = r.take(name_len, where + " name").decode("latin-1")
            form = "long-name"
    value_at = r.pos
    if wire_type == TAG_HASH16:
        value, type_ = r.hash16(where + " hash value"), "hash16"
    elif wire_type == TAG_STRING:
        raw = r.take(r.u16(where + " string length"), where + " string value")
        value, type_ = decode_text(raw, utf8), "string"
    elif wire_type == TAG_UINT32:
        value, type_ = r.u32(where + " uint32 value"), "uint32"
    elif wire_type == TAG_FLOAT32:
        value, type_ = struct.unpack("<f", r.take(4, where + " float value"))[0], "float32"
    elif wire_type == TAG_BOOL:
        value, type_ = r.u8(where + " bool value"), "bool"
    elif wire_type == TAG_BOOLARRAY:
        bits = r.u16(where + " bool-array bit count")
        value, type_ = r.take(bits // 8 + 1, where + " bool-array bits").hex(), "boolarray"
    elif wire_type == TAG_BLOB:
        size = r.u32(where + " blob size")
        value, type_ = r.take(size, where + " blob").hex(), "blob"
    elif wire_type == TAG_UINT16:
        value, type_ = r.u16(where + " uint16 value"), "uint32"
    elif wire_type == TAG_UINT8:
        value, type_ = r.u8(where + " uint8 value"), "uint32"
    elif wire_type == TAG_UINT64:
        value, type_ = r.u64(where + " uint64 value"), "uint64"
    elif TAG_STR1 <= wire_type <= TAG_STR16:
        raw = r.take(wire_type - 16, where + " str%d value" % (wire_type - 16))
        value, type_ = decode_text(raw, utf8), "string"
    else:
        raise WireError("%s at payload offset %d: type 0x%02x is not a tag type" % (where, start, wire_type))
    if tag_id is not None:
        name = (names or {}).get(tag_id, "tag0x%02x" % tag_id)
    else:
        name = name_text
    out = {"name": name, "id": tag_id, "wire_type": TAG_TYPE_NAMES[wire_type], "type": type_, "form": form,
           "value": value, "offset": start, "value_offset": value_at}
    if type_ == "string":
        out["encoding"] = text_encoding(raw)
    return out


def text_encoding(raw):
    """How a received string was written: 'utf8-mark' (with EF BB BF), 'ascii', 'utf8' or 'local'."""
    if raw[:3] == b"\xEF\xBB\xBF":
        return "utf8-mark"
    if all(b < 128 for b in raw):
        return "ascii"
    try:
        raw.decode("utf-8")
        return "utf8"
    except UnicodeDecodeError:
        return "local"


def decode_tags(r, count, names=None, utf8=True, what="tag list"):
    tags = []
    for i in range(count):
        try:
            tags.append(decode_tag(r, names, utf8, i))
        except WireError as e:
            raise WireError("%s (tag count %d): %s" % (what, count, e))
    return tags


def bitfields(word, fields):
    out = {}
    for name, first, width in fields:
        out[name] = (word >> first) & ((1 << width) - 1)
    used = 0
    for _, first, width in fields:
        used |= ((1 << width) - 1) << first
    out["unknown_bits"] = word & ~used & 0xFFFFFFFF
    return out


def make_bitword(values, fields):
    word = 0
    for name, first, width in fields:
        v = values.get(name, 0)
        if v >> width:
            raise ValueError("%s=%d does not fit %d bits" % (name, v, width))
        word |= v << first
    return word


def flagwords(word, bits):
    out = {name: bool(word & bit) for name, bit in bits}
    known = 0
    for _, bit in bits:
        known |= bit
    out["unknown_bits"] = word & ~known
    return out


def ip_text(ip_le):
    """An address stored as the four network-order bytes read as a little-endian integer."""
    return socket.inet_ntoa(struct.pack("<I", ip_le))


def ip_value(text):
    """The reverse of ip_text: dotted text to the little-endian integer of its network-order bytes."""
    return struct.unpack("<I", socket.inet_aton(text))[0]


# ---------------------------------------------------------------------------------------------------------
# The hello.

def default_hello_options(**over):
    """Option words as the tables' sending side sets them (no settings-dependent bits except preview)."""
    misc1 = {"supports_preview": 1, "multipacket": 1, "no_view_shared_files": 0, "peercache": 1,
             "comment_version": 1, "extended_requests_version": 2, "source_exchange1_version": 4,
             "secure_ident": 0, "data_compression_version": 1, "udp_version": 4, "unicode": 1, "aich_version": 1}
    misc2 = {"kad_version": 8, "large_files": 1, "extended_multipacket": 1, "reserved_bit6": 0,
             "supports_obfuscation": 0, "requests_obfuscation": 0, "requires_obfuscation": 0,
             "source_exchange2": 1, "captcha": 1, "direct_udp_callback": 0}
    for k, v in over.items():
        if k in misc1:
            misc1[k] = v
        elif k in misc2:
            misc2[k] = v
        else:
            raise KeyError(k)
    return misc1, misc2


def hello_tags(name="hpy", version=HELLO_VERSION, udp_port=0, kad_port=0, misc1=None, misc2=None,
               extended_version=HELLO_EXTENDED_VERSION, mod_version=None, buddy=None, mod_tag=None):
    """The hello's tags in the tables' order; pass None to leave one out."""
    d1, d2 = default_hello_options()
    tags = []
    if name is not None:
        tags.append(str_tag(0x01, name))
    if version is not None:
        tags.append(int_tag(0x11, version))
    if udp_port is not None:
        tags.append(int_tag(0xF9, ((kad_port or 0) << 16) | udp_port))
    if buddy is not None:
        tags.append(int_tag(0xFC, ip_value(buddy[0])))
        tags.append(int_tag(0xFD, buddy[1]))
    if misc1 is not False:
        tags.append(int_tag(0xFA, misc1 if isinstance(misc1, int) else make_bitword(misc1 or d1,
                                                                                    MISC_OPTIONS1_FIELDS)))
    if mod_version is not None:
        tags.append(str_tag(0x55, mod_version))
    if misc2 is not False:
        tags.append(int_tag(0xFE, misc2 if isinstance(misc2, int) else make_bitword(misc2 or d2,
                                                                                    MISC_OPTIONS2_FIELDS)))
    if extended_version is not None:
        tags.append(int_tag(0xFB, extended_version))
    if mod_tag is not None:
        tags.append(int_tag(0x85, mod_tag))
    return tags


def hello_body(user_hash, client_id, port, tags, server=("0.0.0.0", 0), compact=False, encoding="utf8",
               tag_count=None, trailer=None):
    """The body shared by OP_HELLO (after its hash-size byte) and OP_HELLOANSWER."""
    w = Writer().hash16(user_hash).u32(client_id).u16(port)
    w.u32(len(tags) if tag_count is None else tag_count)
    w.raw(encode_tags(tags, compact, encoding))
    w.u32(ip_value(server[0])).u16(server[1])
    if trailer is not None:
        w.raw(trailer)
    return w.bytes()


def hello_payload(body, hash_size=16):
    return bytes([hash_size]) + body


def decode_hello(payload, with_hash_size, base=6):
    """OP_HELLO (with_hash_size True) or OP_HELLOANSWER payload to a dict."""
    r = Reader(payload, base)
    out = {}
    if with_hash_size:
        out["hash_size"] = r.u8("hash size byte")
        if out["hash_size"] != 16:
            raise WireError("hash size byte at payload offset 0 is %d, not 16" % out["hash_size"])
    out["user_hash"] = r.hash16("user hash")
    out["client_id"] = r.u32("client id")
    out["port"] = r.u16("TCP port")
    count_at = r.pos
    out["tag_count"] = r.u32("tag count")
    if out["tag_count"] > 64:
        raise WireError("tag count at payload offset %d is %d: more than a hello can hold" % (count_at,
                                                                                             out["tag_count"]))
    out["tags"] = decode_tags(r, out["tag_count"], HELLO_TAG_NAMES, True, "hello tags")
    out["server_ip"] = ip_text(r.u32("server IP"))
    out["server_port"] = r.u16("server port")
    left = r.remaining()
    if left == 4:
        marker = r.u32("trailing marker")
        out["trailer"] = "MLDK" if marker == MLDK_MARKER else "0x%08x" % marker
    elif left:
        raise WireError("%d bytes after the server port at %s (the body allows none or 4)" % (left, r.at()))
    out["fields"] = hello_fields(out["tags"])
    out["tag_values"] = {t["name"]: t["value"] for t in out["tags"]}
    return out


def hello_fields(tags):
    """The named meaning of the hello tags, as the tables name it."""
    f = {}
    for t in tags:
        n, v, integer = t["name"], t["value"], t["type"] in ("uint32", "uint64")
        if n == "name" and t["type"] == "string":
            f["name"] = v
        elif n == "version" and integer:
            f["version"] = v
        elif n == "port" and integer:
            f["port"] = v
        elif n == "mod_version":
            f["mod_version"] = v if t["type"] == "string" else "ModID=%s" % v
        elif n == "mod_tag":
            f["mod_tag"] = v
        elif n == "udp_ports" and integer:
            f["udp_ports"] = {"kad_port": v >> 16, "udp_port": v & 0xFFFF}
        elif n == "misc_options1" and integer:
            f["misc_options1"] = dict(bitfields(v, MISC_OPTIONS1_FIELDS), word="0x%08x" % v)
        elif n == "misc_options2" and integer:
            f["misc_options2"] = dict(bitfields(v, MISC_OPTIONS2_FIELDS), word="0x%08x" % v)
        elif n == "extended_version" and integer:
            f["extended_version"] = dict(bitfields(v, EXTENDED_VERSION_FIELDS), word="0x%08x" % v)
        elif n == "buddy_ip" and integer:
            f["buddy_ip"] = ip_text(v)
        elif n == "buddy_port" and integer:
            f["buddy_port"] = v
    return f


def hello_deviations(hello, peer_name_has_lt=False):
    """Where a received hello differs from what the tables have a sender put in it."""
    out = []
    names = [t["name"] for t in hello["tags"]]
    known = [n for n in names if n in HELLO_TAG_ORDER]
    if known != sorted(known, key=HELLO_TAG_ORDER.index):
        out.append("tag order %s differs from the table's %s" % (names, list(HELLO_TAG_ORDER)))
    for n in ("name", "version", "udp_ports", "misc_options1", "misc_options2", "extended_version"):
        if names.count(n) != 1:
            out.append("tag %s appears %d times, expected once" % (n, names.count(n)))
    for n in names:
        if n not in HELLO_TAG_ORDER:
            out.append("tag %s is not one the table sends" % n)
    expected_count = 6 + ("mod_version" in names) + 2 * ("buddy_ip" in names) + ("mod_tag" in names)
    if hello["tag_count"] != expected_count:
        out.append("tag count %d, the table gives %d for these tags" % (hello["tag_count"], expected_count))
    for t in hello["tags"]:
        if t["name"] in ("version", "udp_ports", "misc_options1", "misc_options2", "extended_version",
                         "buddy_ip", "buddy_port", "mod_tag") and t["type"] != "uint32":
            out.append("tag %s has type %s, the table gives a 32-bit integer" % (t["name"], t["wire_type"]))
        if t["name"] in ("name", "mod_version") and t["type"] != "string":
            out.append("tag %s has type %s, expected a string" % (t["name"], t["wire_type"]))
        if t["name"] == "name" and t.get("encoding") in ("utf8-mark", "local"):
            out.append("name tag is written as %s, the table gives UTF-8 without a mark" % t["encoding"])
    f = hello["fields"]
    if f.get("version") not in (None, HELLO_VERSION):
        out.append("version tag is %s, the table gives %d" % (f.get("version"), HELLO_VERSION))
    m1 = f.get("misc_options1")
    if m1 is not None:
        word = int(m1["word"], 16)
        if word & HELLO_MISC1_FIXED_MASK != HELLO_MISC1_FIXED_VALUE & HELLO_MISC1_FIXED_MASK:
            out.append("misc options 1 is %s: fixed bits 0x%08x, the table gives 0x%08x" % (
                m1["word"], word & HELLO_MISC1_FIXED_MASK, HELLO_MISC1_FIXED_VALUE & HELLO_MISC1_FIXED_MASK))
        if m1["secure_ident"] not in (0, 3):
            out.append("secure identification field is %d, the table gives 3 or 0" % m1["secure_ident"])
        if m1["no_view_shared_files"] == m1["supports_preview"]:
            out.append("preview bit %d and no-viewing bit %d: the table sets exactly one of them" % (
                m1["supports_preview"], m1["no_view_shared_files"]))
    m2 = f.get("misc_options2")
    if m2 is not None:
        for name, want in (("kad_version", 8), ("large_files", 1), ("extended_multipacket", 1),
                           ("reserved_bit6", 0), ("source_exchange2", 1), ("captcha", 1), ("unknown_bits", 0)):
            if m2[name] != want:
                out.append("misc options 2 %s is %d, the table gives %d" % (name, m2[name], want))
        if m2["requests_obfuscation"] and not m2["supports_obfuscation"]:
            out.append("misc options 2 requests obfuscation without supporting it")
        if m2["requires_obfuscation"] and not m2["requests_obfuscation"]:
            out.append("misc options 2 requires obfuscation without requesting it")
    ev = f.get("extended_version")
    if ev is not None and int(ev["word"], 16) != HELLO_EXTENDED_VERSION:
        out.append("extended version is %s, the table gives 0x%08x" % (ev["word"], HELLO_EXTENDED_VERSION))
    if "mod_tag" in f and f["mod_tag"] != 1500:
        out.append("mod tag is %s, the table gives 1500" % f["mod_tag"])
    return out


INFO_TAG_ORDER = ("data_compression", "udp_version", "udp_port", "source_exchange", "comments", "extended_requests",
                  "features")


def info_deviations(info, udp_port=None):
    """Where a received extended-info packet differs from what the tables have a sender put in it."""
    out = []
    if info["version"] != 0x49:
        out.append("extended info version byte 0x%02x, the table gives 0x49" % info["version"])
    if info["protocol_version"] != 1:
        out.append("extended info protocol byte %d, the table gives 1" % info["protocol_version"])
    names = [t["name"] for t in info["tags"]]
    if names != list(INFO_TAG_ORDER):
        out.append("extended info tags %s, the table gives %s" % (names, list(INFO_TAG_ORDER)))
    values = {t["name"]: t["value"] for t in info["tags"]}
    for name, want in (("data_compression", 1), ("udp_version", 4), ("source_exchange", 3), ("comments", 1),
                       ("extended_requests", 2)):
        if name in values and values[name] != want:
            out.append("extended info %s is %s, the table gives %d" % (name, values[name], want))
    if udp_port is not None and values.get("udp_port") not in (None, udp_port):
        out.append("extended info UDP port %s, the hello says %d" % (values.get("udp_port"), udp_port))
    if "features" in values and values["features"] & ~0x83:
        out.append("extended info features 0x%x has bits besides 0x83" % values["features"])
    for t in info["tags"]:
        if t["type"] != "uint32":
            out.append("extended info tag %s has type %s, the table gives integers" % (t["name"], t["wire_type"]))
    return out


# ---------------------------------------------------------------------------------------------------------
# Packet decoders. Each takes a Reader and the context and returns a dict of fields; it must consume the
# whole payload (anything left is reported by decode_packet).

def _part_map(r, field="part map"):
    count = r.u16(field + " part count")
    bits = r.take((count + 7) // 8, field + " bits")
    have = [i for i in range(count) if bits[i // 8] >> (i % 8) & 1]
    return {"part_count": count, "parts": have, "bits": bits.hex()}


def part_map_bytes(bits):
    """A part map from a text of 0 and 1 (part 0 first): uint16 count, then one bit per part, lowest first;
    the empty text gives count 0 (complete, or nothing known)."""
    out = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        if bit == "1":
            out[i // 8] |= 1 << (i % 8)
        elif bit != "0":
            raise ValueError("a part map holds 0 and 1, not %r" % bit)
    return struct.pack("<H", len(bits)) + bytes(out)


def _hash_only(r, ctx):
    return {"hash": r.hash16("file hash")}


def _empty(r, ctx):
    return {}


def _raw(r, ctx):
    return {"raw": r.rest().hex()}


def _file_records(r, ctx, count):
    records = []
    for i in range(count):
        rec = {"hash": r.hash16("file %d hash" % i), "client_id": r.u32("file %d client id" % i),
               "port": r.u16("file %d port" % i)}
        n = r.u32("file %d tag count" % i)
        rec["tags"] = decode_tags(r, n, FILE_TAG_NAMES, ctx.get("utf8", True), "file %d tags" % i)
        records.append(rec)
    return records


def _d_hello(r, ctx):
    return decode_hello(r.rest(), True, r.base)


def _d_helloanswer(r, ctx):
    return decode_hello(r.rest(), False, r.base)


def _d_sendingpart(r, ctx, wide=False):
    h = r.hash16("file hash")
    start = r.u64("start") if wide else r.u32("start")
    end = r.u64("end") if wide else r.u32("end")
    data = r.rest()
    if end <= start or end - start != len(data):
        raise WireError("block data %d-%d carries %d bytes" % (start, end, len(data)))
    return {"hash": h, "start": start, "end": end, "length": len(data), "data": data}


def _d_compressedpart(r, ctx, wide=False):
    h = r.hash16("file hash")
    start = r.u64("start") if wide else r.u32("start")
    packed_size = r.u32("packed block size")
    data = r.rest()
    return {"hash": h, "start": start, "packed_size": packed_size, "length": len(data), "data": data}


def _d_requestparts(r, ctx, wide=False):
    h = r.hash16("file hash")
    read = r.u64 if wide else r.u32
    starts = [read("start %d" % i) for i in range(3)]
    ends = [read("end %d" % i) for i in range(3)]
    return {"hash": h, "blocks": [[s, e] for s, e in zip(starts, ends)]}


def _d_askedfilesanswer(r, ctx):
    count = r.u32("file count")
    return {"count": count, "files": _file_records(r, ctx, count)}


def _d_changeid(r, ctx):
    return {"new_id": r.u32("new id"), "server_ip": ip_text(r.u32("server IP"))}


def _d_message(r, ctx):
    return {"text": r.string16("message", ctx.get("utf8", True))}


def _d_filestatus(r, ctx):
    return dict({"hash": r.hash16("file hash")}, **_part_map(r))


def _d_hashsetanswer(r, ctx):
    h = r.hash16("file hash")
    count = r.u16("part hash count")
    hashes = [r.hash16("part hash %d" % i) for i in range(count)]
    return {"hash": h, "count": count, "part_hashes": hashes}


def _d_requestfilename(r, ctx):
    out = {"hash": r.hash16("file hash")}
    if r.remaining():
        out["part_map"] = _part_map(r)
        if r.remaining():
            out["complete_sources"] = r.u16("complete source count")
    return out


def _d_reqfilenameanswer(r, ctx):
    return {"hash": r.hash16("file hash"), "name": r.string16("file name", ctx.get("utf8", True))}


def _d_queuerank(r, ctx):
    return {"rank": r.u32("queue rank")}


def _d_string(r, ctx):
    return {"directory": r.string16("directory", ctx.get("utf8", True))}


def _d_dirsans(r, ctx):
    count = r.u32("directory count")
    return {"directories": [r.string16("directory %d" % i, ctx.get("utf8", True)) for i in range(count)]}


def _d_filesdirans(r, ctx):
    d = r.string16("directory", ctx.get("utf8", True))
    count = r.u32("file count")
    return {"directory": d, "count": count, "files": _file_records(r, ctx, count)}


def _d_info(r, ctx):
    out = {"version": r.u8("version byte"), "protocol_version": r.u8("protocol version byte")}
    count = r.u32("tag count")
    out["tags"] = decode_tags(r, count, INFO_TAG_NAMES, True, "extended info tags")
    return out


def _d_queueranking(r, ctx):
    rank = r.u16("queue rank")
    pad = r.take(10, "padding")
    return {"rank": rank, "padding": pad.hex()}


def _d_filedesc(r, ctx):
    rating = r.u8("rating")
    n = r.u32("comment length")
    return {"rating": rating, "comment": decode_text(r.take(n, "comment"), ctx.get("utf8", True))}


def _d_requestsources2(r, ctx):
    return {"version": r.u8("version"), "options": r.u16("options"), "hash": r.hash16("file hash")}


def _sources(r, version):
    count = r.u16("source count")
    out = []
    for i in range(count):
        s = {"client_id": r.u32("source %d id" % i), "port": r.u16("source %d port" % i),
             "server_ip": ip_text(r.u32("source %d server IP" % i)), "server_port": r.u16("source %d server port" % i)}
        if version >= 2:
            s["user_hash"] = r.hash16("source %d user hash" % i)
        if version >= 4:
            s["crypt_options"] = r.u8("source %d crypt options" % i)
        out.append(s)
    return {"count": count, "sources": out}


def _d_answersources(r, ctx):
    h = r.hash16("file hash")
    version = ctx.get("source_exchange1_version")
    if version is None:
        return {"hash": h, "raw": r.rest().hex()}
    return dict({"hash": h}, **_sources(r, version))


def _d_answersources2(r, ctx):
    version = r.u8("version")
    return dict({"version": version, "hash": r.hash16("file hash")}, **_sources(r, version))


def _d_publickey(r, ctx):
    n = r.u8("key length")
    return {"key": r.take(n, "key").hex()}


def _d_signature(r, ctx):
    n = r.u8("signature length")
    out = {"signature": r.take(n, "signature").hex()}
    if r.remaining():
        out["ip_kind"] = r.u8("IP kind")
    return out


def _d_secidentstate(r, ctx):
    return {"state": r.u8("state"), "challenge": r.u32("challenge")}


def _d_previewanswer(r, ctx):
    h = r.hash16("file hash")
    count = r.u8("image count")
    images = []
    for i in range(count):
        n = r.u32("image %d size" % i)
        images.append(len(r.take(n, "image %d" % i)))
    return {"hash": h, "image_sizes": images}


def _multipacket_subs(r, ctx):
    subs = []
    while r.remaining():
        op = r.u8("sub-opcode")
        if op == 0x58:
            sub = {"opcode": "OP_REQUESTFILENAME"}
            version = ctx.get("extended_requests_version", 2)
            if version >= 1:
                sub["part_map"] = _part_map(r)
            if version >= 2:
                sub["complete_sources"] = r.u16("complete source count")
        elif op == 0x4F:
            sub = {"opcode": "OP_SETREQFILEID"}
        elif op == 0x81:
            sub = {"opcode": "OP_REQUESTSOURCES"}
        elif op == 0x83:
            sub = {"opcode": "OP_REQUESTSOURCES2", "version": r.u8("source request version"),
                   "options": r.u16("source request options")}
        elif op == 0x9E:
            sub = {"opcode": "OP_AICHFILEHASHREQ"}
        else:
            raise WireError("sub-opcode 0x%02x at payload offset %d is not a multipacket request" % (op, r.pos - 1))
        subs.append(sub)
    return subs


def _d_multipacket(r, ctx, ext=False):
    out = {"hash": r.hash16("file hash")}
    if ext:
        out["file_size"] = r.u64("file size")
    out["requests"] = _multipacket_subs(r, ctx)
    return out


def _d_multipacketanswer(r, ctx):
    out = {"hash": r.hash16("file hash"), "answers": []}
    while r.remaining():
        op = r.u8("sub-opcode")
        if op == 0x50:
            sub = dict({"opcode": "OP_FILESTATUS"}, **_part_map(r))
        elif op == 0x59:
            sub = {"opcode": "OP_REQFILENAMEANSWER", "name": r.string16("file name", ctx.get("utf8", True))}
        elif op == 0x9D:
            sub = {"opcode": "OP_AICHFILEHASHANS", "root": r.take(20, "hash-tree root").hex()}
        else:
            raise WireError("sub-opcode 0x%02x at payload offset %d is not a multipacket answer" % (op, r.pos - 1))
        out["answers"].append(sub)
    return out


def _d_publicip(r, ctx):
    return {"ip": ip_text(r.u32("IP"))}


def _d_callback(r, ctx):
    return {"check": r.take(16, "check value").hex(), "file": r.take(16, "file id").hex(),
            "ip": ip_text(r.u32("IP")), "port": r.u16("TCP port")}


def _d_reaskcallback(r, ctx):
    return {"ip": ip_text(r.u32("IP")), "udp_port": r.u16("UDP port"), "hash": r.hash16("file hash"),
            "reask": r.rest().hex()}


def _d_aichrequest(r, ctx):
    return {"hash": r.hash16("file hash"), "part": r.u16("part number"), "master": r.take(20, "master hash").hex()}


def _d_aichanswer(r, ctx):
    out = {"hash": r.hash16("file hash")}
    if r.remaining():
        out["part"] = r.u16("part number")
        out["master"] = r.take(20, "master hash").hex()
        out["recovery"] = r.rest().hex()
    return out


def _d_aichfilehashans(r, ctx):
    return {"hash": r.hash16("file hash"), "root": r.take(20, "hash-tree root").hex()}


def _d_captchareq(r, ctx):
    count = r.u8("tag count")
    tags = decode_tags(r, count, None, True, "captcha tags")
    return {"tags": tags, "image_size": len(r.rest())}


def _d_u8(r, ctx):
    return {"value": r.u8("value")}


def _d_fwcheck(r, ctx):
    return {"internal_port": r.u16("internal port"), "external_port": r.u16("external port"),
            "sender_key": r.u32("sender key")}


# Server protocol.

def _d_login(r, ctx):
    out = {"user_hash": r.hash16("user hash"), "client_id": r.u32("client id"), "port": r.u16("TCP port")}
    count = r.u32("tag count")
    out["tag_count"] = count
    out["tags"] = decode_tags(r, count, LOGIN_TAG_NAMES, False, "login tags")
    for t in out["tags"]:
        if t["name"] == "capability_flags" and t["type"] == "uint32":
            out["capabilities"] = dict(flagwords(t["value"], SERVER_CAPABILITY_BITS), word="0x%08x" % t["value"])
        elif t["name"] == "client_version" and t["type"] == "uint32":
            out["client_version"] = dict(bitfields(t["value"], EXTENDED_VERSION_FIELDS), word="0x%08x" % t["value"])
    return out


def _d_offerfiles(r, ctx):
    count = r.u32("file count")
    return {"count": count, "files": _file_records(r, ctx, count)}


def _d_getsources(r, ctx):
    h = r.hash16("file hash")
    size = r.u32("file size")
    if size == 0 and r.remaining() >= 8:
        return {"hash": h, "size": r.u64("64-bit file size"), "large": True}
    return {"hash": h, "size": size, "large": False}


def _d_callbackrequest(r, ctx):
    return {"client_id": r.u32("client id")}


def _d_serverlist(r, ctx):
    n = r.u8("server count")
    return {"servers": ["%s:%d" % (ip_text(r.u32("server %d IP" % i)), r.u16("server %d port" % i))
                        for i in range(n)]}


def _d_serverstatus(r, ctx):
    return {"users": r.u32("users"), "files": r.u32("files")}


def _d_callbackrequested(r, ctx):
    out = {"ip": ip_text(r.u32("IP")), "port": r.u16("TCP port")}
    if r.remaining():
        out["crypt_options"] = r.u8("obfuscation options")
        out["user_hash"] = r.hash16("user hash")
    return out


def _d_servermessage(r, ctx):
    return {"text": r.string16("message", ctx.get("utf8", True))}


def _d_idchange(r, ctx):
    out = {"client_id": r.u32("client id")}
    if r.remaining():
        flags = r.u32("TCP flags")
        out["tcp_flags"] = dict(flagwords(flags, SERVER_TCP_FLAG_BITS), word="0x%08x" % flags)
    if r.remaining():
        out["unused"] = r.u32("unused word")
    if r.remaining():
        out["reported_ip"] = ip_text(r.u32("reported own IP"))
        out["obfuscation_port"] = r.u32("obfuscation TCP port")
    return out


def _d_serverident(r, ctx):
    out = {"hash": r.hash16("server hash"), "ip": ip_text(r.u32("IP")), "port": r.u16("port")}
    count = r.u32("tag count")
    out["tags"] = decode_tags(r, count, SERVER_IDENT_TAG_NAMES, ctx.get("utf8", True), "server ident tags")
    return out


def _d_foundsources(r, ctx, obfu=False):
    h = r.hash16("file hash")
    n = r.u8("source count")
    sources = []
    for i in range(n):
        s = {"client_id": r.u32("source %d id" % i), "port": r.u16("source %d port" % i)}
        if s["client_id"] >= 0x1000000:
            s["ip"] = ip_text(s["client_id"])
        if obfu:
            s["options"] = r.u8("source %d options" % i)
            if s["options"] & 0x80:
                s["user_hash"] = r.hash16("source %d user hash" % i)
        sources.append(s)
    return {"hash": h, "sources": sources}


# Search requests: a prefix list of terms (operators take two operands).

SEARCH_OPERATORS = {0: "AND", 1: "OR", 2: "NOT"}
SEARCH_COMPARISONS = {0: "=", 1: ">", 2: "<", 3: ">=", 4: "<=", 5: "<>"}
SEARCH_TAG_NAMES = {0x01: "name", 0x02: "size", 0x03: "type", 0x04: "format", 0x15: "sources", 0x30: "complete",
                    0xD0: "artist", 0xD1: "album", 0xD2: "title", 0xD3: "length", 0xD4: "bitrate", 0xD5: "codec",
                    0xF7: "rating"}


def _search_term(r, depth=0):
    if depth > 200:
        raise WireError("search expression nests deeper than 200 at %s" % r.at())
    at = r.pos
    kind = r.u8("search term type")
    if kind == 0x00:
        code = r.u8("search operator")
        if code not in SEARCH_OPERATORS:
            raise WireError("search operator at payload offset %d is %d, not 0, 1 or 2" % (at + 1, code))
        return {"op": SEARCH_OPERATORS[code], "left": _search_term(r, depth + 1), "right": _search_term(r, depth + 1)}
    if kind == 0x01:
        return {"word": r.string16("search words")}
    if kind == 0x02:
        text = r.string16("meta-tag text")
    elif kind in (0x03, 0x08):
        value = r.u32("search number") if kind == 0x03 else r.u64("64-bit search number")
        comparison = r.u8("search comparison")
        if comparison not in SEARCH_COMPARISONS:
            raise WireError("search comparison at payload offset %d is %d, not 0 to 5" % (r.pos - 1, comparison))
    else:
        raise WireError("search term type at payload offset %d is 0x%02x, not 0, 1, 2, 3 or 8" % (at, kind))
    if r.u16("search tag name length") != 1:
        raise WireError("search tag name length at payload offset %d is not 1" % (r.pos - 2))
    tag = r.u8("search tag id")
    name = SEARCH_TAG_NAMES.get(tag, "tag0x%02x" % tag)
    if kind == 0x02:
        return {"tag": name, "id": tag, "text": text}
    return {"tag": name, "id": tag, "value": value, "compare": SEARCH_COMPARISONS[comparison],
            "bits": 32 if kind == 0x03 else 64}


def search_text(term):
    """The expression as text: (a AND b), size>=100, type=Audio."""
    if "op" in term:
        return "(%s %s %s)" % (search_text(term["left"]), term["op"], search_text(term["right"]))
    if "word" in term:
        return term["word"]
    if "text" in term:
        return "%s=%s" % (term["tag"], term["text"])
    return "%s%s%d" % (term["tag"], term["compare"], term["value"])


def search_word(text):
    return b"\x01" + Writer().string16(text).bytes()


def search_meta(tag, text):
    return b"\x02" + Writer().string16(text).u16(1).u8(tag).bytes()


def search_number(tag, compare, value):
    code = {v: k for k, v in SEARCH_COMPARISONS.items()}[compare]
    if value > 0xFFFFFFFF:
        return b"\x08" + Writer().u64(value).u8(code).u16(1).u8(tag).bytes()
    return b"\x03" + Writer().u32(value).u8(code).u16(1).u8(tag).bytes()


def search_op(op, left, right):
    """A request body in prefix order: the operator (AND, OR, NOT), then both operands' bodies."""
    return bytes([0, {v: k for k, v in SEARCH_OPERATORS.items()}[op]]) + left + right


def _d_searchrequest(r, ctx):
    tree = _search_term(r)
    return {"expression": search_text(tree), "tree": tree}


def _d_globsearch3(r, ctx):
    count = r.u32("tag count")
    tags = decode_tags(r, count, {0x0E: "tag0x0e"}, True, "search tags")
    return dict(_d_searchrequest(r, ctx), tags=tags)


def _d_searchresult(r, ctx):
    count = r.u32("result count")
    out = {"count": count, "results": _file_records(r, dict(ctx, utf8=True), count)}
    if r.remaining() == 1:
        out["more"] = r.u8("more-results byte")
    return out


def _d_globsearchresult(r, ctx):
    results = _file_records(r, dict(ctx, utf8=True), 1)
    while r.remaining():
        if r.take(2, "next result header") != b"\xE3\x99":
            raise WireError("bytes after a result at %s are not 0xe3 0x99" % r.at())
        results += _file_records(r, dict(ctx, utf8=True), 1)
    return {"results": results}


def _d_globgetsources(r, ctx):
    hashes = [r.hash16("file hash %d" % 0)]
    while r.remaining():
        hashes.append(r.hash16("file hash %d" % len(hashes)))
    return {"count": len(hashes), "hashes": hashes}


def _d_globgetsources2(r, ctx):
    files = []
    while True:
        h = r.hash16("file %d hash" % len(files))
        size = r.u32("file %d size" % len(files))
        if size == 0:
            files.append({"hash": h, "size": r.u64("file %d 64-bit size" % len(files)), "large": True})
        else:
            files.append({"hash": h, "size": size, "large": False})
        if not r.remaining():
            return {"count": len(files), "files": files}


def _d_globfoundsources(r, ctx):
    blocks = [_d_foundsources(r, ctx)]
    while r.remaining():
        if r.take(2, "next block header") != b"\xE3\x9B":
            raise WireError("bytes after a source block at %s are not 0xe3 0x9b" % r.at())
        blocks.append(_d_foundsources(r, ctx))
    return {"blocks": blocks}


def _d_challenge(r, ctx):
    return {"challenge": "0x%08x" % r.u32("challenge")}


SERVER_STATUS_FIELDS = (  # name, offset, size, present when the payload has at least this many bytes
    ("users", 4, 4, 12), ("files", 8, 4, 12), ("user_limit", 12, 4, 16), ("soft_file_limit", 16, 4, 24),
    ("hard_file_limit", 20, 4, 24), ("udp_flags", 24, 4, 28), ("low_id_users", 28, 4, 32),
    ("obfuscation_udp_port", 32, 2, 40), ("obfuscation_tcp_port", 34, 2, 40), ("udp_key", 36, 4, 40),
)


def server_status_answer(challenge, values, size=40):
    """OP_GlobServStatRes payload of `size` bytes (12, 16, 24, 28, 32 or 40; more adds zeros)."""
    out = Writer().u32(challenge)
    for name, _, width, least in SERVER_STATUS_FIELDS:
        if size >= least:
            (out.u16 if width == 2 else out.u32)(values.get(name, 0))
    return out.bytes() + bytes(max(0, size - 40))


def _d_globservstatres(r, ctx):
    data = r.rest()
    if len(data) < 12:
        raise WireError("OP_GlobServStatRes of %d bytes: an answer needs 12" % len(data))
    out = {"challenge": "0x%08x" % struct.unpack_from("<I", data)[0], "size": len(data)}
    for name, offset, width, least in SERVER_STATUS_FIELDS:
        value = 0
        if len(data) >= least:
            value = struct.unpack_from("<H" if width == 2 else "<I", data, offset)[0]
        out[name] = value
    out["udp_flag_words"] = flagwords(out["udp_flags"], SERVER_UDP_FLAG_BITS)
    if len(data) > 40:
        out["trailing"] = len(data) - 40
    return out


def _d_serverdescres(r, ctx):
    if r.remaining() >= 8 and r.data[r.pos:r.pos + 2] == b"\xFF\xF0":
        out = {"form": "new", "challenge": "0x%08x" % r.u32("challenge")}
        count = r.u32("tag count")
        out["tags"] = decode_tags(r, count, SERVER_DESC_TAG_NAMES, True, "description tags")
        return out
    return {"form": "old", "name": r.string16("name"), "description": r.string16("description")}


def _d_reaskfileping(r, ctx):
    version = ctx.get("udp_version", 4)
    out = {"hash": r.hash16("file hash"), "udp_version": version}
    if version > 3:
        out["part_map"] = _part_map(r)
    if version > 2:
        out["complete_sources"] = r.u16("complete-source count")
    return out


def _d_reaskack(r, ctx):
    version = ctx.get("udp_version", 4)
    out = {"udp_version": version}
    if version > 3:
        out["file_status"] = _part_map(r, "file status")
    out["rank"] = r.u16("queue rank")
    return out


def _d_reaskcallbackudp(r, ctx):
    return dict({"buddy_id": r.hash16("buddy id")}, **_d_reaskfileping(r, ctx))


def _d_directcallbackreq(r, ctx):
    return {"tcp_port": r.u16("TCP port"), "user_hash": r.hash16("user hash"), "options": r.u8("connect options")}


ED2K_DECODERS = {
    0x01: _d_hello, 0x46: _d_sendingpart, 0x47: _d_requestparts, 0x48: _hash_only, 0x49: _hash_only,
    0x4A: _empty, 0x4B: _d_askedfilesanswer, 0x4C: _d_helloanswer, 0x4D: _d_changeid, 0x4E: _d_message,
    0x4F: _hash_only, 0x50: _d_filestatus, 0x51: _hash_only, 0x52: _d_hashsetanswer, 0x54: _hash_only,
    0x55: _empty, 0x56: _empty, 0x57: _empty, 0x58: _d_requestfilename, 0x59: _d_reqfilenameanswer,
    0x5B: _raw, 0x5C: _d_queuerank, 0x5D: _empty, 0x5E: _d_string, 0x5F: _d_dirsans, 0x60: _d_filesdirans,
    0x61: _empty,
}
EXT_DECODERS = {
    0x01: _d_info, 0x02: _d_info, 0x40: _d_compressedpart, 0x60: _d_queueranking, 0x61: _d_filedesc,
    0x81: _hash_only, 0x82: _d_answersources, 0x83: _d_requestsources2, 0x84: _d_answersources2,
    0x85: _d_publickey, 0x86: _d_signature, 0x87: _d_secidentstate, 0x90: _hash_only, 0x91: _d_previewanswer,
    0x92: _d_multipacket, 0x93: _d_multipacketanswer, 0x94: _raw, 0x95: _raw, 0x96: _raw, 0x97: _empty,
    0x98: _d_publicip, 0x99: _d_callback, 0x9A: _d_reaskcallback, 0x9B: _d_aichrequest, 0x9C: _d_aichanswer,
    0x9D: _d_aichfilehashans, 0x9E: _hash_only, 0x9F: _empty, 0xA0: _empty,
    0xA1: lambda r, c: _d_compressedpart(r, c, True), 0xA2: lambda r, c: _d_sendingpart(r, c, True),
    0xA3: lambda r, c: _d_requestparts(r, c, True), 0xA4: lambda r, c: _d_multipacket(r, c, True),
    0xA5: _d_captchareq, 0xA6: _d_u8, 0xA7: _d_fwcheck, 0xA8: _empty, 0xFE: _d_u8,
}
SERVER_OUT_DECODERS = {
    0x01: _d_login, 0x14: _empty, 0x15: _d_offerfiles, 0x16: _d_searchrequest, 0x19: _d_getsources,
    0x1C: _d_callbackrequest, 0x21: _empty, 0x23: _d_getsources,
}
SERVER_IN_DECODERS = {
    0x05: _raw, 0x32: _d_serverlist, 0x33: _d_searchresult, 0x34: _d_serverstatus, 0x35: _d_callbackrequested,
    0x36: _raw,
    0x38: _d_servermessage, 0x40: _d_idchange, 0x41: _d_serverident, 0x42: _d_foundsources,
    0x44: lambda r, c: _d_foundsources(r, c, True),
}
SERVER_UDP_OUT_DECODERS = {
    0x90: _d_globsearch3, 0x92: _d_searchrequest, 0x94: _d_globgetsources2, 0x96: _d_challenge,
    0x98: _d_searchrequest, 0x9A: _d_globgetsources, 0xA2: _d_challenge,
}
SERVER_UDP_IN_DECODERS = {
    0x97: _d_globservstatres, 0x99: _d_globsearchresult, 0x9B: _d_globfoundsources, 0xA3: _d_serverdescres,
}
CLIENT_UDP_DECODERS = {
    0x90: _d_reaskfileping, 0x91: _d_reaskack, 0x92: _empty, 0x93: _empty, 0x94: _d_reaskcallbackudp,
    0x95: _d_directcallbackreq, 0xFE: _d_u8,
}
CHANNELS = {  # channel: (opcodes, decoders, the one protocol byte or None)
    "to_server": (SERVER_OUT_OPCODES, SERVER_OUT_DECODERS, PROT_EDONKEY),
    "from_server": (SERVER_IN_OPCODES, SERVER_IN_DECODERS, PROT_EDONKEY),
    "udp_to_server": (SERVER_UDP_OUT_OPCODES, SERVER_UDP_OUT_DECODERS, PROT_EDONKEY),
    "udp_from_server": (SERVER_UDP_IN_OPCODES, SERVER_UDP_IN_DECODERS, PROT_EDONKEY),
    "client_udp": (CLIENT_UDP_OPCODES, CLIENT_UDP_DECODERS, PROT_EXTENDED),
}


def opcode_name(protocol, opcode, channel="client"):
    if channel in CHANNELS:
        table = CHANNELS[channel][0]
    else:
        table = ED2K_OPCODES if protocol == PROT_EDONKEY else EXT_OPCODES
    return table.get(opcode, "0x%02x" % opcode)


def decode_packet(protocol, opcode, payload, channel="client", ctx=None, limit=None, base=6):
    """A received packet as a dict: protocol, opcode, opcode_name, size, packed, fields. `channel` is
    'client' (peer connection), 'to_server' (what a client sends a server), 'from_server', or a datagram
    channel of decode_datagram. Packed packets are unpacked first (limit 50,000 on peer connections, 250,000
    on server ones). Raises WireError."""
    ctx = ctx or {}
    out = {"protocol": "0x%02x" % protocol, "protocol_name": PROTOCOL_NAMES.get(protocol, "unknown"),
           "opcode": "0x%02x" % opcode, "size": len(payload), "packed": False}
    if protocol == PROT_PACKED and channel in ("client", "to_server", "from_server"):
        lim = limit or (50_000 if channel == "client" else 250_000)
        protocol, payload = unpack(protocol, payload, lim)
        if channel != "client":
            protocol = PROT_EDONKEY
        out.update(packed=True, unpacked_size=len(payload), protocol_after_unpack="0x%02x" % protocol)
    if channel in CHANNELS:
        table = CHANNELS[channel][1]
        if protocol != CHANNELS[channel][2]:
            raise WireError("protocol byte 0x%02x on a %s channel (0x%02x only)" %
                            (protocol, channel.replace("_", " "), CHANNELS[channel][2]))
    elif protocol == PROT_EDONKEY:
        table = ED2K_DECODERS
    elif protocol == PROT_EXTENDED:
        table = EXT_DECODERS
    else:
        raise WireError("protocol byte 0x%02x is not one of a peer connection" % protocol)
    out["opcode_name"] = opcode_name(protocol, opcode, channel)
    decoder = table.get(opcode)
    r = Reader(payload, base, ("packet" if base == 6 else "datagram") if not out["packed"] else "unpacked payload")
    if decoder is None:
        out["unknown"] = True
        out["fields"] = {"raw": payload.hex()}
        return out
    try:
        out["fields"] = decoder(r, ctx)
    except WireError as e:
        raise WireError("%s: %s" % (out["opcode_name"], e))
    if r.remaining():
        raise WireError("%s: %d bytes after the last field at %s" % (out["opcode_name"], r.remaining(), r.at()))
    return out


def decode_datagram(data, channel, ctx=None):
    """One UDP datagram (protocol byte, opcode, payload) of channel 'udp_to_server', 'udp_from_server' or
    'client_udp'. Raises WireError."""
    if len(data) < 2:
        raise WireError("datagram of %d bytes: protocol byte and opcode need 2" % len(data))
    return decode_packet(data[0], data[1], data[2:], channel, ctx, base=2)


def datagram(protocol, opcode, payload=b""):
    return bytes([protocol, opcode]) + bytes(payload)


def jsonable(obj):
    """Bytes in decoded packets become hex (long data only its length and first bytes)."""
    if isinstance(obj, dict):
        return {k: jsonable(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [jsonable(v) for v in obj]
    if isinstance(obj, (bytes, bytearray)):
        return obj.hex() if len(obj) <= 64 else {"length": len(obj), "head": bytes(obj[:32]).hex()}
    if isinstance(obj, float):
        return obj if obj == obj and obj not in (float("inf"), float("-inf")) else repr(obj)
    return obj


def dumps(obj):
    return json.dumps(jsonable(obj), sort_keys=False)


# ---------------------------------------------------------------------------------------------------------
# Helpers of the command-line peers.

def marked_random_hash():
    """A random user hash with the marks of a code-0 client (byte 5 = 14, byte 14 = 111)."""
    h = bytearray(os.urandom(16))
    h[5], h[14] = 14, 111
    return bytes(h)


def port_user_hash(port):
    """The default user hash of a test peer announcing this TCP port: the same port always gives the same hash,
    so repeated runs from one address never look like a peer whose hash changed (which gets banned)."""
    h = bytearray(md4(b"hpy test peer %d" % port).digest())
    h[5], h[14] = 14, 111
    return bytes(h)


def parse_int(text):
    return int(text, 0)


def option_overrides(items):
    """The FIELD=N strings of --opt as a dict for default_hello_options; an unknown field raises ValueError."""
    misc1, misc2 = default_hello_options()
    out = {}
    for item in items:
        key, _, value = item.partition("=")
        if key not in misc1 and key not in misc2:
            raise ValueError("no option field %r; fields: %s" % (key, ", ".join(list(misc1) + list(misc2))))
        out[key] = int(value, 0)
    return out


def parse_addr(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise ValueError("expected HOST:PORT, got %r" % text)
    return host, int(port)


def write_port_file(path, port):
    """Written whole and renamed, so a reader never sees half a number."""
    with open(path + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(path + ".tmp", path)


class JsonLog:
    """JSON lines with the seconds since start; safe from several threads; without a path it only counts."""

    def __init__(self, path):
        self.f = open(path, "a", buffering=1) if path else None
        self.lock = threading.Lock()
        self.start = time.monotonic()

    def write(self, **entry):
        entry = dict({"t": round(time.monotonic() - self.start, 3)}, **entry)
        line = dumps(entry)
        with self.lock:
            if self.f:
                self.f.write(line + "\n")


class TcpService:
    """A listener on loopback that runs handler(sock, peer, number) on a thread per connection, until
    `lifetime` seconds pass, `max_connections` handlers have returned, or stop() (also on SIGTERM/SIGINT)."""

    def __init__(self, bind, port, lifetime, max_connections=0):
        self.stopping = threading.Event()
        self.lifetime = lifetime
        self.max_connections = max_connections
        self.ended = 0
        self.lock = threading.Lock()
        self.listeners = []
        self.listener = self.add_listener(bind, port)
        self.port = self.listener.getsockname()[1]

    def add_listener(self, bind, port):
        """Another listening socket served by the same loop and handlers; returns it."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind((bind, port))
        except OSError:
            listener.close()
            raise
        listener.listen(8)
        self.listeners.append(listener)
        return listener

    def stop(self, *_):
        self.stopping.set()

    def _run(self, handler, sock, peer, number):
        try:
            handler(sock, peer, number)
        finally:
            with self.lock:
                self.ended += 1
                if self.max_connections and self.ended >= self.max_connections:
                    self.stopping.set()

    def serve(self, handler):
        """Returns the number of connections accepted."""
        signal.signal(signal.SIGTERM, self.stop)
        signal.signal(signal.SIGINT, self.stop)
        deadline = time.monotonic() + self.lifetime
        threads = []
        while not self.stopping.is_set() and time.monotonic() < deadline:
            ready, _, _ = select.select(self.listeners, [], [], 0.2)
            for listener in ready:
                try:
                    sock, peer = listener.accept()
                except OSError:
                    continue
                sock.settimeout(None)
                t = threading.Thread(target=self._run, args=(handler, sock, peer, len(threads) + 1), daemon=True)
                threads.append(t)
                t.start()
        self.stopping.set()
        for t in threads:
            t.join(2)
        for listener in self.listeners:
            listener.close()
        return len(threads)
