// Slider drags in the main window, measured in headless Chromium (not a timed test: it prints
// figures and whether they meet their bars).
//
//   node bench/ui/drag_bench.mjs [--program <tervix>] [--photo <jpeg>]
//
// 1. Page responsiveness (demo mode, no back end): a 200-step, 3-second drag of the shared slider
//    (Exposure, wired as the inspector wires it) beside the real main window, under long-task and
//    Event Timing observers. Bars: no long task over 50 ms; p95 input-to-paint under 33 ms.
// 2. Engine round trips (the real program in browser mode, with a 24-megapixel JPEG): from the
//    render pump's "frame landed" lines, the fast frames per second during a drag, release to
//    preview and stillness to settle. Bars: round trip minus engine time under 50 ms (median);
//    a warm release-to-preview within the time `vipsthumbnail -s 2048` takes for the same file in
//    the same run. This part needs the back end's open_folder and render_preview; until they are
//    built it says so and measures nothing.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { buildPage, launchChromium, servePage, startBrowserProgram } from '../../ui/e2e/pages.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const ui = join(root, 'ui');

const STEPS = 200;
const DRAG_MS = 3000;
const LONG_TASK_BAR_MS = 50;
const PAINT_P95_BAR_MS = 33;
const ROUND_TRIP_BAR_MS = 50;
const ORIGIN = 'http://harness.tervix.test';


/** Long tasks and Event Timing entries, collected from before the page boots. */
function observe() {
  window.__perf = { long: [], events: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (/^pointer(down|move|up)$/.test(e.name)) window.__perf.events.push(e.duration);
  }).observe({ type: 'event', buffered: true, durationThreshold: 16 });
}

/** The drag: STEPS pointer moves over DRAG_MS across the Exposure slider, sent through the
 * browser's input protocol on their own clock (not waiting for each to be handled). */
async function drag(page) {
  const box = await page.getByTestId('harness-exposure').boundingBox();
  const y = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const send = (type, x) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
  const x0 = box.x + box.width * 0.2;
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x0, y });
  await send('mousePressed', x0);
  const start = performance.now();
  const sent = [];
  for (let i = 1; i <= STEPS; i += 1) {
    const due = start + (i * DRAG_MS) / STEPS;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    sent.push(send('mouseMoved', box.x + box.width * (0.2 + (0.6 * i) / STEPS)));
  }
  await Promise.all(sent);
  await send('mouseReleased', box.x + box.width * 0.8);
  const took = performance.now() - start;
  await cdp.detach();
  return took;
}

