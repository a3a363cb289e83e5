// End-to-end: the viewer's crop and straighten tools against the real program in browser mode,
// on the 600 x 450 landscape JPEG of tests/data/ui: a 1:1 crop kept with ENTER shows a square
// frame and undoes in one step; a straighten line drawn 5° off level levels the frame with no
// empty corner; a Shift drag along the crop ring turns in whole degrees and stops at 45; a grid
// warp handle dragged shows the live preview, bends the render only near the handle, and Escape
// puts the mesh back; arrow keys nudge the picked handles by screen pixels; after a crop a bent
// handle is drawn on its bent spot and Alt-click there takes its line away; Shift mid-drag locks a
// handle to one axis; a warp shape placed by its centre and the picture under it dragged previews
// live and bends the render only there; a line split at 0.25 after Exposure +1 shows the original
// on the left and the brighter edit on the right, and the grid and radial splits are kept as
// screenshots; two compared takes show two cells; a drag on quad edit's driver re-renders the two
// other panes; a radial mask's centre dragged by hand moves it as one undo step; a brush stroke on
// a Brush layer brightens only the band under it and undoes in one step; the grid warp block's
// twist pad turns every picked handle in one undo step; the shape list adds, renames and removes;
// the takes menu adds, renames and compares takes; A/B shows two branches about a divider.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { afterFrame, renderedNow, settled } from './frames.mjs';
import { TEST_HANG_MS, launchBrowser, openFolder, openMain, waitsFor, withHookedProgram } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'render_preview', 'image_metadata');

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-tools-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `tools-${name}.png`), await page.screenshot());
const crop = (page) => page.evaluate(() => window.__tervix.state().nodes.find((n) => n.type === 'tervix.crop_rotate')?.params ?? {});

async function openPhoto(page, name, copies = 1) {
  const dir = path.join(work, name.replace(/\W/g, '_') + Math.random().toString(16).slice(2, 8));
  mkdirSync(dir);
  for (let i = 0; i < copies; i += 1) copyFileSync(path.join(DATA, 'land_1.jpg'), path.join(dir, i === 0 ? 'land_1.jpg' : `land_1_${i}.jpg`));
  await openFolder(page, dir);
}

/** The viewer picture's natural size, once it equals the size asked (±1). */
async function waitForFrame(page, w, h) {
  await page.waitForFunction(
    ([w, h]) => {
      const img = document.querySelector('[data-testid="viewer-image"]');
      return img?.dataset.engine === 'true' && Math.abs(img.naturalWidth - w) <= 1 && Math.abs(img.naturalHeight - h) <= 1;
    },
    [w, h],
  );
}

/** The viewer picture's RGBA samples over rectangles [x, y, w, h] in fractions of the frame, or,
 * with `pixels`, [corner x, corner y, w, h] with the size in pixels from that corner. */
function framePixels(page, rects, pixels = false) {
  return page.evaluate(([rects, pixels]) => {
    const el = document.querySelector('[data-testid="viewer-image"]');
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0);
    return rects.map(([x, y, w, h]) => {
      const box = pixels ? [x * (c.width - w), y * (c.height - h), w, h] : [Math.round(x * c.width), Math.round(y * c.height), Math.max(1, Math.round(w * c.width)), Math.max(1, Math.round(h * c.height))];
      return Array.from(g.getImageData(...box).data);
    });
  }, [rects, pixels]);
}

/** How far the warp preview's canvas departs from the viewer picture drawn at the canvas's size,
 * over rectangles in fractions of the frame: the mean RGB difference in [0, 1] per rectangle, and
 * whether every pixel of the canvas is opaque (drawn). */
function previewDeparture(page, rects) {
  return page.evaluate((rects) => {
    const preview = document.querySelector('[data-testid="warp-preview"]');
    const el = document.querySelector('[data-testid="viewer-image"]');
    const [w, h] = [preview.width, preview.height];
    const shown = preview.getContext('2d').getImageData(0, 0, w, h).data;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0, w, h);
    const rest = g.getImageData(0, 0, w, h).data;
    let opaque = true;
    for (let i = 3; i < shown.length; i += 4) opaque &&= shown[i] === 255;
    const departures = rects.map(([x, y, rw, rh]) => {
      let sum = 0;
      let n = 0;
      for (let py = Math.round(y * h); py < Math.round((y + rh) * h); py += 1) {
        for (let px = Math.round(x * w); px < Math.round((x + rw) * w); px += 1) {
          const i = (py * w + px) * 4;
          for (let k = 0; k < 3; k += 1) sum += Math.abs(shown[i + k] - rest[i + k]);
          n += 3;
        }
      }
      return sum / Math.max(1, n) / 255;
    });
    return { opaque, departures, size: [w, h] };
  }, rects);
}

/** RGB samples of rectangles in fractions of the frame. */
const regionMeans = async (page, rects) => (await framePixels(page, rects)).map((d) => d.filter((_, i) => i % 4 !== 3));

const meanDifference = (a, b) => {
  assert.equal(a.length, b.length, 'both readings cover the same pixels');
  return a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / a.length / 255;
};

/** The mean of a part of a PNG (fractions of its size), 0..255, read with vips. */
function pngMean(file, [x, y, w, h]) {
  const [width, height] = ['width', 'height'].map((f) => Number(execFileSync('vipsheader', ['-f', f, file]).toString().trim()));
  const part = `${file}.part.png`;
  execFileSync('vips', ['extract_area', file, part, String(Math.round(x * width)), String(Math.round(y * height)), String(Math.round(w * width)), String(Math.round(h * height))]);
  return Number(execFileSync('vips', ['avg', part]).toString().trim());
}

