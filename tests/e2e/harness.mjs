// Starts the real program in browser mode and drives it with headless Chromium.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { HANG_MS, PROGRAM_ENV, patient, until } from './bounds.mjs';

export { HANG_MS, MAIN_PAGE_RETURN_WAIT_MS, PATIENCE, PROGRAM_PATIENCE, TEST_HANG_MS, until } from './bounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const requireUi = createRequire(path.join(root, 'ui/package.json'));
const { chromium } = requireUi('playwright-core');

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-popup-blocking',
];

export function programPath() {
  return process.env.TERVIX_BIN ?? path.join(root, 'build/test/src/app/tervix');
}

/** Runs the program in browser mode with its own home folder (or the one given, kept after it
 * stops, for a relaunch), its waits on a page stretched as a test run's are (with `ownLimits`,
 * as they ship: for a benchmark that measures them); resolves once it printed its address.
 * `exited` resolves with {code, signal, at} when the process ends. */
export async function startProgram(options = {}) {
  const home = options.home ?? mkdtempSync(path.join(tmpdir(), 'tervix-e2e-'));
  const child = spawn(programPath(), [], {
    env: {
      ...process.env,
      ...(options.ownLimits ? {} : PROGRAM_ENV),
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      TERVIX_SHELL: 'browser',
      TERVIX_SHELL_PORT: '0',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address printed; stderr: ${stderr}`)), HANG_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]{32})/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ origin: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.on('exit', (code) => reject(new Error(`program ended early with ${code}: ${stderr}`)));
  });
  return {
    ...address,
    child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      if (!options.home) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Headless Chromium whose contexts wait up to the hang bound by default. */
export async function launchBrowser() {
  // Pages answered from a UI folder have no address of their own, so the browser would count
  // their socket to the program as a reach into the local network and block it.
  const ownUi = process.env.TERVIX_UI_DIST ? ['--disable-features=LocalNetworkAccessChecks'] : [];
  return patient(await chromium.launch({ executablePath: process.env.TERVIX_CHROMIUM ?? '/usr/bin/chromium', args: [...CHROMIUM_FLAGS, ...ownUi] }));
}

/** The address of a page with a query, carrying the token in its fragment. */
export function pageUrl(program, query = '') {
  return `${program.origin}/index.html${query}#token=${program.token}`;
}

/** Runs `body` with a fresh program and browser context, and tears both down afterwards. */
export async function withProgram(browser, body) {
  const program = await startProgram();
  const context = await browser.newContext();
  try {
    await body({ program, context });
  } finally {
    await context.close();
    await program.stop();
  }
}

/** A browser context whose pages get the test hook of the main window inside the shell
 * (`window.__tervix`), set by a script that runs before the page boots. */
export async function hookedContext(browser) {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    window.__tervixTestHooks = true;
  });
  await serveUiFrom(context);
  return context;
}

/** With TERVIX_UI_DIST naming a built UI folder, the context's pages load their files from it
 * instead of the program's embedded copy (the commands still go to the program), so a UI change
 * is checked against a program built before it. */
export async function serveUiFrom(context, dir = process.env.TERVIX_UI_DIST) {
  if (!dir) return;
  // A relative folder is taken from the working folder; a folder without the built page is an
  // error, not a silent fall back to the embedded copy.
  dir = path.resolve(dir);
  if (!existsSync(path.join(dir, 'index.html'))) throw new Error(`TERVIX_UI_DIST has no index.html: ${dir}`);
  const fileOf = (url) => {
    const u = new URL(url);
    if (u.hostname !== '127.0.0.1') return null;
    const file = path.join(dir, path.normalize(decodeURIComponent(u.pathname)).replace(/^([/\\]*\.\.)+/, ''));
    return file.startsWith(path.resolve(dir)) && existsSync(file) && statSync(file).isFile() ? file : null;
  };
  await context.route((url) => fileOf(url.href) !== null, (route) => route.fulfill({ path: fileOf(route.request().url()) }));
}

/** Opens the main page and waits for its view (and, inside the shell, for the splash to go). */
export async function openMain(context, program) {
  const main = await context.newPage();
  await main.goto(pageUrl(program));
  await main.getByTestId('view-main').waitFor();
  await main.getByTestId('splash').waitFor({ state: 'detached' });
  return main;
}

/** Opens the main page (as `openMain`) with its WebSocket frames recorded from the start (see
 * `recordSocket`): the socket opens while the page boots. Answers {main, socket}. */
export async function openRecordedMain(context, program) {
  const recorded = new Promise((resolve) => context.once('page', (page) => resolve(recordSocket(page))));
  const main = await openMain(context, program);
  return { main, socket: await recorded };
}

/** Waits until the program has answered a save of the UI settings that holds `text` (the program
 * reads some settings from the saved file). Needs the page's `recordSocket` log. */
export const settingsSaved = (socket, text) =>
  until(() => socket.answers.some((a) => a.cmd === 'save_ui_settings' && a.ok && String(a.args?.json).includes(text)), `no saved settings hold ${text}`);

/** Answers the Open Folder prompt of browser mode (the page's folder browser, open or about to
 * open): types `answer` into its path field and opens it, or with null cancels it. Answers the
 * prompt's title. */
export async function answerFolderPrompt(page, answer) {
  const prompt = page.getByTestId('folder-prompt');
  await prompt.waitFor();
  const title = await prompt.getAttribute('aria-label');
  if (answer === null) {
    await page.getByTestId('folder-prompt-cancel').click();
  } else {
    const field = page.getByTestId('folder-prompt-path');
    await field.fill(answer);
    await field.press('Enter');
  }
  await prompt.waitFor({ state: 'detached' });
  return title;
}

/** Presses Ctrl+Shift+O and answers the Open Folder prompt (as `answerFolderPrompt`). */
export async function promptFolder(page, answer) {
  await page.locator('body').press('Control+Shift+O');
  return answerFolderPrompt(page, answer);
}

/** Opens a folder of photographs through the Open Folder prompt (Ctrl+Shift+O) and waits for the
 * first photograph's engine frame and its size (with `{ frame: false }` only for the folder's
 * listing, for a folder whose first file shows no picture). */
export async function openFolder(page, dir, { frame = true } = {}) {
  await promptFolder(page, dir);
  await page.waitForFunction(() => window.__tervix.state().activeImage !== '');
  if (!frame) return;
  await page.waitForFunction(() => {
    const s = window.__tervix.state();
    const img = document.querySelector('[data-testid="viewer-image"]');
    return s.sourceSizes[s.activeImage] && img?.dataset.engine === 'true' && img.naturalWidth > 0;
  });
}

/** The id of the listed photograph named `name`. */
export function imageIdOf(page, name) {
  return page.evaluate((n) => window.__tervix.state().images.find((i) => i.name === n)?.id, name);
}

/** Waits until the viewer shows an engine frame of photograph `id`; answers its size and address. */
export async function engineFrameOf(page, id) {
  await page.waitForFunction(
    (i) => {
      const img = document.querySelector('[data-testid="viewer-image"]');
      return img && img.dataset.engine === 'true' && img.dataset.imageId === i && img.complete && img.naturalWidth > 0;
    },
    id,
  );
  return page.evaluate(() => {
    const img = document.querySelector('[data-testid="viewer-image"]');
    return { w: img.naturalWidth, h: img.naturalHeight, url: img.src };
  });
}

/** The store flag that pops each window out. */
const POPOUT_ACTIONS = {
  graph: { type: 'set_graph_popped_out', out: true },
  spectrum: { type: 'set_spectrums_popped_out', out: true },
  takes: { type: 'set_takes_popped_out', out: true },
  bend: { type: 'set_bend_popped_out', out: true },
  console: { type: 'set_console_window', open: true },
};

/** Pops a window out through the main window's store (the road the Window menu and the hotkeys
 * take) and waits for the pop-up's view. Needs a context made by `hookedContext`. */
export async function popOut(context, main, label, view = `view-${label}`) {
  const popupPromise = context.waitForEvent('page');
  await main.evaluate((action) => window.__tervix.dispatch(action), POPOUT_ACTIONS[label]);
  const popup = await popupPromise;
  await popup.getByTestId(view).waitFor();
  return popup;
}

/** Reads a field of the main window's store. */
export function storeField(main, field) {
  return main.evaluate((f) => window.__tervix.state()[f], field);
}

/** Waits until a store field of the main window has a value. */
export function waitForField(main, field, value, timeout = HANG_MS) {
  return main.waitForFunction(([f, v]) => JSON.stringify(window.__tervix?.state()[f]) === JSON.stringify(v), [field, value], { timeout });
}

/** Records the WebSocket frames a page exchanges with the back end: invokes sent, answers (with
 * their command and its arguments, and a failure's kind when the answer names one) and events
 * received. Only sockets opened after this call are seen: call it before the page loads (the main
 * page opens its one socket while it boots). */
export function recordSocket(page) {
  const log = { invokes: [], answers: [], events: [] };
  const byId = new Map();
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const m = JSON.parse(payload);
      if (m.t === 'invoke') {
        byId.set(m.id, { cmd: m.cmd, args: m.args });
        log.invokes.push({ cmd: m.cmd, args: m.args, at: Date.now() });
      }
    });
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload !== 'string') {
        const id = new DataView(payload.buffer, payload.byteOffset, payload.byteLength).getUint32(0, true);
        log.answers.push({ ...byId.get(id), ok: true, binary: true, at: Date.now() });
        return;
      }
      const m = JSON.parse(payload);
      if (m.t === 'answer') log.answers.push({ ...byId.get(m.id), ok: m.ok, error: m.error, kind: m.kind, at: Date.now() });
      if (m.t === 'event') log.events.push({ event: m.event, at: Date.now() });
    });
  });
  return log;
}

