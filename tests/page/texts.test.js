'use strict';
// Message lookup, escaping, map names, the plate and the clock, in the three page languages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, read } = require('./support/load.js');

const page = (lang, globals) => loadPage({ url: `https://veldrake.test/${lang}/wall.html`, globals });

test('t: table entry or the key, placeholders filled or emptied', () => {
  const en = page('en');
  const cases = [
    [['w_round', { n: 0 }], 'Round 0'],
    [['w_round'], 'Round '],
    [['w_round', {}], 'Round '],
    [['w_round', { n: null }], 'Round '],
    [['w_round', { n: 12, m: 1 }], 'Round 12'],
    [['w_kills', { n: 1 }], '1 kills'],
    [['w_applied', { name: '', map: 'Mirage' }], 'Applied:  · Mirage'],
    [['w_nope {n} {x_1}', { n: 3, x_1: false }], 'w_nope 3 false'],
    [['{constructor}{toString}', {}], ''],
    [['w_load_err'], 'Couldn\u2019t load the data. Refresh to try again.'],
    [['toString'], 'toString'],
  ];
  for (const [args, want] of cases) assert.equal(en.t(...args), want, JSON.stringify(args));
  assert.equal(page('zh-tw').t('w_round', { n: 7 }), '第 7 回合');
  // Without a message table every message is its key.
  const bare = loadPage({ lang: null });
  assert.equal(bare.t('w_round', { n: 2 }), 'w_round');
});

test('every page has the same message keys in the same order', () => {
  const keys = ['en', 'zh-cn', 'zh-tw'].map((l) => Object.keys(page(l).T));
  assert.equal(keys[0].length, 12);
  assert.deepEqual(keys[1], keys[0]);
  assert.deepEqual(keys[2], keys[0]);
});

