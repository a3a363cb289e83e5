// End-to-end: the depth, optics, detail and colour-checker faces against the real program in
// browser mode. The uncompressed colour-chart DNG: the chart's quad dragged onto its 24 patches in
// the viewer, Calibrate writes the fit's matrix, exposure and report in one undo step; the
// calibration saved and applied to land_1.jpg writes the same matrix, and the calibrated chart
// reads a mean dE below 5 with its light greys neutral in the frame. The chart editor: typed Lab to hex as the
// shared vectors, and a saved chart's id. On land_1: Detail's equaliser Fine +100 sharpens the
// frame and its view asks for the band; Noise Reduction AUTO on a noisy copy sets both strengths
// in one undo step. Without a depth model the Depth Map section shows its model card; with the
// mock model store Set focus writes Depth of Field's focus. Screenshots are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { allAnswered, countAnswersInPage, launchBrowser, openFolder, pageUrl, recordSocket, settingsSaved, until, waitsFor, withHookedProgram } from './harness.mjs';
import { frameSrc, sectionWith, settled } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'render_preview', 'chart_calibrate', 'chart_defs', 'preset_save', 'preset_read', 'estimate_noise', 'depth_map', 'depth_at');
// The passport's 24-patch area in the chart photograph, corners in chart order.
const QUAD = [[0.381, 0.497], [0.755, 0.497], [0.755, 0.844], [0.381, 0.844]];

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-optics-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `optics-${name}.png`), await page.screenshot());
const state = (page, fn, arg) => page.evaluate(fn, arg);
const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);
const nodeOf = (page, id) => page.evaluate((i) => window.__tervix.state().nodes.find((n) => n.id === i || n.type === i) ?? null, id);

/** A picture point (fractions) in page pixels over the viewer's image. */
async function pagePoint(page, fx, fy) {
  const box = await page.getByTestId('viewer-image').boundingBox();
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

/** A measure of the viewer frame's pixels taken in the page: "mean" (the 8-bit channels'
 * means in a box of picture fractions) or "laplacian" (the mean absolute Laplacian of its luma). */
const measureFrame = (page, kind, box = null) =>
  page.evaluate(
    ([k, b]) => {
      const img = document.querySelector('[data-testid="viewer-image"]');
      const c = document.createElement('canvas');
      const [w, h] = [(c.width = img.naturalWidth), (c.height = img.naturalHeight)];
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, w, h).data;
      if (k === 'mean') {
        const sum = [0, 0, 0];
        let n = 0;
        for (let y = Math.round(b[1] * h); y < Math.round(b[3] * h); y++)
          for (let x = Math.round(b[0] * w); x < Math.round(b[2] * w); x++, n++) for (let i = 0; i < 3; i++) sum[i] += d[(y * w + x) * 4 + i];
        return sum.map((v) => v / Math.max(1, n));
      }
      const l = (x, y) => 0.299 * d[(y * w + x) * 4] + 0.587 * d[(y * w + x) * 4 + 1] + 0.114 * d[(y * w + x) * 4 + 2];
      let sum = 0;
      for (let y = 1; y < h - 1; y++) for (let x = 1; x < w - 1; x++) sum += Math.abs(4 * l(x, y) - l(x - 1, y) - l(x + 1, y) - l(x, y - 1) - l(x, y + 1));
      return sum / ((w - 2) * (h - 2));
    },
    [kind, box],
  );
const meanRgb = (page, box) => measureFrame(page, 'mean', box);
/** Two animation frames: what was just shown has been laid out and drawn. */
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const laplacian = (page) => measureFrame(page, 'laplacian');

/** The main page of a fresh program with the files opened as a folder; its socket recorded. */
function withFolder(files, body, options = {}) {
  return withHookedProgram(
    browser,
    async ({ program, context }) => {
      await context.addInitScript(countAnswersInPage);
      const main = await context.newPage();
      const socket = recordSocket(main);
      await main.goto(pageUrl(program));
      await main.getByTestId('view-main').waitFor();
      await main.getByTestId('splash').waitFor({ state: 'detached' });
      await main.setViewportSize({ width: 1500, height: 950 });
      const dir = mkdtempSync(path.join(work, 'photos-'));
      for (const [from, name] of files) copyFileSync(from, path.join(dir, name));
      await openFolder(main, dir);
      await settled(main);
      await body(main, socket);
    },
    options,
  );
}

