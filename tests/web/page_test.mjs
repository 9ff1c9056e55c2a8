// The web page in a real browser: Debian's chromium driven by playwright-core,
// the page served from 127.0.0.1 by this test.
//   node tests/web/page_test.mjs SITE_DIR NATIVE_CARTOON GOLDEN_DIR
// Exit status 77 (skipped) where chromium is not installed.
//
// Cases: the unpaced run's eight pages equal the native program's and the
// golden pages; Enter at several commits gives the native pages; the saved
// picture equals the shown one; in the paced page the picture grows, Enter
// skips to the replay, the arrows change the page interval, Escape ends it;
// pictures reach the canvas in animation frames, at most one a frame, and
// only when they changed (and are handed to the painter only then), only
// their rows that differ go on it, and they look on the screen as a canvas
// of the page's own shows them (and the program and its painter run in the
// page where the canvas cannot go to the program's worker); the replay's
// pictures, kept by number, are shown again as they were kept and are the
// program's page; a hidden page's program wakes at most once a second, and
// at a display faster than 60 Hz the drawing wakes about 60 times a second;
// the Pause key and the Pause button hold the drawing and the replay, and
// the key that goes on is no key for the program; a click on the picture
// neither skips nor ends it; the picture keeps 4:3 and fits without
// scrolling; Alt+Enter and the button give full screen; a failure shows its
// report and the prompt, which Pause holds as elsewhere; a program's script
// that does not load is said so, and so are a worker that closes or throws,
// a cartoon.wasm the server refuses and a file that never comes, each with
// Start again; malformed messages from the worker are passed over; a
// headless run stops at Escape, Enter or Stop; bad parameters are refused
// with a message in the page's words, control characters escaped. Tab
// reaches each button, with a focus ring, and Start again runs the cartoon
// anew without a reload; after a click on a button Enter still skips the
// drawing; on a touch screen the buttons are the keys and two taps leave
// the cartoon running; less motion holds it at the first picture. The page
// says what it is, its preview picture and icons are the program's; a visit
// loads at most 100 KB gzipped; it installs and runs offline after one
// visit, and a new build's service worker replaces the old cache, but not
// while the site is half deployed (its files are not the build's); ?embed
// shows the picture alone in a frame.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { gzipSync } from "node:zlib";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { serveSite } from "./serve.mjs";

const kChromium = "/usr/bin/chromium";
const [siteDir, nativeCartoon, goldenDir] = process.argv.slice(2);
if (!siteDir || !nativeCartoon || !goldenDir) {
  console.error("usage: node page_test.mjs SITE_DIR NATIVE_CARTOON GOLDEN_DIR");
  process.exit(2);
}
if (!existsSync(kChromium)) {
  console.log(`skipped: ${kChromium} is not installed`);
  process.exit(77);
}
const { chromium } = await import("playwright-core");

let browser;
let site;
const scratch = mkdtempSync(join(tmpdir(), "cartoon-web-test-"));

before(async () => {
  site = await serveSite(siteDir);
  browser = await chromium.launch({ executablePath: kChromium, args: ["--no-sandbox"] });
});
after(async () => {
  await browser?.close();
  site?.server.close();
  rmSync(scratch, { recursive: true, force: true });
});

// `init`, when given, runs in the page before its own scripts; `options`
// are the browser context's (a touch screen, less motion, the viewport).
async function openPage(query, init, options = {}, url = site.url) {
  const page = await browser.newPage({ acceptDownloads: true, ...options });
  if (init) await page.addInitScript(init);
  const errors = [];
  const requests = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("request", (request) => requests.push(request.url()));
  await page.goto(url + query);
  page.errors = errors;
  page.requests = requests;
  return page;
}

const stateOf = (page) => page.evaluate(() => CartoonPage.state);
async function waitForState(page, state, timeout = 20000) {
  await page.waitForFunction((s) => CartoonPage.state === s, state, { timeout });
}

// Runs in the page: the standard palette, a PNG file decoded by the browser
// as RGB, and the number of pixels where colour numbers shown through that
// palette differ from it.
const kPageHelpers = `
  const standardRgb = (k) => {
    const bright = k >= 8 ? 0x55 : 0;
    return [(k & 4 ? 0xaa : 0) + bright, k === 6 ? 0x55 : (k & 2 ? 0xaa : 0) + bright, (k & 1 ? 0xaa : 0) + bright];
  };
  const decodePng = async (base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([data], { type: "image/png" }),
                                           { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height,
             rgba: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
  };
  const differingPixels = (indices, rgba) => {
    if (indices.length * 4 !== rgba.length) return -1;
    let count = 0;
    for (let i = 0; i < indices.length; i++) {
      const [r, g, b] = standardRgb(indices[i]);
      if (rgba[4 * i] !== r || rgba[4 * i + 1] !== g || rgba[4 * i + 2] !== b) count++;
    }
    return count;
  };
  // The program's page p and the shown picture, from the program's side.
  const programPage = (p) => CartoonPage.programPage(p);
  const shownPicture = () => CartoonPage.shownPicture();
  // The page's painter alone, on a 320x200 canvas of the test's: the frames
  // it asks for wait in \`frames\` for the test to run, its reports in
  // \`reports\`; in \`palette\` colour 12 is light red and 9 light blue.
  const testPainter = () => {
    const canvas = document.createElement("canvas");
    canvas.width = 320;
    canvas.height = 200;
    const frames = [];
    const reports = [];
    const scope = { requestAnimationFrame: (f) => frames.push(f), postMessage: (report) => reports.push(report) };
    painter(scope, canvas);
    const palette = new Uint8Array(48);
    palette.set([255, 85, 85], 3 * 12);
    palette.set([85, 85, 255], 3 * 9);
    return { canvas, frames, reports, palette, send: (data) => scope.onmessage({ data }) };
  };
`;

// Pixels where the program's page `p` differs from a PNG file.
function pageDifferences(page, p, png) {
  return page.evaluate(async ([helpers, p, base64]) => {
    const { decodePng, differingPixels, programPage } = new Function(`${helpers}; return { decodePng, differingPixels, programPage };`)();
    return differingPixels(await programPage(p), (await decodePng(base64)).rgba);
  }, [kPageHelpers, p, Buffer.from(png).toString("base64")]);
}

function nativePages(keys) {
  const dir = mkdtempSync(join(scratch, "native-"));
  execFileSync(nativeCartoon, ["--headless", `--keys=${keys}`, "--dump-pages", dir], { stdio: ["ignore", "ignore", "inherit"] });
  return Array.from({ length: 8 }, (_, p) => readFileSync(join(dir, `page${p}.png`)));
}

async function assertPagesEqualNative(page, keys) {
  const native = nativePages(keys);
  for (let p = 0; p < 8; p++) assert.equal(await pageDifferences(page, p, native[p]), 0, `page ${p} with keys '${keys}'`);
}

// The median interval between the page's last `count` presents.
function medianInterval(page, count) {
  return page.evaluate((n) => {
    const times = CartoonPage.presents.slice(-n - 1);
    const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
    return gaps[Math.floor(gaps.length / 2)];
  }, count);
}

const litPixels = (page) => page.evaluate(async () => (await CartoonPage.shownPicture()).indices.reduce((n, c) => n + (c !== 0), 0));

