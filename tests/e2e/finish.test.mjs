// End-to-end: the FINISH panel, its tool bar and the History, Presets and Metadata tabs against
// the real program in browser mode, on the 600 x 450 landscape JPEG of tests/data/ui. A Pixel
// layer takes a red stroke across the middle (red under it, the rest unchanged, Ctrl+Z takes it
// back); Multiply at 50% changes the stroke as the blend predicts; a clone stroke after an
// Alt-click copies the source patch; an Exposure adjustment layer brightens the frame and shows
// its face; a Curves layer's point dragged up or down brightens or darkens it, and its editor's
// histogram is the picture entering the layer; a Levels layer's white point dragged in brightens
// it; a Black & White layer's Red channel, hue pick and separation change it and leave the Develop
// conversion alone; an image layer from a file typed to half the width covers only the middle, and Image
// from Catalog adds another photograph as a layer; the layer's quad moves a placed picture in one
// undo step (snapping to the frame's edge) and refuses a corner that folds it; while it is dragged
// the page draws the moved picture (its mask with it, a distorted corner along the perspective)
// with no engine render, and the engine's frame that follows the release agrees; a drag right
// after an edit warps the frame on screen until the new pictures come, which are then drawn from
// with no picture decoded on the page's thread; a layer in a blend the page
// cannot draw gets the engine's fast frames; History
// lists the drag and a click on the older step reverts; a saved look applies on another
// photograph in one undo step; WRITE SIDECAR writes land_1.xmp with the rating; a three-frame
// stack's panel changes its mode and resumes the merge. Through the back end's bakes: a Fill
// layer masked by a rectangle selection colours only the rectangle; a bent Warp layer's Bake Warp
// keeps the picture and Unbake brings the live warp back; New Layer via Copy adds the copy and
// leaves the picture as it was; Selection from Mask loads a layer's mask as the selection; Fill
// Selection fills only the rectangle; Select Layer Pixels selects a painted stroke.
// Screenshots are kept in build/e2e-screenshots.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { TEST_HANG_MS, answerTaken, answersTaken, countAnswersInPage, launchBrowser, openMain, pageUrl, recordSocket, until, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';
import { settled } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'render_preview', 'image_metadata');
const STACK_NEEDS = waitsFor('open_folder', 'create_stack', 'stack_info', 'update_stack');

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-finish-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `finish-${name}.png`), await page.screenshot());
const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);
const state = (page, pick) => page.evaluate(pick);

/** Mean RGBA of the live stroke canvas over rectangles [x, y, w, h] in frame fractions; with
 * `frame`, of the viewer's picture drawn at that canvas's size. */
function strokeCanvasMeans(page, rects, frame = false) {
  return page.evaluate(([rects, frame]) => {
    const c = document.querySelector('[data-testid="stroke-paint"]');
    let g = c.getContext('2d');
    if (frame) {
      const k = document.createElement('canvas');
      k.width = c.width;
      k.height = c.height;
      g = k.getContext('2d');
      g.drawImage(document.querySelector('[data-testid="viewer-image"]'), 0, 0, c.width, c.height);
    }
    return rects.map(([x, y, w, h]) => {
      const d = g.getImageData(Math.round(x * c.width), Math.round(y * c.height), Math.max(1, Math.round(w * c.width)), Math.max(1, Math.round(h * c.height))).data;
      const m = [0, 0, 0, 0];
      for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 4; k += 1) m[k] += d[i + k];
      return m.map((v) => v / (d.length / 4));
    });
  }, [rects, frame]);
}

/** A folder with the files (copies of land_1.jpg, or of `photo`, under the names given), opened in
 * the program. */
async function openPhotos(page, names = ['land_1.jpg'], photo = path.join(DATA, 'land_1.jpg')) {
  const dir = path.join(work, Math.random().toString(16).slice(2, 10));
  mkdirSync(dir);
  for (const n of names) copyFileSync(photo, path.join(dir, n));
  await promptFolder(page, dir);
  await page.waitForFunction(() => window.__tervix.state().activeImage !== '');
  await settled(page);
  return dir;
}

const frameSrc = (page) => page.evaluate(() => document.querySelector('[data-testid="viewer-image"]')?.src ?? '');

/** Two animation frames: whatever a change scheduled for the next frame has been drawn. */
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Waits until a layer drag would be drawn from its fetched pictures (they have come for the edit
 * as it stands). */
const picturesHeld = (page) => page.waitForFunction(() => window.__tervix.transformRoad() === 'sources');

/** Waits until the live stroke canvas is painted (alpha above 200) over a rectangle of frame
 * fractions. */
const strokeShows = (page, [x, y, w, h]) =>
  page.waitForFunction(([x, y, w, h]) => {
    const c = document.querySelector('[data-testid="stroke-paint"]');
    const d = c?.getContext('2d').getImageData(Math.round(x * c.width), Math.round(y * c.height), Math.max(1, Math.round(w * c.width)), Math.max(1, Math.round(h * c.height))).data;
    if (!d) return false;
    let a = 0;
    for (let i = 3; i < d.length; i += 4) a += d[i];
    return a / (d.length / 4) > 200;
  }, [x, y, w, h]);

/** Mean RGB of the viewer picture over rectangles [x, y, w, h] in frame fractions. */
function means(page, rects) {
  return page.evaluate((rects) => {
    const el = document.querySelector('[data-testid="viewer-image"]');
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0);
    return rects.map(([x, y, w, h]) => {
      const d = g.getImageData(Math.round(x * c.width), Math.round(y * c.height), Math.max(1, Math.round(w * c.width)), Math.max(1, Math.round(h * c.height))).data;
      const m = [0, 0, 0];
      for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k += 1) m[k] += d[i + k];
      return m.map((v) => v / (d.length / 4));
    });
  }, rects);
}

/** The largest per-channel difference between two mean lists. */
const maxDiff = (a, b) => Math.max(...a.flatMap((m, i) => m.map((v, k) => Math.abs(v - b[i][k]))));

/** Drags across the stroke overlay between frame fractions, in steps. */
async function drag(page, from, to, { alt = false, steps = 24 } = {}) {
  const box = await page.getByTestId('stroke-overlay').boundingBox();
  const at = ([x, y]) => [box.x + x * box.width, box.y + y * box.height];
  const [x0, y0] = at(from);
  const [x1, y1] = at(to);
  await page.mouse.move(x0, y0);
  if (alt) await page.keyboard.down('Alt');
  await page.mouse.down();
  for (let i = 1; i <= steps; i += 1) await page.mouse.move(x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps);
  await page.mouse.up();
  if (alt) await page.keyboard.up('Alt');
}

/** Opens the FINISH tab and adds the first layer, of the kind, from the empty stack's buttons. */
async function firstLayer(page, kind) {
  await page.getByTestId('panel-tab-top-layers').click();
  await page.getByTestId(`finish-empty-${kind}`).click();
  await page.getByTestId('art-row-art_b1').waitFor();
}

/** Opens the FINISH tab and adds a Pixel layer with the paint tool in hand. */
async function pixelLayerWithBrush(page, color = '#ff0000', radius = 0.03) {
  await page.getByTestId('panel-tab-top-layers').click();
  await page.getByTestId('finish-empty-paint').click();
  await dispatch(page, { type: 'set_paint_color', color });
  await dispatch(page, { type: 'set_brush_radius', radius });
  await dispatch(page, { type: 'set_brush_hardness', hardness: 1 });
  await page.getByTestId('art-tool-paint').click();
  await page.getByTestId('stroke-overlay').waitFor();
}

/** Opens the FINISH tab, adds an adjustment layer of the kind and opens its settings. */
async function adjustmentLayer(page, kind) {
  await page.getByTestId('panel-tab-top-layers').click();
  await page.getByTestId(`finish-empty-${kind}`).click();
  await page.getByTestId('art-chevron-art_b1').click();
  return page.getByTestId('art-settings-art_b1');
}

// Samples: on the stroke (a thin band along the middle) and well away from it.
const ON = [
  [0.35, 0.495, 0.05, 0.01],
  [0.5, 0.495, 0.05, 0.01],
  [0.62, 0.495, 0.05, 0.01],
];
// Darker places, away from the bright sky, where a brightening shows.
const DARK = [
  [0.05, 0.5, 0.1, 0.1],
  [0.85, 0.55, 0.1, 0.1],
  [0.3, 0.85, 0.1, 0.1],
];
const OFF = [
  [0.1, 0.1, 0.1, 0.1],
  [0.45, 0.15, 0.1, 0.1],
  [0.45, 0.8, 0.1, 0.1],
  [0.85, 0.85, 0.1, 0.1],
];

