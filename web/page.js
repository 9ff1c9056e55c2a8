// The page around the cartoon's program (cartoon.js and cartoon.wasm): the
// canvas, the text beside it, the keys, the taps and the touch buttons, full
// screen, saving the picture, starting again, ?embed, and the service worker
// that keeps the page for offline use. The program runs in a worker of its
// own that the canvas is handed to, with the painter that puts its pictures
// on the canvas (see programSide below), so that the page's main thread does
// nothing while it draws and replays (where a browser cannot hand the canvas
// over, all of it runs in the page itself); it reaches this through the
// object CartoonProgram, which tells the page here what it should show.
"use strict";

const CartoonPage = (() => {
  const canvas = document.getElementById("picture");
  const screen = document.getElementById("screen");
  const consoleText = document.getElementById("console");
  const status = document.getElementById("status");
  const restart = document.getElementById("restart");
  const pauseButton = document.getElementById("pause");
  const touchButtons = document.getElementById("touch");
  const skipButton = document.getElementById("skip");
  const stopButton = document.getElementById("stop");
  const root = document.documentElement;
  const kMaxPresents = 20000;
  // ?headless: the program runs without pacing, and the page's keys only stop it.
  const headless = new URLSearchParams(location.search).has("headless");
  // A time the program's side took (milliseconds since the epoch) on this page's clock.
  const pageTime = (at) => at - performance.timeOrigin;
  const lessMotion = matchMedia("(prefers-reduced-motion: reduce)");
  // ?embed: the picture alone, for a frame in another page (the program
  // checks the parameter with the others).
  if (new URLSearchParams(location.search).has("embed")) root.classList.add("embed");
  // Touch screens get the replay's keys as buttons; so does a page that is touched.
  if (matchMedia("(any-pointer: coarse)").matches) root.classList.add("touch");
  document.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "touch") root.classList.add("touch");
  }, { capture: true });

  const page = {
    state: "loading",  // loading, running, ended, refused, failed
    presents: [],      // performance.now() of each picture the program presented, when it fell due
    firstFrame: null,  // performance.now() when the first picture was put on the canvas
    firstText: null,   // performance.now() when the program first wrote (its start-up line)
    endedAt: null,     // performance.now() when the program ended
    exitStatus: null,
    prompt: null,      // the failure prompt: "pause" (keys are forgotten), then "waiting" for a key
    stopped: false,    // a run without pacing was stopped from the page
    paused: false,     // the Pause key holds the program
    phase: "drawing",  // drawing, then replay
    startedPaused: false,  // held at the first picture: the system asks for less motion
    runs: 0,           // times the program was started on this page

    // What the program's side holds, asked for: the shown picture
    // ({indices, palette}: its colour numbers and its palette as 48 bytes of
    // RGB, null before the first), the colour numbers of the program's page
    // 0 to 7, and how many keys wait for the program.
    shownPicture: () => program.ask({ shown: true }),
    programPage: (number) => program.ask({ page: number }),
    keysWaiting: () => program.ask({ keys: true }),

    press(code, modifiers) {
      if (page.state !== "running" && page.state !== "loading") return;
      program.press(code, modifiers);
    },
  };

  // What the program's side tells the page: each message carries the times
  // of the pictures presented since the one before.
  function told(message) {
    if (message.run !== page.runs) return;  // an earlier run's last words
    if (!Array.isArray(message.presents)) return;  // no message of the program's side
    if (message.presents.length && page.state === "loading") page.state = "running";
    for (const at of message.presents) page.presents.push(pageTime(at));
    if (page.presents.length >= kMaxPresents) page.presents.splice(0, kMaxPresents / 2);
    if (message.painted !== undefined && page.firstFrame === null) page.firstFrame = pageTime(message.painted);
    if (message.write !== undefined) write(message.write, message.at);
    if (message.prompt !== undefined) promptPhase(message.prompt);
    if (message.stopped) page.stopped = true;
    if (message.paused !== undefined) pausedChanged(message.paused);
    if (message.replayStarted) replayStarted();
    if (message.refused !== undefined) refuse(message.refused);
    if (message.ended !== undefined) ended(message.ended, message.at);
    if (message.aborted !== undefined) aborted(message.aborted);
  }
  const program = startProgram(canvas, told);

  function write(text, at) {
    if (page.firstText === null) page.firstText = pageTime(at);
    consoleText.textContent += text;
    consoleText.scrollTop = consoleText.scrollHeight;  // the latest lines in view
  }

  // The failure prompt's progress; the event lets a listener act at once.
  const kPromptStatus = "The program waits for a key: any key, or a tap on the picture, ends it.";
  function promptPhase(phase) {
    page.prompt = phase;
    if (phase === "waiting" && !page.paused) status.textContent = kPromptStatus;
    document.dispatchEvent(new CustomEvent("cartoonprompt", { detail: phase }));
  }

  // The Pause key's hold begins or ends.
  function pausedChanged(paused) {
    page.paused = paused;
    // The failure prompt's line comes back once the hold ends.
    status.textContent = !paused ? (page.prompt === "waiting" ? kPromptStatus : "") : page.startedPaused
      ? "Paused at the first picture, as the system asks for less motion: Go on or any key plays."
      : "Paused: any key goes on.";
    if (!paused) page.startedPaused = false;
    pauseButton.textContent = paused ? "Go on" : "Pause";
    pauseButton.setAttribute("aria-pressed", String(paused));
  }

  // The drawing is over (done or skipped): the replay runs, and Enter ends it.
  function replayStarted() {
    page.phase = "replay";
    skipButton.textContent = "End";
  }

  function refuse(message) {
    page.state = "refused";
    hideRunButtons();
    status.textContent = message;
    status.classList.add("error");
  }

  function ended(exitStatus, at) {
    page.endedAt = pageTime(at);
    page.exitStatus = exitStatus;
    page.state = "ended";
    page.paused = false;
    status.textContent = page.stopped ? "The run was stopped before its end." : "The cartoon has ended.";
    hideRunButtons();
    restart.hidden = false;
  }

  function hideRunButtons() {
    pauseButton.hidden = true;
    touchButtons.hidden = true;
    stopButton.hidden = true;
  }

  // A program that stopped unexpectedly, or never came: "Start again" loads
  // the page anew, with a fresh program's side.
  function aborted(what) {
    if (page.state === "failed") return;  // the first cause stays said
    page.state = "failed";
    page.prompt = null;
    page.paused = false;
    hideRunButtons();
    status.textContent = `The program stopped unexpectedly: ${what}`;
    status.classList.add("error");
    restart.hidden = false;
  }

  // Runs the program, from its start: at the page's start and again for
  // "Start again", on a fresh instance of it (its memory as at a first start);
  // the canvas keeps the last picture until the new run presents its first.
  function start() {
    if (page.state === "failed") {
      location.reload();
      return;
    }
    Object.assign(page, { state: "loading", presents: [], firstFrame: null, firstText: null, endedAt: null,
                          exitStatus: null, prompt: null, stopped: false, paused: false, phase: "drawing",
                          startedPaused: false });
    page.runs++;
    consoleText.textContent = "";
    status.textContent = "";
    status.classList.remove("error");
    // Without pacing there is nothing to hold or to pace: only "Stop".
    pauseButton.hidden = headless;
    stopButton.hidden = !headless;
    if (headless) status.textContent = "Running without pacing: Escape, Enter or Stop ends the run.";
    pauseButton.textContent = "Pause";
    pauseButton.setAttribute("aria-pressed", "false");
    touchButtons.hidden = headless;
    skipButton.textContent = "Skip drawing";
    restart.hidden = true;
    // Less motion: the Pause key, pressed before the program starts, holds
    // it at the first picture.
    const keys = [];
    if (lessMotion.matches) {
      page.startedPaused = true;
      keys.push({ code: "Pause", modifiers: 0 });
    }
    program.start({ run: page.runs, query: location.search.substring(1), keys, hidden: document.hidden });
  }
  page.start = start;

  // ---- Layout: 320x200 shown at 4:3, as large as fits ----------------------
  function fit() {
    const width = screen.clientWidth;
    const height = screen.clientHeight;
    const scale = Math.max(0, Math.min(width / 320, height / 240));
    canvas.style.width = `${Math.floor(320 * scale)}px`;
    canvas.style.height = `${Math.floor(240 * scale)}px`;
  }
  new ResizeObserver(fit).observe(screen);
  fit();

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  // ---- Keys -----------------------------------------------------------------
  function modifiersOf(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState("CapsLock") ? 8 : 0) | (event.getModifierState("NumLock") ? 16 : 0);
  }

  document.addEventListener("keydown", (event) => {
    if (event.altKey && (event.code === "Enter" || event.code === "NumpadEnter")) {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    // The browser keeps its own keys: F5, F11, F12, and Ctrl or Meta with
    // anything but C and Pause (Ctrl-C and Ctrl-Break are the program's).
    if (event.metaKey || ["F5", "F11", "F12"].includes(event.code)) return;
    if (event.ctrlKey && event.code !== "KeyC" && event.code !== "Pause") return;
    // Tab and Shift+Tab move the focus through the buttons, and a focused
    // button takes Enter and Space.
    if (event.code === "Tab") return;
    if (event.target instanceof HTMLButtonElement && (event.code === "Enter" || event.code === "Space")) return;
    event.preventDefault();
    page.press(event.code, modifiersOf(event));
  });

  // ---- Touch: a swipe left or right is an arrow ---------------------------------
  // A click or tap on the picture only shows the touch buttons: it neither
  // skips the drawing nor ends the cartoon (a click into an embedded frame
  // is how it gets the focus). At the failure prompt it is the key the
  // prompt waits for.
  let touchStart = null;
  canvas.addEventListener("pointerdown", (event) => {
    touchStart = { x: event.clientX, y: event.clientY };
  });
  canvas.addEventListener("pointerup", (event) => {
    if (!touchStart) return;
    const dx = event.clientX - touchStart.x;
    const dy = event.clientY - touchStart.y;
    touchStart = null;
    if (Math.abs(dx) >= 40 && Math.abs(dx) > 2 * Math.abs(dy)) page.press(dx < 0 ? "ArrowLeft" : "ArrowRight", 0);
    else if (Math.abs(dx) < 10 && Math.abs(dy) < 10) {
      if (page.prompt !== null) page.press("Enter", 0);
      if (event.pointerType === "touch") root.classList.add("touch");
    }
  });

  // ---- Saving the shown picture as an indexed PNG -------------------------------
  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();
  function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }
  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }
  async function zlib(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  // 320x200, 8-bit colour numbers with the 16-colour palette: the same
  // pixels and palette as the native program's --dump-pages files.
  async function indexedPng(indices, palette) {
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, 320);
    view.setUint32(4, 200);
    header.set([8, 3, 0, 0, 0], 8);
    const rows = new Uint8Array(200 * 321);
    for (let y = 0; y < 200; y++) rows.set(indices.subarray(y * 320, y * 320 + 320), y * 321 + 1);
    const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
                   chunk("PLTE", palette), chunk("IDAT", await zlib(rows)), chunk("IEND", new Uint8Array(0))];
    return new Blob(parts, { type: "image/png" });
  }
  function timestamp() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-` +
           `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  }
  async function savePicture() {
    const shown = await page.shownPicture();
    if (!shown) return;
    const blob = await indexedPng(shown.indices, shown.palette);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = `cartoon-${timestamp()}.png`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // ---- Buttons ------------------------------------------------------------------
  // The button is the Pause key, and while the program is held, a key that
  // goes on (which the program never gets).
  pauseButton.addEventListener("click", () => page.press(page.paused ? "Space" : "Pause", 0));
  // The touch buttons are the keys they name.
  skipButton.addEventListener("click", () => page.press("Enter", 0));
  document.getElementById("slower").addEventListener("click", () => page.press("ArrowLeft", 0));
  document.getElementById("faster").addEventListener("click", () => page.press("ArrowRight", 0));
  stopButton.addEventListener("click", () => page.press("Escape", 0));
  document.getElementById("fullscreen").addEventListener("click", toggleFullscreen);
  document.getElementById("save").addEventListener("click", savePicture);
  restart.addEventListener("click", start);
  // A button clicked or tapped keeps no focus: Enter and Space go on being
  // the program's keys. (A button reached with Tab keeps it.)
  document.getElementById("controls").addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (button && event.detail > 0) button.blur();
  });

  // Offline: the service worker keeps the page's files once it has been seen.
  window.addEventListener("load", () => {
    if ("serviceWorker" in navigator) navigator.serviceWorker.register("sw.js").catch(() => {});
  });
  return page;
})();

