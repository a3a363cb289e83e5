// End-to-end: the library's flows against the real program in browser mode, on a folder of the
// four landscape JPEGs of tests/data/ui and 20 flat-colour JPEGs of growing sizes made at test
// time: a collection made, filled from the photograph menu, deleted through the confirmation
// and brought back with Undo; tags and the Tag filter; the star, flag and name filters; the
// table sorted by Pixels; a photograph moved to the trash; a moved file marked missing and
// relinked; and the Export panel's names and STOP. Screenshots are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { TEST_HANG_MS, ipcPath, launchBrowser, openMain, savedGraph, until, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'create_collection', 'add_to_collection', 'delete_collection', 'restore_collection', 'set_image_keywords', 'keyword_images', 'folder_metadata', 'move_images_to_trash', 'relink_image', 'pick_relink_target');
const EXPORT_NEEDS = waitsFor('open_folder', 'export_to', 'pick_export_folder');
const BAKE_NEEDS = waitsFor('open_folder', 'bake_composite');
const CATALOG_NEEDS = waitsFor('open_folder', 'catalog_info', 'backup_catalog', 'pick_catalog_destination', 'folder_subtree_counts', 'flush_folder');
const STACK_NEEDS = waitsFor('open_folder', 'create_stack');
const SIDE_NEEDS = waitsFor('open_folder', 'load_ui_graph', 'save_ui_graph', 'set_image_link_group') || (existsSync(ipcPath()) ? false : `needs ${ipcPath()}`);
const LANDS = ['land_1.jpg', 'land_3.jpg', 'land_6.jpg', 'land_8.jpg'];
const FLATS = Array.from({ length: 20 }, (_, i) => `flat_${String(i + 1).padStart(2, '0')}.jpg`);

let browser;
let work;
let folder;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-library-e2e-'));
  folder = path.join(work, 'shoot');
  mkdirSync(folder);
  mkdirSync(SHOTS, { recursive: true });
  for (const name of LANDS) copyFileSync(path.join(DATA, name), path.join(folder, name));
  FLATS.forEach((name, i) => {
    const colour = `rgb(${(i * 37) % 256},${(i * 91) % 256},${(i * 53) % 256})`;
    execFileSync('convert', ['-size', `${80 + i * 8}x${60 + i * 6}`, `xc:${colour}`, '-quality', '90', path.join(folder, name)]);
  });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `library-${name}.png`), await page.screenshot());
const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);
const idOf = (page, name) => page.evaluate((n) => window.__tervix.state().images.find((i) => i.name === n)?.id, name);
const tile = (page, name) => page.locator(`[data-testid^="thumb-"][aria-label="${name}"]`);
const count = (page) => page.getByTestId('ribbon-count').textContent();
const exposureOf = (graph) => graph?.nodes?.find((n) => n.id === 'exposure')?.params?.exposure;
/** Waits until the saved graph of a photograph has the exposure wanted; answers the last one read. */
async function savedExposure(page, program, id, want) {
  let saved = null;
  await until(() => exposureOf((saved = savedGraph(program, id))) === want, () => `the saved Exposure of ${id} is ${exposureOf(saved)}, not ${want}`, { everyMs: 250 });
  return exposureOf(saved);
}
/** Waits until the photographs share one link group. */
const sameLink = (page, ids) =>
  page.waitForFunction((all) => {
    const groups = all.map((id) => window.__tervix.state().images.find((i) => i.id === id)?.linkGroup);
    return typeof groups[0] === 'string' && groups.every((g) => g === groups[0]);
  }, ids);
const pixels = (file) => {
  const [w, h] = execFileSync('vipsheader', ['-a', file]).toString().match(/width: (\d+)[\s\S]*height: (\d+)/).slice(1).map(Number);
  return w * h;
};

function answerPrompt(page, answer) {
  return new Promise((resolve) => {
    page.once('dialog', async (d) => {
      await d.accept(answer);
      resolve(d.message());
    });
  });
}

