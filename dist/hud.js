// VELDRAKE analysis overlay: a 2D layer over the replay, read off the replay at the current moment.
// Classic script, loaded before wall.js; sets window.VLHud.
'use strict';

(function () {
  const MONO = 'ui-monospace, "SF Mono", SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace';
  const C = {
    label: 'rgba(135,148,168,.85)',
    num: 'rgba(231,236,243,.95)',
    dim: 'rgba(135,148,168,.45)',
    lead: 'rgba(150,170,200,.38)',
    halo: 'rgba(8,11,16,.95)',
    bar: 'rgba(150,170,200,.18)',
    T: '#e9a23b',
    CT: '#6f9df5',
    X: '#e9a23b',
    Y: '#6f9df5',
    Z: '#e7ecf3',
  };
  const reduce = !!(typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);

  // ---- number formats

  // Whole part of max(0, v), zero-padded to k digits.
  function pad(v, k) {
    return String(Math.floor(Math.max(0, v))).padStart(k, '0');
  }
  // Signed coordinate: +0123.4, -1203.4.
  function f1(v) {
    return (v < 0 ? '-' : '+') + Math.abs(v).toFixed(1).padStart(6, '0');
  }
  // Round clock mm:ss.cc from 0.5 s samples, counted in whole hundredths so that a time a hair under a
  // second never reads .100; the small nudge keeps 0.29 s from reading .28.
  function tc(g) {
    const cs = Math.floor(Math.max(0, g / 2) * 100 + 1e-6);
    return pad(cs / 6000, 2) + ':' + pad((cs / 100) % 60, 2) + '.' + pad(cs % 100, 2);
  }
  // The demo tick at 64 ticks per second.
  function tick(g) {
    return pad(g * 32, 5);
  }
  const norm = (deg) => ((deg % 360) + 360) % 360;
  // Azimuth as 045.0°.
  function az(deg) {
    return norm(deg).toFixed(1).padStart(5, '0') + '\u00b0';
  }
  // Direction as a whole number of degrees, 000° to 359°.
  function dir3(deg) {
    return String(Math.round(norm(deg)) % 360).padStart(3, '0') + '\u00b0';
  }
  function vel3(v) {
    return String(Math.round(v)).padStart(3, ' ') + ' u/s';
  }

  // ---- texts with their halo

  // A blurred shadow drawn on the window-sized canvas costs more than the rest of a frame in a software
  // renderer. So each text is drawn once with its halo into a small canvas of its own, exactly as it would
  // land on the overlay (same font, alignment, alpha and fraction of a pixel), and copied from there, whole
  // pixel to whole pixel, for as long as it is shown. Over is associative: the copy gives the overlay the
  // pixels that drawing the text in place gives.
  const HALO_ROOM = 8; // device pixels around a text: blur 4 spreads about 6
  const SPRITES = 256; // the most recent texts kept, oldest dropped first

  // Draws `s` at (x, y) in CSS pixels with the context's font, alignment, baseline and alpha; `cache` is
  // the caller's Map of sprites and `dpr` the canvas's device-pixel ratio (the context is scaled by it).
  // Returns the device-pixel rectangle [x, y, w, h] the text's pixels can reach.
  function haloText(ctx, cache, dpr, s, x, y, color) {
    const dx = x * dpr;
    const dy = y * dpr;
    const ix = Math.floor(dx);
    const iy = Math.floor(dy);
    const fx = dx - ix;
    const fy = dy - iy;
    const alpha = ctx.globalAlpha;
    const key = [s, color, ctx.font, ctx.textAlign, ctx.textBaseline, alpha, fx, fy, dpr].join('\u0001');
    let sprite = cache.get(key);
    if (sprite) cache.delete(key);
    else sprite = haloSprite(ctx, s, color, fx, fy, dpr);
    cache.set(key, sprite);
    if (cache.size > SPRITES) cache.delete(cache.keys().next().value);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.drawImage(sprite.canvas, ix - sprite.ox, iy - sprite.oy);
    ctx.globalAlpha = alpha;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    return [ix - sprite.ox, iy - sprite.oy, sprite.canvas.width, sprite.canvas.height];
  }

  function haloSprite(ctx, s, color, fx, fy, dpr) {
    const m = ctx.measureText(s);
    const ox = HALO_ROOM + Math.ceil(Math.max(0, m.actualBoundingBoxLeft) * dpr);
    const oy = HALO_ROOM + Math.ceil(Math.max(0, m.actualBoundingBoxAscent) * dpr);
    const canvas = document.createElement('canvas');
    canvas.width = ox + Math.ceil(Math.max(0, m.actualBoundingBoxRight) * dpr) + HALO_ROOM + 1;
    canvas.height = oy + Math.ceil(Math.max(0, m.actualBoundingBoxDescent) * dpr) + HALO_ROOM + 1;
    const c = canvas.getContext('2d');
    c.setTransform(dpr, 0, 0, dpr, ox + fx, oy + fy);
    c.font = ctx.font;
    c.textAlign = ctx.textAlign;
    c.textBaseline = ctx.textBaseline;
    c.globalAlpha = ctx.globalAlpha;
    c.fillStyle = color;
    c.shadowColor = C.halo;
    c.shadowBlur = 4;
    c.fillText(s, 0, 0);
    return { canvas, ox, oy };
  }

  // ---- where a frame drew

  // The canvas's pixels in square tiles. A frame marks the tiles its drawings can reach; `rects()` gives
  // them back as device-pixel rectangles [x, y, w, h], clipped to the canvas: each run of touched tiles
  // along a row of tiles, grown downwards while the rows below touch the same run. They are worked out
  // once per frame's marks: the replay copies them, and the next frame clears them.
  const INK_TILE = 64;

  function Ink() {
    let w = 0;
    let h = 0;
    let cols = 0;
    let rows = 0;
    let tiles = new Uint8Array(0);
    let found = null;
    return {
      reset(width, height) {
        found = null;
        if (width !== w || height !== h) {
          w = width;
          h = height;
          cols = Math.ceil(w / INK_TILE);
          rows = Math.ceil(h / INK_TILE);
          tiles = new Uint8Array(cols * rows);
        } else {
          tiles.fill(0);
        }
      },
      mark(x, y, mw, mh) {
        const c0 = Math.max(0, Math.floor(x / INK_TILE));
        const c1 = Math.min(cols - 1, Math.floor((x + mw) / INK_TILE));
        const r0 = Math.max(0, Math.floor(y / INK_TILE));
        const r1 = Math.min(rows - 1, Math.floor((y + mh) / INK_TILE));
        found = null;
        for (let r = r0; r <= r1; r++) tiles.fill(1, r * cols + c0, r * cols + c1 + 1);
      },
      rects() {
        if (found) return found;
        const out = (found = []);
        let above = new Map();
        for (let r = 0; r < rows; r++) {
          const here = new Map();
          for (let c = 0; c < cols; ) {
            if (!tiles[r * cols + c]) {
              c++;
              continue;
            }
            let e = c;
            while (e < cols && tiles[r * cols + e]) e++;
            const key = c * 65536 + e;
            const y1 = Math.min(h, (r + 1) * INK_TILE);
            let rect = above.get(key);
            if (rect) rect[3] = y1 - rect[1];
            else out.push((rect = [c * INK_TILE, r * INK_TILE, Math.min(w, e * INK_TILE) - c * INK_TILE, y1 - r * INK_TILE]));
            here.set(key, rect);
            c = e;
          }
          above = here;
        }
        return out;
      },
    };
  }

  // ---- tracker placement

  const REACH = [26, 70, 130];
  const DIAG = [
    [1, -1],
    [1, 1],
    [-1, -1],
    [-1, 1],
  ];
  const hits = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

  // The first leader reach and diagonal whose readout block stays 8 px inside the canvas and off
  // every avoid rectangle; null when none does.
  function place(px, py, r, bw, bh, W, H, avoid) {
    for (const reach of REACH) {
      for (const [dx, dy] of DIAG) {
        const ex = px + dx * (r + 0.6 * reach);
        const ey = py + dy * (r + reach);
        const bx = dx > 0 ? ex + 10 : ex - 10 - bw;
        const by = dy < 0 ? ey - bh + 4 : ey - 6;
        const box = { left: bx - 4, top: by - 12, right: bx - 4 + bw + 8, bottom: by - 12 + bh + 14 };
        if (box.left < 8 || box.top < 8 || box.right > W - 8 || box.bottom > H - 8) continue;
        if ((avoid || []).some((a) => hits(box, a))) continue;
        return { dx, dy, ex, ey, bx, by };
      }
    }
    return null;
  }

  function VLHud(canvas, options) {
    const opt = Object.assign({ gizmo: 'br', timecode: true, survey: true, bottomPad: 0 }, options || {});
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    let W = 0;
    let H = 0;
    let dpr = 1;
    let lastName = null;
    let lockAt = 0;
    const ink = Ink();
    // Marks a rectangle in CSS pixels, grown by `pad` on every side.
    const markCss = (x0, y0, x1, y1, pad) =>
      ink.mark((x0 - pad) * dpr, (y0 - pad) * dpr, (x1 - x0 + 2 * pad) * dpr, (y1 - y0 + 2 * pad) * dpr);

    function resize() {
      W = canvas.clientWidth;
      H = canvas.clientHeight;
      dpr = Math.min(2, window.devicePixelRatio || 1);
      canvas.width = Math.round(W * dpr);
      canvas.height = Math.round(H * dpr);
    }

    function clear() {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ink.reset(canvas.width, canvas.height);
    }

    const sprites = new Map();

    // Every text gets a dark halo so it reads over any part of the replay.
    function text(s, x, y, color, font, align) {
      ctx.font = font || '500 11px ' + MONO;
      ctx.textAlign = align || 'left';
      ink.mark(...haloText(ctx, sprites, dpr, String(s), x, y, color));
    }

    // Label and value pairs on one line, 12 px apart, starting at x or (right) ending there.
    function pairs(list, x, y, right) {
      ctx.font = '500 11px ' + MONO;
      const blank = ctx.measureText(' ').width;
      const ws = list.map(([l, v]) => [ctx.measureText(l).width, ctx.measureText(v).width]);
      const total = ws.reduce((s, [a, b]) => s + a + blank + b, 0) + 12 * (list.length - 1);
      let cx = right ? x - total : x;
      list.forEach(([l, v], i) => {
        text(l, cx, y, C.label);
        cx += ws[i][0] + blank;
        text(v, cx, y, C.num);
        cx += ws[i][1] + 12;
      });
    }

    // The text cut to fit `width` in the current font, ending in an ellipsis when it was cut.
    function fit(s, width) {
      if (ctx.measureText(s).width <= width) return s;
      let n = s.length;
      while (n > 0 && ctx.measureText(s.slice(0, n) + '\u2026').width > width) n--;
      return s.slice(0, n) + '\u2026';
    }

    function line(pts, color, width, alpha) {
      ctx.globalAlpha = alpha;
      ctx.strokeStyle = color;
      ctx.lineWidth = width;
      ctx.beginPath();
      pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.stroke();
      ctx.globalAlpha = 1;
      // A join reaches at most half the miter limit times the width past its corner; 1 px more for the
      // antialiased edge.
      const xs = pts.map((p) => p[0]);
      const ys = pts.map((p) => p[1]);
      markCss(Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys), (width * ctx.miterLimit) / 2 + 1);
    }

    const bottomY = () => H - Math.max(30, 0.06 * H) - (opt.bottomPad || 0);

    function survey(st) {
      const { lo, hi } = st;
      const corners = [
        [lo[0], lo[1]],
        [hi[0], lo[1]],
        [hi[0], hi[1]],
        [lo[0], hi[1]],
      ];
      for (const [x, y] of corners) {
        const p = st.project(x, y, lo[2]);
        if (!p || p[0] < 8 || p[1] < 8 || p[0] > W - 8 || p[1] > H - 8) continue;
        line([[p[0] - 6, p[1]], [p[0] + 6, p[1]]], C.dim, 1, 1);
        line([[p[0], p[1] - 6], [p[0], p[1] + 6]], C.dim, 1, 1);
        const label = Math.round(x) + ', ' + Math.round(y);
        const font = '500 10px ' + MONO;
        ctx.font = font;
        const w = ctx.measureText(label).width;
        if (p[0] + 8 + w > W - 8) text(label, p[0] - 8, p[1] - 6, C.dim, font, 'right');
        else text(label, p[0] + 8, p[1] - 6, C.dim, font);
      }
    }

    function gizmo(st) {
      const { lo, hi } = st;
      const c = [(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, lo[2]];
      const pc = st.project(c[0], c[1], c[2]);
      if (!pc) return;
      const gx = W - 70;
      const gy = opt.gizmo === 'tr' ? 96 : bottomY() - (opt.timecode ? 86 : 60);
      const axes = [
        ['X', [400, 0, 0]],
        ['Y', [0, 400, 0]],
        ['Z', [0, 0, 400]],
      ];
      for (const [name, d] of axes) {
        const p = st.project(c[0] + d[0], c[1] + d[1], c[2] + d[2]);
        if (!p) continue;
        const len = Math.hypot(p[0] - pc[0], p[1] - pc[1]);
        if (!len) continue;
        const ox = ((p[0] - pc[0]) / len) * 26;
        const oy = ((p[1] - pc[1]) / len) * 26;
        line([[gx, gy], [gx + ox, gy + oy]], C[name], 1.5, 0.85);
        ctx.globalAlpha = 0.85;
        text(name, gx + ox * 1.35, gy + oy * 1.35 + 4, C[name], 'bold 10px ' + MONO, 'center');
        ctx.globalAlpha = 1;
      }
      ctx.fillStyle = C.num;
      ctx.beginPath();
      ctx.arc(gx, gy, 1.8, 0, 2 * Math.PI);
      ctx.fill();
      markCss(gx, gy, gx, gy, 3);
      if (st.cam) {
        pairs(
          [
            ['AZ', az(st.cam.az)],
            ['EL', st.cam.el.toFixed(1) + '\u00b0'],
            ['R', Math.round(st.cam.dist) + 'u'],
          ],
          W - 18,
          gy + 50,
          true,
        );
      }
    }

    function timecode(st) {
      const y = bottomY();
      const x = W - 18;
      pairs(
        [
          ['T+', tc(st.g)],
          ['TICK', tick(st.g)],
          ['RATE', '64 Hz'],
        ],
        x,
        y,
        true,
      );
      const left = x - 220;
      const by = y + 10;
      const end = Math.max(1, st.end);
      ctx.fillStyle = C.bar;
      ctx.fillRect(left, by, 220, 2);
      ctx.fillStyle = C.num;
      ctx.fillRect(left, by, 220 * Math.min(1, Math.max(0, st.g / end)), 2);
      ctx.fillStyle = C.dim;
      for (let s = 0; s <= st.end / 2; s += 10) {
        ctx.fillRect(left + ((s * 2) / end) * 220, by - 3, 1, s % 30 === 0 ? 5 : 3);
      }
      markCss(left, by - 3, left + 221, by + 2, 1);
    }

    function tracker(f, avoid) {
      const [px, py] = f.p;
      const now = performance.now() / 1000;
      if (f.name !== lastName) {
        lastName = f.name;
        lockAt = now;
      }
      const intro = Math.min(1, (now - lockAt) / 0.35);
      const r = 15 + (reduce ? 0 : 2 * Math.sin(3.2 * now)) + 22 * (1 - intro);
      const k = 6;
      const sideColor = f.side === 'T' ? C.T : C.CT;
      for (const [sx, sy] of [
        [-1, -1],
        [1, -1],
        [1, 1],
        [-1, 1],
      ]) {
        line(
          [
            [px + sx * r, py + sy * (r - k)],
            [px + sx * r, py + sy * r],
            [px + sx * (r - k), py + sy * r],
          ],
          sideColor,
          1.5,
          0.9,
        );
      }
      const compact = W < 700;
      const bw = compact ? 170 : 236;
      const bh = compact ? 30 : 62;
      const at = place(px, py, r, bw, bh, W, H, avoid);
      if (!at) return false;
      const { dx, dy, ex, ey, bx, by } = at;
      line(
        [
          [px + dx * 0.72 * r, py + dy * 0.72 * r],
          [ex, ey],
          [ex + dx * 8, ey],
        ],
        C.lead,
        1,
        0.7,
      );
      ctx.globalAlpha = intro;
      const right = dx > 0;
      const x = right ? bx : bx + bw;
      const align = right ? 'left' : 'right';
      let y = by + 10;
      const nameFont = 'bold 12px ' + MONO;
      const sideFont = 'bold 11px ' + MONO;
      ctx.font = sideFont;
      const sw = ctx.measureText(f.side).width;
      ctx.font = nameFont;
      const name = fit(f.name, bw - sw - 8);
      const nw = ctx.measureText(name).width;
      if (right) {
        text(name, x, y, C.num, nameFont, 'left');
        text(f.side, x + nw + 8, y, sideColor, sideFont, 'left');
      } else {
        text(f.side, x, y, sideColor, sideFont, 'right');
        text(name, x - sw - 8, y, C.num, nameFont, 'right');
      }
      y += 16;
      const row = (list) => pairs(list, x, y, !right);
      row([
        ['X', f1(f.xyz[0])],
        ['Y', f1(f.xyz[1])],
        ['Z', f1(f.xyz[2])],
      ]);
      if (!compact) {
        y += 15;
        row([
          ['VEL', vel3(f.vel)],
          [f.dirLabel, dir3(f.dir)],
          ['LIFE', f.life.toFixed(1) + 's'],
        ]);
        y += 15;
        row([
          ['T+', tc(f.g)],
          ['TICK', tick(f.g)],
        ]);
      }
      ctx.globalAlpha = 1;
      return true;
    }

    function frame(st) {
      if (canvas.clientWidth !== W || canvas.clientHeight !== H) resize();
      // Only the last frame's tiles hold anything: clearing just those keeps the part of the canvas that
      // changes, and so what its layer has to take up again, as small as the drawing.
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      for (const [x, y, w, h] of ink.rects()) ctx.clearRect(x, y, w, h);
      ink.reset(canvas.width, canvas.height);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      if (!st) return { block: false };
      ctx.textBaseline = 'alphabetic';
      const roomy = W >= 700;
      const bounds = !!(st.lo && st.hi);
      if (opt.survey && bounds && roomy) survey(st);
      if (opt.gizmo !== false && bounds && roomy) gizmo(st);
      if (opt.timecode && st.end) timecode(st);
      if (!roomy && opt.phoneTracker === false) return { block: false };
      return { block: !!(st.focus && st.focus.p) && tracker(st.focus, st.avoid) };
    }

    resize();
    ink.reset(canvas.width, canvas.height);
    // `drawn()`: the device-pixel rectangles that hold everything the last frame drew.
    return { frame, resize, clear, drawn: () => ink.rects() };
  }

  // The number formats, the placement search, the halo texts and the drawn tiles, for the page's tests.
  Object.assign(VLHud, { pad, f1, tc, tick, az, dir3, vel3, place, haloText, Ink });
  window.VLHud = VLHud;
})();
