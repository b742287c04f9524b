// Opens a trace in speedscope, in headless Chromium driven by puppeteer-core, all served
// on 127.0.0.1, and fails unless the trace loads (speedscope raises an alert on a file it
// cannot read), every thread's and the process's name shows in the thread selector, and
// each expected span name shows exactly in the Sandwich view. Saves a screenshot of the
// flame chart.
//
//     node check.mjs <trace.json> <screenshot.png> <process> <thread,...> <span>...
//
// Chromium is the one named by CHROMIUM, else the first of chromium, chromium-browser,
// google-chrome on PATH.

import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const [tracePath, screenshotPath, processName, threadList, ...spanNames] = process.argv.slice(2);
if (!spanNames.length) {
  console.error("usage: node check.mjs <trace.json> <screenshot.png> <process> <threads> <span>...");
  process.exit(2);
}
const threadNames = threadList.split(",");

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error("no chromium on PATH; set CHROMIUM");
}

const here = dirname(fileURLToPath(import.meta.url));
const site = join(here, "node_modules", "speedscope", "dist", "release");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".json": "application/json", ".png": "image/png", ".wasm": "application/wasm" };
const traceName = basename(tracePath);
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
  const file = path === `/${traceName}` ? tracePath
             : join(site, normalize(path === "/" ? "/index.html" : path));
  if (!file.startsWith(site) && file !== tracePath || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[extname(file)] || "application/octet-stream" });
  response.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), "chromium-"));
const args = ["--disable-gpu", "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--window-size=1200,360"];
if (process.getuid?.() === 0) args.push("--no-sandbox");  // Chromium won't start as root
const browser = await puppeteer.launch({
  executablePath: findChromium(), headless: true, args, userDataDir: profile,
  defaultViewport: { width: 1200, height: 360 },
});

const failures = [];
try {
  const page = await browser.newPage();
  let alerted;
  const alert = new Promise((resolve) => { alerted = resolve; });
  page.on("dialog", async (dialog) => {
    failures.push(`speedscope raised: ${dialog.message()}`);
    await dialog.dismiss();
    alerted();
  });
  page.on("pageerror", (error) => failures.push(`page error: ${error.message}`));
  await page.goto(`${origin}/#profileURL=${encodeURIComponent(`${origin}/${traceName}`)}`);
  const loaded = page.waitForFunction(
    (file) => document.title === `${file} - speedscope`, { timeout: 60000 }, traceName)
    .catch(() => failures.push(`the title never became "${traceName} - speedscope"`));
  await Promise.race([loaded, alert]);
  if (!failures.length) {
    await page.screenshot({ path: screenshotPath });
    // The thread selector: a row a thread, titled "process (pid N), thread (tid N)".
    const rows = await page.$$eval("tr[title]", (all) => all.map((row) => row.title));
    for (const thread of threadNames) {
      if (!rows.some((row) => row.startsWith(`${processName} (pid `) &&
                              row.includes(`, ${thread} (tid `))) {
        failures.push(`no thread row for ${processName} and ${thread}: ${JSON.stringify(rows)}`);
      }
    }
    // The Sandwich view lists every frame (span) name of the thread shown, as text.
    await page.evaluate(() => {
      const tab = [...document.querySelectorAll("div")].find(
        (div) => div.lastChild && div.lastChild.nodeType === Node.TEXT_NODE &&
                 div.lastChild.textContent === "Sandwich");
      tab.click();
    });
    // The thread selector's hidden table has cells too: wait for the span names' own.
    await page.waitForFunction((names) => {
      const cells = [...document.querySelectorAll("td, td *")].map((cell) => cell.textContent);
      return names.every((name) => cells.includes(name));
    }, { timeout: 30000 }, spanNames).catch(() => {});
    const texts = await page.$$eval("td, td *", (all) => all.map((cell) => cell.textContent));
    for (const span of spanNames) {
      if (!texts.includes(span)) {
        failures.push(`no span named ${JSON.stringify(span)} in ${JSON.stringify(texts)}`);
      }
    }
  }
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures.length) {
  for (const failure of failures) console.error(`FAIL: ${failure}`);
  process.exit(1);
}
console.log(`speedscope showed ${traceName}: ${threadNames.length} threads, ` +
            `${spanNames.length} span names; screenshot ${screenshotPath}`);
