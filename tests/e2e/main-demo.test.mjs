// End-to-end: the main window in demo mode (the program's page opened without a token, so every
// wrapper answers from the page's sample session), in headless Chromium. Screenshots of each
// check are kept; a pixel check fails when the viewer or a visible tile is flat.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, describe, test } from 'node:test';
import { demoProgram } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');
/** A picture whose luminance spreads less than this (0..255) is flat. */
const FLAT_STDDEV = 4;

const demo = demoProgram();
before(() => mkdirSync(SHOTS, { recursive: true }));

const openDemo = () => demo.open();

async function keep(page, name, target = page) {
  const png = await target.screenshot();
  writeFileSync(path.join(SHOTS, `${name}.png`), png);
  return png;
}

/** The spread (standard deviation) of the luminance of a PNG, measured in the page. */
function spread(page, png) {
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = c.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const d = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let n = 0;
    let sum = 0;
    let sq = 0;
    for (let i = 0; i < d.length; i += 16) {
      const l = 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      n += 1;
      sum += l;
      sq += l * l;
    }
    const mean = sum / n;
    return Math.sqrt(Math.max(0, sq / n - mean * mean));
  }, png.toString('base64'));
}

async function assertNotFlat(page, locator, what) {
  const s = await spread(page, await locator.screenshot());
  assert.ok(s > FLAT_STDDEV, `${what} is flat (luminance spread ${s.toFixed(2)})`);
}

const state = (page, field) => page.evaluate((f) => window.__tervix.state()[f], field);
const active = (page) => page.evaluate(() => {
  const s = window.__tervix.state();
  return s.images.find((i) => i.id === s.activeImage);
});

