// End-to-end: the Develop panel and the node inspector in headless Chromium, on the program's
// page. The panel checks run in demo mode (the page's sample session, the store read through
// window.__tervix); the checks that need rendered frames of a real photograph name the back-end
// commands they wait for and are skipped with that reason until those commands are built.
// Screenshots of the panel are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, describe, test } from 'node:test';
import { demoProgram, openMain, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';
import { renderedNow } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.join(root, 'build/e2e-screenshots');
const REAL_PHOTO = ['open_folder', 'load_thumbnail', 'render_preview', 'cancel_render', 'load_ui_graph', 'save_ui_graph'];

const demo = demoProgram();
before(() => mkdirSync(SHOTS, { recursive: true }));

async function openDemo() {
  const page = await demo.open();
  await page.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.id === 'exposure'));
  await page.getByTestId('develop-panel').waitFor();
  return page;
}

const keep = async (page, name, target = page) => writeFileSync(path.join(SHOTS, `${name}.png`), await target.screenshot());
const param = (page, id, name) => page.evaluate(([i, p]) => window.__tervix.state().nodes.find((n) => n.id === i)?.params?.[p], [id, name]);
const steps = (page) => page.evaluate(() => window.__tervix.state().undoStack.map((e) => e.label));
const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);

/** Drags from one point to another in small moves. */
async function drag(page, from, to, { shift = false, moves = 12 } = {}) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= moves; i += 1) await page.mouse.move(from.x + ((to.x - from.x) * i) / moves, from.y + ((to.y - from.y) * i) / moves);
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

const track = (page, id, name) => page.getByTestId(`row-${id}-${name}-track`);
const readout = (page, id, name) => page.getByTestId(`row-${id}-${name}-value`);

async function typeInto(page, id, name, text) {
  const field = readout(page, id, name);
  await field.click();
  await field.fill(text);
  await field.press('Enter');
}

