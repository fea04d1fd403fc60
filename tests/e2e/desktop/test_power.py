"""Power changes reach the pages: the desktop core on the real desktop backend (probe pages in place
of the wallpaper page) reads a fake power-supply tree bound over /sys/class/power_supply inside a
private mount namespace.

    /usr/bin/python3 test_power.py PROBE WITH_DESKTOP [unittest args]

Exits with 77 (skipped) where a private mount namespace cannot be made.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROBE = WITH_DESKTOP = None
SUPPLIES = "/sys/class/power_supply"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def set_power(tree, on_battery):
    write(os.path.join(tree, "AC", "type"), "Mains\n")
    write(os.path.join(tree, "AC", "online"), "0\n" if on_battery else "1\n")
    write(os.path.join(tree, "BAT0", "type"), "Battery\n")
    write(os.path.join(tree, "BAT0", "status"), "Discharging\n" if on_battery else "Charging\n")


class Probe:
    """The probe under its own desktop and mount namespace; its report lines, as they arrive."""

    def __init__(self, home, tree):
        env = dict(os.environ, HOME=home, LANG="en_US.UTF-8", LANGUAGE="en_US")
        for var in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "LC_ALL", "LC_MESSAGES"):
            env.pop(var, None)
        script = 'mount --make-rprivate / && mount --bind "$0" ' + SUPPLIES + ' && exec "$@"'
        self.proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, tree, WITH_DESKTOP, PROBE],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("report "):  # other lines come from the desktop's own services
                window, kind, data = line.rstrip("\n").split(" ", 3)[1:]
                self.lines.put((window, kind, json.loads(data)))

    def next_from(self, window, timeout=15.0):
        """The next report of `window` (others are dropped), or None."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                report = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if report[0] == window:
                return report[1:]

    def quiet(self, window, seconds):
        """The reports of `window` within `seconds`."""
        seen = []
        end = time.monotonic() + seconds
        while (report := self.next_from(window, max(0.0, end - time.monotonic()))) is not None:
            seen.append(report)
        return seen

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(10)
        self.proc.stdout.close()


class PowerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veldrake-power-")
        self.home = os.path.join(self.dir, "home")
        self.tree = os.path.join(self.dir, "power_supply")
        os.makedirs(self.tree)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, settings, on_battery):
        set_power(self.tree, on_battery)
        write(os.path.join(self.home, ".config", "app.veldrake.desktop", "config.json"), json.dumps(settings))
        probe = Probe(self.home, self.tree)
        self.addCleanup(probe.close)
        return probe

    def test_unplug_and_plug_in_with_the_pause_option(self):
        probe = self.start({"sid": "s1mple", "map": "de_mirage", "battery": "pause"}, on_battery=True)
        kind, init = probe.next_from("wall-0", timeout=60)
        self.assertEqual(kind, "start")
        self.assertTrue(init["batt"], "on battery from the start, before the first poll")
        self.assertTrue(init["paused"], "the pause option pauses a page built on battery")

        set_power(self.tree, on_battery=False)
        self.assertEqual(probe.next_from("wall-0"), ("wall:power", False))
        self.assertEqual(probe.next_from("wall-0"), ("wall:pause", False))

        set_power(self.tree, on_battery=True)
        self.assertEqual(probe.next_from("wall-0"), ("wall:power", True))
        self.assertEqual(probe.next_from("wall-0"), ("wall:pause", True))
        self.assertEqual(probe.quiet("wall-0", 5), [], "nothing more while the power source stays")

    def test_settings_window_hears_power_with_the_same_option(self):
        probe = self.start({"battery": "same"}, on_battery=False)
        kind, init = probe.next_from("settings", timeout=60)
        self.assertEqual(kind, "start")
        self.assertEqual((init["ui"], init["batt"], init["paused"]), (True, False, False))

        set_power(self.tree, on_battery=True)
        self.assertEqual(probe.next_from("settings"), ("wall:power", True))
        self.assertEqual(probe.next_from("settings"), ("wall:pause", False), "sent, though unchanged")


def namespaces_work():
    if not shutil.which("unshare") or not os.path.isdir(SUPPLIES):
        return False
    probe = subprocess.run(["unshare", "-m", "sh", "-c", f"mount --make-rprivate / && mount --bind /tmp {SUPPLIES}"],
                           capture_output=True)
    return probe.returncode == 0


if __name__ == "__main__":
    PROBE, WITH_DESKTOP = (os.path.abspath(arg) for arg in sys.argv[1:3])
    del sys.argv[1:3]
    if not namespaces_work():
        print("skipped: no private mount namespace here", file=sys.stderr)
        sys.exit(77)
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
