// Drags of the viewer's tools on a 24-megapixel JPEG in the real program's page, measured in
// headless Chromium (not a timed test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/tool_drag.mjs [--photo <jpeg>] [--rounds N] [--trace <folder>]
//
// With --trace, one more drag of each tool after the measured rounds is recorded as a Chrome trace
// (<folder>/tool-drag-<tool>.json, for the browser's performance panel) and its long tasks are
// printed taken apart; the traced drags are not in the figures.
//
// Each drag is 180 pointer moves in 3 seconds sent as real mouse input: the crop ring turned
// through 90 degrees, the grid warp handle at (0.5, 1/3) pulled across a fifth of the frame, a
// placed picture's quad dragged by its body across a fifth of the frame, and that picture's corner
// pulled with Ctrl (the quad drawn along its perspective).
// The peer, measured in the same run in alternating rounds, is the same pointer path over the
// viewer with no tool up (the page's own cost of a pointer move and a frame). Measured: long tasks,
// input to the next painted frame (median and p95, and as a ratio to the peer's), and for the grid
// the share of frames with a pointer move on which the warp preview was redrawn (in that frame's
// own animation callbacks) and how far into its frame the redraw was done. Bars: no long
// task over 50 ms, p95 input to paint under 33 ms, the preview redrawn on at least 90% of frames.
// Printed with the load average before and after. The layer-quad drag moves a copy of the
// photograph placed at half size by its body, each move a new placement for the render.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser, pageUrl, serveUiFrom, startProgram, promptFolder } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';
import { longTasksOf, markOf, taskLine, TRACE_CATEGORIES } from './trace_tasks.mjs';

const STEPS = 180;
const DRAG_MS = 3000;
const LONG_TASK_BAR_MS = 50;
const PAINT_P95_BAR_MS = 33;
const PREVIEW_SHARE_BAR = 0.9;

/** Long tasks, pointer moves and the frames after them, and the warp preview's redraws, set up
 * before the page boots. */
function observe() {
  window.__tervixTestHooks = true;
  window.__perf = { long: [], inputs: [], frames: [], redraws: [], watching: false };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.addEventListener(
    'pointermove',
    (e) => {
      if (!window.__perf.watching || e.buttons === 0) return;
      const at = e.timeStamp;
      window.__perf.inputs.push(at);
      requestAnimationFrame((t) => window.__perf.frames.push([at, t]));
    },
    true,
  );
  // A redraw of the preview starts with a clear or replaces the canvas's pixels whole; it is
  // counted on the frame it is drawn in (the animation frame's time), with how far into that
  // frame it was done.
  for (const name of ['clearRect', 'putImageData']) {
    const own = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      const done = own.apply(this, args);
      if (window.__perf.watching && this.canvas?.dataset?.testid === 'warp-preview') window.__perf.redraws.push([document.timeline.currentTime, performance.now()]);
      return done;
    };
  }
}

/** STEPS pointer moves along `path` (t from 0 to 1 to a point) over DRAG_MS, pressed at the start,
 * with the keys of `modifiers` held (the input protocol's bits: 2 is Ctrl). */
async function drag(page, path, pressed, modifiers = 0) {
  const cdp = await page.context().newCDPSession(page);
  const send = (type, [x, y]) => cdp.send('Input.dispatchMouseEvent', { type, x, y, modifiers, button: pressed ? 'left' : 'none', buttons: pressed && type !== 'mouseReleased' ? 1 : 0, clickCount: 1 });
  await send('mouseMoved', path(0));
  if (pressed) await send('mousePressed', path(0));
  const start = performance.now();
  const sent = [];
  for (let i = 1; i <= STEPS; i += 1) {
    const wait = start + (i * DRAG_MS) / STEPS - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    sent.push(send('mouseMoved', path(i / STEPS)));
  }
  await Promise.all(sent);
  if (pressed) await send('mouseReleased', path(1));
  await cdp.detach();
}

