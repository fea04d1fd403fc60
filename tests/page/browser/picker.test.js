'use strict';
// The picker in a real browser: search, the list by mouse and keyboard, map and speed, the
// address and the wallpaper link, the panels on the web and in the program, Apply, site links, Copy.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server.js');
const { launch, openPage } = require('../support/browser.js');
const { sampleData } = require('../support/fixture.js');

const KESTREL = '76561198000000001';
const ASHGROVE = '76561198000000002';
const LONER = '76561198000000003';

let srv;
let browser;
test.before(async () => {
  srv = await startServer();
  browser = await launch();
});
test.after(async () => {
  await browser.close();
  await srv.close();
});

// The page once its first choice is shown.
async function picker(opts = {}, server = srv) {
  const page = await openPage(browser, server, opts);
  await page.waitForFunction(() => document.getElementById('pline').textContent !== '');
  return page;
}
const items = (page) =>
  page.$$eval('#pros li', (lis) =>
    lis.map((li) => [li.dataset.sid || null, li.querySelector('b') ? li.querySelector('b').textContent : null, li.querySelector('small').textContent]),
  );
const address = (page) => page.evaluate(() => location.pathname + location.search);
// Whether each element is rendered (its own hidden attribute or a hidden ancestor hides it).
const shown = (page, ids) => page.evaluate((list) => list.map((id) => document.getElementById(id).checkVisibility()), ids);

test('search: blanks, case, teams, no match', async () => {
  const page = await picker();
  const all = [
    [KESTREL, 'Kestrel', 'Northwind · 3 rounds'],
    [ASHGROVE, 'Ashgrove', 'Vantage · 1 rounds'],
    [LONER, 'loner', ' · 1 rounds'],
  ];
  const cases = [
    ['', all],
    ['   ', all],
    ['KESTREL', [all[0]]],
    ['  sTr ', [all[0]]],
    ['vantage', [all[1]]],
    ['LONE', [all[2]]],
    ['n', all],
    ['zzz', [[null, null, 'No pro matches that search.']]],
  ];
  for (const [text, want] of cases) {
    await page.fill('#q', text);
    assert.deepEqual(await items(page), want, JSON.stringify(text));
  }
  const none = await page.$eval('#pros li', (li) => [li.getAttribute('aria-disabled'), li.hasAttribute('data-sid')]);
  assert.deepEqual(none, ['true', false]);
  await page.click('#pros li', { force: true });
  assert.equal(await page.evaluate(() => S.sid), KESTREL, 'the no-match item chooses nothing');
  await page.context().close();
});

test('more than 200 pros: the first 200 in index order; data shown as text', async (t) => {
  const data = sampleData();
  const first = data.get('index.json').pros[0];
  const pros = [first];
  for (let i = 1; i < 250; i++) pros.push({ sid: `9${String(i).padStart(3, '0')}`, name: `Pro ${String(i).padStart(3, '0')}`, team: 'Bulk', maps: { de_nuke: i } });
  pros.push({ sid: 'x"1', name: '<img src=x onerror="window.__xss=1">', team: 'A&B <i>', maps: { de_nuke: 1 } });
  data.set('index.json', { pros });
  const bulk = await startServer({ data });
  t.after(() => bulk.close());
  const page = await picker({}, bulk);
  const listed = await items(page);
  assert.equal(listed.length, 200);
  assert.deepEqual(listed[199], ['9199', 'Pro 199', 'Bulk · 199 rounds']);
  await page.fill('#q', 'bulk');
  const bulkOnly = await items(page);
  assert.equal(bulkOnly.length, 200);
  assert.deepEqual([bulkOnly[0][1], bulkOnly[199][1]], ['Pro 001', 'Pro 200']);
  await page.fill('#q', 'a&b');
  assert.deepEqual(await items(page), [['x"1', '<img src=x onerror="window.__xss=1">', 'A&B <i> · 1 rounds']]);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.context().close();
});

