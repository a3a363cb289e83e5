// An Exposure drag in the Develop panel of the real program's page, measured in headless Chromium
// (not a timed test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/develop_drag.mjs [--photo <jpeg>] [--profile]
//
// A 200-step, 3-second drag of the panel's Exposure track from -2 to +2, sent as real mouse input,
// on a 24-megapixel JPEG opened in the program (ImageMagick makes one unless --photo gives it).
// Measured: input to the repaint of the picture shown (for each pointer move, the first frame
// painted on screen whose render was asked at or after it), frames painted per second during the
// drag, and beside them the render round trip (ask to answer) of the same renders, with the
// ratios of the page's figures to the round trip. The picture shown is either of the viewer's two
// surfaces: during a gesture the frames are drawn into the `viewer-live` canvas, otherwise the
// `viewer-image` element loads them; a frame counts as painted at the animation frame after it
// reached either (the first of the two when both show it), and the counts by surface are printed.
// The page's share is input to repaint less the render round trip. Bars: input-to-repaint p95
// under 100 ms, at least 30 frames/s during the drag; the readout shows at least 150 distinct
// values; no long task over 50 ms. --profile also prints the page's main-thread time by function
// during the drag. TERVIX_UI_DIST serves the page from a built UI folder (a UI change measured
// against the same program).
// Opening a photograph needs the back end's open_folder and render_preview; until they
// are built the drag runs on the page's sample session (demo mode) and says so.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { launchBrowser, pageUrl, serveUiFrom, startProgram, promptFolder } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

const STEPS = 200;
const DRAG_MS = 3000;
const FROM_EV = -2;
const TO_EV = 2;
const DISTINCT_BAR = 150;
const LONG_TASK_BAR_MS = 50;
const REPAINT_P95_BAR_MS = 100;
const FPS_BAR = 30;


/** The main window's test hook, long tasks, the readout's values, and the timeline of the drag
 * (pointer moves, preview renders asked and answered, pictures painted), set up before the page
 * boots. Every time is the page's own clock. */
function observe() {
  window.__tervixTestHooks = true;
  window.__perf = { long: [], readouts: new Set(), inputs: [], asked: new Map(), answered: [], paints: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__perf.long.push(e.duration);
      (window.__perf.longAt ??= []).push([Math.round(e.startTime), Math.round(e.duration)]);
    }
  }).observe({ type: 'longtask', buffered: true });
  window.addEventListener('pointermove', (e) => {
    if (window.__perf.watching && e.buttons !== 0) window.__perf.inputs.push(e.timeStamp);
  }, true);
  // Preview renders: the ask as it leaves, the answer (a binary frame under the call's id) as it
  // arrives; regions and settles are not the drag's picture.
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.includes('"render_preview"')) {
      const m = JSON.parse(data);
      if (m.t === 'invoke' && !Array.isArray(m.args?.roi) && m.args?.fullRes !== true) window.__perf.asked.set(m.id, performance.now());
    }
    if (!this.__watched) {
      this.__watched = true;
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' || e.data.byteLength < 4) return;
        const id = new DataView(e.data).getUint32(0, true);
        const at = window.__perf.asked.get(id);
        if (at !== undefined) window.__perf.answered.push({ asked: at, answered: performance.now() });
      });
    }
    return send.call(this, data);
  };
  // A picture painted: the viewer's image loaded a new engine frame, or a frame was drawn into
  // the viewer's live canvas; the next animation frame that came shows it.
  const painted = (surface) => {
    const loaded = performance.now();
    requestAnimationFrame(() => requestAnimationFrame((t) => window.__perf.paints.push({ loaded, painted: t, surface })));
  };
  document.addEventListener('load', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || img.dataset.testid !== 'viewer-image' || img.dataset.engine !== 'true') return;
    painted('viewer-image');
  }, true);
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    const out = draw.apply(this, args);
    if (this.canvas?.dataset?.testid === 'viewer-live') painted('viewer-live');
    return out;
  };
  const watch = () => {
    const field = document.querySelector('[data-testid="row-exposure-exposure-value"]');
    if (field && window.__perf.watching) window.__perf.readouts.add(field.value);
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

/** The renders painted on screen, each once (at its first paint, on either surface): the render
 * a paint shows is the last answered before the picture reached the surface. */
export function shownRenders(answered, paints) {
  const byAnswer = [...answered].sort((a, b) => a.answered - b.answered);
  const first = new Map();
  for (const p of paints) {
    let source = null;
    for (const a of byAnswer) if (a.answered <= p.loaded) source = a;
    if (source === null) continue;
    const seen = first.get(source);
    if (!seen || p.painted < seen.painted) first.set(source, { asked: source.asked, painted: p.painted, surface: p.surface });
  }
  return [...first.values()].sort((a, b) => a.painted - b.painted);
}

/** For each input, the time to the first painted render asked at or after it. */
export function repaintLatencies(inputs, shown) {
  const out = [];
  for (const t of inputs) {
    const first = shown.find((p) => p.asked >= t);
    if (first) out.push(first.painted - t);
  }
  return out;
}

/** The page's main-thread time during the drag by function, most first (--profile). */
function printProfile(profile) {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i += 1) {
    const n = byNode.get(profile.samples[i]);
    const f = n.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
  }
  const top = [...self.entries()].filter(([k]) => !k.startsWith('(idle)') && !k.startsWith('(program)')).sort((a, b) => b[1] - a[1]).slice(0, 20);
  console.log('main-thread self time during the drag (ms):');
  for (const [k, ms] of top) console.log(`   ${fmt(ms).padStart(8)}  ${k}`);
}

