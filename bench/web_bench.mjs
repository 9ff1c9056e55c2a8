// Measures the web page: what a visit loads, gzipped (the files the service
// worker keeps, and the service worker), the time from navigation to the
// first frame on the canvas in headless chromium, and how close the replay's
// page interval comes to its nominal length.
//   node bench/web_bench.mjs [SITE_DIR] [LOADS]   (default build-web/site, 15)
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { serveSite } from "../tests/web/serve.mjs";

const siteDir = process.argv[2] ?? "build-web/site";
const loads = Number(process.argv[3] ?? 15);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

// 1. Size: each file of the site gzipped, as a server would send it. A visit
// loads the files the service worker keeps (its list, in sw.js) and the
// service worker; the larger icons (an install) and the link preview's
// picture are loaded by others.
const worker = readFileSync(join(siteDir, "sw.js"), "utf8");
const visit = new Set([...worker.match(/"\.\/ ([^"]*)"/)[1].split(" "), "sw.js"]);
const totals = { visit: [0, 0], other: [0, 0] };
for (const name of readdirSync(siteDir).sort()) {
  const bytes = readFileSync(join(siteDir, name));
  const packed = gzipSync(bytes, { level: 9 }).length;
  const kind = visit.has(name) ? "visit" : "other";
  totals[kind][0] += bytes.length;
  totals[kind][1] += packed;
  console.log(`  ${name.padEnd(20)} ${String(bytes.length).padStart(8)} bytes, ${String(packed).padStart(7)} gzipped` +
              (kind === "other" ? "  (not loaded by a visit)" : ""));
}
const [plain, gzipped] = totals.visit;
console.log(`size of a visit: ${plain} bytes, ${gzipped} bytes (${(gzipped / 1024).toFixed(1)} KiB) gzipped ` +
            `(limit 100 KB); the other files ${totals.other[1]} bytes gzipped`);

const { server, url } = await serveSite(siteDir);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  // 2. Navigation to first frame, fresh page each time.
  const firstFrames = [];
  for (let i = 0; i < loads; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    firstFrames.push(await page.evaluate(() => CartoonPage.firstFrame));
    await context.close();
  }
  console.log(`first frame: median ${median(firstFrames).toFixed(1)} ms after navigation ` +
              `(min ${Math.min(...firstFrames).toFixed(1)}, max ${Math.max(...firstFrames).toFixed(1)}, ` +
              `${loads} loads; limit 200 ms)`);

  // The unpaced run: from the start-up line to the end, in the browser.
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.newPage();
    await page.goto(`${url}?headless`);
    await page.waitForFunction(() => CartoonPage.state === "ended");
    runs.push(await page.evaluate(() => CartoonPage.endedAt - CartoonPage.firstText));
    await page.close();
  }
  console.log(`unpaced run (?headless): median ${median(runs).toFixed(1)} ms over 5 runs`);

  // 3. The replay's page interval, at the defaults (46 ms) and after one left arrow (92 ms).
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => CartoonPage.firstFrame !== null);
  const intervals = async (pages) => {
    const start = await page.evaluate(() => CartoonPage.presents.length);
    await page.waitForFunction((n) => CartoonPage.presents.length >= n, start + pages + 1, { timeout: 60000 });
    return page.evaluate(([from, n]) => {
      const times = CartoonPage.presents.slice(from, from + n + 1);
      return times.slice(1).map((t, i) => t - times[i]);
    }, [start, pages]);
  };
  const report = (label, nominal, gaps) => {
    const average = mean(gaps);
    console.log(`replay ${label}: mean ${average.toFixed(2)} ms, median ${median(gaps).toFixed(2)} ms, ` +
                `nominal ${nominal} ms: ${((100 * (average - nominal)) / nominal).toFixed(2)}% ` +
                `(min ${Math.min(...gaps).toFixed(1)}, max ${Math.max(...gaps).toFixed(1)}, ${gaps.length} pages)`);
  };
  await page.keyboard.press("Enter");
  await page.waitForTimeout(500);
  report("at the defaults", 46, await intervals(100));
  await page.keyboard.press("ArrowLeft");
  await page.waitForTimeout(500);
  report("after one left arrow", 92, await intervals(60));

  // The drawing's length at the defaults: from the first frame to the replay.
  const drawing = await browser.newPage();
  await drawing.goto(url);
  await drawing.waitForFunction(() => CartoonPage.firstFrame !== null);
  const started = Date.now();
  // The replay has begun when presents come at the replay's pace.
  await drawing.waitForFunction(() => {
    const t = CartoonPage.presents.slice(-4);
    return t.length === 4 && t[1] - t[0] > 40 && t[2] - t[1] > 40 && t[3] - t[2] > 40;
  }, null, { timeout: 60000, polling: 50 });
  console.log(`drawing: about ${((Date.now() - started) / 1000).toFixed(1)} s at the defaults`);
} finally {
  await browser.close();
  server.close();
}
