// What every page check shares: Debian's chromium started headless on the profile folder
// KV_PROFILE (CHROMIUM names another binary), and a failure that names the check and fails it.
"use strict";
const puppeteer = require("puppeteer-core");

// Chromium, headless, with a fresh profile; the audio may play without a gesture.
function browserLaunch() {
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${process.env.KV_PROFILE}`,
    "--autoplay-policy=no-user-gesture-required"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, args,
    userDataDir: process.env.KV_PROFILE,
  });
}

// A new page on the logger's address KV_URL at 1280 by 900, once the page is settled; errors of
// its script go to fail.
async function pageOpen(browser, fail) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail(`page error: ${e.message}`));
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(process.env.KV_URL, { waitUntil: "networkidle0", timeout: 120000 });
  return page;
}

// fail(why) for the check called name: says why on standard error and sets the exit code.
function failFor(name) {
  return (why) => {
    console.error(`${name}: ${why}`);
    process.exitCode = 1;
  };
}

module.exports = { browserLaunch, failFor, pageOpen };
