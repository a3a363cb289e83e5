// End to end: the model denoiser's state is the page's one record, not each face's own. On a
// harness page (built with Vite from the real modules, no program needed) two Noise Reduction
// faces show the automatic pass's preview result alike, and FULL SIZE pressed in one face shows
// its result in the other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarnessPage } from './harnessPage.mjs';

const harness = useHarnessPage('denoise-page', 'http://denoise.tervix.test', 'denoise-board', { width: 900, height: 500 });

const lineOf = (page, face) => page.getByTestId(`face-${face}`).getByTestId('denoise-status').locator('.face-note');

/** Waits until both faces show `text`. */
async function bothShow(page, text) {
  await page.waitForFunction(
    (want) => ['a', 'b'].every((f) => document.querySelector(`[data-testid="face-${f}"] [data-testid="denoise-status"] .face-note`)?.textContent === want),
    text,
  );
}

test('two Noise Reduction faces show one model-denoise state', async () => {
  const { page, close } = await harness.open();
  try {
    await bothShow(page, 'Model · preview ready');
    await page.getByTestId('face-a').getByTestId('denoise-full').click();
    await bothShow(page, 'Model · full size ready on disk');
    assert.equal(await lineOf(page, 'b').textContent(), 'Model · full size ready on disk');
    assert.equal(await page.getByTestId('face-b').getByTestId('denoise-retry').count(), 0);
  } finally {
    await close();
  }
});