describe("exact pages", () => {
  test("the unpaced run's eight pages equal the native program's and the golden pages", async () => {
    const page = await openPage("?headless");
    await waitForState(page, "ended");
    assert.equal(await page.evaluate(() => CartoonPage.exitStatus), 0);
    await assertPagesEqualNative(page, "");
    for (let p = 1; p <= 6; p++)
      assert.equal(await pageDifferences(page, p, readFileSync(join(goldenDir, `page${p}.png`))), 0, `golden page ${p}`);
    assert.deepEqual(page.errors, []);
    // Everything the page loads comes from its own folder (or is made by the
    // page itself: its painter's script).
    const foreign = page.requests.filter((url) => !url.startsWith(site.url) && !url.startsWith("data:") &&
                                                  !url.startsWith(`blob:${site.url}`));
    assert.deepEqual(foreign, []);
    await page.close();
  });

  const commits = [1, 2, 7, 700, 3001];
  for (const commit of commits) {
    test(`Enter at commit ${commit} gives the native pages`, async () => {
      const page = await openPage(`?headless&keys=enter%40${commit}`);
      await waitForState(page, "ended");
      await assertPagesEqualNative(page, `enter@${commit}`);
      await page.close();
    });
  }

  test("the save button downloads an indexed PNG of the shown page", async () => {
    const page = await openPage("?headless&keys=enter%40900&cycles=4");
    await waitForState(page, "ended");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
    assert.match(download.suggestedFilename(), /^cartoon-\d{8}-\d{6}\.png$/);
    const bytes = readFileSync(await download.path());
    assert.equal(bytes[25], 3, "PNG colour type: indexed");
    const result = await page.evaluate(async ([helpers, base64]) => {
      const { decodePng, differingPixels, programPage, shownPicture } =
        new Function(`${helpers}; return { decodePng, differingPixels, programPage, shownPicture };`)();
      const decoded = await decodePng(base64);
      const shown = (await shownPicture()).indices;
      const page0 = await programPage(0);
      return { size: [decoded.width, decoded.height], lit: shown.some((c) => c !== 0),
               differences: differingPixels(shown, decoded.rgba),
               shownIsPage0: page0.every((c, i) => c === shown[i]) };
    }, [kPageHelpers, bytes.toString("base64")]);
    assert.deepEqual(result, { size: [320, 200], lit: true, differences: 0, shownIsPage0: true });
    await page.close();
  });
});

