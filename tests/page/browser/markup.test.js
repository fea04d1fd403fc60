'use strict';
// The three page versions have one element tree; they differ only in the texts, the root's
// language, the brand link's target and a few accessible names.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('../support/server.js');
const { launch } = require('../support/browser.js');

const LANGS = { en: 'en', 'zh-cn': 'zh-Hans-CN', 'zh-tw': 'zh-Hant-TW' };
// Attributes whose values are texts of the page's language.
const TEXT_ATTRS = ['aria-label', 'placeholder', 'content'];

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

// The parsed document as it stands before any script runs.
async function tree(path) {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(srv.url + path);
  const out = await page.evaluate((textAttrs) => {
    const walk = (el) => ({
      tag: el.tagName.toLowerCase(),
      attrs: [...el.attributes].map((a) => [a.name, textAttrs.includes(a.name) ? '(text)' : a.value]),
      texts: [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim()).length,
      kids: [...el.children].filter((c) => c.tagName !== 'SCRIPT' || c.src).map(walk),
    });
    const lang = document.documentElement.lang;
    const brand = document.querySelector('a.brand').getAttribute('href');
    document.documentElement.removeAttribute('lang');
    document.querySelector('a.brand').removeAttribute('href');
    return { lang, brand, root: walk(document.documentElement) };
  }, TEXT_ATTRS);
  await context.close();
  return out;
}

test('the three versions have the same elements, ids, classes and attributes', async () => {
  const trees = {};
  for (const lang of Object.keys(LANGS)) trees[lang] = await tree(`/${lang}/wall.html`);
  for (const [lang, tag] of Object.entries(LANGS)) {
    assert.equal(trees[lang].lang, tag);
    assert.equal(trees[lang].brand, `/${lang}/`);
    assert.deepEqual(trees[lang].root, trees.en.root, lang);
  }
});

test('body order, initial states and the deferred scripts in order', async () => {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(srv.url + '/zh-cn/wall.html');
  const got = await page.evaluate(() => ({
    body: [...document.body.children].map((e) =>
      [e.tagName.toLowerCase() + (e.id ? '#' + e.id : ''), e.getAttribute('src') || '', e.defer || false, e.hidden].join(' '),
    ),
    hm: document.getElementById('hm').textContent,
    hidden: ['picker', 'pkShow', 'pkPerf', 'pkApp', 'pkUse'].map((id) => document.getElementById(id).hidden),
    speed: [...document.getElementById('speed').options].map((o) => [o.value, o.text, o.selected]),
    els: [...document.querySelectorAll('[data-el]')].map((b) => b.dataset.el + (b.checked ? '+' : '-')),
    auto: document.getElementById('optAuto').checked,
    view: document.querySelector('input[name=view]:checked').value,
  }));
  await context.close();
  assert.deepEqual(got.body, [
    'canvas#gl  false false',
    'canvas#hud2d  false false',
    'div#hud  false false',
    'aside#picker  false true',
    'button#pkShow  false true',
    'script  false false',
    'script /vendor/three.min.js true false',
    'script /hud.js true false',
    'script /wall.js true false',
  ]);
  assert.equal(got.hm, '--:--');
  assert.deepEqual(got.hidden, [true, true, true, true, false]);
  assert.deepEqual(got.speed, [['1', '1×', false], ['2', '2×', true], ['4', '4×', false]]);
  assert.deepEqual(got.els, ['cloud+', 'hist+', 'cone+', 'grid+', 'spin+', 'clock+', 'plate+']);
  assert.equal(got.auto, false);
  assert.equal(got.view, 'solo');
});

test('the root address leads to the English page', async () => {
  const page = await browser.newPage();
  await page.goto(srv.url + '/');
  await page.waitForURL(/\/en\/wall\.html$/);
  assert.equal(await page.evaluate(() => window.LANG), 'en');
  await page.close();
});
