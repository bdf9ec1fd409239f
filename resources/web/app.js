// The web access's page: days, a day's events, the hour, block marks and the live strip, all
// through the logger's own read-only API; the timeline (timeline.js) and the player (player.js)
// are reached through window.kv. Times are the logger's local wall clock,
// carried here as milliseconds of a UTC calendar so no time zone of the browser enters; the
// API's "utc" beside each gives its offset, shown as the zone, which tells apart the two passes
// of an hour the clock goes back over.
"use strict";

const KINDS = [
  [1, 3, "dead"], [4, 6, "restored"], [7, 7, "external"], [8, 8, "fileerror"], [11, 11, "title"],
];
const HOUR_MS = 3600000;

const state = {
  logger: 0, day: null, events: [], hourStart: null, pickHour: false, heardHour: null,
  playFrom: null, blockStart: null, blockEnd: null, clock: null, newest: null, hourZone: null,
};

// Answers come back in any order: a slow one for a day, hour or logger the operator has since
// left, or an older poll's, must not replace what a later one drew. Each kind of request counts
// those it sent and remembers the newest whose answer it drew.
const answers = {
  days: { sent: 0, drawn: 0 }, events: { sent: 0, drawn: 0 }, status: { sent: 0, drawn: 0 },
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
  kv.holdsSeen(holds);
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
  kv.shownDay = day;
  kv.eventsSeen(day, events, letters);
  drawEvents();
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
    tr.dataset.utc = e.utc;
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
    tr.addEventListener("click", () => { selectHour(hourOf(t), zone); playFrom(t, zone, e.utc); });
    body.appendChild(tr);
  }
  markRows();
  if (typeof findRowsDrawn === "function") findRowsDrawn();
}

// The rows of the moment heard (the newest at or before it) are marked as playing.
function markRows() {
  let heard = null;
  if (state.playFrom !== null)
    for (const tr of $("eventrows").children) {
      const u = Date.parse(tr.dataset.utc);
      if (u <= state.playFrom && (heard === null || u > heard)) heard = u;
    }
  for (const tr of $("eventrows").children) {
    const t = parseTime(tr.dataset.time);
    tr.classList.toggle("inblock", state.blockStart !== null && state.blockEnd !== null &&
      t >= state.blockStart && t < state.blockEnd);
    tr.classList.toggle("playing", heard !== null && Date.parse(tr.dataset.utc) === heard);
  }
}

/*=== the hour, the player and the block ===*/

// The hour title; the timeline shows the hour (of the pass zone names) unless the operator
// chose another span.
function selectHour(hourStart, zone = null) {
  state.hourStart = hourStart;
  const title = hourTitle(formatTime(hourStart, false).slice(0, 13), zone, passesOf(hourStart) !== null);
  $("hourtitle").textContent = title;
  kv.showHour(zone ? hourStart - zone.offset : kv.utcOfLocal(hourStart));
  archiveMark();
}

// The hour shown has left the logger's disk: it plays from the archive (its levels say so).
function archiveMark() {
  const levels = state.hourStart === null ? null : kv.levelsOf(formatTime(state.hourStart, false).slice(0, 13));
  $("fromarchive").hidden = !(levels && levels.audio === "archive");
}

// What is heard moves: the hour title, the day and the list follow it as it enters another
// hour or day (a day the operator opened meanwhile stays until then). state.playFrom holds its
// instant (UTC ms).
function positionFollow(utc) {
  if (utc === null) return;
  state.playFrom = utc;
  const zone = kv.zoneAt(utc), local = utc + zone.offset, hour = hourOf(local);
  const heard = `${hour} ${zone.offset}`;
  if (heard !== state.heardHour) {
    state.heardHour = heard;
    const day = formatTime(local).slice(0, 10);
    const title = () => {
      if (state.heardHour !== heard || state.day !== day) return;
      state.hourStart = hour;
      $("hourtitle").textContent = hourTitle(formatTime(hour, false).slice(0, 13), zone, passesOf(hour) !== null);
    };
    if (day !== state.day && $("daylist").querySelector(`li[data-day="${day}"]`)) {
      state.hourStart = hour;
      selectDay(day).then(title, () => {});
    } else {
      title();
    }
  }
  markRows();
}

