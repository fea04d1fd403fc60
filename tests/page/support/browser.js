'use strict';
// Debian's chromium through playwright-core, headless (WebGL through SwiftShader), a fresh
// profile per launch, and pages opened on the test server, optionally inside a stand-in shell.
//   const browser = await launch();
//   const page = await openPage(browser, srv, { path, init, bridge, viewport });
//     path     default '/en/wall.html'
//     init     the start object (window.CVL_INIT) set before the page's scripts
//     bridge   omitted: web mode; true or { applyError, holdApply, dataRoute }: window.__SHELL__ stands
//              in for the program: wall_data reads the test server's data service (or dataRoute,
//              such as '/program/data/', to tell its reads apart from the page's) and hands the
//              document over with sorted keys, as the program does; apply_wallpaper answers
//              null, or fails with applyError; with holdApply it waits for
//              window.__answerApply(errorText?); open_site answers null. Every call is kept in
//              window.__calls ({cmd, args}); window.__emit(name, payload) fires an event.
//     context  further options of the browser context (timezoneId, locale, ...)
//     prepare  async (page) => {...}: run before the page loads (permissions, extra init scripts)
//   page.errors collects uncaught page errors and console errors.
const { chromium } = require('playwright-core');

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
}

function installBridge(cfg) {
  const calls = [];
  const listeners = {};
  let next = 1;
  let answer = null;
  const sorted = (v) => {
    if (Array.isArray(v)) return v.map(sorted);
    if (v && typeof v === 'object') {
      const o = {};
      for (const k of Object.keys(v).sort()) o[k] = sorted(v[k]);
      return o;
    }
    return v;
  };
  window.__calls = calls;
  window.__emit = (name, payload) => (listeners[name] || []).forEach((cb) => cb(payload));
  window.__answerApply = (err) => answer && answer(err);
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
        if (cmd === 'wall_data') {
          return fetch((cfg.dataRoute || '/wall/data/') + args.path).then((r) => {
            if (!r.ok) return Promise.reject(`${args.path}: HTTP ${r.status}`);
            return r.json().then(sorted);
          });
        }
        if (cmd === 'apply_wallpaper') {
          if (cfg.holdApply) {
            return new Promise((resolve, reject) => {
              answer = (err) => (err ? reject(err) : resolve(null));
            });
          }
          return cfg.applyError ? Promise.reject(cfg.applyError) : Promise.resolve(null);
        }
        if (cmd === 'open_site') return Promise.resolve(null);
        return Promise.reject(`unknown command ${cmd}`);
      },
    },
    event: {
      listen(name, cb) {
        (listeners[name] = listeners[name] || []).push(cb);
        return Promise.resolve(next++);
      },
      unlisten() {
        return Promise.resolve();
      },
    },
  };
}

async function openPage(browser, srv, opts = {}) {
  const context = await browser.newContext({ viewport: opts.viewport || { width: 1280, height: 800 }, ...opts.context });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && page.errors.push(m.text()));
  if (opts.init !== undefined) {
    await page.addInitScript((init) => {
      window.CVL_INIT = init;
    }, opts.init);
  }
  if (opts.bridge) await page.addInitScript(installBridge, opts.bridge === true ? {} : opts.bridge);
  if (opts.prepare) await opts.prepare(page);
  await page.goto(srv.url + (opts.path || '/en/wall.html'));
  return page;
}

module.exports = { launch, openPage };
