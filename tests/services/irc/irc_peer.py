#!/usr/bin/env python3
"""A second IRC user for the tests: logs in, answers the server's PING, prints every line the server sends
(one per line, as received) and sends every line read from standard input."""
import socket
import sys
import threading


def main():
    host, port, nick = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    conn = socket.create_connection((host, port))
    conn.sendall(f"NICK {nick}\r\nUSER {nick} 8 * :test peer\r\n".encode())

    def read_input():
        for line in sys.stdin.buffer:
            line = line.rstrip(b"\r\n")
            if line:
                conn.sendall(line + b"\r\n")
        conn.close()

    threading.Thread(target=read_input, daemon=True).start()
    pending = b""
    while True:
        try:
            data = conn.recv(4096)
        except OSError:
            break
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line = line.rstrip(b"\r")
            if line.startswith(b"PING "):
                conn.sendall(b"PONG " + line[5:] + b"\r\n")
            sys.stdout.buffer.write(line + b"\n")
            sys.stdout.buffer.flush()


if __name__ == "__main__":
    main()
