// Panning, zooming and dragging a 200-card graph in the node editor of the real program's page,
// measured in headless Chromium (not a timed test: it prints figures and whether they meet their
// bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/graph_pan.mjs [--rounds 3]
//
// The page runs on its sample session (demo mode); 195 cards are added beside the sample graph's
// and wired in chains. Measured in alternating rounds against a peer in the same page: 200 plain
// absolutely placed boxes under one CSS transform moved straight from the wheel events (no store,
// no React). Figures: frame time p95 and the longest task during 3 s of wheel pan and zoom, and
// input-to-paint p95 while dragging a card; medians over the rounds, with the editor's ratio to
// the peer and the load average. Bars: frame p95 under 16.7 ms and no long task over 50 ms at a
// load below 4; card drag input-to-paint p95 under 33 ms.
import { loadavg } from 'node:os';
import { launchBrowser, pageUrl, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const CARDS = 200;
const WHEEL_MS = 3000;
const FRAME_BAR_MS = 16.7;
const LONG_TASK_BAR_MS = 50;
const DRAG_BAR_MS = 33;
const ROUNDS = Number(option('--rounds') ?? 3);

function observe() {
  window.__tervixTestHooks = true;
  window.__perf = { long: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__perf.long.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

/** Frame times (ms between animation frames) and long tasks while `body` runs. */
async function framesDuring(page, body) {
  await page.evaluate(() => {
    window.__perf.long = [];
    window.__frames = [];
    let last = performance.now();
    window.__framing = true;
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__framing) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await body();
  return page.evaluate(() => {
    window.__framing = false;
    return { frames: window.__frames.slice(1), long: window.__perf.long };
  });
}

/** Wheel pan and zoom over the point for 3 s: pans with plain wheels, zooms with Alt held. */
async function wheel(page, at) {
  await page.mouse.move(at.x, at.y);
  const end = Date.now() + WHEEL_MS;
  let i = 0;
  while (Date.now() < end) {
    const zoom = Math.floor(i / 20) % 2 === 1;
    if (zoom) await page.keyboard.down('Alt');
    await page.mouse.wheel(zoom ? 0 : (i % 40 < 20 ? 12 : -12), zoom ? (i % 80 < 40 ? -30 : 30) : 8);
    if (zoom) await page.keyboard.up('Alt');
    i += 1;
    await page.waitForTimeout(8);
  }
  await page.waitForTimeout(300);
}

/** The peer: 200 boxes under one transform that the wheel moves directly. */
function installPeer(cards) {
  const host = document.createElement('div');
  host.dataset.testid = 'peer';
  host.style.cssText = 'position:fixed;inset:0;overflow:hidden;background:#0e0f11;z-index:9999';
  const world = document.createElement('div');
  world.style.cssText = 'position:absolute;left:0;top:0;transform-origin:0 0;will-change:transform';
  for (let i = 0; i < cards; i++) {
    const c = document.createElement('div');
    c.style.cssText = `position:absolute;left:${(i % 20) * 180}px;top:${Math.floor(i / 20) * 110}px;width:140px;height:78px;background:#1a1c1f;border:1px solid #2d3137;border-radius:4px;color:#d3d8dd;font:11px sans-serif`;
    c.textContent = `Card ${i}`;
    world.appendChild(c);
  }
  host.appendChild(world);
  document.body.appendChild(host);
  const v = { x: 0, y: 0, zoom: 1 };
  host.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      if (e.altKey) v.zoom = Math.min(4, Math.max(0.2, v.zoom * Math.exp(-e.deltaY * 0.0015)));
      else {
        v.x -= e.deltaX;
        v.y -= e.deltaY;
      }
      world.style.transform = `translate(${v.x}px, ${v.y}px) scale(${v.zoom})`;
    },
    { passive: false },
  );
}

/** Input-to-paint of a card drag: for each pointer move, the first frame painted after the card's
 * position changed at or after it. */
async function dragLatency(page, card) {
  await page.evaluate((id) => {
    const el = document.querySelector(`[data-testid="node-card-${id}"]`);
    window.__moves = [];
    window.__paints = [];
    if (!window.__dragWatch) {
      window.__dragWatch = true;
      window.addEventListener('pointermove', (e) => e.buttons !== 0 && window.__moves.push(e.timeStamp), true);
    }
    window.__dragObserver?.disconnect();
    window.__dragObserver = new MutationObserver(() => {
      const changed = performance.now();
      requestAnimationFrame((t) => window.__paints.push({ changed, painted: t }));
    });
    window.__dragObserver.observe(el, { attributes: true, attributeFilter: ['style'] });
  }, card);
  const box = await page.getByTestId(`node-card-${card}`).boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  for (let i = 1; i <= 120; i++) {
    await page.mouse.move(box.x + 20 + i * 2, box.y + 20 + (i % 30), { steps: 1 });
    await page.waitForTimeout(8);
  }
  await page.mouse.up();
  await page.keyboard.press('Control+z');
  return page.evaluate(() => {
    const out = [];
    for (const t of window.__moves) {
      const p = window.__paints.find((q) => q.changed >= t);
      if (p) out.push(p.painted - t);
    }
    return out;
  });
}

async function main() {
  const program = await startProgram();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(observe);
    const page = await context.newPage();
    await page.goto(pageUrl(program).replace(/#token=.*/, ''));
    await page.waitForFunction(() => window.__tervix?.state().nodes.length > 0, null, { timeout: 30000 });
    await page.evaluate((cards) => {
      const d = window.__tervix.dispatch;
      const have = window.__tervix.state().nodes.length;
      let prev = null;
      for (let i = 0; i < cards - have; i++) {
        const id = `bench_${i}`;
        d({ type: 'add_node', node: { id, type: i % 3 === 0 ? 'tervix.blur' : 'tervix.exposure', x: (i % 20) * 180, y: 300 + Math.floor(i / 20) * 110 } });
        if (prev && i % 20 !== 0) d({ type: 'connect', wire: { from: prev, to: id, toPort: 'in' } });
        prev = id;
      }
      d({ type: 'clear_selection' });
      d({ type: 'set_mode', mode: 'advanced' });
      d({ type: 'reset_graph_view' });
    }, CARDS);
    await page.getByTestId('graph-surface').waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid^="node-card-"]').length >= n, CARDS);
    const surface = await page.getByTestId('graph-surface').boundingBox();
    const at = { x: surface.x + surface.width / 2, y: surface.y + surface.height / 2 };

    // Frames over 1.5 display intervals: the wheel dropped a frame.
    const dropped = (frames) => frames.filter((f) => f > 25).length;
    const rounds = { editor: { p95: [], long: [], drag: [], dropped: [] }, peer: { p95: [], long: [], dropped: [] } };
    for (let r = 0; r < ROUNDS; r++) {
      const ed = await framesDuring(page, () => wheel(page, at));
      rounds.editor.p95.push(quantile(ed.frames, 0.95));
      rounds.editor.long.push(Math.max(0, ...ed.long));
      rounds.editor.dropped.push(dropped(ed.frames));
      await page.evaluate(() => window.__tervix.dispatch({ type: 'reset_graph_view' }));
      rounds.editor.drag.push(quantile(await dragLatency(page, 'bench_1'), 0.95));

      await page.evaluate(installPeer, CARDS);
      const peer = await framesDuring(page, () => wheel(page, { x: 720, y: 450 }));
      rounds.peer.p95.push(quantile(peer.frames, 0.95));
      rounds.peer.long.push(Math.max(0, ...peer.long));
      rounds.peer.dropped.push(dropped(peer.frames));
      await page.evaluate(() => document.querySelector('[data-testid="peer"]').remove());
    }
    const load = loadavg()[0];
    const edP95 = median(rounds.editor.p95);
    const peerP95 = median(rounds.peer.p95);
    const edLong = median(rounds.editor.long);
    const drag = median(rounds.editor.drag);
    console.log(`graph of ${CARDS} cards, ${ROUNDS} alternating rounds, load average ${load.toFixed(2)}`);
    console.log(`wheel pan and zoom frame p95: editor ${fmt(edP95)} ms, peer ${fmt(peerP95)} ms, ratio ${fmt(edP95 / peerP95)}`);
    console.log(`frames dropped in 3 s of wheel: editor ${fmt(median(rounds.editor.dropped))}, peer ${fmt(median(rounds.peer.dropped))}`);
    console.log(`longest task during the wheel: editor ${fmt(edLong)} ms, peer ${fmt(median(rounds.peer.long))} ms`);
    console.log(`card drag input-to-paint p95: ${fmt(drag)} ms`);
    const loaded = load >= 4;
    console.log(`bar frame p95 < ${FRAME_BAR_MS} ms: ${verdict(edP95 < FRAME_BAR_MS)}${loaded ? ' (load at or above 4: the bar does not hold)' : ''}`);
    console.log(`bar no long task over ${LONG_TASK_BAR_MS} ms: ${verdict(edLong <= LONG_TASK_BAR_MS)}${loaded ? ' (load at or above 4)' : ''}`);
    console.log(`bar drag p95 < ${DRAG_BAR_MS} ms: ${verdict(drag < DRAG_BAR_MS)}`);
  } finally {
    await browser.close();
    await program.stop();
  }
}

await main();
