// Helpers of the end-to-end checks that work the main window the way a photographer does: folders
// of real files made for a check, opening a photograph, waiting for the frame that shows the edit
// as the store holds it (by its render version, never by time), reading that frame's pixels, and
// driving the store through the page's test hook. Every wait has a bound that only catches hangs.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { framePixels, meanRgb } from './frames.mjs';
import { HANG_MS, launchBrowser, promptFolder } from './harness.mjs';

export { ipcCall, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DATA = path.resolve(here, '../data');

/** The bound that catches hangs only (the shared one, TERVIX_E2E_PATIENCE scaling it). */
export const HANG = HANG_MS;

/** Makes `dir` and fills it: each entry is [name, source] (the name may hold subfolders) with
 * source a path under tests/data, or [name, {convert: [...args]}] for a picture ImageMagick draws
 * (the output path is appended). */
export function fillFolder(dir, entries) {
  mkdirSync(dir, { recursive: true });
  for (const [name, from] of entries) {
    const to = path.join(dir, name);
    mkdirSync(path.dirname(to), { recursive: true });
    if (typeof from === 'string') copyFileSync(path.join(DATA, from), to);
    else execFileSync('convert', [...from.convert, to]);
  }
  return dir;
}

export const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);
export const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);
export const idOf = (page, name) => page.evaluate((n) => window.__tervix.state().images.find((i) => i.name === n)?.id, name);
export const param = (page, id, name) => page.evaluate(([i, p]) => window.__tervix.state().nodes.find((n) => n.id === i)?.params?.[p], [id, name]);

/** An init script: every text the status line shows is kept in `window.__statusSaid`, so a
 * check finds a message that was flashed for a few seconds however late it looks. */
export function recordStatusLine() {
  window.__statusSaid = [];
  const read = () => {
    const text = document.querySelector('[data-testid="status-hint"]')?.textContent ?? '';
    if (text !== '' && window.__statusSaid.at(-1) !== text) window.__statusSaid.push(text);
  };
  const watch = () => new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true });
  if (document.body) watch();
  else document.addEventListener('DOMContentLoaded', watch);
}

/** Waits until the status line has shown a text matching `pattern` (needs `recordStatusLine`);
 * answers that text. */
export async function statusSaid(page, pattern) {
  const source = pattern instanceof RegExp ? pattern.source : pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const handle = await page.waitForFunction((src) => window.__statusSaid.find((t) => new RegExp(`^${src}`).test(t)), source, { timeout: HANG });
  return handle.jsonValue();
}

/** Opens a folder through the Open Folder prompt (Ctrl+Shift+O) and waits until it is the open
 * folder with its photographs listed. */
export async function openFolderTyped(page, dir) {
  await promptFolder(page, dir);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p && window.__tervix.state().images.length > 0, dir, { timeout: HANG });
}

/** Waits until the viewer shows an engine frame of photograph `id` rendered from the store's
 * current render version (or a later one) and the picture has loaded. */
export async function currentFrame(page, id = null) {
  await page.waitForFunction(
    (want) => {
      const s = window.__tervix.state();
      const img = document.querySelector('[data-testid="viewer-image"]');
      if (!img || img.dataset.engine !== 'true' || !img.complete || img.naturalWidth === 0) return false;
      if (img.dataset.imageId !== (want ?? s.activeImage)) return false;
      return Number(img.dataset.renderVersion ?? -1) >= s.renderVersion;
    },
    id,
    { timeout: HANG },
  );
}

/** Opens photograph `name` and waits for its current frame. */
export async function openPhoto(page, name) {
  const id = await idOf(page, name);
  if (!id) throw new Error(`no photograph named ${name}`);
  await dispatch(page, { type: 'select_image', id });
  await page.waitForFunction((i) => window.__tervix.state().activeImage === i && window.__tervix.state().graphLoading === null, id, { timeout: HANG });
  await currentFrame(page, id);
  return id;
}

/** The mean 8-bit colour of the shown frame over a rectangle of frame fractions [x, y, w, h]. */
export const frameMean = async (page, rect) => meanRgb(await framePixels(page, rect));

/** The page position of a point given in frame fractions of the viewer's picture. */
export async function framePoint(page, fx, fy) {
  const box = await page.getByTestId('viewer-image').boundingBox();
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

/** The Develop section open and on screen, with the given control shown (the section is switched
 * on first when it has to be). */
export async function openSection(page, slug, testid) {
  const control = page.getByTestId(testid);
  if (await control.isVisible()) return control;
  const title = page.getByTestId(`section-title-${slug}`);
  await title.scrollIntoViewIfNeeded();
  if ((await title.getAttribute('aria-expanded')) !== 'true') await title.click();
  await control.waitFor({ timeout: HANG });
  await control.scrollIntoViewIfNeeded();
  return control;
}

/** The labels of the history list, newest first, as the History tab shows them. */
export const historyLabels = (page) => page.evaluate(() => window.__tervix.state().undoStack.map((e) => e.label).reverse());

/** A browser and a folder made for one test file: started before its tests (the folder filled as
 * `fillFolder` does, in a temporary work folder) and removed after them. Answers the record that
 * holds `browser`, `work` and `folder` once they exist. */
export function folderRun(prefix, name, entries) {
  const run = {};
  before(async () => {
    run.browser = await launchBrowser();
    run.work = mkdtempSync(path.join(tmpdir(), prefix));
    run.folder = fillFolder(path.join(run.work, name), entries);
  });
  after(async () => {
    await run.browser?.close();
    if (run.work) rmSync(run.work, { recursive: true, force: true });
  });
  return run;
}
