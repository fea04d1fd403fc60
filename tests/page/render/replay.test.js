'use strict';
// The replay's pure parts in node: paths, samplers, deck and clock range, hold and fade under a fake
// clock, the frame cap, tracers, grenades, the view cone's turn, and the overlay's formats.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, read } = require('../support/load.js');

const SCRIPTS = ['vendor/three.min.js', 'hud.js', 'wall.js'];
const APP_SHELL = { core: { invoke: () => Promise.reject('no data') }, event: { listen: () => Promise.resolve(1) } };

// A value from the page as node data; typed arrays (layers are built in 32-bit floats) as arrays.
function val(w, expr) {
  const text = read(w, `JSON.stringify(${expr}, (k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v))`);
  return text === undefined ? undefined : JSON.parse(text);
}

function page(opts = {}) {
  return loadPage(Object.assign({ scripts: SCRIPTS }, opts));
}

// A frame where one scene unit is one game unit horizontally: box 1400 wide, floor at z 0.
function unitFrame(w) {
  read(w, 'setFrame([-700, -700, 0], [700, 700, 100])');
  return (x, y, z) => [x, z * 1.6 - 120, -y];
}

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
function assertNear(actual, expected, eps = 1e-6, msg = '') {
  assert.equal(actual.length, expected.length, msg);
  actual.forEach((v, i) => assert.ok(near(v, expected[i], eps), `${msg} [${i}] ${v} != ${expected[i]}`));
}
const track = (pts) => `new Int16Array(${JSON.stringify(pts.flat())})`;

test('setFrame: SC from the larger side, centre at 0, floor at -120', () => {
  const w = page();
  read(w, 'setFrame([-2000, -3000, 50], [2000, 2000, 400])');
  assert.ok(near(read(w, 'SC'), 0.28));
  assertNear(val(w, 'X(0, -500, 50)'), [0, -120, 0]);
  // Game +y becomes scene -z; heights are stretched by 1.6.
  assertNear(val(w, 'X(100, -400, 150)'), [28, 100 * 0.28 * 1.6 - 120, -28]);
});

test('smooth: samples, sub-points, the 600-unit jump rule and ti', () => {
  const w = page();
  const S = unitFrame(w);
  const cases = [
    { name: 'no samples', pts: [], i0: 3, ti: [] },
    { name: 'one sample', pts: [[10, 20, 30]], i0: 3, ti: [3] },
    {
      name: 'two samples 600 apart: drawn',
      pts: [[0, 0, 0], [600, 0, 0]],
      i0: 5,
      ti: [5, 5 + 1 / 6, 5 + 2 / 6, 5.5, 5 + 4 / 6, 5 + 5 / 6, 6],
    },
    { name: 'two samples 601 apart: only the last', pts: [[0, 0, 0], [601, 0, 0]], i0: 5, ti: [6] },
    {
      name: 'a jump in the middle stops the path before it and resumes after it',
      pts: [[0, 0, 0], [100, 0, 0], [900, 0, 0], [950, 0, 0]],
      i0: 0,
      ti: [0, 1 / 6, 2 / 6, 0.5, 4 / 6, 5 / 6, 2, 2 + 1 / 6, 2 + 2 / 6, 2.5, 2 + 4 / 6, 2 + 5 / 6, 3],
    },
  ];
  for (const c of cases) {
    const out = val(w, `smooth(${track(c.pts)}, ${c.i0})`);
    assertNear(out.ti, c.ti, 1e-5, c.name);
    assert.equal(out.pos.length, c.ti.length * 3, c.name);
    // Every whole-sample point lies on the sample itself.
    out.ti.forEach((ti, k) => {
      const i = ti - c.i0;
      if (Number.isInteger(Math.round(i * 1e9) / 1e9) && near(i, Math.round(i))) {
        assertNear(out.pos.slice(3 * k, 3 * k + 3), S(...c.pts[Math.round(i)]), 1e-3, c.name);
      }
    });
  }
});

