#!/usr/bin/env python3
"""Generates the sample data twice and checks that it is deterministic and keeps the data file formats.

  python3 tests/unit/data/sample_data_check.py GENERATOR WORK_DIR
"""

import base64
import filecmp
import json
import os
import re
import shutil
import struct
import subprocess
import sys

PATH_RULE = re.compile(r"^[A-Za-z0-9_./-]{5,199}$")


def load(root, path):
    assert PATH_RULE.match(path) and path.endswith(".json") and ".." not in path, path
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return json.load(f)


def track(text):
    raw = base64.b64decode(text, validate=True)
    assert len(raw) % 6 == 0
    return [struct.unpack_from("<hhh", raw, i) for i in range(0, len(raw), 6)]


def check(root):
    index = load(root, "index.json")
    assert index["pros"], "no pros"
    seen_kinds = set()
    scenes = rounds = jumps = 0
    for pro in index["pros"]:
        assert isinstance(pro["sid"], str) and isinstance(pro["name"], str) and pro["maps"]
        for map_id, count in pro["maps"].items():
            cloud = load(root, f"cloud/{map_id}.json")
            lo, hi, pts = cloud["lo"], cloud["hi"], cloud["pts"]
            assert len(lo) == 3 and len(hi) == 3 and len(pts) % 3 == 0
            assert 3000 <= len(pts) // 3 <= 60000, (map_id, len(pts) // 3)
            for i in range(0, len(pts), 3):
                assert lo[0] <= pts[i] <= hi[0] and lo[1] <= pts[i + 1] <= hi[1] and lo[2] <= pts[i + 2] <= hi[2]
            doc = load(root, f"p/{pro['sid']}/{map_id}.json")
            assert doc["name"] == pro["name"] and doc["map"] == map_id
            assert len(doc["rounds"]) == count and count >= 12
            for r in doc["rounds"]:
                rounds += 1
                path = track(r["p"])
                assert path and isinstance(r["i0"], int) and isinstance(r["d"], (int, float))
                assert r["side"] in ("T", "CT") and isinstance(r["won"], bool)
                assert isinstance(r["rnd"], int) and len(r["sc"]) == 2 and isinstance(r["vs"], str)
                for kill in r["k"]:
                    assert len(kill) == 4
                if r.get("y"):
                    assert len(base64.b64decode(r["y"])) == len(path)
                if not r.get("s"):
                    continue
                scene = load(root, f"s/{r['s']}.json")
                scenes += 1
                players = scene["pl"]
                assert len(players) == 10
                assert players[r["me"]]["p"] == r["p"] and players[r["me"]]["side"] == r["side"]
                for pl in players:
                    assert pl["n"] == len(track(pl["p"])) > 0 and pl["side"] in ("T", "CT")
                for shot in scene["sh"]:
                    assert len(shot) == 7 and 0 <= shot[1] < 10 and 0 <= shot[5] < 256
                for nade in scene["nd"]:
                    assert len(nade) == 10 and 0 <= nade[1] < 10
                    seen_kinds.add(nade[0])
                for jump in scene.get("jp", []):
                    assert len(jump) == 2 and 0 <= jump[1] < 10
                    jumps += 1
    assert {"s", "m", "f", "h"} <= seen_kinds, seen_kinds
    assert scenes and jumps and rounds
    print(f"{len(index['pros'])} pros, {rounds} rounds, {scenes} scenes checked")


def main():
    generator, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    a, b = os.path.join(work, "a"), os.path.join(work, "b")
    for out in (a, b):
        subprocess.run([sys.executable, generator, out, "--pros", "3", "--rounds", "12", "16"], check=True)
    diff = filecmp.dircmp(a, b)

    def same(d):
        assert not d.left_only and not d.right_only and not d.diff_files, (d.left, d.diff_files)
        for sub in d.subdirs.values():
            same(sub)

    same(diff)
    check(a)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
