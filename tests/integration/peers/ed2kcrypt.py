"""Protocol obfuscation for test peers: RC4, the stream handshake towards servers and between clients, and
obfuscated datagrams (client eD2k kind and server kind). Pure Python, written from the wire tables.

Stream (TCP) handshake with a server: the client sends a marker byte, A = 2^a mod p (96 bytes, big-endian) and
up to 15 plain padding bytes; the server answers B (96 bytes) and, encrypted, the magic value, methods
supported, method preferred, padding length and padding; the client's final message (magic, method selected,
padding length, padding) goes out encrypted together with its first packet. Keys: MD5(S || 0x22) for the
client's sending direction and MD5(S || 0xCB) for the server's, S = B^a mod p as 96 bytes; the first 1024 RC4
bytes are discarded.

Datagrams: marker, 16-bit random key part in clear, then RC4 (no discard) over magic, padding length, padding
and the datagram. Client eD2k key: MD5(receiver user hash || sender IP || 0x5B || key part); server key:
MD5(UDP key || 0x6B (to the server) or 0xA5 (from it) || key part). Kad datagrams carry the receiver and the
sender verify key (uint32 each, encrypted) before the datagram; their key is MD5(receiver's Kad ID in the
identifier's wire form || key part) or MD5(receiver verify key || key part).
"""

import hashlib
import os
import socket
import struct

STREAM_MAGIC = 0x835E6FC4
KEY_INITIATOR = 0x22
KEY_RECEIVER = 0xCB
DH_GENERATOR = 2
DH_PRIME = int(
    "F2BF52C55F587ADD5371A936E886EB3C6217A33EC34CB40DC73A41A643AFFCE7"
    "21FC286366535BDBCE259F2286DA4A91B207CBAA5255D4F61CCEAED45AD5E074"
    "7DF7781828105F340F762387F88B289142FB42688F05150F548B5F436AF70DF3", 16)
DH_BYTES = 96

CLIENT_UDP_MAGIC = 0x395F2EC1
SERVER_UDP_MAGIC = 0x13EF24D5
KIND_CLIENT_ED2K = 0x5B
KIND_TO_SERVER = 0x6B
KIND_FROM_SERVER = 0xA5
PLAIN_STREAM_BYTES = (0xC5, 0xD4, 0xE3)
PLAIN_CLIENT_UDP_BYTES = (0xA3, 0xB2, 0xC5, 0xD4, 0xE4, 0xE5)


class HandshakeError(Exception):
    """The other side's handshake bytes are wrong; the text names the step."""


class HandshakeClosed(HandshakeError):
    """The other side closed during the handshake."""


class RC4:
    def __init__(self, key, discard=1024):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0
        if discard:
            self.crypt(bytes(discard))

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(data)
        for n in range(len(out)):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[n] ^= s[(s[i] + s[j]) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)


def md5(data):
    return hashlib.md5(bytes(data)).digest()


def marker_byte(rejected, low_bits=None):
    """A random marker that is no plain protocol byte (128 draws, then 0x01); `low_bits` forces bit 0."""
    for _ in range(128):
        b = os.urandom(1)[0]
        if low_bits is not None:
            b |= low_bits
        if b not in rejected:
            return b
    return 0x01


# ---------------------------------------------------------------------------------------------------------
# Streams.

def _recv_exact(sock, n, what):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise HandshakeClosed("%s: peer closed after %d of %d bytes" % (what, len(data), n))
        data += chunk
    return data


def _int_bytes(value):
    return value.to_bytes(DH_BYTES, "big")


def server_keys(shared):
    """(client send key, server send key) from the shared Diffie-Hellman value."""
    s = _int_bytes(shared)
    return RC4(md5(s + bytes([KEY_INITIATOR]))), RC4(md5(s + bytes([KEY_RECEIVER])))


class CryptSocket:
    """A connected socket whose bytes go through RC4 both ways; `pending` is sent before the first data
    (the client's final handshake message). Offers what PacketStream and the peers use of a socket."""

    def __init__(self, sock, send_key, recv_key, pending=b"", received=b""):
        self.sock = sock
        self.send_key = send_key
        self.recv_key = recv_key
        self.pending = pending
        self.early = recv_key.crypt(received) if received else b""

    def recv(self, n):
        if self.early:
            data, self.early = self.early[:n], self.early[n:]
            return data
        data = self.sock.recv(n)
        return self.recv_key.crypt(data) if data else data

    def sendall(self, data):
        out, self.pending = self.pending + self.send_key.crypt(data), b""
        self.sock.sendall(out)

    def __getattr__(self, name):
        return getattr(self.sock, name)