test('the list by mouse and keyboard, and the map select', async () => {
  const page = await picker();
  const state = () =>
    page.evaluate(() => ({
      sid: S.sid,
      map: S.map,
      selected: [...document.querySelectorAll('#pros li[aria-selected=true]')].map((li) => li.dataset.sid),
      maps: [...document.getElementById('map').options].map((o) => [o.value, o.text, o.selected]),
    }));
  assert.deepEqual(await state(), {
    sid: KESTREL,
    map: 'de_mirage',
    selected: [KESTREL],
    maps: [['de_mirage', 'Mirage · 2 rounds', true], ['de_nuke', 'Nuke · 1 rounds', false]],
  });

  await page.selectOption('#map', 'de_nuke');
  await page.waitForFunction(() => document.getElementById('pline').textContent.startsWith('Nuke'));
  assert.equal((await state()).map, 'de_nuke');
  assert.match(await address(page), /&m=de_nuke&/);

  await page.focus(`#pros li[data-sid="${ASHGROVE}"]`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('pline').textContent.startsWith('Ancient'));
  assert.deepEqual(await state(), {
    sid: ASHGROVE,
    map: 'de_ancient',
    selected: [ASHGROVE],
    maps: [['de_ancient', 'Ancient · 1 rounds', true]],
  });
  assert.match(await address(page), new RegExp(`^/en/wall\\?p=${ASHGROVE}&m=de_ancient&`));

  const scroll = () => page.evaluate(() => [document.getElementById('picker').scrollTop, document.getElementById('pros').scrollTop]);
  const before = await scroll();
  await page.focus(`#pros li[data-sid="${LONER}"]`);
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.getElementById('pline').textContent.startsWith('Dust II'));
  assert.equal((await state()).sid, LONER);
  assert.deepEqual(await scroll(), before, 'Space chooses and does not scroll');

  await page.click(`#pros li[data-sid="${KESTREL}"] small`);
  await page.waitForFunction(() => document.getElementById('pline').textContent.startsWith('Mirage'));
  assert.deepEqual((await state()).selected, [KESTREL]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the address and the wallpaper link follow the options', async () => {
  const page = await picker();
  const base = `/en/wall?p=${KESTREL}&m=de_mirage`;
  const origin = srv.url;
  assert.equal(await address(page), `${base}&s=2&v=solo&f=1&u=1`);
  assert.equal(await page.inputValue('#url'), `${origin}${base}&s=2&v=solo&f=1&u=1&ui=0`);

  const entries = await page.evaluate(() => history.length);
  await page.click('#pkEls summary');
  const steps = [
    // action, the address's end
    [() => page.uncheck('[data-el=grid]'), '&s=2&v=solo&f=1&u=1&x=grid'],
    [() => page.uncheck('[data-el=clock]'), '&s=2&v=solo&f=1&u=1&x=grid,clock'],
    [() => page.check('[data-el=grid]'), '&s=2&v=solo&f=1&u=1&x=clock'],
    [() => page.uncheck('[data-el=grid]'), '&s=2&v=solo&f=1&u=1&x=clock,grid'],
    [() => page.check('input[name=view][value=all]'), '&s=2&v=all&f=1&u=1&x=clock,grid'],
    [() => page.uncheck('#optFire'), '&s=2&v=all&f=0&u=1&x=clock,grid'],
    [() => page.uncheck('#optHud'), '&s=2&v=all&f=0&u=1&h=0&x=clock,grid'],
    [() => page.selectOption('#speed', '4'), '&s=4&v=all&f=0&u=1&h=0&x=clock,grid'],
    [() => page.check('#optHud'), '&s=4&v=all&f=0&u=1&x=clock,grid'],
  ];
  for (const [act, end] of steps) {
    await act();
    assert.equal(await address(page), base + end);
    assert.equal(await page.inputValue('#url'), origin + base + end + '&ui=0');
  }
  const got = await page.evaluate(() => ({
    hide: [...S.hide],
    classes: document.documentElement.className,
    view: S.view,
    fire: S.fire,
    speed: S.speed,
    history: history.length,
  }));
  assert.deepEqual(got, { hide: ['clock', 'grid'], classes: 'no-clock', view: 'all', fire: false, speed: 4, history: entries });
  await page.context().close();
});

