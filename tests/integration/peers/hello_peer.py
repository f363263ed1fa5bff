#!/usr/bin/env python3
"""Greets one eD2k peer, or waits for one, and reports the exchanged hellos as one JSON object.

  hello_peer.py --connect HOST:PORT [options]   send OP_HELLO, read OP_HELLOANSWER
  hello_peer.py --listen PORT [options]         read one peer's OP_HELLO, answer OP_HELLOANSWER

--obfuscate-for HASH obfuscates the connection (the handshake between clients, keyed by the receiver's user
hash); --accept-obfuscated lets the listener take such a connection, keyed by its own user hash.

Exit codes: 0 a well-formed exchange, 1 usage or connection error, 2 something received was malformed (the
message on stderr names the byte and the field), 3 the peer closed without answering, 4 nothing came in time.
"""

import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ed2kcrypt as c  # noqa: E402
import ed2kwire as w  # noqa: E402

TAG_TYPES = {
    "uint8": w.TAG_UINT8, "uint16": w.TAG_UINT16, "uint32": w.TAG_UINT32, "uint64": w.TAG_UINT64,
    "string": w.TAG_STRING, "hash": w.TAG_HASH16, "blob": w.TAG_BLOB, "float": w.TAG_FLOAT32, "bool": w.TAG_BOOL,
}


parse_int = w.parse_int


def parse_addr(text):
    try:
        return w.parse_addr(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e))


def parse_tag(text):
    """NAME=TYPE:VALUE; NAME is a number (an id, e.g. 0x99) or a text name; TYPE as in TAG_TYPES or raw<N>
    for any type byte (value then hex bytes written as they are)."""
    name, _, rest = text.partition("=")
    type_name, _, value = rest.partition(":")
    try:
        name = int(name, 0)
    except ValueError:
        pass
    if type_name.startswith("raw"):
        return ("raw", name, int(type_name[3:], 0), bytes.fromhex(value))
    if type_name not in TAG_TYPES:
        raise argparse.ArgumentTypeError("tag type %r is not one of %s or rawN" % (type_name, sorted(TAG_TYPES)))
    t = TAG_TYPES[type_name]
    if t in w.INTEGER_TAG_TYPES or t == w.TAG_BOOL:
        v = int(value, 0)
    elif t == w.TAG_FLOAT32:
        v = float(value)
    elif t in (w.TAG_HASH16, w.TAG_BLOB):
        v = bytes.fromhex(value)
    else:
        v = value
    return ("tag", name, t, v)


def parse_packet(text):
    proto, opcode, payload = text.split(":", 2)
    return int(proto, 0), int(opcode, 0), bytes.fromhex(payload)