/** An init script: counts the commands the page sends (`window.__asked`) and the back end's
 * answers it takes (`window.__answers`), by command (`{ cmd: n }`). An answer's count moves once
 * the page's own handling of that answer (and what it chains on it) has run, so a wait on it is a
 * wait for the page to have acted on the answer. */
export function countAnswersInPage() {
  window.__answers = {};
  window.__asked = {};
  const asked = new Map();
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.startsWith('{')) {
      const m = JSON.parse(data);
      if (m.t === 'invoke') {
        asked.set(m.id, m.cmd);
        window.__asked[m.cmd] = (window.__asked[m.cmd] ?? 0) + 1;
      }
    }
    // Listening from the first send on, after the page's own listener.
    if (!this.__counted) {
      this.__counted = true;
      this.addEventListener('message', (e) => {
        let id = null;
        if (typeof e.data === 'string') {
          const m = JSON.parse(e.data);
          if (m.t === 'answer') id = m.id;
        } else if (e.data.byteLength >= 4) id = new DataView(e.data).getUint32(0, true);
        const cmd = asked.get(id);
        if (cmd !== undefined) window.__answers[cmd] = (window.__answers[cmd] ?? 0) + 1;
      });
    }
    return send.call(this, data);
  };
}

/** How many answers to `cmd` the page has taken (needs `countAnswersInPage`). */
export const answersTaken = (page, cmd) => page.evaluate((c) => window.__answers[c] ?? 0, cmd);

