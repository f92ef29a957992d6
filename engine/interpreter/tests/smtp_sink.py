#!/usr/bin/python3
# An SMTP server (aiosmtpd) for the mail tests: every message it accepts is
# written to FOLDER as msg-N.eml (as received) and msg-N.json (read back by
# Python's mail parser). Recipients whose address begins with "reject" are
# refused. Usage: smtp_sink.py PORT FOLDER
import base64
import json
import os
import signal
import sys
from email import policy
from email.parser import BytesParser

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("reject"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content
        msg = BytesParser(policy=policy.default).parsebytes(raw)
        body = msg.get_body(preferencelist=("plain",))
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": str(msg["From"] or ""),
            "to": str(msg["To"] or ""),
            "cc": str(msg["Cc"] or ""),
            "has_bcc": "Bcc" in msg,
            "subject": str(msg["Subject"] or ""),
            "headers": [k for k in msg.keys()],
            "body": body.get_content().replace("\r\n", "\n") if body is not None else None,
            "body_charset": body.get_content_charset() if body is not None else None,
            "attachments": [
                {"filename": part.get_filename(),
                 "content": base64.b64encode(part.get_payload(decode=True)).decode()}
                for part in msg.iter_attachments()
            ],
        }
        base = os.path.join(self.folder, "msg-%d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(raw)
        os.rename(base + ".eml.tmp", base + ".eml")
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(summary, f, ensure_ascii=False)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port)
    controller.start()
    signal.signal(signal.SIGTERM, lambda *a: (controller.stop(), sys.exit(0)))
    print("listening", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
