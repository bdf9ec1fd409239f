// Drives Debian's chromium through the web access's page with one answer for a day's events held
// back until the operator has clicked another day: when it comes, the list, the selection and the
// hour must stay on the day clicked last. Environment: KV_URL (the logger's address), KV_DAYS
// (two days with events, space between), KV_PROFILE (a fresh profile folder), CHROMIUM.
"use strict";
const { browserLaunch, failFor } = require("./browser_launch");

// hold: whose events answer waits, "opening" (the page's own load of the day it opens on) or
// "click" (the first click's); clicks: the days clicked, from KV_DAYS and the day opened on.
const CASES = [
  { why: "the day opened on answers after a click on another", hold: "opening",
    clicks: (days, opened) => [days.find((d) => d !== opened)] },
  { why: "a click's day answers after the next click's", hold: "click",
    clicks: (days) => [days[0], days[1]] },
];

const fail = failFor("order_check");

function eventsDay(url) {
  const u = new URL(url);
  return u.pathname === "/api/events" ? u.searchParams.get("day") : null;
}

async function caseRun(browser, c, days) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail(`${c.why}: page error: ${e.message}`));
  // Marks each answer the page has read, one task later: by then the page has drawn or dropped
  // it, which needs no further answer.
  await page.evaluateOnNewDocument(() => {
    const json = Response.prototype.json;
    window.answersRead = [];
    Response.prototype.json = function () {
      const url = this.url;
      return json.call(this).then((v) => { setTimeout(() => window.answersRead.push(url), 0); return v; });
    };
  });
  await page.setRequestInterception(true);
  let holdDay = c.hold === "opening" ? "" : null;  // "" is any day, null holds nothing yet
  let held = null, heldSeen;
  const heldPromise = new Promise((resolve) => { heldSeen = resolve; });
  page.on("request", (r) => {
    const day = eventsDay(r.url());
    if (!held && holdDay !== null && day && (holdDay === "" || holdDay === day)) {
      held = r;
      heldSeen(day);
    } else {
      r.continue();
    }
  });
  try {
    await page.goto(process.env.KV_URL, { waitUntil: "load", timeout: 60000 });
    let opened;
    if (c.hold === "opening") {
      opened = await heldPromise;
    } else {
      await page.waitForFunction(() => window.answersRead.some((u) => u.includes("/api/events?")),
        { timeout: 60000 });
      opened = await page.$eval("#daylist li.selected", (li) => li.dataset.day);
    }
    const clicks = c.clicks(days, opened);
    const last = clicks[clicks.length - 1];
    for (const d of clicks) await page.waitForSelector(`#daylist li[data-day="${d}"]`, { timeout: 60000 });
    const before = await page.evaluateHandle(() => [...document.querySelectorAll("#eventrows tr")]);
    for (const [i, d] of clicks.entries()) {
      if (i === 0 && c.hold === "click") holdDay = d;
      await page.click(`#daylist li[data-day="${d}"]`);
      if (i === 0 && c.hold === "click") await heldPromise;
    }
    // The rows of the last click, drawn while the held answer still waits.
    await page.waitForFunction((d, old) => {
      const rows = document.querySelectorAll("#eventrows tr");
      return rows.length > 0 && !old.includes(rows[0]) && rows[0].dataset.time.startsWith(d);
    }, { timeout: 60000 }, last, before);
    await before.dispose();
    const heldUrl = held.url();
    await held.continue();
    await page.waitForFunction((u) => window.answersRead.includes(u), { timeout: 60000 }, heldUrl);
    const seen = await page.evaluate(() => ({
      selected: [...document.querySelectorAll("#daylist li.selected")].map((li) => li.dataset.day),
      rows: [...document.querySelectorAll("#eventrows tr")].map((tr) => tr.dataset.time),
      hour: document.getElementById("hourtitle").textContent,
    }));
    const what = `${c.why} (opened ${opened}, clicked ${clicks.join(" then ")}, held ${eventsDay(heldUrl)})`;
    if (seen.selected.join() !== last) fail(`${what}: selected ${seen.selected.join() || "nothing"}`);
    const strays = seen.rows.filter((t) => !t.startsWith(last));
    if (!seen.rows.length || strays.length)
      fail(`${what}: ${seen.rows.length} rows, ${strays.length} not of ${last}, first ${seen.rows[0]}`);
    if (!seen.hour.startsWith(`Hour ${last} `)) fail(`${what}: the graph shows ${seen.hour}`);
  } finally {
    await page.close();
  }
}

async function main() {
  const days = process.env.KV_DAYS.split(" ");
  const browser = await browserLaunch();
  try {
    for (const c of CASES) await caseRun(browser, c, days);
    if (!process.exitCode) console.log(`order_check: ok, ${CASES.length} cases`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { fail(e.stack || String(e)); });
