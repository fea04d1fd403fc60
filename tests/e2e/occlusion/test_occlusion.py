"""Wallpaper windows hidden by other windows, and full-screen programs, on a private desktop of two
displays: the program (with a script in its pages that counts their animation frames and reports the
play head) replays the sample data service's rounds; plain windows of another program cover it.

    /usr/bin/python3 test_occlusion.py PROBE CERT_DIR [unittest args]
"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import dbus  # noqa: E402
import tray_client  # noqa: E402
from desktop import Desktop, wait_for  # noqa: E402
from sample_service import SampleService  # noqa: E402

PROBE = CERTS = None
LEFT = (0, 0, 1920, 1080)


class Lines:
    """The lines of a stream, as they arrive, read on a thread of their own."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))

    def next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None


class Program:
    """The probe's reports: the latest frame count, play head and focused element of each window, and
    each window's "wall:pause" payloads in order."""

    def __init__(self, proc):
        self.lines = Lines(proc.stdout)
        self.frames = {}
        self.pauses = {}
        self.pages = {}
        self.loops = {}
        self.focus = {}
        self.covered = {}  # window: [(covered, when told)]

    def pump(self, timeout=0.5):
        end = time.monotonic() + timeout
        while (left := end - time.monotonic()) > 0:
            line = self.lines.next(left)
            if line is None or not line.startswith("report "):
                continue
            window, kind, data = line.split(" ", 3)[1:]
            data = json.loads(data)
            if kind == "frames":
                if window in self.pages and self.pages[window] != data["page"]:
                    print(f"{window}: its page loaded again (its web process ended)", file=sys.stderr)
                self.pages[window] = data["page"]
                self.frames[window] = (data["frames"], data["at"], time.monotonic())
                self.loops[window] = data.get("running")
                self.focus[window] = data.get("focus")
            elif kind == "wall:pause":
                self.pauses.setdefault(window, []).append(data)
            elif kind == "covered":
                self.covered.setdefault(window, []).append((data, round(time.monotonic(), 2)))

    def until(self, predicate, timeout=60.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump(0.2)
            if predicate():
                return True
        return False

    def count(self, window):
        return self.frames.get(window, (None,))[0]

    def head(self, window):
        at = self.frames.get(window, (None, None))[1]
        return at and (at["head"], at["g0"], at["g1"])

    def drawing(self, window, timeout=60.0):
        """Waits until the window's count grows past the one last reported; whether it did."""
        if not self.until(lambda: self.count(window) is not None, timeout):
            return False
        start = self.count(window)
        return self.until(lambda: self.count(window) > start, timeout)

    def stopped(self, window, timeout=30.0):
        """Waits until two reports a second apart carry the same count; that count."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            before = self.count(window)
            self.pump(1.0)
            if before is not None and self.count(window) == before:
                return before
        return None


    def still(self, window, seconds):
        """Waits until the window's frame loop has ended and its last frame is counted, then watches it for
        `seconds`: whether neither its frame count nor its play head moved. A page that loads again
        meanwhile (WebKit reloads a page whose web process ended, as on a loaded machine) is watched
        afresh, twice at the most."""
        for _ in range(3):
            if not self.until(lambda: self.loops.get(window) is False, 60) or self.stopped(window) is None:
                return False
            page, count, head = self.pages[window], self.count(window), self.head(window)
            self.pump(seconds)
            if self.pages[window] == page:
                return (self.count(window), self.head(window)) == (count, head)
        return False

def web_process_seconds():
    """CPU seconds used so far by every web process of the machine's namespace."""
    total = 0.0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if "WebKitWebProces" not in f.read():
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (FileNotFoundError, ProcessLookupError):
            continue
    return total


class Occlusion(unittest.TestCase):
    full = True

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veldrake-occlusion-")
        self.control = os.path.join(self.folder, "control.json")
        with open(self.control, "w") as f:
            f.write("{}")
        self.service = SampleService(self.folder, CERTS, self.control)
        self.desk = Desktop(xorg=True)
        self.desk.add_display(1920, 0)
        pro = self.service.index["pros"][0]
        folder = os.path.join(self.desk.home, ".config", "app.veldrake.desktop")
        os.makedirs(folder)
        self.pro_file = f"p/{pro['sid']}/{next(iter(pro['maps']))}.json"
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump({"sid": pro["sid"], "map": next(iter(pro["maps"])), "full": self.full}, f)
        self.covers = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "cover.py")], env=self.desk.env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.cover_lines = Lines(self.covers.stdout)
        self.program = None

    def start(self, wait=("wall-0", "wall-1")):
        self.program = Program(self.desk.start_program(PROBE))
        for window in wait:
            self.assertTrue(self.program.until(lambda: self.program.head(window), 120), f"{window} replays a round")
            self.assertTrue(self.program.drawing(window), f"{window} draws")

    def tearDown(self):
        self.covers.stdin.close()
        self.covers.wait(10)
        self.covers.stdout.close()
        self.desk.close()
        if self.desk.program:
            self.desk.program.stdout.close()
            self.desk.program.stderr.close()
        self.service.close()

    def cover(self, line, answer):
        self.covers.stdin.write(line + "\n")
        self.covers.stdin.flush()
        end = time.monotonic() + 30
        while time.monotonic() < end:
            got = self.cover_lines.next(end - time.monotonic())
            if got and got.startswith(answer):
                return got
        self.fail(f"the cover windows did not answer {answer!r} to {line!r}")