describe("the paced page", () => {
  test("the picture grows, Enter skips to the replay, the arrows set its pace, Escape ends it", async () => {
    const page = await openPage("");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.waitForTimeout(400);
    const early = await litPixels(page);
    await page.waitForTimeout(1200);
    const later = await litPixels(page);
    assert.ok(later > early && early > 0, `lit pixels ${early}, then ${later}`);

    await page.keyboard.press("Enter");
    await page.waitForTimeout(1500);
    const normal = await medianInterval(page, 20);
    assert.ok(normal > 35 && normal < 60, `replay interval ${normal} ms, 46 expected`);

    await page.keyboard.press("ArrowLeft");
    await page.waitForTimeout(2500);
    const slower = await medianInterval(page, 15);
    assert.ok(slower > 75 && slower < 115, `after the left arrow ${slower} ms, 92 expected`);

    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.waitForTimeout(1500);
    const faster = await medianInterval(page, 20);
    assert.ok(faster > 15 && faster < 35, `after two right arrows ${faster} ms, 24 expected`);

    assert.equal(await stateOf(page), "running");
    await page.keyboard.press("Escape");
    await waitForState(page, "ended", 3000);
    assert.equal(await page.textContent("#status"), "The cartoon has ended.");
    assert.equal(await page.isVisible("#restart"), true);
    assert.ok((await litPixels(page)) > 0, "the last picture stays");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("the Pause key and the button hold the program; the key that goes on is no key for it", async () => {
    const page = await openPage("?stroke-ms=20");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.waitForTimeout(300);
    const presents = () => page.evaluate(() => CartoonPage.presents.length);
    // Held: the line and the button say so, and no picture comes.
    const expectHeld = async (what) => {
      await page.waitForFunction(() => CartoonPage.paused, null, { timeout: 3000 });
      assert.equal(await page.textContent("#status"), "Paused: any key goes on.", what);
      assert.equal(await page.textContent("#pause"), "Go on", what);
      // The picture due when the hold began may still come, and the page
      // is told of pictures up to a quarter of a second late.
      await page.waitForTimeout(400);
      const before = await presents();
      await page.waitForTimeout(600);
      assert.equal(await presents(), before, `no picture while held (${what})`);
    };
    const expectGoingOn = async (what) => {
      await page.waitForFunction(() => !CartoonPage.paused, null, { timeout: 3000 });
      assert.equal(await page.textContent("#status"), "", what);
      assert.equal(await page.textContent("#pause"), "Pause", what);
      await page.waitForTimeout(800);
      assert.equal(await stateOf(page), "running", what);
    };

    await page.keyboard.press("Pause");
    await expectHeld("the Pause key while drawing");
    await page.keyboard.press("Enter");  // goes on, and does not skip the drawing
    await expectGoingOn("after Enter");
    const drawing = await medianInterval(page, 15);
    assert.ok(drawing < 35, `still drawing at 20 ms a stroke (${drawing} ms), not replaying at 46`);

    await page.click("#pause");
    await expectHeld("the button while drawing");
    await page.click("#pause");
    await expectGoingOn("after the button");

    await page.keyboard.press("Enter");
    await page.waitForTimeout(1000);
    await page.keyboard.press("Pause");
    await expectHeld("the Pause key in the replay");
    await page.keyboard.press("Escape");  // goes on, and does not end the replay
    await expectGoingOn("after Escape");
    const replay = await medianInterval(page, 10);
    assert.ok(replay > 35 && replay < 60, `replay interval ${replay} ms after the hold, 46 expected`);
    await page.keyboard.press("Escape");
    await waitForState(page, "ended", 3000);
    assert.equal(await page.isVisible("#pause"), false, "no Pause button once ended");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // In the program's worker, where the painter is: each picture put on the
  // canvas is noted with the animation frame it was put in (the time all of
  // that frame's callbacks are given; null outside one) and whether it is
  // the picture put before, pixel for pixel; the canvas's context is kept.
  const notePuts = () => {
    self.puts = [];
    let frame = null;
    const request = self.requestAnimationFrame.bind(self);
    self.requestAnimationFrame = (callback) => request((time) => {
      frame = time;
      try {
        callback(time);
      } finally {
        frame = null;
      }
    });
    let last = null;
    const put = OffscreenCanvasRenderingContext2D.prototype.putImageData;
    OffscreenCanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
      const same = last !== null && last.every((byte, i) => byte === image.data[i]);
      last = image.data.slice();
      self.puts.push({ frame, same });
      self.canvasContext = this;
      return put.call(this, image, ...rest);
    };
  };
  // A page whose painter notes its puts from its start on: `page.painter`,
  // once the noting is in place, is the program's worker.
  async function openNotedPage(query) {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    let noted;
    const painter = new Promise((resolve) => { noted = resolve; });
    page.on("worker", (worker) => worker.evaluate(notePuts).then(() => noted(worker)));
    await page.goto(site.url + query);
    page.painter = await painter;
    page.errors = errors;
    return page;
  }
  const putsNoted = (page) => page.painter.evaluate(() => {
    const frames = self.puts.map((p) => p.frame);
    return { puts: frames.length, outsideFrames: frames.filter((f) => f === null).length,
             sharedFrames: frames.length - new Set(frames).size, unchanged: self.puts.filter((p) => p.same).length,
             handedSame: self.handedSame };
  });
  // In the program's worker, once the program runs: each picture the host
  // hands its painter (whole, as rows or dots, or as the number of a kept
  // one) is noted as the same as the one shown before it or not.
  const noteHanded = (page) => page.painter.evaluate(() => {
    self.handedSame = 0;
    let last = null;
    const compare = () => {
      const shown = CartoonProgram.shown;
      const now = { indices: shown.indices.slice(), palette: shown.palette.slice() };
      if (last && now.indices.every((c, i) => c === last.indices[i]) && now.palette.every((c, i) => c === last.palette[i]))
        self.handedSame++;
      last = now;
    };
    const { present, showKept } = CartoonProgram;
    CartoonProgram.present = (indices, ...rest) => {
      present(indices, ...rest);
      if (indices !== null) compare();
    };
    CartoonProgram.showKept = (number) => {
      showKept(number);
      compare();
    };
  });

  // The shown picture (as arrays) and whether it is the program's page 0.
  const shownWithPage0 = (page) => page.evaluate(async (helpers) => {
    const { programPage, shownPicture } = new Function(`${helpers}; return { programPage, shownPicture };`)();
    const { indices, palette } = await shownPicture();
    return { indices: Array.from(indices), palette: Array.from(palette),
             isPage0: (await programPage(0)).every((c, i) => c === indices[i]) };
  }, kPageHelpers);
  // The colour values where the worker's canvas differs from `shown` through its palette.
  const canvasDifferences = (page, shown) => page.painter.evaluate(({ indices, palette }) => {
    const rgba = self.canvasContext.getImageData(0, 0, 320, 200).data;
    let count = 0;
    for (let i = 0; i < indices.length; i++)
      for (let c = 0; c < 3; c++) count += rgba[4 * i + c] !== palette[3 * indices[i] + c];
    return count;
  }, shown);

  test("pictures go on the canvas in animation frames, at most one a frame, and only changed ones", async () => {
    // Quick strokes: the program presents more often than the display shows frames.
    const page = await openNotedPage("?stroke-ms=0.5");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await noteHanded(page);
    await page.waitForTimeout(1500);
    await page.keyboard.press("Pause");
    await page.waitForFunction(() => CartoonPage.paused, null, { timeout: 3000 });
    await page.waitForTimeout(200);
    const drawing = { ...(await putsNoted(page)), presents: await page.evaluate(() => CartoonPage.presents.length) };
    assert.ok(drawing.puts > 20, `pictures put while drawing: ${drawing.puts}`);
    assert.deepEqual([drawing.outsideFrames, drawing.sharedFrames, drawing.unchanged, drawing.handedSame], [0, 0, 0, 0],
                     `outside animation frames, in a frame with another, unchanged, handed unchanged (${JSON.stringify(drawing)})`);
    // The canvas holds the shown picture through its palette.
    const shown = await shownWithPage0(page);
    assert.equal(await canvasDifferences(page, shown), 0, "canvas against the shown picture");
    assert.ok(shown.indices.some((c) => c !== 0), "a picture with dots");
    // The shown picture is the program's visible page, as the drawing left it.
    assert.equal(shown.isPage0, true, "the shown picture against the program's page 0");
    assert.deepEqual(page.errors, []);
    await page.close();

    // Enter at the first stroke: the replay's pages are all but blank, most
    // the same as the one before. Each is presented at its time, and only
    // the changed ones are put on the canvas.
    const replay = await openNotedPage("?keys=enter%401");
    await replay.waitForFunction(() => CartoonPage.firstFrame !== null);
    await noteHanded(replay);
    await replay.waitForTimeout(2000);
    const counts = { ...(await putsNoted(replay)), presents: await replay.evaluate(() => CartoonPage.presents.length) };
    assert.ok(counts.presents > 30, `pages presented: ${counts.presents}`);
    assert.ok(counts.puts > 0 && counts.puts < counts.presents / 2, `pictures put: ${counts.puts} of ${counts.presents}`);
    assert.deepEqual([counts.unchanged, counts.handedSame], [0, 0], "put or handed unchanged");
    const interval = await medianInterval(replay, 20);
    assert.ok(interval > 35 && interval < 60, `replay interval ${interval} ms, 46 expected`);
    assert.deepEqual(replay.errors, []);
    await replay.close();
  });

  // Runs `body` in a page whose run has ended, on the page's painter alone
  // (kPageHelpers' testPainter, handed to it); gives what it returns.
  async function withTestPainter(body) {
    const page = await openPage("?headless");
    await waitForState(page, "ended");
    const result = await page.evaluate(([helpers, source]) =>
      new Function(`${helpers}; return (${source})(testPainter());`)(), [kPageHelpers, body.toString()]);
    await page.close();
    return result;
  }

  // The painter alone, on a canvas of the test's, with the frames in the
  // test's hands: what comes between two frames goes on the canvas at the
  // next, rows and listed dots alike.
  test("the painter puts everything that changed since its last frame on the canvas", async () => {
    const result = await withTestPainter(({ canvas, frames, reports, palette, send: sendData }) => {
      const send = (message) => sendData({ run: 1, palette, ...message });
      const rows = new Uint8Array(320 * 2);
      rows[5] = 12;
      send({ top: 10, bottom: 12, changes: rows, listed: false });                         // dot (5, 10)
      send({ top: 150, bottom: 151, changes: new Uint32Array([(150 * 320 + 7) * 16 + 9]), listed: true });  // dot (7, 150)
      const askedBefore = frames.length;
      frames.shift()(0);
      const rgb = (x, y) => Array.from(canvas.getContext("2d").getImageData(x, y, 1, 1).data.subarray(0, 3));
      return { askedBefore, dots: [rgb(5, 10), rgb(7, 150), rgb(6, 10)], reports: reports.map((r) => r.run) };
    });
    assert.deepEqual(result, { askedBefore: 1, dots: [[255, 85, 85], [85, 85, 255], [0, 0, 0]], reports: [1] });
  });

  // The painter alone: of the rows that changed between two frames, only
  // those whose pixels differ from the canvas go on it, and what changed
  // and changed back puts nothing.
  test("the painter puts only the rows whose pixels differ from the canvas", async () => {
    const puts = await withTestPainter(({ canvas, frames, palette, send: sendData }) => {
      const context = canvas.getContext("2d");
      const put = context.putImageData.bind(context);
      const puts = [];
      context.putImageData = (image, x, y, dirtyX, dirtyY, dirtyWidth, dirtyHeight) => {
        puts.push([dirtyY, dirtyHeight]);
        put(image, x, y, dirtyX, dirtyY, dirtyWidth, dirtyHeight);
      };
      const send = (top, bottom, lit) => {
        const rows = new Uint8Array(320 * (bottom - top));
        for (const y of lit) rows[320 * (y - top) + 5] = 12;
        sendData({ run: 1, top, bottom, changes: rows, listed: false, palette, keep: -1 });
      };
      const frame = () => { while (frames.length) frames.shift()(0); };
      send(0, 200, []);    // black: the whole canvas, which was blank
      frame();
      send(10, 12, [10]);  // a dot, and gone again before the frame
      send(10, 12, []);
      frame();
      send(10, 31, [20]);  // rows 10 to 30 said to change, only row 20 does
      frame();
      return puts;
    });
    assert.deepEqual(puts, [[0, 200], [20, 1]]);
  });

  // The painter alone: a picture kept under a number is shown again as it
  // was when kept, whatever came after it, until a new one takes the number.
  test("the painter shows a kept picture by its number as it was kept", async () => {
    const result = await withTestPainter(({ canvas, frames, palette, send }) => {
      // A whole picture lit at (x, 0) for each x given.
      const whole = (xs, keep) => {
        const changes = new Uint8Array(320 * 200);
        for (const x of xs) changes[x] = 12;
        return { run: 1, top: 0, bottom: 200, changes, listed: false, palette, keep };
      };
      const painted = () => {
        while (frames.length) frames.shift()(0);
        const row = canvas.getContext("2d").getImageData(0, 0, 10, 1).data;
        return [5, 6, 7, 9].map((x) => row[4 * x]);
      };
      send(whole([5], 3));
      send(whole([9], 4));
      send({ run: 1, top: 0, bottom: 1, changes: new Uint32Array([6 * 16 + 12]), listed: true, palette, keep: -1 });
      const latest = painted();
      send(3);
      const three = painted();
      send(4);
      const four = painted();
      send(whole([7], 3));  // number 3 taken by another picture
      send(4);
      send(3);
      const taken = painted();
      // The latest picture that was not a kept one, again: it goes on the
      // canvas, which shows another.
      send(whole([6, 9], -1));
      const again = painted();
      // Through the palette of the last picture: colour 12 another red.
      const otherPalette = palette.slice();
      otherPalette.set([200, 85, 85], 3 * 12);
      send({ run: 1, top: 0, bottom: 1, changes: new Uint32Array([6 * 16]), listed: true, palette: otherPalette, keep: -1 });
      send(3);
      return { latest, three, four, taken, again, recoloured: painted() };
    });
    assert.deepEqual(result, { latest: [0, 255, 0, 255], three: [255, 0, 0, 0], four: [0, 0, 0, 255],
                               taken: [0, 0, 255, 0], again: [0, 255, 0, 255], recoloured: [0, 0, 200, 0] });
  });

  // In the replay the pages come again as the numbers of kept pictures:
  // held at a few places, the canvas shows the program's visible page.
  test("in the replay a picture shown again by its number is the program's page", async () => {
    const page = await openNotedPage("?keys=enter%40900");
    await page.waitForFunction(() => CartoonPage.phase === "replay");
    // In the program's worker: the pictures shown again by number, counted.
    await page.painter.evaluate(() => {
      self.numbersShown = 0;
      const showKept = CartoonProgram.showKept;
      CartoonProgram.showKept = (number) => {
        self.numbersShown++;
        showKept(number);
      };
    });
    for (const wait of [700, 130, 250]) {
      await page.waitForTimeout(wait);
      await page.keyboard.press("Pause");
      await page.waitForFunction(() => CartoonPage.paused, null, { timeout: 3000 });
      await page.waitForTimeout(200);  // the painter's next frame
      const shown = await shownWithPage0(page);
      shown.numbers = await page.painter.evaluate(() => self.numbersShown);
      const differences = await canvasDifferences(page, shown);
      assert.ok(shown.numbers > 0, `pictures shown again by number (after ${wait} ms)`);
      assert.equal(shown.isPage0, true, `the shown picture against the program's page 0 (after ${wait} ms)`);
      assert.equal(differences, 0, `canvas against the shown picture (after ${wait} ms)`);
      await page.keyboard.press("Space");
      await page.waitForFunction(() => !CartoonPage.paused, null, { timeout: 3000 });
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // A hidden page shows nothing: its program wakes at most once a second, as
  // a browser wakes the timers of a hidden tab's page, and goes on at once
  // when the page is shown again.
  test("a hidden page's program wakes at most once a second, and draws on when shown", async () => {
    const page = await openPage("?stroke-ms=20");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    const setHidden = (hidden) => page.evaluate((hidden) => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
    const presents = () => page.evaluate(() => CartoonPage.presents.length);
    await page.waitForTimeout(500);
    await setHidden(true);
    await page.waitForTimeout(1500);  // the last presents told, and the wait begun before it ended
    const before = await presents();
    await page.waitForTimeout(3000);
    const hidden = (await presents()) - before;
    // Awake, 20 ms a stroke would present about 150 pictures in 3 s.
    assert.ok(hidden >= 1 && hidden <= 12, `pictures presented in 3 s hidden: ${hidden}`);
    await setHidden(false);
    await page.waitForTimeout(1000);
    const shown = await medianInterval(page, 15);
    assert.ok(shown < 35, `drawing again at 20 ms a stroke (${shown} ms)`);
    assert.equal(await stateOf(page), "running");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // A display of 144 Hz, its frames every 7 ms in the program's worker: the
  // drawing still wakes about 60 times a second, not at every frame.
  test("at a display faster than 60 Hz the drawing wakes about 60 times a second", async () => {
    const page = await openNotedPage("");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.painter.evaluate(() => {
      self.requestAnimationFrame = (callback) => setTimeout(() => callback(performance.now()), 7);
      self.cancelAnimationFrame = (frame) => clearTimeout(frame);
      self.sleeps = 0;
      const sleep = CartoonProgram.sleep;
      CartoonProgram.sleep = (...args) => {
        self.sleeps++;
        sleep(...args);
      };
    });
    await page.waitForTimeout(500);
    const before = await page.painter.evaluate(() => self.sleeps);
    await page.waitForTimeout(2000);
    const perSecond = ((await page.painter.evaluate(() => self.sleeps)) - before) / 2;
    assert.ok(perSecond > 10 && perSecond < 90, `the program's waits a second: ${perSecond}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a click on the picture keeps the drawing going, swipes are the arrows", async () => {
    const page = await openPage("?stroke-ms=20");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.waitForTimeout(300);
    await page.click("#picture");
    await page.waitForTimeout(800);
    assert.equal(await page.evaluate(() => CartoonPage.phase), "drawing", "a click skipped the drawing");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => CartoonPage.phase === "replay", null, { timeout: 3000 });
    await page.click("#picture");
    await page.waitForTimeout(800);
    assert.equal(await stateOf(page), "running", "a click in the replay ended it");
    const interval = await medianInterval(page, 10);
    assert.ok(interval > 35 && interval < 60, `replay interval ${interval} ms after the clicks`);
    const box = await page.locator("#picture").boundingBox();
    const swipe = async (from, to) => {
      await page.mouse.move(box.x + box.width * from, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * to, box.y + box.height / 2 + 5, { steps: 5 });
      await page.mouse.up();
    };
    await swipe(0.7, 0.3);  // to the left: the left arrow, slower
    await page.waitForTimeout(1500);
    const slower = await medianInterval(page, 10);
    assert.ok(slower > 75 && slower < 115, `after a swipe to the left ${slower} ms, 92 expected`);
    await swipe(0.3, 0.7);  // to the right: the right arrow, faster again
    await page.waitForTimeout(1000);
    const again = await medianInterval(page, 10);
    assert.ok(again > 35 && again < 60, `after a swipe to the right ${again} ms, 46 expected`);
    await page.keyboard.press("Enter");
    await waitForState(page, "ended", 3000);
    await page.close();
  });
});

describe("the page's layout", () => {
  const viewports = [
    { width: 1280, height: 720 },
    { width: 390, height: 844 },  // a phone, upright
    { width: 900, height: 1200 },
  ];
  for (const viewport of viewports) {
    test(`at ${viewport.width}x${viewport.height} the picture is 4:3, fits, and nothing scrolls`, async () => {
      const page = await browser.newPage({ viewport });
      await page.goto(`${site.url}?headless`);
      await waitForState(page, "ended");
      const layout = await page.evaluate(() => {
        const box = document.getElementById("picture").getBoundingClientRect();
        const root = document.scrollingElement;
        return { width: box.width, height: box.height, left: box.left, right: box.right, top: box.top,
                 bottom: box.bottom, scrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth,
                 rendering: getComputedStyle(document.getElementById("picture")).imageRendering,
                 title: document.title, help: document.getElementById("help").textContent };
      });
      assert.ok(Math.abs(layout.width / layout.height - 4 / 3) < 0.02, `canvas ${layout.width}x${layout.height}`);
      assert.ok(layout.width >= 0.9 * Math.min(viewport.width - 16, ((viewport.height - 200) * 4) / 3), "as large as fits");
      assert.ok(layout.left >= 0 && layout.right <= viewport.width && layout.top >= 0 && layout.bottom <= viewport.height);
      assert.equal(layout.scrolls, false);
      assert.match(layout.rendering, /^(pixelated|crisp-edges)$/, "nearest-neighbour scaling");
      assert.match(layout.title, /^Cartoon/);
      assert.match(layout.help, /Enter.*Escape/s);
      await page.close();
    });
  }

  // The picture reaches the screen through the program's worker; a canvas
  // of the page's own, drawn in its place with the same picture, is what the
  // page showed before the worker painted. At a scale that is not whole, the
  // two must look the same to the dot.
  test("on the screen the picture is what a canvas of the page shows, at any scale", async () => {
    for (const viewport of [{ width: 1111, height: 777 }, { width: 517, height: 703 }]) {
      const page = await browser.newPage({ viewport });
      await page.goto(`${site.url}?headless&keys=enter%40900&cycles=4`);
      await waitForState(page, "ended");
      await page.waitForTimeout(300);  // the last picture is painted
      const box = await page.locator("#picture").boundingBox();
      assert.ok(box.width % 320 !== 0, `a scale that is not whole: ${JSON.stringify(box)}`);
      const painted = await page.screenshot({ clip: box });
      await page.evaluate(async () => {
        const { indices, palette } = await CartoonPage.shownPicture();
        const picture = document.getElementById("picture");
        const reference = document.createElement("canvas");
        reference.width = 320;
        reference.height = 200;
        reference.style.cssText = picture.style.cssText;
        reference.style.imageRendering = getComputedStyle(picture).imageRendering;
        const context = reference.getContext("2d", { alpha: false });
        const image = context.createImageData(320, 200);
        for (let i = 0; i < indices.length; i++) {
          image.data.set(palette.subarray(3 * indices[i], 3 * indices[i] + 3), 4 * i);
          image.data[4 * i + 3] = 255;
        }
        context.putImageData(image, 0, 0);
        picture.replaceWith(reference);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      });
      const reference = await page.screenshot({ clip: box });
      assert.ok(painted.equals(reference), `the painted picture differs from the page's own canvas at ${JSON.stringify(viewport)}`);
      assert.ok(await page.evaluate(async () => (await CartoonPage.shownPicture()).indices.some((c) => c !== 0)),
                "a picture with dots");
      await page.close();
    }
  });

  test("a browser that cannot hand the canvas to a worker runs the program and its painter in the page", async () => {
    const noHandOver = () => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; };
    const page = await openPage("?stroke-ms=0.5", noHandOver);
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.waitForTimeout(1000);
    await page.keyboard.press("Pause");
    await page.waitForFunction(() => CartoonPage.paused, null, { timeout: 3000 });
    await page.waitForTimeout(200);
    const result = await page.evaluate(async () => {
      const { indices, palette } = await CartoonPage.shownPicture();
      const rgba = document.getElementById("picture").getContext("2d").getImageData(0, 0, 320, 200).data;
      let differences = 0;
      for (let i = 0; i < indices.length; i++)
        for (let c = 0; c < 3; c++) differences += rgba[4 * i + c] !== palette[3 * indices[i] + c];
      return { differences, lit: indices.some((c) => c !== 0) };
    });
    assert.deepEqual(result, { differences: 0, lit: true }, "the canvas against the shown picture");
    assert.equal(page.workers().length, 0, "no program's worker");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("Alt+Enter and the button toggle full screen", async () => {
    const page = await openPage("?stroke-ms=50");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.keyboard.press("Alt+Enter");
    await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 3000 });
    await page.keyboard.press("Alt+Enter");
    await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 3000 });
    await page.click("#fullscreen");
    await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 3000 });
    // Alt+Enter is the page's, not a key for the program: the drawing goes on.
    assert.equal(await stateOf(page), "running");
    await page.waitForFunction(() => CartoonPage.presents.length >= 12, null, { timeout: 5000 });
    const interval = await medianInterval(page, 5);
    assert.ok(interval > 40, `still drawing at 50 ms a stroke (${interval} ms)`);
    await page.close();
  });
});

describe("failures and parameters", () => {
  test("an overflow shows the report and the prompt, and a key ends the program", async () => {
    // Enter skips the drawing; then each pacing poll reads a left arrow,
    // doubling the pause until it no longer fits a Single.
    const keys = ["enter@1", ...Array.from({ length: 130 }, (_, i) => `left@${2 + 2 * i}`)].join(",");
    // A key pressed as the report comes: a real keydown on the page, sent as
    // the prompt's pause begins, so it falls in the pause however slow the
    // machine is.
    const pressInPause = () => {
      document.addEventListener("cartoonprompt", (event) => {
        if (event.detail !== "pause") return;
        document.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyA", key: "a" }));
        CartoonPage.keysWaiting().then((count) => { window.keysInPause = count; });
      });
    };
    const page = await openPage(`?headless&cycles=1000&keys=${encodeURIComponent(keys)}`, pressInPause);
    await page.waitForFunction(() => CartoonPage.prompt === "waiting");
    const text = await page.textContent("#console");
    assert.match(text, /^1\n\nOverflow in module KESO {5}at address [0-9A-F]{4}:[0-9A-F]{4}\n\nHit any key to return to system$/);
    // The key pressed in the pause is forgotten: the prompt waits for the next one.
    await page.waitForFunction(() => window.keysInPause !== undefined);
    assert.equal(await page.evaluate(() => window.keysInPause), 1, "the key came in the pause");
    assert.equal(await page.evaluate(() => CartoonPage.keysWaiting()), 0, "forgotten");
    assert.equal(await stateOf(page), "running", "waits for a key");
    // Shift alone gives no keystroke: it does not end the prompt either.
    await page.keyboard.press("Shift");
    for (let tries = 0; (await page.evaluate(() => CartoonPage.keysWaiting())) !== 0 && tries < 50; tries++)
      await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => CartoonPage.keysWaiting()), 0, "the program took Shift");
    await page.waitForTimeout(300);
    assert.equal(await stateOf(page), "running", "Shift alone is not a key for the prompt");
    assert.equal(await page.textContent("#status"), "The program waits for a key: any key, or a tap on the picture, ends it.");
    // Pause holds the prompt: the next key only ends the hold, and the
    // prompt then waits for its own.
    await page.keyboard.press("Pause");
    await page.waitForFunction(() => CartoonPage.paused);
    assert.equal(await page.textContent("#status"), "Paused: any key goes on.");
    await page.keyboard.press("KeyB");
    await page.waitForFunction(() => !CartoonPage.paused);
    await page.waitForTimeout(300);
    assert.equal(await stateOf(page), "running", "the key after Pause only ended the hold");
    assert.equal(await page.textContent("#status"), "The program waits for a key: any key, or a tap on the picture, ends it.");
    await page.keyboard.press("Space");
    await waitForState(page, "ended", 3000);
    assert.equal(await page.evaluate(() => CartoonPage.exitStatus), 6);
    await page.close();
  });

  // A site whose program's script is missing: the page says so, once, in
  // its worker as in the page itself.
  test("a program's script that does not load is said so", async () => {
    const dir = mkdtempSync(join(scratch, "site-"));
    cpSync(siteDir, dir, { recursive: true });
    rmSync(join(dir, "cartoon.js"));
    const own = await serveSite(dir);
    try {
      const noHandOver = () => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; };
      for (const init of [null, noHandOver]) {
        const page = await openPage("", init, {}, own.url);
        await waitForState(page, "failed", 5000);
        assert.match(await page.textContent("#status"), /^The program stopped unexpectedly: the program's script did not load/);
        assert.deepEqual(page.errors, [], init ? "in the page" : "in the worker");
        await page.close();
      }
    } finally {
      own.server.close();
    }
  });

  // The program's side fails in each way it can; the page says how, in its
  // status line, with "Start again", and a Start again runs the cartoon.
  // Each case changes what the server answers for one of the program's
  // files (`breaks`, a route handler), or adds to the script (`tail`).
  const withTail = (tail) => async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, body: (await response.text()) + tail });
  };
  const workerFailures = [
    ["the worker closed", "**/cartoon.js", withTail("setTimeout(() => close(), 300);"),
     /^The program stopped unexpectedly: its worker closed$/],
    ["an error thrown in the worker", "**/cartoon.js", withTail("setTimeout(() => { throw new Error('Hop'); }, 300);"),
     /^The program stopped unexpectedly: .*Hop/],
    ["cartoon.wasm answered with 404", "**/cartoon.wasm",
     (route) => route.fulfill({ status: 404, contentType: "text/plain", body: "not found\n" }),
     /^The program stopped unexpectedly: cartoon\.wasm could not be loaded: HTTP 404 Not Found$/],
  ];
  for (const [what, url, breaks, said] of workerFailures) {
    test(`${what}: the page says so and offers Start again`, async () => {
      const page = await browser.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.route(url, breaks);
      await page.goto(site.url);
      await waitForState(page, "failed", 10000);
      assert.match(await page.textContent("#status"), said);
      assert.equal(await page.isVisible("#restart"), true, "Start again is offered");
      assert.equal(await page.isVisible("#pause"), false);
      await page.keyboard.press("Enter");
      assert.equal(await stateOf(page), "failed", "keys do nothing more");
      assert.deepEqual(errors, []);
      await page.unroute(url);
      await page.click("#restart");
      await page.waitForFunction(() => CartoonPage.firstFrame !== null, null, { timeout: 10000 });
      assert.equal(await stateOf(page), "running");
      await page.close();
    });
  }

  // A program's script or code that never comes: the page says which after its time-out.
  for (const missing of ["cartoon.js", "cartoon.wasm"]) {
    test(`${missing} that never arrives is said so after a time-out`, async () => {
      const page = await browser.newPage();
      await page.clock.install();
      let asked;
      const askedFor = new Promise((resolve) => { asked = resolve; });
      await page.route(`**/${missing}`, () => asked());  // never answered
      await page.goto(site.url);
      // Once it is asked for, what came before it has been said to the page.
      await askedFor;
      await page.waitForTimeout(300);
      await page.clock.runFor(29000);
      assert.equal(await stateOf(page), "loading", "still waits");
      await page.clock.runFor(2000);
      await waitForState(page, "failed", 5000);
      assert.equal(await page.textContent("#status"),
                   `The program stopped unexpectedly: ${missing} did not arrive within 30 seconds`);
      assert.equal(await page.isVisible("#restart"), true);
      await page.close();
    });
  }

  // Messages the page's side takes no meaning from: the program runs on.
  test("a malformed message from the worker is passed over", async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/cartoon.js", withTail(
      "postMessage(null); postMessage(7); postMessage({ run: 1 }); postMessage({ answer: true, id: 99 });"));
    await page.goto(site.url);
    await page.waitForFunction(() => CartoonPage.firstFrame !== null, null, { timeout: 10000 });
    assert.equal(await stateOf(page), "running");
    assert.deepEqual(errors, []);
    await page.close();
  });

  // A headless run far longer than a page should take: Escape, Enter or the
  // Stop button ends it at once, and the page says it was stopped.
  for (const how of ["Escape", "Enter", "the Stop button"]) {
    test(`a headless run stops at ${how}`, async () => {
      const page = await openPage("?headless&cycles=1000000");
      assert.match(await page.textContent("#status"), /Escape, Enter or Stop ends the run/);
      await page.waitForFunction(() => CartoonPage.firstText !== null);
      if (how === "the Stop button") await page.click("#stop");
      else await page.keyboard.press(how);
      await waitForState(page, "ended", 5000);
      assert.equal(await page.textContent("#status"), "The run was stopped before its end.");
      assert.equal(await page.evaluate(() => CartoonPage.exitStatus), 0);
      assert.equal(await page.isVisible("#restart"), true);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
  test("a headless run not stopped ends by itself as before", async () => {
    const page = await openPage("?headless&cycles=20");
    await waitForState(page, "ended");
    assert.equal(await page.textContent("#status"), "The cartoon has ended.");
    assert.equal(await page.isVisible("#stop"), false);
    await page.close();
  });

  const refused = [
    ["?stroke-ms=fast", /^The parameter 'stroke-ms' cannot be 'fast': need milliseconds/],
    ["?stroke-ms=%00", /^The parameter 'stroke-ms' cannot be '%00': it holds a control character\.$/],
    ["?headless&cycles=1000000000", /^The parameter 'cycles' cannot be '1000000000': need a whole number from 1 to 1000000/],
    ["?pass-ms=-1", /'pass-ms' cannot be '-1'/],
    ["?cycles=3", /'cycles' goes only with 'headless'/],
    ["?headless&stroke-ms=1", /'stroke-ms' does nothing with 'headless'/],
    ["?headless&cycles=0", /'cycles' cannot be '0'/],
    ["?headless&cycles=9999999999", /'cycles' cannot be '9999999999'/],
    ["?keys=enter%40x", /keys/],
    ["?keys=jump%401", /unknown key 'jump'/],
    ["?speed=2", /no parameter 'speed'/],
    ["?scale=2", /no parameter 'scale'/],
    ["?headless=yes", /headless/],
    // Longer than the page reads: refused, never cut to what fits.
    ["?keys=" + "enter%401,".repeat(2000), /too long: 20005 bytes, from 'keys=enter%401,enter%401,/],
  ];
  for (const [query, message] of refused) {
    test(`${query.slice(0, 40)} is refused with a message`, async () => {
      const page = await openPage(query);
      await waitForState(page, "refused", 5000);
      const text = await page.textContent("#status");
      assert.match(text, message);
      assert.doesNotMatch(text, /--/, "the page's words, not the command line's");
      assert.equal(await page.evaluate(() => CartoonPage.presents.length), 0);
      await page.close();
    });
  }
});

describe("keyboard and touch", { timeout: 150000 }, () => {
  const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);

  test("Tab and Shift+Tab reach each button with a focus ring; Start again runs the cartoon anew", async () => {
    const page = await openPage("?stroke-ms=20");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.evaluate(() => { window.sameDocument = true; });
    const order = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      order.push(await focused(page));
    }
    assert.deepEqual(order, ["pause", "fullscreen", "save"]);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "fullscreen");
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
    });
    assert.ok(ring.style !== "none" && ring.width >= 2, `focus ring ${JSON.stringify(ring)}`);
    // Tab went to the browser, not to the program: the drawing goes on, and
    // on a desktop the touch buttons are not in the way.
    assert.equal(await stateOf(page), "running");
    assert.ok((await medianInterval(page, 10)) < 35, "still drawing");
    assert.equal(await page.isVisible("#skip"), false);
    // The arrows and Escape are the program's even on a focused button.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => CartoonPage.phase === "replay", null, { timeout: 3000 });
    await page.keyboard.press("Tab");
    await page.keyboard.press("ArrowLeft");
    await page.waitForTimeout(1500);
    const slower = await medianInterval(page, 10);
    assert.ok(slower > 75 && slower < 115, `after the left arrow on a focused button ${slower} ms, 92 expected`);
    await page.keyboard.press("Escape");
    await waitForState(page, "ended", 3000);

    // The ended page: Start again is reached with Tab (from the heading,
    // clicked) and taken with Enter.
    await page.click("h1");
    const ended = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      ended.push(await focused(page));
    }
    assert.deepEqual(ended, ["fullscreen", "save", "restart"]);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => CartoonPage.runs === 2 && CartoonPage.firstFrame !== null, null, { timeout: 5000 });
    assert.equal(await page.evaluate(() => window.sameDocument), true, "started again without a reload");
    assert.equal(await stateOf(page), "running");
    assert.equal(await page.textContent("#status"), "");
    assert.equal(await page.textContent("#console"), "1\n");
    assert.deepEqual([await page.isVisible("#pause"), await page.isVisible("#restart")], [true, false]);
    await page.waitForTimeout(300);
    assert.ok((await medianInterval(page, 10)) < 35, "drawing again from the start");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("Start again gives the same pages as the first run", async () => {
    const page = await openPage("?headless&keys=enter%40700");
    await waitForState(page, "ended");
    await page.click("#restart");
    await page.waitForFunction(() => CartoonPage.runs === 2 && CartoonPage.state === "ended", null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => CartoonPage.exitStatus), 0);
    await assertPagesEqualNative(page, "enter@700");
    await page.close();
  });

  test("after a click on a button, Enter skips the drawing", async () => {
    const page = await openPage("?stroke-ms=20");
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    await page.waitForTimeout(300);
    const downloads = [];
    page.on("download", (download) => downloads.push(download));
    await page.click("#save");
    await page.waitForTimeout(300);
    await page.keyboard.press("Enter");
    await page.waitForTimeout(1000);
    assert.equal(downloads.length, 1, "the picture saved once, by the click");
    assert.equal(await page.evaluate(() => CartoonPage.phase), "replay", "Enter skipped the drawing");
    const interval = await medianInterval(page, 10);
    assert.ok(interval > 35 && interval < 60, `replay interval ${interval} ms after Enter`);
    assert.equal(await focused(page), "BODY", "the clicked button keeps no focus");
    await page.close();
  });

  const touchScreen = { hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } };

  test("on a touch screen: the buttons, and two taps on the picture leave the cartoon running", async () => {
    const page = await openPage("?stroke-ms=20", null, touchScreen);
    await page.waitForFunction(() => CartoonPage.firstFrame !== null);
    for (const id of ["pause", "slower", "skip", "faster"])
      assert.equal(await page.isVisible(`#${id}`), true, `#${id} shown`);
    assert.equal(await page.textContent("#skip"), "Skip drawing");
    const names = await page.evaluate(() => ["slower", "faster"].map((id) => document.getElementById(id).getAttribute("aria-label")));
    assert.deepEqual(names, ["Slower", "Faster"]);
    // With the buttons, the picture still fits the phone and nothing scrolls.
    const layout = await page.evaluate(() => {
      const box = document.getElementById("picture").getBoundingClientRect();
      const root = document.scrollingElement;
      return { width: box.width, bottom: box.bottom, scrolls: root.scrollHeight > root.clientHeight };
    });
    assert.ok(layout.width >= 0.9 * (390 - 16) && layout.bottom <= 844 && !layout.scrolls, JSON.stringify(layout));
    await page.waitForTimeout(300);
    await page.tap("#picture");  // shows the buttons; the drawing goes on
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => CartoonPage.phase), "drawing", "a tap skipped the drawing");
    await page.tap("#skip");
    await page.waitForFunction(() => CartoonPage.phase === "replay", null, { timeout: 3000 });
    assert.equal(await page.textContent("#skip"), "End");
    await page.waitForTimeout(500);
    await page.tap("#picture");  // does nothing in the replay
    await page.waitForTimeout(1500);
    assert.equal(await stateOf(page), "running", "two taps: still running");
    const replay = await medianInterval(page, 10);
    assert.ok(replay > 35 && replay < 60, `replay interval ${replay} ms`);

    await page.tap("#slower");
    await page.waitForTimeout(1500);
    const slower = await medianInterval(page, 10);
    assert.ok(slower > 75 && slower < 115, `after Slower ${slower} ms, 92 expected`);
    await page.tap("#faster");
    await page.tap("#faster");
    await page.waitForTimeout(1500);
    const faster = await medianInterval(page, 10);
    assert.ok(faster > 15 && faster < 35, `after Faster twice ${faster} ms, 23 expected`);
    await page.tap("#pause");
    await page.waitForFunction(() => CartoonPage.paused, null, { timeout: 3000 });
    await page.tap("#pause");
    await page.waitForFunction(() => !CartoonPage.paused, null, { timeout: 3000 });
    assert.equal(await focused(page), "BODY", "a tapped button keeps no focus");
    await page.tap("#skip");  // End
    await waitForState(page, "ended", 3000);
    assert.equal(await page.isVisible("#skip"), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("less motion: held at the first picture, with a play button", async () => {
    const page = await openPage("", null, { reducedMotion: "reduce" });
    await page.waitForFunction(() => CartoonPage.paused, null, { timeout: 5000 });
    assert.match(await page.textContent("#status"), /^Paused at the first picture.*Go on/);
    assert.equal(await page.textContent("#pause"), "Go on");
    assert.equal(await page.isVisible("#pause"), true);
    await page.waitForTimeout(400);  // the page is told of pictures up to a quarter of a second late
    const held = await page.evaluate(async () => ({ presents: CartoonPage.presents.length,
                                                    lit: (await CartoonPage.shownPicture()).indices.reduce((n, c) => n + (c !== 0), 0) }));
    await page.waitForTimeout(600);
    assert.equal(await page.evaluate(() => CartoonPage.presents.length), held.presents, "no picture while held");
    assert.ok(held.presents <= 2 && held.lit > 0, `the first picture: ${JSON.stringify(held)}`);
    await page.click("#pause");
    await page.waitForFunction(() => !CartoonPage.paused, null, { timeout: 3000 });
    assert.equal(await page.textContent("#status"), "");
    await page.waitForTimeout(800);
    assert.ok((await litPixels(page)) > held.lit, "the drawing goes on");
    await page.close();
  });
});