def build_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = p.add_mutually_exclusive_group(required=True)
    mode.add_argument("--connect", type=parse_addr, metavar="HOST:PORT", help="greet a listening peer")
    mode.add_argument("--listen", type=int, metavar="PORT", help="wait for one peer's hello (0: any port)")
    p.add_argument("--bind", default="127.0.0.1", help="listen address (default 127.0.0.1)")
    p.add_argument("--port-file", help="listen mode: write the bound port to this file once listening")
    p.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the connection/answer")
    p.add_argument("--obfuscate-for", type=w.to_hash, metavar="USERHASH",
                   help="connect mode: obfuscate the connection for this receiver's user hash")
    p.add_argument("--accept-obfuscated", action="store_true",
                   help="listen mode: a first byte that is no protocol byte starts the obfuscation handshake, keyed "
                        "by our user hash")
    p.add_argument("--linger", type=float, default=1.0,
                   help="seconds to keep reading after the exchange; later packets are reported too")
    g = p.add_argument_group("hello contents")
    g.add_argument("--user-hash", help="32 hex digits (default: one derived from --port, marked as a code-0 "
                                       "client; a new identity needs a new --port or hash)")
    g.add_argument("--client-id", type=parse_int, default=0, help="client id field (default 0)")
    g.add_argument("--port", type=parse_int, help="TCP port field (default: the listen port, or 4662)")
    g.add_argument("--name", default="hpy", help="name tag (default hpy)")
    g.add_argument("--no-name", action="store_true", help="leave the name tag out")
    g.add_argument("--version", type=parse_int, default=w.HELLO_VERSION, help="version tag (default 60)")
    g.add_argument("--no-version", action="store_true", help="leave the version tag out")
    g.add_argument("--udp-port", type=parse_int, default=0, help="client UDP port in the UDP ports tag")
    g.add_argument("--kad-port", type=parse_int, default=0, help="Kademlia port in the UDP ports tag")
    g.add_argument("--misc1", type=parse_int, help="the whole misc options 1 word")
    g.add_argument("--misc2", type=parse_int, help="the whole misc options 2 word")
    g.add_argument("--opt", action="append", default=[], metavar="FIELD=N",
                   help="set one named field of the option words, e.g. secure_ident=3, large_files=0")
    g.add_argument("--no-misc1", action="store_true")
    g.add_argument("--no-misc2", action="store_true")
    g.add_argument("--ext-version", type=parse_int, default=w.HELLO_EXTENDED_VERSION,
                   help="extended version tag (default 0xC500)")
    g.add_argument("--no-ext-version", action="store_true", help="leave the extended version tag out")
    g.add_argument("--mod-version", help="add the mod version tag (0x55) with this text")
    g.add_argument("--buddy", type=parse_addr, metavar="IP:PORT", help="add the buddy IP and port tags")
    g.add_argument("--mod-tag", type=parse_int, help="add tag 0x85 with this value")
    g.add_argument("--tag", type=parse_tag, action="append", default=[], metavar="NAME=TYPE:VALUE",
                   help="append a tag, e.g. 0x99=uint32:5, pr=string:x, 0x11=raw10: (type byte 10, no value)")
    g.add_argument("--server", type=parse_addr, default=("0.0.0.0", 0), metavar="IP:PORT",
                   help="server address at the end of the body")
    g.add_argument("--trailer", type=bytes.fromhex, help="hex bytes after the server port, e.g. 4d4c444b")
    g.add_argument("--long-tags", action="store_true", help="write tags in the long form (default compact)")
    g.add_argument("--encoding", choices=("utf8", "bom", "local"), default="utf8", help="string tag encoding")
    b = p.add_argument_group("malformed hellos")
    b.add_argument("--tag-count", type=parse_int, help="tag count field instead of the real count")
    b.add_argument("--hash-size", type=parse_int, default=16, help="OP_HELLO's hash size byte (default 16)")
    b.add_argument("--truncate", type=parse_int, metavar="N",
                   help="send only the first N payload bytes (the header's length matches the cut payload)")
    b.add_argument("--cut-wire", type=parse_int, metavar="N",
                   help="send only the first N bytes of the framed packet (the header still claims all)")
    b.add_argument("--length-delta", type=parse_int, default=0, help="add this to the header's length field")
    b.add_argument("--append", type=bytes.fromhex, default=b"", help="hex bytes added to the payload")
    b.add_argument("--raw-payload", type=bytes.fromhex, help="send this payload instead of the built hello")
    b.add_argument("--protocol", type=parse_int, default=w.PROT_EDONKEY, help="protocol byte (default 0xE3)")
    b.add_argument("--opcode", type=parse_int, help="opcode (default OP_HELLO / OP_HELLOANSWER)")
    b.add_argument("--packed", action="store_true", help="send the hello zlib-packed (protocol 0xD4)")
    b.add_argument("--no-answer", action="store_true", help="listen mode: read the hello, do not answer")
    p.add_argument("--send", type=parse_packet, action="append", default=[], metavar="PROTO:OPCODE:HEX",
                   help="after the hellos, send this packet (e.g. 0xe3:0x4f:<32 hex digits>); repeatable, in order; "
                        "what comes back within --linger is reported")
    return p


def option_words(args):
    try:
        misc1, misc2 = w.default_hello_options(**w.option_overrides(args.opt))
    except ValueError as e:
        raise SystemExit("hello_peer: --opt: %s" % e)
    word1 = args.misc1 if args.misc1 is not None else w.make_bitword(misc1, w.MISC_OPTIONS1_FIELDS)
    word2 = args.misc2 if args.misc2 is not None else w.make_bitword(misc2, w.MISC_OPTIONS2_FIELDS)
    return (False if args.no_misc1 else word1), (False if args.no_misc2 else word2)


