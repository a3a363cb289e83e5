// End-to-end: a photographer's first day against the real program in browser mode: the first
// screen says how to start, a key pressed while the window still loads is acted on, the lists a
// photographer moves through take the keyboard, the viewer's header keeps Fit and 100% in reach,
// the strip tells names of one shoot apart, no mark shows as an empty box, and zoomed compare
// panes show the photograph's own pixels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import path from 'node:path';
import { openMain, pageUrl, withHookedProgram, answerFolderPrompt } from './harness.mjs';
import { HANG, fillFolder, folderRun, openFolderTyped, openPhoto } from './workday.mjs';

const run = folderRun('tervix-first-day-e2e-', 'street', Array.from({ length: 3 }, (_, i) => [`street_${i + 1}.jpg`, { convert: ['-size', '320x240', `gradient:#${i}04060-#e0c0a0`] }]));

/** A program whose main window opened the street folder and then a harbour folder beside it. */
async function withTwoFolders(body) {
  const harbour = fillFolder(path.join(run.work, 'harbour'), [['boat.jpg', { convert: ['-size', '320x240', 'gradient:#204060-#a0c0e0'] }]]);
  await withHookedProgram(run.browser, async ({ program, context }) => {
    const main = await openMain(context, program);
    await openFolderTyped(main, run.folder);
    await openFolderTyped(main, harbour);
    await body(main, harbour);
  });
}

describe('the first screen', () => {
  test('says how to open a folder until one is open', async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      const start = main.getByTestId('viewer-start');
      await start.waitFor();
      assert.equal(await start.textContent(), 'To begin, open a folder of photographs: File › Open folder… (Ctrl+Shift+O), or + Folder in the Library.');
      await openFolderTyped(main, run.folder);
      await start.waitFor({ state: 'detached' });
    });
  });
});

describe('the first keys', () => {
  test('Ctrl+Shift+O pressed while the main view still loads opens the folder prompt', async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      // The main view's code is held back until the key was pressed: the page shows, its boot
      // module runs, and the keyboard of the main view does not listen yet.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await context.route(/\/assets\/app-[^/]*\.js$/, async (route) => {
        await held;
        await route.fallback();
      });
      // The test's own count of the presses the page has received.
      await context.addInitScript(() => {
        window.__keysSeen = 0;
        window.addEventListener('keydown', () => (window.__keysSeen += 1), true);
      });
      const main = await context.newPage();
      await main.goto(pageUrl(program));
      await main.waitForFunction(() => document.documentElement.dataset.role === 'main');
      assert.equal(await main.getByTestId('view-main').count(), 0, 'the main view is not there yet');
      await main.locator('body').press('Control+Shift+O');
      await main.waitForFunction(() => window.__keysSeen > 0);
      assert.equal(await main.getByTestId('view-main').count(), 0, 'the key came before the main view');
      release();
      assert.match(await answerFolderPrompt(main, run.folder), /folder/i);
      await main.waitForFunction((p) => window.__tervix.state().activeFolderPath === p && window.__tervix.state().images.length === 3, run.folder, { timeout: HANG });
    });
  });
});

describe('the Open Folder prompt', () => {
  test('browses the folders on disk and lists the recent ones, and a typed path still opens', async () => {
    await withTwoFolders(async (main, harbour) => {
      await main.locator('body').press('Control+Shift+O');
      const prompt = main.getByTestId('folder-prompt');
      await prompt.waitFor();
      // The recent folders, newest first; the browser starts at the open folder.
      await main.getByTestId('folder-prompt-recent-row').nth(1).waitFor();
      assert.deepEqual(await main.getByTestId('folder-prompt-recent-row').evaluateAll((rows) => rows.map((r) => r.dataset.path)), [harbour, run.folder]);
      await main.waitForFunction((d) => document.querySelector('[data-testid="folder-prompt-dir"]')?.textContent === d, harbour);
      // Up to the folder that holds both, where they are listed.
      await main.getByTestId('folder-prompt-up').click();
      await main.waitForFunction((d) => document.querySelector('[data-testid="folder-prompt-dir"]')?.textContent === d, run.work);
      const entry = main.locator(`[data-testid="folder-prompt-entry"][data-path="${run.folder}"]`);
      await entry.waitFor();
      await entry.click();
      assert.equal(await main.getByTestId('folder-prompt-path').inputValue(), run.folder);
      await main.getByTestId('folder-prompt-open').click();
      await prompt.waitFor({ state: 'detached' });
      await main.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, run.folder, { timeout: HANG });
      // A recent folder by the keyboard: Tab from the path field to the list, an arrow, Enter.
      await main.locator('body').press('Control+Shift+O');
      await prompt.waitFor();
      await main.getByTestId('folder-prompt-recent-row').nth(1).waitFor();
      await main.getByTestId('folder-prompt-recent-row').first().focus();
      await main.keyboard.press('ArrowDown');
      const chosen = await main.evaluate(() => document.activeElement?.dataset.path);
      await main.keyboard.press('Enter');
      await prompt.waitFor({ state: 'detached' });
      await main.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, chosen, { timeout: HANG });
      // Escape answers nothing and keeps the folder.
      await main.locator('body').press('Control+Shift+O');
      await prompt.waitFor();
      await main.keyboard.press('Escape');
      await prompt.waitFor({ state: 'detached' });
      assert.equal(await main.evaluate(() => window.__tervix.state().activeFolderPath), chosen);
    });
  });
});