describe('FINISH panel and tool bar', { skip: NEEDS }, () => {
  test('a red stroke on a Pixel layer turns only its pixels red, and Ctrl+Z removes it', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, [...ON, ...OFF]);
      await pixelLayerWithBrush(main);
      const src = await frameSrc(main);
      await drag(main, [0.2, 0.5], [0.8, 0.5]);
      const strokes = await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art')?.groupNodes?.find((n) => n.id === 'art_p1')?.strokes ?? []);
      assert.equal(strokes.length, 1, 'one stroke at release');
      await settled(main, src);
      await keep(main, 'red-stroke');
      const painted = await means(main, ON);
      for (const [r, g, b] of painted) assert.ok(r > 200 && g < 60 && b < 60, `red under the stroke, got ${[r, g, b].map(Math.round)}`);
      const rest = await means(main, OFF);
      assert.ok(maxDiff(rest, before.slice(ON.length)) < 1, `the rest moves less than 1/255 (${maxDiff(rest, before.slice(ON.length))})`);

      // Multiply at 50%: the red stroke keeps red where it lies and halves green and blue.
      const base = before.slice(0, ON.length);
      let last = await frameSrc(main);
      await dispatch(main, { type: 'art_layer_set', id: 'art_b1', mode: 'multiply', opacity: 50 });
      await settled(main, last);
      await keep(main, 'multiply-50');
      const blended = await means(main, ON);
      const expected = base.map(([r, g, b]) => [r, g * 0.5, b * 0.5]);
      assert.ok(maxDiff(blended, expected) <= 3, `multiply 50%: ${JSON.stringify(blended.map((m) => m.map(Math.round)))} vs ${JSON.stringify(expected.map((m) => m.map(Math.round)))}`);

      // Ctrl+Z twice: the blend change, then the stroke.
      last = await frameSrc(main);
      await main.locator('body').press('Control+z');
      await main.locator('body').press('Control+z');
      await settled(main, last);
      const undone = await means(main, ON);
      assert.ok(maxDiff(undone, base) < 1.5, `Ctrl+Z removes the stroke (${maxDiff(undone, base)})`);
    });
  });

  test('a clone stroke before any Alt-click is refused; after one it copies the source patch', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await pixelLayerWithBrush(main, '#ff0000', 0.04);
      await dispatch(main, { type: 'set_repair_mode', mode: 'clone' });
      await dispatch(main, { type: 'set_tool', tool: 'clone' });
      await main.getByTestId('stroke-overlay').waitFor();
      await drag(main, [0.7, 0.3], [0.75, 0.3], { steps: 6 });
      const none = await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art')?.groupNodes?.find((n) => n.id === 'art_p1')?.strokes?.length ?? 0);
      assert.equal(none, 0, 'the stroke before a source is refused');
      const source = await means(main, [[0.18, 0.68, 0.08, 0.04]]);
      // Alt-click sets the source at (0.2, 0.7); the stroke from (0.7, 0.3) copies around it.
      const box = await main.getByTestId('stroke-overlay').boundingBox();
      await main.keyboard.down('Alt');
      await main.mouse.click(box.x + 0.2 * box.width, box.y + 0.7 * box.height);
      await main.keyboard.up('Alt');
      assert.deepEqual((await state(main, () => window.__tervix.state().cloneSource)).map((v) => Math.round(v * 100) / 100), [0.2, 0.7], 'Alt-click sets the source');
      const src = await frameSrc(main);
      await drag(main, [0.7, 0.3], [0.74, 0.3], { steps: 8 });
      await settled(main, src);
      await keep(main, 'clone');
      const copied = await means(main, [[0.68, 0.28, 0.08, 0.04]]);
      const diff = maxDiff(copied, source);
      assert.ok(diff < 4, `the cloned patch matches its source within 4/255 (${diff})`);
    });
  });

  test('while a clone stroke is drawn it shows the source patch, the marker sits on the source, and a paint stroke shows only inside the selection', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await pixelLayerWithBrush(main, '#ff0000', 0.04);
      // Inside a rectangle selection a paint stroke across the frame shows only within it.
      await dispatch(main, { type: 'ensure_document_selection' });
      await dispatch(main, { type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'add', x0: 0.4, y0: 0.3, x1: 0.6, y1: 0.7, shape: 'rect' } });
      const box = await main.getByTestId('stroke-overlay').boundingBox();
      const at = ([x, y]) => [box.x + x * box.width, box.y + y * box.height];
      await main.mouse.move(...at([0.2, 0.5]));
      await main.mouse.down();
      for (let i = 1; i <= 12; i += 1) await main.mouse.move(...at([0.2 + (0.6 * i) / 12, 0.5]));
      await strokeShows(main, [0.48, 0.49, 0.04, 0.02]);
      const [inside, outside] = await strokeCanvasMeans(main, [[0.48, 0.49, 0.04, 0.02], [0.25, 0.49, 0.04, 0.02]]);
      await main.mouse.up();
      assert.ok(inside[3] > 200 && inside[0] > 200 && inside[1] < 40, `red inside the selection (${inside})`);
      assert.equal(outside[3], 0, `nothing outside it (${outside})`);
      await dispatch(main, { type: 'set_regions', id: 'sel_doc', regions: [] });

      await dispatch(main, { type: 'set_repair_mode', mode: 'clone' });
      await dispatch(main, { type: 'set_tool', tool: 'clone' });
      await main.getByTestId('stroke-overlay').waitFor();
      await main.keyboard.down('Alt');
      await main.mouse.click(...at([0.2, 0.7]));
      await main.keyboard.up('Alt');
      const marker = await main.getByTestId('clone-source').boundingBox();
      assert.ok(Math.abs(marker.x + marker.width / 2 - at([0.2, 0.7])[0]) < 3 && Math.abs(marker.y + marker.height / 2 - at([0.2, 0.7])[1]) < 3, 'the marker is centred on the source');
      const source = await strokeCanvasMeans(main, [[0.19, 0.69, 0.02, 0.02]], true);
      await main.mouse.move(...at([0.7, 0.3]));
      await main.mouse.down();
      for (let i = 1; i <= 8; i += 1) await main.mouse.move(...at([0.7 + (0.04 * i) / 8, 0.3]));
      await strokeShows(main, [0.69, 0.29, 0.02, 0.02]);
      const [shown] = await strokeCanvasMeans(main, [[0.69, 0.29, 0.02, 0.02]]);
      await keep(main, 'clone-live');
      const before = await frameSrc(main);
      await main.mouse.up();
      // The render of the stroke takes the drawn stroke's place.
      await settled(main, before);
      assert.ok(await main.evaluate(() => { const c = document.querySelector('[data-testid="stroke-paint"]'); return !c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0); }), 'the drawn stroke gives way to the render');
      assert.ok(shown[3] > 200, `the stroke covers its start (${shown})`);
      const diff = Math.max(...[0, 1, 2].map((k) => Math.abs(shown[k] - source[0][k])));
      assert.ok(diff < 4, `the live stroke shows the source patch within 4/255 (${shown} against ${source[0]})`);
    });
  });

  test('an Exposure adjustment layer at +1 brightens the frame and shows its face', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, DARK);
      await adjustmentLayer(main, 'exposure');
      await main.getByTestId('finish-adjustment').waitFor();
      assert.ok(await main.getByTestId('row-art_p1-exposure').isVisible(), 'the adjustment face shows the Exposure track');
      const src = await frameSrc(main);
      await dispatch(main, { type: 'set_param', id: 'art_p1', param: 'exposure', value: 1 });
      await settled(main, src);
      await keep(main, 'exposure-layer');
      const after = await means(main, DARK);
      for (let i = 0; i < DARK.length; i += 1) assert.ok(after[i][1] > before[i][1] * 1.25, `brighter at ${DARK[i]}: ${before[i][1]} -> ${after[i][1]}`);
    });
  });

  test("a Curves layer's editor: a point dragged up brightens the picture, dragged down darkens it", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, DARK);
      const settings = await adjustmentLayer(main, 'curves');
      const editor = settings.getByTestId('curve-editor');
      await editor.waitFor();
      assert.equal(await editor.getAttribute('data-node'), 'art_p1', "the editor edits the layer's own curve");
      assert.equal(await main.getByTestId('face-block-curve-editor').count(), 0, 'no pending block is left');
      const plot = await editor.getByTestId('curve-canvas').boundingBox();
      /** Presses the plot at curve point (x, y) and drags it to (x, to), in steps. */
      const bend = async (x, y, to) => {
        const at = (px, py) => [plot.x + px * plot.width, plot.y + (1 - py) * plot.height];
        await main.mouse.move(...at(x, y));
        await main.mouse.down();
        for (let i = 1; i <= 12; i += 1) await main.mouse.move(...at(x, y + ((to - y) * i) / 12));
        await main.mouse.up();
      };
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      let src = await frameSrc(main);
      await bend(0.35, 0.35, 0.6);
      await settled(main, src);
      await keep(main, 'curves-layer-up');
      const curve = await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1').curves.rgb);
      assert.equal(curve.length, 3, JSON.stringify(curve));
      assert.ok(Math.abs(curve[1][1] - 0.6) < 0.03, JSON.stringify(curve));
      assert.equal((await state(main, () => window.__tervix.state().undoStack.length)) - steps, 1, 'the drag is one undo step');
      const up = await means(main, DARK);
      for (let i = 0; i < DARK.length; i += 1) assert.ok(up[i][1] > before[i][1] + 8, `brighter at ${DARK[i]}: ${before[i][1]} -> ${up[i][1]}`);

      // The same point dragged below the diagonal darkens the picture under the layer.
      src = await frameSrc(main);
      await bend(0.35, 0.6, 0.15);
      await settled(main, src);
      await keep(main, 'curves-layer-down');
      const down = await means(main, DARK);
      for (let i = 0; i < DARK.length; i += 1) assert.ok(down[i][1] < before[i][1] - 8, `darker at ${DARK[i]}: ${before[i][1]} -> ${down[i][1]}`);

      // Ctrl+Z takes the second drag back.
      src = await frameSrc(main);
      await main.locator('body').press('Control+z');
      await settled(main, src);
      assert.ok(maxDiff(await means(main, DARK), up) < 1.5, 'Ctrl+Z puts the first bend back');
    });
  });

  test("a Curves layer's editor draws the histogram of the picture entering the layer, which its own curve leaves as it is", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      await context.addInitScript(countAnswersInPage);
      const main = await openMain(context, program);
      await openPhotos(main);
      const settings = await adjustmentLayer(main, 'curves');
      const face = settings.getByTestId('finish-adjustment');
      await main.waitForFunction(() => document.querySelector('[data-testid="art-settings-art_b1"] [data-testid="finish-adjustment"]')?.dataset.histogram === 'input');
      const polygons = () => face.locator('polygon').evaluateAll((ps) => ps.map((p) => p.getAttribute('points')));
      await main.waitForFunction(() => document.querySelectorAll('[data-testid="art-settings-art_b1"] polygon').length === 3);
      const before = await polygons();
      // A curve that lifts the blacks changes the picture on screen, not the picture entering it.
      const src = await frameSrc(main);
      const dark = await means(main, DARK);
      const cards = await answersTaken(main, 'node_thumbs');
      await dispatch(main, { type: 'set_curve', id: 'art_p1', channel: 'rgb', curve: [[0, 0.45], [1, 1]] });
      await settled(main, src);
      await keep(main, 'curves-layer-input-histogram');
      assert.ok(maxDiff(await means(main, DARK), dark) > 20, 'the lifted blacks show on screen');
      // The picture entering the layer is asked again once the edit is still; with its answer
      // taken, the histogram is that picture's.
      await answerTaken(main, 'node_thumbs', cards);
      await painted(main);
      assert.equal(await face.getAttribute('data-histogram'), 'input');
      assert.deepEqual(await polygons(), before, 'the histogram is of the picture entering the layer');
    });
  });

  test("a Curves layer's pick on the picture adds a point to the layer's own curve, keeping its other points", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const settings = await adjustmentLayer(main, 'curves');
      const id = 'art_p1';
      const layerCurve = (page) => page.evaluate((n) => window.__tervix.state().nodes.find((x) => x.id === 'art').groupNodes.find((x) => x.id === n).curves?.rgb ?? [], id);
      // A bend on the shadows first, which the pick must keep.
      await dispatch(main, { type: 'set_curve', id, channel: 'rgb', curve: [[0, 0], [0.2, 0.3], [1, 1]] });
      await settings.getByTestId('curve-pick').click();
      await main.getByTestId('curve-pick-overlay').waitFor();
      const box = await main.getByTestId('viewer-image').boundingBox();
      const [x, y] = [box.x + box.width * 0.43, box.y + box.height * 0.6];
      await main.mouse.move(x, y);
      await main.mouse.down();
      await main.waitForFunction((n) => (window.__tervix.state().nodes.find((x) => x.id === 'art').groupNodes.find((x) => x.id === n).curves?.rgb ?? []).length === 4, id);
      for (let i = 1; i <= 5; i += 1) await main.mouse.move(x, y + i * 10);
      await main.mouse.up();
      const curve = await layerCurve(main);
      assert.deepEqual(curve[1], [0.2, 0.3], `the shadow point stays: ${JSON.stringify(curve)}`);
      assert.ok(curve[2][0] > 0.5, `the waterfall is bright: ${JSON.stringify(curve)}`);
      assert.equal(await main.evaluate(() => window.__tervix.state().nodes.some((n) => n.id === 'art_p1')), false, 'nothing lands outside the Finish group');
    });
  });

  test("a Levels layer's levels editor: the white point dragged in brightens the picture in one undo step", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, DARK);
      const settings = await adjustmentLayer(main, 'levels');
      const editor = settings.getByTestId('levels-editor');
      await editor.waitFor();
      assert.equal(await editor.getAttribute('data-node'), 'art_p1', "the editor edits the layer's own levels");
      const box = await editor.getByTestId('levels-svg').boundingBox();
      const y = box.y + box.height - 4;
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      const src = await frameSrc(main);
      await main.mouse.move(box.x + box.width - 1, y);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(box.x + box.width - 1 - (box.width * 0.4 - 1) * (i / 10), y);
      await main.mouse.up();
      await settled(main, src);
      await keep(main, 'levels-layer');
      const white = await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1').params.white);
      assert.ok(Math.abs(white - 0.6) <= 0.02, `white point ${white}`);
      assert.equal((await state(main, () => window.__tervix.state().undoStack.length)) - steps, 1, 'the drag is one undo step');
      const after = await means(main, DARK);
      for (let i = 0; i < DARK.length; i += 1) assert.ok(after[i][1] > before[i][1] * 1.2, `brighter at ${DARK[i]}: ${before[i][1]} -> ${after[i][1]}`);
    });
  });

  test("a Black & White layer shows the black-and-white face: its Red channel, hue pick and separation change the layer and leave the Develop conversion alone", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const develop = () => state(main, () => JSON.stringify(window.__tervix.state().nodes.find((n) => n.id === 'bw') ?? null));
      const layerNode = () => state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1'));
      const developBefore = await develop();
      let src = await frameSrc(main);
      const settings = await adjustmentLayer(main, 'black_white');
      await settings.getByTestId('bw-mix').waitFor();
      await settled(main, src);
      assert.equal(await settings.getByTestId('row-art_p1-red').count(), 1, "the mixer's Red row edits the layer's node");
      const grey = await means(main, DARK);
      for (const m of grey) assert.ok(Math.max(...m) - Math.min(...m) < 3, `the layer converts to grey: ${m}`);
      // The hue spectrum behind the hue curve is of the colours entering the layer, not of the grey.
      await main.waitForFunction(() => document.querySelector('[data-testid="art-settings-art_b1"] [data-testid="finish-adjustment"]')?.dataset.histogram === 'input');
      await main.waitForFunction(() => document.querySelectorAll('[data-testid="art-settings-art_b1"] [data-testid="hue-histogram"] rect').length >= 8);

      // The Red channel dragged up to the far end of its track.
      const track = await settings.getByTestId('row-art_p1-red-track').boundingBox();
      const handle = await settings.getByTestId('row-art_p1-red-track').locator('.handle').boundingBox();
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      src = await frameSrc(main);
      await main.mouse.move(handle.x + handle.width / 2, track.y + track.height / 2);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(handle.x + (track.x + track.width - 2 - handle.x) * (i / 10), track.y + track.height / 2);
      await main.mouse.up();
      await settled(main, src);
      await keep(main, 'black-white-layer-red');
      const red = (await layerNode()).params.red;
      assert.ok(red > 60, `the layer's red weight is up: ${red}`);
      assert.equal((await state(main, () => window.__tervix.state().undoStack.length)) - steps, 1, 'the drag is one undo step');
      assert.equal(await develop(), developBefore, 'the Develop conversion is as it was');
      const mixed = await means(main, DARK);
      assert.ok(maxDiff(mixed, grey) > 6, `the picture changes: ${JSON.stringify(grey)} -> ${JSON.stringify(mixed)}`);
      for (const m of mixed) assert.ok(Math.max(...m) - Math.min(...m) < 3, `still grey: ${m}`);

      // The hue pick armed from the layer's face bends the layer's own hue curve.
      await settings.getByTestId('bw-hue-pick').click();
      assert.deepEqual(await state(main, () => [window.__tervix.state().bwPick, window.__tervix.state().bwNode]), [true, 'art_p1']);
      await main.getByTestId('bw-pick-overlay').waitFor();
      const box = await main.getByTestId('viewer-image').boundingBox();
      const [x, y] = [box.x + box.width * 0.3, box.y + box.height * 0.85];
      src = await frameSrc(main);
      await main.mouse.move(x, y);
      await main.mouse.down();
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1').textParams?.hue_curve ?? '') !== '');
      for (let i = 1; i <= 6; i += 1) await main.mouse.move(x, y - i * 12);
      await main.mouse.up();
      await settled(main, src);
      await keep(main, 'black-white-layer-hue-pick');
      assert.notEqual((await layerNode()).textParams.hue_curve, '', "the pick wrote the layer's hue curve");
      assert.equal(await develop(), developBefore, 'the Develop conversion is still as it was');
      assert.ok(maxDiff(await means(main, DARK), mixed) > 1, 'the lifted hue changes the picture');

      // Separate from the layer's face: the red flower, then the foliage, pushed apart on the
      // layer's hue curve, the Develop conversion still untouched.
      await settings.getByTestId('bw-separate').click();
      await main.getByTestId('bw-separate-overlay').waitFor();
      await main.mouse.click(box.x + box.width * 0.358, box.y + box.height * 0.7);
      await main.waitForFunction(() => window.__tervix.state().bwSeparate?.source !== null);
      await main.mouse.click(box.x + box.width * 0.08, box.y + box.height * 0.4);
      await main.waitForFunction(() => window.__tervix.state().bwSeparate === null);
      const ys = JSON.parse((await layerNode()).textParams.hue_curve).map((p) => p.y);
      assert.ok(Math.max(...ys) - Math.min(...ys) >= 0.9, `the two hues lie a stop apart on the layer's curve: ${ys}`);
      assert.equal(await develop(), developBefore, 'the separation leaves the Develop conversion as it was');
    });
  });
});