class CoverTest(Occlusion):
    full = True

    def test_covered_window_draws_nothing_and_resumes_where_it_stood(self):
        self.start()
        # Two windows that overlap cover the first display; neither is the display's exact size.
        self.cover("open 0 0 1000 1080", "opened 0")
        self.cover("open 990 0 930 1080", "opened 1")
        cpu = web_process_seconds()
        self.assertTrue(self.program.still("wall-0", 4.0), "no frames while covered, the replay stands")
        print(f"web processes while one of two wallpapers was covered: {web_process_seconds() - cpu:.2f} s CPU")
        self.assertTrue(self.program.drawing("wall-1", 10), "the other display's wallpaper draws on")
        self.assertEqual(self.program.pauses, {}, "covering is not the pause rule")

        # One pixel column uncovered: drawn again.
        self.cover("hide 1", "hidden 1")
        self.cover("open 990 0 929 1080", "opened 2")
        self.assertTrue(self.program.drawing("wall-0", 30), "a partly visible wallpaper draws")
        self.cover("hide 2", "hidden 2")
        self.cover("show 1", "shown 1")
        self.assertTrue(self.program.still("wall-0", 3.0), "covered again")
        head = self.program.head("wall-0")

        self.cover("hide 0", "hidden 0")
        self.assertTrue(self.program.drawing("wall-0", 30), "uncovered: drawing again")
        after = self.program.head("wall-0")
        if after[1:] == head[1:]:  # the same round: it goes on from where it stood
            self.assertGreaterEqual(after[0], head[0])
            self.assertLess(after[0] - head[0], 2.0, f"no jump over the covered time: {head} → {after}")

    def test_wallpaper_made_under_a_cover_learns_it_once_its_page_listens(self):
        self.cover("open 0 0 1000 1080", "opened 0")
        self.cover("open 990 0 930 1080", "opened 1")
        self.start(wait=("wall-1",))
        self.assertTrue(self.program.until(lambda: self.program.head("wall-0"), 120), "wall-0 has dealt a round")
        self.assertIsNotNone(self.program.stopped("wall-0"), "the page learns that it is covered")
        self.cover("hide 1", "hidden 1")
        self.assertTrue(self.program.drawing("wall-0", 30), "uncovered: drawing")

    def test_full_screen_window_pauses_every_wallpaper_with_full_on(self):
        self.start()
        self.cover("open 200 200 600 400", "opened 0")
        self.cover("full 0", "full 0")
        for window in ("wall-0", "wall-1"):
            self.assertTrue(self.program.until(lambda: self.program.pauses.get(window, [])[-1:] == [True], 30),
                            f"{window} is paused while a full-screen program runs")
        self.assertIsNotNone(self.program.stopped("wall-1"), "the other display's wallpaper stops too")
        self.cover("unfull 0", "unfull 0")
        for window in ("wall-0", "wall-1"):
            self.assertTrue(self.program.until(lambda: self.program.pauses.get(window, [])[-1:] == [False], 30),
                            f"{window} resumes when the full-screen program leaves full screen")
        self.assertTrue(self.program.drawing("wall-1", 30))


