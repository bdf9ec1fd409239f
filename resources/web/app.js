// The web access's page: days, a day's events, the hour's level graph with its short-term
// loudness and target band, a player and block
// marks, all through the logger's own read-only API. Times are the logger's local wall clock,
// carried here as milliseconds of a UTC calendar so no time zone of the browser enters; the
// API's "utc" beside each gives its offset, shown as the zone, which tells apart the two passes
// of an hour the clock goes back over.
"use strict";

const KINDS = [
  [1, 3, "dead"], [4, 6, "restored"], [7, 7, "external"], [8, 8, "fileerror"], [11, 11, "title"],
];
const KIND_COLOURS = { dead: "#b00010", restored: "#006428", external: "#1446b8", fileerror: "#a3199e", title: "#6a4a00", ordinary: "#1c1f24" };
const HOUR_MS = 3600000;

const state = {
  logger: 0, day: null, events: [], hourStart: null, levels: null, loudness: null, pickHour: false,
  playFrom: null, blockStart: null, blockEnd: null, clock: null, newest: null, hourZone: null,
};

// Answers come back in any order: a slow one for a day, hour or logger the operator has since
// left, or an older poll's, must not replace what a later one drew. Each kind of request counts
// those it sent and remembers the newest whose answer it drew.
const answers = {
  days: { sent: 0, drawn: 0 }, events: { sent: 0, drawn: 0 },
  levels: { sent: 0, drawn: 0 }, status: { sent: 0, drawn: 0 }, loudness: { sent: 0, drawn: 0 },
};

const $ = (id) => document.getElementById(id);

function kindOf(type) {
  for (const [from, to, name] of KINDS) if (type >= from && type <= to) return name;
  return "ordinary";
}

function parseTime(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d)(?::(\d\d):(\d\d)(?:\.(\d{1,3}))?)?$/.exec(text);
  if (!m) return null;
  const ms = m[7] ? Number(m[7].padEnd(3, "0")) : 0;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +(m[5] || 0), +(m[6] || 0), ms);
}

function pad(n, w = 2) { return String(n).padStart(w, "0"); }

function formatTime(ms, withMs = true) {
  const d = new Date(ms);
  const text = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
  return withMs ? `${text}.${pad(d.getUTCMilliseconds(), 3)}` : text;
}

// The zone of a local text whose instant is utcText: the browser's short name for it where the
// browser keeps the same offset at that instant (then its zone agrees with the logger's there),
// else the offset itself ("+01:00"). pass is 2 for the second pass of a repeated hour: the same
// local time came earlier, before the clock went back. null without a UTC form.
function zoneOf(localText, utcText) {
  const local = parseTime(localText), utc = utcText ? Date.parse(utcText) : NaN;
  if (local === null || Number.isNaN(utc)) return null;
  const offset = local - utc;
  const browserOffset = (ms) => -new Date(ms).getTimezoneOffset() * 60000;
  let name = null;
  if (browserOffset(utc) === offset) {
    const part = new Intl.DateTimeFormat("en-GB", { timeZoneName: "short" }).formatToParts(new Date(utc))
      .find((p) => p.type === "timeZoneName");
    if (part) name = part.value;
  }
  const a = Math.abs(offset) / 60000;
  const text = `${offset < 0 ? "-" : "+"}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
  // Offsets change at most a few times a year: the one three hours before is the one before
  // any change near this instant.
  const before = browserOffset(utc - 3 * HOUR_MS);
  const earlier = before > offset && browserOffset(local - before) === before;
  return { offset, text, name: name || text, pass: earlier ? 2 : 1 };
}

// A local text with its zone: "01:30:00 GMT".
function zoned(text, zone) { return zone ? `${text} ${zone.name}` : text; }

// The hour title: the zone of the hour as its event shows it, and for an hour the clock goes
// back over, which of its two passes.
function hourTitle(hour, zone, repeated) {
  if (!zone) return `Hour ${hour}:00`;
  if (zone.pass === 2) return `Hour ${hour}:00 (second pass, ${zone.name})`;
  if (repeated) return `Hour ${hour}:00 (first pass, ${zone.name})`;
  return `Hour ${hour}:00 ${zone.name}`;
}

function formatLength(ms) {
  const s = Math.floor(ms / 1000);
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}.${Math.floor(ms % 1000 / 100)}`;
}

