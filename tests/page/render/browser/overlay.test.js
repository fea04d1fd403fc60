'use strict';
// The analysis overlay on a real canvas in Debian's chromium: what it draws at 700 and 699 CSS
// pixels, the texts of its readouts, and a focus hemmed in by avoid rectangles.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { DIST } = require('../../support/load.js');
const { launchStage } = require('../support/stage.js');

let browser;
let page;
test.before(async () => {
  browser = await launchStage();
  page = await browser.newPage();
  await page.setContent('<body style="margin:0"><canvas id="c" style="position:fixed;left:0;top:0"></canvas></body>');
  await page.addScriptTag({ path: path.join(DIST, 'hud.js') });
  await page.evaluate(() => {
    const draw = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (s, ...rest) {
      window.__texts.push(String(s));
      return draw.call(this, s, ...rest);
    };
    // Draws one frame on a w x 500 canvas and returns the result, the texts and a pixel counter.
    window.__frame = (w, opts, extra) => {
      const c = document.getElementById('c');
      c.style.width = w + 'px';
      c.style.height = '500px';
      const hud = VLHud(c, opts);
      window.__texts = [];
      const st = Object.assign(
        {
          project: (x, y, z) => [w / 2 + x * 0.1, 250 - y * 0.1 - z * 0.05],
          focus: { name: 'Kestrel', side: 'T', xyz: [0, 0, 0], p: [w / 2, 250], vel: 0, dir: -90, dirLabel: 'HDG', life: 75.25, g: 150.5 },
          g: 150.5,
          end: 200,
          lo: [-1000, -1000, 0],
          hi: [1000, 1000, 300],
          avoid: [],
          cam: { az: -30, el: 33.7, dist: 4700.4 },
        },
        extra || {},
      );
      const out = hud.frame(st);
      const ctx = c.getContext('2d');
      const s = c.width / c.clientWidth;
      const lit = (x, y, bw, bh) => {
        const d = ctx.getImageData(Math.round(x * s), Math.round(y * s), Math.round(bw * s), Math.round(bh * s)).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
        return n;
      };
      const bottom = 500 - 30;
      return {
        block: out.block,
        texts: window.__texts,
        gizmo: lit(w - 100, bottom - 120, 60, 60),
        survey: lit(w / 2 - 100 - 10, 250 + 100 - 10, 20, 20),
        focus: lit(w / 2 - 45, 250 - 45, 90, 90),
      };
    };
  });
});
test.after(() => browser.close());

const frame = (w, opts, extra) => page.evaluate(([w, o, e]) => window.__frame(w, o, e), [w, opts, extra]);

test('700 CSS pixels: survey marks, gizmo, timecode and the full readout block', async () => {
  const got = await frame(700, { gizmo: 'br', timecode: true, survey: true });
  assert.equal(got.block, true);
  assert.ok(got.gizmo > 20 && got.survey > 5 && got.focus > 20, JSON.stringify(got));
  const texts = got.texts.join(' | ');
  for (const want of ['Kestrel', 'T', '+0000.0', 'VEL', '  0 u/s', 'HDG', '270°', '75.3s', 'T+', '01:15.25', '04816', '64 Hz', 'AZ', '330.0°', '33.7°', '4700u', '-1000, -1000']) {
    assert.ok(got.texts.includes(want), `${want} in ${texts}`);
  }
});

test('699 CSS pixels: no survey marks or gizmo, the compact block; none with phoneTracker false', async () => {
  const got = await frame(699, { gizmo: 'br', timecode: true, survey: true });
  assert.equal(got.block, true);
  assert.equal(got.gizmo, 0);
  assert.equal(got.survey, 0);
  assert.ok(got.texts.includes('Kestrel') && got.texts.includes('+0000.0'));
  assert.ok(!got.texts.includes('VEL') && !got.texts.includes('LIFE'));
  const phone = await frame(699, { gizmo: 'br', timecode: true, survey: true, phoneTracker: false });
  assert.equal(phone.block, false);
  assert.equal(phone.focus, 0);
  assert.ok(phone.texts.includes('01:15.25'), 'the timecode stays');
});