class PrefixSocket:
    """A socket whose first received bytes were already read."""

    def __init__(self, sock, prefix):
        self.sock = sock
        self.prefix = prefix

    def recv(self, n):
        if self.prefix:
            data, self.prefix = self.prefix[:n], self.prefix[n:]
            return data
        return self.sock.recv(n)

    def __getattr__(self, name):
        return getattr(self.sock, name)


def server_accept(sock, first=b"", padding=None, magic=STREAM_MAGIC, log=None):
    """Server side of the server handshake, after the client's marker byte (`first`, read by the caller
    to tell plain from obfuscated). Returns a CryptSocket and a dict of what was seen. `padding` is the
    length of our padding (random below 16 by default); `magic` may be set wrong for tests."""
    if not first:
        first = _recv_exact(sock, 1, "marker")
    seen = {"marker": first[0]}
    a_pub = int.from_bytes(_recv_exact(sock, DH_BYTES, "client DH value"), "big")
    pad = _recv_exact(sock, 1, "client padding length")[0]
    seen["client_padding"] = pad
    _recv_exact(sock, pad, "client padding")
    if not 1 < a_pub < DH_PRIME - 1:
        raise HandshakeError("client DH value out of range")
    b = int.from_bytes(os.urandom(16), "big") | 1
    client_send, server_send = server_keys(pow(a_pub, b, DH_PRIME))
    n = os.urandom(1)[0] % 16 if padding is None else padding
    body = struct.pack("<IBBB", magic, 0, 0, n) + os.urandom(n)
    sock.sendall(_int_bytes(pow(DH_GENERATOR, b, DH_PRIME)) + server_send.crypt(body))
    head = client_send.crypt(_recv_exact(sock, 6, "client final message"))
    got_magic, method, pad2 = struct.unpack("<IBB", head)
    seen.update(final_magic="0x%08x" % got_magic, method_selected=method, final_padding=pad2)
    if got_magic != STREAM_MAGIC:
        raise HandshakeError("client final message: magic 0x%08x, not 0x%08x" % (got_magic, STREAM_MAGIC))
    if method != 0:
        raise HandshakeError("client final message: method %d, not 0" % method)
    client_send.crypt(_recv_exact(sock, pad2, "client final padding"))
    return CryptSocket(sock, server_send, client_send), seen


def server_connect(sock, padding=None):
    """Client side of the server handshake. Returns a CryptSocket whose first send carries the final
    message, and a dict of what the server sent."""
    a = int.from_bytes(os.urandom(16), "big")
    n = os.urandom(1)[0] % 16 if padding is None else padding
    sock.sendall(bytes([marker_byte(PLAIN_STREAM_BYTES)]) + _int_bytes(pow(DH_GENERATOR, a, DH_PRIME)) +
                 bytes([n]) + os.urandom(n))
    b_pub = int.from_bytes(_recv_exact(sock, DH_BYTES, "server DH value"), "big")
    client_send, server_send = server_keys(pow(b_pub, a, DH_PRIME))
    magic, supported, preferred, pad = struct.unpack("<IBBB", server_send.crypt(_recv_exact(sock, 7, "server reply")))
    if magic != STREAM_MAGIC:
        raise HandshakeError("server reply: magic 0x%08x, not 0x%08x" % (magic, STREAM_MAGIC))
    server_send.crypt(_recv_exact(sock, pad, "server padding"))
    m = os.urandom(1)[0] % 16
    final = client_send.crypt(struct.pack("<IBB", STREAM_MAGIC, 0, m) + os.urandom(m))
    seen = {"methods_supported": supported, "method_preferred": preferred, "server_padding": pad}
    return CryptSocket(sock, client_send, server_send, pending=final), seen


def client_keys(receiver_hash, key_part):
    """(initiator send key, receiver send key) of a connection between clients."""
    def key(kind):
        return RC4(md5(bytes(receiver_hash) + bytes([kind]) + key_part))
    return key(KEY_INITIATOR), key(KEY_RECEIVER)


