// A harness page for an end-to-end test file: the page folder built once (with the browser) before
// the file's tests and removed after them.
import { rmSync } from 'node:fs';
import { dirname } from 'node:path';
import { after, before } from 'node:test';
import { buildPage, launchChromium, servePage } from './pages.mjs';

/** The harness page `name` at `origin`: `open()` serves it to a new context and waits for
 * `readyTestId`; it resolves with the page and a function that closes its context. */
export function useHarnessPage(name, origin, readyTestId, viewport = { width: 1400, height: 860 }) {
  const run = {};
  before(async () => {
    run.dist = await buildPage(name);
    run.browser = await launchChromium();
  });
  after(async () => {
    await run.browser?.close();
    if (run.dist) rmSync(dirname(run.dist), { recursive: true, force: true });
  });
  return {
    async open() {
      const context = await run.browser.newContext({ viewport });
      await servePage(context, run.dist, origin);
      const page = await context.newPage();
      await page.goto(`${origin}/index.html`);
      await page.getByTestId(readyTestId).waitFor();
      return { page, close: () => context.close() };
    },
  };
}

