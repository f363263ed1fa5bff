#!/usr/bin/python3
"""Forwards TCP connections from 127.0.0.1 into a network namespace, so that a browser outside it reaches a
program inside it.

  nsforward.py --netns /proc/PID/ns/net --to HOST:PORT --port-file FILE

The listening socket is made first, in our own namespace; then the process enters the target namespace, where
every connection to HOST:PORT is made. A socket keeps the namespace it was made in. Runs until killed.
"""
import argparse
import ctypes
import os
import selectors
import socket
import threading

CLONE_NEWNET = 0x40000000


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, address):
    try:
        upstream = socket.create_connection(address, timeout=20)
        upstream.settimeout(None)
    except OSError:
        client.close()
        return
    threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--netns", required=True)
    parser.add_argument("--to", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    host, port = args.to.rsplit(":", 1)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(args.netns, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    while True:
        client, _ = listener.accept()
        serve(client, (host, int(port)))


if __name__ == "__main__":
    main()