/** The placed layer's corners as the store holds them. */
const corners = (page, id) =>
  page.evaluate((blendId) => {
    const find = (nodes) => {
      for (const n of nodes) {
        if (n.id === blendId) return n;
        const inner = n.groupNodes && find(n.groupNodes);
        if (inner) return inner;
      }
      return null;
    };
    const p = find(window.__tervix.state().nodes).params;
    return [0, 1, 2, 3].map((i) => [p[`warp_x${i}`], p[`warp_y${i}`]]);
  }, id);

/** Drags between two points in client pixels, in steps. */
async function dragClient(page, [x0, y0], [x1, y1], steps = 20) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  for (let i = 1; i <= steps; i += 1) await page.mouse.move(x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps);
  await page.mouse.up();
}

/** An image layer from the file, placed at half size in the middle of the frame; answers its id. */
async function placedPicture(page, file) {
  await page.getByTestId('panel-tab-top-layers').click();
  let src = await frameSrc(page);
  page.once('dialog', (d) => d.accept(file));
  await page.getByTestId('finish-empty-image-file').click();
  await page.getByTestId('art-row-art_b1').waitFor();
  await settled(page, src);
  const id = await page.evaluate(() => window.__tervix.state().artActive);
  src = await frameSrc(page);
  await dispatch(page, { type: 'art_set_quad', id, box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } });
  await settled(page, src);
  return id;
}

