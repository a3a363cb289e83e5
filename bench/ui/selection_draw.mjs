// Drawing a selection in the real program's page, measured in headless Chromium (not a timed
// test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/selection_draw.mjs [--photo <jpeg>] [--rounds 10]
//
// On a 24-megapixel JPEG (ImageMagick makes one unless --photo gives it), with the select tool
// up: a 400-point freehand lasso drawn in 2 s as real mouse input, alternating round by round
// with its peer, a rectangle marquee dragged round the same area in the same time. Measured per
// round: release to the first painted marching ants of the new shape, the longest task during
// the drag and after it, and the rendered-mask requests during the drag. Reported: medians and
// p95 of each method, the lasso's ratio to the rectangle, and the load average. Bars: no long
// task over 50 ms, lasso ants within 100 ms of release (p95), rectangle ants within 200 ms of
// release (p95), rendered-mask requests at most one per 160 ms.
// TERVIX_UI_DIST serves a built page set in place of the program's own (see the e2e harness).
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { hookedContext, launchBrowser, openMain, startProgram, promptFolder } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const POINTS = 400;
const DRAW_MS = 2000;
const LONG_TASK_BAR_MS = 50;
const ANTS_P95_BAR_MS = 100;
const RECT_ANTS_P95_BAR_MS = 200;
const MASK_GAP_MS = 160;
const ROUNDS = Number(option('--rounds') ?? 10);

/** Long tasks and rendered-mask requests, from before the page boots. */
function observe() {
  window.__perf = { long: [], masks: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.includes('"maskNode"')) {
      const m = JSON.parse(data);
      if (m.t === 'invoke' && typeof m.args?.maskNode === 'string') window.__perf.masks.push(performance.now());
    }
    return send.call(this, data);
  };
}

/** The path of a round: a wobbly loop (lasso) or two corners (rectangle) in client pixels. */
function lassoPoints(box) {
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  return Array.from({ length: POINTS }, (_, i) => {
    const t = (i / (POINTS - 1)) * Math.PI * 2;
    const r = 0.3 + 0.03 * Math.sin(7 * t);
    return [cx + Math.cos(t) * r * box.width, cy + Math.sin(t) * r * box.height];
  });
}

function rectPoints(box) {
  const a = [box.x + box.width * 0.2, box.y + box.height * 0.2];
  const b = [box.x + box.width * 0.8, box.y + box.height * 0.8];
  return Array.from({ length: POINTS }, (_, i) => [a[0] + ((b[0] - a[0]) * i) / (POINTS - 1), a[1] + ((b[1] - a[1]) * i) / (POINTS - 1)]);
}

/** One round: the points sent on their own clock over DRAW_MS, then the release; answers the
 * figures of the round. */
