// Finding things in the events: filters by kind beside app.js's channel boxes, the folded view
// (a change on L, R and S at one moment is one row, unfolded on demand), next/previous event of
// a chosen kind across days, and the text search across days. Works on app.js's state and rows;
// plays through `player`, the one place that knows which player the page has.
"use strict";

// Each kind the operator can show or jump to, by the event types it covers.
const FIND_KINDS = [
  { key: "dead", label: "Dead air", types: [1, 2, 3] },
  { key: "restored", label: "Restored", types: [4, 5, 6] },
  { key: "voice", label: "Voice/music", types: [9] },
  { key: "external", label: "Contacts", types: [7] },
  { key: "title", label: "Titles", types: [11] },
  { key: "error", label: "Errors", types: [8] },
  { key: "hour", label: "Hours", types: [0] },
  { key: "other", label: "Other", types: [10, 12, 13, 14, 15] },
];
const FOLD_CHANNELS = 7;  // stereo, left, right: the channels one change shows on at once
const FOLD_WINDOW_MS = 1000;

const find = { unfolded: new Set(), at: null, focused: null };

// The player the page has: its play and place through app.js (whichever player that drives),
// toggling and seeking through the timeline's window.kv where it has them, else on app.js's
// <audio> block. Times are app.js's: the logger's wall clock as UTC-calendar ms.
const player = {
  kv(name) { return window.kv && typeof window.kv[name] === "function" ? window.kv[name] : null; },
  position() { return playPosition(); },
  // Plays from t; zone as app.js's rows carry it (the pass of a repeated hour).
  playAt(t, zone = null) {
    selectHour(hourOf(t), zone);
    return playFrom(t, zone);
  },
  toggle() {
    const f = this.kv("toggle");
    if (f) return f();
    const a = $("audio");
    if (state.playFrom === null) {
      const row = document.activeElement && document.activeElement.closest && document.activeElement.closest("#eventrows tr");
      if (row) row.click();
      else if (state.hourStart !== null) this.playAt(state.hourStart);
      return;
    }
    if (a.paused) a.play().catch(() => {}); else a.pause();
  },
  // Moves what is heard by deltaMs; outside the block the player holds, a new block from there.
  seek(deltaMs) {
    const f = this.kv("seek");
    if (f) return f(deltaMs);
    const pos = this.position();
    if (pos === null) return;
    const a = $("audio");
    const target = pos + deltaMs;
    const inBlock = target >= state.playFrom && (Number.isNaN(a.duration) ||
      (target - state.playFrom) / 1000 < a.duration);
    if (inBlock) a.currentTime = (target - state.playFrom) / 1000;
    else playFrom(target);
  },
};

function findKindOf(type) {
  for (const k of FIND_KINDS) if (k.types.includes(type)) return k.key;
  return "other";
}

function findKindsShown() {
  return new Set([...document.querySelectorAll("#kinds input:checked")].map((i) => i.value));
}

// The fold groups of events (newest first): runs of the same kind on distinct channels among
// L, R and S within FOLD_WINDOW_MS of the run's first; each group's indices, its head first
// (the stereo event where there is one). Without folding every event is a group of its own.
function findGroups(events, fold) {
  const groups = [];
  let run = null;
  events.forEach((e, i) => {
    const t = parseTime(e.time), kind = findKindOf(e.type);
    const lrs = e.channels && !(e.channels & ~FOLD_CHANNELS);
    if (fold && run && lrs && run.kind === kind && !(run.channels & e.channels) && Math.abs(run.t - t) <= FOLD_WINDOW_MS) {
      run.members.push(i);
      run.channels |= e.channels;
      return;
    }
    run = { kind, t, channels: lrs ? e.channels : -1, members: [i] };
    groups.push(run);
  });
  for (const g of groups) {
    const stereo = g.members.find((i) => events[i].channels === 1);
    if (stereo !== undefined) g.members = [stereo, ...g.members.filter((i) => i !== stereo)];
  }
  return groups;
}

function findFolding() { return $("fold").checked; }

// Called by app.js once it has drawn the rows of state.events: hides the kinds not shown, folds
// the groups and makes every row reachable by keyboard.
function findRowsDrawn() {
  const rows = [...$("eventrows").children];
  const shown = findKindsShown();
  for (const b of $("eventrows").querySelectorAll("button.unfold")) b.remove();
  for (const tr of rows) tr.classList.remove("fold-head");
  for (const g of findGroups(state.events, findFolding())) {
    const head = rows[g.members[0]];
    const key = head.dataset.time + "/" + g.members.length;
    const open = find.unfolded.has(key);
    g.members.forEach((i, n) => {
      const tr = rows[i];
      tr.tabIndex = 0;
      tr.dataset.kind = g.kind;
      tr.classList.toggle("kind-hidden", !shown.has(g.kind));
      tr.classList.toggle("fold-member", n > 0);
      tr.classList.toggle("fold-open", n > 0 && open);
    });
    if (g.members.length < 2) continue;
    head.classList.add("fold-head");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "unfold";
    button.setAttribute("aria-expanded", String(open));
    const letters = [[1, "S"], [2, "L"], [4, "R"]].filter(([bit]) => g.channels & bit).map(([, l]) => l).join(" ");
    button.textContent = `${open ? "−" : "+"}${g.members.length - 1} ${letters}`;
    button.title = open ? "fold the channels into one row" : "show each channel's row";
    button.addEventListener("click", (ev) => {
      ev.stopPropagation();
      if (open) find.unfolded.delete(key); else find.unfolded.add(key);
      findRowsDrawn();
      head.focus();
    });
    head.querySelector("td.text").prepend(button);
  }
  // A list drawn anew (a live event, a filter) keeps the row that had the focus focused.
  const lost = !document.activeElement || document.activeElement === document.body;
  const again = lost && find.focused && rows.find((tr) => tr.dataset.time === find.focused.time &&
    tr.dataset.zone === find.focused.zone && tr.offsetParent !== null);
  if (again) again.focus({ preventScroll: true });
}

