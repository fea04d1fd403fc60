'use strict';
// The replay on the sample data generator's realistic rounds: every layer built from a real-sized
// scene, and a screenshot of a moment with shots and utility in the air, for a person to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startServer } = require('../../support/server.js');
const { generatedData } = require('../../support/fixture.js');
const { launchStage, openStage, shotDir } = require('../support/stage.js');

test('a generated round in view "all": others, tracers, grenades and the overlay', async () => {
  const srv = await startServer({ dataDir: generatedData() });
  const browser = await launchStage();
  try {
    const page = await openStage(browser, srv, {
      init: { ui: false, s: 4, v: 'all', f: true, u: true, h: true, x: [], q: { fps: 60, quality: 'mid' } },
      viewport: { width: 1600, height: 900 },
    });
    // About one generated round in ten has no scene: deal on past such a round rather than play it out.
    await page.waitForFunction(
      () => {
        if (typeof cur === 'undefined' || !cur) return false;
        if (!cur.sc && !cur.r.s && !loading) nextRound();
        return !!cur.sc;
      },
      null,
      { timeout: 30000 },
    );
    // Freeze at the busiest moment: the shot with the most grenades in the air.
    const got = await page.evaluate(() => {
      setPaused(true);
      const nd = cur.sc.nd;
      const live = (g) => nd.filter((e) => e[6] <= g && g <= e[6] + 14).length;
      const g = cur.sc.sh.map((s) => s[0]).reduce((best, s) => (live(s) > live(best) ? s : best), cur.g0);
      head = g;
      const now = performance.now() / 1000;
      U.uHead.value = g;
      U.uFade.value = 1;
      aimCone(now);
      orbit(0, now);
      R.render(scene, cam);
      drawHud();
      const count = (o) => o.geometry.getAttribute('position').count;
      return { g, players: cur.sc.pl.length, others: count(L.others), tracers: count(tracers), util: count(util), cloud: count(L.cloud), live: live(g) };
    });
    assert.ok(got.others > 0 && got.tracers > 0 && got.util > 0 && got.cloud > 0, JSON.stringify(got));
    // The tracker's readout fades in over its lock-on; draw the overlay again once it has.
    await page.waitForTimeout(400);
    await page.evaluate(() => drawHud());
    await page.screenshot({ path: path.join(shotDir(), 'sample-round.png') });
    assert.deepEqual(page.errors, []);
  } finally {
    await browser.close();
    await srv.close();
  }
});