test('spline and posAt: clamped Catmull-Rom and linear sampling', () => {
  const w = page();
  const pts = [[0, 0, 0], [100, 0, 10], [200, 100, 20], [300, 300, 30]];
  const p = track(pts);
  const cases = [
    ['spline([], 1)', [0, 0, 0]],
    [`spline(${track([[5, 6, 7]])}, 2.5)`, [5, 6, 7]],
    [`spline(${p}, 0)`, pts[0]],
    [`spline(${p}, 2)`, pts[2]],
    [`spline(${p}, 3)`, pts[3]],
    [`spline(${p}, 9)`, pts[3]],
    [`spline(${p}, -4)`, pts[0]],
    // Half way between samples 1 and 2 with neighbours 0 and 3.
    [`spline(${p}, 1.5)`, [0, 1, 2].map((c) => 0.5 * (2 * pts[1][c] + (-pts[0][c] + pts[2][c]) * 0.5 + (2 * pts[0][c] - 5 * pts[1][c] + 4 * pts[2][c] - pts[3][c]) * 0.25 + (-pts[0][c] + 3 * pts[1][c] - 3 * pts[2][c] + pts[3][c]) * 0.125))],
    [`posAt({ raw: ${p}, i0: 10, n: 4 }, 13)`, pts[3]],
    [`posAt({ raw: ${p}, i0: 10, n: 4 }, 13.001)`, null],
    [`posAt({ raw: ${p}, i0: 10, n: 4 }, 9.99)`, null],
    [`posAt({ raw: ${p}, i0: 10, n: 4 }, 11.25)`, [125, 25, 12.5]],
  ];
  for (const [expr, want] of cases) {
    const got = val(w, expr);
    if (want === null) assert.equal(got, null, expr);
    else assertNear(got, want, 1e-9, expr);
  }
});

test('deck: Fisher-Yates over all rounds, dealt from the end', () => {
  const w = page();
  // random() = 0 swaps each i with 0; 0.999 keeps every entry in place.
  assert.deepEqual(val(w, 'Array.from(shuffle(4, () => 0))'), [1, 2, 3, 0]);
  assert.deepEqual(val(w, 'Array.from(shuffle(4, () => 0.999))'), [0, 1, 2, 3]);
  assert.deepEqual(val(w, 'shuffle(1)'), [0]);
  assert.deepEqual(val(w, 'shuffle(0)'), []);
  const d = val(w, 'shuffle(50)');
  assert.deepEqual([...d].sort((a, b) => a - b), [...Array(50).keys()]);
});

test('clock range: the pro alone, or the whole round in view "all"', () => {
  const w = page();
  const sc = '{ pl: [{ i0: 0, n: 150 }, { i0: 3, n: 178 }, { i0: 1, n: 20 }] }';
  const cases = [
    [`clockRange({ i0: 2 }, 119, ${sc}, 'all')`, [0, 180]],
    [`clockRange({ i0: 2 }, 119, ${sc}, 'solo')`, [2, 120]],
    [`clockRange({ i0: 2 }, 119, null, 'all')`, [2, 120]],
    [`clockRange({ i0: 7 }, 1, null, 'solo')`, [7, 7]],
  ];
  for (const [expr, want] of cases) assert.deepEqual(val(w, expr), want, expr);
});

test('maps: most rounds first, ties in arrival order', () => {
  const w = page();
  assert.deepEqual(
    val(w, 'mapsOf({ maps: { de_nuke: 30, de_mirage: 40, de_ancient: 30, de_train: 1 } })'),
    ['de_mirage', 'de_nuke', 'de_ancient', 'de_train'],
  );
});

// Drives the frame step with a fake 60 Hz clock; nextRound and plate are recorded, not run.
function player(opts = {}) {
  const w = page(opts);
  const log = [];
  w.nextRound = () => log.push(['deal', read(w, 'last')]);
  w.plate = (r, done) => log.push(['plate', done]);
  return { w, log };
}

