'use strict';
// The replay in Debian's chromium (WebGL through SwiftShader) on the shared sample data: rounds
// play, hold and are dealt; the program's events steer it; quality sets the drawing buffer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../../support/server.js');
const { launchStage, openStage } = require('../support/stage.js');

const KESTREL = '76561198000000001';
const ASHGROVE = '76561198000000002';
const LONER = '76561198000000003';
const FAST = { ui: false, s: 8, v: 'solo', f: false, u: false, q: { fps: 60, quality: 'mid' } };

let browser;
let srv;
test.before(async () => {
  srv = await startServer();
  browser = await launchStage();
});
test.after(async () => {
  await browser.close();
  await srv.close();
});

const started = (page) => page.waitForFunction(() => typeof cur !== 'undefined' && cur !== null, null, { timeout: 20000 });
// Waits until the replay has drawn n more frames than it had.
async function drawn(page, n = 1) {
  const f0 = await page.evaluate(() => R.info.render.frame);
  await page.waitForFunction(([f0, n]) => R.info.render.frame >= f0 + n, [f0, n], { timeout: 20000 });
}

test('a round plays, the plate shows it and then its result, the next round is dealt after the hold', async () => {
  const page = await openStage(browser, srv, { init: FAST });
  await started(page);
  const first = await page.evaluate(() => ({
    pline: document.getElementById('pline').textContent,
    pname: document.getElementById('pname').textContent,
    g1: cur.g1,
    listening: window.__listening(),
  }));
  assert.equal(first.pname, 'Kestrel');
  assert.match(first.pline, /^Mirage/);
  assert.doesNotMatch(first.pline, /Round (won|lost)/);
  assert.equal(first.g1, 39);
  assert.deepEqual(first.listening, ['shell:covered', 'wall:pause', 'wall:power', 'wall:set']);
  // Record every drawn frame's time and every change of the round line with the frame that made it.
  await page.evaluate(() => {
    window.__draws = [];
    const step = tick;
    window.tick = (now) => {
      const dt = step(now);
      if (dt !== null) window.__draws.push(now);
      return dt;
    };
    window.__plates = [];
    const el = document.getElementById('pline');
    new MutationObserver(() =>
      window.__plates.push({ frame: lastDraw, text: el.textContent, head, g1: cur.g1, holdUntil }),
    ).observe(el, { childList: true, subtree: true, characterData: true });
  });
  await page.waitForFunction(() => window.__plates.length >= 2, null, { timeout: 20000 });
  const [done, next] = await page.evaluate(() => window.__plates.slice(0, 2));
  const draws = await page.evaluate(() => window.__draws);
  assert.match(done.text, /Round (won|lost)$/);
  assert.equal(done.head, done.g1);
  // The hold ends 2.2 s after the frame that reached the end, and the first frame drawn after it deals
  // the next round.
  assert.ok(Math.abs(done.holdUntil - 2.2 - done.frame) < 1e-9, JSON.stringify(done));
  assert.doesNotMatch(next.text, /Round (won|lost)/);
  assert.equal(next.frame, draws.find((t) => t > done.holdUntil), JSON.stringify([done, next]));
  const after = await page.evaluate(() => ({ hist: histRounds.length, deck: deck.length, head, g0: cur.g0 }));
  assert.equal(after.hist, 1);
  // View "solo" without shots and utility loads no scene, and none ahead.
  assert.deepEqual(
    await page.evaluate(() => window.__data.filter((p) => p.startsWith('s/'))),
    [],
  );
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('"wall:set" restarts with a fresh deck; a later choice supersedes an earlier one; a failed choice changes nothing', async () => {
  const page = await openStage(browser, srv, { init: FAST });
  await started(page);
  await page.waitForFunction(() => histRounds.length >= 1, null, { timeout: 20000 });
  const before = await page.evaluate(() => ({ cur: cur.r.rnd, n: D.rounds.length }));
  assert.equal(before.n, 2);
  await page.evaluate((sid) => {
    window.__oldCur = cur;
    window.__emit('wall:set', { sid, map: 'de_mirage', speed: 8, view: 'all', fire: true, util: true, hud: true, x: [] });
  }, KESTREL);
  await page.waitForFunction(() => cur && cur !== window.__oldCur, null, { timeout: 20000 });
  const fresh = await page.evaluate(() => ({
    hist: histRounds.length,
    deck: deck.length,
    view: S.view,
    sc: !!cur.sc,
    scenes: window.__data.filter((p) => p.startsWith('s/')).length,
  }));
  assert.deepEqual(fresh, { hist: 0, deck: 1, view: 'all', sc: true, scenes: 2 });

  // Two choices in a row: the second wins, whatever the first one's loads bring back later.
  await page.evaluate(
    ([a, b]) => {
      window.__emit('wall:set', { sid: a, map: 'de_ancient' });
      window.__emit('wall:set', { sid: b, map: 'de_dust2' });
    },
    [ASHGROVE, LONER],
  );
  await page.waitForFunction(() => D && D.name === 'loner' && cur && D.rounds.includes(cur.r), null, { timeout: 20000 });
  await page.waitForTimeout(500);
  const won = await page.evaluate(() => ({ name: D.name, map: S.map, sid: S.sid, mine: D.rounds.includes(cur.r), pname: document.getElementById('pname').textContent }));
  assert.deepEqual(won, { name: 'loner', map: 'de_dust2', sid: LONER, mine: true, pname: 'loner' });

  // A choice whose pro file fails: the message, and the round, the deck, the history, the play head,
  // the pro file and the map stay. Paused, so that no round ends and no other is dealt meanwhile.
  srv.fail.set(`p/${KESTREL}/de_nuke.json`, 500);
  await page.waitForFunction(() => histRounds.length >= 1, null, { timeout: 20000 });
  await page.evaluate(() => window.__emit('wall:pause', true));
  await page.evaluate((sid) => {
    window.__keep = { cur, D, deck, deckIds: deck.join(), hist: histRounds.slice(), head, cloud: L.cloud.geometry, X, Dmap };
    window.__emit('wall:set', { sid, map: 'de_nuke' });
  }, KESTREL);
  await page.waitForFunction(() => document.getElementById('pname').textContent.startsWith('Couldn'), null, { timeout: 20000 });
  const kept = await page.evaluate(() => {
    const k = window.__keep;
    return {
      cur: cur === k.cur,
      D: D === k.D,
      deck: deck === k.deck && deck.join() === k.deckIds,
      hist: histRounds.length === k.hist.length && histRounds.every((h, i) => h === k.hist[i]),
      head: head === k.head,
      cloud: L.cloud.geometry === k.cloud,
      X: X === k.X,
      Dmap: Dmap === k.Dmap,
    };
  });
  const all = { cur: true, D: true, deck: true, hist: true, head: true, cloud: true, X: true, Dmap: true };
  assert.deepEqual(kept, all);
  assert.deepEqual(page.errors.filter((e) => !/500/.test(e)), []);
  await page.context().close();
});

test('"wall:pause" stops drawing: no frames, the canvas unchanged; "wall:pause" false resumes', async () => {
  const page = await openStage(browser, srv, { init: FAST });
  await started(page);
  await page.evaluate(() => window.__emit('wall:pause', true));
  // The frame already asked for sees the pause and stops the loop; from then on nothing may change.
  await page.waitForFunction(() => !running, null, { timeout: 20000 });
  const a = await page.evaluate(() => ({ rafs: window.__rafs, frame: R.info.render.frame, head, running }));
  const clip = { x: 0, y: 250, width: 1280, height: 300 };
  const shotA = await page.screenshot({ clip });
  await page.waitForTimeout(1200);
  const b = await page.evaluate(() => ({ rafs: window.__rafs, frame: R.info.render.frame, head, running }));
  const shotB = await page.screenshot({ clip });
  assert.deepEqual(b, a);
  assert.equal(a.running, false);
  assert.ok(shotA.equals(shotB), 'the canvas kept its last frame');
  await page.evaluate(() => window.__emit('wall:pause', false));
  await page.waitForFunction((a) => window.__rafs > a.rafs + 5 && R.info.render.frame > a.frame + 5, a, { timeout: 20000 });
  const c = await page.evaluate(() => ({ head, running }));
  assert.ok(c.running && c.head > a.head, JSON.stringify(c));
  await page.context().close();
});

test('"wall:pause", "wall:power" and "wall:set" sent while the first choice loads hold once it is dealt', async () => {
  // The pro file is held until the test lets it go.
  const hold = () => {
    const invoke = window.__SHELL__.core.invoke;
    let release;
    const held = new Promise((r) => (release = r));
    window.__release = release;
    window.__SHELL__.core.invoke = (cmd, args) => {
      if (!args.path.startsWith('p/')) return invoke(cmd, args);
      window.__held = true;
      return held.then(() => invoke(cmd, args));
    };
  };
  const page = await openStage(browser, srv, { init: FAST, script: hold });
  await page.waitForFunction(() => window.__held, null, { timeout: 20000 });
  await page.evaluate((sid) => {
    window.__emit('wall:pause', true);
    window.__emit('wall:power', true);
    window.__emit('wall:set', { sid, map: 'de_ancient' });
    window.__release();
  }, ASHGROVE);
  // "shell:covered" is listened to once the first choice is dealt, right after the loop would have
  // started. Polled by time: polling by animation frame would count frames of its own.
  await page.waitForFunction(() => window.__listening().includes('shell:covered'), null, { timeout: 20000, polling: 50 });
  const dealt = await page.evaluate(() => ({ rafs: window.__rafs, running, width: R.domElement.width }));
  // On battery the "save" option draws at the low quality's pixel size.
  assert.deepEqual(dealt, { rafs: 0, running: false, width: 960 });
  // The choice sent meanwhile follows the first one.
  await page.waitForFunction((sid) => S.sid === sid && cur && D.rounds.includes(cur.r), ASHGROVE, { timeout: 20000, polling: 50 });
  assert.equal(await page.evaluate(() => document.getElementById('pname').textContent), 'Ashgrove');
  await page.evaluate(() => window.__emit('wall:pause', false));
  await page.waitForFunction(() => window.__rafs > 5 && head > cur.g0, null, { timeout: 20000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('1920 x 1080 at device pixel ratio 2: drawing buffers per quality; on battery "save" drops to low', async () => {
  const cases = [
    { quality: 'low', w: 1440, h: 810, aa: false },
    { quality: 'mid', w: 2880, h: 1620, aa: true },
    { quality: 'high', w: 3840, h: 2160, aa: true },
  ];
  for (const c of cases) {
    const page = await openStage(browser, srv, {
      init: Object.assign({}, FAST, { q: { fps: 30, quality: c.quality, battery: 'save' } }),
      viewport: { width: 1920, height: 1080 },
      dpr: 2,
    });
    await started(page);
    const got = await page.evaluate(() => {
      const gl = document.getElementById('gl');
      return { w: gl.width, h: gl.height, px: U.uPx.value, aa: R.getContext().getContextAttributes().antialias };
    });
    assert.deepEqual(got, { w: c.w, h: c.h, px: 1026, aa: c.aa }, c.quality);
    if (c.quality === 'high') {
      const size = () => page.evaluate(() => [document.getElementById('gl').width, R.getContext().getContextAttributes().antialias, perfNow().fps]);
      await page.evaluate(() => window.__emit('wall:power', true));
      assert.deepEqual(await size(), [1440, true, 15]);
      await page.evaluate(() => window.__emit('wall:power', false));
      assert.deepEqual(await size(), [3840, true, 30]);
    }
    await page.context().close();
  }
});

test('hidden "grid", "cloud" and "spin": objects hidden, the orbit stands and resumes from the same angle', async () => {
  const page = await openStage(browser, srv, { init: Object.assign({}, FAST, { x: ['grid', 'cloud', 'spin'] }) });
  await started(page);
  const a = await page.evaluate(() => ({ grid: grid.visible, cloud: L.cloud.visible, hist: L.hist.visible, ang, y: cam.position.y }));
  assert.deepEqual([a.grid, a.cloud, a.hist], [false, false, true]);
  // The camera still rises and falls, frame after frame, while the orbit stands.
  const rises = await page
    .waitForFunction((y) => cam.position.y !== y, a.y, { timeout: 20000 })
    .then(() => true, () => false);
  assert.ok(rises, 'the camera still rises and falls');
  await drawn(page, 10);
  const b = await page.evaluate(() => ({ ang, y: cam.position.y, t: performance.now() / 1000 }));
  assert.equal(b.ang, a.ang);
  await page.evaluate(() => window.__emit('wall:set', { x: ['clock'] }));
  await page.waitForFunction((a0) => ang !== a0, a.ang, { timeout: 20000 });
  const c = await page.evaluate(() => ({ grid: grid.visible, cloud: L.cloud.visible, ang, t: performance.now() / 1000, cls: document.documentElement.className }));
  assert.deepEqual([c.grid, c.cloud], [true, true]);
  assert.match(c.cls, /no-clock/);
  // It resumed from where it stood: at most 0.035 rad per second since.
  assert.ok(c.ang > a.ang && c.ang - a.ang <= 0.035 * (c.t - b.t) + 1e-9, JSON.stringify([a.ang, c.ang]));
  await page.context().close();
});

test('reduced motion: layers as one sample past the end, no tracers or grenades, no orbit', async () => {
  const page = await openStage(browser, srv, {
    init: Object.assign({}, FAST, { v: 'all', f: true, u: true }),
    reduce: true,
  });
  await started(page);
  await drawn(page);
  const got = await page.evaluate(() => ({
    reduce,
    uHead: U.uHead.value,
    g1: cur.g1,
    tracers: tracers.geometry.getAttribute('position').count,
    util: util.geometry.getAttribute('position').count,
    others: L.others.geometry.getAttribute('position').count,
    ang,
  }));
  assert.equal(got.reduce, true);
  assert.equal(got.uHead, got.g1 + 1);
  assert.equal(got.tracers, 0);
  assert.equal(got.util, 0);
  assert.ok(got.others > 0);
  assert.equal(got.ang, 0.6);
  await page.context().close();
});

test('"index.json" fails: the message, no frames, only pause, power and choices heard', async () => {
  srv.fail.set('index.json', 503);
  try {
    const page = await openStage(browser, srv, { init: FAST });
    await page.waitForFunction(() => document.getElementById('pname').textContent !== '', null, { timeout: 20000 });
    await page.waitForTimeout(300);
    const got = await page.evaluate(() => ({ pname: document.getElementById('pname').textContent, rafs: window.__rafs, listening: window.__listening() }));
    assert.deepEqual(got, { pname: 'Couldn\u2019t load the data. Refresh to try again.', rafs: 0, listening: ['wall:pause', 'wall:power', 'wall:set'] });
    await page.context().close();
  } finally {
    srv.fail.delete('index.json');
  }
});

test('a thousand rounds dealt: live GPU geometries stay constant, the heap stays bounded', async () => {
  const page = await openStage(browser, srv, { init: Object.assign({}, FAST, { v: 'all', f: true, u: true }) });
  await started(page);
  const got = await page.evaluate(async () => {
    setPaused(true);
    const out = [];
    for (let i = 1; i <= 1000; i++) {
      await nextRound();
      if (i % 100 === 0) {
        R.render(scene, cam);
        window.gc();
        out.push({ i, geos: R.info.memory.geometries, heap: performance.memory.usedJSHeapSize, hist: histRounds.length });
      }
    }
    return out;
  });
  const geos = new Set(got.map((s) => s.geos));
  assert.equal(geos.size, 1, JSON.stringify(got.map((s) => s.geos)));
  assert.ok(got.every((s) => s.hist === 40));
  // A round's layers are some 200 kB of floats: kept rounds would pass 100 MB; after a full
  // collection the heap stays at a few MB, wherever the count stands.
  const heaps = got.map((s) => s.heap);
  assert.ok(Math.max(...heaps) < 48 * 1024 * 1024, `heap after collection: ${heaps.join(' ')}`);
  await page.context().close();
});

test('a round whose track is not base64 is skipped; the good round plays', async () => {
  const { sampleData } = require('../../support/fixture.js');
  const data = sampleData();
  const file = data.get(`p/${KESTREL}/de_mirage.json`);
  file.rounds[0].p = 'not base64 at all!';
  const bad = await startServer({ data });
  try {
    // A shuffle with random() = 0 deals round 0, the bad one, first.
    const page = await openStage(browser, bad, { init: FAST, script: () => (Math.random = () => 0) });
    await started(page);
    const got = await page.evaluate(() => ({ rnd: cur.r.rnd, listening: window.__listening().length }));
    assert.deepEqual(got, { rnd: 2, listening: 4 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await bad.close();
  }
});

test('re-layering: "all" loads the scene and stretches the clock; "solo" puts the play head back on his life', async () => {
  const page = await openStage(browser, srv, { init: Object.assign({}, FAST, { s: 1 }) });
  await started(page);
  const solo = await page.evaluate(() => ({ sc: cur.sc, g1: cur.g1, others: L.others.geometry.getAttribute('position').count }));
  assert.deepEqual(solo, { sc: null, g1: 39, others: 0 });
  const all = await page.evaluate(async () => {
    S.view = 'all';
    await relayer();
    return { sc: !!cur.sc, g0: cur.g0, g1: cur.g1, others: L.others.geometry.getAttribute('position').count };
  });
  assert.ok(all.sc && all.g0 === 0 && all.g1 > 39 && all.others > 0, JSON.stringify(all));
  const back = await page.evaluate(async () => {
    setPaused(true);
    head = cur.g1 - 1;
    S.view = 'solo';
    await relayer();
    return { g1: cur.g1, head, others: L.others.geometry.getAttribute('position').count };
  });
  assert.deepEqual(back, { g1: 39, head: 39, others: 0 });
  await page.context().close();
});

test('web embed: pause and play messages from the page itself; others ignored; the daily pro', async () => {
  const page = await openStage(browser, srv, { bridge: false, path: '/en/wall.html?embed=1&ui=0' });
  await started(page);
  const day = Math.floor(Date.now() / 864e5);
  const sids = [KESTREL, ASHGROVE, LONER];
  assert.equal(await page.evaluate(() => S.sid), sids[day % 3]);
  const send = (data, origin) =>
    page.evaluate(
      ([data, origin]) => {
        if (origin) window.dispatchEvent(new MessageEvent('message', { data, origin }));
        else window.postMessage(data, '*');
        return new Promise((r) => setTimeout(() => r(paused), 100));
      },
      [data, origin],
    );
  assert.equal(await send({ wall: 'pause' }, 'https://elsewhere.test'), false);
  assert.equal(await send({ wall: 'stop' }), false);
  assert.equal(await send('pause'), false);
  assert.equal(await send({ wall: 'pause' }), true);
  assert.equal(await send({ wall: 'play' }), false);
  assert.equal(await page.evaluate(() => running), true);
  await page.context().close();
});

test('a pro with a single round plays it again and again, each replay joining the history', async () => {
  const page = await openStage(browser, srv, { init: Object.assign({}, FAST, { p: LONER, m: 'de_dust2' }) });
  await started(page);
  const got = await page.evaluate(async () => {
    setPaused(true);
    const first = cur.r;
    await nextRound();
    await nextRound();
    return { same: cur.r === first, hist: histRounds.length, deck: deck.length, map: S.map, hm: L.hist.geometry.getAttribute('position').count };
  });
  // Two earlier plays of 40 samples, every second one kept: 2 x 20 points.
  assert.deepEqual(got, { same: true, hist: 2, deck: 0, map: 'de_dust2', hm: 40 });
  await page.context().close();
});
