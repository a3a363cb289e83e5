// End-to-end: developing a photograph the way a photographer does, against the real program. Heal
// works from the first tap (it makes the Pixel layer it paints on), the History tab reads as the
// user's actions, a section that is not built yet opens from its title and builds on the first
// edit, and a slider drags finely with Alt and goes back to its default on a double-click.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMain, withHookedProgram } from './harness.mjs';
import { currentFrame, dispatch, frameMean, framePoint, HANG, openFolderTyped, openPhoto, openSection, param, folderRun } from './workday.mjs';

const run = folderRun('tervix-develop-e2e-', 'shoot', [['portrait.jpg', { convert: ['-seed', '7', '-size', '900x600', 'plasma:#806050-#c0a090'] }]]);

async function withPhoto(body) {
  await withHookedProgram(run.browser, async ({ program, context }) => {
    const main = await openMain(context, program);
    await main.setViewportSize({ width: 1600, height: 1000 });
    await openFolderTyped(main, run.folder);
    await openPhoto(main, 'portrait.jpg');
    await body(main);
  });
}

const statusText = (page) => page.evaluate(() => document.querySelector('[data-testid="status-hint"]')?.textContent ?? '');
const undoDepth = (page) => page.evaluate(() => window.__tervix.state().undoStack.length);

describe('retouching and the history', () => {
  test('Heal from the first tap makes its Pixel layer; the History tab names every step', async () => {
    await withPhoto(async (main) => {
      await main.getByTestId('panel-tab-top-layers').click();
      const repair = main.getByTestId('art-tool-repair');
      await repair.waitFor({ timeout: HANG });
      assert.equal(await repair.isDisabled(), false, 'the tool is there to choose');
      await repair.click();
      await main.waitForFunction(() => window.__tervix.state().tool === 'heal', null, { timeout: HANG });
      const content = await main.evaluate(() => {
        const s = window.__tervix.state();
        return s.nodes.find((n) => n.id === 'art')?.groupNodes?.find((n) => n.id === (s.artActive ?? '').replace('art_b', 'art_p'))?.type;
      });
      assert.equal(content, 'tervix.paint', 'a Pixel layer is selected to heal on');
      // The status line says where the retouching goes (once the pointer leaves the button's hint).
      await main.mouse.move(5, 5);
      await main.waitForFunction(() => /Pixel layer/.test(document.querySelector('[data-testid="status-hint"]')?.textContent ?? ''), null, { timeout: HANG });
      assert.match(await statusText(main), /^Heal: /);

      // Alt-click the source, then a stroke.
      await main.getByTestId('stroke-overlay').waitFor({ timeout: HANG });
      const box = await main.getByTestId('stroke-overlay').boundingBox();
      await main.keyboard.down('Alt');
      await main.mouse.click(box.x + 0.2 * box.width, box.y + 0.7 * box.height);
      await main.keyboard.up('Alt');
      await main.mouse.move(box.x + 0.6 * box.width, box.y + 0.3 * box.height);
      await main.mouse.down();
      for (let i = 1; i <= 8; i += 1) await main.mouse.move(box.x + (0.6 + i * 0.01) * box.width, box.y + 0.3 * box.height);
      await main.mouse.up();
      await main.waitForFunction(() => window.__tervix.state().undoStack.some((e) => e.label === 'Heal stroke'), null, { timeout: HANG });

      // A section switched on from the Develop tab, then the History tab.
      await main.getByTestId('panel-tab-top-adjust').click();
      const before = await undoDepth(main);
      await main.getByTestId('section-switch-vignette').click();
      await main.waitForFunction((n) => window.__tervix.state().undoStack.length > n, before, { timeout: HANG });
      await main.getByTestId('panel-tab-top-history').click();
      await main.getByTestId('history-tab').waitFor({ timeout: HANG });
      const rows = await main.evaluate(() => [...document.querySelectorAll('[data-testid^="history-step-"]')].map((b) => b.textContent.trim()));
      assert.ok(rows.length >= 3, `the steps are listed: ${rows}`);
      for (const label of rows) assert.doesNotMatch(label, /^[a-z]+(_[a-z]+)+$/, `"${label}" is not an action's type`);
      assert.ok(rows.some((r) => r.includes('Heal stroke')), `a heal stroke reads as one: ${rows}`);
      assert.ok(rows.some((r) => r.includes('New Pixel layer')), `the layer reads as new: ${rows}`);
      assert.ok(rows.some((r) => r.includes('Vignette on')), `the switch reads as the section's: ${rows}`);
    });
  });
});