// The local position heard, or null.
function playPosition() {
  const utc = kv.position();
  return utc === null ? null : Math.round(utc + kv.offsetAt(utc));
}

// From an event's moment: its UTC form when it has one, so the second pass plays itself.
function playFrom(t, zone = null, utcText = null) {
  const utc = utcText ? Date.parse(utcText) : NaN;
  kv.playAt(Number.isNaN(utc) ? kv.utcOfLocal(t, zone ? zone.pass : 1) : utc);
}

function markAt(which) {
  const t = playPosition() ?? (state.events.length ? parseTime(state.events[0].time) : null);
  if (t === null) return;
  if (which === "start") state.blockStart = t;
  else state.blockEnd = t;
  const utc = (ms) => (ms === null ? null : kv.utcOfLocal(ms));
  kv.setBlock(utc(state.blockStart), utc(state.blockEnd));
}

// The block, from the marks or a share link: its text, its download, its rows.
function blockShow(from, to) {
  state.blockStart = from === null ? null : kv.localOf(from);
  state.blockEnd = to === null ? null : kv.localOf(to);
  const dl = $("blockdl");
  const ok = from !== null && to !== null && to > from;
  $("blocktext").textContent = (from !== null ? kv.localText(from) .slice(11) : "…") +
    " to " + (to !== null ? kv.localText(to).slice(11) : "…");
  dl.classList.toggle("disabled", !ok);
  if (ok) dl.href = kv.audioUrl(from, to) + "&download=1";
  else dl.removeAttribute("href");
  markRows();
}

// A share link: its day and hour shown, played from its moment, its block marked.
async function shareOpen(link) {
  const show = () => {
    const zone = kv.zoneAt(link.t), local = link.t + zone.offset;
    state.hourStart = hourOf(local);
    return formatTime(local).slice(0, 10);
  };
  await selectDay(show());
  // The day's events bring the logger's offsets of that day: the hour is placed anew with them.
  show();
  selectHour(state.hourStart, kv.zoneAt(link.t));
  if (link.to !== null) kv.setBlock(link.t, link.to);
  kv.playAt(link.t);
}

/*=== the live strip ===*/

function meter(id, level) {
  $(id).style.width = `${Math.max(0, Math.min(100, (level + 60) / 72 * 100))}%`;
}

async function refresh() {
  // Polled every second, so one slower than the next is overtaken: the newer status stands. A
  // hidden page asks nothing.
  if (document.hidden) return;
  const logger = state.logger;
  const use = answerTicket("status", () => state.logger === logger);
  try {
    const s = await getJson(`/api/status?logger=${logger}`);
    if (!use()) return;
    kv.statusSeen(s);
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
}

function init() {
  const sel = $("logger");
  for (let i = 0; i < 8; i++) sel.add(new Option(String(i), String(i)));
  kv.logger = () => state.logger;
  const link = kv.shareLink();
  // ?logger= in the page's address: a number here, a station's name once the names are known.
  const asked = new URLSearchParams(location.search).get("logger");
  if (asked !== null && /^[0-9]{1,4}$/.test(asked)) state.logger = Number(asked);
  else if (asked) state.loggerName = asked;
  if (link) link.named = state.loggerName !== undefined;
  sel.value = String(state.logger);
  kv.loggerSet(state.logger);
  kv.levelsSeen = archiveMark;
  sel.addEventListener("change", async () => {
    state.logger = Number(sel.value);
    state.day = null;
    state.hourStart = null;
    kv.pause();
    kv.loggerSet(state.logger);
    await loadDays();
    // A link naming its station is opened again once that station's logger is chosen.
    if (link && link.named && sel.selectedOptions[0] && sel.selectedOptions[0].textContent === state.loggerName) {
      link.named = false;
      await shareOpen(link);
    }
  });
  for (const box of document.querySelectorAll("#filters input")) box.addEventListener("change", loadEvents);
  $("markStart").addEventListener("click", () => markAt("start"));
  $("markEnd").addEventListener("click", () => markAt("end"));
  kv.onPosition(positionFollow);
  kv.onBlock(blockShow);
  // The status first, so a share link's block stops at the newest audio.
  refresh().then(() => loadDays()).then(() => link && shareOpen(link)).catch(() => {});
  setInterval(refresh, 1000);
  document.addEventListener("visibilitychange", () => { if (!document.hidden) refresh(); });
}

init();
