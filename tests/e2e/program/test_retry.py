"""The real program when its data cannot be loaded: the windows keep the load message and try again
on their own, and carry on once the data service answers, with nothing restarted.

    /usr/bin/python3 test_retry.py PROGRAM CERT_DIR [unittest args]

The program must be built for the data origin https://localhost:47443 with the test root of CERT_DIR
trusted (scripts/test.sh builds it so). Observed from outside: the windows, screenshots, the service's
request log.
"""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from desktop import Desktop, wait_for  # noqa: E402
from sample_service import SampleService  # noqa: E402
from picker_screen import FIELD, ORANGE, find_button  # noqa: E402

PROGRAM = None
CERTS = None
SETTINGS_TITLE = "VELDRAKE Live Wallpaper"
WALL_TITLE = "VELDRAKE wallpaper"
# Of the first display (1920 x 1080): the stage clear of the clock, the plate and the readouts, and the
# bottom left corner, where the plate begins, left of the settings window in the middle of the screen.
STAGE = (300, 250, 1100, 500)
WALL_PLATE = (0, 900, 300, 180)
# A load takes the first try's wait (15 s) and more only when the service is still down at that try.
RECOVERY = 120


def bright(raw):
    """How many pixels of raw 8-bit RGB have a channel at 150 or more (text on the ink)."""
    return sum(1 for i in range(0, len(raw) - 2, 3) if max(raw[i:i + 3]) >= 150)


class RetryTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veldrake-retry-")
        self.service = None
        self.desk = Desktop()
        self.settings_file = os.path.join(self.desk.home, ".config", "app.veldrake.desktop", "config.json")
        self.shots = os.path.join(os.environ.get("VELDRAKE_ARTIFACTS", self.folder), "retry")
        os.makedirs(self.shots, exist_ok=True)

    def tearDown(self):
        self.desk.close()
        if self.service:
            self.service.close()

    def write_settings(self, **values):
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w") as f:
            json.dump(values, f)

    def stored(self):
        with open(self.settings_file) as f:
            return json.load(f)

    def shot(self, name):
        return self.desk.screenshot(os.path.join(self.shots, name + ".png"))

    def walls(self):
        return self.desk.titled(WALL_TITLE)

    def settings(self):
        return self.desk.titled(SETTINGS_TITLE)

    def picker(self, xid):
        x, y, w, h = self.desk.geometry(xid)
        return (x, y, min(380, w), h)

    def search_field(self, xid):
        """The picker's search field on screen, or None while the settings window shows no picker."""
        crop = self.picker(xid)
        return find_button(self.desk.grab(crop), crop, FIELD, min_width=250)

    def settings_plate(self, xid):
        """The bottom left of the settings window, where its plate begins while no picker is open."""
        x, y, w, h = self.desk.geometry(xid)
        return (x, y + h - 160, 600, 160)

    def draws(self):
        stage = self.desk.grab(STAGE)
        return stage if stage != stage[:3] * (len(stage) // 3) else None

    def moves(self, since):
        return wait_for(lambda: self.desk.grab(STAGE) != since, 60, 0.3)

    def open_settings(self):
        """Opens the settings window from the tray, once the tray shows its menu; its window id."""
        pick = "Choose pro and map…"
        self.assertTrue(wait_for(lambda: pick in [label for _, label, _ in self.desk.tray_labels()], 60),
                        "the tray shows its menu")
        self.desk.tray_click(pick)
        settings = wait_for(lambda: self.settings(), 60)
        self.assertTrue(settings, "the tray opens the settings window")
        return settings[0].xid

    def key(self, *keys):
        self.desk.run("xdotool", "key", "--delay", "60", *keys)

    def test_first_start_without_the_service_loads_once_it_answers(self):
        # A choice whose pro the index does not know: the wallpaper plays the index's first pro.
        self.write_settings(sid="unknown", map="de_mirage")
        program = self.desk.start_program(PROGRAM)
        walls = wait_for(lambda: self.walls(), 120)
        self.assertTrue(walls, "the wallpaper window opens")
        xid = self.open_settings()

        self.assertTrue(wait_for(lambda: bright(self.desk.grab(WALL_PLATE)) > 40, 60),
                        "the wallpaper shows the message")
        self.assertTrue(wait_for(lambda: bright(self.desk.grab(self.settings_plate(xid))) > 40, 60),
                        "the settings window shows the message")
        self.assertIsNone(self.search_field(xid), "no picker without the data")
        self.shot("first-start-without-service")

        self.service = SampleService(self.folder, CERTS)
        self.assertTrue(wait_for(lambda: self.search_field(xid), RECOVERY, 0.5),
                        "the settings window shows the picker once the service answers")
        self.shot("first-start-loaded")
        self.assertIn("index.json", self.service.requests())

        self.desk.run("wmctrl", "-c", SETTINGS_TITLE)
        self.assertTrue(wait_for(lambda: not self.settings()), "the settings window closes")
        playing = wait_for(self.draws, RECOVERY, 0.3)
        self.assertTrue(playing is not None, "the wallpaper draws the replay")
        self.assertTrue(self.moves(playing), "and plays it")
        self.assertEqual([w.xid for w in self.walls()], [w.xid for w in walls], "the same wallpaper window")
        self.assertIsNone(program.poll(), "the same program")
        self.shot("first-start-playing")

    def test_a_pro_file_failing_during_play_loads_later(self):
        control = os.path.join(self.folder, "control.json")
        with open(control, "w") as f:
            f.write("{}")
        self.service = SampleService(self.folder, CERTS, control)
        pro = self.service.index["pros"][0]
        maps = sorted(pro["maps"], key=lambda m: (-pro["maps"][m], m))
        first, second = maps[0], maps[1]
        failing = f"p/{pro['sid']}/{second}.json"
        self.write_settings(sid=pro["sid"], map=first)
        program = self.desk.start_program(PROGRAM)
        walls = wait_for(lambda: self.walls(), 120)
        self.assertTrue(walls, "the wallpaper window opens")
        self.assertTrue(wait_for(self.draws, 120, 0.3) is not None, "the wallpaper plays its choice")

        # The network drops just as the next pro file is needed: the settings window's second map.
        with open(control, "w") as f:
            json.dump({failing: {"status": 503}}, f)
        xid = self.open_settings()
        field = wait_for(lambda: self.search_field(xid), 120, 0.5)
        self.assertTrue(field, "the picker shows")
        self.desk.run("xdotool", "mousemove", *map(str, field), "click", "1")
        self.assertTrue(wait_for(lambda: self.desk.focused() == int(xid, 16)), "the click focuses the window")
        self.desk.run("xdotool", "type", "--delay", "40", pro["name"])
        # Search field, the one pro listed, the map select: its next map.
        self.key("Tab", "Tab", "Down")
        self.assertTrue(wait_for(lambda: failing in self.service.requests(), 60), "the settings window asks for it")
        # On to Apply: speed, view, three layer boxes, two folding sections, login box.
        self.key(*["Tab"] * 9)
        crop = self.picker(xid)
        self.assertTrue(wait_for(lambda: find_button(self.desk.grab(crop), crop, ORANGE), 60, 0.5), "Apply shows")
        self.key("Return")
        self.assertTrue(wait_for(lambda: os.path.exists(self.settings_file) and self.stored()["map"] == second, 60),
                        "the choice is applied")
        self.desk.run("wmctrl", "-c", SETTINGS_TITLE)
        self.assertTrue(wait_for(lambda: not self.settings()), "the settings window closes")

        # The wallpaper asked for the new pro file and kept its round playing.
        self.assertTrue(wait_for(lambda: self.service.requests().count(failing) >= 2, 60),
                        "the wallpaper asks for the new pro file")
        self.assertTrue(self.moves(self.desk.grab(STAGE)), "the round under way plays on")
        self.shot("pro-file-failing")

        asked = self.service.requests().count(failing)
        with open(control, "w") as f:
            f.write("{}")
        self.assertTrue(wait_for(lambda: self.service.requests().count(failing) > asked, RECOVERY, 0.5),
                        "the wallpaper tries again on its own")
        with open(os.path.join(self.service.data, failing)) as f:
            scenes = {f"s/{r['s']}.json" for r in json.load(f)["rounds"] if r.get("s")}
        self.assertTrue(wait_for(lambda: scenes & set(self.service.requests()), 60),
                        "and plays the new choice's rounds")
        self.assertTrue(self.moves(self.desk.grab(STAGE)), "the wallpaper plays")
        self.assertEqual([w.xid for w in self.walls()], [w.xid for w in walls], "the same wallpaper window")
        self.assertIsNone(program.poll(), "the same program")
        self.shot("pro-file-loaded")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    CERTS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