describe('a stroke that does nothing', () => {
  test('a heal stroke before the source is set says why beside the stroke', async () => {
    await withPhoto(async (main) => {
      await main.getByTestId('panel-tab-top-layers').click();
      await main.getByTestId('art-tool-repair').click();
      await main.waitForFunction(() => window.__tervix.state().tool === 'heal', null, { timeout: HANG });
      await main.getByTestId('stroke-overlay').waitFor({ timeout: HANG });
      const box = await main.getByTestId('stroke-overlay').boundingBox();
      const end = { x: box.x + 0.5 * box.width, y: box.y + 0.4 * box.height };
      await main.mouse.move(box.x + 0.4 * box.width, end.y);
      await main.mouse.down();
      for (let i = 1; i <= 8; i += 1) await main.mouse.move(box.x + (0.4 + i * 0.0125) * box.width, end.y);
      await main.mouse.up();
      const note = main.getByTestId('stroke-note');
      await note.waitFor({ timeout: HANG });
      assert.match(await note.textContent(), /Alt/);
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.some((e) => e.label === 'Heal stroke')), false, 'nothing was painted');
      // By the stroke's end, not in a corner of the window.
      const at = await note.boundingBox();
      assert.ok(Math.abs(at.x - end.x) < 40 && Math.abs(at.y - end.y) < 40, `the note at ${JSON.stringify(at)}, the stroke ended at ${JSON.stringify(end)}`);
      // The next press takes it away.
      await main.keyboard.down('Alt');
      await main.mouse.click(box.x + 0.2 * box.width, box.y + 0.7 * box.height);
      await main.keyboard.up('Alt');
      await note.waitFor({ state: 'detached', timeout: HANG });
    });
  });
});

describe('sections and sliders', () => {
  test('a section not built yet opens from its title and builds on its first edit', async () => {
    await withPhoto(async (main) => {
      for (const [slug, control] of [
        ['curves', 'section-widget-curveEditor'],
        ['vignette', 'row-vignette-vignette-track'],
      ]) {
        const title = main.getByTestId(`section-title-${slug}`);
        await title.scrollIntoViewIfNeeded();
        await title.click();
        await main.getByTestId(control).waitFor({ timeout: HANG });
        assert.equal(await title.getAttribute('aria-expanded'), 'true', `${slug} opens`);
      }
      assert.equal(await main.evaluate(() => window.__tervix.state().nodes.some((n) => n.id === 'vignette')), false, 'opening builds nothing');
      const before = await undoDepth(main);
      const track = main.getByTestId('row-vignette-vignette-track');
      await track.focus();
      await track.press('ArrowLeft');
      await main.waitForFunction(() => {
        const v = window.__tervix.state().nodes.find((n) => n.id === 'vignette');
        return v && v.enabled !== false && (v.params?.vignette ?? 0) < 0;
      }, null, { timeout: HANG });
      assert.equal(await undoDepth(main), before + 1, 'the build and the edit are one step');
      assert.equal(await main.getByTestId('section-vignette').getAttribute('data-on'), 'true');
      await currentFrame(main);
    });
  });

  test('Alt drags a slider finely, a plain drag follows the pointer, a double-click resets it', async () => {
    await withPhoto(async (main) => {
      const track = await openSection(main, 'exposure', 'row-exposure-exposure-track');
      const box = await track.boundingBox();
      const y = box.y + box.height / 2;
      const dragBy = async (dx, alt) => {
        const x = box.x + box.width / 2;
        await main.mouse.move(x, y);
        if (alt) await main.keyboard.down('Alt');
        await main.mouse.down();
        for (let i = 1; i <= 5; i += 1) await main.mouse.move(x + (dx * i) / 5, y);
        await main.mouse.up();
        if (alt) await main.keyboard.up('Alt');
      };
      await dragBy(25, true);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0) > 0, null, { timeout: HANG });
      const fine = await param(main, 'exposure', 'exposure');
      const plainPerPx = 10 / box.width;
      assert.ok(Math.abs(fine - 25 * plainPerPx * 0.1) < 0.05, `25 px with Alt moves a tenth as far: ${fine}`);
      await track.dblclick();
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure === 0, null, { timeout: HANG });
      await dragBy(25, false);
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0) > 1, null, { timeout: HANG });
    });
  });
});

