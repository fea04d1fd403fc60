'use strict';
// Inside the program a failed index or choice is tried again on its own, with a growing wait; on the
// web the page stops at the message and asks for nothing more.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, read, plain } = require('./support/load.js');

const WEB = 'https://veldrake.test/en/wall.html';
const INDEX = { pros: [{ sid: 'a', name: 'A', maps: { de_nuke: 3 } }] };
const LOAD_ERR = 'Couldn\u2019t load the data. Refresh to try again.';

// Timers that only run when the test says so; each one keeps its delay.
function manualTimers() {
  const pending = [];
  let next = 1;
  return {
    pending,
    setTimeout(fn, ms) {
      const id = next++;
      pending.push({ id, fn, ms });
      return id;
    },
    clearTimeout(id) {
      const i = pending.findIndex((t) => t.id === id);
      if (i >= 0) pending.splice(i, 1);
    },
    // Runs the one pending timer; its delay in seconds.
    fire() {
      assert.equal(pending.length, 1, 'one try waits');
      const t = pending.shift();
      t.fn();
      return t.ms / 1000;
    },
  };
}

// A page whose index load answers from `answers` in turn (an Error fails the load), inside the
// program through a stand-in bridge or on the web through fetch.
function page(answers, inApp) {
  const timers = manualTimers();
  const asked = [];
  const answer = (path) => {
    asked.push(path);
    const a = answers.length > 1 ? answers.shift() : answers[0];
    return a instanceof Error ? Promise.reject(`${path}: HTTP 503`) : Promise.resolve(a);
  };
  const shell = {
    core: { invoke: (cmd, args) => answer(args.path) },
    event: { listen: () => Promise.resolve(1) },
  };
  const web = (u) =>
    answer(u.replace('/wall/data/', '')).then(
      (doc) => ({ ok: true, status: 200, json: () => Promise.resolve(doc) }),
      () => ({ ok: false, status: 503 }),
    );
  const win = loadPage({
    url: WEB,
    init: inApp ? { ui: false } : undefined,
    shell: inApp ? shell : undefined,
    fetch: web,
    globals: { setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout },
  });
  return { win, timers, asked };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const fail = new Error('down');

test('the wait after each failed try in a row: 15 s doubling, at most 5 minutes', () => {
  const win = loadPage({ url: WEB });
  const cases = [
    [1, 15],
    [2, 30],
    [3, 60],
    [4, 120],
    [5, 240],
    [6, 300],
    [7, 300],
    [40, 300],
    [1e6, 300],
  ];
  for (const [k, seconds] of cases) assert.equal(win.retryDelay(k), seconds, `after ${k} failed tries`);
});

test('inside the program a failed index is asked for again, the waits growing, until it comes', async () => {
  const cases = [
    // failed tries before the index comes, the waits between the tries
    [1, [15]],
    [3, [15, 30, 60]],
    [8, [15, 30, 60, 120, 240, 300, 300, 300]],
  ];
  for (const [failures, waits] of cases) {
    const { win, timers, asked } = page([...Array(failures).fill(fail), INDEX], true);
    const loaded = win.loadIndex();
    const seen = [];
    for (let i = 0; i < failures; i++) {
      await settle();
      assert.equal(win.document.getElementById('pname').textContent, LOAD_ERR, 'the message stays meanwhile');
      seen.push(timers.fire());
    }
    assert.deepEqual(plain(await loaded), INDEX, `${failures} failures`);
    assert.deepEqual(seen, waits, `${failures} failures`);
    assert.equal(asked.length, failures + 1, 'one request per try');
    assert.equal(timers.pending.length, 0, 'nothing waits once it came');
    assert.equal(read(win, 'failedTries'), 0, 'the next failure waits 15 s again');
  }
});

test('an index without pros is asked for again too', async () => {
  const { win, timers, asked } = page([{ pros: [] }, INDEX], true);
  const loaded = win.loadIndex();
  await settle();
  assert.equal(timers.fire(), 15);
  assert.deepEqual(plain(await loaded), INDEX);
  assert.deepEqual(asked, ['index.json', 'index.json']);
});

test('a change the program tells of tries at once, and the wait goes on growing from there', async () => {
  const { win, timers, asked } = page([fail, fail, fail, INDEX], true);
  const loaded = win.loadIndex();
  await settle();
  assert.equal(timers.pending[0].ms, 15000);
  win.retryNow();
  await settle();
  assert.equal(asked.length, 2, 'tried at once');
  assert.equal(timers.pending.length, 1, 'the earlier wait is dropped');
  assert.equal(timers.fire(), 30);
  await settle();
  assert.equal(timers.fire(), 60);
  assert.deepEqual(plain(await loaded), INDEX);
  win.retryNow();
  assert.equal(asked.length, 4, 'nothing waits: a nudge asks for nothing');
});

test('on the web a failed index stays failed: the message, no wait, no second request', async () => {
  for (const answers of [[fail, INDEX], [{ pros: [] }, INDEX]]) {
    const { win, timers, asked } = page(answers, false);
    assert.equal(await win.loadIndex(), null);
    assert.equal(win.document.getElementById('pname').textContent, LOAD_ERR);
    assert.equal(timers.pending.length, 0);
    win.retryNow();
    await assert.rejects(win.json('index.json').then((d) => (d.pros.length ? d : Promise.reject())));
    assert.deepEqual(asked, ['index.json']);
  }
});

test('inside the program a failed path is forgotten, a loaded one kept', async () => {
  const { win, asked } = page([fail, INDEX], true);
  await assert.rejects(win.json('cloud/de_nuke.json'));
  assert.deepEqual(plain(await win.json('cloud/de_nuke.json')), INDEX);
  await win.json('cloud/de_nuke.json');
  assert.deepEqual(asked, ['cloud/de_nuke.json', 'cloud/de_nuke.json']);
});
