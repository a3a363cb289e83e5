// The select tool's runner rows on the real store.
import { beforeAll, describe, expect, it } from 'vitest';
import type { LayerCopy } from '../backend/wrappers/vision';
import { OPEN_PHOTO_FIRST, PICK_LAYER_TO_FILL } from './menus/select';
import { fakeFlows } from '../sectionface/finish/flows.testkit';
import type { FlowDeps } from '../sectionface/finish/flows';
import { stackLayers } from '../sectionface/finish/layerMenu';
import { layers } from '../store/finish/finish.testkit';
import { installStoreSeams } from '../store/seams';
import { DOCUMENT_SELECTION } from '../store/branches/selections';
import { runCommand } from './commands';
import { routeKey, type KeyPressEvent } from './keyboard';
import { NO_SELECTION, commandRefusal } from './refusals';
import { recordingStore } from './runner.testkit';

beforeAll(() => installStoreSeams());

const doc = (st: ReturnType<typeof recordingStore>) => st.state.nodes.find((n) => n.id === DOCUMENT_SELECTION);
const cmd = (st: ReturnType<typeof recordingStore>, id: string) => runCommand(id, st.state, st.dispatch);

describe('select commands', () => {
  it('M arms the document selection, and again puts the tool away', () => {
    const st = recordingStore();
    expect(cmd(st, 'art.select')).toBe(true);
    expect([st.state.tool, doc(st) !== undefined]).toEqual(['select', true]);
    cmd(st, 'art.select');
    expect(st.state.tool).toBe('none');
  });

  it('Shift+M steps the method, wrapping at the end, and arms the tool', () => {
    const st = recordingStore({ selectMethod: 'smart' });
    cmd(st, 'art.select.cycle');
    expect([st.state.selectMethod, st.state.tool]).toEqual(['rect', 'select']);
    cmd(st, 'art.select.cycle');
    expect(st.state.selectMethod).toBe('ellipse');
  });

  it('select all, invert and deselect work on the document selection; without one they do not apply', () => {
    const st = recordingStore();
    expect(cmd(st, 'select.all')).toBe(false);
    cmd(st, 'art.select');
    cmd(st, 'select.all');
    expect(doc(st)?.regions).toEqual([{ kind: 'marquee', op: 'replace', x0: 0, y0: 0, x1: 1, y1: 1, shape: 'rect' }]);
    cmd(st, 'select.invert');
    expect(doc(st)?.params?.invert).toBe(1);
    cmd(st, 'select.none');
    expect([doc(st)?.regions, doc(st)?.params?.invert]).toEqual([[], 0]);
  });

  it('luma range adds one range region and opens its dialog remembering the regions before', () => {
    const st = recordingStore({ activeImage: 'img1', selectOp: 'add' });
    cmd(st, 'select.range.luma');
    expect(doc(st)?.regions).toEqual([{ kind: 'range', op: 'add', channel: 'luma', lo: 0.5, hi: 1, soft: 0.08 }]);
    expect(st.state.selectDialog).toMatchObject({ kind: 'range', mode: 'luma', channel: 'luma', index: 0, restoreRegions: [] });
  });

  it.each([
    ['subtract', 'Subtract has nothing to take the range out of: nothing is selected.'],
    ['intersect', 'Intersect has nothing to keep: nothing is selected.'],
  ])('a colour range with %s and nothing selected makes the empty document selection, shows the notice and adds no region', (op, notice) => {
    const st = recordingStore({ activeImage: 'img1', selectOp: op });
    cmd(st, 'select.range.color');
    expect(st.state.notice?.text).toBe(notice);
    expect(doc(st)?.regions ?? []).toEqual([]);
    expect(doc(st)).toBeDefined();
    expect(st.state.selectDialog ?? null).toBeNull();
  });

  it('the modify dialogs remember the value to put back', () => {
    const st = recordingStore();
    cmd(st, 'art.select');
    st.dispatch({ type: 'set_param', id: DOCUMENT_SELECTION, param: 'feather', value: 0.3 });
    cmd(st, 'select.feather');
    expect(st.state.selectDialog).toEqual({ kind: 'param', param: 'feather', restore: 0.3 });
  });

  it('Remove Object takes the document selection with a live region, once; without one it does not apply', () => {
    const st = recordingStore({ activeImage: 'img1' });
    expect(cmd(st, 'select.remove_object')).toBe(false);
    cmd(st, 'art.select');
    st.dispatch({ type: 'add_region', id: DOCUMENT_SELECTION, region: { kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.2, y1: 0.2, shape: 'rect' } });
    expect(cmd(st, 'select.remove_object')).toBe(true);
    const removals = () => st.state.nodes.filter((n) => n.type === 'tervix.inpaint');
    expect(removals().map((n) => n.textParams?.source)).toEqual([DOCUMENT_SELECTION]);
    cmd(st, 'select.remove_object');
    expect(removals()).toHaveLength(1);
  });
});

