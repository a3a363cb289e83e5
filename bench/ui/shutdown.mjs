// Closing the main window of the real program in browser mode, with a pop-out open (not a timed
// test: it prints figures and whether they meet their bars).
//
//   TERVIX_BIN=<tervix> node bench/ui/shutdown.mjs [--rounds N]
//
// Each round starts the program, opens the main page with the takes window popped out and closes
// the main page: measured, the close to the program's exit. A closed page may be a reload, so the
// program first waits 3 s for a main page to come back; the figure beside it is the time past
// that wait (the windows closing and the settle). Reported: median and p95, with the load
// average. Bar: the program ends within 2.3 s of the wait (p95).
import { loadavg } from 'node:os';
import { hookedContext, launchBrowser, openMain, popOut, startProgram } from '../../tests/e2e/harness.mjs';
import { fmt, median, option, quantile, verdict } from './figures.mjs';

const ROUNDS = Number(option('--rounds') ?? 5);
const RETURN_WAIT_MS = 3000;
const PAST_WAIT_BAR_MS = 2300;

const loadBefore = loadavg();
const browser = await launchBrowser();
const took = [];
try {
  for (let round = 0; round < ROUNDS; round += 1) {
    const program = await startProgram({ ownLimits: true });
    const context = await hookedContext(browser);
    try {
      const main = await openMain(context, program);
      await popOut(context, main, 'takes');
      const started = Date.now();
      await main.close();
      const { code, at } = await program.exited;
      if (code !== 0) throw new Error(`the program ended with ${code}: ${program.stderr()}`);
      took.push(at - started);
    } finally {
      await context.close();
      await program.stop();
    }
  }
} finally {
  await browser.close();
}
const loadAfter = loadavg();
const past = took.map((ms) => ms - RETURN_WAIT_MS);
console.log(`load average ${loadBefore[0].toFixed(2)} before, ${loadAfter[0].toFixed(2)} after (1 min); ${ROUNDS} rounds`);
console.log(`   close to exit: median ${fmt(median(took))} ms, p95 ${fmt(quantile(took, 0.95))} ms (the program waits ${RETURN_WAIT_MS} ms for a reload first)`);
console.log(`   past the wait: median ${fmt(median(past))} ms, p95 ${fmt(quantile(past, 0.95))} ms (bar ${PAST_WAIT_BAR_MS} ms): ${verdict(quantile(past, 0.95) < PAST_WAIT_BAR_MS)}`);