test('esc and mapName', () => {
  const win = page('en');
  const escCases = [
    [`<b a="1">Tom & Jerry's</b>`, '&lt;b a=&quot;1&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
  ];
  for (const [v, want] of escCases) assert.equal(win.esc(v), want, String(v));
  const mapCases = [
    ['de_dust2', 'Dust II'],
    ['de_mirage', 'Mirage'],
    ['de_cache', 'Cache'],
    ['de_thera', 'thera'],
    ['cs_office', 'cs_office'],
    ['de_', ''],
    ['xde_nuke', 'xde_nuke'],
    ['constructor', 'constructor'],
  ];
  for (const [id, want] of mapCases) assert.equal(win.mapName(id), want, id);
});

function plateOf(lang, D, r, done) {
  const win = page(lang);
  read(win, `D = ${JSON.stringify(D)}`);
  win.plate(r, done);
  const el = win.document.elements;
  return { ev: el.ev.textContent, name: el.pname.textContent, line: el.pline.innerHTML };
}

test('plate: event line, name and the round line with every data value escaped', () => {
  const D = { name: 'Kestrel', map: 'de_dust2' };
  const r = { ev: 'Open Cup', date: '2026-05-04', rnd: 0, side: 'T', sc: [3, 7], vs: 'Harbor & <Co>', k: [], won: true };
  const cases = [
    // lang, round changes, done, ev, line
    ['en', {}, false, 'Open Cup · 2026-05-04',
      '<span>Dust II</span><span>Round 0</span><span class="t">T</span><span>3\u20137 vs Harbor &amp; &lt;Co&gt;</span>'],
    ['en', { ev: '', side: 'CT', k: [[1, 0, 0, 0]], w: 'Pistol <1>' }, true, '2026-05-04',
      '<span>Dust II</span><span>Round 0</span><span class="ct">CT</span><span>3\u20137 vs Harbor &amp; &lt;Co&gt;</span>' +
        '<span>Pistol &lt;1&gt;</span><span>1 kills</span><span class="w">Round won</span>'],
    ['en', { date: undefined, won: false, k: [[1, 0, 0, 0], [2, 0, 0, 0]], w: '' }, true, 'Open Cup',
      '<span>Dust II</span><span>Round 0</span><span class="t">T</span><span>3\u20137 vs Harbor &amp; &lt;Co&gt;</span>' +
        '<span>2 kills</span><span class="l">Round lost</span>'],
    ['en', { ev: undefined, date: '', side: '<x>', rnd: '"9"', sc: ['<', '&'] }, false, '',
      '<span>Dust II</span><span>Round &quot;9&quot;</span><span class="ct">&lt;x&gt;</span><span>&lt;\u2013&amp; vs Harbor &amp; &lt;Co&gt;</span>'],
    ['zh-cn', { rnd: 14 }, true, 'Open Cup · 2026-05-04',
      '<span>Dust II</span><span>第 14 回合</span><span class="t">T</span><span>3\u20137 对 Harbor &amp; &lt;Co&gt;</span><span class="w">赢下这回合</span>'],
    ['zh-tw', { k: [[1, 0, 0, 0]], won: false }, true, 'Open Cup · 2026-05-04',
      '<span>Dust II</span><span>第 0 回合</span><span class="t">T</span><span>3\u20137 對 Harbor &amp; &lt;Co&gt;</span><span>1 殺</span><span class="l">輸掉這回合</span>'],
  ];
  for (const [lang, change, done, ev, line] of cases) {
    const got = plateOf(lang, D, { ...r, ...change }, done);
    assert.deepEqual(got, { ev, name: 'Kestrel', line }, `${lang} ${JSON.stringify(change)}`);
  }
  // Map ids are escaped too, and a name with markup stays text (textContent).
  const odd = plateOf('en', { name: '<i>x</i>', map: 'de_<b>' }, r, false);
  assert.equal(odd.name, '<i>x</i>');
  assert.match(odd.line, /^<span>&lt;b&gt;<\/span>/);
});

test('clock: 24-hour time and short date in the page language', () => {
  const at = (y, mo, d, h, mi) => {
    const fixed = new Date(y, mo, d, h, mi).getTime();
    return class extends Date {
      constructor(...a) {
        if (a.length) super(...a);
        else super(fixed);
      }
    };
  };
  const cases = [
    ['en', at(2026, 4, 2, 9, 5), '09:05', 'Sat, May 2'],
    ['en', at(2026, 11, 14, 21, 40), '21:40', 'Mon, Dec 14'],
    ['en', at(2026, 0, 1, 0, 7), '00:07', 'Thu, Jan 1'],
    ['zh-cn', at(2026, 4, 2, 21, 40), '21:40', '5月2日周六'],
    ['zh-tw', at(2026, 4, 2, 21, 40), '21:40', '5月2日週六'],
  ];
  for (const [lang, Date, hm, dt] of cases) {
    const win = page(lang, { Date });
    win.clock();
    assert.deepEqual([win.document.elements.hm.textContent, win.document.elements.dt.textContent], [hm, dt], lang);
  }
});

test('clock: a tick within the same minute writes nothing', () => {
  let fixed = new Date(2026, 4, 2, 23, 58, 5).getTime();
  const Clock = class extends Date {
    constructor(...a) {
      if (a.length) super(...a);
      else super(fixed);
    }
  };
  const win = page('en', { Date: Clock });
  const writes = [];
  for (const id of ['hm', 'dt']) {
    let text = '';
    Object.defineProperty(win.document.getElementById(id), 'textContent', {
      get: () => text,
      set: (v) => {
        writes.push([id, v]);
        text = v;
      },
    });
  }
  const steps = [
    [0, [['hm', '23:58'], ['dt', 'Sat, May 2']]],
    [10000, []],
    [40000, []],
    [10000, [['hm', '23:59']]],
    [60000, [['hm', '00:00'], ['dt', 'Sun, May 3']]],
  ];
  for (const [ms, expected] of steps) {
    fixed += ms;
    writes.length = 0;
    win.clock();
    assert.deepEqual(writes, expected, `after ${ms} ms`);
  }
});
