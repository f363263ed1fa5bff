#!/usr/bin/env python3
"""Reference peer for the obfuscated stream handshakes and datagrams, used by the tests as an outside oracle.

Reads one JSON request on standard input and writes one JSON answer; all byte strings are hex. Every request is
computed from scratch: a stream side is given everything the other side wrote so far and replays the keystream.
"""
import hashlib
import json
import struct
import sys

STREAM_MAGIC = 0x835E6FC4
SEND_BYTE = 0x22  # the initiator's sending direction
RECV_BYTE = 0xCB  # the receiver's sending direction
PRIME = int(
    "F2BF52C55F587ADD5371A936E886EB3C6217A33EC34CB40DC73A41A643AFFCE7"
    "21FC286366535BDBCE259F2286DA4A91B207CBAA5255D4F61CCEAED45AD5E074"
    "7DF7781828105F340F762387F88B289142FB42688F05150F548B5F436AF70DF3",
    16,
)
PLAIN_STREAM_BYTES = (0xC5, 0xD4, 0xE3)
CLIENT_DATAGRAM_MAGIC = 0x395F2EC1
SERVER_DATAGRAM_MAGIC = 0x13EF24D5
PLAIN_CLIENT_DATAGRAM_BYTES = (0xA3, 0xB2, 0xC5, 0xD4, 0xE4, 0xE5)


class RC4:
    def __init__(self, key, discard):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0
        self.crypt(bytes(discard))

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray()
        for b in data:
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out.append(b ^ s[(s[i] + s[j]) & 0xFF])
        self.i, self.j = i, j
        return bytes(out)


def stream_key(material):
    return RC4(hashlib.md5(material).digest(), 1024)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated")
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def rest(self):
        part = self.data[self.pos:]
        self.pos = len(self.data)
        return part


def u32(b):
    return struct.unpack("<I", b)[0]


def stream_receiver(req):
    """We receive: parse the initiator's bytes with our user hash, answer with our padding and payload."""
    user_hash = bytes.fromhex(req["userHash"])
    r = Reader(bytes.fromhex(req["fromInitiator"]))
    out = {}
    out["marker"] = r.take(1)[0]
    key_part = r.take(4)
    out["keyPart"] = u32(key_part)
    recv = stream_key(user_hash + bytes([SEND_BYTE]) + key_part)
    send = stream_key(user_hash + bytes([RECV_BYTE]) + key_part)
    out["magicOk"] = u32(recv.crypt(r.take(4))) == STREAM_MAGIC
    supported, preferred, padding_length = recv.crypt(r.take(3))
    out["methodsSupported"], out["methodPreferred"], out["paddingLength"] = supported, preferred, padding_length
    recv.crypt(r.take(padding_length))
    out["payload"] = recv.crypt(r.rest()).hex()
    padding = bytes.fromhex(req.get("replyPadding", ""))
    magic = req.get("magic", STREAM_MAGIC)
    reply = struct.pack("<IBB", magic, req.get("methodSelected", 0), len(padding)) + padding
    out["reply"] = (send.crypt(reply) + send.crypt(bytes.fromhex(req.get("replyPayload", "")))).hex()
    return out


def stream_initiator(req):
    """We initiate towards a receiver with the given user hash; parse what the receiver sent so far."""
    user_hash = bytes.fromhex(req["userHash"])
    key_part = struct.pack("<I", req["keyPart"])
    send = stream_key(user_hash + bytes([SEND_BYTE]) + key_part)
    recv = stream_key(user_hash + bytes([RECV_BYTE]) + key_part)
    padding = bytes.fromhex(req.get("padding", ""))
    magic = req.get("magic", STREAM_MAGIC)
    hello = bytes([req["marker"]]) + key_part + send.crypt(struct.pack("<IBBB", magic, 0, 0, len(padding)) + padding)
    out = {"hello": hello.hex(), "payload": send.crypt(bytes.fromhex(req.get("payload", ""))).hex()}
    data = bytes.fromhex(req.get("fromReceiver", ""))
    if data:
        r = Reader(data)
        try:
            out["magicOk"] = u32(recv.crypt(r.take(4))) == STREAM_MAGIC
            out["methodSelected"], out["paddingLength"] = recv.crypt(r.take(2))
            recv.crypt(r.take(out["paddingLength"]))
            out["receivedPayload"] = recv.crypt(r.rest()).hex()
            out["complete"] = True
        except ValueError:
            out["complete"] = False  # the answer is not all there yet
    return out


def dh_bytes(value):
    return value.to_bytes(96, "big")


def stream_server(req):
    """We are the server: parse the client's bytes, answer with B and our encrypted part, read the final message."""
    r = Reader(bytes.fromhex(req["fromClient"]))
    out = {"marker": r.take(1)[0]}
    a_value = int.from_bytes(r.take(96), "big")
    out["A"] = dh_bytes(a_value).hex()
    if "a" in req:
        out["expectedA"] = dh_bytes(pow(2, int(req["a"], 16), PRIME)).hex()
    padding_length = r.take(1)[0]
    out["clientPaddingLength"] = padding_length
    r.take(padding_length)
    if "b" in req:
        b = int(req["b"], 16)
    else:
        # Look for an exponent whose shared value starts with a zero byte.
        b = 3
        while pow(a_value, b, PRIME) >= 1 << 760:
            b += 1
    out["b"] = format(b, "x")
    b_value = pow(2, b, PRIME)
    shared = dh_bytes(pow(a_value, b, PRIME))
    out["B"] = dh_bytes(b_value).hex()
    out["S"] = shared.hex()
    # The client's send key is our receive key and the reverse.
    recv = RC4(hashlib.md5(shared + bytes([SEND_BYTE])).digest(), 1024)
    send = RC4(hashlib.md5(shared + bytes([RECV_BYTE])).digest(), 1024)
    padding = bytes.fromhex(req.get("padding", ""))
    part = struct.pack("<IBBB", req.get("magic", STREAM_MAGIC), 0, 0, len(padding)) + padding
    out["reply"] = (dh_bytes(b_value) + send.crypt(part) + send.crypt(bytes.fromhex(req.get("payload", "")))).hex()
    if r.pos < len(r.data):
        out["magicOk"] = u32(recv.crypt(r.take(4))) == STREAM_MAGIC
        out["methodSelected"], out["paddingLength"] = recv.crypt(r.take(2))
        recv.crypt(r.take(out["paddingLength"]))
        out["receivedPayload"] = recv.crypt(r.rest()).hex()
    return out


