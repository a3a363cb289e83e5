// End-to-end: the trash view against the real program in browser mode. Three photographs of a
// folder of five are moved to the trash from the photograph menu; the folder menu's "Trash…" lists
// them, two are ticked and put back together, and the third is put back alone from the Edit menu's
// view of the whole catalog's trash. After each Put Back the files are in their folder again, the
// catalog's rows are no longer trashed and the thumbnails are back. Screenshots are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { TEST_HANG_MS, launchBrowser, openMain, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'move_images_to_trash', 'trashed_images', 'restore_images_from_trash', 'folders_with_trash');
const FILES = [
  ['land_1.jpg', 'a.jpg'],
  ['land_3.jpg', 'b.jpg'],
  ['land_6.jpg', 'c.jpg'],
  ['land_8.jpg', 'd.jpg'],
  ['land_1.jpg', 'e.jpg'],
];

let browser;
let work;
let folder;
let home;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-trash-e2e-'));
  folder = path.join(work, 'shoot');
  home = path.join(work, 'home');
  mkdirSync(folder);
  mkdirSync(home);
  mkdirSync(SHOTS, { recursive: true });
  for (const [from, to] of FILES) copyFileSync(path.join(DATA, from), path.join(folder, to));
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `trash-${name}.png`), await page.screenshot());
const tile = (page, name) => page.locator(`[data-testid^="thumb-"][aria-label="${name}"]`);
const names = (page) => page.evaluate(() => window.__tervix.state().images.map((i) => i.name).sort());
const inTrash = () => (existsSync(path.join(folder, '.trash')) ? readdirSync(path.join(folder, '.trash')).filter((f) => f.endsWith('.jpg')).sort() : []);
/** name|trashed of every photograph of the catalog. */
const rows = () =>
  execFileSync('sqlite3', [path.join(home, 'data', 'com.zorvane.tervix', 'catalog.sqlite'), 'SELECT file_name || \'|\' || trashed FROM images ORDER BY file_name'])
    .toString()
    .trim()
    .split('\n');
const listed = (page) => page.$$eval('[data-testid="trash-row"]', (all) => all.map((r) => r.dataset.name).sort());

async function openFolder(page, dir) {
  await promptFolder(page, dir);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, dir);
}

describe('the trash view', () => {
  test('three photographs trashed, two put back together and the third alone', { skip: NEEDS, timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(
      browser,
      async ({ program, context }) => {
        const main = await openMain(context, program);
        await main.setViewportSize({ width: 1600, height: 1000 });
        await openFolder(main, folder);
        await main.waitForFunction(() => window.__tervix.state().images.length === 5, null);

        // Three moved to the trash from the photograph menu, after the confirmation.
        for (const [i, name] of ['a.jpg', 'c.jpg', 'e.jpg'].entries()) await tile(main, name).click({ modifiers: i === 0 ? [] : ['Control'], position: { x: 10, y: 10 } });
        await tile(main, 'e.jpg').click({ button: 'right', position: { x: 10, y: 10 } });
        await main.getByTestId('thumb-menu-trash').click();
        await main.getByTestId('confirm-dialog').waitFor();
        await main.getByTestId('confirm-ok').click();
        await main.waitForFunction(() => window.__tervix.state().images.length === 2, null);
        assert.deepEqual(inTrash(), ['a.jpg', 'c.jpg', 'e.jpg']);
        assert.deepEqual(rows(), ['a.jpg|1', 'b.jpg|0', 'c.jpg|1', 'd.jpg|0', 'e.jpg|1']);
        await main.waitForFunction((p) => window.__tervix.state().foldersWithTrash.includes(p), folder);

        // The folder's trash lists the three; two ticked go back together.
        await main.locator('[data-testid="tree-row"]').first().click({ button: 'right' });
        await main.getByTestId('folder-menu-trash-view').click();
        const view = main.getByTestId('trash-view');
        await view.waitFor();
        await main.waitForFunction(() => document.querySelectorAll('[data-testid="trash-row"]').length === 3, null);
        assert.deepEqual(await listed(main), ['a.jpg', 'c.jpg', 'e.jpg']);
        for (const name of ['a.jpg', 'e.jpg']) await view.locator(`[data-testid="trash-row"][data-name="${name}"] [data-testid="trash-tick"]`).check();
        assert.equal(await main.getByTestId('trash-put-back').textContent(), 'Put Back 2');
        await keep(main, 'folder');
        await main.getByTestId('trash-put-back').click();
        await main.waitForFunction(() => document.querySelectorAll('[data-testid="trash-row"]').length === 1, null);
        assert.deepEqual(await listed(main), ['c.jpg']);
        assert.ok(existsSync(path.join(folder, 'a.jpg')) && existsSync(path.join(folder, 'e.jpg')));
        assert.deepEqual(inTrash(), ['c.jpg']);
        assert.deepEqual(rows(), ['a.jpg|0', 'b.jpg|0', 'c.jpg|1', 'd.jpg|0', 'e.jpg|0']);
        await main.waitForFunction(() => window.__tervix.state().images.length === 4, null);
        assert.deepEqual(await names(main), ['a.jpg', 'b.jpg', 'd.jpg', 'e.jpg']);
        await tile(main, 'a.jpg').waitFor();
        await main.getByTestId('trash-close').click();
        await view.waitFor({ state: 'detached' });

        // The whole catalog's trash, from the Edit menu: the last one put back by its own button.
        await main.getByTestId('menu-title-edit').click();
        await main.getByTestId('menu-trash-view').click();
        await view.waitFor();
        await main.waitForFunction(() => document.querySelectorAll('[data-testid="trash-row"]').length === 1, null);
        assert.equal(await view.locator('[data-testid="trash-folder"]').getAttribute('data-path'), folder);
        await keep(main, 'catalog');
        await view.locator('[data-testid="trash-row"][data-name="c.jpg"] [data-testid="trash-row-put-back"]').click();
        await main.getByTestId('trash-empty').waitFor();
        assert.ok(existsSync(path.join(folder, 'c.jpg')));
        assert.deepEqual(inTrash(), []);
        assert.deepEqual(rows(), ['a.jpg|0', 'b.jpg|0', 'c.jpg|0', 'd.jpg|0', 'e.jpg|0']);
        await main.waitForFunction(() => window.__tervix.state().images.length === 5, null);
        await main.keyboard.press('Escape');
        await view.waitFor({ state: 'detached' });
      },
      { home },
    );
  });
});
