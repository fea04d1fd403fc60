'use strict';
// Frozen frames of a round whose layers sit at known places: screenshots to look at (written to
// the shot folder) and pixels whose colour is certain.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startServer } = require('../../support/server.js');
const { launchStage, openStage, shotDir } = require('../support/stage.js');
const { stageData } = require('../fixtures/stage-data.js');

const INIT = { ui: false, s: 1, v: 'all', f: true, u: true, h: true, x: [], q: { fps: 60, quality: 'mid' } };

let browser;
let srv;
let page;
test.before(async () => {
  srv = await startServer({ data: stageData() });
  browser = await launchStage();
  page = await openStage(browser, srv, { init: INIT });
  await page.waitForFunction(() => typeof cur !== 'undefined' && cur && cur.sc, null, { timeout: 20000 });
  await page.evaluate(() => {
    setPaused(true);
    // Draws the replay as it stands at play head g, with a fixed camera; returns the brightest
    // pixel within k drawing-buffer pixels of each game point asked for (read before compositing).
    window.__freeze = (g, points = [], k = 1) => {
      head = g;
      holdUntil = 0;
      ang = 0.6;
      const now = performance.now() / 1000;
      U.uHead.value = g;
      U.uTime.value = now;
      U.uFade.value = 1;
      applyShow();
      aimCone(now);
      orbit(0, 0);
      R.render(scene, cam);
      const gl = R.getContext();
      const pr = R.getPixelRatio();
      const seen = points.map(([x, y, z]) => {
        const p = project(x, y, z);
        const cx = Math.floor(p[0] * pr);
        const cy = gl.drawingBufferHeight - 1 - Math.floor(p[1] * pr);
        const n = 2 * k + 1;
        const buf = new Uint8Array(n * n * 4);
        gl.readPixels(cx - k, cy - k, n, n, gl.RGBA, gl.UNSIGNED_BYTE, buf);
        let best = [0, 0, 0];
        for (let i = 0; i < n * n; i++) {
          const c = [buf[4 * i], buf[4 * i + 1], buf[4 * i + 2]];
          if (c[0] + c[1] + c[2] > best[0] + best[1] + best[2]) best = c;
        }
        return best;
      });
      drawHud();
      return seen;
    };
    // Pixels of the overlay canvas within a CSS box, as [r, g, b, a] lists.
    window.__hudPixels = (x, y, w, h) => {
      const c = document.getElementById('hud2d');
      const s = c.width / c.clientWidth;
      const d = c.getContext('2d').getImageData(Math.round(x * s), Math.round(y * s), Math.round(w * s), Math.round(h * s)).data;
      const out = [];
      for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2], d[i + 3]]);
      return out;
    };
  });
});
test.after(async () => {
  await browser.close();
  await srv.close();
});

const shot = (name) => page.screenshot({ path: path.join(shotDir(), name) });
const hide = (names) => page.evaluate((n) => (S.hide = new Set(n)), names);

test('a frozen frame: comet head, kill, other players, tracer and smoke in their colours', async () => {
  await hide([]);
  await page.evaluate(() => window.__freeze(30));
  await shot('replay-g30.png');
  // Pixel checks without the grid, the cloud, the dust and the cone, which would add light.
  await hide(['grid', 'cloud', 'hist', 'cone']);
  const [head, kill, mate, enemy, tracer, smoke, empty] = await page.evaluate(() =>
    window.__freeze(
      30,
      [
        [0, -800, 0], // the pro at G 30: the comet's white head
        [0, 800, 0], // his kill at G 20, settled at full alpha
        [-1000, -420, 0], // the T team-mate's trail at G 27
        [1200, -390, 0], // the CT player's trail at G 27
        [-1000 + 650 * 0.35, -300, 58], // a third of the way along the team-mate's shot
        [1000, 600, 70], // inside the smoke
        [-1700, 1700, 0], // nothing there
      ],
      2,
    ),
  );
  const ratio = (c) => c.map((v) => v / Math.max(1, c[0]));
  assert.ok(head.every((v) => v >= 235), `comet head ${head}`);
  // Kill (0.91, 0.64, 0.23) at alpha 1, over the clear colour.
  assert.ok(kill[0] >= 235 && kill[1] >= 160 && kill[1] <= 185 && kill[2] >= 60 && kill[2] <= 85, `kill ${kill}`);
  // Other players' trails three samples back (their heads overlap to white): T (0.91, 0.58, 0.20),
  // CT (0.30, 0.52, 0.95), dimmed.
  assert.ok(mate[0] > mate[1] + 5 && mate[1] > mate[2] + 5 && mate[0] >= 30 && mate[0] < 200, `team-mate ${mate}`);
  assert.ok(enemy[2] > enemy[1] + 5 && enemy[1] > enemy[0] + 5 && enemy[2] >= 30 && enemy[2] < 200, `CT player ${enemy}`);
  // The T tracer's warm white (1.0, 0.86, 0.55), dimmer towards its far end.
  const tr = ratio(tracer);
  assert.ok(tracer[0] >= 90 && tr[1] > 0.75 && tr[1] < 0.95 && tr[2] > 0.45 && tr[2] < 0.7, `tracer ${tracer}`);
  // Smoke grey (0.55, 0.60, 0.68): blue a little above green above red, and bright from overlap.
  assert.ok(smoke[2] >= smoke[1] && smoke[1] >= smoke[0] && smoke[0] >= 60 && smoke[2] - smoke[0] < 60, `smoke ${smoke}`);
  assert.deepEqual(empty, [8, 11, 16], 'the clear colour 0x080b10');
});

