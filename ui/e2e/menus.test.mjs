// End to end: the menu bar and the Quick Export button of the real main window against the real
// program in browser mode, on a folder holding land_1.jpg (600 x 450). The page (the slider
// harness, which mounts the real main window) runs in place of the program's boot module, so its
// socket and commands are the program's own. Every step waits for the state it needs, never for
// time. A screenshot of each open menu is kept in build/e2e-shots/menus (or TERVIX_E2E_SHOTS).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPage, launchChromium, servePage, startBrowserProgram } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const program = process.env.TERVIX_BIN ?? join(repo, 'build/test/src/app/tervix');
const skip = existsSync(program) ? false : 'the tervix program is not built (set TERVIX_BIN or build the "tervix" target)';
const SHOTS = process.env.TERVIX_E2E_SHOTS ?? join(repo, 'build/e2e-shots/menus');
const UNDO_REASON = 'Nothing to undo: this photograph is as you found it.';

let dist;
let work;
let browser;

before(async () => {
  if (skip) return;
  dist = await buildPage('slider-page', { base: '/bridge/' });
  work = mkdtempSync(join(tmpdir(), 'tervix-menus-'));
  mkdirSync(join(work, 'photos'));
  mkdirSync(join(work, 'out'));
  copyFileSync(join(repo, 'tests/data/ui/land_1.jpg'), join(work, 'photos', 'land_1.jpg'));
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (dist) rmSync(dirname(dist), { recursive: true, force: true });
  if (work) rmSync(work, { recursive: true, force: true });
});

/** The real program with the main window open on the photographs folder. */
async function openProgram(home = join(work, `home-${Date.now()}`)) {
  mkdirSync(home, { recursive: true });
  const address = await startBrowserProgram(program, home);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await servePage(context, dist, address.origin, { base: '/bridge/', swapBoot: true });
  await context.addInitScript(() => {
    window.__tervixTestHooks = true;
    // The commands sent and the dialogs shown, counted in the page as they happen.
    window.__invokesSent = 0;
    window.__dialogsShown = 0;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string' && data.startsWith('{') && JSON.parse(data).t === 'invoke') window.__invokesSent += 1;
      return send.call(this, data);
    };
    for (const name of ['alert', 'confirm', 'prompt']) {
      const shown = window[name];
      window[name] = function (...args) {
        window.__dialogsShown += 1;
        return shown.apply(this, args);
      };
    }
  });
  const page = await context.newPage();
  // Answered invokes, and the waits for one that matches.
  const sent = new Map();
  const answered = [];
  const waits = new Set();
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const m = JSON.parse(payload);
      if (m.t === 'invoke') sent.set(m.id, { cmd: m.cmd, args: m.args });
    });
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const m = JSON.parse(payload);
      if (m.t !== 'answer' || !sent.has(m.id)) return;
      const call = { ...sent.get(m.id), ok: m.ok };
      answered.push(call);
      for (const w of [...waits]) if (w.match(call)) (waits.delete(w), w.resolve(call));
    });
  });
  const answer = (match) =>
    new Promise((resolve) => {
      const done = answered.find(match);
      if (done) resolve(done);
      else waits.add({ match, resolve });
    });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${address.origin}/index.html#token=${address.token}`);
  await page.getByTestId('view-main').waitFor();
  await page.getByTestId('splash').waitFor({ state: 'detached' });
  const folder = join(work, 'photos');
  await page.evaluate((p) => window.__harness.openFolder(p), folder);
  await page.waitForFunction(() => window.__tervix.state().images.length === 1 && window.__tervix.state().activeImage !== '');
  return {
    page,
    context,
    errors,
    answer,
    /** How many commands the page has sent to the program. */
    calls: () => sent.size,
    /** The names of the commands sent, in order. */
    sentNames: () => [...sent.values()].map((c) => c.cmd),
    async close() {
      await context.close();
      await address.stop();
    },
  };
}

const state = (page, pick) => page.evaluate(pick);

/** Opens a menu by its title and waits for its list. */
async function openMenu(page, id) {
  await page.getByTestId(`menu-title-${id}`).click();
  await page.getByTestId(`menu-${id}`).waitFor();
}

