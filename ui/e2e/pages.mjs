// Harness pages for the end-to-end checks and benchmarks: a page folder built with Vite (its own
// entry beside the real modules), served to a browser context at an address of choice, and the
// real program in browser mode to run it against.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HANG_MS, PROGRAM_ENV, patient } from '../../tests/e2e/bounds.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const UI = resolve(here, '..');
const requireUi = createRequire(join(UI, 'package.json'));

export const TYPES = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.html': 'text/html',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'];

export async function launchChromium() {
  const { chromium } = requireUi('playwright-core');
  return patient(await chromium.launch({ executablePath: process.env.TERVIX_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_FLAGS }));
}

/** Builds the page folder `ui/e2e/<name>` (with the pages' public files) into a new temporary
 * folder; answers the built folder. A development build keeps React's strict-mode checks. */
export async function buildPage(name, { base = '/', development = false } = {}) {
  const { build } = await import(requireUi.resolve('vite'));
  const react = (await import(requireUi.resolve('@vitejs/plugin-react'))).default;
  const dist = join(mkdtempSync(join(tmpdir(), `tervix-${name}-`)), 'dist');
  await build({
    configFile: false,
    root: join(here, name),
    base,
    publicDir: join(UI, 'public'),
    plugins: [react()],
    logLevel: 'error',
    ...(development ? { mode: 'development', define: { 'process.env.NODE_ENV': '"development"' } } : {}),
    build: { outDir: dist, emptyOutDir: true, target: 'es2022', ...(development ? { minify: false } : {}) },
  });
  return dist;
}

/** Serves a built page to the context under `origin` + `base`. With `swapBoot`, the origin is
 * the program's own and only its boot module and style sheet are replaced by the page's, so the
 * page runs with the program's socket and commands. */
export async function servePage(context, dist, origin, { base = '/', swapBoot = false } = {}) {
  const file = (pathname) => join(dist, pathname.slice(base.length));
  if (swapBoot) {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    const entry = /assets\/(index-[^"]+\.js)/.exec(html)[1];
    await context.route(
      (url) => url.origin === origin && /^\/assets\/index-[^/]+\.js$/.test(url.pathname),
      (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: readFileSync(join(dist, 'assets', entry)) }),
    );
    // The page's style sheet goes with its code, so the page looks as these sources draw it.
    const sheet = /assets\/(index-[^"]+\.css)/.exec(html)?.[1];
    if (sheet)
      await context.route(
        (url) => url.origin === origin && /^\/assets\/index-[^/]+\.css$/.test(url.pathname),
        (route) => route.fulfill({ status: 200, contentType: 'text/css', body: readFileSync(join(dist, 'assets', sheet)) }),
      );
  }
  await context.route(
    (url) => url.origin === origin && url.pathname.startsWith(base) && (!swapBoot || base !== '/'),
    (route) => {
      const f = file(new URL(route.request().url()).pathname);
      if (!existsSync(f)) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, contentType: TYPES[extname(f)] ?? 'application/octet-stream', body: readFileSync(f) });
    },
  );
}

/** The real program in browser mode with its own home folder; resolves with its address. */
export function startBrowserProgram(bin, home) {
  const child = spawn(bin, [], {
    env: {
      ...process.env,
      ...PROGRAM_ENV,
      TERVIX_SHELL: 'browser',
      TERVIX_SHELL_PORT: '0',
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolvePromise, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address within ${HANG_MS} ms:\n${out}`)), HANG_MS);
    const read = (chunk) => {
      out += chunk;
      const match = /(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{32})/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolvePromise({
          child,
          origin: match[1],
          token: match[2],
          async stop() {
            if (child.exitCode === null && child.signalCode === null) {
              child.kill('SIGTERM');
              await new Promise((r) => child.once('exit', r));
            }
          },
        });
      }
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended with ${code}:\n${out}`));
    });
  });
}