/** One measured drag: the figures of the page between the press and a moment after release. */
async function measure(page, path, pressed, modifiers = 0) {
  await page.evaluate(() => Object.assign(window.__perf, { inputs: [], frames: [], redraws: [], watching: true }));
  const from = await page.evaluate(() => performance.now());
  await drag(page, path, pressed, modifiers);
  await page.waitForTimeout(300);
  return page.evaluate((from) => {
    const p = window.__perf;
    p.watching = false;
    const frames = [...new Set(p.frames.map(([, t]) => t))];
    const drawnIn = new Set(p.redraws.map(([t]) => t));
    const redrawn = frames.filter((t) => drawnIn.has(t)).length;
    const into = p.redraws.filter(([t]) => frames.includes(t)).map(([t, at]) => at - t);
    return { long: p.long.filter(([s]) => s >= from).map(([, d]) => d), latency: p.frames.map(([at, t]) => t - at), frames: frames.length, redrawn, into };
  }, from);
}

const rounds = Number(option('--rounds') ?? 3);
const work = mkdtempSync(join(tmpdir(), 'tervix-tool-bench-'));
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
  // With TERVIX_UI_DIST the pages come from a built UI folder, the commands from the program.
  await serveUiFrom(context);
  const page = await context.newPage();
  await page.goto(pageUrl(program));
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 60000 });
  await promptFolder(page, folder);
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="viewer-image"]');
    return img?.dataset.engine === 'true' && window.__tervix.state().sourceSizes[window.__tervix.state().activeImage];
  }, null, { timeout: 120000 });
  await page.waitForTimeout(1500);

  const tools = {
    'crop ring': {
      up: async () => {
        await page.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'crop' }));
        const ring = await page.getByTestId('crop-ring').boundingBox();
        const [cx, cy, r] = [ring.x + ring.width / 2, ring.y + ring.height / 2, ring.width / 2];
        return (t) => [cx + r * Math.cos((t * Math.PI) / 2), cy + r * Math.sin((t * Math.PI) / 2)];
      },
      down: () => page.evaluate(() => window.__tervix.dispatch({ type: 'cancel_tool' })),
    },
    'grid handle': {
      up: async () => {
        await page.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'gridwarp' }));
        const h = await page.getByTestId('gridwarp-handle-7').boundingBox();
        const img = await page.getByTestId('viewer-image').boundingBox();
        const [x, y] = [h.x + h.width / 2, h.y + h.height / 2];
        return (t) => [x + t * img.width * 0.2, y + t * img.height * 0.05];
      },
      down: () => page.evaluate(() => window.__tervix.dispatch({ type: 'cancel_tool' })),
    },
    'layer quad': {
      up: async () => {
        await placedLayer();
        const body = await page.getByTestId('transform-body').boundingBox();
        const img = await page.getByTestId('viewer-image').boundingBox();
        const [x, y] = [body.x + body.width / 2, body.y + body.height / 2];
        return (t) => [x + t * img.width * 0.2, y + t * img.height * 0.05];
      },
      down: () => page.evaluate(() => window.__tervix.dispatch({ type: 'cancel_tool' })),
    },
    // The same layer's top-left corner pulled right with Ctrl: the quad is no parallelogram, and
    // the page draws it as a perspective mesh. Undone after each drag, so every round bends the
    // same rest quad.
    'layer corner': {
      modifiers: 2,
      up: async () => {
        await placedLayer();
        const h = await page.getByTestId('transform-handle-0').boundingBox();
        const img = await page.getByTestId('viewer-image').boundingBox();
        const [x, y] = [h.x + h.width / 2, h.y + h.height / 2];
        return (t) => [x + t * img.width * 0.15, y];
      },
      down: () => page.evaluate(() => {
        window.__tervix.dispatch({ type: 'undo' });
        window.__tervix.dispatch({ type: 'cancel_tool' });
      }),
    },
  };
  /** A copy of the photograph placed at half size in the middle, the transform tool up. */
  async function placedLayer() {
    await page.getByTestId('panel-tab-top-layers').click();
    if (!(await page.evaluate(() => window.__tervix.state().artActive))) {
      await page.evaluate((path) => window.__tervix.dispatch({ type: 'art_add_image_layer', source: { kind: 'file', path }, name: 'Plate', box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } }), file);
      await page.waitForTimeout(1500);
    }
    await page.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'transform' }));
  }
  const img = await page.getByTestId('viewer-image').boundingBox();
  const idle = (t) => [img.x + img.width * (0.3 + 0.4 * t), img.y + img.height * 0.5];

  const results = Object.fromEntries([...Object.keys(tools), 'peer'].map((k) => [k, []]));
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, tool] of Object.entries(tools)) {
      const path = await tool.up();
      results[name].push(await measure(page, path, true, tool.modifiers));
      await tool.down();
      await page.waitForTimeout(500);
      results.peer.push(await measure(page, idle, true));
      await page.waitForTimeout(300);
    }
  }
  const loadAfter = loadavg();
  const p95 = (runs) => median(runs.map((r) => quantile(r.latency, 0.95)));
  const p50 = (runs) => median(runs.map((r) => median(r.latency)));
  const peer95 = p95(results.peer);
  console.log(`tool drags of ${STEPS} moves in ${DRAG_MS} ms on a 24 MP JPEG, ${rounds} alternating rounds with the peer (the same pointer path, no tool up)`);
  console.log(`   load average before ${loadBefore.map((v) => v.toFixed(2)).join(' ')}, after ${loadAfter.map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`   peer: input to paint median ${fmt(p50(results.peer))} ms, p95 ${fmt(peer95)} ms`);
  for (const name of Object.keys(tools)) {
    const runs = results[name];
    const worst = Math.max(0, ...runs.flatMap((r) => r.long));
    const share = median(runs.map((r) => (r.frames ? r.redrawn / r.frames : 0)));
    console.log(`   ${name}: input to paint median ${fmt(p50(runs))} ms, p95 ${fmt(p95(runs))} ms (${fmt(p95(runs) / peer95)} x the peer) (bar ${PAINT_P95_BAR_MS} ms): ${verdict(p95(runs) < PAINT_P95_BAR_MS)}`);
    const over = runs.map((r) => r.long.filter((d) => d > LONG_TASK_BAR_MS).map((d) => d.toFixed(0)).join(' ') || 'none');
    console.log(`      longest task ${fmt(worst)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(worst <= LONG_TASK_BAR_MS)}; over the bar, by round: ${over.join(' | ')}`);
    if (name === 'grid handle') {
      console.log(`      warp preview redrawn on ${fmt(share * 100)}% of frames with a move (bar ${PREVIEW_SHARE_BAR * 100}%): ${verdict(share >= PREVIEW_SHARE_BAR)}`);
      console.log(`      redraw done ${fmt(median(runs.map((r) => median(r.into))))} ms into its frame (median; p95 ${fmt(median(runs.map((r) => quantile(r.into, 0.95))))} ms)`);
    }
  }
  const traceDir = option('--trace');
  if (traceDir) {
    mkdirSync(traceDir, { recursive: true });
    console.log(`   traced drags (one more of each tool, not in the figures) in ${traceDir}`);
    for (const [name, tool] of Object.entries(tools)) {
      const path = await tool.up();
      const file = join(traceDir, `tool-drag-${name.replace(/ /g, '-')}.json`);
      await browser.startTracing(page, { path: file, categories: TRACE_CATEGORIES });
      await page.evaluate(() => performance.mark('tool-drag-start'));
      await measure(page, path, true, tool.modifiers);
      await browser.stopTracing();
      await tool.down();
      await page.waitForTimeout(500);
      const events = JSON.parse(readFileSync(file, 'utf8')).traceEvents;
      const long = longTasksOf(events, LONG_TASK_BAR_MS, markOf(events, 'tool-drag-start'));
      console.log(`      ${name}: ${long.length ? `${long.length} task${long.length > 1 ? 's' : ''} over ${LONG_TASK_BAR_MS} ms on the page's thread` : `no task over ${LONG_TASK_BAR_MS} ms on the page's thread`}`);
      for (const t of long) console.log(`         ${taskLine(t)}`);
    }
  }
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