/** A fresh main page whose socket is recorded, the photograph (land_1.jpg or `photo`) open and a
 * plain red picture placed in the middle of the frame as an image layer. */
async function redPlate(context, program, photo = undefined) {
  const main = await context.newPage();
  const socket = recordSocket(main);
  await main.goto(pageUrl(program));
  // The splash is not there until the page has mounted: wait for the view before its going.
  await main.getByTestId('view-main').waitFor();
  await main.getByTestId('splash').waitFor({ state: 'detached' });
  await openPhotos(main, undefined, photo);
  const plate = path.join(work, `red-${Math.random().toString(16).slice(2, 8)}.png`);
  execFileSync('convert', ['-size', '200x150', 'xc:#ff0000', plate]);
  const id = await placedPicture(main, plate);
  return { main, socket, id };
}

/** The red plate placed on a 3000 x 2000 gradient photograph, with the shape tool up. */
async function gradientPlate(context, program) {
  const big = path.join(work, 'gradient-3000.jpg');
  if (!existsSync(big)) execFileSync('convert', ['-size', '3000x2000', 'gradient:#336699-#cc9966', '-quality', '90', big]);
  const placed = await redPlate(context, program, big);
  await placed.main.getByTestId('art-tool-shape').click();
  await placed.main.getByTestId('transform-overlay-transform').waitFor();
  return placed;
}

/** Mean RGB of the transform preview's canvas over rectangles [x, y, w, h] in frame fractions. */
const canvasMeans = (preview, rects) =>
  preview.evaluate(
    (c, list) =>
      list.map(([x, y, w, h]) => {
        const d = c.getContext('2d').getImageData(Math.round(x * c.width), Math.round(y * c.height), Math.round(w * c.width), Math.round(h * c.height)).data;
        const m = [0, 0, 0];
        for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k += 1) m[k] += d[i + k] / (d.length / 4);
        return m;
      }),
    rects,
  );