test('speed 3 from the address: no option selected, plays at 3 until a pick', async () => {
  const page = await picker({ path: '/zh-tw/wall.html?s=3&p=' + ASHGROVE });
  const got = await page.evaluate(() => [S.speed, document.getElementById('speed').selectedIndex, document.getElementById('speed').value]);
  assert.deepEqual(got, [3, -1, '']);
  assert.equal(await address(page), `/zh-tw/wall?p=${ASHGROVE}&m=de_ancient&s=3&v=solo&f=1&u=1`);
  await page.selectOption('#speed', '1');
  assert.equal(await page.evaluate(() => S.speed), 1);
  assert.match(await address(page), /&s=1&/);
  await page.context().close();
});

test('panels on the web, in the settings window and in a wallpaper window', async () => {
  const ids = ['picker', 'pkShow', 'pkUse', 'pkApp', 'pkPerf'];
  const cases = [
    // name, page options, shown [picker, pkShow, pkUse, pkApp, pkPerf], list filled
    ['web', {}, [true, false, true, false, false], true],
    ['web wallpaper link', { path: '/en/wall.html?ui=0' }, [false, false, false, false, false], false],
    ['web, ui=false', { path: '/en/wall.html?ui=false' }, [true, false, true, false, false], true],
    ['settings window', { bridge: true, init: { ui: true } }, [true, false, false, true, true], true],
    ['wallpaper window', { bridge: true, init: { ui: false }, path: '/en/wall.html?ui=1' }, [false, false, false, false, false], false],
  ];
  for (const [name, opts, want, filled] of cases) {
    const page = await picker(opts);
    assert.deepEqual(await shown(page, ids), want, name);
    assert.equal((await items(page)).length > 0, filled, name);
    assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), want[0], name);
    await page.context().close();
  }

  const page = await picker();
  await page.click('#pkHide');
  assert.deepEqual(await shown(page, ['picker', 'pkShow']), [false, true]);
  assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), false);
  await page.click('#pkShow');
  assert.deepEqual(await shown(page, ['picker', 'pkShow']), [true, false]);
  assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), true);
  await page.context().close();
});

test('the program panel takes the start object and keeps the performance choice local', async () => {
  const cases = [
    // start object, [optAuto, fps, quality, battery, optFull]
    [{ ui: true, auto: true, q: { fps: 60, quality: 'high', battery: 'pause', full: false } }, [true, '60', 'high', 'pause', false]],
    [{ ui: true }, [false, '30', 'mid', 'save', true]],
    [{ ui: true, auto: false, q: { fps: 15, quality: 'low', battery: 'same' } }, [false, '15', 'low', 'same', true]],
  ];
  for (const [init, want] of cases) {
    const page = await picker({ bridge: true, init });
    const got = await page.evaluate(() => [
      document.getElementById('optAuto').checked,
      document.getElementById('fps').value,
      document.getElementById('quality').value,
      document.getElementById('battery').value,
      document.getElementById('optFull').checked,
    ]);
    assert.deepEqual(got, want, JSON.stringify(init));
    await page.context().close();
  }
  const page = await picker({ bridge: true, init: { ui: true, batt: true } });
  await page.click('#pkPerf summary');
  await page.selectOption('#fps', '60');
  await page.selectOption('#quality', 'high');
  assert.deepEqual(await page.evaluate(() => perfNow()), { fps: 15, quality: 'low' }, 'saving on battery');
  await page.selectOption('#battery', 'same');
  await page.uncheck('#optFull');
  assert.deepEqual(await page.evaluate(() => [perfNow(), S.perf]), [
    { fps: 60, quality: 'high' },
    { fps: 60, quality: 'high', battery: 'same', full: false },
  ]);
  const before = await address(page);
  assert.ok(!/fps|quality|battery/.test(before));
  const cmds = await page.evaluate(() => window.__calls.map((c) => c.cmd));
  assert.ok(!cmds.includes('apply_wallpaper'), 'nothing sent before Apply');
  await page.context().close();
});

