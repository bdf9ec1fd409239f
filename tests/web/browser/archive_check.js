// Drives Debian's chromium through the archive view's page over two stations: the chooser lists
// both by name, ?logger= picks one by name, a day of the second station is opened, one of its
// events played and a block around it downloaded. Environment: KV_URL, KV_STATIONS (the
// stations' names, space-separated), KV_DAY, KV_PROFILE, CHROMIUM.
"use strict";
const { browserLaunch, failFor, pageOpen } = require("./browser_launch");

const fail = failFor("archive_check");

async function main() {
  const browser = await browserLaunch();
  try {
    const page = await pageOpen(browser, fail);
    const names = process.env.KV_STATIONS.split(" ");
    const day = process.env.KV_DAY;
    await page.waitForFunction((n) => {
      const os = document.querySelectorAll("#logger option");
      return os.length === n.length && os[0].textContent === n[0];
    }, { timeout: 60000 }, names);
    const options = await page.$$eval("#logger option", (os) => os.map((o) => o.textContent));
    names.forEach((n, i) => { if (options[i] !== n) fail(`station ${i} shows as "${options[i]}"`); });
    await page.select("#logger", "1");
    const dayRow = `#daylist li[data-day="${day}"]`;
    await page.waitForSelector(dayRow, { timeout: 60000 });
    // The list is made again as the station's answers come in: clicked where it stands then.
    await page.waitForNetworkIdle({ idleTime: 500, timeout: 60000 });
    await page.evaluate((sel) => document.querySelector(sel).click(), dayRow);
    await page.waitForFunction((d) => {
      const rows = document.querySelectorAll("#eventrows tr");
      return rows.length > 0 && rows[0].dataset.time && rows[0].dataset.time.startsWith(d);
    }, { timeout: 60000 }, day);
    const time = await page.$eval("#eventrows tr:last-child", (tr) => tr.dataset.time);
    const row = `#eventrows tr[data-time="${time}"]`;
    await page.evaluate((sel) => document.querySelector(sel).click(), row);
    await page.waitForFunction(() => {
      const a = document.getElementById("audio");
      return !a.paused && a.currentTime > 0.5;
    }, { timeout: 120000 });
    const src = await page.$eval("#audio", (a) => a.currentSrc);
    if (!src.includes("logger=1")) fail(`the player plays ${src}`);
    await page.click("#markStart");
    await page.waitForFunction(() => document.getElementById("audio").currentTime > 2, { timeout: 60000 });
    await page.click("#markEnd");
    await page.evaluate(() => document.getElementById("audio").pause());
    const href = await page.$eval("#blockdl", (a) => a.href);
    const got = await page.evaluate(async (h) => {
      const r = await fetch(h);
      return { status: r.status, type: r.headers.get("content-type"), size: (await r.arrayBuffer()).byteLength };
    }, href);
    if (got.status !== 200 || got.type !== "audio/wav" || got.size < 1000) fail(`the download gave ${JSON.stringify(got)}`);
    // The address names a station by its name.
    const second = await browser.newPage();
    await second.goto(`${process.env.KV_URL}?logger=${encodeURIComponent(names[1])}`, { waitUntil: "networkidle0", timeout: 120000 });
    const chosen = await second.$eval("#logger", (s) => s.value);
    if (chosen !== "1") fail(`?logger=${names[1]} chose station ${chosen}`);
    const strip = await second.$eval("#rec", (e) => e.textContent);
    if (strip !== "archive") fail(`the strip says "${strip}"`);
    if (!process.exitCode) console.log(`archive_check: ok, played from ${time}, downloaded ${got.size} bytes`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { fail(e.stack || String(e)); });