describe('a linear gradient on the picture', () => {
  test('a drag draws it from full to none, its middle dot moves it, an end dot turns and stretches it', async () => {
    await withPhoto(async (main) => {
      const plainTop = await frameMean(main, [0.3, 0.02, 0.4, 0.06]);
      const plainBottom = await frameMean(main, [0.3, 0.9, 0.4, 0.06]);
      await main.locator('body').press('Control+Shift+L');
      await main.getByTestId('linear-overlay').waitFor({ timeout: HANG });
      const mask = await main.evaluate(() => window.__tervix.state().activeLayer.replace(/_adj$/, '_mask'));
      const layer = await main.evaluate(() => window.__tervix.state().activeLayer);
      await dispatch(main, { type: 'set_param', id: layer, param: 'exposure', value: 2 });
      const lin = () => main.evaluate((id) => {
        const n = window.__tervix.state().nodes.find((x) => x.id === id);
        return { angle: n?.params?.angle ?? 90, position: n?.params?.position ?? 0.5, span: n?.params?.span ?? 0.25 };
      }, mask);
      const dragFrame = async (from, to) => {
        const a = await framePoint(main, ...from);
        const b = await framePoint(main, ...to);
        await main.mouse.move(a.x, a.y);
        await main.mouse.down();
        for (let i = 1; i <= 10; i += 1) await main.mouse.move(a.x + ((b.x - a.x) * i) / 10, a.y + ((b.y - a.y) * i) / 10);
        await main.mouse.up();
      };
      const near = (v, want, tol, what) => assert.ok(Math.abs(v - want) <= tol, `${what}: ${v} instead of about ${want}`);

      // Drawn from near the top (full effect) to the middle (none).
      await dragFrame([0.7, 0.1], [0.7, 0.5]);
      await main.waitForFunction((id) => (window.__tervix.state().nodes.find((x) => x.id === id)?.params?.span ?? 0.25) > 0.3, mask, { timeout: HANG });
      let g = await lin();
      near(g.angle, 90, 1, 'angle');
      near(g.position, 0.3, 0.02, 'position');
      near(g.span, 0.4, 0.02, 'span');
      await currentFrame(main);
      const top = await frameMean(main, [0.3, 0.02, 0.4, 0.06]);
      const bottom = await frameMean(main, [0.3, 0.9, 0.4, 0.06]);
      assert.ok(top[1] > plainTop[1] + 20, `the start is brightened: ${top} against ${plainTop}`);
      assert.ok(Math.abs(bottom[1] - plainBottom[1]) < 3, `past the end nothing changes: ${bottom} against ${plainBottom}`);

      // The middle dot moves it down without turning it.
      const centre = await main.getByTestId('linear-center').boundingBox();
      const c = { x: centre.x + centre.width / 2, y: centre.y + centre.height / 2 };
      const frame = await main.getByTestId('viewer-image').boundingBox();
      await main.mouse.move(c.x, c.y);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(c.x, c.y + (frame.height * 0.2 * i) / 10);
      await main.mouse.up();
      await main.waitForFunction((id) => (window.__tervix.state().nodes.find((x) => x.id === id)?.params?.position ?? 0) > 0.45, mask, { timeout: HANG });
      g = await lin();
      near(g.angle, 90, 1, 'a move keeps the angle');
      near(g.position, 0.5, 0.02, 'moved position');
      near(g.span, 0.4, 0.02, 'a move keeps the span');

      // The end dot, dragged out to the right: turned and longer, the start where it was.
      const end = await main.getByTestId('linear-end').boundingBox();
      const e0 = { x: end.x + end.width / 2, y: end.y + end.height / 2 };
      await main.mouse.move(e0.x, e0.y);
      await main.mouse.down();
      for (let i = 1; i <= 10; i += 1) await main.mouse.move(e0.x + (frame.width * 0.3 * i) / 10, e0.y + (frame.height * 0.1 * i) / 10);
      await main.mouse.up();
      await main.waitForFunction((id) => (window.__tervix.state().nodes.find((x) => x.id === id)?.params?.angle ?? 90) < 80, mask, { timeout: HANG });
      g = await lin();
      assert.ok(g.span > 0.45, `stretched: ${g.span}`);
      assert.ok(g.angle > 20 && g.angle < 80, `turned: ${g.angle}`);
    });
  });
});

