// Reducer time of one slider step: "set_param" inside an open gesture (coalesced into the
// gesture's history step) on a 60-node graph with 100 history steps behind it, and on the first
// graph with 500 brush strokes of 20 points on its Exposure node (the strokes are shared, not
// copied, by each step). The store's TypeScript is bundled with the UI's own esbuild, then every
// reduction is timed on its own.
//
//   node bench/ui/store_bench.mjs [samples]
//
// Prints p50, p95, p99 and the maximum in microseconds, and the strokes case's ratio to the
// 60-node one. Bars: p95 under 1000 us for each. Needs the UI's npm packages
// (bash ui/scripts/ensure-deps.sh).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '../../ui');
const samples = Number(process.argv[2] ?? 5000);
const GRAPH_NODES = 60;
const HISTORY_STEPS = 100;
const WARM_UP = 500;

const esbuild = createRequire(join(ui, 'package.json'))('esbuild');
const work = mkdtempSync(join(tmpdir(), 'tervix-store-bench-'));
const entry = join(work, 'entry.ts');
writeFileSync(
  entry,
  [
    `export { initialState, reduce } from ${JSON.stringify(join(ui, 'src/store/index.ts'))};`,
    `export { newNode } from ${JSON.stringify(join(ui, 'src/graph/edit.ts'))};`,
  ].join('\n'),
);
const bundle = join(work, 'store.mjs');
esbuild.buildSync({ entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: bundle, logLevel: 'error',
  // The demonstration photographs the store's first state names: their addresses, not their bytes.
  loader: { '.jpg': 'file', '.png': 'file' }, assetNames: 'assets/[name]' });
const { initialState, reduce, newNode } = await import(pathToFileURL(bundle).href);
rmSync(work, { recursive: true, force: true });

/** The initial graph with Exposure, Color and Curves cards inserted into its chain up to 60 nodes. */
function bigGraph() {
  let s = initialState();
  const types = ['tervix.exposure', 'tervix.standard_color', 'tervix.curves', 'tervix.vignette', 'tervix.color_balance'];
  for (let i = 0; s.nodes.length < GRAPH_NODES; i += 1) {
    const id = `n${i}`;
    const node = newNode(types[i % types.length], id, { x: 24 + i * 200, y: 200 });
    const wire = s.wires.find((w) => w.to === 'output');
    s = {
      ...s,
      nodes: [...s.nodes, node],
      wires: [...s.wires.filter((w) => w !== wire), { ...wire, to: id }, { from: id, to: 'output', toPort: 'in', kind: 'image' }],
    };
  }
  return s;
}

let state = bigGraph();
for (let i = 0; i < HISTORY_STEPS; i += 1) state = reduce(state, { type: 'set_param', id: `n${(i * 5) % 55}`, param: 'exposure', value: ((i % 7) + 1) / 10 });
state = reduce(state, { type: 'begin_gesture', key: 'exposure.exposure' });
state = reduce(state, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.01 });
if (state.undoStack.length !== HISTORY_STEPS || state.nodes.length !== GRAPH_NODES || !state.gesturePushed) {
  throw new Error(`unexpected set-up: ${state.nodes.length} nodes, ${state.undoStack.length} steps`);
}

/** Every step's reduction time in microseconds after a warm-up, sorted; answers the state after. */
function timeSteps(start) {
  let s = start;
  const times = [];
  for (let i = 0; i < WARM_UP + samples; i += 1) {
    const action = { type: 'set_param', id: 'exposure', param: 'exposure', value: ((i % 400) - 200) / 100 };
    const t0 = performance.now();
    s = reduce(s, action);
    const t1 = performance.now();
    if (i >= WARM_UP) times.push((t1 - t0) * 1000);
  }
  return { times: times.sort((a, b) => a - b), state: s };
}

const at = (times, q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const us = (v) => `${v.toFixed(1)} us`;
const report = (what, times) => {
  console.log(`${what}, ${samples} samples`);
  console.log(`p50 ${us(at(times, 0.5))}  p95 ${us(at(times, 0.95))}  p99 ${us(at(times, 0.99))}  max ${us(times[times.length - 1])}`);
  console.log(`bar: p95 under 1000 us: ${at(times, 0.95) < 1000 ? 'met' : 'NOT met'}`);
};

const graph = timeSteps(state);
if (graph.state.undoStack.length !== HISTORY_STEPS) throw new Error('the gesture made more than one step');
report(`set_param in a gesture, ${GRAPH_NODES} nodes, ${HISTORY_STEPS} history steps`, graph.times);

const strokes = Array.from({ length: 500 }, (_, i) => ({ points: Array.from({ length: 20 }, (_, j) => [i / 500, j / 20]), radius: 0.02 }));
let stroked = reduce(initialState(), { type: 'begin_gesture', key: 'exposure.exposure' });
stroked = { ...stroked, nodes: stroked.nodes.map((n) => (n.id === 'exposure' ? { ...n, strokes } : n)) };
const brushed = timeSteps(stroked);
if (brushed.state.nodes.find((n) => n.id === 'exposure').strokes !== strokes) throw new Error('a step copied the strokes');
report('set_param in a gesture beside 500 brush strokes', brushed.times);
console.log(`strokes / 60 nodes (p50): ${(at(brushed.times, 0.5) / at(graph.times, 0.5)).toFixed(2)}`);
