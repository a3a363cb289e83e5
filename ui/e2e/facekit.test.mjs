// End to end: the shared face controls on a harness page (built with Vite from the real modules,
// no program needed). The hex field applies six digits and nothing less; the hue bar turns by
// keys; a tool dialog keeps Enter for its text field, takes it as DONE elsewhere and cancels on
// Escape; the percent row holds typed values to its hard limits; the fly-out opens and closes by
// keys; the point field commits on Enter and reverts on Escape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarnessPage } from './harnessPage.mjs';

const kit = useHarnessPage('facekit-page', 'http://facekit.tervix.test', 'kit-picker', { width: 900, height: 700 });
const openKit = () => kit.open();

const value = (page, id) => page.getByTestId(id).getAttribute('data-value');
const events = (page) => page.evaluate(() => window.__kit.events.slice());

test('the hex field applies six hexadecimal digits, a missing "#" added, and nothing less', async () => {
  const { page, close } = await openKit();
  const hex = page.getByTestId('kit-picker-hex');
  await hex.fill('1a2b3');
  assert.equal(await value(page, 'kit-color'), '#336699');
  await hex.fill('1a2b3c');
  assert.equal(await value(page, 'kit-color'), '#1a2b3c');
  await hex.press('Tab');
  assert.equal(await hex.inputValue(), '#1a2b3c');
  // A swatch sets its colour; the hue bar turns by 5 degrees a key, keeping the colour's strength.
  await page.getByTestId('kit-picker-swatch-4e7ea8').click();
  assert.equal(await value(page, 'kit-color'), '#4e7ea8');
  // The hue bar follows the new colour (#4e7ea8 sits at hue 208) before it is stepped.
  const hue = page.getByTestId('kit-picker-hue');
  await page.waitForFunction(() => document.querySelector('[data-testid="kit-picker-hue"]')?.getAttribute('aria-valuenow') === '208');
  const h0 = Number(await hue.getAttribute('aria-valuenow'));
  await hue.focus();
  await hue.press('ArrowRight');
  assert.equal(Number(await hue.getAttribute('aria-valuenow')), h0 + 5);
  assert.notEqual(await value(page, 'kit-color'), '#4e7ea8');
  await close();
});

test('a tool dialog keeps Enter for its text field, takes Enter elsewhere as DONE, and cancels on Escape', async () => {
  const { page, close } = await openKit();
  await page.getByTestId('kit-open-dialog').click();
  const text = page.getByTestId('kit-dialog-text');
  await text.focus();
  await text.press('Enter');
  assert.ok(await page.getByTestId('kit-dialog').isVisible(), 'Enter in the text field closed the dialog');
  assert.deepEqual(await events(page), []);
  // The percent row shows times 100 and holds a typed value to the hard limits (0 to 2).
  const percent = page.getByTestId('kit-percent-value');
  await percent.fill('250');
  await percent.press('Enter');
  assert.equal(await value(page, 'kit-amount'), '2');
  assert.equal(await percent.getAttribute('data-beyond'), 'true');
  await page.getByTestId('kit-dialog').locator('.tool-dialog-title').click();
  await page.keyboard.press('Enter');
  assert.deepEqual(await events(page), ['done']);
  await page.getByTestId('kit-open-dialog').click();
  await page.getByTestId('kit-dialog-text').waitFor();
  await page.keyboard.press('Escape');
  assert.deepEqual(await events(page), ['done', 'cancel']);
  await close();
});

test('the fly-out opens on Arrow Right and closes on Escape; the point field commits on Enter and reverts on Escape', async () => {
  const { page, close } = await openKit();
  const flyout = page.getByTestId('kit-flyout');
  await flyout.focus();
  await flyout.press('ArrowRight');
  await page.getByTestId('kit-flyout-list').waitFor();
  await flyout.press('Escape');
  await page.getByTestId('kit-flyout-list').waitFor({ state: 'detached' });
  // Hovering opens the list; the click that follows keeps it open, and a second click shuts it.
  await flyout.hover();
  await page.getByTestId('kit-flyout-list').waitFor();
  await flyout.click();
  assert.ok(await page.getByTestId('kit-flyout-list').isVisible(), 'the click after hovering shut the list');
  await flyout.click();
  await page.getByTestId('kit-flyout-list').waitFor({ state: 'detached' });
  await flyout.click();
  await page.getByTestId('kit-flyout-item-b').click();
  assert.deepEqual(await events(page), ['pick:b']);
  const point = page.getByTestId('kit-point-field');
  await point.fill('0.123456');
  await point.press('Enter');
  assert.equal(await value(page, 'kit-point'), '0.123456');
  assert.equal(await point.inputValue(), '0.12');
  await point.fill('9');
  await point.press('Escape');
  assert.equal(await point.inputValue(), '0.12');
  assert.equal(await value(page, 'kit-point'), '0.123456');
  await close();
});
