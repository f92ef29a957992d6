#!/usr/bin/python3
"""A small POP3 responder for the POP3-before-SMTP tests. Debian has no light
POP3 server to run unprivileged in a test, so this stands in for one: it
speaks the part of POP3 the mail class uses (greeting, USER, PASS, QUIT) and
logs each session's user and whether the log-in passed to pop3.log in the
output folder (never the password). Port 110 by default (tests run it in a
network namespace of their own).
  --user USER --password PASS   the one account (PASS with any other
                                password answers "-ERR")
"""
import argparse
import os
import socketserver


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=110)
    p.add_argument("--out", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", default="")
    a = p.parse_args()

    class Session(socketserver.StreamRequestHandler):
        def handle(self):
            user = None
            self.wfile.write(b"+OK POP3 test responder ready\r\n")
            for raw in self.rfile:
                line = raw.decode("latin-1").rstrip("\r\n")
                cmd = line.split(" ", 1)[0].upper()
                arg = line[len(cmd) + 1:]
                if cmd == "USER":
                    user = arg
                    self.wfile.write(b"+OK user accepted\r\n")
                elif cmd == "PASS":
                    ok = user == a.user and arg == a.password
                    with open(os.path.join(a.out, "pop3.log"), "a") as f:
                        f.write("%s %s\n" % (user, "ok" if ok else "refused"))
                    self.wfile.write(b"+OK logged in\r\n" if ok else b"-ERR invalid password\r\n")
                elif cmd == "QUIT":
                    self.wfile.write(b"+OK bye\r\n")
                    return
                else:
                    self.wfile.write(b"-ERR unknown command\r\n")

    socketserver.TCPServer.allow_reuse_address = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", a.port), Session) as server:
        print("listening on", a.port, flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
