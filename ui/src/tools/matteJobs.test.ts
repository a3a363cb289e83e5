// The matte refresh: strokes still for 450 ms recompute once, never during a gesture or while
// another refresh runs; answers read into a matte id.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GraphNode } from '../graph/model';
import { MatteRefresher, matteIdOf, matteStrokeKey, nextRemoval } from './matteJobs';

const sel = (id: string, strokes: unknown[]): GraphNode => ({ id, type: 'tervix.selection_mask', strokes });

describe('matte refresh', () => {
  let refreshed: string[];
  let busy: boolean;
  let release: (() => void) | null;
  let r: MatteRefresher;
  beforeEach(() => {
    vi.useFakeTimers();
    refreshed = [];
    busy = false;
    release = null;
    r = new MatteRefresher({
      busy: () => busy,
      refresh: (id) => {
        refreshed.push(id);
        return new Promise<void>((res) => (release = res));
      },
      setTimer: (f, ms) => setTimeout(f, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    r.see([sel('s', [])]);
  });
  afterEach(() => vi.useRealTimers());

  it('two matte-stroke changes within 450 ms recompute once', () => {
    r.see([sel('s', [{ mode: 'matte', points: [[0, 0]] }])]);
    vi.advanceTimersByTime(300);
    r.see([sel('s', [{ mode: 'matte', points: [[0, 0], [1, 1]] }])]);
    vi.advanceTimersByTime(300);
    expect(refreshed).toEqual([]);
    vi.advanceTimersByTime(200);
    expect(refreshed).toEqual(['s']);
  });

  it('foreground, background and feather strokes are no matte strokes', () => {
    r.see([sel('s', [{ mode: 'foreground', points: [[0, 0]] }])]);
    vi.advanceTimersByTime(1000);
    expect(refreshed).toEqual([]);
    expect(matteStrokeKey(sel('x', [{ mode: 'feather' }, { mode: 'background' }]))).toBe('');
  });

  it('waits while a gesture runs and while a refresh is in flight', async () => {
    busy = true;
    r.see([sel('s', [{ mode: 'matte' }]), sel('t', [])]);
    vi.advanceTimersByTime(1000);
    expect(refreshed).toEqual([]);
    busy = false;
    vi.advanceTimersByTime(450);
    expect(refreshed).toEqual(['s']);
    r.see([sel('s', [{ mode: 'matte' }]), sel('t', [{ mode: 'matte' }])]);
    vi.advanceTimersByTime(1000);
    expect(refreshed).toEqual(['s']);
    release!();
    await vi.advanceTimersByTimeAsync(500);
    expect(refreshed).toEqual(['s', 't']);
  });

  it('reads a matte id from the answers it may get', () => {
    expect([matteIdOf('abc'), matteIdOf({ matte_id: 'm1' }), matteIdOf({ version: 7 }), matteIdOf(null), matteIdOf({})]).toEqual(['abc', 'm1', '7', null, null]);
  });
});

describe('object removals', () => {
  const inpaint = (id: string, fill = '', enabled = true): GraphNode => ({ id, type: 'tervix.inpaint', enabled, textParams: { fill_id: fill } });
  const hole = (id: string, matte = ''): GraphNode => ({ id, type: 'tervix.selection_mask', textParams: { matte_id: matte } });
  const wire = (from: string, to: string) => ({ from, to, toPort: 'mask', kind: 'mask' as const });

  it('takes the first removal without a fill, once, baking its hole first when it has no matte', () => {
    const nodes = [inpaint('inpaint_a', 'f1'), inpaint('inpaint_b'), hole('inpaint_m_b'), inpaint('inpaint_c'), hole('inpaint_m_c', 'baked:9')];
    const wires = [wire('inpaint_m_b', 'inpaint_b'), wire('inpaint_m_c', 'inpaint_c')];
    expect(nextRemoval(nodes, wires, new Set())).toEqual({ id: 'inpaint_b', hole: 'inpaint_m_b', needsBake: true });
    expect(nextRemoval(nodes, wires, new Set(['inpaint_b']))).toEqual({ id: 'inpaint_c', hole: 'inpaint_m_c', needsBake: false });
    expect(nextRemoval(nodes, wires, new Set(['inpaint_b', 'inpaint_c']))).toBeNull();
    expect(nextRemoval([inpaint('inpaint_d', '', false), hole('h')], [wire('h', 'inpaint_d')], new Set())).toBeNull();
  });
});
