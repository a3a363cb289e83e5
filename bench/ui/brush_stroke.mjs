// A paint stroke on a Pixel layer of the FINISH panel in the real program's page, measured in
// headless Chromium (not a timed test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> [TERVIX_UI_DIST=<built ui>] node bench/ui/brush_stroke.mjs [--photo <jpeg>] [--rounds N]
//
// A 300-point stroke drawn in 2 seconds as real mouse input across the middle of a 24-megapixel
// JPEG opened in the program (ImageMagick makes one unless --photo gives it), with the paint tool
// on a fresh Pixel layer. The peer, measured in the same run in alternating rounds, is the same
// pointer path over the viewer with no tool up (the page's own cost of a pointer move and a
// frame). Measured: frame times during the stroke (p95, and as a ratio to the peer's), the share
// of frames with a pointer move on which the brush cursor moved and the stroke preview was
// redrawn, long tasks, and the strokes the layer holds after the release. Bars: p95 frame time
// under 16.7 ms (with the load average below 4), the cursor and the preview on every frame with a
// move (at least 95%), no long task over 50 ms, exactly one stroke added at release. Printed with
// the load average before and after. TERVIX_UI_DIST serves a built UI folder in place of the one
// the program embeds (the harness's `serveUiFrom`).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser, pageUrl, serveUiFrom, startProgram, promptFolder } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const POINTS = 300;
const STROKE_MS = 2000;
const FRAME_P95_BAR_MS = 16.7;
const LOAD_BAR = 4;
const EVERY_FRAME_SHARE = 0.95;
const LONG_TASK_BAR_MS = 50;

/** Long tasks, frame times, pointer moves, cursor moves and preview draws, set up before the
 * page boots. */
function observe() {
  window.__tervixTestHooks = true;
  window.__perf = { long: [], frames: [], moves: [], cursor: [], draws: [], watching: false };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  const tick = (t) => {
    if (window.__perf.watching) window.__perf.frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.addEventListener('pointermove', (e) => window.__perf.watching && e.buttons !== 0 && window.__perf.moves.push(performance.now()), true);
  // The cursor's moves, and the preview catching up with the pointer (its stamped count).
  new MutationObserver((list) => {
    if (!window.__perf.watching) return;
    const now = performance.now();
    if (list.some((m) => m.target.dataset?.testid === 'brush-cursor')) window.__perf.cursor.push(now);
    if (list.some((m) => m.attributeName === 'data-stamped')) window.__perf.draws.push(now);
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['style', 'data-stamped'] });
}

/** POINTS pointer moves along `path` over STROKE_MS, pressed at the start and let go at the end. */
async function stroke(page, path) {
  const cdp = await page.context().newCDPSession(page);
  const send = (type, [x, y]) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type !== 'mouseReleased' ? 1 : 0, clickCount: 1 });
  await send('mouseMoved', path(0));
  await send('mousePressed', path(0));
  const start = performance.now();
  const sent = [];
  for (let i = 1; i <= POINTS; i += 1) {
    const wait = start + (i * STROKE_MS) / POINTS - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    sent.push(send('mouseMoved', path(i / POINTS)));
  }
  await Promise.all(sent);
  await send('mouseReleased', path(1));
  await cdp.detach();
}

const strokeCount = (page) => page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'art')?.groupNodes?.find((n) => n.id === 'art_p1')?.strokes?.length ?? 0);

/** One measured stroke: frame times, and the frames (with a move) the cursor and preview kept. */
async function measure(page, path) {
  await page.evaluate(() => Object.assign(window.__perf, { frames: [], moves: [], cursor: [], draws: [], watching: true }));
  const from = await page.evaluate(() => performance.now());
  await stroke(page, path);
  await page.evaluate(() => (window.__perf.watching = false));
  return page.evaluate((from) => {
    const p = window.__perf;
    const gaps = p.frames.slice(1).map((t, i) => t - p.frames[i]);
    // Frames that had a pointer move since the frame before: did the cursor and the preview follow?
    let moved = 0;
    let cursor = 0;
    let drawn = 0;
    for (let i = 1; i < p.frames.length; i += 1) {
      const [a, b] = [p.frames[i - 1], p.frames[i]];
      if (!p.moves.some((m) => m >= a && m < b)) continue;
      moved += 1;
      if (p.cursor.some((c) => c >= a && c < b + 1)) cursor += 1;
      if (p.draws.some((d) => d >= a && d < b + 1)) drawn += 1;
    }
    return { gaps, moved, cursor, drawn, long: p.long.filter(([s]) => s >= from).map(([, d]) => d) };
  }, from);
}

