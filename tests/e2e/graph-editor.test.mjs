// End-to-end: the node graph editor, the Canvas workspace, the palette and recipes against the
// real program in browser mode, on land_1.jpg. Screenshots are kept in build/e2e-screenshots.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openMain, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const PHOTOS = path.join(root, 'tests/data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.join(root, 'build/e2e-screenshots');
const NEEDS = ['open_folder', 'load_thumbnail', 'list_folders', 'list_subfolders', 'render_preview', 'load_ui_graph', 'save_ui_graph', 'node_thumbs'];

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-graph-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

function photoFolder(name, files) {
  const folder = path.join(work, name);
  mkdirSync(folder, { recursive: true });
  for (const f of files) copyFileSync(path.join(PHOTOS, f), path.join(folder, f));
  return folder;
}

async function openFolderByKey(page, folder) {
  await promptFolder(page, folder);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, folder);
  await page.waitForFunction(() => window.__tervix.state().graphLoading === null && window.__tervix.state().nodes.length > 0);
}

const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);
const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);

/** The screen centre of an element. */
async function centre(locator) {
  const b = await locator.boundingBox();
  assert.ok(b, 'element on screen');
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

/** Fits the level's cards into the editor. */
async function frame(main) {
  const box = await main.getByTestId('graph-surface').boundingBox();
  await dispatch(main, { type: 'clear_selection' });
  await dispatch(main, { type: 'frame_graph', w: box.width, h: box.height });
}

async function graphWorkspace(context, program, files = ['land_1.jpg']) {
  const main = await openMain(context, program);
  await main.setViewportSize({ width: 1440, height: 900 });
  await openFolderByKey(main, photoFolder(`p${Date.now()}`, files));
  await dispatch(main, { type: 'set_mode', mode: 'advanced' });
  await main.getByTestId('graph-surface').waitFor();
  await dispatch(main, { type: 'toggle_browser' });
  await dispatch(main, { type: 'arrange_nodes' });
  await frame(main);
  return main;
}

describe('the graph editor on the real program', () => {
  test('the default graph shows its cards, wires and thumbnails; Levels added from the palette splices into a wire and changes the render', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program);
      const nodes = await state(main, 'nodes');
      const wires = await state(main, 'wires');
      assert.equal(await main.locator('[data-testid^="node-card-"]').count(), nodes.length);
      assert.equal(await main.locator('g[data-testid^="wire-"]').count(), wires.length);
      assert.equal(nodes.length, 5, `the default graph: ${nodes.map((n) => n.id)}`);
      assert.equal(wires.length, 4);
      await main.locator('[data-testid^="node-thumb-"]').first().waitFor();
      await main.screenshot({ path: path.join(SHOTS, 'graph-default.png') });

      // Shift+Space, "Lev", Enter: Levels at the pointer.
      const surface = main.getByTestId('graph-surface');
      const box = await surface.boundingBox();
      await main.mouse.move(box.x + box.width - 160, box.y + box.height - 90);
      await main.keyboard.press('Shift+Space');
      await main.getByTestId('node-palette').waitFor();
      await main.keyboard.type('Lev');
      await main.keyboard.press('Enter');
      await main.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.levels'));
      const levels = (await state(main, 'nodes')).find((n) => n.type === 'tervix.levels');
      const card = main.getByTestId(`node-card-${levels.id}`);
      await card.waitFor();
      // Park the new card below the chain, clear of its wires, and fit the view.
      await dispatch(main, { type: 'move_node', id: levels.id, x: 300, y: 260 });
      await frame(main);

      // Drop it on the Exposure -> Tone Profile wire.
      const target = (await state(main, 'wires')).find((w) => w.to === 'tone' || (w.from === 'exposure' && w.kind !== 'mask'));
      assert.ok(target, 'a picture wire out of Exposure');
      const wire = main.getByTestId(`wire-${target.from}-${target.to}-${target.toPort ?? 'in'}`);
      const from = await centre(card);
      const path0 = await centre(wire);
      const before = await main.evaluate(() => window.__tervix.state().renderVersion);
      await main.mouse.move(from.x, from.y);
      await main.mouse.down();
      await main.mouse.move((from.x + path0.x) / 2, (from.y + path0.y) / 2, { steps: 5 });
      await main.mouse.move(path0.x, path0.y, { steps: 5 });
      await main.locator('g[data-splice="1"]').waitFor({ state: 'attached' }).catch(async (e) => {
        await main.screenshot({ path: path.join(SHOTS, 'graph-splice-missed.png') });
        console.log(JSON.stringify(await main.evaluate(() => { const s = window.__tervix.state(); return { drag: document.querySelector('[data-testid="graph-surface"]').dataset.drag, lv: s.nodes.at(-1) }; })), JSON.stringify(from), JSON.stringify(path0));
        throw e;
      });
      await main.mouse.up();
      await main.waitForFunction((id) => window.__tervix.state().wires.some((w) => w.to === id), levels.id);
      assert.equal((await state(main, 'wires')).length, 5);
      await main.screenshot({ path: path.join(SHOTS, 'graph-spliced.png') });

      // Its black point changes the render.
      await dispatch(main, { type: 'set_param', id: levels.id, param: 'black', value: 0.2 });
      await main.waitForFunction((v) => window.__tervix.state().renderVersion > v, before);
    });
  });

  test('a wire from Tone Profile back to Exposure does not light that seat; Escape puts a dragged card back', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program);
      const nodes = await state(main, 'nodes');
      const wires = await state(main, 'wires');
      const exposure = nodes.find((n) => n.type === 'tervix.exposure');
      const downstream = wires.find((w) => w.from === exposure.id && w.kind !== 'mask');
      assert.ok(downstream, 'a card after Exposure');
      const out = await centre(main.getByTestId(`seat-${downstream.to}-out`));
      await main.mouse.move(out.x, out.y);
      await main.mouse.down();
      await main.mouse.move(out.x + 40, out.y + 40, { steps: 4 });
      await main.getByTestId('ghost-wire').waitFor();
      assert.equal(await main.getByTestId(`seat-${exposure.id}-in`).getAttribute('data-lit'), '0');
      await main.screenshot({ path: path.join(SHOTS, 'graph-loop-seat.png') });
      await main.mouse.up();

      const card = main.getByTestId(`node-card-${exposure.id}`);
      const c = await centre(card);
      await main.mouse.move(c.x, c.y);
      await main.mouse.down();
      await main.mouse.move(c.x + 120, c.y + 60, { steps: 6 });
      await main.keyboard.press('Escape');
      await main.mouse.up();
      const back = (await state(main, 'nodes')).find((n) => n.id === exposure.id);
      assert.deepEqual([back.x, back.y], [exposure.x, exposure.y]);
    });
  });

  test('Ctrl+G groups two cards, F2 renames, Save as Recipe lists it and it drops into another photograph', { skip: waitsFor(...NEEDS, 'recipe_list', 'recipe_save') }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program, ['land_1.jpg', 'land_3.jpg']);
      const nodes = await state(main, 'nodes');
      const picked = nodes.filter((n) => n.id !== 'src' && n.id !== 'output').slice(0, 2).map((n) => n.id);
      await main.getByTestId(`node-card-${picked[0]}`).click();
      await main.getByTestId(`node-card-${picked[1]}`).click({ modifiers: ['Shift'] });
      assert.deepEqual(await state(main, 'selection'), picked);
      await main.keyboard.press('Control+g');
      await main.getByTestId('group-dialog-name').fill('Pair');
      await main.getByTestId('group-dialog-save').click();
      await main.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.group'));
      const group = (await state(main, 'nodes')).find((n) => n.type === 'tervix.group');
      await main.getByTestId(`node-card-${group.id}`).click();
      await main.keyboard.press('F2');
      await main.getByTestId('graph-rename').fill('Warm look');
      await main.keyboard.press('Enter');
      await main.waitForFunction((id) => window.__tervix.state().nodes.find((n) => n.id === id)?.name === 'Warm look', group.id);

      const card = await centre(main.getByTestId(`node-card-${group.id}`));
      await main.mouse.click(card.x, card.y, { button: 'right' });
      await main.getByTestId('ctx-save-recipe').click();
      await main.getByTestId('graph-rename').fill('Warm look');
      await main.keyboard.press('Enter');
      await main.waitForFunction(() => (window.__tervix.state().notice?.text ?? '').startsWith('Saved recipe'));

      // Another photograph: the palette lists the recipe and adds its group.
      const active = await state(main, 'activeImage');
      const other = (await state(main, 'images')).find((i) => i.id !== active);
      await dispatch(main, { type: 'select_image', id: other.id });
      await main.waitForFunction((id) => window.__tervix.state().activeImage === id && window.__tervix.state().graphLoading === null, other.id);
      await main.getByTestId('graph-surface').hover();
      await main.keyboard.press('Shift+Space');
      await main.getByTestId('palette-search').fill('Warm');
      const row = main.locator('[data-testid^="palette-recipe-"]').filter({ hasText: 'Warm look' }).first();
      await row.waitFor();
      await main.screenshot({ path: path.join(SHOTS, 'graph-palette-recipe.png') });
      await row.click();
      await main.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.group' && n.name === 'Warm look'));
    });
  });

  test('the Catalog node picks another photograph of the catalog from its folder browser', { skip: waitsFor(...NEEDS, 'catalog_folder_images') }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program, ['land_1.jpg', 'land_3.jpg']);
      await dispatch(main, { type: 'add_node', node: { id: 'catalog_e2e', type: 'tervix.catalog', x: 300, y: 260 }, place: 'free' });
      await main.getByTestId('catalog-picker-chosen').waitFor();
      assert.equal(await main.getByTestId('catalog-picker-chosen').textContent(), 'No photograph chosen');
      await main.getByTestId('catalog-picker-browse').click();
      const other = (await state(main, 'images')).find((i) => i.name === 'land_3.jpg');
      await main.getByTestId(`catalog-picker-image-${other.id}`).click();
      await main.waitForFunction((id) => window.__tervix.state().nodes.find((n) => n.id === 'catalog_e2e')?.textParams?.image === id, other.id);
      assert.equal(await main.getByTestId('catalog-picker-chosen').textContent(), 'land_3.jpg');
      await main.screenshot({ path: path.join(SHOTS, 'graph-catalog-picker.png') });
    });
  });

  test("a Gradient node's widget: a drag along its ramp moves the midpoint in one undo step, and its angle track turns it", { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program);
      await dispatch(main, { type: 'add_node', node: { id: 'gradient_e2e', type: 'tervix.gradient', x: 300, y: 260 }, place: 'free' });
      const widget = main.getByTestId('gradient-widget');
      await widget.waitFor();
      assert.equal(await main.getByTestId('face-block-gradient-widget').count(), 0, 'no pending block is left');
      const node = () => main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'gradient_e2e'));
      const steps = (await state(main, 'undoStack')).length;
      const ramp = await main.getByTestId('gradient-ramp-gradient_e2e').boundingBox();
      await main.mouse.move(ramp.x + ramp.width * 0.5, ramp.y + ramp.height / 2);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(ramp.x + ramp.width * (0.5 - 0.025 * i), ramp.y + ramp.height / 2);
      await main.mouse.up();
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'gradient_e2e')?.params?.midpoint === 25);
      assert.equal((await state(main, 'undoStack')).length - steps, 1, 'the drag is one undo step');
      const mark = await main.getByTestId('gradient-mid-mark-gradient_e2e').boundingBox();
      assert.ok(Math.abs(mark.x + mark.width / 2 - (ramp.x + ramp.width * 0.25)) < 6, 'the mark sits where the colors meet halfway');
      // The angle track, by keys.
      await main.getByTestId('gradient-angle-gradient_e2e').focus();
      await main.keyboard.press('ArrowRight');
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'gradient_e2e')?.params?.angle ?? 0) > 0);
      await main.screenshot({ path: path.join(SHOTS, 'graph-gradient-widget.png') });
      await main.locator('body').press('Control+z');
      await main.locator('body').press('Control+z');
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'gradient_e2e')?.params?.midpoint === 50);
      assert.equal((await node()).params.angle, 0);
    });
  });

  test('a mask wire shows a mask head at its seat; dragging the head to empty surface removes the mask; the Output card carries its badge and the seats say what they take', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program);
      const exposure = (await state(main, 'nodes')).find((n) => n.type === 'tervix.exposure');
      await dispatch(main, { type: 'add_node', node: { id: 'radial_e2e', type: 'tervix.radial_mask', x: exposure.x, y: exposure.y + 200 } });
      await dispatch(main, { type: 'connect', wire: { from: 'radial_e2e', to: exposure.id, toPort: 'mask', kind: 'mask' } });
      await frame(main);
      const head = main.getByTestId(`mask-head-${exposure.id}-mask`);
      await head.waitFor();
      assert.equal(await head.getAttribute('data-hint'), 'Drag to move this mask to another node, or to empty space to remove it');
      assert.equal(await main.getByTestId('node-badge-output').textContent(), 'JPEG');
      assert.match(await main.getByTestId(`seat-${exposure.id}-mask`).getAttribute('data-hint'), /limits where this node applies/);
      await main.screenshot({ path: path.join(SHOTS, 'graph-mask-head.png') });

      // Lift the mask by its head and let it go over empty surface, far from every card.
      const from = await centre(head);
      const surface = await main.getByTestId('graph-surface').boundingBox();
      await main.mouse.move(from.x, from.y);
      await main.mouse.down();
      await main.mouse.move(surface.x + 60, surface.y + surface.height - 60, { steps: 6 });
      await main.getByTestId('ghost-wire').waitFor();
      await main.mouse.up();
      await main.waitForFunction((id) => !window.__tervix.state().wires.some((w) => w.to === id && w.toPort === 'mask'), exposure.id);
      await head.waitFor({ state: 'detached' });
      // One undo step puts the mask back.
      await dispatch(main, { type: 'undo' });
      await main.waitForFunction((id) => window.__tervix.state().wires.some((w) => w.to === id && w.toPort === 'mask'), exposure.id);
    });
  });

  test('in Canvas, space-drag pans the photograph', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await graphWorkspace(context, program);
      await dispatch(main, { type: 'set_mode', mode: 'canvas' });
      await main.getByTestId('canvas-graph-layer').waitFor();
      await main.screenshot({ path: path.join(SHOTS, 'canvas.png') });
      const before = JSON.stringify(await state(main, 'view'));
      const layer = await main.getByTestId('canvas-graph-layer').boundingBox();
      const x = layer.x + layer.width - 80;
      const y = layer.y + 60;
      await main.mouse.move(x, y);
      await main.keyboard.down('Space');
      await main.mouse.down();
      await main.mouse.move(x - 120, y + 50, { steps: 6 });
      await main.mouse.up();
      await main.keyboard.up('Space');
      assert.notEqual(JSON.stringify(await state(main, 'view')), before);
    });
  });
});
