// End-to-end: the real program in browser mode, driven by headless Chromium over the same
// WebSocket road the native windows use.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { MAIN_PAGE_RETURN_WAIT_MS, hookedContext, launchBrowser, openMain, pageUrl, popOut, recordSocket, startProgram, waitForField, withHookedProgram } from './harness.mjs';

let browser;

/** One program and browser context for a whole suite, handed to `take` before its tests run. */
function sharedProgram(take) {
  let program;
  let context;
  before(async () => {
    program = await startProgram();
    context = await hookedContext(browser);
    take(program, context);
  });
  after(async () => {
    await context?.close();
    await program?.stop();
  });
}

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A raw HTTP request with the given headers; resolves with the status (101 for an upgrade). */
function rawRequest(port, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: headers.path ?? '/', headers: headers.set });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(101);
    });
    req.on('error', reject);
    req.end();
  });
}

describe('page boot and window roles', () => {
  let program;
  let context;
  sharedProgram((p, c) => {
    program = p;
    context = c;
  });

  // The pages' script files: the boot module and the layers every window shares, the main
  // window's view, the view modules several windows share, the auxiliary windows' views, the
  // workers and the desktop shell's interface modules, each with a content hash.
  const SCRIPT_FILE = new RegExp(
    '^/assets/(index|app|chrome|sectionface|spectrum|filters|cataloguiparts|selectionfield|toolwindowparts|popoutstatus|consolestate|assistantchat' +
      '|graphwindow|spectrumwindow|takeswindow|bendwindow|consolewindow|toolwindow|antsworker|pixelsworker|core|event|path|window|webviewWindow)-[\\w-]+\\.js$',
  );
  const cases = [
    // query of the address                 view mounted          tool kind
    { query: '?label=role-1', view: 'view-main' },
    { query: '?view=console&label=role-2', view: 'view-console' },
    { query: '?view=colorconsole&label=role-3', view: 'view-tool', kind: 'colorconsole' },
    { query: '?view=settings&label=role-4', view: 'view-main' },
    { query: '?view=graph&label=role-5', view: 'view-graph' },
    { query: '?view=spectrum&label=role-6', view: 'view-spectrum' },
    { query: '?view=wheels&label=role-7', view: 'view-tool', kind: 'wheels' },
    // no "view": the shell window's label decides
    { query: '?label=takes', view: 'view-takes' },
    { query: '?label=bend', view: 'view-bend' },
    { query: '?label=preview', view: 'view-main' },
  ];
  test('the files addressed by fixed paths are served with the type of their extension', async () => {
    const fixed = [
      { path: '/index.html', type: 'text/html; charset=utf-8', head: '<!doctype html>' },
      { path: '/sample/photo.jpg', type: 'image/jpeg', head: '\xff\xd8\xff' },
      { path: '/sample/test-pattern.png', type: 'image/png', head: '\x89PNG' },
      { path: '/tervix-icon.svg', type: 'image/svg+xml', head: '<svg' },
    ];
    for (const f of fixed) {
      const answer = await fetch(`${program.origin}${f.path}`);
      assert.equal(answer.status, 200, f.path);
      assert.equal(answer.headers.get('content-type'), f.type, f.path);
      const bytes = Buffer.from(await answer.arrayBuffer());
      assert.ok(bytes.length > 0, f.path);
      assert.equal(bytes.subarray(0, f.head.length).toString('latin1').toLowerCase(), f.head.toLowerCase(), f.path);
    }
  });

  for (const c of cases) {
    test(`"${c.query}" mounts ${c.view}${c.kind ? ` (${c.kind})` : ''}`, async () => {
      const page = await context.newPage();
      const scripts = [];
      page.on('request', (r) => {
        if (r.resourceType() === 'script') scripts.push(new URL(r.url()).pathname);
      });
      await page.goto(pageUrl(program, c.query));
      await page.getByTestId(c.view).waitFor();
      if (c.kind) assert.equal(await page.getByTestId('tool-kind').textContent(), c.kind);
      // Every script is one of the pages' named files, and a small window never loads the main
      // window's code.
      const unnamed = scripts.filter((path) => !SCRIPT_FILE.test(path));
      assert.deepEqual(unnamed, [], scripts.join(' '));
      const appChunk = scripts.filter((path) => /^\/assets\/app-/.test(path));
      if (c.view === 'view-main') assert.equal(appChunk.length, 1, scripts.join(' '));
      else assert.deepEqual(appChunk, [], scripts.join(' '));
      // The token leaves the address bar once read.
      assert.ok(!page.url().includes('token='), page.url());
      await page.close();
    });
  }

  test('the page menu shows only in text fields or over a selection', async () => {
    const page = await context.newPage();
    await page.goto(pageUrl(program, '?view=console&label=menu'));
    await page.getByTestId('view-console').waitFor();
    const prevented = await page.evaluate(() => {
      const menuOn = (target) => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const input = document.body.appendChild(document.createElement('input'));
      const empty = document.querySelector('[data-testid="titlebar"]');
      const out = { empty: menuOn(empty), input: menuOn(input) };
      const text = document.body.appendChild(document.createElement('p'));
      text.textContent = 'some words';
      // Page text is not selectable by default; text a view offers for copying is.
      text.style.userSelect = 'text';
      const range = document.createRange();
      range.selectNodeContents(text);
      getSelection().addRange(range);
      out.selected = menuOn(text);
      return out;
    });
    assert.deepEqual(prevented, { empty: true, input: false, selected: false });
    await page.close();
  });

  test('the main page calls the back end over its socket', async () => {
    const page = await context.newPage();
    const socket = recordSocket(page);
    await page.goto(pageUrl(program));
    await page.getByTestId('view-main').waitFor();
    // The start-up asks the back end in order; every question gets an answer, built or not.
    await page.getByTestId('splash').waitFor({ state: 'detached' });
    const asked = socket.invokes.map((i) => i.cmd);
    for (const cmd of ['debug_at_launch', 'catalog_upgrade_check', 'load_ui_settings', 'load_ui_session']) assert.ok(asked.includes(cmd), `${cmd} was not asked: ${asked}`);
    const answer = (cmd) => socket.answers.find((a) => a.cmd === cmd);
    assert.equal(answer('debug_at_launch').ok, true);
    const upgrade = answer('catalog_upgrade_check');
    assert.ok(upgrade.ok || upgrade.error === 'catalog_upgrade_check is not built yet', JSON.stringify(upgrade));
    // The same road by hand: answers, errors, and events to one label or to all.
    const seen = await page.evaluate(
      ({ port, token }) =>
        new Promise((resolve) => {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
          const out = [];
          ws.onopen = () => ws.send(JSON.stringify({ t: 'hello', token, label: 'raw' }));
          ws.onmessage = (e) => {
            const m = JSON.parse(e.data);
            out.push(m);
            if (m.t === 'ready') {
              ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd: 'no_such_command', args: {} }));
              ws.send(JSON.stringify({ t: 'invoke', id: 2, cmd: 'denoise_tiles', args: { width: 6000, height: 4000 } }));
              ws.send(JSON.stringify({ t: 'emit', event: 'probe', payload: { n: 1 }, target: 'raw' }));
              ws.send(JSON.stringify({ t: 'emit', event: 'probe', payload: { n: 2 }, target: 'nobody' }));
            }
            if (out.length === 4) {
              ws.close();
              resolve(out);
            }
          };
        }),
      { port: program.port, token: program.token },
    );
    const byKind = (t) => seen.filter((m) => m.t === t);
    assert.equal(byKind('ready')[0].label, 'raw');
    const answers = Object.fromEntries(byKind('answer').map((m) => [m.id, m]));
    assert.deepEqual(answers[1], { t: 'answer', id: 1, ok: false, error: 'Command no_such_command not found' });
    assert.equal(answers[2].ok, true);
    assert.equal(JSON.parse(answers[2].json), 651);
    assert.deepEqual(byKind('event').map((m) => JSON.parse(m.payload)), [{ n: 1 }]);
    await page.close();
  });
});