const imageId = (page, name) => state(page, (n) => window.__tervix.state().images.find((i) => i.name === n)?.id, name);

/** The chart photograph opened with land_1 beside it, the passport chosen and its quad dragged
 * onto the chart in the viewer; answers the checker's node id. */
async function placedChart(main) {
  const chartId = await imageId(main, 'a_chart.dng');
  if ((await state(main, () => window.__tervix.state().activeImage)) !== chartId) {
    await dispatch(main, { type: 'select_image', id: chartId });
    await settled(main);
  }
  await sectionWith(main, 'color-checker', 'checker-place');
  const checker = await nodeOf(main, 'tervix.color_checker');
  assert.ok(checker, 'the section built its node');
  await main.getByTestId('checker-chart-menu').click();
  await main.getByTestId('checker-chart-menu-option-colorchecker-passport').click();
  await main.getByTestId('checker-place').click();
  await main.getByTestId('chart-overlay').waitFor();
  await painted(main);
  for (let i = 0; i < 4; i++) {
    const handle = await main.getByTestId(`chart-corner-${i}`).boundingBox();
    const to = await pagePoint(main, QUAD[i][0], QUAD[i][1]);
    await main.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await main.mouse.down();
    await main.mouse.move((handle.x + to.x) / 2, (handle.y + to.y) / 2, { steps: 3 });
    await main.mouse.move(to.x, to.y, { steps: 3 });
    await main.mouse.up();
  }
  const quad = JSON.parse((await nodeOf(main, checker.id)).textParams.quad);
  quad.forEach((c, i) => assert.ok(Math.abs(c[0] - QUAD[i][0]) < 0.006 && Math.abs(c[1] - QUAD[i][1]) < 0.006, `corner ${i} at ${c}`));
  await keep(main, 'chart-placed');
  await main.getByTestId('checker-place').click();
  return checker.id;
}

