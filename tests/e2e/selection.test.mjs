// End-to-end: selections against the real program in browser mode, on a 1200 x 800 JPEG with a
// grey field and a red square in the middle (made with ImageMagick) and on the landscape JPEG of
// the shared test data. M and the Rectangle method dragged round the square show the marching
// ants after release; a Selection layer with Exposure +1
// brightens the square and leaves the outside; Ctrl+Z takes it back; an Alt-drag over half the
// square leaves only the other half brighter; Select by Luma Range adds one range region and the
// dialog's Cancel restores the regions it held before; a smart click without the model shows its
// card and changes nothing, and with the test model a click stores the model and its matte, whose
// marching ants go round the click; magnified, a feathered selection's ants are traced again from a
// full-resolution patch of its mask, drawn inside the viewer's patch; Refine edge in the
// polish panel writes a refined matte; a radial shape set to Rectangle changes the render, the
// luminance low handle moves in one undo step and the depth band strip sets the centre; a Region
// Select click adds a path region that outlines the square. Screenshots are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { TEST_HANG_MS, countAnswersInPage, launchBrowser, openMain, openRecordedMain, settingsSaved, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';
import { settled } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHARED = path.resolve(here, '../../../shared/testdata/orientation/land_1.jpg');
const LANDSCAPE = existsSync(SHARED) ? SHARED : path.resolve(here, '../data/ui/land_1.jpg');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'render_preview');

/** The square of the fixture, in fractions of the frame. */
const SQUARE = { x0: 450 / 1200, y0: 250 / 800, x1: 750 / 1200, y1: 550 / 800 };

let browser;
let work;
let squareJpeg;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-selection-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
  squareJpeg = path.join(work, 'square.jpg');
  execFileSync('convert', ['-size', '1200x800', 'xc:rgb(110,110,110)', '-fill', 'rgb(150,20,20)', '-draw', 'rectangle 450,250 749,549', '-quality', '95', squareJpeg]);
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** The test model store (small models of the vision tests' kinds), made once per run. */
function mockStore() {
  const store = path.join(work, 'store');
  if (!existsSync(store)) execFileSync('/usr/bin/python3', [path.resolve(here, '../vision/make_mock_models.py'), 'store', store]);
  return store;
}

/** The square photograph open in a fresh program that reads a model store: the test store by
 * default, or the one named (null: the program's own, which holds none). */
async function withSquareAndModels(body, { store = mockStore() } = {}) {
  await withHookedProgram(browser, async ({ program, context }) => {
    await context.addInitScript(countAnswersInPage);
    const { main, socket } = await openRecordedMain(context, program);
    await main.setViewportSize({ width: 1400, height: 900 });
    await openPhoto(main, squareJpeg);
    if (store) {
      // The program reads the model store from the saved settings.
      await dispatch(main, { type: 'set_prefs', prefs: { modelStoreDir: store } });
      await settingsSaved(socket, `"modelStoreDir":${JSON.stringify(store)}`);
    }
    await body(main);
  });
}

/** A rectangle selection drawn round the square, then the polish tool on it. */
async function polishSquare(main) {
  await main.locator('body').press('m');
  await dispatch(main, { type: 'set_select_method', method: 'rect' });
  await main.getByTestId('selection-overlay').waitFor();
  await dragFrame(main, [SQUARE.x0, SQUARE.y0], [SQUARE.x1, SQUARE.y1]);
  await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.regions ?? []).length === 1);
  await dispatch(main, { type: 'set_tool', tool: 'polish' });
}

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `selection-${name}.png`), await page.screenshot());
const state = (page, f) => page.evaluate((f) => window.__tervix.state()[f], f);
const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);
const nodeOf = (page, id) => page.evaluate((id) => window.__tervix.state().nodes.find((n) => n.id === id) ?? null, id);

async function openPhoto(page, file) {
  const dir = path.join(work, `p${Math.random().toString(16).slice(2, 8)}`);
  mkdirSync(dir);
  copyFileSync(file, path.join(dir, path.basename(file)));
  await promptFolder(page, dir);
  await page.waitForFunction(() => window.__tervix.state().activeImage !== '');
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="viewer-image"]');
    return img?.dataset.engine === 'true' && img.naturalWidth > 0;
  });
}