describe('image layers', { skip: NEEDS }, () => {
  test('a body drag moves a placed picture in one undo step; a folding corner is refused; Ctrl+Z puts it back', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);

      const plate = path.join(work, 'plate.jpg');
      copyFileSync(path.join(DATA, 'land_3.jpg'), plate);
      const id = await placedPicture(main, plate);
      let src;
      const leftSide = [0.02, 0.3, 0.18, 0.4];
      const rightMiddle = [0.55, 0.3, 0.15, 0.4];
      const [leftBefore, rightBefore] = await means(main, [leftSide, rightMiddle]);

      await main.getByTestId('art-tool-shape').click();
      await main.getByTestId('transform-overlay-transform').waitFor();
      await keep(main, 'quad-transform-up');
      const body = await main.getByTestId('transform-body').boundingBox();
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const undo0 = await main.evaluate(() => window.__tervix.state().undoStack.length);
      src = await frameSrc(main);
      // A quarter of the frame to the left: the layer then spans 0 to 0.5 (its left edge snaps to the frame's).
      const cx = body.x + body.width / 2;
      const cy = body.y + body.height / 2;
      await dragClient(main, [cx, cy], [cx - frame.width * 0.25 + 3, cy]);
      await settled(main, src);
      await keep(main, 'quad-moved');
      const moved = await corners(main, id);
      assert.ok(Math.abs(moved[0][0]) < 1e-6, `the left edge snapped to the frame's (${moved[0][0]})`);
      assert.ok(Math.abs(moved[1][0] - 0.5) < 1e-6, `the right edge at the middle (${moved[1][0]})`);
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), undo0 + 1, 'the drag is one undo step');
      const [leftAfter, rightAfter] = await means(main, [leftSide, rightMiddle]);
      assert.ok(maxDiff([leftAfter], [leftBefore]) > 8, `the left side shows the layer now (${maxDiff([leftAfter], [leftBefore])})`);
      assert.ok(maxDiff([rightAfter], [rightBefore]) > 8, `the right of the middle shows the photograph again (${maxDiff([rightAfter], [rightBefore])})`);

      // The warp mode: the top-left corner dragged across to below the bottom-right one folds the picture.
      await dispatch(main, { type: 'set_shape_mode', mode: 'warp' });
      await dispatch(main, { type: 'set_tool', tool: 'warp' });
      await main.getByTestId('transform-overlay-warp').waitFor();
      const tl = await main.getByTestId('transform-handle-0').boundingBox();
      const br = await main.getByTestId('transform-handle-2').boundingBox();
      const undo1 = await main.evaluate(() => window.__tervix.state().undoStack.length);
      await dragClient(main, [tl.x + tl.width / 2, tl.y + tl.height / 2], [br.x + 40, br.y + 40], 30);
      await main.waitForFunction(() => /fold the picture over itself/.test(JSON.stringify(window.__tervix.state().notice ?? '')));
      const after = await corners(main, id);
      assert.ok(after[0][0] < after[1][0] && after[0][1] < after[3][1], `the corners stay at a good shape (${JSON.stringify(after)})`);
      await keep(main, 'quad-fold-refused');

      await dispatch(main, { type: 'set_tool', tool: 'none' });
      const steps = (await main.evaluate(() => window.__tervix.state().undoStack.length)) - undo0;
      for (let i = 0; i < steps; i += 1) await main.locator('body').press('Control+z');
      const back = await corners(main, id);
      assert.ok(Math.abs(back[0][0] - 0.25) < 1e-6 && Math.abs(back[1][0] - 0.75) < 1e-6, `Ctrl+Z puts the layer back (${JSON.stringify(back)}; ${steps} steps, the fold drag adding ${steps - 1 - (undo1 - undo0 - 1)})`);
    });
  });
  test('a dragged picture layer is drawn by the page while the engine waits, and the engine\'s frame follows the release', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, socket } = await redPlate(context, program);
      let src;

      // With the shape tool in hand the page fetches the frame without the layer and the layer's picture.
      await main.getByTestId('art-tool-shape').click();
      await main.getByTestId('transform-overlay-transform').waitFor();
      const fetched = () => socket.invokes.filter((c) => c.cmd === 'render_preview' && c.args?.rawEncode === true);
      await picturesHeld(main);
      assert.ok(fetched().length > 0, 'the layer\'s picture is fetched while nothing is dragged');

      const body = await main.getByTestId('transform-body').boundingBox();
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const cx = body.x + body.width / 2;
      const cy = body.y + body.height / 2;
      await main.mouse.move(cx, cy);
      await main.mouse.down();
      const renders = socket.invokes.filter((c) => c.cmd === 'render_preview').length;
      // A fifth of the frame to the left, held.
      for (let i = 1; i <= 20; i += 1) await main.mouse.move(cx - (frame.width * 0.2 * i) / 20, cy);
      await painted(main);
      const preview = main.getByTestId('transform-preview');
      assert.equal(await preview.getAttribute('data-road'), 'sources', 'the drag is drawn from the fetched pictures');
      await keep(main, 'transform-preview-dragging');
      // The canvas shows red where the layer went and the photograph where it left.
      const [gone, left] = await canvasMeans(preview, [[0.1, 0.45, 0.06, 0.1], [0.65, 0.45, 0.06, 0.1]]);
      assert.ok(gone[0] > 200 && gone[1] < 60 && gone[2] < 60, `the moved layer is drawn red at its new place (${gone.map(Math.round)})`);
      assert.ok(!(left[0] > 200 && left[1] < 60), `the place it left shows the photograph (${left.map(Math.round)})`);
      // The viewer's picture under the canvas is still the frame before the drag.
      const [underBefore] = await means(main, [[0.1, 0.45, 0.06, 0.1]]);
      assert.ok(!(underBefore[0] > 200 && underBefore[1] < 60), `the engine has not rendered the move (${underBefore.map(Math.round)})`);
      assert.equal(socket.invokes.filter((c) => c.cmd === 'render_preview').length, renders, 'no engine render during the drag');

      src = await frameSrc(main);
      await main.mouse.up();
      await settled(main, src);
      await main.getByTestId('transform-preview').waitFor({ state: 'detached' });
      await keep(main, 'transform-preview-released');
      const [engineAt, engineLeft] = await means(main, [[0.1, 0.45, 0.06, 0.1], [0.65, 0.45, 0.06, 0.1]]);
      assert.ok(engineAt[0] > 200 && engineAt[1] < 60 && engineAt[2] < 60, `the engine's frame shows the layer moved (${engineAt.map(Math.round)})`);
      assert.ok(maxDiff([engineLeft], [left]) < 25, `the engine agrees with the page where the layer left (${engineLeft.map(Math.round)} against ${left.map(Math.round)})`);
    });
  });
  test('a corner distorted with Ctrl on a 3000 x 2000 photograph is drawn along the quad\'s perspective, as the engine draws it after release', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main } = await gradientPlate(context, program);
      await picturesHeld(main);
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const tl = await main.getByTestId('transform-handle-0').boundingBox();
      const [x0, y0] = [tl.x + tl.width / 2, tl.y + tl.height / 2];
      // The top-left corner from (0.25, 0.25) to (0.40, 0.25): the left edge leans, the quad is no
      // parallelogram. (The page's longest task while it draws the mesh is the "layer corner"
      // drag of bench/ui/tool_drag.mjs.)
      await main.keyboard.down('Control');
      await main.mouse.move(x0, y0);
      await main.mouse.down();
      for (let i = 1; i <= 15; i += 1) await main.mouse.move(x0 + (frame.width * 0.15 * i) / 15, y0);
      await painted(main);
      const preview = main.getByTestId('transform-preview');
      assert.equal(await preview.getAttribute('data-road'), 'sources');
      await keep(main, 'transform-preview-distorted');
      // Left of the leaning edge near the top (inside before), right of it, near it low down, the far side, outside.
      const POINTS = [[0.3, 0.33], [0.45, 0.33], [0.34, 0.66], [0.7, 0.5], [0.2, 0.5]].map(([x, y]) => [x - 0.015, y - 0.02, 0.03, 0.04]);
      const red = ([r, g, b]) => r > 200 && g < 60 && b < 60;
      const page = await canvasMeans(preview, POINTS);
      assert.deepEqual(page.map(red), [false, true, true, true, false], `the page draws the leaning quad (${JSON.stringify(page.map((m) => m.map(Math.round)))})`);
      const src = await frameSrc(main);
      await main.mouse.up();
      await main.keyboard.up('Control');
      await settled(main, src);
      await keep(main, 'transform-preview-distorted-released');
      const engine = await means(main, POINTS);
      assert.deepEqual(engine.map(red), page.map(red), `the engine's frame agrees (${JSON.stringify(engine.map((m) => m.map(Math.round)))})`);
      assert.ok(maxDiff(engine, page) < 25, `within 25 levels (${maxDiff(engine, page).toFixed(1)})`);
    });
  });
  test('a drag right after an edit warps the frame on screen until the new pictures come, then draws from them', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, id } = await redPlate(context, program);
      await main.getByTestId('art-tool-shape').click();
      await main.getByTestId('transform-overlay-transform').waitFor();
      await picturesHeld(main);
      // Every road the preview takes, in order.
      await main.evaluate(() => {
        window.__roads = [];
        new MutationObserver(() => {
          const road = document.querySelector('[data-testid="transform-preview"]')?.dataset.road ?? null;
          if (road !== null && window.__roads.at(-1) !== road) window.__roads.push(road);
        }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-road'] });
      });
      const body = await main.getByTestId('transform-body').boundingBox();
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const [cx, cy] = [body.x + body.width / 2, body.y + body.height / 2];
      // The opacity changes what the pictures hold, so the drag starts without them.
      await dispatch(main, { type: 'art_layer_set', id, opacity: 80 });
      await main.mouse.move(cx, cy);
      await main.mouse.down();
      for (let i = 1; i <= 20; i += 1) await main.mouse.move(cx - (frame.width * 0.2 * i) / 20, cy);
      await main.waitForFunction(() => window.__roads.at(-1) === 'sources');
      assert.deepEqual(await main.evaluate(() => window.__roads), ['substitute', 'sources']);
      await keep(main, 'transform-preview-after-edit');
      const [moved] = await canvasMeans(main.getByTestId('transform-preview'), [[0.1, 0.45, 0.06, 0.1]]);
      assert.ok(moved[0] > 180 && moved[1] < 90, `the layer is drawn at 80% where it went (${moved.map(Math.round)})`);
      const src = await frameSrc(main);
      await main.mouse.up();
      await settled(main, src);
      const [engine] = await means(main, [[0.1, 0.45, 0.06, 0.1]]);
      assert.ok(maxDiff([engine], [moved]) < 25, `the engine agrees at 80% (${engine.map(Math.round)} against ${moved.map(Math.round)})`);
    });
  });
  test('pictures that come during a drag are drawn from then on with no picture decoded on the page\'s thread', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, id } = await gradientPlate(context, program);
      await picturesHeld(main);
      const body = await main.getByTestId('transform-body').boundingBox();
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const [cx, cy] = [body.x + body.width / 2, body.y + body.height / 2];
      // A changed opacity needs new pictures, which come while the layer is dragged.
      await dispatch(main, { type: 'art_layer_set', id, opacity: 80 });
      const trace = path.join(work, `drag-trace-${Math.random().toString(16).slice(2, 8)}.json`);
      await browser.startTracing(main, { path: trace, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      await main.mouse.move(cx, cy);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(cx - (frame.width * 0.1 * i) / 10, cy);
      await main.waitForFunction(() => document.querySelector('[data-testid="transform-preview"]')?.dataset.road === 'sources');
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(cx - frame.width * 0.1 - (frame.width * 0.1 * i) / 10, cy);
      await painted(main);
      const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
      await keep(main, 'transform-preview-pictures-came');
      await main.mouse.up();
      const pageThreads = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
      assert.ok(pageThreads.size > 0, 'the trace has the page\'s thread');
      const drawn = events.filter((e) => pageThreads.has(`${e.pid}:${e.tid}`) && e.name === 'FireAnimationFrame').length;
      assert.ok(drawn > 0, 'frames were drawn during the drag');
      const decodes = events.filter((e) => pageThreads.has(`${e.pid}:${e.tid}`) && /^Decode (Image|LazyPixelRef)$/.test(e.name));
      assert.deepEqual(decodes.map((e) => `${e.name} ${((e.dur ?? 0) / 1000).toFixed(1)} ms`), [], 'no picture is decoded on the page\'s thread while the drag draws');
    });
  });

  test('a layer the page cannot blend is left to the engine: no page picture, fast frames during the drag', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, socket, id } = await redPlate(context, program);
      let src = await frameSrc(main);
      await dispatch(main, { type: 'art_layer_set', id, mode: 'vivid_light' });
      await settled(main, src);
      await main.getByTestId('art-tool-shape').click();
      await main.getByTestId('transform-overlay-transform').waitFor();
      // The page cannot draw the blend: a drag takes the engine's road, and no picture is asked.
      assert.equal(await main.evaluate(() => window.__tervix.transformRoad()), 'engine');
      assert.equal(socket.invokes.filter((c) => c.cmd === 'render_preview' && c.args?.rawEncode === true).length, 0, 'nothing is fetched for the page');
      const body = await main.getByTestId('transform-body').boundingBox();
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const [cx, cy] = [body.x + body.width / 2, body.y + body.height / 2];
      const renders = socket.invokes.filter((c) => c.cmd === 'render_preview').length;
      await main.mouse.move(cx, cy);
      await main.mouse.down();
      for (let i = 1; i <= 20; i += 1) {
        await main.mouse.move(cx - (frame.width * 0.2 * i) / 20, cy);
        await main.waitForTimeout(30);
      }
      await until(() => socket.invokes.filter((c) => c.cmd === 'render_preview').length > renders, 'no engine render during the drag');
      await painted(main);
      assert.equal(await main.getByTestId('transform-preview').count(), 0, 'no page picture');
      const during = socket.invokes.filter((c) => c.cmd === 'render_preview').slice(renders);
      assert.ok(during.length > 0 && during.every((c) => c.args?.fast === true), `the engine renders fast frames during the drag (${during.length})`);
      src = await frameSrc(main);
      await main.mouse.up();
      await settled(main, src);
    });
  });
  test('an image layer from a file, typed to half the width, covers only the middle of the frame', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const sides = [
        [0.02, 0.3, 0.15, 0.4],
        [0.83, 0.3, 0.15, 0.4],
      ];
      const middle = [[0.4, 0.3, 0.2, 0.4]];
      const before = await means(main, [...sides, ...middle]);
      const picture = path.join(work, 'plate.jpg');
      copyFileSync(path.join(DATA, 'land_3.jpg'), picture);
      await main.getByTestId('panel-tab-top-layers').click();
      let src = await frameSrc(main);
      main.once('dialog', (d) => d.accept(picture));
      await main.getByTestId('finish-empty-image-file').click();
      await main.getByTestId('art-row-art_b1').waitFor();
      assert.equal(await main.getByTestId('art-name-art_b1').textContent(), 'plate');
      await settled(main, src);
      await main.getByTestId('art-chevron-art_b1').click();
      src = await frameSrc(main);
      await main.getByTestId('image-layer-w').fill('50');
      await main.getByTestId('image-layer-w').press('Enter');
      await settled(main, src);
      await keep(main, 'image-layer');
      const after = await means(main, [...sides, ...middle]);
      assert.ok(maxDiff(after.slice(0, 2), before.slice(0, 2)) < 1.5, `the sides show the photograph (${maxDiff(after.slice(0, 2), before.slice(0, 2))})`);
      assert.ok(maxDiff(after.slice(2), before.slice(2)) > 8, 'the middle shows the layer');
    });
  });

  test('Image from Catalog adds another photograph of the catalog as a layer and closes', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main, ['land_1.jpg', 'other.jpg']);
      const other = await state(main, () => window.__tervix.state().images.find((i) => i.name === 'other.jpg').id);
      await main.getByTestId('panel-tab-top-layers').click();
      await main.getByTestId('finish-empty-image-catalog').click();
      await main.getByTestId('catalog-layer-dialog').waitFor();
      await main.getByTestId('catalog-picker-browse').click();
      await main.getByTestId(`catalog-picker-image-${other}`).click();
      await main.getByTestId('catalog-layer-dialog').waitFor({ state: 'detached' });
      await main.getByTestId('art-row-art_b1').waitFor();
      await keep(main, 'catalog-layer');
      const content = await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1'));
      assert.deepEqual([content.type, content.textParams.image, content.name], ['tervix.catalog', other, 'other']);
    });
  });

  test("a picture warp's handles on a placed layer sit on the layer's own pixels, turned, scaled and flipped with it", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      // A plate whose left half is magenta and right half green, so a handle shows which side of
      // the layer's picture it sits on.
      const plate = path.join(work, 'halves.png');
      const png = await main.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 300;
        c.height = 200;
        const g = c.getContext('2d');
        g.fillStyle = '#ff00ff';
        g.fillRect(0, 0, 150, 200);
        g.fillStyle = '#00ff00';
        g.fillRect(150, 0, 150, 200);
        return c.toDataURL('image/png').split(',')[1];
      });
      writeFileSync(plate, Buffer.from(png, 'base64'));
      const id = await placedPicture(main, plate);
      let src;
      // Scaled to 0.4 x 0.4 of the frame about its middle and turned 30 degrees.
      const aspect = 600 / 450;
      const box = { x: 0.3, y: 0.3, w: 0.4, h: 0.4 };
      const t = Math.PI / 6;
      const turnedCorners = [[box.x, box.y], [box.x + box.w, box.y], [box.x + box.w, box.y + box.h], [box.x, box.y + box.h]].map(([x, y]) => {
        const dx = (x - 0.5) * aspect;
        const dy = y - 0.5;
        return [0.5 + (dx * Math.cos(t) - dy * Math.sin(t)) / aspect, 0.5 + dx * Math.sin(t) + dy * Math.cos(t)];
      });
      src = await frameSrc(main);
      await dispatch(main, { type: 'art_set_quad', id, box, corners: turnedCorners });
      await settled(main, src);
      await dispatch(main, { type: 'art_layer_warp', id, on: true, edit: true });
      const warp = await main.evaluate(() => window.__tervix.state().warpTarget);
      assert.ok(warp, 'the picture warp is up for editing');
      await dispatch(main, { type: 'grid_warp_density', cols: 4, rows: 2, target: warp });
      await main.locator('[data-testid="gridwarp-overlay"][data-space="picture"]').waitFor();
      await settled(main);

      /** The viewer's colour under a handle's centre, and the centre in frame fractions. */
      const under = async (k) => {
        const h = await main.getByTestId(typeof k === 'number' ? `gridwarp-handle-${k}` : k).boundingBox();
        const img = await main.getByTestId('viewer-image').boundingBox();
        const at = [(h.x + h.width / 2 - img.x) / img.width, (h.y + h.height / 2 - img.y) / img.height];
        const [m] = await means(main, [[at[0] - 0.005, at[1] - 0.005, 0.01, 0.01]]);
        return { at, m };
      };
      const magenta = (m) => m[0] > 180 && m[2] > 180 && m[1] < 80;
      const green = (m) => m[1] > 180 && m[0] < 80 && m[2] < 80;
      // Vertices 6 and 8 are the picture's points (0.25, 0.5) and (0.75, 0.5).
      let [left, right] = [await under(6), await under(8)];
      await keep(main, 'picture-warp-handles');
      assert.ok(magenta(left.m), `the left handle sits on the magenta half (${left.m} at ${left.at})`);
      assert.ok(green(right.m), `the right handle sits on the green half (${right.m} at ${right.at})`);
      const dy = right.at[1] - left.at[1];
      assert.ok(dy > 0.05, `the handles turn with the layer (${dy})`);

      // A handle dragged 40 px right on screen follows the pointer there, its move kept in the
      // picture's own terms, in one undo step.
      const handle = await main.getByTestId('gridwarp-handle-7').boundingBox();
      const [hx, hy] = [handle.x + handle.width / 2, handle.y + handle.height / 2];
      const undo0 = await main.evaluate(() => window.__tervix.state().undoStack.length);
      await main.mouse.move(hx, hy);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(hx + 4 * i, hy);
      await main.getByTestId('warp-preview').waitFor();
      await main.mouse.up();
      const moved = await main.getByTestId('gridwarp-handle-7').boundingBox();
      assert.ok(Math.abs(moved.x + moved.width / 2 - (hx + 40)) < 3 && Math.abs(moved.y + moved.height / 2 - hy) < 3, `the handle sits where it was let go (${moved.x + moved.width / 2 - hx}, ${moved.y + moved.height / 2 - hy})`);
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), undo0 + 1, 'one undo step');
      await keep(main, 'picture-warp-dragged');
      await dispatch(main, { type: 'undo' });

      // Mirrored, the picture's left half lies on the right: its handle follows it there.
      src = await frameSrc(main);
      await dispatch(main, { type: 'art_flip_layer', id, axis: 'h' });
      await settled(main, src);
      [left, right] = [await under(6), await under(8)];
      await keep(main, 'picture-warp-handles-flipped');
      assert.ok(magenta(left.m), `after the flip the left half's handle is still on magenta (${left.m} at ${left.at})`);
      assert.ok(green(right.m), `and the right half's on green (${right.m} at ${right.at})`);
      assert.ok(left.at[0] > right.at[0], 'the left half now lies to the right');

      // A shape of the picture warp placed on the picture's left half shows there, on magenta.
      await dispatch(main, { type: 'art_warp_kind', id: warp, kind: 'shapes' });
      await dispatch(main, { type: 'shape_warp_add', target: warp });
      const shapeId = await main.evaluate((w) => {
        const find = (nodes) => nodes.flatMap((n) => [n, ...(n.groupNodes ? find(n.groupNodes) : [])]);
        return JSON.parse(find(window.__tervix.state().nodes).find((n) => n.id === w).textParams.shapes)[0].id;
      }, warp);
      await dispatch(main, { type: 'shape_warp_set', id: shapeId, target: warp, patch: { cx: 0.25, cy: 0.5, radius: 0.1 } });
      await main.locator('[data-testid="shapewarp-overlay"][data-space="picture"]').waitFor();
      const centre = await under('shapewarp-center');
      await keep(main, 'picture-warp-shape');
      assert.ok(magenta(centre.m), `the shape's centre sits on the magenta half (${centre.m} at ${centre.at})`);
      assert.ok(Math.hypot(centre.at[0] - left.at[0], centre.at[1] - left.at[1]) < 0.02, 'where the grid showed the same picture point');
    });
  });
});

