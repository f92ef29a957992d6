#!/usr/bin/python3
# Python's http.server for the HTTP tests, serving FOLDER. It also writes
# every request's line and headers to LOG, answers requests in a proxy's
# absolute form from the same folder, and for "/located?VALUE" answers with
# the header "Content-Location: VALUE" (URL-decoded).
# Usage: http_test_server.py PORT FOLDER LOG
import functools
import http.server
import io
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    log_path = None

    def log_message(self, *args):
        pass

    def send_head(self):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (self.command, self.path))
            for key, value in self.headers.items():
                f.write("%s: %s\n" % (key, value))
            f.write("\n")
        if self.path.startswith("http://"):
            parts = urllib.parse.urlsplit(self.path)
            self.path = parts.path + ("?" + parts.query if parts.query else "")
        if self.path.startswith("/located?"):
            body = b"located body"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Location", urllib.parse.unquote(self.path.split("?", 1)[1]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return io.BytesIO(body)
        return super().send_head()


def main():
    port, folder, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    Handler.log_path = log
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(Handler, directory=folder))
    server.serve_forever()


if __name__ == "__main__":
    main()
