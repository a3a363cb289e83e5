// End-to-end: the Tether tab against the real program: a watched folder whose arrivals land in
// the strip, renamed into the destination, the newest made active; and the simulated USB camera
// (tools/ptp-sim) listed, connected, fired and streaming live view.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { countAnswersInPage, launchBrowser, openMain, programPath, startProgram, hookedContext, until, waitsFor, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data');
const SHOTS = path.resolve(here, '../../build/screenshots');
const POLL_MS = 1000;

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-tether-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openFolder(page, folder) {
  await promptFolder(page, folder);
  await page.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, folder);
}

/** Turns experimental features on, sets the poll interval and shows the Tether tab. */
async function openTetherTab(page) {
  await page.evaluate((ms) => {
    window.__tervix.dispatch({ type: 'set_prefs', prefs: { experimentalFeatures: true, tetherPollMs: ms } });
    window.__tervix.dispatch({ type: 'set_panel_tab', tab: 'tether' });
  }, POLL_MS);
  await page.getByTestId('tether-tab').waitFor();
}

async function withTetherProgram(env, body) {
  const saved = { ...process.env };
  Object.assign(process.env, env);
  const program = await startProgram();
  process.env = saved;
  const context = await hookedContext(browser);
  await context.addInitScript(countAnswersInPage);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.origin });
  try {
    await body({ program, context });
  } finally {
    await context.close();
    await program.stop();
  }
}