function missingCommands() {
  const list = JSON.parse(readFileSync(join(root, 'ui/src/ipc/commands.json'), 'utf8'));
  const built = new Set(list.filter((c) => c.built).map((c) => c.name));
  return ['open_folder', 'render_preview', 'load_ui_graph', 'save_ui_graph'].filter((c) => !built.has(c));
}

/** Waits until the viewer shows the engine frame of the edit as the store holds it now. */
function currentFrameOf(page) {
  return page.waitForFunction(
    () => {
      const s = window.__tervix.state();
      const img = document.querySelector('[data-testid="viewer-image"]');
      return img?.dataset.engine === 'true' && img.complete && img.naturalWidth > 0 && Number(img.dataset.renderVersion ?? -1) >= s.renderVersion;
    },
    null,
    { timeout: 120000 },
  );
}

/** STEPS pointer moves over DRAG_MS across the Exposure track, sent through the browser's input
 * protocol on their own clock (not waiting for each to be handled). */
async function drag(page) {
  const box = await page.getByTestId('row-exposure-exposure-track').boundingBox();
  const y = box.y + box.height / 2;
  const at = (ev) => box.x + (box.width * (ev + 5)) / 10;
  const cdp = await page.context().newCDPSession(page);
  const send = (type, x) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: at(FROM_EV), y });
  await send('mousePressed', at(FROM_EV));
  const start = performance.now();
  const sent = [];
  for (let i = 1; i <= STEPS; i += 1) {
    const wait = start + (i * DRAG_MS) / STEPS - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    sent.push(send('mouseMoved', at(FROM_EV + ((TO_EV - FROM_EV) * i) / STEPS)));
  }
  await Promise.all(sent);
  await send('mouseReleased', at(TO_EV));
  const took = performance.now() - start;
  await cdp.detach();
  return took;
}