async function round(page, cdp, points) {
  await page.evaluate(() => {
    window.__perf.long.length = 0;
    window.__perf.masks.length = 0;
  });
  const send = (type, [x, y]) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: points[0][0], y: points[0][1] });
  await send('mousePressed', points[0]);
  const start = performance.now();
  for (let i = 1; i < points.length; i += 1) {
    const due = start + (i * DRAW_MS) / points.length;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    void send('mouseMoved', points[i]);
  }
  await page.evaluate(() => {
    window.__ants = null;
    const shown = () => document.querySelector('[data-testid="selection-ants"] path.ants-over');
    window.__release = performance.now();
    const look = () => {
      if (shown()) window.__ants = performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  await send('mouseReleased', points[points.length - 1]);
  await page.waitForFunction(() => window.__ants !== null, null, { timeout: 10000 }).catch(async (e) => {
    const regions = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.regions);
    throw new Error(`no ants after the release; the selection holds ${JSON.stringify(regions)?.slice(0, 300)}: ${e.message}`);
  });
  await page.waitForTimeout(300);
  const out = await page.evaluate(() => ({
    ants: window.__ants - window.__release,
    longest: Math.max(0, ...window.__perf.long.map(([, d]) => d)),
    during: Math.max(0, ...window.__perf.long.filter(([t]) => t < window.__release).map(([, d]) => d)),
    masks: [...window.__perf.masks],
  }));
  // Back to an empty selection, ants gone, for the next round.
  await page.evaluate(() => window.__tervix.dispatch({ type: 'clear_regions', id: 'sel_doc' }));
  await page.waitForFunction(() => !document.querySelector('[data-testid="selection-ants"] path.ants-over'));
  const gaps = out.masks.slice(1).map((t, i) => t - out.masks[i]);
  return { ants: out.ants, longest: out.longest, during: out.during, maskRequests: out.masks.length, minGap: gaps.length ? Math.min(...gaps) : Infinity };
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'tervix-selection-bench-'));
  const browser = await launchBrowser();
  const program = await startProgram();
  try {
    const given = option('--photo');
    const photo = join(work, 'photos', given ? basename(given) : 'big.jpg');
    mkdirSync(join(work, 'photos'));
    if (given) copyFileSync(given, photo);
    else execFileSync('convert', ['-size', '6000x4000', 'gradient:#506070-#c0a080', '-fill', '#a02020', '-draw', 'circle 3000,2000 3000,800', '-quality', '90', photo]);
    const context = await hookedContext(browser);
    await context.addInitScript(observe);
    const page = await openMain(context, program);
    await page.setViewportSize({ width: 1440, height: 900 });
    await promptFolder(page, join(work, 'photos'));
    await page.waitForFunction(() => document.querySelector('[data-testid="viewer-image"]')?.dataset.engine === 'true', null, { timeout: 60000 });
    await page.locator('body').press('m');
    await page.waitForFunction(() => window.__tervix.state().tool === 'select');
    const cdp = await context.newCDPSession(page);
    const box = await page.getByTestId('viewer-image').boundingBox();
    const runs = { freehand: [], rect: [] };
    for (let i = 0; i < ROUNDS; i += 1) {
      for (const method of i % 2 === 0 ? ['freehand', 'rect'] : ['rect', 'freehand']) {
        await page.evaluate((m) => window.__tervix.dispatch({ type: 'set_select_method', method: m }), method);
        await page.waitForFunction((m) => document.querySelector('[data-testid="selection-overlay"]')?.dataset.method === m, method);
        runs[method].push(await round(page, cdp, method === 'freehand' ? lassoPoints(box) : rectPoints(box)));
      }
    }
    const load = loadavg().map((v) => v.toFixed(2)).join(' ');
    const pick = (m, f) => runs[m].map((r) => r[f]);
    const antsP95 = quantile(pick('freehand', 'ants'), 0.95);
    const rectAntsP95 = quantile(pick('rect', 'ants'), 0.95);
    const longest = Math.max(...pick('freehand', 'longest'), ...pick('rect', 'longest'));
    const minGap = Math.min(...pick('freehand', 'minGap'), ...pick('rect', 'minGap'));
    console.log(`selection drawing, ${ROUNDS} alternating rounds, ${POINTS} points in ${DRAW_MS} ms, load average ${load}`);
    for (const m of ['freehand', 'rect']) console.log(`  ${m.padEnd(8)} ants after release: median ${fmt(median(pick(m, 'ants')))} ms, p95 ${fmt(quantile(pick(m, 'ants'), 0.95))} ms; longest task ${fmt(Math.max(...pick(m, 'longest')))} ms (while drawing ${fmt(Math.max(...pick(m, 'during')))} ms); mask requests ${pick(m, 'maskRequests').reduce((a, b) => a + b, 0)}`);
    console.log(`  per round, longest task: lasso ${pick('freehand', 'longest').map(fmt).join(' ')}; rectangle ${pick('rect', 'longest').map(fmt).join(' ')}`);
    console.log(`  lasso / rectangle ants (medians): ${(median(pick('freehand', 'ants')) / median(pick('rect', 'ants'))).toFixed(2)}`);
    console.log(`  ${verdict(longest <= LONG_TASK_BAR_MS)} no long task over ${LONG_TASK_BAR_MS} ms (longest ${fmt(longest)} ms)`);
    console.log(`  ${verdict(antsP95 <= ANTS_P95_BAR_MS)} lasso ants within ${ANTS_P95_BAR_MS} ms of release, p95 (${fmt(antsP95)} ms)`);
    console.log(`  ${verdict(rectAntsP95 <= RECT_ANTS_P95_BAR_MS)} rectangle ants within ${RECT_ANTS_P95_BAR_MS} ms of release, p95 (${fmt(rectAntsP95)} ms)`);
    console.log(`  ${verdict(minGap >= MASK_GAP_MS)} rendered-mask requests at least ${MASK_GAP_MS} ms apart (closest ${Number.isFinite(minGap) ? fmt(minGap) : 'none sent'})`);
  } finally {
    await browser.close();
    await program.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
