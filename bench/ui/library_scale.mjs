// The library at scale, against the real program in browser mode (not a timed test: it prints
// figures and whether they meet their bars, and the load average, since only runs at a load
// below 4 count).
//
//   [TERVIX_BIN=<tervix>] [TERVIX_UI_DIST=<built ui>] node bench/ui/library_scale.mjs [--program <tervix>] [--count 10000] [--folder <dir>]
//
// The program is --program, else TERVIX_BIN (as the other page benchmarks take it), else the test
// tree's.
//
// 1. Opening a folder of `count` JPEGs of 800 x 600 (made once under a temporary folder unless
//    --folder names one): from the folder pick to the first screen of strip thumbnails decoded.
//    Bar 1 s. The page's own share (the listing landing, filtering, sorting, first layout) is
//    printed beside it; bar 100 ms.
// 2. The catalog grid with 1,000 thumbnails loaded, wheel-scrolled ten screens: frame time p95
//    under 16.7 ms, no long task over 50 ms, DOM under 3,000 nodes.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { launchBrowser, serveUiFrom } from '../../tests/e2e/harness.mjs';
import { startBrowserProgram } from '../../ui/e2e/pages.mjs';
import { fmt, option, quantile, verdict } from './figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const bin = option('--program') ?? process.env.TERVIX_BIN ?? join(root, 'build/test/src/app/tervix');
const count = Number(option('--count') ?? 10000);
const OPEN_BAR_MS = 1000;
const PAGE_BAR_MS = 100;
const FRAME_BAR_MS = 16.7;
const LONG_BAR_MS = 50;
const DOM_BAR = 3000;
const GRID_LOADED = Math.min(1000, count);

/** `count` JPEGs of 800 x 600: one made with ImageMagick, the rest copies of it. */
function makeFolder(dir) {
  mkdirSync(dir, { recursive: true });
  const have = readdirSync(dir).filter((f) => f.endsWith('.jpg')).length;
  if (have >= count) return;
  const first = join(dir, 'IMG_00000.jpg');
  execFileSync('convert', ['-size', '800x600', 'plasma:', '-quality', '85', first]);
  const names = [];
  for (let i = 1; i < count; i += 1) names.push(join(dir, `IMG_${String(i).padStart(5, '0')}.jpg`));
  for (let i = 0; i < names.length; i += 500) execFileSync('bash', ['-c', 'for f in "$@"; do cp "$0" "$f"; done', first, ...names.slice(i, i + 500)]);
}