describe('History, Presets and Metadata tabs', { skip: NEEDS }, () => {
  test('History lists the exposure drag and a click on the older step reverts the picture', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, OFF);
      let src = await frameSrc(main);
      for (const v of [0.5, 1]) {
        await dispatch(main, { type: 'begin_gesture', key: 'exposure.exposure' });
        await dispatch(main, { type: 'set_param', id: 'exposure', param: 'exposure', value: v });
        await dispatch(main, { type: 'end_gesture' });
      }
      await settled(main, src);
      await main.getByTestId('panel-tab-top-history').click();
      const rows = main.locator('[data-testid^="history-step-"]');
      assert.deepEqual(await rows.allTextContents(), ['Exposure: exposure', 'Exposure: exposure']);
      await keep(main, 'history');
      src = await frameSrc(main);
      await main.getByTestId('history-step-0').click();
      await settled(main, src);
      assert.equal(await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'exposure').params.exposure ?? 0), 0);
      assert.ok(maxDiff(await means(main, OFF), before) < 1, 'the picture is back');
    });
  });

  test('Save Look… then applying it on another photograph sets the same Exposure in one undo step', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main, ['land_1.jpg', 'land_2.jpg']);
      await dispatch(main, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.75 });
      await main.getByTestId('panel-tab-top-presets').click();
      await main.getByTestId('preset-save-look').click();
      await main.getByTestId('preset-save-name').fill('Bright look');
      await main.getByTestId('preset-save-category').fill('Mine');
      await main.getByTestId('preset-save-run').click();
      await main.getByTestId('preset-apply-Bright look').waitFor();
      await keep(main, 'presets');
      const other = await state(main, () => window.__tervix.state().images.find((i) => i.name === 'land_2.jpg').id);
      await dispatch(main, { type: 'select_image', id: other });
      await main.waitForFunction((id) => window.__tervix.state().activeImage === id, other);
      await settled(main);
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      await main.getByTestId('preset-apply-Bright look').click();
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure === 0.75);
      assert.equal(await state(main, () => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      await main.locator('body').press('Control+z');
      assert.equal(await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0), 0);
    });
  });

  test('WRITE SIDECAR writes land_1.xmp beside the photograph holding the rating', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      const dir = await openPhotos(main);
      await main.locator('body').press('4');
      await main.waitForFunction(() => window.__tervix.state().images[0]?.stars === 4);
      await main.getByTestId('panel-tab-top-metadata').click();
      await main.getByTestId('meta-workspace-rating').waitFor();
      assert.equal(await main.getByTestId('meta-workspace-rating').locator('.meta-value').textContent(), '★★★★☆');
      await main.getByTestId('meta-write-sidecar').click();
      const xmp = path.join(dir, 'land_1.xmp');
      await until(() => existsSync(xmp), 'land_1.xmp is not written');
      await keep(main, 'metadata');
      const rating = execFileSync('exiftool', ['-s3', '-XMP:Rating', xmp], { encoding: 'utf8' }).trim();
      assert.equal(rating, '4');
    });
  });
});

describe('the stack panel', { skip: STACK_NEEDS }, () => {
  test('a three-frame stack shows "3 FRAMES" and changing the mode to median resumes the merge', { timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await context.newPage();
      const socket = recordSocket(main);
      await main.goto(pageUrl(program));
      await main.getByTestId('view-main').waitFor();
      await main.getByTestId('splash').waitFor({ state: 'detached' });
      await openPhotos(main, ['frame_1.jpg', 'frame_2.jpg', 'frame_3.jpg']);
      const tile = (name) => main.locator(`[data-testid^="thumb-"][aria-label="${name}"]`);
      for (const [i, name] of ['frame_1.jpg', 'frame_2.jpg', 'frame_3.jpg'].entries()) await tile(name).click({ modifiers: i === 0 ? [] : ['Control'], position: { x: 10, y: 10 } });
      await tile('frame_3.jpg').click({ button: 'right', position: { x: 10, y: 10 } });
      await main.getByTestId('thumb-menu-stacking').hover();
      await main.getByTestId('thumb-menu-stack-mean').click();
      await main.waitForFunction(() => window.__tervix.state().images.some((i) => /\.(stack|tervixstack)$/i.test(i.name)));
      const stack = await state(main, () => window.__tervix.state().images.find((i) => /\.(stack|tervixstack)$/i.test(i.name)).id);
      await dispatch(main, { type: 'select_image', id: stack });
      await main.getByTestId('panel-tab-top-adjust').click();
      await main.getByTestId('stack-panel').waitFor();
      assert.equal(await main.getByTestId('stack-frames').textContent(), '3 FRAMES');
      assert.equal(await main.getByTestId('stack-mode-mean').getAttribute('aria-pressed'), 'true');
      const nonce = await state(main, () => window.__tervix.state().previewNonce);
      const sent = socket.invokes.length;
      await main.getByTestId('stack-mode-median').click();
      await main.waitForFunction(() => document.querySelector('[data-testid="stack-mode-median"]')?.getAttribute('aria-pressed') === 'true');
      const update = socket.invokes.slice(sent).find((i) => i.cmd === 'update_stack');
      assert.deepEqual(update.args, { imageId: stack, mode: 'median' }, 'only the changed field is sent');
      await main.waitForFunction((n) => window.__tervix.state().previewNonce > n, nonce);
      await until(() => socket.invokes.slice(sent).some((x) => x.cmd === 'render_preview'), 'the merge does not resume with a new preview');
      // Removing frames: two of three is refused, one is allowed.
      await main.getByTestId('frame-frame_1.jpg').click();
      await main.getByTestId('frame-frame_2.jpg').click({ modifiers: ['Control'] });
      await main.getByTestId('frame-frame_2.jpg').click({ button: 'right' });
      assert.equal(await main.getByTestId('frame-menu-remove').isDisabled(), true, 'a stack keeps two frames at least');
      await keep(main, 'stack-panel');
    });
  });
});

