// End to end: the pages' command layer, back-end events and cross-window transport against the
// real program in browser mode, driven in headless Chromium. The harness (bridge-page/) runs the
// real modules; it is built with Vite and runs in place of the boot module of the program's own
// page, so its socket, commands, events and pop-ups are the program's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { patient } from '../../tests/e2e/bounds.mjs';
import { startBrowserProgram } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const BUILD_FOLDERS = ['test', 'release', 'lead', 'shell', 'dispatch', 'uibridge'];
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };

/** The program: TERVIX_BIN, else the first build folder that has one. */
function findProgram() {
  if (process.env.TERVIX_BIN) return process.env.TERVIX_BIN;
  for (const folder of BUILD_FOLDERS) {
    const candidate = join(repo, 'build', folder, 'src', 'app', 'tervix');
    if (existsSync(candidate)) return candidate;
  }
  return null;
}

const program = findProgram();
const skip = program ? false : 'the tervix program is not built (set TERVIX_BIN or build the "tervix" target)';

let work;
let dist;
let browser;
let runs = 0;

/** Starts the program in browser mode with private home folders; resolves with its address. */
const startProgram = () => startBrowserProgram(program, join(work, `run-${++runs}`));

before(async () => {
  if (skip) return;
  work = mkdtempSync(join(tmpdir(), 'tervix-bridge-'));
  dist = join(work, 'dist');
  const { build } = await import('vite');
  await build({
    configFile: false,
    root: join(here, 'bridge-page'),
    base: '/bridge/',
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true, target: 'es2022' },
  });
  const { chromium } = await import('playwright-core');
  browser = patient(await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS }));
});

after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Runs `body` against a program of its own (closing the main page ends the program). */
async function withProgram(body) {
  const address = await startProgram();
  const context = await harnessContext(address);
  try {
    await body(context, address);
  } finally {
    await context.close();
    if (address.child.exitCode === null) {
      address.child.kill('SIGTERM');
      await new Promise((r) => address.child.once('exit', r));
    }
  }
}

/** A browser context in which the program's own page runs the harness: the page document comes
 * from the program (so the page may open its socket to the program), and only its boot module is
 * swapped for the harness's. */
async function harnessContext(address) {
  const context = await browser.newContext();
  const entry = readdirSync(join(dist, 'assets')).find((f) => f.endsWith('.js'));
  await context.route(
    (url) => url.origin === address.origin && /^\/assets\/index-[^/]+\.js$/.test(url.pathname),
    (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: readFileSync(join(dist, 'assets', entry)) }),
  );
  await context.route(
    (url) => url.origin === address.origin && url.pathname.startsWith('/bridge/'),
    (route) => {
      const file = join(dist, new URL(route.request().url()).pathname.slice('/bridge/'.length));
      if (!existsSync(file)) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
    },
  );
  return context;
}

async function openMain(context, address, query = '') {
  const page = await context.newPage();
  await page.goto(`${address.origin}/index.html${query}#token=${address.token}`);
  await page.waitForFunction(() => window.__bridge && document.getElementById('root').dataset.status);
  return page;
}

/** Pops the takes window out from the main page; answers the pop-up's page. */
async function popOutTakes(context, main) {
  const popup = context.waitForEvent('page');
  await main.evaluate(() => window.__bridge.popOutTakes());
  const page = await popup;
  await page.waitForFunction(() => window.__bridge && window.__bridge.role === 'takes');
  return page;
}

test('a wrapper call reaches the back end and its JSON answer comes back', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address);
    const info = await main.evaluate(() => window.__bridge.buildInfo());
    assert.equal(typeof info, 'string');
    assert.ok(info.length > 0 && info !== 'dev build', `build_info answered ${JSON.stringify(info)}`);
    const refused = await main.evaluate(() => window.__bridge.call('no_such_command', {}));
    assert.equal(refused.ok, false);
    assert.match(refused.error, /no_such_command/);
  });
});

test('a binary answer comes back as bytes', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address);
    // The brush tip is a square mask of side × side bytes; the side is the size held to 8..2048.
    const cases = [
      [4, 8],
      [32, 32],
    ];
    for (const [size, side] of cases) {
      const tip = await main.evaluate((s) => window.__bridge.brushTip(s), size);
      assert.equal(tip.ok, true, tip.error);
      assert.equal(tip.isBytes, true);
      assert.equal(tip.length, side * side, `size ${size}`);
      assert.ok(tip.max > 0, `size ${size}: the dab left no mark`);
    }
  });
});

