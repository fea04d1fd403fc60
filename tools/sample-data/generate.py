#!/usr/bin/env python3
"""Writes deterministic sample replay data in the data service's formats:

  tools/sample-data/generate.py OUT_DIR [--seed N] [--pros N] [--rounds MIN MAX]

OUT_DIR receives index.json, cloud/<map>.json, p/<sid>/<map>.json and s/<match>/<round>.json. The same
arguments always give the same bytes. Objects keep a fixed key order that is not sorted (the program
sorts keys, the web page keeps the file's order). Every map is a made-up layout of rooms and corridors
inside plausible bounds; players walk it at running speed, fight, throw every grenade kind and jump.
"""

import argparse
import base64
import heapq
import json
import math
import os
import random
import struct

MAPS = {
    # id: (x0, y0, x1, y1, z0, z1, wall spacing); bounds in game units
    "de_mirage": (-3230, -3407, 1890, 1713, -400, 100, 20),
    "de_inferno": (-2087, -1148, 2931, 3870, -100, 400, 22),
    "de_nuke": (-3453, -4281, 3715, 2887, -800, 100, 26),
    "de_ancient": (-2953, -2956, 2167, 2164, -100, 300, 24),
    "de_anubis": (-2796, -2017, 2549, 3328, -200, 200, 18),
    "de_dust2": (-2476, -1267, 2030, 3239, -150, 250, 16),
    "de_overpass": (-4831, -3544, 494, 1781, -50, 600, 30),
}

PROS = [
    # sid, name, team or None
    ("76561197960287930", "kestrel", "Northwind"),
    ("76561198034202275", "Vanta", "Ferrum"),
    ("76561198118843117", "m0nsoon", "Ion Nine"),
    ("76561197987713664", "Oskarr", "Copperline"),
    ("76561198206155041", "ziggy", None),
    ("76561198044506328", "Harbinger", "Ferrum"),
    ("76561198101392553", "lumen", "Halcyon"),
    ("76561198312754405", "tusk", "Northwind"),
]
TEAMS = ["Northwind", "Ferrum", "Ion Nine", "Copperline", "Halcyon", "Saltmarsh", "Redshift", "Gale Unit"]
EVENTS = ["Copperline Masters 2026", "Northern Lights Open", "Saltmarsh Invitational", "Iron Cup Season 4", None]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

RUN = 118.0  # game units per half-second sample at running speed
GRENADE_FUSE = {"s": (4, 7), "m": (2, 4), "f": (3, 4), "h": (3, 4), "d": (4, 6)}


