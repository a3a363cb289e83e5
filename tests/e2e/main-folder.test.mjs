// End-to-end: the main window against the real program in browser mode, as a new user meets it,
// on a folder of 22 files of every kind the library opens: JPEG, PNG, 16-bit TIFF, HEIC, DNG and
// GPR from tests/data, a 768 x 512 gradient PNG, a 24-megapixel JPEG and a zero-byte JPEG made at
// test time. It walks select, the broken file, the next photograph and an edit, and the traps of
// browser mode: the folder prompt, paths that do not open, and a reload.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { MAIN_PAGE_RETURN_WAIT_MS, answerTaken, answersTaken, countAnswersInPage, engineFrameOf, imageIdOf, ipcCall, launchBrowser, openMain, openRecordedMain, recordSocket, until, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data');
const NEEDS = waitsFor('open_folder', 'load_thumbnail', 'render_preview', 'load_ui_graph', 'save_ui_graph');

/** The files copied from tests/data, by the name they get in the folder. */
const COPIED = {
  'land_1.jpg': 'ui/land_1.jpg',
  'land_3.jpg': 'ui/land_3.jpg',
  'land_6.jpg': 'ui/land_6.jpg',
  'land_8.jpg': 'ui/land_8.jpg',
  'flower_420.jpg': 'photos/flower_small.q85_420_non_interleaved.jpg',
  'flower_444.jpg': 'photos/flower_small.q85_444_non_interleaved.jpg',
  'jpg_o6.jpg': 'io/jpg_o6.jpg',
  'jpg_cmyk_swop.jpg': 'io/jpg_cmyk_swop.jpg',
  'png16_rgb.png': 'photos/png16_rgb.png',
  'png16_rgb_srgb.png': 'photos/png16_rgb_srgb.png',
  'png16_gray_trns.png': 'photos/png16_gray_trns.png',
  'png_displayp3_8x8.png': 'io/png_displayp3_8x8.png',
  'tif16_rgb_deflate.tif': 'io/tif16_rgb_deflate.tif',
  'tif16_rgba_lzw.tif': 'io/tif16_rgba_lzw.tif',
  'tif16_adobergb.tif': 'io/tif16_adobergb.tif',
  'heic_p3_small.heic': 'io/heic_p3_small.heic',
  'dng_lossy_linear_1mp.dng': 'rawdec/dng_lossy_linear_1mp.dng',
  'gpr_vc5_hero6.gpr': 'rawdec/gpr_vc5_hero6.gpr',
  'tif16_rgba_tiled_planar.tif': 'io/tif16_rgba_tiled_planar.tif',
};
// Capitals sort before small letters in byte order: the 24-megapixel JPEG comes first there,
// the gradient first as people read names.
const GRADIENT = 'a_gradient_768.png';
const BIG = 'Big_24mp.jpg';
const EMPTY = 'Empty.jpg';

let browser;
let work;
let folder;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-folder-e2e-'));
  folder = path.join(work, 'photos');
  mkdirSync(folder);
  for (const [name, from] of Object.entries(COPIED)) copyFileSync(path.join(DATA, from), path.join(folder, name));
  execFileSync('convert', ['-size', '768x512', 'gradient:#203040-#e0c0a0', path.join(folder, GRADIENT)]);
  execFileSync('convert', ['-size', '6000x4000', 'gradient:#402010-#a0c0e0', '-quality', '90', path.join(folder, BIG)]);
  writeFileSync(path.join(folder, EMPTY), '');
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);
const statusText = (page) => page.evaluate(() => document.querySelector('[data-testid="status-hint"]')?.textContent ?? '');

/** Opens the folder through the prompt (Ctrl+Shift+O) and answers the prompt's label. */
async function openFolderByKey(page, path) {
  const label = await promptFolder(page, path);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, path);
  return label;
}

