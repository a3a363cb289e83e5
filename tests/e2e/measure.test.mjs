// End-to-end: measuring and correcting on the picture against the real program in browser mode.
// A 40% grey card under a warm cast (made with ImageMagick): the white-balance Eyedropper on the
// card makes it neutral and Ctrl+Z brings the cast back, Auto balances the frame, As Shot writes
// 6500 and 0, and Zone V placed on the card lands it on middle grey. A half-black, half-white
// frame: the scopes (histogram and its clipping read-out, parade, waveform, vector, line profile,
// harmony). On the 600 x 450 landscape of tests/data/ui: Levels' black handle dragged to 0.2
// crushes the shadows as one undo step; a tone-equaliser point added at -2 EV and raised lifts the
// darkest tenth, and its zone picker re-exposes a picked brightness; the inspect trace of Exposure
// +1; the Curves pick; the quarter turn and the flip (the first column the former last); Black and
// white at full strength leaves no colour, its hue picker and Separate bend the hue curve.
// Screenshots are kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { HANG_MS, TEST_HANG_MS, launchBrowser, openFolder, openMain, until, waitsFor, withHookedProgram } from './harness.mjs';
import { afterFrame, afterOwnFrame, clickFrame, framePixels, meanRgb, sectionWith, settled } from './frames.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data/ui');
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
const NEEDS = waitsFor('open_folder', 'render_preview', 'image_metadata', 'sample_image', 'curve_lookup', 'place_zone');

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-measure-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const keep = async (page, name) => writeFileSync(path.join(SHOTS, `measure-${name}.png`), await page.screenshot());
const param = (page, id, name) => page.evaluate(([i, p]) => window.__tervix.state().nodes.find((n) => n.id === i)?.params?.[p], [id, name]);
const undoLength = (page) => page.evaluate(() => window.__tervix.state().undoStack.length);

/** The grey card: a 40% grey square on a 60% grey ground, both under a warm cast (linear red
 * times 1.25, blue times 0.8). */
function greyCard(file) {
  execFileSync('convert', ['-size', '1200x800', 'xc:rgb(169,153,138)', '-fill', 'rgb(113,102,91)', '-draw', 'rectangle 400,250 800,550', '-quality', '95', file]);
}

async function openPhoto(page, make) {
  const dir = mkdtempSync(path.join(work, 'photos-'));
  make(dir);
  await openFolder(page, dir);
  await settled(page);
}

const spreadOf = (rgb) => {
  const m = (rgb[0] + rgb[1] + rgb[2]) / 3;
  return Math.max(...rgb.map((c) => Math.abs(c - m) / m));
};
const lumas = ({ data }) => {
  const out = [];
  for (let i = 0; i < data.length; i += 4) out.push(0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2]);
  return out;
};
const decode = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
const encode = (y) => (y <= 0.0031308 ? 12.92 * y : 1.055 * y ** (1 / 2.4) - 0.055);
/** The display value the zones read: the encoded Rec.709 luminance of the mean colour. */
const displayValue = (rgb) => encode(0.2126 * decode(rgb[0]) + 0.7152 * decode(rgb[1]) + 0.0722 * decode(rgb[2]));

function withPhoto(make, body) {
  return withHookedProgram(browser, async ({ program, context }) => {
    const main = await openMain(context, program);
    await main.setViewportSize({ width: 1400, height: 900 });
    await openPhoto(main, make);
    await body(main);
  });
}

const card = (dir) => greyCard(path.join(dir, 'card.jpg'));
const halves = (dir) => execFileSync('convert', ['-size', '600x800', 'xc:black', 'xc:white', '+append', '-quality', '95', path.join(dir, 'halves.jpg')]);
const land = (dir) => copyFileSync(path.join(DATA, 'land_1.jpg'), path.join(dir, 'land_1.jpg'));
const CARD_RECT = [0.4, 0.36, 0.2, 0.28];