/** Waits until the page has taken more than `count` answers to `cmd` (needs `countAnswersInPage`). */
export const answerTaken = (page, cmd, count) => page.waitForFunction(([c, n]) => (window.__answers[c] ?? 0) > n, [cmd, count]);

/** Waits until the page has sent `cmd` and taken an answer to every one it sent (needs
 * `countAnswersInPage`). */
export const allAnswered = (page, cmd) => page.waitForFunction((c) => (window.__asked[c] ?? 0) > 0 && (window.__answers[c] ?? 0) >= window.__asked[c], cmd);

/** Runs `body` with a fresh program (options as `startProgram`'s) and a hooked browser context,
 * and tears both down. */
export async function withHookedProgram(browser, body, options = {}) {
  const program = await startProgram(options);
  const context = await hookedContext(browser);
  try {
    await body({ program, context });
  } finally {
    await context.close();
    await program.stop();
  }
}

/** The program's page in demo mode for one test file: the program, a browser and a 1440 x 900
 * context started before its tests and stopped after them; `open()` answers a page of the main
 * window opened without a token (every wrapper answers from the sample session) once its store
 * hook is there. */
export function demoProgram() {
  const run = {};
  before(async () => {
    run.browser = await launchBrowser();
    run.program = await startProgram();
    run.context = await run.browser.newContext({ viewport: { width: 1440, height: 900 } });
  });
  after(async () => {
    await run.context?.close();
    await run.program?.stop();
    await run.browser?.close();
  });
  run.open = async () => {
    const page = await run.context.newPage();
    await page.goto(`${run.program.origin}/index.html`);
    await page.getByTestId('view-main').waitFor();
    await page.waitForFunction(() => window.__tervix !== undefined);
    return page;
  };
  return run;
}

const builtCommands = new Set(JSON.parse(readFileSync(path.join(root, 'ui/src/ipc/commands.json'), 'utf8')).filter((c) => c.built).map((c) => c.name));

/** False when every command is built (by the committed command list), else the reason a check
 * waits. */
export function waitsFor(...commands) {
  const missing = commands.filter((c) => !builtCommands.has(c));
  return missing.length === 0 ? false : `waits for the back end's ${missing.join(', ')} (not built yet)`;
}

/** The page client of tools/tervix-ipc that the checks join to a running program. */
export function ipcPath() {
  return process.env.TERVIX_IPC ?? path.join(root, 'build/test/tools/tervix-ipc/tervix-ipc');
}

/** One IPC command's answer from the running program, asked by a second page client (the
 * tools/tervix-ipc client) under the hang bound; throws with the client's output when the call
 * fails. */
export function ipcCall(program, command, args = {}) {
  const out = execFileSync(ipcPath(), ['--url', `${program.origin}/#token=${program.token}`, '--label', 'probe', '--timeout', String(Math.ceil(HANG_MS / 1000)), '-'], { input: `call ${command} ${JSON.stringify(args)}\n` }).toString();
  const answer = JSON.parse(out.split('\n').find((l) => l.includes(`"${command}"`)));
  if (answer.ok !== true) throw new Error(`${command} failed: ${out}`);
  return answer.result;
}

/** The saved graph of a photograph (null when it has none), read by a second page client joined
 * to the running program. */
export function savedGraph(program, imageId) {
  const result = ipcCall(program, 'load_ui_graph', { imageId });
  return result.status === 'ready' ? JSON.parse(result.data) : null;
}
