#!/usr/bin/env python3
"""Sample data service: serves DATA_DIR under /wall/data/ over HTTPS (HTTP/1.1, keep-alive), and
DOWNLOAD_DIR (update feed and packages) under /download/.

  tools/sample-data/serve.py --root DATA_DIR --cert DIR/server.pem --key DIR/server.key [--port 47443]
      [--port-file FILE] [--log FILE] [--control FILE] [--download DOWNLOAD_DIR]

--port 0 picks a free port; the port is written to --port-file once the server listens.
--log appends one JSON line per request: {"method", "path", "query", "user_agent", "accept", "host", "time"}
  (time: seconds since the epoch when the request arrived).
--control names a JSON file read again on every request: {"<data path>": RULE, "/download/<name>": RULE,
  ...}; rules of the /download/ routes are keyed by their whole path. A rule may hold
  "status": N          answer N (body: "body" or a short text; none for 204)
  "delay": S           wait S seconds before the response head
  "body_delay": S      wait S seconds after the head, before the body
  "body": TEXT         send TEXT instead of the file (e.g. text that is not JSON)
  "length": N          announce Content-Length N whatever the body (a wrong or huge length)
  "truncate": N        send only the first N bytes of the body, then close the connection
  "no_length": true    no Content-Length; the body ends when the connection closes
  "fill": N            the body is a JSON array of N bytes ("[", blanks, "]") instead of the file
  "redirect": N        answer with a chain of N redirects (302) before the file
  "location": URL      answer 302 to URL
Paths without a rule are served from DATA_DIR or DOWNLOAD_DIR; a missing file is 404.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

PREFIX = "/wall/data/"
DOWNLOAD = "/download/"


class Service:
    def __init__(self, root, log, control, download=None):
        self.root = os.path.realpath(root)
        self.download = os.path.realpath(download) if download else None
        self.log = log
        self.control = control
        self.lock = threading.Lock()

    def rules(self):
        if not self.control:
            return {}
        try:
            with open(self.control, "rb") as f:
                return json.loads(f.read() or b"{}")
        except (OSError, ValueError):
            return {}

    def record(self, entry):
        if not self.log:
            return
        line = json.dumps(entry, sort_keys=True) + "\n"
        with self.lock, open(self.log, "a", encoding="utf-8") as f:
            f.write(line)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "sample-data"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.handle_get(head=True)

    def do_GET(self):
        self.handle_get(head=False)

    def handle_get(self, head):
        service = self.server.service
        url = urllib.parse.urlsplit(self.path)
        service.record({
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "user_agent": self.headers.get("User-Agent"),
            "accept": self.headers.get("Accept"),
            "host": self.headers.get("Host"),
            "time": time.time(),
        })
        if url.path.startswith(PREFIX):
            root, data_path, key = service.root, url.path[len(PREFIX):], url.path[len(PREFIX):]
        elif url.path.startswith(DOWNLOAD) and service.download:
            root, data_path, key = service.download, url.path[len(DOWNLOAD):], url.path
        else:
            return self.answer(404, b"not found\n")
        rule = service.rules().get(key, {})

        time.sleep(float(rule.get("delay", 0)))
        hops = int(rule.get("redirect", 0))
        hop = int(urllib.parse.parse_qs(url.query).get("hop", ["0"])[0])
        if hop < hops:
            return self.answer(302, b"", {"Location": f"{url.path}?hop={hop + 1}"})
        if "location" in rule:
            return self.answer(302, b"", {"Location": rule["location"]})

        status = int(rule.get("status", 200))
        if "fill" in rule:
            body = None
            size = int(rule["fill"])
        elif "body" in rule:
            body = rule["body"].encode()
        elif status == 204:
            body = b""
        elif status != 200:
            body = f"status {status}\n".encode()
        else:
            body = self.read_file(root, data_path)
            if body is None:
                status = 404
                body = b"not found\n"
        if body is not None:
            size = len(body)
        self.answer(status, body, size=size, rule=rule, head=head)

    @staticmethod
    def read_file(root, data_path):
        file = os.path.realpath(os.path.join(root, data_path))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            return None
        with open(file, "rb") as f:
            return f.read()

    def answer(self, status, body, headers=None, size=None, rule=None, head=False):
        rule = rule or {}
        size = len(body) if size is None else size
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        close = rule.get("no_length") or "truncate" in rule or "length" in rule
        if not rule.get("no_length"):
            self.send_header("Content-Length", str(rule.get("length", size)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if head:
            return
        time.sleep(float(rule.get("body_delay", 0)))
        limit = int(rule.get("truncate", size))
        try:
            if body is None:
                self.write_fill(min(size, limit), size)
            else:
                self.wfile.write(body[:limit])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def write_fill(self, count, size):
        chunk = b" " * 65536
        written = 0
        while written < count:
            if written == 0:
                piece = b"["
            elif written == size - 1:
                piece = b"]"
            else:
                piece = chunk[: min(len(chunk), count - written, size - 1 - written)]
            self.wfile.write(piece)
            written += len(piece)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, service):
        super().__init__(address, Handler)
        self.context = context
        self.service = service

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(60)
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=47443)
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    ap.add_argument("--control")
    ap.add_argument("--download")
    args = ap.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, args.port), context, Service(args.root, args.log, args.control, args.download))
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(f"sample data service on https://localhost:{port}{PREFIX}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