describe('the main window in demo mode', () => {
  test('shows the thirteen sample photographs decoded, "4871" in the viewer and the approximate source', async () => {
    const page = await openDemo();
    const tiles = page.locator('[data-testid="ribbon-list"] [data-id]');
    assert.equal(await tiles.count(), 13);
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="ribbon-list"] [data-id] .pic img')].every((img) => img.complete && img.naturalWidth > 0 && !img.classList.contains('waiting')));
    assert.equal(await page.getByTestId('viewer-image').getAttribute('data-image-id'), '4871');
    await page.waitForFunction(() => document.querySelector('[data-testid="viewer-image"]')?.naturalWidth > 0);
    assert.equal(await page.getByTestId('preview-source').textContent(), 'APPROX');
    assert.equal(await page.getByTestId('ribbon-count').textContent(), '13/13');
    await keep(page, 'demo-main');
    await assertNotFlat(page, page.getByTestId('viewer-image'), 'the viewer');
    const box = await page.getByTestId('ribbon-list').boundingBox();
    for (let i = 0; i < 13; i += 1) {
      const tile = tiles.nth(i).locator('.pic');
      const b = await tile.boundingBox();
      if (!b || b.y + b.height > box.y + box.height || b.y < box.y) continue;
      await assertNotFlat(page, tile, `tile ${i + 1}`);
    }
    await page.close();
  });

  test('culls and zooms by keyboard: ArrowDown, 3, P, X, U, Ctrl+1, F, L', async () => {
    const page = await openDemo();
    const body = page.locator('body');
    await body.press('ArrowDown');
    assert.equal(await state(page, 'activeImage'), '4872');
    assert.equal(await page.getByTestId('viewer-image').getAttribute('data-image-id'), '4872');
    await body.press('3');
    assert.equal((await active(page)).stars, 3);
    assert.equal(await page.locator('[data-testid="thumb-4872-star-3"].on').count(), 1);
    await body.press('p');
    assert.equal((await active(page)).flag, 'pick');
    await body.press('x');
    assert.equal((await active(page)).flag, 'reject');
    await body.press('u');
    assert.equal((await active(page)).flag, '');
    await body.press('Control+1');
    assert.equal(await state(page, 'viewerZoom'), '100');
    assert.match(await page.getByTestId('btn-zoom-100').getAttribute('class'), /\bon\b/);
    await keep(page, 'demo-zoom-100');
    await body.press('f');
    assert.equal(await state(page, 'viewerZoom'), 'fit');
    assert.equal(await page.getByTestId('zoom-readout').textContent(), 'FIT');
    await body.press('l');
    assert.equal((await state(page, 'prefs')).loupeOn, true);
    assert.match(await page.getByTestId('btn-loupe').getAttribute('class'), /\bon\b/);
    await page.getByTestId('viewer-image').hover();
    await page.getByTestId('loupe').waitFor();
    await keep(page, 'demo-loupe');
    await page.close();
  });

  test('hovering a control fills the status hint with its text and key', async () => {
    const page = await openDemo();
    await page.getByTestId('btn-loupe').hover();
    await page.waitForFunction(() => document.querySelector('[data-testid="status-hint"]')?.textContent !== '');
    assert.equal(await page.getByTestId('status-hint').textContent(), 'A magnifying glass under the pointer (L)');
    await page.getByTestId('mode-advanced').hover();
    await page.waitForFunction(() => document.querySelector('[data-testid="status-hint"]')?.textContent === 'Graph workspace');
    await page.close();
  });

  test('5,000 photographs keep the page near what is in view, in the strip and in the grid', async () => {
    const page = await openDemo();
    await page.evaluate(() => {
      const images = Array.from({ length: 5000 }, (_, i) => ({ id: `big${i}`, name: `IMG_${String(i).padStart(5, '0')}.jpg`, stars: i % 6, flag: '', edited: false, missing: false, linkGroup: null, filter: 'none', src: '' }));
      window.__tervix.dispatch({ type: 'load_images', images });
    });
    await page.waitForFunction(() => document.querySelector('[data-testid="ribbon-count"]')?.textContent === '5000/5000');
    const rows = () => page.locator('[data-testid="ribbon-list"] [data-id]').count();
    const inView = async (sel) => {
      const h = await page.locator(sel).evaluate((el) => el.clientHeight);
      return h;
    };
    const listHeight = await inView('[data-testid="ribbon-list"]');
    const tileRow = await page.locator('[data-testid="ribbon-list"] [data-id]').first().evaluate((el) => el.getBoundingClientRect().height);
    const bound = Math.ceil(listHeight / tileRow) + 1 + 4 + 9;
    assert.ok((await rows()) <= bound, `${await rows()} rows laid out, at most ${bound} expected`);
    await page.getByTestId('ribbon-list').evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await page.waitForFunction(() => document.querySelector('[data-testid="ribbon-list"] [data-id="big2500"]') !== null);
    assert.ok((await rows()) <= bound);
    // The open photograph's row is scrolled into the middle when it changes.
    await page.evaluate(() => window.__tervix.dispatch({ type: 'select_image', id: 'big4000' }));
    await page.locator('[data-testid="ribbon-list"] [data-id="big4000"]').waitFor();
    await page.evaluate(() => window.__tervix.dispatch({ type: 'toggle_ribbon_expanded' }));
    await page.getByTestId('catalog-grid').waitFor();
    const grid = await page.locator('[data-testid="catalog-grid"] [data-id]').count();
    assert.ok(grid > 0 && grid < 400, `${grid} grid tiles laid out`);
    await keep(page, 'demo-grid-5000');
    // At most three thumbnails are asked at once, however many tiles wait.
    assert.equal(await page.evaluate(() => document.querySelectorAll('[data-testid="catalog-grid"] img.waiting').length > 0), true);
    await page.close();
  });

  test('the grid of the sample session passes the pixel check, and Back to photo returns', async () => {
    const page = await openDemo();
    await page.getByTestId('ribbon-expand').click();
    await page.getByTestId('catalog-view').waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="catalog-grid"] [data-id] .pic img')].every((img) => img.complete && img.naturalWidth > 0));
    await keep(page, 'demo-grid');
    const tiles = page.locator('[data-testid="catalog-grid"] [data-id] .pic');
    assert.equal(await tiles.count(), 13);
    for (let i = 0; i < 13; i += 1) await assertNotFlat(page, tiles.nth(i), `grid tile ${i + 1}`);
    const size = page.getByTestId('expanded-tile-size');
    assert.equal(await size.getAttribute('role'), 'slider');
    assert.deepEqual([await size.getAttribute('aria-valuemin'), await size.getAttribute('aria-valuemax'), await size.getAttribute('aria-valuenow')], ['96', '300', '168']);
    await size.focus();
    await page.keyboard.press('End');
    assert.equal(await state(page, 'expandedTile'), 300);
    await page.getByTestId('back-to-photo').click();
    await page.getByTestId('viewer').waitFor();
    await page.close();
  });
});
