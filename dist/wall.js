// VELDRAKE wallpaper: replays a pro's rounds on one map. Classic script, loaded deferred after
// three.js and the overlay.
'use strict';

// ==== settings, data loading, texts, plate and clock ====

// The on-screen elements that the hide list may name, in the picker's order.
const EL = ['cloud', 'hist', 'cone', 'grid', 'spin', 'clock', 'plate'];

const hasKey = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// A layer flag: the start object's value when it has the key at all, else the address's text;
// only "0", 0 and false switch it off, missing or null keeps the default.
function flag(I, Q, key, dflt) {
  const v = hasKey(I, key) ? I[key] : Q.get(key);
  if (v === undefined || v === null) return dflt;
  return !(v === '0' || v === 0 || v === false);
}

// The page settings from the start object I and the address's query Q (a URLSearchParams, whose
// get gives a repeated key's first value). JS falsiness is the rules' "falsy".
function readSettings(I, Q) {
  const speed = Number(I.s || Q.get('s')) || 2;
  const names = Array.isArray(I.x) ? I.x : String(Q.get('x') ?? '').split(',');
  const q = I.q && typeof I.q === 'object' ? I.q : {};
  const fps = Number(q.fps);
  return {
    sid: I.p || Q.get('p'),
    map: I.m || Q.get('m'),
    speed: clamp(speed, 1, 8),
    view: (I.v || Q.get('v')) === 'all' ? 'all' : 'solo',
    fire: flag(I, Q, 'f', true),
    util: flag(I, Q, 'u', true),
    hud: flag(I, Q, 'h', true),
    ui: hasKey(I, 'ui') ? !!I.ui : Q.get('ui') !== '0',
    hide: new Set(names.filter((n) => EL.includes(n))),
    perf: {
      fps: [15, 30, 60].includes(fps) ? fps : 30,
      quality: ['low', 'mid', 'high'].includes(q.quality) ? q.quality : 'mid',
      battery: ['same', 'save', 'pause'].includes(q.battery) ? q.battery : 'save',
      full: q.full !== false,
    },
  };
}

const INIT = window.CVL_INIT && typeof window.CVL_INIT === 'object' ? window.CVL_INIT : {};
const QUERY = new URLSearchParams(location.search);
const S = readSettings(INIT, QUERY);
let onBattery = !!INIT.batt;
let paused = !!INIT.paused;
// The frame loop runs only once the first choice has been dealt.
let started = false;
// The latest "wall:set" that came while the first choice loaded: it is taken once that has.
let earlySet = null;
// Whether the program's window is hidden entirely by other windows: no frames are drawn then.
let covered = false;

const APP = !!(window.__SHELL__ && window.__SHELL__.core);
const WALLPAPER = APP && !S.ui;
const EMBED = !APP && QUERY.get('embed') === '1';
const EMBED_HUD = EMBED && QUERY.get('hud') === '1';
const SAFE = clamp(Number(QUERY.get('safe')) || 0, 0, 0.8);
if (EMBED) document.documentElement.classList.add('embed');
if (EMBED_HUD) document.documentElement.classList.add('hud-on');

// The frame cap (0: none) and render quality in force now.
function perfNow() {
  const save = APP && onBattery && S.perf.battery === 'save';
  const fps = EMBED ? 30 : !APP ? 0 : save ? 15 : S.perf.fps;
  const quality = save ? 'low' : APP ? S.perf.quality : 'mid';
  return { fps, quality };
}

