// End-to-end: the main window against the real program in browser mode, on real photographs
// (tests/data/ui), flat-colour JPEGs and a 24-megapixel JPEG made with ImageMagick. Each check
// names the back-end commands it needs; a check whose commands are not built yet is skipped with
// that reason (the committed command list says which are built).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openMain, openRecordedMain, pageUrl, until, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';
import { renderedNow, settled } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const PHOTOS = path.join(root, 'tests/data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.join(root, 'build/e2e-screenshots');
const LIBRARY = ['open_folder', 'load_thumbnail', 'list_folders', 'list_subfolders'];
const PREVIEW = ['render_preview', 'cancel_render'];
const GRAPHS = ['load_ui_graph', 'save_ui_graph'];
const SESSION = ['save_ui_session', 'load_ui_session'];

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-main-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** A folder of the real photographs. */
function photoFolder(name = 'photos') {
  const folder = path.join(work, name);
  mkdirSync(folder, { recursive: true });
  for (const f of readdirSync(PHOTOS)) copyFileSync(path.join(PHOTOS, f), path.join(folder, f));
  return folder;
}

/** Flat-colour JPEGs, one colour each, in name order; answers {folder, colours by name}. */
function flatFolder(count, size = '320x240') {
  const folder = path.join(work, `flat-${count}`);
  mkdirSync(folder, { recursive: true });
  const colours = {};
  const pictures = [];
  for (let i = 0; i < count; i += 1) {
    const rgb = [(i * 67) % 256, (i * 131 + 40) % 256, (i * 29 + 90) % 256];
    colours[`flat_${String(i).padStart(3, '0')}.jpg`] = rgb;
    pictures.push(`xc:rgb(${rgb.join(',')})`);
  }
  // One ImageMagick run writes them all, one file a picture, numbered in order.
  execFileSync('convert', ['-size', size, ...pictures, '-quality', '95', '+adjoin', path.join(folder, 'flat_%03d.jpg')]);
  return { folder, colours };
}

/** Opens a folder through the folder picker (Ctrl+Shift+O; the browser-mode picker is a prompt). */
async function openFolderByKey(page, folder) {
  await promptFolder(page, folder);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, folder);
  await page.waitForFunction(() => window.__tervix.state().graphLoading === null);
}

const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);

const withProgram = (body, options = {}) => withHookedProgram(browser, body, options);

/** In the page: every preview render as the page sends it, on the page's own clock. */
function recordRenders() {
  window.__renders = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.includes('"render_preview"')) {
      const m = JSON.parse(data);
      if (m.t === 'invoke' && !Array.isArray(m.args?.roi)) window.__renders.push({ at: performance.now(), fast: m.args.fast, fullRes: m.args.fullRes });
    }
    return send.call(this, data);
  };
}