test('the tracer lives 0.3 samples; the comet fades behind its head; the hold fades the round', async () => {
  await hide(['grid', 'cloud', 'hist', 'cone']);
  const at = (g, pts) => page.evaluate(([g, pts]) => window.__freeze(g, pts, 2), [g, pts]);
  const gun = [-1000 + 650 * 0.35, -300, 58];
  const [[before]] = [await at(29.99, [gun])];
  const [[gone]] = [await at(30.31, [gun])];
  assert.ok(before[0] < 60 && gone[0] < 60, `tracer before ${before}, after ${gone}`);
  // The comet point of G 20 at G 30 (dt 10): alpha 1/e, mostly blue.
  const [tail] = await at(30, [[-400, -800, 0]]);
  assert.ok(tail[2] > tail[0] && tail[2] > 60 && tail[2] < 200, `tail ${tail}`);
  // The kill at fade 0.3 (after the hold) keeps 0.09 of its light.
  const faded = await page.evaluate(() => {
    window.__freeze(30);
    U.uFade.value = 0.3;
    R.render(scene, cam);
    const gl = R.getContext();
    const p = project(0, 800, 0);
    const pr = R.getPixelRatio();
    const b = new Uint8Array(4);
    gl.readPixels(Math.floor(p[0] * pr), gl.drawingBufferHeight - 1 - Math.floor(p[1] * pr), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, b);
    return [b[0], b[1], b[2]];
  });
  assert.ok(faded[0] >= 20 && faded[0] <= 40, `faded kill ${faded}`);
});

test('hiding the grid and the cloud leaves only the round over the clear colour', async () => {
  const lit = async (names) => {
    await hide(names);
    return page.evaluate(() => {
      // The scene alone: the overlay's marks are copied into the same frame.
      S.hud = false;
      window.__freeze(30);
      S.hud = true;
      const gl = R.getContext();
      const w = gl.drawingBufferWidth;
      const h = gl.drawingBufferHeight;
      const b = new Uint8Array(w * h * 4);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, b);
      let n = 0;
      for (let i = 0; i < b.length; i += 4) if (b[i] !== 8 || b[i + 1] !== 11 || b[i + 2] !== 16) n++;
      return n;
    });
  };
  const all = await lit([]);
  const noGrid = await lit(['grid']);
  const bare = await lit(['grid', 'cloud']);
  assert.ok(all > noGrid && noGrid > bare, `${all} > ${noGrid} > ${bare}`);
  assert.ok(bare < 0.05 * 1280 * 800, `${bare} lit pixels`);
  await shot('replay-bare.png');
});

test('the overlay: tracker brackets in the side colour, survey marks, gizmo and timecode', async () => {
  await hide([]);
  // Two frames 0.4 s apart: the lock-on has settled.
  await page.evaluate(() => window.__freeze(30));
  await page.waitForTimeout(400);
  const p = await page.evaluate(() => {
    window.__freeze(30);
    return project(...spline(cur.raw, 30));
  });
  await shot('replay-overlay.png');
  // T brackets (#e9a23b) around the focus, 13 to 17 px out with the pulse.
  const box = await page.evaluate(([x, y]) => window.__hudPixels(x - 20, y - 20, 40, 40), p);
  const tColour = box.filter(([r, g, b, a]) => a > 100 && Math.abs(r - 233) < 30 && Math.abs(g - 162) < 30 && Math.abs(b - 59) < 30);
  assert.ok(tColour.length >= 20, `${tColour.length} bracket pixels`);
  // The timecode's bar and text at the bottom right, and nothing at the top left.
  const bottom = await page.evaluate(() => window.__hudPixels(1280 - 260, 800 - 80, 250, 75));
  assert.ok(bottom.filter(([, , , a]) => a > 0).length > 200);
  const corner = await page.evaluate(() => window.__hudPixels(0, 0, 200, 60));
  assert.equal(corner.filter(([, , , a]) => a > 0).length, 0);
  // The overlay switched off clears at the next frame.
  const off = await page.evaluate(() => {
    S.hud = false;
    window.__freeze(30);
    S.hud = true;
    return window.__hudPixels(0, 0, 1280, 800).filter(([, , , a]) => a > 0).length;
  });
  assert.equal(off, 0);
});

