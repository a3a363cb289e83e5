// End-to-end: the white-balance eyedropper of the Color section against the real program, on a
// grey card lit warm (a flat 300 x 400 picture of rgb(150, 128, 100)) and on the grey patch of a
// colour chart shot by a Canon camera under tungsten light (DNG). One click on the grey makes it
// grey: its three channels end within 2 levels of each other, and the Temp the section shows is
// a warm light's, below daylight.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMain, withHookedProgram } from './harness.mjs';
import { currentFrame, frameMean, framePoint, HANG, openFolderTyped, openPhoto, openSection, param, folderRun, recordStatusLine } from './workday.mjs';

const run = folderRun('tervix-wb-e2e-', 'cards', [
  ['card_warm.png', { convert: ['-size', '300x400', 'xc:rgb(150,128,100)'] }],
  ['chart.dng', 'rawdec/dng_uncompressed_colorchart.dng'],
]);

// Where the grey is, in frame fractions [x, y, w, h]: the whole card, and the middle grey of the
// chart's bottom row.
const CASES = [
  { name: 'card_warm.png', click: [0.5, 0.5], patch: [0.3, 0.3, 0.4, 0.4] },
  { name: 'chart.dng', click: [0.532, 0.8], patch: [0.522, 0.79, 0.02, 0.02] },
];

describe('the white-balance eyedropper', () => {
  test('one click on a warm grey makes it grey, on a flat card and on a tungsten-lit chart', async (t) => {
    await withHookedProgram(run.browser, async ({ program, context }) => {
      await context.addInitScript(recordStatusLine);
      const main = await openMain(context, program);
      await main.setViewportSize({ width: 1600, height: 1000 });
      await openFolderTyped(main, run.folder);
      for (const c of CASES) {
        await openPhoto(main, c.name);
        const before = await frameMean(main, c.patch);
        assert.ok(before[0] - before[2] > 20, `${c.name} starts warm: ${before.map(Math.round)}`);
        const dropper = await openSection(main, 'color', 'wb-eyedropper');
        await dropper.click();
        await main.getByTestId('wb-pick-overlay').waitFor({ timeout: HANG });
        const at = await framePoint(main, ...c.click);
        const saidBefore = await main.evaluate(() => window.__statusSaid.length);
        await main.mouse.click(at.x, at.y);
        // The pick writes the temperature and disarms; then the frame of that edit lands.
        await main.waitForFunction(() => window.__tervix.state().wbPick === null && window.__tervix.state().nodes.find((n) => n.id === 'stdcolor')?.params?.temperature !== undefined, null, { timeout: HANG });
        await currentFrame(main);
        const after = await frameMean(main, c.patch);
        const spread = Math.max(...after) - Math.min(...after);
        const temperature = await param(main, 'stdcolor', 'temperature');
        const tint = await param(main, 'stdcolor', 'tint');
        // The status line said what the pick set, over the hint of the picture under the pointer.
        const said = await main.evaluate((n) => window.__statusSaid.slice(n), saidBefore);
        assert.ok(said.some((t) => t.startsWith(`White balance pick: ${temperature} K, tint `)), `${c.name}: the status line said ${JSON.stringify(said)}`);
        assert.ok(spread <= 2, `${c.name}: the grey reads ${after.map((v) => v.toFixed(1))} after the pick (${temperature} K, tint ${tint})`);
        assert.ok(temperature > 2000 && temperature < 5500, `${c.name}: a warm light reads as one, not ${temperature} K`);
        assert.equal(await main.getByTestId('row-stdcolor-temperature-value').inputValue(), temperature.toLocaleString('en-US'));
        t.diagnostic(`${c.name}: ${before.map(Math.round)} -> ${after.map((v) => v.toFixed(1))} at ${temperature} K, tint ${tint}`);
        await main.getByTestId('wb-as-shot').click();
      }
    });
  });
});