describe('pop-out windows', () => {
  test('the console key pops the console out; closing it docks it back', () =>
    withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      const popupPromise = context.waitForEvent('page');
      await main.locator('body').press('Control+Backquote');
      const popup = await popupPromise;
      await popup.getByTestId('view-console').waitFor();
      await waitForField(main, 'consoleWindowOpen', true);

      const closed = popup.waitForEvent('close');
      await popup.getByTestId('window-close').click();
      await closed;
      await waitForField(main, 'consoleWindowOpen', false);
      assert.equal(program.child.exitCode, null, 'closing a pop-out must not end the program');

      // The key opens it again.
      const again = context.waitForEvent('page');
      await main.locator('body').press('Control+Backquote');
      await (await again).getByTestId('view-console').waitFor();
    }));

  test('a window popped out through the store opens once, however often the flag is set', () =>
    withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      await popOut(context, main, 'takes');
      const pages = context.pages().length;
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_takes_popped_out', out: true }));
      // Another window popped out after it: once that one is open, a second takes window asked
      // before it would have opened too.
      await popOut(context, main, 'spectrum');
      assert.equal(context.pages().length, pages + 1);
      const takes = await Promise.all(context.pages().map((p) => p.getByTestId('view-takes').count()));
      assert.equal(takes.reduce((a, b) => a + b, 0), 1, 'one takes window');
    }));
});

