// End to end: the user guide viewer on the page's own demonstration guide (no program needed: the
// harness page, built with Vite, runs the real main window in a plain browser). The contents come
// from the pages' links, a link with an anchor opens its page at the heading, and Back returns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarnessPage } from './harnessPage.mjs';

const harness = useHarnessPage('slider-page', 'http://harness.tervix.test', 'view-main');

test('the contents tree, a link to ../exposure.md#stops from adjustments/curves.md, and Back', async () => {
  const { page, close } = await harness.open();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  try {
    await page.evaluate(() => window.__tervix.dispatch({ type: 'open_docs' }));
    await page.getByTestId('docs').waitFor();
    // The root's children sit at the top; the page no link reaches comes after them.
    const top = await page.evaluate(() => [...document.querySelectorAll('[data-testid="docs-contents"] > .doc-tree > li > a')].map((a) => a.getAttribute('data-testid')));
    assert.deepEqual(top, ['doc-tree-README.md', 'doc-tree-library.md', 'doc-tree-export.md', 'doc-tree-adjustments/README.md', 'doc-tree-legal/README.md', 'doc-tree-shortcuts.md']);
    await page.getByTestId('doc-fold-adjustments/README.md').click();
    await page.getByTestId('doc-tree-adjustments/curves.md').click();
    await page.getByTestId('docs-page').locator('h1', { hasText: 'Curves' }).waitFor();
    await page.getByTestId('docs-page').getByText('Exposure in stops').click();
    const heading = page.locator('#doc-stops');
    await heading.waitFor();
    // The anchor's heading is scrolled to the top of the page box (a short window, so the page
    // has to scroll for it).
    await page.setViewportSize({ width: 1400, height: 300 });
    await page.getByTestId('docs-back').click();
    await page.getByTestId('docs-page').getByText('Exposure in stops').click();
    await page.waitForFunction(() => {
      const page = document.querySelector('[data-testid="docs-page"]');
      const box = page.getBoundingClientRect();
      const h = document.getElementById('doc-stops').getBoundingClientRect();
      // At the top, or as far as the page scrolls (a short page cannot lift it higher).
      const atEnd = page.scrollTop > 0 && Math.abs(page.scrollTop - (page.scrollHeight - page.clientHeight)) < 1;
      return Math.abs(h.top - box.top) < 40 || atEnd;
    });
    assert.equal(await page.getByTestId('docs-back').textContent(), 'Back to Curves');
    await page.getByTestId('docs-back').click();
    await page.getByTestId('docs-page').locator('h1', { hasText: 'Curves' }).waitFor();
    assert.equal(await page.getByTestId('docs-back').count(), 0);
    // A search for a word lists the pages that name it.
    await page.getByTestId('docs-search').fill('stops');
    await page.getByTestId('docs-result-adjustments/exposure.md').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('docs').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
