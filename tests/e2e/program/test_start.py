"""The real program's start, observed from outside: what another local user can put in its way, launches
from environments with and without a runtime folder, how a failed start ends, and where the program and its
web engine write when HOME or the XDG folders are empty or relative.

    /usr/bin/python3 test_start.py PROGRAM [unittest args]
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from desktop import Desktop, wait_for  # noqa: E402

PROGRAM = None
SETTINGS_TITLE = "VELDRAKE Live Wallpaper"
OTHER_USER = 65534
STRANGER = 61237  # a user id without a password entry: no home folder to fall back on
SI = "app_veldrake_desktop_si"


def as_user(uid, action):
    """Runs action() in a child process with all ids set to uid; its exit code."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            action()
            os._exit(0)
        except BaseException:
            os._exit(1)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def instances():
    """The processes running the program in this test's namespace (tests side by side run it too)."""
    found = []
    ours = os.readlink("/proc/self/ns/mnt")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == PROGRAM and os.readlink(f"/proc/{pid}/ns/mnt") == ours:
                found.append(int(pid))
        except OSError:
            pass
    return found


def private_folder(path, uid):
    """A folder of uid's that nobody else may enter, as a login session makes /run/user/<uid>."""
    os.makedirs(path, mode=0o700)
    os.chown(path, uid, uid)
    os.chmod(path, 0o700)


def stale_socket(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.close()


def remove_si_entries():
    """Every single-instance entry under /tmp, whoever made it."""
    for name in os.listdir("/tmp"):
        if name.startswith(SI):
            path = os.path.join("/tmp", name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)


ENTRIES = {
    "file": lambda path: open(path, "x").close(),
    "folder": lambda path: os.mkdir(path, 0o700),
    "open folder": lambda path: (os.mkdir(path), os.chmod(path, 0o777)),
    "link to nowhere": lambda path: os.symlink("/nonexistent/veldrake", path),
    "socket": stale_socket,
}


@unittest.skipUnless(os.getuid() == 0, "needs root to act as other users")
class StartTest(unittest.TestCase):
    """Another local user's entries under /tmp never keep the program from starting; a start that fails
    says why in one line and ends with an exit code."""

    def setUp(self):
        self.desk = Desktop()
        remove_si_entries()

    def tearDown(self):
        self.desk.close()

    def settings_windows(self):
        return self.desk.titled(SETTINGS_TITLE)

    def test_another_users_entries_under_tmp(self):
        me = f"/tmp/{SI}.{os.getuid()}"
        cases = [
            ("a file at the old lock path", [(me + ".lock", "file")]),
            ("a folder at the old lock path", [(me + ".lock", "folder")]),
            ("a link to nowhere at the old lock path", [(me + ".lock", "link to nowhere")]),
            ("both old socket paths", [(f"/tmp/{SI}.sock", "socket"), (me + ".sock", "file")]),
            ("a file at the user's folder", [(me, "file")]),
            ("an open folder at the user's folder", [(me, "open folder")]),
            ("a link to nowhere at the user's folder", [(me, "link to nowhere")]),
        ]
        env = dict(self.desk.env)
        env.pop("XDG_RUNTIME_DIR")
        for what, entries in cases:
            with self.subTest(what):
                try:
                    self.start_past(entries, env)
                finally:
                    if self.desk.program.poll() is None:
                        self.desk.program.kill()
                        self.desk.program.communicate()
                    wait_for(lambda: not self.settings_windows())
                    remove_si_entries()

    def start_past(self, entries, env):
        """Another user makes `entries` first; the program starts anyway and a second launch hands over."""
        made = []
        for path, kind in entries:
            self.assertEqual(as_user(OTHER_USER, lambda: ENTRIES[kind](path)), 0, path)
            made.append((path, os.lstat(path).st_ino))
        program = self.desk.start_program(PROGRAM, env=env)
        self.assertTrue(wait_for(lambda: self.settings_windows() or program.poll() is not None, 60))
        self.assertIsNone(program.poll(), f"the program started: {program.poll() is not None and program.stderr.read()}")
        second = subprocess.run([PROGRAM, "--autostart"], env=env, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, f"a second launch hands over: {second.stderr!r}")
        self.assertEqual(len(self.settings_windows()), 1, "one instance, one settings window")
        for path, inode in made:
            self.assertEqual(os.lstat(path).st_ino, inode, f"{path} is left as the other user made it")
            self.assertEqual(os.lstat(path).st_uid, OTHER_USER)

    def test_a_failed_start_is_one_line_and_an_exit_code(self):
        cases = [
            ("no display", {"DISPLAY": ""}, False, "error while building VELDRAKE: cannot open the display\n"),
            ("a folder where the socket goes", {}, True,
             "error while building VELDRAKE: failed to initialize plugin `single-instance`: "
             "{runtime}/" + SI + ".sock: not a socket of this user\n"),
        ]
        for what, changes, blocked, line in cases:
            with self.subTest(what):
                runtime = tempfile.mkdtemp(dir=self.desk.dir)
                if blocked:
                    os.mkdir(f"{runtime}/{SI}.sock")
                env = dict(self.desk.env, XDG_RUNTIME_DIR=runtime, **changes)
                run = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 1, "an exit code, not a crash")
                self.assertEqual(run.stderr, line.format(runtime=runtime))


