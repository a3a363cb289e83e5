// End-to-end: damaged files in a folder beside a good photograph, against the real program in
// browser mode. A decompression bomb (735 bytes declaring 65,500 x 65,500 pixels) is refused with
// its reason on its tile and in the viewer, and the good photograph clicked right after it gets its
// preview (how soon is measured in bench/app/bomb_then_photo_bench.cpp, not here); a PNG with a
// broken data stream says so in plain words, and its library's own text is in the console log; a
// HEIF file claiming a picture beyond the largest side Tervix opens says how large it is.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { engineFrameOf, imageIdOf, launchBrowser, openFolder, openMain, waitsFor, withHookedProgram } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data');
const NEEDS = waitsFor('open_folder', 'load_thumbnail', 'render_preview');

const BOMB = 'a_bomb.jpg';
const GOOD = 'b_good.jpg';
const BROKEN = 'c_broken.png';
const HUGE = 'd_huge.heic';
const HUGE_REASON =
  "the HEIF file's picture is 40000 x 40000 pixels, larger than the 32768 x 32768 pixels Tervix opens; save a smaller copy of it in another program and open that";

/** A HEIF file whose image extent ("ispe": type, version and flags, width, height) claims w x h. */
function heifClaiming(bytes, w, h) {
  const out = Buffer.from(bytes);
  const at = out.indexOf('ispe');
  assert.ok(at > 0);
  out.writeUInt32BE(w, at + 8);
  out.writeUInt32BE(h, at + 12);
  return out;
}
const BOMB_REASON = 'the JPEG file claims a 65500 x 65500 picture in only 735 bytes, far too few to hold it; it is damaged or not a real photograph';

let browser;
let work;
let folder;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-damaged-e2e-'));
  folder = path.join(work, 'photos');
  mkdirSync(folder);
  copyFileSync(path.join(DATA, 'io/bomb_65500.jpg'), path.join(folder, BOMB));
  copyFileSync(path.join(DATA, 'ui/land_1.jpg'), path.join(folder, GOOD));
  copyFileSync(path.join(DATA, 'io/broken_png.png'), path.join(folder, BROKEN));
  writeFileSync(path.join(folder, HUGE), heifClaiming(readFileSync(path.join(DATA, 'io/heic_p3_small.heic')), 40000, 40000));
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('damaged files beside a good photograph', () => {
  test('a decompression bomb shows its reason, the next photograph gets its preview, a broken file says what is wrong', { skip: NEEDS }, async () => {
    const home = path.join(work, 'home');
    mkdirSync(home);
    await withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolder(main, folder, { frame: false });
      const bomb = await imageIdOf(main, BOMB);
      const good = await imageIdOf(main, GOOD);
      assert.ok(bomb && good);
      const message = `${BOMB}: ${BOMB_REASON}`;

      // Its tile says why as soon as its thumbnail is refused.
      const tile = main.getByTestId(`thumb-${bomb}-unreadable`);
      await tile.waitFor();
      assert.equal(await tile.getAttribute('title'), message);

      // Selected, the viewer shows the same reason instead of a picture.
      await main.evaluate((id) => window.__tervix.dispatch({ type: 'select_image', id }), bomb);
      await main.getByTestId('viewer-unreadable').waitFor();
      assert.equal((await main.getByTestId('viewer-unreadable').textContent()).includes(message), true);

      // The good photograph clicked right after it gets its preview; the bomb's reason goes.
      await main.evaluate((id) => window.__tervix.dispatch({ type: 'select_image', id }), good);
      await engineFrameOf(main, good);
      assert.equal(await main.getByTestId('viewer-unreadable').count(), 0);

      // The broken PNG's tile says what is wrong, not what its library said.
      const broken = await imageIdOf(main, BROKEN);
      const brokenTile = main.getByTestId(`thumb-${broken}-unreadable`);
      await brokenTile.waitFor();
      assert.equal(await brokenTile.getAttribute('title'), `${BROKEN}: the PNG file is damaged: its picture data cannot be read`);
      const log = readFileSync(path.join(home, 'data/com.zorvane.tervix/tervix-console.log'), 'utf8');
      assert.ok(log.includes(`decode detail (${path.join(folder, BROKEN)}): PNG decoder: bad adaptive filter value`), log.slice(-2000));

      // The HEIF file beyond the largest side says how large its picture is, not that it is damaged.
      const huge = await imageIdOf(main, HUGE);
      const hugeTile = main.getByTestId(`thumb-${huge}-unreadable`);
      await hugeTile.waitFor();
      assert.equal(await hugeTile.getAttribute('title'), `${HUGE}: ${HUGE_REASON}`);
    }, { home });
  });
});
