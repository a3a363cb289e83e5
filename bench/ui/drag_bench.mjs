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
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const ui = join(root, 'ui');
const requireUi = createRequire(join(ui, 'package.json'));
const { chromium } = requireUi('playwright-core');
const args = process.argv.slice(2);
const opt = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};

const STEPS = 200;
const DRAG_MS = 3000;
const LONG_TASK_BAR_MS = 50;
const PAINT_P95_BAR_MS = 33;
const ROUND_TRIP_BAR_MS = 50;
const ORIGIN = 'http://harness.tervix.test';
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.jpg': 'image/jpeg', '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff' };
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--enable-blink-features=LayoutInstabilityAPI'];

const quantile = (values, q) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const median = (v) => quantile(v, 0.5);
const fmt = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const verdict = (ok) => (ok ? 'PASS' : 'FAIL');

async function buildHarness(work) {
  const { build } = await import(requireUi.resolve('vite'));
  const react = (await import(requireUi.resolve('@vitejs/plugin-react'))).default;
  await build({
    configFile: false,
    root: join(ui, 'e2e/slider-page'),
    base: '/bridge/',
    publicDir: join(ui, 'public'),
    plugins: [react()],
    logLevel: 'error',
    build: { outDir: join(work, 'dist'), emptyOutDir: true, target: 'es2022' },
  });
  return join(work, 'dist');
}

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
  await context.route(
    (url) => url.origin === ORIGIN,
    (route) => {
      const file = join(dist, new URL(route.request().url()).pathname.replace(/^\/bridge\//, '/'));
      if (!existsSync(file)) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
    },
  );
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

function startProgram(bin, home) {
  const child = spawn(bin, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'), TERVIX_SHELL: 'browser', TERVIX_SHELL_PORT: '0', ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((res, rej) => {
    let out = '';
    const read = (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{32})/.exec(out);
      if (m) res({ child, origin: m[1], token: m[2] });
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.on('exit', (code) => rej(new Error(`the program ended with ${code}: ${out}`)));
  });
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
    const program = await startProgram(bin, join(work, 'home'));
    try {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      await context.route(
        (url) => url.origin === program.origin && /^\/assets\/index-[^/]+\.js$/.test(url.pathname),
        (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: readFileSync(join(dist, 'assets', readFileSync(join(dist, 'index.html'), 'utf8').match(/assets\/(index-[^"]+\.js)/)[1])) }),
      );
      await context.route(
        (url) => url.origin === program.origin && url.pathname.startsWith('/bridge/'),
        (route) => {
          const f = join(dist, new URL(route.request().url()).pathname.slice('/bridge/'.length));
          return existsSync(f) ? route.fulfill({ status: 200, contentType: TYPES[extname(f)] ?? 'application/octet-stream', body: readFileSync(f) }) : route.fulfill({ status: 404, body: '' });
        },
      );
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
      await page.waitForTimeout(3000);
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
      program.child.kill('SIGTERM');
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const work = mkdtempSync(join(tmpdir(), 'tervix-drag-harness-'));
const browser = await chromium.launch({ executablePath: process.env.TERVIX_CHROMIUM ?? '/usr/bin/chromium', args: FLAGS });
try {
  const dist = await buildHarness(work);
  await responsiveness(browser, dist);
  const bin = opt('--program') ?? process.env.TERVIX_BIN ?? join(root, 'build/release/src/app/tervix');
  if (existsSync(bin)) await engine(browser, dist, bin, opt('--photo'));
  else console.log(`2. engine round trips: no program at ${bin} (give --program)`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
