// End to end: the main window's start-up inside the shell runs once, even where React runs every
// effect twice (a development build under strict mode). The page (the slider harness, which
// mounts the real main window) is built in development mode and runs in place of the boot module
// of the program's own page, so its socket and commands are the program's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { until } from '../../tests/e2e/bounds.mjs';
import { buildPage, launchChromium, servePage, startBrowserProgram } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const program = process.env.TERVIX_BIN ?? join(repo, 'build/test/src/app/tervix');
const skip = existsSync(program) ? false : 'the tervix program is not built (set TERVIX_BIN or build the "tervix" target)';

let dist;
let home;
let browser;

before(async () => {
  if (skip) return;
  dist = await buildPage('slider-page', { base: '/bridge/', development: true });
  home = mkdtempSync(join(tmpdir(), 'tervix-startup-'));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (dist) rmSync(dirname(dist), { recursive: true, force: true });
  if (home) rmSync(home, { recursive: true, force: true });
});

test('under strict mode the start-up asks each of its questions once', { skip }, async () => {
  const address = await startBrowserProgram(program, home);
  const context = await browser.newContext();
  try {
    await servePage(context, dist, address.origin, { base: '/bridge/', swapBoot: true });
    await context.addInitScript(() => {
      window.__tervixTestHooks = true;
    });
    const page = await context.newPage();
    const asked = [];
    const answered = [];
    const ids = new Map();
    page.on('websocket', (ws) => {
      ws.on('framesent', ({ payload }) => {
        if (typeof payload !== 'string') return;
        const m = JSON.parse(payload);
        if (m.t === 'invoke') {
          asked.push(m.cmd);
          ids.set(m.id, m.cmd);
        }
      });
      ws.on('framereceived', ({ payload }) => {
        if (typeof payload !== 'string') return;
        const m = JSON.parse(payload);
        if (m.t === 'answer' && ids.has(m.id)) answered.push(ids.get(m.id));
      });
    });
    await page.goto(`${address.origin}/index.html#token=${address.token}`);
    await page.getByTestId('view-main').waitFor();
    await page.getByTestId('splash').waitFor({ state: 'detached' });
    // The start-up is over once each of its questions has its answer; a second run of it would
    // have asked alongside the first, from the effects run twice at mount.
    const STARTUP = ['debug_at_launch', 'catalog_upgrade_check', 'load_ui_settings', 'recipe_list', 'load_node_recipes', 'load_ui_session'];
    await until(() => STARTUP.every((c) => answered.includes(c)), () => `asked ${asked.join(', ')}; answered ${answered.join(', ')}`);
    const count = (cmd) => asked.filter((c) => c === cmd).length;
    for (const cmd of STARTUP) {
      assert.equal(count(cmd), 1, `${cmd} asked ${count(cmd)} times: ${asked.join(', ')}`);
    }
    // Development React: the page really runs effects twice (the hook exists once per window).
    assert.equal(await page.evaluate(() => typeof window.__tervix?.dispatch), 'function');
  } finally {
    await context.close();
    await address.stop();
  }
});