/** Opens a menu of the menu bar and clicks the row at the end of a path of row test ids, hovering
 * the submenus on the way. */
async function menuPath(page, menu, ...rows) {
  await page.getByTestId(`menu-title-${menu}`).click();
  for (const [i, id] of rows.entries()) {
    const row = page.getByTestId(id);
    if (i < rows.length - 1) await row.hover();
    else await row.click();
  }
}

describe('the Layer menu', { skip: NEEDS }, () => {
  test('Layer > New Finish Layer > Image Layer > From File… adds the picked file as a layer named after it', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const picture = path.join(work, 'menu plate.jpg');
      copyFileSync(path.join(DATA, 'land_3.jpg'), picture);
      main.once('dialog', (d) => d.accept(picture));
      await menuPath(main, 'layer', 'menu-layer-new-finish', 'menu-layer-new-image', 'menu-layer-image-file');
      await main.getByTestId('panel-tab-top-layers').click();
      await main.getByTestId('art-row-art_b1').waitFor();
      assert.equal(await main.getByTestId('art-name-art_b1').textContent(), 'menu plate');
    });
  });

  test("Layer > Add Layer Mask, then Disable and Enable Layer Mask, work on the active layer (added from the empty stack's right-click menu), whose settings list the mask controls in order", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await main.getByTestId('panel-tab-top-layers').click();
      // A right-click on the empty stack offers the same choices; its Pixel layer row adds one.
      await main.getByTestId('finish-empty').click({ button: 'right', position: { x: 20, y: 8 } });
      await main.getByTestId('art-menu-list').waitFor();
      for (const t of ['art-new-gradient', 'art-new-fill', 'art-new-adjustment', 'art-new-image']) assert.equal(await main.getByTestId(t).count(), 1, t);
      await main.getByTestId('art-new-paint').click();
      await main.getByTestId('art-row-art_b1').waitFor();
      // The new-layer button makes the last chosen kind: its hint is that kind's line and the arrow's note.
      assert.equal(await main.getByTestId('finish-new-content').getAttribute('data-hint'), 'Add a clear layer to paint, clone and heal on, over everything below it. The arrow beside it picks Pixel, Gradient or Fill');
      await menuPath(main, 'layer', 'menu-layer-active-mask-add');
      const maskOff = () => state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_m_art_b1')?.params?.mask_off ?? null);
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.some((n) => n.id === 'art_m_art_b1'));
      // The layer's mask controls in their order: the mask's buttons, the mask eye, Depth mask, the export tick, then the mask-off toggle.
      if ((await main.getByTestId('art-settings-art_b1').count()) === 0) await main.getByTestId('art-chevron-art_b1').click();
      await main.getByTestId('art-mask-off-art_b1').waitFor();
      const following = await main.evaluate(() => {
        const els = ['art-mask-remove-art_b1', 'art-mask-eye-art_b1', 'art-depth-art_b1', 'mask-export-tick-art_b1', 'art-mask-off-art_b1'].map((t) => document.querySelector(`[data-testid="${t}"]`));
        return els.some((e) => e === null) ? null : els.slice(1).map((e, i) => Boolean(els[i].compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING));
      });
      assert.deepEqual(following, [true, true, true, true]);
      // The eye shows the layer's mask in the viewer and hides it again.
      await main.getByTestId('art-mask-eye-art_b1').click();
      await main.waitForFunction(() => window.__tervix.state().maskView === 'art_m_art_b1');
      await main.getByTestId('art-mask-eye-art_b1').click();
      await main.waitForFunction(() => window.__tervix.state().maskView === null);
      await menuPath(main, 'layer', 'menu-layer-active-mask-disable');
      assert.equal(await maskOff(), 1);
      await main.getByTestId('menu-title-layer').click();
      assert.equal(await main.getByTestId('menu-layer-active-mask-disable').locator('.menu-label').textContent(), 'Enable Layer Mask');
      await main.getByTestId('menu-layer-active-mask-disable').click();
      assert.equal(await maskOff(), 0);
    });
  });

  test("a By tone gradient's stop editor names the dark and bright ends of its bar; a linear one does not", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await firstLayer(main, 'gradient');
      if ((await main.getByTestId('art-settings-art_b1').count()) === 0) await main.getByTestId('art-chevron-art_b1').click();
      await main.locator('[data-testid^="gradient-custom-"]').click();
      await main.getByTestId('gradient-stop-editor').waitFor();
      assert.equal(await main.getByTestId('gradient-tone-ends').count(), 0, 'no tone ends on a linear gradient');
      await main.evaluate(() => window.__tervix.dispatch({ type: 'art_content_set', id: 'art_b1', param: 'shape', value: 'tone' }));
      await main.getByTestId('gradient-tone-ends').waitFor();
      assert.equal((await main.getByTestId('gradient-tone-ends').textContent()).replace(/\s+/g, ''), 'DarkBright');
    });
  });

  test('Layer > New Layer via Copy with a rectangle selection adds a layer holding the copy', { skip: waitsFor('open_folder', 'render_preview', 'bake_layer_copy') }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await main.getByTestId('panel-tab-top-layers').click();
      await dispatch(main, { type: 'arm_document_selection' });
      await dispatch(main, { type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'replace', x0: 0.3, y0: 0.3, x1: 0.6, y1: 0.7, shape: 'rect' } });
      await menuPath(main, 'layer', 'menu-layer-via_copy');
      await main.waitForFunction(() => JSON.stringify(window.__tervix.state().nodes).includes('"origin":"copy"'));
      assert.equal(await main.getByTestId('art-name-art_b1').textContent(), 'Picture copy');
      await keep(main, 'layer-via-copy');
    });
  });
});

// Inside and outside the rectangle 0.3..0.6 x 0.3..0.7, clear of its edge.
const RECT = { kind: 'marquee', op: 'replace', x0: 0.3, y0: 0.3, x1: 0.6, y1: 0.7, shape: 'rect' };
const INSIDE = [[0.33, 0.33, 0.08, 0.1], [0.45, 0.45, 0.1, 0.1], [0.5, 0.58, 0.07, 0.08]];
const OUTSIDE = [[0.05, 0.05, 0.15, 0.15], [0.1, 0.5, 0.12, 0.1], [0.7, 0.4, 0.12, 0.12], [0.4, 0.82, 0.12, 0.1]];
const BAKES = waitsFor('open_folder', 'render_preview', 'bake_layer_mask', 'bake_mask_raster', 'bake_layer_copy', 'bake_warp_layer');

/** The document selection set to the rectangle. */
async function rectangleSelection(page) {
  await dispatch(page, { type: 'arm_document_selection' });
  await dispatch(page, { type: 'add_region', id: 'sel_doc', region: RECT });
}

/** The Finish stack's inner nodes. */
const finishNodes = (page) => state(page, () => window.__tervix.state().nodes.find((n) => n.id === 'art')?.groupNodes ?? []);

/** Samples the picture until it differs from `src` and has stopped changing. */
async function newFrame(page, src) {
  await page.waitForFunction((before) => document.querySelector('[data-testid="viewer-image"]')?.src !== before, src);
  await settled(page);
}