test('playback: a 200-sample round plays in 50 s at speed 2, holds 2.2 s, fades to 0.3, then deals', () => {
  const { w, log } = player();
  read(w, 'S.speed = 2; cur = { r: { i0: 0 }, g0: 0, g1: 200 }; head = 0; holdUntil = 0; last = 0; lastDraw = 0');
  let now = 0;
  const step = () => {
    now += 1 / 60;
    read(w, `tick(${now})`);
  };
  while (read(w, 'head') < 200) step();
  assert.ok(near(now, 50, 1 / 60 + 1e-9), `reached the end at ${now}`);
  assert.deepEqual(log, [['plate', true]]);
  const end = now;
  assert.ok(near(read(w, 'holdUntil'), end + 2.2, 1e-9));
  const fades = [];
  while (now < end + 2.2 + 0.5) {
    step();
    fades.push([now - end, read(w, 'U.uFade.value'), log.length]);
  }
  const at = (t) => fades.find(([s]) => s >= t - 1e-9);
  assert.ok(near(at(1.1)[1], 0.65, 0.02), `fade 1.1 s into the hold: ${at(1.1)[1]}`);
  // No deal during the hold; every frame after it asks again, at fade 0.3.
  assert.ok(fades.filter(([s]) => s <= 2.2 - 1e-9).every(([, , n]) => n === 1));
  assert.ok(fades.filter(([s]) => s > 2.2 + 1e-9).every(([, f]) => near(f, 0.3)));
  assert.ok(log.slice(1).every(([k]) => k === 'deal'));
  assert.ok(log.length > 5);
  assert.equal(read(w, 'U.uHead.value'), 200);
});

test('playback: speed 1 takes 100 s; a single-sample range deals on the next frame without a hold', () => {
  const { w, log } = player();
  read(w, 'S.speed = 1; cur = { r: { i0: 0 }, g0: 0, g1: 200 }; head = 0; last = 0; lastDraw = 0');
  let now = 0;
  while (read(w, 'head') < 200) read(w, `tick(${(now += 1 / 60)})`);
  assert.ok(near(now, 100, 1 / 60 + 1e-9));

  const p = player();
  read(p.w, 'cur = { r: { i0: 5 }, g0: 5, g1: 5 }; head = 5; holdUntil = 0; last = 0; lastDraw = 0');
  read(p.w, 'tick(1)');
  assert.deepEqual(p.log.map(([k]) => k), ['deal']);
  assert.ok(near(read(p.w, 'U.uFade.value'), 0.3));
});

test('playback: the time step is capped at 0.1 s after a stall', () => {
  const { w } = player();
  read(w, 'S.speed = 4; cur = { r: { i0: 0 }, g0: 0, g1: 200 }; head = 0; last = 0; lastDraw = 0');
  assert.ok(near(read(w, 'tick(5)'), 0.1));
  assert.ok(near(read(w, 'head'), 0.8));
});

test('frame cap: 4 ms of slack on a 60 Hz clock', () => {
  const cases = [
    { fps: 30, every: 2 },
    { fps: 15, every: 4 },
    { fps: 60, every: 1 },
  ];
  for (const c of cases) {
    // Inside the program the cap is the chosen frame rate.
    const w = page({ shell: APP_SHELL, init: { q: { fps: c.fps } } });
    assert.equal(read(w, 'perfNow().fps'), c.fps);
    const drawn = [];
    for (let k = 1; k <= 120; k++) {
      // A 60 Hz display with a little jitter either way.
      const now = 10 + k / 60 + (k % 2 ? 0.0005 : -0.0005);
      if (read(w, `tick(${now})`) !== null) drawn.push(k);
    }
    assert.equal(drawn.length, 120 / c.every, `fps ${c.fps}: ${drawn.slice(0, 6)}`);
    assert.ok(drawn.every((k, i) => i === 0 || k - drawn[i - 1] === c.every), `fps ${c.fps}`);
  }
  // On the web there is no cap.
  const web = page();
  assert.equal(read(web, 'perfNow().fps'), 0);
  assert.ok(read(web, 'frameDue(1.001, 1, 0)'));
});

test('tracers: gun 58 units up, 650 along the aim, side colours, solo filter', () => {
  const w = page();
  const S = unitFrame(w);
  const ends = (yb, pitch) => val(w, `tracerEnds(100, 200, 0, ${yb}, ${pitch})`).flat();
  assertNear(ends(64, 0), [100, 200, 58, 100, 850, 58], 1e-9);
  assertNear(ends(0, 0), [100, 200, 58, 750, 200, 58], 1e-9);
  assertNear(ends(64, 90), [100, 200, 58, 100, 200, 58 - 650], 1e-9);
  const sc = `{ pl: [{ side: 'T' }, { side: 'CT' }], sh: [[4, 0, 0, 0, 0, 64, 0], [5, 1, 10, 0, 0, 0, 0], [6, 7, 0, 0, 0, 0, 0]] }`;
  read(w, "S.fire = true; S.view = 'all'");
  const all = val(w, `tracerAttrs(${sc}, 0)`);
  assert.deepEqual(all.ti[0], [4, 4, 5, 5, 6, 6]);
  // A shooter without an entry is drawn in the CT colour.
  assert.deepEqual(all.side[0], [0, 0, 1, 1, 1, 1]);
  assert.deepEqual(all.tip[0], [0, 1, 0, 1, 0, 1]);
  assertNear(all.position[0].slice(0, 6), [...S(0, 0, 58), ...S(0, 650, 58)], 1e-4);
  read(w, "S.view = 'solo'");
  assert.deepEqual(val(w, `tracerAttrs(${sc}, 1)`).ti[0], [5, 5]);
  read(w, 'S.fire = false');
  assert.deepEqual(val(w, `tracerAttrs(${sc}, 1)`).ti[0], []);
  assert.deepEqual(val(w, `tracerAttrs(null, 1)`).ti[0], []);
});