const missing = missingCommands();
const work = mkdtempSync(join(tmpdir(), 'tervix-develop-bench-'));
const program = await startProgram();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  // TERVIX_UI_DIST: the page from a built UI folder, the commands from the program.
  await serveUiFrom(context);
  await context.addInitScript(observe);
  const page = await context.newPage();
  let subject = 'the sample session (demo mode)';
  if (missing.length === 0) {
    const folder = join(work, 'photos');
    mkdirSync(folder);
    const file = join(folder, 'big-24mp.jpg');
    const photo = option('--photo');
    if (photo) execFileSync('cp', [photo, file]);
    else execFileSync('convert', ['-size', '6000x4000', 'plasma:', '-quality', '92', file]);
    await page.goto(pageUrl(program));
    // The splash is part of the main view: before the view is there, no splash is no sign of a
    // ready page.
    await page.getByTestId('view-main').waitFor({ timeout: 60000 });
    await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 60000 });
    await promptFolder(page, folder);
    await page.waitForFunction((f) => window.__tervix.state().activeFolderPath === f, folder, { timeout: 60000 });
    subject = 'a 24 MP JPEG';
  } else {
    console.log(`opening a 24 MP JPEG waits for the back end's ${missing.join(', ')} (not built yet); the drag runs on ${subject}`);
    await page.goto(`${program.origin}/index.html`);
  }
  await page.getByTestId('row-exposure-exposure-track').waitFor({ timeout: 60000 });
  if (missing.length === 0) await currentFrameOf(page);
  await page.evaluate(() => {
    window.__perf.long.length = 0;
    window.__perf.readouts.clear();
    window.__perf.inputs.length = 0;
    window.__perf.answered.length = 0;
    window.__perf.paints.length = 0;
    window.__perf.watching = true;
  });
  const profiling = process.argv.includes('--profile');
  const profiler = profiling ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
    await profiler.send('Profiler.start');
  }
  const dragAt = await page.evaluate(() => performance.now());
  const took = await drag(page);
  const dragEnd = await page.evaluate(() => performance.now());
  if (profiler) printProfile((await profiler.send('Profiler.stop')).profile);
  // The last inputs' pictures land after the release.
  if (missing.length === 0) await currentFrameOf(page);
  await page.evaluate(() => (window.__perf.watching = false));
  if (process.env.TERVIX_BENCH_DEBUG) console.log('long tasks [start after drag start, ms]:', JSON.stringify(await page.evaluate((t) => (window.__perf.longAt ?? []).map(([s, d]) => [s - Math.round(t), d]), dragAt)));
  // Long tasks of the start-up can be reported late: only those that began after the press count.
  const { long, distinct, inputs, answered, paints } = await page.evaluate((t) => ({
    long: (window.__perf.longAt ?? []).filter(([s]) => s >= t).map(([, d]) => d),
    distinct: window.__perf.readouts.size,
    inputs: window.__perf.inputs,
    answered: window.__perf.answered,
    paints: window.__perf.paints,
  }), dragAt);
  const value = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure').params.exposure);
  const worst = long.length ? Math.max(...long) : 0;
  const shown = shownRenders(answered, paints);
  const latencies = repaintLatencies(inputs, shown);
  const duringDrag = shown.filter((p) => p.painted >= dragAt && p.painted <= dragEnd);
  const during = duringDrag.length;
  const fps = during / ((dragEnd - dragAt) / 1000);
  const bySurface = (list, surface) => list.filter((p) => p.surface === surface).length;
  const trips = answered.filter((a) => a.asked >= dragAt && a.asked <= dragEnd).map((a) => a.answered - a.asked);
  const trip = median(trips);
  const p50 = median(latencies);
  const p95 = quantile(latencies, 0.95);
  const tripFps = Number.isFinite(trip) && trip > 0 ? 1000 / trip : NaN;
  console.log(`Exposure drag of ${STEPS} steps from ${FROM_EV} to ${TO_EV} in ${fmt(took)} ms on ${subject}; stored ${value}`);
  console.log(`   readout values shown: ${distinct} (bar ${DISTINCT_BAR}): ${verdict(distinct >= DISTINCT_BAR)}`);
  console.log(`   long tasks: ${long.length}, longest ${fmt(worst)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(worst <= LONG_TASK_BAR_MS)}`);
  console.log(`   render round trip (ask to answer, ${trips.length} renders): median ${fmt(trip)} ms, p95 ${fmt(quantile(trips, 0.95))} ms`);
  console.log(`   input to repaint (${latencies.length} of ${inputs.length} inputs): median ${fmt(p50)} ms (${fmt(p50 / trip)} x round trip), p95 ${fmt(p95)} ms (${fmt(p95 / trip)} x round trip) (bar ${REPAINT_P95_BAR_MS} ms): ${verdict(p95 < REPAINT_P95_BAR_MS)}`);
  console.log(`   the page's share (input to repaint less the round trip): median ${fmt(p50 - trip)} ms, p95 ${fmt(p95 - trip)} ms`);
  console.log(`   pictures painted during the drag: ${during} (${bySurface(duringDrag, 'viewer-live')} on viewer-live, ${bySurface(duringDrag, 'viewer-image')} on viewer-image), ${fmt(fps)} frames/s (${fmt(fps / tripFps)} x one render per round trip) (bar ${FPS_BAR}): ${verdict(fps >= FPS_BAR)}`);
  console.log(`   machine load (1, 5, 15 min): ${loadavg().map((v) => v.toFixed(2)).join(', ')} on ${cpus().length} cores`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