test('hemmed in by avoid rectangles: brackets only; without an end no timecode; null only clears', async () => {
  const all = { avoid: [{ left: 0, right: 700, top: 0, bottom: 500 }] };
  const hemmed = await frame(700, { gizmo: false, timecode: true, survey: false }, all);
  assert.equal(hemmed.block, false);
  assert.ok(hemmed.focus > 20, 'brackets drawn');
  assert.ok(!hemmed.texts.includes('Kestrel'));
  const noEnd = await frame(700, { gizmo: false, timecode: true, survey: false }, { end: 0, focus: null });
  assert.deepEqual(noEnd.texts, []);
  const cleared = await page.evaluate(() => {
    const c = document.getElementById('c');
    const hud = VLHud(c, {});
    hud.frame({ project: () => [10, 10], focus: null, g: 1, end: 10, lo: [0, 0, 0], hi: [1, 1, 1], avoid: [] });
    const r = hud.frame(null);
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return { r, lit: d.some((v, i) => i % 4 === 3 && v > 0) };
  });
  assert.deepEqual(cleared, { r: { block: false }, lit: false });
});

// Texts come from small pre-drawn copies: each must give the overlay the pixels that drawing the text
// with its halo right there gives, at any alignment, alpha, fraction of a pixel and pixel ratio, also
// when it is copied again from the cache that all of them share.
test('a text copied with its halo matches the text drawn with its halo in place', async () => {
  const cases = [
    ['+0123.4', 40.0, 30.0, 'left', 1, 1, '500 11px monospace'],
    ['T+', 40.3, 30.6, 'right', 1, 1, '500 11px monospace'],
    ['Kestrel', 40.77, 30.25, 'left', 0.4, 1, 'bold 12px monospace'],
    ['Kestrel', 40.77, 30.25, 'left', 1, 1, 'bold 12px monospace'],
    ['X', 40.5, 30.5, 'center', 0.85, 1, 'bold 10px monospace'],
    ['金色 Żółw…', 40.6, 30.1, 'left', 1, 2, 'bold 12px sans-serif'],
    ['330.0°', 40.13, 30.9, 'right', 0.7, 2, '500 11px monospace'],
  ];
  const got = await page.evaluate((cases) => {
    const draw = (dpr, paint) => {
      const c = document.createElement('canvas');
      c.width = 200 * dpr;
      c.height = 60 * dpr;
      const ctx = c.getContext('2d');
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      paint(ctx);
      return ctx.getImageData(0, 0, c.width, c.height).data;
    };
    const cache = new Map();
    return cases.map(([s, x, y, align, alpha, dpr, font]) => {
      const setup = (ctx) => {
        ctx.font = font;
        ctx.textAlign = align;
        ctx.textBaseline = 'alphabetic';
        ctx.globalAlpha = alpha;
      };
      const direct = draw(dpr, (ctx) => {
        setup(ctx);
        ctx.fillStyle = 'rgba(231,236,243,.95)';
        ctx.shadowColor = 'rgba(8,11,16,.95)';
        ctx.shadowBlur = 4;
        ctx.fillText(s, x, y);
      });
      const copies = [0, 1].map(() =>
        draw(dpr, (ctx) => {
          setup(ctx);
          VLHud.haloText(ctx, cache, dpr, s, x, y, 'rgba(231,236,243,.95)');
        }),
      );
      let ink = 0;
      const off = [0, 0];
      for (let i = 0; i < direct.length; i++) {
        ink += direct[i];
        copies.forEach((copy, k) => (off[k] += Math.abs(copy[i] - direct[i])));
      }
      return { s, ink, off };
    });
  }, cases);
  for (const { s, ink, off } of got) {
    assert.ok(ink > 0, `${s}: drawn`);
    for (const o of off) assert.ok(o / ink < 0.002, `${s}: ${o} of ${ink} differs`);
  }
});

