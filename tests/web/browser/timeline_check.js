// The timeline and the player in Debian's chromium, at 1280x800 and 360x740: a share link (KV_T,
// a UTC moment) opens its day and hour and is heard from that moment, the wall time shown (in
// KV_ZONE, offset KV_OFFSET) agreeing with the audio element's own position; playing on over the
// hour change the shown time continues, the hour title follows and a block asked for covers the
// next hour; zoomed to a minute, a click plays from the moment under it. Opened without a link,
// the live hour's timeline gains the new seconds, and a hidden page asks for nothing.
// Environment: KV_URL, KV_PROFILE, CHROMIUM, KV_T, KV_ZONE, KV_OFFSET, KV_SHOTS (screenshots).
"use strict";
const { browserLaunch, failFor } = require("./browser_launch");

const fail = failFor("timeline_check");
const SIZES = [[1280, 800, "web-1280.png"], [360, 740, "web-360.png"]];
const WAIT = { timeout: 180000 };  // exports run at idle priority: a loaded machine is slow
const HOUR = 3600000;

const zParse = (text) => Date.parse(text.replace(" ", "T"));
const OFFSET = -Date.parse(`1970-01-01T00:00:00${process.env.KV_OFFSET}`);  // ms east of UTC
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits (on this side) until cond() holds, or throws after WAIT's time out.
async function until(cond, what) {
  for (const end = Date.now() + WAIT.timeout; !cond();) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// The moment heard as the page shows it and as the audio element has it, in one turn of the
// page's script; shown is null when the text is not "YYYY-MM-DD HH:MM:SS.t ZONE".
async function heard(page) {
  const h = await page.evaluate(() => {
    const a = document.getElementById("audio");
    const from = a.src ? new URL(a.src).searchParams.get("from") : null;
    return { text: document.getElementById("walltime").textContent, from, time: a.currentTime,
      title: document.getElementById("hourtitle").textContent, address: location.search,
      day: (document.querySelector("#daylist li.selected") || { dataset: {} }).dataset.day };
  });
  const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d) (\S+)$/.exec(h.text);
  h.shown = m && m[3] === process.env.KV_ZONE ? Date.parse(`${m[1]}T${m[2]}${process.env.KV_OFFSET}`) : null;
  h.audio = h.from ? zParse(h.from) + h.time * 1000 : null;
  return h;
}

function agree(h, what) {
  if (h.shown === null || h.audio === null || Math.abs(h.shown - h.audio) > 500)
    fail(`${what}: the page shows "${h.text}", the audio is at ${h.audio && new Date(h.audio).toISOString()}`);
}