function filterLetters() {
  return [...document.querySelectorAll("#filters input:checked")].map((i) => i.value).join("");
}

// Numbers a request of kind as it is sent. The function returned says whether its answer may be
// drawn: what it asked for is still wanted() and no request sent after it has been drawn.
function answerTicket(kind, wanted) {
  const count = answers[kind];
  const number = ++count.sent;
  return () => {
    if (number < count.drawn || !wanted()) return false;
    count.drawn = number;
    return true;
  };
}

async function getJson(path) {
  const r = await fetch(path, { cache: "no-store" });
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
  return r.json();
}

// A block of a repeated hour's second pass is asked for with its offset: a local time alone
// there means the first pass. Both ends then carry it, so the block is real time long.
function audioUrl(from, to, zone = null) {
  const off = zone && zone.pass === 2 ? zone.text : "";
  return `/api/audio?logger=${state.logger}&from=${encodeURIComponent(formatTime(from) + off)}` +
    `&to=${encodeURIComponent(formatTime(to) + off)}`;
}

/*=== days and events ===*/

async function loadDays() {
  const logger = state.logger;
  const use = answerTicket("days", () => state.logger === logger);
  const days = await getJson(`/api/days?logger=${logger}`);
  if (!use()) return;
  const list = $("daylist");
  list.replaceChildren();
  for (const d of days) {
    const li = document.createElement("li");
    li.dataset.day = d.day;
    li.tabIndex = 0;
    li.innerHTML = `<span></span><span class="count"></span>`;
    li.firstChild.textContent = d.day;
    li.lastChild.textContent = d.events;
    li.addEventListener("click", () => selectDay(d.day));
    list.appendChild(li);
  }
  if (!state.day && days.length) await selectDay(days[0].day);
  else markDay();
  await markHeldDays(logger);
}

// Days a hold keeps from the purge carry the hold's reason: the record there is evidence.
async function markHeldDays(logger) {
  let holds = [];
  try { holds = await getJson(`/api/holds?logger=${logger}`); } catch (e) { return; }
  if (state.logger !== logger) return;
  for (const li of $("daylist").children) {
    const day = li.dataset.day;
    const held = holds.filter((h) => h.active && h.from.slice(0, 10) <= day && day <= h.to.slice(0, 10));
    li.classList.toggle("held", held.length > 0);
    li.title = held.length ? "held: " + held.map((h) => h.reason).join("; ") : "";
  }
}

function markDay() {
  for (const li of $("daylist").children) li.classList.toggle("selected", li.dataset.day === state.day);
}

async function selectDay(day) {
  state.day = day;
  // The first of the day's events drawn chooses its hour, whichever load brought them.
  state.pickHour = true;
  markDay();
  await loadEvents();
}

function hourOf(ms) { return ms - ms % HOUR_MS; }

async function loadEvents() {
  if (!state.day) return;
  const { logger, day } = state;
  const letters = filterLetters();
  const use = answerTicket("events", () => state.logger === logger && state.day === day &&
    filterLetters() === letters);
  $("logdl").href = `/api/log.tsv?logger=${logger}` + (letters ? `&filter=${letters}` : "");
  const events = letters ? await getJson(`/api/events?logger=${logger}&day=${day}&filter=${letters}`) : [];
  if (!use()) return;
  for (const e of events) e.zone = zoneOf(e.time, e.utc);
  state.events = events;
  drawEvents();
  drawGraph();
  if (!state.pickHour) return;
  state.pickHour = false;
  if (!events.length || (state.hourStart !== null && formatTime(state.hourStart).slice(0, 10) === day)) return;
  const hour = hourOf(parseTime(events[0].time));
  await selectHour(hour, events[0].zone && { ...events[0].zone, pass: passOf(events[0], hour) });
}