async function openFolder(page, dir) {
  await promptFolder(page, dir);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, dir);
}

/** Selects the photographs by name: the first plainly, the rest with Ctrl. */
async function select(page, names) {
  for (const [i, name] of names.entries()) await tile(page, name).click({ modifiers: i === 0 ? [] : ['Control'], position: { x: 10, y: 10 } });
}

async function menuOn(page, name) {
  await tile(page, name).click({ button: 'right', position: { x: 10, y: 10 } });
  await page.getByTestId('thumb-menu').waitFor();
}

describe('the library on a folder of real files', () => {
  test('collections, tags, filters, the table, trash and relink', { skip: NEEDS, timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolder(main, folder);
      await main.waitForFunction(() => window.__tervix.state().images.length === 24);

      // A collection made with "+", three photographs added from the photograph menu.
      await main.getByTestId('collection-new').click();
      await main.getByTestId('collection-name').fill('Keep');
      await main.getByTestId('collection-name').press('Enter');
      const row = main.locator('[data-testid="collection-row"][data-name="Keep"]');
      await row.waitFor();
      const three = ['flat_01.jpg', 'flat_02.jpg', 'land_1.jpg'];
      await select(main, three);
      await menuOn(main, 'land_1.jpg');
      await main.getByTestId('thumb-menu-collection-add').hover();
      await main.locator('[data-testid^="thumb-menu-collection-add-"]').first().click();
      await main.waitForFunction(() => window.__tervix.state().collections.some((c) => c.name === 'Keep' && c.count === 3));
      await row.getByTestId('collection-open').click();
      await main.waitForFunction(() => window.__tervix.state().images.length === 3);
      assert.equal(await main.locator('[data-testid^="thumb-"][aria-label]').count(), 3);
      await keep(main, 'collection-open');

      // Deleted through the confirmation, then brought back by Undo with the same three.
      await row.getByTestId('collection-delete').click();
      await main.getByTestId('confirm-dialog').waitFor();
      assert.match(await main.getByTestId('confirm-body').textContent(), /"Keep" will be deleted\. The 3 photographs in it stay/);
      await keep(main, 'collection-confirm');
      await main.getByTestId('confirm-ok').click();
      await main.waitForFunction(() => window.__tervix.state().collections.length === 0);
      await main.waitForFunction(() => window.__tervix.state().images.length === 24);
      await main.locator('body').press('Control+z');
      await main.waitForFunction(() => window.__tervix.state().collections.some((c) => c.name === 'Keep' && c.count === 3));
      await main.waitForFunction(() => window.__tervix.state().images.length === 3);
      const back = (await state(main, 'images')).map((i) => i.name).sort();
      assert.deepEqual(back, [...three].sort());
      await keep(main, 'collection-undone');

      // Back to the folder; two photographs tagged "bride"; the Tag filter shows them.
      await main.locator('[data-testid="tree-row"]').first().click();
      await main.waitForFunction(() => window.__tervix.state().images.length === 24);
      await select(main, ['land_3.jpg', 'land_6.jpg']);
      await menuOn(main, 'land_6.jpg');
      await main.getByTestId('thumb-menu-tags').hover();
      const field = main.getByTestId('thumb-menu-tag-field').locator('input');
      await field.fill('bride');
      await field.press('Enter');
      await main.getByTestId('filter-open').click();
      // A tag change drops a typed tag filter, so when the tagging finishes after the filter was
      // typed (a slow machine), the filter is gone or holds what was tagged so far: it is typed
      // again until it holds the two.
      await until(
        async () => {
          const filter = await main.evaluate(() => window.__tervix.state().tagFilter);
          if (filter?.ids?.length === 2) return true;
          if (filter === null || (Array.isArray(filter.ids) && filter.ids.length !== 2)) {
            if (!(await main.getByTestId('filter-tag').isVisible())) await main.getByTestId('filter-open').click();
            await main.getByTestId('filter-tag').fill('bride');
            await main.getByTestId('filter-tag').press('Enter');
          }
          return false;
        },
        'the Tag filter holds the two photographs tagged "bride"',
        { everyMs: 250 },
      );
      assert.equal(await count(main), '2/24');
      assert.equal(await main.getByTestId('filter-tag-note').textContent(), '2 tagged "bride"');
      await keep(main, 'tag-filter');
      await main.getByTestId('filter-clear').click();
      assert.equal(await count(main), '24/24');

      // Stars 3+, picks only and "land_*".
      for (const [name, stars] of [['flat_03.jpg', 3], ['flat_04.jpg', 4], ['flat_05.jpg', 2], ['land_8.jpg', 5]]) {
        const id = await idOf(main, name);
        await main.getByTestId(`thumb-${id}-star-${stars}`).click();
      }
      for (const name of ['flat_03.jpg', 'flat_06.jpg']) await main.getByTestId(`thumb-${await idOf(main, name)}-pick`).click();
      await main.getByTestId('filter-star-3').click();
      assert.equal(await count(main), '3/24');
      await main.getByTestId('filter-flag').click();
      assert.equal(await main.getByTestId('filter-flag').textContent(), 'Picks only');
      assert.equal(await count(main), '1/24');
      await main.getByTestId('filter-clear').click();
      await main.getByTestId('filter-name').fill('land_*');
      assert.equal(await count(main), '4/24');
      await keep(main, 'name-filter');
      await main.getByTestId('filter-clear').click();
      await main.getByTestId('filter-close').click();
      // The third star of a 3-star photograph clears it.
      const three3 = await idOf(main, 'flat_03.jpg');
      await main.getByTestId(`thumb-${three3}-star-3`).click();
      assert.equal((await state(main, 'images')).find((i) => i.id === three3).stars, 0);

      // The table sorted by Pixels.
      await main.getByTestId('ribbon-expand').click();
      await main.getByTestId('catalog-table-mode').click();
      await main.getByTestId('table-head-pixels').click();
      await main.waitForFunction(() => document.querySelectorAll('[data-col="pixels"]').length > 0 && [...document.querySelectorAll('[data-col="pixels"]')].every((c) => c.textContent !== ''));
      const order = await main.$$eval('[data-testid^="table-row-"]', (rows) => rows.sort((a, b) => Number(a.dataset.row) - Number(b.dataset.row)).map((r) => r.querySelector('[data-col="name"]').textContent));
      const expected = [...LANDS, ...FLATS].map((n) => [n, pixels(path.join(folder, n))]).sort((a, b) => a[1] - b[1] || (a[0] < b[0] ? -1 : 1)).map(([n]) => n);
      assert.deepEqual(order, expected);
      assert.match(await main.getByTestId('table-head-pixels').textContent(), /Pixels ↑/);
      await keep(main, 'table-pixels');
      await main.getByTestId('back-to-photo').click();

      // A photograph moved to the trash is in ".trash" beside it and its tile is gone.
      await select(main, ['flat_20.jpg']);
      await menuOn(main, 'flat_20.jpg');
      await main.getByTestId('thumb-menu-trash').click();
      await main.getByTestId('confirm-dialog').waitFor();
      await main.getByTestId('confirm-ok').click();
      await main.waitForFunction(() => !window.__tervix.state().images.some((i) => i.name === 'flat_20.jpg'));
      assert.equal(existsSync(path.join(folder, 'flat_20.jpg')), false);
      const trashed = readdirSync(path.join(folder, '.trash'), { recursive: true }).map(String);
      assert.ok(trashed.some((f) => f.endsWith('flat_20.jpg')), `flat_20.jpg in .trash: ${trashed.join(', ')}`);
      assert.equal(await tile(main, 'flat_20.jpg').count(), 0);

      // A file moved away shows the missing mark once the folder is read again; Relink… clears it.
      const away = path.join(work, 'away');
      mkdirSync(away);
      renameSync(path.join(folder, 'flat_19.jpg'), path.join(away, 'flat_19.jpg'));
      await main.locator('[data-testid="tree-row"]').first().click({ button: 'right' });
      await main.getByTestId('folder-menu-refresh').click();
      await main.waitForFunction(() => window.__tervix.state().images.find((i) => i.name === 'flat_19.jpg')?.missing === true);
      await tile(main, 'flat_19.jpg').locator('.mark.missing').waitFor();
      await keep(main, 'missing');
      await select(main, ['flat_19.jpg']);
      await menuOn(main, 'flat_19.jpg');
      const relinkAsked = answerPrompt(main, path.join(away, 'flat_19.jpg'));
      await main.getByTestId('thumb-menu-relink').click();
      await relinkAsked;
      // The photograph now lives where its file is: no missing mark is left here, and the other
      // folder lists it present.
      await main.waitForFunction(() => !window.__tervix.state().images.some((i) => i.missing));
      assert.equal(await main.locator('.tile .mark.missing').count(), 0);
      await openFolder(main, away);
      await main.waitForFunction(() => window.__tervix.state().images.some((i) => i.name === 'flat_19.jpg' && !i.missing));
      await keep(main, 'relinked');
    });
  });

  test('the Export panel: names repeated across folders, and STOP', { skip: EXPORT_NEEDS, timeout: TEST_HANG_MS }, async () => {
    const root = path.join(work, 'three');
    const out = path.join(work, 'out');
    mkdirSync(out);
    const sizes = [[120, 90], [200, 100], [64, 64]];
    sizes.forEach(([w, h], i) => {
      mkdirSync(path.join(root, `f${i}`), { recursive: true });
      execFileSync('convert', ['-size', `${w}x${h}`, 'xc:gray', path.join(root, `f${i}`, 'a.jpg')]);
    });
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      for (let i = 0; i < 3; i += 1) {
        await openFolder(main, path.join(root, `f${i}`));
        await main.waitForFunction(() => window.__tervix.state().images.length === 1);
        await menuOn(main, 'a.jpg');
        await main.getByTestId('thumb-menu-export-queue').click();
      }
      await main.getByTestId('export-panel').waitFor();
      await main.getByTestId('export-collision').waitFor();
      assert.match(await main.getByTestId('export-count').textContent(), /^3 images · queued in Batch 1$/);
      const asked = answerPrompt(main, out);
      await main.getByTestId('export-run').click();
      await asked;
      await main.getByTestId('export-report').waitFor();
      assert.equal(await main.getByTestId('export-report').textContent(), `Exported 3 images to ${out}`);
      const dims = ['a.jpg', 'a-2.jpg', 'a-3.jpg'].map((f) => execFileSync('vipsheader', ['-f', 'width', path.join(out, f)]).toString().trim() + 'x' + execFileSync('vipsheader', ['-f', 'height', path.join(out, f)]).toString().trim());
      assert.deepEqual(dims, sizes.map(([w, h]) => `${w}x${h}`));
      await keep(main, 'export-names');

      // STOP while the first of 20 is written.
      await main.getByTestId('export-tab-remove').click();
      const twenty = path.join(work, 'twenty');
      mkdirSync(twenty);
      execFileSync('convert', ['-size', '1600x1200', ...Array.from({ length: 20 }, (_, i) => `xc:rgb(${i * 12},90,140)`), '+adjoin', path.join(twenty, 's_%d.jpg')]);
      await openFolder(main, twenty);
      await main.waitForFunction(() => window.__tervix.state().images.length === 20);
      await main.evaluate(() => {
        const ids = window.__tervix.state().images.map((i) => i.id);
        window.__tervix.dispatch({ type: 'export_queue_add', ids });
        window.__tervix.dispatch({ type: 'export_group_folder', folder: null });
      });
      const stopOut = path.join(work, 'stop');
      mkdirSync(stopOut);
      const asked2 = answerPrompt(main, stopOut);
      await main.getByTestId('export-run').click();
      await asked2;
      await main.getByTestId('export-stop').click();
      await main.getByTestId('export-report').waitFor();
      const report = await main.getByTestId('export-report').textContent();
      const n = readdirSync(stopOut).length;
      assert.ok(n < 20, `the run stopped early (${n} written)`);
      assert.equal(report, `Export canceled: exported ${n} image${n === 1 ? '' : 's'} of 20 to ${stopOut}`);
      await keep(main, 'export-stop');
    });
  });

  test('"Bake to Image…" as JPEG adds a tile beside the original', { skip: BAKE_NEEDS, timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolder(main, folder);
      await main.waitForFunction(() => window.__tervix.state().images.length > 0);
      const before = (await state(main, 'images')).length;
      await select(main, ['land_1.jpg']);
      await menuOn(main, 'land_1.jpg');
      await main.getByTestId('thumb-menu-bake').click();
      await main.getByTestId('bake-dialog').waitFor();
      await main.getByTestId('bake-format-jpg').click();
      await main.getByTestId('bake-run').click();
      await main.waitForFunction((n) => window.__tervix.state().images.length === n + 1, before);
      const names = (await state(main, 'images')).map((i) => i.name);
      // The bake's name ("land_1_2.jpg") sorts right beside the original's, on either side.
      const at = names.indexOf('land_1.jpg');
      const beside = [names[at - 1], names[at + 1]].filter((n) => n !== undefined && n !== 'land_1.jpg');
      assert.ok(beside.some((n) => /^land_1_2\.jpg$/i.test(n)), `beside the original: ${names.join(', ')}`);
      await keep(main, 'baked');
    });
  });

  test('three frames merged to a long exposure add a stack tile and its merge card', { skip: STACK_NEEDS, timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolder(main, folder);
      await main.waitForFunction(() => window.__tervix.state().images.length > 0);
      await select(main, ['flat_01.jpg', 'flat_02.jpg', 'flat_03.jpg']);
      await menuOn(main, 'flat_03.jpg');
      // Three small frames merge in a moment, so the card may come and go between two looks:
      // every title it shows is noted as the page draws it.
      await main.evaluate(() => {
        window.__mergeTitles = [];
        window.__mergeDetails = [];
        new MutationObserver(() => {
          const title = document.querySelector('[data-testid="stack-merge-title"]');
          if (title && window.__mergeTitles.at(-1) !== title.textContent) window.__mergeTitles.push(title.textContent);
          const detail = document.querySelector('[data-testid="stack-merge-detail"]');
          if (detail && window.__mergeDetails.at(-1) !== detail.textContent) window.__mergeDetails.push(detail.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await main.getByTestId('thumb-menu-stacking').hover();
      await main.getByTestId('thumb-menu-stack-mean').click();
      await main.waitForFunction(() => window.__tervix.state().images.some((i) => /\.(stack|tervixstack)$/i.test(i.name)));
      await main.waitForFunction(() => window.__mergeTitles.length > 0);
      assert.ok((await main.evaluate(() => window.__mergeTitles)).includes('Merging 3 frames · mean'));
      // The card follows the merge's own reports: before the first frame, then frame by frame.
      const details = await main.evaluate(() => window.__mergeDetails);
      assert.ok(details.length > 0 && details.every((d) => /^(Reading the first frame|Frame [1-3] of 3)( · |$)/.test(d)), `merge card details: ${details.join(' | ')}`);
      await keep(main, 'stack-merge');
    });
  });

  test('Edit Together from the photograph menu: three panes, each from its own saved edit, saved as the first is edited', { skip: SIDE_NEEDS, timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolder(main, folder);
      await main.waitForFunction(() => window.__tervix.state().images.length > 0 && window.__tervix.state().graphLoading === null);
      // flat_11 gets an edit of its own on disk; after a reload of the page the store has never
      // read it when the side-by-side edit opens.
      const [first, second, third] = await Promise.all(['flat_10.jpg', 'flat_11.jpg', 'flat_12.jpg'].map((n) => idOf(main, n)));
      await select(main, ['flat_11.jpg']);
      await main.waitForFunction(() => window.__tervix.state().graphLoading === null);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 0.8 }));
      await select(main, ['flat_12.jpg']);
      assert.equal(await savedExposure(main, program, second, 0.8), 0.8);
      await main.reload();
      await main.getByTestId('view-main').waitFor();
      await main.getByTestId('splash').waitFor({ state: 'detached' });
      await main.waitForFunction((id) => window.__tervix.state().images.some((i) => i.id === id) && window.__tervix.state().graphLoading === null, second);
      assert.equal(await main.evaluate((id) => window.__tervix.state().graphs[id], second), undefined);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_mode', mode: 'advanced' }));

      await select(main, ['flat_10.jpg', 'flat_11.jpg', 'flat_12.jpg']);
      await menuOn(main, 'flat_12.jpg');
      await main.getByTestId('thumb-menu-edit-together').click();
      await main.getByTestId('quad-edit').waitFor();
      const s = await main.evaluate(() => {
        const st = window.__tervix.state();
        return { mode: st.mode, active: st.activeImage, quad: st.quadEdit, graphs: Object.fromEntries(Object.entries(st.quadGraphs).map(([id, g]) => [id, g.nodes.find((n) => n.id === 'exposure')?.params?.exposure])) };
      });
      assert.equal(s.mode, 'simple');
      assert.equal(s.active, first);
      assert.deepEqual(s.quad, { ids: [first, second, third], driver: first, pinned: [] });
      assert.equal(s.graphs[second], 0.8);
      assert.equal(await main.locator('[data-testid^="quad-pane-"]').count(), 3);
      // An edit of the first lands on the others and is saved to each.
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 }));
      assert.equal(await savedExposure(main, program, second, 1.3), 1.3);
      assert.equal(await savedExposure(main, program, third, 0.5), 0.5);
      await main.waitForFunction((ids) => ids.every((id) => document.querySelector(`[data-testid="quad-pane-${id}"]`)?.dataset.frame === 'pane'), [second, third]);
      await keep(main, 'edit-together');
    });
  });

  test('Link Selected from the photograph menu links two photographs and marks them; Unlink takes one out', { skip: SIDE_NEEDS, timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolder(main, folder);
      await main.waitForFunction(() => window.__tervix.state().images.length > 0);
      const [a, b, c] = await Promise.all(['flat_13.jpg', 'flat_14.jpg', 'flat_15.jpg'].map((n) => idOf(main, n)));
      await select(main, ['flat_13.jpg', 'flat_14.jpg']);
      await menuOn(main, 'flat_14.jpg');
      assert.match(await main.getByTestId('thumb-menu-link').getAttribute('data-hint') ?? '', /Links the selected photographs/);
      await main.getByTestId('thumb-menu-link').click();
      await sameLink(main, [a, b]);
      // flat_14 is open: both carry the mark of the open photograph's link, flat_15 none.
      await main.getByTestId(`thumb-${b}-link`).waitFor();
      assert.deepEqual(await Promise.all([a, b].map((id) => main.getByTestId(`thumb-${id}-link`).getAttribute('data-link'))), ['shared', 'shared']);
      assert.equal(await main.getByTestId(`thumb-${c}-link`).count(), 0);
      await keep(main, 'linked');

      // The link is in the catalog: forgotten by the page alone, the folder read again carries it.
      await main.evaluate((ids) => window.__tervix.dispatch({ type: 'set_link_group', ids, group: null }), [a, b]);
      await openFolder(main, folder);
      await sameLink(main, [a, b]);

      await select(main, ['flat_14.jpg']);
      await menuOn(main, 'flat_14.jpg');
      await main.getByTestId('thumb-menu-unlink').click();
      await main.waitForFunction((y) => window.__tervix.state().images.find((i) => i.id === y)?.linkGroup === null, b);
      await main.getByTestId(`thumb-${b}-link`).waitFor({ state: 'detached' });
    });
  });

  test('a catalog backup from Catalogs and recovery, and a flush that asks twice', { skip: CATALOG_NEEDS, timeout: TEST_HANG_MS }, async () => {
    const small = path.join(work, 'small');
    mkdirSync(small);
    for (const name of LANDS.slice(0, 2)) copyFileSync(path.join(DATA, name), path.join(small, name));
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolder(main, small);
      await main.waitForFunction(() => window.__tervix.state().images.length === 2);

      await main.evaluate(() => window.__tervix.dispatch({ type: 'open_catalogs' }));
      await main.getByTestId('catalog-dialog').waitFor();
      await main.waitForFunction(() => /\.sqlite$/.test(document.querySelector('[data-testid="catalog-path"]')?.textContent ?? ''));
      assert.match(await main.getByTestId('catalog-stats').textContent(), /^2 photographs · 1 folders · 0 hidden · /);
      await main.getByTestId('catalog-tab-backup').click();
      const backup = path.join(work, 'copy.sqlite');
      const asked = answerPrompt(main, backup);
      await main.getByTestId('catalog-backup').click();
      await asked;
      await main.getByTestId('catalog-note').waitFor();
      assert.match(await main.getByTestId('catalog-note').textContent(), new RegExp(`^Backed up 2 photographs to ${backup.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\(`));
      assert.ok(existsSync(backup), 'the backup file is there');
      await keep(main, 'catalog-backup');
      await main.getByTestId('catalog-close').click();

      // Flushing takes two confirmations; the second button names the photograph count.
      await main.locator('[data-testid="tree-row"]').first().click({ button: 'right' });
      await main.getByTestId('folder-menu-flush').click();
      await main.getByTestId('confirm-dialog').waitFor();
      assert.equal(await main.getByTestId('confirm-ok').textContent(), 'Flush folder…');
      await main.getByTestId('confirm-ok').click();
      await main.waitForFunction(() => document.querySelector('[data-testid="confirm-dialog"]')?.dataset.step === '2');
      assert.equal(await main.getByTestId('confirm-ok').textContent(), 'Flush 2 photographs');
      await keep(main, 'flush-second');
      await main.getByTestId('confirm-ok').click();
      await main.getByTestId('confirm-dialog').waitFor({ state: 'detached' });
      await main.waitForFunction(() => !window.__tervix.state().folders.some((f) => f.count > 0));
      assert.ok(existsSync(path.join(small, 'land_1.jpg')), 'the files stay where they are');
    });
  });

  // The crop ratio is armed by the Photo menu; the crop tool fits the crop to it at once.
  test('another program\'s database as the catalog opens Catalogs and recovery with the reason, and writes nothing into it', { skip: CATALOG_NEEDS, timeout: TEST_HANG_MS }, async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'tervix-foreign-catalog-'));
    const data = path.join(home, 'data', 'com.zorvane.tervix');
    mkdirSync(data, { recursive: true });
    const file = path.join(data, 'catalog.sqlite');
    execFileSync('sqlite3', [file, "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT); INSERT INTO moz_places (url) VALUES ('https://example.org/');"]);
    const bytes = readFileSync(file);
    try {
      await withHookedProgram(
        browser,
        async ({ program, context }) => {
          const main = await openMain(context, program);
          await main.getByTestId('catalog-dialog').waitFor();
          assert.match(await main.getByTestId('catalog-reason').textContent(), /is not a Tervix catalog, so Tervix did not open it and wrote nothing into it/);
        },
        { home },
      );
      assert.ok(readFileSync(file).equals(bytes), 'the file is as it was');
      assert.deepEqual(readdirSync(data).filter((n) => n.startsWith('catalog.sqlite')), ['catalog.sqlite']);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test('a catalog cut short at start lists its backups and recovery bundles, newest first, and one restores from its row', { skip: CATALOG_NEEDS || waitsFor('recovery_copies', 'restore_catalog'), timeout: TEST_HANG_MS }, async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'tervix-cut-catalog-'));
    const data = path.join(home, 'data', 'com.zorvane.tervix');
    const file = path.join(data, 'catalog.sqlite');
    const photos = path.join(home, 'photos');
    mkdirSync(photos);
    for (const name of LANDS.slice(0, 2)) copyFileSync(path.join(DATA, name), path.join(photos, name));
    try {
      // A catalog of two photographs, with a copy taken before an update and an older one a
      // restore set aside beside it; then the file loses its second half.
      await withHookedProgram(browser, async ({ program, context }) => {
        const main = await openMain(context, program);
        await openFolder(main, photos);
      }, { home });
      // The program was stopped with a kill: fold its write-ahead log in, as a quit does.
      execFileSync('sqlite3', [file, 'PRAGMA wal_checkpoint(TRUNCATE);']);
      const before = path.join(data, 'catalog.sqlite.before-26.7.0.sqlite');
      const aside = path.join(data, 'catalog.sqlite.replaced-1767225600');
      copyFileSync(file, before);
      copyFileSync(file, aside);
      const now = Date.now() / 1000;
      utimesSync(aside, now - 7200, now - 7200);
      utimesSync(before, now - 3600, now - 3600);
      truncateSync(file, Math.floor(statSync(file).size / 2));
      await withHookedProgram(browser, async ({ program, context }) => {
        const main = await openMain(context, program);
        await main.getByTestId('catalog-dialog').waitFor();
        assert.match(await main.getByTestId('catalog-reason').textContent(), /is cut short/);
        await main.getByTestId('catalog-copies').waitFor();
        assert.match(await main.getByTestId('catalog-copy-0').textContent(), /^catalog\.sqlite\.before-26\.7\.0\.sqliteBackup · .* · /);
        assert.match(await main.getByTestId('catalog-copy-1').textContent(), /^catalog\.sqlite\.replaced-1767225600Backup · /);
        await main.getByTestId('catalog-copy-restore-0').click();
        await main.getByTestId('catalog-note').waitFor({ timeout: TEST_HANG_MS });
        assert.match(await main.getByTestId('catalog-note').textContent(), /^Restored 1 folders and 2 photographs from the copy\. The previous catalog was renamed catalog\.sqlite\.replaced-\d+ beside it\. Opened /);
        // The catalog opens again: no reason, no list of copies.
        assert.equal(await main.getByTestId('catalog-reason').count(), 0);
        assert.equal(await main.getByTestId('catalog-copies').count(), 0);
      }, { home });
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test('a photograph cropped to 1:1 exports square', { skip: EXPORT_NEEDS, timeout: TEST_HANG_MS }, async () => {
    const one = path.join(work, 'one');
    mkdirSync(one);
    copyFileSync(path.join(DATA, 'land_1.jpg'), path.join(one, 'land_1.jpg'));
    const out = path.join(work, 'square');
    mkdirSync(out);
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolder(main, one);
      await main.waitForFunction(() => window.__tervix.state().activeImage !== '');
      await main.getByTestId('menu-title-photo').click();
      await main.getByTestId('menu-photo-crop').hover();
      await main.getByTestId('menu-crop-ratio').hover();
      await main.getByTestId('menu-crop-1x1').click();
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'none' }));
      await main.getByTestId('export-bar').click();
      const asked = answerPrompt(main, out);
      await main.getByTestId('export-run').click();
      await asked;
      await main.getByTestId('export-report').waitFor();
      const file = path.join(out, 'land_1.jpg');
      const size = ['width', 'height'].map((f) => Number(execFileSync('vipsheader', ['-f', f, file]).toString().trim()));
      assert.deepEqual(size, [450, 450]);
      await keep(main, 'square');
    });
  });
});