test('grenades: arcs, smokes, fires, bursts, jumps and the seeded placement', () => {
  const w = page();
  const S = unitFrame(w);
  read(w, "S.util = true; S.view = 'all'");
  const attrs = (sc, me) => {
    const a = val(w, `utilAttrs(${sc}, ${me})`);
    return a.t0[0].map((t0, i) => ({
      pos: a.position[0].slice(3 * i, 3 * i + 3),
      t0,
      t1: a.t1[0][i],
      uk: a.uk[0][i],
      sz: a.sz[0][i],
    }));
  };
  // A smoke thrown at G 10 from (0, 0, 0) that goes off at G 14 2000 units away.
  const far = attrs(`{ pl: [], sh: [], nd: [['s', 0, 10, 0, 0, 0, 14, 2000, 0, 0]] }`, 0);
  const arc = far.filter((s) => s.uk === 4);
  assert.equal(arc.length, 19);
  assertNear(arc.map((s) => s.t0), [...Array(19).keys()].map((s) => 10 + (4 * s) / 18), 1e-5);
  assert.ok(near(arc[0].t1, 11.6) && near(arc[1].t0, 10.222222, 1e-5));
  assert.ok(arc.every((s) => s.sz === 16));
  // The peak half way stands the capped rise of 260 above the hand-to-burst line.
  assertNear(arc[9].pos, S(1000, 0, 58 + (0 - 58) * 0.5 + 260), 1e-3);
  assertNear(arc[0].pos, S(0, 0, 58), 1e-3);
  assertNear(arc[18].pos, S(2000, 0, 0), 1e-3);
  const smoke = far.filter((s) => s.uk === 0);
  assert.equal(smoke.length, 46);
  assert.ok(smoke.every((s) => s.t0 === 14 && s.t1 === 50 && s.sz === 120));
  // Puffs lie within 130 units of the burst, 10 to 130 units above it.
  for (const s of smoke) {
    const gx = s.pos[0];
    const gy = -s.pos[2];
    const gz = (s.pos[1] + 120) / 1.6;
    assert.ok(Math.hypot(gx - 2000, gy) <= 130 + 1e-6 && gz >= 10 - 1e-6 && gz <= 130 + 1e-6);
  }
  // 1000 units away the rise is 0.18 x 1000.
  const mid = attrs(`{ pl: [], sh: [], nd: [['x', 0, 10, 0, 0, 0, 14, 1000, 0, 0]] }`, 0);
  assert.equal(mid.length, 19, 'an unknown kind gets only its flight');
  assertNear(mid[9].pos, S(500, 0, 29 + 180), 1e-3);
  const kinds = attrs(
    `{ pl: [], sh: [], nd: [['m', 0, -1, 0, 0, 0, 20, 0, 0, 0], ['f', 0, 5, 0, 0, 0, 5, 0, 0, 0], ['h', 0, 6, 0, 0, 0, 8, 0, 0, 0]] }`,
    0,
  );
  const by = (k) => kinds.filter((s) => s.uk === k);
  assert.equal(by(1).length, 30);
  assert.ok(by(1).every((s) => s.t0 === 20 && s.t1 === 34 && s.sz === 46));
  const f32 = (list) => list.map((v) => Math.fround(v));
  assert.deepEqual(by(2).map((s) => [s.t0, s.t1, s.sz]), [f32([5, 6.4, 260])]);
  assert.deepEqual(by(3).map((s) => [s.t0, s.t1, s.sz]), [f32([8, 9.2, 180])]);
  // Unknown throw time, or detonation not after the throw: no arc; only the HE was thrown properly.
  assert.equal(by(4).length, 19);
  // The same grenade gets the same cloud in either view (its index counts skipped entries).
  const two = `{ pl: [], sh: [], nd: [['s', 3, 1, 0, 0, 0, 2, 0, 0, 0], ['s', 0, 1, 0, 0, 0, 2, 500, 500, 0]] }`;
  const inAll = attrs(two, 0).filter((s) => s.uk === 0).slice(46);
  read(w, "S.view = 'solo'");
  const inSolo = attrs(two, 0).filter((s) => s.uk === 0);
  assert.deepEqual(inSolo, inAll);
  // Jumps follow the scene whatever the utility switch says; a player off the map is skipped.
  read(w, "S.util = false; S.view = 'all'");
  const jumps = attrs(
    `{ pl: [{ raw: new Int16Array([0, 0, 0, 100, 0, 0]), i0: 2, n: 2 }], sh: [], nd: [['s', 0, 1, 0, 0, 0, 2, 0, 0, 0]], jp: [[2.5, 0], [9, 0], [3, 4]] }`,
    0,
  );
  assert.deepEqual(jumps.map((s) => [s.t0, s.t1, s.uk, s.sz]), [[2.5, Math.fround(3.9), 5, 70]]);
  assertNear(jumps[0].pos, S(50, 0, 0), 1e-4);
});

