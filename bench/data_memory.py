"""Peak memory of the program (native process) and of its wallpaper page (web process) when the chosen
map's cloud is a 50 MB file, beside a run with the sample's own small cloud. Prints the figures.

    /usr/bin/python3 bench/data_memory.py PROGRAM CERT_DIR [MB]

PROGRAM must be built for the sample data service (https://localhost:47443, the test root of CERT_DIR
trusted). The program runs as shipped (compositing on). A run ends when the page has asked for the
cloud and neither process's peak has grown for five seconds.
"""
import json
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, wait_for  # noqa: E402
from sample_service import SampleService  # noqa: E402

SETTLED = 5.0


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_processes(parent):
    """The web processes the program started (the page's renderer)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if ppid == parent and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


def big_cloud(path, megabytes):
    with open(path) as f:
        cloud = json.load(f)
    lo, hi = cloud["lo"], cloud["hi"]
    rng = random.Random(5)
    parts, size, target = [], 0, megabytes << 20
    while size < target:
        point = (f"{rng.randint(int(lo[0]), int(hi[0]))},{rng.randint(int(lo[1]), int(hi[1]))},"
                 f"{rng.randint(int(lo[2]), int(hi[2]))}")
        parts.append(point)
        size += len(point) + 1
    with open(path, "w") as f:
        f.write('{"pts":[' + ",".join(parts) + '],"lo":' + json.dumps(lo) + ',"hi":' + json.dumps(hi) + "}")
    return os.path.getsize(path)


def run(program, certs, megabytes):
    """(cloud bytes, native peak KiB, native now KiB, page peak KiB, page now KiB)"""
    folder = tempfile.mkdtemp(prefix="veldrake-bench-memory-")
    service = SampleService(folder, certs)
    try:
        pro = service.index["pros"][0]
        choice = {"sid": pro["sid"], "map": max(pro["maps"], key=pro["maps"].get)}
        cloud = os.path.join(service.data, "cloud", choice["map"] + ".json")
        size = big_cloud(cloud, megabytes) if megabytes else os.path.getsize(cloud)
        with Desktop() as desk:
            config = os.path.join(desk.home, ".config", "app.veldrake.desktop")
            os.makedirs(config)
            with open(os.path.join(config, "config.json"), "w") as f:
                json.dump(choice, f)
            env = dict(desk.env)
            env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
            proc = desk.start_program(program, env=env)
            wanted = "cloud/" + choice["map"] + ".json"
            if not wait_for(lambda: wanted in service.requests(), 120):
                sys.exit("the page did not ask for the cloud within two minutes")
            pages = wait_for(lambda: web_processes(proc.pid), 60)
            last, still_since = None, time.monotonic()
            deadline = time.monotonic() + 300
            while time.monotonic() - still_since < SETTLED and time.monotonic() < deadline:
                peaks = (status_kib(proc.pid, "VmHWM"), sum(status_kib(p, "VmHWM") for p in pages))
                if peaks != last:
                    last, still_since = peaks, time.monotonic()
                time.sleep(0.2)
            result = (size, status_kib(proc.pid, "VmHWM"), status_kib(proc.pid, "VmRSS"),
                      sum(status_kib(p, "VmHWM") for p in pages), sum(status_kib(p, "VmRSS") for p in pages))
            proc.kill()
            proc.communicate()
            return result
    finally:
        service.close()


def main():
    program, certs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    small = run(program, certs, 0)
    big = run(program, certs, megabytes)
    mb = lambda kib: kib / 1024  # noqa: E731
    doc = big[0] / (1 << 20)
    print(f"{'MB':>46} {'native peak':>12} {'native now':>11} {'page peak':>10} {'page now':>9}")
    for name, r in (("sample cloud", small), (f"{megabytes} MB cloud", big)):
        print(f"{name:<30} {r[0] / (1 << 20):15.1f} {mb(r[1]):12.1f} {mb(r[2]):11.1f} {mb(r[3]):10.1f} {mb(r[4]):9.1f}")
    print(f"the big cloud's cost: native peak +{mb(big[1] - small[1]):.1f} MB ({(big[1] - small[1]) / 1024 / doc:.2f}x "
          f"the document), kept +{mb(big[2] - small[2]):.1f} MB; page peak +{mb(big[3] - small[3]):.1f} MB "
          f"({(big[3] - small[3]) / 1024 / doc:.2f}x), kept +{mb(big[4] - small[4]):.1f} MB")


if __name__ == "__main__":
    main()
