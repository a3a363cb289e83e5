// The edits batch mode (tervix -x) starts an unedited photograph with: the back end carries them in
// src/app/batch/fresh_graph.json, and they are the window's own, the default graph adapted to a
// camera RAW and to a rendered picture, with the render graph the window saves beside them. This
// test holds the file to the window's graph; with TERVIX_WRITE_FRESH_GRAPH=1 it writes it anew.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { compileGraph } from './compile';
import { buildDefaultGraph, freshGraph } from './defaultGraph';

const FILE = fileURLToPath(new URL('../../../src/app/batch/fresh_graph.json', import.meta.url));

/** The graph id the back end replaces with the photograph's own ("<id>_ui"). */
const GRAPH_ID = 'IMAGE_ui';

function windowsFreshGraphs(): Record<string, unknown> {
  const defaults = buildDefaultGraph();
  const settings = { rawSharpening: 'standard', rawProfile: 'standard' };
  const out: Record<string, unknown> = {};
  for (const [kind, name] of [
    ['raw', 'photo.nef'],
    ['rendered', 'photo.jpg'],
  ] as const) {
    const doc = freshGraph(defaults, { name }, settings);
    const render = compileGraph(doc.nodes, doc.wires, GRAPH_ID, { renderedSource: kind === 'rendered' });
    out[kind] = { nodes: doc.nodes, wires: doc.wires, render };
  }
  return out;
}

describe('the batch starting graph', () => {
  it('is the graph the window starts an unedited photograph with', () => {
    const text = `${JSON.stringify(windowsFreshGraphs(), null, 1)}\n`;
    if (process.env.TERVIX_WRITE_FRESH_GRAPH === '1') writeFileSync(FILE, text);
    expect(readFileSync(FILE, 'utf8')).toBe(text);
  });
});