describe("sharing and offline", { timeout: 150000 }, () => {
  // What a visit loads: the files the service worker keeps, and the service
  // worker itself, each gzipped as a server would send it.
  test("what a visit loads weighs at most 100 KB gzipped", () => {
    const worker = readFileSync(join(siteDir, "sw.js"), "utf8");
    const files = [...worker.match(/"\.\/ ([^"]*)"/)[1].split(" "), "sw.js"];
    assert.ok(files.includes("cartoon.wasm") && files.includes("page.js"), files.join(" "));
    const sizes = Object.fromEntries(files.map((name) => [name, gzipSync(readFileSync(join(siteDir, name)), { level: 9 }).length]));
    const total = Object.values(sizes).reduce((a, b) => a + b, 0);
    assert.ok(total <= 100000, `${total} bytes gzipped: ${JSON.stringify(sizes)}`);
  });

  // Runs in the page: a PNG file's size and RGBA pixels, fetched from the site.
  const fetchPng = (url) => (async () => {
    const bitmap = await createImageBitmap(await (await fetch(url)).blob(),
                                           { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext("2d").drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height,
             rgba: Array.from(canvas.getContext("2d").getImageData(0, 0, bitmap.width, bitmap.height).data) };
  })();

  test("the page says what it is; its preview picture and icons are the program's", async () => {
    const page = await openPage("?headless");
    await waitForState(page, "ended");
    const head = await page.evaluate(() => {
      const meta = (key) => document.querySelector(`meta[name="${key}"], meta[property="${key}"]`)?.content ?? null;
      return { heading: document.querySelector("h1")?.textContent, line: document.querySelector("#about p")?.textContent,
               description: meta("description"), title: meta("og:title"), ogDescription: meta("og:description"),
               image: meta("og:image"), icon: document.querySelector('link[rel="icon"]')?.href,
               manifest: document.querySelector('link[rel="manifest"]')?.href };
    });
    assert.equal(head.heading, "Cartoon");
    assert.match(head.line, /DOS cartoon/);
    for (const key of ["description", "title", "ogDescription"]) assert.ok(head[key]?.length > 20, `${key}: ${head[key]}`);
    assert.equal(head.image, "picture.png");

    // The preview picture is the whole picture: the native program's pages 1 to 6 laid over each other.
    const native = nativePages("").slice(1, 7).map((png) => png.toString("base64"));
    const preview = await page.evaluate(async ([helpers, pages, png]) => {
      const { decodePng } = new Function(`${helpers}; return { decodePng };`)();
      const shown = await fetch(png).then((r) => r.arrayBuffer()).then((b) => decodePng(btoa(String.fromCharCode(...new Uint8Array(b)))));
      const whole = new Uint8Array(shown.rgba.length);
      for (const base64 of pages) {
        const { rgba } = await decodePng(base64);
        for (let i = 0; i < rgba.length; i += 4)
          if (rgba[i] || rgba[i + 1] || rgba[i + 2]) whole.set(rgba.subarray(i, i + 4), i);
      }
      let differences = 0, lit = 0;
      for (let i = 0; i < whole.length; i += 4) {
        lit += whole[i] || whole[i + 1] || whole[i + 2] ? 1 : 0;
        for (let c = 0; c < 3; c++) differences += whole[i + c] !== shown.rgba[i + c];
      }
      return { size: [shown.width, shown.height], differences, lit };
    }, [kPageHelpers, native, head.image]);
    assert.deepEqual([preview.size, preview.differences], [[320, 200], 0]);
    assert.ok(preview.lit > 5000, `lit dots ${preview.lit}`);

    // The favicon and the manifest's icons: the program's own icon (makeicon's files).
    assert.equal(head.icon, `${site.url}icon-32.png`);
    const iconDir = join(dirname(nativeCartoon), "generated", "icons");
    const manifest = await (await fetch(head.manifest)).json();
    assert.equal(manifest.short_name, "Cartoon");
    assert.equal(manifest.start_url, "./");
    const sizes = manifest.icons.map((icon) => icon.sizes);
    assert.ok(sizes.includes("192x192") && sizes.includes("512x512"), `icons ${sizes}`);
    for (const icon of [...manifest.icons, { src: "icon-32.png", sizes: "32x32" }]) {
      const shown = await page.evaluate(fetchPng, `${site.url}${icon.src}`);
      assert.equal(`${shown.width}x${shown.height}`, icon.sizes, icon.src);
      assert.ok(readFileSync(join(siteDir, icon.src)).equals(readFileSync(join(iconDir, icon.src))), `${icon.src} is makeicon's`);
    }
    await page.close();
  });

  // The site on a server of its own, stopped when the test is done with it.
  async function ownServer(dir) {
    const own = await serveSite(dir);
    own.stop = () => {
      own.server.close();
      own.server.closeAllConnections();
    };
    return own;
  }
  const cacheNames = (page) => page.evaluate(() => caches.keys());
  // The page's service worker is active, within ten seconds.
  const workerReady = async (page) => assert.equal(await page.evaluate(() => Promise.race([
    navigator.serviceWorker.ready.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 10000))])),
    true, "the service worker is active");
  const cacheName = (dir) => readFileSync(join(dir, "sw.js"), "utf8").match(/cartoon-[0-9a-f]{16}/)[0];
  // Another build of the site in `dir`: its style sheet changed, and its
  // service worker made again from the files by the build's own script.
  const rebuildSite = (dir) => {
    writeFileSync(join(dir, "cartoon.css"), readFileSync(join(dir, "cartoon.css"), "utf8") + "#help{color:#999}\n");
    const source = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
    const files = readFileSync(join(dir, "sw.js"), "utf8").match(/"\.\/ ([^"]*)"/)[1].split(" ").join(";");
    execFileSync("cmake", [`-DTEMPLATE=${join(source, "web", "sw.js")}`, `-DSITE=${dir}`, `-DFILES=${files}`,
                           "-P", join(source, "cmake", "web_service_worker.cmake")]);
  };
  // The state the page's new service worker reaches once the registration
  // is updated ("none" when there is no new one).
  const updatedWorkerState = (page) => page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration.update().catch(() => {});
    const worker = registration.installing ?? registration.waiting;
    while (worker && worker.state === "installing")
      await new Promise((resolve) => worker.addEventListener("statechange", resolve, { once: true }));
    return worker?.state ?? "none";
  });
  // A first visit to the site in `dir`: its service worker active, and its
  // one cache named after its build, whose name it gives.
  const firstVisit = async (context, own, dir) => {
    const page = await context.newPage();
    await page.goto(own.url);
    await workerReady(page);
    const name = cacheName(dir);
    assert.deepEqual(await cacheNames(page), [name]);
    await page.close();
    return name;
  };

  test("after one visit the page runs offline through its service worker, and installs", async () => {
    const own = await ownServer(siteDir);
    // A profile of its own: a browser's private contexts install nothing.
    const context = await chromium.launchPersistentContext(mkdtempSync(join(scratch, "profile-")),
                                                           { executablePath: kChromium, args: ["--no-sandbox"] });
    try {
      const page = context.pages()[0] ?? await context.newPage();
      await page.goto(own.url);
      await page.waitForFunction(() => CartoonPage.firstFrame !== null);
      await workerReady(page);
      assert.deepEqual(await cacheNames(page), [cacheName(siteDir)]);
      const cdp = await context.newCDPSession(page);
      const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
      assert.deepEqual(installabilityErrors, []);

      own.stop();
      assert.equal(await page.evaluate(() => fetch("/not-kept.txt").then(() => "answered", () => "offline")), "offline");
      await page.reload();
      await page.waitForFunction(() => CartoonPage.firstFrame !== null, null, { timeout: 10000 });
      assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
      // Offline, with other parameters: the same page, the same pages as the native program's.
      await page.goto(`${own.url}?headless&keys=enter%403001`);
      await waitForState(page, "ended");
      await assertPagesEqualNative(page, "enter@3001");
      await page.goto(`${own.url}?speed=2`);
      await waitForState(page, "refused", 5000);
    } finally {
      own.stop();
      await context.close();
    }
  });

  test("a new build's service worker replaces the old cache", async () => {
    const dir = mkdtempSync(join(scratch, "site-"));
    cpSync(siteDir, dir, { recursive: true });
    const own = await ownServer(dir);
    const context = await browser.newContext();
    try {
      const first = await firstVisit(context, own, dir);
      rebuildSite(dir);
      const second = cacheName(dir);
      assert.notEqual(second, first);

      // The next visit finds the new service worker, which keeps the new
      // files and waits until no page uses the old ones.
      let page = await context.newPage();
      await page.goto(own.url);
      assert.equal(await updatedWorkerState(page), "installed");
      await page.close();
      page = await context.newPage();
      await page.goto(own.url);
      for (let tries = 0; (await cacheNames(page)).join() !== second && tries < 50; tries++) await page.waitForTimeout(100);
      assert.deepEqual(await cacheNames(page), [second], "the old cache is gone");
      assert.match(await page.evaluate(() => fetch("cartoon.css").then((r) => r.text())), /#help\{color:#999\}/);
    } finally {
      own.stop();
      await context.close();
    }
  });

  // A deploy caught halfway: the new build's service worker is served with
  // the old build's other files. Its install refuses them, so the old build
  // stays in use and no cache of the new name is made, across reopenings;
  // once the rest of the new build is there, it installs.
  test("a half-deployed site leaves the old build in use and makes no new cache", async () => {
    const dir = mkdtempSync(join(scratch, "site-"));
    cpSync(siteDir, dir, { recursive: true });
    const next = mkdtempSync(join(scratch, "site-"));
    cpSync(siteDir, next, { recursive: true });
    rebuildSite(next);
    const own = await ownServer(dir);
    const context = await browser.newContext();
    try {
      const first = await firstVisit(context, own, dir);

      // Half the deploy: the new service worker, the old style sheet.
      cpSync(join(next, "sw.js"), join(dir, "sw.js"));
      let page;
      for (let visit = 0; visit < 2; visit++) {
        page = await context.newPage();
        await page.goto(own.url);
        await page.waitForFunction(() => CartoonPage.firstFrame !== null);
        assert.notEqual(await updatedWorkerState(page), "installed", "the mixed files are refused");
        assert.deepEqual(await cacheNames(page), [first], "the old cache stays, no new one is made");
        assert.doesNotMatch(await page.evaluate(() => fetch("cartoon.css").then((r) => r.text())), /#help\{color:#999\}/);
        await page.close();
      }

      // The rest of the deploy: now the new build installs.
      cpSync(join(next, "cartoon.css"), join(dir, "cartoon.css"));
      page = await context.newPage();
      await page.goto(own.url);
      assert.equal(await updatedWorkerState(page), "installed");
      await page.close();
    } finally {
      own.stop();
      await context.close();
    }
  });

  test("?embed shows the picture alone, in a frame as the README writes it", async () => {
    const frameSize = { width: 640, height: 480 };
    for (const [options, touchShown] of [[{}, false], [{ hasTouch: true, isMobile: true }, true]]) {
      const page = await browser.newPage({ viewport: { width: 800, height: 600 }, ...options });
      await page.setContent(`<iframe src="${site.url}?embed" width="${frameSize.width}" height="${frameSize.height}" ` +
                            `title="Cartoon" style="border: 0"></iframe>`);
      const frame = page.frames().find((f) => f.url().startsWith(site.url));
      await frame.waitForFunction(() => CartoonPage.firstFrame !== null);
      const shown = {};
      for (const id of ["picture", "about", "console", "help", "fullscreen", "save", "pause", "skip", "status"])
        shown[id] = await frame.isVisible(`#${id}`);
      assert.deepEqual(shown, { picture: true, about: false, console: false, help: false, fullscreen: false, save: false,
                                pause: touchShown, skip: touchShown, status: false }, JSON.stringify(options));
      const layout = await frame.evaluate(() => {
        const box = document.getElementById("picture").getBoundingClientRect();
        const root = document.scrollingElement;
        return { width: box.width, height: box.height, scrolls: root.scrollHeight > root.clientHeight };
      });
      assert.equal(layout.scrolls, false);
      if (!touchShown) assert.ok(layout.width >= 0.99 * frameSize.width, `picture ${layout.width}x${layout.height} in 640x480`);
      await page.close();
    }
    const refused = await openPage("?embed&speed=2");
    await waitForState(refused, "refused", 5000);
    assert.equal(await refused.isVisible("#status"), true, "a refusal is still said");
    await refused.close();
  });
});
