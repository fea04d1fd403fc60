'use strict';
// The page's look in a real browser: clock and plate placement, the picker's move of the plate,
// the bottom sheet, the legend markers, hiding classes, the embed, the display font, screenshots.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { startServer } = require('../support/server.js');
const { launch, openPage } = require('../support/browser.js');
const { generatedData } = require('../support/fixture.js');

// Screenshots land here for a person to look at.
const SHOTS = process.env.PAGE_SHOTS || path.join(os.tmpdir(), 'veldrake-page-shots');

let srv;
let browser;
test.before(async () => {
  srv = await startServer({ dataDir: generatedData() });
  browser = await launch();
  fs.mkdirSync(SHOTS, { recursive: true });
});
test.after(async () => {
  await browser.close();
  await srv.close();
});

// The page once the first round's plate is shown and the fonts are in.
async function ready(opts) {
  const page = await openPage(browser, srv, opts);
  await page.waitForFunction(() => document.getElementById('pline').textContent !== '');
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const rect = (page, sel) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, shown: getComputedStyle(el).display !== 'none' };
  }, sel);
const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} vs ${b}`);

test('clock top right, plate bottom left, moved right of the open picker', async () => {
  const W = 1280;
  const H = 800;
  const page = await ready({ viewport: { width: W, height: H } });
  const clock = await rect(page, '#clock');
  near(clock.top, 0.05 * H + 64, 'clock top');
  near(clock.right, W - 0.04 * W, 'clock right');
  const open = await rect(page, '#plate');
  near(open.left, 380 + 0.04 * W, 'plate left with the picker open');
  near(open.bottom, H - 0.06 * H, 'plate bottom');
  assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), true);
  await page.click('#pkHide');
  const folded = await rect(page, '#plate');
  near(folded.left, 0.04 * W, 'plate left with the picker folded');
  assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), false);
  await page.context().close();
});

test('a window of at most 760 px shows the picker as a bottom sheet', async () => {
  const cases = [
    // width, bottom sheet
    [760, true],
    [761, false],
  ];
  for (const [W, sheet] of cases) {
    const H = 900;
    const page = await ready({ viewport: { width: W, height: H } });
    const picker = await rect(page, '#picker');
    const got = {
      picker: [picker.left, picker.width, Math.round(picker.height), picker.bottom],
      plate: (await rect(page, '#plate')).shown,
      legend: (await rect(page, '.mark')).shown,
      time: await page.evaluate(() => getComputedStyle(document.getElementById('hm')).fontSize),
    };
    const want = sheet
      ? { picker: [0, W, Math.round(0.62 * H), H], plate: false, legend: false, time: '44px' }
      : { picker: [0, 380, H, H], plate: true, legend: true, time: `${Math.round(0.07 * W * 100) / 100}px` };
    assert.deepEqual(got, want, `width ${W}`);
    if (sheet) {
      await page.click('#pkHide');
      assert.equal((await rect(page, '#plate')).shown, true, 'the plate returns when the sheet folds');
    }
    await page.context().close();
  }
});

test('legend markers: three round dots and a sharp triangle', async () => {
  const page = await ready({ path: '/en/wall.html?ui=0' });
  const got = await page.evaluate(() =>
    ['c-path', 'c-kill', 'c-death', 'c-view'].map((c) => {
      const s = getComputedStyle(document.querySelector('.' + c));
      return [c, s.width, s.height, s.borderRadius, s.clipPath, s.backgroundColor];
    }),
  );
  assert.deepEqual(got, [
    ['c-path', '9px', '9px', '50%', 'none', 'rgb(127, 178, 255)'],
    ['c-kill', '9px', '9px', '50%', 'none', 'rgb(233, 162, 59)'],
    ['c-death', '9px', '9px', '50%', 'none', 'rgb(255, 93, 122)'],
    ['c-view', '12px', '10px', '0px', 'polygon(50% 0px, 100% 100%, 0px 100%)', 'rgba(140, 195, 255, 0.75)'],
  ]);
  await page.context().close();
});

test('the apply status line keeps its height while empty and is green', async () => {
  const page = await ready({ bridge: true, init: { ui: true } });
  const got = await page.evaluate(() => {
    const m = document.getElementById('applyMsg');
    return { text: m.textContent, height: m.getBoundingClientRect().height, color: getComputedStyle(m).color };
  });
  assert.equal(got.text, '');
  assert.ok(got.height >= 14 * 1.4 - 0.5, `height ${got.height}`);
  assert.equal(got.color, 'rgb(70, 196, 126)');
  await page.context().close();
});

test('hidden clock and plate, the embed and its overlay', async () => {
  const cases = [
    // address, viewport width, root classes, clock shown, plate shown, name shown, overlay canvas shown
    ['?ui=0&x=clock', 1280, 'no-clock', false, true, true, true],
    ['?ui=0&x=plate,clock', 1280, 'no-clock no-plate', false, false, true, true],
    ['?embed=1&ui=0', 1280, 'embed', false, true, false, false],
    ['?embed=1&ui=0&hud=1', 1280, 'embed hud-on', false, true, false, true],
    ['?embed=1&ui=0', 640, 'embed', false, false, false, false],
  ];
  for (const [query, W, classes, clock, plate, name, overlay] of cases) {
    const H = 720;
    const page = await ready({ path: '/en/wall.html' + query, viewport: { width: W, height: H } });
    const got = [
      await page.evaluate(() => [...document.documentElement.classList].sort().join(' ')),
      (await rect(page, '#clock')).shown,
      (await rect(page, '#plate')).shown,
      (await rect(page, '#pname')).shown,
      (await rect(page, '#hud2d')).shown,
    ];
    assert.deepEqual(got, [classes, clock, plate, name, overlay], query);
    if (classes.startsWith('embed') && plate) {
      const p = await rect(page, '#plate');
      near(p.right, W - 0.04 * W, 'embed plate right');
      near(p.bottom, H - 0.05 * H, 'embed plate bottom');
    }
    await page.context().close();
  }
});

// The colour of one pixel of the page as shown: a 1 x 1 screenshot, whose one row reads the same
// whatever its PNG filter.
async function pixel(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const idat = [];
  for (let at = 8; at < png.length; ) {
    const size = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + size));
    at += 12 + size;
  }
  return [...zlib.inflateSync(Buffer.concat(idat)).subarray(1, 4)].join(',');
}

test('before its first frame the stage shows the ink, not a black canvas', async (t) => {
  const failing = await startServer({ dataDir: generatedData() });
  t.after(() => failing.close());
  failing.fail.set('index.json', 500);
  const cases = [
    // what, server, start object, inside the program, ready when
    ['the load error', failing, undefined, false, "document.getElementById('pname').textContent !== ''"],
    ['a wallpaper starting paused', srv, { ui: false, paused: true }, true, "document.getElementById('pline').textContent !== ''"],
  ];
  const got = {};
  for (const [what, server, init, inApp, when] of cases) {
    const page = await openPage(browser, server, { path: '/en/wall.html', init, bridge: inApp || undefined });
    await page.waitForFunction(when);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    got[what] = await pixel(page, 640, 300);
    await page.context().close();
  }
  assert.deepEqual(got, Object.fromEntries(cases.map(([what]) => [what, '8,11,16'])));
});

test('the clock in the page language, 24-hour', async () => {
  const cases = [
    // language, UTC instant, time zone, time, date
    ['en', '2026-05-02T13:40:00Z', 'Asia/Taipei', '21:40', 'Sat, May 2'],
    ['en', '2026-05-02T16:07:00Z', 'Asia/Taipei', '00:07', 'Sun, May 3'],
    ['zh-cn', '2026-05-02T01:05:00Z', 'Asia/Taipei', '09:05', '5月2日周六'],
    ['zh-tw', '2026-05-02T13:40:00Z', 'Asia/Taipei', '21:40', '5月2日週六'],
  ];
  for (const [lang, at, timezoneId, hm, dt] of cases) {
    const page = await openPage(browser, srv, {
      path: `/${lang}/wall.html?ui=0`,
      context: { timezoneId },
      prepare: (p) => p.clock.setFixedTime(new Date(at)),
    });
    await page.waitForFunction(() => document.getElementById('hm').textContent !== '--:--');
    const got = await page.evaluate(() => [document.getElementById('hm').textContent, document.getElementById('dt').textContent]);
    assert.deepEqual(got, [hm, dt], `${lang} ${at}`);
    await page.context().close();
  }
});

test('the time is drawn in the display font, not a fallback', async () => {
  const page = await ready({ path: '/en/wall.html?ui=0' });
  const got = await page.evaluate(() => {
    const faces = [...document.fonts].filter((f) => f.family.replace(/['"]/g, '') === 'Big Shoulders Display');
    const hm = document.getElementById('hm');
    const probe = hm.cloneNode(true);
    probe.removeAttribute('id');
    probe.style.cssText = getComputedStyle(hm).cssText;
    probe.style.fontFamily = "'Arial Narrow', Impact, sans-serif";
    probe.style.display = 'inline-block';
    const own = hm.cloneNode(true);
    own.removeAttribute('id');
    own.style.cssText = probe.style.cssText;
    own.style.fontFamily = getComputedStyle(hm).fontFamily;
    document.body.append(probe, own);
    return {
      faces: faces.map((f) => `${f.weight} ${f.status}`).sort(),
      check: document.fonts.check(`900 100px 'Big Shoulders Display'`, hm.textContent),
      differs: probe.getBoundingClientRect().width !== own.getBoundingClientRect().width,
      time: hm.textContent,
    };
  });
  assert.deepEqual(got.faces, ['800 loaded', '900 loaded']);
  assert.equal(got.check, true);
  assert.equal(got.differs, true, 'the display font measures differently from the fallback');
  assert.match(got.time, /^\d\d:\d\d$/);
  await page.context().close();
});

test('screenshots of each language: web picker, program picker, wallpaper', async () => {
  for (const lang of ['en', 'zh-cn', 'zh-tw']) {
    const shots = [
      [`${lang}-web.png`, { path: `/${lang}/wall.html` }],
      [`${lang}-settings.png`, { path: `/${lang}/wall.html`, bridge: true, init: { ui: true, auto: true } }],
      [`${lang}-wallpaper.png`, { path: `/${lang}/wall.html`, bridge: true, init: { ui: false } }],
    ];
    for (const [name, opts] of shots) {
      const page = await ready(opts);
      await page.waitForTimeout(600);
      const file = path.join(SHOTS, name);
      await page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10000, file);
      if (opts.init && opts.init.ui) {
        await page.evaluate(() => {
          document.getElementById('pkPerf').open = true;
          const picker = document.getElementById('picker');
          picker.scrollTop = picker.scrollHeight;
        });
        await page.screenshot({ path: path.join(SHOTS, name.replace('.png', '-panel.png')) });
      }
      assert.deepEqual(page.errors, [], name);
      await page.context().close();
    }
  }
});
