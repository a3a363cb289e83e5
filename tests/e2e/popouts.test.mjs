// End-to-end: the pop-out windows (graph, spectrums, takes, tool windows) and the console window
// against the real program in browser mode, on land_1.jpg. Screenshots are kept.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { HANG_MS, countAnswersInPage, launchBrowser, openMain, popOut, waitsFor, withHookedProgram, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const PHOTOS = path.join(root, 'tests/data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.join(root, 'build/e2e-screenshots');
const NEEDS = ['open_folder', 'load_thumbnail', 'list_folders', 'list_subfolders', 'render_preview', 'load_ui_graph', 'save_ui_graph'];

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-popout-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const dispatch = (page, action) => page.evaluate((a) => window.__tervix.dispatch(a), action);
const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);

async function mainWithPhoto(context, program) {
  const main = await openMain(context, program);
  const folder = path.join(work, `p${Date.now()}`);
  mkdirSync(folder, { recursive: true });
  copyFileSync(path.join(PHOTOS, 'land_1.jpg'), path.join(folder, 'land_1.jpg'));
  await promptFolder(main, folder);
  // The page starts with a graph of its own and no photograph: the photograph's graph is the one
  // read once it is active.
  await main.waitForFunction(() => {
    const s = window.__tervix.state();
    return s.activeImage !== '' && s.nodes.length > 0 && s.graphLoading === null;
  });
  await dispatch(main, { type: 'arrange_nodes' });
  await dispatch(main, { type: 'reset_graph_view' });
  return main;
}

