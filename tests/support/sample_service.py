"""The sample data service for end-to-end tests and benchmarks: generated data served over HTTPS on
the port test and demo builds fetch from (47443), with every request logged.

    service = SampleService(folder, cert_dir)   # cert_dir from tools/sample-data/make-certs.sh
    SampleService(folder, cert_dir, control)     # control: serve.py's --control file of rules
    SampleService(folder, cert_dir, download=DIR) also serves DIR under /download/ (update feed, packages)
    service.index, service.requests(), service.close()
"""
import json
import os
import subprocess
import sys

from desktop import wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PORT = 47443


class SampleService:
    def __init__(self, folder, certs, control=None, download=None):
        self.data = os.path.join(folder, "data")
        self.log = os.path.join(folder, "requests.log")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/sample-data/generate.py"), self.data], check=True,
                       stdout=subprocess.DEVNULL)
        port_file = os.path.join(folder, "port")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools/sample-data/serve.py"), "--root", self.data, "--cert",
             os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"), "--port", str(PORT),
             "--port-file", port_file, "--log", self.log] + (["--control", control] if control else [])
            + (["--download", download] if download else []),
            stdout=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file), 60):
            raise RuntimeError("the sample data service did not start")
        with open(os.path.join(self.data, "index.json")) as f:
            self.index = json.load(f)

    def requests(self):
        """The data paths asked for so far, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line)["path"].removeprefix("/wall/data/") for line in f if line.strip()]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