/*=== next and previous ===*/

// The moment the next or previous jump starts from: what is heard (a jump plays what it found),
// else the last jump's.
function findFrom() {
  const pos = player.position();
  return pos !== null ? pos : find.at;
}

// The moments of the groups of kind (any kind: "any") among events, oldest first.
function findMoments(events, kind) {
  return findGroups(events, findFolding())
    .filter((g) => kind === "any" || g.kind === kind)
    .map((g) => ({ t: parseTime(events[g.members[0]].time), e: events[g.members[0]] }))
    .sort((a, b) => a.t - b.t);
}

// The next (step 1) or previous (step -1) event of kind after or before from in events, or null.
// Previous skips what began within the last second: pressed again, it goes on back.
function findPick(events, kind, from, step) {
  const moments = findMoments(events, kind);
  let m;
  if (from === null) m = step > 0 ? moments[0] : moments[moments.length - 1];
  else if (step > 0) m = moments.find((x) => x.t > from);
  else m = moments.filter((x) => x.t < from - 1000).pop();
  return m ? m.e : null;
}

// Shows the row of e (its day's list loaded, its group unfolded where folded), focuses it and
// plays from it.
async function findShow(e) {
  const day = e.time.slice(0, 10);
  if (state.day !== day) await selectDay(day);
  // The two passes of a repeated hour may hold the same local time: the zone tells them apart.
  const same = [...$("eventrows").children].filter((tr) => tr.dataset.time === e.time);
  const row = same.find((tr) => e.zone && tr.dataset.zone === e.zone.name) || same[0];
  find.at = parseTime(e.time);
  if (!row) return player.playAt(find.at);
  row.classList.remove("kind-hidden");
  row.scrollIntoView({ block: "center" });
  row.focus({ preventScroll: true });
  row.click();
}

// Jumps to the next (1) or previous (-1) event of the kind chosen under "Jump to", in the day
// shown and then in the days after or before it. Says so when there is none.
async function findJump(step) {
  const kind = $("jumpkind").value;
  const from = findFrom();
  let hit = findPick(state.events, kind, from, step);
  const days = [...$("daylist").children].map((li) => li.dataset.day);  // newest first
  const here = days.indexOf(state.day);
  for (let i = here - step; !hit && here >= 0 && i >= 0 && i < days.length; i -= step) {
    const letters = filterLetters();
    const events = await getJson(`/api/events?logger=${state.logger}&day=${days[i]}&filter=${letters}`);
    for (const e of events) e.zone = zoneOf(e.time, e.utc);
    hit = findPick(events, kind, null, step);
  }
  const label = kind === "any" ? "event" : FIND_KINDS.find((k) => k.key === kind).label.toLowerCase();
  $("findsay").textContent = hit ? "" : `no ${step > 0 ? "later" : "earlier"} ${label}`;
  if (hit) await findShow(hit);
}

/*=== search ===*/

async function findSearch(ev) {
  ev.preventDefault();
  const q = $("q").value.trim();
  const out = $("results");
  out.replaceChildren();
  if (!q) return;
  const args = new URLSearchParams({ logger: String(state.logger), q });
  if ($("qfrom").value) args.set("from", $("qfrom").value);
  if ($("qto").value) args.set("to", $("qto").value);
  let answer;
  try {
    const r = await fetch(`/api/search?${args}`, { cache: "no-store" });
    answer = await r.json();
    if (!r.ok) throw new Error(answer.error);
  } catch (err) {
    $("findsay").textContent = `search: ${err.message}`;
    return;
  }
  $("findsay").textContent = `${answer.events.length}${answer.more ? "+" : ""} found`;
  for (const e of answer.events) {
    e.zone = zoneOf(e.time, e.utc);
    const li = document.createElement("li");
    li.tabIndex = 0;
    li.dataset.time = e.time;
    li.className = `kind-${kindOf(e.type)}`;
    li.innerHTML = "<span class=\"when\"></span> <span class=\"what\"></span>";
    li.firstChild.textContent = zoned(e.time.slice(0, 19), e.zone);
    li.lastChild.textContent = e.text;
    li.addEventListener("click", () => findShow(e));
    out.appendChild(li);
  }
}

function findInit() {
  const kinds = $("kinds");
  for (const k of FIND_KINDS) {
    const label = document.createElement("label");
    label.innerHTML = "<input type=\"checkbox\" checked> ";
    label.firstChild.value = k.key;
    label.append(k.label);
    kinds.appendChild(label);
    $("jumpkind").add(new Option(k.label, k.key, k.key === "dead", k.key === "dead"));
  }
  kinds.addEventListener("change", findRowsDrawn);
  $("fold").addEventListener("change", findRowsDrawn);
  $("prevEvent").addEventListener("click", () => findJump(-1));
  $("nextEvent").addEventListener("click", () => findJump(1));
  $("search").addEventListener("submit", findSearch);
  document.addEventListener("focusin", (ev) => {
    const tr = ev.target.closest && ev.target.closest("#eventrows tr");
    find.focused = tr ? { time: tr.dataset.time, zone: tr.dataset.zone } : null;
  });
}

findInit();