describe('the main window on the real program', () => {
  test('a relaunch walks the splash from the catalog to ready, back to the last photograph', { skip: waitsFor(...LIBRARY, ...SESSION, ...PREVIEW, ...GRAPHS) }, async () => {
    const home = mkdtempSync(path.join(work, 'home-'));
    const folder = photoFolder('relaunch');
    let last;
    await withProgram(async ({ program, context }) => {
      const { main, socket } = await openRecordedMain(context, program);
      await openFolderByKey(main, folder);
      await main.locator('body').press('ArrowDown');
      last = await state(main, 'activeImage');
      // The session names the photograph once its save is answered; the program is killed then.
      await until(() => socket.answers.some((a) => a.cmd === 'save_ui_session' && a.ok && a.args?.activeImage === last), 'no saved session names the photograph');
      await main.evaluate(() => window.__tervix.dispatch({ type: 'bump_preview' }));
    }, { home });
    await withProgram(async ({ program, context }) => {
      // Every step the store takes, as it takes it (and a dismissal, which skips the rest).
      await context.addInitScript(() => {
        window.__steps = [];
        let hook;
        Object.defineProperty(window, '__tervix', {
          configurable: true,
          get: () => hook,
          set(value) {
            if (hook === undefined) {
              const note = () => {
                const s = value.state();
                const step = s.splashDismissed ? 'dismissed' : (s.boot?.step ?? null);
                if (step !== null && window.__steps.at(-1) !== step) window.__steps.push(step);
              };
              note();
              value.subscribe(note);
            }
            hook = value;
          },
        });
      });
      const main = await context.newPage();
      await main.goto(pageUrl(program));
      // No splash until the page has mounted: wait for the view, then for the splash's going.
      await main.getByTestId('view-main').waitFor();
      await main.getByTestId('splash').waitFor({ state: 'detached' });
      const steps = await main.evaluate(() => window.__steps);
      const order = ['catalog', 'folders', 'photos', 'image', 'render', 'ready'];
      assert.deepEqual(steps.filter((s) => order.includes(s)), order, `steps ${steps}`);
      assert.equal(await state(main, 'activeImage'), last);
    }, { home });
    rmSync(home, { recursive: true, force: true });
  });

  test('a drag asks only fast renders, one preview on release and one full-resolution settle 600 ms later', { skip: waitsFor(...LIBRARY, ...PREVIEW, ...GRAPHS) }, async () => {
    await withProgram(async ({ program, context }) => {
      await context.addInitScript(recordRenders);
      const main = await openMain(context, program);
      await openFolderByKey(main, photoFolder('drag'));
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_prefs', prefs: { settledPreview: 'full' } }));
      await settled(main);
      const released = await main.evaluate(async () => {
        window.__renders.length = 0;
        const d = window.__tervix.dispatch;
        d({ type: 'begin_gesture', key: 'exposure.exposure' });
        for (let i = 1; i <= 30; i += 1) {
          d({ type: 'set_param', id: 'exposure', param: 'exposure', value: i / 20 });
          await new Promise((r) => setTimeout(r, 30));
        }
        // Marked on the page's clock just before the release: every render asked before it is
        // the drag's, every one after it the release's.
        const at = performance.now();
        d({ type: 'end_gesture' });
        return at;
      });
      await main.waitForFunction(renderedNow);
      const renders = await main.evaluate(() => window.__renders);
      const during = renders.filter((r) => r.at < released);
      const afterRelease = renders.filter((r) => r.at >= released);
      assert.ok(during.length > 0 && during.every((r) => r.fast === true && r.fullRes === false), JSON.stringify(during));
      assert.deepEqual(afterRelease.map((r) => [r.fast, r.fullRes]), [[false, false], [false, true]]);
      // The settle waits for stillness after the preview landed (how much later it comes on a
      // quiet machine is bench/ui/drag_bench.mjs's "stillness to settle").
      const settleAfter = afterRelease[1].at - afterRelease[0].at;
      assert.ok(settleAfter >= 550, `settle asked ${settleAfter} ms after the preview`);
      assert.equal((await state(main, 'prefs')).settledPreview, 'full');
    });
  });

  test('stepping through flat-colour photographs at 10 Hz never shows a colour of a photograph no longer active', { skip: waitsFor(...LIBRARY, ...PREVIEW, ...GRAPHS) }, async () => {
    const { folder, colours } = flatFolder(12);
    await withProgram(async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderByKey(main, folder);
      await main.evaluate(() => {
        window.__seen = [];
        const c = document.createElement('canvas');
        c.width = c.height = 1;
        const g = c.getContext('2d', { willReadFrequently: true });
        const look = () => {
          const img = document.querySelector('[data-testid="viewer-image"]');
          if (img && img.complete && img.naturalWidth > 0 && img.dataset.engine === 'true') {
            g.drawImage(img, img.naturalWidth / 2, img.naturalHeight / 2, 1, 1, 0, 0, 1, 1);
            const s = window.__tervix.state();
            window.__seen.push({ name: s.images.find((i) => i.id === s.activeImage)?.name, rgb: [...g.getImageData(0, 0, 1, 1).data.slice(0, 3)] });
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      for (let i = 0; i < 10; i += 1) {
        await main.locator('body').press('ArrowDown');
        await main.waitForTimeout(100);
      }
      // Until the last photograph's own frame is up, whatever came before it was looked at.
      await main.waitForFunction(renderedNow);
      await main.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const seen = await main.evaluate(() => window.__seen);
      assert.ok(seen.length > 0);
      for (const s of seen) {
        const want = colours[s.name];
        assert.ok(want && s.rgb.every((v, k) => Math.abs(v - want[k]) <= 6), `showed ${s.rgb} while ${s.name} (${want}) was active`);
      }
      assert.equal(seen.at(-1).name, 'flat_010.jpg');
    });
  });

  test('at 100% one region is asked 120 ms after stillness, and a pan cancels it', { skip: waitsFor(...LIBRARY, ...PREVIEW, ...GRAPHS, 'image_metadata') }, async () => {
    const big = path.join(work, 'big');
    mkdirSync(big, { recursive: true });
    // 24 megapixels, far more than the preview holds; a gradient is quick to make.
    execFileSync('convert', ['-size', '6000x4000', 'gradient:#203040-#c0a080', '-quality', '90', path.join(big, 'big.jpg')]);
    await withProgram(async ({ program, context }) => {
      // The delay is read on the page's own clock, from the zoom key to the region request's
      // send: the test's clock sees both late by varying amounts. While `__holdAnswers` is set,
      // the page gets no message from the back end from the next region request on, until it
      // sends a cancel: the region is still in flight when the pan comes, however fast the
      // program answers.
      await context.addInitScript(() => {
        window.__regionsSent = [];
        window.__holdAnswers = false;
        let holding = null;
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (data) {
          const m = typeof data === 'string' ? JSON.parse(data) : null;
          if (m?.t === 'invoke' && m.cmd === 'render_preview' && Array.isArray(m.args?.roi)) {
            window.__regionsSent.push(performance.now());
            if (window.__holdAnswers && holding === null) holding = { socket: this, messages: [] };
          }
          const result = send.call(this, data);
          if (m?.t === 'invoke' && m.cmd === 'cancel_render' && holding !== null) {
            const { socket, messages } = holding;
            holding = null;
            setTimeout(() => messages.forEach((d) => socket.dispatchEvent(new MessageEvent('message', { data: d }))));
          }
          return result;
        };
        const Socket = window.WebSocket;
        window.WebSocket = class extends Socket {
          constructor(...args) {
            super(...args);
            this.addEventListener('message', (e) => {
              if (holding === null || holding.socket !== this || !e.isTrusted) return;
              e.stopImmediatePropagation();
              holding.messages.push(e.data);
            });
          }
        };
        window.addEventListener('keydown', (e) => {
          if (e.ctrlKey && e.key === '1') window.__zoomKeyAt = performance.now();
        }, true);
      });
      const { main, socket } = await openRecordedMain(context, program);
      await openFolderByKey(main, big);
      await settled(main);
      socket.invokes.length = 0;
      socket.answers.length = 0;
      await main.evaluate(() => (window.__regionsSent.length = 0));
      await main.locator('body').press('Control+1');
      // The region lands (its answer, then nothing more is asked for the still view).
      await until(() => socket.answers.some((a) => a.cmd === 'render_preview' && Array.isArray(a.args?.roi)), 'no region answered');
      await main.waitForFunction(renderedNow);
      const regions = socket.invokes.filter((i) => i.cmd === 'render_preview' && Array.isArray(i.args.roi));
      assert.equal(regions.length, 1, `regions asked: ${JSON.stringify(regions.map((r) => r.args.roi))}`);
      const after = await main.evaluate(() => window.__regionsSent[0] - window.__zoomKeyAt);
      assert.ok(after >= 110, `asked ${after} ms after the zoom`);
      assert.match(regions[0].args.cancelToken, /^roi:/);
      socket.invokes.length = 0;
      await main.evaluate(() => (window.__holdAnswers = true));
      const stage = await main.getByTestId('viewer-stage').boundingBox();
      await main.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
      await main.keyboard.down('Shift');
      await main.mouse.wheel(0, 120);
      // The pan asks a region for its new view once still; the next step of the pan cancels it.
      await until(() => socket.invokes.some((i) => i.cmd === 'render_preview' && Array.isArray(i.args.roi)), 'no region asked after the first step of the pan');
      await main.mouse.wheel(0, 120);
      await main.keyboard.up('Shift');
      const asked = () => socket.invokes.filter((i) => i.cmd === 'render_preview' && Array.isArray(i.args.roi)).map((i) => i.args.cancelToken);
      const cancelled = () => socket.invokes.filter((i) => i.cmd === 'cancel_render').map((i) => i.args.token);
      await until(() => cancelled().includes(asked()[0]), () => `asked ${asked()}, cancelled ${cancelled()}`);
    });
  });

  test('a moved file says where the catalog expected it', { skip: waitsFor(...LIBRARY, ...PREVIEW, ...GRAPHS) }, async () => {
    const folder = photoFolder('moved');
    await withProgram(async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderByKey(main, folder);
      const images = await state(main, 'images');
      const second = images[1];
      const file = path.join(folder, second.name);
      renameSync(file, path.join(work, `gone-${second.name}`));
      await main.evaluate((id) => window.__tervix.dispatch({ type: 'select_image', id }), second.id);
      const text = `Nothing to render: the photograph's file is not where the catalog says it is. Put it back, or relink it from the thumbnail's right-click menu. Expected at ${file}`;
      await main.waitForFunction((t) => document.querySelector('[data-testid="status-hint"]')?.textContent === t, text);
    });
  });

  test('an edit survives a reload, and closing waits for a pending save', { skip: waitsFor(...LIBRARY, ...PREVIEW, ...GRAPHS, ...SESSION) }, async () => {
    // Each reload here is a relaunch on the same home: the edit must have reached the catalog
    // before the program is killed, and closing must wait for a save still pending.
    const home = mkdtempSync(path.join(work, 'home-'));
    const folder = photoFolder('edits');
    const exposure = (main) => main.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure').params.exposure);
    const reopened = async (context, program) => {
      const main = await openMain(context, program);
      await main.waitForFunction(() => window.__tervix.state().graphLoading === null && window.__tervix.state().activeImage !== '');
      return main;
    };
    await withProgram(async ({ program, context }) => {
      const { main, socket } = await openRecordedMain(context, program);
      await openFolderByKey(main, folder);
      socket.answers.length = 0;
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 0.75 }));
      // The autosave lands on its own; the program is then killed, so no close flushes it.
      await until(() => socket.answers.some((a) => a.cmd === 'save_ui_graph' && a.ok), 'no autosave landed');
    }, { home });
    await withProgram(async ({ program, context }) => {
      const main = await reopened(context, program);
      assert.equal(await exposure(main), 0.75);
      // An edit made just before closing lands before the program ends.
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: -0.5 }));
      await main.getByTestId('window-close').click();
      await program.exited;
    }, { home });
    await withProgram(async ({ program, context }) => {
      const main = await reopened(context, program);
      assert.equal(await exposure(main), -0.5);
    }, { home });
    rmSync(home, { recursive: true, force: true });
  });

  test('ratings and flags keyed at 10 Hz over 200 photographs persist', { skip: waitsFor(...LIBRARY, 'set_image_rating', 'set_image_flag') }, async () => {
    const { folder } = flatFolder(200, '64x48');
    const keys = ['0', '1', '2', '3', '4', '5', 'p', 'x', 'u'];
    const want = {};
    // Both runs share one home: the ratings and flags live in its catalog.
    const home = mkdtempSync(path.join(work, 'home-'));
    // Every rating and flag the page sent has its answer (written) before the program ends.
    const writes = (list) => list.filter((m) => m.cmd === 'set_image_rating' || m.cmd === 'set_image_flag').length;
    await withProgram(async ({ program, context }) => {
      const { main, socket } = await openRecordedMain(context, program);
      await openFolderByKey(main, folder);
      // As fast as keys can be sent: at least ten photographs a second on a quiet machine.
      for (let i = 0; i < 200; i += 1) {
        await main.locator('body').press(keys[i % keys.length]);
        await main.locator('body').press('ArrowDown');
      }
      for (const img of await state(main, 'images')) want[img.name] = { stars: img.stars, flag: img.flag };
      // Every rating key took, on the photograph it was pressed on.
      const names = Object.keys(want).sort();
      const missed = names.filter((n, i) => /[0-5]/.test(keys[i % keys.length]) && want[n].stars !== Number(keys[i % keys.length]));
      assert.deepEqual(missed, [], 'photographs whose rating key did not take');
      assert.ok(writes(socket.invokes) > 0);
      await until(() => writes(socket.answers) >= writes(socket.invokes), () => `${writes(socket.answers)} of ${writes(socket.invokes)} writes answered`, { everyMs: 100 });
    }, { home });
    await withProgram(async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderByKey(main, folder);
      const images = await state(main, 'images');
      assert.equal(images.length, 200);
      for (const img of images) assert.deepEqual({ stars: img.stars, flag: img.flag }, want[img.name], img.name);
    }, { home });
    rmSync(home, { recursive: true, force: true });
  });

  test('the grid of real thumbnails passes the pixel check', { skip: waitsFor(...LIBRARY) }, async () => {
    await withProgram(async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolderByKey(main, photoFolder('grid'));
      await main.getByTestId('ribbon-expand').click();
      await main.waitForFunction(() => {
        const pics = [...document.querySelectorAll('[data-testid="catalog-grid"] [data-id] .pic img')];
        return pics.length > 0 && pics.every((img) => !img.classList.contains('waiting') && img.complete && img.naturalWidth > 0);
      });
      writeFileSync(path.join(SHOTS, 'program-grid.png'), await main.screenshot());
      const spreads = await main.evaluate(() =>
        [...document.querySelectorAll('[data-testid="catalog-grid"] [data-id] .pic img')].map((img) => {
          const c = document.createElement('canvas');
          c.width = 64;
          c.height = 48;
          const g = c.getContext('2d');
          g.drawImage(img, 0, 0, 64, 48);
          const d = g.getImageData(0, 0, 64, 48).data;
          let sum = 0;
          let sq = 0;
          const n = d.length / 4;
          for (let i = 0; i < d.length; i += 4) {
            const l = 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
            sum += l;
            sq += l * l;
          }
          return Math.sqrt(Math.max(0, sq / n - (sum / n) ** 2));
        }),
      );
      for (const [i, s] of spreads.entries()) assert.ok(s > 4, `thumbnail ${i + 1} is flat (${s.toFixed(2)})`);
    });
  });
});



