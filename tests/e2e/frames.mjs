// Helpers of the end-to-end tests that read the viewer's frame: waiting for the settled engine
// frame, reading its pixels over a rectangle of frame fractions, clicking it, and opening a Develop
// section with one of its controls shown.

export const frameSrc = (page) => page.evaluate(() => document.querySelector('[data-testid="viewer-image"]').src);

/** True in the page once the render pump has finished with the current edit (its frame, and the
 * settle frame when one is due, landed) and the viewer shows that frame. */
export const renderedNow = () => {
  const hook = window.__tervix;
  const img = document.querySelector('[data-testid="viewer-image"]');
  const url = hook.frameUrl();
  return !hook.renderBusy() && hook.state().graphLoading === null && url !== null && img?.dataset.engine === 'true' && img.complete && img.naturalWidth > 0 && img.src === url;
};

/** Waits until the viewer shows the last frame the render pump asks for the current edit (the
 * settle frame when one is due); with `changedFrom`, first until the frame differs from that one.
 * Answers the frame's address. */
export async function settled(page, changedFrom = null) {
  if (changedFrom !== null) await page.waitForFunction((src) => document.querySelector('[data-testid="viewer-image"]')?.src !== src, changedFrom);
  await page.waitForFunction(renderedNow);
  return frameSrc(page);
}

/** Runs an action and waits for the frame it brings. */
export async function afterFrame(page, act) {
  const before = await frameSrc(page);
  await act();
  return settled(page, before);
}

/** As afterFrame, once the frame of the edit before it has landed, so the frame waited for is the
 * action's own and not one an earlier edit still had on its way. Not for the release of a gesture
 * whose frames are still coming: once they have landed the release may bring none of its own. */
export async function afterOwnFrame(page, act) {
  await settled(page);
  return afterFrame(page, act);
}

/** The viewer frame's RGBA over a rectangle of frame fractions (the whole frame by default), the
 * samples as a Uint8Array. They cross from the page as base64 text: as an array of numbers a whole
 * frame is megabytes of JSON for the browser to write and the test runner to parse. */
export async function framePixels(page, rect = [0, 0, 1, 1]) {
  const { w, h, base64 } = await page.evaluate((rect) => {
    const el = document.querySelector('[data-testid="viewer-image"]');
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0);
    const box = [Math.round(rect[0] * c.width), Math.round(rect[1] * c.height), Math.max(1, Math.round(rect[2] * c.width)), Math.max(1, Math.round(rect[3] * c.height))];
    const bytes = g.getImageData(...box).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { w: box[2], h: box[3], base64: btoa(text) };
  }, rect);
  return { w, h, data: new Uint8Array(Buffer.from(base64, 'base64')) };
}

export const meanRgb = ({ data }) => {
  const sum = [0, 0, 0];
  for (let i = 0; i < data.length; i += 4) for (let k = 0; k < 3; k += 1) sum[k] += data[i + k];
  return sum.map((v) => v / (data.length / 4));
};

/** Clicks the viewer at a frame position. */
export async function clickFrame(page, fx, fy, options = {}) {
  const box = await page.getByTestId('viewer-image').boundingBox();
  await page.mouse.click(box.x + fx * box.width, box.y + fy * box.height, options);
}

/** The section open and switched on, with the given control shown. */
export async function sectionWith(page, slug, testid) {
  const control = page.getByTestId(testid);
  if (await control.isVisible()) return control;
  const section = page.getByTestId(`section-${slug}`);
  await section.scrollIntoViewIfNeeded();
  if ((await section.getAttribute('data-on')) === null) await page.getByTestId(`section-switch-${slug}`).click();
  if (!(await control.isVisible())) {
    const title = page.getByTestId(`section-title-${slug}`);
    if ((await title.getAttribute('aria-expanded')) !== 'true') await title.click();
  }
  await control.waitFor();
  await control.scrollIntoViewIfNeeded();
  return control;
}
