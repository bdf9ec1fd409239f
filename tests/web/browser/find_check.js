// Drives Debian's chromium through the page's finding, at 1280 by 800 and at 360 by 740: the
// selector offers the recording loggers by station name (the title follows), kinds hide their
// rows, a change on L, R and S is one row until unfolded, next/previous dead air jump to it
// (buttons and keys), the search finds a contact on another day, the keys work as the table
// says, the block's points come from what is heard, typing and nudges, and its download carries
// the station's name. Environment: KV_URL, KV_PROFILE, CHROMIUM, KV_DAY (a day with dead air),
// KV_CONTACT_DAY (an older day with contacts), KV_WORD (a word of the contacts' text),
// KV_STATIONS ("0=Name|1=Name": the loggers offered), KV_FILE_STATION (logger 0's in file names).
"use strict";
const { browserLaunch, failFor } = require("./browser_launch");

const fail = failFor("find_check");
const VIEWS = [{ width: 1280, height: 800 }, { width: 360, height: 740 }];
const WAIT = { timeout: 120000 };  // the export runs at idle priority: a loaded machine delays it

function parseTime(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(?:\.(\d{3}))?$/.exec(text);
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], m[7] ? +m[7] : 0) : NaN;
}

// What the page's player is at (the wall time heard, as app.js's ms), and the row with the
// focus. A jump within the block playing seeks in it, so the place heard is what is checked.
function heard(page) {
  return page.evaluate(() => {
    const row = document.activeElement.closest && document.activeElement.closest("#eventrows tr");
    return { focused: row ? row.dataset.time : null, position: playPosition() };
  });
}

// Whether what is heard is at the moment want (playing on a little since).
const NEAR_MS = 2000;
const near = (h, want) => h.position !== null && Math.abs(h.position - parseTime(want)) < NEAR_MS;

// A click as the operator makes it: the element scrolled into sight first, clear of the strip.
async function press(page, selector) {
  await page.$eval(selector, (el) => el.scrollIntoView({ block: "center" }));
  await page.click(selector);
}

async function dayOpen(page, day) {
  await page.waitForSelector(`#daylist li[data-day="${day}"]`, WAIT);
  await press(page, `#daylist li[data-day="${day}"]`);
  await page.waitForFunction((d) => {
    const rows = document.querySelectorAll("#eventrows tr");
    return rows.length > 3 && [...rows].every((tr) => tr.dataset.time.startsWith(d)) &&
      document.querySelector("#daylist li.selected").dataset.day === d;
  }, WAIT, day);
}

// The stations offered and the title.
async function stationsCheck(page, what) {
  const want = process.env.KV_STATIONS.split("|").map((p) => p.split("="));
  await page.waitForFunction((n) => document.getElementById("logger").options.length === n, WAIT, want.length)
    .catch(() => {});
  const offered = await page.$$eval("#logger option", (os) => os.map((o) => [o.value, o.textContent]));
  if (JSON.stringify(offered) !== JSON.stringify(want))
    fail(`${what}: the selector offers ${JSON.stringify(offered)}, not ${JSON.stringify(want)}`);
  const title = await page.title();
  if (title !== `${want[0][1]} – Kestrivon`) fail(`${what}: the title is "${title}"`);
}

// The L, R, S dead air of one moment is one row; unfolded, three; the kind box hides them all.
async function foldCheck(page, what) {
  const seen = await page.evaluate(() => {
    const head = [...document.querySelectorAll("#eventrows tr.fold-head")].find((tr) => tr.dataset.kind === "dead");
    if (!head) return null;
    const moment = (tr) => Math.abs(parseTime(tr.dataset.time) - parseTime(head.dataset.time)) <= 1000;
    const visible = () => [...document.querySelectorAll("#eventrows tr")].filter((tr) => moment(tr) &&
      tr.dataset.kind === "dead" && tr.offsetParent !== null).length;
    const folded = visible();
    head.querySelector("button.unfold").click();
    const unfolded = visible();
    document.querySelector("#eventrows tr.fold-head button.unfold[aria-expanded=true]").click();
    const again = visible();
    const box = document.querySelector("#kinds input[value=dead]");
    box.click();
    const hidden = [...document.querySelectorAll("#eventrows tr")].filter((tr) => tr.dataset.kind === "dead" &&
      tr.offsetParent !== null).length;
    const others = [...document.querySelectorAll("#eventrows tr")].filter((tr) => tr.offsetParent !== null).length;
    box.click();
    return { folded, unfolded, again, hidden, others, after: visible() };
  });
  const want = { folded: 1, unfolded: 3, again: 1, hidden: 0, after: 1 };
  if (!seen || Object.keys(want).some((k) => seen[k] !== want[k]) || !(seen.others > 0))
    fail(`${what}: the folded dead air shows ${JSON.stringify(seen)}, not ${JSON.stringify(want)} and other rows`);
}

