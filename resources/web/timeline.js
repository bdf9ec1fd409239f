// The page's timeline: a span of the record from a whole day down to a minute, drawn from the
// logger's own answers (levels a quarter minute each, short-term loudness a second each where
// measured, events, dead air, holds), labelled in the logger's wall clock with its zone. It
// keeps every instant as UTC milliseconds; the logger's offset at an instant comes from the
// local/UTC pairs its answers carry, so the browser's own zone never decides a wall time.
// The player (player.js) documents the window.kv interface both files make.
"use strict";

window.kv = window.kv || {};

(function timeline() {
  const kv = window.kv;
  const SEC = 1000, MIN = 60000, HOUR = 3600000, DAY = 86400000;
  const SPAN_MIN = MIN, SPAN_MAX = 26 * HOUR;
  const LOUD_SPAN_MAX = 2 * HOUR;  // wider views leave the second-by-second loudness out
  const LIVE_POLL_MS = 2000;       // the live hour is asked for again at most this often
  const STEPS = [SEC, 2 * SEC, 5 * SEC, 10 * SEC, 15 * SEC, 30 * SEC, MIN, 2 * MIN, 5 * MIN, 10 * MIN,
    15 * MIN, 30 * MIN, HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR];
  const KIND_COLOURS = [[1, 3, "#b00010"], [4, 6, "#006428"], [7, 7, "#1446b8"], [8, 8, "#a3199e"],
    [11, 11, "#6a4a00"], [0, 0, "#8d96a3"]];
  // Dead air opens with types 1-3 and ends with 4-6, on the channel the event names.
  const DEAD_OPEN = { 1: 2, 2: 4, 3: 1 }, DEAD_CLOSE = { 4: 2, 5: 4, 6: 1 };
  const PRESETS = [["day", "Day"], [HOUR, "1 h"], [10 * MIN, "10 min"], [MIN, "1 min"]];

  const T = {
    logger: 0, start: null, span: HOUR, preset: HOUR, letters: "SLRET",
    levels: new Map(), loud: new Map(), days: new Map(), holds: [], marks: [], block: null,
    edge: null, recorded: null, newest: null, cursor: null, spans: null, userMoved: 0, drawQueued: false,
  };
  const $ = (id) => document.getElementById(id);
  const pad = (n, w = 2) => String(n).padStart(w, "0");

  /*=== the logger's wall clock ===*/

  // Offsets seen, by UTC minute; the list sorted when next read.
  const offsets = new Map();
  let offsetList = null;

  function parseLocal(text) {
    const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d)(?::(\d\d):(\d\d)(?:\.(\d{1,3}))?)?/.exec(text || "");
    if (!m) return null;
    return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +(m[5] || 0), +(m[6] || 0), m[7] ? +m[7].padEnd(3, "0") : 0);
  }

  // Takes note of a local text and its UTC form from an answer: the offset at that instant.
  function observe(localText, utcText) {
    const local = parseLocal(localText), utc = utcText ? Date.parse(utcText) : NaN;
    if (local === null || Number.isNaN(utc)) return;
    const key = Math.floor(utc / MIN);
    if (offsets.get(key) === local - utc) return;
    offsets.set(key, local - utc);
    offsetList = null;
  }

  // The logger's offset at utc: that of the latest instant seen at or before it (offsets change
  // at hour markers, which every hour has), else the earliest seen, else the browser's. Past a
  // gap of more than six hours in what was seen, the nearer side's.
  function offsetAt(utc) {
    if (!offsetList) offsetList = [...offsets.entries()].sort((a, b) => a[0] - b[0]);
    const list = offsetList, key = Math.floor(utc / MIN);
    if (!list.length) return -new Date(utc).getTimezoneOffset() * MIN;
    let lo = 0, hi = list.length - 1;
    if (key < list[0][0]) return list[0][1];
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (list[mid][0] <= key) lo = mid; else hi = mid - 1;
    }
    const next = list[lo + 1];
    if (next && key - list[lo][0] > 360 && next[0] - key < key - list[lo][0]) return next[1];
    return list[lo][1];
  }

  const localOf = (utc) => utc + offsetAt(utc);

  // 2 where the wall time of utc came before, under the larger offset in force until the last
  // change before utc; else 1.
  function passAt(utc, offset) {
    offsetAt(utc);
    const list = offsetList, key = Math.floor(utc / MIN);
    let j = list.length - 1;
    while (j >= 0 && list[j][0] > key) j--;
    while (j >= 0 && list[j][1] === offset) j--;
    if (j < 0 || list[j][1] <= offset || list[j + 1][0] > key) return 1;
    const change = list[j + 1][0] * MIN;
    return utc + offset - list[j][1] < change ? 2 : 1;
  }

  // The instant of a local time (ms of a UTC calendar); pass 2 asks for the later of the two
  // instants an hour the clock goes back over has.
  function utcOfLocal(local, pass = 1) {
    let u = local - offsetAt(local - offsetAt(local));
    if (localOf(u) !== local) u = local - offsetAt(u);
    const later = offsetAt(u + 2 * HOUR);
    if (pass === 2 && later < offsetAt(u) && localOf(local - later) === local) return local - later;
    return u;
  }

  // "YYYY-MM-DD HH:MM:SS" of the local ms, with tenths when asked.
  function textOfLocal(ms, tenths = false) {
    const d = new Date(ms);
    const text = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
      `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
    return tenths ? `${text}.${Math.floor(d.getUTCMilliseconds() / 100)}` : text;
  }

  // The zone at utc: its offset, the offset's text, a name (the browser's short name where the
  // browser keeps the same offset then, else the text) and the pass (2 for the second pass of a
  // repeated hour: the same wall time came earlier with a larger offset).
  function zoneAt(utc) {
    const offset = offsetAt(utc), a = Math.abs(offset) / MIN;
    const text = `${offset < 0 ? "-" : "+"}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
    let name = text;
    if (-new Date(utc).getTimezoneOffset() * MIN === offset) {
      const part = new Intl.DateTimeFormat("en-GB", { timeZoneName: "short" }).formatToParts(new Date(utc))
        .find((p) => p.type === "timeZoneName");
      if (part) name = part.value;
    }
    return { offset, text, name, pass: passAt(utc, offset) };
  }

  // The start of the wall-clock span of length unit (a minute, ten, an hour) holding utc, in the
  // pass utc is in: offsets change on the hour, so the span's wall time is utc's less its part.
  const unitStart = (utc, unit) => { const l = localOf(utc); return utc - ((l % unit) + unit) % unit; };
  const localHourStart = (utc) => unitStart(utc, HOUR);
  const localDayStart = (utc) => { const l = localOf(utc); return utcOfLocal(l - ((l % DAY) + DAY) % DAY); };

  /*=== what the logger answers ===*/

  const kindColour = (type) => (KIND_COLOURS.find(([a, b]) => type >= a && type <= b) || [0, 0, "#1c1f24"])[2];

  function eventsTake(day, list) {
    const events = [];
    for (const e of list) {
      observe(e.time, e.utc);
      const utc = Date.parse(e.utc);
      if (!Number.isNaN(utc)) events.push({ utc, type: e.type, channels: e.channels, text: e.text });
    }
    events.sort((a, b) => a.utc - b.utc);
    T.days.set(day, { events, at: Date.now(), edge: T.edge });
    T.spans = null;
    redraw();
  }

  async function getJson(path) {
    const r = await fetch(path, { cache: "no-store" });
    if (!r.ok) throw new Error(`${path}: ${r.status}`);
    return r.json();
  }

  // An entry of a span that has begun, fetched before the span ended, is asked for again, at
  // most every LIVE_POLL_MS: the live hour until it is whole.
  function stale(entry, start, end) {
    if (!entry) return true;
    if (entry.busy || T.edge === null || T.edge < start || Date.now() - entry.at < LIVE_POLL_MS) return false;
    return entry.edge === null || entry.edge < end + 5 * SEC;
  }

  // The local hour's text; the second pass of an hour the clock repeats has its own ("…b").
  function hourKey(utc) {
    const text = textOfLocal(localOf(utc)).slice(0, 13);
    return passAt(utc, offsetAt(utc)) === 2 ? `${text}b` : text;
  }

  async function levelsLoad(key, hourUtc) {
    const logger = T.logger, old = T.levels.get(key);
    const entry = { utc: hourUtc, data: old ? old.data : null, at: Date.now(), edge: T.edge, busy: true };
    T.levels.set(key, entry);
    const pass = key.endsWith("b") ? "&pass=2" : "";
    const data = await getJson(`/api/levels?logger=${logger}&hour=${encodeURIComponent(key.slice(0, 13))}${pass}`)
      .catch(() => null);
    entry.busy = false;
    entry.at = Date.now();
    if (logger !== T.logger) return;
    if (data) {
      observe(data.hour, data.hour_utc);
      entry.data = data;
      entry.utc = Date.parse(data.hour_utc) || hourUtc;
      if (kv.levelsSeen) kv.levelsSeen(key, data);
    }
    redraw();
  }

  const zText = (utc) => new Date(utc).toISOString().replace("T", " ");

  // The hour's loudness: all of it first, then only the seconds after the last one had.
  async function loudLoad(key, hourUtc) {
    const logger = T.logger, end = hourUtc + HOUR;
    let entry = T.loud.get(key);
    if (!entry) T.loud.set(key, entry = { series: [], last: null, at: 0, edge: null });
    entry.busy = true;
    entry.at = Date.now();
    entry.edge = T.edge;
    const from = entry.last === null ? hourUtc : entry.last + SEC;
    const to = T.edge !== null && T.edge >= hourUtc ? Math.min(end, Math.max(from + SEC, T.edge)) : end;
    const r = await fetch(`/api/loudness?logger=${logger}&from=${encodeURIComponent(zText(from))}` +
      `&to=${encodeURIComponent(zText(to))}`, { cache: "no-store" }).catch(() => null);
    const body = r ? await r.json().catch(() => null) : null;
    entry.busy = false;
    entry.at = Date.now();
    if (logger !== T.logger || !r || !r.ok || !body) return;
    entry.target = body.target;
    entry.tolerance = body.tolerance;
    for (const s of body.series) {
      const utc = Date.parse(s.utc);
      if (Number.isNaN(utc) || (entry.last !== null && utc <= entry.last)) continue;
      if (s.short_term !== null) entry.series.push([utc, s.short_term]);
      entry.last = utc;
    }
    redraw();
  }

  async function dayLoad(day) {
    const logger = T.logger, letters = T.letters, old = T.days.get(day);
    T.days.set(day, { events: old ? old.events : [], at: Date.now(), edge: T.edge, busy: true });
    const list = letters ? await getJson(`/api/events?logger=${logger}&day=${day}&filter=${letters}`).catch(() => null) : [];
    if (logger !== T.logger || T.letters !== letters) return;
    if (list) eventsTake(day, list);
    else T.days.get(day).busy = false;
  }

  // Asks for what the view shows and is not had, or is live and due again.
  function viewLoad() {
    if (T.start === null) return;
    const end = T.start + T.span;
    for (let h = localHourStart(T.start); h < end; h += HOUR) {
      const key = hourKey(h);
      if (stale(T.levels.get(key), h, h + HOUR)) levelsLoad(key, h);
      if (T.span <= LOUD_SPAN_MAX && stale(T.loud.get(key), h, h + HOUR)) loudLoad(key, h);
    }
    for (let d = localDayStart(T.start); d < end; d = Math.max(d + HOUR, localDayStart(d + DAY + 2 * HOUR))) {
      const day = textOfLocal(localOf(d)).slice(0, 10);
      // The list's own answers bring its day's events; before its first, none are asked for.
      if (kv.shownDay === undefined || day === kv.shownDay) continue;
      const had = T.days.get(day);
      if (!had || (had.edge === 0 && !had.busy)) dayLoad(day);
    }
  }

  /*=== dead air ===*/

  // Spans of dead air among the events had, per channel bit: [from, to, channel], oldest first.
  function deadSpans() {
    if (T.spans) return T.spans;
    const all = [...T.days.values()].flatMap((d) => d.events).sort((a, b) => a.utc - b.utc);
    const open = {}, spans = [];
    for (const e of all) {
      const opens = DEAD_OPEN[e.type], closes = DEAD_CLOSE[e.type];
      if (opens && open[opens] === undefined) open[opens] = e.utc;
      const ends = closes ? [closes] : e.type === 10 ? [1, 2, 4] : [];
      for (const c of ends)
        if (open[c] !== undefined) { spans.push([open[c], e.utc, c]); delete open[c]; }
    }
    const last = T.edge !== null ? T.edge : all.length ? all[all.length - 1].utc : 0;
    for (const c of Object.keys(open)) spans.push([open[c], last, Number(c)]);
    return T.spans = spans;
  }

  /*=== drawing ===*/

  function redraw() {
    if (T.drawQueued) return;
    T.drawQueued = true;
    requestAnimationFrame(() => { T.drawQueued = false; draw(); });
  }

  function tickStep(pxPerMs, minPx) {
    for (const s of STEPS) if (s * pxPerMs >= minPx) return s;
    return DAY;
  }

  function draw() {
    const c = $("tl");
    if (!c || T.start === null) return;
    const ratio = window.devicePixelRatio || 1, w = c.clientWidth, h = c.clientHeight;
    if (!w || !h) return;
    if (c.width !== Math.round(w * ratio) || c.height !== Math.round(h * ratio)) {
      c.width = Math.round(w * ratio);
      c.height = Math.round(h * ratio);
    }
    const g = c.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const start = T.start, end = start + T.span, k = w / T.span;
    const x = (utc) => (utc - start) * k;
    const AXIS = 18, MARKS = 10, top = MARKS + 2, bottom = h - AXIS - 4, half = (bottom - top) / 2;
    g.fillStyle = "#fff";
    g.fillRect(0, 0, w, h);
    // Nothing can be recorded after the logger's clock.
    if (T.edge !== null && T.edge >= start && T.edge < end) {
      g.fillStyle = "#e6e8ec";
      g.fillRect(Math.max(0, x(T.edge)), 0, w, h - AXIS);
    }
    for (const hold of T.holds) {
      const a = Math.max(0, x(hold.from)), b = Math.min(w, x(hold.to));
      if (b <= a) continue;
      g.fillStyle = "rgba(176, 112, 0, 0.12)";
      g.fillRect(a, 0, b - a, h - AXIS);
      g.fillStyle = "#b07000";
      g.fillRect(a, h - AXIS - 4, b - a, 4);
    }
    if (T.block && T.block.from !== null) {
      const a = x(T.block.from), b = T.block.to !== null ? x(T.block.to) : a + 2;
      g.fillStyle = "#cfe3ff";
      g.fillRect(a, top, Math.max(2, b - a), bottom - top);
    }
    g.fillStyle = "#ece9e2";
    g.fillRect(0, top + half, w, 1);
    for (const [from, to, ch] of deadSpans()) {
      if (to < start || from > end) continue;
      const a = Math.max(0, x(from)), b = Math.min(w, x(to));
      g.fillStyle = "rgba(176, 0, 16, 0.22)";
      if (ch !== 4) g.fillRect(a, top, Math.max(1, b - a), half);
      if (ch !== 2) g.fillRect(a, top + half, Math.max(1, b - a), half);
    }
    drawLevels(g, x, start, end, top, half);
    drawLoudness(g, x, start, end, top, bottom);
    drawEvents(g, x, start, end, MARKS);
    drawAxis(g, x, w, h, AXIS, k);
    for (const m of T.marks.concat(blockMarks())) {
      if (m.utc < start - T.span || m.utc > end + T.span) continue;
      g.fillStyle = m.colour || "#2f5e9e";
      g.fillRect(x(m.utc) - 1, 0, 2, h - AXIS);
      if (m.label) {
        g.font = "10px sans-serif";
        g.fillText(m.label, x(m.utc) + 3, top + 9);
      }
    }
    if (T.edge !== null && T.edge >= start && T.edge <= end) {
      g.fillStyle = "#17324d";
      g.fillRect(x(T.edge), 0, 1, h - AXIS);
    }
    if (T.cursor !== null && T.cursor >= start && T.cursor <= end) {
      g.fillStyle = "#a3199e";
      g.fillRect(x(T.cursor) - 1, 0, 2, h - AXIS);
    }
    const from = localOf(start), zone = zoneAt(start).name;
    const text = $("tlspan");
    if (text) text.textContent = `${textOfLocal(from).slice(0, T.span >= DAY ? 10 : 16)} – ` +
      `${textOfLocal(localOf(end)).slice(T.span >= DAY ? 0 : 11, T.span >= DAY ? 10 : 16)} ${zone}`;
    c.dataset.start = String(start);
    c.dataset.end = String(end);
  }

  function drawLevels(g, x, start, end, top, half) {
    const level = (v) => (v === null ? null : Math.max(0, Math.min(1, (v + 60) / 72)));
    for (const entry of T.levels.values()) {
      const d = entry.data;
      if (!d || entry.utc + HOUR < start || entry.utc > end) continue;
      const slot = (d.slot_seconds || 15) * SEC;
      for (const [maxKey, minKey, row] of [["left_max", "left_min", 0], ["right_max", "right_min", 1]]) {
        const base = top + half * (row + 1);
        for (let s = 0; s < d[maxKey].length; s++) {
          const t = entry.utc + s * slot;
          if (t + slot < start || t > end) continue;
          const hi = level(d[maxKey][s]), lo = level(d[minKey][s]);
          if (hi === null) continue;
          const x0 = x(t), wide = Math.max(1, x(t + slot) - x0 - (slot * (x(1) - x(0)) > 4 ? 1 : 0));
          g.fillStyle = "#17324d";
          g.fillRect(x0, base - hi * (half - 2), wide, hi * (half - 2));
          if (lo !== null) {
            g.fillStyle = "#d9681a";
            g.fillRect(x0, base - lo * (half - 2), wide, 2);
          }
        }
      }
    }
  }

  // Short-term loudness over the levels, -60 LUFS at the foot and 0 at the top, with the LOUD
  // line's target band.
  function drawLoudness(g, x, start, end, top, bottom) {
    if (T.span > LOUD_SPAN_MAX) return;
    const y = (lufs) => bottom - Math.max(0, Math.min(1, (lufs + 60) / 60)) * (bottom - top);
    g.lineWidth = 1.5;
    for (const entry of T.loud.values()) {
      if (!entry.series.length) continue;
      if (entry.target !== null && entry.target !== undefined && entry.tolerance !== null) {
        const a = Math.max(0, x(entry.series[0][0])), b = x(entry.series[entry.series.length - 1][0]);
        g.fillStyle = "rgba(0, 140, 60, 0.15)";
        g.fillRect(a, y(entry.target + entry.tolerance), b - a, y(entry.target - entry.tolerance) - y(entry.target + entry.tolerance));
      }
      g.strokeStyle = "#0a8a3a";
      g.beginPath();
      let last = null;
      for (const [t, v] of entry.series) {
        if (t < start - SEC || t > end + SEC) { last = null; continue; }
        if (last === null || t - last > 1500) g.moveTo(x(t), y(v)); else g.lineTo(x(t), y(v));
        last = t;
      }
      g.stroke();
    }
  }

  function drawEvents(g, x, start, end, height) {
    for (const d of T.days.values())
      for (const e of d.events) {
        if (e.utc < start || e.utc > end) continue;
        g.fillStyle = kindColour(e.type);
        g.fillRect(x(e.utc) - 1, 0, 2, height);
      }
  }

  // Wall-clock ticks a readable distance apart; a day's first tick names the date.
  function drawAxis(g, x, w, h, axis, k) {
    const step = tickStep(k, w < 500 ? 64 : 80), small = tickStep(k, 10);
    const y = h - axis;
    g.fillStyle = "#ece9e2";
    g.fillRect(0, y, w, axis);
    g.fillStyle = "#5a6270";
    g.font = "11px 'DejaVu Sans', sans-serif";
    g.textBaseline = "top";
    // Walked in real time, so both passes of a repeated hour have their ticks.
    const first = localOf(T.start), end = T.start + T.span;
    for (let u = T.start + (Math.ceil(first / small) * small - first); u <= end; u += small) {
      const l = localOf(u), px = x(u);
      const major = ((l % step) + step) % step === 0;
      g.fillRect(px, y, 1, major ? 6 : 3);
      if (!major) continue;
      const text = textOfLocal(l);
      const label = ((l % DAY) + DAY) % DAY === 0 && step >= MIN ? text.slice(5, 10)
        : step < MIN ? text.slice(11, 19) : text.slice(11, 16);
      const wide = g.measureText(label).width;
      g.fillText(label, Math.min(w - wide - 1, Math.max(1, px - wide / 2)), y + 6);
      g.fillStyle = "rgba(141, 150, 163, 0.35)";
      g.fillRect(px, 0, 1, y);
      g.fillStyle = "#5a6270";
    }
  }

  function blockMarks() {
    const b = T.block, out = [];
    if (b && b.from !== null) out.push({ utc: b.from, colour: "#1446b8", label: "in" });
    if (b && b.to !== null) out.push({ utc: b.to, colour: "#1446b8", label: "out" });
    return out;
  }

  /*=== moving the view ===*/

  function viewSet(start, span, preset = null) {
    T.span = Math.max(SPAN_MIN, Math.min(SPAN_MAX, span));
    T.start = Math.round(start);
    T.preset = preset;
    for (const b of document.querySelectorAll("#tlzoom button[data-preset]"))
      b.classList.toggle("selected", String(preset) === b.dataset.preset);
    viewLoad();
    redraw();
  }

  // The preset span around utc: a local day, or a local hour, ten minutes or minute.
  function presetView(preset, utc) {
    if (preset === "day") {
      const d = localDayStart(utc);
      return viewSet(d, localDayStart(d + DAY + 2 * HOUR) - d, "day");
    }
    viewSet(unitStart(utc, preset), preset, preset);
  }

  function zoomBy(factor, anchorUtc) {
    const span = Math.max(SPAN_MIN, Math.min(SPAN_MAX, T.span * factor));
    const at = (anchorUtc - T.start) / T.span;
    viewSet(anchorUtc - at * span, span);
  }

  // The anchor of a zoom button: what is heard when it is in view, else the middle.
  function anchor() {
    return T.cursor !== null && T.cursor >= T.start && T.cursor <= T.start + T.span ? T.cursor : T.start + T.span / 2;
  }

  // While playing, the view pages on to keep the cursor in sight, unless the operator has moved
  // it in the last few seconds.
  function follow(utc) {
    T.cursor = utc;
    if (T.start === null) return presetView(HOUR, utc);
    if (Date.now() - T.userMoved > 4000 && (utc < T.start || utc > T.start + T.span)) {
      if (T.preset !== null) presetView(T.preset, utc);
      else viewSet(utc - T.span * 0.1, T.span);
      return;
    }
    redraw();
  }

  function utcAtX(clientX) {
    const r = $("tl").getBoundingClientRect();
    return T.start + (clientX - r.left) / r.width * T.span;
  }

  // One pointer drags the view (or, not moved, plays from where it was put down); two pinch.
  function pointerInit(c) {
    const down = new Map();
    let gesture = null;
    c.addEventListener("pointerdown", (ev) => {
      c.setPointerCapture(ev.pointerId);
      down.set(ev.pointerId, ev.clientX);
      const xs = [...down.values()];
      gesture = { start: T.start, span: T.span, x: xs[0], gap: xs.length > 1 ? Math.abs(xs[1] - xs[0]) : 0,
        mid: xs.length > 1 ? utcAtX((xs[0] + xs[1]) / 2) : null, moved: xs.length > 1 };
    });
    c.addEventListener("pointermove", (ev) => {
      if (!down.has(ev.pointerId) || !gesture) {
        if (T.start !== null) c.title = `${textOfLocal(localOf(utcAtX(ev.clientX)))} ${zoneAt(utcAtX(ev.clientX)).name}: click to play from here`;
        return;
      }
      down.set(ev.pointerId, ev.clientX);
      const xs = [...down.values()], w = c.getBoundingClientRect().width;
      T.userMoved = Date.now();
      if (xs.length > 1 && gesture.gap > 0) {
        const span = Math.max(SPAN_MIN, Math.min(SPAN_MAX, gesture.span * gesture.gap / Math.max(1, Math.abs(xs[1] - xs[0]))));
        const at = ((xs[0] + xs[1]) / 2 - c.getBoundingClientRect().left) / w;
        viewSet(gesture.mid - at * span, span);
      } else if (Math.abs(xs[0] - gesture.x) > 5 || gesture.moved) {
        gesture.moved = true;
        viewSet(gesture.start - (xs[0] - gesture.x) / w * gesture.span, gesture.span, T.preset);
      }
    });
    const up = (ev) => {
      if (!down.has(ev.pointerId)) return;
      down.delete(ev.pointerId);
      if (gesture && !gesture.moved && ev.type === "pointerup" && kv.playAt) {
        // A tap past the logger's clock plays from just before it: nothing later is recorded.
        let utc = Math.round(utcAtX(ev.clientX) / 100) * 100;
        if (T.edge !== null && utc > T.edge - 3000 && utc < T.edge + DAY) utc = T.edge - 3000;
        kv.playAt(utc);
      }
      if (!down.size) gesture = null;
    };
    c.addEventListener("pointerup", up);
    c.addEventListener("pointercancel", up);
    c.addEventListener("wheel", (ev) => {
      if (T.start === null) return;
      ev.preventDefault();
      T.userMoved = Date.now();
      const w = c.getBoundingClientRect().width;
      if (Math.abs(ev.deltaX) > Math.abs(ev.deltaY) || ev.shiftKey)
        viewSet(T.start + (ev.deltaX || ev.deltaY) / w * T.span, T.span, T.preset);
      else zoomBy(Math.exp(ev.deltaY * 0.002), utcAtX(ev.clientX));
    }, { passive: false });
  }

  function init() {
    const c = $("tl");
    if (!c) return;
    pointerInit(c);
    const bar = $("tlzoom");
    for (const [preset, label] of PRESETS) {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.dataset.preset = String(preset);
      b.title = preset === "day" ? "The whole day" : `${label} around what is heard`;
      b.addEventListener("click", () => { T.userMoved = Date.now(); presetView(preset, anchor()); });
      bar.appendChild(b);
    }
    const buttons = [["−", "Zoom out", () => zoomBy(2, anchor())], ["+", "Zoom in", () => zoomBy(0.5, anchor())],
      ["◀", "Earlier", () => viewSet(T.start - T.span / 2, T.span, T.preset)],
      ["▶", "Later", () => viewSet(T.start + T.span / 2, T.span, T.preset)],
      ["Now", "The live hour", () => T.edge !== null && presetView(HOUR, T.edge)]];
    for (const [label, title, act] of buttons) {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.title = title;
      b.addEventListener("click", () => { if (T.start === null) return; T.userMoved = Date.now(); act(); });
      bar.appendChild(b);
    }
    window.addEventListener("resize", redraw);
  }

  /*=== what the rest of the page calls ===*/

  Object.assign(kv, {
    offsetAt, zoneAt, utcOfLocal, observe,
    localOf,
    // The start of the wall-clock hour utc is in (in its own pass), UTC ms.
    hourStart: localHourStart,
    // The logger's wall clock at utc: "YYYY-MM-DD HH:MM:SS" (tenths when asked).
    localText: (utc, tenths = false) => textOfLocal(localOf(utc), tenths),
    // The list's events of a day as the logger answered them; letters: its channel filter.
    eventsSeen(day, events, letters) { if (letters !== undefined) T.letters = letters; eventsTake(day, events); },
    holdsSeen(holds) {
      T.holds = holds.filter((h) => h.active).map((h) => {
        observe(h.from, h.from_utc);
        observe(h.to, h.to_utc);
        return { from: Date.parse(h.from_utc), to: Date.parse(h.to_utc), reason: h.reason };
      }).filter((h) => !Number.isNaN(h.from) && !Number.isNaN(h.to));
      redraw();
    },
    // Each status answer: the clock (the live edge), the newest stored audio, the newest event.
    statusSeen(s) {
      observe(s.clock, s.clock_utc);
      const edge = Date.parse(s.clock_utc), was = T.edge;
      if (!Number.isNaN(edge)) T.edge = edge;
      // A view on the live edge goes on with it into the next hour, unless something plays or
      // the operator moved it a moment ago.
      if (T.start !== null && was !== null && was >= T.start && was <= T.start + T.span && T.edge > T.start + T.span &&
          !(kv.playing && kv.playing()) && Date.now() - T.userMoved > 4000)
        presetView(T.preset !== null ? T.preset : HOUR, T.edge);
      const stored = s.last_stored_utc ? Date.parse(s.last_stored_utc) : NaN;
      T.recorded = Number.isNaN(stored) ? T.edge : stored;
      const newest = s.events && s.events.length ? s.events[0] : null;
      // A day with a new event is asked for again (the list's own day comes with the list).
      if (newest && newest.utc !== T.newest) {
        const had = T.days.get(newest.time.slice(0, 10));
        if (T.newest !== null && had) had.edge = 0;
        T.newest = newest.utc;
      }
      T.spans = null;
      if (T.start === null && T.edge !== null) return presetView(HOUR, T.edge);  // until a day is chosen
      viewLoad();
      redraw();
    },
    // The newest instant audio is stored for, or null before the first status.
    recordedEdge: () => T.recorded,
    liveEdge: () => T.edge,
    // Shows the local hour beginning at utc, unless the operator chose another span.
    showHour(utc) {
      if (T.start !== null && T.preset !== HOUR && utc >= T.start && utc < T.start + T.span) return redraw();
      presetView(T.preset === "day" || T.preset === null ? HOUR : T.preset, utc);
    },
    loggerSet(logger) {
      T.logger = logger;
      T.levels.clear();
      T.loud.clear();
      T.days.clear();
      T.spans = null;
      T.holds = [];
      redraw();
    },
    timelineFollow: follow,
    // The level answer of the local hour "YYYY-MM-DD HH" the timeline has, or null.
    levelsOf: (key) => { const e = T.levels.get(key); return e ? e.data : null; },
    timelineMarks(list) { T.marks = (list || []).filter((m) => Number.isFinite(m.utc)); redraw(); },
    timelineBlock(block) { T.block = block; redraw(); },
    // Every event the timeline has, oldest first: {utc, type, channels, text}.
    events: () => [...T.days.values()].flatMap((d) => d.events).sort((a, b) => a.utc - b.utc),
    // The view and what it has drawn, for the page's own checks: UTC ms.
    timelineView: () => ({ start: T.start, end: T.start === null ? null : T.start + T.span, span: T.span, edge: T.edge,
      loudLast: Math.max(-1, ...[...T.loud.values()].map((e) => (e.last === null ? -1 : e.last))) }),
    timelineZoom: (preset, utc) => presetView(preset === "day" ? "day" : Number(preset), utc ?? anchor()),
    redraw,
  });

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
