// Drives Debian's chromium through the page as an operator answering a complaint would: the
// held day is marked with the hold's reason, an event is listened to, a block around it is
// marked and downloaded. The test reads the audit trail afterwards. Environment: KV_URL,
// KV_DAY (the held day), KV_REASON (the hold's reason), KV_PROFILE, CHROMIUM.
"use strict";
const { browserLaunch, failFor, pageOpen } = require("./browser_launch");

const fail = failFor("audit_check");

async function main() {
  const browser = await browserLaunch();
  try {
    const page = await pageOpen(browser, fail);
    const day = process.env.KV_DAY;
    const dayRow = `#daylist li[data-day="${day}"]`;
    await page.waitForSelector(`${dayRow}.held`, { timeout: 60000 });
    const title = await page.$eval(dayRow, (li) => li.title);
    if (!title.includes(process.env.KV_REASON)) fail(`the held day's title is "${title}"`);
    await page.click(dayRow);
    await page.waitForFunction((d) => {
      const rows = document.querySelectorAll("#eventrows tr.kind-dead");
      return rows.length > 0 && rows[0].dataset.time.startsWith(d);
    }, { timeout: 60000 }, day);
    const time = await page.$eval("#eventrows tr.kind-dead", (tr) => tr.dataset.time);
    const row = `#eventrows tr.kind-dead[data-time="${time}"]`;
    await page.$eval(row, (tr) => tr.scrollIntoView());
    await page.click(row);
    await page.waitForFunction(() => {
      const a = document.getElementById("audio");
      return !a.paused && a.currentTime > 0.5;
    }, { timeout: 120000 });
    await page.click("#markStart");
    await page.waitForFunction(() => document.getElementById("audio").currentTime > 2, { timeout: 60000 });
    await page.click("#markEnd");
    await page.evaluate(() => document.getElementById("audio").pause());
    const href = await page.$eval("#blockdl", (a) => a.href);
    if (!href.includes("download=1")) fail(`the download link is "${href}": ${await page.evaluate(() => JSON.stringify({ b: kv.block(), s: [state.blockStart, state.blockEnd], p: kv.position(), t: document.getElementById("blocktext").textContent }))}`);
    // What the link fetches, as the browser's download would.
    const got = await page.evaluate(async (h) => {
      const r = await fetch(h);
      return { status: r.status, size: (await r.arrayBuffer()).byteLength };
    }, href);
    if (got.status !== 200 || got.size < 1000) fail(`the download gave ${JSON.stringify(got)}`);
    if (!process.exitCode) console.log(`audit_check: ok, listened from ${time}, downloaded ${got.size} bytes`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { fail(e.stack || String(e)); });
