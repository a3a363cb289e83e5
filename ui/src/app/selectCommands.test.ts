// The select tool's runner rows on the real store.
import { beforeAll, describe, expect, it } from 'vitest';
import { installStoreSeams } from '../store/seams';
import { DOCUMENT_SELECTION } from '../store/branches/selections';
import { runCommand } from './commands';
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

  it('a colour range with subtract and nothing selected shows the notice and adds no region', () => {
    const st = recordingStore({ activeImage: 'img1', selectOp: 'subtract' });
    cmd(st, 'select.range.color');
    expect(st.state.notice?.text).toBe('Subtract has nothing to take the range out of: nothing is selected.');
    expect(doc(st)).toBeUndefined();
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
