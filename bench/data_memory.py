"""Peak memory that one 50 MB map cloud costs the program (native process) and its wallpaper page
(web process), over what each held just before the cloud's answer, and what stays. Prints the figures.

    /usr/bin/python3 bench/data_memory.py PROGRAM CERT_DIR [MB]

PROGRAM must be built for the sample data service (https://localhost:47443, the test root of CERT_DIR
trusted). The program runs as shipped (compositing on) with an empty cache, so the cloud comes over the
network. The service holds the cloud back until both processes have settled with the page drawing
without it; then their peaks are reset (/proc/PID/clear_refs) and the answer goes out. A run ends when
the page holds at least the document's size more and neither peak has grown for ten seconds.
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
from process_tree import children  # noqa: E402

SETTLED = 10.0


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
    for pid in children().get(parent, []):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            continue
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


def settle(read, seconds, timeout=300):
    """Waits until read() has not changed for `seconds`."""
    last, since, deadline = None, time.monotonic(), time.monotonic() + timeout
    while time.monotonic() - since < seconds and time.monotonic() < deadline:
        value = read()
        if value != last:
            last, since = value, time.monotonic()
        time.sleep(0.2)


def run(program, certs, megabytes):
    """(cloud bytes, {process: (before, peak, after) KiB})"""
    folder = tempfile.mkdtemp(prefix="veldrake-bench-memory-")
    control = os.path.join(folder, "control.json")
    service = SampleService(folder, certs, control)
    try:
        pro = service.index["pros"][0]
        choice = {"sid": pro["sid"], "map": max(pro["maps"], key=pro["maps"].get)}
        wanted = "cloud/" + choice["map"] + ".json"
        size = big_cloud(os.path.join(service.data, wanted), megabytes)
        hold = 40
        with open(control, "w") as f:
            json.dump({wanted: {"delay": hold}}, f)
        with Desktop() as desk:
            config = os.path.join(desk.home, ".config", "app.veldrake.desktop")
            os.makedirs(config)
            with open(os.path.join(config, "config.json"), "w") as f:
                json.dump(choice, f)
            env = dict(desk.env)
            env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
            proc = desk.start_program(program, env=env)
            if not wait_for(lambda: wanted in service.requests(), 120):
                sys.exit("the page did not ask for the cloud within two minutes")
            asked = time.monotonic()
            page = wait_for(lambda: web_processes(proc.pid), 60)[0]
            pids = {"native": proc.pid, "page": page}
            settle(lambda: tuple(status_kib(p, "VmRSS") // 4096 for p in pids.values()), 3, hold - 10)
            if time.monotonic() - asked > hold - 2:
                sys.exit("the processes did not settle before the cloud's answer")
            before = {}
            for name, pid in pids.items():
                with open(f"/proc/{pid}/clear_refs", "w") as f:
                    f.write("5")
                before[name] = status_kib(pid, "VmRSS")
            time.sleep(max(0.0, asked + hold - time.monotonic()))  # the answer leaves the service now
            # The page has the answer once it holds at least the document's text.
            wait_for(lambda: status_kib(page, "VmHWM") - before["page"] > size / 1024, 300, 0.2)
            settle(lambda: tuple(status_kib(p, "VmHWM") for p in pids.values()), SETTLED, 600)
            result = {name: (before[name], status_kib(pid, "VmHWM"), status_kib(pid, "VmRSS"))
                      for name, pid in pids.items()}
            proc.kill()
            proc.communicate()
            return size, result
    finally:
        service.close()


def main():
    program, certs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    size, result = run(program, certs, megabytes)
    doc = size / (1 << 20)
    print(f"map cloud: {doc:.1f} MB")
    print(f"{'MB':<8} {'before':>8} {'peak':>8} {'peak - before':>14} {'x cloud':>8} {'kept':>8}")
    for name, (before, peak, after) in result.items():
        print(f"{name:<8} {before / 1024:8.1f} {peak / 1024:8.1f} {(peak - before) / 1024:14.1f} "
              f"{(peak - before) / 1024 / doc:8.2f} {(after - before) / 1024:8.1f}")


if __name__ == "__main__":
    main()
