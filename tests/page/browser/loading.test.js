'use strict';
// Data loading in the browser: requests on the web and through the program, the load error in
// every language, no scene request for rounds without one, the clock running.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server.js');
const { launch, openPage } = require('../support/browser.js');
const { sampleData } = require('../support/fixture.js');

const LOAD_ERR = {
  en: 'Couldn\u2019t load the data. Refresh to try again.',
  'zh-cn': '数据加载失败，刷新再试一次。',
  'zh-tw': '資料載入失敗，重新整理再試一次。',
};

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(() => browser.close());

async function server(t, data) {
  const srv = await startServer(data ? { data } : {});
  t.after(() => srv.close());
  return srv;
}
const dataRequests = (srv) => srv.requests.filter((r) => r.startsWith('/wall/data/'));

test('a failed load shows the load message in the pro line, in each language', async (t) => {
  const srv = await server(t);
  srv.fail.set('index.json', 500);
  const cases = [
    // language, inside the program
    ['en', false],
    ['zh-cn', false],
    ['zh-tw', false],
    ['zh-tw', true],
  ];
  for (const [lang, inApp] of cases) {
    const page = await openPage(browser, srv, {
      path: `/${lang}/wall.html`,
      bridge: inApp || undefined,
      init: inApp ? { ui: false } : undefined,
    });
    await page.waitForFunction(() => document.getElementById('pname').textContent !== '');
    const got = await page.evaluate(() => ({
      pname: document.getElementById('pname').textContent,
      hm: document.getElementById('hm').textContent,
      dt: document.getElementById('dt').textContent,
      picker: document.getElementById('picker').hidden,
    }));
    assert.equal(got.pname, LOAD_ERR[lang], lang);
    assert.match(got.hm, /^\d\d:\d\d$/, 'the clock runs');
    assert.notEqual(got.dt, '');
    assert.equal(got.picker, true, 'no picker after a failed index');
    await page.context().close();
  }
  // A failed pro file leaves the page running with the message.
  srv.fail.clear();
  srv.fail.set('p/76561198000000001/de_mirage.json', 404);
  const page = await openPage(browser, srv, { path: '/zh-cn/wall.html' });
  await page.waitForFunction(() => document.getElementById('pname').textContent !== '');
  assert.equal(await page.evaluate(() => document.getElementById('pname').textContent), LOAD_ERR['zh-cn']);
  await page.context().close();
});

test('each file is requested once; inside the program through wall_data only', async (t) => {
  const srv = await server(t);
  const web = await openPage(browser, srv, { path: '/en/wall.html?ui=0' });
  await web.waitForFunction(() => document.getElementById('pline').textContent !== '');
  const again = await web.evaluate(async () => {
    const [a, b] = [json('index.json'), json('index.json')];
    return a === b && (await a) === (await json('index.json'));
  });
  assert.equal(again, true);
  const counts = {};
  for (const r of dataRequests(srv)) counts[r] = (counts[r] || 0) + 1;
  assert.equal(counts['/wall/data/index.json'], 1);
  assert.ok(Object.values(counts).every((n) => n === 1), JSON.stringify(counts));
  await web.context().close();

  // The stand-in program reads its data under its own route: whatever reaches the service's route
  // now came from the page itself.
  srv.requests.length = 0;
  const app = await openPage(browser, srv, {
    path: '/en/wall.html',
    bridge: { dataRoute: '/program/data/' },
    init: { ui: false, v: 'all' },
  });
  await app.waitForFunction(() => document.getElementById('pline').textContent !== '');
  const calls = await app.evaluate(() => window.__calls.map((c) => c.cmd + ' ' + c.args.path));
  assert.equal(calls[0], 'wall_data index.json');
  assert.deepEqual(calls.slice(1, 3).sort(), ['wall_data cloud/de_mirage.json', 'wall_data p/76561198000000001/de_mirage.json']);
  assert.ok(calls.some((c) => c.startsWith('wall_data s/')), 'the round scenes too');
  assert.equal(new Set(calls).size, calls.length, 'no path asked twice');
  assert.deepEqual(dataRequests(srv), [], 'no request of the page reached the service');
  assert.equal(srv.requests.filter((r) => r.startsWith('/program/data/')).length, calls.length);
  await app.context().close();
});

test('rounds without a scene reference cause no scene request', async (t) => {
  const data = sampleData();
  const path = 'p/76561198000000001/de_mirage.json';
  const doc = data.get(path);
  data.set(path, { ...doc, rounds: doc.rounds.map(({ s, me, ...r }) => r) });
  const srv = await server(t, data);
  const page = await openPage(browser, srv, { path: '/en/wall.html?ui=0&v=all' });
  await page.waitForFunction(() => document.getElementById('pline').textContent !== '');
  await page.waitForTimeout(500);
  assert.deepEqual(
    dataRequests(srv).filter((r) => r.startsWith('/wall/data/s/')),
    [],
  );
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
