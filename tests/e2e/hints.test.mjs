// End-to-end: the status line of a pop-out window against the real program in browser mode. The
// hint of the control under the pointer shows in the line, and goes when the pointer leaves.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openMain, popOut, withHookedProgram } from './harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Waits until the element's text is `text`; answers the text it last had. */
async function statusReads(page, testId, text) {
  await page
    .waitForFunction(([id, want]) => document.querySelector(`[data-testid="${id}"]`)?.textContent === want, [testId, text])
    .catch(() => {});
  return page.getByTestId(testId).textContent();
}

describe('the status line of a pop-out window', () => {
  test('hovering the close button shows its hint, and leaving it clears the line', () =>
    withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      const popup = await popOut(context, main, 'graph');
      const line = popup.getByTestId('graph-status');
      assert.equal(await line.getAttribute('role'), 'status');
      assert.equal(await line.textContent(), '');

      await popup.getByTestId('window-close').hover();
      assert.equal(await statusReads(popup, 'graph-status', 'Close the window.'), 'Close the window.');

      const box = await popup.getByTestId('titlebar-drag').boundingBox();
      await popup.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await statusReads(popup, 'graph-status', ''), '');

      await popup.getByTestId('window-maximize').hover();
      assert.equal(await statusReads(popup, 'graph-status', 'Maximise or restore the window.'), 'Maximise or restore the window.');
    }));
});