/** A store with the FINISH flows' fakes working on it, and the runner's callbacks holding them. */
function finishStore(over: Parameters<typeof recordingStore>[0] = {}, answers: Partial<FlowDeps> = {}) {
  const st = recordingStore({ activeImage: 'img1', panelTab: 'layers', ...over });
  const calls: unknown[][] = [];
  const flows = fakeFlows(st.state, { getState: () => st.state, dispatch: st.dispatch, ...answers });
  const refused: string[] = [];
  const cb = { finish: flows, refuse: (text: string) => refused.push(text) };
  return Object.assign(st, { flows, calls, cb, refused, run: (id: string) => runCommand(id, st.state, st.dispatch, cb) });
}

const rectangle = (st: ReturnType<typeof recordingStore>, off = false) => {
  runCommand('art.select', st.state, st.dispatch);
  st.dispatch({ type: 'add_region', id: DOCUMENT_SELECTION, region: { kind: 'marquee', op: 'replace', x0: 0.2, y0: 0.2, x1: 0.5, y1: 0.6, shape: 'rect', ...(off ? { off: true } : {}) } });
};

/** Lets the flow a command started finish its awaits. */
const settle = () => new Promise((r) => setTimeout(r, 0));

const ctrlJ = (): KeyPressEvent & { prevented: boolean } => {
  const e = { key: 'j', code: 'KeyJ', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, target: null, prevented: false, preventDefault: () => (e.prevented = true) };
  return e;
};

