// An Exposure drag in the Develop panel of the real program's page, measured in headless Chromium
// (not a timed test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/develop_drag.mjs [--photo <jpeg>]
//
// A 200-step, 3-second drag of the panel's Exposure track from -2 to +2 under long-task and Event
// Timing observers, on a 24-megapixel JPEG opened in the program (ImageMagick makes one unless
// --photo gives it). Bars: the readout shows at least 150 distinct values during the drag; no long
// task over 50 ms; p95 input-to-paint under 33 ms. Opening a photograph needs the back end's
// open_folder and render_preview; until they are built the drag runs on the page's sample
// session (demo mode) and says so.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { launchBrowser, pageUrl, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, option, quantile, verdict } from './figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

const STEPS = 200;
const DRAG_MS = 3000;
const FROM_EV = -2;
const TO_EV = 2;
const DISTINCT_BAR = 150;
const LONG_TASK_BAR_MS = 50;
const PAINT_P95_BAR_MS = 33;


/** The main window's test hook, long tasks, Event Timing entries and the readout's values, set up
 * before the page boots. */
function observe() {
  window.__tervixTestHooks = true;
  window.__perf = { long: [], events: [], readouts: new Set() };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__perf.long.push(e.duration);
      (window.__perf.longAt ??= []).push([Math.round(e.startTime), Math.round(e.duration)]);
    }
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (/^pointer(down|move|up)$/.test(e.name)) window.__perf.events.push(e.duration);
  }).observe({ type: 'event', buffered: true, durationThreshold: 16 });
  const watch = () => {
    const field = document.querySelector('[data-testid="row-exposure-exposure-value"]');
    if (field && window.__perf.watching) window.__perf.readouts.add(field.value);
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

function missingCommands() {
  const list = JSON.parse(readFileSync(join(root, 'ui/src/ipc/commands.json'), 'utf8'));
  const built = new Set(list.filter((c) => c.built).map((c) => c.name));
  return ['open_folder', 'render_preview', 'load_ui_graph', 'save_ui_graph'].filter((c) => !built.has(c));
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
    await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 60000 });
    page.once('dialog', (d) => d.accept(folder));
    await page.locator('body').press('Control+Shift+O');
    await page.waitForFunction((f) => window.__tervix.state().activeFolderPath === f, folder, { timeout: 60000 });
    subject = 'a 24 MP JPEG';
  } else {
    console.log(`opening a 24 MP JPEG waits for the back end's ${missing.join(', ')} (not built yet); the drag runs on ${subject}`);
    await page.goto(`${program.origin}/index.html`);
  }
  await page.getByTestId('row-exposure-exposure-track').waitFor({ timeout: 60000 });
  await page.waitForTimeout(1500);
  await page.evaluate(() => {
    window.__perf.long.length = 0;
    window.__perf.events.length = 0;
    window.__perf.readouts.clear();
    window.__perf.watching = true;
  });
  const dragAt = await page.evaluate(() => performance.now());
  const took = await drag(page);
  await page.evaluate(() => (window.__perf.watching = false));
  if (process.env.TERVIX_BENCH_DEBUG) console.log('long tasks [start after drag start, ms]:', JSON.stringify(await page.evaluate((t) => (window.__perf.longAt ?? []).map(([s, d]) => [s - Math.round(t), d]), dragAt)));
  await page.waitForTimeout(300);
  // Long tasks of the start-up can be reported late: only those that began after the press count.
  const { long, events, distinct } = await page.evaluate((t) => ({ long: (window.__perf.longAt ?? []).filter(([s]) => s >= t).map(([, d]) => d), events: window.__perf.events, distinct: window.__perf.readouts.size }), dragAt);
  const value = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure').params.exposure);
  const worst = long.length ? Math.max(...long) : 0;
  // Event Timing lists only events over 16 ms; the others count as under every bar.
  const padded = [...events, ...new Array(Math.max(0, STEPS + 2 - events.length)).fill(0)];
  const p95 = quantile(padded, 0.95);
  console.log(`Exposure drag of ${STEPS} steps from ${FROM_EV} to ${TO_EV} in ${fmt(took)} ms on ${subject}; stored ${value}`);
  console.log(`   readout values shown: ${distinct} (bar ${DISTINCT_BAR}): ${verdict(distinct >= DISTINCT_BAR)}`);
  console.log(`   long tasks: ${long.length}, longest ${fmt(worst)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(worst <= LONG_TASK_BAR_MS)}`);
  console.log(`   input to paint: p95 ${fmt(p95)} ms over ${events.length} slow events (bar ${PAINT_P95_BAR_MS} ms): ${verdict(p95 < PAINT_P95_BAR_MS)}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
