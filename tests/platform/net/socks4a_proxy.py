#!/usr/bin/env python3
"""A SOCKS 4a proxy for tests: CONNECT only, one thread a connection, no user check.

Usage: socks4a_proxy.py PORT. Listens on 127.0.0.1 and prints "ready" once it accepts connections.
"""
import socket
import sys
import threading


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_until_nul(conn):
    data = b""
    while not data.endswith(b"\0"):
        data += read_exactly(conn, 1)
        if len(data) > 300:
            raise ValueError("field too long")
    return data[:-1]


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(conn):
    try:
        head = read_exactly(conn, 8)
        if head[0] != 4 or head[1] != 1:
            return
        port = int.from_bytes(head[2:4], "big")
        address = head[4:8]
        read_until_nul(conn)  # user id
        if address[:3] == b"\0\0\0" and address[3] != 0:
            host = read_until_nul(conn).decode("latin-1")
        else:
            host = socket.inet_ntoa(address)
        try:
            target = socket.create_connection((host, port), timeout=10)
        except OSError:
            conn.sendall(b"\0\x5b" + b"\0" * 6)
            return
        conn.sendall(b"\0\x5a" + b"\0" * 6)
        threading.Thread(target=pump, args=(target, conn), daemon=True).start()
        pump(conn, target)
    except (OSError, ValueError, ConnectionError):
        pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