describe('where an edit goes, and whether there is one', () => {
  test('undoing back to the photograph as it came takes the EDITED mark off', async () => {
    await withPhoto(async (main) => {
      const id = await main.evaluate(() => window.__tervix.state().activeImage);
      const mark = main.locator(`[data-testid="thumb-${id}"] .mark.edited`);
      assert.equal(await mark.count(), 0, 'a fresh photograph has no mark');
      await (await openSection(main, 'color', 'wb-auto')).click();
      await main.waitForFunction((i) => window.__tervix.state().images.find((x) => x.id === i)?.edited === true, id, { timeout: HANG });
      await mark.waitFor({ timeout: HANG });
      await (await openSection(main, 'exposure', 'row-exposure-exposure-track')).press('ArrowRight');
      await main.waitForFunction(() => window.__tervix.state().undoStack.length === 2, null, { timeout: HANG });
      await main.locator('body').press('Control+z');
      await main.locator('body').press('Control+z');
      await main.waitForFunction(() => window.__tervix.state().undoStack.length === 0, null, { timeout: HANG });
      await mark.waitFor({ state: 'detached', timeout: HANG });
      assert.equal(await main.evaluate((i) => window.__tervix.state().images.find((x) => x.id === i)?.edited, id), false);
      // Redone, it is an edit again.
      await main.locator('body').press('Control+Shift+z');
      await mark.waitFor({ timeout: HANG });
    });
  });

  test('a value typed back to where it started takes the EDITED mark off, with no undo', async () => {
    await withPhoto(async (main) => {
      const id = await main.evaluate(() => window.__tervix.state().activeImage);
      const mark = main.locator(`[data-testid="thumb-${id}"] .mark.edited`);
      const edited = () => main.evaluate((i) => window.__tervix.state().images.find((x) => x.id === i)?.edited, id);
      await openSection(main, 'exposure', 'row-exposure-exposure-track');
      const field = main.getByTestId('row-exposure-exposure-value');
      for (const [typed, marked] of [['0.5', true], ['0', false], ['0.5', true], ['0.00', false]]) {
        await field.click();
        await field.fill(typed);
        await field.press('Enter');
        await main.waitForFunction((v) => (window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0) === v, Number(typed), { timeout: HANG });
        await mark.waitFor({ state: marked ? 'attached' : 'detached', timeout: HANG });
        assert.equal(await edited(), marked, `Exposure typed ${typed}`);
      }
      // A step of the keys and a step back is the photograph as it came, too.
      const track = main.getByTestId('row-exposure-exposure-track');
      await track.press('ArrowRight');
      await mark.waitFor({ timeout: HANG });
      await track.press('ArrowLeft');
      await mark.waitFor({ state: 'detached', timeout: HANG });
      assert.equal(await edited(), false);
    });
  });

  test('while a mask layer is active the panel says the sections edit it, and Base goes back to the whole photo', async () => {
    await withPhoto(async (main) => {
      await main.getByTestId('layer-new-radial').click();
      const bar = main.getByTestId('layer-target');
      await bar.waitFor({ timeout: HANG });
      const layer = await main.evaluate(() => window.__tervix.state().activeLayer);
      const name = await main.evaluate((id) => window.__tervix.state().nodes.find((n) => n.id === id)?.name, layer);
      assert.match(await bar.textContent(), new RegExp(`Editing ${name}`));
      // A section edit now goes to the layer, as the bar says.
      await (await openSection(main, 'exposure', `row-${layer}-exposure-track`)).press('ArrowRight');
      await main.waitForFunction((id) => (window.__tervix.state().nodes.find((n) => n.id === id)?.params?.exposure ?? 0) > 0, layer, { timeout: HANG });
      await main.getByTestId('layer-target-base').click();
      await bar.waitFor({ state: 'detached', timeout: HANG });
      assert.equal(await main.evaluate(() => window.__tervix.state().activeLayer), null);
      await (await openSection(main, 'exposure', 'row-exposure-exposure-track')).press('ArrowRight');
      await main.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0) > 0, null, { timeout: HANG });
      await currentFrame(main);
    });
  });
});
