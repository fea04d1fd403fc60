"""The real program on a private desktop, observed from outside: its windows, the settings file,
the login item, the tray menu over D-Bus, and what a second launch does.

    /usr/bin/python3 test_program.py PROGRAM [unittest args]
"""
import json
import os
import stat
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from desktop import Desktop, wait_for  # noqa: E402

PROGRAM = None
SETTINGS_TITLE = "VELDRAKE Live Wallpaper"
WALL_TITLE = "VELDRAKE wallpaper"


def write_settings(home, **values):
    folder = os.path.join(home, ".config", "app.veldrake.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(values, f)


def read_settings(home):
    with open(os.path.join(home, ".config", "app.veldrake.desktop", "config.json")) as f:
        return json.load(f)


def complete_lines(path):
    """The lines of a file that another process appends to, without one it is still writing."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return []
    return text.split("\n")[:-1]


def recording_opener(desk):
    """An xdg-open first on PATH that writes its arguments to a file."""
    folder = os.path.join(desk.dir, "bin")
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(desk.dir, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IEXEC)
    desk.env["PATH"] = folder + os.pathsep + desk.env["PATH"]
    return log


class LaunchTest(unittest.TestCase):
    """No settings file: the settings window, closing it, second launches, the tray."""

    def setUp(self):
        self.desk = Desktop()
        self.opened = recording_opener(self.desk)
        self.program = self.desk.start_program(PROGRAM)

    def tearDown(self):
        self.desk.close()

    def settings_windows(self):
        return self.desk.titled(SETTINGS_TITLE)

    def test_settings_window_second_launch_and_closing(self):
        windows = wait_for(self.settings_windows)
        self.assertEqual(len(windows), 1, "the settings window opens when no pro is chosen")
        _, _, width, height = self.desk.geometry(windows[0].xid)
        self.assertEqual((width, height), (1280, 800))

        self.desk.run("wmctrl", "-c", SETTINGS_TITLE)
        self.assertTrue(wait_for(lambda: not self.settings_windows()), "the settings window closes")
        # The tray menu is served by the same main loop that handled the close, after it.
        self.assertTrue(wait_for(self.desk.tray_labels), "the program still answers its tray menu")
        self.assertIsNone(self.program.poll(), "closing the last window does not end the program")

        no_display = {k: v for k, v in self.desk.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # First without a display: the window was just closed, so only the hand-over can bring it back.
        for args, env in ((["without a display"], no_display), ([], self.desk.env), (["--autostart"], self.desk.env),
                          (["--autostart", "more", "words"], self.desk.env)):
            second = subprocess.run([PROGRAM, *args], env=env, capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 0, f"a second launch {args} ends with 0: {second.stderr!r}")
            self.assertTrue(wait_for(self.settings_windows), f"a second launch {args} brings the settings window")
            self.assertEqual(len(self.settings_windows()), 1, "never a second settings window")
            self.assertIsNone(self.program.poll(), "the first instance keeps running")
        self.assertFalse(os.path.exists(os.path.join(self.desk.home, ".config/app.veldrake.desktop/config.json")),
                         "no settings file until a setting changes")

    def test_tray_menu_as_a_panel_drives_it(self):
        rows = wait_for(self.desk.tray_labels)
        labels = [label for _, label, _ in rows]
        self.assertEqual(labels[:3], ["Choose pro and map…", "Pause wallpaper", "Start at login"])
        self.assertTrue(labels[3].startswith("Open "), labels)
        self.assertEqual(labels[4], "Quit VELDRAKE")
        self.assertEqual(self.desk.tray("tooltip").strip(), "VELDRAKE")

        self.desk.tray_click("Pause wallpaper")
        self.assertTrue(wait_for(lambda: "Resume wallpaper" in [l for _, l, _ in self.desk.tray_labels()]))
        self.assertTrue(read_settings(self.desk.home)["paused"])
        self.desk.tray_click("Resume wallpaper")
        self.assertTrue(wait_for(lambda: "Pause wallpaper" in [l for _, l, _ in self.desk.tray_labels()]))
        self.assertFalse(read_settings(self.desk.home)["paused"])

        entry = os.path.join(self.desk.home, ".config", "autostart", "app.veldrake.desktop.desktop")
        self.desk.tray_click("Start at login")
        self.assertTrue(wait_for(lambda: os.path.exists(entry)), "the login item is created")
        with open(entry) as f:
            self.assertIn("--autostart", f.read())
        self.assertTrue(wait_for(lambda: [t for _, l, t in self.desk.tray_labels() if l == "Start at login"] == [1]))
        self.desk.tray_click("Start at login")
        self.assertTrue(wait_for(lambda: not os.path.exists(entry)), "the login item is removed")

        self.desk.tray_click(labels[3])
        # The opener's file exists from before its line is written: wait for the whole line.
        opened = wait_for(lambda: complete_lines(self.opened))
        self.assertEqual(len(opened), 1, opened)
        url = opened[0]
        self.assertRegex(url, r"^https://[^/]+$", "the site item opens the origin itself")
        self.assertEqual("Open " + urllib.parse.urlsplit(url).hostname, labels[3], "the item names the host")

        self.desk.tray_click("Choose pro and map…")
        self.assertTrue(wait_for(lambda: len(self.settings_windows()) == 1))

        self.desk.tray_quit()
        self.assertEqual(self.program.wait(30), 0, "quit ends the program with 0")


class WallpaperTest(unittest.TestCase):
    """A chosen pro: one desktop-level, click-through window per display, rebuilt on changes."""

    def setUp(self):
        self.desk = Desktop(xorg=True)

    def tearDown(self):
        self.desk.close()

    def walls(self):
        return self.desk.titled(WALL_TITLE)

    def wall_rects(self):
        return [rect for rect in (self.desk.geometry(w.xid) for w in self.walls()) if rect]

    def wait_for_walls(self, expected):
        """Waits until the wallpaper windows cover exactly these rectangles; the last ones seen.

        The answer is the reading that was waited on: a second reading could fall between the closing and
        the opening of the windows of a later rebuild."""
        seen = []

        def covered():
            seen[:] = sorted(self.wall_rects())
            return seen == expected

        wait_for(covered)
        return seen

    def test_one_window_per_display_and_rebuilds(self):
        write_settings(self.desk.home, sid="s1mple", map="de_mirage")
        self.desk.add_display(1920, 0)
        self.desk.start_program(PROGRAM)
        expected = [(0, 0, 1920, 1080), (1920, 0, 1280, 1024)]
        self.assertEqual(self.wait_for_walls(expected), expected)
        self.assertFalse(self.desk.titled(SETTINGS_TITLE), "no settings window when a pro is chosen")

        for window in self.walls():
            props = self.desk.xprop(window.xid)
            self.assertIn("_NET_WM_WINDOW_TYPE_DESKTOP", props)
            self.assertIn("_NET_WM_STATE_BELOW", props)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
            self.assertIn("_NET_WM_STATE_SKIP_PAGER", props)
            self.assertRegex(props, r"_NET_WM_DESKTOP\(CARDINAL\) = 4294967295")

        # A click on a wallpaper reaches what lies below it, here the root window: neither the wallpaper
        # nor the window manager's frame around it takes the pointer.
        root = self.desk.root()
        for window in self.walls():
            x, y, width, height = self.desk.geometry(window.xid)
            centre = (x + width // 2, y + height // 2)
            passes = wait_for(lambda: self.desk.pointer_window(*centre) == root)
            self.assertTrue(passes, f"the pointer at {centre} is on {self.desk.pointer_window(*centre):#x}, not the root; "
                            f"the wallpaper {window.xid} is framed by {self.desk.top_level(window.xid):#x}")

        self.desk.move_display(0, 1080)
        moved = [(0, 0, 1920, 1080), (0, 1080, 1280, 1024)]
        self.assertEqual(self.wait_for_walls(moved), moved)

        self.desk.remove_display()
        self.assertEqual(self.wait_for_walls([(0, 0, 1920, 1080)]), [(0, 0, 1920, 1080)])

        self.desk.add_display(1920, 0)
        self.assertEqual(self.wait_for_walls(expected), expected)

    def test_scaled_display_is_covered_in_logical_units(self):
        write_settings(self.desk.home, sid="s1mple", map="de_mirage")
        env = dict(self.desk.env, GDK_SCALE="2")
        self.desk.start_program(PROGRAM, env=env)
        self.assertEqual(self.wait_for_walls([(0, 0, 1920, 1080)]), [(0, 0, 1920, 1080)])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
