#!/usr/bin/env python3
"""A UPnP gateway that answers badly, written from the UPnP Device Architecture and the IGD service tables.

  ssdp_responder.py --address IP --mode MODE [--lifetime S]

Joins 239.255.255.250:1900 on the interface of --address and answers every M-SEARCH (ssdp:all,
upnp:rootdevice and the IGD device types) with a unicast 200 whose LOCATION names its description server, a
TCP port of its own on --address. What the description server does depends on --mode:
  oversized   a well-formed description padded past 256 KiB
  foreign     LOCATION names another host (the .77 address of the same /24); that host is never asked
  endless     device elements nested without end, sent slowly, until the client goes
  silence     takes the connection and never answers
  badentry    a WANIPConnection gateway whose GetStatusInfo says Connected, GetExternalIPAddress names --address,
              GetGenericPortMappingEntry answers with three values instead of eight and AddPortMapping fails
              (errorCode 501)
One JSON line per event on stdout: {"event": "listening", "http_port"}, {"event": "search", "st"},
{"event": "http", "method", "path", "action"}.
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time

GROUP = "239.255.255.250"
DEVICE_TYPES = ("urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                "urn:schemas-upnp-org:device:WANDevice:1",
                "urn:schemas-upnp-org:device:WANConnectionDevice:1")
lock = threading.Lock()


def emit(**entry):
    with lock:
        print(json.dumps(entry), flush=True)


def description(extra=""):
    return ("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
            "<friendlyName>Bad gateway</friendlyName><UDN>uuid:11111111-2222-3333-4444-555555555555</UDN>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
            "<friendlyName>WAN</friendlyName><UDN>uuid:11111111-2222-3333-4444-555555555556</UDN>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
            "<friendlyName>WAN connection</friendlyName><UDN>uuid:11111111-2222-3333-4444-555555555557</UDN>"
            "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
            "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><SCPDURL>/scpd.xml</SCPDURL>"
            "<controlURL>/control</controlURL><eventSubURL>/event</eventSubURL></service></serviceList>"
            "</device></deviceList></device></deviceList>" + extra + "</device></root>").encode()


def soap(action, values):
    body = "".join(f"<{name}>{value}</{name}>" for name, value in values)
    return ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
            f"<u:{action}Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">{body}"
            f"</u:{action}Response></s:Body></s:Envelope>").encode()


def fault(code, text):
    return ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
            "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
            "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
            f"<errorCode>{code}</errorCode><errorDescription>{text}</errorDescription></UPnPError>"
            "</detail></s:Fault></s:Body></s:Envelope>").encode()


def reply(conn, status, body):
    conn.sendall(f"HTTP/1.1 {status}\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                 f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return lines[0], headers, body


def serve_http(conn, args):
    with conn:
        conn.settimeout(args.lifetime)
        request, headers, body = read_request(conn)
        if request is None:
            return
        method, path = request.split(" ")[:2]
        action = headers.get("soapaction", "").strip("\"").partition("#")[2]
        emit(event="http", method=method, path=path, action=action)
        if args.mode == "silence":
            time.sleep(args.lifetime)
        elif args.mode == "oversized":
            reply(conn, "200 OK", description("<!--" + "x" * (300 * 1024) + "-->"))
        elif args.mode == "endless":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<root>")
            try:
                while True:
                    conn.sendall(b"<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1"
                                 b"</deviceType><deviceList>")
                    time.sleep(0.01)
            except OSError:
                return
        elif method == "GET":
            reply(conn, "200 OK", description())
        elif action == "GetStatusInfo":
            reply(conn, "200 OK", soap(action, [("NewConnectionStatus", "Connected"),
                                                ("NewLastConnectionError", "ERROR_NONE"), ("NewUptime", "100")]))
        elif action == "GetExternalIPAddress":
            reply(conn, "200 OK", soap(action, [("NewExternalIPAddress", args.address)]))
        elif action == "GetGenericPortMappingEntry":
            reply(conn, "200 OK", soap(action, [("NewRemoteHost", ""), ("NewExternalPort", "4662"),
                                                ("NewProtocol", "TCP")]))
        else:
            reply(conn, "500 Internal Server Error", fault(501, "Action Failed"))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", required=True)
    p.add_argument("--mode", required=True, choices=("oversized", "foreign", "endless", "silence", "badentry"))
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()

    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((args.address, 0))
    http.listen(16)
    port = http.getsockname()[1]
    host = args.address
    if args.mode == "foreign":
        host = args.address.rsplit(".", 1)[0] + ".77"
    location = f"http://{host}:{port}/rootDesc.xml"

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.address)))

    def answer_searches():
        while True:
            data, sender = ssdp.recvfrom(4096)
            text = data.decode("latin-1")
            if not text.startswith("M-SEARCH"):
                continue
            st = next((line.partition(":")[2].strip() for line in text.split("\r\n")
                       if line.lower().startswith("st:")), "")
            emit(event="search", st=st, sender=f"{sender[0]}:{sender[1]}")
            if st not in DEVICE_TYPES + ("ssdp:all", "upnp:rootdevice"):
                continue
            answer = (f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: {st}\r\n"
                      f"USN: uuid:11111111-2222-3333-4444-555555555555::{st}\r\nEXT:\r\n"
                      f"SERVER: Linux/6 UPnP/1.0 badgateway/1\r\nLOCATION: {location}\r\n\r\n")
            out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            out.bind((args.address, 0))
            out.sendto(answer.encode(), sender)
            out.close()

    threading.Thread(target=answer_searches, daemon=True).start()
    emit(event="listening", http_port=port, location=location)
    http.settimeout(0.5)
    deadline = time.time() + args.lifetime
    while time.time() < deadline:
        try:
            conn, _ = http.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve_http, args=(conn, args), daemon=True).start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
