import { describe, expect, it } from 'vitest';
import { gamutBadge, gamutPercent, readGamutReport, traceRows, traceSteps } from './inspectMath';

const c = (luma: number, rgb = luma) => ({ r: rgb, g: rgb, b: rgb, luma });
const names = (id: string) => ({ src: 'Photograph', exposure: 'Exposure', crop: 'Crop' })[id] ?? id;
const rows = (answer: unknown) => traceRows(traceSteps(answer)!, names, () => 'click to select the node');

describe('inspect trace rows', () => {
  const steps = [
    { id: 'src', node_type: 'tervix.image_source', enabled: true, output: c(0.2) },
    { id: '__fit', node_type: 'tervix.resize', enabled: true, input: c(0.2), output: c(0.2) },
    { id: 'exposure', node_type: 'tervix.exposure', enabled: true, input: c(0.2), output: c(0.4) },
    { id: 'tiny', node_type: 'tervix.levels', enabled: true, input: c(0.4), output: c(0.401) },
    { id: 'crop', node_type: 'tervix.crop_rotate', enabled: false, moves: true },
    { id: 'output', node_type: 'tervix.output', enabled: true, input: c(0.401), output: c(0.401) },
  ];

  it('shows one row per node of the edit, without internal nodes and the output', () => {
    expect(rows(steps).map((r) => r.name)).toEqual(['Photograph', 'Exposure', 'tiny', 'Crop (off)']);
  });

  it('shows VALUE, and CHANGE only where the point moved by more than 0.0015', () => {
    const [, exposure, tiny] = rows(steps);
    expect([exposure.value, exposure.change]).toEqual(['40.0', '+20.0']);
    expect([tiny.value, tiny.change]).toEqual(['40.1', null]);
    expect(tiny.hint).toContain('unchanged here');
  });

  it('says a node that moves pixels does so, with no values', () => {
    const crop = rows(steps)[3];
    expect(crop).toMatchObject({ moves: true, value: null, change: null });
    expect(crop.hint).toContain('switched off · moves pixels');
  });

  it("a row's hint names the node with its type's name when the two differ", () => {
    const typed = traceRows(traceSteps(steps)!, names, () => 'click to select the node', (type) => ({ 'tervix.exposure': 'Exposure', 'tervix.levels': 'Levels' })[type] ?? '');
    expect(typed[1].hint.startsWith('Exposure · in ')).toBe(true);
    expect(typed[2].hint.startsWith('tiny (Levels) · ')).toBe(true);
  });

  it('has no MASK without coverage, and the coverage in percent with it', () => {
    expect(rows(steps).every((r) => r.mask === null)).toBe(true);
    expect(rows([{ id: 'm', node_type: 'x', enabled: true, input: c(0.1), output: c(0.2), coverage: 0.25 }])[0].mask).toBe('25%');
  });

  it.each([null, 'text', { steps: 3 }])('reads %j as no trace', (v) => expect(traceSteps(v)).toBeNull());
});

describe('gamut badge', () => {
  const report = (r: Record<string, unknown>) => readGamutReport({ fraction: 0, clip_fraction: 0, source_fraction: 0, source_clip_fraction: 0, ...r })!;
  it.each([
    ['no node and a source fraction of 0.3%', { fraction: 0.01, source_fraction: 0.003 }, { out: 'OUT 1.0%', by: 'FROM THE SOURCE', clipBy: '' }],
    ['a first node', { fraction: 0.05, first_node: 'exposure' }, { by: 'BY EXPOSURE' }],
    ['nothing from the source', { fraction: 0.001, source_fraction: 0.001 }, { out: 'OUT 0.10%', by: null }],
    ['a clip from the raw', { clip_fraction: 0.01, source_clip_fraction: 0.005 }, { clip: 'CLIP 1.0%', clipBy: ' FROM THE RAW' }],
    ['a clip node', { clip_fraction: 0.01, first_clip_node: 'exposure' }, { clipBy: ' BY EXPOSURE' }],
  ])('%s', (_, r, want) => expect(gamutBadge(report(r), names)).toMatchObject(want));

  it('writes none as 0%', () => expect(gamutPercent(0)).toBe('0%'));
  it('refuses a report without its fractions', () => expect(readGamutReport({ fraction: 1 })).toBeNull());
});