/** Runs `body` with the main page of a fresh program showing a copy of the photograph. */
function withPhoto(name, body, copies = 1) {
  return withHookedProgram(browser, async ({ program, context }) => {
    const main = await openMain(context, program);
    await main.setViewportSize({ width: 1400, height: 900 });
    await openPhoto(main, name, copies);
    await body(main);
  });
}

describe('the viewer tools on a real photograph', { skip: NEEDS, timeout: TEST_HANG_MS }, () => {
  test('Shift+C, "1:1" and ENTER show a square frame; Ctrl+Z gives the whole frame back', async () => {
    await withPhoto('square', async (main) => {
      await main.locator('body').press('Shift+C');
      await main.getByTestId('crop-bar').waitFor();
      await main.getByTestId('crop-overlay').waitFor();
      await main.getByTestId('crop-aspect').selectOption('1:1');
      await main.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.crop_rotate' && Math.round(n.params.crop_w * 600) === 450));
      await keep(main, 'crop-square-tool');
      await main.locator('body').press('Enter');
      await main.waitForFunction(() => window.__tervix.state().tool === 'none');
      await waitForFrame(main, 450, 450);
      await main.waitForFunction(() => document.querySelector('[data-testid="photo-res"]')?.textContent === '450 × 450');
      await keep(main, 'crop-square');
      await main.locator('body').press('Control+z');
      await waitForFrame(main, 600, 450);
      await main.waitForFunction(() => document.querySelector('[data-testid="photo-res"]')?.textContent === '600 × 450');
    });
  });

  test('a straighten line 5° off level levels the frame, with no empty corner', async () => {
    await withPhoto('level', async (main) => {
      await main.locator('body').press('Shift+S');
      const overlay = main.getByTestId('straighten-overlay');
      await overlay.waitFor();
      const img = await main.getByTestId('viewer-image').boundingBox();
      const x0 = img.x + img.width * 0.2;
      const y0 = img.y + img.height * 0.5;
      const length = img.width * 0.6;
      // Rising to the right by 5°: the frame turns the other way to level it.
      const x1 = x0 + length * Math.cos((5 * Math.PI) / 180);
      const y1 = y0 - length * Math.sin((5 * Math.PI) / 180);
      await main.mouse.move(x0, y0);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(x0 + ((x1 - x0) * i) / 10, y0 + ((y1 - y0) * i) / 10);
      await main.getByTestId('straighten-readout').waitFor();
      await main.mouse.up();
      await main.waitForFunction(() => Math.abs((window.__tervix.state().nodes.find((n) => n.type === 'tervix.crop_rotate')?.params.angle ?? 0) - 5) <= 0.2);
      const p = await crop(main);
      assert.ok(p.crop_w < 1 && p.crop_h < 1, `stay inside shrinks the crop: ${JSON.stringify(p)}`);
      // The levelled render: no 8-pixel corner block shows the background behind the frame.
      await main.waitForFunction(
        ([w, h]) => {
          const el = document.querySelector('[data-testid="viewer-image"]');
          return el?.dataset.engine === 'true' && el.naturalWidth < w && el.naturalHeight < h;
        },
        [600, 450],
      );
      const blocks = await framePixels(main, [[0, 0], [1, 0], [0, 1], [1, 1]].map(([x, y]) => [x, y, 8, 8]), true);
      const corners = blocks.map((d) => {
        let empty = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] < 250 || d[i] + d[i + 1] + d[i + 2] < 6) empty += 1;
        return empty;
      });
      assert.deepEqual(corners, [0, 0, 0, 0]);
      await keep(main, 'straighten');
    });
  });

  test('a Shift drag along the crop ring turns in whole degrees and stops at 45', async () => {
    await withPhoto('ring', async (main) => {
      await main.locator('body').press('Shift+C');
      const ring = await main.getByTestId('crop-ring').boundingBox();
      const cx = ring.x + ring.width / 2;
      const cy = ring.y + ring.height / 2;
      const r = ring.width / 2;
      await main.mouse.move(cx + r, cy);
      await main.keyboard.down('Shift');
      await main.mouse.down();
      const seen = [];
      for (let deg = 2; deg <= 70; deg += 2) {
        const t = (deg * Math.PI) / 180;
        await main.mouse.move(cx + r * Math.cos(t), cy + r * Math.sin(t));
        if (deg === 20) {
          await main.getByTestId('crop-level-grid').waitFor();
          await keep(main, 'crop-ring');
        }
        seen.push((await crop(main)).angle ?? 0);
      }
      await main.mouse.up();
      await main.keyboard.up('Shift');
      assert.ok(seen.every((a) => Number.isInteger(a)), `whole degrees: ${seen.join(' ')}`);
      assert.equal(Math.max(...seen.map(Math.abs)), 45);
      assert.equal(Math.abs((await crop(main)).angle), 45);
      // The whole drag is one undo step.
      await main.locator('body').press('Control+z');
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.type === 'tervix.crop_rotate')?.params.angle ?? 0) === 0);
    });
  });

  test('a grid warp handle dragged 60 px previews live, bends the render near it and undoes in one step', async () => {
    await withPhoto('grid', async (main) => {
      const rects = [[0.35, 0.2, 0.3, 0.27], [0, 0, 0.05, 0.05], [0.95, 0, 0.05, 0.05], [0, 0.95, 0.05, 0.05], [0.95, 0.95, 0.05, 0.05]];
      const before = await regionMeans(main, rects);
      const version = await main.evaluate(() => window.__tervix.state().renderVersion);
      const steps = await main.evaluate(() => window.__tervix.state().undoStack.length);
      await main.locator('body').press('Shift+G');
      await main.getByTestId('gridwarp-overlay').waitFor();
      // Influence 0: the drag moves the one handle, so the far cells keep their pixels.
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_grid_warp_ui', influence: 0 }));
      // The handle at (0.5, 1/3) of the 4 x 3 grid of a landscape frame.
      const handle = await main.getByTestId('gridwarp-handle-7').boundingBox();
      const x = handle.x + handle.width / 2;
      const y = handle.y + handle.height / 2;
      await main.mouse.move(x, y);
      await main.mouse.down();
      for (let i = 1; i <= 12; i += 1) await main.mouse.move(x + i * 5, y);
      await main.getByTestId('warp-preview').waitFor();
      await keep(main, 'gridwarp-drag');
      // The preview shows the picture bent near the handle while the drag holds, and as it was in
      // the far corners (drawn once the picture at rest is read, a moment after the tool comes up).
      await main.waitForFunction(() => {
        const c = document.querySelector('[data-testid="warp-preview"]');
        return c && c.width > 1 && c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data[3] === 255;
      });
      const live = await previewDeparture(main, rects);
      assert.ok(live.opaque, `the preview is drawn whole: ${live.size}`);
      assert.ok(live.departures[0] > 8 / 255, `the preview bends the dragged cell: ${live.departures[0]}`);
      for (let i = 1; i < rects.length; i += 1) assert.ok(live.departures[i] < 4 / 255, `the preview keeps far corner ${i}: ${live.departures[i]}`);
      await main.mouse.up();
      await main.getByTestId('warp-preview').waitFor({ state: 'detached' });
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), steps + 1);
      await main.waitForFunction((v) => {
        const img = document.querySelector('[data-testid="viewer-image"]');
        return window.__tervix.state().renderVersion > v && img?.dataset.engine === 'true';
      }, version);
      // Wait for the bent render to land.
      await main.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.grid_warp'));
      await main.waitForFunction(renderedNow);
      const after = await regionMeans(main, rects);
      await keep(main, 'gridwarp');
      assert.ok(meanDifference(after[0], before[0]) > 8 / 255, `the dragged cell changes: ${meanDifference(after[0], before[0])}`);
      for (let i = 1; i < rects.length; i += 1) assert.ok(meanDifference(after[i], before[i]) < 1 / 255, `far corner ${i} stays: ${meanDifference(after[i], before[i])}`);
      await main.locator('body').press('Escape');
      await main.waitForFunction(() => window.__tervix.state().tool === 'none');
      const mesh = await main.evaluate(() => window.__tervix.state().nodes.find((n) => n.type === 'tervix.grid_warp')?.textParams?.mesh ?? '[]');
      assert.ok(JSON.parse(mesh).every((v) => v === 0), `the mesh is back at rest: ${mesh}`);
    });
  });

  test('the grid warp block: every handle picked and the twist pad dragged a quarter round turns the mesh in one undo step', async () => {
    await withPhoto('gridpads', async (main) => {
      await main.locator('body').press('Shift+G');
      await main.getByTestId('gridwarp-overlay').waitFor();
      // A first handle moved makes the grid warp; then its section shows the block.
      const handle = await main.getByTestId('gridwarp-handle-7').boundingBox();
      await main.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await main.mouse.down();
      for (let i = 1; i <= 4; i += 1) await main.mouse.move(handle.x + handle.width / 2 + i * 5, handle.y + handle.height / 2);
      await main.mouse.up();
      const block = main.getByTestId('face-block-grid-warp');
      if ((await block.count()) === 0) await main.getByTestId('section-title-grid-warp').click();
      await block.scrollIntoViewIfNeeded();
      await main.getByTestId('grid-warp-pick-none').click();
      assert.equal(await main.getByTestId('grid-warp-twist').getAttribute('aria-disabled'), 'true', 'the pads wait for a pick');
      await main.getByTestId('grid-warp-pick-all').click();
      const picks = await main.evaluate(() => window.__tervix.state().gridWarp.selected.length);
      assert.equal(picks, 20, 'a 4 x 3 grid has 20 handles');
      const steps = await main.evaluate(() => window.__tervix.state().undoStack.length);
      const meshOf = () => main.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.type === 'tervix.grid_warp').textParams.mesh));
      const rest = await meshOf();
      const src = await main.evaluate(() => document.querySelector('[data-testid="viewer-image"]').src);
      const pad = await main.getByTestId('grid-warp-twist').boundingBox();
      const [cx, cy] = [pad.x + pad.width / 2, pad.y + pad.height / 2];
      const r = Math.min(pad.width, pad.height) * 0.4;
      await main.mouse.move(cx + r, cy);
      await main.mouse.down();
      for (let i = 1; i <= 18; i += 1) await main.mouse.move(cx + r * Math.cos((i * Math.PI) / 36), cy + r * Math.sin((i * Math.PI) / 36));
      assert.equal(await main.getByTestId('grid-warp-twist-readout').textContent(), '90°');
      await main.mouse.up();
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      const d = await meshOf();
      // The top-left handle turns a quarter round the centre: it moves right on screen.
      assert.ok(d[0] - rest[0] > 0.1, `the top-left handle turned: ${d.slice(0, 2)}`);
      await main.waitForFunction((was) => document.querySelector('[data-testid="viewer-image"]').src !== was, src);
      await keep(main, 'gridwarp-twist');
      await main.locator('body').press('Control+z');
      assert.deepEqual(await meshOf(), rest, 'Ctrl+Z puts the mesh back');
    });
  });

  test('the shape warp block: a shape added shows in the list, renamed, and removed leaves the empty note', async () => {
    await withPhoto('shapelist', async (main) => {
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'shapewarp' }));
      // A first shape makes the shape warp; then its section shows the block.
      await main.evaluate(() => window.__tervix.dispatch({ type: 'shape_warp_add' }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'shape_warp_remove', id: 'shape_1' }));
      if ((await main.getByTestId('face-block-shape-warp').count()) === 0) await main.getByTestId('section-title-shape-warp').click();
      await main.getByTestId('face-block-shape-warp').scrollIntoViewIfNeeded();
      await main.getByTestId('shape-warp-empty').waitFor();
      await main.getByTestId('shape-warp-add').click();
      await main.getByTestId('shape-warp-row-shape_1').waitFor();
      assert.equal(await main.getByTestId('shape-warp-name-shape_1').textContent(), 'Ellipse 1');
      await main.getByTestId('shape-warp-rename-shape_1').click();
      await main.getByTestId('shape-warp-name-field-shape_1').fill('Nose');
      await main.getByTestId('shape-warp-name-field-shape_1').press('Enter');
      assert.equal(await main.getByTestId('shape-warp-name-shape_1').textContent(), 'Nose');
      await main.getByTestId('shape-warp-outline-shape_1').selectOption('cross');
      await main.getByTestId('shape-warp-amount').waitFor();
      await keep(main, 'shapewarp-list');
      await main.getByTestId('shape-warp-remove-shape_1').click();
      await main.getByTestId('shape-warp-empty').waitFor();
      assert.ok(await main.evaluate(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.shape_warp')), 'removing the last shape keeps the node');
    });
  });

  test('arrow keys nudge the picked grid handles by screen pixels, a held run as one undo step', async () => {
    await withPhoto('nudge', async (main) => {
      const mesh = () => main.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.type === 'tervix.grid_warp')?.textParams?.mesh ?? '[]'));
      const steps = () => main.evaluate(() => window.__tervix.state().undoStack.length);
      const active = await main.evaluate(() => window.__tervix.state().activeImage);
      await main.locator('body').press('Shift+G');
      await main.getByTestId('gridwarp-overlay').waitFor();
      // With no handle picked an arrow says so and changes nothing (not even the photograph).
      const none = await steps();
      await main.keyboard.press('ArrowDown');
      await main.waitForFunction(() => window.__tervix.state().notice?.text === 'Pick a handle first: the arrows nudge the picked handles');
      assert.equal(await steps(), none);
      assert.equal(await main.evaluate(() => window.__tervix.state().activeImage), active);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'grid_warp_select', ids: [7], mode: 'set' }));
      const before = await main.getByTestId('gridwarp-handle-7').boundingBox();
      // A held arrow repeats: three presses, one undo step, three screen pixels right.
      const held = await steps();
      await main.keyboard.down('ArrowRight');
      await main.keyboard.down('ArrowRight');
      await main.keyboard.down('ArrowRight');
      await main.keyboard.up('ArrowRight');
      assert.equal(await steps(), held + 1);
      const right = await main.getByTestId('gridwarp-handle-7').boundingBox();
      assert.ok(Math.abs(right.x - before.x - 3) < 0.5 && Math.abs(right.y - before.y) < 0.01, `three pixels right: ${right.x - before.x}, ${right.y - before.y}`);
      // Shift: ten pixels, its own step.
      await main.keyboard.press('Shift+ArrowUp');
      assert.equal(await steps(), held + 2);
      const up = await main.getByTestId('gridwarp-handle-7').boundingBox();
      assert.ok(Math.abs(up.y - right.y + 10) < 0.5, `ten pixels up: ${up.y - right.y}`);
      const d = await mesh();
      assert.ok(d[14] > 0 && d[15] < 0 && d.every((v, i) => i === 14 || i === 15 || v === 0), `only the pick moved: ${d}`);
      await main.locator('body').press('Control+z');
      await main.locator('body').press('Control+z');
      assert.ok((await mesh()).every((v) => v === 0), 'two undo steps put the handle back');
    });
  });

  test('after a crop a bent grid handle is drawn on its bent spot, and Alt-click there takes away the line through it', async () => {
    await withPhoto('bentcrop', async (main) => {
      const meshOf = () => main.evaluate(() => {
        const n = window.__tervix.state().nodes.find((k) => k.type === 'tervix.grid_warp');
        return { cols: n.params.cols, us: n.textParams.cols_u, lattice: n.textParams.lattice };
      });
      // The handle at (0.5, 1/3) of the 4 x 3 grid bent right by 0.06 of the frame, then a crop.
      await main.evaluate(() => {
        const d = Array.from({ length: 20 }, (_, k) => (k === 7 ? [0.06, 0] : [0, 0]));
        window.__tervix.dispatch({ type: 'grid_warp_mesh', mesh: { cols: 4, rows: 3, d } });
        window.__tervix.dispatch({ type: 'set_params', id: 'crop', values: { crop_x: 0.1, crop_y: 0.05, crop_w: 0.7, crop_h: 0.8 } });
      });
      await waitForFrame(main, 420, 360);
      assert.notEqual((await meshOf()).lattice, '', 'the crop keeps the bent grid on the picture through its lattice');
      await main.locator('body').press('Shift+G');
      await main.getByTestId('gridwarp-handle-7').waitFor();
      // The handles follow the bent lattice once the overlay has it: read them until they settle
      // on the spot (a bound that only catches a hang), then judge the last reading.
      const placed = async () => {
        const overlay = await main.getByTestId('gridwarp-overlay').boundingBox();
        const handle = await main.getByTestId('gridwarp-handle-7').boundingBox();
        const [x, y] = [handle.x + handle.width / 2, handle.y + handle.height / 2];
        // The bent spot (0.56, 1/3) of the uncropped frame, in the cropped one.
        const [wantX, wantY] = [overlay.x + ((0.56 - 0.1) / 0.7) * overlay.width, overlay.y + ((1 / 3 - 0.05) / 0.8) * overlay.height];
        return { x, y, dx: x - wantX, dy: y - wantY };
      };
      let spot = await placed();
      for (const until = Date.now() + 20000; (Math.abs(spot.dx) >= 1.5 || Math.abs(spot.dy) >= 1.5) && Date.now() < until; ) {
        await main.waitForTimeout(50);
        spot = await placed();
      }
      const { x, y } = spot;
      assert.ok(Math.abs(spot.dx) < 1.5 && Math.abs(spot.dy) < 1.5, `the handle sits on its bent spot: ${spot.dx}, ${spot.dy}`);
      const steps = await main.evaluate(() => window.__tervix.state().undoStack.length);
      await main.keyboard.down('Alt');
      await main.mouse.click(x, y);
      await main.keyboard.up('Alt');
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.type === 'tervix.grid_warp')?.params?.cols === 3);
      const after = await meshOf();
      assert.deepEqual(JSON.parse(after.us), [0, 0.25, 0.75, 1], 'the middle column went, the others stay');
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), steps + 1);
    });
  });

  test('Shift pressed and let go mid-drag locks a grid handle to one axis and frees it again', async () => {
    await withPhoto('lock', async (main) => {
      await main.locator('body').press('Shift+G');
      await main.getByTestId('gridwarp-overlay').waitFor();
      const start = await main.getByTestId('gridwarp-handle-7').boundingBox();
      const x = start.x + start.width / 2;
      const y = start.y + start.height / 2;
      await main.mouse.move(x, y);
      await main.mouse.down();
      for (let i = 1; i <= 8; i += 1) await main.mouse.move(x + i * 6, y + i * 2);
      const free = await main.getByTestId('gridwarp-handle-7').boundingBox();
      assert.ok(free.y - start.y > 10, `the handle follows both ways: ${free.y - start.y}`);
      // No pointer move: the key alone locks the travel to its larger axis, and lets it go.
      await main.keyboard.down('Shift');
      // Handle centres: a picked handle is drawn larger.
      const centreY = (want) => main.waitForFunction((want) => {
        const r = document.querySelector('[data-testid="gridwarp-handle-7"]').getBoundingClientRect();
        return Math.abs(r.y + r.height / 2 - want) < 0.5;
      }, want);
      await centreY(y);
      const locked = await main.getByTestId('gridwarp-handle-7').boundingBox();
      assert.ok(Math.abs(locked.x - free.x) < 0.5, `across kept: ${locked.x - free.x}`);
      await main.keyboard.up('Shift');
      await centreY(free.y + free.height / 2);
      await main.mouse.up();
    });
  });

  test('a warp shape placed by hand, then the picture under it dragged, previews live and bends the render there alone', async () => {
    await withPhoto('shapes', async (main) => {
      const shapes = () => main.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.type === 'tervix.shape_warp')?.textParams?.shapes ?? '[]'));
      const steps = () => main.evaluate(() => window.__tervix.state().undoStack.length);
      await main.locator('body').press('Shift+W');
      await main.getByTestId('shapewarp-overlay').waitFor();
      await main.evaluate(() => window.__tervix.dispatch({ type: 'shape_warp_add' }));
      await main.getByTestId('shapewarp-center').waitFor();
      // Position: the centre dragged 60 px left moves the shape, in one undo step.
      const placed = await steps();
      const centre = await main.getByTestId('shapewarp-center').boundingBox();
      let x = centre.x + centre.width / 2;
      const y = centre.y + centre.height / 2;
      await main.mouse.move(x, y);
      await main.mouse.down();
      for (let i = 1; i <= 6; i += 1) await main.mouse.move(x - i * 10, y);
      await main.mouse.up();
      const [moved] = await shapes();
      assert.ok(moved.cx < 0.46 && Math.abs(moved.cy - 0.5) < 0.01, `the shape follows its centre: ${moved.cx}, ${moved.cy}`);
      assert.equal(moved.dx, 0);
      assert.equal(await steps(), placed + 1);
      await keep(main, 'shapewarp-placed');
      // Warp: a drag inside moves the picture under the shape.
      await main.evaluate(() => window.__tervix.dispatch({ type: 'shape_warp_mode', mode: 'warp' }));
      const rects = [[moved.cx - 0.12, 0.38, 0.24, 0.24], [0, 0, 0.05, 0.05], [0.95, 0, 0.05, 0.05], [0, 0.95, 0.05, 0.05], [0.95, 0.95, 0.05, 0.05]];
      // The move renders again (the same picture): the frame it lands in is the one compared, not
      // the one it replaces while it loads.
      await main.waitForFunction(renderedNow);
      const before = await regionMeans(main, rects);
      const version = await main.evaluate(() => window.__tervix.state().renderVersion);
      const warped = await steps();
      x -= 60;
      await main.mouse.move(x, y);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(x + i * 8, y);
      await main.getByTestId('warp-preview').waitFor();
      await keep(main, 'shapewarp-drag');
      await main.mouse.up();
      await main.getByTestId('warp-preview').waitFor({ state: 'detached' });
      assert.equal(await steps(), warped + 1);
      const [pulled] = await shapes();
      assert.ok(pulled.dx > 0.05 && Math.abs(pulled.dy) < 1e-9, `the picture moves right under the shape: ${pulled.dx}, ${pulled.dy}`);
      await main.waitForFunction((v) => {
        const img = document.querySelector('[data-testid="viewer-image"]');
        return window.__tervix.state().renderVersion > v && img?.dataset.engine === 'true';
      }, version);
      await main.waitForFunction(renderedNow);
      const after = await regionMeans(main, rects);
      await keep(main, 'shapewarp');
      assert.ok(meanDifference(after[0], before[0]) > 4 / 255, `the picture under the shape changes: ${meanDifference(after[0], before[0])}`);
      for (let i = 1; i < rects.length; i += 1) assert.ok(meanDifference(after[i], before[i]) < 1 / 255, `far corner ${i} stays: ${meanDifference(after[i], before[i])}`);
      // Escape puts the shapes back the way they were when the tool came up.
      await main.locator('body').press('Escape');
      await main.waitForFunction(() => window.__tervix.state().tool === 'none');
      assert.ok((await shapes()).every((sh) => sh.dx === 0 && sh.dy === 0), 'no shape moves the picture after Escape');
    });
  });

  test('a line split at 0.25 after Exposure +1 shows the original left and the brighter edit right', async () => {
    await withPhoto('split', async (main) => {
      const frame = main.locator('.stage-frame');
      const beforeShot = path.join(work, 'split-before.png');
      // The opening render has landed before the original is taken, and the edit's own frame is
      // shown before the split opens (a render begun before the change could land after it).
      await settled(main);
      await frame.screenshot({ path: beforeShot });
      await afterFrame(main, () => main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 1 })));
      await main.getByTestId('btn-split').click();
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_split_pos', pos: 0.25 }));
      await main.getByTestId('split-controls').waitFor();
      await main.getByTestId('split-after').waitFor();
      await main.waitForFunction(() => {
        const img = document.querySelector('[data-testid="split-after"]');
        const under = document.querySelector('[data-testid="viewer-image"]');
        return img?.complete && img.naturalWidth > 0 && under?.complete && under.naturalWidth > 0;
      });
      // The edit over the line is the render pump's last frame of the edit.
      await main.waitForFunction(() => {
        const hook = window.__tervix;
        const img = document.querySelector('[data-testid="split-after"]');
        return !hook.renderBusy() && img?.complete && img.naturalWidth > 0 && img.src === hook.frameUrl();
      });
      await main.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const splitShot = path.join(work, 'split-line.png');
      await frame.screenshot({ path: splitShot });
      await keep(main, 'split-line');
      const leftFifth = [0.01, 0.05, 0.18, 0.9];
      const rightHalf = [0.5, 0.05, 0.49, 0.9];
      const [was, now] = [pngMean(beforeShot, leftFifth), pngMean(splitShot, leftFifth)];
      assert.ok(Math.abs(now - was) <= 0.02 * was, `the left fifth shows the original: ${was} and ${now}`);
      assert.ok(pngMean(splitShot, rightHalf) > pngMean(beforeShot, rightHalf) * 1.1, 'the right half shows the brighter edit');
      await main.getByTestId('split-mode-grid').click();
      await keep(main, 'split-grid');
      await main.getByTestId('split-mode-radial').click();
      await keep(main, 'split-radial');
    });
  });

  test('two compared takes show two cells, each clickable', async () => {
    await withPhoto('takes', async (main) => {
      await main.evaluate(() => window.__tervix.dispatch({ type: 'new_take', name: 'Brighter' }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'toggle_multi_take', takeId: 'take_1' }));
      await main.getByTestId('multi-view').waitFor();
      assert.equal(await main.locator('[data-testid^="multi-cell-"]').count(), 2);
      // The other take's cell gets its own render.
      await main.waitForFunction(() => [...document.querySelectorAll('[data-testid^="multi-cell-"] img')].length === 2);
      await keep(main, 'takes-grid');
    });
  });

  test('the takes menu adds a take, offers deleting only beside another, and compares two in the grid', async () => {
    await withPhoto('takesmenu', async (main) => {
      await main.getByTestId('takes-menu-button').click();
      await main.getByTestId('take-row-take_1').waitFor();
      assert.equal(await main.getByTestId('delete-take-take_1').count(), 0, 'the only take cannot be deleted');
      await main.getByTestId('new-take').click();
      assert.equal(await main.getByTestId('takes-menu-button').textContent(), 'Take 2 ▾');
      await main.getByTestId('delete-take-take_1').waitFor();
      await main.getByTestId('edit-take-take_2').click();
      await main.getByTestId('take-dialog-name').fill('Brighter');
      await main.getByTestId('take-dialog-name').press('Enter');
      assert.equal(await main.getByTestId('takes-menu-button').textContent(), 'Brighter ▾');
      await main.getByTestId('compare-take-take_1').click();
      await main.getByTestId('multi-view').waitFor();
      assert.equal(await main.locator('[data-testid^="multi-cell-"]').count(), 2);
      await keep(main, 'takes-menu');
      await main.getByTestId('take-take_1').click();
      assert.equal(await main.evaluate(() => window.__tervix.state().activeTakes[window.__tervix.state().activeImage]), 'take_1');
    });
  });

  test('A/B shows the Exposure branch left of the divider and the source right of it, and closes', async () => {
    await withPhoto('ab', async (main) => {
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 1.5 }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'ab_compare', value: { a: 'exposure', b: 'src' } }));
      await main.getByTestId('ab-view').waitFor();
      await main.getByTestId('ab-b').waitFor();
      assert.match(await main.getByTestId('ab-label-a').textContent(), /^A · /);
      const means = await main.evaluate(() =>
        ['ab-a', 'ab-b'].map((id) => {
          const el = document.querySelector(`[data-testid="${id}"]`);
          const c = document.createElement('canvas');
          c.width = el.naturalWidth;
          c.height = el.naturalHeight;
          const g = c.getContext('2d');
          g.drawImage(el, 0, 0);
          const d = g.getImageData(0, 0, c.width, c.height).data;
          let sum = 0;
          for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
          return sum / (d.length / 4) / 3;
        }),
      );
      assert.ok(means[0] > means[1] + 10, `A (Exposure +1.5) is brighter than B (the source): ${means}`);
      const box = await main.getByTestId('ab-view').boundingBox();
      await main.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.5);
      assert.ok(Math.abs((await main.evaluate(() => window.__tervix.state().view.splitPos)) - 0.3) < 0.02);
      await keep(main, 'ab-compare');
      await main.getByTestId('ab-close').click();
      await main.getByTestId('ab-view').waitFor({ state: 'detached' });
    });
  });

  test('a drag on quad edit\'s driver re-renders the two other panes', async () => {
    await withPhoto(
      'quad',
      async (main) => {
        await main.waitForFunction(() => window.__tervix.state().images.length === 3);
        const ids = await main.evaluate(() => {
          const s = window.__tervix.state();
          return [s.activeImage, ...s.images.map((i) => i.id).filter((id) => id !== s.activeImage)];
        });
        await main.evaluate((ids) => window.__tervix.dispatch({ type: 'open_quad_edit', ids }), ids);
        await main.getByTestId('quad-edit').waitFor();
        const others = ids.slice(1);
        await main.waitForFunction((others) => others.every((id) => document.querySelector(`[data-testid="quad-pane-${id}"]`)?.dataset.frame === 'pane'), others);
        const before = await main.evaluate((others) => others.map((id) => document.querySelector(`[data-testid="quad-pane-${id}"] img`).src), others);
        await main.evaluate(() => window.__tervix.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' }));
        for (let i = 1; i <= 10; i += 1) await main.evaluate((v) => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: v }), i / 10);
        await main.evaluate(() => window.__tervix.dispatch({ type: 'end_gesture' }));
        const exposures = await main.evaluate((others) => others.map((id) => window.__tervix.state().quadGraphs[id].nodes.find((n) => n.id === 'exposure').params.exposure), others);
        assert.deepEqual(exposures, [1, 1]);
        await main.waitForFunction(
          ([others, before]) => others.every((id, i) => document.querySelector(`[data-testid="quad-pane-${id}"] img`)?.src !== before[i]),
          [others, before],
        );
        await keep(main, 'quad-edit');
      },
      3,
    );
  });

  test('a brush stroke across the middle of a Brush layer brightens only under it, and Ctrl+Z takes it back', async () => {
    await withPhoto('brush', async (main) => {
      // The photograph as it was: a layer whose brush has drawn nothing yet applies everywhere.
      await settled(main);
      const band = [[0.3, 0.48, 0.4, 0.04]];
      const away = [[0.05, 0.05, 0.15, 0.15], [0.8, 0.8, 0.15, 0.15]];
      const [bandBefore, ...awayBefore] = await regionMeans(main, [...band, ...away]);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'add_layer', maskType: 'brush' }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_params', id: 'layer_1_adj', values: { exposure: 2 } }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_enabled', id: 'layer_1_adj', enabled: true }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_brush_radius', radius: 0.04 }));
      await main.getByTestId('brush-overlay').waitFor();
      const src = await settled(main);
      const steps = await main.evaluate(() => window.__tervix.state().undoStack.length);
      const box = await main.getByTestId('brush-overlay').boundingBox();
      const y = box.y + box.height * 0.5;
      await main.mouse.move(box.x + box.width * 0.25, y);
      await main.mouse.down();
      for (let i = 1; i <= 20; i += 1) await main.mouse.move(box.x + box.width * (0.25 + (0.5 * i) / 20), y);
      await main.mouse.up();
      const strokes = await main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').strokes);
      assert.equal(strokes.length, 1);
      assert.ok(strokes[0].points.length > 3 && !strokes[0].erase, JSON.stringify(strokes[0]).slice(0, 200));
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), steps + 1, 'one stroke, one undo step');
      // The last frame the pump asks for the stroke (frames may come in tiers).
      await settled(main, src);
      const [bandAfter, ...awayAfter] = await regionMeans(main, [...band, ...away]);
      await keep(main, 'brush-stroke');
      assert.ok(await main.evaluate(() => { const c = document.querySelector('[data-testid="stroke-paint"]'); return !c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0); }), 'the drawn stroke gives way to the render');
      assert.ok(meanDifference(bandAfter, bandBefore) > 0.1, `the band under the stroke is brighter (${meanDifference(bandAfter, bandBefore)})`);
      awayAfter.forEach((a, i) => assert.ok(meanDifference(a, awayBefore[i]) < 0.01, `away from the stroke nothing changes (${meanDifference(a, awayBefore[i])})`));
      await main.locator('body').press('Control+z');
      assert.equal(await main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').strokes.length), 0);
    });
  });

  test('the mask brush shows its stroke as a wash of the overlay colour at the overlay strength while it is drawn, and an Alt stroke cuts it away', async () => {
    await withPhoto('brush-wash', async (main) => {
      await main.evaluate(() => window.__tervix.dispatch({ type: 'add_layer', maskType: 'brush' }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_brush_radius', radius: 0.04 }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_brush_overlay_strength', strength: 0.5 }));
      await main.getByTestId('brush-overlay').waitFor();
      const box = await main.getByTestId('brush-overlay').boundingBox();
      const at = (x, y) => [box.x + box.width * x, box.y + box.height * y];
      const washAt = (xs) =>
        main.evaluate((xs) => {
          const c = document.querySelector('[data-testid="stroke-paint"]');
          const g = c.getContext('2d');
          return xs.map((x) => Array.from(g.getImageData(Math.round(x * c.width), Math.round(0.5 * c.height), 1, 1).data));
        }, xs);
      // The cursor carries the tip's dab, drawn from the back end's tip at its size on screen.
      await main.mouse.move(...at(0.3, 0.3));
      await main.mouse.move(...at(0.31, 0.3));
      await main.waitForFunction(() => {
        const c = document.querySelector('[data-testid="brush-cursor-dab"]');
        return c && c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0);
      });
      const dab = await main.evaluate(() => document.querySelector('[data-testid="brush-cursor-dab"]').width);
      assert.ok(dab >= 32 && dab % 32 === 0, `the dab bitmap is a multiple of 32 pixels (${dab})`);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_brush_show_dab', show: false }));
      await main.getByTestId('brush-cursor-dab').waitFor({ state: 'detached' });
      // Both strokes are read while the button is still held: a render arriving clears the canvas.
      await main.mouse.move(...at(0.2, 0.5));
      await main.mouse.down();
      for (let i = 1; i <= 12; i += 1) await main.mouse.move(...at(0.2 + (0.6 * i) / 12, 0.5));
      // The wash is drawn as far as the last move.
      await main.waitForFunction(() => {
        const c = document.querySelector('[data-testid="stroke-paint"]');
        return c.getContext('2d').getImageData(Math.round(0.78 * c.width), Math.round(0.5 * c.height), 1, 1).data[3] > 0;
      });
      const [painted, beside] = await washAt([0.5, 0.1]);
      await keep(main, 'brush-wash');
      await main.mouse.up();
      assert.ok(painted[0] > painted[1] + 100 && painted[0] > painted[2] + 100 && Math.abs(painted[3] - 128) < 12, `a red wash at half strength (${painted})`);
      assert.equal(beside[3], 0, 'nothing beside the stroke');
      // Straight away, before the render lands, an Alt stroke through the middle of the wash.
      await main.keyboard.down('Alt');
      await main.mouse.move(...at(0.48, 0.5));
      await main.mouse.down();
      await main.mouse.move(...at(0.52, 0.5));
      await main.waitForFunction(() => {
        const c = document.querySelector('[data-testid="stroke-paint"]');
        return c.getContext('2d').getImageData(Math.round(0.5 * c.width), Math.round(0.5 * c.height), 1, 1).data[3] < 12;
      });
      const [cut] = await washAt([0.5]);
      await main.mouse.up();
      await main.keyboard.up('Alt');
      assert.ok(cut[3] < 12, `the Alt stroke cuts the wash and shows no dab of its own (${cut})`);
      const strokes = await main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').strokes);
      assert.deepEqual(strokes.map((st) => st.erase === true), [false, true]);
    });
  });

  test('with the wash off the mask brush draws its stroke as a plain tint instead of the overlay colour', async () => {
    await withPhoto('brush-no-wash', async (main) => {
      await main.evaluate(() => window.__tervix.dispatch({ type: 'add_layer', maskType: 'brush' }));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_brush_radius', radius: 0.04 }));
      await main.getByTestId('brush-overlay').waitFor();
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_brush_show_wash', show: false }));
      const box = await main.getByTestId('brush-overlay').boundingBox();
      const at = (x, y) => [box.x + box.width * x, box.y + box.height * y];
      await main.mouse.move(...at(0.2, 0.5));
      await main.mouse.down();
      for (let i = 1; i <= 12; i += 1) await main.mouse.move(...at(0.2 + (0.6 * i) / 12, 0.5));
      await main.waitForFunction(() => {
        const c = document.querySelector('[data-testid="stroke-paint"]');
        return c.getContext('2d').getImageData(Math.round(0.5 * c.width), Math.round(0.5 * c.height), 1, 1).data[3] > 0;
      });
      const painted = await main.evaluate(() => {
        const c = document.querySelector('[data-testid="stroke-paint"]');
        return Array.from(c.getContext('2d').getImageData(Math.round(0.5 * c.width), Math.round(0.5 * c.height), 1, 1).data);
      });
      await main.mouse.up();
      assert.ok(painted[2] > painted[0] + 100 && painted[1] > painted[0] + 100, `a cyan tint, not the red wash (${painted})`);
    });
  });

  test('a radial mask\'s centre dragged by hand moves it as one undo step', async () => {
    await withPhoto('radial', async (main) => {
      await main.evaluate(() => window.__tervix.dispatch({ type: 'add_layer', maskType: 'radial' }));
      await main.getByTestId('radial-overlay').waitFor();
      const steps = await main.evaluate(() => window.__tervix.state().undoStack.length);
      const centre = await main.getByTestId('radial-center').boundingBox();
      const img = await main.getByTestId('viewer-image').boundingBox();
      const [x, y] = [centre.x + centre.width / 2, centre.y + centre.height / 2];
      await main.mouse.move(x, y);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(x + (i * img.width * 0.2) / 10, y);
      await main.mouse.up();
      const p = await main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').params);
      assert.ok(Math.abs(p.center_x - 0.7) < 0.02 && Math.abs(p.center_y - 0.5) < 0.02, JSON.stringify(p));
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.length), steps + 1);
      // The outline follows the mask's shape: a rectangle is four corners, not the ellipse's 64.
      const corners = () => main.getByTestId('radial-outline').evaluate((el) => (el.getAttribute('d') ?? '').split('L').length);
      assert.equal(await corners(), 64);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_text_param', id: 'layer_1_mask', param: 'shape', value: 'rectangle' }));
      await main.waitForFunction(() => (document.querySelector('[data-testid="radial-outline"]')?.getAttribute('d') ?? '').split('L').length === 4, null, { timeout: 30000 });
      assert.equal(await corners(), 4);
      await keep(main, 'radial-gizmo');
    });
  });
});
