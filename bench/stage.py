"""A private desktop for the wallpaper benchmarks: the program's wallpaper or its peer (Debian's chromium
showing the same page, bench/peer.js) over the whole display, with the sample data service.

    with Stage(certs) as stage:
        run = stage.program(choice)      # the program, its wallpaper window mapped and drawing
        run = stage.peer(choice)         # chromium over the whole display, its first round dealt
        run.pid, run.xid, run.stop()

Both render in software as the machine has no GPU; the program runs with the environment it ships with
(no rendering switches of the tests').
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from desktop import Desktop, wait_for  # noqa: E402
from sample_service import SampleService  # noqa: E402

from process_tree import tree  # noqa: E402

WALL_TITLE = "VELDRAKE wallpaper"
# The choice both sides play: the settings file's keys, as the program stores them.
DEFAULTS = {"speed": 2, "view": "solo", "fire": True, "util": True, "hud": True, "hide": [], "fps": 30,
            "quality": "mid", "battery": "save", "full": True}


class Run:
    def __init__(self, proc, pid, xid, stop):
        self.proc, self.pid, self.xid, self._stop = proc, pid, xid, stop

    def stop(self):
        self._stop()


class Stage:
    def __init__(self, certs):
        self.folder = tempfile.mkdtemp(prefix="veldrake-bench-")
        self.service = SampleService(self.folder, certs)
        self.desk = Desktop()
        self.xserver = self.desk.procs[0].pid
        self.env = shipped_env(self.desk)
        pro = self.service.index["pros"][0]
        self.choice = dict(DEFAULTS, sid=pro["sid"], map=max(pro["maps"], key=pro["maps"].get))

    def program(self, path, **settings):
        choice = dict(self.choice, **settings)
        config = os.path.join(self.desk.home, ".config", "app.veldrake.desktop")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "config.json"), "w") as f:
            json.dump(choice, f)
        proc = subprocess.Popen([path], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        windows = wait_for(lambda: self.desk.titled(WALL_TITLE), 120)
        if not windows:
            proc.kill()
            sys.exit("the wallpaper window did not open")

        def stop():
            proc.kill()
            proc.wait()
            wait_for(lambda: not self.desk.titled(WALL_TITLE), 30)

        return Run(proc, proc.pid, windows[0].xid, stop)

    def peer(self, **settings):
        c = dict(self.choice, **settings)
        init = {"p": c["sid"], "m": c["map"], "s": c["speed"], "ui": False, "paused": False, "v": c["view"],
                "f": c["fire"], "u": c["util"], "h": c["hud"], "auto": False, "x": c["hide"],
                "q": {k: c[k] for k in ("fps", "quality", "battery", "full")}, "batt": False}
        proc = subprocess.Popen(["node", os.path.join(HERE, "peer.js"), self.service.data, json.dumps(init)],
                                env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline()
        if not line.startswith("ready"):
            proc.kill()
            sys.exit("the peer did not start its replay")
        browser = wait_for(lambda: next((p for p in tree(proc.pid) if _comm(p) == "chromium"), None), 30)
        xid = wait_for(lambda: _window_of(self.desk, tree(browser)), 30)

        def stop():
            proc.stdin.close()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

        return Run(proc, browser, xid, stop)

    def close(self):
        self.desk.close()
        self.service.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def shipped_env(desk):
    """The desktop's environment without the rendering switch of the tests: the path users run."""
    return {k: v for k, v in desk.env.items() if k != "WEBKIT_DISABLE_COMPOSITING_MODE"}


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def _window_of(desk, pids):
    """The largest mapped top-level window owned by one of pids (wmctrl -lp)."""
    best = None
    for line in desk.run("wmctrl", "-lpG", check=False).stdout.splitlines():
        parts = line.split(None, 8)
        if len(parts) < 7 or int(parts[2]) not in pids:
            continue
        area = int(parts[5]) * int(parts[6])
        if best is None or area > best[0]:
            best = (area, parts[0])
    return best and best[1]


def settle(seconds):
    """Lets a fresh window reach its steady state before it is measured."""
    time.sleep(seconds)


def compare(program, certs, measure, rounds, seconds, title, digits):
    """Runs the program and its peer in turn, `rounds` times each, and prints every run and the medians."""
    results = {"program": [], "chromium": []}
    with Stage(certs) as stage:
        for r in range(rounds):
            order = ["program", "chromium"] if r % 2 == 0 else ["chromium", "program"]
            for side in order:
                run = stage.program(program) if side == "program" else stage.peer()
                figures = measure(stage, run, seconds)
                results[side].append(figures)
                print(f"round {r + 1} {side:8}: " + ", ".join(f"{k} {v:.{digits}f}" for k, v in figures.items()),
                      flush=True)
    print(f"medians over {rounds} runs of {seconds:.0f} s each{title} (1920x1080, fps 30, quality mid):")
    print(f"  {'':24}{'program':>10}{'chromium':>10}{'ratio':>8}")
    for key in results["program"][0]:
        a = statistics.median(f[key] for f in results["program"])
        b = statistics.median(f[key] for f in results["chromium"])
        print(f"  {key:24}{a:10.{digits + 1}f}{b:10.{digits + 1}f}{a / b if b else float('nan'):8.2f}")
