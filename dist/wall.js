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

// One promise per data path for the page's life: loads share a request, a failure stays failed.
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
  return p;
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

// A position track: signed 16-bit little-endian x, y, z per sample, kept packed.
function decode(text) {
  const b = unbase64(text || '');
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
    const v = values ? values[name] : undefined;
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

// Local time (24-hour) and date in the page's language.
function clock() {
  const now = new Date();
  const lang = window.LANG || undefined;
  document.getElementById('hm').textContent = now.toLocaleTimeString(lang, {
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
  document.getElementById('dt').textContent = now.toLocaleDateString(lang, {
    month: 'short',
    day: 'numeric',
    weekday: 'short',
  });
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
  document.getElementById('pname').textContent = D.name ?? '';
  document.getElementById('pline').innerHTML = parts.join('');
}

// ==== end of settings, data loading, texts, plate and clock ====

// ==== playback, scene, layers, shots, grenades, view cone, overlay ====

// ==== end of playback, scene, layers, shots, grenades, view cone, overlay ====

// ==== picker ====

// ==== end of picker ====