// A program command through the shell's bridge: a promise of its result or of its error text.
function invoke(cmd, args) {
  try {
    return Promise.resolve(window.__SHELL__.core.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// One promise per data path: loads share a request. On the web a failure stays failed for the page's
// life (a refresh asks again); inside the program, which has no refresh, a failed path is forgotten,
// so that the next load of it asks the program again.
const memo = new Map();
function json(path) {
  if (memo.has(path)) return memo.get(path);
  const p = APP
    ? invoke('wall_data', { path })
    : fetch('/wall/data/' + path).then((res) => {
        if (!res.ok) throw new Error(path + ': HTTP ' + res.status);
        return res.json();
      });
  memo.set(path, p);
  if (APP) p.catch(() => memo.get(path) === p && memo.delete(path));
  return p;
}

// Inside the program a failed load of the index or of a choice is tried again on its own: after a
// wait that grows with each failed try in a row, or at once when the program says that something
// changed. A page that then loads carries on as one that loaded the first time.
const RETRY_FIRST = 15;
const RETRY_MOST = 300;

// Seconds to wait after the k-th failed try in a row: 15, doubling, at most 300.
function retryDelay(k) {
  return Math.min(RETRY_MOST, RETRY_FIRST * 2 ** (clamp(k, 1, 32) - 1));
}

let failedTries = 0;
let again = null;

function retryLater(run) {
  if (!APP) return;
  cancelRetry();
  failedTries++;
  const entry = { run, timer: 0 };
  entry.timer = setTimeout(() => retryNow(entry), retryDelay(failedTries) * 1000);
  again = entry;
}

// The waiting try, now (none: nothing).
function retryNow(entry = again) {
  if (!entry || entry !== again) return;
  cancelRetry();
  entry.run();
}

function cancelRetry() {
  if (again) clearTimeout(again.timer);
  again = null;
}

// The round's scene, or null when it has none or it failed to load.
function scene_(r) {
  if (!r || !r.s) return Promise.resolve(null);
  return json('s/' + r.s + '.json').catch(() => null);
}

function unbase64(text) {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

// A position track: signed 16-bit little-endian x, y, z per sample, kept packed. On a little-endian
// machine the decoded bytes are the integers already, so no second copy is made.
const LITTLE = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
function decode(text) {
  const b = unbase64(text || '');
  if (LITTLE) return new Int16Array(b.buffer, 0, b.length >> 1);
  const dv = new DataView(b.buffer);
  const out = new Int16Array(b.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = dv.getInt16(i * 2, true);
  return out;
}

// A yaw track: one byte per sample, 256 to a full turn; null when there is none.
function bytes(text) {
  return text ? unbase64(text) : null;
}

// The message for a key in the page's language (the key itself when missing), {name}s filled.
function t(key, values) {
  const table = window.T || {};
  const text = hasKey(table, key) ? String(table[key]) : String(key);
  return text.replace(/\{(\w+)\}/g, (_, name) => {
    const v = values && hasKey(values, name) ? values[name] : undefined;
    return v === undefined || v === null ? '' : String(v);
  });
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(v) {
  return v === undefined || v === null ? '' : String(v).replace(/[&<>"']/g, (c) => ESC[c]);
}

const MAPS = {
  de_mirage: 'Mirage',
  de_inferno: 'Inferno',
  de_nuke: 'Nuke',
  de_ancient: 'Ancient',
  de_anubis: 'Anubis',
  de_dust2: 'Dust II',
  de_train: 'Train',
  de_overpass: 'Overpass',
  de_vertigo: 'Vertigo',
  de_cache: 'Cache',
};
function mapName(id) {
  return hasKey(MAPS, id) ? MAPS[id] : String(id ?? '').replace(/^de_/, '');
}

// Local time (24-hour) and date in the page's language. The timer runs more often than the minute
// changes; an unchanged text is not written again, so it costs no repaint.
function clock() {
  const now = new Date();
  const lang = window.LANG || undefined;
  const put = (id, text) => {
    const el = document.getElementById(id);
    if (el.textContent !== text) el.textContent = text;
  };
  put('hm', now.toLocaleTimeString(lang, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }));
  put('dt', now.toLocaleDateString(lang, { month: 'short', day: 'numeric', weekday: 'short' }));
}

// The plate for round r of the current pro file D; the result only once the round is done.
function plate(r, done) {
  const span = (html, cls) => (cls ? `<span class="${cls}">${html}</span>` : `<span>${html}</span>`);
  const sc = r.sc || [];
  const parts = [
    span(esc(mapName(D.map))),
    span(t('w_round', { n: esc(r.rnd) })),
    span(esc(r.side), r.side === 'T' ? 't' : 'ct'),
    span(`${esc(sc[0])}\u2013${esc(sc[1])} ${t('w_vs')} ${esc(r.vs)}`),
  ];
  if (r.w) parts.push(span(esc(r.w)));
  if (r.k && r.k.length) parts.push(span(t('w_kills', { n: r.k.length })));
  if (done) parts.push(r.won ? span(t('w_won'), 'w') : span(t('w_lost'), 'l'));
  document.getElementById('ev').textContent = [r.ev, r.date].filter((s) => s).join(' \u00b7 ');
  const pname = document.getElementById('pname');
  pname.textContent = D.name ?? '';
  pname.classList.remove('pl-err');
  document.getElementById('pline').innerHTML = parts.join('');
}

// ==== end of settings, data loading, texts, plate and clock ====

// ==== playback, scene, layers, shots, grenades, view cone, overlay ====

// Replay timing: a finished round is held 2.2 s while it fades; the pro's last 40 rounds stay as dust.
const HOLD = 2.2;
const HISTORY = 40;
const TRAIL = 10;
const SUB = 6;
const FOOT = 1400;
const ZEX = 1.6;
const EYE = 58;
const LEN = 650;
const CONE_R = 850;
const FOV = 106;

// Pixel ratio per render quality, from the window's device pixel ratio.
const RATIO = {
  low: (dpr) => Math.min(1, dpr) * 0.75,
  mid: (dpr) => Math.min(1.5, dpr),
  high: (dpr) => Math.min(2, dpr),
};
const pixelRatio = () => RATIO[perfNow().quality](window.devicePixelRatio || 1);

const reduce = !!(typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);

// Playback state.
let D0 = null;
let D = null;
let deck = [];
let cur = null;
let head = 0;
let holdUntil = 0;
// The pro's earlier tracks, oldest first (not named after the page's own `history`, which the
// address rewriting uses).
let histRounds = [];
let loading = null;
let running = false;
let lastDraw = 0;
let last = 0;
// Every choice bumps it; loads and deals begun for an earlier choice see the change and drop out.
let choice = 0;
let Dmap = null;

// Game (z up) to scene (y up) for the current map.
let X = null;
let SC = 1;
let ang = 0.6;

const U = {
  uHead: { value: 0 },
  uPx: { value: 800 },
  uTime: { value: 0 },
  uFade: { value: 1 },
};

// Scene objects, made once by `stage`.
let R = null;
let scene = null;
let cam = null;
let mat = null;
let L = null;
let grid = null;
let tracers = null;
let tracerMat = null;
let util = null;
let utilMat = null;
let cone = null;
let coneGeo = null;
let coneMat = null;
let overlay = null;
let overlayGL = null;

const now_ = () => performance.now() / 1000;
const ignore = () => {};

// A growing list of 32-bit floats: layers are built into these and handed to the GPU as they are.
class Floats {
  constructor(size = 1024) {
    this.a = new Float32Array(size);
    this.n = 0;
  }
  room(k) {
    if (this.n + k <= this.a.length) return;
    const b = new Float32Array(Math.max(2 * this.a.length, this.n + k));
    b.set(this.a);
    this.a = b;
  }
  push(v) {
    this.room(1);
    this.a[this.n++] = v;
  }
  push3(x, y, z) {
    this.room(3);
    this.a[this.n++] = x;
    this.a[this.n++] = y;
    this.a[this.n++] = z;
  }
  get length() {
    return this.n;
  }
  view() {
    return this.a.subarray(0, this.n);
  }
}

// The current map's frame: centre, floor and scale; `put` appends a game point's scene coordinates.
const MF = { cx: 0, cy: 0, z0: 0, sc: 1 };
function put(out, x, y, z) {
  out.push3((x - MF.cx) * MF.sc, (z - MF.z0) * MF.sc * ZEX - 120, -(y - MF.cy) * MF.sc);
}

function setFrame(lo, hi) {
  MF.cx = (lo[0] + hi[0]) / 2;
  MF.cy = (lo[1] + hi[1]) / 2;
  MF.z0 = lo[2];
  MF.sc = FOOT / Math.max(hi[0] - lo[0], hi[1] - lo[1]);
  SC = MF.sc;
  const f = Object.assign({}, MF);
  X = (x, y, z) => [(x - f.cx) * f.sc, (z - f.z0) * f.sc * ZEX - 120, -(y - f.cy) * f.sc];
}

// Uniform Catmull-Rom through b (u = 0) and c (u = 1).
function cr(a, b, c, d, u) {
  return 0.5 * (2 * b + (-a + c) * u + (2 * a - 5 * b + 4 * c - d) * u * u + (-a + 3 * b - 3 * c + d) * u * u * u);
}

// Coordinate c of the curve through track p (n samples) between samples i and i + 1, at u.
function curveAt(p, n, i, u, c) {
  const at = (k) => p[3 * Math.min(n - 1, Math.max(0, k)) + c];
  return cr(at(i - 1), at(i), at(i + 1), at(i + 2), u);
}

// The drawn path of one track: SUB points per interval, none across a jump of over 600 units
// (a respawn or teleport is not a streak), and the last sample itself.
function smooth(p, i0) {
  const pos = new Floats();
  const ti = new Floats();
  smoothInto(p, i0, pos, ti);
  return { pos: pos.view(), ti: ti.view() };
}

// `smooth`, appended to pos and ti; the curve's coefficients are taken once per interval.
function smoothInto(p, i0, pos, ti) {
  const n = Math.floor(p.length / 3);
  const k = [0, 0, 0, 0];
  const c = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  for (let i = 0; i < n - 1; i++) {
    if (Math.hypot(p[3 * i + 3] - p[3 * i], p[3 * i + 4] - p[3 * i + 1]) > 600) continue;
    for (let m = 0; m < 4; m++) k[m] = 3 * Math.min(n - 1, Math.max(0, i - 1 + m));
    for (let d = 0; d < 3; d++) {
      const a = p[k[0] + d];
      const b = p[k[1] + d];
      const e = p[k[2] + d];
      const f = p[k[3] + d];
      c[4 * d] = 2 * b;
      c[4 * d + 1] = -a + e;
      c[4 * d + 2] = 2 * a - 5 * b + 4 * e - f;
      c[4 * d + 3] = -a + 3 * b - 3 * e + f;
    }
    for (let s = 0; s < SUB; s++) {
      const u = s / SUB;
      const v = (d) => 0.5 * (c[4 * d] + u * (c[4 * d + 1] + u * (c[4 * d + 2] + u * c[4 * d + 3])));
      put(pos, v(0), v(1), v(2));
      ti.push(i0 + i + u);
    }
  }
  if (n > 0) {
    put(pos, p[3 * n - 3], p[3 * n - 2], p[3 * n - 1]);
    ti.push(i0 + n - 1);
  }
}

// The same curve at a fractional sample index, in game units.
function spline(p, j) {
  const n = Math.floor(p.length / 3);
  if (!n) return [0, 0, 0];
  j = Math.min(n - 1, Math.max(0, j));
  const i = Math.min(Math.max(0, n - 2), Math.floor(j));
  const u = n > 1 ? j - i : 0;
  return [curveAt(p, n, i, u, 0), curveAt(p, n, i, u, 1), curveAt(p, n, i, u, 2)];
}

// A scene player's position at round clock g, linear between samples; null off the map.
function posAt(pl, g) {
  const n = pl.n;
  const j = g - pl.i0;
  if (!(j >= 0) || j > n - 1) return null;
  const a = Math.floor(j);
  const b = Math.min(n - 1, a + 1);
  const f = j - a;
  const p = pl.raw;
  if (!p || 3 * b + 2 >= p.length) return null;
  return [0, 1, 2].map((c) => p[3 * a + c] + (p[3 * b + c] - p[3 * a + c]) * f);
}

// The indices 0 … count - 1, shuffled by Fisher-Yates; the next round is the last element.
function shuffle(count, random = Math.random) {
  const d = [];
  for (let i = 0; i < count; i++) d.push(i);
  for (let i = count - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [d[i], d[j]] = [d[j], d[i]];
  }
  return d;
}

// The round clock range: the pro's life, or in view "all" with a scene the whole round.
function clockRange(r, n, sc, view) {
  let g0 = r.i0;
  let g1 = r.i0 + n - 1;
  if (sc && view === 'all') {
    for (const pl of sc.pl || []) {
      g0 = Math.min(g0, pl.i0);
      g1 = Math.max(g1, pl.i0 + pl.n - 1);
    }
  }
  return [g0, g1];
}

const needScene = () => S.view === 'all' || !!S.fire || !!S.util;

// The fade of the round's layers: 1 while it plays, then from 1 to the floor 0.3 over the hold.
function fade(now, hd, g1, until) {
  return hd >= g1 ? Math.max(0, (until - now) / HOLD) * 0.7 + 0.3 : 1;
}

// Whether an animation frame at `now` is drawn under the frame cap (0: every frame). The 4 ms of
// slack keep a 30 cap on a 60 Hz display at every second frame instead of every third.
function frameDue(now, lastDrawn, fps) {
  return !fps || now - lastDrawn >= 1 / fps - 0.004;
}

// Heading between two view bytes at fraction f, turning the shorter way, in radians.
function yawAt(b0, b1, f) {
  const y0 = (b0 / 256) * 2 * Math.PI;
  const y1 = (b1 / 256) * 2 * Math.PI;
  return y0 + Math.atan2(Math.sin(y1 - y0), Math.cos(y1 - y0)) * f;
}

// ---- point layers

// A sprite of size s (alpha a) is s x uPx / depth drawing-buffer pixels wide; one too faint to draw
// is moved out of view, so it costs no fragments.
const placeSprite = (cut) => `
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  gl_Position = a < ${cut} ? vec4(2.0, 2.0, 2.0, 1.0) : projectionMatrix * mv;
  gl_PointSize = s * uPx / max(0.001, -mv.z);`;

const POINT_VS = `
uniform float uHead;
uniform float uPx;
attribute float ti;
attribute float kind;
varying float vA;
varying float vK;
void main() {
  float dt = uHead - ti;
  float a = 0.0;
  float s = 0.0;
  if (kind < 0.5) { a = 0.5; s = 15.0; }
  else if (kind < 1.5) { a = 0.22; s = 12.0; }
  else if (dt < 0.0) { a = 0.0; }
  else if (kind < 2.5) { a = exp(-dt / ${TRAIL.toFixed(1)}); s = 20.0 + 34.0 * exp(-1.5 * dt); }
  else if (kind < 4.5) { a = 1.0; s = 46.0 * (1.0 + 2.2 * exp(-0.8 * dt)); }
  else if (kind < 6.5) { a = 0.8 * exp(-dt / ${(TRAIL * 0.6).toFixed(1)}); s = 13.0 + 22.0 * exp(-1.5 * dt); }
  else { a = 0.7; s = 26.0 * (1.0 + 1.6 * exp(-0.8 * dt)); }
  vA = a;
  vK = kind;
${placeSprite(0.003)}
}`;

const POINT_FS = `
uniform float uFade;
varying float vA;
varying float vK;
void main() {
  float d = length(gl_PointCoord - 0.5);
  if (d > 0.5 || vA < 0.003) discard;
  float g = exp(-14.0 * d * d);
  vec3 c;
  if (vK < 0.5) c = vec3(0.22, 0.32, 0.48);
  else if (vK < 1.5) c = vec3(0.36, 0.53, 0.84);
  else if (vK < 2.5) c = mix(vec3(0.5, 0.7, 1.0), vec3(1.0), clamp(1.4 * vA - 0.4, 0.0, 1.0));
  else if (vK < 3.5) c = vec3(0.91, 0.64, 0.23);
  else if (vK < 4.5) c = vec3(1.0, 0.36, 0.48);
  else if (vK < 5.5) c = vec3(0.91, 0.58, 0.20);
  else if (vK < 6.5) c = vec3(0.30, 0.52, 0.95);
  else c = vec3(0.85, 0.30, 0.40);
  float A = vA * g * (vK < 1.5 ? 1.0 : uFade);
  gl_FragColor = vec4(c * A, A);
}`;

// Additive in the non-premultiplied form: the buffer gains colour × alpha.
function shaderMat(uniforms, vertexShader, fragmentShader, extra) {
  return new THREE.ShaderMaterial(
    Object.assign(
      {
        uniforms,
        vertexShader,
        fragmentShader,
        transparent: true,
        depthWrite: false,
        blending: THREE.AdditiveBlending,
      },
      extra || {},
    ),
  );
}

function layer(kind) {
  const o = new THREE.Points(new THREE.BufferGeometry(), mat);
  o.userData.kind = kind;
  o.frustumCulled = false;
  scene.add(o);
  return o;
}

// Installs a new geometry and frees the old one's GPU buffers.
function swapGeometry(obj, g) {
  const old = obj.geometry;
  obj.geometry = g;
  old.dispose();
}

// Floats as they are; bytes too (the shader reads them as the same whole numbers).
const attr = (list, size) =>
  new THREE.BufferAttribute(
    list instanceof Float32Array || list instanceof Uint8Array ? list : new Float32Array(list),
    size,
  );

// A layer without times or kinds of its own (the map cloud: millions of points) gets them as bytes, a
// quarter of the memory of floats.
function fill(points, pos, ti, kind) {
  const n = Math.floor(pos.length / 3);
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', attr(pos, 3));
  g.setAttribute('ti', attr(ti && ti.length ? ti : new Uint8Array(n), 1));
  g.setAttribute('kind', attr(kind && kind.length ? kind : new Uint8Array(n).fill(points.userData.kind), 1));
  swapGeometry(points, g);
}

function fillAttrs(obj, attrs) {
  const g = new THREE.BufferGeometry();
  for (const [name, [list, size]] of Object.entries(attrs)) {
    g.setAttribute(name, attr(list, size));
  }
  swapGeometry(obj, g);
}

// The history layer: every second sample of each earlier track, oldest first, unsmoothed.
function histPoints(tracks) {
  const pos = new Floats();
  for (const raw of tracks) {
    const n = Math.floor(raw.length / 3);
    for (let i = 0; i < n; i += 2) put(pos, raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  }
  return pos.view();
}

// The events layer: a kill point at each kill, then the death point at his last sample.
function eventPoints(r, raw, n) {
  const pos = new Floats();
  const ti = new Floats();
  const kind = new Floats();
  for (const [g, x, y, z] of r.k || []) {
    put(pos, x, y, z);
    ti.push(g);
    kind.push(3);
  }
  if (r.d >= 0 && n > 0) {
    put(pos, raw[3 * n - 3], raw[3 * n - 2], raw[3 * n - 1]);
    ti.push(r.i0 + n - 1);
    kind.push(4);
  }
  return { pos: pos.view(), ti: ti.view(), kind: kind.view() };
}

function othersPoints(sc, me) {
  const pos = new Floats();
  const ti = new Floats();
  const kind = new Floats();
  if (S.view === 'all' && sc) {
    (sc.pl || []).forEach((pl, i) => {
      if (i === me) return;
      const raw = pl.raw || [];
      const from = ti.length;
      smoothInto(raw, pl.i0, pos, ti);
      const k = pl.side === 'T' ? 5 : 6;
      for (let j = from; j < ti.length; j++) kind.push(k);
      if (pl.d >= 0 && pl.n > 0 && raw.length >= 3 * pl.n) {
        const j = 3 * (pl.n - 1);
        put(pos, raw[j], raw[j + 1], raw[j + 2]);
        ti.push(pl.i0 + pl.n - 1);
        kind.push(7);
      }
    });
  }
  return { pos: pos.view(), ti: ti.view(), kind: kind.view() };
}

function buildOthers(sc, me) {
  const o = othersPoints(sc, me);
  fill(L.others, o.pos, o.ti, o.kind);
}

// ---- shots, grenades and view cone

const TRACER_VS = `
uniform float uHead;
attribute float ti;
attribute float side;
attribute float tip;
varying float vA;
varying float vS;
void main() {
  float dt = uHead - ti;
  vA = (dt < 0.0 || dt > 0.3) ? 0.0 : (1.0 - dt / 0.3) * (1.0 - 0.75 * tip);
  vS = side;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const TRACER_FS = `
uniform float uFade;
varying float vA;
varying float vS;
void main() {
  if (vA < 0.01) discard;
  vec3 c = vS < 0.5 ? vec3(1.0, 0.86, 0.55) : vec3(0.75, 0.88, 1.0);
  gl_FragColor = vec4(c * vA * uFade, vA * uFade);
}`;

const UTIL_VS = `
uniform float uHead;
uniform float uPx;
uniform float uTime;
attribute float t0;
attribute float t1;
attribute float uk;
attribute float sz;
varying float vA;
varying float vK;
void main() {
  float g = uHead;
  float a = 0.0;
  float s = 0.0;
  if (g >= t0 && g <= t1) {
    float age = g - t0;
    float left = t1 - g;
    float k = age / (t1 - t0);
    if (uk < 0.5) {
      a = 0.55 * min(1.0, age / 2.0) * min(1.0, left / 4.0);
      s = sz * (0.55 + 0.45 * min(1.0, age / 2.5));
    } else if (uk < 1.5) {
      a = 0.75 * min(1.0, age / 0.6) * min(1.0, left / 2.0) * (0.75 + 0.25 * sin(9.0 * uTime + 0.07 * position.x));
      s = sz;
    } else if (uk < 3.5) {
      a = 1.0 - k;
      s = sz * (0.6 + 1.6 * k);
    } else if (uk < 4.5) {
      a = 1.0 - k;
      s = sz * (0.5 + 0.5 * a);
    } else {
      a = 0.8 * (1.0 - k);
      s = sz * (0.4 + k);
    }
  }
  vA = a;
  vK = uk;
${placeSprite(0.004)}
}`;

const UTIL_FS = `
uniform float uFade;
varying float vA;
varying float vK;
void main() {
  float d = length(gl_PointCoord - 0.5);
  if (d > 0.5 || vA < 0.004) discard;
  float prof;
  vec3 c;
  if (vK < 0.5) { prof = exp(-7.0 * d * d); c = vec3(0.55, 0.60, 0.68); }
  else {
    prof = exp(-12.0 * d * d);
    if (vK < 1.5) c = vec3(1.0, 0.42, 0.16);
    else if (vK < 2.5) c = vec3(1.0);
    else if (vK < 3.5) c = vec3(1.0, 0.62, 0.25);
    else if (vK < 4.5) c = vec3(0.9, 0.95, 1.0);
    else { prof = smoothstep(0.24, 0.36, d) * (1.0 - smoothstep(0.38, 0.5, d)); c = vec3(0.62, 0.82, 1.0); }
  }
  float A = vA * prof * uFade;
  gl_FragColor = vec4(c * A, A);
}`;

const CONE_VS = `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const CONE_FS = `
uniform float uA;
varying vec2 vUv;
void main() {
  float r = 2.0 * distance(vUv, vec2(0.5));
  float a = uA * pow(max(0.0, 1.0 - r), 1.15) * 0.95;
  gl_FragColor = vec4(vec3(0.62, 0.82, 1.0) * a, a);
}`;

// One shot: the gun 58 units above the feet, the far end 650 units along the aim (pitch > 0 is down).
function tracerEnds(x, y, z, yawByte, pitch) {
  const yaw = (yawByte / 256) * 2 * Math.PI;
  const pt = (pitch * Math.PI) / 180;
  const a = [x, y, z + EYE];
  const b = [
    a[0] + LEN * Math.cos(yaw) * Math.cos(pt),
    a[1] + LEN * Math.sin(yaw) * Math.cos(pt),
    a[2] - LEN * Math.sin(pt),
  ];
  return [a, b];
}

function tracerAttrs(sc, me) {
  const pos = new Floats();
  const ti = new Floats();
  const side = new Floats();
  const tip = new Floats();
  if (S.fire && sc && !reduce) {
    for (const [g, who, x, y, z, yb, pitch] of sc.sh || []) {
      if (S.view !== 'all' && who !== me) continue;
      const [a, b] = tracerEnds(x, y, z, yb, pitch);
      put(pos, a[0], a[1], a[2]);
      put(pos, b[0], b[1], b[2]);
      const pl = (sc.pl || [])[who];
      const s = pl && pl.side === 'T' ? 0 : 1;
      for (let e = 0; e < 2; e++) {
        ti.push(g);
        side.push(s);
        tip.push(e);
      }
    }
  }
  return { position: [pos.view(), 3], ti: [ti.view(), 1], side: [side.view(), 1], tip: [tip.view(), 1] };
}

// Seeded placement: the same grenade gets the same cloud each time its round is shown.
function rnd(seed) {
  const v = Math.sin(seed) * 43758.5453;
  return v - Math.floor(v);
}

function utilAttrs(sc, me) {
  const pos = new Floats();
  const t0 = new Floats();
  const t1 = new Floats();
  const uk = new Floats();
  const sz = new Floats();
  const add = (x, y, z, a, b, k, s) => {
    put(pos, x, y, z);
    t0.push(a);
    t1.push(b);
    uk.push(k);
    sz.push(s);
  };
  const solo = S.view !== 'all';
  if (S.util && sc && !reduce) {
    (sc.nd || []).forEach(([kd, who, tt, x0, y0, z0, td, x, y, z], n) => {
      if (solo && who !== me) return;
      if (tt >= 0 && td > tt) {
        const rise = Math.min(260, 0.18 * Math.hypot(x - x0, y - y0));
        for (let s = 0; s <= 18; s++) {
          const u = s / 18;
          const at = tt + (td - tt) * u;
          const h = z0 + EYE + (z - z0 - EYE) * u + rise * 4 * u * (1 - u);
          add(x0 + (x - x0) * u, y0 + (y - y0) * u, h, at, at + 1.6, 4, 16);
        }
      }
      if (kd === 's') {
        for (let i = 0; i < 46; i++) {
          const an = rnd(97 * n + i) * 2 * Math.PI;
          const rad = Math.sqrt(rnd(131 * n + 3 * i)) * 130;
          const ht = rnd(17 * n + 7 * i) * 120;
          add(x + Math.cos(an) * rad, y + Math.sin(an) * rad, z + 10 + ht, td, td + 36, 0, 120);
        }
      } else if (kd === 'm') {
        for (let i = 0; i < 30; i++) {
          const an = rnd(53 * n + i) * 2 * Math.PI;
          const rad = Math.sqrt(rnd(71 * n + 5 * i)) * 115;
          add(x + Math.cos(an) * rad, y + Math.sin(an) * rad, z + 6, td, td + 14, 1, 46);
        }
      } else if (kd === 'f') {
        add(x, y, z, td, td + 1.4, 2, 260);
      } else if (kd === 'h') {
        add(x, y, z, td, td + 1.2, 3, 180);
      }
    });
  }
  if (sc && sc.jp && !reduce) {
    for (const [g, who] of sc.jp) {
      if (solo && who !== me) continue;
      const pl = (sc.pl || [])[who];
      const p = pl ? posAt(pl, g) : null;
      if (p) add(p[0], p[1], p[2], g, g + 1.4, 5, 70);
    }
  }
  return { position: [pos.view(), 3], t0: [t0.view(), 1], t1: [t1.view(), 1], uk: [uk.view(), 1], sz: [sz.view(), 1] };
}

function buildTracers(sc, me) {
  fillAttrs(tracers, tracerAttrs(sc, me));
}

function buildUtil(sc, me) {
  fillAttrs(util, utilAttrs(sc, me));
}

// Where the view cone stands, how it is turned and how bright it is; alpha 0 when it is not shown.
function conePose(c, hd, until, now) {
  const off = { a: 0 };
  if (!c || !c.yaw || !c.yaw.length || !X || c.n < 1) return off;
  const lh = hd - c.r.i0;
  if (lh < 0) return off;
  const n = c.n;
  const h = Math.min(n - 1, lh);
  const j = Math.floor(h);
  const k = Math.min(n - 1, j + 1);
  const f = h - j;
  const A = X(c.raw[3 * j], c.raw[3 * j + 1], c.raw[3 * j + 2]);
  const B = X(c.raw[3 * k], c.raw[3 * k + 1], c.raw[3 * k + 2]);
  const yb = (i) => c.yaw[Math.min(i, c.yaw.length - 1)];
  const dead = c.r.d >= 0 && lh >= n - 1;
  const done = hd >= c.g1;
  return {
    pos: [A[0] + (B[0] - A[0]) * f, A[1] + (B[1] - A[1]) * f + 6, A[2] + (B[2] - A[2]) * f],
    rot: yawAt(yb(j), yb(k), f),
    a: dead ? 0 : !done ? 1 : Math.max(0, (until - now) / HOLD),
  };
}

function aimCone(now) {
  const p = conePose(cur, head, holdUntil, now);
  coneMat.uniforms.uA.value = p.a;
  if (!p.pos) return;
  cone.position.set(p.pos[0], p.pos[1], p.pos[2]);
  cone.rotation.y = p.rot;
  cone.scale.setScalar(CONE_R * SC);
}

function buildRoundLayers() {
  const sc = cur ? cur.sc : null;
  const me = cur && Number.isInteger(cur.r.me) ? cur.r.me : -1;
  buildOthers(sc, me);
  buildTracers(sc, me);
  buildUtil(sc, me);
}

// ---- scene and camera

function resize() {
  const w = window.innerWidth;
  const h = window.innerHeight;
  R.setSize(w, h, false);
  cam.aspect = w / h;
  cam.updateProjectionMatrix();
  U.uPx.value = h * 0.95;
  // A new size empties the canvas to black; until the next drawn frame it shows the page's ink.
  R.clear();
}

function applyPerf() {
  R.setPixelRatio(pixelRatio());
  resize();
}

function applyShow() {
  const on = (k) => !S.hide.has(k);
  L.cloud.visible = on('cloud');
  L.hist.visible = on('hist');
  cone.visible = on('cone');
  grid.visible = on('grid');
  document.documentElement.classList.toggle('no-clock', !on('clock'));
  document.documentElement.classList.toggle('no-plate', !on('plate'));
}

function orbit(dt, now) {
  if (!reduce && !S.hide.has('spin')) ang += 0.035 * dt;
  const h = 880 + 80 * Math.sin(0.06 * now);
  cam.position.set(1380 * Math.cos(ang), h, 1380 * Math.sin(ang));
  cam.lookAt(0, -40, 0);
}

let projected = null;
function project(x, y, z) {
  if (!X) return null;
  const s = X(x, y, z);
  const v = projected.set(s[0], s[1], s[2]).project(cam);
  if (v.z > 1) return null;
  return [((v.x + 1) / 2) * window.innerWidth, ((1 - v.y) / 2) * window.innerHeight];
}

// Made once, before any data loads: renderer, scene, camera, layers, grid, tracers, utility, cone.
function stage() {
  R = new THREE.WebGLRenderer({
    canvas: document.getElementById('gl'),
    antialias: perfNow().quality !== 'low',
    powerPreference: 'low-power',
  });
  R.setPixelRatio(pixelRatio());
  R.setClearColor(0x080b10, 1);
  scene = new THREE.Scene();
  cam = new THREE.PerspectiveCamera(40, 1, 10, 20000);
  projected = new THREE.Vector3();
  mat = shaderMat(U, POINT_VS, POINT_FS);
  L = { cloud: layer(0), hist: layer(1), path: layer(2), ev: layer(3), others: layer(5) };
  grid = new THREE.GridHelper(1800, 30, 0x16202b, 0x16202b);
  grid.position.y = -140;
  grid.material.transparent = true;
  grid.material.opacity = 0.45;
  scene.add(grid);
  tracerMat = shaderMat(U, TRACER_VS, TRACER_FS);
  tracers = new THREE.LineSegments(new THREE.BufferGeometry(), tracerMat);
  tracers.frustumCulled = false;
  scene.add(tracers);
  utilMat = shaderMat(U, UTIL_VS, UTIL_FS);
  util = new THREE.Points(new THREE.BufferGeometry(), utilMat);
  util.frustumCulled = false;
  scene.add(util);
  const half = (FOV / 2) * (Math.PI / 180);
  coneGeo = new THREE.CircleGeometry(1, 28, -half, 2 * half);
  coneGeo.rotateX(-Math.PI / 2);
  coneMat = shaderMat({ uA: { value: 0 } }, CONE_VS, CONE_FS, { side: THREE.DoubleSide });
  cone = new THREE.Mesh(coneGeo, coneMat);
  cone.frustumCulled = false;
  scene.add(cone);
  window.addEventListener('resize', resize);
  resize();
  applyShow();
  const hudEl = document.getElementById('hud2d');
  if (hudEl && typeof window.VLHud === 'function' && !(EMBED && !EMBED_HUD)) {
    overlay = window.VLHud(
      hudEl,
      EMBED ? { gizmo: false, timecode: false, survey: true } : { gizmo: 'br', timecode: true, survey: true },
    );
    overlayGL = overlayInFrame(hudEl);
  }
}

// ---- playback

function loadErr() {
  const pname = document.getElementById('pname');
  pname.textContent = t('w_load_err');
  pname.classList.add('pl-err');
}

async function start() {
  clock();
  setInterval(clock, 10000);
  // A pause shows in the menu, a power change in the machine and an Apply in the settings file the
  // moment they happen: each must hold, also when it comes while the first choice loads.
  // A new choice and a resume are also the moment to try a failed load again.
  if (APP) hear('wall:power', (p) => setBattery(p));
  if (WALLPAPER) {
    hear('wall:pause', (p) => {
      const was = paused;
      setPaused(p);
      if (was && !paused) retryNow();
    });
    hear('wall:set', (p) => {
      if (started) return onSet(p);
      earlySet = p;
      retryNow();
    });
  }
  D0 = await loadIndex();
  if (!D0) return;
  if (S.ui) {
    bindPicker();
    setUi(true);
  }
  let sid = S.sid;
  if (!sid && EMBED) {
    const d = Math.floor(Date.now() / 864e5);
    sid = D0.pros[d % Math.min(24, D0.pros.length)].sid;
  } else if (!sid) {
    sid = D0.pros[0].sid;
  }
  await choose(sid, S.map, !S.ui);
  if (S.ui) updateUrl();
  started = true;
  loop();
  listen();
  if (earlySet) onSet(earlySet);
}

// The index with at least one pro. Inside the program a failed index, or one without pros, is asked
// for again until it comes; on the web the page stops at the message (null).
async function loadIndex() {
  for (;;) {
    let doc = null;
    try {
      doc = await json('index.json');
    } catch (e) {
      doc = null;
    }
    if (doc && Array.isArray(doc.pros) && doc.pros.length) {
      failedTries = 0;
      return doc;
    }
    loadErr();
    if (!APP) return null;
    memo.delete('index.json');
    await new Promise((resolve) => retryLater(resolve));
  }
}

// The pro's maps, most rounds first; equal counts keep the order the keys arrive in.
function mapsOf(pro) {
  const counts = pro.maps || {};
  return Object.keys(counts)
    .map((m, i) => [m, i])
    .sort((a, b) => counts[b[0]] - counts[a[0]] || a[1] - b[1])
    .map((e) => e[0]);
}

// A later choice supersedes an earlier one: the cloud and the pro file are both loaded before
// either is shown, and whatever an earlier choice's loads bring back after that is dropped, so the
// map, the pro file and the rounds on screen always belong to one choice.
async function choose(sid, map, keepUrl) {
  const my = ++choice;
  cancelRetry();
  const pros = D0.pros;
  const pro = pros.find((p) => p.sid === sid) || pros[0];
  const maps = mapsOf(pro);
  const m = maps.includes(map) ? map : maps[0];
  S.sid = pro.sid;
  S.map = m;
  if (S.ui) syncPicker(pro, maps);
  const proFile = json('p/' + pro.sid + '/' + m + '.json');
  try {
    await Promise.all([json('cloud/' + m + '.json'), proFile]);
  } catch (e) {
    if (my === choice) {
      loadErr();
      retryLater(() => choose(pro.sid, m, keepUrl));
    }
    return;
  }
  if (my !== choice) return;
  failedTries = 0;
  await loadMap(m);
  D = await proFile;
  if (my !== choice) return;
  deck = [];
  histRounds = [];
  cur = null;
  loading = null;
  fill(L.hist, []);
  for (const k of ['path', 'ev', 'others']) fill(L[k], []);
  buildTracers(null, -1);
  buildUtil(null, -1);
  await nextRound();
  if (!keepUrl && my === choice) updateUrl();
}

// The cloud layer's positions per map, built once at their final size; the document's own point list,
// twice their size as numbers, is let go then.
const cloudPos = new Map();
async function loadMap(map) {
  const c = await json('cloud/' + map + '.json');
  setFrame(c.lo, c.hi);
  Dmap = { lo: c.lo, hi: c.hi };
  let pos = cloudPos.get(map);
  if (!pos) {
    const pts = c.pts || [];
    const out = new Floats(pts.length - (pts.length % 3));
    for (let i = 0; i + 2 < pts.length; i += 3) put(out, pts[i], pts[i + 1], pts[i + 2]);
    pos = out.view();
    cloudPos.set(map, pos);
    delete c.pts;
  }
  fill(L.cloud, pos);
}

// The scene with every player's decoded track as `raw`; null when it has none or a track is malformed
// (the round then plays without the layers that need a scene).
function withTracks(sc) {
  if (!sc) return null;
  try {
    for (const pl of sc.pl || []) if (!pl.raw) pl.raw = decode(pl.p);
    return sc;
  } catch (e) {
    return null;
  }
}

// A round whose data cannot be decoded is skipped: nothing changes, and the next drawn frame deals
// again from the deck.
async function nextRound() {
  if (!D || !D.rounds || !D.rounds.length || loading) return;
  const my = choice;
  const pf = D;
  const tok = {};
  loading = tok;
  try {
    if (!deck.length) deck = shuffle(pf.rounds.length);
    const r = pf.rounds[deck.pop()];
    const need = needScene();
    let sc = null;
    if (need) {
      sc = await scene_(r);
      if (my !== choice) return;
      sc = withTracks(sc);
    }
    if (deck.length && need) scene_(pf.rounds[deck[deck.length - 1]]);
    const raw = decode(r.p);
    const yaw = bytes(r.y);
    const n = Math.floor(raw.length / 3);
    if (cur) {
      histRounds.push(cur.raw);
      if (histRounds.length > HISTORY) histRounds.shift();
      fill(L.hist, histPoints(histRounds));
    }
    const path = smooth(raw, r.i0);
    fill(L.path, path.pos, path.ti);
    const ev = eventPoints(r, raw, n);
    fill(L.ev, ev.pos, ev.ti, ev.kind);
    const [g0, g1] = clockRange(r, n, sc, S.view);
    cur = { r, raw, n, yaw, sc, g0, g1 };
    head = g0;
    holdUntil = 0;
    buildRoundLayers();
    plate(r, false);
  } catch (e) {
    // Malformed round data: skipped.
  } finally {
    if (loading === tok) loading = null;
  }
}

async function relayer() {
  const c = cur;
  if (!c) return;
  if (needScene() && !c.sc) {
    const sc = withTracks(await scene_(c.r));
    if (cur !== c) return;
    c.sc = sc;
  }
  const [g0, g1] = clockRange(c.r, c.n, c.sc, S.view);
  c.g0 = g0;
  c.g1 = g1;
  if (!(c.sc && S.view === 'all')) head = Math.min(head, g1);
  buildRoundLayers();
}

// Steps 4 to 7 of a frame: the frame cap, the play head, the hold and the uniforms. Returns the
// time step when the frame is drawn, else null.
function tick(now) {
  if (!frameDue(now, lastDraw, perfNow().fps)) return null;
  lastDraw = now;
  const dt = Math.min(0.1, now - last);
  last = now;
  if (cur) {
    if (head < cur.g1) {
      head = Math.min(cur.g1, head + dt * 2 * S.speed);
      if (head >= cur.g1) {
        holdUntil = now + HOLD;
        plate(cur.r, true);
      }
    } else if (now > holdUntil) {
      nextRound();
    }
    U.uFade.value = fade(now, head, cur.g1, holdUntil);
  } else if (D) {
    // The choice's first round could not be dealt (malformed data): try the next one.
    nextRound();
  }
  U.uHead.value = cur ? (reduce ? cur.g1 + 1 : head) : 0;
  U.uTime.value = now;
  return dt;
}

function frame() {
  if (paused || covered) {
    running = false;
    return;
  }
  requestAnimationFrame(frame);
  const now = now_();
  const dt = tick(now);
  if (dt === null) return;
  aimCone(now);
  orbit(dt, now);
  R.render(scene, cam);
  drawHud();
}

function loop() {
  if (!started || running || paused || covered) return;
  running = true;
  last = now_();
  requestAnimationFrame(frame);
}

function setPaused(v) {
  paused = !!v;
  loop();
}

function setBattery(v) {
  onBattery = !!v;
  applyPerf();
}

// Uncovered, the loop starts again where it stood, as on resuming.
function setCovered(v) {
  covered = !!v;
  loop();
}

// "wall:set": the payload's settings, in this order, then a fresh choice even for the same pro and map.
function onSet(p) {
  p = p && typeof p === 'object' ? p : {};
  if (p.speed) S.speed = p.speed;
  if (p.view) S.view = p.view === 'all' ? 'all' : 'solo';
  for (const k of ['fire', 'util', 'hud']) if (typeof p[k] === 'boolean') S[k] = p[k];
  if (Array.isArray(p.x)) S.hide = new Set(p.x.filter((k) => EL.includes(k)));
  if (p.q && typeof p.q === 'object') {
    for (const k of ['fps', 'quality', 'battery', 'full']) if (hasKey(p.q, k)) S.perf[k] = p.q[k];
  }
  applyShow();
  applyPerf();
  choose(p.sid, p.map, true);
}

function listen() {
  if (EMBED) {
    window.addEventListener('message', (e) => {
      if (e.origin !== location.origin) return;
      const w = e.data && typeof e.data === 'object' ? e.data.wall : undefined;
      if (w === 'pause') setPaused(true);
      else if (w === 'play') setPaused(false);
    });
  }
  if (!APP) return;
  hear('shell:covered', (p) => setCovered(p));
}

// One of the program's events.
function hear(name, fn) {
  Promise.resolve(window.__SHELL__.event.listen(name, fn)).catch(ignore);
}

// ---- the overlay's feed

// The pro as the overlay's focus at the play head, or null (before his first sample, and from his
// last sample on when he died).
function focusAt(c, hd) {
  const r = c.r;
  const n = c.n;
  const lh = hd - r.i0;
  if (!(n > 0 && lh >= 0 && (lh < n - 1 || r.d < 0))) return null;
  const a = spline(c.raw, lh);
  const b = spline(c.raw, lh - 0.25);
  let view = null;
  if (c.yaw && c.yaw.length) {
    const h = Math.min(n - 1, lh);
    const j = Math.floor(h);
    const k = Math.min(n - 1, j + 1);
    const yb = (i) => c.yaw[Math.min(i, c.yaw.length - 1)];
    const y0 = (yb(j) * 360) / 256;
    const y1 = (yb(k) * 360) / 256;
    view = y0 + ((((y1 - y0 + 540) % 360) - 180) * (h - j));
  }
  return {
    name: D ? D.name : '',
    side: r.side,
    xyz: a,
    p: project(a[0], a[1], a[2]),
    vel: Math.hypot(a[0] - b[0], a[1] - b[1]) * 8,
    dir: view !== null ? view : (Math.atan2(a[1] - b[1], a[0] - b[0]) * 180) / Math.PI,
    dirLabel: view !== null ? 'VIEW' : 'HDG',
    life: Math.max(0, lh / 2),
    g: hd,
  };
}

function avoidRects() {
  const out = [];
  for (const id of ['clock', 'plate', 'picker']) {
    const el = document.getElementById(id);
    if (!el || el.hidden || !el.getClientRects().length) continue;
    const b = el.getBoundingClientRect();
    out.push({ left: b.left - 12, right: b.right + 12, top: b.top - 12, bottom: b.bottom + 12 });
  }
  if (SAFE > 0) out.push({ left: 0, right: SAFE * window.innerWidth, top: 0, bottom: window.innerHeight });
  return out;
}

function drawHud() {
  if (!overlay) return;
  if (!S.hud || !cur || !X || !Dmap) {
    overlay.frame(null);
  } else {
    feedHud();
  }
  if (overlayGL) overlayGL.compose(overlay.drawn());
}

function feedHud() {
  const p = cam.position;
  const hz = Math.hypot(p.x, p.z);
  overlay.frame({
    project,
    focus: focusAt(cur, head),
    g: head,
    end: cur.g1,
    lo: Dmap.lo,
    hi: Dmap.hi,
    avoid: avoidRects(),
    cam: {
      az: (Math.atan2(-p.z, p.x) * 180) / Math.PI,
      el: (Math.atan2(p.y + 40, hz) * 180) / Math.PI,
      dist: Math.hypot(hz, p.y + 40) / SC,
    },
  });
}

// ---- the overlay in the replay's frame

// A window-sized 2D canvas laid over the WebGL canvas costs the web view a window-sized layer to copy
// and blend on every frame, however little is drawn on it. So while both canvases have the same pixel
// size, the overlay canvas is kept out of sight and the rectangles its frame drew are copied into the
// replay's frame after the 3D render, one texel to one pixel, blended over as the layer would be. At any
// other size, or without vertex array objects, the canvas is shown as a layer of its own.
const OVERLAY_VS = `
attribute vec2 p;
uniform vec2 size;
void main() { gl_Position = vec4(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0); }`;
const OVERLAY_FS = `
precision highp float;
uniform sampler2D map;
uniform vec2 size;
void main() { gl_FragColor = texture2D(map, vec2(gl_FragCoord.x, size.y - gl_FragCoord.y) / size); }`;

// The compositor for the overlay canvas `el`, or null when this WebGL cannot host it.
function overlayInFrame(el) {
  const gl = R.getContext();
  const ext = gl.createVertexArray ? null : gl.getExtension('OES_vertex_array_object');
  if (!gl.createVertexArray && !ext) return null;
  const makeVao = () => (ext ? ext.createVertexArrayOES() : gl.createVertexArray());
  const bindVao = (o) => (ext ? ext.bindVertexArrayOES(o) : gl.bindVertexArray(o));
  const shader = (type, src) => {
    const sh = gl.createShader(type);
    gl.shaderSource(sh, src);
    gl.compileShader(sh);
    return sh;
  };
  const prog = gl.createProgram();
  gl.attachShader(prog, shader(gl.VERTEX_SHADER, OVERLAY_VS));
  gl.attachShader(prog, shader(gl.FRAGMENT_SHADER, OVERLAY_FS));
  gl.bindAttribLocation(prog, 0, 'p');
  gl.linkProgram(prog);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) return null;
  const uSize = gl.getUniformLocation(prog, 'size');
  const uMap = gl.getUniformLocation(prog, 'map');
  const ctx = el.getContext('2d');
  const vao = makeVao();
  const buf = gl.createBuffer();
  const tex = gl.createTexture();
  bindVao(vao);
  gl.bindBuffer(gl.ARRAY_BUFFER, buf);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  bindVao(null);
  let texW = 0;
  let texH = 0;
  let inFrame = false;
  let verts = new Float32Array(0);

  // Keeps the canvas out of sight while it is copied into the frame, else shows it as its own layer;
  // the style is written on a change only.
  function copyInto(on) {
    if (inFrame === on) return;
    inFrame = on;
    el.style.visibility = on ? 'hidden' : '';
  }

  // Copies what the overlay's last frame drew into the replay's frame.
  function compose(rects) {
    const w = el.width;
    const h = el.height;
    if (w !== R.domElement.width || h !== R.domElement.height || gl.isContextLost()) {
      copyInto(false);
      return;
    }
    copyInto(true);
    if (!rects.length) return;
    R.resetState();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    if (w !== texW || h !== texH) {
      texW = w;
      texH = h;
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    }
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    if (verts.length < rects.length * 12) verts = new Float32Array(rects.length * 12);
    rects.forEach(([x, y, rw, rh], i) => {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, x, y, gl.RGBA, gl.UNSIGNED_BYTE, ctx.getImageData(x, y, rw, rh));
      verts.set([x, y, x + rw, y, x, y + rh, x, y + rh, x + rw, y, x + rw, y + rh], i * 12);
    });
    gl.viewport(0, 0, w, h);
    gl.enable(gl.BLEND);
    gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    gl.useProgram(prog);
    gl.uniform2f(uSize, w, h);
    gl.uniform1i(uMap, 0);
    bindVao(vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.bufferData(gl.ARRAY_BUFFER, verts.subarray(0, rects.length * 12), gl.STREAM_DRAW);
    gl.drawArrays(gl.TRIANGLES, 0, rects.length * 6);
    bindVao(null);
    R.resetState();
  }

  return { compose };
}

// The stage is made and the replay starts when the script runs (deferred scripts run once the
// document is parsed); a WebGL failure stops here, before any data loads.
function boot() {
  stage();
  start();
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();

// ==== end of playback, scene, layers, shots, grenades, view cone, overlay ====

// ==== picker ====

// The pro list for a search text: name or team contains it, case ignored, first 200 in index order.
function renderPros(filter) {
  const q = String(filter ?? '').trim().toLowerCase();
  const kept = [];
  for (const p of D0.pros) {
    if (kept.length === 200) break;
    const name = String(p.name ?? '').toLowerCase();
    const team = String(p.team ?? '').toLowerCase();
    if (!q || name.includes(q) || team.includes(q)) kept.push(p);
  }
  const total = (p) => Object.values(p.maps || {}).reduce((a, n) => a + (Number(n) || 0), 0);
  document.getElementById('pros').innerHTML = kept.length
    ? kept
        .map(
          (p) =>
            `<li role="option" tabindex="0" data-sid="${esc(p.sid)}" aria-selected="${p.sid === S.sid}">` +
            `<b>${esc(p.name)}</b><small>${esc(p.team)} \u00b7 ${t('w_rounds', { n: total(p) })}</small></li>`,
        )
        .join('')
    : `<li role="option" aria-disabled="true"><small>${t('w_no_match')}</small></li>`;
}

// The chosen pro's maps in the select and his item marked in the list.
function syncPicker(pro, maps) {
  if (!S.ui) return;
  const sel = document.getElementById('map');
  sel.innerHTML = maps
    .map((m) => `<option value="${esc(m)}">${esc(mapName(m))} \u00b7 ${t('w_rounds', { n: esc(pro.maps[m]) })}</option>`)
    .join('');
  sel.value = S.map;
  for (const li of document.querySelectorAll('#pros li[data-sid]')) {
    li.setAttribute('aria-selected', String(li.dataset.sid === pro.sid));
  }
}

function setUi(on) {
  document.getElementById('picker').hidden = !on;
  document.getElementById('pkShow').hidden = !!on || !S.ui;
  document.body.classList.toggle('picking', !!on);
}

// The page's own address for the current choice; ids pass through encodeURIComponent, which
// leaves the service's plain ids as they are.
function address() {
  let a = `/${LANG}/wall?p=${encodeURIComponent(S.sid ?? '')}&m=${encodeURIComponent(S.map ?? '')}&s=${S.speed}`;
  a += `&v=${S.view}&f=${S.fire ? 1 : 0}&u=${S.util ? 1 : 0}`;
  if (!S.hud) a += '&h=0';
  if (S.hide.size) a += '&x=' + [...S.hide].join(',');
  return a;
}

function wallUrl() {
  return location.origin + address() + '&ui=0';
}

function updateUrl() {
  if (S.ui) {
    try {
      history.replaceState(history.state, '', address());
    } catch (e) {
      // A sandboxed frame refuses; the link below still follows the choice.
    }
  }
  const field = document.getElementById('url');
  if (field) field.value = wallUrl();
}

let copiedTimer = 0;
function copyLink() {
  const field = document.getElementById('url');
  const btn = document.getElementById('copy');
  const selectAndCopy = () => {
    field.select();
    try {
      if (typeof document.execCommand === 'function') document.execCommand('copy');
    } catch (e) {
      // The selected link is left for the user to copy.
    }
  };
  let written;
  try {
    written = Promise.resolve(navigator.clipboard.writeText(field.value));
  } catch (e) {
    written = Promise.reject(e);
  }
  return written.catch(selectAndCopy).then(() => {
    btn.textContent = t('w_copied');
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => (btn.textContent = t('w_copy')), 1600);
  });
}

function bindPicker() {
  const byId = (id) => document.getElementById(id);
  renderPros('');
  const q = byId('q');
  q.addEventListener('input', () => renderPros(q.value));
  const list = byId('pros');
  const pick = (target) => {
    const li = target && target.closest ? target.closest('li') : null;
    if (li && list.contains(li) && li.dataset.sid) choose(li.dataset.sid, S.map);
  };
  list.addEventListener('click', (e) => pick(e.target));
  list.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    pick(e.target);
  });
  const map = byId('map');
  map.addEventListener('change', () => choose(S.sid, map.value));
  const speed = byId('speed');
  speed.value = String(S.speed);
  speed.addEventListener('change', () => {
    S.speed = Number(speed.value);
    updateUrl();
  });
  for (const radio of document.querySelectorAll('input[name="view"]')) {
    radio.checked = radio.value === S.view;
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      S.view = radio.value;
      relayer();
      updateUrl();
    });
  }
  for (const [id, key] of [['optFire', 'fire'], ['optUtil', 'util']]) {
    const box = byId(id);
    box.checked = S[key];
    box.addEventListener('change', () => {
      S[key] = box.checked;
      relayer();
      updateUrl();
    });
  }
  const hud = byId('optHud');
  if (hud) {
    hud.checked = S.hud;
    hud.addEventListener('change', () => {
      S.hud = hud.checked;
      updateUrl();
    });
  }
  for (const box of document.querySelectorAll('input[data-el]')) {
    const name = box.dataset.el;
    box.checked = !S.hide.has(name);
    box.addEventListener('change', () => {
      if (box.checked) S.hide.delete(name);
      else S.hide.add(name);
      applyShow();
      updateUrl();
    });
  }
  const copy = byId('copy');
  if (copy) copy.addEventListener('click', copyLink);
  byId('pkHide').addEventListener('click', () => setUi(false));
  byId('pkShow').addEventListener('click', () => setUi(true));
  if (APP) bindApp();
}

function errorText(e) {
  if (typeof e === 'string') return e;
  return e && e.message ? e.message : String(e);
}

async function applyWallpaper() {
  const btn = document.getElementById('apply');
  if (btn.disabled) return;
  btn.disabled = true;
  const msg = document.getElementById('applyMsg');
  const auto = document.getElementById('optAuto');
  try {
    await invoke('apply_wallpaper', {
      sid: S.sid,
      map: S.map,
      speed: S.speed,
      view: S.view,
      fire: S.fire,
      util: S.util,
      hud: S.hud,
      hide: [...S.hide],
      perf: { fps: S.perf.fps, quality: S.perf.quality, battery: S.perf.battery, full: S.perf.full },
      autostart: !!(auto && auto.checked),
    });
    msg.textContent = t('w_applied', { name: D ? D.name : '', map: mapName(S.map) });
  } catch (e) {
    msg.textContent = t('w_apply_err') + ' ' + errorText(e);
  }
  btn.disabled = false;
}

// Inside the program a site link opens the product's site in the browser; the window stays.
function openSiteLink(e) {
  const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
  if (!a) return;
  const path = a.getAttribute('href');
  if (!path.startsWith('/')) return;
  e.preventDefault();
  invoke('open_site', { path }).catch(() => {});
}

function bindApp() {
  const byId = (id) => document.getElementById(id);
  byId('pkUse').hidden = true;
  byId('pkApp').hidden = false;
  const auto = byId('optAuto');
  if (auto) auto.checked = !!INIT.auto;
  const perf = byId('pkPerf');
  if (perf) {
    perf.hidden = false;
    const fps = byId('fps');
    const quality = byId('quality');
    const battery = byId('battery');
    const full = byId('optFull');
    fps.value = String(S.perf.fps);
    quality.value = S.perf.quality;
    battery.value = S.perf.battery;
    full.checked = S.perf.full;
    fps.addEventListener('change', () => (S.perf.fps = Number(fps.value)));
    quality.addEventListener('change', () => {
      S.perf.quality = quality.value;
      applyPerf();
    });
    battery.addEventListener('change', () => {
      S.perf.battery = battery.value;
      applyPerf();
    });
    full.addEventListener('change', () => (S.perf.full = full.checked));
  }
  byId('apply').addEventListener('click', applyWallpaper);
  document.addEventListener('click', openSiteLink);
}

// ==== end of picker ====
