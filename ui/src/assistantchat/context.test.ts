import { describe, expect, it } from 'vitest';
import { newNode } from '../graph/edit';
import { initialState } from '../store/initial';
import type { AppState } from '../store/state';
import { factsOf, listText, NO_PHOTO, photoBlock, PHOTO_HEADING, readFacts, readWhere, situationRules, whereBlock, whereOf } from './context';

const base = initialState();
const photo = { ...base.images[0], id: 'p1', name: 'beach.jpeg' };
const withPhoto = (fields: Partial<AppState> = {}): AppState => ({ ...base, images: [photo], activeImage: 'p1', ...fields });

describe("the photograph's facts and where the user is", () => {
  it('no open photograph has no facts, and the block says so', () => {
    expect(factsOf({ ...base, activeImage: '' })).toBeNull();
    expect(photoBlock(null)).toBe(NO_PHOTO);
  });

  it('reads the file type, black and white, and writes the lists cut to 12 entries of 40 characters', () => {
    const f = factsOf(withPhoto({ nodes: [...base.nodes, { ...newNode('tervix.bw_mix', 'bw'), enabled: true }] }));
    expect(f).toMatchObject({ fileType: 'JPEG', mono: true });
    const many = Array.from({ length: 14 }, (_, i) => (i === 0 ? 'x'.repeat(50) : `S${i}`));
    expect(listText(many)).toBe(`${'x'.repeat(37)}..., S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, and 2 more`);
    expect(photoBlock({ fileType: 'JPEG', mono: true, develop: [], finish: ['Paint'] }).split('\n')).toEqual([PHOTO_HEADING, 'File type: JPEG', 'Color: converted to black and white', 'Develop sections on: none', 'Finish layers on: Paint']);
  });

  it('in the graph, where lists the open group and the selected nodes with their reference chapters', () => {
    const blur = { ...newNode('tervix.blur', 'n1'), name: 'Soft' };
    const w = whereOf(withPhoto({ mode: 'advanced', nodes: [...base.nodes, blur], selection: ['n1', 'gone'], tool: 'crop' }));
    expect(w).toMatchObject({ workspace: 'Graph', group: null, tool: 'crop', selected: [{ type: 'tervix.blur', name: 'Soft', ref: 'graph/nodes/blur.md' }] });
    expect(whereBlock(w).split('\n')).toEqual(['WHERE THE USER IS', 'Workspace: Graph', 'Open group: none', 'Selected nodes: Soft (Blur)', 'Tool in hand: crop']);
    expect(whereBlock(whereOf(withPhoto({ mode: 'simple', panelTab: 'history' })))).toContain('Right panel tab: History');
  });

  it('the rules follow the workspace, the selection, black and white and whether a description came', () => {
    const graph = { workspace: 'Graph' as const, tab: '', layer: null, group: null, selected: [{ kind: 'detail', type: 'tervix.blur', name: 'Blur', ref: '' }], tool: '' };
    const r = situationRules(graph, { fileType: 'JPEG', mono: true, develop: [], finish: [] }, true);
    expect(r.lead).toHaveLength(2);
    expect(r.lead[0]).toMatch(/Graph workspace: give the steps in the graph/);
    expect(r.lead[1]).toMatch(/^- "This node", "the selected node", "these nodes" and "it" mean the selected nodes/);
    expect(r.after[0]).toMatch(/for a blue sky, lower Blue/);
    expect(r.after[1]).toMatch(/machine description/);
    const dev = situationRules({ ...graph, workspace: 'Develop' }, null, false);
    expect(dev.lead).toHaveLength(1);
    expect(dev.after).toHaveLength(1);
    expect(dev.after[0]).not.toMatch(/machine description/);
  });

  it('records from another window are bounded and typed', () => {
    expect(readFacts({ fileType: 'x'.repeat(100), mono: 'yes', develop: [1, 'Exposure'], finish: 'Paint' })).toEqual({ fileType: 'x'.repeat(16), mono: false, develop: ['Exposure'], finish: [] });
    expect(readFacts(null)).toBeNull();
    expect(readWhere({ workspace: 'Canvas', selected: Array.from({ length: 40 }, () => ({ name: 'n' })) })?.selected).toHaveLength(24);
  });
});