describe('the main window on a folder of real files', () => {
  test('select, the broken file, the next photograph and an edit', { skip: NEEDS }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      // Whole-frame copies of the viewer's picture, counted from the page's first script on.
      await context.addInitScript(() => {
        window.__frameCopies = 0;
        const draw = CanvasRenderingContext2D.prototype.drawImage;
        CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
          if (source instanceof HTMLImageElement && source.dataset.testid === 'viewer-image' && rest.length <= 4) window.__frameCopies += 1;
          return draw.call(this, source, ...rest);
        };
      });
      const recorded = new Promise((resolve) => context.once('page', (page) => resolve(recordSocket(page))));
      const main = await openMain(context, program);
      // Room for the viewer's header to show the whole pixel readout beside the takes menu.
      await main.setViewportSize({ width: 1920, height: 1000 });
      const socket = await recorded;
      const label = await openFolderByKey(main, folder);
      assert.match(label, /\S/, 'the folder prompt has a label');

      // One order: the store, the strip and the active photograph agree, the first as people
      // read names.
      const images = await state(main, 'images');
      assert.equal(images.length, 22);
      const names = images.map((i) => i.name);
      const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'accent' });
      assert.deepEqual(names, [...names].sort(collator.compare));
      assert.equal(names[0], GRADIENT);
      const firstTile = await main.evaluate(() => document.querySelector('[data-testid="ribbon-list"] [data-id]')?.getAttribute('data-id'));
      assert.equal(await state(main, 'activeImage'), firstTile);
      assert.equal(firstTile, await imageIdOf(main, GRADIENT));

      // A small PNG previews whole, with no word of a reduced preview.
      const gradient = await engineFrameOf(main, firstTile);
      assert.deepEqual([gradient.w, gradient.h], [768, 512]);
      assert.doesNotMatch(await statusText(main), /Preview reduced/);
      assert.equal(await main.evaluate(() => window.__frameCopies), 0, 'a landed frame is not copied for the pixel readout');

      // The pixel readout reads the pixel under the pointer, the one the shown frame holds there.
      const shown = await main.getByTestId('viewer-image').boundingBox();
      for (const [fx, fy] of [[0.25, 0.1], [0.5, 0.9]]) {
        await main.mouse.move(shown.x + shown.width * fx, shown.y + shown.height * fy, { steps: 2 });
        await main.waitForFunction(() => /R\s*\d+\s*G\s*\d+\s*B\s*\d+/.test(document.querySelector('[data-testid="pixel-readout"]')?.textContent ?? ''));
        const readout = (await main.getByTestId('pixel-readout').textContent()).replace(/\u2007/g, ' ');
        const [x, y, r, g, b] = /X\s*(\d+)\s*Y\s*(\d+).*R\s*(\d+)\s*G\s*(\d+)\s*B\s*(\d+)/.exec(readout).slice(1).map(Number);
        const held = await main.evaluate(([px, py]) => {
          const img = document.querySelector('[data-testid="viewer-image"]');
          const c = document.createElement('canvas');
          c.width = c.height = 1;
          const g2 = c.getContext('2d');
          g2.drawImage(img, px, py, 1, 1, 0, 0, 1, 1);
          return [...g2.getImageData(0, 0, 1, 1).data.slice(0, 3)];
        }, [x, y]);
        assert.ok([r, g, b].every((v, k) => Math.abs(v - held[k]) <= 1), `readout ${readout}, frame ${held}`);
      }
      await main.mouse.move(shown.x - 40, shown.y - 40);

      // The broken file: its tile says so as soon as its thumbnail is refused, before it is
      // selected; then its own message in the viewer, asked for once.
      const empty = await imageIdOf(main, EMPTY);
      await main.getByTestId(`thumb-${empty}-unreadable`).waitFor();
      socket.invokes.length = 0;
      await main.evaluate((id) => window.__tervix.dispatch({ type: 'select_image', id }), empty);
      const message = `${EMPTY}: the file is empty (0 bytes); it holds no picture`;
      await main.getByTestId('viewer-unreadable').waitFor();
      assert.ok((await main.getByTestId('viewer-unreadable').textContent()).includes(message));
      assert.equal(await main.getByTestId(`thumb-${empty}-unreadable`).getAttribute('title'), message);
      await main.waitForFunction((t) => document.querySelector('[data-testid="status-hint"]')?.textContent === t, message);
      assert.equal(await main.getByTestId('viewer-loading').count(), 0);
      // The refusal is not retried: the render pump has stopped on it.
      await main.waitForFunction(() => !window.__tervix.renderBusy());
      const asked = socket.invokes.filter((i) => i.cmd === 'render_preview' && i.args.imageId === empty);
      assert.equal(asked.length, 1, 'a refused file is not asked for again');
      const refusal = socket.answers.find((a) => a.cmd === 'render_preview' && !a.ok);
      assert.deepEqual([refusal?.error, refusal?.kind], [`unsupported: the file is empty (0 bytes); it holds no picture: ${path.join(folder, EMPTY)}`, 'unsupported']);

      // The next photograph is asked for, with no wait of a retry of the refused one between
      // (how soon is bench/ui/step_after_refusal.mjs's figure); the broken file's message goes
      // with it.
      await main.locator('body').press('ArrowDown');
      const next = await state(main, 'activeImage');
      assert.notEqual(next, empty);
      await until(() => socket.invokes.some((i) => i.cmd === 'render_preview' && i.args.imageId === next), 'the next photograph was not asked for');
      await engineFrameOf(main, next);
      assert.notEqual(await statusText(main), message);
      assert.equal(await main.getByTestId('viewer-unreadable').count(), 0);

      // An edit lands a new frame of the same photograph.
      const before = await engineFrameOf(main, next);
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }));
      await main.waitForFunction((u) => {
        const img = document.querySelector('[data-testid="viewer-image"]');
        return img && img.dataset.engine === 'true' && img.src !== u && img.complete && img.naturalWidth > 0;
      }, before.url);
      assert.equal(await main.evaluate(() => window.__frameCopies), 0);
    });
  });

  test('the folder prompt says what it asks, and a path that does not open is answered', { skip: waitsFor('open_folder') }, async () => {
    const file = path.join(folder, 'land_1.jpg');
    const cases = [
      ['a folder that is not there', path.join(work, 'nowhere'), `Could not open the folder: ${path.join(work, 'nowhere')} is not there`],
      ['a home-relative path', '~/photos', 'Could not open the folder: ~/photos is not there'],
      ['a file', file, `Could not open the folder: ${file} is not there`],
    ];
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      for (const [what, typed, shown] of cases) {
        const label = await promptFolder(main, typed);
        assert.match(label, /folder/i, what);
        await main.waitForFunction((t) => document.querySelector('[data-testid="status-hint"]')?.textContent === t, shown);
        assert.equal(await state(main, 'activeFolderPath'), null, what);
      }
    });
  });

  test('a cancelled or empty folder prompt changes nothing, and a tree root is kept in one form', { skip: waitsFor('open_folder', 'save_ui_session', 'folder_session') }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      await context.addInitScript(countAnswersInPage);
      const { main, socket } = await openRecordedMain(context, program);
      await openFolderByKey(main, folder);
      const shown = () => main.evaluate(() => {
        const s = window.__tervix.state();
        return { images: s.images.length, folder: s.activeFolderPath, root: s.folderTree?.path ?? null, active: s.activeImage, label: s.libraryLabel ?? null };
      });
      const before = await shown();
      assert.equal(before.images, 22);
      for (const [what, answer] of [['Cancel', null], ['OK with nothing typed', ''], ['OK with blanks typed', '   ']]) {
        const taken = await answersTaken(main, 'open_folder');
        await promptFolder(main, answer);
        await answerTaken(main, 'open_folder', taken);
        assert.deepEqual(await shown(), before, what);
      }
      // A photograph chosen after the prompts is saved in the session under the folder's tree,
      // and no session with an empty tree root was ever sent.
      await main.locator('body').press('ArrowDown');
      const next = await state(main, 'activeImage');
      await until(() => socket.answers.some((a) => a.cmd === 'save_ui_session' && a.ok && a.args.activeImage === next), 'no session saved for the next photograph');
      assert.deepEqual(socket.invokes.filter((i) => i.cmd === 'save_ui_session' && (i.args.treeRoot === '' || i.args.activeFolder === '')), []);

      // The back end answers an empty path as a cancel and never stores an empty tree root.
      assert.deepEqual(ipcCall(program, 'open_folder', { path: '' }), { name: '', path: '', images: [], subfolders: [], unlisted: 0 });
      assert.throws(() => ipcCall(program, 'save_ui_session', { treeRoot: '', activeFolder: folder, activeImage: null }), /a session needs a tree root and an open folder/);
      assert.equal(ipcCall(program, 'load_ui_session').tree_root, folder);

      // A tree root's record is found under the root however its end is written. The window-wide
      // session moves elsewhere after the saves, so only the roots' own records can answer.
      const records = [
        { saved: '/', folder: work, asked: ['/', '//'] },
        { saved: `${work}/`, folder: path.join(work, 'sub'), asked: [`${work}/`, work] },
      ];
      for (const r of records) ipcCall(program, 'save_ui_session', { treeRoot: r.saved, activeFolder: r.folder, activeImage: next });
      ipcCall(program, 'save_ui_session', { treeRoot: '/proc', activeFolder: '/proc/self', activeImage: null });
      for (const r of records) {
        for (const root of r.asked) {
          assert.deepEqual(ipcCall(program, 'folder_session', { root }), { tree_root: root, active_folder: r.folder, active_image: next }, `saved under ${r.saved}, asked for ${root}`);
        }
      }
    });
  });

  test('a reload reconnects to the program, and a page whose program has gone says so', { skip: waitsFor('open_folder') }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderByKey(main, folder);
      await main.reload();
      await main.getByTestId('view-main').waitFor();
      await main.getByTestId('splash').waitFor({ state: 'detached' });
      // The program gives a main page that went a while to come back (3 s, stretched in a test
      // run) before it counts the main window as closed: past that, it is still running.
      await main.waitForTimeout(MAIN_PAGE_RETURN_WAIT_MS + 1000);
      assert.equal(program.child.exitCode, null, `the program ended on the reload: ${program.stderr()}`);
      // The reloaded page drives the program.
      await openFolderByKey(main, folder);
      assert.equal((await state(main, 'images')).length, 22);
      assert.equal(await main.getByTestId('program-gone').count(), 0);
      program.child.kill('SIGKILL');
      await program.exited;
      await main.getByTestId('program-gone').waitFor();
      assert.match(await main.getByTestId('program-gone').textContent(), /Tervix has closed/);
    });
  });
});