/** The square photograph open in a 1400 x 900 window with the select tool up on its Rectangle. */
async function rectangleTool(main) {
  await main.setViewportSize({ width: 1400, height: 900 });
  await openPhoto(main, squareJpeg);
  await main.locator('body').press('m');
  await main.waitForFunction(() => window.__tervix.state().tool === 'select');
  await dispatch(main, { type: 'set_select_method', method: 'rect' });
  await main.getByTestId('selection-overlay').waitFor();
}

/** A client point of a frame fraction. */
async function clientAt(page, fx, fy) {
  const box = await page.getByTestId('viewer-image').boundingBox();
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

async function dragFrame(page, from, to, { steps = 12, modifiers = [] } = {}) {
  const a = await clientAt(page, from[0], from[1]);
  const b = await clientAt(page, to[0], to[1]);
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i += 1) await page.mouse.move(a.x + ((b.x - a.x) * i) / steps, a.y + ((b.y - a.y) * i) / steps);
  await page.mouse.up();
  for (const m of modifiers) await page.keyboard.up(m);
}

/** Linear-light means of the viewer's engine frame over rectangles [x0, y0, x1, y1] (fractions). */
function linearMeans(page, rects) {
  return page.evaluate((rects) => {
    const el = document.querySelector('[data-testid="viewer-image"]');
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0);
    const lin = (v) => {
      const x = v / 255;
      return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    };
    return rects.map(([x0, y0, x1, y1]) => {
      const box = [Math.round(x0 * c.width), Math.round(y0 * c.height), Math.max(1, Math.round((x1 - x0) * c.width)), Math.max(1, Math.round((y1 - y0) * c.height))];
      const d = g.getImageData(...box).data;
      let s = 0;
      for (let i = 0; i < d.length; i += 4) s += (lin(d[i]) + lin(d[i + 1]) + lin(d[i + 2])) / 3;
      return s / (d.length / 4);
    });
  }, rects);
}

/** Waits for an engine frame newer than the given address, and the settle frame after it. */
const nextFrame = (page, was) => settled(page, was);
const frameSrc = (page) => page.evaluate(() => document.querySelector('[data-testid="viewer-image"]').src);

/** Inner and outer rectangles that stay clear of the square's edge. */
const inside = [SQUARE.x0 + 0.03, SQUARE.y0 + 0.04, SQUARE.x1 - 0.03, SQUARE.y1 - 0.04];
const leftHalf = [SQUARE.x0 + 0.02, SQUARE.y0 + 0.04, (SQUARE.x0 + SQUARE.x1) / 2 - 0.02, SQUARE.y1 - 0.04];
const rightHalf = [(SQUARE.x0 + SQUARE.x1) / 2 + 0.02, SQUARE.y0 + 0.04, SQUARE.x1 - 0.02, SQUARE.y1 - 0.04];
const outside = [0.03, 0.05, 0.3, 0.95];