/** Hovers a submenu row and waits for its list. */
async function openSubmenu(page, testid) {
  await page.getByTestId(testid).hover();
  await page.getByTestId(`${testid}-list`).waitFor();
}

test('every menu opens, walks by keys and closes; a disabled row says why', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    for (const [mode, ids] of [
      ['simple', ['file', 'edit', 'select', 'photo', 'layer', 'view', 'window', 'help']],
      ['advanced', ['node']],
    ]) {
      await page.evaluate((m) => window.__tervix.dispatch({ type: 'set_mode', mode: m }), mode);
      await page.getByTestId(`menu-title-${ids[0]}`).waitFor();
      for (const id of ids) {
        await openMenu(page, id);
        await page.screenshot({ path: join(SHOTS, `menu-${id}.png`) });
        // The first enabled row holds the focus; the arrows walk the enabled rows and wrap.
        const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? '');
        const first = await focused();
        assert.notEqual(first, '', `${id}: a row holds the focus`);
        for (let i = 0; i < 20; i += 1) await page.keyboard.press('ArrowDown');
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-disabled')), null, `${id}: the walk stops on enabled rows only`);
        await page.keyboard.press('Home');
        assert.equal(await focused(), first);
        await page.keyboard.press('Escape');
        await page.getByTestId(`menu-${id}`).waitFor({ state: 'detached' });
      }
    }
    await page.evaluate(() => window.__tervix.dispatch({ type: 'set_mode', mode: 'simple' }));
    await page.getByTestId('menu-title-layer').waitFor();
    assert.equal(await page.getByTestId('menu-title-node').count(), 0, 'Develop shows Layer and no Node');

    // While one menu is open, moving over another title opens that one.
    await openMenu(page, 'file');
    await page.getByTestId('menu-title-edit').hover();
    await page.getByTestId('menu-edit').waitFor();
    assert.equal(await page.getByTestId('menu-file').count(), 0);

    // Edit > Undo on a fresh photograph: disabled, and its hint line gives the reason.
    const undo = page.getByTestId('menu-edit-undo');
    assert.equal(await undo.getAttribute('aria-disabled'), 'true');
    await undo.hover();
    await page.waitForFunction((why) => document.querySelector('[data-testid="status-hint"]')?.textContent?.includes(why), UNDO_REASON);
    // A click outside closes the menu.
    await page.getByTestId('topbar-title').click();
    await page.getByTestId('menu-edit').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('Photo > Rating > 3 Stars rates the photograph 3 and closes the menu; Window > Spectrums window opens it', { skip }, async () => {
  const { page, context, errors, close } = await openProgram();
  try {
    await openMenu(page, 'photo');
    await openSubmenu(page, 'menu-photo-rating');
    await page.screenshot({ path: join(SHOTS, 'menu-photo-rating.png') });
    await page.getByTestId('menu-rate-3').click();
    await page.getByTestId('menu-photo').waitFor({ state: 'detached' });
    await page.waitForFunction(() => {
      const s = window.__tervix.state();
      return s.images.find((i) => i.id === s.activeImage)?.stars === 3;
    });

    // The rotate submenu shows its rows with the runner's binding column, and the crop ratios.
    await openMenu(page, 'photo');
    await openSubmenu(page, 'menu-photo-crop');
    await openSubmenu(page, 'menu-crop-ratio');
    await page.screenshot({ path: join(SHOTS, 'menu-photo-crop-ratio.png') });
    const input = page.getByTestId('menu-crop-custom-input');
    await input.fill('abc');
    assert.equal(await page.getByTestId('menu-crop-custom-note').textContent(), 'not a ratio');
    await input.fill('4x5');
    assert.equal(await page.getByTestId('menu-crop-custom-note').textContent(), '0.800');
    await page.keyboard.press('Escape');
    await page.getByTestId('menu-crop-ratio-list').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.getByTestId('menu-photo').waitFor({ state: 'detached' });

    await openMenu(page, 'window');
    const popup = context.waitForEvent('page');
    await page.getByTestId('menu-window-spectrums').click();
    // The window opens on the spectrum role (under this harness every page of the context runs the
    // harness's boot, so the role is read from the address the program was asked to open).
    const spectrum = await popup;
    assert.match(spectrum.url(), /spectrum/);
    await page.waitForFunction(() => window.__tervix.state().spectrumsPoppedOut === true);
    await openMenu(page, 'window');
    assert.equal(await page.getByTestId('menu-window-spectrums').getAttribute('aria-checked'), 'true');
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

/** Waits for the viewer's engine frame to have the size `w` x `h`. */
async function engineFrame(page, w, h) {
  await page.waitForFunction(
    ([fw, fh]) => {
      const img = document.querySelector('[data-testid="viewer-image"]');
      return img?.dataset.engine === 'true' && img.complete && img.naturalWidth === fw && img.naturalHeight === fh;
    },
    [w, h],
  );
}

test('Photo > Rotate > 90° Right makes the frame 450 x 600; Edit > Undo takes it back', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    await engineFrame(page, 600, 450);
    await openMenu(page, 'photo');
    await openSubmenu(page, 'menu-photo-rotate');
    await page.screenshot({ path: join(SHOTS, 'menu-photo-rotate.png') });
    await page.getByTestId('menu-photo-rotate_right').click();
    await page.getByTestId('menu-photo').waitFor({ state: 'detached' });
    await engineFrame(page, 450, 600);
    await openMenu(page, 'edit');
    const undo = page.getByTestId('menu-edit-undo');
    assert.equal(await undo.getAttribute('aria-disabled'), null, 'Undo is enabled after the turn');
    await page.screenshot({ path: join(SHOTS, 'menu-edit-after-turn.png') });
    await undo.click();
    await page.getByTestId('menu-edit').waitFor({ state: 'detached' });
    await engineFrame(page, 600, 450);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the Quick Export JPG button writes a 600 x 450 JPEG and logs "Exported <path>"', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    const dest = join(work, 'out', 'quick.jpg');
    page.once('dialog', (d) => void d.accept(dest));
    assert.equal(await page.getByTestId('quick-export').textContent(), 'JPG');
    await page.getByTestId('quick-export').click();
    await page.waitForFunction((p) => window.__harness.logLines().includes(`Exported ${p}`), dest);
    const [w, h, format] = execFileSync('identify', ['-format', '%w %h %m', dest], { encoding: 'utf8' }).trim().split(' ');
    assert.deepEqual([Number(w), Number(h), format], [600, 450, 'JPEG']);

    // Right-click opens the settings; a change lands in the preferences.
    await page.getByTestId('quick-export').click({ button: 'right' });
    await page.getByTestId('quick-export-popover').waitFor();
    await page.screenshot({ path: join(SHOTS, 'quick-export-popover.png') });
    await page.getByTestId('quick-size-edge').click();
    await page.waitForFunction(() => window.__tervix.state().prefs.quickResize === 'edge');
    await page.keyboard.press('Escape');
    await page.getByTestId('quick-export-popover').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('Ctrl+, opens Preferences; "Autosave settle time" set to 3000 survives a relaunch', { skip }, async () => {
  const home = join(work, 'home-relaunch');
  const first = await openProgram(home);
  try {
    await first.page.locator('body').press('Control+,');
    await first.page.getByTestId('preferences').waitFor();
    await first.page.screenshot({ path: join(SHOTS, 'preferences.png') });
    const delay = first.page.getByTestId('prefs-input-autosaveDelayMs');
    await delay.fill('3000');
    await delay.press('Enter');
    await first.page.waitForFunction(() => window.__tervix.state().prefs.autosaveDelayMs === 3000);
    // The settings record goes to the program shortly after the change: wait until it answered.
    const saved = await first.answer((c) => c.cmd === 'save_ui_settings' && c.ok && String(c.args?.json).includes('"autosaveDelayMs":3000'));
    assert.ok(saved);
  } finally {
    await first.close();
  }
  const second = await openProgram(home);
  try {
    await second.page.waitForFunction(() => window.__tervix.state().prefs.autosaveDelayMs === 3000);
  } finally {
    await second.close();
  }
});

test('Preferences: the Models tab lists the model store and its folder; the Quick Export row edits the popover\'s settings; the backup, export and section rows store theirs', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    await page.locator('body').press('Control+,');
    await page.getByTestId('prefs-tab-models').click();
    // The program's model store: every model of its list, none installed in a fresh home.
    await page.getByTestId('prefs-model-depth_anything_v2_small').waitFor();
    assert.equal(await page.getByTestId('prefs-model-status-depth_anything_v2_small').textContent(), 'Not installed');
    assert.equal(await page.getByTestId('prefs-model-install-depth_anything_v2_small').isEnabled(), true);
    await page.waitForFunction(() => /vision/.test(document.querySelector('[data-testid="prefs-models-folder"]')?.textContent ?? ''));
    await page.screenshot({ path: join(SHOTS, 'preferences-models.png') });

    await page.getByTestId('prefs-tab-export').click();
    await page.getByTestId('prefs-quick-size-percent').click();
    await page.waitForFunction(() => window.__tervix.state().prefs.quickResize === 'percent');
    const percent = page.getByTestId('prefs-quick-percent');
    await percent.fill('250');
    await percent.press('Enter');
    // Held to 1..99, as the popover holds it.
    await page.waitForFunction(() => window.__tervix.state().prefs.quickPercent === 99);
    const template = page.getByTestId('prefs-export-template');
    await template.fill('{name}_web');
    await template.press('Enter');
    await page.waitForFunction(() => window.__tervix.state().prefs.exportTemplate === '{name}_web');
    await page.getByTestId('prefs-choice-export-defaults-png').click();
    await page.waitForFunction(() => window.__tervix.state().prefs.exportDefaultFormat === 'png');

    await page.getByTestId('prefs-tab-backup').click();
    await page.getByTestId('prefs-choice-catalog-backup-7').click();
    await page.waitForFunction(() => window.__tervix.state().prefs.backupEveryDays === 7);
    // The update backup is the catalog's own policy, read from the program.
    const upgrade = page.getByTestId('prefs-switch-catalog-upgrade-backup');
    await page.waitForFunction(() => document.querySelector('[data-testid="prefs-switch-catalog-upgrade-backup"]')?.disabled === false);
    const before = await upgrade.getAttribute('aria-checked');
    await upgrade.click();
    await page.waitForFunction((b) => document.querySelector('[data-testid="prefs-switch-catalog-upgrade-backup"]')?.getAttribute('aria-checked') !== b, before);
    await page.screenshot({ path: join(SHOTS, 'preferences-backup.png') });

    // The assistant's server check answers in its status line, whatever the program can say.
    await page.getByTestId('prefs-tab-assistant').click();
    assert.equal(await page.getByTestId('prefs-assistant-status').textContent(), 'Not checked yet.');
    await page.getByTestId('prefs-assistant-test').click();
    await page.waitForFunction(() => !/^(Not checked yet\.|)$/.test(document.querySelector('[data-testid="prefs-assistant-status"]')?.textContent ?? ''));
    assert.match(await page.getByTestId('prefs-assistant-works-with').textContent(), /qwen3:30b-a3b-instruct-2507 \(Ollama\)/);
    await page.screenshot({ path: join(SHOTS, 'preferences-assistant.png') });

    // Hiding a section takes it out of the Develop panel; RESET brings it back.
    await page.getByTestId('prefs-tab-adjust-sections').click();
    assert.equal(await page.getByTestId('prefs-sections-reset').isEnabled(), false);
    await page.getByTestId('prefs-section-hide-Color').click();
    await page.waitForFunction(() => window.__tervix.state().prefs.hiddenSections.includes('Color'));
    await page.getByTestId('section-color').waitFor({ state: 'detached' });
    await page.getByTestId('prefs-sections-reset').click();
    await page.getByTestId('section-color').waitFor();
    await page.getByTestId('prefs-close').click();
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('Preferences > Models: MOVE MODELS carries the models to the chosen folder and reads them there; SWITCH ONLY reads another folder and moves nothing; USE DEFAULT comes back', { skip }, async () => {
  const { page, errors, answer, sentNames, close } = await openProgram();
  try {
    await page.locator('body').press('Control+,');
    await page.getByTestId('prefs-tab-models').click();
    const shown = page.getByTestId('prefs-models-folder');
    await page.waitForFunction(() => /vision/.test(document.querySelector('[data-testid="prefs-models-folder"]')?.textContent ?? ''));
    const home = await shown.textContent();
    // A model folder in the program's own store, to be carried over.
    mkdirSync(join(home, 'lama'), { recursive: true });
    writeFileSync(join(home, 'lama', 'weights.bin'), 'model bytes');
    const folderShows = (text) => page.waitForFunction((t) => document.querySelector('[data-testid="prefs-models-folder"]')?.textContent === t, text);
    const choose = async (dir) => {
      page.once('dialog', (d) => d.accept(dir));
      await page.getByTestId('prefs-models-choose').click();
      await page.getByTestId('prefs-models-target').waitFor();
      assert.equal(await page.getByTestId('prefs-models-target').locator('.prefs-path').textContent(), dir);
    };

    const big = join(work, 'big-disk');
    await choose(big);
    await page.screenshot({ path: join(SHOTS, 'preferences-models-target.png') });
    await page.getByTestId('prefs-models-move').click();
    await folderShows(join(big, 'models'));
    assert.equal(readFileSync(join(big, 'models', 'lama', 'weights.bin'), 'utf8'), 'model bytes');
    assert.equal(existsSync(join(home, 'lama')), false, 'the old copy is gone');
    assert.ok(await answer((c) => c.cmd === 'save_ui_settings' && c.ok && String(c.args?.json).includes(`"modelStoreDir":${JSON.stringify(big)}`)));
    await page.getByTestId('prefs-models-target').waitFor({ state: 'detached' });

    const other = join(work, 'other-disk');
    await choose(other);
    const moves = sentNames().filter((n) => n === 'models_move').length;
    await page.getByTestId('prefs-models-switch').click();
    await folderShows(join(other, 'models'));
    await page.screenshot({ path: join(SHOTS, 'preferences-models-switched.png') });
    assert.equal(sentNames().filter((n) => n === 'models_move').length, moves, 'SWITCH ONLY moves nothing');
    assert.equal(readFileSync(join(big, 'models', 'lama', 'weights.bin'), 'utf8'), 'model bytes', 'the models stay where they were');
    assert.equal(existsSync(join(other, 'models')), false);
    assert.equal(await state(page, () => window.__tervix.state().prefs.modelStoreDir), other);

    // USE DEFAULT stores the empty folder: the program's own store again.
    await page.getByTestId('prefs-models-default').click();
    await folderShows(home);
    assert.equal(await state(page, () => window.__tervix.state().prefs.modelStoreDir), '');
    await page.getByTestId('prefs-models-default').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('rebinding "Crop Tool" to Shift+K in the hotkey editor shows Shift+K in its menu row, and Shift+K arms the crop tool', { skip }, async () => {
  const { page, close } = await openProgram();
  try {
    await page.locator('body').press('Control+,');
    await page.getByTestId('prefs-tab-hotkeys').click();
    await page.getByTestId('hotkey-search').fill('crop tool');
    await page.getByTestId('hotkey-bind-tool.crop').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="hotkey-bind-tool.crop"]')?.textContent === 'press keys...');
    await page.keyboard.press('Shift');
    await page.keyboard.press('Shift+K');
    await page.waitForFunction(() => window.__tervix.state().prefs.hotkeys['tool.crop'] === 'Shift+K');
    assert.equal(await page.getByTestId('hotkey-bind-tool.crop').textContent(), 'Shift+K');
    await page.getByTestId('prefs-close').click();
    await page.getByTestId('preferences').waitFor({ state: 'detached' });
    await openMenu(page, 'photo');
    await openSubmenu(page, 'menu-photo-crop');
    assert.equal(await page.getByTestId('menu-tool-crop').locator('.menu-keys').textContent(), 'Shift+K');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.getByTestId('menu-photo').waitFor({ state: 'detached' });
    // The new chord arms the tool; the old default is free again.
    await page.locator('body').press('Shift+C');
    assert.equal(await state(page, () => window.__tervix.state().tool), 'none');
    await page.locator('body').press('Shift+K');
    await page.waitForFunction(() => window.__tervix.state().tool === 'crop');
  } finally {
    await close();
  }
});

test('Help > User Documentation shows the contents; a search lists the page that names the word; a link opens and Back returns', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    await openMenu(page, 'help');
    await page.getByTestId('menu-help-docs').click();
    await page.getByTestId('docs').waitFor();
    await page.getByTestId('doc-tree-README.md').waitFor();
    await page.getByTestId('doc-tree-editing.md').waitFor();
    await page.screenshot({ path: join(SHOTS, 'docs.png') });
    await page.getByTestId('docs-search').fill('adjustment');
    await page.getByTestId('docs-result-editing.md').waitFor();
    // "crop": the page on cropping, and every other page of the guide beside the program whose
    // text names it, is listed.
    const naming = guidePagesNaming('crop');
    assert.ok(naming.includes('cropping.md'), `the guide beside the program has its cropping page: ${naming}`);
    await page.getByTestId('docs-search').fill('crop');
    for (const file of naming) await page.getByTestId(`docs-result-${file}`).waitFor();
    await page.screenshot({ path: join(SHOTS, 'docs-search-crop.png') });
    await page.getByTestId('docs-search').fill('zebra crossing');
    await page.getByText('Nothing matched "zebra crossing".', { exact: false }).waitFor();
    await page.getByTestId('docs-search').fill('');
    await page.getByTestId('docs-page').getByText('Editing a photograph').click();
    await page.getByTestId('docs-page').locator('h1', { hasText: 'Editing a photograph' }).waitFor();
    // The page's picture came through the back end, as data.
    await page.waitForFunction(() => document.querySelector('[data-testid="docs-page"] img')?.getAttribute('src')?.startsWith('data:image/svg+xml;base64,'));
    await page.getByTestId('docs-back').click();
    await page.getByTestId('docs-page').locator('h1', { hasText: 'Tervix user guide' }).waitFor();
    // The cropping page opens from its search hit.
    await page.getByTestId('docs-search').fill('crop');
    await page.getByTestId('docs-result-cropping.md').click();
    await page.getByTestId('docs-page').locator('h1', { hasText: 'Cropping and straightening' }).waitFor();
    await page.getByTestId('docs-page').locator('h2', { hasText: 'Aspect ratios' }).waitFor();
    await page.screenshot({ path: join(SHOTS, 'docs-cropping.png') });
    await page.getByTestId('docs-close').click();
    await page.getByTestId('docs').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

/** The pages of the user guide the program serves (copied beside it) whose text names `word`,
 * other headings than the title aside, as the guide's search reads them. */
function guidePagesNaming(word) {
  const root = join(dirname(program), 'docs/user-guide');
  const pages = [];
  const walk = (rel) => {
    for (const entry of readdirSync(join(root, rel), { withFileTypes: true })) {
      const file = rel === '' ? entry.name : `${rel}/${entry.name}`;
      if (entry.isDirectory()) walk(file);
      else if (entry.name.endsWith('.md')) pages.push(file);
    }
  };
  walk('');
  const w = word.toLowerCase();
  return pages.filter((file) => {
    const lines = readFileSync(join(root, file), 'utf8').split('\n');
    const title = lines.find((line) => line.startsWith('# ')) ?? '';
    return title.toLowerCase().includes(w) || lines.some((line) => !/^\s*#/.test(line) && line.toLowerCase().includes(w));
  });
}

/** A binding of the hotkey table as Playwright names the chord. */
function chordOf(binding) {
  const parts = binding.split('+');
  let key = parts.pop();
  if (key === '' && binding.endsWith('+')) key = '+';
  const names = { Ctrl: 'Control', Shift: 'Shift', Alt: 'Alt' };
  if (key.length === 1 && /[a-z]/i.test(key)) key = key.toLowerCase();
  if (key === 'Space') key = ' ';
  return [...parts.map((p) => names[p] ?? p), key].join('+');
}

/** Keys pressed where their command applies but that the sample session cannot show: Escape and
 * Enter with nothing up are the page's own, and one photograph has no next or previous. */
const NOTHING_TO_SHOW = new Set(['tool.cancel', 'tool.apply', 'nav.next_image', 'nav.prev_image']);

test('every default key of the hotkey table, pressed where its command applies, changes the store or says why, with no page error', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    page.on('dialog', (d) => void d.dismiss());
    // Before each key: nothing an earlier key opened (a window, the graph search, a rename field)
    // holds the keys, and the key's workspace is shown.
    await page.evaluate(() => {
      window.__settleKeys = (mode) => {
        const t = window.__tervix;
        for (const type of ['close_prefs', 'close_docs', 'close_palette', 'close_catalogs', 'close_confirm']) t.dispatch({ type });
        t.dispatch({ type: 'toggle_graph_search', open: false });
        document.activeElement?.blur?.();
        t.dispatch({ type: 'set_mode', mode });
      };
    });
    const rows = readTable();
    assert.equal(rows.length, 138, 'every row of the table is read');
    const run = runnerIds();
    const modes = { global: 'simple', library: 'simple', develop: 'simple', brush: 'simple', graph: 'advanced', canvas: 'canvas' };
    const quiet = [];
    const unrun = [];
    for (const h of rows.filter((r) => r.binding !== '')) {
      await page.evaluate(
        ([mode, id]) => {
          const t = window.__tervix;
          window.__settleKeys(mode);
          // A state the key moves away from, where the sample session already is where it leads.
          const open = t.state().activeImage;
          if (id === 'panel.adjustments') t.dispatch({ type: 'set_panel_tab', tab: 'history' });
          if (id === 'view.zoom.fit' || id === 'view.fit') t.dispatch({ type: 'set_zoom', zoom: '100' });
          if (id === 'rate.0' || id === 'rate.up') t.dispatch({ type: 'set_rating', ids: [open], stars: 2 });
          window.__harness.blankStatus();
          window.__before = { state: t.state(), dialogs: window.__dialogsShown, invokes: window.__invokesSent };
        },
        [modes[h.scope], h.id],
      );
      await page.locator('body').press(chordOf(h.binding));
      // The folder prompt opened by the program's answer is closed before the next key.
      if (h.id === 'file.open') {
        await page.getByTestId('folder-prompt').waitFor();
        await page.getByTestId('folder-prompt-cancel').click();
      }
      // A dialog shown or a call to the program (the folder picker) counts as doing something;
      // all three are read in the page, where the key's handler ran before this reads them.
      // A key whose work waits for the next frame is read again after it.
      const moved = await page.evaluate(async () => {
        const b = window.__before;
        const now = () => {
          const said = (document.querySelector('[data-testid="status-hint"]')?.textContent ?? '') !== '';
          return window.__tervix.state() !== b.state || said || window.__dialogsShown > b.dialogs || window.__invokesSent > b.invokes;
        };
        if (now()) return true;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return now();
      });
      if (moved) continue;
      if (run.has(h.id)) quiet.push(`${h.id} (${h.binding})`);
      else unrun.push(h.id);
    }
    if (unrun.length > 0) console.log(`keys of commands other views run: ${unrun.join(', ')}`);
    assert.deepEqual(quiet.filter((k) => !NOTHING_TO_SHOW.has(k.split(' ')[0])), [], 'keys that did nothing and said nothing');

    // The reason is the command's own: Ctrl+G with no nodes selected says what grouping needs.
    // Every text the status line shows from here on is kept: a message of an earlier key's work
    // (its answer can come late on a slow machine) may take the line after the reason was shown.
    await page.evaluate(() => {
      window.__settleKeys('advanced');
      window.__tervix.dispatch({ type: 'select_nodes', ids: [] });
      window.__harness.blankStatus();
      const line = document.querySelector('[data-testid="status-hint"]');
      window.__statusTexts = [];
      new MutationObserver(() => window.__statusTexts.push(line.textContent ?? '')).observe(line, { childList: true, characterData: true, subtree: true });
    });
    // The graph view takes its keys once it is shown; on a busy machine the first press can come
    // before that, so the key is pressed again until its reason is seen (each press says the same).
    const reason = 'Select two or more nodes in the graph to group them.';
    for (const until = Date.now() + 120000; ; ) {
      await page.locator('body').press('Control+g');
      const seen = await page
        .waitForFunction((text) => window.__statusTexts.includes(text), reason, { timeout: 5000 })
        .then(() => true, () => false);
      if (seen) break;
      assert.ok(Date.now() < until, `Ctrl+G never said why: ${JSON.stringify(await page.evaluate(() => window.__statusTexts))}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

/** The command ids the main window's runner has a rule for, read from its source files (the
 * runner's own and the rows other views add in files of their own, "<name>Commands.ts"). */
function runnerIds() {
  const ids = new Set();
  const folder = join(here, '../src/app');
  for (const file of readdirSync(folder).filter((f) => /^(commands|commandRows|[a-z]+Commands)\.ts$/.test(f))) {
    const text = readFileSync(join(folder, file), 'utf8');
    for (const m of text.matchAll(/^ {2}'([a-z0-9_.]+)': /gm)) ids.add(m[1]);
  }
  return ids;
}

/** The hotkey table read from its source file (ids, scopes and bindings of its rows). */
function readTable() {
  const text = readFileSync(join(here, '../src/index/hotkeys.ts'), 'utf8');
  const rows = [];
  for (const m of text.matchAll(/^\s*e\('([^']+)', '(?:[^'\\]|\\.)*', '[^']*', '([a-z]+)', '((?:[^'\\]|\\.)*)'/gm)) rows.push({ id: m[1], scope: m[2], binding: m[3].replace(/\\'/g, "'") });
  return rows;
}

test('submenus open with Arrow Right and close with Arrow Left; focus goes back where it was', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    const quick = page.getByTestId('quick-export');
    await quick.focus();
    await openMenu(page, 'photo');
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? '');
    assert.equal(await focused(), 'menu-photo-rating');
    await page.keyboard.press('ArrowRight');
    await page.getByTestId('menu-photo-rating-list').waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'menu-rate-1');
    await page.keyboard.press('End');
    assert.equal(await focused(), 'menu-rate-0');
    await page.keyboard.press('ArrowLeft');
    await page.getByTestId('menu-photo-rating-list').waitFor({ state: 'detached' });
    assert.equal(await focused(), 'menu-photo-rating');
    await page.keyboard.press('Escape');
    await page.getByTestId('menu-photo').waitFor({ state: 'detached' });
    // The click on the title took the focus from the button; closing gives it back.
    assert.equal(await focused(), 'quick-export');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a narrow window hides the centred title first, then shrinks the whole bar', { skip }, async () => {
  const { page, errors, close } = await openProgram();
  try {
    const title = page.getByTestId('topbar-title');
    const zoomOf = () => page.evaluate(() => document.querySelector('[data-testid="topbar"]').style.zoom || '');
    const hidden = () => title.evaluate((el) => getComputedStyle(el).visibility === 'hidden');
    assert.equal(await hidden(), false);
    assert.equal(await zoomOf(), '');
    // Just too narrow for the title between the menus and the right cluster: it hides, the bar
    // keeps its zoom.
    const width = await page.evaluate(() => {
      const bar = document.querySelector('[data-testid="topbar"]');
      const kids = [...bar.children].filter((c) => c.getAttribute('data-testid') !== 'topbar-title');
      const gap = parseFloat(getComputedStyle(bar).columnGap) || 0;
      const zoom = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--chrome-zoom')) || 1;
      const needed = kids.reduce((a, k) => a + k.offsetWidth, 0) + gap * (kids.length - 1) + 2 * parseFloat(getComputedStyle(bar).paddingLeft);
      return Math.ceil(needed * zoom) + 40;
    });
    await page.setViewportSize({ width, height: 900 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="topbar-title"]')).visibility === 'hidden');
    assert.equal(await zoomOf(), '');
    await page.setViewportSize({ width: Math.round(width * 0.7), height: 900 });
    await page.waitForFunction(() => document.querySelector('[data-testid="topbar"]').style.zoom !== '');
    const zoom = Number(await zoomOf());
    assert.ok(zoom > 0 && zoom < 1.15, `bar zoom ${zoom}`);
    assert.equal(Math.round(zoom * 1000), zoom * 1000, 'rounded to 1/1000');
    // The shrunk bar still fits: its right edge is inside the window.
    const right = await page.evaluate(() => document.querySelector('.topbar-right').getBoundingClientRect().right);
    assert.ok(right <= Math.round(width * 0.7) + 1, `right cluster ends at ${right}`);
    await page.screenshot({ path: join(SHOTS, 'topbar-narrow.png') });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForFunction(() => document.querySelector('[data-testid="topbar"]').style.zoom === '');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
