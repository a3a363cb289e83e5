// End-to-end: the colour faces against the real program in browser mode, on a 1200 x 800 JPEG of
// red, green, blue and grey patches (made with ImageMagick). Color Tune's R band at Saturation -100
// takes the red patch's colour and leaves green and blue, Ctrl+Z brings it back; a Color Bend
// target dragged from red toward yellow turns the red patch; Recolor's Hue to Sat point at blue's
// hue at -100 greys blue only; a colour set's dropper on green centres the set on green's hue and
// its Saturation -100 greys green only; a custom Color Tune band picked on green grades green
// alone; a Recolor pair picked on red and blue, with a click on grey in between ignored; the Color
// Bend disc in its own window sends its edits back and the panel shows the bar that brings it back.
// Screenshots are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { HANG_MS, TEST_HANG_MS, answerTaken, answersTaken, countAnswersInPage, imageIdOf, ipcPath, launchBrowser, openFolder, openMain, popOut, savedGraph, until, waitsFor, withHookedProgram } from './harness.mjs';
import { afterFrame, afterOwnFrame, clickFrame, framePixels, meanRgb, sectionWith, settled } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'render_preview', 'image_metadata', 'sample_image', 'chroma_histogram');
const SAVES = waitsFor('load_ui_graph', 'save_ui_graph') || (existsSync(ipcPath()) ? false : `needs ${ipcPath()}`);

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-color-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `color-${name}.png`), await page.screenshot());
const state = (page, pick) => page.evaluate(pick);
const node = (page, id) => page.evaluate((i) => window.__tervix.state().nodes.find((n) => n.id === i), id);

/** Red, green, blue and grey quarters, made once and copied into the folder. */
let patchesJpeg = null;
function patches(dir) {
  if (patchesJpeg === null) {
    patchesJpeg = path.join(work, 'patches.jpg');
    execFileSync('convert', [
      '(', '-size', '600x400', 'xc:rgb(200,40,40)', '-size', '600x400', 'xc:rgb(40,170,60)', '+append', ')',
      '(', '-size', '600x400', 'xc:rgb(50,70,200)', '-size', '600x400', 'xc:rgb(128,128,128)', '+append', ')',
      '-append', '-quality', '95', patchesJpeg,
    ]);
  }
  copyFileSync(patchesJpeg, path.join(dir, 'patches.jpg'));
}

const RECTS = { red: [0.1, 0.1, 0.3, 0.3], green: [0.6, 0.1, 0.3, 0.3], blue: [0.1, 0.6, 0.3, 0.3], grey: [0.6, 0.6, 0.3, 0.3] };
const CENTRES = { red: [0.25, 0.25], green: [0.75, 0.25], blue: [0.25, 0.75], grey: [0.75, 0.75] };

const lin = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
/** OkLCh of an 8-bit sRGB colour. */
function oklch([r8, g8, b8]) {
  const [r, g, b] = [lin(r8), lin(g8), lin(b8)];
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return { c: Math.hypot(A, B), h: ((Math.atan2(B, A) * 180) / Math.PI + 360) % 360 };
}
const hueTurn = (a, b) => Math.abs(((b - a + 540) % 360) - 180);

/** The mean colour of every patch as shown. */
async function measure(page) {
  const out = {};
  for (const [name, rect] of Object.entries(RECTS)) {
    const rgb = meanRgb(await framePixels(page, rect));
    out[name] = { rgb, ...oklch(rgb) };
  }
  return out;
}

/** Each channel of a patch moved less than 2% of full scale. */
function unmoved(before, now, names) {
  for (const name of names) {
    const most = Math.max(...now[name].rgb.map((v, k) => Math.abs(v - before[name].rgb[k])));
    assert.ok(most < 0.02 * 255, `${name} stays: channels moved by at most ${most.toFixed(2)}`);
  }
}

/** Drags from one point to another in steps. */
async function drag(page, from, to, steps = 8) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  for (let i = 1; i <= steps; i += 1) await page.mouse.move(from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps);
  await page.mouse.up();
}

