// End-to-end: opening folders and choosing where an export goes, against the real program. A
// folder named by a click (a shortlist or tree row) or by its typed path opens as named, even
// when its tree was last left in a subfolder; that session comes back when the folder becomes
// the tree's root again. The export's folder prompt asks for the folder to write into.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { openMain, withHookedProgram, promptFolder } from './harness.mjs';
import { currentFrame, folderRun, HANG, ipcCall, openFolderTyped, until } from './workday.mjs';

const picture = (colour) => ({ convert: ['-size', '320x240', `xc:${colour}`] });
const run = folderRun('tervix-folders-e2e-', 'shoots', [
  ['day/a.jpg', picture('#804020')],
  ['day/b.jpg', picture('#208040')],
  ['day/damaged/c.jpg', picture('#402080')],
  ['other/d.jpg', picture('#606060')],
]);

const activeFolder = (page) => page.evaluate(() => window.__tervix.state().activeFolderPath);
const waitFolder = (page, p) => page.waitForFunction((want) => window.__tervix.state().activeFolderPath === want && window.__tervix.state().images.length > 0, p, { timeout: HANG });

describe('opening folders', () => {
  test('a clicked or typed folder opens as named; its last subfolder comes back only with a new root', async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      const day = path.join(run.folder, 'day');
      const damaged = path.join(day, 'damaged');
      await openFolderTyped(main, day);
      await main.locator(`[data-testid="tree-row"][data-path="${damaged}"]`).click();
      await waitFolder(main, damaged);
      // The tree's session now names the subfolder.
      await until(() => ipcCall(program, 'folder_session', { root: day })?.active_folder === damaged, 'the session of the tree');

      // A click on the shortlist's row of the root opens the root.
      const shortRow = main.locator(`[data-testid="folder-row"][data-hint="${day}"]`);
      await shortRow.waitFor({ timeout: HANG });
      await shortRow.click();
      await waitFolder(main, day);
      // So does the tree's row by key, and the typed path.
      await main.locator(`[data-testid="tree-row"][data-path="${damaged}"]`).click();
      await waitFolder(main, damaged);
      await main.locator(`[data-testid="tree-row"][data-path="${day}"]`).focus();
      await main.keyboard.press('Enter');
      await waitFolder(main, day);
      await main.locator(`[data-testid="tree-row"][data-path="${damaged}"]`).click();
      await waitFolder(main, damaged);
      await until(() => ipcCall(program, 'folder_session', { root: day })?.active_folder === damaged, 'the session of the tree');
      await openFolderTyped(main, day);
      await currentFrame(main);
      assert.equal(await activeFolder(main), day, 'the typed folder is the one open');

      // Another root, then the folder typed again: its tree comes back where it was left.
      await main.locator(`[data-testid="tree-row"][data-path="${damaged}"]`).click();
      await waitFolder(main, damaged);
      await until(() => ipcCall(program, 'folder_session', { root: day })?.active_folder === damaged, 'the session of the tree');
      await openFolderTyped(main, path.join(run.folder, 'other'));
      await promptFolder(main, day);
      await waitFolder(main, damaged);
    });
  });
});

describe('the export panel', () => {
  test("the folder prompt asks for the folder to write into, not for photographs to open", async () => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderTyped(main, path.join(run.folder, 'other'));
      await main.getByTestId('export-bar').click();
      const asked = new Promise((resolve) => main.once('dialog', async (d) => {
        resolve(d.message());
        await d.dismiss();
      }));
      await main.getByTestId('export-folder').click();
      const label = await asked;
      assert.match(label, /folder to write the files into/);
      assert.doesNotMatch(label, /photographs|Open folder/);
    });
  });
});