@unittest.skipUnless(os.getuid() == 0, "needs root to act as other users")
@unittest.skipUnless(os.path.isdir("/run/user"), "needs /run/user")
class RuntimeFolderTest(unittest.TestCase):
    """Launches from a login session (with $XDG_RUNTIME_DIR) and from su, cron or a script (without it) find
    one instance; a runtime variable that is unusable, or names a folder another user holds, never keeps an
    ordinary user's program from starting with its tray."""

    def setUp(self):
        self.desk = Desktop(open_bus=True)
        self.base = tempfile.mkdtemp(prefix="veldrake-runtime-")
        os.chmod(self.base, 0o755)

    def tearDown(self):
        self.desk.close()
        shutil.rmtree(self.base, ignore_errors=True)
        for name in os.listdir("/run/user"):
            shutil.rmtree(os.path.join("/run/user", name))
        remove_si_entries()

    def stop(self, program):
        if program.poll() is None:
            program.kill()
        program.communicate()
        wait_for(lambda: not self.desk.tray_items() and not instances())

    def test_launches_with_and_without_the_runtime_folder_find_one_instance(self):
        standard = f"/run/user/{os.getuid()}"
        login = dict(self.desk.env, XDG_RUNTIME_DIR=standard)
        bare = {k: v for k, v in self.desk.env.items() if k != "XDG_RUNTIME_DIR"}
        for what, first_env, second_env in [("login session first", login, bare), ("bare launch first", bare, login)]:
            with self.subTest(what):
                private_folder(standard, os.getuid())
                first = self.desk.start_program(PROGRAM, env=first_env)
                second = None
                try:
                    self.assertTrue(wait_for(lambda: self.desk.tray_items() or first.poll() is not None, 60))
                    self.assertIsNone(first.poll(), "the first launch runs")
                    second = subprocess.Popen([PROGRAM], env=second_env, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.PIPE, text=True)
                    wait_for(lambda: second.poll() is not None or len(self.desk.tray_items()) > 1, 60)
                    self.assertEqual(second.poll(), 0, "the second launch hands over and ends")
                    self.assertEqual(instances(), [first.pid], "one instance")
                    self.assertEqual(len(self.desk.tray_items()), 1, "one tray item")
                finally:
                    if second:
                        self.stop(second)
                    self.stop(first)
                    shutil.rmtree(standard)
                    remove_si_entries()

    def test_an_unusable_runtime_folder_never_stops_an_ordinary_users_start(self):
        def taken_names():
            # What another user can make under /tmp first: the single-instance files, and an icon folder
            # for every process id the program may get.
            stale_socket(f"/tmp/{SI}.sock")
            open(f"/tmp/{SI}.lock", "x").close()
            with open("/proc/sys/kernel/ns_last_pid") as f:
                last = int(f.read())
            for pid in range(last, last + 5000):
                os.mkdir(f"/tmp/app.veldrake.desktop-tray-{pid}", 0o700)

        # The session bus takes only users with a password entry: the program runs as "nobody" here, and
        # the other user is one without an entry.
        user, other_user = OTHER_USER, STRANGER
        other = f"/run/user/{other_user}"
        cases = [
            ("a runtime folder that does not exist", f"/run/user/{user}", None),
            ("another user's runtime folder", other, lambda: private_folder(other, other_user)),
            ("/tmp, with another user's names in it", "/tmp", lambda: self.assertEqual(as_user(other_user, taken_names), 0)),
        ]
        for n, (what, runtime, prepare) in enumerate(cases):
            with self.subTest(what):
                if prepare:
                    prepare()
                home = os.path.join(self.base, f"home-{n}")
                os.mkdir(home)
                os.chown(home, user, user)
                env = dict(self.desk.env, HOME=home, XDG_RUNTIME_DIR=runtime)
                launch = lambda: subprocess.Popen([PROGRAM], env=env, cwd=home, user=user, group=user,  # noqa: E731
                                                  extra_groups=[], stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.PIPE, text=True)
                program = launch()
                second = None
                try:
                    wait_for(lambda: self.desk.tray_items() or program.poll() is not None, 60)
                    self.assertIsNone(program.poll(), program.poll() is not None and program.stderr.read())
                    self.assertEqual(len(self.desk.tray_items()), 1, "its tray item is up")
                    second = launch()
                    wait_for(lambda: second.poll() is not None, 60)
                    self.assertEqual(second.poll(), 0, "a second launch hands over")
                    self.assertEqual(instances(), [program.pid], "one instance")
                finally:
                    if second:
                        self.stop(second)
                    self.stop(program)
                    for name in os.listdir("/tmp"):
                        if name.startswith((SI, "app.veldrake.desktop-tray-")):
                            path = os.path.join("/tmp", name)
                            shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
                    shutil.rmtree(other, ignore_errors=True)


