"""The program's idle cost: CPU time used over 60 s with the watcher running (settings window
closed, no wallpaper), and resident memory. Prints the figures.

    /usr/bin/python3 bench/idle.py PROGRAM [SECONDS]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, wait_for  # noqa: E402
from stage import shipped_env  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    with Desktop() as desk:
        proc = desk.start_program(program, env=shipped_env(desk))
        title = "VELDRAKE Live Wallpaper"
        if not wait_for(lambda: desk.titled(title), 60):
            sys.exit("the settings window did not open")
        desk.run("wmctrl", "-c", title)
        wait_for(lambda: not desk.titled(title))
        time.sleep(3)
        start_cpu, start = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(proc.pid) - start_cpu, time.monotonic() - start
        print(f"idle CPU: {used:.2f} s over {elapsed:.0f} s ({100 * used / elapsed:.3f} % of one core)")
        print(f"resident memory: {rss_kib(proc.pid) / 1024:.1f} MiB (native process; web processes are separate)")


if __name__ == "__main__":
    main()