test('the overlay copied into the frame shows what the canvas laid over the frame shows', async () => {
  await hide([]);
  await page.evaluate(() => window.__freeze(30));
  await page.waitForTimeout(400);
  // One moment for both pictures: the tracker's pulse follows the clock.
  await page.evaluate(() => {
    const t = performance.now();
    window.__now = performance.now;
    performance.now = () => t;
  });
  const hud = () => page.evaluate(() => getComputedStyle(document.getElementById('hud2d')).visibility);
  try {
    await page.evaluate(() => window.__freeze(30));
    assert.equal(await hud(), 'hidden', 'the canvas is copied into the frame, not shown as a layer');
    const copied = await page.screenshot();
    await page.evaluate(() => {
      window.__gl = overlayGL;
      overlayGL = null;
      document.getElementById('hud2d').style.visibility = '';
      window.__freeze(30);
    });
    const laid = await page.screenshot();
    const diff = await page.evaluate(
      async ([a, b]) => {
        const pixels = async (b64) => {
          const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
          const c = new OffscreenCanvas(img.width, img.height).getContext('2d');
          c.drawImage(img, 0, 0);
          return c.getImageData(0, 0, img.width, img.height).data;
        };
        const [p, q] = [await pixels(a), await pixels(b)];
        let off = 0;
        let most = 0;
        let lit = 0;
        for (let i = 0; i < p.length; i += 4) {
          const d = Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2]));
          most = Math.max(most, d);
          if (d > 2) off++;
          if (q[i] > 150 && q[i + 1] > 150) lit++;
        }
        return { off, most, lit };
      },
      [copied.toString('base64'), laid.toString('base64')],
    );
    // Over in unpremultiplied colour differs from over in premultiplied colour by roundings at most.
    assert.equal(diff.off, 0, `${diff.off} pixels differ by more than 2 (most ${diff.most})`);
    assert.ok(diff.lit > 500, `${diff.lit} bright pixels: the overlay and the replay are drawn`);
  } finally {
    await page.evaluate(() => {
      performance.now = window.__now;
      // Back to copying into the frame: the compositor still counts the canvas as hidden.
      if (window.__gl) overlayGL = window.__gl;
      document.getElementById('hud2d').style.visibility = 'hidden';
    });
  }
});

test('at a pixel size other than the replay\'s the overlay canvas is shown as its own layer', async () => {
  const seen = await page.evaluate(() => {
    const vis = () => getComputedStyle(document.getElementById('hud2d')).visibility;
    const out = [];
    for (const q of ['low', 'mid']) {
      S.perf.quality = q;
      applyPerf();
      window.__freeze(30);
      out.push([q, R.domElement.width, document.getElementById('hud2d').width, vis()]);
    }
    return out;
  });
  assert.deepEqual(seen, [
    ['low', 960, 1280, 'visible'],
    ['mid', 1280, 1280, 'hidden'],
  ]);
});

test('the view cone lies at the pro, along his view', async () => {
  await hide(['grid', 'cloud', 'hist']);
  // Facing +x: light 300 units ahead of him, none behind him off his path.
  const [ahead, behind] = await page.evaluate(() => window.__freeze(12.5, [[-400, -800, 4], [-950, -600, 4]], 1));
  assert.ok(ahead[2] > 40 && ahead[2] > ahead[0], `ahead ${ahead}`);
  assert.ok(behind[2] < ahead[2] / 2, `behind ${behind}`);
  await shot('replay-cone.png');
});

test('a grenade in flight: the arc point it passed half a sample ago is lit, older ones have gone', async () => {
  await hide(['grid', 'cloud', 'hist', 'cone']);
  // Thrown at G 10 from (-800, -800), off at G 16 at (1000, 600): rise capped at 260.
  const arc = (u) => [-800 + 1800 * u, -800 + 1400 * u, 58 - 58 * u + 260 * 4 * u * (1 - u)];
  const [lit, old] = await page.evaluate(([a, b]) => window.__freeze(12.5, [a, b], 1), [arc(1 / 3), arc(0)]);
  // (0.9, 0.95, 1.0) at alpha 1 - 0.5 / 1.6.
  assert.ok(lit[0] >= 80 && lit[2] >= lit[1] && lit[1] >= lit[0], `arc ${lit}`);
  assert.deepEqual(old, [8, 11, 16]);
});