def client_connect(sock, receiver_hash, padding=None, magic=STREAM_MAGIC):
    """Initiator side of the handshake between clients, keyed by the receiver's user hash. Waits for the
    receiver's answer (no payload may go before it) and returns a CryptSocket and a dict of what came."""
    key_part = os.urandom(4)
    send_key, recv_key = client_keys(receiver_hash, key_part)
    n = os.urandom(1)[0] % 16 if padding is None else padding
    sock.sendall(bytes([marker_byte(PLAIN_STREAM_BYTES)]) + key_part +
                 send_key.crypt(struct.pack("<IBBB", magic, 0, 0, n) + os.urandom(n)))
    got_magic, method, pad = struct.unpack("<IBB", recv_key.crypt(_recv_exact(sock, 6, "receiver answer")))
    if got_magic != STREAM_MAGIC:
        raise HandshakeError("receiver answer: magic 0x%08x, not 0x%08x" % (got_magic, STREAM_MAGIC))
    if method != 0:
        raise HandshakeError("receiver answer: method %d, not 0" % method)
    recv_key.crypt(_recv_exact(sock, pad, "receiver padding"))
    return CryptSocket(sock, send_key, recv_key), {"method_selected": method, "padding": pad}


def client_accept(sock, own_hash, first=b"", padding=None):
    """Receiver side of the handshake between clients, after the marker byte (`first`)."""
    if not first:
        first = _recv_exact(sock, 1, "marker")
    key_part = _recv_exact(sock, 4, "random key part")
    initiator_key, receiver_key = client_keys(own_hash, key_part)
    got_magic, supported, preferred, pad = struct.unpack("<IBBB", initiator_key.crypt(_recv_exact(sock, 7,
                                                                                                   "handshake")))
    if got_magic != STREAM_MAGIC:
        raise HandshakeError("initiator handshake: magic 0x%08x, not 0x%08x (keyed by our user hash)" %
                             (got_magic, STREAM_MAGIC))
    initiator_key.crypt(_recv_exact(sock, pad, "initiator padding"))
    n = os.urandom(1)[0] % 16 if padding is None else padding
    sock.sendall(receiver_key.crypt(struct.pack("<IBB", STREAM_MAGIC, 0, n) + os.urandom(n)))
    seen = {"marker": first[0], "methods_supported": supported, "method_preferred": preferred, "padding": pad}
    return CryptSocket(sock, receiver_key, initiator_key), seen


# ---------------------------------------------------------------------------------------------------------
# Datagrams.

def _ip_bytes(ip_text):
    return socket.inet_aton(ip_text)


def client_key(receiver_hash, sender_ip, key_part):
    return RC4(md5(bytes(receiver_hash) + _ip_bytes(sender_ip) + bytes([KIND_CLIENT_ED2K]) +
                   struct.pack("<H", key_part)), 0)


def server_key(udp_key, kind, key_part):
    return RC4(md5(struct.pack("<I", udp_key & 0xFFFFFFFF) + bytes([kind]) + struct.pack("<H", key_part)), 0)


def _obfuscate(datagram, marker, key_part, rc4, magic, padding=b""):
    return (bytes([marker]) + struct.pack("<H", key_part) +
            rc4.crypt(struct.pack("<IB", magic, len(padding)) + padding + bytes(datagram)))


def obfuscate_client(datagram, receiver_hash, sender_ip, key_part=None, padding=b""):
    """An eD2k client datagram obfuscated for the receiver; `sender_ip` is the sender's public address."""
    key_part = int.from_bytes(os.urandom(2), "little") if key_part is None else key_part
    marker = marker_byte(PLAIN_CLIENT_UDP_BYTES, 0x01)
    return _obfuscate(datagram, marker, key_part, client_key(receiver_hash, sender_ip, key_part),
                      CLIENT_UDP_MAGIC, padding)


def deobfuscate_client(data, own_hash, sender_ip):
    """(datagram, True) when `data` is an eD2k client datagram obfuscated for `own_hash` by `sender_ip`;
    (data, False) for a plain one; raises HandshakeError when it is neither."""
    if len(data) <= 8 or data[0] in PLAIN_CLIENT_UDP_BYTES:
        return bytes(data), False
    rc4 = client_key(own_hash, sender_ip, struct.unpack_from("<H", data, 1)[0])
    magic = struct.unpack("<I", rc4.crypt(data[3:7]))[0]
    if magic != CLIENT_UDP_MAGIC:
        raise HandshakeError("obfuscated client datagram: magic 0x%08x after decryption, not 0x%08x" %
                             (magic, CLIENT_UDP_MAGIC))
    pad = rc4.crypt(data[7:8])[0]
    if len(data) - 8 <= pad:
        raise HandshakeError("obfuscated client datagram: padding %d, %d bytes left" % (pad, len(data) - 8))
    rc4.crypt(data[8:8 + pad])
    return rc4.crypt(data[8 + pad:]), True


def kad_key(key_material, key_part):
    """Kad datagrams: MD5(receiver's Kad ID, 16 bytes in the identifier's wire form || key part) or
    MD5(receiver verify key as uint32 || key part)."""
    if isinstance(key_material, int):
        key_material = struct.pack("<I", key_material & 0xFFFFFFFF)
    return RC4(md5(bytes(key_material) + struct.pack("<H", key_part)), 0)