def dump(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def write(root, path, obj):
    file = os.path.join(root, path)
    os.makedirs(os.path.dirname(file), exist_ok=True)
    with open(file, "w", encoding="utf-8") as f:
        f.write(dump(obj))


def pack_track(points):
    out = bytearray()
    for x, y, z in points:
        out += struct.pack("<hhh", clamp16(x), clamp16(y), clamp16(z))
    return base64.b64encode(bytes(out)).decode("ascii")


def clamp16(v):
    return max(-32768, min(32767, int(round(v))))


def yaw_byte(dx, dy):
    return int(round(math.atan2(dy, dx) / (2 * math.pi) * 256)) % 256


class Layout:
    """Rooms joined by L-shaped corridors; players walk from room to room along the corridors."""

    def __init__(self, rng, bounds):
        x0, y0, x1, y1, z0, z1, self.spacing = bounds
        self.rooms = []
        levels = [z0 + (z1 - z0) * f for f in (0.15, 0.3, 0.45, 0.6)]
        tries = 0
        while len(self.rooms) < 14 and tries < 4000:
            tries += 1
            w, h = rng.uniform(380, 1300), rng.uniform(380, 1300)
            cx, cy = rng.uniform(x0 + w / 2 + 150, x1 - w / 2 - 150), rng.uniform(y0 + h / 2 + 150, y1 - h / 2 - 150)
            rect = (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)
            if any(overlap(rect, r["rect"], 180) for r in self.rooms):
                continue
            self.rooms.append({"rect": rect, "c": (cx, cy), "z": rng.choice(levels)})
        n = len(self.rooms)
        # A spanning tree by distance, plus a few loops.
        dist = lambda a, b: math.dist(self.rooms[a]["c"], self.rooms[b]["c"])
        self.edges = set()
        inside = {0}
        while len(inside) < n:
            a, b = min(((a, b) for a in inside for b in range(n) if b not in inside), key=lambda e: dist(*e))
            self.edges.add((a, b))
            inside.add(b)
        pairs = sorted(((a, b) for a in range(n) for b in range(a + 1, n)), key=lambda e: dist(*e))
        for a, b in pairs:
            if len(self.edges) >= n + 3:
                break
            if (a, b) not in self.edges and (b, a) not in self.edges:
                self.edges.add((a, b))
        self.corridors = {}
        for a, b in self.edges:
            (ax, ay), (bx, by) = self.rooms[a]["c"], self.rooms[b]["c"]
            corner = (ax, by) if rng.random() < 0.5 else (bx, ay)
            width = rng.uniform(170, 300)
            self.corridors[(a, b)] = (corner, width)
            self.corridors[(b, a)] = (corner, width)
        self.neighbours = {i: [] for i in range(n)}
        for a, b in self.edges:
            self.neighbours[a].append(b)
            self.neighbours[b].append(a)
        # Spawns in opposite corners, sites between.
        corner_lo = min(range(n), key=lambda i: self.rooms[i]["c"][0] + self.rooms[i]["c"][1])
        corner_hi = max(range(n), key=lambda i: self.rooms[i]["c"][0] + self.rooms[i]["c"][1])
        self.spawn = {"T": corner_lo, "CT": corner_hi}
        rest = [i for i in range(n) if i not in (corner_lo, corner_hi)]
        rest.sort(key=lambda i: -min(math.dist(self.rooms[i]["c"], self.rooms[corner_lo]["c"]),
                                      math.dist(self.rooms[i]["c"], self.rooms[corner_hi]["c"])))
        self.sites = rest[:2]
        self.spots = rest

    def route(self, a, b):
        """Rooms from a to b along corridors (shortest by length)."""
        best = {a: 0.0}
        prev = {}
        heap = [(0.0, a)]
        while heap:
            d, u = heapq.heappop(heap)
            if u == b:
                break
            if d > best[u]:
                continue
            for v in self.neighbours[u]:
                nd = d + math.dist(self.rooms[u]["c"], self.rooms[v]["c"])
                if nd < best.get(v, math.inf):
                    best[v] = nd
                    prev[v] = u
                    heapq.heappush(heap, (nd, v))
        path = [b]
        while path[-1] != a:
            path.append(prev[path[-1]])
        return path[::-1]

    def waypoints(self, rng, rooms):
        pts = []
        for i, r in enumerate(rooms):
            room = self.rooms[r]
            x0, y0, x1, y1 = room["rect"]
            pts.append((rng.uniform(x0 + 60, x1 - 60), rng.uniform(y0 + 60, y1 - 60), room["z"]))
            if i + 1 < len(rooms):
                (cx, cy), width = self.corridors[(r, rooms[i + 1])]
                z = (room["z"] + self.rooms[rooms[i + 1]]["z"]) / 2
                j = width / 3
                pts.append((cx + rng.uniform(-j, j), cy + rng.uniform(-j, j), z))
        return pts

    def legs(self):
        """Each corridor as its two straight legs: (start, end, floor at start, floor at end, width)."""
        for a, b in self.edges:
            (cx, cy), width = self.corridors[(a, b)]
            ra, rb = self.rooms[a], self.rooms[b]
            zm = (ra["z"] + rb["z"]) / 2
            yield ra["c"], (cx, cy), ra["z"], zm, width
            yield (cx, cy), rb["c"], zm, rb["z"], width

    def cloud(self, rng):
        s = self.spacing
        pts = []
        bands = []  # corridor floors, where rooms get their doorways
        for (px, py), (qx, qy), _, _, width in self.legs():
            h = width / 2
            bands.append((min(px, qx) - h, min(py, qy) - h, max(px, qx) + h, max(py, qy) + h))
        rooms = [r["rect"] for r in self.rooms]

        def inside(x, y, rects, margin):
            return any(r[0] + margin < x < r[2] - margin and r[1] + margin < y < r[3] - margin for r in rects)

        def wall(ax, ay, bx, by, za, zb, heights, holes, margin=-6):
            length = math.dist((ax, ay), (bx, by))
            steps = max(1, int(length / s))
            for k in range(steps + 1):
                t = k / steps
                x, y, z = ax + (bx - ax) * t, ay + (by - ay) * t, za + (zb - za) * t
                if inside(x, y, holes, margin):
                    continue
                for h in heights:
                    pts.append((x + rng.uniform(-3, 3), y + rng.uniform(-3, 3), z + h + rng.uniform(-4, 4)))

        for room in self.rooms:
            x0, y0, x1, y1 = room["rect"]
            z = room["z"]
            for ax, ay, bx, by in ((x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0)):
                wall(ax, ay, bx, by, z, z, (0, 72, 144), bands, margin=30)
            step = s * 5
            x = x0 + step / 2
            while x < x1:
                y = y0 + step / 2
                while y < y1:
                    pts.append((x + rng.uniform(-8, 8), y + rng.uniform(-8, 8), z))
                    y += step
                x += step
            # A few boxes to hide behind.
            for _ in range(rng.randint(1, 3)):
                bx, by = rng.uniform(x0 + 80, x1 - 120), rng.uniform(y0 + 80, y1 - 120)
                size = rng.uniform(40, 90)
                for ax, ay, cx, cy in ((bx, by, bx + size, by), (bx + size, by, bx + size, by + size),
                                       (bx + size, by + size, bx, by + size), (bx, by + size, bx, by)):
                    wall(ax, ay, cx, cy, z, z, (0, 32, 64), [])
        for (px, py), (qx, qy), za, zb, width in self.legs():
            off = (0, width / 2) if abs(px - qx) > abs(py - qy) else (width / 2, 0)
            for sign in (-1, 1):
                wall(px + sign * off[0], py + sign * off[1], qx + sign * off[0], qy + sign * off[1], za, zb, (0, 96),
                     rooms + [b for b in bands if not (b[0] <= px <= b[2] and b[1] <= py <= b[3]
                                                      and b[0] <= qx <= b[2] and b[1] <= qy <= b[3])])
        return pts


def overlap(a, b, margin):
    return not (a[2] + margin < b[0] or b[2] + margin < a[0] or a[3] + margin < b[1] or b[3] + margin < a[1])


def walk(rng, layout, side, length):
    """Positions for `length` samples: from spawn to a spot, holding, moving on."""
    room = layout.spawn[side]
    x, y, z = layout.waypoints(rng, [room])[0]
    pts = [(x, y, z)]
    while len(pts) < length:
        target = rng.choice(layout.sites if rng.random() < 0.6 else layout.spots)
        rooms = layout.route(room, target)
        for wx, wy, wz in layout.waypoints(rng, rooms)[1:]:
            speed = RUN * rng.uniform(0.55, 1.0)
            d = math.dist((x, y), (wx, wy))
            steps = max(1, int(d / speed))
            for k in range(1, steps + 1):
                t = k / steps
                pts.append((x + (wx - x) * t + rng.uniform(-6, 6), y + (wy - y) * t + rng.uniform(-6, 6),
                            z + (wz - z) * t))
            x, y, z = wx, wy, wz
        room = target
        for _ in range(rng.randint(4, 30)):  # holding an angle
            pts.append((x + rng.uniform(-10, 10), y + rng.uniform(-10, 10), z))
    return pts[:length]


def yaw_track(rng, pts, aims):
    """One byte per sample: heading of motion, sweeping while still, on target around shots."""
    out = []
    yaw = rng.randrange(256)
    for k in range(len(pts)):
        if k in aims:
            yaw = aims[k]
        elif k + 1 < len(pts):
            dx, dy = pts[k + 1][0] - pts[k][0], pts[k + 1][1] - pts[k][1]
            if math.hypot(dx, dy) > 30:
                yaw = yaw_byte(dx, dy)
            else:
                yaw = (yaw + rng.randint(-6, 6)) % 256
        out.append(yaw)
    return base64.b64encode(bytes(out)).decode("ascii")


def play_round(rng, layout, pro_side, pro_wins):
    """One round of ten players; player 0..4 are T, 5..9 CT."""
    length = rng.randint(90, 230)
    sides = ["T"] * 5 + ["CT"] * 5
    i0 = [rng.choice([0, 0, 0, 1, 2, -1]) for _ in range(10)]
    paths = [walk(rng, layout, sides[p], length - i0[p]) for p in range(10)]
    winner = pro_side if pro_wins else ("CT" if pro_side == "T" else "T")
    loser = "CT" if winner == "T" else "T"
    # Who dies: most of the losers (all unless time ran out), a few of the winners.
    deaths = []
    losers = [p for p in range(10) if sides[p] == loser]
    winners = [p for p in range(10) if sides[p] == winner]
    rng.shuffle(losers)
    rng.shuffle(winners)
    dead = losers[: rng.choice([5, 5, 5, 4, 3])] + winners[: rng.choice([0, 1, 1, 2, 3, 4])]
    times = sorted(rng.uniform(20, length - 4) for _ in dead)
    rng.shuffle(dead)
    end = {p: len(paths[p]) for p in range(10)}
    kills = []
    shots = []
    aims = {p: {} for p in range(10)}
    for victim, g in zip(dead, times):
        opponents = [p for p in range(10) if sides[p] != sides[victim] and end[p] + i0[p] > g]
        if not opponents:
            continue
        last = int(g) - i0[victim]
        if last < 1 or last >= len(paths[victim]):
            continue
        killer = min(opponents, key=lambda p: math.dist(paths[p][min(int(g) - i0[p], end[p] - 1)][:2],
                                                        paths[victim][last][:2]) + rng.uniform(0, 900))
        end[victim] = last + 1
        vx, vy, vz = paths[victim][last]
        kills.append((round(g, 2), killer, victim, (vx, vy, vz)))
        k = min(max(int(g) - i0[killer], 0), end[killer] - 1)
        kx, ky, kz = paths[killer][k]
        aim = yaw_byte(vx - kx, vy - ky)
        for j in range(rng.randint(2, 7)):  # the burst that won the duel
            t = g - j * rng.uniform(0.12, 0.3)
            pitch = round(math.degrees(math.atan2((kz + 58) - (vz + 50), max(1.0, math.dist((kx, ky), (vx, vy)))))
                          + rng.uniform(-1.5, 1.5), 2)
            shots.append([round(t, 2), killer, round(kx), round(ky), round(kz), (aim + rng.randint(-2, 2)) % 256,
                          pitch])
        for dk in range(-2, 1):
            aims[killer][k + dk] = aim
    for p in range(10):
        paths[p] = paths[p][: end[p]]
        for _ in range(rng.randint(0, 12)):  # misses and spraying at nothing
            k = rng.randrange(len(paths[p]))
            x, y, z = paths[p][k]
            shots.append([round(i0[p] + k + rng.random() * 0.5, 2), p, round(x), round(y), round(z),
                          rng.randrange(256), round(rng.uniform(-8, 12), 2)])
    shots.sort(key=lambda s: s[0])

    grenades = []
    for p in range(10):
        kinds = rng.sample(["s", "m", "f", "h", "f"], rng.randint(1, 4))
        if rng.random() < 0.08:
            kinds.append("d")  # a decoy: only its flight shows
        for kind in kinds:
            k = rng.randrange(max(1, min(len(paths[p]), 80)))
            x, y, z = paths[p][k]
            ang = rng.uniform(0, 2 * math.pi)
            dist = rng.uniform(350, 1500)
            fuse = rng.randint(*GRENADE_FUSE[kind]) + rng.random()
            throw = i0[p] + k + rng.random() * 0.5
            recorded = rng.random() > 0.07
            grenades.append([kind, p, round(throw, 2) if recorded else -1, round(x), round(y), round(z),
                             round(throw + fuse, 2), round(x + math.cos(ang) * dist), round(y + math.sin(ang) * dist),
                             round(z + rng.uniform(-40, 30))])
    grenades.sort(key=lambda n: n[6])
    jumps = []
    for p in range(10):
        for _ in range(rng.randint(0, 6)):
            jumps.append([round(i0[p] + rng.randrange(len(paths[p])) + rng.random() * 0.5, 2), p])
    jumps.sort()

    death = {victim: g for g, _, victim, _ in kills}
    players = [{"p": pack_track(paths[p]), "i0": i0[p], "n": len(paths[p]), "side": sides[p],
                "d": round(death[p], 2) if p in death else -1} for p in range(10)]
    scene = {"pl": players, "sh": shots, "nd": grenades}
    if jumps or rng.random() < 0.5:
        scene["jp"] = jumps
    return scene, paths, i0, kills, death, aims


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--pros", type=int, default=6)
    ap.add_argument("--rounds", type=int, nargs=2, default=(24, 40), metavar=("MIN", "MAX"))
    args = ap.parse_args()
    rng = random.Random(args.seed)
    out = args.out

    layouts = {}
    for name in MAPS:
        layout_rng = random.Random(f"{args.seed}:{name}")
        layouts[name] = Layout(layout_rng, MAPS[name])
        pts = layouts[name].cloud(layout_rng)
        xs, ys, zs = zip(*pts)
        cloud = {
            "lo": [math.floor(min(xs)) - 64, math.floor(min(ys)) - 64, math.floor(min(zs)) - 16],
            "hi": [math.ceil(max(xs)) + 64, math.ceil(max(ys)) + 64, math.ceil(max(zs)) + 16],
            "pts": [round(v) for p in pts for v in p],
        }
        write(out, f"cloud/{name}.json", cloud)

    index = {"pros": []}
    for n, (sid, name, team) in enumerate(PROS[: args.pros]):
        pro_rng = random.Random(f"{args.seed}:{sid}")
        maps = pro_rng.sample(sorted(MAPS), pro_rng.randint(2, 4))
        if n == 0:
            maps = ["de_mirage", "de_nuke", "de_ancient"]  # two maps with equal counts below
        counts = {}
        for m in maps:
            count = pro_rng.randint(*args.rounds)
            if n == 0 and m in ("de_nuke", "de_ancient"):
                count = 30
            counts[m] = count
            rounds = make_rounds(pro_rng, layouts[m], sid, name, team, m, count, out)
            write(out, f"p/{sid}/{m}.json", {"name": name, "map": m, "rounds": rounds})
        entry = {"sid": sid, "name": name}
        if team:
            entry["team"] = team
        entry["maps"] = counts
        index["pros"].append(entry)
    write(out, "index.json", index)


def make_rounds(rng, layout, sid, name, team, map_id, count, out):
    rounds = []
    match_no = 0
    while len(rounds) < count:
        match_no += 1
        match = f"{sid[-6:]}_{map_id[3:]}_{match_no}"
        opponent = rng.choice([t for t in TEAMS if t != team])
        event = rng.choice(EVENTS)
        date = f"{MONTHS[rng.randrange(12)]} {rng.randint(1, 28)}, {rng.choice([2025, 2026])}"
        ours = theirs = 0
        first_side = rng.choice(["T", "CT"])
        rnd = 0
        while len(rounds) < count and ours < 13 and theirs < 13:
            rnd += 1
            side = first_side if rnd <= 12 else ("CT" if first_side == "T" else "T")
            won = rng.random() < 0.55
            scene, paths, i0, kills, death, aims = play_round(rng, layout, side, won)
            me = rng.randrange(5) + (0 if side == "T" else 5)
            ref = f"{match}/r{rnd}"
            if rng.random() < 0.92:
                write(out, f"s/{ref}.json", scene)
            else:
                ref = None
            my_kills = [[g, round(x), round(y), round(z)] for g, killer, _, (x, y, z) in kills if killer == me]
            entry = {"p": scene["pl"][me]["p"], "i0": i0[me], "d": round(death[me], 2) if me in death else -1,
                     "k": my_kills}
            if rng.random() < 0.95:
                entry["y"] = yaw_track(rng, paths[me], aims[me])
            if ref:
                entry["s"] = ref
                entry["me"] = me
            entry.update({"side": side, "won": won})
            if event:
                entry["ev"] = event
            entry["date"] = date
            entry.update({"rnd": rnd, "sc": [ours, theirs], "vs": opponent})
            if len(my_kills) >= 3:
                entry["w"] = {3: "3K", 4: "4K", 5: "ACE"}[min(len(my_kills), 5)]
            rounds.append(entry)
            if won:
                ours += 1
            else:
                theirs += 1
    rng.shuffle(rounds)
    return rounds


if __name__ == "__main__":
    main()