// Whether the local hour of t has events of two offsets among the day's: the clock went back
// over it. The later instant (smaller offset) is the second pass also where the browser's zone
// is another one.
function passesOf(hourStart) {
  const offsets = new Set();
  for (const e of state.events)
    if (e.zone && hourOf(parseTime(e.time)) === hourStart) offsets.add(e.zone.offset);
  return offsets.size > 1 ? Math.min(...offsets) : null;
}

function passOf(e, hourStart) {
  if (!e.zone) return 1;
  const second = passesOf(hourStart);
  return e.zone.pass === 2 || (second !== null && e.zone.offset === second) ? 2 : 1;
}

function drawEvents() {
  const body = $("eventrows");
  body.replaceChildren();
  for (const e of state.events) {
    const tr = document.createElement("tr");
    const t = parseTime(e.time);
    const zone = e.zone && { ...e.zone, pass: passOf(e, hourOf(t)) };
    tr.className = `kind-${kindOf(e.type)}`;
    tr.dataset.time = e.time;
    if (zone) {
      tr.dataset.zone = zone.name;
      tr.dataset.pass = zone.pass;
    }
    for (const [cls, text] of [["time", e.time.slice(11, 19)], ["zone", zone ? zone.name : ""],
      ["len", formatLength(e.length_ms)], ["text", e.text]]) {
      const td = document.createElement("td");
      td.className = cls;
      td.textContent = text;
      tr.appendChild(td);
    }
    tr.addEventListener("click", () => { selectHour(hourOf(t), zone); playFrom(t, zone); });
    body.appendChild(tr);
  }
  markRows();
  if (typeof findRowsDrawn === "function") findRowsDrawn();
}

function markRows() {
  for (const tr of $("eventrows").children) {
    const t = parseTime(tr.dataset.time);
    tr.classList.toggle("inblock", state.blockStart !== null && state.blockEnd !== null &&
      t >= state.blockStart && t < state.blockEnd);
    tr.classList.toggle("playing", state.playFrom !== null && t === state.playFrom);
  }
}

/*=== the hour graph ===*/

async function selectHour(hourStart, zone = null) {
  const title = hourTitle(formatTime(hourStart, false).slice(0, 13), zone, passesOf(hourStart) !== null);
  if (state.hourStart === hourStart && state.levels) {
    $("hourtitle").textContent = title;
    return;
  }
  state.hourStart = hourStart;
  state.loudness = null;
  const logger = state.logger;
  const use = answerTicket("levels", () => state.logger === logger && state.hourStart === hourStart);
  const hour = formatTime(hourStart, false).slice(0, 13);
  $("hourtitle").textContent = title;
  loadLoudness(logger, hourStart);
  const levels = await getJson(`/api/levels?logger=${logger}&hour=${encodeURIComponent(hour)}`).catch(() => null);
  if (!use()) return;
  state.levels = levels;
  // The hour has left the logger's disk: it plays from the archive.
  $("fromarchive").hidden = !(levels && levels.audio === "archive");
  drawGraph();
}

// The hour's short-term loudness, one entry a second (none where nothing was measured).
async function loadLoudness(logger, hourStart) {
  const use = answerTicket("loudness", () => state.logger === logger && state.hourStart === hourStart);
  const from = encodeURIComponent(formatTime(hourStart, false));
  const to = encodeURIComponent(formatTime(hourStart + HOUR_MS, false));
  // An hour not measured answers 404: its body is read all the same, so the request ends.
  const r = await fetch(`/api/loudness?logger=${logger}&from=${from}&to=${to}`, { cache: "no-store" }).catch(() => null);
  const loudness = r ? await r.json().catch(() => null) : null;
  if (!use()) return;
  state.loudness = r && r.ok ? loudness : null;
  drawGraph();
}

