'use strict';
// Reading the start object and the address into the page settings, the mode flags and perfNow.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, read, plain } = require('./support/load.js');

const WEB = 'https://veldrake.test/en/wall.html';
const bridge = () => ({ core: { invoke: () => Promise.resolve(null) }, event: { listen: () => Promise.resolve(1) } });

function settings(query, init, shell) {
  const win = loadPage({ url: WEB + query, init, shell });
  const S = read(win, 'S');
  return { win, S: { ...plain(S), hide: [...S.hide] } };
}

test('speed: falsy gives 2, clamped to 1..8, fractions kept', () => {
  const cases = [
    [{ s: 0 }, '', 2],
    [{ s: 3 }, '', 3],
    [{ s: 200 }, '', 8],
    [undefined, '?s=0.5', 1],
    [undefined, '?s=abc', 2],
    [undefined, '?s=-4', 1],
    [undefined, '?s=1.5', 1.5],
    [undefined, '', 2],
    [{ s: 0 }, '?s=4', 4],
    [{ s: 5 }, '?s=4', 5],
    [undefined, '?s=3&s=7', 3],
  ];
  for (const [init, query, want] of cases) {
    assert.equal(settings(query, init).S.speed, want, `${JSON.stringify(init)} ${query}`);
  }
});

test('pro, map and view: the start object unless falsy, else the address', () => {
  const cases = [
    [{ p: 'a', m: 'de_nuke', v: 'all' }, '?p=b&m=de_inferno&v=solo', ['a', 'de_nuke', 'all']],
    [{ p: null, m: '', v: 0 }, '?p=b&m=de_inferno&v=all', ['b', 'de_inferno', 'all']],
    [{ p: null, m: null }, '', [null, null, 'solo']],
    [undefined, '?v=ALL&p=x&p=y', ['x', null, 'solo']],
    [undefined, '?p=%37%36&m=de_dust2', ['76', 'de_dust2', 'solo']],
  ];
  for (const [init, query, [sid, map, view]] of cases) {
    const { S } = settings(query, init);
    assert.deepEqual([S.sid, S.map, S.view], [sid, map, view], `${JSON.stringify(init)} ${query}`);
  }
});

test('layer flags and picker mode follow the flag rule', () => {
  const cases = [
    // init, query, [fire, util, hud, ui]
    [undefined, '', [true, true, true, true]],
    [undefined, '?f=false&u=no&h=', [true, true, true, true]],
    [undefined, '?f=0&u=0&h=0', [false, false, false, true]],
    [undefined, '?ui=false', [true, true, true, true]],
    [undefined, '?ui=0', [true, true, true, false]],
    [{ f: false, u: 0, h: true, ui: false }, '?f=1&u=1&h=0&ui=1', [false, false, true, false]],
    [{ f: null, u: 'x', ui: 0 }, '?f=0&h=0', [true, true, false, false]],
    [{ ui: 'yes' }, '?ui=0', [true, true, true, true]],
    [{ f: '0' }, '', [false, true, true, true]],
  ];
  for (const [init, query, want] of cases) {
    const { S } = settings(query, init);
    assert.deepEqual([S.fire, S.util, S.hud, S.ui], want, `${JSON.stringify(init)} ${query}`);
  }
});

test('hidden elements: known names, first occurrence, in order', () => {
  const cases = [
    [undefined, '?x=grid,,clock,foo,grid', ['grid', 'clock']],
    [undefined, '?x=', []],
    [undefined, '', []],
    [undefined, '?x=plate,cloud&x=grid', ['plate', 'cloud']],
    [{ x: ['spin', 'hist', 'spin', 'nope', 3] }, '?x=grid', ['spin', 'hist']],
    [{ x: 'grid' }, '?x=cone', ['cone']],
  ];
  for (const [init, query, want] of cases) {
    assert.deepEqual(settings(query, init).S.hide, want, `${JSON.stringify(init)} ${query}`);
  }
});

test('performance choice falls back per field', () => {
  const cases = [
    [{ q: { fps: 45, quality: 'HIGH', battery: 'off', full: null } }, { fps: 30, quality: 'mid', battery: 'save', full: true }],
    [{ q: { fps: '60', quality: 'high', battery: 'pause', full: false } }, { fps: 60, quality: 'high', battery: 'pause', full: false }],
    [{ q: { fps: 15, quality: 'low', battery: 'same', full: 0 } }, { fps: 15, quality: 'low', battery: 'same', full: true }],
    [{ q: 'fast' }, { fps: 30, quality: 'mid', battery: 'save', full: true }],
    [{}, { fps: 30, quality: 'mid', battery: 'save', full: true }],
    [undefined, { fps: 30, quality: 'mid', battery: 'save', full: true }],
  ];
  for (const [init, want] of cases) assert.deepEqual(settings('?fps=60', init).S.perf, want, JSON.stringify(init));
});