function withPatches(body) {
  return withHookedProgram(browser, async ({ program, context }) => {
    await context.addInitScript(countAnswersInPage);
    const main = await openMain(context, program);
    await main.setViewportSize({ width: 1400, height: 900 });
    const dir = mkdtempSync(path.join(work, 'photos-'));
    patches(dir);
    await openFolder(main, dir);
    await settled(main);
    await body(main, context, program);
  });
}

/** Recolor open with the given control shown, once its neutral-guard strip has its line: the strip
 * measures the photograph's chroma a moment after the face opens and then grows by a row, moving
 * every control below it, so positions on the face are read after that. */
async function recolorWith(page, testid) {
  const control = await sectionWith(page, 'recolor', testid);
  await page.getByTestId('guard-line').waitFor();
  await control.scrollIntoViewIfNeeded();
  return control;
}

/** Where a curve editor's plot puts (x, y) on the screen: the plot's margins are 34 px left, 8
 * right, 6 top and 15 bottom of the editor's own width and height (the panel may scale it). */
async function curvePlot(page, testid, [x0, x1], [y0, y1]) {
  const plot = page.getByTestId(testid);
  await plot.scrollIntoViewIfNeeded();
  const box = await plot.boundingBox();
  const [w, h] = [Number(await plot.getAttribute('width')), Number(await plot.getAttribute('height'))];
  return {
    sx: (x) => box.x + ((34 + ((x - x0) / (x1 - x0)) * (w - 42)) * box.width) / w,
    sy: (y) => box.y + ((6 + ((y1 - y) / (y1 - y0)) * (h - 21)) * box.height) / h,
  };
}