describe('Tether tab', () => {
  test('the preferences set the destination, naming, advance and poll interval a tether session starts with', { skip: waitsFor('pick_export_folder') }, async () => {
    const dest = path.join(work, 'prefs-dest');
    mkdirSync(dest);
    await withTetherProgram({}, async ({ program, context }) => {
      const main = await openMain(context, program);
      await main.evaluate(() => {
        window.__tervix.dispatch({ type: 'set_prefs', prefs: { experimentalFeatures: true } });
        window.__tervix.dispatch({ type: 'open_prefs', landing: 'tether-defaults' });
      });
      await main.getByTestId('prefs-tether-defaults').waitFor();
      assert.equal(await main.getByTestId('prefs-tether-folder').textContent(), 'No destination folder chosen');
      main.once('dialog', (d) => void d.accept(dest));
      await main.getByTestId('prefs-tether-choose').click();
      await main.getByTestId('prefs-tether-folder').filter({ hasText: dest }).waitFor();
      await main.getByTestId('prefs-tether-naming').fill('shoot-{seq}-{name}');
      await main.getByTestId('prefs-tether-naming').press('Enter');
      await main.getByTestId('prefs-switch-tether-advance').click();
      await main.getByTestId('prefs-input-tetherPollMs').fill('60000');
      await main.getByTestId('prefs-input-tetherPollMs').press('Enter');
      await main.waitForFunction(() => window.__tervix.state().prefs.tetherPollMs === 10000);
      const prefs = await main.evaluate(() => {
        const p = window.__tervix.state().prefs;
        return [p.tetherDestination, p.tetherNamingPattern, p.tetherAutoAdvance];
      });
      assert.deepEqual(prefs, [dest, 'shoot-{seq}-{name}', false]);
      assert.match((await main.getByTestId('prefs-row-tether-defaults').getAttribute('data-hint')) ?? '', / Current value 10000 ms$/);

      await main.evaluate(() => window.__tervix.dispatch({ type: 'close_prefs' }));
      await openTetherTab(main);
      assert.equal(await main.getByTestId('tether-dest').inputValue(), dest);
      assert.equal(await main.getByTestId('tether-naming').inputValue(), 'shoot-{seq}-{name}');
      assert.equal(await main.getByTestId('tether-advance').isChecked(), false);

      await main.evaluate(() => window.__tervix.dispatch({ type: 'open_prefs', landing: 'tether-defaults' }));
      await main.getByTestId('prefs-tether-clear').click();
      await main.getByTestId('prefs-tether-folder').filter({ hasText: 'No destination folder chosen' }).waitFor();
      assert.equal(await main.evaluate(() => window.__tervix.state().prefs.tetherDestination), '');
    });
  });

  test('two JPEGs copied into the watched folder land in the strip within two polls, renamed, the last made active', { skip: waitsFor('tether_start', 'tether_poll', 'open_folder') }, async () => {
    const watch = path.join(work, 'watch');
    const dest = path.join(work, 'dest');
    mkdirSync(watch);
    mkdirSync(dest);
    copyFileSync(path.join(DATA, 'ui/land_8.jpg'), path.join(dest, 'earlier.jpg'));
    await withTetherProgram({}, async ({ program, context }) => {
      const main = await openMain(context, program);
      await openFolder(main, dest);
      await openTetherTab(main);
      assert.equal(await main.getByTestId('tether-start').isDisabled(), true, 'no Start without a watch folder');
      await main.getByTestId('tether-watch-folder').fill(watch);
      await main.getByTestId('tether-dest').fill(dest);
      await main.getByTestId('tether-naming').fill('shoot-{seq}-{name}');
      assert.equal(await main.getByTestId('tether-advance').isChecked(), true);
      assert.equal(await main.getByTestId('tether-status').textContent(), 'Ready');
      await main.getByTestId('tether-start').click();
      await main.getByTestId('tether-status').filter({ hasText: 'Watching · 0 in' }).waitFor();

      // Counted in polls, not time. Each file comes into the folder whole (moved in from beside
      // it); a poll counts from when both are there: the first one after sees them, the second
      // finds them unchanged and takes them in.
      const before = await main.evaluate(() => window.__tervix.state().images.length);
      const stage = path.join(work, 'stage');
      mkdirSync(stage);
      for (const name of ['land_1.jpg', 'land_3.jpg']) copyFileSync(path.join(DATA, `ui/${name}`), path.join(stage, name));
      for (const name of ['land_1.jpg', 'land_3.jpg']) renameSync(path.join(stage, name), path.join(watch, name));
      await main.evaluate((n) => {
        const t = window.__tervix;
        const polls = window.__asked.tether_poll ?? 0;
        window.__pollsToArrive = null;
        const arrived = () => {
          if (t.state().images.length < n + 2 || window.__pollsToArrive !== null) return;
          window.__pollsToArrive = (window.__asked.tether_poll ?? 0) - polls;
        };
        t.subscribe(arrived);
        arrived();
      }, before);
      await main.waitForFunction(() => window.__pollsToArrive !== null);
      const polls = await main.evaluate(() => window.__pollsToArrive);
      assert.ok(polls <= 2, `the arrivals took ${polls} polls after they were in the folder`);

      const s = await main.evaluate(() => {
        const st = window.__tervix.state();
        return { names: st.images.map((i) => i.name), active: st.activeImage, ids: st.images.map((i) => i.id) };
      });
      const arrived = s.names.slice(before);
      assert.equal(arrived.length, 2);
      for (const name of arrived) assert.match(name, /^shoot-\d+-land_[13]\.jpg$/);
      assert.equal(s.active, s.ids[s.ids.length - 1], 'Advance makes the last arrival active');
      const onDisk = readdirSync(dest).filter((f) => f.startsWith('shoot-')).sort();
      assert.deepEqual(onDisk, [...arrived].sort(), 'the naming pattern renamed them in the destination');
      await main.getByTestId('tether-status').filter({ hasText: /^Watching · 2 in · last shoot-\d+-land_[13]\.jpg$/ }).waitFor();
      await main.screenshot({ path: path.join(SHOTS, 'tether-folder-watch.png') });

      await main.getByTestId('tether-stop').click();
      await main.getByTestId('tether-status').filter({ hasText: 'Ready' }).waitFor();
    });
  });

  const sim = path.join(path.dirname(path.dirname(programPath())), '../tools/ptp-sim/ptp-sim');
  const simSkip = waitsFor('usb_camera_scan', 'usb_camera_connect', 'usb_camera_capture', 'usb_camera_liveview_frame') || (existsSync(sim) ? false : `no simulated camera at ${sim}`);
  test('the simulated camera is listed as PTP, connects, captures one frame and streams live view', { skip: simSkip }, async () => {
    const socket = path.join(work, 'usb.sock');
    const dest = path.join(work, 'camera-dest');
    mkdirSync(dest);
    copyFileSync(path.join(DATA, 'ui/land_8.jpg'), path.join(dest, 'earlier.jpg'));
    const camera = spawn(sim, ['--socket', socket, '--object', path.join(DATA, 'ui/land_6.jpg')], { stdio: 'ignore' });
    try {
      await until(() => existsSync(socket), `the simulated camera opened no socket at ${socket}`);
      await withTetherProgram({ TERVIX_TEST_USB: socket }, async ({ program, context }) => {
        const main = await openMain(context, program);
        await openFolder(main, dest);
        await openTetherTab(main);
        await main.getByTestId('tether-refresh').click();
        const verdict = main.getByTestId('tether-device-verdict').filter({ hasText: 'PTP' });
        await verdict.first().waitFor();
        await main.getByTestId('tether-connect').first().click();
        await main.getByTestId('tether-camera').waitFor();
        await main.getByTestId('tether-dest').fill(dest);

        const before = await main.evaluate(() => window.__tervix.state().images.length);
        await main.getByTestId('tether-capture').click();
        await main.waitForFunction((n) => window.__tervix.state().images.length === n + 1, before);

        await main.getByTestId('tether-liveview').click();
        await main.getByTestId('tether-fps').filter({ hasText: /^\d+\.\d fps measured$/ }).waitFor();
        await main.screenshot({ path: path.join(SHOTS, 'tether-camera.png') });
        await main.getByTestId('tether-liveview').click();
        await main.getByTestId('tether-disconnect').click();
        await main.getByTestId('tether-devices').waitFor();
      });
    } finally {
      camera.kill('SIGTERM');
    }
  });
});
