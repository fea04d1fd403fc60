'use strict';
// A load error in the program's windows is tried again on its own (the page's clock stands in for
// the wait), or at once on a new choice or a resume; the page then carries on as one that loaded the
// first time. On the web the page keeps the message until it is refreshed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server.js');
const { launch, openPage } = require('../support/browser.js');

const LOAD_ERR = 'Couldn\u2019t load the data. Refresh to try again.';
const FIRST = { sid: '76561198000000001', name: 'Kestrel', map: 'de_mirage' };
const SECOND = { sid: '76561198000000002', name: 'Ashgrove', map: 'de_ancient' };

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(() => browser.close());

async function server(t) {
  const srv = await startServer();
  t.after(() => srv.close());
  return srv;
}

// The page with a clock that stands still from before the page loads and moves only as the test
// says. (Stopping a running clock later races the page: a pause must name a moment still to come,
// and a busy page can reach any moment the test names first.) The clock stops on the empty page
// the context opens with, a day after it starts there; the page loads at that moment.
const START = Date.parse('2026-03-01T12:00:00Z');
function open(srv, opts) {
  return openPage(browser, srv, {
    ...opts,
    prepare: async (page) => {
      await page.clock.install({ time: START });
      await page.clock.pauseAt(START + 864e5);
    },
  });
}

const state = (page) =>
  page.evaluate(() => ({
    pname: document.getElementById('pname').textContent,
    picker: !document.getElementById('picker').hidden,
    pros: document.querySelectorAll('#pros li[data-sid]').length,
    pro: D ? D.name : null,
    index: __calls ? __calls.filter((c) => c.cmd === 'wall_data' && c.args.path === 'index.json').length : 0,
  }));
const showsError = (page) =>
  page.waitForFunction((text) => document.getElementById('pname').textContent === text, LOAD_ERR);
// Errors of the page itself, not the failed requests that the test asked for.
const pageErrors = (page) => page.errors.filter((e) => !/status of 503/.test(e));
const plays = (page, name) =>
  page.waitForFunction((n) => !!cur && D.name === n && document.getElementById('pname').textContent === n, name);

test('settings window: a failed index leaves the message, then the picker once the index comes', async (t) => {
  const srv = await server(t);
  srv.fail.set('index.json', 503);
  const page = await open(srv, { bridge: true, init: { ui: true } });
  await showsError(page);
  let got = await state(page);
  assert.equal(got.picker, false, 'no picker without an index');
  assert.equal(got.index, 1);

  // Still down at the first try: the message stays, the next try waits twice as long.
  await page.clock.fastForward(15000);
  await page.waitForFunction(() => __calls.filter((c) => c.args && c.args.path === 'index.json').length === 2);
  got = await state(page);
  assert.equal(got.pname, LOAD_ERR);
  assert.equal(got.picker, false);

  srv.fail.delete('index.json');
  await page.clock.fastForward(29000);
  assert.equal((await state(page)).index, 2, 'no try before the wait is over');
  await page.clock.fastForward(1000);
  await plays(page, FIRST.name);
  got = await state(page);
  assert.equal(got.picker, true, 'the picker opens');
  assert.equal(got.pros, 3, 'and lists the pros');
  assert.equal(got.index, 3);
  assert.deepEqual(pageErrors(page), []);
  await page.context().close();
});

test('wallpaper: a new choice whose pro file fails keeps the round playing, and takes over once it loads', async (t) => {
  const srv = await server(t);
  const page = await open(srv, { bridge: true, init: { ui: false, p: FIRST.sid, m: FIRST.map } });
  await plays(page, FIRST.name);
  const proFile = `p/${SECOND.sid}/${SECOND.map}.json`;
  srv.fail.set(proFile, 503);
  await page.evaluate((c) => __emit('wall:set', { sid: c.sid, map: c.map }), SECOND);
  await showsError(page);
  const before = await page.evaluate(() => ((window.__round = cur), head));
  await page.clock.runFor(500);
  const after = await page.evaluate(() => ({ same: cur === window.__round, head }));
  assert.ok(after.same && after.head > before, 'the round under way plays on');
  assert.equal((await state(page)).pro, FIRST.name, 'the round under way plays on');

  srv.fail.delete(proFile);
  await page.clock.fastForward(15000);
  await plays(page, SECOND.name);
  const asked = await page.evaluate((p) => __calls.filter((c) => c.args && c.args.path === p).length, proFile);
  assert.equal(asked, 2);
  assert.deepEqual(pageErrors(page), []);
  await page.context().close();
});

test('wallpaper: a resume or a new choice tries at once, the clock standing still', async (t) => {
  const srv = await server(t);
  const cases = [
    ['resume', (page) => page.evaluate(() => (__emit('wall:pause', true), __emit('wall:pause', false)))],
    ['new choice', (page) => page.evaluate((c) => __emit('wall:set', { sid: c.sid, map: c.map }), SECOND)],
  ];
  for (const [what, nudge] of cases) {
    srv.fail.set('index.json', 503);
    const page = await open(srv, { bridge: true, init: { ui: false, p: SECOND.sid, m: SECOND.map } });
    await showsError(page);
    srv.fail.delete('index.json');
    await nudge(page);
    await page.waitForFunction(() => !!D && !!cur);
    const got = await state(page);
    assert.equal(got.pro, SECOND.name, what);
    assert.equal(got.index, 2, what);
    await page.context().close();
  }
});

test('on the web, embedded or not, a failed load stays until a refresh', async (t) => {
  const srv = await server(t);
  for (const path of ['/en/wall.html?embed=1&hud=1', '/en/wall.html?ui=0', '/en/wall.html']) {
    srv.requests.length = 0;
    srv.fail.set('index.json', 503);
    const page = await open(srv, { path });
    await showsError(page);
    srv.fail.delete('index.json');
    await page.clock.fastForward(10 * 60 * 1000);
    assert.deepEqual(
      srv.requests.filter((r) => r.startsWith('/wall/data/')),
      ['/wall/data/index.json'],
      path,
    );
    assert.equal(await page.evaluate(() => D0), null, path);
    await page.context().close();
  }
});