def build_hello(args, answer, port):
    """(protocol, opcode, payload, framed bytes to send, description)."""
    user_hash = bytes.fromhex(args.user_hash) if args.user_hash else w.port_user_hash(port)
    misc1, misc2 = option_words(args)
    tags = w.hello_tags(name=None if args.no_name else args.name, version=None if args.no_version else args.version,
                        udp_port=args.udp_port, kad_port=args.kad_port, misc1=misc1, misc2=misc2,
                        extended_version=None if args.no_ext_version else args.ext_version,
                        mod_version=args.mod_version, buddy=args.buddy, mod_tag=args.mod_tag)
    extra = b""
    count = len(tags)
    for kind, name, t, v in args.tag:
        if kind == "raw":
            extra += w._tag_header(t, name, not args.long_tags) + v
        else:
            tags.append(w.Tag(name, t, v))
        count += 1
    body = w.hello_body(user_hash, args.client_id, port, tags, args.server, compact=not args.long_tags,
                        encoding=args.encoding, tag_count=args.tag_count if args.tag_count is not None else count)
    if extra:
        # Raw tags go after the built ones, before the server address.
        body = body[:-6] + extra + body[-6:]
    if args.trailer:
        body += args.trailer
    payload = body if answer else w.hello_payload(body, args.hash_size)
    if args.raw_payload is not None:
        payload = args.raw_payload
    payload += args.append
    if args.truncate is not None:
        payload = payload[:args.truncate]
    protocol = args.protocol
    opcode = args.opcode if args.opcode is not None else (0x4C if answer else 0x01)
    if args.packed:
        protocol, payload, _ = w.pack(protocol, payload)
    wire = w.frame(protocol, opcode, payload, len(payload) + 1 + args.length_delta)
    if args.cut_wire is not None:
        wire = wire[:args.cut_wire]
    sent = {"protocol": "0x%02x" % protocol, "opcode": "0x%02x" % opcode, "size": len(payload),
            "wire_bytes": len(wire), "hex": wire.hex()}
    try:
        sent["hello"] = w.decode_hello(payload, not answer) if protocol == w.PROT_EDONKEY else None
    except w.WireError as e:
        sent["hello"] = None
        sent["malformed"] = str(e)
    return wire, sent


def read_packets(stream, result, timeout, want_opcode, ctx):
    """Reads until the wanted hello arrives; then keeps reading for the linger time. Fills result."""
    deadline = time.monotonic() + timeout
    got = None
    while got is None:
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout()
        protocol, opcode, payload, at = stream.read(left)
        entry = {"stream_offset": at, "hex": w.frame(protocol, opcode, payload)[:512].hex()}
        decoded = w.decode_packet(protocol, opcode, payload, "client", ctx)
        entry.update(decoded)
        result["packets"].append(entry)
        if protocol == w.PROT_EDONKEY and opcode == want_opcode:
            got = entry
    return got


def linger(stream, result, seconds, ctx):
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        try:
            protocol, opcode, payload, at = stream.read(left)
        except (socket.timeout, TimeoutError):
            return
        except w.ClosedError:
            result["closed_after"] = True
            return
        entry = {"stream_offset": at, "hex": w.frame(protocol, opcode, payload)[:512].hex()}
        entry.update(w.decode_packet(protocol, opcode, payload, "client", ctx))
        result["packets"].append(entry)


def finish(result, code, message=None):
    result["outcome"] = {0: "answered", 2: "malformed", 3: "closed", 4: "timeout", 1: "error"}[code]
    if message:
        result["error"] = message
        print("hello_peer: " + message, file=sys.stderr)
    print(w.dumps(result))
    return code


