// End-to-end in the native window (GTK and the system web view on a virtual X display): the zoom
// chords, the workspace chords and Ctrl+Shift+R/I reach the page, not the web view. Each chord is
// typed through XTEST and the window is photographed after it: a chord that acts changes the
// window, its opposite brings back the very picture of before, and Ctrl+Shift+R/I leave the page
// as it was (a reload would bring the splash and the fit back; an inspector would open a window).
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { HANG_MS, TEST_HANG_MS, programPath, until } from './harness.mjs';
import { PROGRAM_ENV } from './bounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const INPUT = path.join(here, 'x11input.py');
/** Pictures are compared at a quarter of their size in grey, where text rendering's sub-pixel
 * noise fades; a pixel counts as changed when it moved by more than this many levels. */
const LEVELS = 24;
/** Pictures with at most this many changed pixels are the same; with more than CHANGED, not. */
const SAME = 6;
const CHANGED = 20;

function missingTool() {
  for (const tool of ['Xvfb', 'xwininfo', 'import', 'python3']) if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is not installed`;
  const ldd = spawnSync('ldd', [programPath()], { encoding: 'utf8' });
  if (ldd.status !== 0) return `no program at ${programPath()}`;
  if (!/libwebkit2gtk/.test(ldd.stdout)) return 'the program was built without the native windows (no WebKitGTK)';
  return false;
}
const skip = missingTool();

let xvfb;
let display;
let home;
let program;

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let out = '';
    x.stdio[3].on('data', (d) => {
      out += d;
      const m = /(\d+)\s*$/.exec(out);
      if (m) resolve({ x, display: `:${m[1]}` });
    });
    x.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

const env = () => ({ ...process.env, DISPLAY: display });

/** The main window: its id and absolute geometry. */
function mainWindow() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: env(), encoding: 'utf8' });
  let best = null;
  for (const line of tree.split('\n')) {
    const m = /(0x[0-9a-f]+) "Tervix": \(.*?\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
    if (m && (!best || Number(m[2]) * Number(m[3]) > best.w * best.h)) best = { id: m[1], w: Number(m[2]), h: Number(m[3]), x: Number(m[4]), y: Number(m[5]) };
  }
  return best;
}

function toplevelCount() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { env: env(), encoding: 'utf8' });
  return tree.split('\n').filter((l) => /^\s+0x[0-9a-f]+ "/.test(l)).length;
}

const SHOTS = process.env.TERVIX_E2E_SHOTS ?? path.resolve(here, '../../build/e2e-screenshots');

function shot(win) {
  return execFileSync('import', ['-window', win.id, '-resize', '25%', '-colorspace', 'gray', '-depth', '8', 'gray:-'], { env: env(), maxBuffer: 64 << 20 });
}

/** Keeps a picture of the window as PNG. */
function keep(win, name) {
  mkdirSync(SHOTS, { recursive: true });
  execFileSync('import', ['-window', win.id, path.join(SHOTS, `native-${name}.png`)], { env: env() });
}

/** The pixels that changed between two pictures. */
function difference(a, b) {
  if (a.length !== b.length) return Infinity;
  let n = 0;
  for (let i = 0; i < a.length; i += 1) if (Math.abs(a[i] - b[i]) > LEVELS) n += 1;
  return n;
}

/** Whether a picture is all one grey: the window before the page first paints. */
function blank(picture) {
  let lo = 255;
  let hi = 0;
  for (const v of picture) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo <= LEVELS;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A picture of the window once it has not changed for `stillMs`. */
async function stillShot(win, stillMs = 300) {
  await sleep(400);
  let last = shot(win);
  let since = Date.now();
  const end = Date.now() + HANG_MS;
  for (;;) {
    await sleep(Math.min(300, stillMs));
    const next = shot(win);
    if (difference(last, next) !== 0) since = Date.now();
    else if (Date.now() - since >= stillMs) return next;
    if (Date.now() > end) throw new Error(`the window never held still for ${stillMs} ms`);
    last = next;
  }
}

/** Waits until `ready()` holds for the window, checking every `everyMs`. */
const windowUntil = (ready, what, everyMs = 250) => until(ready, what, { everyMs });

function press(...chords) {
  execFileSync('python3', [INPUT, 'chord', ...chords], { env: env() });
}

before(async () => {
  if (skip) return;
  ({ x: xvfb, display } = await startXvfb());
  home = mkdtempSync(path.join(tmpdir(), 'tervix-native-'));
  mkdirSync(path.join(home, 'run'), { mode: 0o700 });
  program = spawn(programPath(), [], {
    env: {
      ...env(),
      ...PROGRAM_ENV,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_RUNTIME_DIR: path.join(home, 'run'),
      TERVIX_SHELL: 'native',
      TERVIX_SHELL_PORT: '0',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
});

after(async () => {
  if (program && program.exitCode === null) {
    program.kill('SIGTERM');
    await new Promise((r) => program.once('exit', r));
  }
  if (xvfb && xvfb.exitCode === null) {
    xvfb.kill('SIGTERM');
    await new Promise((r) => xvfb.once('exit', r));
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

test('zoom, workspace and Ctrl+Shift+R/I chords reach the page in the native window', { skip, timeout: TEST_HANG_MS }, async () => {
  const win = await windowUntil(() => mainWindow(), 'the main window never appeared', 500);
  // The start-up runs its course (every library command answers), then the splash fades. A loaded
  // machine can show the window blank for a long while first, and a blank window holds still too;
  // the splash changes its line every 2.4 s, so the window is taken as started once it has held
  // still for longer than that.
  await windowUntil(() => !blank(shot(win)), 'the window stayed blank', 500);
  await stillShot(win, 5000);
  execFileSync('python3', [INPUT, 'click', String(win.x + 300), String(win.y + win.h - 8)], { env: env() });
  await sleep(500);
  const fit = await stillShot(win);
  keep(win, 'develop-fit');
  const windows = toplevelCount();

  // A chord's effect can take more than a still shot's first wait to show on a loaded machine (a
  // new layer goes through the back end), so the window is first waited for to move away from the
  // picture of before, and is then photographed once it holds still.
  const after = async (...chords) => {
    const prior = shot(win);
    press(...chords);
    await windowUntil(() => difference(shot(win), prior) > CHANGED, () => `${chords.join(' ')} changed nothing in the window`);
    return stillShot(win);
  };
  const changed = (a, b, what) => assert.ok(difference(a, b) > CHANGED, `${what} changed nothing in the window (${difference(a, b)} pixels)`);
  const same = (a, b, what) => assert.ok(difference(a, b) <= SAME, `${what}: ${difference(a, b)} pixels of the window differ`);
  // After chords that should give an earlier picture back, the window is waited for to reach it:
  // a panel mounted again shows its overlay scroll bar for a moment, and a loaded machine can
  // hold that still for longer than one still shot waits.
  const backTo = async (expected, what, ...chords) => {
    press(...chords);
    let now = await stillShot(win);
    await windowUntil(() => difference((now = shot(win)), expected) <= SAME, () => `${what}: ${difference(now, expected)} pixels of the window differ`, 500);
    same(now, expected, what);
    return now;
  };

  const hundred = await after('Control+1');
  keep(win, 'develop-100');
  changed(fit, hundred, 'Ctrl+1');
  await backTo(fit, 'Ctrl+0 after Ctrl+1', 'Control+0');
  changed(fit, await after('Control+='), 'Ctrl+=');
  await backTo(fit, 'Ctrl+- after Ctrl+=', 'Control+-');

  // Ctrl+Shift+R and Ctrl+Shift+I reach the page, not the web view's reload or inspector: Ctrl+Shift+R
  // is the page's New Range Layer (the panel shows the layer; undoing it gives the zoomed page back
  // as it was, which a reload would not), Ctrl+Shift+I asks to invert an empty selection, which the
  // status line refuses with its reason for a few seconds (an inspector would open a window).
  await backTo(hundred, 'Ctrl+1 again', 'Control+1');
  changed(hundred, await after('Control+Shift+r'), 'Ctrl+Shift+R');
  await backTo(hundred, 'Ctrl+Z after Ctrl+Shift+R', 'Control+z');
  changed(hundred, await after('Control+Shift+i'), 'Ctrl+Shift+I');
  let settled = shot(win);
  await windowUntil(() => difference((settled = shot(win)), hundred) <= SAME, () => `Ctrl+Shift+I once its reason is gone: ${difference(settled, hundred)} pixels differ`, 500);
  same(settled, hundred, 'Ctrl+Shift+I once its reason is gone');
  assert.equal(toplevelCount(), windows, 'a window opened');
  await backTo(fit, 'Ctrl+0', 'Control+0');

  changed(fit, await after('Control+Tab'), 'Ctrl+Tab');
  keep(win, 'graph');
  await backTo(fit, 'Ctrl+Shift+Tab after Ctrl+Tab', 'Control+Shift+Tab');
  keep(win, 'back');
  assert.equal(program.exitCode, null, 'the program ended');
});