const rounds = Number(option('--rounds') ?? 3);
const work = mkdtempSync(join(tmpdir(), 'tervix-brush-bench-'));
const program = await startProgram();
const browser = await launchBrowser();
const loadBefore = loadavg();
try {
  const folder = join(work, 'photos');
  mkdirSync(folder);
  const file = join(folder, 'big-24mp.jpg');
  const photo = option('--photo');
  if (photo) execFileSync('cp', [photo, file]);
  else execFileSync('convert', ['-size', '6000x4000', 'plasma:', '-quality', '92', file]);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(observe);
  await serveUiFrom(context);
  const page = await context.newPage();
  await page.goto(pageUrl(program));
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 60000 });
  await promptFolder(page, folder);
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="viewer-image"]');
    return img?.dataset.engine === 'true' && window.__tervix.state().sourceSizes[window.__tervix.state().activeImage];
  }, null, { timeout: 120000 });
  await page.getByTestId('panel-tab-top-layers').click();
  await page.getByTestId('finish-empty-paint').click();
  await page.evaluate(() => window.__tervix.dispatch({ type: 'set_paint_color', color: '#ff0000' }));
  await page.waitForTimeout(1500);
  const img = await page.getByTestId('viewer-image').boundingBox();
  const path = (t) => [img.x + img.width * (0.15 + 0.7 * t), img.y + img.height * (0.5 + 0.1 * Math.sin(t * Math.PI * 2))];

  const paint = [];
  const peer = [];
  const added = [];
  for (let round = 0; round < rounds; round += 1) {
    await page.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'paint' }));
    await page.getByTestId('stroke-overlay').waitFor();
    await page.waitForTimeout(300);
    const before = await strokeCount(page);
    paint.push(await measure(page, path));
    await page.waitForTimeout(200);
    added.push((await strokeCount(page)) - before);
    await page.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'none' }));
    await page.waitForTimeout(800);
    peer.push(await measure(page, path));
    await page.waitForTimeout(800);
  }
  const loadAfter = loadavg();
  const p95 = (runs) => median(runs.map((r) => quantile(r.gaps, 0.95)));
  const share = (runs, key) => median(runs.map((r) => (r.moved ? r[key] / r.moved : 0)));
  const worst = Math.max(0, ...paint.flatMap((r) => r.long));
  const load = Math.max(loadBefore[0], loadAfter[0]);
  console.log(`a ${POINTS}-point paint stroke in ${STROKE_MS} ms on a 24 MP JPEG, ${rounds} alternating rounds with the peer (the same pointer path, no tool up)`);
  console.log(`   load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`   peer: frame time median ${fmt(median(peer.map((r) => median(r.gaps))))} ms, p95 ${fmt(p95(peer))} ms`);
  console.log(`   stroke: frame time median ${fmt(median(paint.map((r) => median(r.gaps))))} ms, p95 ${fmt(p95(paint))} ms (${fmt(p95(paint) / p95(peer))} x the peer) (bar ${FRAME_P95_BAR_MS} ms at load below ${LOAD_BAR}): ${load >= LOAD_BAR ? `not judged, load ${load.toFixed(2)}` : verdict(p95(paint) < FRAME_P95_BAR_MS)}`);
  console.log(`   cursor moved on ${fmt(share(paint, 'cursor') * 100)}% and the preview redrawn on ${fmt(share(paint, 'drawn') * 100)}% of frames with a move (bar ${EVERY_FRAME_SHARE * 100}%): ${verdict(share(paint, 'cursor') >= EVERY_FRAME_SHARE && share(paint, 'drawn') >= EVERY_FRAME_SHARE)}`);
  console.log(`   longest task ${fmt(worst)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(worst <= LONG_TASK_BAR_MS)}`);
  console.log(`   strokes added at release per stroke: ${added.join(', ')} (bar 1 each): ${verdict(added.every((n) => n === 1))}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