// The replay copies only what `drawn()` names into its frame: every pixel a frame draws must lie in one
// of its rectangles, which lie inside the canvas and apart from each other (a pixel copied twice would
// be blended twice). Sizes, pixel ratios and places vary so that edges fall on every side of the tiles.
test('the rectangles a frame names hold every pixel it drew, once', async () => {
  for (const dpr of [1, 2]) {
    const ctx = await browser.newContext({ deviceScaleFactor: dpr });
    const p = await ctx.newPage();
    await p.setContent('<body style="margin:0"><canvas id="c" style="position:fixed;left:0;top:0"></canvas></body>');
    await p.addScriptTag({ path: path.join(DIST, 'hud.js') });
    const bad = await p.evaluate(() => {
      let seed = 7;
      const rnd = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
      const c = document.getElementById('c');
      const out = [];
      for (let i = 0; i < 60; i++) {
        const w = 640 + Math.floor(rnd() * 700);
        const h = 360 + Math.floor(rnd() * 500);
        c.style.width = w + 'px';
        c.style.height = h + 'px';
        const hud = VLHud(c, i % 3 ? { gizmo: i % 2 ? 'br' : 'tr', timecode: true, survey: true } : { gizmo: false, timecode: false, survey: true });
        const fx = 20 + rnd() * (w - 40);
        const fy = 20 + rnd() * (h - 40);
        const k = rnd() * 4;
        const st = {
          project: (x, y, z) => [w / 2 + x * 0.3 * (0.6 + k / 4) + y * 0.05, h / 2 - y * 0.2 - z * 0.05 + x * 0.02],
          focus: { name: 'Kestrel' + i, side: i % 2 ? 'T' : 'CT', xyz: [fx, fy, 3.5], p: [fx, fy], vel: 210 * k, dir: 99 * k, dirLabel: 'VIEW', life: 12.5 * k, g: 17 + i },
          g: 17 + i,
          end: 40 + 20 * k,
          lo: [-1000 - 200 * k, -900, 0],
          hi: [1100, 900 + 150 * k, 300],
          avoid: i % 4 ? [] : [{ left: 0, right: w / 3, top: 0, bottom: h }],
          cam: { az: 360 * k, el: 20 + k, dist: 4000 + 100 * k },
        };
        hud.frame(st);
        const rects = hud.drawn();
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const owner = new Uint8Array(c.width * c.height);
        for (const [x, y, rw, rh] of rects) {
          if (x < 0 || y < 0 || rw <= 0 || rh <= 0 || x + rw > c.width || y + rh > c.height) out.push(`${i}: rectangle ${[x, y, rw, rh]} outside ${c.width}x${c.height}`);
          for (let yy = Math.max(0, y); yy < Math.min(c.height, y + rh); yy++)
            for (let xx = Math.max(0, x); xx < Math.min(c.width, x + rw); xx++) owner[yy * c.width + xx]++;
        }
        let twice = 0;
        let missed = 0;
        for (let j = 0; j < owner.length; j++) {
          if (owner[j] > 1) twice++;
          if (d[4 * j + 3] > 0 && !owner[j]) missed++;
        }
        if (twice || missed) out.push(`${i} (${w}x${h}): ${missed} drawn pixels outside, ${twice} pixels in two rectangles`);
        if (!rects.length) out.push(`${i}: no rectangles`);
      }
      return out;
    });
    await ctx.close();
    assert.deepEqual(bad, [], `pixel ratio ${dpr}`);
  }
  const none = await page.evaluate(() => {
    const hud = VLHud(document.getElementById('c'), {});
    hud.frame(null);
    return hud.drawn();
  });
  assert.deepEqual(none, [], 'a frame that only clears names nothing');
  // The rectangles are worked out once, and again after any new mark or a reset.
  const counts = await page.evaluate(() => {
    const ink = VLHud.Ink();
    ink.reset(256, 256);
    ink.mark(0, 0, 10, 10);
    const out = [ink.rects().length];
    ink.mark(200, 200, 10, 10);
    out.push(ink.rects().length);
    ink.reset(256, 256);
    out.push(ink.rects().length);
    return out;
  });
  assert.deepEqual(counts, [1, 2, 0]);
});
