// Drives Debian's chromium through the web access's page: the day's events in their kind
// colours, a click on an event plays the audio from that moment, the page fits 360 pixels.
// Environment: KV_URL (the logger's address), KV_DAY (a day with events), KV_PROFILE (a fresh
// profile folder), CHROMIUM.
"use strict";
const { browserLaunch, failFor } = require("./browser_launch");

const COLOURS = {
  "kind-dead": "rgb(176, 0, 16)",
  "kind-restored": "rgb(0, 100, 40)",
  "kind-external": "rgb(20, 70, 184)",
  "kind-fileerror": "rgb(163, 25, 158)",
  "kind-ordinary": "rgb(28, 31, 36)",
};

const fail = failFor("page_check");

async function main() {
  const browser = await browserLaunch();
  try {
    const page = await browser.newPage();
    const outside = [];
    // The player's own icons come as data: addresses; anything else must be the logger's.
    page.on("request", (r) => {
      if (!r.url().startsWith(process.env.KV_URL) && !r.url().startsWith("data:")) outside.push(r.url());
    });
    page.on("pageerror", (e) => fail(`page error: ${e.message}`));
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(process.env.KV_URL, { waitUntil: "networkidle0", timeout: 120000 });
    const day = process.env.KV_DAY;
    await page.waitForSelector(`#daylist li[data-day="${day}"]`, { timeout: 60000 });
    // The page opens on the newest day by itself, most often this very day: only rows drawn
    // after the click are the click's, and its reload would detach any taken before.
    await page.waitForFunction(() => document.querySelector("#daylist li.selected") &&
      document.querySelectorAll("#eventrows tr").length > 0, { timeout: 60000 });
    const before = await page.evaluateHandle(() => [...document.querySelectorAll("#eventrows tr")]);
    await page.click(`#daylist li[data-day="${day}"]`);
    await page.waitForFunction((d, old) => {
      const rows = document.querySelectorAll("#eventrows tr");
      return rows.length > 3 && !old.includes(rows[0]) && rows[0].dataset.time.startsWith(d);
    }, { timeout: 60000 }, day, before);
    await before.dispose();
    // One turn of the page's script, so a refresh cannot swap the rows halfway through.
    const rows = await page.evaluate(() => [...document.querySelectorAll("#eventrows tr")].map((tr) => ({
      kind: tr.className.split(" ").find((c) => c.startsWith("kind-")),
      time: tr.dataset.time,
      utc: tr.dataset.utc,
      colour: getComputedStyle(tr.querySelector("td.text")).color,
    })));
    const kinds = new Set(rows.map((r) => r.kind));
    for (const want of ["kind-dead", "kind-restored", "kind-ordinary"])
      if (!kinds.has(want)) fail(`no row of ${want} among ${[...kinds].join(", ")}`);
    for (const r of rows)
      if (COLOURS[r.kind] !== r.colour) fail(`${r.time} ${r.kind} shows ${r.colour}, not ${COLOURS[r.kind]}`);
    // A click on a dead-air event plays from its moment.
    // The row is named by its moment, not its place: an event the live logger adds meanwhile
    // goes on top and moves every row down.
    const index = rows.findIndex((r) => r.kind === "kind-dead");
    const deadRow = `#eventrows tr.kind-dead[data-time="${rows[index].time}"]`;
    await page.$eval(deadRow, (tr) => tr.scrollIntoView());
    await page.click(deadRow);
    try {
      await page.waitForFunction(() => {
        const a = document.getElementById("audio");
        return !a.paused && a.currentTime > 0.5;
      }, { timeout: 120000 });  // the export runs at idle priority: a loaded machine delays it
    } catch (e) {
      const a = await page.evaluate(async () => {
        const el = document.getElementById("audio");
        const r = await fetch(el.src, { headers: { Range: "bytes=0-63" } });
        return { src: el.src, paused: el.paused, time: el.currentTime, ready: el.readyState,
                 network: el.networkState, error: el.error && el.error.message, status: r.status,
                 type: r.headers.get("Content-Type"), body: (await r.text()).slice(0, 64) };
      });
      throw new Error(`the audio did not play: ${JSON.stringify(a)}`);
    }
    const played = await page.evaluate(() => {
      const a = document.getElementById("audio");
      return { src: a.src, time: a.currentTime };
    });
    // Asked for by its UTC instant: the same instant as the row's.
    const from = new URL(played.src).searchParams.get("from");
    if (Date.parse(from.replace(" ", "T")) !== Date.parse(rows[index].utc))
      fail(`played from ${from}, the event was at ${rows[index].time} (${rows[index].utc})`);
    if (!(await page.$eval(deadRow, (tr) => tr.classList.contains("playing"))))
      fail("the clicked row is not marked as playing");
    await page.evaluate(() => document.getElementById("audio").pause());
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.setViewport({ width: 360, height: 740, deviceScaleFactor: 1 });
    await new Promise((r) => setTimeout(r, 500));
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > 360) fail(`at 360 px the page is ${wide} px wide`);
    if (outside.length) fail(`the page fetched from elsewhere: ${outside.join(" ")}`);
    if (!process.exitCode) console.log(`page_check: ok, ${rows.length} events, played from ${from}`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { fail(e.stack || String(e)); });
