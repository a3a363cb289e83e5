// End-to-end: linked photographs against the real program in browser mode. Two copies of the
// 600 x 450 landscape JPEG of tests/data/ui are linked through the store; Exposure +0.5 on the
// open one reaches the other's saved graph (read back with tools/tervix-ipc's load_ui_graph) and
// its thumbnail is rendered again.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { TEST_HANG_MS, ipcPath, launchBrowser, openMain, savedGraph, until, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data/ui');
const IPC = ipcPath();
const NEEDS = waitsFor('open_folder', 'load_ui_graph', 'save_ui_graph', 'render_thumbnail') || (existsSync(IPC) ? false : `needs ${IPC}`);

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-links-e2e-'));
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const exposureOf = (graph) => graph?.nodes?.find((n) => n.id === 'exposure')?.params?.exposure;

describe('linked photographs', { skip: NEEDS, timeout: TEST_HANG_MS }, () => {
  test('Exposure +0.5 on one linked copy lands in the other\'s saved graph and thumbnail', async () => {
    const dir = path.join(work, 'pair');
    mkdirSync(dir);
    copyFileSync(path.join(DATA, 'land_1.jpg'), path.join(dir, 'land_1.jpg'));
    copyFileSync(path.join(DATA, 'land_1.jpg'), path.join(dir, 'land_1_copy.jpg'));
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      const pageLines = [];
      main.on('console', (m) => pageLines.push(`${m.type()}: ${m.text().slice(0, 300)}`));
      await promptFolder(main, dir);
      await main.waitForFunction(() => window.__tervix.state().images.length === 2 && window.__tervix.state().activeImage !== '');
      const [open, other] = await main.evaluate(() => {
        const s = window.__tervix.state();
        return [s.activeImage, s.images.find((i) => i.id !== s.activeImage).id];
      });
      await main.waitForFunction((id) => typeof window.__tervix.state().images.find((i) => i.id === id)?.src === 'string', other);
      const thumbBefore = await main.evaluate((id) => window.__tervix.state().images.find((i) => i.id === id).src, other);
      await main.waitForFunction(() => window.__tervix.state().graphLoading === null);
      await main.evaluate((ids) => window.__tervix.dispatch({ type: 'set_link_group', ids, group: 'link_e2e' }), [open, other]);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 }));
      // The other copy's graph is read, the edit replayed on it and saved. The page's state and
      // its last log lines say where a stalled propagation stopped.
      const linkState = () =>
        main.evaluate((id) => {
          const s = window.__tervix.state();
          return { dirty: s.linkDirty.includes(id), pending: s.linkPending[id]?.length ?? 0, stashed: Boolean(s.graphs[id]), preRead: s.graphs[id]?.preRead === true, active: s.activeImage === id };
        }, other);
      let seen = null;
      await until(
        async () => {
          seen = await linkState();
          return !seen.dirty && seen.pending === 0 && seen.stashed;
        },
        () => `the other copy's link state is ${JSON.stringify(seen)}; last page lines: ${pageLines.slice(-8).join(' | ')}`,
        { everyMs: 100 },
      );
      let saved = null;
      await until(() => exposureOf((saved = savedGraph(program, other))) === 0.5, () => `the other copy's saved Exposure is ${exposureOf(saved)}`, { everyMs: 250 });
      await main.waitForFunction(([id, was]) => window.__tervix.state().images.find((i) => i.id === id).src !== was, [other, thumbBefore]);
    });
  });
});