class FullscreenTest(Occlusion):
    full = False

    def test_full_screen_window_changes_nothing_with_full_off(self):
        self.start()
        self.cover("open 1920 0 600 400", "opened 0")
        self.cover("full 0", "full 0")
        # Three of the watcher's cycles.
        self.program.pump(6.5)
        self.assertEqual(self.program.pauses, {}, "no pause event with the full option off")
        self.assertTrue(self.program.drawing("wall-0", 10), "the first display's wallpaper draws on")
        self.cover("unfull 0", "unfull 0")
        self.program.pump(4.5)
        self.assertEqual(self.program.pauses, {})


class MaximizeTest(Occlusion):
    full = True

    def full_screen_comes_and_goes(self, n, pauses):
        """Window n goes full-screen on the first display and back: both wallpapers are paused and resumed."""
        self.cover(f"full {n}", f"full {n}")
        for window in ("wall-0", "wall-1"):
            self.assertTrue(self.program.until(lambda: self.program.pauses.get(window, [])[-1:] == [True], 30),
                            f"{window} is paused while a full-screen program runs")
        self.cover(f"unfull {n}", f"unfull {n}")
        for window in ("wall-0", "wall-1"):
            self.assertTrue(self.program.until(lambda: self.program.pauses.get(window, [])[-1:] == [False], 30),
                            f"{window} resumes when the program leaves full screen, the other window still up")
            self.assertEqual(self.program.pauses[window], pauses, f"{window}: only the full-screen window paused it")

    def not_full_screen(self, *steps):
        """A window made by `steps` covers the second display but is not in the full-screen state: that
        display stops by occlusion, the first draws on, and only a real full-screen window pauses both."""
        self.start()
        for line, answer in steps:
            self.cover(line, answer)
        self.assertTrue(self.program.still("wall-1", 2.0), "the covered display stops by occlusion")
        self.assertTrue(self.program.drawing("wall-0", 10), "the first display draws on")
        self.assertEqual(self.program.pauses, {}, "no full-screen pause")
        self.cover("open 200 200 600 400", "opened 1")
        self.full_screen_comes_and_goes(1, [True, False])
        self.assertTrue(self.program.drawing("wall-0", 30), "the first display draws again")
        self.assertTrue(self.program.still("wall-1", 2.0), "the second display is still covered")
        self.cover("hide 0", "hidden 0")
        self.assertTrue(self.program.drawing("wall-1", 30), "uncovered: the second display draws again")

    def test_maximized_decorated_window_is_not_full_screen(self):
        self.not_full_screen(("open 2100 100 600 400 decorated", "opened 0"), ("max 0", "max 0"))

    def test_undecorated_window_the_size_of_a_display_is_not_full_screen(self):
        self.not_full_screen(("open 1920 0 1280 1024", "opened 0"))


