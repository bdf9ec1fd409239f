// The block to save and the stations: in and out points from what is heard or typed as wall
// times, nudged by a second, shown on the graph and the rows and downloaded under the
// station's name (the logger names the file); the logger selector offers the recording
// loggers by their station names, and the page's title carries the one shown.
"use strict";

const BLOCK_POINTS = {
  start: { input: "blockIn", key: "blockStart" },
  end: { input: "blockOut", key: "blockEnd" },
};

// A typed wall time: "HH:MM[:SS[.mmm]]" on the day of the other point (else the day shown) or
// "YYYY-MM-DD HH:MM[:SS[.mmm]]"; null when it is neither.
function blockParse(text, day) {
  const t = text.trim().replace("T", " ");
  const whole = /^\d{4}-\d\d-\d\d /.test(t) ? t : day ? `${day} ${t}` : null;
  if (!whole) return null;
  const m = /^(\d{4}-\d\d-\d\d \d\d:\d\d)(:\d\d(\.\d{1,3})?)?$/.exec(whole);
  return m ? parseTime(m[1] + (m[2] || ":00")) : null;
}

function blockText(t) {
  const text = formatTime(t);
  return text.endsWith(".000") ? text.slice(0, 19) : text;
}

// The points' fields as the block stands (the one being typed into keeps what is typed).
function blockFieldsShow(typed = null) {
  for (const [name, p] of Object.entries(BLOCK_POINTS)) {
    const input = $(p.input);
    const v = state[p.key];
    if (document.activeElement !== input || name === typed) input.value = v === null ? "" : blockText(v);
    input.classList.remove("bad");
  }
}

// Sets point which ("start" or "end") to t (null clears it) and shows the block everywhere:
// through the timeline's kv.setBlock where the page has one (it draws it and calls back
// app.js), else on the graph, the rows, the text and the download here.
function blockSet(which, t) {
  state[BLOCK_POINTS[which].key] = t;
  const { blockStart: a, blockEnd: b } = state;
  const setBlock = player.kv("setBlock");
  if (setBlock) {
    const utc = (ms) => (ms === null ? null : window.kv.utcOfLocal(ms));
    setBlock(utc(a), utc(b));
  } else {
    const ok = a !== null && b !== null && b > a;
    $("blocktext").textContent = (a !== null ? formatTime(a).slice(11) : "…") + " to " +
      (b !== null ? formatTime(b).slice(11) : "…");
    const dl = $("blockdl");
    dl.classList.toggle("disabled", !ok);
    if (ok) dl.href = audioUrl(a, b) + "&download=1";
    else dl.removeAttribute("href");
    markRows();
    if (typeof drawGraph === "function") drawGraph();
  }
  blockFieldsShow(which);
}

// The point at what is heard, as the In and Out buttons set it (app.js's markAt).
function blockMark(which) {
  markAt(which);
  blockFieldsShow(which);
}

function blockNudge(which, ms) {
  const t = state[BLOCK_POINTS[which].key];
  if (t !== null) blockSet(which, t + ms);
}

function blockTyped(which) {
  const input = $(BLOCK_POINTS[which].input);
  if (!input.value.trim()) return blockSet(which, null);
  const other = state[BLOCK_POINTS[which === "start" ? "end" : "start"].key];
  const t = blockParse(input.value, other !== null ? formatTime(other).slice(0, 10) : state.day);
  if (t === null) {
    input.classList.add("bad");
    input.title = "a wall time: HH:MM:SS or YYYY-MM-DD HH:MM:SS";
    return;
  }
  blockSet(which, t);
}

/*=== stations ===*/

// The station shown in the selector for logger, "" when the selector does not offer it.
function stationName(logger) {
  const o = [...$("logger").options].find((x) => Number(x.value) === logger);
  return o ? o.textContent : "";
}

function stationTitle() {
  const name = stationName(state.logger);
  document.title = name ? `${name} – Kestrivon` : "Kestrivon";
}

// Fills the selector with the loggers that record, by their station names; a logger asked for
// that does not record gives way to the first that does.
async function stationsLoad() {
  const s = await getJson(`/api/status?logger=${state.logger}`);
  const sel = $("logger");
  sel.replaceChildren();
  for (const l of s.loggers)
    if (l.records) sel.add(new Option(l.station || `Logger ${l.logger}`, String(l.logger)));
  const named = [...sel.options].find((o) => state.loggerName && o.textContent === state.loggerName);
  if (named && Number(named.value) !== state.logger) {
    sel.value = named.value;
    sel.dispatchEvent(new Event("change"));
  } else if (!stationName(state.logger) && sel.options.length) {
    sel.value = sel.options[0].value;
    sel.dispatchEvent(new Event("change"));
  } else {
    sel.value = String(state.logger);
  }
  stationTitle();
}

function blockInit() {
  for (const which of Object.keys(BLOCK_POINTS)) {
    const p = BLOCK_POINTS[which], prefix = which === "start" ? "in" : "out";
    // After app.js's own listener has set the point.
    $(which === "start" ? "markStart" : "markEnd").addEventListener("click", () => blockFieldsShow(which));
    $(`${prefix}Minus`).addEventListener("click", () => blockNudge(which, -1000));
    $(`${prefix}Plus`).addEventListener("click", () => blockNudge(which, 1000));
    $(p.input).addEventListener("change", () => blockTyped(which));
  }
  $("logger").addEventListener("change", stationTitle);
  stationsLoad().catch(() => {});
}

blockInit();
