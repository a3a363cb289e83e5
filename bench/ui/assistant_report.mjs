// The assistant's page-side work, timed in Node on the modules the pages run (not a timed test:
// it prints figures and whether they meet their bars).
//
//   node bench/ui/assistant_report.mjs [--rounds N]
//
// The picture report of a 24-megapixel photograph as the page measures it (decoded to 2048 x 1365,
// a gradient with noise), whole and in row slices, beside a plain pass over the same pixels (one
// table look-up and a luminance sum per sampled pixel, the least any measurement must do) as the
// peer; and ranked retrieval over the user guide (docs/user-guide) per question, beside a plain
// case-blind search of every chapter for the question's words. Rounds alternate; medians.
// Bars: the report within 300 ms with no slice over 50 ms; retrieval under 20 ms per question.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';
import { fmt, median, option, verdict } from './figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const esbuild = createRequire(join(root, 'ui/package.json'))('esbuild');
const ROUNDS = Number(option('--rounds') ?? 9);
const W = 2048;
const H = 1365;

const work = mkdtempSync(join(tmpdir(), 'tervix-assistant-bench-'));
const out = join(work, 'assistant.mjs');
await esbuild.build({
  stdin: { contents: "export * from './report'; export * from './retrieval';", resolveDir: join(root, 'ui/src/assistantchat'), loader: 'ts' },
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: out,
  logLevel: 'error',
});
const m = await import(pathToFileURL(out).href);
rmSync(work, { recursive: true, force: true });

// A picture with a gradient, a dark corner, clipped highlights and noise.
const px = new Uint8ClampedArray(W * H * 4);
let seed = 7;
const noise = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % 17) - 8;
for (let y = 0; y < H; y += 1) {
  for (let x = 0; x < W; x += 1) {
    const i = (y * W + x) * 4;
    px[i] = (x / W) * 280 + noise();
    px[i + 1] = (y / H) * 240 + noise();
    px[i + 2] = ((x + y) / (W + H)) * 200 + noise();
    px[i + 3] = 255;
  }
}

const LINEAR = Array.from({ length: 256 }, (_, i) => ((i / 255) <= 0.04045 ? i / 255 / 12.92 : ((i / 255 + 0.055) / 1.055) ** 2.4));
function plainPass() {
  const s = m.sampleStep(W, H);
  let sum = 0;
  for (let y = 0; y < H; y += s) for (let x = 0; x < W; x += s) {
    const i = (y * W + x) * 4;
    sum += 0.2126 * LINEAR[px[i]] + 0.7152 * LINEAR[px[i + 1]] + 0.0722 * LINEAR[px[i + 2]];
  }
  return sum;
}

const guideDir = join(root, 'docs/user-guide');
const chapters = [];
const walk = (dir, prefix) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) walk(join(dir, e.name), `${prefix}${e.name}/`);
    else if (e.name.endsWith('.md')) {
      const text = readFileSync(join(dir, e.name), 'utf8');
      chapters.push({ file: `${prefix}${e.name}`, title: /^#\s+(.*)$/m.exec(text)?.[1] ?? e.name, text });
    }
  }
};
walk(guideDir, '');
const QUESTIONS = [
  'How do I crop to 16:9?', 'How do I make it black and white?', 'Where is the export panel?', 'How do I straighten a crooked horizon?',
  'How do I remove dust spots?', 'How do I select the sky?', 'Why are my shadows so noisy?', 'How do I undo an edit from earlier?',
  'How do I add a blur node in the graph?', 'How do I stitch a panorama?', 'How do I warm up the white balance?', 'How do I save a preset?',
];
const index = m.buildIndex(chapters);
const plainSearch = (q) => {
  const words = q.toLowerCase().match(/[a-z0-9]+/g) ?? [];
  return chapters.filter((c) => { const t = c.text.toLowerCase(); return words.some((w) => t.includes(w)); }).length;
};

const report = [];
const peer = [];
const retrieval = [];
const search = [];
let longest = 0;
for (let r = 0; r < ROUNDS; r += 1) {
  const order = r % 2 === 0 ? ['report', 'peer'] : ['peer', 'report'];
  for (const which of order) {
    const t0 = performance.now();
    if (which === 'report') m.reportText(m.measure(px, W, H));
    else plainPass();
    (which === 'report' ? report : peer).push(performance.now() - t0);
  }
  let last = performance.now();
  await m.measureSliced(px, W, H, 12, async () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    await new Promise((res) => setImmediate(res));
    last = performance.now();
  });
  const t1 = performance.now();
  for (const q of QUESTIONS) m.rankChapters(m.scoreSections(index, q, 'Develop'));
  retrieval.push((performance.now() - t1) / QUESTIONS.length);
  const t2 = performance.now();
  for (const q of QUESTIONS) plainSearch(q);
  search.push((performance.now() - t2) / QUESTIONS.length);
}

const load = loadavg()[0];
const rep = median(report);
const ret = median(retrieval);
console.log(`load average ${load.toFixed(2)} (bars hold at load below 4), ${ROUNDS} alternating rounds, medians`);
console.log(`picture report, ${W} x ${H} of a 24 MP photograph: ${fmt(rep)} ms, ${fmt(rep / median(peer))} x the plain pass (${fmt(median(peer))} ms); longest slice ${fmt(longest)} ms  ${verdict(rep <= 300 && longest <= 50)} (300 ms, slices 50 ms)`);
console.log(`retrieval over the guide (${chapters.length} chapters, ${index.sections.length} sections): ${fmt(ret)} ms per question, ${fmt(ret / median(search))} x a plain word search (${fmt(median(search))} ms)  ${verdict(ret < 20)} (20 ms)`);
