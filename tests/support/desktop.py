"""A private desktop for end-to-end tests: an X server (Xvfb, or Xorg with the dummy driver for
several real RandR displays), openbox, a D-Bus session bus with a StatusNotifierWatcher, and a
fresh HOME. Run with /usr/bin/python3 (needs python3-dbus and python3-gi), one test per private mount
and network namespace (isolate.sh; CMake's veldrake_e2e_test registers tests so), so that desktops of
tests running side by side share no X display, single-instance socket, lock file or port.

    with Desktop(xorg=True) as desk:
        desk.start_program(path)      # the program under test, in desk.env
        desk.windows()                # [Window(title, x, y, width, height, xid)]
        desk.add_display(1920, 0)     # Xorg only
        desk.tray_labels()            # the tray menu, as a panel reads it over D-Bus
        desk.tray_items()             # the registered tray items
        desk.pointer_window(x, y)     # what a click at (x, y) reaches
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))

XORG_CONF = """
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
  Identifier "s0"
  Device "dummy"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 5200 2200
    Modes "1920x1080"
  EndSubSection
EndSection
"""


def wait_for(predicate, timeout=30.0, step=0.1):
    """Polls until predicate() is truthy; returns its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


@dataclass
class Window:
    title: str
    x: int
    y: int
    width: int
    height: int
    xid: str