// The day's dead-air moments, oldest first, as the rows show them (a moment's first row).
function deadMoments(page) {
  return page.evaluate(() => {
    const ts = [...document.querySelectorAll("#eventrows tr")].filter((tr) => tr.dataset.kind === "dead")
      .map((tr) => tr.dataset.time).sort();
    return ts.filter((t, i) => i === 0 || parseTime(t) - parseTime(ts[i - 1]) > 1000);
  });
}

// A jump by act (a click or a key) must play from want and focus its row.
async function jumpCheck(page, what, act, want) {
  await act();
  try {
    await page.waitForFunction((w, n) => Math.abs(playPosition() - w) < n, { timeout: 30000 }, parseTime(want), NEAR_MS);
  } catch (e) { /* told below */ }
  const h = await heard(page);
  if (!near(h, want) || h.focused === null || Math.abs(parseTime(h.focused) - parseTime(want)) > 1000)
    fail(`${what}: heard at ${h.position} with ${h.focused} focused, not ${want}`);
}

async function playing(page) {
  await page.waitForFunction(() => {
    const a = document.getElementById("audio");
    return !a.paused && a.currentTime > 0.3;
  }, WAIT);
}

// Each key and what it must do.
async function keysCheck(page, what, moments) {
  const key = (k) => page.keyboard.press(k);
  await page.evaluate(() => document.activeElement.blur());
  await key("?");
  if (await page.$eval("#keyhelp", (h) => h.hidden)) fail(`${what}: ? does not show the keys`);
  const names = await page.$$eval("#keyrows kbd", (ks) => ks.map((k) => k.textContent));
  for (const n of ["Space", "←", "→", "J", "K", "[", "]", "?"])
    if (!names.includes(n)) fail(`${what}: the keys shown lack ${n}: ${names.join(" ")}`);
  await key("?");
  if (!(await page.$eval("#keyhelp", (h) => h.hidden))) fail(`${what}: ? again does not hide the keys`);
  await jumpCheck(page, `${what}: J`, () => key("j"), moments[1]);
  await jumpCheck(page, `${what}: K`, () => key("k"), moments[0]);
  await playing(page);
  await key(" ");
  if (!(await page.$eval("#audio", (a) => a.paused))) fail(`${what}: Space does not pause`);
  await key(" ");
  if (await page.$eval("#audio", (a) => a.paused)) fail(`${what}: Space again does not play`);
  await playing(page);
  await key(" ");
  const steps = [["ArrowRight", 10000], ["ArrowLeft", -10000]];
  for (const [k, delta] of steps) {
    const before = (await heard(page)).position;
    await key(k);
    await page.waitForFunction((b, d) => Math.abs(playPosition() - b - d) < 1500, { timeout: 30000 }, before, delta)
      .catch(() => {});
    const after = (await heard(page)).position;
    if (Math.abs(after - before - delta) >= 1500) fail(`${what}: ${k} moved from ${before} to ${after}, not by ${delta}`);
  }
  const at = (await heard(page)).position;
  await key("[");
  await page.evaluate(() => { document.getElementById("audio").currentTime += 4; });
  await page.waitForFunction((a) => playPosition() > a + 3500, { timeout: 30000 }, at).catch(() => {});
  await key("]");
  const block = await page.evaluate(() => ({ a: state.blockStart, b: state.blockEnd,
    in: document.getElementById("blockIn").value, out: document.getElementById("blockOut").value }));
  if (block.a !== at || !(block.b > block.a) || parseTime(block.in) !== block.a)
    fail(`${what}: [ and ] marked ${JSON.stringify(block)}, the position was ${at}`);
  // ↓ moves the focus to the next row; Enter plays it.
  const row = await page.evaluate(() => {
    const rows = [...document.querySelectorAll("#eventrows tr")].filter((tr) => tr.offsetParent !== null);
    rows[1].focus();
    return rows[2].dataset.time;
  });
  await key("ArrowDown");
  await key("Enter");
  const h = await heard(page);
  if (h.focused !== row || !near(h, row)) fail(`${what}: ↓ Enter played ${JSON.stringify(h)}, not ${row}`);
  await page.evaluate(() => document.getElementById("audio").pause());
}