describe('the lists a photographer moves through', () => {
  test('the folders opened before are reached with Tab, walked with the arrows and opened with Enter', async () => {
    await withTwoFolders(async (main, other) => {
      const rows = main.getByTestId('folder-row');
      await main.waitForFunction(() => document.querySelectorAll('[data-testid="folder-row"]').length === 2);
      const focused = () => main.evaluate(() => {
        const el = document.activeElement;
        return el?.dataset.testid === 'folder-row' ? el.dataset.hint : null;
      });
      // From the open-folder chip, the section's title, then the open folder's row.
      await main.getByTestId('open-folder').focus();
      await main.keyboard.press('Tab');
      await main.keyboard.press('Tab');
      assert.equal(await focused(), other, 'the open folder is the tab stop of the list');
      assert.equal(await rows.first().getAttribute('aria-selected'), 'true');
      await main.keyboard.press('ArrowDown');
      assert.equal(await focused(), run.folder);
      await main.keyboard.press('ArrowDown');
      assert.equal(await focused(), run.folder, 'the last row keeps the focus');
      await main.keyboard.press('Home');
      assert.equal(await focused(), other);
      await main.keyboard.press('End');
      const active = await main.evaluate(() => window.__tervix.state().activeImage);
      await main.keyboard.press('Enter');
      await main.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, run.folder, { timeout: HANG });
      assert.notEqual(await main.evaluate(() => window.__tervix.state().activeImage), active, 'the arrows moved in the list, not between photographs');
    });
  });
});

describe('the window as it fills up', () => {
  test("the viewer's header keeps Fit and 100% in reach when it runs out of room", async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderTyped(main, run.folder);
      await openPhoto(main, 'street_1.jpg');
      const inReach = async (what) => {
        for (const id of ['btn-zoom-fit', 'btn-zoom-100']) {
          const shown = await main.evaluate((t) => {
            const b = document.querySelector(`[data-testid="${t}"]`).getBoundingClientRect();
            const v = document.querySelector('[data-testid="viewer"]').getBoundingClientRect();
            const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
            return { inside: b.left >= v.left - 0.5 && b.right <= v.right + 0.5 && b.width > 0, hit: hit?.closest('[data-testid]')?.dataset.testid ?? null };
          }, id);
          assert.deepEqual(shown, { inside: true, hit: id }, `${id} ${what}`);
        }
      };
      for (const width of [1440, 1100]) {
        await main.setViewportSize({ width, height: 860 });
        await inReach(`at ${width} pixels`);
      }
      await main.setViewportSize({ width: 1440, height: 860 });
      await main.getByTestId('export-bar').click();
      await main.getByTestId('export-panel').waitFor();
      await inReach('at 1440 pixels with the Export panel open');
      // A click on 100% works from where it is.
      await main.getByTestId('btn-zoom-100').click();
      await main.waitForFunction(() => window.__tervix.state().viewerZoom === '100');
    });
  });

  test('strip names keep their distinguishing end, the whole name on hover, and marks are drawn, not boxes', async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1280, height: 800 });
      await openFolderTyped(main, run.folder);
      const names = await main.evaluate(() => [...document.querySelectorAll('[data-testid="ribbon-list"] [data-id] .name')].map((el) => {
        const tail = el.querySelector('.tail');
        const box = el.getBoundingClientRect();
        const t = tail?.getBoundingClientRect();
        return { title: el.getAttribute('title'), text: el.textContent, tail: tail?.textContent ?? null, tailShown: !!t && t.width > 0 && t.right <= box.right + 0.5 && t.left >= box.left - 0.5 };
      }));
      assert.equal(names.length, 3);
      for (const [i, n] of names.entries()) {
        assert.deepEqual(n, { title: `street_${i + 1}.jpg`, text: `street_${i + 1}.jpg`, tail: `${i + 1}.jpg`, tailShown: true });
      }
      // The marks and buttons that used symbols the fonts may lack are drawn.
      const popout = main.getByTestId('scope-popout');
      await popout.waitFor();
      assert.equal((await popout.textContent()).trim(), '');
      assert.equal(await popout.locator('svg').count(), 1);
      assert.doesNotMatch(await main.evaluate(() => document.body.innerText), /[\u29c9\u{1f5d1}]/u);
    });
  });
});