describe('pop-out windows on the real program', () => {
  test("a pop-out's title bar leaves the snap-layout button's rectangle to the main window", async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      await context.addInitScript(countAnswersInPage);
      const main = await openMain(context, program);
      await main.waitForFunction(() => (window.__asked.set_maximize_button_rect ?? 0) > 0);
      const told = (page) => page.evaluate(() => window.__asked.set_maximize_button_rect ?? 0);
      const fromMain = await told(main);
      for (const label of ['spectrum', 'console']) {
        const popup = await popOut(context, main, label);
        await popup.getByTestId('window-maximize').waitFor();
        await popup.setViewportSize({ width: 700, height: 500 });
        // Past the title bar's effects and the resize they listen to.
        await popup.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await told(popup), 0, `the ${label} window sent no rectangle`);
      }
      assert.equal(await told(main), fromMain, "the main window's rectangle stands");
    });
  });

  test('the graph window moves a card in the main store and docks back', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await mainWithPhoto(context, program);
      const popup = await popOut(context, main, 'graph');
      await popup.setViewportSize({ width: 1100, height: 700 });
      await popup.getByTestId('graph-window').waitFor();
      const card = popup.getByTestId('node-card-exposure');
      await card.waitFor();
      const before = (await state(main, 'nodes')).find((n) => n.id === 'exposure');
      const b = await card.boundingBox();
      await popup.mouse.move(b.x + 30, b.y + 20);
      await popup.mouse.down();
      await popup.mouse.move(b.x + 90, b.y + 120, { steps: 6 });
      await popup.mouse.up();
      await main.waitForFunction((y) => window.__tervix.state().nodes.find((n) => n.id === 'exposure').y > y + 50, before.y);
      // The side panel names the pressed card with the cards on its wires; a name there selects
      // that card in the main window.
      await popup.getByTestId('graph-side-name').filter({ hasText: 'Exposure' }).waitFor();
      const s = await main.evaluate(() => window.__tervix.state());
      const feeder = s.nodes.find((n) => n.id === s.wires.find((w) => w.to === 'exposure' && (w.toPort ?? 'in') === 'in').from);
      const fed = s.nodes.find((n) => n.id === s.wires.find((w) => w.from === 'exposure').to);
      assert.equal(await popup.getByTestId('graph-side-from-in').textContent(), feeder.name);
      assert.equal(await popup.getByTestId('graph-side-to-out-0').textContent(), fed.name);
      assert.equal(await popup.getByTestId('graph-side-setting-exposure').locator('.gsp-value').textContent(), '+0.00');
      await popup.screenshot({ path: path.join(SHOTS, 'popout-graph.png') });
      await popup.getByTestId('graph-side-to-out-0').click();
      await main.waitForFunction((id) => JSON.stringify(window.__tervix.state().selection) === JSON.stringify([id]), fed.id);
      await popup.getByTestId('graph-side-name').filter({ hasText: fed.name }).waitFor();
      // Folded away, the panel leaves a bar that brings it back.
      await popup.getByTestId('graph-side-hide').click();
      await popup.getByTestId('graph-side-bar').click();
      await popup.getByTestId('graph-side-name').filter({ hasText: fed.name }).waitFor();
      // One move is one undo step in the main window.
      await dispatch(main, { type: 'undo' });
      await main.waitForFunction((y) => window.__tervix.state().nodes.find((n) => n.id === 'exposure').y === y, before.y);
      const closed = popup.waitForEvent('close');
      await popup.getByTestId('graph-window-dock').click();
      await closed;
      await main.waitForFunction(() => window.__tervix.state().graphPoppedOut === false);
    });
  });

  test("the spectrums window shows the main frame's histogram", { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await mainWithPhoto(context, program);
      const popup = await popOut(context, main, 'spectrum');
      await popup.getByTestId('spectrum-histogram').waitFor();
      await popup.screenshot({ path: path.join(SHOTS, 'popout-spectrum.png') });
    });
  });

  /** The main window with a second take of its photograph, and the takes window popped out. */
  async function takesWindowOfTwo(context, program) {
    const main = await mainWithPhoto(context, program);
    await dispatch(main, { type: 'new_take' });
    // The new take lands in the store when the program has stored it.
    await main.waitForFunction(() => {
      const s = window.__tervix.state();
      return (s.takes[s.activeImage]?.length ?? 0) >= 2;
    });
    const popup = await popOut(context, main, 'takes');
    await popup.getByTestId('takes-window').waitFor();
    const image = await state(main, 'activeImage');
    const takes = (await state(main, 'takes'))[image];
    assert.ok(takes.length >= 2, 'two takes');
    return { main, popup, image, takes };
  }

  test('the takes window renames a take', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, popup, image, takes } = await takesWindowOfTwo(context, program);
      const field = popup.getByTestId(`take-name-${takes[0].id}`);
      await field.fill('Moody');
      await field.press('Enter');
      await main.waitForFunction(([img, id]) => window.__tervix.state().takes[img]?.find((t) => t.id === id)?.name === 'Moody', [image, takes[0].id]);
      await popup.screenshot({ path: path.join(SHOTS, 'popout-takes.png') });
    });
  });

  test("the takes window's delete asks the main window to confirm, and the confirmed take goes", { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const { main, popup, image, takes: [first] } = await takesWindowOfTwo(context, program);
      await popup.getByTestId(`take-delete-${first.id}`).click();
      await main.getByTestId('confirm-dialog').waitFor();
      assert.equal(await main.getByTestId('confirm-dialog').getAttribute('data-kind'), 'delete_take');
      await main.getByTestId('confirm-ok').click();
      await main.waitForFunction(([img, id]) => !window.__tervix.state().takes[img].some((t) => t.id === id), [image, first.id]);
      await popup.waitForFunction((id) => !document.querySelector(`[data-testid="take-delete-${id}"]`) && !document.querySelector(`[data-testid="take-name-${id}"]`), first.id);
    });
  });

  test('a Curves tool window on a photograph without Curves shows the card, and SWITCH IT ON brings the editor', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await mainWithPhoto(context, program);
      const popupPromise = context.waitForEvent('page');
      await dispatch(main, { type: 'set_tool_popped_out', tool: 'curves', out: true });
      const popup = await popupPromise;
      await popup.getByTestId('tool-window-curves').waitFor();
      const off = popup.getByTestId('tool-on-curves');
      if (await off.count()) {
        await off.click();
        await popup.getByTestId('tool-off-curves').waitFor({ state: 'detached' });
      }
      assert.ok((await state(main, 'nodes')).some((n) => n.type === 'tervix.curves' && n.enabled !== false));
      // A drag on the curve changes the main window's curve in one undo step.
      const canvas = popup.getByTestId('curve-canvas');
      await canvas.waitFor();
      // The editor takes the stage's width less its sides and the stage's height less the room the
      // face keeps for its chips, at least 320 by 220.
      const fit = () => {
        const stage = document.querySelector('.tool-stage');
        const c = document.querySelector('[data-testid="curve-canvas"]').getBoundingClientRect();
        const want = { w: Math.max(320, stage.clientWidth - 36), h: Math.max(220, stage.clientHeight - 106) };
        return { w: c.width, h: c.height, want, fits: Math.abs(c.width - want.w) <= 1 && Math.abs(c.height - want.h) <= 1 };
      };
      await popup.waitForFunction(`(${fit})().fits`, null, { timeout: HANG_MS }).catch(() => {});
      const sized = await popup.evaluate(fit);
      assert.ok(sized.fits, `the curve editor fills the window: ${JSON.stringify(sized)}`);
      const steps = (await state(main, 'undoStack')).length;
      const b = await canvas.boundingBox();
      await popup.mouse.move(b.x + b.width * 0.5, b.y + b.height * 0.5);
      await popup.mouse.down();
      for (let i = 1; i <= 10; i++) await popup.mouse.move(b.x + b.width * 0.5, b.y + b.height * (0.5 - i * 0.02));
      await popup.mouse.up();
      await main.waitForFunction(() => {
        const c = window.__tervix.state().nodes.find((n) => n.type === 'tervix.curves');
        return Object.values(c?.curves ?? {}).some((pts) => pts.length > 2);
      });
      assert.equal((await state(main, 'undoStack')).length, steps + 1);
      await popup.screenshot({ path: path.join(SHOTS, 'popout-curves.png') });
    });
  });

  // Per tool window: the element that carries the face's windowed size, and the size it must have
  // for the stage's client width and height.
  const FACES = [
    ['curves', '[data-testid="curve-canvas"]', (w, h) => ({ w: Math.max(320, w - 36), h: Math.max(220, h - 106) })],
    ['wheels', '[data-testid="wheel-midtones-disc"]', (w, h) => ({ w: Math.max(120, Math.min(Math.floor((w - 40) / 3) - 24, h - 146)) })],
    ['toneeq', '[data-testid="toneeq-svg"]', (w, h) => ({ w: Math.max(360, w - 36), h: Math.max(240, h - 150) })],
    ['recolor', '[data-testid="recolor-curve-plot"]', (w, h) => ({ w: Math.max(380, w - 36), h: Math.max(240, h - 140) })],
    // Below its minimum the console keeps its width and grows to the height its rows need.
    ['colorconsole', '[data-testid="color-console"]', (_w, h) => ({ h: Math.max(280, h - 60) }), () => ({ w: 420, atLeastH: 280 })],
  ];
  test('the tool windows size their faces from the stage, and a window smaller than a face keeps the face whole', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await mainWithPhoto(context, program);
      for (const [tool, selector, asOpened, small = asOpened] of FACES) {
        const popupPromise = context.waitForEvent('page');
        await dispatch(main, { type: 'set_tool_popped_out', tool, out: true });
        const popup = await popupPromise;
        await popup.getByTestId(`tool-window-${tool}`).waitFor();
        const on = popup.getByTestId(`tool-on-${tool}`);
        if (await on.count()) await on.click();
        await popup.locator(selector).first().waitFor();
        const fitOf = (rule) => `(() => {
          const stage = document.querySelector('.tool-stage');
          const box = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
          const want = (${rule})(stage.clientWidth, stage.clientHeight);
          const fits = (want.w === undefined || Math.abs(box.width - want.w) <= 1) && (want.h === undefined || Math.abs(box.height - want.h) <= 1) && (want.atLeastH === undefined || box.height >= want.atLeastH - 1);
          return { w: box.width, h: box.height, want, fits };
        })()`;
        // As the window opens, then narrower and lower than the face's minimum (the stage then
        // scrolls; the face is never drawn smaller).
        for (const size of [null, { width: 300, height: 300 }]) {
          if (size) await popup.setViewportSize(size);
          const fit = fitOf(size ? small : asOpened);
          await popup.waitForFunction(`${fit}.fits`, null, { timeout: HANG_MS }).catch(() => {});
          const sized = await popup.evaluate(fit);
          assert.ok(sized.fits, `${tool} at ${JSON.stringify(size)}: ${JSON.stringify(sized)}`);
          if (!size) await popup.screenshot({ path: path.join(SHOTS, `popout-${tool}.png`) });
        }
        const closed = popup.waitForEvent('close');
        await dispatch(main, { type: 'set_tool_popped_out', tool, out: false });
        await closed;
      }
    });
  });

  test('the console window shows a main-window log line, echoes an Exposure drag as one line and answers 1+1', { skip: waitsFor(...NEEDS) }, async () => {
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await mainWithPhoto(context, program);
      const popup = await popOut(context, main, 'console');
      await popup.getByTestId('console-log').waitFor();
      await main.evaluate(() => console.warn('a line from the main window'));
      await popup.getByTestId('console-log-lines').getByText('a line from the main window').waitFor();

      await popup.getByTestId('console-tab-python').click();
      await popup.getByTestId('py-echo').click();
      // The switch reaches the main window over the console channel: it echoes once it heard it.
      await main.waitForFunction(() => window.__tervix.consoleEcho());
      // The drag's twenty values come in one task, as a drag's moves come faster than the echo's
      // coalescing wait; an empty set_params on another key follows them. Its line is written
      // after every line the drag could have left waiting, so once it shows, the drag's are all in.
      await main.evaluate(() => {
        for (let i = 1; i <= 20; i++) window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: i / 20 });
        window.__tervix.dispatch({ type: 'set_params', id: 'exposure', values: {} });
      });
      await popup.locator('[data-testid="py-entry-echo"]', { hasText: 'tervix.command("set_params"' }).waitFor();
      const lines = await popup.locator('[data-testid="py-entry-echo"]', { hasText: 'tervix.set_param(' }).allTextContents();
      assert.deepEqual(lines.map((l) => l.trim()), ['· tervix.set_param("exposure", "exposure", 1)']);

      if (!waitsFor('py_exec')) {
        await popup.getByTestId('py-scratch').fill('1+1');
        await popup.getByTestId('py-scratch').press('Control+Enter');
        await popup.locator('[data-testid="py-entry-val"]', { hasText: '2' }).waitFor();
      }
      await popup.screenshot({ path: path.join(SHOTS, 'popout-console.png') });
    });
  });
});