// One utility sprite straight ahead of the camera at a depth of uPx, so that its size in drawing-buffer
// pixels is its shader size; returns the row of pixels through its centre.
async function sprite(uk, sz, t0, t1, g) {
  return page.evaluate(
    ([uk, sz, t0, t1, g]) => {
      for (const o of [L.cloud, L.hist, L.path, L.ev, L.others, grid, tracers, cone]) o.visible = false;
      orbit(0, 0);
      cam.updateMatrixWorld();
      const dir = new THREE.Vector3();
      cam.getWorldDirection(dir);
      const p = cam.position.clone().addScaledVector(dir, U.uPx.value);
      fillAttrs(util, { position: [[p.x, p.y, p.z], 3], t0: [[t0], 1], t1: [[t1], 1], uk: [[uk], 1], sz: [[sz], 1] });
      U.uHead.value = g;
      U.uFade.value = 1;
      R.render(scene, cam);
      const gl = R.getContext();
      const W = gl.drawingBufferWidth;
      const v = p.clone().project(cam);
      const cx = Math.floor(((v.x + 1) / 2) * W);
      const cy = Math.floor(((v.y + 1) / 2) * gl.drawingBufferHeight);
      const buf = new Uint8Array(W * 4);
      gl.readPixels(0, cy, W, 1, gl.RGBA, gl.UNSIGNED_BYTE, buf);
      const row = [];
      for (let x = 0; x < W; x++) row.push([buf[4 * x], buf[4 * x + 1], buf[4 * x + 2]]);
      return { cx, row };
    },
    [uk, sz, t0, t1, g],
  );
}

// Width of the lit run through the centre (every pixel that differs from the clear colour).
function litWidth({ cx, row }) {
  const lit = (x) => row[x] && (row[x][0] !== 8 || row[x][1] !== 11 || row[x][2] !== 16);
  if (!lit(cx)) return 0;
  let a = cx;
  let b = cx;
  while (lit(a - 1)) a--;
  while (lit(b + 1)) b++;
  return b - a + 1;
}

// A white Gaussian sprite's size from its red profile: light = A² = a² exp(-24 (r / size)²).
function gaussSize({ cx, row }) {
  const i0 = row[cx][0] - 8;
  const est = [];
  for (let r = 3; r < 400; r++) {
    const i = (row[cx + r] || [8])[0] - 8;
    if (i >= 12 && i <= i0 * 0.8) est.push(r * Math.sqrt(24 / Math.log(i0 / i)));
  }
  est.sort((x, y) => x - y);
  return est[est.length >> 1];
}

test('utility sprite sizes: smoke 109.2 at 2 samples and 120 from 2.5, flash 156 to 364, HE 108, jump ring', async () => {
  await hide([]);
  const within = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got}, want ${want}`);
  // Smoke: its faint edge still lights a level of blue, so the lit run is the whole sprite.
  within(litWidth(await sprite(0, 120, 10, 46, 12)), 109.2, 2, 'smoke at 2 samples');
  within(litWidth(await sprite(0, 120, 10, 46, 20)), 120, 2, 'smoke at 10 samples');
  assert.equal(litWidth(await sprite(0, 120, 10, 46, 46.5)), 0, 'gone after its 36 samples');
  within(gaussSize(await sprite(2, 260, 10, 11.4, 10)), 156, 8, 'flash at its start');
  within(gaussSize(await sprite(2, 260, 10, 11.4, 10.7)), 364, 18, 'flash half way');
  within(gaussSize(await sprite(3, 180, 10, 11.2, 10)), 108, 6, 'HE at its start');
  // Jump ring at half its life: size 70 x 0.9, brightest at 0.36 to 0.38 of it from the centre.
  const ring = await sprite(5, 70, 10, 11.4, 10.7);
  let peak = 0;
  for (let r = 1; r < 60; r++) if (ring.row[ring.cx + r][2] > ring.row[ring.cx + peak][2]) peak = r;
  within(peak / 0.37, 63, 4, 'jump ring');
  assert.ok(ring.row[ring.cx][2] === 16, 'the ring is empty inside');
  await page.evaluate(() => {
    buildRoundLayers();
    for (const o of [L.path, L.ev, L.others, tracers]) o.visible = true;
  });
});
