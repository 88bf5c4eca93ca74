// Performs one action of the engine's "browser" tool in a headless Chromium and prints one JSON
// object. The engine checks the URL beforehand and bounds the time.
//
// usage: node browser-tool.js check | navigate --url=U | extract --url=U | search --query=Q
//                             | screenshot --url=U --output=FILE
//
// Needs `npm install` in this directory, and Debian's chromium or another one named by CHROMIUM_PATH.
"use strict";

const MAX_TEXT_CHARS = 20000;
const MAX_RESULTS = 10;
const SETTLE_MS = 3000;
const SEARCH_URL = "https://www.bing.com/search?q=";

async function open(page, url) {
  await page.goto(url, { waitUntil: "domcontentloaded" });
  // A page that never falls silent is read as it stands.
  await page.waitForLoadState("networkidle", { timeout: SETTLE_MS }).catch(() => {});
  return { title: await page.title(), url: page.url() };
}

async function visibleText(page) {
  const text = await page.evaluate(() => document.body?.innerText ?? "");
  return text.trim().slice(0, MAX_TEXT_CHARS);
}

const actions = {
  check: async () => ({}),

  navigate: async (page, { url }) => ({ ...(await open(page, url)), content: await visibleText(page) }),

  async extract(page, { url }) {
    const opened = await open(page, url);
    const links = await page.$$eval("a[href]", (anchors) =>
      anchors
        .filter((anchor) => /^https?:/.test(anchor.href))
        .map((anchor) => ({ text: anchor.innerText.trim(), href: anchor.href })),
    );
    return { ...opened, text: await visibleText(page), links };
  },

  async search(page, { query }) {
    await open(page, SEARCH_URL + encodeURIComponent(query));
    const hits = await page.$$eval("li.b_algo", (items) =>
      items.map((item) => {
        const link = item.querySelector("h2 a");
        return [link?.innerText, link?.href, item.querySelector("p")?.innerText].filter(Boolean).join(" - ");
      }),
    );
    const results = hits.filter(Boolean).slice(0, MAX_RESULTS);
    return { query, results, results_count: results.length };
  },

  async screenshot(page, { url, output }) {
    const opened = await open(page, url);
    await page.screenshot({ path: output });
    return { ...opened, screenshot_path: output };
  },
};

function parseFlags(args) {
  return Object.fromEntries(args.map((arg) => /^--([^=]+)=(.*)$/s.exec(arg)?.slice(1) ?? []));
}

async function perform([action, ...args]) {
  if (!Object.hasOwn(actions, action)) throw new Error(`unknown action: ${action}`);
  const browser = await require("playwright-core").chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    // Chromium refuses to start its sandbox for the superuser.
    chromiumSandbox: process.getuid?.() !== 0,
  });
  try {
    return await actions[action](await browser.newPage({ acceptDownloads: false }), parseFlags(args));
  } finally {
    await browser.close();
  }
}

perform(process.argv.slice(2))
  .then(
    (reply) => ({ ok: true, ...reply }),
    (error) => ({ ok: false, error: error.message }),
  )
  .then((reply) => console.log(JSON.stringify(reply)));