// Over the levels: the LOUD line's target band and the short-term loudness, -60 LUFS at the
// foot of the graph, 0 at its top.
function drawLoudness(g, w, h, x) {
  const loud = state.loudness;
  if (!loud) return;
  const y = (lufs) => h - Math.max(0, Math.min(1, (lufs + 60) / 60)) * h;
  if (loud.target !== null && loud.tolerance !== null) {
    g.fillStyle = "rgba(0, 140, 60, 0.18)";
    const top = y(loud.target + loud.tolerance);
    g.fillRect(0, top, w, y(loud.target - loud.tolerance) - top);
  }
  g.strokeStyle = "#0a8a3a";
  g.lineWidth = 1.5;
  g.beginPath();
  let last = null;
  for (const s of loud.series) {
    const t = parseTime(s.time);
    if (s.short_term === null) { last = null; continue; }
    const px = x(t), py = y(s.short_term);
    if (last === null || t - last > 1500) g.moveTo(px, py); else g.lineTo(px, py);
    last = t;
  }
  g.stroke();
}

function drawGraph() {
  const c = $("graph");
  const w = c.clientWidth || 960;
  if (c.width !== w) c.width = w;
  const g = c.getContext("2d");
  const h = c.height, half = h / 2;
  g.fillStyle = "#fff";
  g.fillRect(0, 0, w, h);
  g.fillStyle = "#f4f0dc";
  for (let q = 1; q < 4; q++) g.fillRect(q * w / 4, 0, 1, h);
  g.fillStyle = "#ece9e2";
  g.fillRect(0, half, w, 1);
  if (state.hourStart === null) return;
  const x = (ms) => (ms - state.hourStart) / HOUR_MS * w;
  if (state.blockStart !== null) {
    const a = x(state.blockStart), b = state.blockEnd !== null ? x(state.blockEnd) : a + 1;
    g.fillStyle = "#cfe3ff";
    g.fillRect(a, 0, Math.max(1, b - a), h);
  }
  const levels = state.levels;
  if (levels) {
    const level = (v) => (v === null ? null : Math.max(0, Math.min(1, (v + 60) / 72)));
    const rows = [["left_max", "left_min", 0], ["right_max", "right_min", half]];
    for (const [maxKey, minKey, top] of rows) {
      for (let s = 0; s < 240; s++) {
        const hi = level(levels[maxKey][s]), lo = level(levels[minKey][s]);
        if (hi === null) continue;
        const x0 = s * w / 240, x1 = (s + 1) * w / 240;
        g.fillStyle = "#17324d";
        g.fillRect(x0, top + half - hi * (half - 2), Math.max(1, x1 - x0), hi * (half - 2));
        if (lo !== null) {
          g.fillStyle = "#d9681a";
          g.fillRect(x0, top + half - lo * (half - 2), Math.max(1, x1 - x0), 2);
        }
      }
    }
  }
  drawLoudness(g, w, h, x);
  for (const e of state.events) {
    const t = parseTime(e.time);
    if (t < state.hourStart || t >= state.hourStart + HOUR_MS) continue;
    g.fillStyle = KIND_COLOURS[kindOf(e.type)];
    g.fillRect(x(t), 0, 2, 10);
    g.fillRect(x(t), h - 10, 2, 10);
  }
  const pos = playPosition();
  if (pos !== null && pos >= state.hourStart && pos < state.hourStart + HOUR_MS) {
    g.fillStyle = "#a3199e";
    g.fillRect(x(pos), 0, 2, h);
  }
}

/*=== player and block ===*/

function playPosition() {
  if (state.playFrom === null) return null;
  return state.playFrom + Math.round($("audio").currentTime * 1000);
}

function playFrom(t, zone = null) {
  const audio = $("audio");
  // Up to the clock of the last status (nothing is recorded later), at most an hour.
  let to = t + HOUR_MS;
  if (state.clock !== null && state.clock > t + 1000) to = Math.min(to, state.clock);
  state.playFrom = t;
  audio.src = audioUrl(t, to, zone);
  audio.dataset.from = formatTime(t);
  audio.play().catch(() => {});
  markRows();
  drawGraph();
}