def obfuscate_kad(datagram, receiver_id=None, receiver_key=0, sender_key=0, key_part=None, padding=b""):
    """A Kad datagram obfuscated with the receiver's Kad ID (wire form) or, without one, its verify key; the
    marker has bit 0 clear and bit 1 set for the verify-key kind."""
    key_part = int.from_bytes(os.urandom(2), "little") if key_part is None else key_part
    by_id = receiver_id is not None and any(receiver_id)
    if not by_id and not receiver_key:
        raise ValueError("a Kad datagram needs the receiver's Kad ID or verify key to be obfuscated")
    marker = 0x01
    for _ in range(128):
        b = (os.urandom(1)[0] & 0xFC) | (0 if by_id else 2)
        if b not in PLAIN_CLIENT_UDP_BYTES:
            marker = b
            break
    rc4 = kad_key(receiver_id if by_id else receiver_key, key_part)
    return (bytes([marker]) + struct.pack("<H", key_part) +
            rc4.crypt(struct.pack("<IB", CLIENT_UDP_MAGIC, len(padding)) + padding +
                      struct.pack("<II", receiver_key, sender_key) + bytes(datagram)))


def deobfuscate_kad(data, own_id=None, own_verify_key=0):
    """(datagram, {"kind": "node id"|"verify key", "receiver_key", "sender_key"}) for a Kad datagram obfuscated
    for our Kad ID (wire form) or our verify key; (data, None) for a plain one; raises HandshakeError when
    neither key opens it or it is too short."""
    if len(data) <= 8 or data[0] in PLAIN_CLIENT_UDP_BYTES:
        return bytes(data), None
    key_part = struct.unpack_from("<H", data, 1)[0]
    for kind, material in (("node id", own_id), ("verify key", own_verify_key)):
        if not material:
            continue
        rc4 = kad_key(material, key_part)
        if struct.unpack("<I", rc4.crypt(data[3:7]))[0] != CLIENT_UDP_MAGIC:
            continue
        pad = rc4.crypt(data[7:8])[0]
        if len(data) - 8 <= pad:
            raise HandshakeError("obfuscated Kad datagram: padding %d, %d bytes left" % (pad, len(data) - 8))
        rc4.crypt(data[8:8 + pad])
        rest = data[8 + pad:]
        if len(rest) < 9:
            raise HandshakeError("obfuscated Kad datagram: %d bytes after the padding, the verify keys missing"
                                 % len(rest))
        receiver_key, sender_key = struct.unpack("<II", rc4.crypt(rest[:8]))
        return rc4.crypt(rest[8:]), {"kind": kind, "marker": "0x%02x" % data[0], "receiver_key": receiver_key,
                                     "sender_key": sender_key}
    raise HandshakeError("datagram of %d bytes starting 0x%02x: neither a plain Kad datagram nor one obfuscated "
                         "for our Kad ID or verify key" % (len(data), data[0]))


def obfuscate_server(datagram, udp_key, kind=KIND_FROM_SERVER, key_part=None, padding=b""):
    key_part = int.from_bytes(os.urandom(2), "little") if key_part is None else key_part
    marker = marker_byte((0xE3,))
    return _obfuscate(datagram, marker, key_part, server_key(udp_key, kind, key_part), SERVER_UDP_MAGIC, padding)


def deobfuscate_server(data, udp_key, kind=KIND_TO_SERVER):
    """(datagram, True) for a server datagram obfuscated with `udp_key` in direction `kind`, (data, False) for a
    plain one (first byte 0xE3 or too short); raises HandshakeError when the magic does not match."""
    if len(data) <= 8 or data[0] == 0xE3:
        return bytes(data), False
    rc4 = server_key(udp_key, kind, struct.unpack_from("<H", data, 1)[0])
    magic = struct.unpack("<I", rc4.crypt(data[3:7]))[0]
    if magic != SERVER_UDP_MAGIC:
        raise HandshakeError("obfuscated server datagram: magic 0x%08x after decryption, not 0x%08x" %
                             (magic, SERVER_UDP_MAGIC))
    pad = rc4.crypt(data[7:8])[0] & 0x0F
    if len(data) - 8 <= pad:
        raise HandshakeError("obfuscated server datagram: padding %d, %d bytes left" % (pad, len(data) - 8))
    rc4.crypt(data[8:8 + pad])
    return rc4.crypt(data[8 + pad:]), True