test('the main preview reaches the back end with a compiled graph and answers a frame', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address);
    const frame = await main.evaluate(() => window.__bridge.preview());
    if (frame.url === null) {
      // The back end knows no photograph of that id and refuses; the frame falls back to the
      // browser's filter of the graph (exposure +1).
      assert.deepEqual(frame, {
        url: null,
        cssFilter: 'brightness(2.000)',
        error: 'no file is known for photograph img_e2e; open its folder once and try again',
      });
    } else {
      assert.equal(frame.url, 'blob:');
      assert.equal(frame.imageId, 'img_e2e');
    }
  });
});

test('a pop-out asks for the state until the main window answers, and takes its actions there', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address, '?hold');
    const takes = await popOutTakes(context, main);
    // The pop-out asks again and again while the main window is silent.
    await takes.waitForFunction(() => window.__bridge.requests() >= 2);
    assert.equal(await takes.locator('#root').textContent(), 'WAITING FOR THE MAIN WINDOW');
    assert.equal(await takes.evaluate(() => window.__bridge.snapshot), null);
    await main.evaluate(() => window.__bridge.release());
    await takes.waitForFunction(() => window.__bridge.snapshot !== null);
    assert.deepEqual(await takes.evaluate(() => window.__bridge.snapshot), { counter: 0, takesPoppedOut: true });
    await takes.evaluate(() => window.__bridge.send({ type: 'bump' }));
    await main.waitForFunction(() => window.__bridge.state().counter === 1);
  });
});

test('the dock button closes the pop-out and clears the main window\'s flag', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address);
    const takes = await popOutTakes(context, main);
    await takes.waitForFunction(() => window.__bridge.snapshot !== null);
    const closed = takes.waitForEvent('close');
    await takes.getByTestId('dock').click();
    await closed;
    await main.waitForFunction(() => window.__bridge.state().takesPoppedOut === false);
  });
});

test('a progress event reaches every window', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address);
    const takes = await popOutTakes(context, main);
    // The pop-out's first snapshot shows its socket is up (events reach only connected pages).
    await takes.waitForFunction(() => window.__bridge.snapshot !== null);
    const payload = { op: 'export', id: 'export-1', done: 1, total: 3, message: 'Exporting', detail: null };
    // No back-end job reports progress yet; the event goes out through the back end's event
    // fan-out, which delivers it to every window as it delivers the jobs' own reports.
    await main.evaluate((p) => window.__bridge.emitProgress(p), payload);
    for (const page of [main, takes]) {
      await page.waitForFunction(() => window.__bridge.progress.length > 0);
      assert.deepEqual(await page.evaluate(() => window.__bridge.progress), [payload]);
    }
  });
});

test('log lines reach the other windows: a late window gets the replay, then each new line', { skip }, async () => {
  await withProgram(async (context, address) => {
    const main = await openMain(context, address);
    await main.evaluate(() => window.__bridge.log('before the pop-out'));
    const takes = await popOutTakes(context, main);
    await takes.waitForFunction(() => window.__bridge.logMessages().includes('before the pop-out'));
    await main.evaluate(() => window.__bridge.log('after the pop-out'));
    await takes.waitForFunction(() => window.__bridge.logMessages().includes('after the pop-out'));
    await takes.evaluate(() => window.__bridge.log('from the pop-out'));
    await main.waitForFunction(() => window.__bridge.logMessages().includes('from the pop-out'));
    const once = await main.evaluate(() => window.__bridge.logMessages().filter((m) => m === 'before the pop-out').length);
    assert.equal(once, 1);
  });
});

test('outside the shell the chroma histogram is measured in the page, on the picture scaled to 256 px', { skip }, async () => {
  await withProgram(async (context, address) => {
    // No token: the page runs as a plain browser page and the wrappers answer from the page.
    const page = await context.newPage();
    await page.goto(`${address.origin}/index.html`);
    await page.waitForFunction(() => window.__bridge);
    assert.equal(await page.evaluate(() => window.__bridge.role), 'none');
    const quarter = await page.evaluate(() => window.__bridge.chromaDemo(1024, 512, 0.25, 0));
    assert.equal(quarter.length, 500);
    // Pure red has an OkLCh chroma of 0.258 (bin 257); grey sits in bin 0.
    assert.ok(Math.abs(quarter[0] - 0.75) < 0.01, `grey share ${quarter[0]}`);
    assert.ok(Math.abs(quarter[257] - 0.25) < 0.01, `red share ${quarter[257]}`);
    assert.ok(Math.abs(quarter.reduce((a, b) => a + b, 0) - 1) < 1e-9);
    // One red pixel column of 1024 does not survive the scaling to 256 pixels as pure red.
    const thin = await page.evaluate(() => window.__bridge.chromaDemo(1024, 512, 1 / 1024, 0));
    assert.equal(thin[257], 0);
  });
});
