'use strict';
// Replay cost in Debian's chromium on a round of full size (10 players x 220 samples, 300 shots,
// 24 grenades, 40 jumps), view "all" with shots and utility on and a full history of 40 rounds.
// Prints figures; asserts nothing.   node tests/page/render/bench.js
const { startServer } = require('../support/server.js');
const { track } = require('../support/fixture.js');
const { launchStage, openStage } = require('./support/stage.js');

const N = 220;
function walk(seed) {
  const pts = [];
  let x = ((seed * 977) % 3000) - 1500;
  let y = ((seed * 613) % 3000) - 1500;
  for (let k = 0; k < N; k++) {
    x += Math.round(80 * Math.cos(seed + k * 0.05));
    y += Math.round(80 * Math.sin(seed * 1.3 + k * 0.04));
    pts.push([Math.max(-2000, Math.min(2000, x)), Math.max(-2000, Math.min(2000, y)), (k * 7) % 200]);
  }
  return pts;
}

function data() {
  const sid = '76561198000000077';
  const pl = Array.from({ length: 10 }, (_, i) => ({ p: track(walk(i + 1)), i0: i % 3, n: N, side: i < 5 ? 'T' : 'CT', d: i % 3 ? -1 : 0 }));
  const sh = Array.from({ length: 300 }, (_, k) => [k * 0.7, k % 10, 0, 0, 0, (k * 37) & 255, (k % 20) - 10]);
  const kinds = ['s', 'm', 'f', 'h'];
  const nd = Array.from({ length: 24 }, (_, k) => [kinds[k % 4], k % 10, k * 8, 0, 0, 0, k * 8 + 4, 500, -300, 0]);
  const jp = Array.from({ length: 40 }, (_, k) => [k * 5, k % 10]);
  const rounds = Array.from({ length: 12 }, (_, i) => ({
    p: pl[0].p,
    i0: 0,
    d: -1,
    k: [[30, 0, 0, 0], [90, 100, 100, 0]],
    y: Buffer.from(Array.from({ length: N }, (_, k) => (k * 3) & 255)).toString('base64'),
    s: `b/${i}`,
    me: 0,
    side: 'T',
    won: true,
    rnd: i + 1,
    sc: [1, 2],
    vs: 'Bench',
  }));
  const cloud = [];
  for (let i = 0; i < 30000; i++) cloud.push(((i * 7919) % 4000) - 2000, ((i * 104729) % 4000) - 2000, (i * 31) % 300);
  const m = new Map([
    ['index.json', { pros: [{ sid, name: 'Bench', maps: { de_mirage: 12 } }] }],
    ['cloud/de_mirage.json', { lo: [-2000, -2000, 0], hi: [2000, 2000, 400], pts: cloud }],
    [`p/${sid}/de_mirage.json`, { name: 'Bench', map: 'de_mirage', rounds }],
  ]);
  for (let i = 0; i < 12; i++) m.set(`s/b/${i}.json`, { pl: JSON.parse(JSON.stringify(pl)), sh, nd, jp });
  return m;
}

(async () => {
  const srv = await startServer({ data: data() });
  const browser = await launchStage();
  const page = await openStage(browser, srv, {
    init: { ui: false, s: 2, v: 'all', f: true, u: true, h: true, q: { fps: 60, quality: 'mid' } },
    viewport: { width: 1920, height: 1080 },
  });
  await page.waitForFunction(() => typeof cur !== 'undefined' && cur && cur.sc, null, { timeout: 30000 });
  const out = await page.evaluate(async () => {
    setPaused(true);
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    // Every scene loaded and decoded once, as the look-ahead has them when a round is dealt.
    for (const r of D.rounds) withTracks(await scene_(r));
    const deal = [];
    for (let i = 0; i < 60; i++) {
      const t0 = performance.now();
      await nextRound();
      deal.push(performance.now() - t0);
    }
    const frame = [];
    let calls = 0;
    const all0 = performance.now();
    for (let i = 0; i < 300; i++) {
      const now = performance.now() / 1000;
      const t0 = performance.now();
      head = cur.g0 + (i % 200);
      U.uHead.value = head;
      U.uTime.value = now;
      aimCone(now);
      orbit(1 / 30, now);
      R.render(scene, cam);
      drawHud();
      frame.push(performance.now() - t0);
      calls = R.info.render.calls;
    }
    const frameMean = (performance.now() - all0) / 300;
    return { hist: histRounds.length, dealMedian: med(deal), dealMax: Math.max(...deal), frameMedian: med(frame), frameMean, frameP95: frame.sort((a, b) => a - b)[Math.floor(frame.length * 0.95)], calls };
  });
  console.log(`history rounds              ${out.hist}`);
  console.log(`deal a round (median / max) ${out.dealMedian.toFixed(2)} ms / ${out.dealMax.toFixed(2)} ms`);
  console.log(`drawn frame script (median) ${out.frameMedian.toFixed(3)} ms  (mean ${out.frameMean.toFixed(3)} ms, p95 ${out.frameP95.toFixed(3)} ms)`);
  console.log(`draw calls per frame        ${out.calls}`);
  await browser.close();
  await srv.close();
})();