describe('the FINISH flows from the runner', () => {
  it.each([
    ['layer.via_copy', 'no selection', {}, false, NO_SELECTION],
    ['layer.via_copy', 'only a switched-off region', {}, true, NO_SELECTION],
    ['select.to_layer', 'no selection', {}, false, NO_SELECTION],
    ['select.fill', 'no selection', {}, false, NO_SELECTION],
    ['select.polish', 'no photograph', { activeImage: '' }, false, OPEN_PHOTO_FIRST],
  ] as const)('%s with %s does not apply and says why', (id, _what, over, offRegion, reason) => {
    const st = finishStore(over);
    if (offRegion) rectangle(st, true);
    const before = st.sent.length;
    expect(st.run(id)).toBe(false);
    expect(commandRefusal(id, st.state, st.cb)).toBe(reason);
    expect(st.sent.length).toBe(before);
  });

  it('Fill Selection with a selection but no active layer asks for a layer', () => {
    const st = finishStore();
    rectangle(st);
    expect(st.run('select.fill')).toBe(false);
    expect(commandRefusal('select.fill', st.state, st.cb)).toBe(PICK_LAYER_TO_FILL);
  });

  it.each([
    ['layer.via_copy', 'New Layer via Copy works in the Finish tab'],
    ['select.to_layer', 'Isolate Selection works in the Finish tab'],
    ['select.fill', 'Fill Selection works in the Finish tab'],
  ])('%s outside the FINISH tab only says where it works', async (id, text) => {
    const st = finishStore({ panelTab: 'adjust', artActive: 'art_b1' });
    rectangle(st);
    expect(st.run(id)).toBe(true);
    await settle();
    expect(st.state.notice?.text).toBe(text);
    expect(st.flows.busyLines).toEqual([]);
  });

  it('Ctrl+J copies the rectangle into a new layer on top of an empty stack', async () => {
    const copies: unknown[][] = [];
    const st = finishStore({}, {
      bakeLayerCopy: async (...args) => {
        copies.push(args.slice(1));
        return { path: '/cache/copy.png', box: [0.2, 0.2, 0.3, 0.4], aspect: 1.5, bytes: 1000 } as LayerCopy;
      },
    });
    rectangle(st);
    const e = ctrlJ();
    expect(routeKey(e, { state: () => st.state, dispatch: st.dispatch, callbacks: st.cb, inShell: true })).toBe('layer.via_copy');
    await settle();
    expect(copies).toEqual([[DOCUMENT_SELECTION, 'art_in', '']]);
    expect(layers(st.state).map((l) => [l.blend.name, l.content.textParams?.path])).toEqual([['Picture copy', '/cache/copy.png']]);
    expect(st.flows.busyLines).toEqual(['NEW LAYER VIA COPY · copying the selection', null]);
    expect(e.prevented).toBe(true);
  });

  it('Ctrl+J without a selection says why on the status line and adds nothing', () => {
    const st = finishStore();
    const e = ctrlJ();
    expect(routeKey(e, { state: () => st.state, dispatch: st.dispatch, callbacks: st.cb, inShell: true })).toBeNull();
    expect(st.refused).toEqual([NO_SELECTION]);
    expect(st.sent).toEqual([]);
  });

  it('Isolate and Fill bake the selection, then make their layer from the baked version', async () => {
    const masks: unknown[][] = [];
    const st = finishStore({ paintColor: '#336699' }, {
      bakeLayerMask: async (_s, maskId, wearer) => {
        masks.push([maskId, wearer]);
        return 7;
      },
    });
    rectangle(st);
    st.dispatch({ type: 'art_add_layer', kind: 'paint' });
    expect(st.run('select.to_layer')).toBe(true);
    await settle();
    expect(st.state.artActive).not.toBeNull();
    expect(st.run('select.fill')).toBe(true);
    await settle();
    expect(masks).toEqual([[DOCUMENT_SELECTION, ''], [DOCUMENT_SELECTION, '']]);
    expect(st.sent.filter((a) => a.type.endsWith('_from_selection'))).toEqual([
      { type: 'art_layer_from_selection', maskId: DOCUMENT_SELECTION, version: 7 },
      { type: 'art_fill_from_selection', maskId: DOCUMENT_SELECTION, color: '#336699', version: 7 },
    ]);
    expect(st.flows.busyLines).toEqual(['ISOLATE SELECTION · baking the selection', null, 'FILL SELECTION · baking the selection', null]);
  });

  it('a failed bake is a tool error under the command title and adds no layer', async () => {
    const st = finishStore({}, {
      bakeLayerMask: async () => {
        throw new Error('the selection is empty');
      },
    });
    rectangle(st);
    st.run('select.to_layer');
    await settle();
    expect(st.flows.errors).toEqual(['Isolate Selection: the selection is empty']);
    expect(stackLayers(st.state)).toEqual([]);
  });

  it('Polish Selection puts the Polish tool on the document selection', async () => {
    const st = finishStore({ panelTab: 'adjust' });
    rectangle(st);
    expect(st.run('select.polish')).toBe(true);
    await settle();
    expect([st.state.tool, st.state.selection]).toEqual(['polish', [DOCUMENT_SELECTION]]);
  });
});
