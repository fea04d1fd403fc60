'use strict';
// A static server for browser tests: dist/ as the site, three.js and the two fonts staged from
// node_modules as the program stages them, and the data service under "/wall/data/".
//   const srv = await startServer({ data, dataDir });
//   data: Map of data path -> document (default: the fixture); dataDir: a folder of data files
//   instead (the sample data generator's output); dist: another page folder (default dist/). The same data
//   is also served under "/program/data/", for a stand-in program whose reads are told apart from the
//   page's own. srv.fail.set(path, status) answers that path
//   with the status; srv.requests lists every request path (with query); srv.url; srv.close().
// A path is looked up as the program's file server does: as is, then + ".html", then + "/index.html".
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { DIST, ROOT } = require('./load.js');
const { sampleData } = require('./fixture.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};
const STAGED = {
  '/vendor/three.min.js': path.join(ROOT, 'node_modules/three/build/three.min.js'),
};
const FONTS = path.join(ROOT, 'node_modules/@fontsource/big-shoulders-display/files');

function fileFor(urlPath, dist) {
  if (STAGED[urlPath]) return STAGED[urlPath];
  const font = urlPath.match(/^\/fonts\/(big-shoulders-display-latin-(?:800|900)-normal\.woff2)$/);
  if (font) return path.join(FONTS, font[1]);
  for (const p of [urlPath, urlPath + '.html', urlPath.replace(/\/?$/, '/index.html')]) {
    const f = path.join(dist, path.normalize(p));
    if (f.startsWith(dist + path.sep) && fs.existsSync(f) && fs.statSync(f).isFile()) return f;
  }
  return null;
}

function startServer(opts = {}) {
  const data = opts.data || sampleData();
  const fail = new Map();
  const requests = [];
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://localhost');
    requests.push(u.pathname + u.search);
    const send = (status, type, body) => {
      res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
      res.end(body);
    };
    const route = ['/wall/data/', '/program/data/'].find((r) => u.pathname.startsWith(r));
    if (route) {
      const p = decodeURIComponent(u.pathname.slice(route.length));
      if (fail.has(p)) return send(fail.get(p), 'text/plain', 'failed');
      if (opts.dataDir) {
        const f = path.join(opts.dataDir, path.normalize(p));
        if (f.startsWith(opts.dataDir) && fs.existsSync(f)) return send(200, TYPES['.json'], fs.readFileSync(f));
      } else if (data.has(p)) {
        return send(200, TYPES['.json'], JSON.stringify(data.get(p)));
      }
      return send(404, 'text/plain', 'not found');
    }
    const f = fileFor(u.pathname, opts.dist || DIST);
    if (!f) return send(404, 'text/plain', 'not found');
    send(200, TYPES[path.extname(f)] || 'application/octet-stream', fs.readFileSync(f));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({ url, data, fail, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { startServer };
