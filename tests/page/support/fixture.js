'use strict';
// A small, deterministic data set in the service's file formats, keyed by data path:
// three pros (one without a team), a map cloud per map, pro files and a scene per round.

function track(points) {
  const b = Buffer.alloc(points.length * 6);
  points.forEach(([x, y, z], i) => {
    b.writeInt16LE(x, i * 6);
    b.writeInt16LE(y, i * 6 + 2);
    b.writeInt16LE(z, i * 6 + 4);
  });
  return b.toString('base64');
}

// A walk of n samples around a circle of radius r about (cx, cy), starting at phase a0.
function walk(n, cx, cy, r, a0) {
  const pts = [];
  for (let k = 0; k < n; k++) {
    const a = a0 + k * 0.08;
    pts.push([Math.round(cx + r * Math.cos(a)), Math.round(cy + r * Math.sin(a)), 0]);
  }
  return pts;
}

function yaws(n, a0) {
  return Buffer.from(Array.from({ length: n }, (_, k) => Math.round(((a0 + k * 0.08) / (2 * Math.PI)) * 256 + 64) & 255)).toString('base64');
}

function cloud() {
  const pts = [];
  for (let x = -2000; x <= 2000; x += 160) for (let y = -2000; y <= 2000; y += 160) pts.push(x, y, (x * y) % 50);
  return { lo: [-2000, -2000, -100], hi: [2000, 2000, 300], pts };
}

function scene(seed) {
  const pl = [];
  for (let i = 0; i < 10; i++) {
    const n = 40 + i;
    pl.push({ p: track(walk(n, (i - 5) * 200, seed * 50, 600 + i * 40, i)), i0: i % 3, n, side: i < 5 ? 'T' : 'CT', d: i % 4 === 0 ? 1 : -1 });
  }
  const sh = [];
  for (let k = 0; k < 12; k++) sh.push([4 + k * 2.5, k % 10, (k - 6) * 100, 300, 0, (k * 20) & 255, 2]);
  const nd = [
    ['s', 0, 3, 0, 0, 0, 6, 500, 500, 0],
    ['m', 5, 8, 100, -200, 0, 10, -400, 300, 0],
    ['f', 2, 12, -300, 0, 0, 13.5, 0, -500, 60],
    ['h', 7, -1, 0, 0, 0, 20, 200, 200, 0],
  ];
  return { pl, sh, nd, jp: [[10, 0], [22, 3]] };
}

function round(i, extra) {
  const n = 40;
  return Object.assign(
    {
      p: track(walk(n, 0, i * 50, 600, 0)),
      i0: 0,
      d: i % 2 ? 0 : -1,
      k: [[12, 300, 200, 0]],
      y: yaws(n, 0),
      s: `m${i}/${i + 1}`,
      me: 0,
      side: i % 2 ? 'CT' : 'T',
      won: i % 2 === 0,
      ev: 'Open Cup 2026',
      date: '2026-05-04',
      rnd: i + 1,
      sc: [i + 3, 7],
      vs: 'Harbor & <Co>',
    },
    extra,
  );
}

function sampleData() {
  const pros = [
    { sid: '76561198000000001', name: 'Kestrel', team: 'Northwind', maps: { de_mirage: 2, de_nuke: 1 } },
    { sid: '76561198000000002', name: 'Ashgrove', team: 'Vantage', maps: { de_ancient: 1 } },
    { sid: '76561198000000003', name: 'loner', maps: { de_dust2: 1 } },
  ];
  const data = new Map([['index.json', { pros }]]);
  for (const m of ['de_mirage', 'de_nuke', 'de_ancient', 'de_dust2']) data.set(`cloud/${m}.json`, cloud());
  for (const p of pros) {
    for (const [m, count] of Object.entries(p.maps)) {
      const rounds = Array.from({ length: count }, (_, i) => round(i));
      data.set(`p/${p.sid}/${m}.json`, { name: p.name, map: m, rounds });
    }
  }
  for (let i = 0; i < 2; i++) data.set(`s/m${i}/${i + 1}.json`, scene(i));
  return data;
}

module.exports = { sampleData, track };

// The sample data generator's output (tools/sample-data), made once per process in a fresh
// temporary folder: a realistic data set for looks and screenshots.
let generated = null;
function generatedData() {
  if (!generated) {
    const fs = require('node:fs');
    const os = require('node:os');
    const path = require('node:path');
    const { execFileSync } = require('node:child_process');
    generated = fs.mkdtempSync(path.join(os.tmpdir(), 'veldrake-sample-'));
    const tool = path.resolve(__dirname, '../../../tools/sample-data/generate.py');
    const dir = generated;
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    execFileSync('python3', [tool, generated, '--pros', '6'], { stdio: 'ignore' });
  }
  return generated;
}

module.exports.generatedData = generatedData;
