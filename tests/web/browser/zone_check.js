// The page across a fall-back: every event row shows its zone, the rows of the repeated hour's
// second pass are marked as such, and the hour title of a second-pass row's hour says so; the
// player plays on over the change into the second pass.
// Environment: KV_URL, KV_PROFILE, CHROMIUM, KV_DAY (the day of the change), KV_HOUR (its
// repeated local hour, "01"), KV_FIRST and KV_SECOND (the zone of each pass: "BST", "GMT"), KV_OUT
// (the zone the hours after show), KV_SECOND_OFFSET (the second pass's offset, "+00:00"),
// KV_CHANGE (the instant the clock goes back, UTC).
"use strict";
const { browserLaunch, failFor, pageOpen } = require("./browser_launch");

const fail = failFor("zone_check");

async function main() {
  const browser = await browserLaunch();
  try {
    const page = await pageOpen(browser, fail);
    const { KV_DAY: day, KV_HOUR: hour, KV_FIRST: first, KV_SECOND: second, KV_OUT: out } = process.env;
    await page.waitForSelector(`#daylist li[data-day="${day}"]`, { timeout: 60000 });
    await page.click(`#daylist li[data-day="${day}"]`);
    await page.waitForFunction((d) => {
      const rows = document.querySelectorAll("#eventrows tr");
      return rows.length > 3 && [...rows].every((tr) => tr.dataset.time.startsWith(d));
    }, { timeout: 60000 }, day);
    const rows = await page.evaluate(() => [...document.querySelectorAll("#eventrows tr")].map((tr) => ({
      time: tr.dataset.time, utc: tr.dataset.utc, pass: tr.dataset.pass, zone: tr.querySelector("td.zone").textContent,
    })));
    const inHour = rows.filter((r) => r.time.slice(11, 13) === hour);
    const firsts = inHour.filter((r) => r.zone === first), seconds = inHour.filter((r) => r.zone === second);
    if (!firsts.length || !seconds.length)
      fail(`the hour ${hour} shows no rows of ${first} or none of ${second}: ${JSON.stringify(inHour)}`);
    for (const r of inHour) {
      const want = r.zone === first ? "1" : r.zone === second ? "2" : null;
      if (r.pass !== want) fail(`${r.time} ${r.zone} is marked as pass ${r.pass}, not ${want}`);
    }
    for (const r of rows) {
      const h = r.time.slice(11, 13);
      const want = h < hour ? first : h > hour ? out : null;
      if (want && r.zone !== want) fail(`${r.time} shows ${r.zone}, not ${want}`);
    }
    // A twin in local time: its two rows show the same clock reading with different zones.
    const twins = firsts.filter((a) => seconds.some((b) => b.time.slice(11, 16) === a.time.slice(11, 16)));
    if (!twins.length) fail(`no minute of the hour ${hour} shows in both passes`);
    // The title of a second-pass row's hour, then of a first-pass row's.
    const title = async (r) => {
      await page.click(`#eventrows tr[data-time="${r.time}"][data-pass="${r.pass}"] td.text`);
      await page.evaluate(() => document.getElementById("audio").pause());
      return page.$eval("#hourtitle", (h) => h.textContent);
    };
    const t2 = await title(seconds[0]);
    if (t2 !== `Hour ${day} ${hour}:00 (second pass, ${second})`) fail(`second pass title: ${t2}`);
    // Its audio is asked for by its UTC instant, the wall time less the second pass's offset,
    // and the logger has it.
    const heard = await page.evaluate(async () => {
      const src = document.getElementById("audio").src;
      const r = await fetch(src, { headers: { Range: "bytes=0-63" } });
      return { from: new URL(src).searchParams.get("from"), status: r.status };
    });
    const wall = Date.parse(`${seconds[0].time.replace(" ", "T")}${process.env.KV_SECOND_OFFSET}`);
    if (Date.parse(heard.from.replace(" ", "T")) !== wall || Date.parse(seconds[0].utc) !== wall ||
        (heard.status !== 200 && heard.status !== 206))
      fail(`the second pass's row plays ${JSON.stringify(heard)}`);
    const t1 = await title(firsts[0]);
    if (t1 !== `Hour ${day} ${hour}:00 (first pass, ${first})`) fail(`first pass title: ${t1}`);
    const clock = await page.$eval("#clock", (c) => c.textContent);
    if (!/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (GMT|BST)$/.test(clock)) fail(`the clock shows ${clock}`);
    // A share link just before the clock goes back plays on into the second pass: the wall time
    // heard goes back to the hour's start and the title names the second pass.
    const change = Date.parse(process.env.KV_CHANGE);
    const levelsAsked = [];
    page.on("request", (r) => { if (r.url().includes("/api/levels")) levelsAsked.push(r.url()); });
    await page.goto(new URL(`/?logger=0&t=${new Date(change - 5000).toISOString()}`, process.env.KV_URL).href,
      { waitUntil: "load", timeout: 120000 });
    await page.waitForFunction((c) => kv.position() > c + 1500, { timeout: 180000 }, change);
    const on = await page.evaluate(() => ({ wall: document.getElementById("walltime").textContent,
      title: document.getElementById("hourtitle").textContent }));
    if (!on.wall.startsWith(`${day} ${hour}:00:0`) || !on.wall.endsWith(` ${second}`) ||
        on.title !== `Hour ${day} ${hour}:00 (second pass, ${second})`)
      fail(`played on over the change: ${JSON.stringify(on)}`);
    // The timeline draws each pass from its own level history.
    for (let i = 0; i < 100 && !levelsAsked.some((u) => u.includes("pass=2")); i++) await new Promise((r) => setTimeout(r, 200));
    if (!levelsAsked.some((u) => u.includes("pass=2"))) fail(`no second pass levels asked for: ${levelsAsked.join(" ")}`);
    if (!process.exitCode)
      console.log(`zone_check: ok, ${firsts.length} rows ${first}, ${seconds.length} rows ${second}, clock ${clock}`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { fail(e.stack || String(e)); });
