#!/usr/bin/python3
"""SMTP server for the mail tests: Debian's aiosmtpd on 127.0.0.1.

Every message received is kept as msg-N.eml (the data as the server took it,
dot-stuffing undone) and msg-N.env (MAIL FROM, then one RCPT TO a line) in
the output folder. Options:
  --auth USER:PASS    offer AUTH LOGIN (and PLAIN) without TLS, with the
                      prompts "Username:" and "Password:" that common
                      servers give, and mechanism names matched in any case
  --reject-rcpt ADDR  answer 550 to RCPT TO of that address (repeatable)
  --fail STEP=REPLY   answer REPLY at STEP: HELO, EHLO, MAIL, RCPT or DATA
                      (DATA: the reply to the end of data)
"""
import argparse
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class VarnoSMTP(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    async def smtp_AUTH(self, arg):
        if arg:
            parts = arg.split()
            parts[0] = parts[0].upper()
            arg = " ".join(parts)
        return await super().smtp_AUTH(arg)


class Handler:
    def __init__(self, out, reject, fail):
        self.out = out
        self.reject = {a.lower() for a in reject}
        self.fail = fail
        self.count = 0

    async def handle_HELO(self, server, session, envelope, hostname):
        if "HELO" in self.fail:
            return self.fail["HELO"]
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if "EHLO" in self.fail:
            return [self.fail["EHLO"]]
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        if "MAIL" in self.fail:
            return self.fail["MAIL"]
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.lower() in self.reject:
            return "550 5.1.1 No such user: " + address
        if "RCPT" in self.fail:
            return self.fail["RCPT"]
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if "DATA" in self.fail:
            return self.fail["DATA"]
        self.count += 1
        base = os.path.join(self.out, "msg-%d" % self.count)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env.part", "w") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
        os.rename(base + ".env.part", base + ".env")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--auth")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--fail", action="append", default=[])
    a = p.parse_args()
    fail = dict(f.split("=", 1) for f in a.fail)
    handler = Handler(a.out, a.reject_rcpt, fail)
    kwargs = {}
    if a.auth:
        user, password = a.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                  and auth_data.password.decode() == password)
            if ok:
                with open(os.path.join(a.out, "auth.log"), "a") as f:
                    f.write(mechanism + " " + auth_data.login.decode() + "\n")
            return AuthResult(success=ok, handled=False)

        kwargs = dict(authenticator=authenticator, auth_require_tls=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: VarnoSMTP(handler, hostname="mail.varno-test.co.il", data_size_limit=0, **kwargs),
        host="127.0.0.1", port=a.port))
    print("listening on", a.port, flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
