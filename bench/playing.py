"""The wallpaper playing over a whole 1920x1080 display at fps 30, quality mid, against its peer: Debian's
chromium showing the same page with the same choice (bench/peer.js). Program and peer take turns, one
run each per round, so both see the same machine. Each run settles, then for SECONDS counts the frames
that reach the screen (X Damage on the window) and the CPU of the whole process tree and of the X server.

    /usr/bin/python3 bench/playing.py PROGRAM CERT_DIR [ROUNDS] [SECONDS]

PROGRAM is built for the sample data service (CERT_DIR holds its test root). Prints every run, then the
medians side by side: frames on screen per second, cores, CPU per frame on screen (steady state), the X
server's CPU per frame (the cost of presenting), frames per core and PSS.
"""
import os
import sys
import time

from process_tree import cpu_seconds, tree_cpu, tree_pss, used_since
from screen_frames import FrameCounter
from stage import compare, settle

SETTLE = 12


def measure(stage, run, seconds):
    settle(SETTLE)
    counter = FrameCounter(stage.desk.display, run.xid)
    cpu0, x0, t0 = tree_cpu(run.pid), cpu_seconds(stage.xserver), time.monotonic()
    time.sleep(seconds)
    used, xused, elapsed = used_since(cpu0, run.pid), cpu_seconds(stage.xserver) - x0, time.monotonic() - t0
    frames = counter.frames()
    counter.close()
    pss = tree_pss(run.pid) / 1024
    run.stop()
    per = 1000 / max(frames, 1)
    return {
        "frames/s": frames / elapsed,
        "cores": used / elapsed,
        "CPU ms/frame": used * per,
        "X server ms/frame": xused * per,
        "frames per core-second": frames / max(used, 1e-9),
        "PSS MiB": pss,
    }


def main():
    program, certs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    compare(program, certs, measure, rounds, seconds, "", 1)


if __name__ == "__main__":
    main()