def find_exponent(req):
    """A 128-bit exponent a (little number is fine) with 2^a mod p below 2^760: A's first byte is zero."""
    a = int(req.get("start", "1000"), 16)
    while pow(2, a, PRIME) >= 1 << 760:
        a += 1
    return {"exponent": a.to_bytes(16, "big").hex(), "A": dh_bytes(pow(2, a, PRIME)).hex()}


def datagram_key(req):
    kind = req["kind"]
    key_part = struct.pack("<H", req["keyPart"])
    if kind == "ed2k":
        material = bytes.fromhex(req["userHash"]) + bytes.fromhex(req["senderIP"]) + b"\x5b" + key_part
    elif kind == "kadId":
        material = bytes.fromhex(req["kadId"]) + key_part
    elif kind == "kadVerify":
        material = struct.pack("<I", req["verifyKey"]) + key_part
    elif kind == "toServer":
        material = struct.pack("<I", req["serverKey"]) + b"\x6b" + key_part
    elif kind == "fromServer":
        material = struct.pack("<I", req["serverKey"]) + b"\xa5" + key_part
    else:
        raise ValueError(kind)
    return RC4(hashlib.md5(material).digest(), 0)


def datagram_make(req):
    rc4 = datagram_key(req)
    server = req["kind"] in ("toServer", "fromServer")
    padding = bytes.fromhex(req.get("padding", ""))
    padding_byte = req.get("paddingByte", len(padding))
    magic = req.get("magic", SERVER_DATAGRAM_MAGIC if server else CLIENT_DATAGRAM_MAGIC)
    body = struct.pack("<IB", magic, padding_byte) + padding
    if req["kind"].startswith("kad"):
        body += struct.pack("<II", req["receiverVerifyKey"], req["senderVerifyKey"])
    body += bytes.fromhex(req.get("payload", ""))
    return {"datagram": (bytes([req["marker"]]) + struct.pack("<H", req["keyPart"]) + rc4.crypt(body)).hex()}


def datagram_open(req):
    data = bytes.fromhex(req["datagram"])
    r = Reader(data)
    out = {"marker": r.take(1)[0]}
    req = dict(req, keyPart=struct.unpack("<H", r.take(2))[0])
    out["keyPart"] = req["keyPart"]
    rc4 = datagram_key(req)
    server = req["kind"] in ("toServer", "fromServer")
    out["magic"] = u32(rc4.crypt(r.take(4)))
    padding_length = rc4.crypt(r.take(1))[0]
    if server:
        padding_length &= 0x0F
    out["paddingLength"] = padding_length
    rc4.crypt(r.take(padding_length))
    if req["kind"].startswith("kad"):
        out["receiverVerifyKey"], out["senderVerifyKey"] = struct.unpack("<II", rc4.crypt(r.take(8)))
    out["payload"] = rc4.crypt(r.rest()).hex()
    return out


def serve_as_server(req):
    """A server on loopback: one obfuscated connection, whose first payload of `payloadLength` bytes is echoed."""
    import socket

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(20)

    def read(n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                raise ValueError("connection closed")
            data += part
        return data

    out = {"marker": read(1)[0]}
    a_value = int.from_bytes(read(96), "big")
    read(read(1)[0])
    b = int(req.get("b", "123456789abcdef"), 16)
    shared = dh_bytes(pow(a_value, b, PRIME))
    recv = RC4(hashlib.md5(shared + bytes([SEND_BYTE])).digest(), 1024)
    send = RC4(hashlib.md5(shared + bytes([RECV_BYTE])).digest(), 1024)
    conn.sendall(dh_bytes(pow(2, b, PRIME)) + send.crypt(struct.pack("<IBBB", STREAM_MAGIC, 0, 0, 2) + b"\x01\x02"))
    out["magicOk"] = u32(recv.crypt(read(4))) == STREAM_MAGIC
    out["methodSelected"], padding_length = recv.crypt(read(2))
    recv.crypt(read(padding_length))
    payload = recv.crypt(read(req["payloadLength"]))
    out["payload"] = payload.hex()
    conn.sendall(send.crypt(payload))
    conn.close()
    return out


COMMANDS = {
    "stream-receiver": stream_receiver,
    "stream-initiator": stream_initiator,
    "stream-server": stream_server,
    "find-exponent": find_exponent,
    "datagram-make": datagram_make,
    "datagram-open": datagram_open,
    "serve-as-server": serve_as_server,
}

if __name__ == "__main__":
    request = json.load(sys.stdin)
    json.dump(COMMANDS[request["command"]](request), sys.stdout)
