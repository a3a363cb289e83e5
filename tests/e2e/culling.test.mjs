// End-to-end: culling a folder with the keyboard and picking a winner in compare, against the real
// program. One focus: the photograph the keys move to in the strip or the grid is the one shown
// and the one the rating keys rate; the grid moves in two dimensions, Enter opens, Escape goes
// back. In compare a click chooses the pane the keys act on, 1 to 4 belong to the stamp tag, each
// pane shows its rating and flags, and the panes zoom and pan together.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMain, withHookedProgram } from './harness.mjs';
import { currentFrame, dispatch, HANG, openFolderTyped, state, folderRun } from './workday.mjs';

const COLOURS = ['#803020', '#208030', '#203080', '#807020', '#208070', '#702080', '#606060', '#a05050', '#50a050'];

const run = folderRun('tervix-cull-e2e-', 'shoot', COLOURS.map((c, i) => [`frame_${i + 1}.jpg`, { convert: ['-size', '640x480', `gradient:${c}-#f0f0f0`] }]));

/** The shown photographs' ids, in the strip's order. */
const shownIds = (page, testid) => page.evaluate((t) => [...document.querySelectorAll(`[data-testid="${t}"] [data-id]`)].map((e) => e.dataset.id), testid);
const starsOf = (page, id) => page.evaluate((i) => window.__tervix.state().images.find((x) => x.id === i)?.stars, id);
const waitActive = (page, id) => page.waitForFunction((i) => window.__tervix.state().activeImage === i, id, { timeout: HANG });
const waitFocus = (page, id) => page.waitForFunction((i) => document.activeElement?.dataset?.id === i, id, { timeout: HANG });

async function withFolder(body) {
  await withHookedProgram(run.browser, async ({ program, context }) => {
    const main = await openMain(context, program);
    await main.setViewportSize({ width: 1600, height: 1000 });
    await openFolderTyped(main, run.folder);
    await currentFrame(main);
    await body(main);
  });
}

describe('culling by keyboard', () => {
  test('in the strip the arrows open the photograph they move to, and the keys rate that one', async () => {
    await withFolder(async (main) => {
      const ids = await shownIds(main, 'ribbon-list');
      assert.equal(ids.length, COLOURS.length);
      await main.getByTestId(`thumb-${ids[0]}`).click();
      await waitActive(main, ids[0]);
      await main.keyboard.press('ArrowDown');
      await main.keyboard.press('ArrowDown');
      await waitActive(main, ids[2]);
      await waitFocus(main, ids[2]);
      await currentFrame(main, ids[2]);
      await main.keyboard.press('5');
      await main.waitForFunction((i) => window.__tervix.state().images.find((x) => x.id === i)?.stars === 5, ids[2], { timeout: HANG });
      assert.equal(await starsOf(main, ids[0]), 0, 'the first photograph keeps its rating');
      // Enter and Space on the open row keep it open; Up goes back one.
      await main.keyboard.press('Enter');
      await main.keyboard.press(' ');
      await main.keyboard.press('ArrowUp');
      await waitActive(main, ids[1]);
      assert.deepEqual(await state(main, 'imageSelection'), [ids[1]]);
    });
  });

  test('in the grid the arrows move across and down, Enter opens, Escape goes back', async () => {
    await withFolder(async (main) => {
      await dispatch(main, { type: 'set_expanded_tile', px: 300 });
      await main.getByTestId('ribbon-expand').click();
      await main.getByTestId('catalog-grid').waitFor();
      const ids = await shownIds(main, 'catalog-grid');
      const cols = await main.evaluate(() => {
        const tiles = [...document.querySelectorAll('[data-testid="catalog-grid"] [data-id]')];
        return tiles.filter((t) => t.offsetTop === tiles[0].offsetTop).length;
      });
      assert.ok(cols >= 2 && cols < ids.length, `a grid of ${cols} columns over ${ids.length} photographs`);
      await main.getByTestId(`grid-${ids[0]}`).click();
      await waitActive(main, ids[0]);
      const steps = [
        ['ArrowRight', 1],
        ['ArrowDown', 1 + cols],
        ['ArrowLeft', cols],
        ['ArrowUp', 0],
        ['End', ids.length - 1],
        ['Home', 0],
        ['ArrowDown', cols],
      ];
      for (const [key, index] of steps) {
        await main.keyboard.press(key);
        await waitActive(main, ids[index]);
        await waitFocus(main, ids[index]);
      }
      await main.keyboard.press('Enter');
      await main.waitForFunction(() => window.__tervix.state().ribbonExpanded === false, null, { timeout: HANG });
      await currentFrame(main, ids[cols]);
      await main.getByTestId('ribbon-expand').click();
      await main.getByTestId('catalog-grid').waitFor();
      await main.keyboard.press('Escape');
      await main.waitForFunction(() => window.__tervix.state().ribbonExpanded === false, null, { timeout: HANG });
    });
  });
});

