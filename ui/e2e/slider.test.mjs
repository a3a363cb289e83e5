// End to end: the shared slider on a graph parameter, beside the real main window in demo mode
// (no program needed: the harness page, built with Vite, runs on the page's sample session). A
// drag is one history step; keys and Shift snapping follow the slider's rules; screen readers and
// tests read the same role and values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarnessPage } from './harnessPage.mjs';

const harness = useHarnessPage('slider-page', 'http://harness.tervix.test', 'harness-exposure');
const openHarness = () => harness.open();

const exposure = (page) => page.evaluate(() => window.__tervix.state().nodes.find((n) => n.id === 'exposure').params.exposure);
const undoDepth = (page) => page.evaluate(() => window.__tervix.state().undoStack.length);

test('the shared slider is a slider to assistive technology, with its range and value', async () => {
  const { page, close } = await openHarness();
  // The harness's row (the Develop panel beside it has an Exposure slider of its own).
  const slider = page.getByTestId('slider-harness').getByRole('slider', { name: 'Exposure' });
  assert.equal(await slider.getAttribute('data-testid'), 'harness-exposure');
  const [lo, hi, now] = await Promise.all(['aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => slider.getAttribute(a)));
  assert.ok(Number(lo) < 0 && Number(hi) > 0, `range ${lo}..${hi}`);
  assert.equal(Number(now), await exposure(page));
  await close();
});

test('one drag of the slider is one undo step, and undo puts the value back', async () => {
  const { page, close } = await openHarness();
  const before = await exposure(page);
  const depth = await undoDepth(page);
  const box = await page.getByTestId('harness-exposure').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.5, y);
  await page.mouse.down();
  for (let i = 1; i <= 40; i += 1) await page.mouse.move(box.x + box.width * (0.5 + i * 0.008), y);
  await page.mouse.up();
  const after = await exposure(page);
  assert.ok(after > before + 0.5, `exposure went from ${before} to ${after}`);
  assert.equal(await undoDepth(page), depth + 1);
  assert.equal(Number(await page.getByTestId('harness-exposure').getAttribute('aria-valuenow')), after);
  await page.locator('body').press('Control+z');
  assert.equal(await exposure(page), before);
  await close();
});

test('keys step by the step, Home and End go to the ends, Shift snaps a drag to the nice step', async () => {
  const { page, close } = await openHarness();
  const slider = page.getByTestId('harness-exposure');
  const lo = Number(await slider.getAttribute('aria-valuemin'));
  const hi = Number(await slider.getAttribute('aria-valuemax'));
  await slider.focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await exposure(page), 0.01);
  await page.keyboard.press('End');
  assert.equal(await exposure(page), hi);
  await page.keyboard.press('Home');
  assert.equal(await exposure(page), lo);
  const box = await slider.boundingBox();
  await page.keyboard.down('Shift');
  await page.mouse.move(box.x + box.width * 0.63, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.up('Shift');
  // (hi - lo) / 20 rounded to 1, 2 or 5 times a power of ten.
  const raw = (hi - lo) / 20;
  const power = 10 ** Math.floor(Math.log10(raw));
  const m = raw / power;
  const nice = (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * power;
  const value = await exposure(page);
  assert.ok(Math.abs(value / nice - Math.round(value / nice)) < 1e-9, `${value} is not a multiple of ${nice}`);
  await close();
});
