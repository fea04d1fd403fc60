"""Time from the program's start to the first drawn wallpaper frame, with a warm data cache.

    /usr/bin/python3 bench/first_frame.py PROGRAM CERT_DIR [RUNS]

PROGRAM must be built for the sample data service (https://localhost:47443, the test root of
CERT_DIR trusted), as `make demo` and `make test` build it. A frame counts as drawn when the middle
of the first display is no longer the page's plain background. Prints each run and the median.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, wait_for  # noqa: E402
from stage import shipped_env  # noqa: E402
from sample_service import SampleService  # noqa: E402

BACKGROUND = (8, 11, 16)  # the page's ink colour


def drawn(desk, path):
    desk.run("import", "-window", "root", "-crop", "800x400+560+300", path)
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True).stdout
    far = sum(1 for i in range(0, len(raw) - 2, 3)
              if max(abs(raw[i + k] - BACKGROUND[k]) for k in range(3)) > 24)
    return far > 200


def main():
    program, certs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    folder = tempfile.mkdtemp(prefix="veldrake-bench-")
    service = SampleService(folder, certs)
    pro = service.index["pros"][0]
    choice = {"sid": pro["sid"], "map": max(pro["maps"], key=pro["maps"].get)}
    times = []
    try:
        with Desktop() as desk:
            config = os.path.join(desk.home, ".config", "app.veldrake.desktop")
            os.makedirs(config)
            with open(os.path.join(config, "config.json"), "w") as f:
                json.dump(choice, f)
            shot = os.path.join(folder, "frame.png")
            for run in range(runs + 1):
                start = time.monotonic()
                proc = desk.start_program(program, env=shipped_env(desk))
                if not wait_for(lambda: drawn(desk, shot), 120, 0.05):
                    sys.exit("no wallpaper frame within two minutes")
                elapsed = time.monotonic() - start
                if run == 0:
                    print(f"cold cache (not counted): {elapsed:.2f} s")
                else:
                    times.append(elapsed)
                    print(f"warm cache run {run}: {elapsed:.2f} s")
                proc.kill()
                proc.communicate()
                time.sleep(1)
        print(f"start to first wallpaper frame, warm cache: median {statistics.median(times):.2f} s "
              f"(min {min(times):.2f}, max {max(times):.2f}, {len(times)} runs)")
    finally:
        service.close()


if __name__ == "__main__":
    main()