@unittest.skipUnless(os.getuid() == 0, "needs root to act as another user")
class HomeTest(unittest.TestCase):
    """A user without a home folder: HOME empty or relative, the XDG folders unset, absolute or relative.
    Whatever the program and its web engine keep goes into absolute XDG folders, or nowhere; nothing lands in
    the folder it was started from."""

    def setUp(self):
        self.desk = Desktop()
        self.base = tempfile.mkdtemp(prefix="veldrake-home-")
        os.chmod(self.base, 0o755)

    def tearDown(self):
        self.desk.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def own_folder(self, *parts):
        path = os.path.join(self.base, *parts)
        os.makedirs(path)
        os.chown(path, STRANGER, STRANGER)
        return path

    def drawn(self, xid):
        """The page has drawn into the window: more than one colour in it."""
        out = self.desk.run("sh", "-c", f"import -window {xid} miff:- | convert - -format %k info:", check=False)
        return out.stdout.strip().isdigit() and int(out.stdout) > 1

    def files_under(self, folder):
        return sorted(os.path.relpath(os.path.join(top, name), folder)
                      for top, dirs, files in os.walk(folder) for name in dirs + files)

    def test_web_data_only_in_absolute_xdg_folders(self):
        cases = [
            ("empty HOME", "", None),
            ("relative HOME", "rel/home", None),
            ("empty HOME, absolute XDG folders", "", "absolute"),
            ("empty HOME, relative XDG folders", "", "relative"),
        ]
        for n, (what, home, xdg) in enumerate(cases):
            with self.subTest(what):
                cwd = self.own_folder(f"case-{n}", "cwd")
                env = dict(self.desk.env, HOME=home, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
                for var in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
                    env.pop(var, None)
                for var, name in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data")):
                    if xdg == "absolute":
                        env[var] = self.own_folder(f"case-{n}", name)
                    elif xdg == "relative":
                        env[var] = name
                program = subprocess.Popen([PROGRAM], env=env, cwd=cwd, user=STRANGER, group=STRANGER,
                                           extra_groups=[], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True)
                try:
                    windows = wait_for(lambda: self.settings_windows() or program.poll() is not None, 60)
                    self.assertIsNone(program.poll(), program.poll() is not None and program.stderr.read())
                    self.assertTrue(wait_for(lambda: self.drawn(windows[0].xid), 60), "the page draws")
                    if xdg == "absolute":
                        for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME"):
                            self.assertTrue(wait_for(lambda: os.listdir(env[var])), f"the web engine keeps its data in {var}")
                finally:
                    program.kill()
                    program.communicate()
                self.assertEqual(self.files_under(cwd), [], "nothing in the folder it was started from")
                wait_for(lambda: not self.settings_windows())

    def settings_windows(self):
        return self.desk.titled(SETTINGS_TITLE)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
