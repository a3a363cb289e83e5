// The Color Bend disc's target drag in the real program's page, measured in headless Chromium
// (not a timed test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/bend_disc.mjs [--rounds N]
//
// On a 1200 x 800 picture of four colour patches, with a bend from red pulled toward yellow:
// each round sends 40 pointer moves of a target drag to the page as events, timing each one's
// handling, store to redrawn disc, on the page's own clock. The peer, measured in the same run in
// alternating rounds, is the same 40 moves with no drag held (the page's own cost of a pointer
// move). Reported: median and p95 of both, the drag's ratio to the peer, and the load average.
// Bar: p95 of a drag move under 16 ms (one frame), at a load below 4.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { settled, sectionWith } from '../../tests/e2e/frames.mjs';
import { hookedContext, launchBrowser, openFolder, openMain, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const ROUNDS = Number(option('--rounds') ?? 10);
const MOVES = 40;
const MOVE_BAR_MS = 16;

/** In the page: MOVES pointer moves from (x, y), inside a target drag when `held`; answers each
 * move's handling time. */
function moves([x, y, held, count]) {
  const target = document.querySelector('[data-testid="bend-target"]');
  const opts = (cx, cy, buttons) => ({ bubbles: true, clientX: cx, clientY: cy, button: 0, buttons, pointerId: 1, pointerType: 'mouse' });
  if (held) target.dispatchEvent(new PointerEvent('pointerdown', opts(x, y, 1)));
  const out = [];
  for (let i = 0; i < count; i += 1) {
    const t0 = performance.now();
    window.dispatchEvent(new PointerEvent('pointermove', opts(x - i, y + i / 2, held ? 1 : 0)));
    out.push(performance.now() - t0);
  }
  if (held) window.dispatchEvent(new PointerEvent('pointerup', opts(x - count, y + count / 2, 0)));
  return out;
}

const work = mkdtempSync(join(tmpdir(), 'tervix-bend-bench-'));
const loadBefore = loadavg();
const program = await startProgram();
const browser = await launchBrowser();
try {
  const context = await hookedContext(browser);
  const page = await openMain(context, program);
  await page.setViewportSize({ width: 1400, height: 900 });
  execFileSync('convert', [
    '(', '-size', '600x400', 'xc:rgb(200,40,40)', '-size', '600x400', 'xc:rgb(40,170,60)', '+append', ')',
    '(', '-size', '600x400', 'xc:rgb(50,70,200)', '-size', '600x400', 'xc:rgb(128,128,128)', '+append', ')',
    '-append', '-quality', '95', join(work, 'patches.jpg'),
  ]);
  await openFolder(page, work);
  await settled(page);
  const disc = await sectionWith(page, 'color-bend', 'bend-disc');
  await disc.scrollIntoViewIfNeeded();
  const box = await disc.boundingBox();
  const at = (hue, sat) => [box.x + ((104 + Math.cos((hue * Math.PI) / 180) * sat * 94) / 208) * box.width, box.y + ((104 - Math.sin((hue * Math.PI) / 180) * sat * 94) / 208) * box.height];
  // The source on red, the target pulled toward yellow.
  await page.mouse.click(...at(0, 0.9));
  await page.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'bend')?.params?.src_sat > 0.8);
  const [sx, sy] = at(0, 0.9);
  const [tx, ty] = at(55, 0.9);
  await page.mouse.move(sx, sy);
  await page.mouse.down();
  for (let i = 1; i <= 8; i += 1) await page.mouse.move(sx + ((tx - sx) * i) / 8, sy + ((ty - sy) * i) / 8);
  await page.mouse.up();
  await settled(page);
  const drag = [];
  const peer = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    // Each drag starts where the target is now: it is found again every round.
    const [x, y] = await page.evaluate(() => {
      const r = document.querySelector('[data-testid="bend-target"]').getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    });
    drag.push(...(await page.evaluate(moves, [x, y, true, MOVES])));
    peer.push(...(await page.evaluate(moves, [x, y, false, MOVES])));
    await settled(page);
  }
  const loadAfter = loadavg();
  const p95 = quantile(drag, 0.95);
  const peer95 = quantile(peer, 0.95);
  console.log(`load average ${loadBefore[0].toFixed(2)} before, ${loadAfter[0].toFixed(2)} after (1 min); ${ROUNDS} rounds of ${MOVES} moves`);
  console.log(`   target drag move: median ${fmt(median(drag))} ms, p95 ${fmt(p95)} ms`);
  console.log(`   peer (no drag held): median ${fmt(median(peer))} ms, p95 ${fmt(peer95)} ms; drag p95 = ${fmt(p95 / peer95)} x peer`);
  const judged = Math.max(loadBefore[0], loadAfter[0]) < 4;
  console.log(`   drag move p95 under ${MOVE_BAR_MS} ms: ${judged ? verdict(p95 < MOVE_BAR_MS) : `not judged (load not below 4)`}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
