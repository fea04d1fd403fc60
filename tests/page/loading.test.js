'use strict';
// The data loader and its memo (over a real HTTP server on the web, through a stand-in bridge
// inside the program), scenes, and the packed track decoders.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, read, plain } = require('./support/load.js');
const { startServer } = require('./support/server.js');

const WEB = 'https://veldrake.test/en/wall.html';

// The page on the web, its relative requests sent to the test server.
function webPage(srv) {
  return loadPage({ url: WEB, globals: { fetch: (u) => fetch(srv.url + u) } });
}
const dataRequests = (srv) => srv.requests.filter((r) => r.startsWith('/wall/data/'));

// A stand-in for the shell's bridge whose wall_data answers from a table, or fails with a text.
function appPage(table) {
  const calls = [];
  const shell = {
    core: {
      invoke(cmd, args) {
        calls.push([cmd, plain(args)]);
        return args.path in table ? Promise.resolve(table[args.path]) : Promise.reject(`bad path: ${args.path}`);
      },
    },
    event: { listen: () => Promise.resolve(1) },
  };
  return { win: loadPage({ url: WEB, init: { ui: false }, shell }), calls };
}

test('on the web: one request per path, shared by loads under way', async (t) => {
  const srv = await startServer();
  t.after(() => srv.close());
  const win = webPage(srv);
  const a = win.json('index.json');
  const b = win.json('index.json');
  assert.equal(a, b);
  const doc = await a;
  assert.equal(doc.pros[0].name, 'Kestrel');
  assert.equal(await win.json('index.json'), doc);
  assert.deepEqual(dataRequests(srv), ['/wall/data/index.json']);
});

test('on the web: a failed path stays failed without a new request', async (t) => {
  const srv = await startServer();
  t.after(() => srv.close());
  srv.fail.set('cloud/de_nuke.json', 500);
  srv.fail.set('cloud/de_mirage.json', 302);
  srv.data.set('p/x/de_nuke.json', undefined); // answered with a body that is not JSON
  const win = webPage(srv);
  for (const path of ['cloud/de_nuke.json', 'cloud/de_mirage.json', 'p/x/de_nuke.json', 'p/none/de_nuke.json']) {
    await assert.rejects(win.json(path), path);
    await assert.rejects(win.json(path), path);
    assert.equal(dataRequests(srv).filter((r) => r === '/wall/data/' + path).length, 1, path);
  }
});

test('inside the program: wall_data once per loaded path, a failed one asked again', async () => {
  const { win, calls } = appPage({ 'index.json': { pros: [] } });
  const [a, b] = [win.json('index.json'), win.json('index.json')];
  assert.equal(a, b);
  assert.deepEqual(plain(await a), { pros: [] });
  assert.equal(win.json('index.json'), a);
  const [c, d] = [win.json('cloud/de_x.json'), win.json('cloud/de_x.json')];
  assert.equal(c, d, 'loads under way share the request');
  await assert.rejects(c, (e) => e === 'bad path: cloud/de_x.json');
  await assert.rejects(win.json('cloud/de_x.json'), (e) => e === 'bad path: cloud/de_x.json');
  assert.deepEqual(calls, [
    ['wall_data', { path: 'index.json' }],
    ['wall_data', { path: 'cloud/de_x.json' }],
    ['wall_data', { path: 'cloud/de_x.json' }],
  ]);
});

test('scenes: none without a reference, null on failure, the document otherwise', async () => {
  const scene = { pl: [], sh: [], nd: [] };
  const { win, calls } = appPage({ 's/m1/2.json': scene });
  assert.equal(await win.scene_({ p: '' }), null);
  assert.equal(await win.scene_({ p: '', s: '' }), null);
  assert.equal(await win.scene_({ s: 'm1/9' }), null);
  assert.equal(await win.scene_({ s: 'm1/9' }), null);
  assert.deepEqual(plain(await win.scene_({ s: 'm1/2' })), scene);
  // Inside the program a failed scene is asked for again when its round comes again.
  assert.deepEqual(
    calls.map(([, a]) => a.path),
    ['s/m1/9.json', 's/m1/9.json', 's/m1/2.json'],
  );
});

test('position tracks decode to signed 16-bit x, y, z', () => {
  const win = loadPage({ url: WEB });
  const b64 = (hex) => Buffer.from(hex.replace(/ /g, ''), 'hex').toString('base64');
  const cases = [
    ['', []],
    [undefined, []],
    [b64('18 FC E8 03 00 00'), [-1000, 1000, 0]],
    [b64('FF 7F 00 80 01 00  00 00 FF FF 2C 01'), [32767, -32768, 1, 0, -1, 300]],
  ];
  for (const [text, want] of cases) assert.deepEqual(Array.from(win.decode(text)), want, String(text));
});

test('yaw tracks: one byte per sample, none when empty', () => {
  const win = loadPage({ url: WEB });
  const yaw = Buffer.from([0, 64, 128, 192, 255]).toString('base64');
  const b = win.bytes(yaw);
  assert.deepEqual(Array.from(b), [0, 64, 128, 192, 255]);
  assert.deepEqual(
    Array.from(b, (v) => (v * 360) / 256),
    [0, 90, 180, 270, 358.59375],
  );
  assert.equal(win.bytes(''), null);
  assert.equal(win.bytes(undefined), null);
});

test('a map cloud becomes its layer positions once, and its point list is let go', async () => {
  const cloud = { lo: [-100, -200, 0], hi: [300, 200, 50], pts: [0, 0, 0, 300, -200, 50, 7] };
  const { win, calls } = appPage({ 'cloud/de_x.json': cloud });
  read(win, 'L = { cloud: {} }');
  const filled = [];
  win.fill = (layer, pos) => filled.push(pos);
  await win.loadMap('de_x');
  await win.loadMap('de_x');
  assert.equal(filled.length, 2);
  assert.equal(filled[0], filled[1]);
  const X = read(win, 'X');
  const want = [...X(0, 0, 0), ...X(300, -200, 50)].map(Math.fround);
  assert.deepEqual(Array.from(filled[0]), want);
  assert.equal((await win.json('cloud/de_x.json')).pts, undefined);
  assert.deepEqual(plain((await win.json('cloud/de_x.json')).lo), [-100, -200, 0]);
  assert.equal(calls.length, 1);
});