class TranslucentTest(Occlusion):
    """Under a compositing manager, windows seen through do not hide the wallpaper."""
    RIGHT = "990 0 930 1080"

    def setUp(self):
        super().setUp()
        self.compositor = subprocess.Popen(["xcompmgr"], env=self.desk.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        self.cover("composited", "composited")

    def tearDown(self):
        self.compositor.terminate()
        self.compositor.wait(10)
        super().tearDown()

    def opacity(self, xid, value):
        """Sets or (None) removes a window's opacity as a user's tool does; done once xprop returns."""
        if value is None:
            self.desk.run("xprop", "-id", xid, "-remove", "_NET_WM_WINDOW_OPACITY")
        else:
            self.desk.run("xprop", "-id", xid, "-f", "_NET_WM_WINDOW_OPACITY", "32c", "-set",
                          "_NET_WM_WINDOW_OPACITY", str(value))

    def declare(self, xid, region):
        """Sets the client's declared opaque region (x,y,w,h,... in its own pixels) or (None) removes it, as
        a toolkit does; done once xprop returns."""
        if region is None:
            self.desk.run("xprop", "-id", xid, "-remove", "_NET_WM_OPAQUE_REGION")
        else:
            self.desk.run("xprop", "-id", xid, "-f", "_NET_WM_OPAQUE_REGION", "32c", "-set",
                          "_NET_WM_OPAQUE_REGION", ",".join(map(str, region)))

    def test_translucent_and_shaped_windows_leave_the_wallpaper_drawing(self):
        self.start()
        # The first display is covered by two overlapping opaque windows; the right one is then swapped for
        # windows that are seen through.
        self.cover("open 0 0 1000 1080", "opened 0")
        right = self.cover(f"open {self.RIGHT}", "opened 1").split()[2]
        self.assertTrue(self.program.still("wall-0", 2.0), "covered by opaque windows")

        with self.subTest("32-bit visual"):
            self.cover(f"open {self.RIGHT} argb", "opened 2")
            self.cover("hide 1", "hidden 1")
            self.assertTrue(self.program.drawing("wall-0", 30), "seen through a window with alpha")
            self.cover("show 1", "shown 1")
            self.assertTrue(self.program.still("wall-0", 2.0), "an opaque window below it stops it")
            self.cover("hide 2", "hidden 2")

        with self.subTest("opacity property"):
            self.opacity(right, 0x80000000)
            self.assertTrue(self.program.drawing("wall-0", 30), "seen through a half-opaque window")
            self.opacity(right, 0xFFFFFFFF)
            self.assertTrue(self.program.still("wall-0", 2.0), "fully opaque again")
            self.opacity(right, 0x80000000)
            self.assertTrue(self.program.drawing("wall-0", 30))
            self.opacity(right, None)
            self.assertTrue(self.program.still("wall-0", 2.0), "no opacity is opaque")

        with self.subTest("shape with a hole"):
            self.cover(f"open {self.RIGHT} hole", "opened 3")
            self.cover("hide 1", "hidden 1")
            self.assertTrue(self.program.drawing("wall-0", 30), "seen through the hole in the window's shape")
            self.cover("show 1", "shown 1")
            self.assertTrue(self.program.still("wall-0", 2.0))

        with self.subTest("declared opaque region"):
            for n in (0, 1, 3):
                self.cover(f"hide {n}", f"hidden {n}")
            argb = self.cover("open 0 0 1920 1080 argb", "opened 4").split()[2]
            self.assertTrue(self.program.drawing("wall-0", 30), "an alpha window that declares nothing hides nothing")
            self.declare(argb, (0, 0, 1920, 1080))
            self.assertTrue(self.program.still("wall-0", 2.0), "an alpha window declared opaque all over hides it")
            self.declare(argb, (0, 0, 1920, 1079))
            self.assertTrue(self.program.drawing("wall-0", 30), "a row left out of the declared region is seen")
            self.declare(argb, (0, 0, 1920, 540, 0, 540, 1920, 540))
            self.assertTrue(self.program.still("wall-0", 2.0), "declared opaque in two halves")
            self.opacity(argb, 0x80000000)
            self.assertTrue(self.program.drawing("wall-0", 30), "an opacity below opaque wins over the region")
            self.opacity(argb, None)
            self.assertTrue(self.program.still("wall-0", 2.0))
            self.declare(argb, None)
            self.assertTrue(self.program.drawing("wall-0", 30), "the declared region removed")

        self.assertTrue(self.program.drawing("wall-1", 10), "the other display draws throughout")
        self.assertEqual(self.program.pauses, {}, "covering is not the pause rule")


class HostileTest(Occlusion):
    """A client that makes the stack as costly to read as it can: an alpha window over the first display
    that declares its whole area opaque a thousand times over, shaped by thousands of rectangles, its
    opacity changed a thousand times a second. The wallpapers draw on and the tray answers."""

    def tray_answers(self, menu, what):
        """Reads the tray's menu once, as a panel does when it is clicked: it answers within a second."""
        start = time.monotonic()
        layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu", timeout=120)
        took = time.monotonic() - start
        self.assertTrue(layout[1][2], f"{what}: the tray's menu has items")
        self.assertLess(took, 1.0, f"{what}: the tray answered after {took:.1f} s")

    def draws_on(self, what, menu):
        """Both displays' frame counts rise and the tray answers, three times over; a stall of the program's
        main thread of ten seconds or more ends it."""
        for _ in range(3):
            for window in ("wall-0", "wall-1"):
                self.assertTrue(self.program.drawing(window, 10),
                                f"{what}: {window} draws on (told covered: {self.program.covered.get(window)}, "
                                f"now {round(time.monotonic(), 2)})")
            self.tray_answers(menu, what)

    def hide_cover(self, client):
        """Hides the opaque window over the second display and waits until neither it nor a window manager
        frame holding it is on the screen: from then on only the program can keep that display from drawing.
        (On a busy machine the helper's own storm thread can hold its unmap back for many seconds.)"""
        self.cover("hide 1", "hidden 1")
        def viewable(xid):
            return "IsViewable" in self.desk.run("xwininfo", "-id", str(xid), check=False).stdout

        def gone():
            try:
                return not viewable(client) and not viewable(self.desk.top_level(client))
            except subprocess.CalledProcessError:
                return False  # the window manager is taking its frame apart right now

        self.assertTrue(wait_for(gone, 60), "the window over the second display leaves the screen")

    def test_costly_window_leaves_every_display_drawing_and_the_tray_answering(self):
        self.start()
        bus = dbus.bus.BusConnection(self.desk.env["DBUS_SESSION_BUS_ADDRESS"])
        self.assertTrue(wait_for(lambda: tray_client.menu(bus), 60), "the tray's item registers")
        menu = tray_client.menu(bus)
        self.cover("open 0 0 1920 1080 argb", "opened 0")
        client = int(self.cover("open 1920 0 1280 1024", "opened 1").split()[2], 16)
        self.assertTrue(self.program.still("wall-1", 2.0), "an opaque window stops the display it covers")
        self.hide_cover(client)
        self.cover("storm 0 1000", "storming 0")
        phases = [
            ("a thousand opacity changes a second", []),
            ("1024 declared rectangles and a shape of 1300", [("declare 0 1024", "declared 0 1024"),
                                                              ("bands 0 260 5", "banded 0 1300")]),
            ("1024 declared rectangles and a shape of 20000", [("bands 0 500 40", "banded 0 20000")]),
        ]
        for what, steps in phases:
            for line, answer in steps:
                self.assertEqual(self.cover(line, answer.rsplit(" ", 1)[0]), answer)
            # The stack is checked meanwhile, with the costly window in it: the opaque window over the second
            # display stops that display, and only it, and once it is hidden that display draws again.
            self.cover("show 1", "shown 1")
            self.assertTrue(self.program.still("wall-1", 2.0),
                            f"{what}: the covered display stops (told covered: {self.program.covered.get('wall-1')}, "
                            f"now {round(time.monotonic(), 2)})")
            self.assertTrue(self.program.drawing("wall-0", 10), f"{what}: the display under the costly window draws")
            self.tray_answers(menu, what)
            self.hide_cover(client)
            self.draws_on(what, menu)
        changes, seconds = map(float, self.cover("calm 0", "calm 0").split()[2:])
        self.assertGreater(changes / seconds, 800, "the storm kept its rate")
        self.assertEqual(self.program.pauses, {}, "covering is not the pause rule")


class PauseTest(Occlusion):
    def test_pause_while_the_pages_load_holds_once_they_have_loaded(self):
        # The pro file comes late: the pages are made and wait for it when the wallpaper is paused.
        with open(self.control, "w") as f:
            json.dump({self.pro_file: {"delay": 25}}, f)
        self.program = Program(self.desk.start_program(PROBE))
        walls = ("wall-0", "wall-1")
        self.assertTrue(wait_for(lambda: self.pro_file in self.service.requests(), 120), "the pro file is asked for")
        self.assertTrue(wait_for(lambda: "Pause wallpaper" in [l for _, l, _ in self.desk.tray_labels()], 60))
        self.desk.tray_click("Pause wallpaper")
        for window in walls:
            self.assertTrue(self.program.until(lambda: self.program.pauses.get(window, [])[-1:] == [True], 30),
                            f"{window} is told of the pause")
            self.assertIsNone(self.program.head(window), f"{window} has not dealt a round yet")
        for window in walls:
            self.assertTrue(self.program.until(lambda: self.program.head(window), 120), f"{window} deals a round")
            self.assertTrue(self.program.still(window, 3.0), f"{window} draws nothing while paused")
        self.desk.tray_click("Resume wallpaper")
        for window in walls:
            self.assertTrue(self.program.drawing(window, 60), f"{window} draws once resumed")


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    CERTS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
