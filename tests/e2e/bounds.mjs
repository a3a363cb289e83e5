// The bounds on the end-to-end tests' waits. Every wait ends on the event, answer or state it
// checks; these bounds only catch a hang, so they sit far above what a slow machine needs (the
// sanitizer build on two busy cores can answer many seconds late, and so can the browser).
// TERVIX_E2E_PATIENCE scales them all (2 doubles every bound).

const scale = Number(process.env.TERVIX_E2E_PATIENCE ?? '1');

/** How many times the default bounds the run allows. */
export const PATIENCE = Number.isFinite(scale) && scale > 0 ? scale : 1;

/** The bound on one wait: an action, a page state, an event, an answer, a program's start. */
export const HANG_MS = Math.round(120_000 * PATIENCE);

/** The bound on one test of many waits (node:test's `timeout`). */
export const TEST_HANG_MS = Math.round(900_000 * PATIENCE);

/** How many times longer than their own limits the program and its page wait in a test run:
 * their 30 s limits (a render's answer, the start-up restore) reach the hang bound, and the 3 s a
 * reloaded main page has to come back is 12 s, so a browser slowed down by a busy machine is not
 * taken for a page gone or a back end stuck. */
export const PROGRAM_PATIENCE = Math.min(100, Math.ceil(4 * PATIENCE));

/** The environment a program started by a test runs with besides its own: the program's test
 * switch for its waits on a page (test builds only). */
export const PROGRAM_ENV = { TERVIX_TEST_PATIENCE: String(PROGRAM_PATIENCE) };

/** How long a program started by a test waits for a main page that went away (a reload) to come
 * back: its 3 s, stretched. */
export const MAIN_PAGE_RETURN_WAIT_MS = 3000 * PROGRAM_PATIENCE;

/** Gives every context (and page) the browser makes the hang bound as its default timeout, so
 * no Playwright wait or action gives up sooner, and stretches the page's own limits by
 * PROGRAM_PATIENCE; answers the browser. */
export function patient(browser) {
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...options) => {
    const context = await newContext(...options);
    context.setDefaultTimeout(HANG_MS);
    await context.addInitScript((factor) => {
      window.__tervixTestPatience = factor;
    }, PROGRAM_PATIENCE);
    return context;
  };
  return browser;
}

/** Resolves once `ready()` is true, checking every `everyMs`; rejects with `what` after the hang
 * bound. For states outside a page (files, a process's output, a recorder's lists). */
export async function until(ready, what, { everyMs = 50, limitMs = HANG_MS } = {}) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await ready();
    if (value) return value;
    if (Date.now() > end) throw new Error(`still waiting after ${Math.round(limitMs / 1000)} s: ${typeof what === 'function' ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