async function sizeRun(browser, [width, height, shot]) {
  const page = await browser.newPage();
  const at = `${width}x${height}`;
  page.on("pageerror", (e) => fail(`${at}: page error: ${e.message}`));
  const blocks = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/audio") blocks.push([zParse(u.searchParams.get("from")), zParse(u.searchParams.get("to"))]);
  });
  await page.setViewport({ width, height, deviceScaleFactor: 1 });
  const t = Date.parse(process.env.KV_T), hour = Math.ceil(t / HOUR) * HOUR;
  await page.goto(new URL(`/?logger=0&t=${process.env.KV_T}`, process.env.KV_URL).href, { waitUntil: "load", timeout: 120000 });
  const playing = () => { const a = document.getElementById("audio"); return !a.paused && a.currentTime > 0.5; };
  await page.waitForFunction(playing, WAIT);
  let h = await heard(page);
  if (!blocks.length || blocks[0][0] !== t) fail(`${at}: the first block asked for is ${JSON.stringify(blocks[0])}, not from ${t}`);
  agree(h, `${at}: opened on the link`);
  const wantDay = new Date(t + OFFSET).toISOString().slice(0, 10);
  if (h.day !== wantDay) fail(`${at}: the day shown is ${h.day}, not ${wantDay}`);
  const address = new URLSearchParams(h.address);
  if (address.get("logger") !== "0" || !(Date.parse(address.get("t")) >= t - 1000)) fail(`${at}: the address is ${h.address}`);
  // On over the hour change, in the same block or the next.
  await page.waitForFunction((after) => kv.position() > after, WAIT, hour + 2000);
  h = await heard(page);
  agree(h, `${at}: past the hour`);
  const hourText = new Date(hour + OFFSET).toISOString();
  const wantTitle = `Hour ${hourText.slice(0, 10)} ${hourText.slice(11, 16)} ${process.env.KV_ZONE}`;
  if (h.title !== wantTitle) fail(`${at}: past the hour the title is "${h.title}", not "${wantTitle}"`);
  if (!blocks.some(([from, to]) => from < hour && to > hour + 2000)) fail(`${at}: no block covers the hour change: ${JSON.stringify(blocks)}`);
  // Paused, the place is kept; zoomed to the minute, a click a third of the way in plays from
  // there (nothing else could move the place meanwhile).
  await page.click("#playPause");
  const kept = await page.evaluate(() => kv.position());
  await sleep(1500);
  const still = await page.evaluate(() => ({ at: kv.position(), playing: kv.playing(), paused: document.getElementById("audio").paused }));
  if (still.playing || !still.paused || still.at !== kept) fail(`${at}: paused at ${kept}, then ${JSON.stringify(still)}`);
  await page.$eval("#tlzoom button[data-preset='60000']", (b) => b.scrollIntoView());
  await page.click("#tlzoom button[data-preset='60000']");
  await page.waitForFunction(() => kv.timelineView().span === 60000, WAIT);
  const view = await page.evaluate(() => kv.timelineView());
  const box = await (await page.$("#tl")).boundingBox();
  // The click lands in the block playing (a seek there) or starts another.
  await page.evaluate(() => {
    window.seeks = [];
    for (const a of document.querySelectorAll("audio"))
      a.addEventListener("seeked", () => window.seeks.push(Number(a.dataset.from) + a.currentTime * 1000));
  });
  await page.mouse.click(box.x + box.width / 3, box.y + box.height / 2);
  const want = view.start + 20000;
  await page.waitForFunction((w) => {
    const a = document.getElementById("audio");
    return !a.paused && a.readyState >= 3 && kv.position() > w + 300 && kv.position() < w + 5000;
  }, WAIT, want);
  h = await heard(page);
  agree(h, `${at}: after the click`);
  const seeks = await page.evaluate(() => window.seeks);
  if (!blocks.some(([from]) => Math.abs(from - want) < 500) && !seeks.some((p) => Math.abs(p - want) < 500))
    fail(`${at}: the click at ${new Date(want).toISOString()} asked for ${JSON.stringify(blocks.slice(-2))}, seeked to ${seeks}, view ${JSON.stringify(view)}, at ${JSON.stringify(box)}, heard ${JSON.stringify(h)}`);
  // The picture: ten minutes with levels, dead air and events, the player playing.
  await page.click("#tlzoom button[data-preset='600000']");
  await page.evaluate(() => window.scrollTo(0, 0));
  await sleep(500);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  if (wide > width) fail(`${at}: the page is ${wide} px wide`);
  await page.screenshot({ path: `${process.env.KV_SHOTS}/${shot}` });
  await page.close();
}

// Opened on the newest day, the live hour: the clock's edge and the loudness drawn move on, the
// hour's levels are asked for again; hidden, the page asks for nothing.
async function liveRun(browser) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail(`live: page error: ${e.message}`));
  const asked = [];
  page.on("request", (r) => asked.push(new URL(r.url())));
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(process.env.KV_URL, { waitUntil: "load", timeout: 120000 });
  const live = () => { const v = kv.timelineView(); return v.start !== null && v.edge !== null && v.edge >= v.start && v.edge <= v.end && v.loudLast > v.start; };
  await page.waitForFunction(live, WAIT);
  const v1 = await page.evaluate(() => kv.timelineView());
  const levelsBefore = asked.filter((u) => u.pathname === "/api/levels").length;
  await page.waitForFunction((edge, loud) => {
    const v = kv.timelineView();
    return v.edge > edge + 4000 && v.loudLast > loud + 2000;
  }, WAIT, v1.edge, v1.loudLast);
  await until(() => asked.filter((u) => u.pathname === "/api/levels").length > levelsBefore, "the live hour's levels again");
  await page.evaluate(() => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await sleep(1500);  // what was under way ends
  const before = asked.length;
  await sleep(5000);
  const more = asked.slice(before).map((u) => u.pathname);
  if (more.length) fail(`live: hidden, the page asked for ${more.join(" ")}`);
  await page.close();
}

async function main() {
  const browser = await browserLaunch();
  try {
    for (const size of SIZES) await sizeRun(browser, size);
    await liveRun(browser);
    if (!process.exitCode) console.log(`timeline_check: ok, ${SIZES.length} sizes and the live hour`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { fail(e.stack || String(e)); });
