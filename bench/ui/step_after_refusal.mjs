// Stepping on from a file the decoders refuse, in the real program's page (not a timed test: it
// prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/step_after_refusal.mjs [--rounds N]
//
// A folder of a zero-byte JPEG between copies of land_1.jpg. Each round selects the broken file,
// waits for its refusal in the viewer, then presses Arrow Down: measured on the page's own clock,
// the key to the send of the next photograph's preview render. The peer, in alternating rounds,
// is the same Arrow Down from a photograph that rendered. Reported: median and p95 of both and
// their ratio, with the load average. Bar: the next photograph asked within 3 s (p95) of the key.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { settled } from '../../tests/e2e/frames.mjs';
import { hookedContext, launchBrowser, openFolder, openMain, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PHOTO = resolve(here, '../../tests/data/ui/land_1.jpg');
const ROUNDS = Number(option('--rounds') ?? 5);
const NEXT_BAR_MS = 3000;

/** The key press and every preview render sent, on the page's clock. */
function observe() {
  window.__bench = { key: null, renders: [] };
  window.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') window.__bench.key = performance.now();
  }, true);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.includes('"render_preview"')) {
      const m = JSON.parse(data);
      if (m.t === 'invoke' && !Array.isArray(m.args?.roi)) window.__bench.renders.push({ at: performance.now(), imageId: m.args.imageId });
    }
    return send.call(this, data);
  };
}

const work = mkdtempSync(join(tmpdir(), 'tervix-refusal-bench-'));
const loadBefore = loadavg();
const program = await startProgram();
const browser = await launchBrowser();
try {
  // a_1, a_2 render; b_empty is refused; c_1, c_2 render.
  for (const name of ['a_1.jpg', 'a_2.jpg', 'c_1.jpg', 'c_2.jpg']) copyFileSync(PHOTO, join(work, name));
  writeFileSync(join(work, 'b_empty.jpg'), '');
  const context = await hookedContext(browser);
  await context.addInitScript(observe);
  const page = await openMain(context, program);
  await openFolder(page, work);
  await settled(page);
  const ids = await page.evaluate(() => Object.fromEntries(window.__tervix.state().images.map((i) => [i.name, i.id])));
  /** Selects `from`, waits until it is shown or refused, presses Arrow Down: answers the key to the next render's send. */
  const step = async (from, to, refused) => {
    await page.evaluate((id) => window.__tervix.dispatch({ type: 'select_image', id }), ids[from]);
    if (refused) await page.getByTestId('viewer-unreadable').waitFor();
    else await settled(page);
    await page.waitForFunction(() => !window.__tervix.renderBusy());
    await page.evaluate(() => (window.__bench.renders.length = 0));
    await page.locator('body').press('ArrowDown');
    await page.waitForFunction((id) => window.__bench.renders.some((r) => r.imageId === id), ids[to]);
    const ms = await page.evaluate((id) => window.__bench.renders.find((r) => r.imageId === id).at - window.__bench.key, ids[to]);
    await settled(page);
    return ms;
  };
  const afterRefusal = [];
  const peer = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    afterRefusal.push(await step('b_empty.jpg', 'c_1.jpg', true));
    peer.push(await step('a_1.jpg', 'a_2.jpg', false));
  }
  const loadAfter = loadavg();
  const p95 = quantile(afterRefusal, 0.95);
  console.log(`load average ${loadBefore[0].toFixed(2)} before, ${loadAfter[0].toFixed(2)} after (1 min); ${ROUNDS} rounds`);
  console.log(`   after a refused file: key to the next render median ${fmt(median(afterRefusal))} ms, p95 ${fmt(p95)} ms`);
  console.log(`   peer (after a rendered photograph): median ${fmt(median(peer))} ms, p95 ${fmt(quantile(peer, 0.95))} ms; ratio of medians ${fmt(median(afterRefusal) / median(peer))}`);
  console.log(`   next photograph asked within ${NEXT_BAR_MS} ms (p95): ${verdict(p95 <= NEXT_BAR_MS)}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