// The painter: puts the pictures the program presents on the canvas, at most
// one an animation frame (the latest), converting only the rows that changed
// and putting only those whose pixels differ from the canvas; a kept picture
// is converted once, when it is first shown again, and goes on it whole.
// It runs beside the program (in the program's worker, which the canvas is
// handed to, or in the page), and takes each picture as the program presents it.
// A picture comes as {run, top, bottom, changes, listed, palette, keep}: the
// program's run, the rows top to bottom (excluded) that changed, what changed
// there (the rows' colour numbers, or when `listed` the changed dots, each its
// offset times 16 plus its colour), the palette (48 bytes of RGB), and the
// number to keep a copy of the picture under (-1: none). A number alone is
// the picture kept under it, through the palette of the last picture. The
// painter reports the first picture of each run on the canvas with {run, at},
// `at` the time since the epoch in milliseconds.
function painter(scope, canvas) {
  const context = canvas.getContext("2d", { alpha: false });
  const image = new ImageData(320, 200);
  const pixels = new Uint32Array(image.data.buffer);  // one RGBA pixel a number, in the machine's byte order
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const indices = new Uint8Array(320 * 200);
  const colours = new Uint32Array(16);
  // The rows that may differ from the canvas: top to bottom (excluded), none when top >= bottom.
  let freshTop = 200;
  let freshBottom = 0;
  let frameAsked = false;
  let reported = 0;  // the last run whose first picture was reported
  let runShown = 0;  // the run of the latest picture
  const askFrame = scope.requestAnimationFrame ? (f) => scope.requestAnimationFrame(f) : (f) => setTimeout(f, 16);

  const kept = [];        // the pictures kept by number: their colour numbers
  const keptImages = [];  // and through the colours, each made when it is first shown again
  let keptShown = -1;     // the kept picture that goes on the canvas at the next frame, or -1
  // Colour numbers through the colours, as a new image.
  function imageOf(numbers) {
    const made = new ImageData(320, 200);
    const madePixels = new Uint32Array(made.data.buffer);
    for (let i = 0; i < numbers.length; i++) madePixels[i] = colours[numbers[i] & 15];
    return made;
  }

  function paint() {
    frameAsked = false;
    if (keptShown >= 0) {
      // The kept picture as made before; `image` holds what the canvas shows.
      if (!keptImages[keptShown]) keptImages[keptShown] = imageOf(kept[keptShown]);
      context.putImageData(keptImages[keptShown], 0, 0);
      image.data.set(keptImages[keptShown].data);
      keptShown = -1;
    } else {
      // Only the rows whose pixels differ from the canvas go on it: what
      // changed between two frames may have changed back.
      let top = 200;
      let bottom = 0;
      for (let y = freshTop; y < freshBottom; y++) {
        let changed = false;
        for (let i = 320 * y, end = i + 320; i < end; i++) {
          const colour = colours[indices[i] & 15];
          if (pixels[i] !== colour) {
            pixels[i] = colour;
            changed = true;
          }
        }
        if (changed) {
          top = Math.min(top, y);
          bottom = y + 1;
        }
      }
      if (top < bottom) context.putImageData(image, 0, 0, 0, top, 320, bottom - top);
    }
    freshTop = 200;
    freshBottom = 0;
    if (runShown !== reported) {
      reported = runShown;
      scope.postMessage({ run: runShown, at: performance.timeOrigin + performance.now() });
    }
  }

  scope.onmessage = ({ data }) => {
    if (typeof data === "number") {
      indices.set(kept[data]);
      keptShown = data;
      freshTop = 0;
      freshBottom = 200;
    } else {
      const { run, top, bottom, changes, listed, palette, keep } = data;
      if (listed) for (const dot of changes) indices[dot >>> 4] = dot & 15;
      else indices.set(changes, 320 * top);
      keptShown = -1;
      if (keep >= 0) {
        kept[keep] = indices.slice();
        keptImages[keep] = undefined;
      }
      for (let k = 0; k < 16; k++) {
        const [r, g, b] = palette.subarray(3 * k, 3 * k + 3);
        const colour = (littleEndian ? (255 << 24) | (b << 16) | (g << 8) | r : (r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
        if (colours[k] !== colour) keptImages.length = 0;  // made through other colours
        colours[k] = colour;
      }
      freshTop = Math.min(freshTop, top);
      freshBottom = Math.max(freshBottom, bottom);
      runShown = run;
    }
    if (!frameAsked) askFrame(paint);
    frameAsked = true;
  };
}

// The program's side: runs the program (createCartoon, from cartoon.js) for
// each start the page asks for, on `scope` (the program's worker, or the page
// itself), paints its pictures on `canvas` there, and tells the page what it
// should show through `tell`. Gives the function that takes the page's
// messages: {start: {run, query, keys, hidden}}, {key: {code, modifiers}},
// {hidden}, and {ask, id} for what the page's tests and its save button
// ask for, answered as {answer, id, value}.
// The program reaches it as `scope.CartoonProgram`. The page is told, in a
// message of its own each, of the program's text, the failure prompt's
// progress, the Pause key's hold, the replay's start, a refusal, the end and
// an unexpected stop; and of the first picture of a run on the canvas
// ({painted: the time}). Each message carries the times of the pictures
// presented since the one before ({presents}), and when pictures come but
// nothing else does, they are told four times a second: the page is woken
// no more often for them. Times are milliseconds since the epoch.
function programSide(scope, canvas, tell, createProgram, wasmUrl) {
  const clock = () => performance.timeOrigin + performance.now();
  let presents = [];
  let presentsTimer = null;
  const send = (message) => {
    clearTimeout(presentsTimer);
    presentsTimer = null;
    tell({ run: program.run, presents, ...message });
    presents = [];
  };
  const paintPicture = startPainter(scope, canvas, (report) => {
    if (report.run === program.run) send({ painted: report.at });
  });
  // A hidden page shows nothing: the program is woken at most once a second
  // then, as a browser wakes the timers of a page in a hidden tab.
  let hidden = false;
  const kHiddenSleep = 1000;
  const kFrame = 17;               // ms: a display frame at 60 Hz, rounded up
  const kFrameAtTheLatest = 100;   // ms: a frame asked for that does not come within this does not wait longer
  let kept = [];  // the pictures kept by number in this run: {indices, palette}
  function notePresent() {
    presents.push(clock());
    if (presentsTimer === null) presentsTimer = setTimeout(() => send({}), 250);
  }
  let module = null;  // the running program's emscripten module (its memory and exports)

  const program = {
    run: 0,
    query: "",         // the page's URL parameters, without the "?"
    keys: [],          // keys pressed and not yet taken by the program: {code, modifiers}
    shown: null,       // the shown picture: {indices, palette}, on the canvas from the next animation frame on;
                       // they are the program's own (its memory), which it changes only when it presents
    wake: null,

    // The program presents a picture: its colour numbers and palette (48
    // bytes of RGB), changed from the picture presented before in rows top
    // to bottom (excluded), and when few changed, those dots (each its
    // offset times 16 plus its colour); put on the canvas at the next
    // animation frame, where a picture presented later takes its place; null
    // for both when it is the picture presented before, which the canvas
    // keeps. A copy is kept under the number `keep` (when not -1), for
    // showKept.
    present(indices, palette, top, bottom, dots, keep) {
      notePresent();
      if (indices === null) return;
      program.shown = keep >= 0 ? (kept[keep] = { indices: indices.slice(), palette: palette.slice() })
                                : { indices, palette };
      // The painter takes what changed at once: no copy of it is made.
      const changes = dots ?? indices.subarray(320 * top, 320 * bottom);
      paintPicture({ run: program.run, top, bottom, changes, listed: dots !== null, palette, keep });
    },

    // The program presents again the picture kept under `number`: the
    // painter has its own copy, and only the number goes to it.
    showKept(number) {
      notePresent();
      program.shown = kept[number];
      paintPicture(number);
    },

    write: (text) => send({ write: text, at: clock() }),

    // A pause of the program: `wake` is called after `ms`, or at once when a
    // key is pressed or the page is shown again. A wait of one display frame
    // or less (the drawing's, between its strokes; not a mere turn for the
    // browser, 0 ms) ends at the next animation frame, where the painter
    // puts the latest picture on the canvas: the program and the painter
    // then wake once a frame together. A timer ends it too, should no frame
    // come.
    sleep(ms, wake) {
      let frame = null;
      const done = () => {
        clearTimeout(timer);
        if (frame !== null) scope.cancelAnimationFrame(frame);
        program.wake = null;
        wake();
      };
      // Whole milliseconds, rounded up: the browser drops the fraction,
      // and a wait ended early is only waited again.
      const longest = Math.max(hidden ? kHiddenSleep : 0, Math.min(Math.ceil(ms), 2147483647));
      const toFrame = longest > 0 && longest <= kFrame && Boolean(scope.requestAnimationFrame);
      const timer = setTimeout(done, toFrame ? kFrameAtTheLatest : longest);
      // A display faster than 60 Hz brings its frames sooner: the wait ends
      // at the first that comes at least half of it later, so the drawing
      // still wakes about 60 times a second.
      const asleepSince = performance.now();
      const atFrame = () => {
        if (performance.now() - asleepSince >= longest / 2) done();
        else frame = scope.requestAnimationFrame(atFrame);
      };
      if (toFrame) frame = scope.requestAnimationFrame(atFrame);
      program.wake = done;
    },

    promptPhase: (phase) => send({ prompt: phase }),
    pausedChanged: (paused) => send({ paused }),
    replayStarted: () => send({ replayStarted: true }),
    refuse: (message) => send({ refused: message }),
    ended: (exitStatus) => send({ ended: exitStatus, at: clock() }),
    stopped: () => send({ stopped: true }),
  };
  scope.CartoonProgram = program;

  function press(code, modifiers) {
    program.keys.push({ code, modifiers });
    if (program.wake) program.wake();
  }

  function start({ run, query, keys, hidden: startsHidden }) {
    hidden = startsHidden;
    clearTimeout(presentsTimer);
    presentsTimer = null;
    presents = [];
    Object.assign(program, { run, query, keys: [], shown: null, wake: null });
    kept = [];
    for (const key of keys) press(key.code, key.modifiers);
    module = {
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      onAbort: (what) => send({ aborted: String(what) }),
      instantiateWasm: (imports, instantiated) => {
        loadWasm(imports).then(({ instance, module: compiled }) => instantiated(instance, compiled),
                               (error) => send({ aborted: error.message }));
        return {};
      },
    };
    createProgram(module);
  }

  // The program's code: a server's refusal is said as such, with its HTTP
  // status, not as code that does not compile.
  async function loadWasm(imports) {
    const name = new URL(wasmUrl).pathname.split("/").pop();
    let response;
    try {
      response = await fetch(wasmUrl, { credentials: "same-origin" });
    } catch (error) {
      throw new Error(`${name} could not be loaded: ${error.message}`);
    }
    send({ wasmArriving: true });  // the server answers: its time-out is over
    if (!response.ok) throw new Error(`${name} could not be loaded: HTTP ${response.status} ${response.statusText}`.trim());
    // A server that names it otherwise than application/wasm: compiled from its bytes.
    if ((response.headers.get("Content-Type") ?? "").startsWith("application/wasm"))
      return WebAssembly.instantiateStreaming(response, imports);
    return WebAssembly.instantiate(await response.arrayBuffer(), imports);
  }

  function answer(question) {
    if (question.shown) {
      const shown = program.shown;
      return shown && { indices: shown.indices.slice(), palette: shown.palette.slice() };
    }
    if (question.keys) return program.keys.length;
    // A copy onto the page that still waits is made first.
    const at = module._web_page_pixels(question.page);
    return module.HEAPU8.slice(at, at + 64000);
  }

  return (message) => {
    if (message.start) start(message.start);
    else if (message.key) press(message.key.code, message.key.modifiers);
    else if (message.hidden !== undefined) {
      hidden = message.hidden;
      if (!hidden && program.wake) program.wake();
    } else if (message.ask) {
      let value = null;  // nothing to answer with yet (the program still loads)
      try {
        value = answer(message.ask);
      } catch {
        // As said.
      }
      tell({ answer: true, id: message.id, value });
    }
  };
}

// The program's worker (`self`): its first message brings the canvas, the
// address of the program's script and the name of a lock it holds for as
// long as it lives (the page learns so that it has gone, however it went);
// the messages after it go to the program's side. The page is told once the
// script is here. A script that does not load is said once, and what comes
// after it is dropped.
function programWorker(self) {
  self.onmessage = ({ data }) => {
    self.onmessage = () => {};
    if (self.navigator.locks) {
      self.navigator.locks.request(data.lifeLock, () => {
        self.postMessage({ lifeLocked: true });
        return new Promise(() => {});
      });
    }
    try {
      importScripts(data.program);
    } catch (error) {
      self.postMessage({ loadFailed: `the program's script did not load (${error.message})` });
      return;
    }
    self.postMessage({ scriptLoaded: true });
    const locateFile = (path) => new URL(path, data.program).href;
    const wasmUrl = locateFile("cartoon.wasm");
    const take = programSide(self, data.canvas, (message) => self.postMessage(message),
                             (module) => createCartoon(Object.assign(module, { locateFile })), wasmUrl);
    self.onmessage = ({ data: message }) => take(message);
  };
}

// Starts the painter on `canvas`, in `scope`; `onReport` takes its reports.
// Gives the function that hands it a picture.
function startPainter(scope, canvas, onReport) {
  const painterScope = { postMessage: onReport };
  if (scope.requestAnimationFrame) painterScope.requestAnimationFrame = (f) => scope.requestAnimationFrame(f);
  painter(painterScope, canvas);
  return (picture) => painterScope.onmessage({ data: picture });
}

// Starts the program's side with `canvas`; `onTold` takes what it tells the
// page. In a worker of its own, which the canvas is handed to, where the
// browser can do that; else in the page itself. Gives {start(what),
// press(code, modifiers), ask(question)}, the last a promise of the answer.
// The program's side is told when the page is hidden or shown.
function startProgram(canvas, onTold) {
  const programUrl = new URL("cartoon.js", location.href).href;
  const wasmUrl = new URL("cartoon.wasm", location.href).href;
  let take = null;
  let lastRun = 0;
  let asked = 0;
  let scriptLoaded = false;
  let gone = false;  // the program's side has failed: nothing more comes from it
  const answers = new Map();  // id: the answer's resolve
  // The program's script, then its code, must begin to come within this,
  // each from when it is asked for; a slow download of one that has begun
  // is waited for.
  const kLoadTime = 30000;
  let loadTimer = null;
  const awaitArrival = () => {
    clearTimeout(loadTimer);
    loadTimer = setTimeout(() => {
      const missing = scriptLoaded ? "cartoon.wasm" : "cartoon.js";
      failed(`${missing} did not arrive within ${kLoadTime / 1000} seconds`);
    }, kLoadTime);
  };
  const failed = (what) => {
    if (gone) return;  // the first cause stays said
    clearTimeout(loadTimer);
    gone = true;
    onTold({ run: lastRun, presents: [], aborted: what });
  };
  const told = (message) => {
    if (gone || message === null || typeof message !== "object") return;  // nothing the program's side says
    if (message.loadFailed) {
      failed(message.loadFailed);
    } else if (message.scriptLoaded) {
      scriptLoaded = true;
      awaitArrival();  // now the code
    } else if (message.answer) {
      const resolve = answers.get(message.id);
      answers.delete(message.id);
      if (resolve) resolve(message.value);
    } else {
      // The program's side speaks for this run (its code is coming, or it runs).
      if (message.run === lastRun) clearTimeout(loadTimer);
      onTold(message);
    }
  };
  if (canvas.transferControlToOffscreen && typeof Worker === "function") {
    try {
      const worker = new Worker(URL.createObjectURL(new Blob([
        `"use strict";const painter=${painter};const startPainter=${startPainter};const programSide=${programSide};` +
        `(${programWorker})(self);`], { type: "text/javascript" })));
      const offscreen = canvas.transferControlToOffscreen();
      const lifeLock = `cartoon-worker-${Math.random()}`;
      worker.postMessage({ canvas: offscreen, program: programUrl, lifeLock }, [offscreen]);
      worker.onmessage = ({ data }) => {
        // The worker holds its lock: the page gets it once the worker has gone.
        if (data && data.lifeLocked) navigator.locks.request(lifeLock, () => failed("its worker closed"));
        else told(data);
      };
      // An error nobody caught in the worker: the program stops there.
      worker.onerror = (event) => {
        worker.terminate();
        failed(event.message || "its worker failed");
      };
      take = (message) => worker.postMessage(message);
    } catch {
      take = null;  // in the page, below
    }
  }
  let waiting = null;  // what was asked for before the program's script is here, in the page
  if (!take) {
    waiting = [];
    take = (message) => waiting.push(message);
    const script = document.createElement("script");
    script.src = programUrl;
    script.addEventListener("error", () => failed("the program's script did not load"));
    script.addEventListener("load", () => {
      scriptLoaded = true;
      awaitArrival();  // now the code
      const inPage = programSide(window, canvas, told, (module) => createCartoon(module), wasmUrl);
      take = inPage;
      for (const message of waiting) inPage(message);
    });
    document.body.appendChild(script);
  }
  document.addEventListener("visibilitychange", () => take({ hidden: document.hidden }));
  return {
    start: (what) => {
      lastRun = what.run;
      awaitArrival();
      take({ start: what });
    },
    press: (code, modifiers) => take({ key: { code, modifiers } }),
    ask: (question) => new Promise((resolve) => {
      answers.set(++asked, resolve);
      take({ ask: question, id: asked });
    }),
  };
}

CartoonPage.start();
