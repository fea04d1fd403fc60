'use strict';
// The peer for the wallpaper benchmarks: Debian's chromium showing the program's own page in a window
// over the whole X display, with the same start object and the data through a stand-in for the program.
//   node bench/peer.js DATA_DIR INIT_JSON
// Runs on $DISPLAY with software rendering (no GPU, as the program has none there); prints the browser's
// process id once the page has drawn its first round, then stays until its standard input closes.
const { chromium } = require('playwright-core');
const { startServer } = require('../tests/page/support/server.js');

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--kiosk',
  '--window-position=0,0',
];

// window.__SHELL__ as the program provides it, for the one command the wallpaper calls: the data
// files from the server's data service, keys sorted as the program hands them over.
function bridge() {
  const sorted = (v) => {
    if (Array.isArray(v)) return v.map(sorted);
    if (v && typeof v === 'object') {
      const o = {};
      for (const k of Object.keys(v).sort()) o[k] = sorted(v[k]);
      return o;
    }
    return v;
  };
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        if (cmd !== 'wall_data') return Promise.reject(`unknown command ${cmd}`);
        return fetch('/wall/data/' + args.path).then((r) =>
          r.ok ? r.json().then(sorted) : Promise.reject(`${args.path}: HTTP ${r.status}`),
        );
      },
    },
    event: { listen: () => Promise.resolve(1) },
  };
}

(async () => {
  const [dataDir, initJson] = process.argv.slice(2);
  const srv = await startServer({ dataDir });
  const [w, h] = (process.env.PEER_SIZE || '1920x1080').split('x').map(Number);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    args: [...FLAGS, `--window-size=${w},${h}`],
    // As users run it: a hidden or covered page is throttled (the driver turns that off by default).
    ignoreDefaultArgs: [
      '--disable-backgrounding-occluded-windows',
      '--disable-renderer-backgrounding',
      '--disable-background-timer-throttling',
    ],
  });
  const context = await browser.newContext({ viewport: null });
  const page = await context.newPage();
  await page.addInitScript((init) => {
    window.CVL_INIT = init;
  }, JSON.parse(initJson));
  await page.addInitScript(bridge);
  await page.goto(srv.url + '/en/wall.html');
  await page.waitForFunction(() => typeof cur !== 'undefined' && cur !== null, null, { timeout: 120000 });
  const pid = browser.process ? browser.process().pid : 0;
  console.log(`ready ${pid}`);
  process.stdin.resume();
  process.stdin.on('end', async () => {
    await browser.close();
    await srv.close();
    process.exit(0);
  });
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
