#!/usr/bin/python3
"""An SMTP server on aiosmtpd that writes one JSON line per connection and per mail to --log.

Each mail is read with Python's email package: its envelope, whether it came over TLS, its raw bytes as they
arrived (base64), its headers decoded, and its body (a text part decoded to text, any other part's payload as
base64). --tls-cert and --tls-key offer STARTTLS; --no-8bitmime leaves 8BITMIME out of the EHLO answer; the port
it listens on goes to --port-file. Run it with Debian's python3 (python3-aiosmtpd).
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, entry):
        self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.file.flush()


def describe(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    entry = {
        "headers": [[name, str(value)] for name, value in message.items()],
        "content_type": message.get_content_type(),
        "params": dict(message["content-type"].params) if message["content-type"] else {},
        "transfer_encoding": message.get("content-transfer-encoding", ""),
        "filename": message.get_filename() or "",
        "defects": [type(defect).__name__ for defect in message.defects],
    }
    if message.get_content_maintype() == "text":
        entry["text"] = message.get_content()
    else:
        entry["payload"] = base64.b64encode(message.get_payload(decode=True) or b"").decode()
    return entry


class Handler:
    def __init__(self, log, eight_bit):
        self.log = log
        self.eight_bit = eight_bit

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.eight_bit:
            responses = [line for line in responses if line[4:] != "8BITMIME"]
        return responses

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or b""
        entry = {
            "event": "mail",
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "ehlo": session.host_name,
            "raw": base64.b64encode(raw).decode(),
        }
        entry.update(describe(raw))
        self.log.write(entry)
        return "250 OK"


class LoggingSMTP(SMTP):
    def __init__(self, log, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log_file = log

    def connection_made(self, transport):
        # A STARTTLS upgrade calls this again for the same connection.
        if not getattr(self, "_seen", False):
            self._seen = True
            self.log_file.write({"event": "connect"})
        super().connection_made(transport)


async def serve(arguments):
    log = Log(arguments.log)
    context = None
    if arguments.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(arguments.tls_cert, arguments.tls_key)
    handler = Handler(log, not arguments.no_8bitmime)
    host, _, port = arguments.listen.rpartition(":")
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: LoggingSMTP(log, handler, tls_context=context, require_starttls=False, decode_data=False,
                            auth_require_tls=True),
        host, int(port))
    bound = server.sockets[0].getsockname()[1]
    with open(arguments.port_file, "w", encoding="ascii") as file:
        file.write(f"{bound}\n")
    await asyncio.sleep(arguments.lifetime)
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", default="127.0.0.1:0", help="HOST:PORT, port 0 for any free one")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--no-8bitmime", action="store_true")
    parser.add_argument("--lifetime", type=float, default=300)
    arguments = parser.parse_args()
    try:
        asyncio.run(serve(arguments))
    except OSError as error:
        print(f"smtp_sink: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