# A session bus that every local user may join, for tests that start the program as another user.
OPEN_BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    def __init__(self, xorg=False, size="1920x1080", open_bus=False):
        self.dir = tempfile.mkdtemp(prefix="veldrake-desk-")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        self.procs = []
        self.xorg = xorg
        self.program = None
        self.bus_pid = None
        self._start_x(size)
        self.env = dict(os.environ, DISPLAY=self.display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", HOME=self.home,
                        LANGUAGE="en_US", LANG="C.UTF-8", LC_ALL="")
        for var in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "LC_MESSAGES"):
            self.env.pop(var, None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.dir, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        bus_conf = ["--session"]
        if open_bus:
            bus_conf = ["--config-file=" + os.path.join(self.dir, "bus.conf")]
            with open(bus_conf[0].split("=", 1)[1], "w") as f:
                f.write(OPEN_BUS_CONF)
        bus = subprocess.run(["dbus-daemon", *bus_conf, "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True, env=self.env).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])
        self.watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "tray_watcher.py")], env=self.env,
                                        stdout=subprocess.PIPE, text=True)
        assert self.watcher.stdout.readline().strip() == "ready"
        self.procs.append(self.watcher)
        # Keys typed by the tests are pressed and released by a process that a busy machine may hold up
        # between the two: without autorepeat a late release never types the key twice.
        self.run("xset", "r", "off")
        wm_log = os.path.join(self.dir, "openbox.log")
        with open(wm_log, "w") as log:
            wm = subprocess.Popen(["openbox"], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(wm)
        if not wait_for(lambda: wm.poll() is not None or self._wm_ready(), 60) or wm.poll() is not None:
            said, x_said = self._tail(wm_log), self._tail(self.x_log)
            self.close()
            raise RuntimeError(f"the window manager did not start (exit {wm.poll()}): {said}\nthe X server: {x_said}")

    def _wm_ready(self):
        """The window manager announces itself on the root window once it manages windows."""
        return "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout

    def _start_x(self, size):
        read, write = os.pipe()
        self.x_log = os.path.join(self.dir, "xorg.log" if self.xorg else "xvfb.log")
        if self.xorg:
            conf = os.path.join(self.dir, "xorg.conf")
            with open(conf, "w") as f:
                f.write(XORG_CONF)
            os.makedirs(os.path.join(self.dir, "xorg.conf.d"))
            cmd = ["Xorg", "-displayfd", str(write), "-noreset", "-nolisten", "tcp", "-config", conf,
                   "-configdir", os.path.join(self.dir, "xorg.conf.d"), "-logfile", self.x_log]
            out = subprocess.DEVNULL
        else:
            # Without -noreset the server starts over whenever its last client leaves (the first is `xset`):
            # it forgets what that client set and builds its keyboard again while the next one connects.
            cmd = ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-nolisten", "tcp", "-noreset"]
            out = open(self.x_log, "w")
        self.procs.append(subprocess.Popen(cmd, pass_fds=[write], stdout=out, stderr=subprocess.STDOUT))
        if out is not subprocess.DEVNULL:
            out.close()
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                os.close(read)
                said = self._tail(self.x_log)
                self.close()
                raise RuntimeError(f"the X server did not start: {said}")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    @staticmethod
    def _tail(path, size=2000):
        try:
            with open(path, errors="replace") as f:
                return f.read()[-size:].strip() or "nothing said"
        except FileNotFoundError:
            return "nothing said"

    # ---- the program ----

    def start_program(self, path, *args, env=None):
        self.program = subprocess.Popen([path, *args], env=env or self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        return self.program

    def run(self, *cmd, check=True):
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, check=check)

    # ---- what a user sees ----

    def windows(self):
        """Mapped top-level windows with their titles and geometry (wmctrl -lG)."""
        out = self.run("wmctrl", "-lG", check=False).stdout
        result = []
        for line in out.splitlines():
            parts = line.split(None, 7)
            if len(parts) < 7:
                continue
            xid, _, x, y, w, h = parts[:6]
            title = parts[7] if len(parts) > 7 else ""
            result.append(Window(title, int(x), int(y), int(w), int(h), xid))
        return result

    def titled(self, title):
        return [w for w in self.windows() if w.title == title]

    def xprop(self, xid):
        return self.run("xprop", "-id", xid, check=False).stdout

    def geometry(self, xid):
        """Absolute position and size of a window's client area (xwininfo); None once it is gone."""
        out = self.run("xwininfo", "-id", xid, check=False).stdout
        keys = ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
        found = [re.search(key + r":\s+(-?\d+)", out) for key in keys]
        return None if None in found else tuple(int(m.group(1)) for m in found)

    def root(self):
        """The root window's id."""
        out = self.run("xwininfo", "-root").stdout
        return int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16)

    def top_level(self, xid):
        """The child of the root that holds the window `xid` (its window manager frame, or itself)."""
        xid = int(xid, 16) if isinstance(xid, str) else xid
        root = self.root()
        while True:
            out = self.run("xwininfo", "-tree", "-id", str(xid)).stdout
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
            if parent == root:
                return xid
            xid = parent

    def pointer_window(self, x, y):
        """Moves the pointer to (x, y) and returns the window a click there reaches, as xdotool finds it
        (the root window when no window takes input there)."""
        out = self.run("xdotool", "mousemove", str(x), str(y), "getmouselocation", "--shell").stdout
        return int(dict(line.split("=", 1) for line in out.split())["WINDOW"])

    def focused(self):
        """The window that has the keyboard focus (its client window, as xdotool finds it)."""
        return int(self.run("xdotool", "getwindowfocus", check=False).stdout.strip() or 0)

    def screenshot(self, path):
        self.run("import", "-window", "root", path)
        return path

    def grab(self, crop):
        """The screen in a crop (x, y, w, h) as it is now, as raw 8-bit RGB."""
        x, y, w, h = crop
        return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                              env=self.env, capture_output=True, check=True).stdout

    # ---- displays (Xorg with the dummy driver) ----

    def add_display(self, x, y, output="DUMMY1", mode="1280x1024"):
        self.run("xrandr", "--addmode", output, mode, check=False)
        self._randr("--output", output, "--mode", mode, "--pos", f"{x}x{y}")

    def move_display(self, x, y, output="DUMMY1"):
        self._randr("--output", output, "--pos", f"{x}x{y}")

    def remove_display(self, output="DUMMY1"):
        self._randr("--output", output, "--off")

    def _randr(self, *args):
        self.run("xrandr", *args)
        # A full query makes the server probe its outputs and tell every client of the new layout;
        # clients that only read the current configuration would otherwise keep the old one.
        self.run("xrandr", "--query")

    # ---- the tray, as a panel sees it ----

    def tray(self, *args):
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "tray_client.py"), *args], env=self.env,
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError(out.stderr)
        return out.stdout

    def tray_labels(self):
        """[(id, label, toggle-state)] of the tray menu; empty when no item registered."""
        rows = []
        for line in self.tray("layout").splitlines():
            ident, label, toggle = line.split("\t")
            rows.append((int(ident), label, int(toggle)))
        return rows

    def tray_items(self):
        """The registered tray items whose owner is still on the bus."""
        bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
            items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                dbus_interface=dbus.PROPERTIES_IFACE)
            return [str(i) for i in items if bus.name_has_owner(str(i).split("/", 1)[0])]
        finally:
            bus.close()

    def tray_click(self, label):
        self.tray("click", label)

    def tray_quit(self, label="Quit VELDRAKE"):
        """Clicks the item that ends the program; the program may end before it answers the click."""
        self.tray("quit", label)

    # ---- teardown ----

    def close(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.communicate()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
