"""The real program updating itself from the sample data service: release 0.3.0, built with the test
update key, finds a newer release, installs it over its own file and restarts into it; a release that
does not verify, one that is not the version it is offered as, one whose program cannot start here (built for
another processor, or needing a library no machine has), a service that does not answer and a package host
that trickles change nothing; checks come one interval apart.

    /usr/bin/python3 test_update.py PROGRAM NEXT_PROGRAM CERT_DIR SECRET_KEY INTERVAL [unittest args]

PROGRAM is the test build (first check a moment after start, then INTERVAL seconds after the end of each);
NEXT_PROGRAM the same program as release 0.4.0; SECRET_KEY the secret half of the update key PROGRAM
trusts (made by scripts/test.sh). Observed from outside: the program file, the process and its image,
the windows, the tray over D-Bus and the service's request log.
"""
import base64
import hashlib
import json
import os
import platform
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from desktop import Desktop, wait_for  # noqa: E402
from sample_service import PORT, SampleService  # noqa: E402
from tls_host import TlsHost  # noqa: E402
from trickle_host import TrickleHost  # noqa: E402

PROGRAM = NEXT = CERTS = SECRET_KEY = None
INTERVAL = 0.0
WALL_TITLE = "VELDRAKE wallpaper"
SETTINGS_TITLE = "VELDRAKE Live Wallpaper"
FEED = "/download/update.json"
PACKAGE = "veldrake-0.4.0.tar.gz"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


class DeadService(TlsHost):
    """An HTTPS endpoint on the service's port that takes each request and hangs up without an answer,
    logging the path and the time."""

    def __init__(self):
        self.requests = []
        super().__init__(os.path.join(CERTS, "server.pem"), os.path.join(CERTS, "server.key"), PORT)

    def answer(self, tls, path):
        self.requests.append((path, time.time()))


class UpdateFixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veldrake-update-")
        self.download = os.path.join(self.folder, "download")
        os.makedirs(self.download)
        self.service = None
        self.desk = Desktop()
        self.install = os.path.join(self.desk.dir, "opt", "veldrake")
        os.makedirs(self.install)
        self.program_file = os.path.join(self.install, "veldrake")
        shutil.copy2(PROGRAM, self.program_file)
        self.old_hash = sha256(self.program_file)
        self.inode = os.stat(self.program_file).st_ino
        self.mode = os.stat(self.program_file).st_mode

    def tearDown(self):
        program = self.desk.program
        if program and program.poll() is None:
            program.kill()
            _, err = program.communicate()
            sys.stderr.write(err[-4000:])
        self.desk.close()
        if self.service:
            self.service.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_service(self):
        self.service = SampleService(self.folder, CERTS, download=self.download)

    def start_program(self):
        """The installed program with a chosen pro: its wallpaper and its tray are up."""
        config = os.path.join(self.desk.home, ".config", "app.veldrake.desktop")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "config.json"), "w") as f:
            json.dump({"sid": "s1mple", "map": "de_mirage"}, f)
        self.proc = self.desk.start_program(self.program_file)
        self.assertTrue(wait_for(self.wall_ids, 60), "the wallpaper is up")
        self.assertTrue(wait_for(self.desk.tray_items, 60), "the tray icon is up")

    # ---- what can be seen from outside ----

    def wall_ids(self):
        return {w.xid for w in self.desk.titled(WALL_TITLE)}

    def mark_walls(self):
        """Marks today's wallpaper windows; a new process may get the same window ids, never the mark."""
        for xid in self.wall_ids():
            self.desk.run("xprop", "-id", xid, "-f", "VELDRAKE_TEST_MARK", "8s", "-set", "VELDRAKE_TEST_MARK", "old")

    def unmarked_walls(self):
        return {xid for xid in self.wall_ids() if "VELDRAKE_TEST_MARK" not in self.desk.xprop(xid)}

    def running_image(self):
        """What the process runs: the hash of its executable image, and the path it came from."""
        return sha256(f"/proc/{self.proc.pid}/exe"), os.readlink(f"/proc/{self.proc.pid}/exe")

    def instances(self):
        """Processes running the installed program (the file as it is now, or the one it replaced)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if exe in (self.program_file, self.program_file + " (deleted)"):
                found.append(int(pid))
        return found

    def logged(self, path):
        """(user agent, time) of each request for the path, oldest first."""
        if not os.path.exists(self.service.log):
            return []
        with open(self.service.log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [(e["user_agent"], e["time"]) for e in entries if e["path"] == path]

    # ---- releases ----

    def release(self, secret_key, version="0.4.0", program=None, signed_as=None, url=None):
        """Publishes a release: the package holding `program` as "veldrake", signed with the key as
        `signed_as` (by default the version offered), at `url` (by default the service's)."""
        package = os.path.join(self.download, PACKAGE)
        if program:
            with tarfile.open(package, "w:gz", compresslevel=1) as tar:
                tar.add(program, arcname="veldrake")
            subprocess.run(["minisign", "-S", "-s", secret_key, "-m", package, "-t", f"VELDRAKE {signed_as or version}"],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            with open(package + ".minisig", "rb") as f:
                signature = base64.b64encode(f.read()).decode()
        else:
            signature = ""
        feed = {"version": version, "notes": "Test release", "pub_date": "2026-12-16T12:00:00Z",
                "platforms": {f"linux-{platform.machine()}": {"url": url or f"https://localhost:{PORT}/download/{PACKAGE}",
                                                              "signature": signature}}}
        tmp = os.path.join(self.download, "update.json.tmp")
        with open(tmp, "w") as f:
            json.dump(feed, f)
        os.replace(tmp, os.path.join(self.download, "update.json"))

    def checks(self, count, timeout=180):
        """The times of the first `count` feed requests, once there are that many."""
        return [t for _, t in wait_for(lambda: self.logged(FEED)[count - 1:] and self.logged(FEED), timeout)][:count]

    def assert_unchanged(self, walls, tray):
        self.assertEqual(sha256(self.program_file), self.old_hash, "the program file is as it was")
        self.assertEqual(os.stat(self.program_file).st_ino, self.inode, "the very same file, never replaced")
        # The next check may be unpacking beside the program right now; what a refusal leaves never goes.
        self.assertTrue(wait_for(lambda: sorted(os.listdir(self.install)) == ["veldrake"]),
                        f"nothing left beside it: {sorted(os.listdir(self.install))}")
        self.assertIsNone(self.proc.poll(), "the program keeps running")
        self.assertEqual(self.running_image(), (self.old_hash, self.program_file), "no restart")
        self.assertEqual(self.wall_ids(), walls, "the same wallpaper windows")
        self.assertEqual(self.desk.tray_items(), tray, "the same tray icon")
        self.assertEqual(self.instances(), [self.proc.pid])

    def refused_three_times(self, downloads_per_check):
        """Starts the program; three checks come one interval apart, each refusing the release."""
        self.start_program()
        walls, tray = self.wall_ids(), self.desk.tray_items()
        times = self.checks(3)
        self.assertEqual(len(times), 3, self.logged(FEED))
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(gap >= INTERVAL for gap in gaps), f"one check per {INTERVAL} s: {gaps}")
        # Every check before the last has ended (the next one came): count what each fetched.
        fetched = [t for _, t in self.logged(f"/download/{PACKAGE}") if t < times[2]]
        self.assertEqual(len(fetched), 2 * downloads_per_check, fetched)
        self.assert_unchanged(walls, tray)


class InstallTest(UpdateFixture):
    def test_newer_release_replaces_the_program_and_restarts_into_it(self):
        self.start_service()
        self.start_program()
        tray = self.desk.tray_items()
        self.mark_walls()
        self.assertFalse(self.unmarked_walls())
        new_hash = sha256(NEXT)
        self.release(SECRET_KEY, program=NEXT)

        self.assertTrue(wait_for(lambda: sha256(self.program_file) == new_hash, 180), "the program file is replaced")
        self.assertEqual(os.stat(self.program_file).st_mode, self.mode, "with its mode bits")
        self.assertTrue(wait_for(lambda: self.running_image() == (new_hash, self.program_file), 60),
                        "the process restarts into the installed file")
        self.assertIsNone(self.proc.poll(), "the same process goes on as the new program")

        self.assertTrue(wait_for(self.unmarked_walls, 60), "the wallpaper comes back")
        self.assertTrue(wait_for(lambda: (lambda live: live and live != tray)(self.desk.tray_items()), 60),
                        "the tray icon comes back")
        labels = [label for _, label, _ in wait_for(self.desk.tray_labels, 30)]
        self.assertIn("Quit VELDRAKE", labels)
        self.assertEqual(self.instances(), [self.proc.pid], "exactly one instance")
        self.assertEqual(sorted(os.listdir(self.install)), ["veldrake"], "nothing left beside it")

        # The new version asks the feed itself, finds nothing newer than itself and installs nothing more.
        self.assertTrue(wait_for(lambda: any(ua == "VELDRAKE-Updater/0.4.0" for ua, _ in self.logged(FEED)), 60),
                        self.logged(FEED))
        self.assertEqual(len(self.logged(f"/download/{PACKAGE}")), 1)
        self.assertEqual(self.running_image(), (new_hash, self.program_file))

        # It is the single instance: a second launch hands over to it and brings the settings window.
        second = subprocess.run([self.program_file], env=self.desk.env, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0)
        self.assertTrue(wait_for(lambda: self.desk.titled(SETTINGS_TITLE), 60))
        self.assertEqual(self.instances(), [self.proc.pid])


class RefusedTest(UpdateFixture):
    def test_release_signed_with_another_key_changes_nothing(self):
        self.start_service()
        self.start_program()
        walls, tray = self.wall_ids(), self.desk.tray_items()
        stranger = os.path.join(self.folder, "stranger.key")
        subprocess.run(["minisign", "-G", "-W", "-p", stranger + ".pub", "-s", stranger], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.release(stranger, program=NEXT)
        # The signature's key is known from the feed: the next check shows that this attempt ended unfetched.
        self.assertEqual(len(self.checks(2)), 2, self.logged(FEED))
        self.assertFalse(self.logged(f"/download/{PACKAGE}"), "refused before the download")
        self.assert_unchanged(walls, tray)


class VersionTest(UpdateFixture):
    """Releases that are not the version they are offered as: refused, the next check one interval later."""

    def test_older_release_signed_as_such_is_refused_unfetched(self):
        self.start_service()
        self.release(SECRET_KEY, version="0.4.0", program=PROGRAM, signed_as="0.3.0")
        self.refused_three_times(downloads_per_check=0)

    def test_release_whose_program_is_older_is_refused(self):
        # Signed as the version offered, but the program inside is the running one: no install, no restart loop.
        self.start_service()
        self.release(SECRET_KEY, version="0.4.0", program=PROGRAM)
        self.refused_three_times(downloads_per_check=1)


class StartCheckTest(UpdateFixture):
    """Correctly signed and labelled releases whose program cannot start on this machine: downloaded, run
    once to see it start, refused; the running program goes on and the next check comes one interval later."""

    def next_changed(self, change):
        """A copy of NEXT with its bytes changed by `change`."""
        with open(NEXT, "rb") as f:
            data = bytearray(f.read())
        change(data)
        path = os.path.join(self.folder, "veldrake")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def test_release_for_another_processor_is_refused(self):
        machines = {"x86_64": 62, "aarch64": 183}  # ELF e_machine: EM_X86_64, EM_AARCH64

        def other_machine(data):
            self.assertEqual(struct.unpack_from("<H", data, 18)[0], machines[platform.machine()])
            struct.pack_into("<H", data, 18, next(m for k, m in machines.items() if k != platform.machine()))

        self.start_service()
        self.release(SECRET_KEY, program=self.next_changed(other_machine))
        self.refused_three_times(downloads_per_check=1)

    def test_release_that_needs_a_missing_library_is_refused(self):
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            subprocess.run(["readelf", "-d", "-W", NEXT], capture_output=True, text=True, check=True).stdout)
        # Any but the sanitizer runtimes, which a sanitized build loads before everything else.
        name = next(n for n in needed if not n.startswith(("libasan", "libubsan")))
        missing = re.sub(r"[^.](?=\.so)", "Q", name, count=1)
        self.assertNotEqual(missing, name)
        sections = subprocess.run(["readelf", "-S", "-W", NEXT], capture_output=True, text=True, check=True).stdout
        offset, size = next((int(m.group(1), 16), int(m.group(2), 16)) for m in
                            re.finditer(r"\.dynstr\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", sections))

        def rename_library(data):
            at = data.find(b"\0" + name.encode() + b"\0", offset - 1, offset + size)
            self.assertGreaterEqual(at, 0, name)
            data[at + 1:at + 1 + len(name)] = missing.encode()

        program = self.next_changed(rename_library)
        self.assertIn(f"Shared library: [{missing}]", subprocess.run(["readelf", "-d", "-W", program],
                                                                      capture_output=True, text=True).stdout)
        self.start_service()
        self.release(SECRET_KEY, program=program)
        self.refused_three_times(downloads_per_check=1)


class TrickleTest(UpdateFixture):
    def test_trickling_host_is_given_up_on_and_a_quit_midway_leaves_nothing(self):
        self.start_service()
        host = TrickleHost(os.path.join(CERTS, "server.pem"), os.path.join(CERTS, "server.key"),
                           os.path.join(self.folder, "trickle.log"))
        try:
            self.release(SECRET_KEY, program=NEXT, url=f"https://localhost:{host.port}/{PACKAGE}")
            self.start_program()
            walls, tray = self.wall_ids(), self.desk.tray_items()
            requests = lambda: [e["time"] for e in host.events() if e["event"] == "request"]  # noqa: E731
            self.assertTrue(wait_for(requests, 120), "the download starts")
            self.assertEqual(self.leftovers(), [], "the download has no name beside the program")

            # The download is given up on, and the next check comes one interval after it.
            times = self.checks(2)
            self.assertEqual(len(times), 2, host.events())
            events = [e["event"] for e in host.events()]
            self.assertEqual(events[:2], ["request", "hung up"], "the updater hung up on the trickle")
            self.assertGreaterEqual(times[1] - requests()[0], INTERVAL)
            self.assert_unchanged(walls, tray)

            # Quit while the next download trickles: nothing is left beside the program.
            self.assertTrue(wait_for(lambda: requests()[1:], 120), "the second download starts")
            self.assertEqual(self.leftovers(), [])
            self.desk.tray_quit()
            self.assertEqual(self.proc.wait(60), 0)
            self.assertEqual(sorted(os.listdir(self.install)), ["veldrake"], "nothing left beside the program")
            self.assertEqual(sha256(self.program_file), self.old_hash)
        finally:
            host.close()

    def leftovers(self):
        return [name for name in os.listdir(self.install) if name != "veldrake"]


class SpacingTest(UpdateFixture):
    def test_no_answer_then_no_update_one_check_per_interval(self):
        dead = DeadService()
        try:
            self.start_program()
            walls, tray = self.wall_ids(), self.desk.tray_items()
            self.assertTrue(wait_for(lambda: [t for p, t in dead.requests if p == FEED][1:], 120),
                            "two checks meet the silent service")
        finally:
            dead.close()
        failed = [t for p, t in dead.requests if p == FEED]
        self.assert_unchanged(walls, tray)

        self.start_service()
        self.release(SECRET_KEY, version="0.3.0")
        self.assertTrue(wait_for(lambda: self.logged(FEED)[1:], 120), "two checks find no newer release")
        times = failed + [t for _, t in self.logged(FEED)]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(gap >= INTERVAL for gap in gaps), f"one check per {INTERVAL} s: {gaps}")
        self.assert_unchanged(walls, tray)
        self.assertFalse(self.logged(f"/download/{PACKAGE}"), "nothing downloaded")


if __name__ == "__main__":
    PROGRAM, NEXT, CERTS, SECRET_KEY = (os.path.abspath(a) for a in sys.argv[1:5])
    INTERVAL = float(sys.argv[5])
    del sys.argv[1:6]
    unittest.main()
