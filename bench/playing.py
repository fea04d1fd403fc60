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
import statistics
import sys
import time

from process_tree import cpu_seconds, tree_cpu, tree_pss, used_since
from screen_frames import FrameCounter
from stage import Stage, settle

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
    results = {"program": [], "chromium": []}
    with Stage(certs) as stage:
        for r in range(rounds):
            order = ["program", "chromium"] if r % 2 == 0 else ["chromium", "program"]
            for side in order:
                run = stage.program(program) if side == "program" else stage.peer()
                figures = measure(stage, run, seconds)
                results[side].append(figures)
                print(f"round {r + 1} {side:8}: " + ", ".join(f"{k} {v:.1f}" for k, v in figures.items()), flush=True)
    print(f"medians over {rounds} runs of {seconds:.0f} s each (1920x1080, fps 30, quality mid):")
    print(f"  {'':24}{'program':>10}{'chromium':>10}{'ratio':>8}")
    for key in results["program"][0]:
        a = statistics.median(f[key] for f in results["program"])
        b = statistics.median(f[key] for f in results["chromium"])
        print(f"  {key:24}{a:10.2f}{b:10.2f}{a / b if b else float('nan'):8.2f}")


if __name__ == "__main__":
    main()
