"""What an unseen wallpaper costs, against its peer (Debian's chromium showing the same page, bench/peer.js):
the wallpaper playing at fps 30, quality mid over a whole 1920x1080 display, then
  covered      a normal window mapped over the whole display;
  full-screen  that window switched to full-screen (the program's `full` setting is on).
Program and peer take turns, one run each per round. Each state settles, then the CPU of the whole
process tree and of the X server is read over SECONDS.

    /usr/bin/python3 bench/covered.py PROGRAM CERT_DIR [ROUNDS] [SECONDS]

Prints every run, then the medians side by side, in cores (1.0 = one processor busy).
"""
import os
import subprocess
import sys
import time

from process_tree import cpu_seconds, tree_cpu, used_since
from stage import compare, settle, wait_for

SETTLE = 8
COVER = "veldrake-bench-cover"


def cores(stage, run, seconds):
    cpu0, x0, t0 = tree_cpu(run.pid), cpu_seconds(stage.xserver), time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    return used_since(cpu0, run.pid) / elapsed, (cpu_seconds(stage.xserver) - x0) / elapsed


def measure(stage, run, seconds):
    settle(SETTLE)
    out = {}
    out["playing"], out["playing, X server"] = cores(stage, run, seconds)
    cover = subprocess.Popen(["xev", "-name", COVER, "-geometry", "1920x1080+0+0"], env=stage.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: stage.desk.titled(COVER), 30):
            sys.exit("the covering window did not map")
        # Kept above, so that a full-screen peer window does not stay on top of it.
        stage.desk.run("wmctrl", "-r", COVER, "-b", "add,maximized_vert,maximized_horz")
        stage.desk.run("wmctrl", "-r", COVER, "-b", "add,above")
        settle(SETTLE)
        out["covered"], out["covered, X server"] = cores(stage, run, seconds)
        stage.desk.run("wmctrl", "-r", COVER, "-b", "add,fullscreen")
        settle(SETTLE)
        out["full-screen"], out["full-screen, X server"] = cores(stage, run, seconds)
    finally:
        cover.kill()
        cover.wait()
        run.stop()
    return out


def main():
    program, certs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 15
    compare(program, certs, measure, rounds, seconds, ", in cores", 2)


if __name__ == "__main__":
    main()
