'use strict';
// Opens the page in Debian's chromium with what the shared browser helper does not set: the device
// pixel ratio, reduced motion, a count of animation frames asked for, and the heap's gc hook.
//   const browser = await launchStage();
//   const page = await openStage(browser, srv, { init, viewport, dpr, reduce, bridge, path, script });
//   script: one more init script (a function), run before the page's own scripts.
//   bridge (default true): window.__SHELL__ stands in for the program (wall_data reads the test
//   server's data service with sorted keys); window.__emit(name, payload) fires an event.
//   window.__rafs counts requestAnimationFrame calls; page.errors collects page errors.
const { chromium } = require('playwright-core');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--js-flags=--expose-gc',
  '--enable-precise-memory-info',
];

function launchStage() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
}

function bridge() {
  const listeners = {};
  const sorted = (v) => {
    if (Array.isArray(v)) return v.map(sorted);
    if (v && typeof v === 'object') {
      const o = {};
      for (const k of Object.keys(v).sort()) o[k] = sorted(v[k]);
      return o;
    }
    return v;
  };
  window.__data = [];
  window.__emit = (name, payload) => (listeners[name] || []).forEach((cb) => cb(payload));
  window.__listening = () => Object.keys(listeners).sort();
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        if (cmd !== 'wall_data') return Promise.reject(`unknown command ${cmd}`);
        window.__data.push(args.path);
        return fetch('/wall/data/' + args.path).then((r) =>
          r.ok ? r.json().then(sorted) : Promise.reject(`${args.path}: HTTP ${r.status}`),
        );
      },
    },
    event: {
      listen(name, cb) {
        (listeners[name] = listeners[name] || []).push(cb);
        return Promise.resolve(Object.keys(listeners).length);
      },
    },
  };
}

function countFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__rafs = 0;
  window.requestAnimationFrame = (fn) => {
    window.__rafs++;
    return raf(fn);
  };
}

async function openStage(browser, srv, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1280, height: 800 },
    deviceScaleFactor: opts.dpr || 1,
    reducedMotion: opts.reduce ? 'reduce' : 'no-preference',
  });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && page.errors.push(m.text()));
  await page.addInitScript(countFrames);
  if (opts.init !== undefined) {
    await page.addInitScript((init) => {
      window.CVL_INIT = init;
    }, opts.init);
  }
  if (opts.bridge !== false) await page.addInitScript(bridge);
  if (opts.script) await page.addInitScript(opts.script);
  await page.goto(srv.url + (opts.path || '/en/wall.html'));
  return page;
}

// Where screenshots go for a person to look at.
function shotDir() {
  const dir = process.env.VELDRAKE_SHOTS || path.join(os.tmpdir(), 'veldrake-render-shots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = { launchStage, openStage, shotDir };