test('view cone: short-way turns, position, alpha', () => {
  const w = page();
  const S = unitFrame(w);
  const turn = (b0, b1, f) => read(w, `yawAt(${b0}, ${b1}, ${f})`);
  const full = 2 * Math.PI;
  // 250 then 6: through heading 0, 12/256 of a turn, not back through 128.
  assert.ok(near(turn(250, 6, 0.5), full));
  assert.ok(near(turn(250, 6, 1), full + (6 / 256) * full));
  assert.ok(near(turn(6, 250, 1), (-6 / 256) * full));
  assert.ok(near(turn(0, 64, 0.5), full / 8));
  const cur = (extra) =>
    `Object.assign({ r: { i0: 4, d: -1 }, raw: new Int16Array([0, 0, 0, 100, 0, 0, 200, 0, 0]), n: 3, yaw: new Uint8Array([250, 6, 6]), g0: 0, g1: 20 }, ${extra || '{}'})`;
  const pose = (c, hd, until, now) => val(w, `conePose(${c}, ${hd}, ${until}, ${now})`);
  const p = pose(cur(), 4.5, 0, 0);
  assert.equal(p.a, 1);
  assertNear(p.pos, [50, -120 + 6, 0], 1e-9);
  assert.ok(near(p.rot, full));
  assert.equal(pose(cur(), 3.9, 0, 0).a, 0, 'before his first sample');
  assert.equal(pose(cur('{ yaw: null }'), 5, 0, 0).a, 0, 'no view bytes');
  // Killed at his last sample: the cone goes at once; surviving to the round's end: fades with the hold.
  assert.equal(pose(cur("{ r: { i0: 4, d: 0 } }"), 6, 0, 0).a, 0);
  assert.equal(pose(cur("{ r: { i0: 4, d: 0 } }"), 5.9, 0, 0).a, 1);
  assert.equal(pose(cur(), 10, 0, 0).a, 1, 'survived, the clock runs on');
  assert.ok(near(pose(cur(), 20, 101.1, 100).a, 0.5));
  assert.equal(pose(cur(), 20, 101.1, 200).a, 0);
  assert.ok(S);
});

test('overlay formats', () => {
  const w = page();
  const H = w.VLHud;
  const cases = [
    ['f1', 123.4, '+0123.4'],
    ['f1', -1203.4, '-1203.4'],
    ['f1', 0, '+0000.0'],
    ['f1', -5.25, '-0005.3'],
    ['tc', 0, '00:00.00'],
    ['tc', 150.5, '01:15.25'],
    ['tc', -4, '00:00.00'],
    ['tc', 0.58, '00:00.29'],
    ['tc', 3.99999999, '00:02.00'],
    ['tc', 239.98, '01:59.99'],
    ['tick', 0, '00000'],
    ['tick', 150.5, '04816'],
    ['az', -30, '330.0\u00b0'],
    ['az', 5, '005.0\u00b0'],
    ['az', 45, '045.0\u00b0'],
    ['dir3', 0, '000\u00b0'],
    ['dir3', -90, '270\u00b0'],
    ['dir3', 359.7, '000\u00b0'],
    ['vel3', 250, '250 u/s'],
    ['vel3', 0, '  0 u/s'],
    ['pad', 7.9, '7'],
  ];
  for (const [fn, v, want] of cases) assert.equal(fn === 'pad' ? H.pad(v, 1) : H[fn](v), want, `${fn}(${v})`);
});