describe('compare', () => {
  test('a click chooses the pane the keys act on; each pane shows its rating and flags; the panes zoom and pan together', async () => {
    await withFolder(async (main) => {
      await main.getByTestId('ribbon-expand').click();
      await main.getByTestId('catalog-grid').waitFor();
      const ids = await shownIds(main, 'catalog-grid');
      await main.getByTestId(`grid-${ids[0]}`).click();
      await main.getByTestId(`grid-${ids[1]}`).click({ modifiers: ['Control'] });
      await main.keyboard.press('c');
      await main.getByTestId('compare-view').waitFor();
      assert.equal(await main.getByTestId('compare-close').textContent(), 'BACK TO GRID');
      // With no stamp tag, 4 belongs to the compare and does nothing.
      await main.keyboard.press('4');
      await main.getByTestId('compare-pane-2').click();
      await main.waitForFunction(() => document.querySelector('[data-testid="compare-pane-2"]')?.dataset.active === 'true', null, { timeout: HANG });
      assert.equal(await main.getByTestId('compare-pane-1').getAttribute('data-active'), null);
      await main.keyboard.press('5');
      await main.keyboard.press('p');
      await main.waitForFunction((i) => {
        const img = window.__tervix.state().images.find((x) => x.id === i);
        return img?.stars === 5 && img?.flag === 'pick';
      }, ids[1], { timeout: HANG });
      assert.equal(await starsOf(main, ids[0]), 0, 'the other pane keeps its rating; 4 rated nothing');
      await main.waitForFunction(() => {
        const r = document.querySelector('[data-testid="compare-rating-2"]');
        return r?.dataset.stars === '5' && r?.querySelector('.flag.pick.on') && r?.querySelectorAll('.star.on').length === 5;
      }, null, { timeout: HANG });
      assert.equal(await main.getByTestId('compare-rating-1').getAttribute('data-stars'), '0');

      // The wheel over one pane zooms both; a drag pans both the same.
      const panOf = (slot) => main.getByTestId(`compare-frame-${slot}`).getAttribute('data-pan');
      const pane = await main.getByTestId('compare-pane-1').boundingBox();
      await main.mouse.move(pane.x + pane.width * 0.3, pane.y + pane.height * 0.4);
      await main.mouse.wheel(0, -600);
      await main.waitForFunction(() => {
        const zoom = (slot) => document.querySelector(`[data-testid="compare-frame-${slot}"]`)?.dataset.zoom;
        return Number(zoom(1)) > 1.5 && zoom(1) === zoom(2);
      }, null, { timeout: HANG });
      const panBefore = await panOf(2);
      const other = await main.getByTestId('compare-pane-2').boundingBox();
      await main.mouse.move(other.x + other.width / 2, other.y + other.height / 2);
      await main.mouse.down();
      for (let i = 1; i <= 8; i += 1) await main.mouse.move(other.x + other.width / 2 + i * 10, other.y + other.height / 2 + i * 5);
      await main.mouse.up();
      // Both panes follow the drag's last move (the page may draw it a frame after the button is up).
      await main.waitForFunction((p) => {
        const pan = (slot) => document.querySelector(`[data-testid="compare-frame-${slot}"]`)?.dataset.pan;
        return pan(2) !== p && pan(1) === pan(2);
      }, panBefore, { timeout: HANG });
      assert.equal(await main.getByTestId('compare-pane-2').getAttribute('data-active'), 'true', 'a drag does not change the active pane');
      await main.getByTestId('compare-pane-1').dblclick();
      await main.waitForFunction(() => document.querySelector('[data-testid="compare-frame-1"]')?.dataset.zoom === '1', null, { timeout: HANG });
      await main.keyboard.press('Escape');
      await main.getByTestId('compare-view').waitFor({ state: 'detached', timeout: HANG });
    });
  });
});