describe('the Develop panel', () => {
  test('a Shift-drag of Exposure to +1 stores exactly 1 as one undo step "Exposure: exposure"', async () => {
    const page = await openDemo();
    const before = (await steps(page)).length;
    const box = await track(page, 'exposure', 'exposure').boundingBox();
    const y = box.y + box.height / 2;
    await drag(page, { x: box.x + box.width / 2, y }, { x: box.x + box.width * 0.6, y }, { shift: true });
    assert.equal(await param(page, 'exposure', 'exposure'), 1);
    const after = await steps(page);
    assert.equal(after.length, before + 1);
    assert.equal(after.at(-1), 'Exposure: exposure');
    assert.equal(await track(page, 'exposure', 'exposure').getAttribute('aria-valuenow'), '1');
    assert.equal(await track(page, 'exposure', 'exposure').getAttribute('aria-valuemin'), '-5');
    assert.equal(await track(page, 'exposure', 'exposure').getAttribute('aria-valuemax'), '5');
    assert.equal(await readout(page, 'exposure', 'exposure').inputValue(), '+1.00');
    await page.locator('body').press('Control+z');
    await page.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'exposure').params.exposure ?? 0) === 0);
    await page.close();
  });

  test('keys step Exposure by 0.1, 0.5 with Shift, and Home and End jump to -5 and 5', async () => {
    const page = await openDemo();
    const t = track(page, 'exposure', 'exposure');
    await t.focus();
    const cases = [
      ['ArrowRight', 0.1],
      ['Shift+ArrowRight', 0.6],
      ['ArrowLeft', 0.5],
      ['Home', -5],
      ['End', 5],
    ];
    for (const [key, want] of cases) {
      await t.press(key);
      const got = await param(page, 'exposure', 'exposure');
      assert.ok(Math.abs(got - want) < 1e-9, `${key}: ${got} instead of ${want}`);
    }
    await page.close();
  });

  test('the typed readout reads its own display and takes values past the track', async () => {
    const page = await openDemo();
    await typeInto(page, 'exposure', 'exposure', '\u22120.75');
    assert.equal(await param(page, 'exposure', 'exposure'), -0.75);
    assert.equal(await readout(page, 'exposure', 'exposure').inputValue(), '\u22120.75');
    assert.equal(await readout(page, 'exposure', 'exposure').getAttribute('data-beyond'), null);
    await typeInto(page, 'exposure', 'exposure', '7');
    assert.equal(await param(page, 'exposure', 'exposure'), 7);
    assert.equal(await readout(page, 'exposure', 'exposure').getAttribute('data-beyond'), 'true');
    await typeInto(page, 'stdcolor', 'temperature', '1,500');
    assert.equal(await param(page, 'stdcolor', 'temperature'), 1500);
    assert.equal(await readout(page, 'stdcolor', 'temperature').inputValue(), '1,500');
    await dispatch(page, { type: 'set_category', title: 'Vignette', on: true });
    await page.getByTestId('section-title-vignette').click();
    await typeInto(page, 'vignette', 'vignette_mid', '-20');
    assert.equal(await param(page, 'vignette', 'vignette_mid'), 0);
    await page.close();
  });

  test('Reset and a switch are one undo step each; Vignette on is wired between "exposure" and "profile"', async () => {
    const page = await openDemo();
    await typeInto(page, 'exposure', 'exposure', '1');
    await typeInto(page, 'exposure', 'exposure', '2');
    await typeInto(page, 'exposure', 'shadows', '30');
    const before = (await steps(page)).length;
    await page.getByTestId('section-reset-exposure').click();
    assert.equal(await param(page, 'exposure', 'exposure'), 0);
    assert.equal(await param(page, 'exposure', 'shadows'), 0);
    assert.equal((await steps(page)).length, before + 1);
    await page.getByTestId('section-switch-vignette').click();
    assert.equal((await steps(page)).length, before + 2);
    const wires = await page.evaluate(() => window.__tervix.state().wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`));
    assert.ok(wires.includes('exposure>vignette') && wires.includes('vignette>profile'), wires.join(' '));
    assert.equal(await page.getByTestId('section-switch-vignette').getAttribute('aria-checked'), 'true');
    await page.getByTestId('section-export-exposure').click();
    assert.ok(await page.evaluate(() => window.__tervix.state().nodes.some((n) => n.id === 'dev_x_exposure')));
    // With a layer active the Exposure tick exports the picture as the layer leaves it.
    await page.evaluate(() => window.__tervix.dispatch({ type: 'add_layer', maskType: 'radial' }));
    await page.evaluate(() => window.__tervix.dispatch({ type: 'rename_layer', id: 'layer_1_adj', name: 'Sky' }));
    await page.evaluate(() => window.__tervix.dispatch({ type: 'set_active_layer', id: 'layer_1_adj' }));
    const layerTick = page.getByTestId('section-export-exposure');
    assert.equal(await layerTick.getAttribute('data-hint'), 'Write the picture as Exposure leaves it on Sky into the export as its own layer, in the EXR or as a sibling TIFF');
    await layerTick.click();
    assert.equal(await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'dev_x_layer_1_exposure')?.name), 'Sky Exposure Export Layer');
    assert.equal(await layerTick.getAttribute('aria-pressed'), 'true');
    await page.evaluate(() => window.__tervix.dispatch({ type: 'set_active_layer', id: null }));
    await page.getByTestId('section-title-vignette').click({ button: 'right' });
    await page.getByTestId('section-menu-pin-vignette').click();
    assert.deepEqual(await page.evaluate(() => window.__tervix.state().prefs.pinnedSections), ['Vignette']);
    const first = await page.locator('[data-testid^="section-title-"]').first().getAttribute('data-testid');
    assert.equal(first, 'section-title-vignette');
    await page.close();
  });

  test('a curve drag and a wheel drag are one undo step each, and the curve changes under the drag', async () => {
    const page = await openDemo();
    await page.getByTestId('section-switch-curves').click();
    await page.getByTestId('section-title-curves').click();
    const canvas = page.getByTestId('curve-canvas');
    await canvas.waitFor();
    await canvas.scrollIntoViewIfNeeded();
    await keep(page, 'develop-curves-before', page.getByTestId('develop-panel'));
    const lineBefore = await page.getByTestId('curve-line').getAttribute('points');
    const before = (await steps(page)).length;
    const box = await canvas.boundingBox();
    await drag(page, { x: box.x + box.width * 0.5, y: box.y + box.height * 0.5 }, { x: box.x + box.width * 0.5, y: box.y + box.height * 0.25 });
    assert.equal((await steps(page)).length, before + 1);
    const curve = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'curves').curves.rgb);
    assert.equal(curve.length, 3);
    assert.ok(curve[1][1] > 0.7, JSON.stringify(curve));
    assert.notEqual(await page.getByTestId('curve-line').getAttribute('points'), lineBefore);
    await keep(page, 'develop-curves-bent', page.getByTestId('develop-panel'));
    // The bent RGB curve copied onto R is one more step and the same points.
    assert.equal(await page.getByTestId('curve-paste').isDisabled(), true);
    await page.getByTestId('curve-copy').click();
    await page.getByTestId('curve-channel-r').click();
    await page.getByTestId('curve-paste').click();
    assert.deepEqual(await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'curves').curves.r), curve);
    assert.equal((await steps(page)).length, before + 2);

    await page.getByTestId('section-switch-color-wheels').click();
    await page.getByTestId('section-title-color-wheels').click();
    const disc = page.getByTestId('wheel-shadows-disc');
    await disc.waitFor();
    const wheelBefore = (await steps(page)).length;
    await page.getByTestId('curve-channel-rgb').click();
    await disc.scrollIntoViewIfNeeded();
    const w = await disc.boundingBox();
    await drag(page, { x: w.x + w.width / 2, y: w.y + w.height / 2 }, { x: w.x + w.width * 0.85, y: w.y + w.height / 2 });
    assert.equal((await steps(page)).length, wheelBefore + 1);
    assert.ok((await param(page, 'cbal', 'shadows_sat')) > 50);
    assert.equal(await param(page, 'cbal', 'shadows_hue'), 0);
    await keep(page, 'develop-color-wheels', page.getByTestId('develop-panel'));
    await page.close();
  });

  test('with every section open nothing passes the panel\'s right edge, and Archivo is loaded', async () => {
    const page = await openDemo();
    await keep(page, 'develop-default', page.getByTestId('develop-panel'));
    const titles = await page.evaluate(() => Object.keys({ Vignette: 1, Grain: 1, Curves: 1, 'Color Wheels': 1, 'Depth of Field': 1, 'Lens Flare': 1, Halation: 1, Levels: 1 }));
    for (const title of titles) await dispatch(page, { type: 'set_category', title, on: true });
    await dispatch(page, { type: 'open_sections', titles: await page.evaluate(() => [...document.querySelectorAll('[data-testid^="section-title-"]')].map((b) => b.textContent.replace(/^[▸▾]\s*/, '').trim())) });
    await page.waitForFunction(() => window.__tervix.state().sectionsClosed.length === 0 || document.querySelectorAll('[data-testid^="section-face-"]').length > 10);
    const overflow = await page.evaluate(() => {
      const panel = document.querySelector('[data-testid="develop-panel"]').getBoundingClientRect();
      return [...document.querySelectorAll('[data-testid="develop-panel"] *')]
        .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden')
        .filter((e) => e.getBoundingClientRect().right > panel.right + 0.5)
        .map((e) => e.getAttribute('data-testid') ?? e.className ?? e.tagName)
        .slice(0, 10);
    });
    assert.deepEqual(overflow, []);
    assert.ok(await page.evaluate(() => document.fonts.check('12px Archivo')), 'Archivo is not loaded');
    await page.getByTestId('flag-src-camera_wb').getByRole('switch').click();
    assert.equal(await param(page, 'src', 'camera_wb'), 0);
    await keep(page, 'develop-every-section-open', page.getByTestId('develop-panel'));
    await page.close();
  });

  test('pointing at a look previews it, choosing it applies it as one undo step', async () => {
    const page = await openDemo();
    await page.getByTestId('section-title-tone-equalizer').click();
    await page.getByTestId('looks-menu-tone-equalizer').click();
    await page.getByTestId('looks-menu-tone-equalizer-option-relight-tame-highlights').hover();
    await page.waitForFunction(() => window.__tervix.state().lookPreview === 'relight-tame-highlights');
    const before = (await steps(page)).length;
    await page.getByTestId('looks-menu-tone-equalizer-option-relight-open-shadows').click();
    assert.equal((await steps(page)).length, before + 1);
    assert.equal((await steps(page)).at(-1), 'Tone Equalizer: Open Shadows');
    assert.equal(await page.evaluate(() => window.__tervix.state().lookPreview), null);
    assert.equal(await page.getByTestId('section-switch-tone-equalizer').getAttribute('aria-checked'), 'true');
    await page.close();
  });

  test('the inspector shows a Vignette\'s rows and a group\'s published controls', async () => {
    const page = await openDemo();
    await page.getByTestId('mode-advanced').click();
    await dispatch(page, { type: 'set_category', title: 'Vignette', on: true });
    await dispatch(page, { type: 'select_nodes', ids: ['vignette'] });
    await page.getByTestId('inspector').waitFor();
    const labels = await page.locator('[data-testid="node-face-vignette"] .param-row .label').allTextContents();
    assert.deepEqual(labels, ['Amount', 'Midpoint', 'Softness']);
    await keep(page, 'inspector-vignette', page.getByTestId('inspector-panel'));
    // The section's node carries the section's export tick.
    await page.getByTestId('section-tick-vignette').click();
    assert.equal(await page.getByTestId('section-tick-vignette').getAttribute('aria-checked'), 'true');
    assert.ok(await page.evaluate(() => window.__tervix.state().nodes.some((n) => n.id === 'dev_x_vignette' && n.tap === 'vignette')));
    await dispatch(page, { type: 'set_category', title: 'Sharpening', on: true });
    await dispatch(page, { type: 'select_nodes', ids: ['sharpening'] });
    await page.getByTestId('group-block').waitFor();
    await keep(page, 'inspector-group', page.getByTestId('inspector-panel'));
    await page.close();
  });
});

describe('the Develop panel on a real photograph', () => {
  /** The linear (sRGB-decoded) mean of the engine frame in the viewer, once it settled. */
  const linearMean = (page) =>
    page.evaluate(() => {
      const img = document.querySelector('[data-testid="viewer-image"]');
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const lin = (v) => (v <= 10.31475 ? v / 3294.6 : ((v / 255 + 0.055) / 1.055) ** 2.4);
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += 0.2126 * lin(d[i]) + 0.7152 * lin(d[i + 1]) + 0.0722 * lin(d[i + 2]);
      return sum / (d.length / 4);
    });
  // The frame of the edit as it stands: the drag's gesture over and the render pump done with it.
  const settled = async (page) => {
    await page.waitForFunction(() => window.__tervix.state().gesture === null);
    await page.waitForFunction(renderedNow);
  };

  test('Exposure +1 doubles the viewer\'s linear mean as one step, and Ctrl+Z brings it back within 1 %', { skip: waitsFor(...REAL_PHOTO) }, async () => {
    const folder = mkdtempSync(path.join(tmpdir(), 'tervix-develop-'));
    // A smooth gradient whose brightest pixels stay below sRGB 180, so doubling never clips.
    execFileSync('convert', ['-size', '640x480', 'gradient:rgb(20,30,40)-rgb(170,160,150)', '-quality', '95', path.join(folder, 'gradient.jpg')]);
    try {
      await withHookedProgram(demo.browser, async ({ program: p, context: c }) => {
        const page = await openMain(c, p);
        await promptFolder(page, folder);
        await page.waitForFunction((f) => window.__tervix.state().activeFolderPath === f, folder);
        await settled(page);
        const base = await linearMean(page);
        const box = await track(page, 'exposure', 'exposure').boundingBox();
        const y = box.y + box.height / 2;
        await drag(page, { x: box.x + box.width / 2, y }, { x: box.x + box.width * 0.6, y }, { shift: true });
        assert.equal(await param(page, 'exposure', 'exposure'), 1);
        assert.equal((await steps(page)).at(-1), 'Exposure: exposure');
        await settled(page);
        const ratio = (await linearMean(page)) / base;
        assert.ok(Math.abs(ratio - 2) <= 0.06, `the linear mean grew ${ratio.toFixed(3)} times`);
        await page.locator('body').press('Control+z');
        await settled(page);
        const back = (await linearMean(page)) / base;
        assert.ok(Math.abs(back - 1) <= 0.01, `after undo the linear mean is ${back.toFixed(4)} of the original`);
      });
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('the inspector\'s group tools and the shared face controls', () => {
  const node = (page, id) => page.evaluate((i) => window.__tervix.state().nodes.find((n) => n.id === i), id);
  const openGraph = async () => {
    const page = await openDemo();
    await page.getByTestId('mode-advanced').click();
    return page;
  };

  test('the group dialog keeps the focus, and SAVE GROUP makes one group of the selection', async () => {
    const page = await openGraph();
    await dispatch(page, { type: 'select_nodes', ids: ['stdcolor', 'exposure'] });
    await page.getByTestId('inspector-save-group').click();
    const name = page.getByTestId('group-dialog-name');
    await name.waitFor();
    assert.equal(await page.getByTestId('group-dialog').locator('text=2 NODES').count(), 1);
    assert.equal(await name.inputValue(), 'Group 1');
    assert.ok(await name.evaluate((e) => e === document.activeElement), 'the name field has the focus');
    // Tab cycles inside the dialog: name, description, cancel, save, and back to the name.
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('Tab');
    assert.ok(await name.evaluate((e) => e === document.activeElement), 'Tab wrapped back to the name');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'group-dialog-save');
    await name.fill('Base look');
    await name.press('Enter');
    assert.ok(await page.getByTestId('group-dialog').isVisible(), 'Enter in a field does not close the dialog');
    await page.getByTestId('group-dialog-save').click();
    await page.getByTestId('group-dialog').waitFor({ state: 'detached' });
    const groups = await page.evaluate(() => window.__tervix.state().nodes.filter((n) => n.type === 'tervix.group').map((n) => [n.name, n.groupNodes.map((m) => m.id).sort()]));
    assert.deepEqual(groups, [['Base look', ['exposure', 'stdcolor']]]);
    await page.close();
  });

  test('a right-click inside an opened group publishes a control that the group block then drives', async () => {
    const page = await openGraph();
    await dispatch(page, { type: 'select_nodes', ids: ['stdcolor', 'exposure'] });
    await dispatch(page, { type: 'group_selection', name: 'Base' });
    const id = await page.evaluate(() => window.__tervix.state().selection[0]);
    await dispatch(page, { type: 'open_group', id });
    await dispatch(page, { type: 'select_nodes', ids: ['exposure'] });
    await page.getByTestId('row-exposure-exposure').click({ button: 'right' });
    const menu = page.getByTestId('publish-menu');
    await menu.waitFor();
    assert.equal(await page.getByTestId('publish-name').inputValue(), 'Exposure');
    await page.getByTestId('publish-name').fill('EV');
    await page.getByTestId('publish-name').press('Enter');
    await menu.waitFor({ state: 'detached' });
    const published = async () => (await node(page, id)).published;
    assert.deepEqual((await published()).map((c) => [c.label, c.node, c.param]), [['EV', 'exposure', 'exposure']]);
    // The shadows row offers to join EV.
    await page.getByTestId('row-exposure-shadows').click({ button: 'right' });
    await page.getByTestId('publish-join-EV').click();
    assert.deepEqual((await published())[0].also, [{ node: 'exposure', param: 'shadows' }]);
    await dispatch(page, { type: 'open_group', id: null });
    await dispatch(page, { type: 'select_nodes', ids: [id] });
    await page.getByTestId('published-EV').waitFor();
    await keep(page, 'inspector-group-published', page.getByTestId('inspector-panel'));
    // The controls editor: a bad Min restores the field, a good one narrows the span.
    await page.getByTestId('edit-controls').click();
    const min = page.getByTestId('edit-EV-min');
    const shownMin = await min.inputValue();
    await min.fill('abc');
    await min.press('Enter');
    assert.equal(await min.inputValue(), shownMin);
    await min.fill('-2');
    await min.press('Enter');
    assert.deepEqual((await published())[0].range, [-2, Number((await published())[0].range[1])]);
    await page.close();
  });

  test('a hue strip drag is one step, and the line thickness chip hands the width back to the preference', async () => {
    const page = await openGraph();
    await dispatch(page, { type: 'add_node', node: { id: 'hue1', type: 'tervix.hue_range_mask' } });
    await dispatch(page, { type: 'select_nodes', ids: ['hue1'] });
    const strip = page.getByTestId('hue-strip-hue1');
    await strip.waitFor();
    const box = await strip.boundingBox();
    const before = (await steps(page)).length;
    const y = box.y + box.height / 2;
    await drag(page, { x: box.x + box.width * 0.5, y }, { x: box.x + box.width * 0.75, y });
    assert.equal((await node(page, 'hue1')).params.band_center, 270);
    assert.equal((await steps(page)).length, before + 1);
    await dispatch(page, { type: 'add_node', node: { id: 'rad1', type: 'tervix.radial_mask' } });
    await dispatch(page, { type: 'select_nodes', ids: ['rad1'] });
    const width = page.getByTestId('radial-line-width-value');
    await width.fill('5');
    await width.press('Enter');
    const own = () => page.evaluate(() => window.__tervix.state().photoLineWidth[window.__tervix.state().activeImage]);
    assert.equal(await own(), 5);
    await page.getByTestId('radial-line-width-pref').click();
    assert.equal(await own(), undefined);
    await page.close();
  });

  test('a face stacks its blocks in order: a LUT\'s file line over its rows, Grain\'s rows over its frame controls, a radial\'s outline rows over its Invert switch; own faces get no plain rows besides', async () => {
    const page = await openGraph();
    for (const [id, type, upper, lower] of [
      ['lut1', 'tervix.lut', '[data-testid="face-block-lut"]', '[data-param="amount"]'],
      ['grain1', 'tervix.grain', '[data-param="intensity"]', '[data-testid="grain-frame"]'],
      ['rad1', 'tervix.radial_mask', '[data-testid="radial-line-color"]', '[data-testid="flag-rad1-invert"]'],
    ]) {
      await dispatch(page, { type: 'add_node', node: { id, type } });
      await dispatch(page, { type: 'select_nodes', ids: [id] });
      const face = page.getByTestId(`node-face-${id}`);
      await face.locator(upper).first().waitFor();
      await face.locator(lower).first().waitFor();
      const before = await face.evaluate((el, [a, b]) => Boolean(el.querySelector(a).compareDocumentPosition(el.querySelector(b)) & Node.DOCUMENT_POSITION_FOLLOWING), [upper, lower]);
      assert.ok(before, `${type}: ${upper} stands over ${lower}`);
    }
    // Types with faces of their own get no plain rows besides: one Red row for black and white,
    // a smart mask's dials from the mask rows (Expand centred).
    for (const [id, type, param, count] of [
      ['bw1', 'tervix.black_white', 'red', 1],
      ['smart1', 'tervix.smart_mask', 'expand', 1],
    ]) {
      await dispatch(page, { type: 'add_node', node: { id, type } });
      await dispatch(page, { type: 'select_nodes', ids: [id] });
      const face = page.getByTestId(`node-face-${id}`);
      await face.locator(`[data-param="${param}"]`).first().waitFor();
      assert.equal(await face.locator(`.param-row[data-param="${param}"]`).count(), count, `${type}: ${param} rows`);
    }
    await page.close();
  });

  test('a tangent handle drag is one step and stores the handle with the point\'s slope', async () => {
    const page = await openDemo();
    await page.getByTestId('section-switch-curves').click();
    await page.getByTestId('section-title-curves').click();
    await page.getByTestId('curve-canvas').waitFor();
    await page.getByTestId('curve-interp').click();
    await page.getByTestId('curve-interp').click();
    assert.equal(await page.getByTestId('curve-interp').textContent(), 'Tangent handles');
    const handle = page.getByTestId('curve-handle-0-r').locator('rect');
    const hb = await handle.boundingBox();
    const before = (await steps(page)).length;
    await drag(page, { x: hb.x + hb.width / 2, y: hb.y + hb.height / 2 }, { x: hb.x + hb.width / 2 + 10, y: hb.y + hb.height / 2 - 30 });
    assert.equal((await steps(page)).length, before + 1);
    const curves = await node(page, 'curves');
    assert.equal(curves.curveHandles.rgb.length, curves.curves.rgb.length);
    const h = curves.curveHandles.rgb[0];
    assert.ok(h.r[0] >= 0.02 && h.r[1] > 0, JSON.stringify(h));
    assert.deepEqual(h.l, [-h.r[0], -h.r[1]]);
    assert.ok(Math.abs(curves.curveTangents.rgb[0] - Math.min(30, h.r[1] / h.r[0])) < 1e-9);
    await keep(page, 'develop-curve-tangent', page.getByTestId('develop-panel'));
    await page.close();
  });

  test('Grain\'s pattern menu, the Halation block and the black-and-white treatment set their node', async () => {
    const page = await openDemo();
    const text = (id, p) => page.evaluate(([i, q]) => window.__tervix.state().nodes.find((n) => n.id === i)?.textParams?.[q], [id, p]);
    await page.getByTestId('section-switch-grain').click();
    await dispatch(page, { type: 'open_sections', titles: ['Grain', 'Halation', 'Color'] });
    await page.getByTestId('grain-pattern-menu').click();
    await page.getByTestId('grain-pattern-menu-option-coarse').click();
    const grain = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.type === 'tervix.grain').id);
    assert.equal(await text(grain, 'pattern'), 'coarse');
    await page.getByTestId('section-switch-halation').click();
    await page.getByTestId('halation-block').waitFor();
    assert.equal(await page.getByTestId('halation-no-depth').textContent(), 'NO DEPTH MAP');
    await page.getByTestId('halation-format-menu').click();
    await page.getByTestId('halation-format-menu-option-16mm').click();
    const halation = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.type === 'tervix.halation').id);
    assert.equal(await text(halation, 'format'), '16mm');
    // The black-and-white node is made on first use; then Color hosts its treatment.
    await dispatch(page, { type: 'set_param', id: 'bw', param: 'amount', value: 40 });
    await page.getByTestId('bw-treatment').waitFor();
    await page.getByTestId('bw-mix').waitFor({ state: 'attached' });
    const before = (await steps(page)).length;
    await page.getByTestId('bw-treatment-color').click();
    assert.equal(await param(page, 'bw', 'amount'), 0);
    assert.equal((await steps(page)).length, before + 1);
    assert.equal(await page.getByTestId('bw-mix').count(), 0);
    await page.getByTestId('bw-treatment-bw').click();
    assert.equal(await param(page, 'bw', 'amount'), 100);
    await page.close();
  });

  test('a tab moves into a lower pane and back; Adjust by Key letters sections and nudges Exposure', async () => {
    const page = await openDemo();
    await page.getByTestId('panel-tab-top-history').click({ button: 'right' });
    await page.getByTestId('tab-menu-down').click();
    await page.getByTestId('pane-bottom').waitFor();
    assert.equal(await page.getByTestId('panel-tab-bottom-history').getAttribute('aria-selected'), 'true');
    await page.getByTestId('panel-tab-bottom-history').click({ button: 'right' });
    await page.getByTestId('tab-menu-up').click();
    await page.getByTestId('pane-bottom').waitFor({ state: 'detached' });
    await page.getByTestId('panel-tab-top-adjust').click();
    await page.locator('body').click({ position: { x: 5, y: 300 } });
    await page.keyboard.press('a');
    await page.getByTestId('section-letter-exposure').waitFor();
    assert.equal(await page.getByTestId('section-letter-exposure').textContent(), 'E');
    await page.keyboard.press('e');
    assert.equal(await page.getByTestId('row-exposure-exposure-letter').textContent(), 'E');
    await page.keyboard.press('e');
    await page.keyboard.press('d');
    assert.equal(await param(page, 'exposure', 'exposure'), 0.5);
    assert.equal(await page.getByTestId('row-exposure-exposure').getAttribute('data-live'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__tervix.state().keynav), null);
    await page.close();
  });
});