async function responsiveness(browser, dist) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(observe);
  await servePage(context, dist, ORIGIN, { base: '/bridge/' });
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/bridge/index.html`);
  await page.getByTestId('harness-exposure').waitFor();
  await page.waitForTimeout(500);
  await page.evaluate(() => {
    window.__perf.long.length = 0;
    window.__perf.events.length = 0;
  });
  const took = await drag(page);
  await page.waitForTimeout(300);
  const { long, events } = await page.evaluate(() => window.__perf);
  const steps = await page.evaluate(() => window.__tervix.state().undoStack.length);
  await context.close();
  const worst = long.length ? Math.max(...long) : 0;
  // Event Timing lists only events over 16 ms; the others count as under every bar.
  const padded = [...events, ...new Array(Math.max(0, STEPS + 2 - events.length)).fill(0)];
  const p95 = quantile(padded, 0.95);
  console.log(`1. drag of ${STEPS} steps in ${fmt(took)} ms (${steps} undo step)`);
  console.log(`   long tasks: ${long.length}, longest ${fmt(worst)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(worst <= LONG_TASK_BAR_MS)}`);
  console.log(`   input to paint: p95 ${fmt(p95)} ms over ${events.length} slow events (bar ${PAINT_P95_BAR_MS} ms): ${verdict(p95 < PAINT_P95_BAR_MS)}`);
}

/** The commands the engine part needs, from the committed command list. */
function missingCommands() {
  const list = JSON.parse(readFileSync(join(ui, 'src/ipc/commands.json'), 'utf8'));
  const built = new Set(list.filter((c) => c.built).map((c) => c.name));
  return ['open_folder', 'render_preview', 'load_ui_graph', 'save_ui_graph'].filter((c) => !built.has(c));
}

/** "frame landed for <id> in <ms>ms engine, <ms>ms round trip" lines of the page log. */
function landed(lines) {
  const out = [];
  for (const l of lines) {
    const m = /render pump: frame landed for \S+ in (\d+)ms engine, (\d+)ms round trip.*?(\(full resolution\))?$/.exec(l);
    if (m) out.push({ engine: Number(m[1]), trip: Number(m[2]), full: m[3] !== undefined });
  }
  return out;
}

async function engine(browser, dist, bin, photo) {
  const missing = missingCommands();
  if (missing.length > 0) {
    console.log(`2. engine round trips: waits for the back end's ${missing.join(', ')} (not built yet); nothing measured`);
    return;
  }
  const work = mkdtempSync(join(tmpdir(), 'tervix-drag-bench-'));
  try {
    const folder = join(work, 'photos');
    mkdirSync(folder);
    const file = join(folder, 'big-24mp.jpg');
    if (photo) execFileSync('cp', [photo, file]);
    else execFileSync('convert', ['-size', '6000x4000', 'plasma:', '-quality', '92', file]);
    const vipsStart = performance.now();
    execFileSync('vipsthumbnail', ['-s', '2048', file, '-o', join(work, 'thumb.jpg')]);
    const vipsMs = performance.now() - vipsStart;
    const program = await startBrowserProgram(bin, join(work, 'home'));
    try {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      // Inside the shell the main window's store hook is there only when asked before boot.
      await context.addInitScript(() => {
        window.__tervixTestHooks = true;
      });
      await servePage(context, dist, program.origin, { base: '/bridge/', swapBoot: true });
      const page = await context.newPage();
      await page.goto(`${program.origin}/index.html#token=${program.token}`);
      await page.getByTestId('harness-exposure').waitFor();
      await page.evaluate(() => window.__harness.debug());
      await page.evaluate((p) => window.__harness.openFolder(p), folder);
      await page.waitForFunction(() => window.__harness.logLines().some((l) => l.startsWith('render pump: frame landed')), null, { timeout: 120000 });
      await page.waitForTimeout(1500);
      const before = (await page.evaluate(() => window.__harness.logLines())).length;
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_prefs', prefs: { settledPreview: 'full' } }));
      const dragStart = performance.now();
      const took = await drag(page);
      const released = performance.now();
      // The settle of a 24 MP photograph at full resolution can take seconds on a busy machine.
      await page
        .waitForFunction((n) => window.__harness.logLines().slice(n).some((l) => /frame landed.*\(full resolution\)$|full-resolution settle for .* discarded/.test(l)), before, { timeout: 30000 })
        .catch(() => {});
      const lines = (await page.evaluate(() => window.__harness.logLines())).slice(before);
      const frames = landed(lines);
      const fast = frames.filter((f) => !f.full);
      const trips = frames.map((f) => f.trip - f.engine);
      const settle = frames.find((f) => f.full);
      console.log(`2. engine round trips on a 24 MP JPEG (drag ${fmt(took)} ms, from ${fmt(dragStart)})`);
      console.log(`   frames landed: ${frames.length} (${fmt((fast.length * 1000) / took)} fast frames/s during the drag)`);
      console.log(`   round trip minus engine: median ${fmt(median(trips))} ms (bar ${ROUND_TRIP_BAR_MS} ms): ${verdict(median(trips) < ROUND_TRIP_BAR_MS)}`);
      const preview = fast.at(-1);
      console.log(`   release to preview: ${preview ? `${preview.trip} ms` : '-'}; vipsthumbnail -s 2048: ${fmt(vipsMs)} ms: ${verdict(preview !== undefined && preview.trip <= vipsMs)}`);
      console.log(`   stillness to settle: ${settle ? `${settle.trip} ms after 600 ms of stillness` : 'no settle frame'} (released at ${fmt(released)})`);
      await context.close();
    } finally {
      await program.stop();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const dist = await buildPage('slider-page', { base: '/bridge/' });
const browser = await launchChromium();
try {
  await responsiveness(browser, dist);
  const bin = option('--program') ?? process.env.TERVIX_BIN ?? join(root, 'build/release/src/app/tervix');
  if (existsSync(bin)) await engine(browser, dist, bin, option('--photo'));
  else console.log(`2. engine round trips: no program at ${bin} (give --program)`);
} finally {
  await browser.close();
  rmSync(dirname(dist), { recursive: true, force: true });
}