describe('measuring and correcting on a real photograph', { skip: NEEDS, timeout: TEST_HANG_MS }, () => {
  test('the Eyedropper on a grey card makes it neutral, Ctrl+Z brings the cast back, Auto balances the frame and As Shot writes 6500 and 0', async () => {
    await withPhoto(card, async (page) => {
      const cast = spreadOf(meanRgb(await framePixels(page, CARD_RECT)));
      assert.ok(cast > 0.05, `the card shows its cast (spread ${cast})`);
      const dropper = await sectionWith(page, 'color', 'wb-eyedropper');
      await dropper.click();
      await page.getByTestId('wb-pick-overlay').waitFor();
      const steps = await undoLength(page);
      await afterFrame(page, () => clickFrame(page, 0.5, 0.5));
      assert.ok((await param(page, 'stdcolor', 'temperature')) < 6500);
      assert.equal(await undoLength(page), steps + 1);
      const card1 = meanRgb(await framePixels(page, CARD_RECT));
      assert.ok(spreadOf(card1) <= 0.01, `the card's R, G and B lie within 1% of their mean: ${card1.map((v) => v.toFixed(1))}`);
      assert.equal(await page.getByTestId('wb-pick-overlay').count(), 0, 'the picker put itself away');
      await keep(page, 'wb-eyedropper');
      await afterFrame(page, () => page.locator('body').press('Control+z'));
      assert.equal(await param(page, 'stdcolor', 'temperature'), 6500);
      assert.ok(spreadOf(meanRgb(await framePixels(page, CARD_RECT))) > 0.05, 'the cast is back');
      await afterFrame(page, () => page.getByTestId('wb-auto').click());
      const whole = meanRgb(await framePixels(page));
      assert.ok(spreadOf(whole) <= 0.02, `Auto balances the whole frame within 2%: ${whole.map((v) => v.toFixed(1))}`);
      await keep(page, 'wb-auto');
      await page.getByTestId('wb-as-shot').click();
      assert.equal(await param(page, 'stdcolor', 'temperature'), 6500);
      assert.equal(await param(page, 'stdcolor', 'tint'), 0);
    });
  });

  test('Zone V placed on the grey card lands it within 0.03 of 0.4614, with eleven bars in the fold', async () => {
    await withPhoto(card, async (page) => {
      const fold = await sectionWith(page, 'exposure', 'zones-fold');
      await fold.click();
      await page.getByTestId('zone-bars').waitFor();
      assert.equal(await page.locator('[data-testid^="zone-bar-"]').count(), 11);
      await page.getByTestId('zone-5').click();
      await page.getByTestId('zone-place-overlay').waitFor();
      // The placement is an edit made when the program's answer arrives: wait for its undo step,
      // then for its frame (a frame of an earlier edit may land first on a slow machine).
      await settled(page);
      const steps = await undoLength(page);
      await clickFrame(page, 0.5, 0.5);
      await page.waitForFunction((n) => window.__tervix.state().undoStack.length > n, steps);
      await settled(page);
      const v = displayValue(meanRgb(await framePixels(page, CARD_RECT)));
      assert.ok(Math.abs(v - 0.4614) <= 0.03, `the card's display value ${v.toFixed(4)}`);
      await keep(page, 'zone-v');
    });
  });

  test("the zones count the picture entering Exposure: four stops up whiten the frame, not the fold's bars", async () => {
    await withPhoto(card, async (page) => {
      await afterFrame(page, () => page.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 4 })));
      const white = displayValue(meanRgb(await framePixels(page)));
      assert.ok(white > 0.95, `four stops up the frame is white (display value ${white.toFixed(3)})`);
      const fold = await sectionWith(page, 'exposure', 'zones-fold');
      await fold.click();
      // The frame stands in until the picture entering the node comes back: wait for the bars of
      // that picture, the grey ground and card in the middle zones and nothing in Zone X.
      await page.waitForFunction(() => {
        const share = (z) => Number(document.querySelector(`[data-testid="zone-bar-${z}"]`)?.dataset.share || 'NaN');
        return share(10) < 0.05 && share(4) + share(5) + share(6) + share(7) + share(8) > 0.9;
      }, undefined, { timeout: HANG_MS });
      await keep(page, 'zones-input');
    });
  });

  test('a half-black, half-white frame: two histogram spikes, ▼50.0% ▲50.0%, the parade, waveform and vector draw, a line profile across it rises from black to white, and the harmony ring takes a press and keys', async () => {
    await withPhoto(halves, async (page) => {
      const canvas = page.getByTestId('scope-canvas');
      await canvas.scrollIntoViewIfNeeded();
      await page.waitForFunction(() => document.querySelector('[data-testid="scope-canvas"]')?.dataset.drawn?.startsWith('histogram|blob:'));
      assert.ok(Number(await canvas.getAttribute('data-bin0')) >= 0.45);
      assert.ok(Number(await canvas.getAttribute('data-bin255')) >= 0.45);
      assert.equal(await page.getByTestId('scope-clip-black').textContent(), '▼50.0%');
      assert.equal(await page.getByTestId('scope-clip-white').textContent(), '▲50.0%');
      await keep(page, 'scope-histogram');
      // The ink face: Alt-click on the first chip flips it; the inks read from 0% at the left, so
      // the white half is the left spike, and the read-out names the ink.
      const rgbChip = page.getByTestId('scope-channel-rgb');
      await rgbChip.click({ modifiers: ['Alt'] });
      await page.waitForFunction(() => document.querySelector('[data-testid="scope-channel-rgb"]')?.dataset.ink === 'true');
      assert.equal(await rgbChip.textContent(), 'CMY');
      const hb = await canvas.boundingBox();
      await page.mouse.move(hb.x + 0.3, hb.y + hb.height / 2);
      assert.equal(await page.getByTestId('scope-hover').textContent(), 'ink 0% · C 50.00% · M 50.00% · Y 50.00%');
      assert.equal(await page.evaluate(() => localStorage.getItem('tervix.ui.spectrumHistInk')), 'true');
      await keep(page, 'scope-histogram-ink');
      await rgbChip.click({ modifiers: ['Alt'] });
      assert.equal(await rgbChip.textContent(), 'RGB');
      // Selection only: a rectangle over the white half, and the histogram reads white alone.
      assert.equal(await page.getByTestId('spectrum-selection').isDisabled(), true);
      await page.locator('body').press('m');
      await page.waitForFunction(() => window.__tervix.state().nodes.some((n) => n.id === 'sel_doc'));
      await page.evaluate(() => window.__tervix.dispatch({ type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'replace', x0: 0.6, y0: 0.1, x1: 0.95, y1: 0.9, shape: 'rect' } }));
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_tool', tool: 'none' }));
      await page.getByTestId('spectrum-selection').click();
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="scope-canvas"]')?.dataset.bin255) > 0.99);
      assert.equal(Number(await canvas.getAttribute('data-bin0')), 0);
      assert.equal(await page.getByTestId('scope-hover').textContent(), 'Reading the selected region only');
      // The engine's rendered mask of the selection takes over from the page's field once it lands.
      await page.waitForFunction(() => document.querySelector('[data-testid="scope-canvas"]')?.dataset.selection === 'mask');
      assert.ok(Number(await canvas.getAttribute('data-bin255')) > 0.99);
      await keep(page, 'scope-selection');
      await page.getByTestId('spectrum-selection').click();
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="scope-canvas"]')?.dataset.bin0) >= 0.45);
      await page.evaluate(() => window.__tervix.dispatch({ type: 'clear_regions', id: 'sel_doc' }));
      for (const kind of ['parade', 'waveform', 'vector', 'chroma']) {
        await page.getByTestId(`scope-kind-${kind}`).click();
        await page.waitForFunction((k) => document.querySelector('[data-testid="scope-canvas"]')?.dataset.drawn?.startsWith(`${k}|`), kind);
        const inked = await page.evaluate(() => {
          const c = document.querySelector('[data-testid="scope-canvas"]');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 0x13) + Math.abs(d[i + 1] - 0x12) + Math.abs(d[i + 2] - 0x11) > 30) n += 1;
          return n;
        });
        assert.ok(inked > 20, `the ${kind} drew ${inked} pixels`);
        await keep(page, `scope-${kind}`);
      }
      // A straight path dragged across the frame: the line profile reads it from black to white.
      await page.getByTestId('scope-kind-profile').click();
      await page.getByTestId('profile-draw').click();
      await page.getByTestId('profile-draw-overlay').waitFor();
      const box = await page.getByTestId('viewer-image').boundingBox();
      await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.5);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
      await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.5, { steps: 4 });
      await page.mouse.up();
      await page.waitForFunction(() => window.__tervix.state().profileLine?.points.length === 2);
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="scope-canvas"]')?.dataset.samples) >= 400);
      const c = await canvas.boundingBox();
      await page.mouse.move(c.x + c.width * 0.05, c.y + c.height / 2);
      assert.match(await page.getByTestId('scope-hover').textContent(), /^5% along · L 0 · R 0 G 0 B 0$/);
      await page.mouse.move(c.x + c.width * 0.95, c.y + c.height / 2);
      assert.match(await page.getByTestId('scope-hover').textContent(), /^95% along · L 100 · R 100 G 100 B 100$/);
      await keep(page, 'scope-profile');
      // Editing the path: its end dragged down, a point inserted by the segment and Alt-clicked
      // away again; the band's outline at a radius typed in the field.
      await page.getByTestId('profile-edit').click();
      await page.getByTestId('profile-edit-overlay').waitFor();
      await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.5);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.7, { steps: 4 });
      await page.mouse.up();
      await page.waitForFunction(() => Math.abs(window.__tervix.state().profileLine.points[1].y - 0.7) < 0.01);
      await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.6);
      await page.waitForFunction(() => window.__tervix.state().profileLine.points.length === 3);
      const inserted = await page.evaluate(() => window.__tervix.state().profileLine.points[1]);
      assert.ok(Math.abs(inserted.x - 0.5) < 0.01 && Math.abs(inserted.y - 0.6) < 0.01, `the inserted point ${JSON.stringify(inserted)}`);
      await page.keyboard.down('Alt');
      await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.6);
      await page.waitForFunction(() => window.__tervix.state().profileLine.points.length === 2);
      await page.mouse.click(box.x + box.width * 0.1, box.y + box.height * 0.5);
      await page.keyboard.up('Alt');
      assert.equal(await page.evaluate(() => window.__tervix.state().profileLine.points.length), 2);
      await page.locator('body').press('Escape');
      await page.getByTestId('profile-edit-overlay').waitFor({ state: 'detached' });
      await page.getByTestId('profile-radius').fill('40');
      await page.getByTestId('profile-radius').press('Shift+ArrowUp');
      assert.equal(await page.evaluate(() => window.__tervix.state().profileRadius), 50);
      await page.getByTestId('profile-band-toggle').click();
      await page.getByTestId('profile-band').waitFor();
      await keep(page, 'scope-profile-band');
      // The harmony ring: a family, a press on the ring's right sets the anchor to 0, a key turns it.
      await page.getByTestId('scope-kind-harmony').click();
      await page.getByTestId('harmony-triad').click();
      const ring = await canvas.boundingBox();
      await page.mouse.click(ring.x + ring.width / 2 + ring.height * 0.4, ring.y + ring.height / 2);
      await page.waitForFunction(() => window.__tervix.state().harmony.mode === 'triad' && window.__tervix.state().harmony.anchor === 0);
      await page.mouse.click(ring.x + ring.width / 2, ring.y + ring.height / 2);
      assert.equal(await page.evaluate(() => window.__tervix.state().harmony.anchor), 0, 'a press at the centre is ignored');
      await canvas.press('Shift+ArrowRight');
      await page.waitForFunction(() => window.__tervix.state().harmony.anchor === 10);
      assert.equal(await page.getByTestId('harmony-anchor').textContent(), 'ANCHOR 10°');
      await keep(page, 'scope-harmony');
    });
  });

  test("Levels' black handle dragged to 0.2 crushes the shadows as one undo step that Ctrl+Z takes back", async () => {
    await withPhoto(land, async (page) => {
      const svg = await sectionWith(page, 'levels', 'levels-svg');
      const share = async () => {
        const l = lumas(await framePixels(page));
        return l.filter((v) => v < 10).length / l.length;
      };
      const before = await share();
      const steps = await undoLength(page);
      const box = await svg.boundingBox();
      const y = box.y + box.height - 4;
      await afterFrame(page, async () => {
        await page.mouse.move(box.x + 1, y);
        await page.mouse.down();
        for (let i = 1; i <= 10; i += 1) await page.mouse.move(box.x + 1 + (box.width * 0.2 - 1) * (i / 10), y);
        await page.mouse.up();
      });
      assert.ok(Math.abs((await param(page, 'levels', 'black')) - 0.2) <= 0.01);
      assert.equal(await undoLength(page), steps + 1);
      const crushed = await share();
      assert.ok(crushed - before >= 0.05, `below 10/255: ${before.toFixed(3)} -> ${crushed.toFixed(3)}`);
      await keep(page, 'levels-black');
      await afterFrame(page, () => page.locator('body').press('Control+z'));
      assert.equal(await param(page, 'levels', 'black'), 0);
    });
  });

  test("a drag's live frames are no larger than the frame as the viewer shows it, and the release brings the sharper frame back", async () => {
    await withPhoto(card, async (page) => {
      const track = await sectionWith(page, 'exposure', 'row-exposure-exposure-track');
      // Only frames that came during the gesture count: the settled one stays up until the first lands.
      // The viewer draws a gesture's frames into its live canvas over the picture, sized to each frame.
      await page.evaluate(() => {
        window.__live = [];
        const img = () => document.querySelector('[data-testid="viewer-image"]');
        const still = img().src;
        const shownPx = (el) => Math.max(el.getBoundingClientRect().width, el.getBoundingClientRect().height) * devicePixelRatio;
        window.__liveWatch = setInterval(() => {
          if (window.__tervix.state().gesture === null) return;
          const el = img();
          const canvas = document.querySelector('[data-testid="viewer-live"]');
          if (canvas?.style.visibility === 'visible') window.__live.push({ w: canvas.width, h: canvas.height, shown: shownPx(canvas) });
          else if (el?.dataset.engine === 'true' && el.src !== still && el.complete && el.naturalWidth > 0) window.__live.push({ w: el.naturalWidth, h: el.naturalHeight, shown: shownPx(el) });
        }, 20);
      });
      const settledWidth = await page.evaluate(() => document.querySelector('[data-testid="viewer-image"]').naturalWidth);
      const box = await track.boundingBox();
      const y = box.y + box.height / 2;
      await afterFrame(page, async () => {
        await page.mouse.move(box.x + box.width * 0.4, y);
        await page.mouse.down();
        for (let i = 1; i <= 30; i += 1) {
          await page.mouse.move(box.x + box.width * (0.4 + 0.2 * (i / 30)), y);
          await page.waitForTimeout(40);
        }
        await page.waitForFunction(() => window.__live.length > 0 && window.__tervix.state().gesture !== null);
        await page.mouse.up();
      });
      const live = await page.evaluate(() => {
        clearInterval(window.__liveWatch);
        return window.__live;
      });
      const shown = Math.max(...live.map((f) => f.shown));
      const edge = Math.max(512, Math.ceil(shown / 64) * 64);
      const longest = Math.max(...live.map((f) => Math.max(f.w, f.h)));
      assert.ok(shown < 1024 && longest <= edge, `live frames up to ${longest} px for a frame shown ${shown.toFixed(0)} px long`);
      assert.ok(longest >= Math.min(512, shown) - 1, `live frames of ${longest} px are sharp enough for ${shown.toFixed(0)} px`);
      const after = await page.evaluate(() => document.querySelector('[data-testid="viewer-image"]').naturalWidth);
      assert.ok(after > longest && after === settledWidth, `after the release the frame is ${after} px wide again (was ${settledWidth}, live ${longest})`);
    });
  });

  test('a tone-equaliser point added at -2 EV and raised 1 EV lifts the darkest tenth, and the zone picker re-exposes a picked brightness', async () => {
    await withPhoto(land, async (page) => {
      const svg = await sectionWith(page, 'tone-equalizer', 'toneeq-svg');
      const darkest = async () => {
        const l = lumas(await framePixels(page)).sort((a, b) => a - b);
        const tenth = l.slice(0, Math.ceil(l.length / 10));
        return tenth.reduce((a, b) => a + b, 0) / tenth.length;
      };
      const before = await darkest();
      // From an empty layout, one point carries the whole curve.
      await page.getByTestId('toneeq-layout').click();
      await page.getByTestId('toneeq-layout-option-empty').click();
      await page.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'toneeq').textParams.points === '[]');
      await page.getByTestId('toneeq-layout-list').waitFor({ state: 'detached' });
      await svg.scrollIntoViewIfNeeded();
      const box = await svg.boundingBox();
      // The plot: 34 px left, 8 right, 6 top and 15 bottom of 272 x 170; -6..3 EV across, -2..2 up.
      const sx = (ev) => box.x + ((34 + ((ev + 6) / 9) * 230) * box.width) / 272;
      const sy = (y) => box.y + ((6 + ((2 - y) / 4) * 149) * box.height) / 170;
      await page.mouse.dblclick(sx(-2), sy(0));

      await page.waitForFunction(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'toneeq').textParams.points).some((p) => Math.abs(p.x + 2) < 0.05));
      await afterOwnFrame(page, async () => {
        await page.mouse.move(sx(-2), sy(0));
        await page.mouse.down();
        for (let i = 1; i <= 8; i += 1) await page.mouse.move(sx(-2), sy(i / 8));
        await page.mouse.up();
      });
      const point = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'toneeq').textParams.points).find((p) => Math.abs(p.x + 2) < 0.05));
      assert.ok(Math.abs(point.y - 1) <= 0.05, `the point's lift ${point.y}`);
      const after = await darkest();
      assert.ok(after > before + 1, `the darkest tenth's mean ${before.toFixed(1)} -> ${after.toFixed(1)}`);
      await keep(page, 'toneeq-point');
      // The zone picker on the photograph: a press on the pool inserts a point at the brightness
      // there, and 80 pixels up raise it one stop more, in one undo step.
      await page.getByTestId('toneeq-pick').click();
      await page.getByTestId('tone-eq-pick-overlay').waitFor();
      const steps = await undoLength(page);
      const frame = await page.getByTestId('viewer-image').boundingBox();
      const [px, py] = [frame.x + frame.width * 0.7, frame.y + frame.height * 0.95];
      await page.mouse.move(px, py);
      await page.mouse.down();
      await page.waitForFunction(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'toneeq').textParams.points).length === 2);
      for (let i = 1; i <= 8; i += 1) await page.mouse.move(px, py - i * 10);
      await page.mouse.up();
      const picked = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'toneeq').textParams.points));
      const inserted = picked.find((p) => Math.abs(p.x + 2) >= 0.05);
      assert.ok(inserted && inserted.x > -6 && inserted.x < 3, `a point at the pool's brightness: ${JSON.stringify(picked)}`);
      assert.ok(Math.abs(inserted.y - 2) < 0.05, `raised from the curve's +1 by one stop: ${inserted.y}`);
      assert.equal(await undoLength(page), steps + 1);
    });
  });

  test('Inspect on the landscape with Exposure +1: one row per node with VALUE, the Exposure row\'s CHANGE positive', async () => {
    await withPhoto(land, async (page) => {
      await afterFrame(page, () => page.evaluate(() => window.__tervix.dispatch({ type: 'set_param', id: 'exposure', param: 'exposure', value: 1 })));
      await page.getByTestId('btn-inspect').click();
      await page.getByTestId('inspect-overlay').waitFor();
      await clickFrame(page, 0.5, 0.5);
      await page.getByTestId('inspect-table').waitFor();
      const rows = await page.locator('[data-testid^="inspect-row-"]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice('inspect-row-'.length)));
      const graphIds = await page.evaluate(() => window.__tervix.state().nodes.filter((n) => n.type !== 'tervix.output').map((n) => n.id));
      assert.ok(rows.includes('exposure'), `rows: ${rows.join(', ')}`);
      for (const id of rows) assert.ok(graphIds.includes(id) || id === 'src', `a row for ${id}, a node of the edit`);
      assert.equal(new Set(rows).size, rows.length, 'one row per node');
      for (const id of rows) {
        const moves = (await page.getByTestId(`inspect-row-${id}`).textContent()).includes('moves pixels');
        if (!moves) assert.match(await page.getByTestId(`inspect-value-${id}`).textContent(), /^\d+\.\d$/);
      }
      const change = await page.getByTestId('inspect-change-exposure').textContent();
      assert.ok(change.startsWith('+') && Number(change.slice(1)) > 0, `the Exposure row's CHANGE ${change}`);
      await keep(page, 'inspect');
    });
  });

  test('the Curves pick on the waterfall adds a point at its value, and a drag down lowers it in one undo step', async () => {
    await withPhoto(land, async (page) => {
      const chip = await sectionWith(page, 'curves', 'curve-pick');
      await chip.click();
      await page.getByTestId('curve-pick-overlay').waitFor();
      const steps = await undoLength(page);
      const box = await page.getByTestId('viewer-image').boundingBox();
      const [x, y] = [box.x + box.width * 0.43, box.y + box.height * 0.6];
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'curves')?.curves?.rgb ?? []).length === 3);
      const added = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'curves').curves.rgb[1]);
      assert.ok(added[0] > 0.5, `the waterfall is bright: x ${added[0]}`);
      assert.ok(Math.abs(added[1] - added[0]) < 0.01, 'the point is inserted on the identity curve');
      for (let i = 1; i <= 5; i += 1) await page.mouse.move(x, y + i * 10);
      await page.mouse.up();
      const moved = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'curves').curves.rgb[1]);
      assert.ok(moved[1] < added[1] - 0.02, `the drag lowered it: ${added[1]} -> ${moved[1]}`);
      assert.equal(moved[0], added[0]);
      assert.equal(await undoLength(page), steps + 1);
    });
  });

  test('Rotate 90° Right makes the frame 450 x 600, Flip Horizontal mirrors it, and both stand disabled with the reason while Crop & Rotate is bypassed', async () => {
    await withPhoto(land, async (page) => {
      const turn = await sectionWith(page, 'geometry', 'turn-right');
      await afterFrame(page, () => turn.click());
      const turned = await page.evaluate(() => {
        const img = document.querySelector('[data-testid="viewer-image"]');
        return [img.naturalWidth, img.naturalHeight];
      });
      assert.deepEqual(turned, [450, 600]);
      const last = await framePixels(page, [1 - 1 / 450, 0, 1 / 450, 1]);
      await afterFrame(page, () => page.getByTestId('flip-h').click());
      const first = await framePixels(page, [0, 0, 1 / 450, 1]);
      assert.equal(first.data.length, last.data.length);
      // The frames come JPEG-compressed with their colour at half resolution, and a mirror pairs
      // an edge column's colour with another neighbour, so the columns are compared on their
      // brightness in runs of 8 rows.
      const y = (d, i) => 0.299 * d[i * 4] + 0.587 * d[i * 4 + 1] + 0.114 * d[i * 4 + 2];
      let worst = 0;
      for (let r = 0; r + 8 <= first.data.length / 4; r += 8) {
        let a = 0;
        let b = 0;
        for (let i = r; i < r + 8; i += 1) {
          a += y(first.data, i);
          b += y(last.data, i);
        }
        worst = Math.max(worst, Math.abs(a - b) / 8);
      }
      assert.ok(worst <= 2, `the first column equals the former last within 2/255 (worst run ${worst.toFixed(2)})`);
      assert.equal(await page.getByTestId('flip-h').getAttribute('aria-pressed'), 'true');
      await keep(page, 'turn-flip');
      // With Crop & Rotate bypassed the photograph cannot flip or turn: the buttons say why.
      await page.evaluate(() => {
        const crop = window.__tervix.state().nodes.find((n) => n.type === 'tervix.crop_rotate');
        window.__tervix.dispatch({ type: 'set_enabled', id: crop.id, enabled: false });
      });
      await until(() => page.getByTestId('flip-h').isDisabled(), 'Flip Horizontal disabled while Crop & Rotate is bypassed');
      assert.equal(await page.getByTestId('turn-right').isDisabled(), true);
      assert.match(await page.getByTestId('turn-right').getAttribute('data-hint'), /^Rotate 90° Right: the Crop & Rotate node is bypassed in the graph/);
    });
  });

  test('Black and white at Strength 100 leaves no pixel with a channel spread above 2/255, the hue picker lifts a picked hue, and Separate pushes two hues apart', async () => {
    await withPhoto(land, async (page) => {
      const bw = await sectionWith(page, 'color', 'bw-treatment-bw');
      await afterFrame(page, () => bw.click());
      await page.getByTestId('bw-mix').waitFor();
      assert.equal(await param(page, 'bw', 'amount'), 100);
      const { data } = await framePixels(page);
      let worst = 0;
      for (let i = 0; i < data.length; i += 4) worst = Math.max(worst, Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]));
      assert.ok(worst <= 2, `the widest channel spread is ${worst}/255`);
      assert.equal(await page.getByTestId('bw-total').textContent(), '100% Weights total 100%: brightness matches the original');
      await keep(page, 'bw');
      // The hue picker: a press on the red flower and a drag of 60 pixels up lifts its hue one unit.
      await page.getByTestId('bw-hue-pick').click();
      await page.getByTestId('bw-pick-overlay').waitFor();
      const steps = await undoLength(page);
      const box = await page.getByTestId('viewer-image').boundingBox();
      const [x, y] = [box.x + box.width * 0.358, box.y + box.height * 0.7];
      const flowerRect = [0.338, 0.68, 0.04, 0.04];
      const flowerBefore = meanRgb(await framePixels(page, flowerRect))[0];
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.waitForFunction(() => (window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams?.hue_curve ?? '') !== '');
      for (let i = 1; i <= 6; i += 1) await page.mouse.move(x, y - i * 10);
      await afterFrame(page, () => page.mouse.up());
      const curve = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.hue_curve));
      // An empty hue curve is edited from six flat points, so the lifted one renders.
      const lifted = curve.filter((p) => p.y !== 0);
      assert.equal(curve.length, 7);
      assert.equal(lifted.length, 1);
      assert.ok(Math.abs(lifted[0].y - 1) < 0.05, `the picked hue's lift ${lifted[0].y} at ${lifted[0].x}°`);
      assert.equal(await undoLength(page), steps + 1);
      const flowerAfter = meanRgb(await framePixels(page, flowerRect))[0];
      assert.ok(flowerAfter > flowerBefore + 5, `the lifted flower's grey ${flowerBefore.toFixed(1)} -> ${flowerAfter.toFixed(1)}`);
      // Separate: the red flower, then the foliage; the curve pushes their hues half a stop apart.
      await page.getByTestId('bw-separate').click();
      await page.getByTestId('bw-separate-overlay').waitFor();
      await page.mouse.click(box.x + box.width * 0.358, box.y + box.height * 0.7);
      await page.waitForFunction(() => window.__tervix.state().bwSeparate?.source !== null);
      await page.mouse.click(box.x + box.width * 0.08, box.y + box.height * 0.4);
      await page.waitForFunction(() => window.__tervix.state().bwSeparate === null);
      const separated = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.hue_curve));
      const ys = separated.map((p) => p.y);
      assert.ok(Math.max(...ys) - Math.min(...ys) >= 0.9, `the two hues lie a stop apart: ${JSON.stringify(separated)}`);
    });
  });

  test('Black-and-white curves on the face: a point drawn on the hue curve changes the grey, the collision view takes its Tolerance, a far filter shows the depth curve and an infrared filter the infrared guess as a curve', async () => {
    await withPhoto(land, async (page) => {
      const bw = await sectionWith(page, 'color', 'bw-treatment-bw');
      await afterFrame(page, () => bw.click());
      const plot = page.getByTestId('bw-hue-curve-plot');
      await plot.scrollIntoViewIfNeeded();
      const lumaOf = async () => lumas(await framePixels(page)).reduce((a, b) => a + b, 0);
      const before = await lumaOf();
      const steps = await undoLength(page);
      // The plot: 34 px left, 8 right, 6 top, 15 bottom of 272 x 140; hue 0..360 across, -2..2 EV up.
      const box = await plot.boundingBox();
      const sx = (h) => box.x + ((34 + (h / 360) * 230) * box.width) / 272;
      const sy = (ev) => box.y + ((6 + ((2 - ev) / 4) * 119) * box.height) / 140;
      // A double-click adds a point on the flat curve at 140 degrees; a drag lifts it.
      await page.mouse.dblclick(sx(140), sy(0));
      await page.waitForFunction(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.hue_curve || '[]').length === 7);
      await afterOwnFrame(page, async () => {
        await page.mouse.move(sx(140), sy(0));
        await page.mouse.down();
        for (let i = 1; i <= 6; i += 1) await page.mouse.move(sx(140), sy((1.5 * i) / 6));
        await page.mouse.up();
      });
      const curve = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.hue_curve));
      const drawnHue = curve.filter((p) => p.y !== 0);
      assert.equal(curve.length, 7);
      assert.ok(drawnHue.length === 1 && Math.abs(drawnHue[0].x - 140) <= 3 && Math.abs(drawnHue[0].y - 1.5) <= 0.05, `the drawn point ${JSON.stringify(curve)}`);
      assert.equal(await undoLength(page), steps + 2, 'the double-click and the drag are a step each');
      const lifted = await lumaOf();
      assert.ok(lifted > before * 1.01, `the greens come out lighter: ${before} -> ${lifted}`);
      await keep(page, 'bw-hue-curve');

      // The collision view: the Tolerance track shows while it is on, and its value goes to the render.
      await afterFrame(page, () => page.getByTestId('bw-collisions').click());
      const track = page.getByTestId('bw-tolerance-track');
      await track.waitFor();
      assert.equal(await page.getByTestId('bw-tolerance-value').textContent(), '3%');
      await afterFrame(page, () => track.fill('9'));
      assert.equal(await page.evaluate(() => window.__tervix.state().collisionTolerance), 9);
      assert.equal(await page.getByTestId('bw-tolerance-value').textContent(), '9%');
      await keep(page, 'bw-collisions');
      await afterFrame(page, () => page.getByTestId('bw-collisions').click());
      assert.equal(await page.getByTestId('bw-tolerance').count(), 0);

      // A far filter unlike the near one: the depth curve, from near to far, the straight ramp.
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_text_param', id: 'bw', param: 'far_filter', value: 'w25' }));
      const depth = page.getByTestId('bw-depth-curve');
      await depth.waitFor();
      assert.equal(await page.getByTestId('bw-depth-curve-point-1').count(), 1);
      await depth.scrollIntoViewIfNeeded();
      await keep(page, 'bw-depth-curve');
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_text_param', id: 'bw', param: 'far_filter', value: '' }));

      // An infrared filter: the fold opens on the dials' eight points; a point drawn on it makes the
      // curve stand in for the dials, and the picture changes.
      await afterFrame(page, () => page.evaluate(() => window.__tervix.dispatch({ type: 'set_text_param', id: 'bw', param: 'filter', value: 'r72' })));
      await page.getByTestId('bw-infrared-fold').click();
      const ir = page.getByTestId('bw-ir-curve-plot');
      await ir.waitFor();
      assert.equal(await page.locator('[data-testid^="bw-ir-curve-point-"]').count(), 8);
      await ir.scrollIntoViewIfNeeded();
      const irBox = await ir.boundingBox();
      const irBefore = await lumaOf();
      // A point added at 210 degrees, between the water and the sky, dragged down to -3.5 EV on the
      // -4..4 axis.
      const ix = (h) => irBox.x + ((34 + (h / 360) * 230) * irBox.width) / 272;
      const iy = (ev) => irBox.y + ((6 + ((4 - ev) / 8) * 119) * irBox.height) / 140;
      await page.mouse.dblclick(ix(210), iy(3.5));
      await page.waitForFunction(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.ir_curve || '[]').length === 9);
      const addedIr = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.ir_curve).find((p) => Math.abs(p.x - 210) < 3));
      await afterOwnFrame(page, async () => {
        await page.mouse.move(ix(addedIr.x), iy(addedIr.y));
        await page.mouse.down();
        for (let i = 1; i <= 6; i += 1) await page.mouse.move(ix(addedIr.x), iy(addedIr.y + ((-3.5 - addedIr.y) * i) / 6));
        await page.mouse.up();
      });
      const drawn = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.ir_curve));
      assert.equal(drawn.length, 9);
      assert.equal(await page.getByTestId('bw-infrared-dials').getAttribute('class'), 'dimmed');
      assert.notEqual(await lumaOf(), irBefore);
      await keep(page, 'bw-ir-curve');
      await afterFrame(page, () => page.getByTestId('bw-infrared-reset').click());
      assert.equal(await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'bw').textParams.ir_curve), '');
    });
  });

  test("a tone-equaliser point's right handle dragged up steepens the curve after it, with the left one mirrored, in one undo step", async () => {
    await withPhoto(land, async (page) => {
      const svg = await sectionWith(page, 'tone-equalizer', 'toneeq-svg');
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_text_param', id: 'toneeq', param: 'points', value: JSON.stringify([{ x: -5, y: 0 }, { x: -2, y: 0 }, { x: 1, y: 0 }]) }));
      await svg.scrollIntoViewIfNeeded();
      const box = await svg.boundingBox();
      const sx = (ev) => box.x + ((34 + ((ev + 6) / 9) * 230) * box.width) / 272;
      const sy = (y) => box.y + ((6 + ((2 - y) / 4) * 149) * box.height) / 170;
      // Select the middle point; its automatic right handle ends a stop to the right.
      await page.mouse.click(sx(-2), sy(0));
      await page.getByTestId('toneeq-handle-r').waitFor();
      const steps = await undoLength(page);
      await afterFrame(page, async () => {
        await page.mouse.move(sx(-1), sy(0));
        await page.mouse.down();
        for (let i = 1; i <= 6; i += 1) await page.mouse.move(sx(-1), sy((0.8 * i) / 6));
        await page.mouse.up();
      });
      const points = await page.evaluate(() => JSON.parse(window.__tervix.state().nodes.find((n) => n.id === 'toneeq').textParams.points));
      const mid = points[1];
      assert.ok(mid.r && Math.abs(mid.r[1] - 0.8) < 0.05, `the right handle ${JSON.stringify(mid)}`);
      assert.deepEqual(mid.l, [-mid.r[0], -mid.r[1]]);
      assert.equal(await undoLength(page), steps + 1);
      await keep(page, 'toneeq-handle');
    });
  });

  test('the Eyedropper tool on a range mask: a click on the grey card sets the luma window around the card, Widen reaches out to the ground', async () => {
    await withPhoto(card, async (page) => {
      await page.evaluate(() => window.__tervix.dispatch({ type: 'add_layer', maskType: 'range' }));
      await page.evaluate(() => window.__tervix.dispatch({ type: 'set_mode', mode: 'advanced' }));
      await page.evaluate(() => window.__tervix.dispatch({ type: 'select_nodes', ids: ['layer_1_mask'] }));
      await page.getByTestId('face-block-range-picker').waitFor();
      await page.getByTestId('range-pick').click();
      await page.getByTestId('pick-overlay').waitFor();
      // The card's display luma, read from the frame as the mask reads its input.
      const cardLuma = displayValue(meanRgb(await framePixels(page, [0.45, 0.42, 0.1, 0.16])));
      await clickFrame(page, 0.5, 0.5);
      await page.waitForFunction(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').params.luma_high < 1);
      const set = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').params);
      assert.ok(Math.abs((set.luma_low + set.luma_high) / 2 - cardLuma) < 0.03, `the window ${set.luma_low}..${set.luma_high} around the card's ${cardLuma.toFixed(3)}`);
      assert.ok(Math.abs(set.luma_high - set.luma_low - 0.2) < 0.001);
      await keep(page, 'range-pick-set');
      // Widen on the lighter ground: the high end moves past it, the low end stays.
      await page.getByTestId('range-pick-mode-widen').click();
      await clickFrame(page, 0.1, 0.1);
      await page.waitForFunction((high) => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').params.luma_high > high, set.luma_high);
      const widened = await page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'layer_1_mask').params);
      assert.equal(widened.luma_low, set.luma_low);
      const groundLuma = displayValue(meanRgb(await framePixels(page, [0.05, 0.05, 0.1, 0.1])));
      assert.ok(widened.luma_high > groundLuma, `the high end ${widened.luma_high} past the ground's ${groundLuma.toFixed(3)}`);
    });
  });
});