function markAt(which) {
  const t = playPosition() ?? (state.events.length ? parseTime(state.events[0].time) : null);
  if (t === null) return;
  if (which === "start") state.blockStart = t;
  else state.blockEnd = t;
  const dl = $("blockdl");
  const ok = state.blockStart !== null && state.blockEnd !== null && state.blockEnd > state.blockStart;
  $("blocktext").textContent = (state.blockStart !== null ? formatTime(state.blockStart).slice(11) : "…") +
    " to " + (state.blockEnd !== null ? formatTime(state.blockEnd).slice(11) : "…");
  dl.classList.toggle("disabled", !ok);
  if (ok) dl.href = audioUrl(state.blockStart, state.blockEnd) + "&download=1";
  else dl.removeAttribute("href");
  markRows();
  drawGraph();
}

/*=== the live strip ===*/

function meter(id, level) {
  $(id).style.width = `${Math.max(0, Math.min(100, (level + 60) / 72 * 100))}%`;
}

async function refresh() {
  // Polled every second, so one slower than the next is overtaken: the newer status stands.
  const logger = state.logger;
  const use = answerTicket("status", () => state.logger === logger);
  try {
    const s = await getJson(`/api/status?logger=${logger}`);
    if (!use()) return;
    state.clock = parseTime(s.clock);
    $("clock").textContent = zoned(s.clock.slice(0, 19), zoneOf(s.clock, s.clock_utc));
    const rec = $("rec");
    rec.textContent = s.archive ? "archive" : s.recording ? "recording" : "not recording";
    rec.className = s.archive ? "state" : `state ${s.recording ? "ok" : "bad"}`;
    meter("levelL", s.level_left);
    meter("levelR", s.level_right);
    const dead = Object.entries(s.dead_air).filter(([, v]) => v).map(([k]) => k);
    const d = $("dead");
    d.textContent = !s.detected ? "dead air: off" : dead.length ? `dead air: ${dead.join(", ")}` : "programme";
    d.className = `state ${!s.detected ? "" : dead.length ? "bad" : "ok"}`;
    const newest = s.events.length ? s.events[0].time : null;
    if (newest !== state.newest) {
      const first = state.newest === null;
      state.newest = newest;
      if (!first) {
        await loadDays();
        if (newest && newest.slice(0, 10) === state.day) await loadEvents();
      }
    }
  } catch (err) {
    if (!use()) return;
    $("rec").textContent = "no answer";
    $("rec").className = "state bad";
  }
  drawGraph();
}

function init() {
  const sel = $("logger");
  for (let i = 0; i < 8; i++) sel.add(new Option(String(i), String(i)));
  // ?logger= in the page's address: a number here, a station's name once the names are known.
  const asked = new URLSearchParams(location.search).get("logger");
  if (asked !== null && /^[0-9]{1,4}$/.test(asked)) state.logger = Number(asked);
  else if (asked) state.loggerName = asked;
  sel.value = String(state.logger);
  sel.addEventListener("change", async () => {
    state.logger = Number(sel.value);
    state.day = null;
    state.hourStart = null;
    state.levels = null;
    state.loudness = null;
    await loadDays();
  });
  for (const box of document.querySelectorAll("#filters input")) box.addEventListener("change", loadEvents);
  $("graph").addEventListener("click", (ev) => {
    if (state.hourStart === null) return;
    const r = ev.currentTarget.getBoundingClientRect();
    playFrom(state.hourStart + Math.floor((ev.clientX - r.left) / r.width * HOUR_MS / 1000) * 1000);
  });
  $("markStart").addEventListener("click", () => markAt("start"));
  $("markEnd").addEventListener("click", () => markAt("end"));
  $("audio").addEventListener("timeupdate", drawGraph);
  window.addEventListener("resize", drawGraph);
  loadDays().catch(() => {});
  refresh();
  setInterval(refresh, 1000);
}

init();