test('apply: the whole choice, the button held until the answer, the status line', async (t) => {
  const page = await picker({ bridge: { holdApply: true }, init: { ui: true, q: { fps: 60, quality: 'mid', battery: 'save', full: true } } });
  await page.selectOption('#speed', '4');
  await page.check('input[name=view][value=all]');
  await page.uncheck('#optUtil');
  await page.click('#pkEls summary');
  await page.uncheck('[data-el=spin]');
  await page.uncheck('[data-el=cloud]');
  await page.click('#pkPerf summary');
  await page.selectOption('#quality', 'low');
  await page.check('#optAuto');
  await page.click('#apply');
  assert.equal(await page.evaluate(() => document.getElementById('apply').disabled), true);
  await page.evaluate(() => document.getElementById('apply').click());
  const applies = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'apply_wallpaper').map((c) => c.args));
  assert.deepEqual(applies, [
    {
      sid: KESTREL,
      map: 'de_mirage',
      speed: 4,
      view: 'all',
      fire: true,
      util: false,
      hud: true,
      hide: ['spin', 'cloud'],
      perf: { fps: 60, quality: 'low', battery: 'save', full: true },
      autostart: true,
    },
  ]);
  await page.evaluate(() => window.__answerApply());
  await page.waitForFunction(() => !document.getElementById('apply').disabled);
  assert.equal(await page.textContent('#applyMsg'), 'Applied: Kestrel · Mirage');
  await page.context().close();

  const cases = [
    // language, error text, status line
    ['en', 'bad choice', 'Couldn\u2019t apply: bad choice'],
    ['zh-tw', 'network: <timeout>', '套用失敗： network: <timeout>'],
  ];
  for (const [lang, error, want] of cases) {
    const p = await picker({ path: `/${lang}/wall.html`, bridge: { applyError: error }, init: { ui: true } });
    await p.click('#apply');
    await p.waitForFunction(() => document.getElementById('applyMsg').textContent !== '');
    assert.equal(await p.textContent('#applyMsg'), want);
    assert.equal(await p.evaluate(() => document.getElementById('apply').disabled), false);
    assert.equal(await p.evaluate(() => document.getElementById('applyMsg').children.length), 0, 'plain text');
    await p.context().close();
  }

  // Before any pro file has loaded, the name is empty.
  const failing = await startServer();
  t.after(() => failing.close());
  failing.fail.set(`p/${KESTREL}/de_mirage.json`, 503);
  const early = await openPage(browser, failing, { bridge: true, init: { ui: true } });
  await early.waitForFunction(() => document.getElementById('pname').textContent !== '');
  await early.click('#apply');
  await early.waitForFunction(() => document.getElementById('applyMsg').textContent !== '');
  assert.equal(await early.textContent('#applyMsg'), 'Applied:  · Mirage');
  await early.context().close();
});

test('site links open through the program and leave the window as it was', async () => {
  const page = await picker({ path: '/zh-cn/wall.html', bridge: true, init: { ui: true } });
  const before = await page.evaluate(() => location.href);
  await page.click('a.brand img');
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = '#fine';
    a.id = 'local';
    a.textContent = 'x';
    document.getElementById('pkApp').append(a);
  });
  await page.click('#local');
  await page.waitForTimeout(300);
  const got = await page.evaluate(() => ({
    sites: window.__calls.filter((c) => c.cmd === 'open_site').map((c) => c.args),
    href: location.href,
    picker: !document.getElementById('picker').hidden,
  }));
  assert.deepEqual(got.sites, [{ path: '/zh-cn/' }]);
  assert.equal(got.href, before + '#fine', 'only the link without a leading "/" navigated');
  assert.equal(got.picker, true);
  await page.context().close();

  // On the web the same link is an ordinary link.
  const web = await picker({ path: '/zh-cn/wall.html' });
  await Promise.all([web.waitForURL(srv.url + '/zh-cn/'), web.click('a.brand')]);
  await web.context().close();
});

test('copy: the link to the clipboard, or selected when the clipboard fails', async () => {
  const page = await picker({
    prepare: (p) => p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: srv.url }),
  });
  const link = await page.inputValue('#url');
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
  await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copy link', null, { timeout: 5000 });
  await page.context().close();

  const bare = await picker({
    path: '/zh-cn/wall.html',
    prepare: (p) => p.addInitScript(() => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined })),
  });
  await bare.click('#copy');
  await bare.waitForFunction(() => document.getElementById('copy').textContent === '已复制');
  const sel = await bare.evaluate(() => {
    const f = document.getElementById('url');
    return [document.activeElement === f, f.selectionStart, f.selectionEnd, f.value.length];
  });
  assert.deepEqual(sel, [true, 0, sel[3], sel[3]]);
  await bare.waitForFunction(() => document.getElementById('copy').textContent === '复制链接', null, { timeout: 5000 });
  await bare.context().close();
});