test('tracker placement: reaches 26, 70, 130 and four diagonals in turn', () => {
  const w = page();
  const place = (px, py, avoid, W = 1280, H = 800) => JSON.parse(JSON.stringify(w.VLHud.place(px, py, 15, 236, 62, W, H, avoid || [])));
  // Free space: up-right at the shortest reach.
  const free = place(600, 400);
  assert.deepEqual([free.dx, free.dy], [1, -1]);
  assert.ok(near(free.ex, 600 + 15 + 0.6 * 26) && near(free.ey, 400 - 41));
  assert.ok(near(free.bx, free.ex + 10) && near(free.by, free.ey - 62 + 4));
  // Near the top right corner: down-left or down-right, never up.
  const corner = place(1240, 30);
  assert.ok(corner && corner.dy === 1 && corner.dx === -1, JSON.stringify(corner));
  // Near the top edge with room to the right: down-right.
  assert.deepEqual([place(300, 30).dx, place(300, 30).dy], [1, 1]);
  // Hemmed in on all sides: no block.
  const all = [{ left: 0, right: 1280, top: 0, bottom: 800 }];
  assert.equal(place(600, 400, all), null);
  // An avoid rectangle over the near up-right spot pushes the block to the next try.
  const next = place(600, 400, [{ left: 620, right: 900, top: 0, bottom: 390 }]);
  assert.deepEqual([next.dx, next.dy], [1, 1]);
});

test('"wall:set": settings in order, then a fresh choice', () => {
  const w = page({ shell: APP_SHELL, init: { ui: false, s: 3, v: 'all', x: ['grid'] } });
  const calls = [];
  w.applyShow = () => calls.push(['show', val(w, '[...S.hide]')]);
  w.applyPerf = () => calls.push(['perf', val(w, 'S.perf')]);
  w.choose = (sid, map, keep) => calls.push(['choose', sid, map, keep]);
  read(w, `onSet({ speed: 0, view: 'nope', fire: 'yes', util: false, x: ['clock', 'foo', 'clock', 'cloud'], q: { fps: 60, quality: 'HIGH' }, sid: 'a', map: 'b' })`);
  assert.equal(read(w, 'S.speed'), 3);
  assert.equal(read(w, 'S.view'), 'solo');
  assert.equal(read(w, 'S.fire'), true);
  assert.equal(read(w, 'S.util'), false);
  assert.deepEqual(calls, [
    ['show', ['clock', 'cloud']],
    ['perf', { fps: 60, quality: 'HIGH', battery: 'save', full: true }],
    ['choose', 'a', 'b', true],
  ]);
  calls.length = 0;
  read(w, 'onSet(null)');
  assert.deepEqual(calls.map((c) => c[0]), ['show', 'perf', 'choose']);
  read(w, 'onSet({ speed: 5 })');
  assert.equal(read(w, 'S.speed'), 5);
});

test('pause: the loop stops on the next frame and resumes without a second loop', () => {
  const frames = [];
  const w = page({ globals: { requestAnimationFrame: (fn) => frames.push(fn) } });
  read(w, 'paused = false; running = false');
  read(w, 'setPaused(false)');
  assert.equal(frames.length, 0, 'no frame before the first choice is dealt');
  read(w, 'started = true; loop()');
  assert.equal(frames.length, 1);
  read(w, 'setPaused(true)');
  read(w, 'setPaused(0)');
  assert.equal(frames.length, 1, 'the scheduled frame is kept');
  read(w, 'setPaused("yes")');
  frames.shift()();
  assert.equal(read(w, 'running'), false);
  assert.equal(frames.length, 0, 'a paused loop asks for no frame');
  read(w, 'setPaused("")');
  assert.equal(frames.length, 1);
  assert.equal(read(w, 'running'), true);
});