test('battery and pause come from the start object only', () => {
  const cases = [
    [{ batt: true, paused: 1 }, '', [true, true]],
    [{ batt: 0 }, '?batt=1&paused=1', [false, false]],
    [undefined, '', [false, false]],
  ];
  for (const [init, query, want] of cases) {
    const { win } = settings(query, init);
    assert.deepEqual([read(win, 'onBattery'), read(win, 'paused')], want);
  }
});

test('mode flags, root classes and the overlay margin', () => {
  const cases = [
    // query, init, inside the program, [APP, WALLPAPER, EMBED, EMBED_HUD, SAFE], root classes
    ['', undefined, false, [false, false, false, false, 0], ''],
    ['?ui=0', undefined, false, [false, false, false, false, 0], ''],
    ['?embed=1&hud=1&safe=0.3', undefined, false, [false, false, true, true, 0.3], 'embed hud-on'],
    ['?embed=1&hud=true', undefined, false, [false, false, true, false, 0], 'embed'],
    ['?embed=true&safe=2', undefined, false, [false, false, false, false, 0.8], ''],
    ['?safe=-1', undefined, false, [false, false, false, false, 0], ''],
    ['?safe=abc', undefined, false, [false, false, false, false, 0], ''],
    ['?embed=1&hud=1&safe=0.5', { ui: false }, true, [true, true, false, false, 0.5], ''],
    ['', { ui: true }, true, [true, false, false, false, 0], ''],
  ];
  for (const [query, init, inApp, want, classes] of cases) {
    const win = loadPage({ url: WEB + query, init, shell: inApp ? bridge() : undefined });
    assert.deepEqual(plain(read(win, '[APP, WALLPAPER, EMBED, EMBED_HUD, SAFE]')), want, query);
    assert.equal(win.document.documentElement.classList.value, classes, query);
  }
  // The bridge counts only with its command part.
  const half = loadPage({ url: WEB, shell: { event: {} } });
  assert.equal(read(half, 'APP'), false);
});

test('perfNow in every mode and power state', () => {
  const q = (battery) => ({ fps: 60, quality: 'high', battery, full: true });
  const cases = [
    // query, start object, inside the program, {fps, quality}
    ['', undefined, false, { fps: 0, quality: 'mid' }],
    ['?ui=0', { batt: true, q: q('save') }, false, { fps: 0, quality: 'mid' }],
    ['?embed=1', undefined, false, { fps: 30, quality: 'mid' }],
    ['?embed=1&ui=0', undefined, false, { fps: 30, quality: 'mid' }],
    ['', { ui: false, batt: true, q: q('save') }, true, { fps: 15, quality: 'low' }],
    ['', { ui: true, batt: true, q: q('save') }, true, { fps: 15, quality: 'low' }],
    ['', { ui: false, batt: false, q: q('save') }, true, { fps: 60, quality: 'high' }],
    ['', { ui: false, batt: true, q: q('pause') }, true, { fps: 60, quality: 'high' }],
    ['', { ui: false, batt: true, q: q('same') }, true, { fps: 60, quality: 'high' }],
    // embed=1 is ignored inside the program: the start object's rate holds, not the embed's 30.
    ['?embed=1', { ui: false, q: { fps: 60 } }, true, { fps: 60, quality: 'mid' }],
  ];
  for (const [query, init, inApp, want] of cases) {
    const win = loadPage({ url: WEB + query, init, shell: inApp ? bridge() : undefined });
    assert.deepEqual(plain(read(win, 'perfNow()')), want, `${query} ${JSON.stringify(init)}`);
  }
  // Power changes reach perfNow at once.
  const win = loadPage({ url: WEB, init: { ui: false, batt: true, q: q('save') }, shell: bridge() });
  read(win, 'onBattery = false');
  assert.deepEqual(plain(read(win, 'perfNow()')), { fps: 60, quality: 'high' });
});

test('the page does not start before the document is ready', () => {
  const win = loadPage({ url: WEB });
  assert.equal(win.document.elements.hm, undefined, 'nothing written before DOMContentLoaded');
});