describe('refusals', () => {
  let program;
  let context;
  sharedProgram((p, c) => {
    program = p;
    context = c;
  });

  test('a wrong Host is refused, the right one served', async () => {
    const cases = [
      { host: `127.0.0.1:${program.port}`, status: 200 },
      { host: `localhost:${program.port}`, status: 421 },
      { host: '127.0.0.1', status: 421 },
      { host: `127.0.0.1:${program.port + 1}`, status: 421 },
      { host: `evil.example:${program.port}`, status: 421 },
    ];
    for (const c of cases) {
      assert.equal(await rawRequest(program.port, { set: { Host: c.host } }), c.status, c.host);
    }
  });

  test('a socket upgrade from another Origin is refused', async () => {
    const upgrade = (origin) => ({
      path: '/ws',
      set: {
        Host: `127.0.0.1:${program.port}`,
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        ...(origin ? { Origin: origin } : {}),
      },
    });
    const cases = [
      { origin: `http://127.0.0.1:${program.port}`, status: 101 },
      { origin: `http://localhost:${program.port}`, status: 403 },
      { origin: 'http://evil.example', status: 403 },
      { origin: 'null', status: 403 },
      { origin: undefined, status: 403 },
    ];
    for (const c of cases) {
      assert.equal(await rawRequest(program.port, upgrade(c.origin)), c.status, String(c.origin));
    }
  });

  test('a page with a wrong token is refused and gets no answers', async () => {
    const page = await context.newPage();
    await page.goto(`${program.origin}/index.html?label=probe`);
    const outcome = await page.evaluate(async (port) => {
      const attempt = (token) =>
        new Promise((resolve) => {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
          const seen = [];
          ws.onopen = () => {
            ws.send(JSON.stringify({ t: 'hello', token, label: 'intruder' }));
            ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd: 'build_info', args: {} }));
          };
          ws.onmessage = (e) => seen.push(String(e.data));
          ws.onclose = (e) => resolve({ code: e.code, seen });
        });
      return Promise.all([attempt('0'.repeat(32)), attempt('short'), attempt('')]);
    }, program.port);
    for (const r of outcome) {
      assert.equal(r.code, 1008);
      assert.deepEqual(r.seen, []);
    }
    // The token is never part of a served file.
    const html = await (await fetch(`${program.origin}/index.html`)).text();
    assert.ok(!html.includes(program.token));
    // Nor written to the program's log output.
    assert.ok(!program.stderr().includes(program.token));
    await page.close();
  });
});

describe('shutdown', () => {
  // How soon after the wait is bench/ui/shutdown.mjs's figure.
  test('closing the main window ends the program with code 0 once the wait for a reload is over, pop-outs included', () =>
    withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      const popup = await popOut(context, main, 'takes');
      const popupClosed = popup.waitForEvent('close');
      const started = Date.now();
      await main.close();
      const { code, at } = await program.exited;
      assert.equal(code, 0, program.stderr());
      // A closed page may be a reload: the program waits for a main page to come back (3 s,
      // stretched in a test run by the program's test switch).
      assert.ok(at - started >= MAIN_PAGE_RETURN_WAIT_MS - 100, `took ${at - started} ms`);
      await popupClosed;
    }));

  test('the close button twice: one shutdown, exit code 0', () =>
    withHookedProgram(browser, async ({ program, context }) => {
      const main = await openMain(context, program);
      // Both clicks land before the first one's shutdown can have begun.
      await main.evaluate(() => {
        const close = document.querySelector('[data-testid="window-close"]');
        close.click();
        close.click();
      });
      const { code } = await program.exited;
      assert.equal(code, 0, program.stderr());
    }));
});