describe('the bakes', { skip: BAKES }, () => {
  test('a Fill layer masked by a rectangle selection colours only the rectangle', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, [...INSIDE, ...OUTSIDE]);
      await main.getByTestId('panel-tab-top-layers').click();
      await main.getByTestId('finish-empty-fill').click();
      await main.getByTestId('art-row-art_b1').waitFor();
      await dispatch(main, { type: 'art_content_set', id: 'art_b1', param: 'color', value: '#ff0000' });
      await rectangleSelection(main);
      await settled(main);
      const src = await frameSrc(main);
      await main.getByTestId('art-chevron-art_b1').click();
      await main.getByTestId('art-mask-from-selection-art_b1').click();
      await main.waitForFunction(() => /^baked:[0-9a-f]{16}$/.test(window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_m_art_b1')?.textParams?.matte_id ?? ''));
      await newFrame(main, src);
      const after = await means(main, [...INSIDE, ...OUTSIDE]);
      await keep(main, 'fill-rectangle-mask');
      for (const [r, g, b] of after.slice(0, INSIDE.length)) assert.ok(r > 200 && g < 60 && b < 60, `inside the rectangle: ${[r, g, b].map(Math.round)}`);
      assert.ok(maxDiff(after.slice(INSIDE.length), before.slice(INSIDE.length)) < 2, `outside moved ${maxDiff(after.slice(INSIDE.length), before.slice(INSIDE.length))}`);
    });
  });

  test('a masked picture layer dragged: the page draws only what its mask lets through, where the engine draws it after release', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, socket, id } = await redPlate(context, program);
      // Masked by the frame's left half: at rest only the plate's left half shows.
      await dispatch(main, { type: 'arm_document_selection' });
      await dispatch(main, { type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'add', x0: 0, y0: 0, x1: 0.5, y1: 1, shape: 'rect' } });
      await settled(main);
      let src = await frameSrc(main);
      await main.getByTestId(`art-chevron-${id}`).click();
      await main.getByTestId(`art-mask-from-selection-${id}`).click();
      await main.waitForFunction((m) => /^baked:[0-9a-f]{16}$/.test(window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === m)?.textParams?.matte_id ?? ''), `art_m_${id}`);
      await newFrame(main, src);
      await dispatch(main, { type: 'clear_regions', id: 'sel_doc' });
      await settled(main);
      // Four places across the plate at rest, and where they are once it moved 0.15 to the left.
      const ACROSS = [0.29, 0.42, 0.56, 0.69];
      const at = (xs) => [...xs.map((x) => [x - 0.02, 0.42, 0.04, 0.12]), [0.85, 0.42, 0.08, 0.12]];
      const red = ([r, g, b]) => r > 200 && g < 60 && b < 60;
      const rest = (await means(main, at(ACROSS))).map(red);
      assert.ok(rest.slice(0, 4).includes(true) && rest.slice(0, 4).includes(false), `the mask hides part of the plate at rest (${rest})`);

      await main.getByTestId('art-tool-shape').click();
      await main.getByTestId('transform-overlay-transform').waitFor();
      const masked = () => socket.invokes.filter((c) => c.cmd === 'render_preview' && c.args?.rawEncode === true && c.args?.maskNode === `art_m_${id}`);
      await picturesHeld(main);
      assert.ok(masked().length > 0, 'the layer\'s mask is fetched with its picture');

      const body = await main.getByTestId('transform-body').boundingBox();
      const frame = await main.getByTestId('transform-overlay-transform').boundingBox();
      const cx = body.x + body.width * 0.25;
      const cy = body.y + body.height / 2;
      await main.mouse.move(cx, cy);
      await main.mouse.down();
      // 0.15 of the frame to the left: the plate spans 0.10 to 0.60, its mask with it.
      for (let i = 1; i <= 20; i += 1) await main.mouse.move(cx - (frame.width * 0.15 * i) / 20, cy);
      await painted(main);
      const preview = main.getByTestId('transform-preview');
      assert.equal(await preview.getAttribute('data-road'), 'sources');
      await keep(main, 'transform-preview-masked');
      const moved = at(ACROSS.map((x) => x - 0.15));
      const page = await canvasMeans(preview, moved);
      assert.deepEqual(page.map(red), rest, `the mask travels with the plate on the page (${JSON.stringify(page.map((m) => m.map(Math.round)))})`);

      src = await frameSrc(main);
      await main.mouse.up();
      await settled(main, src);
      await keep(main, 'transform-preview-masked-released');
      const engine = await means(main, moved);
      assert.deepEqual(engine.map(red), rest, `and in the engine's frame (${JSON.stringify(engine.map((m) => m.map(Math.round)))})`);
      assert.ok(maxDiff(engine, page) < 25, `the page and the engine agree within 25 levels (${maxDiff(engine, page).toFixed(1)})`);
    });
  });

  test('Bake Warp of a bent Warp layer keeps the picture, and Unbake brings the live warp back', { timeout: TEST_HANG_MS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const grid = [];
      for (let y = 0; y < 4; y += 1) for (let x = 0; x < 4; x += 1) grid.push([x * 0.25 + 0.02, y * 0.25 + 0.02, 0.21, 0.21]);
      const plain = await means(main, grid);
      await main.getByTestId('panel-tab-top-layers').click();
      await main.getByTestId('finish-empty-warp').click();
      await main.getByTestId('art-row-art_b1').waitFor();
      // The vertex at (0.5, 1/3) of the 4 x 3 grid moved right and down (dx, dy per vertex).
      const mesh = JSON.stringify(Array.from({ length: 20 }, (_, k) => (k === 7 ? [0.08, 0.05] : [0, 0])).flat());
      let src = await frameSrc(main);
      await dispatch(main, { type: 'art_content_set', id: 'art_b1', param: 'mesh', value: mesh });
      await newFrame(main, src);
      const live = await means(main, grid);
      await keep(main, 'warp-live');
      assert.ok(maxDiff(live, plain) > 4, `the warp bends the picture: ${maxDiff(live, plain)}`);
      const warp = (await finishNodes(main)).find((n) => n.id === 'art_p1');
      await dispatch(main, { type: 'set_tool', tool: 'none' });

      src = await frameSrc(main);
      await menuPath(main, 'layer', 'menu-layer-active-bake-warp');
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1')?.textParams?.origin === 'bake');
      await newFrame(main, src);
      const baked = await means(main, grid);
      await keep(main, 'warp-baked');
      const content = (await finishNodes(main)).find((n) => n.id === 'art_p1');
      assert.equal(content.type, 'tervix.file');
      assert.ok(existsSync(content.textParams.path), `the baked picture is on disk: ${content.textParams.path}`);
      assert.ok(maxDiff(baked, live) < 2, `the baked picture moved ${maxDiff(baked, live)}`);

      src = await frameSrc(main);
      await menuPath(main, 'layer', 'menu-layer-active-unbake-warp');
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1')?.type === 'tervix.layer_warp');
      const back = (await finishNodes(main)).find((n) => n.id === 'art_p1');
      assert.deepEqual(back.textParams, warp.textParams);
      await settled(main);
      const unbaked = await means(main, grid);
      await keep(main, 'warp-unbaked');
      assert.ok(maxDiff(unbaked, live) < 2, `the live warp is back: ${maxDiff(unbaked, live)}`);
    });
  });

  test('New Layer via Copy on the rectangle adds the copy in place, leaving the picture as it was', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, [...INSIDE, ...OUTSIDE]);
      await main.getByTestId('panel-tab-top-layers').click();
      await rectangleSelection(main);
      await main.locator('body').press('Control+J');
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'art')?.groupNodes ?? []).some((n) => n.textParams?.origin === 'copy'));
      const copy = (await finishNodes(main)).find((n) => n.textParams?.origin === 'copy');
      assert.ok(existsSync(copy.textParams.path), `the copy is on disk: ${copy.textParams.path}`);
      await settled(main);
      await dispatch(main, { type: 'clear_regions', id: 'sel_doc' });
      await settled(main);
      await keep(main, 'via-copy-in-place');
      const after = await means(main, [...INSIDE, ...OUTSIDE]);
      assert.ok(maxDiff(after, before) < 2, `the picture moved ${maxDiff(after, before)}`);
    });
  });

  test('Select > Selection from Mask loads the layer mask as the selection', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await firstLayer(main, 'fill');
      await dispatch(main, { type: 'art_add_mask', id: 'art_b1' });
      await main.getByTestId('menu-title-select').click();
      assert.equal(await main.getByTestId('menu-selection-from-mask').isDisabled(), true, 'an empty mask offers nothing');
      await main.keyboard.press('Escape');
      await dispatch(main, { type: 'add_region', id: 'art_m_art_b1', region: RECT });
      await menuPath(main, 'select', 'menu-selection-from-mask');
      await main.waitForFunction(() => /^baked:[0-9a-f]{16}$/.test(window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.matte_id ?? ''));
      await keep(main, 'selection-from-mask');
      assert.deepEqual(await state(main, () => window.__tervix.state().selection), ['sel_doc']);
    });
  });
  test('Select > Fill Selection adds a Fill layer in the paint colour over the rectangle only', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      const before = await means(main, [...INSIDE, ...OUTSIDE]);
      await main.getByTestId('panel-tab-top-layers').click();
      await main.getByTestId('finish-empty-paint').click();
      await main.getByTestId('art-row-art_b1').waitFor();
      await dispatch(main, { type: 'set_paint_color', color: '#0000ff' });
      await rectangleSelection(main);
      await settled(main);
      const src = await frameSrc(main);
      await menuPath(main, 'select', 'menu-select-fill');
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'art')?.groupNodes ?? []).some((n) => n.type === 'tervix.fill' && n.textParams?.color === '#0000ff'));
      await newFrame(main, src);
      const after = await means(main, [...INSIDE, ...OUTSIDE]);
      await keep(main, 'fill-selection');
      for (const [r, g, b] of after.slice(0, INSIDE.length)) assert.ok(b > 200 && r < 60 && g < 60, `inside the rectangle: ${[r, g, b].map(Math.round)}`);
      assert.ok(maxDiff(after.slice(INSIDE.length), before.slice(INSIDE.length)) < 2, `outside moved ${maxDiff(after.slice(INSIDE.length), before.slice(INSIDE.length))}`);
    });
  });

  test('Select > Select Layer Pixels selects the stroke painted on the active layer', async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openPhotos(main);
      await pixelLayerWithBrush(main);
      await drag(main, [0.3, 0.5], [0.7, 0.5]);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'art').groupNodes.find((n) => n.id === 'art_p1')?.strokes ?? []).length === 1);
      await dispatch(main, { type: 'set_tool', tool: 'none' });
      await menuPath(main, 'select', 'menu-select-layer_pixels');
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'sel_doc')?.regions ?? []).length === 1);
      const [region] = await state(main, () => window.__tervix.state().nodes.find((n) => n.id === 'sel_doc').regions);
      await keep(main, 'select-layer-pixels');
      assert.equal(region.kind, 'brush');
      assert.equal(region.op, 'replace');
      assert.ok(Math.abs(region.points[0][0] - 0.3) < 0.02 && Math.abs(region.points.at(-1)[0] - 0.7) < 0.02, `the stroke's ends: ${JSON.stringify([region.points[0], region.points.at(-1)])}`);
    });
  });
});