describe('compare, zoomed in', () => {
  test('zoomed past the preview, each pane loads the part on screen at full resolution', async () => {
    const big = fillFolder(path.join(run.work, 'focus'), ['#803020', '#203080'].map((c, i) => [`frame_${i + 1}.jpg`, { convert: ['-size', '4000x3000', `gradient:${c}-#f0f0f0`, '-quality', '90'] }]));
    await withHookedProgram(run.browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolderTyped(main, big);
      await main.getByTestId('ribbon-expand').click();
      await main.getByTestId('catalog-grid').waitFor();
      const ids = await main.evaluate(() => [...document.querySelectorAll('[data-testid="catalog-grid"] [data-id]')].map((e) => e.dataset.id));
      await main.getByTestId(`grid-${ids[0]}`).click();
      await main.getByTestId(`grid-${ids[1]}`).click({ modifiers: ['Control'] });
      await main.keyboard.press('c');
      await main.getByTestId('compare-view').waitFor();
      // The panes' pictures first (at most the compare's 1,600 pixels on their long edge).
      await main.waitForFunction(() => [1, 2].every((slot) => {
        const img = document.querySelector(`[data-testid="compare-frame-${slot}"] img`);
        return img?.complete && img.naturalWidth > 0 && !img.classList.contains('waiting');
      }), null, { timeout: HANG });
      assert.equal(await main.getByTestId('compare-patch-1').count(), 0, 'fitted, nothing more is loaded');
      const pane = await main.getByTestId('compare-pane-1').boundingBox();
      await main.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
      for (let i = 0; i < 4; i += 1) await main.mouse.wheel(0, -400);
      await main.waitForFunction(() => Number(document.querySelector('[data-testid="compare-frame-1"]')?.dataset.zoom) > 5, null, { timeout: HANG });
      for (const slot of [1, 2]) {
        const patch = main.getByTestId(`compare-patch-${slot}`);
        await patch.waitFor({ timeout: HANG });
        await main.waitForFunction((s) => {
          const img = document.querySelector(`[data-testid="compare-patch-${s}"]`);
          return img?.complete && img.naturalWidth > 0;
        }, slot, { timeout: HANG });
        const seen = await main.evaluate((s) => {
          const img = document.querySelector(`[data-testid="compare-patch-${s}"]`);
          const p = img.getBoundingClientRect();
          const q = document.querySelector(`[data-testid="compare-pane-${s}"]`).getBoundingClientRect();
          const picture = document.querySelector(`[data-testid="compare-frame-${s}"] img`).getBoundingClientRect();
          return {
            // Photograph pixels across the whole picture at the patch's density.
            density: (img.naturalWidth / p.width) * picture.width,
            covers: p.left <= q.left + q.width / 2 && p.right >= q.left + q.width / 2 && p.top <= q.top + q.height / 2 && p.bottom >= q.top + q.height / 2,
          };
        }, slot);
        assert.ok(seen.density > 3500, `pane ${slot}: the patch holds the photograph's own pixels: ${JSON.stringify(seen)}`);
        assert.ok(seen.covers, `pane ${slot}: the patch covers the middle of the pane`);
      }
      // Fitted again, the patches go.
      await main.getByTestId('compare-pane-1').dblclick();
      await main.getByTestId('compare-patch-1').waitFor({ state: 'detached', timeout: HANG });
    });
  });
});
