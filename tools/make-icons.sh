#!/usr/bin/env bash
# Draws the application icons of config/icons from the page icon dist/img/icon.svg:
# 32x32.png, 128x128.png, 128x128@2x.png (256), icon.icns and icon.ico (PNG entries).
# Run after a change to the page icon; the results are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=config/icons
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48 64 128 256 512 1024; do
  rsvg-convert -w "$size" -h "$size" dist/img/icon.svg -o "$tmp/$size.png"
  # Plain 8-bit RGBA, so the build can read the 32x32 picture without an image library.
  convert "$tmp/$size.png" -define png:color-type=6 -define png:bit-depth=8 -strip "PNG32:$tmp/$size.png"
done
cp "$tmp/32.png" "$out/32x32.png"
cp "$tmp/128.png" "$out/128x128.png"
cp "$tmp/256.png" "$out/128x128@2x.png"
python3 - "$tmp" "$out" <<'PY'
import struct, sys
from pathlib import Path
tmp, out = Path(sys.argv[1]), Path(sys.argv[2])
png = lambda size: (tmp / f"{size}.png").read_bytes()
# icns: big-endian, each entry a four-letter type, its length and a PNG.
entries = b"".join(t + struct.pack(">I", 8 + len(png(s))) + png(s)
                   for t, s in [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024)])
(out / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)
# ico: little-endian directory of PNG entries.
sizes = [16, 32, 48, 256]
offset, head, body = 6 + 16 * len(sizes), b"", b""
for s in sizes:
    data = png(s)
    head += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(body))
    body += data
(out / "icon.ico").write_bytes(struct.pack("<HHH", 0, 1, len(sizes)) + head + body)
PY
echo "icons written to $out"