// Typed points, nudged; the download named after the station and the block; the log's too.
async function blockCheck(page, what, day) {
  const typed = await page.evaluate(async (d) => {
    const set = (id, v) => {
      const i = document.getElementById(id);
      i.value = v;
      i.dispatchEvent(new Event("change"));
    };
    set("blockIn", "23:59:58");
    set("blockOut", `${d} 23:59:59`);
    document.getElementById("outPlus").click();
    document.getElementById("outPlus").click();
    document.getElementById("inMinus").click();
    set("blockOut", "");
    set("blockOut", "00:00:02");  // on the in point's day: before it, so no block
    const none = document.getElementById("blockdl").classList.contains("disabled");
    set("blockOut", "bad");
    const bad = document.getElementById("blockOut").classList.contains("bad");
    return { none, bad };
  }, day);
  if (!typed.none || !typed.bad) fail(`${what}: the out point before the in point or a bad time: ${JSON.stringify(typed)}`);
  // The block of the day's first dead air, typed as wall times and nudged.
  const moments = await deadMoments(page);
  const t = parseTime(moments[0]);
  const hms = (ms) => new Date(ms).toISOString().slice(11, 19);
  const got = await page.evaluate(async (a, b) => {
    for (const [id, v] of [["blockIn", a], ["blockOut", b]]) {
      const i = document.getElementById(id);
      i.value = v;
      i.dispatchEvent(new Event("change"));
    }
    document.getElementById("inPlus").click();
    document.getElementById("outMinus").click();
    const dl = document.getElementById("blockdl");
    const r = await fetch(dl.href);
    const size = (await r.arrayBuffer()).byteLength;
    const log = await fetch(document.getElementById("logdl").href);
    await log.text();
    return { in: document.getElementById("blockIn").value, out: document.getElementById("blockOut").value,
             status: r.status, size, name: r.headers.get("Content-Disposition"), log: log.headers.get("Content-Disposition") };
  }, hms(t - 3000), hms(t + 6000));
  const compact = (ms) => new Date(ms).toISOString().slice(0, 19).replace(/[-:]/g, "").replace("T", "_");
  const name = `${process.env.KV_FILE_STATION}_${compact(t - 2000)}-${compact(t + 5000).slice(9)}`;
  if (got.in !== `${moments[0].slice(0, 11)}${hms(t - 2000)}` || got.out !== `${moments[0].slice(0, 11)}${hms(t + 5000)}`)
    fail(`${what}: the nudged points read ${got.in} and ${got.out}`);
  if (got.status !== 200 || got.size < 1000 || !new RegExp(`^attachment; filename="${name}\\.\\w+"$`).test(got.name || ""))
    fail(`${what}: the block's download gave ${JSON.stringify(got)}, not ${name}`);
  if (got.log !== `attachment; filename="${process.env.KV_FILE_STATION}_log.tsv"`) fail(`${what}: the log downloads as ${got.log}`);
}

// The search finds the contact on its own day; a click goes there and plays it.
async function searchCheck(page, what) {
  const day = process.env.KV_CONTACT_DAY;
  await page.type("#q", process.env.KV_WORD);
  await press(page, "#search button[type=submit]");
  await page.waitForSelector(`#results li[data-time^="${day}"]`, WAIT);
  const hit = await page.$eval(`#results li[data-time^="${day}"]`, (li) => ({ time: li.dataset.time, text: li.textContent }));
  if (!hit.text.toLowerCase().includes(process.env.KV_WORD.toLowerCase())) fail(`${what}: the result reads ${hit.text}`);
  await press(page, `#results li[data-time="${hit.time}"]`);
  await page.waitForFunction((t, w, n) => Math.abs(playPosition() - w) < n && state.day === t.slice(0, 10),
    WAIT, hit.time, parseTime(hit.time), NEAR_MS).catch(() => {});
  const h = await heard(page);
  if (!near(h, hit.time) || h.focused !== hit.time) fail(`${what}: the result played ${JSON.stringify(h)}, not ${hit.time}`);
  await page.evaluate(() => document.getElementById("audio").pause());
}

async function viewRun(browser, view) {
  const what = `${view.width}x${view.height}`;
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail(`${what}: page error: ${e.message}`));
  try {
    await page.setViewport(view);
    await page.goto(process.env.KV_URL, { waitUntil: "networkidle0", timeout: 120000 });
    await stationsCheck(page, what);
    const day = process.env.KV_DAY;
    await dayOpen(page, day);
    await foldCheck(page, what);
    const moments = await deadMoments(page);
    if (moments.length < 2) return fail(`${what}: ${day} shows ${moments.length} dead-air moments`);
    await page.select("#jumpkind", "dead");
    await jumpCheck(page, `${what}: Next`, () => press(page, "#nextEvent"), moments[0]);
    await jumpCheck(page, `${what}: Next again`, () => press(page, "#nextEvent"), moments[1]);
    await jumpCheck(page, `${what}: Previous`, () => press(page, "#prevEvent"), moments[0]);
    await keysCheck(page, what, moments);
    await blockCheck(page, what, day);
    await searchCheck(page, what);
    // Logger 1 by its NAME line.
    const second = process.env.KV_STATIONS.split("|")[1].split("=");
    await page.select("#logger", second[0]);
    const title = await page.title();
    if (title !== `${second[1]} – Kestrivon`) fail(`${what}: with logger ${second[0]} the title is ${title}`);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > view.width) fail(`${what}: the page is ${wide} px wide`);
  } finally {
    await page.close();
  }
}

async function main() {
  const browser = await browserLaunch();
  try {
    for (const view of VIEWS) await viewRun(browser, view);
    if (!process.exitCode) console.log(`find_check: ok, ${VIEWS.length} sizes`);
  } finally {
    await browser.close();
  }
}
main().catch((e) => { fail(e.stack || String(e)); });