describe('selections on a real photograph', { skip: NEEDS, timeout: TEST_HANG_MS }, () => {
  // How soon the ants come and the page's longest task are bench/ui/selection_draw.mjs's
  // rectangle figures.
  test('M, Rectangle round the square: the ants show after release, one rectangle region', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await rectangleTool(main);
      const a = await clientAt(main, SQUARE.x0 - 0.02, SQUARE.y0 - 0.03);
      const b = await clientAt(main, SQUARE.x1 + 0.02, SQUARE.y1 + 0.03);
      await main.mouse.move(a.x, a.y);
      await main.mouse.down();
      for (let i = 1; i <= 20; i += 1) await main.mouse.move(a.x + ((b.x - a.x) * i) / 20, a.y + ((b.y - a.y) * i) / 20);
      await main.mouse.up();
      await main.locator('[data-testid="selection-ants"] path.ants-over').first().waitFor();
      await keep(main, 'rectangle-ants');
      const doc = await nodeOf(main, 'sel_doc');
      assert.equal(doc.regions.length, 1);
      assert.equal(doc.regions[0].kind, 'marquee');
      assert.equal(doc.regions[0].shape, 'rect');
    });
  });

  test('a rectangle begun on the stage beside the picture lands as a marquee from the picture\'s edge', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await rectangleTool(main);
      const stage = await main.getByTestId('viewer-stage').boundingBox();
      const image = await main.getByTestId('viewer-image').boundingBox();
      // The stage's bare margin above or left of the picture, whichever the fit leaves.
      const above = image.y - stage.y > 12;
      assert.ok(above || image.x - stage.x > 12, 'the fitted picture leaves a margin on the stage');
      const a = above ? { x: image.x + 0.4 * image.width, y: (stage.y + image.y) / 2 } : { x: (stage.x + image.x) / 2, y: image.y + 0.4 * image.height };
      const b = await clientAt(main, 0.6, 0.6);
      await main.mouse.move(a.x, a.y);
      await main.mouse.down();
      for (let i = 1; i <= 12; i += 1) await main.mouse.move(a.x + ((b.x - a.x) * i) / 12, a.y + ((b.y - a.y) * i) / 12);
      await main.mouse.up();
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.regions ?? []).length === 1);
      const [region] = (await nodeOf(main, 'sel_doc')).regions;
      assert.equal(region.kind, 'marquee');
      assert.equal(above ? region.y0 : region.x0, 0, 'clamped to the picture\'s edge');
      assert.ok(Math.abs(region.x1 - 0.6) < 0.01 && Math.abs(region.y1 - 0.6) < 0.01, `ends where released: ${JSON.stringify(region)}`);
    });
  });

  test('magnified, an engine-drawn outline is traced again from a full-resolution patch of the mask, drawn inside the patch', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, socket } = await openRecordedMain(context, program);
      await rectangleTool(main);
      await dragFrame(main, [SQUARE.x0, SQUARE.y0], [SQUARE.x1, SQUARE.y1]);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.regions ?? []).length === 1);
      // A ramp is an edge only the engine draws: the ants come from its mask.
      await dispatch(main, { type: 'set_param', id: 'sel_doc', param: 'ramp', value: 50 });
      await main.locator('[data-testid="selection-ants"] g[data-node="sel_doc"][data-exact="true"] path.ants-over').first().waitFor();
      assert.equal(await main.locator('[data-testid="selection-ants-patch"]').count(), 0, 'no patch outline at fit');
      // Four times closer about the middle: the viewer shows a full-resolution patch.
      await dispatch(main, { type: 'zoom_viewer', factor: 4, cx: 0, cy: 0 });
      await main.getByTestId('roi-patch').waitFor();
      const patch = main.locator('[data-testid="selection-ants"] g[data-node="sel_doc"] [data-testid="selection-ants-patch"]');
      await main.waitForFunction(() => Number(document.querySelector('[data-testid="selection-ants-patch"]')?.dataset.loops ?? 0) > 0);
      const rect = (await patch.getAttribute('data-rect')).split(',').map(Number);
      const shown = await main.evaluate(() => window.__tervix.state().view.roiPatch?.rect ?? null);
      assert.deepEqual(rect, shown, 'the outline patch is the viewer patch');
      // The program may answer a region with the whole frame; the patch then spans it.
      assert.ok(rect[0] < SQUARE.x0 && rect[0] + rect[2] > SQUARE.x1 && rect[1] < SQUARE.y0 && rect[1] + rect[3] > SQUARE.y1, `patch ${rect}`);
      const asked = socket.invokes.filter((i) => i.cmd === 'render_preview' && i.args.maskNode === 'sel_doc' && i.args.fullRes === true && Array.isArray(i.args.roi));
      assert.ok(asked.some((i) => JSON.stringify(i.args.roi) === JSON.stringify(shown)), `mask patches asked: ${JSON.stringify(asked.map((i) => i.args.roi))}`);
      // The patch's loops lie where the frame's own loops of the same mask lie (mapped into the
      // patch the right way round); the frame's are clipped round the patch.
      const boxOf = (locator) =>
        locator.evaluate((p) => {
          const b = p.getBBox();
          return [b.x, b.y, b.x + b.width, b.y + b.height];
        });
      const frameLoops = main.locator('[data-testid="selection-ants"] g[data-node="sel_doc"] [data-testid="selection-ants-frame"] path.ants-over');
      const [inPatch, inFrame] = [await boxOf(patch.locator('path.ants-over')), await boxOf(frameLoops)];
      assert.ok(inPatch.every((v, i) => Math.abs(v - inFrame[i]) < 0.5), `patch loops round ${inPatch.map((v) => v.toFixed(2))}, frame loops round ${inFrame.map((v) => v.toFixed(2))} of 100`);
      const square = [SQUARE.x0, SQUARE.y0, SQUARE.x1, SQUARE.y1].map((v) => v * 100);
      assert.ok(inPatch.every((v, i) => Math.abs(v - square[i]) < 4), `patch loops round ${inPatch.map((v) => v.toFixed(2))} of 100`);
      const clip = await main.locator('[data-testid="selection-ants"] g[data-node="sel_doc"] [data-testid="selection-ants-frame"]').getAttribute('clip-path');
      assert.equal(clip, 'url(#ants-outside-sel_doc)');
      await keep(main, 'patch-ants');
      // Back to fit: the patch and its outline go.
      await dispatch(main, { type: 'set_zoom', zoom: 'fit' });
      await main.waitForFunction(() => !document.querySelector('[data-testid="selection-ants-patch"]'));
    });
  });

  test('a Selection layer with Exposure +1 brightens the square only; Ctrl+Z restores it; an Alt-drag over half leaves the other half', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1400, height: 900 });
      await openPhoto(main, squareJpeg);
      const [base] = [await linearMeans(main, [inside, outside, leftHalf, rightHalf])];
      await dispatch(main, { type: 'add_layer', maskType: 'selection' });
      await main.waitForFunction(() => window.__tervix.state().tool === 'select');
      await dispatch(main, { type: 'set_select_method', method: 'rect' });
      await main.getByTestId('selection-overlay').waitFor();
      let src = await frameSrc(main);
      await dispatch(main, { type: 'set_param', id: 'layer_1_adj', param: 'exposure', value: 1 });
      await nextFrame(main, src);
      src = await frameSrc(main);
      await dragFrame(main, [SQUARE.x0, SQUARE.y0], [SQUARE.x1, SQUARE.y1]);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask')?.regions ?? []).length === 1);
      await nextFrame(main, src);
      const lit = await linearMeans(main, [inside, outside]);
      await keep(main, 'layer-exposure');
      assert.ok(lit[0] / base[0] >= 1.8, `square ${(lit[0] / base[0]).toFixed(2)}x`);
      assert.ok(Math.abs(lit[1] / base[1] - 1) < 0.01, `outside moved ${((lit[1] / base[1] - 1) * 100).toFixed(2)}%`);

      src = await frameSrc(main);
      await main.locator('body').press('Control+z');
      await nextFrame(main, src);
      const undone = await linearMeans(main, [inside]);
      assert.ok(Math.abs(undone[0] / base[0] - 1) < 0.01, `after undo the square is ${(undone[0] / base[0]).toFixed(3)}x`);

      src = await frameSrc(main);
      await main.locator('body').press('Control+Shift+z');
      await nextFrame(main, src);
      src = await frameSrc(main);
      const mid = (SQUARE.x0 + SQUARE.x1) / 2;
      await dragFrame(main, [SQUARE.x0 - 0.02, SQUARE.y0 - 0.03], [mid, SQUARE.y1 + 0.03], { modifiers: ['Alt'] });
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask')?.regions ?? []).length === 2);
      await nextFrame(main, src);
      const halves = await linearMeans(main, [leftHalf, rightHalf]);
      await keep(main, 'layer-alt-half');
      assert.ok(Math.abs(halves[0] / base[2] - 1) < 0.02, `left half ${(halves[0] / base[2]).toFixed(3)}x`);
      assert.ok(halves[1] / base[3] >= 1.8, `right half ${(halves[1] / base[3]).toFixed(2)}x`);
      const mask = await nodeOf(main, 'layer_1_mask');
      assert.equal(mask.regions[1].op, 'subtract');
    });
  });

  test('Select by Luma Range from the Select menu adds one range region, listed in the selection panel; Cancel restores the regions', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1400, height: 900 });
      await openPhoto(main, LANDSCAPE);
      await main.locator('body').press('m');
      await dispatch(main, { type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.3, y1: 0.3, shape: 'rect' } });
      const before = (await nodeOf(main, 'sel_doc')).regions;
      await main.getByTestId('menu-title-select').click();
      await main.getByTestId('menu-select-by').hover();
      await main.getByTestId('menu-select-by').click();
      await main.getByTestId('menu-select-range-luma').click();
      await main.waitForFunction(() => window.__tervix.state().selectDialog?.kind === 'range');
      assert.deepEqual((await state(main, 'selectDialog')).restoreRegions, before);
      const withRange = (await nodeOf(main, 'sel_doc')).regions;
      assert.equal(withRange.length, before.length + 1);
      assert.deepEqual(withRange[withRange.length - 1], { kind: 'range', op: 'add', channel: 'luma', lo: 0.5, hi: 1, soft: 0.08 });
      await main.waitForFunction(() => document.querySelectorAll('[data-testid="selection-ants"] path.ants-over').length > 0);
      await main.getByTestId('select-range-dialog').waitFor();
      await main.getByTestId('range-histogram').waitFor();
      await main.getByTestId('selection-region-1').waitFor();
      await keep(main, 'luma-range');
      await main.getByTestId('select-range-dialog-cancel').click();
      await main.waitForFunction(() => window.__tervix.state().selectDialog === null);
      assert.deepEqual((await nodeOf(main, 'sel_doc')).regions, before);
      assert.equal(await main.getByTestId('selection-region-1').count(), 0);
      assert.equal(await state(main, 'tool'), 'select');
    });
  });

  test('Smart selection without its model: the first click shows the model card and changes nothing; NOT NOW puts the tool away', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1400, height: 900 });
      await openPhoto(main, squareJpeg);
      await dispatch(main, { type: 'set_select_method', method: 'smart' });
      await main.locator('body').press('m');
      await main.getByTestId('smart-overlay').waitFor();
      await main.waitForFunction(() => document.querySelector('[data-testid="smart-overlay"]')?.dataset.installed === 'false');
      const graphBefore = await main.evaluate(() => JSON.stringify(window.__tervix.state().nodes));
      const p = await clientAt(main, 0.5, 0.5);
      await main.mouse.click(p.x, p.y);
      const card = main.getByTestId('smart-consent');
      await card.waitFor();
      assert.match(await card.innerText(), /SMART SELECTION NEEDS ITS MODEL/);
      assert.equal(await main.getByTestId('smart-consent-card-download').innerText(), 'DOWNLOAD');
      assert.equal(await main.getByTestId('smart-consent-not-now').innerText(), 'NOT NOW');
      await keep(main, 'smart-needs-model');
      assert.equal(await main.evaluate(() => JSON.stringify(window.__tervix.state().nodes)), graphBefore);
      await main.getByTestId('smart-consent-not-now').click();
      await main.waitForFunction(() => window.__tervix.state().tool === 'none');
      assert.equal(await main.evaluate(() => JSON.stringify(window.__tervix.state().nodes)), graphBefore);
    });
  });

  test('Smart selection with the test model: a click on the square stores the click in source coordinates and the model that made the mask', async () => {
    await withSquareAndModels(async (main) => {
      await dispatch(main, { type: 'set_select_method', method: 'smart' });
      await main.locator('body').press('m');
      await main.getByTestId('smart-overlay').waitFor();
      // A press before the overlay has heard whether the model is installed shows the model's card.
      await main.waitForFunction(() => document.querySelector('[data-testid="smart-overlay"]')?.dataset.installed === 'true');
      const p = await clientAt(main, 0.5, 0.5);
      await main.mouse.click(p.x, p.y);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.model ?? '') !== '');
      assert.equal(await main.getByTestId('smart-consent').count(), 0, 'no model card with the model installed');
      const sel = await nodeOf(main, 'sel_doc');
      const clicks = JSON.parse(sel.textParams.prompts);
      assert.equal(clicks.length, 1);
      assert.ok(clicks[0].positive && Math.abs(clicks[0].x - 0.5) < 0.01 && Math.abs(clicks[0].y - 0.5) < 0.01, JSON.stringify(clicks));
      await main.waitForFunction(() => document.querySelector('[data-testid="smart-overlay"]')?.dataset.busy === 'false');
      await main.getByTestId('smart-click-0').waitFor();
      // The selection renders the model's mask as its baked matte, and its ants go round the click.
      await main.waitForFunction(() => /^baked:[0-9a-f]+$/.test(window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.matte_id ?? ''));
      const ants = main.locator('[data-testid="selection-ants"] g[data-node="sel_doc"][data-exact="true"] path.ants-over');
      await ants.waitFor();
      const box = await ants.evaluate((p) => {
        const b = p.getBBox();
        return [b.x, b.y, b.x + b.width, b.y + b.height];
      });
      assert.ok(box[0] < 50 && box[2] > 50 && box[1] < 50 && box[3] > 50, `the ants go round the click at the middle (${box.map((v) => v.toFixed(1))} of 100)`);
      await keep(main, 'smart-click-model');
    });
  });

  test('a smart click\'s run shows on the busy status line, and the line clears when the model answers', async () => {
    await withSquareAndModels(async (main) => {
      await dispatch(main, { type: 'set_select_method', method: 'smart' });
      await main.locator('body').press('m');
      await main.waitForFunction(() => document.querySelector('[data-testid="smart-overlay"]')?.dataset.installed === 'true');
      // Every text the busy line shows, however briefly.
      await main.evaluate(() => {
        window.__busyLines = [];
        const seen = () => {
          const t = document.querySelector('[data-testid="status-busy"]')?.textContent ?? '';
          if (t !== '' && window.__busyLines.at(-1) !== t) window.__busyLines.push(t);
        };
        new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const p = await clientAt(main, 0.5, 0.5);
      await main.mouse.click(p.x, p.y);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.model ?? '') !== '');
      await main.waitForFunction(() => document.querySelector('[data-testid="smart-overlay"]')?.dataset.busy === 'false');
      await main.waitForFunction(() => (document.querySelector('[data-testid="status-busy"]')?.textContent ?? '') === '');
      assert.ok((await main.evaluate(() => window.__busyLines)).includes('SELECTING · the model is computing the mask'));
    });
  });

  test('Clicks saved elsewhere: the smart overlay offers to recompute the mask from them, and Recompute computes it here', async () => {
    await withSquareAndModels(async (main) => {
      await dispatch(main, { type: 'ensure_document_selection' });
      // As a document edited on another machine arrives: the clicks and the model, no mask here.
      await dispatch(main, { type: 'set_text_param', id: 'sel_doc', param: 'prompts', value: '[{"x":0.5,"y":0.5,"positive":true}]' });
      await dispatch(main, { type: 'set_text_param', id: 'sel_doc', param: 'model', value: 'sam2_1_hiera_tiny' });
      await dispatch(main, { type: 'set_select_method', method: 'smart' });
      await main.locator('body').press('m');
      await main.getByTestId('smart-overlay').waitFor();
      const offer = main.getByTestId('smart-recompute');
      await offer.waitFor();
      assert.match(await offer.innerText(), /Clicks saved, mask not computed on this machine\./);
      await keep(main, 'smart-recompute-offer');
      await main.getByTestId('smart-recompute-run').click();
      await offer.waitFor({ state: 'detached' });
      assert.equal((await nodeOf(main, 'sel_doc')).textParams.model, 'sam2_1_hiera_tiny');
      assert.equal(JSON.parse((await nodeOf(main, 'sel_doc')).textParams.prompts).length, 1, 'the saved clicks are kept');
    });
  });

  test('Subject mode without the better matting model: its card with NOT NOW, not shown again in this run', async () => {
    await withSquareAndModels(async (main) => {
      await dispatch(main, { type: 'ensure_document_selection' });
      await dispatch(main, { type: 'set_text_param', id: 'sel_doc', param: 'mode', value: 'subject' });
      await dispatch(main, { type: 'set_select_method', method: 'smart' });
      await main.locator('body').press('m');
      await main.getByTestId('smart-overlay').waitFor();
      const card = main.getByTestId('smart-better-mattes');
      await card.waitFor();
      assert.match(await card.innerText(), /BETTER SUBJECT MATTES/);
      assert.equal(await main.getByTestId('smart-better-mattes-card-download').innerText(), 'DOWNLOAD');
      await keep(main, 'smart-better-mattes');
      await main.getByTestId('smart-better-mattes-not-now').click();
      await card.waitFor({ state: 'detached' });
      // The tool put away and taken up again: the card stays declined.
      await main.keyboard.press('Escape');
      await main.waitForFunction(() => window.__tervix.state().tool !== 'select');
      // Once the overlay taken up again knows the matting model is still missing, no card.
      const asked = await main.evaluate(() => window.__answers.smart_model_status ?? 0);
      await main.locator('body').press('m');
      await main.getByTestId('smart-overlay').waitFor();
      await main.waitForFunction((n) => (window.__answers.smart_model_status ?? 0) >= n + 2, asked);
      await main.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await card.count(), 0);
    }, { store: null });
  });

  test('Polish with the test matting model: Refine edge writes a refined matte onto the selection; a brush stroke is one region and one undo step', async () => {
    await withSquareAndModels(async (main) => {
      await polishSquare(main);
      await main.getByTestId('polish-overlay').waitFor();
      await main.getByTestId('polish-panel').waitFor();
      const steps = (await state(main, 'undoStack')).length;
      await dragFrame(main, [SQUARE.x1, SQUARE.y0 + 0.05], [SQUARE.x1, SQUARE.y1 - 0.05]);
      const painted = await nodeOf(main, 'sel_doc');
      assert.equal(painted.regions.length, 2);
      assert.equal(painted.regions[1].kind, 'brush');
      assert.equal((await state(main, 'undoStack')).length, steps + 1, 'one undo step per stroke');
      assert.equal(painted.textParams?.matte_id ?? '', '');
      await main.getByTestId('art-polish-matte').click();
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.matte_id ?? '') !== '');
      assert.equal(await main.getByTestId('matte-model-card').count(), 0, 'no model card with the matting model installed');
      assert.match((await nodeOf(main, 'sel_doc')).textParams.matte_id, /^[0-9a-f]+$/);
      await main.getByTestId('art-polish-matte').and(main.locator(':not([disabled])')).waitFor();
      assert.equal(await main.getByTestId('art-polish-matte').innerText(), 'Refine edge');
      await keep(main, 'polish-refined');
    });
  });

  test('polishing with the Finish tab open, Refine edge stands on the retouch tool bar and not in the panel', async () => {
    await withSquareAndModels(async (main) => {
      await polishSquare(main);
      await dispatch(main, { type: 'set_panel_tab', tab: 'layers' });
      await main.getByTestId('art-toolbar').getByTestId('art-polish-matte').waitFor();
      assert.equal(await main.getByTestId('polish-panel').getByTestId('art-polish-matte').count(), 0);
      await main.getByTestId('art-polish-matte').click();
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.matte_id ?? '') !== '');
    });
  });

  test('Missing models: Refine edge without the matting model and Select by text without the picture reader open their cards and change nothing', async () => {
    // The test store without the matting model and the picture reader.
    const store = path.join(work, 'store-without-matte-and-reader');
    if (!existsSync(store)) {
      cpSync(mockStore(), store, { recursive: true });
      for (const id of ['vitmatte', 'florence_2_base']) rmSync(path.join(store, 'models', id), { recursive: true, force: true });
    }
    await withSquareAndModels(async (main) => {
      await polishSquare(main);
      await main.getByTestId('art-polish-matte').click();
      const matteCard = main.getByTestId('matte-model-card');
      await matteCard.waitFor();
      assert.match(await matteCard.innerText(), /THE MATTE NEEDS ITS MODEL/);
      assert.equal(await main.getByTestId('matte-model-card-download').innerText(), 'DOWNLOAD');
      assert.equal((await nodeOf(main, 'sel_doc')).textParams?.matte_id ?? '', '');
      await keep(main, 'matte-model-card');
      await main.getByTestId('matte-model-card-not-now').click();
      await matteCard.waitFor({ state: 'detached' });

      await main.getByTestId('polish-done').click();
      await main.keyboard.press('Escape');
      await dispatch(main, { type: 'set_select_method', method: 'smart' });
      await main.locator('body').press('m');
      const field = main.getByTestId('select-by-text-field');
      await field.waitFor();
      const before = await main.evaluate(() => JSON.stringify(window.__tervix.state().nodes));
      await field.fill('red square');
      await field.press('Enter');
      const readerCard = main.getByTestId('reader-model-card');
      await readerCard.waitFor();
      assert.match(await readerCard.innerText(), /SELECT BY TEXT NEEDS ITS MODEL/);
      assert.equal(await main.evaluate(() => JSON.stringify(window.__tervix.state().nodes)), before, 'nothing changes without the reader');
      await keep(main, 'reader-model-card');
    }, { store });
  });

  test('mask faces: a radial shape set to Rectangle changes the render; the luminance low handle moves in one undo step; the band strip sets the centre', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1400, height: 900 });
      await openPhoto(main, squareJpeg);
      await dispatch(main, { type: 'add_layer', maskType: 'radial' });
      let src = await frameSrc(main);
      await dispatch(main, { type: 'set_param', id: 'layer_1_adj', param: 'exposure', value: 1 });
      await nextFrame(main, src);
      // A corner of the radial's box: outside the ellipse, inside the rectangle.
      const corner = [0.26, 0.14, 0.3, 0.19];
      const [ellipse] = await linearMeans(main, [corner]);
      await dispatch(main, { type: 'set_mode', mode: 'advanced' });
      await dispatch(main, { type: 'select_nodes', ids: ['layer_1_mask'] });
      await main.getByTestId('face-block-mask-shape').waitFor();
      src = await frameSrc(main);
      await main.getByTestId('mask-shape-menu').click();
      await main.getByRole('option', { name: 'Rectangle' }).click();
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask')?.textParams?.shape === 'rectangle');
      await nextFrame(main, src);
      const [rectangle] = await linearMeans(main, [corner]);
      await keep(main, 'radial-rectangle');
      assert.ok(Math.abs(rectangle / ellipse - 1) > 0.05, `the corner moved ${((rectangle / ellipse - 1) * 100).toFixed(1)}%`);

      await dispatch(main, { type: 'set_param', id: 'layer_1_mask', param: 'depth_on', value: 1 });
      await dispatch(main, { type: 'set_param', id: 'layer_1_mask', param: 'depth_band', value: 1 });
      const strip = main.getByTestId('depth-band-strip');
      await strip.waitFor();
      const box = await strip.boundingBox();
      await main.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2);
      const centre = await main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').params.depth_center);
      assert.ok(Math.abs(centre - 0.2) < 0.02, `depth_center ${centre}`);

      await dispatch(main, { type: 'add_node', node: { id: 'lum_1', type: 'tervix.luminance_range_mask' } });
      await dispatch(main, { type: 'select_nodes', ids: ['lum_1'] });
      const levels = main.getByTestId('luminance-levels');
      await levels.waitFor();
      const lb = await levels.boundingBox();
      const steps = await state(main, 'undoStack');
      await main.mouse.move(lb.x + 2, lb.y + lb.height / 2);
      await main.mouse.down();
      for (let i = 1; i <= 8; i += 1) await main.mouse.move(lb.x + 2 + (lb.width * 0.3 * i) / 8, lb.y + lb.height / 2);
      await main.mouse.up();
      const lum = await nodeOf(main, 'lum_1');
      assert.ok(Math.abs(lum.params.low - 0.3) < 0.03, `low ${lum.params.low}`);
      assert.equal((await state(main, 'undoStack')).length, steps.length + 1);
      await keep(main, 'luminance-low');
    });
  });

  test('Region Select: a click on the square adds a path region of the picture\'s own structure, within the square', { skip: waitsFor('region_select') }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1400, height: 900 });
      await openPhoto(main, squareJpeg);
      await main.locator('body').press('m');
      await dispatch(main, { type: 'set_select_method', method: 'region' });
      await main.waitForFunction(() => document.querySelector('[data-testid="selection-overlay"]')?.dataset.method === 'region');
      const p = await clientAt(main, 0.5, 0.5);
      await main.mouse.click(p.x, p.y);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.regions ?? []).length === 1);
      const [region] = (await nodeOf(main, 'sel_doc')).regions;
      assert.equal(region.kind, 'path');
      assert.equal(region.via, 'region');
      const xs = region.points.map((q) => q[0]);
      const ys = region.points.map((q) => q[1]);
      // The region the back end finds under the click is the square: within it, and reaching
      // each of its sides to within a few grid cells.
      const inside = (v, lo, hi) => v >= lo - 0.01 && v <= hi + 0.01;
      const near = (v, edge) => Math.abs(v - edge) <= 0.03;
      const span = `region ${Math.min(...xs).toFixed(3)}..${Math.max(...xs).toFixed(3)} x ${Math.min(...ys).toFixed(3)}..${Math.max(...ys).toFixed(3)}`;
      assert.ok(region.points.length >= 3);
      assert.ok(xs.every((x) => inside(x, SQUARE.x0, SQUARE.x1)) && ys.every((y) => inside(y, SQUARE.y0, SQUARE.y1)), span);
      assert.ok(near(Math.min(...xs), SQUARE.x0) && near(Math.max(...xs), SQUARE.x1) && near(Math.min(...ys), SQUARE.y0) && near(Math.max(...ys), SQUARE.y1), span);
      await main.waitForFunction(() => document.querySelector('[data-testid="selection-ants"] path.ants-over'));
      await keep(main, 'region-select');
    });
  });
});
