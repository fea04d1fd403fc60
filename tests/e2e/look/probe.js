// Measures the page as laid out in the program's web view and reports it through the `probe` command.
// Runs before the page's own scripts: it notes what the overlay draws on its canvas (each text with its
// box, each filled rectangle) since the overlay last cleared it. The overlay draws each text into a small
// canvas of its own and copies that: a text is noted where its copy lands. window.__PROBE.wait names the state to
// report: 'hud' (the plate is filled and the overlay drew its timecode), 'tracker' (that, and the
// overlay's tracker named the pro), 'plate' (the plate is filled) or 'error' (the load-error message is
// shown).
(function () {
  'use strict';
  const P = CanvasRenderingContext2D.prototype;
  const own = (ctx) => ctx.canvas && ctx.canvas.id === 'hud2d';
  let drawn = [];
  const isTracker = (d) => !d.rect && /^bold 1[12]px /.test(d.font);
  // The tracker's name as the last frame that drew it placed it, with the boxes that frame kept clear, as
  // they were then: some frames find no room for the block, and the plate changes between frames (a
  // round's result, the next round), so boxes measured later are not the ones it was placed against.
  let tracked = null;
  const clearRect = P.clearRect;
  const fillText = P.fillText;
  const fillRect = P.fillRect;
  P.clearRect = function (...args) {
    if (own(this)) drawn = [];
    return clearRect.apply(this, args);
  };
  let factory;
  Object.defineProperty(window, 'VLHud', {
    configurable: true,
    get: () => factory,
    set(make) {
      factory = (...args) => {
        const hud = make(...args);
        const frame = hud.frame;
        hud.frame = (st) => {
          const result = frame.call(hud, st);
          if (drawn.some(isTracker)) tracked = { name: union(drawn.filter(isTracker)), boxes: layoutBoxes() };
          return result;
        };
        return hud;
      };
    },
  });
  const drawImage = P.drawImage;
  // Each small canvas's text: its box about its origin, and where the origin lies in the small canvas.
  const copies = new WeakMap();
  const metrics = (ctx, text) => {
    const m = ctx.measureText(text);
    const size = parseFloat((/(\d+(?:\.\d+)?)px/.exec(ctx.font) || [0, 11])[1]);
    const w = m.width;
    const left = ctx.textAlign === 'right' ? -w : ctx.textAlign === 'center' ? -w / 2 : 0;
    const asc = m.actualBoundingBoxAscent ?? 0.8 * size;
    const desc = m.actualBoundingBoxDescent ?? 0.25 * size;
    return { text: String(text), font: ctx.font, left, right: left + w, asc, desc };
  };
  const note = (t, x, y) =>
    drawn.push({ text: t.text, y, font: t.font, left: x + t.left, right: x + t.right, top: y - t.asc, bottom: y + t.desc });
  // The width of each digit, and of Latin letters and the signs of its figures, in every font the overlay
  // draws its texts with, as its own contexts measure them: one width in a monospace face.
  const GLYPHS = [...'0123456789iWm.:+-'];
  const digits = {};
  P.fillText = function (text, x, y, ...rest) {
    if (own(this)) {
      note(metrics(this, text), x, y);
    } else if (this.canvas && !this.canvas.isConnected) {
      if (!digits[this.font]) digits[this.font] = GLYPHS.map((d) => this.measureText(d).width);
      const at = this.getTransform().transformPoint(new DOMPoint(x, y));
      copies.set(this.canvas, Object.assign(metrics(this, text), { x: at.x, y: at.y, scale: this.getTransform().a }));
    }
    return fillText.call(this, text, x, y, ...rest);
  };
  P.drawImage = function (image, ...args) {
    const t = copies.get(image);
    if (own(this) && t && args.length === 2) {
      const at = this.getTransform().transformPoint(new DOMPoint(args[0] + t.x, args[1] + t.y));
      note(t, at.x / t.scale, at.y / t.scale);
    }
    return drawImage.call(this, image, ...args);
  };
  P.fillRect = function (x, y, w, h) {
    if (own(this)) drawn.push({ rect: true, y, left: x, right: x + w, top: y, bottom: y + h });
    return fillRect.call(this, x, y, w, h);
  };

  const union = (list) =>
    list.length
      ? {
          left: Math.min(...list.map((b) => b.left)),
          top: Math.min(...list.map((b) => b.top)),
          right: Math.max(...list.map((b) => b.right)),
          bottom: Math.max(...list.map((b) => b.bottom)),
        }
      : null;
  const plain = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const shown = (el) =>
    !!el && !el.closest('[hidden]') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const box = (sel) => {
    const el = document.querySelector(sel);
    return shown(el) ? plain(el.getBoundingClientRect()) : null;
  };
  // The page's boxes that the overlay keeps clear.
  const layoutBoxes = () => ({
    plate: box('#plate'),
    clock: union([box('#hm'), box('#dt')].filter((b) => b)),
    legend: box('.mark'),
    picker: box('#picker'),
  });
  // The texts of one overlay line (same baseline as the text `label`), with what hangs below it.
  const row = (label, below) => {
    const at = drawn.find((d) => d.text === label);
    if (!at) return null;
    return union(drawn.filter((d) => (!d.rect && d.y === at.y) || (below && d.rect && d.y > at.y && d.y <= at.y + below)));
  };

  function lines(el) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rows = [];
    for (const r of range.getClientRects()) {
      if (!r.width) continue;
      const same = rows.find((o) => Math.abs(o.top - r.top) < 1);
      if (same) Object.assign(same, union([same, plain(r)]));
      else rows.push(plain(r));
    }
    return rows.sort((a, b) => a.top - b.top);
  }

  // The lines of a text as shown: for each line on screen inside the element's box, where its glyphs'
  // ink lies (from the line's baseline and the ink that the canvas measures for the line's characters).
  function inkLines(el) {
    const s = getComputedStyle(el);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    ctx.letterSpacing = s.letterSpacing;
    const clip = el.getBoundingClientRect();
    const node = el.firstChild;
    const rows = [];
    const range = document.createRange();
    for (let i = 0; node && i < node.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      if (!r.width) continue;
      const row = rows.find((o) => Math.abs(o.top - r.top) < 1);
      if (row) {
        row.text += node.data[i];
        row.left = Math.min(row.left, r.left);
        row.right = Math.max(row.right, r.right);
      } else rows.push({ top: r.top, left: r.left, right: r.right, text: node.data[i] });
    }
    // A line whose baseline lies below the box is one that the clamp hides.
    return rows
      .sort((a, b) => a.top - b.top)
      .map((row) => {
        const m = ctx.measureText(row.text);
        const base = row.top + m.fontBoundingBoxAscent;
        return {
          text: row.text,
          base,
          left: row.left,
          right: row.right,
          top: base - m.actualBoundingBoxAscent,
          bottom: base + m.actualBoundingBoxDescent,
        };
      })
      .filter((line) => line.base < clip.bottom);
  }

  function ink(el) {
    const s = getComputedStyle(el);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const m = ctx.measureText(el.textContent);
    return { ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent, font: ctx.font };
  }

  function field(sel) {
    const el = document.querySelector(sel);
    if (!shown(el)) return null;
    const s = getComputedStyle(el);
    return {
      background: s.backgroundColor,
      color: s.color,
      border: `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`,
      radius: s.borderTopLeftRadius,
      fontSize: s.fontSize,
      appearance: s.appearance || s.webkitAppearance,
      height: el.getBoundingClientRect().height,
      width: el.getBoundingClientRect().width,
      box: plain(el.getBoundingClientRect()),
    };
  }

  // The keys the page took, as "ctrl+a".
  const keys = [];
  window.addEventListener('keydown', (e) => keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key.toLowerCase()), true);

  // What a select-all left selected: the document's selection, and the focused field's own.
  function selection() {
    const f = document.activeElement;
    const field = f && f.tagName === 'INPUT';
    return {
      text: String(window.getSelection()),
      active: f ? f.id || f.tagName : null,
      field: field ? { value: f.value, start: f.selectionStart, end: f.selectionEnd } : null,
      selectable: ['#q', '#url', '.pk-url', '#pname', '#picker h1', '.pk-pros b'].map((sel) => {
        const el = document.querySelector(sel);
        return [sel, el ? getComputedStyle(el).webkitUserSelect || getComputedStyle(el).userSelect : null];
      }),
    };
  }

  // The same, as the overlay's own canvas in the page measures them: it lays its lines out by these.
  function pageDigits() {
    const el = document.getElementById('hud2d');
    const ctx = el && el.getContext('2d');
    if (!ctx) return {};
    const font = ctx.font;
    const out = {};
    for (const f of Object.keys(digits)) {
      ctx.font = f;
      out[f] = GLYPHS.map((d) => ctx.measureText(d).width);
    }
    ctx.font = font;
    return out;
  }

  function measure(ready) {
    const pname = document.getElementById('pname');
    const first = document.querySelector('#pros li[data-sid] b');
    return {
      ready,
      width: window.innerWidth,
      height: window.innerHeight,
      lang: document.documentElement.lang,
      boxes: {
        ...layoutBoxes(),
        timecode: row('RATE', 12),
        readout: row('AZ'),
        axes: union(drawn.filter((d) => / 10px /.test(d.font) && /^[XYZ]$/.test(d.text))),
      },
      tracker: tracked,
      name: {
        text: pname.textContent,
        box: box('#pname'),
        lines: lines(pname),
        ink: ink(pname),
        lineHeight: parseFloat(getComputedStyle(pname).lineHeight) || null,
        padding: parseFloat(getComputedStyle(pname).paddingTop) + parseFloat(getComputedStyle(pname).paddingBottom),
        inkLines: inkLines(pname),
      },
      digits: { drawn: digits, laidOut: pageDigits() },
      selection: selection(),
      keys,
      fields: { search: field('#q'), map: field('#map'), speed: field('#speed') },
      // 'hidden' while the replay copies the overlay into its own frame.
      overlay: document.getElementById('hud2d') ? getComputedStyle(document.getElementById('hud2d')).visibility : null,
      listName: first ? { box: plain(first.getBoundingClientRect()), item: plain(first.parentElement.getBoundingClientRect()) } : null,
    };
  }

  function ready() {
    const want = (window.__PROBE || {}).wait || 'hud';
    if (document.fonts.status !== 'loaded') return false;
    const pname = document.getElementById('pname');
    if (want === 'error') return !!pname && pname.textContent !== '' && pname.textContent === (window.T || {}).w_load_err;
    const filled = !!document.getElementById('pline') && document.getElementById('pline').textContent !== '';
    if (want === 'plate') return filled;
    const hud = filled && !!row('RATE') && (window.innerWidth < 700 || !!row('AZ'));
    return want === 'tracker' ? hud && !!tracked : hud;
  }

  // A state that never comes is reported too, after 100 s, so that the test shows what it found instead.
  // (The replay's clock steps at most 0.1 s a frame, so on a loaded machine the pro's first sample can
  // take a minute to come.)
  // The test asks again (after keys or clicks of its own) with the event "probe:again".
  const again = () =>
    window.__SHELL__.event.listen('probe:again', () =>
      requestAnimationFrame(() => requestAnimationFrame(() => window.__SHELL__.core.invoke('probe', measure(true)))),
    );
  const since = Date.now();
  const timer = setInterval(() => {
    if (!window.__SHELL__) return;
    const done = ready();
    if (!done && Date.now() - since < 100000) return;
    clearInterval(timer);
    again();
    // Two frames later the state is painted.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => window.__SHELL__.core.invoke('probe', measure(done))),
    );
  }, 100);
})();