const CHART_FILES = [
  [path.join(DATA, 'rawdec/dng_uncompressed_colorchart.dng'), 'a_chart.dng'],
  [path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg'],
];
const matrixOf = (n) => ['m00', 'm01', 'm02', 'm10', 'm11', 'm12', 'm20', 'm21', 'm22'].map((k) => n.params[k]);

describe('colour checker', { skip: NEEDS }, () => {
  test('Calibrate writes the fit of the dragged quad in one step, the saved calibration applies the same matrix, and the overlay excludes, nudges and sizes patches', async () => {
    await withFolder(CHART_FILES, async (main) => {
      const id = await placedChart(main);
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      await main.getByTestId('checker-calibrate').click();
      const head = await main.getByTestId('checker-report-head').textContent();
      const node = await nodeOf(main, id);
      const fit = JSON.parse(node.textParams.fit);
      assert.equal(head, `Mean dE ${fit.mean_de.toFixed(1)} over ${fit.patches.filter((p) => typeof p.de === 'number').length} patches · ${fit.illuminant} light`);
      assert.deepEqual(matrixOf(node), fit.matrix);
      assert.equal(node.params.exposure, fit.exposure);
      assert.equal(fit.chart, 'colorchecker-passport');
      assert.equal(fit.order, 'checker_then_wb');
      assert.equal(await state(main, () => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      await settled(main);
      await keep(main, 'chart-calibrated');
      await main.getByTestId('checker-save').click();
      await main.getByTestId('checker-save-name').fill('Passport');
      await main.getByTestId('checker-save-ok').click();
      await main.waitForFunction(() => window.__tervix.state().notice?.text === 'Saved calibration "Passport"');

      await dispatch(main, { type: 'select_image', id: await imageId(main, 'land_1.jpg') });
      await settled(main);
      await sectionWith(main, 'color-checker', 'checker-saved-menu');
      await main.getByTestId('checker-saved-menu').click();
      await main.locator('[data-testid^="checker-saved-menu-option-"]').first().click();
      await main.getByTestId('checker-apply').click();
      await main.waitForFunction(() => window.__tervix.state().notice?.text === 'Applied calibration "Passport"');
      const applied = await nodeOf(main, 'tervix.color_checker');
      assert.deepEqual(matrixOf(applied), matrixOf(node));
      assert.equal(applied.textParams.quad ?? '', '', 'no placement of the chart photograph travels');
      assert.equal(JSON.parse(applied.textParams.fit).name, 'Passport');
      await keep(main, 'calibration-applied');
      // On the overlay: a click takes a patch out of the fit and a second one back in; a drag moves
      // its centre; a rim drag sizes every circle.
      await main.getByTestId('checker-place').click();
      await main.getByTestId('chart-overlay').waitFor();
      await painted(main);
      const patches = async () => (await nodeOf(main, applied.id)).textParams.patches ?? '';
      const centre = async (i) => {
        const b = await main.getByTestId(`chart-patch-${i}`).boundingBox();
        return { x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width };
      };
      const p7 = await centre(7);
      await main.mouse.click(p7.x, p7.y);
      assert.deepEqual(JSON.parse(await patches()).excluded, [7]);
      await main.mouse.click(p7.x, p7.y);
      assert.equal(await patches(), '');
      await main.mouse.move(p7.x, p7.y);
      await main.mouse.down();
      await main.mouse.move(p7.x + 6, p7.y + 4, { steps: 3 });
      await main.mouse.up();
      assert.ok(JSON.parse(await patches()).nudged['7'], 'patch 7 nudged');
      const p0 = await centre(0);
      const sample = (await nodeOf(main, applied.id)).params.sample ?? 40;
      await main.mouse.move(p0.x + p0.w / 2 - 1, p0.y);
      await main.mouse.down();
      await main.mouse.move(p0.x + p0.w / 2 + 8, p0.y, { steps: 3 });
      await main.mouse.up();
      assert.ok((await nodeOf(main, applied.id)).params.sample > sample, 'the rim drag grew the circles');
      await keep(main, 'chart-overlay-edits');
    });
  });

  test('the calibrated chart reads a mean dE below 5 with its light grey patches neutral', async () => {
    await withFolder(CHART_FILES, async (main) => {
      await placedChart(main);
      const before = await frameSrc(main);
      await main.getByTestId('checker-calibrate').click();
      const head = await main.getByTestId('checker-report-head').textContent();
      await settled(main, before);
      assert.ok(Number(/Mean dE ([\d.]+)/.exec(head)[1]) < 5, head);
      const cell = (col, row) => {
        const [[x0, y0], [x1], , [, y3]] = QUAD;
        const cx = x0 + ((col + 0.5) / 6) * (x1 - x0);
        const cy = y0 + ((row + 0.5) / 4) * (y3 - y0);
        return [cx - 0.008, cy - 0.012, cx + 0.008, cy + 0.012];
      };
      // The white and the two light greys. The three darker ones keep a blue-green lift in this
      // photograph (an offset in the shadows, 4 % at neutral 5 and 25 % at the black), which no
      // colour matrix can take out without spoiling the light greys.
      for (let col = 0; col < 3; col++) {
        const rgb = await meanRgb(main, cell(col, 3));
        const mean = (rgb[0] + rgb[1] + rgb[2]) / 3;
        for (const v of rgb) assert.ok(Math.abs(v - mean) <= 0.02 * mean, `grey ${col + 1}: ${rgb.map((v) => v.toFixed(1))}`);
      }
    });
  });

  test('the chart editor converts typed Lab as the shared vectors do, lists the palette, its grid counters drag and step, and it saves My Card #2 as custom-my-card-2', async () => {
    const vectors = JSON.parse(readFileSync(path.join(DATA, 'color/lab_d50.json'), 'utf8')).cases;
    await withFolder([[path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg']], async (main) => {
      await sectionWith(main, 'color-checker', 'checker-custom-chart');
      await main.getByTestId('checker-custom-chart').click();
      await main.getByTestId('chart-editor').waitFor();
      // The editor's own conversion of a typed Lab value matches the vectors' hex.
      await main.getByTestId('chart-editor-lab-mode').click();
      for (const c of vectors.filter((v) => v.name === 'red' || v.name === 'mid grey')) {
        for (const [k, v] of [['l', c.lab[0]], ['a', c.lab[1]], ['b', c.lab[2]]]) await main.getByTestId(`chart-editor-lab-${k}`).fill(String(v));
        await main.getByTestId('chart-editor-hex-mode').click();
        assert.equal(await main.getByTestId('chart-editor-hex').inputValue(), c.hex, c.name);
        await main.getByTestId('chart-editor-lab-mode').click();
      }
      const entries = await main.locator('[data-testid="chart-editor-palette"] button').count();
      assert.ok(entries > 20, `${entries} palette colours`);
      // The grid counters: a sideways drag on Rows (20 px, a step per 10 px) and ArrowDown on Cols.
      const cells = () => main.locator('[data-testid="chart-editor-grid"] button').count();
      const rows = await main.getByTestId('chart-editor-rows').boundingBox();
      await main.mouse.move(rows.x + rows.width / 2, rows.y + rows.height / 2);
      await main.mouse.down();
      await main.mouse.move(rows.x + rows.width / 2 + 20, rows.y + rows.height / 2, { steps: 5 });
      await main.mouse.up();
      await until(async () => (await cells()) === 36, 'a 6 x 6 grid after the drag');
      await main.getByTestId('chart-editor-cols').click();
      await main.keyboard.press('ArrowDown');
      await until(async () => (await cells()) === 30, 'a 6 x 5 grid after ArrowDown');
      assert.deepEqual([await main.getByTestId('chart-editor-rows').inputValue(), await main.getByTestId('chart-editor-cols').inputValue()], ['6', '5']);
      await main.getByTestId('chart-editor-name').fill('My Card #2');
      await main.getByTestId('chart-cell-A1').click();
      await main.getByTestId('chart-editor-hex-mode').click();
      await main.getByTestId('chart-editor-hex').fill('#808080');
      await main.getByTestId('chart-editor-set').click();
      await main.getByTestId('chart-editor-save').click();
      await main.getByTestId('chart-editor').waitFor({ state: 'detached' });
      assert.equal((await nodeOf(main, 'tervix.color_checker')).textParams.chart, 'custom-my-card-2');
      await keep(main, 'custom-chart');
    });
  });
});

describe('detail and noise', { skip: NEEDS }, () => {
  test('Detail EQUALIZER Fine +100 raises the frame’s Laplacian by a fifth and its view asks for the band', async () => {
    await withFolder([[path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg']], async (main, socket) => {
      await sectionWith(main, 'detail', 'detail-eq-fold');
      const before = await laplacian(main);
      await main.getByTestId('detail-eq-fold').click();
      assert.equal(await main.getByTestId('detail-eq-view-fine').isDisabled(), true, 'the view waits for the equaliser node');
      const src = await frameSrc(main);
      await dispatch(main, { type: 'set_param', id: 'detaileq', param: 'fine', value: 100 });
      await settled(main, src);
      const after = await laplacian(main);
      assert.ok(after >= before * 1.2, `Laplacian ${before.toFixed(2)} -> ${after.toFixed(2)}`);
      await keep(main, 'detail-eq-fine');
      const from = socket.invokes.length;
      await main.getByTestId('detail-eq-view-fine').click();
      assert.deepEqual(await state(main, () => window.__tervix.state().detailEqView), { id: 'detaileq', band: 1 });
      const asked = () => socket.invokes.slice(from).filter((i) => i.cmd === 'render_preview').map((i) => i.args?.maskNode ?? null);
      await until(() => asked().includes('__detaileq__@1@detaileq'), () => `asked ${asked().join(', ')}`);
      await settled(main);
      await keep(main, 'detail-eq-view');
    });
  });

  test('Noise Reduction AUTO on a noisy land_1 sets both strengths in one undo step', async () => {
    const noisy = path.join(work, 'noisy.jpg');
    execFileSync('vips', ['gaussnoise', path.join(work, 'noise.v'), '600', '450', '--sigma', '12', '--mean', '0']);
    execFileSync('vips', ['add', path.join(DATA, 'ui/land_1.jpg'), path.join(work, 'noise.v'), path.join(work, 'sum.v')]);
    execFileSync('vips', ['cast', path.join(work, 'sum.v'), `${noisy}[Q=95]`, 'uchar']);
    await withFolder([[noisy, 'noisy.jpg']], async (main) => {
      await sectionWith(main, 'noise-reduction', 'noise-auto');
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      await main.getByTestId('noise-auto').click();
      // Chroma's default strength is already above zero, so wait for the step itself: the
      // estimate answers later on a slow machine.
      await main.waitForFunction((before) => window.__tervix.state().undoStack.length > before, steps);
      await settled(main);
      const [luma, chroma] = await state(main, () => ['dn_luma_nr', 'dn_color_nr'].map((id) => window.__tervix.state().nodes.find((n) => n.id === id)?.params?.strength));
      assert.ok(luma > 0 && chroma > 0, `${luma}, ${chroma}`);
      assert.equal(await state(main, () => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      await keep(main, 'noise-auto');
    });
  });
});

describe('depth tools', { skip: NEEDS }, () => {
  test('without a depth model the Depth Map section shows its model card', async () => {
    await withFolder([[path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg']], async (main) => {
      await sectionWith(main, 'depth-map', 'face-block-depth-tools');
      await main.getByText('THE DEPTH TOOLS NEED THEIR MODEL').first().waitFor();
      assert.equal(await main.getByTestId('depth-failure').count(), 0, 'a missing model is no failure');
      await keep(main, 'depth-model-card');
    });
  });

  test('with the mock model store Read depth offers the depth looks, Set focus reads the depth under the click into the focus, and the map has its levels', async () => {
    const store = path.join(work, 'store');
    execFileSync('/usr/bin/python3', [path.resolve(here, '../vision/make_mock_models.py'), 'store', store]);
    await withFolder([[path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg']], async (main, socket) => {
      await dispatch(main, { type: 'set_prefs', prefs: { modelStoreDir: store } });
      await settingsSaved(socket, `"modelStoreDir":${JSON.stringify(store)}`);
      // Recolor's looks that read depth wait for the map; Read depth reads it. Whether the map
      // is there is known once the section's depth histogram is answered.
      await sectionWith(main, 'recolor', 'looks-menu-recolor');
      const readDepth = main.getByTestId('looks-read-depth');
      await painted(main);
      await allAnswered(main, 'depth_histogram');
      await painted(main);
      if ((await readDepth.count()) > 0) {
        await readDepth.click();
        // The note goes once the map is there ("Reading this photograph's depth..." meanwhile).
        await main.getByTestId('looks-depth-note').waitFor({ state: 'detached' });
      }
      await main.getByTestId('looks-menu-recolor').click();
      assert.equal(await main.getByTestId('looks-menu-recolor-option-recolor-cool-distance').getAttribute('aria-disabled'), null);
      await main.keyboard.press('Escape');
      await sectionWith(main, 'depth-of-field', 'dof-set-focus');
      await main.getByTestId('dof-set-focus').click();
      await main.getByTestId('focus-pick-overlay').waitFor();
      const at = await pagePoint(main, 0.5, 0.8);
      await main.mouse.click(at.x, at.y);
      await main.waitForFunction(() => !window.__tervix.state().dofPick);
      const focus = (await nodeOf(main, 'dof')).params.focus;
      assert.ok(Number.isInteger(focus) && focus >= 0 && focus <= 100, `focus ${focus}`);
      await keep(main, 'dof-focus');
      // The map's own levels: the black handle dragged right in one undo step, on the map's bars.
      await sectionWith(main, 'depth-map', 'depth-levels-depthmap');
      const levels = main.getByTestId('depth-levels-depthmap');
      await levels.locator('[data-testid="levels-svg"] rect').nth(3).waitFor();
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      const handle = await levels.getByTestId('levels-handle-black').boundingBox();
      const svg = await levels.getByTestId('levels-svg').boundingBox();
      await main.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await main.mouse.down();
      await main.mouse.move(svg.x + svg.width * 0.2, handle.y + handle.height / 2, { steps: 5 });
      await main.mouse.up();
      const black = (await nodeOf(main, 'depthmap')).params.depth_black;
      assert.ok(black > 0.1 && black < 0.3, `depth_black ${black}`);
      assert.equal(await state(main, () => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      await keep(main, 'depth-levels');
    });
  });
});

describe('light rig and lens flare', { skip: NEEDS }, () => {
  test('Add light shows the rig; an Alt-drag of 400 px up stops at strength 100 in one step; Shift-click removes it', async () => {
    await withFolder([[path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg']], async (main) => {
      await sectionWith(main, 'depth-lighting', 'light-add');
      await main.getByTestId('light-add').click();
      await main.getByTestId('light-rig-overlay').waitFor();
      await painted(main);
      const lights = async () => JSON.parse((await nodeOf(main, 'keylight')).textParams.lights);
      const list = await lights();
      assert.equal(list.length, 1);
      assert.deepEqual([list[0].kind, list[0].azimuth, list[0].elevation, list[0].power], ['directional', -135, 40, 25]);
      assert.equal((await nodeOf(main, 'keylight')).params.strength, 0, "the node's own strength gives way to the list");
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      const h = await main.getByTestId('light-handle-0').boundingBox();
      await main.keyboard.down('Alt');
      await main.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
      await main.mouse.down();
      const zoom = await state(main, () => {
        const img = document.querySelector('[data-testid="viewer-image"]');
        return img.getBoundingClientRect().width / img.offsetWidth;
      });
      await main.mouse.move(h.x + h.width / 2, h.y + h.height / 2 - 200, { steps: 4 });
      await main.mouse.move(h.x + h.width / 2, Math.max(5, h.y + h.height / 2 - 400 * zoom), { steps: 4 });
      await main.mouse.up();
      await main.keyboard.up('Alt');
      assert.equal((await lights())[0].power, 100);
      assert.equal(await state(main, () => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      await keep(main, 'light-rig');
      const t = await main.getByTestId('light-target-0').boundingBox();
      await main.keyboard.down('Shift');
      await main.mouse.click(t.x + t.width / 2, t.y + t.height / 2);
      await main.keyboard.up('Shift');
      assert.deepEqual(await lights(), []);
    });
  });

  test('a flare lens preset writes its dials, Match gives Depth of Field the flare’s blades, and a lens character writes its sections in one step', async () => {
    await withFolder([[path.join(DATA, 'ui/land_1.jpg'), 'land_1.jpg']], async (main) => {
      await sectionWith(main, 'depth-of-field', 'dof-set-focus');
      await sectionWith(main, 'lens-flare', 'flare-preset-menu');
      await main.getByTestId('flare-preset-menu').click();
      await main.getByTestId('flare-preset-menu-option-zoom').click();
      const f = await nodeOf(main, 'flare');
      assert.deepEqual([f.params.blades, f.params.ghost_spacing, f.params.veil, f.textParams.preset], [9, 130, 25, 'zoom']);
      await main.getByTestId('flare-blade-match').click();
      assert.equal((await nodeOf(main, 'dof')).params.blades, 9);
      assert.equal(await main.getByTestId('flare-blade-mismatch').count(), 0);
      await keep(main, 'flare-panel');
      const steps = await state(main, () => window.__tervix.state().undoStack.length);
      await main.getByTestId('lens-character-menu').click();
      await main.getByTestId('lens-character-menu-option-helios').click();
      const dof = await nodeOf(main, 'dof');
      assert.deepEqual([dof.params.blades, dof.params.swirl, dof.textParams.character], [8, 80, 'helios']);
      assert.equal((await nodeOf(main, 'flare')).params.veil, 35);
      assert.equal(await state(main, () => window.__tervix.state().undoStack.length), steps + 1, 'one undo step');
      assert.match(await main.getByTestId('lens-character-summary').textContent(), /^Helios 44-2: The Soviet Biotar/);
    });
  });
});
