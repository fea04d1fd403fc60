"""The main road in the real program: the settings window's picker, "Apply to desktop", wallpaper
windows replaying data fetched from the sample data service, pause and resume from the tray.

    /usr/bin/python3 test_road.py PROBE CERT_DIR [unittest args]

PROBE is the program with a script more in its pages that reports their frames and the replay's play head
(tests/e2e/occlusion/probe.cpp), built for the data origin https://localhost:47443 with the test root of
CERT_DIR (tools/sample-data/make-certs.sh) trusted; scripts/test.sh builds it so. Driven with xdotool as a
user would; observed from outside: the settings file, the windows, the service's request log, screenshots,
and the frames the replay draws.
"""
import json
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "occlusion"))
from desktop import Desktop, wait_for  # noqa: E402
from picker_screen import FIELD, ORANGE, find_button, find_mark  # noqa: E402
from sample_service import SampleService  # noqa: E402
from test_occlusion import Program  # noqa: E402

PROBE = None
CERTS = None
SETTINGS_TITLE = "VELDRAKE Live Wallpaper"
WALL_TITLE = "VELDRAKE wallpaper"
STAGE = (300, 250, 1100, 500)  # of the first display, clear of the clock, the plate and the overlay readouts
FIRST_WALL = "wall-0"  # the wallpaper window of the first display
SETTINGS = "settings"  # the settings window


class RoadTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veldrake-road-")
        self.service = SampleService(self.folder, CERTS)
        self.desk = Desktop(xorg=True)
        self.desk.add_display(1920, 0)
        self.program = None
        self.settings_file = os.path.join(self.desk.home, ".config", "app.veldrake.desktop", "config.json")
        self.shots = os.path.join(os.environ.get("VELDRAKE_ARTIFACTS", self.folder), "road")
        os.makedirs(self.shots, exist_ok=True)

    def tearDown(self):
        self.desk.close()
        if self.desk.program:
            self.desk.program.stdout.close()
            self.desk.program.stderr.close()
        self.service.close()

    def key(self, *keys):
        self.desk.run("xdotool", "key", "--delay", "60", *keys)

    def shot(self, name):
        """A screenshot kept with the test's artifacts."""
        return self.desk.screenshot(os.path.join(self.shots, name + ".png"))

    def walls(self):
        return self.desk.titled(WALL_TITLE)

    def stored(self):
        with open(self.settings_file) as f:
            return json.load(f)

    def picker(self, xid):
        sx, sy, sw, sh = self.desk.geometry(xid)
        return (sx, sy, min(380, sw), sh)

    def chosen_mark(self, xid):
        """Where the picker's list marks the chosen pro on screen now; None while no mark shows. The list
        lies a panel padding in from the picker's left edge."""
        sx, sy, _, sh = self.picker(xid)
        crop = (sx, sy, 64, sh)
        return find_mark(self.desk.grab(crop), crop)

    def wait_for_list(self, xid):
        """The page has its index and fills the picker's list, with the chosen pro marked, once it takes
        keys: before that, typed keys are lost."""
        self.assertTrue(wait_for(lambda: self.chosen_mark(xid), 120, 0.5), "the picker lists the pros")

    def focus(self):
        """The settings page's focused element as last reported ({name, value, checked}), or None."""
        return self.program.focus.get(SETTINGS)

    def focus_on(self, name, what, **fields):
        """Waits until the settings page has the focus on `name`, with `fields` (value, checked) as given.
        Typed keys are taken in order but maybe late on a busy machine: the next key waits for this."""
        def there():
            focus = self.focus()
            return focus and focus["name"] == name and all(focus[k] == v for k, v in fields.items())
        self.assertTrue(self.program.until(there, 60), f"{what}: the focus is on {self.focus()}, not {name} {fields}")

    def pick(self, xid, pro, another=True):
        """Clicks into the search field, searches for the pro's name and takes the first pro of the list,
        which is he. When he is `another` pro than the chosen one, the search first drops the mark from
        the list and taking him brings it back."""
        self.wait_for_list(xid)
        field = find_button(self.desk.grab(self.picker(xid)), self.picker(xid), FIELD, min_width=250)
        self.assertIsNotNone(field, "the search field is on screen")
        self.desk.run("xdotool", "mousemove", *map(str, field), "click", "1")
        self.assertTrue(wait_for(lambda: self.desk.focused() == int(xid, 16)), "the click focuses the window")
        self.key("ctrl+a")
        self.desk.run("xdotool", "type", "--delay", "40", pro["name"])
        self.focus_on("q", "the search field takes the name", value=pro["name"])
        if another:
            self.assertTrue(wait_for(lambda: not self.chosen_mark(xid), 60, 0.5), f"the search keeps only {pro}")
        self.key("Tab")
        self.focus_on(f"pro:{pro['sid']}", "Tab leads from the search to the pro found")
        self.key("Return")
        self.assertTrue(wait_for(lambda: self.chosen_mark(xid), 60, 0.5), f"{pro['name']} is chosen")

    def click_apply(self, xid, tabs):
        """Walks `tabs` steps on to the Apply button, which scrolls it into view, and presses it."""
        self.key(*["Tab"] * tabs)
        self.focus_on("apply", "Tab walks to the Apply button")
        button = wait_for(lambda: find_button(self.desk.grab(self.picker(xid)), self.picker(xid), ORANGE), 60, 0.5)
        self.shot("picker-before-apply")
        self.assertIsNotNone(button, "the Apply button is on screen")
        self.key("Return")

    def open_picker_and_search(self, pro, another=True):
        """Opens the settings window from the tray and picks the pro from the list; the window's id."""
        self.desk.tray_click("Choose pro and map…")
        settings = wait_for(lambda: self.desk.titled(SETTINGS_TITLE), 60)
        self.assertTrue(settings, "the tray's pick item opens the settings window")
        self.pick(settings[0].xid, pro, another)
        return settings[0].xid

    def stage(self):
        """The stage on screen, or None while it is one colour (an empty window)."""
        stage = self.desk.grab(STAGE)
        return stage if stage != stage[:3] * (len(stage) // 3) else None

    def plays(self, timeout=60):
        """Whether the first display's replay draws frames that move its play on: once it has dealt a round,
        its frame count grows and its play head (or the round) moves. The page's own paints while it loads
        count for nothing."""
        program = self.program
        if not program.until(lambda: program.head(FIRST_WALL), timeout):
            return False
        count, head = program.count(FIRST_WALL), program.head(FIRST_WALL)
        return program.until(lambda: program.count(FIRST_WALL) > count and program.head(FIRST_WALL) != head, timeout)

    def settles(self, quiet=3.0, timeout=60):
        """The stage once it stops changing: no frame drawn for `quiet` seconds within the timeout; or None."""
        last = [self.desk.grab(STAGE), time.monotonic()]

        def still():
            stage = self.desk.grab(STAGE)
            if stage != last[0]:
                last[:] = [stage, time.monotonic()]
            return last[0] if time.monotonic() - last[1] >= quiet else None

        return wait_for(still, timeout, 0.3)

    def test_choose_apply_replay_pause_resume(self):
        self.program = Program(self.desk.start_program(PROBE))
        settings = wait_for(lambda: self.desk.titled(SETTINGS_TITLE), 120)
        self.assertTrue(settings, "with no settings file the settings window opens")
        self.assertTrue(wait_for(lambda: "index.json" in self.service.requests(), 60), "the picker loads the index")
        self.wait_for_list(settings[0].xid)
        self.shot("settings-window")

        # The first pro of the index is the one the page starts with.
        pro = self.service.index["pros"][0]
        self.pick(settings[0].xid, pro, another=False)
        # From the pro list: map, speed, view, three layer boxes, two folding sections, login box, Apply.
        self.click_apply(settings[0].xid, tabs=10)

        self.assertTrue(wait_for(lambda: os.path.exists(self.settings_file), 30), "Apply writes the settings file")
        with open(self.settings_file) as f:
            stored = json.load(f)
        self.assertEqual(stored["sid"], pro["sid"])
        self.assertIn(stored["map"], pro["maps"], "a map the pro played")
        self.assertFalse(stored["paused"])
        top_map = stored["map"]

        walls = wait_for(lambda: len(self.walls()) == 2 and self.walls(), 60)
        self.assertTrue(walls, "one wallpaper window per display")
        rects = sorted(self.desk.geometry(w.xid) for w in walls)
        self.assertEqual(rects, [(0, 0, 1920, 1080), (1920, 0, 1280, 1024)])

        wanted = {"index.json", f"cloud/{top_map}.json", f"p/{pro['sid']}/{top_map}.json"}
        self.assertTrue(wait_for(lambda: wanted <= set(self.service.requests()), 60), self.service.requests())
        self.assertTrue(wait_for(lambda: any(p.startswith("s/") for p in self.service.requests()), 60),
                        "round scenes are fetched while the replay plays")

        # The settings window out of the way, the wallpaper of the first display is what the root shows.
        self.desk.run("wmctrl", "-c", SETTINGS_TITLE)
        self.assertTrue(wait_for(lambda: not self.desk.titled(SETTINGS_TITLE)), "the settings window closes")
        self.assertTrue(self.plays(), "the wallpaper plays the replay: its frames move the play head")
        self.assertTrue(wait_for(self.stage, 30), "the replay shows on the first display")
        self.shot("wallpaper-playing")

        self.desk.tray_click("Pause wallpaper")
        self.assertTrue(wait_for(lambda: "Resume wallpaper" in [l for _, l, _ in self.desk.tray_labels()]))
        self.assertTrue(self.program.still(FIRST_WALL, 3.0), "a paused wallpaper draws no frame")
        self.assertTrue(self.settles(), "a paused wallpaper stands still on screen")
        self.shot("wallpaper-paused")

        self.desk.tray_click("Resume wallpaper")
        self.assertTrue(self.plays(), "the wallpaper plays again after resume")
        self.shot("wallpaper-resumed")

        # A second pro with the same quality, and the login box ticked: the open wallpapers take the new
        # choice as they are (same windows), and the login item is switched on.
        second = self.service.index["pros"][1]
        before = sorted(w.xid for w in self.walls())
        xid = self.open_picker_and_search(second)
        self.key(*["Tab"] * 9)  # the login box
        self.focus_on("optAuto", "Tab walks to the login box", checked=False)
        self.key("space")
        self.focus_on("optAuto", "space ticks the login box", checked=True)
        self.click_apply(xid, tabs=1)
        self.assertTrue(wait_for(lambda: self.stored()["sid"] == second["sid"], 30), "the second choice is stored")
        entry = os.path.join(self.desk.home, ".config", "autostart", "app.veldrake.desktop.desktop")
        self.assertTrue(wait_for(lambda: os.path.exists(entry)), "the login box switches the login item on")
        self.assertTrue(wait_for(lambda: f"p/{second['sid']}/{self.stored()['map']}.json" in self.service.requests(),
                                 60), "the open wallpapers load the new pro file")
        self.assertEqual(sorted(w.xid for w in self.walls()), before, "same quality: the same windows")
        self.desk.run("wmctrl", "-c", SETTINGS_TITLE)
        self.assertTrue(wait_for(lambda: not self.desk.titled(SETTINGS_TITLE)), "the settings window closes")

        # A change of quality rebuilds the wallpaper windows.
        xid = self.open_picker_and_search(second, another=False)
        self.key(*["Tab"] * 8)  # from the list to the Performance section
        self.focus_on("summary@pkPerf", "Tab walks to the Performance section")
        self.key("Return", "Tab", "Tab")  # open it; frame rate, quality
        self.focus_on("quality", "the open section leads to the quality", value="mid")
        self.key("Down")
        self.focus_on("quality", "Down takes the next quality", value="high")
        self.shot("picker-quality")
        self.click_apply(xid, tabs=4)  # battery, full screen, login box, Apply
        self.assertTrue(wait_for(lambda: self.stored()["quality"] == "high", 30), self.stored())
        self.assertTrue(wait_for(lambda: len(self.walls()) == 2 and sorted(w.xid for w in self.walls()) != before, 60),
                        "another quality: new wallpaper windows")
        self.shot("wallpaper-second-choice")


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    CERTS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