describe('the colour faces on a real photograph', { skip: NEEDS, timeout: TEST_HANG_MS }, () => {
  test("Color Tune's R band at Saturation -100 takes the red patch's colour, leaves green and blue, and Ctrl+Z brings it back", async () => {
    await withPatches(async (page) => {
      const before = await measure(page);
      const track = await sectionWith(page, 'color-tune', 'console-track-sat');
      await page.getByTestId('console-band-r').click();
      await track.scrollIntoViewIfNeeded();
      const box = await track.boundingBox();
      const steps = await state(page, () => window.__tervix.state().undoStack.length);
      await afterFrame(page, () => drag(page, [box.x + box.width / 2, box.y + box.height / 2], [box.x - 30, box.y + box.height / 2]));
      const bands = JSON.parse((await node(page, 'colorconsole')).textParams.bands);
      assert.deepEqual(bands, [{ id: 'r', center: 29.23, sat: -100 }]);
      assert.equal(await state(page, () => window.__tervix.state().undoStack.length), steps + 1, 'the drag is one undo step');
      assert.equal(await page.getByTestId('console-value-sat').textContent(), '-100');
      const now = await measure(page);
      assert.ok(now.red.c < 0.1 * before.red.c, `the red patch's chroma ${now.red.c.toFixed(4)} is below a tenth of ${before.red.c.toFixed(4)}`);
      unmoved(before, now, ['green', 'blue', 'grey']);
      await keep(page, 'tune-red-out');
      await afterFrame(page, () => page.locator('body').press('Control+z'));
      const back = await measure(page);
      unmoved(before, back, ['red', 'green', 'blue']);
    });
  });

  test('a Color Bend target dragged from red toward yellow turns the red patch by 20 degrees or more', async () => {
    await withPatches(async (page) => {
      const before = await measure(page);
      const disc = await sectionWith(page, 'color-bend', 'bend-disc');
      // Disc units: 208 across, radius 94, hue counter-clockwise from the right; the panel's
      // layout moves as the faces redraw, so the disc is found again for every press.
      let box;
      const place = async () => {
        await disc.scrollIntoViewIfNeeded();
        box = await disc.boundingBox();
      };
      const at = (hue, sat) => [box.x + ((104 + Math.cos((hue * Math.PI) / 180) * sat * 94) / 208) * box.width, box.y + ((104 - Math.sin((hue * Math.PI) / 180) * sat * 94) / 208) * box.height];
      await place();
      await afterFrame(page, () => page.mouse.click(...at(0, 0.9)));
      assert.ok((await node(page, 'bend')).params.src_sat > 0.8);
      // With the target left at the centre the source's colour is pulled to grey, out of the
      // cloud; putting the target back on the source brings it back.
      await afterFrame(page, () => page.getByTestId('bend-reset-target').click());
      await page.waitForFunction(() => document.querySelector('[data-testid="bend-status"]')?.textContent === 'Drag the Target off the Source to start bending.');
      await place();
      await afterFrame(page, () => drag(page, at(0, 0.9), at(55, 0.9)));
      const bend = (await node(page, 'bend')).params;
      assert.ok(bend.dst_hue > 40 && bend.dst_hue < 70, `the target went toward yellow: hue ${bend.dst_hue}`);
      const now = await measure(page);
      const turn = hueTurn(before.red.h, now.red.h);
      assert.ok(turn >= 20, `the red patch turned by ${turn.toFixed(1)} degrees`);
      unmoved(before, now, ['green', 'blue', 'grey']);
      await keep(page, 'bend-red-to-yellow');
      // Each move of a target drag is handled as it comes: the store holds the target the last
      // move put down once the moves are dispatched (how long a move takes is
      // bench/ui/bend_disc.mjs's figure).
      await place();
      const [tx, ty] = at(55, 0.9);
      const moved = await page.evaluate(([x, y]) => {
        const target = document.querySelector('[data-testid="bend-target"]');
        const opts = (cx, cy, buttons) => ({ bubbles: true, clientX: cx, clientY: cy, button: 0, buttons, pointerId: 1, pointerType: 'mouse' });
        const hue = () => window.__tervix.state().nodes.find((n) => n.id === 'bend').params.dst_hue;
        const hues = [hue()];
        target.dispatchEvent(new PointerEvent('pointerdown', opts(x, y, 1)));
        for (let i = 0; i < 40; i += 1) {
          window.dispatchEvent(new PointerEvent('pointermove', opts(x - i, y + i / 2, 1)));
          hues.push(hue());
        }
        window.dispatchEvent(new PointerEvent('pointerup', opts(x - 40, y + 20, 0)));
        return { hues, gesture: window.__tervix.state().gesture };
      }, [tx, ty]);
      const changes = moved.hues.filter((h, i) => i > 0 && h !== moved.hues[i - 1]).length;
      assert.ok(changes >= 30, `the target followed ${changes} of 40 moves: ${moved.hues.map((h) => h.toFixed(1))}`);
      assert.ok(moved.hues.at(-1) > moved.hues[0], `the moves turned the target from ${moved.hues[0]} to ${moved.hues.at(-1)}`);
      assert.equal(moved.gesture, null, 'the release ended the drag');
    });
  });

  test("Recolor's Hue to Sat point at blue's hue set to -100 takes the blue patch's colour only", async () => {
    await withPatches(async (page) => {
      const before = await measure(page);
      await recolorWith(page, 'recolor-curve-plot');
      assert.equal(await page.getByTestId('recolor-title').textContent(), 'Hue to Sat');
      // A double-click on the curve at blue's hue adds a point there and selects it.
      const at = await curvePlot(page, 'recolor-curve-plot', [0, 360], [-100, 100]);
      await page.mouse.dblclick(at.sx(before.blue.h), at.sy(0));
      await page.getByTestId('recolor-curve-y').waitFor();
      await afterOwnFrame(page, async () => {
        await page.getByTestId('recolor-curve-y').fill('-100');
        await page.getByTestId('recolor-curve-y').press('Enter');
      });
      const curves = JSON.parse((await node(page, 'recolor')).textParams.curves);
      assert.ok(curves.hue_sat.some((p) => Math.abs(p.x - before.blue.h) < 3 && p.y === -100), JSON.stringify(curves.hue_sat));
      const now = await measure(page);
      assert.ok(now.blue.c < 0.25 * before.blue.c, `the blue patch's chroma ${now.blue.c.toFixed(4)} from ${before.blue.c.toFixed(4)}`);
      unmoved(before, now, ['red', 'green', 'grey']);
      await keep(page, 'recolor-blue-out');
    });
  });

  test("a point added, dragged and removed on Recolor's Hue to Sat curve: each edit is one undo step and lands in the saved graph", { skip: SAVES }, async () => {
    await withPatches(async (page, _context, program) => {
      await recolorWith(page, 'recolor-curve-plot');
      assert.equal(await page.getByTestId('recolor-title').textContent(), 'Hue to Sat');
      const id = await imageIdOf(page, 'patches.jpg');
      const curveIn = (graph) => {
        const text = graph?.nodes?.find((n) => n.id === 'recolor')?.textParams?.curves;
        return text ? JSON.parse(text).hue_sat ?? null : null;
      };
      const stored = async () => curveIn(await page.evaluate(() => window.__tervix.state()));
      /** Waits until the saved graph's Hue to Sat curve is the one the store holds. */
      const saved = async () => {
        const want = JSON.stringify(await stored());
        let last = null;
        await until(() => JSON.stringify((last = curveIn(savedGraph(program, id)))) === want, () => `the saved Hue to Sat curve ${JSON.stringify(last)}, not ${want}`, { everyMs: 250 });
      };
      const steps = () => state(page, () => window.__tervix.state().undoStack.length);
      const at = await curvePlot(page, 'recolor-curve-plot', [0, 360], [-100, 100]);
      const near150 = (points) => (points ?? []).filter((p) => Math.abs(p.x - 150) < 3);

      // A single press on the curve away from a point adds nothing; a double-click adds a point on
      // the curve there.
      const start = await steps();
      await page.mouse.click(at.sx(150), at.sy(0));
      assert.equal(near150(await stored()).length, 0);
      await page.mouse.dblclick(at.sx(150), at.sy(0));
      await page.waitForFunction(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'recolor').textParams.curves || '{}').hue_sat?.length === 7);
      const added = near150(await stored());
      assert.equal(added.length, 1, `one point at 150 degrees: ${JSON.stringify(await stored())}`);
      assert.ok(Math.abs(added[0].y) < 1e-6, `the point sits on the flat curve: ${JSON.stringify(added[0])}`);
      assert.equal(await steps(), start + 1, 'the double-click is one undo step');
      await saved();

      // Dragging it down to -50 moves only its value (its hue stays within the neighbours) and
      // shows its tangent handles.
      await page.mouse.move(at.sx(150), at.sy(0));
      await page.mouse.down();
      for (let i = 1; i <= 8; i += 1) await page.mouse.move(at.sx(150), at.sy((-50 * i) / 8));
      await page.mouse.up();
      await page.waitForFunction(() => window.__tervix.state().gesture === null);
      const dragged = near150(await stored());
      assert.ok(dragged.length === 1 && Math.abs(dragged[0].y + 50) <= 3, `the dragged point ${JSON.stringify(await stored())}`);
      assert.equal(await steps(), start + 2, 'the drag is one undo step');
      await page.getByTestId('recolor-curve-handle-r').waitFor();
      await saved();

      // An Alt-press removes it; the six points of the new curve remain.
      await page.keyboard.down('Alt');
      await page.mouse.click(at.sx(dragged[0].x), at.sy(dragged[0].y));
      await page.keyboard.up('Alt');
      await page.waitForFunction(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'recolor').textParams.curves || '{}').hue_sat?.length === 6);
      assert.deepEqual((await stored()).map((p) => [p.x, p.y]), [[0, 0], [60, 0], [120, 0], [180, 0], [240, 0], [300, 0]]);
      assert.equal(await steps(), start + 3);
      await saved();
      await keep(page, 'recolor-point-edits');
    });
  });

  test("the neutral guard's advice on a shaped Hue row it holds back flashes in the status line and clears itself", async () => {
    await withPatches(async (page) => {
      await recolorWith(page, 'guard-strip');
      await page.evaluate(() => {
        const d = window.__tervix.dispatch;
        d({ type: 'set_recolor_cell', cell: 'hue_sat' });
        d({ type: 'set_text_param', id: 'recolor', param: 'curves', value: JSON.stringify({ hue_sat: [{ x: 0, y: -50 }, { x: 180, y: -50 }] }) });
        d({ type: 'set_param', id: 'recolor', param: 'neutral_guard', value: 100 });
      });
      const lower = page.getByTestId('guard-lower');
      await lower.waitFor();
      const advice = await lower.getAttribute('data-hint');
      assert.match(advice, /^This photo is mostly muted: the Neutral guard keeps \d+% of it out of the Hue rows/);
      const status = () => page.getByTestId('status-hint').textContent();
      await until(async () => (await status()) === advice, 'the advice in the status line');
      assert.equal(await state(page, () => window.__tervix.state().notice), null, 'a flash of the status line, not a standing notice');
      await until(async () => (await status()) !== advice, 'the advice flash clears itself');
    });
  });

  test("a colour set's dropper on green centres the set on green's hue, and its Saturation -100 takes green's colour only", async () => {
    await withPatches(async (page) => {
      const before = await measure(page);
      const add = await recolorWith(page, 'csets-add');
      await add.click();
      await page.getByTestId('cset-1').waitFor();
      await page.getByTestId('cset-dropper-1').click();
      await page.getByTestId('cset-dropper-overlay').waitFor();
      await clickFrame(page, ...CENTRES.green);
      await page.waitForFunction((h) => Math.abs((((window.__tervix.state().nodes.find((n) => n.id === 'cset1_mask')?.params?.band_center ?? 0) - h + 540) % 360) - 180) < 10, before.green.h);
      const grade = (await node(page, 'cset1_grade')).params;
      const mask = (await node(page, 'cset1_mask')).params;
      assert.equal(grade.band_center, mask.band_center, 'the grade follows the range');
      await page.locator('body').press('Escape');
      // The pick's gesture ends once its samples have landed; the drag below is a gesture of its own.
      await page.getByTestId('cset-dropper-overlay').waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__tervix.state().gesture === null);
      const track = page.getByTestId('row-cset1_grade-saturation-track');
      await track.scrollIntoViewIfNeeded();
      const box = await track.boundingBox();
      await afterOwnFrame(page, () => drag(page, [box.x + box.width / 2, box.y + box.height / 2], [box.x - 30, box.y + box.height / 2]));
      assert.equal((await node(page, 'cset1_grade')).params.saturation, -100);
      const now = await measure(page);
      assert.ok(now.green.c < 0.25 * before.green.c, `the green patch's chroma ${now.green.c.toFixed(4)} from ${before.green.c.toFixed(4)}`);
      unmoved(before, now, ['red', 'blue', 'grey']);
      await keep(page, 'cset-green-out');
    });
  });

  test('a custom Color Tune band picked on the green patch centres on its hue and grades green alone', async () => {
    await withPatches(async (page) => {
      const before = await measure(page);
      const add = await sectionWith(page, 'color-tune', 'console-pick-new');
      await add.click();
      await page.getByTestId('console-pick-overlay').waitFor();
      await clickFrame(page, ...CENTRES.green);
      await page.getByTestId('console-pick-overlay').waitFor({ state: 'detached' });
      const band = JSON.parse((await node(page, 'colorconsole')).textParams.bands)[0];
      assert.equal(band.id, 'c1');
      assert.ok(hueTurn(band.center, before.green.h) < 10, `the band's centre ${band.center} against green's hue ${before.green.h.toFixed(1)}`);
      assert.equal(await state(page, () => window.__tervix.state().consoleBand), 'c1');
      await page.getByTestId('console-custom-c1').waitFor();
      const track = page.getByTestId('console-track-sat');
      await track.scrollIntoViewIfNeeded();
      const box = await track.boundingBox();
      await afterOwnFrame(page, () => drag(page, [box.x + box.width / 2, box.y + box.height / 2], [box.x - 30, box.y + box.height / 2]));
      const now = await measure(page);
      assert.ok(now.green.c < 0.25 * before.green.c, `the green patch's chroma ${now.green.c.toFixed(4)} from ${before.green.c.toFixed(4)}`);
      unmoved(before, now, ['red', 'blue', 'grey']);
      await keep(page, 'tune-custom-green');
    });
  });

  test('a Recolor pair picked on red and blue ignores a click on grey and stores the two colours', async () => {
    await withPatches(async (page) => {
      const before = await measure(page);
      const fold = await recolorWith(page, 'pairs-fold');
      await fold.click();
      await page.getByTestId('pairs-add').click();
      await page.getByTestId('pair-pick-overlay').waitFor();
      assert.equal(await page.getByTestId('pair-pick-hint').textContent(), 'Click the first color of the pair; a gray has no hue to pair');
      await clickFrame(page, ...CENTRES.red);
      await page.waitForFunction(() => window.__tervix.state().recolorPairPick?.first != null);
      assert.equal(await page.getByTestId('pairs-add').textContent(), 'Click the second color');
      // The grey's sample is answered and handled: the pick is still armed and still on its
      // second colour.
      const sampled = await answersTaken(page, 'sample_image');
      await clickFrame(page, ...CENTRES.grey);
      await answerTaken(page, 'sample_image', sampled);
      assert.equal(await page.getByTestId('pair-pick-overlay').count(), 1, 'a grey leaves the pick armed');
      assert.equal(await page.getByTestId('pairs-add').textContent(), 'Click the second color');
      await clickFrame(page, ...CENTRES.blue);
      await page.getByTestId('pair-pick-overlay').waitFor({ state: 'detached' });
      const pairs = JSON.parse((await node(page, 'recolor')).textParams.pairs);
      assert.equal(pairs.length, 1);
      assert.ok(hueTurn(pairs[0].a.h, before.red.h) < 10 && hueTurn(pairs[0].b.h, before.blue.h) < 10, JSON.stringify(pairs[0]));
      assert.deepEqual([pairs[0].width, pairs[0].sep, pairs[0].sat, pairs[0].lum], [30, 0, 0, 0]);
      await page.getByTestId('pair-0').waitFor();
      await keep(page, 'recolor-pair');
    });
  });
  test('the Color Bend disc in its own window edits the main window, and the panel brings it back', async () => {
    await withPatches(async (page, context) => {
      await sectionWith(page, 'color-bend', 'bend-disc');
      const popup = await popOut(context, page, 'bend');
      const disc = popup.getByTestId('bend-disc');
      await disc.waitFor();
      assert.equal(await popup.getByTestId('bend-popout').count(), 0, 'no pop-out button in the window');
      await page.getByTestId('popped-bar-bend').waitFor();
      // The disc fills the room the stage has: its width, or its height less what the face shows
      // below the disc, never under 180; a settled disc is within 6 pixels of that.
      const fit = () => {
        const stage = document.querySelector('.tool-stage');
        const css = getComputedStyle(stage);
        const pad = (a, b) => parseFloat(css[a]) + parseFloat(css[b]);
        const d = document.querySelector('.bend-disc').getBoundingClientRect();
        const below = document.querySelector('.section-face').getBoundingClientRect().bottom - d.bottom;
        const want = Math.max(180, Math.round(Math.min(stage.clientWidth - pad('paddingLeft', 'paddingRight'), stage.clientHeight - pad('paddingTop', 'paddingBottom') - below)));
        return { disc: d.width, want, fits: Math.abs(d.width - want) <= 6 };
      };
      await popup.waitForFunction(`(${fit})().fits`, null, { timeout: HANG_MS }).catch(() => {});
      const sized = await popup.evaluate(fit);
      assert.ok(sized.fits, `the disc fits the stage: ${JSON.stringify(sized)}`);
      const box = await disc.boundingBox();
      assert.ok(box.width > 208, `the disc is drawn larger: ${box.width}`);
      await popup.mouse.click(box.x + ((104 + 0.9 * 94) / 208) * box.width, box.y + box.height / 2);
      await page.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'bend')?.params?.src_sat > 0.8);
      await keep(popup, 'bend-window');
      await page.getByTestId('popped-bar-bend').getByRole('button').click();
      await page.getByTestId('bend-disc').waitFor();
      assert.equal(await state(page, () => window.__tervix.state().bendPoppedOut), false);
    });
  });
});
