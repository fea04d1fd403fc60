"""A package host that trickles: an HTTPS server that answers every GET with a head announcing a package
of 200 000 bytes and then one byte every TICK seconds, for up to LAST seconds. Each request and how its transfer
ended is logged, one JSON line each: {"event": "request", "path", "time"}, then {"event": "hung up", "time"}
when the client closed the connection, or {"event": "done", "time"} when the host sent its last byte.

    python3 trickle_host.py --cert PEM --key KEY --port-file FILE --log FILE [--port N] [--tick S] [--last S]

Also a module: TrickleHost(cert, key, log, port=0) starts it on a thread; .port, .events(), .close().
"""
import argparse
import json
import os
import threading
import time

from tls_host import TlsHost


class TrickleHost(TlsHost):
    def __init__(self, cert, key, log, port=0, tick=0.5, last=300.0):
        self.log, self.tick, self.last = log, tick, last
        self.lock = threading.Lock()
        super().__init__(cert, key, port)

    def record(self, entry):
        entry["time"] = time.time()
        with self.lock, open(self.log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def events(self):
        if not os.path.exists(self.log):
            return []
        with self.lock, open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def answer(self, tls, path):
        self.record({"event": "request", "path": path})
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: 200000\r\n\r\n")
        end = time.monotonic() + self.last
        while time.monotonic() < end:
            tls.sendall(b"\0")
            time.sleep(self.tick)
        self.record({"event": "done"})

    def hung_up(self):
        self.record({"event": "hung up"})


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tick", type=float, default=0.5)
    ap.add_argument("--last", type=float, default=300.0)
    args = ap.parse_args()
    host = TrickleHost(args.cert, args.key, args.log, args.port, args.tick, args.last)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(host.port))
    os.replace(tmp, args.port_file)
    host.thread.join()


if __name__ == "__main__":
    main()
