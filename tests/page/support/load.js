'use strict';
// loadPage(opts) runs the page's classic scripts from dist/ in a fresh node `vm` context and returns
// that context, which is the page's `window`.
//   opts.scripts  files to run in order, relative to dist/ (default ['wall.js']); 'vendor/three.min.js'
//                 comes from node_modules; an absolute path is run as is
//   opts.url      the page's address (default 'https://veldrake.test/en/wall.html'); sets location
//   opts.lang     'en' | 'zh-cn' | 'zh-tw' | null: runs that page's inline script first, so window.T and
//                 window.LANG are the real ones (default: the url's folder, else 'en'; null skips it)
//   opts.init     the start object, assigned to window.CVL_INIT before any script (omitted: none)
//   opts.shell    the shell bridge object, assigned to window.__SHELL__ (omitted: web mode)
//   opts.fetch    window.fetch (default: every call rejects)
//   opts.globals  further window properties (THREE, timers, requestAnimationFrame, ...)
// Top-level functions and `var`s are properties of the returned window; `let`/`const` bindings
// (S, APP, paused, ...) are read with read(win, 'S'). DOMContentLoaded is never fired by the shim:
// win.document.fire('DOMContentLoaded') does it when a test wants the page to start.
// document.getElementById hands out one plain element record per id (textContent, innerHTML,
// value, hidden, classList, attributes, listeners), made on first use; win.document.elements holds them.
// Values made in the page belong to another realm: compare them with plain(value), not directly.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '../../..');
const DIST = path.join(ROOT, 'dist');
const THREE_JS = path.join(ROOT, 'node_modules/three/build/three.min.js');

function classList() {
  const set = new Set();
  return {
    add: (...c) => c.forEach((x) => set.add(x)),
    remove: (...c) => c.forEach((x) => set.delete(x)),
    toggle(c, on) {
      const want = on === undefined ? !set.has(c) : !!on;
      if (want) set.add(c);
      else set.delete(c);
      return want;
    },
    contains: (c) => set.has(c),
    get value() {
      return [...set].join(' ');
    },
  };
}

function element(id) {
  const listeners = {};
  const attrs = {};
  return {
    id,
    textContent: '',
    innerHTML: '',
    value: '',
    hidden: false,
    disabled: false,
    checked: false,
    style: {},
    dataset: {},
    classList: classList(),
    listeners,
    attributes: attrs,
    setAttribute: (k, v) => (attrs[k] = String(v)),
    getAttribute: (k) => (k in attrs ? attrs[k] : null),
    removeAttribute: (k) => delete attrs[k],
    hasAttribute: (k) => k in attrs,
    addEventListener: (type, fn) => (listeners[type] = listeners[type] || []).push(fn),
    removeEventListener() {},
    querySelector: () => null,
    querySelectorAll: () => [],
    getBoundingClientRect: () => ({ left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }),
  };
}

function makeDocument() {
  const elements = {};
  const listeners = {};
  return {
    readyState: 'loading',
    elements,
    listeners,
    documentElement: element('html'),
    body: element('body'),
    getElementById: (id) => (elements[id] = elements[id] || element(id)),
    querySelector: () => null,
    querySelectorAll: () => [],
    createElement: (tag) => element(tag),
    addEventListener: (type, fn) => (listeners[type] = listeners[type] || []).push(fn),
    removeEventListener() {},
    fire(type) {
      if (type === 'DOMContentLoaded') this.readyState = 'interactive';
      for (const fn of listeners[type] || []) fn({ type });
    },
  };
}

function inlineScript(lang) {
  const html = fs.readFileSync(path.join(DIST, lang, 'wall.html'), 'utf8');
  const m = html.match(/<script>([\s\S]*?)<\/script>/);
  if (!m) throw new Error(`${lang}/wall.html has no inline script`);
  return m[1];
}

function loadPage(opts = {}) {
  const url = new URL(opts.url || 'https://veldrake.test/en/wall.html');
  const folder = url.pathname.split('/')[1];
  const lang =
    opts.lang !== undefined ? opts.lang : ['en', 'zh-cn', 'zh-tw'].includes(folder) ? folder : 'en';
  const replaced = [];
  const win = {
    console,
    URL,
    URLSearchParams,
    TextDecoder,
    TextEncoder,
    atob,
    btoa,
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    queueMicrotask,
    performance,
    requestAnimationFrame: () => 0,
    cancelAnimationFrame() {},
    devicePixelRatio: 1,
    innerWidth: 1280,
    innerHeight: 800,
    navigator: { language: 'en-US' },
    fetch: opts.fetch || ((u) => Promise.reject(new TypeError(`no network in tests: ${u}`))),
    location: {
      href: url.href,
      origin: url.origin,
      protocol: url.protocol,
      host: url.host,
      pathname: url.pathname,
      search: url.search,
      hash: url.hash,
    },
    history: { replaced, replaceState: (s, t, u) => replaced.push(String(u)) },
    document: makeDocument(),
    addEventListener() {},
    removeEventListener() {},
  };
  win.window = win;
  win.self = win;
  if (opts.init !== undefined) win.CVL_INIT = opts.init;
  if (opts.shell !== undefined) win.__SHELL__ = opts.shell;
  Object.assign(win, opts.globals || {});
  vm.createContext(win);
  if (lang) vm.runInContext(inlineScript(lang), win, { filename: `${lang}/wall.html` });
  for (const s of opts.scripts || ['wall.js']) {
    const file = path.isAbsolute(s) ? s : s === 'vendor/three.min.js' ? THREE_JS : path.join(DIST, s);
    vm.runInContext(fs.readFileSync(file, 'utf8'), win, { filename: file });
  }
  return win;
}

// The value of an expression in the page, e.g. read(win, 'S') or read(win, 'perfNow()').
function read(win, expr) {
  return vm.runInContext(expr, win);
}

// A value from the page as plain node data (its own realm), for deepStrictEqual.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

module.exports = { loadPage, read, plain, DIST, ROOT };