def run(args):
    result = {"mode": "connect" if args.connect else "listen", "packets": []}
    if args.connect:
        try:
            sock = socket.create_connection(args.connect, timeout=args.timeout)
        except OSError as e:
            return finish(result, 1, "cannot connect to %s:%d: %s" % (args.connect + (e,)))
        result["peer"] = "%s:%d" % args.connect
        port = args.port if args.port is not None else 4662
        wire, result["sent"] = build_hello(args, False, port)
        try:
            if args.obfuscate_for:
                sock, result["obfuscation"] = c.client_connect(sock, args.obfuscate_for)
            sock.sendall(wire)
        except (c.HandshakeClosed, ConnectionError) as e:
            return finish(result, 3, "%s closed during the obfuscation handshake: %s" % (result["peer"], e))
        except c.HandshakeError as e:
            return finish(result, 2, "obfuscation handshake with %s: %s" % (result["peer"], e))
        except (OSError, socket.timeout) as e:
            return finish(result, 1, "send failed: %s" % e)
        want = 0x4C
    else:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((args.bind, args.listen))
        server.listen(1)
        bound = server.getsockname()[1]
        result["listen_port"] = bound
        if args.port_file:
            w.write_port_file(args.port_file, bound)
        server.settimeout(args.timeout)
        try:
            sock, peer = server.accept()
        except (socket.timeout, TimeoutError):
            return finish(result, 4, "no peer connected within %.1f s" % args.timeout)
        finally:
            server.close()
        result["peer"] = "%s:%d" % peer
        want = 0x01
        if args.accept_obfuscated:
            try:
                sock.settimeout(args.timeout)
                first = sock.recv(1)
                if first and first[0] not in c.PLAIN_STREAM_BYTES:
                    own = bytes.fromhex(args.user_hash) if args.user_hash else w.port_user_hash(
                        args.port if args.port is not None else bound)
                    sock, result["obfuscation"] = c.client_accept(sock, own, first)
                else:
                    sock = c.PrefixSocket(sock, first)
            except c.HandshakeError as e:
                return finish(result, 2, "obfuscation handshake from %s: %s" % (result["peer"], e))
            except (socket.timeout, TimeoutError):
                return finish(result, 4, "nothing from %s within %.1f s" % (result["peer"], args.timeout))
    stream = w.PacketStream(sock)
    ctx = {"extended_requests_version": w.bitfields(option_words(args)[0] or 0, w.MISC_OPTIONS1_FIELDS)[
        "extended_requests_version"]}
    try:
        got = read_packets(stream, result, args.timeout, want, ctx)
        result["received"] = got
        hello = got["fields"]
        result["hello"] = hello
        result["deviations"] = w.hello_deviations(hello)
        before = [p["opcode_name"] for p in result["packets"] if p is not got]
        if before and before != ["OP_OVRIXINFO"]:
            result["deviations"].append("%s came before %s" % (before, got["opcode_name"]))
        if args.listen is not None and not args.no_answer:
            port = args.port if args.port is not None else result["listen_port"]
            wire, result["sent"] = build_hello(args, True, port)
            sock.sendall(wire)
        for protocol, opcode, payload in args.send:
            sock.sendall(w.frame(protocol, opcode, payload))
            result.setdefault("sent_after", []).append({"protocol": "0x%02x" % protocol, "opcode": "0x%02x" % opcode,
                                                        "opcode_name": w.opcode_name(protocol, opcode),
                                                        "size": len(payload)})
        linger(stream, result, args.linger, ctx)
        udp = hello["fields"].get("udp_ports", {}).get("udp_port")
        for p in result["packets"]:
            if p["opcode_name"] in ("OP_OVRIXINFO", "OP_OVRIXINFOANSWER"):
                result["info"] = p["fields"]
                result["info_deviations"] = w.info_deviations(p["fields"], udp)
    except w.WireError as e:
        result["received_hex"] = (stream.buffer[:256]).hex()
        return finish(result, 2, "malformed packet from %s: %s" % (result["peer"], e))
    except w.ClosedError as e:
        result["received_hex"] = e.received.hex()
        return finish(result, 3, "%s closed the connection without %s (%s)" % (
            result["peer"], "OP_HELLOANSWER" if want == 0x4C else "OP_HELLO", e))
    except (socket.timeout, TimeoutError):
        result["received_hex"] = stream.buffer.hex()
        return finish(result, 4, "no %s from %s within %.1f s" % (
            "OP_HELLOANSWER" if want == 0x4C else "OP_HELLO", result["peer"], args.timeout))
    except OSError as e:
        return finish(result, 3, "connection to %s failed: %s" % (result["peer"], e))
    finally:
        sock.close()
    return finish(result, 0)


def main():
    args = build_args().parse_args()
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
