// Measures the web page: what a visit loads, gzipped (the files the service
// worker keeps, and the service worker), the time from navigation to the
// first frame on the canvas in headless chromium, how close the replay's
// page interval comes to its nominal length, and what the page costs while
// it draws and while it replays: the page's main thread busy (the browser's
// TaskDuration), the CPU time of the page's worker (where the program and
// its painter run) and of chromium's processes, and the pictures put on the
// canvas (by the page, or in its worker).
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

// The user and system CPU seconds so far of the processes this script
// started, and theirs (chromium: the browser, its renderers, its GPU
// process), from /proc; not this script's own.
function chromiumCpuSeconds() {
  const ticksPerSecond = 100;  // USER_HZ on Linux
  const processes = new Map();  // pid: {parent, ticks}
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");  // from the line's third field on
      processes.set(Number(entry), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended meanwhile.
    }
  }
  const startedHere = (pid) => {
    for (let p = processes.get(pid)?.parent; p; p = processes.get(p)?.parent) if (p === process.pid) return true;
    return false;
  };
  let ticks = 0;
  for (const [pid, { ticks: used }] of processes) if (startedHere(pid)) ticks += used;
  return ticks / ticksPerSecond;
}

// The CPU seconds so far of the dedicated worker threads in chromium's
// renderers (from the scheduler's count, /proc/PID/task/TID/schedstat): the
// page's worker's share beside its main thread.
function workerCpuSeconds() {
  let nanoseconds = 0;
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        // The thread's name, cut to 15 characters: "DedicatedWorker thread".
        if (readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim() !== "DedicatedWorker") continue;
        nanoseconds += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
      }
    } catch {
      // The process or the thread ended meanwhile.
    }
  }
  return nanoseconds / 1e9;
}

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
  await page.close();

  // 4. The cost, as bench/resources.sh measures the window's: 8 s of the
  // drawing from a second after the first frame, then Enter and, a second
  // later, 10 s of the replay; then 10 s of the replay of the whole picture
  // (drawn at 1 ms a stroke).
  const costs = await browser.newPage();
  // Every picture put on the canvas, counted before the page's own scripts
  // run, and in the page's worker as it starts (a page that paints in
  // the page itself has none).
  const countPuts = (scope, prototype) => {
    scope.canvasPuts = 0;
    const put = prototype.putImageData;
    prototype.putImageData = function (...args) {
      scope.canvasPuts++;
      return put.apply(this, args);
    };
  };
  await costs.addInitScript(`(${countPuts})(window, CanvasRenderingContext2D.prototype)`);
  let painting = null;
  costs.on("worker", (worker) => {
    worker.evaluate(`(${countPuts})(self, OffscreenCanvasRenderingContext2D.prototype)`).then(() => { painting = worker; },
                                                                                             () => {});
  });
  const workerPuts = async () => (painting ? painting.evaluate(() => self.canvasPuts).catch(() => 0) : 0);
  const session = await costs.context().newCDPSession(costs);
  await session.send("Performance.enable");
  const taskSeconds = async () =>
    (await session.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const counts = async () => {
    const page = await costs.evaluate(() => ({ puts: window.canvasPuts, presents: CartoonPage.presents.length }));
    return { puts: page.puts + (await workerPuts()), presents: page.presents };
  };
  const measure = async (label, seconds) => {
    const before = { task: await taskSeconds(), cpu: chromiumCpuSeconds(), worker: workerCpuSeconds(),
                     ...(await counts()), wall: performance.now() };
    await costs.waitForTimeout(seconds * 1000);
    const wall = (performance.now() - before.wall) / 1000;
    const task = (await taskSeconds()) - before.task;
    const cpu = chromiumCpuSeconds() - before.cpu;
    const worker = workerCpuSeconds() - before.worker;
    const after = await counts();
    console.log(`${label}: the page's main thread busy ${((100 * task) / wall).toFixed(2)}%, ` +
                `its worker ${((100 * worker) / wall).toFixed(2)}%, the two ${((100 * (task + worker)) / wall).toFixed(2)}%, ` +
                `chromium's processes ${((100 * cpu) / wall).toFixed(1)}% of one core, ` +
                `${((after.puts - before.puts) / wall).toFixed(1)} pictures a second put on the canvas ` +
                `(${((after.presents - before.presents) / wall).toFixed(1)} presented)`);
  };
  await costs.goto(url);
  await costs.waitForFunction(() => CartoonPage.firstFrame !== null);
  await costs.waitForTimeout(1000);
  await measure("cost of the drawing, 8 s", 8);
  await costs.keyboard.press("Enter");
  await costs.waitForTimeout(1000);
  await measure("cost of the replay, 10 s", 10);
  await costs.goto(`${url}?stroke-ms=1`);
  await costs.waitForFunction(() => {
    const t = CartoonPage.presents.slice(-4);
    return t.length === 4 && t[1] - t[0] > 40 && t[2] - t[1] > 40 && t[3] - t[2] > 40;
  }, null, { timeout: 60000, polling: 50 });
  await costs.waitForTimeout(1000);
  await measure("cost of the replay of the whole picture, 10 s", 10);
  // Enter at the first stroke: the replay's pages all but blank, four in six
  // the same as the one before.
  await costs.goto(`${url}?keys=enter%401`);
  await costs.waitForFunction(() => CartoonPage.firstFrame !== null);
  await costs.waitForTimeout(1000);
  await measure("cost of the replay after Enter at the first stroke, 10 s", 10);
  await costs.close();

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
