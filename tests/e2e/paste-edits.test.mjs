// End-to-end: Paste Edits asks what to paste, against the real program. A photograph is developed
// (exposure, a warmer balance), cropped and given a masked layer, and its edits copied; pasted
// onto another photograph the choice ticks the adjustments and leaves the crop and the layer
// unticked, so only the look arrives; ticking the crop brings it too.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMain, withHookedProgram } from './harness.mjs';
import { currentFrame, dispatch, HANG, idOf, openFolderTyped, openPhoto, param, folderRun, recordStatusLine, statusSaid } from './workday.mjs';

const run = folderRun('tervix-paste-e2e-', 'pair', [
  ['first.jpg', { convert: ['-size', '800x600', 'gradient:#604030-#d0c0a0'] }],
  ['second.jpg', { convert: ['-size', '800x600', 'gradient:#304060-#a0c0d0'] }],
]);

const hasNode = (page, test) => page.evaluate((src) => window.__tervix.state().nodes.some(new Function('n', `return ${src}`)), test);

/** Opens the paste choice from the photograph menu of a thumbnail. */
async function askPaste(page, id) {
  await page.getByTestId(`thumb-${id}`).click({ button: 'right' });
  await page.getByTestId('thumb-menu-paste-edits').click();
  await page.getByTestId('paste-dialog').waitFor({ timeout: HANG });
}

describe('Paste Edits', () => {
  test('offers the adjustments ticked and the local edits unticked, and pastes what is ticked', async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      await context.addInitScript(recordStatusLine);
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolderTyped(main, run.folder);
      await openPhoto(main, 'first.jpg');
      await dispatch(main, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.8 });
      await dispatch(main, { type: 'set_param', id: 'stdcolor', param: 'temperature', value: 5000 });
      await dispatch(main, { type: 'set_params', id: 'crop', values: { crop_x: 0.2, crop_w: 0.6 } });
      await dispatch(main, { type: 'add_layer', maskType: 'radial' });
      await currentFrame(main);
      // Copied from the photograph menu, and the status line says so.
      const first = await idOf(main, 'first.jpg');
      await main.getByTestId(`thumb-${first}`).click({ button: 'right' });
      await main.getByTestId('thumb-menu-copy-edits').click();
      await statusSaid(main, 'Copied the edits of first.jpg: Paste Edits puts them on other photographs.');
      const second = await openPhoto(main, 'second.jpg');
      const fullWidth = await main.evaluate(() => document.querySelector('[data-testid="viewer-image"]').naturalWidth);

      await askPaste(main, second);
      for (const [testid, ticked] of [
        ['paste-section-exposure', true],
        ['paste-section-color', true],
        ['paste-local-crop', false],
        ['paste-local-layers', false],
      ]) {
        assert.equal(await main.getByTestId(testid).isChecked(), ticked, testid);
      }
      await main.getByTestId('paste-section-color').uncheck();
      await main.getByTestId('paste-ok').click();
      await main.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure')?.params?.exposure === 0.8, null, { timeout: HANG });
      assert.equal((await param(main, 'stdcolor', 'temperature')) ?? 6500, 6500, 'the unticked Color section stays');
      assert.equal(await hasNode(main, "n.type === 'tervix.crop_rotate' && (n.params?.crop_w ?? 1) !== 1"), false, 'no crop came');
      assert.equal(await hasNode(main, "n.id.startsWith('layer_')"), false, 'no layer came');
      await currentFrame(main, second);
      assert.equal(await main.evaluate(() => document.querySelector('[data-testid="viewer-image"]').naturalWidth), fullWidth, 'the frame is not cropped');
      assert.equal(await main.evaluate(() => window.__tervix.state().undoStack.at(-1)?.label), 'Paste Edits');

      // Ticking the crop brings it.
      await askPaste(main, second);
      await main.getByTestId('paste-local-crop').check();
      await main.getByTestId('paste-ok').click();
      await main.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.type === 'tervix.crop_rotate' && n.params?.crop_w === 0.6), null, { timeout: HANG });
      assert.equal(await hasNode(main, "n.id.startsWith('layer_')"), false, 'the layer stays behind');
      assert.equal(await idOf(main, 'second.jpg'), second);
    });
  });
});