function observe() {
  window.__perf = { long: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

const load = loadavg()[0];
console.log(`load average ${load.toFixed(2)}${load < 4 ? '' : ' (at 4 or above: these figures do not count)'}`);
if (!existsSync(bin)) {
  console.log(`no program at ${bin}: build the tervix target first`);
  process.exit(1);
}
const work = mkdtempSync(join(tmpdir(), 'tervix-library-scale-'));
const folder = option('--folder') ?? join(work, 'photos');
const t0 = performance.now();
makeFolder(folder);
console.log(`folder of ${count} JPEGs ready in ${fmt((performance.now() - t0) / 1000)} s`);

const program = await startBrowserProgram(bin, join(work, 'home'));
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(() => {
    window.__tervixTestHooks = true;
  });
  await context.addInitScript(observe);
  // With TERVIX_UI_DIST the pages come from a built UI folder, the commands from the program.
  await serveUiFrom(context);
  const page = await context.newPage();
  await page.goto(`${program.origin}/index.html#token=${program.token}`);
  await page.getByTestId('view-main').waitFor();
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 60000 });

  // 1. From the folder pick to the first screen of decoded strip thumbnails.
  await page.locator('body').press('Control+Shift+O');
  await page.getByTestId('folder-prompt').waitFor({ timeout: 600000 });
  await page.getByTestId('folder-prompt-path').fill(folder);
  const picked = performance.now();
  await page.getByTestId('folder-prompt-path').press('Enter');
  await page.waitForFunction((n) => window.__tervix.state().images.length === n, count, { timeout: 600000, polling: 16 });
  const listed = performance.now();
  const pageShare = await page.evaluate(async () => {
    const t = performance.now();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - t;
  });
  await page.waitForFunction(
    () => {
      const list = document.querySelector('[data-testid="ribbon-list"]');
      if (!list) return false;
      const box = list.getBoundingClientRect();
      const shown = [...list.querySelectorAll('.tile')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
      return shown.length > 0 && shown.every((t) => {
        const img = t.querySelector('.pic img:not(.waiting)');
        return img && img.complete && img.naturalWidth > 0;
      });
    },
    null,
    { timeout: 600000, polling: 16 },
  );
  const firstScreen = performance.now() - picked;
  console.log(`open: listing landed in ${fmt(listed - picked)} ms; page layout after it ${fmt(pageShare)} ms (bar ${PAGE_BAR_MS}) ${verdict(pageShare < PAGE_BAR_MS)}`);
  console.log(`open: first screen of strip thumbnails decoded in ${fmt(firstScreen)} ms (bar ${OPEN_BAR_MS}) ${verdict(firstScreen < OPEN_BAR_MS)}`);

  // 2. The grid with 1,000 loaded thumbnails, wheel-scrolled ten screens.
  await page.getByTestId('ribbon-expand').click();
  await page.getByTestId('catalog-grid').waitFor();
  await page.evaluate(async (n) => {
    const grid = document.querySelector('[data-testid="catalog-grid"]');
    // Down through the first n photographs a screen at a time, waiting for each screen's pictures.
    const total = window.__tervix.state().images.length;
    const end = (grid.scrollHeight * n) / total;
    for (let top = 0; top <= end; top += grid.clientHeight) {
      grid.scrollTop = top;
      for (let w = 0; w < 100 && [...grid.querySelectorAll('.pic img.waiting')].length > 0; w += 1) await new Promise((r) => setTimeout(r, 50));
    }
    grid.scrollTop = 0;
  }, GRID_LOADED);
  const loaded = await page.evaluate((n) => window.__tervix.state().images.slice(0, n).filter((img) => img.src !== '').length, GRID_LOADED);
  await page.evaluate(() => (window.__perf.long = []));
  const grid = await page.getByTestId('catalog-grid').boundingBox();
  await page.mouse.move(grid.x + grid.width / 2, grid.y + grid.height / 2);
  const frames = await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__frames.length < 2000) window.__raf = requestAnimationFrame(tick);
    };
    window.__raf = requestAnimationFrame(tick);
    return true;
  });
  void frames;
  for (let i = 0; i < 10 * 8; i += 1) {
    await page.mouse.wheel(0, grid.height / 8);
    await page.waitForTimeout(16);
  }
  await page.waitForTimeout(300);
  const { times, long, nodes } = await page.evaluate(() => {
    cancelAnimationFrame(window.__raf);
    return { times: window.__frames.slice(1), long: window.__perf.long, nodes: document.getElementsByTagName('*').length };
  });
  const p95 = quantile(times, 0.95);
  const worst = long.length === 0 ? 0 : Math.max(...long);
  // Frame times come in whole display intervals (16.67 ms at 60 Hz) plus timer jitter: the frames
  // that took longer than one and a half intervals are the ones the page dropped.
  const dropped = times.filter((t) => t > 25).length;
  console.log(`grid: ${loaded}/${GRID_LOADED} thumbnails loaded; frame time p95 ${p95.toFixed(2)} ms (bar ${FRAME_BAR_MS}) ${verdict(p95 < FRAME_BAR_MS)}; ${dropped} of ${times.length} frames over 25 ms`);
  console.log(`grid: longest task ${fmt(worst)} ms (bar ${LONG_BAR_MS}) ${verdict(worst <= LONG_BAR_MS)}; DOM ${nodes} nodes (bar ${DOM_BAR}) ${verdict(nodes < DOM_BAR)}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
