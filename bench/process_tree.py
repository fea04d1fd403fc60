"""CPU time and proportional memory of a process with all its descendants, read from /proc.

    tree_cpu(pid)   # {pid: user + system seconds} of the process and every live descendant
    tree_pss(pid)   # summed PSS in KiB
"""
import os

TICK = os.sysconf("SC_CLK_TCK")


def children():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(pid):
    kids, out, todo = children(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except (OSError, IndexError, ValueError):
        return 0.0


def tree_cpu(pid):
    return {p: cpu_seconds(p) for p in tree(pid)}


def used_since(before, pid):
    """CPU seconds the tree used since `before` (a tree_cpu reading); processes born since count whole."""
    now = tree_cpu(pid)
    return sum(t - before.get(p, 0.0) for p, t in now.items())


def tree_pss(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total
