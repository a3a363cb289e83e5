// The menu bar of the real program's page in headless Chromium (not a timed test: it prints
// figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/menus.mjs [--rounds <n>]
//
// For each menu of the Develop workspace and the Node menu of the Graph workspace: the click on
// its title to the first painted frame with the menu open, then 20 presses of Arrow Down, each
// to its painted frame. Bars: no long task over 50 ms while the menus open and walk; the Node
// menu, which holds every node type of the catalogue, opens within 100 ms (at a load below 4:
// the machine's load average is printed beside the figures).
import { loadavg } from 'node:os';
import { launchBrowser, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const ROUNDS = Number(option('--rounds') ?? 5);
const WALK = 20;
const LONG_TASK_BAR_MS = 50;
const NODE_OPEN_BAR_MS = 100;
const DEVELOP_MENUS = ['file', 'edit', 'select', 'photo', 'layer', 'view', 'window', 'help'];

function observe() {
  window.__tervixTestHooks = true;
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (window.__watching) window.__long.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

/** Runs `act` in the page and answers the time to the second animation frame after it (the frame
 * that shows what it changed). */
async function timed(page, act) {
  return page.evaluate(async ({ kind, testid, key }) => {
    const start = performance.now();
    if (kind === 'click') document.querySelector(`[data-testid="${testid}"]`).click();
    else document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  }, act);
}

const click = (testid) => ({ kind: 'click', testid });
const arrowDown = { kind: 'key', key: 'ArrowDown' };
const escape = { kind: 'key', key: 'Escape' };

const program = await startProgram();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(observe);
  const page = await context.newPage();
  await page.goto(`${program.origin}/index.html`);
  await page.getByTestId('view-main').waitFor();
  await page.waitForFunction(() => window.__tervix !== undefined);
  const opens = new Map();
  const steps = [];
  await page.evaluate(() => (window.__watching = true));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [mode, ids] of [
      ['simple', DEVELOP_MENUS],
      ['advanced', ['node']],
    ]) {
      await page.evaluate((m) => window.__tervix.dispatch({ type: 'set_mode', mode: m }), mode);
      await page.getByTestId(`menu-title-${ids[0]}`).waitFor();
      for (const id of ids) {
        const ms = await timed(page, click(`menu-title-${id}`));
        await page.getByTestId(`menu-${id}`).waitFor();
        opens.set(id, [...(opens.get(id) ?? []), ms]);
        for (let i = 0; i < WALK; i += 1) steps.push(await timed(page, arrowDown));
        await timed(page, escape);
        await page.getByTestId(`menu-${id}`).waitFor({ state: 'detached' });
      }
    }
  }
  const long = await page.evaluate(() => window.__long);
  const load = loadavg()[0];
  console.log(`load average ${load.toFixed(2)} (1 min), ${ROUNDS} rounds`);
  for (const [id, ms] of opens) console.log(`open ${id.padEnd(7)} median ${fmt(median(ms))} ms, p95 ${fmt(quantile(ms, 0.95))} ms`);
  console.log(`arrow step: median ${fmt(median(steps))} ms, p95 ${fmt(quantile(steps, 0.95))} ms over ${steps.length} presses`);
  const longest = long.length === 0 ? 0 : Math.max(...long);
  console.log(`long tasks: ${long.length}, longest ${fmt(longest)} ms (bar ${LONG_TASK_BAR_MS} ms): ${verdict(longest <= LONG_TASK_BAR_MS)}`);
  const node = median(opens.get('node') ?? []);
  const nodeVerdict = load >= 4 ? `not judged (load ${load.toFixed(2)} is not below 4)` : verdict(node <= NODE_OPEN_BAR_MS);
  console.log(`Node menu opens in ${fmt(node)} ms median (bar ${NODE_OPEN_BAR_MS} ms): ${nodeVerdict}`);
  await context.close();
} finally {
  await browser.close();
  await program.stop();
}
