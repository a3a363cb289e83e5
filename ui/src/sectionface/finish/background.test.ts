// The fill queue with a fake clock: a fill waits 450 ms after the strokes settle, never runs
// during a gesture, runs one at a time, and only the newest strokes of a layer.
import { describe, expect, it } from 'vitest';
import { run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { fillIdOf, fillJobs, FillQueue, removalPending, type FillJob, type Timers } from './background';
import type { AppState } from '../../store';
import { finishGroup, innerOf } from '../../store/finish/stack';

useFinishSlots();

function clock() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    set: (fn, ms) => {
      due.set(next, { at: now + ms, fn });
      return next++;
    },
    clear: (h) => void due.delete(h as number),
  };
  const advance = async (ms: number) => {
    const end = now + ms;
    for (;;) {
      const first = [...due.entries()].sort((a, b) => a[1].at - b[1].at)[0];
      if (!first || first[1].at > end) break;
      due.delete(first[0]);
      now = first[1].at;
      first[1].fn();
      await Promise.resolve();
    }
    now = end;
    await new Promise((r) => setTimeout(r, 0));
  };
  return { timers, advance };
}

const job = (content: string, key: string): FillJob => ({ key, content, layer: content.replace('p', 'b'), mask: `art_m_${content}` });

describe('the fill queue', () => {
  it('waits 450 ms after the last change, and runs the newest strokes once', async () => {
    const c = clock();
    const ran: string[] = [];
    const q = new FillQueue(async (j) => void ran.push(j.key), () => false, c.timers);
    q.changed([job('art_p1', 'a')]);
    await c.advance(300);
    q.changed([job('art_p1', 'b')]);
    await c.advance(300);
    expect(ran).toEqual([]);
    await c.advance(200);
    expect(ran).toEqual(['b']);
    q.changed([job('art_p1', 'b')]);
    await c.advance(1000);
    expect(ran).toEqual(['b']);
  });

  it('never starts while a gesture runs', async () => {
    const c = clock();
    const ran: string[] = [];
    let gesture = true;
    const q = new FillQueue(async (j) => void ran.push(j.key), () => gesture, c.timers);
    q.changed([job('art_p1', 'a')]);
    await c.advance(2000);
    expect(ran).toEqual([]);
    gesture = false;
    await c.advance(500);
    expect(ran).toEqual(['a']);
  });

  it('runs one fill at a time', async () => {
    const c = clock();
    const ran: string[] = [];
    let release: () => void = () => undefined;
    const q = new FillQueue((j) => {
      ran.push(j.key);
      return new Promise<void>((r) => (release = r));
    }, () => false, c.timers);
    q.changed([job('art_p1', 'a'), job('art_p2', 'x')]);
    await c.advance(500);
    expect([ran, q.filling()]).toEqual([['a'], true]);
    await c.advance(2000);
    expect(ran).toEqual(['a']);
    release();
    await c.advance(0);
    await c.advance(500);
    expect(ran).toEqual(['a', 'x']);
  });
});

describe('fill jobs', () => {
  it('lists Fill layers whose mask has strokes, keyed by those strokes', () => {
    let s = run(initialState(), { type: 'art_add_fill_layer' });
    expect(fillJobs(s)).toEqual([]);
    const art = s.nodes.find((n) => n.id === 'art')!;
    const m = (art.groupNodes ?? []).find((n) => n.id.startsWith('art_m_'))!;
    expect(m).toBeDefined();
    s = { ...s, nodes: s.nodes.map((n) => (n === art ? { ...art, groupNodes: art.groupNodes!.map((x) => (x === m ? { ...m, strokes: [{ points: [[0.5, 0.5]], radius: 0.1 }] } : x)) } : n)) };
    const jobs = fillJobs(s);
    expect(jobs).toHaveLength(1);
    expect(jobs[0].mask).toBe(m.id);
  });

  it.each([
    ['f1', 'f1'],
    [{ fill_id: 'f2' }, 'f2'],
    [{ fillId: 'f3' }, 'f3'],
    ['', null],
    [null, null],
  ])('reads the fill id of %j', (answer, id) => expect(fillIdOf(answer)).toBe(id));
});

describe('a removal still waiting for its fill', () => {
  const RECT = { kind: 'marquee', op: 'replace', x0: 0.2, y0: 0.2, x1: 0.5, y1: 0.6, shape: 'rect' };
  const selected = () => run(initialState(), { type: 'arm_document_selection' }, { type: 'add_region', id: 'sel_doc', region: RECT });
  const filled = (s: AppState, contentOf: (s: AppState) => string): AppState => {
    const id = contentOf(s);
    const put = (n: (typeof s.nodes)[number]) => (n.id === id ? { ...n, textParams: { ...n.textParams, fill_id: 'f1' } } : n);
    return { ...s, nodes: s.nodes.map((n) => (n.groupNodes ? { ...put(n), groupNodes: n.groupNodes.map(put) } : put(n))) };
  };
  it.each([
    ['a removal layer of the Finish stack', (s: AppState) => run(s, { type: 'art_remove_from_selection', maskId: 'sel_doc' }), (s: AppState) => innerOf(finishGroup(s.nodes)!).nodes.find((n) => n.type === 'tervix.inpaint')!.id],
    ['an inpaint node', (s: AppState) => run(s, { type: 'add_inpaint_for', maskId: 'sel_doc' }), (s: AppState) => s.nodes.find((n) => n.type === 'tervix.inpaint')!.id],
  ])('%s holds Remove for its own selection until it has its fill', (_what, remove, contentOf) => {
    const s = selected();
    expect(removalPending(s, 'sel_doc')).toBe(false);
    const removed = remove(s);
    expect(removed).not.toBe(s);
    expect([removalPending(removed, 'sel_doc'), removalPending(removed, 'sel_other')]).toEqual([true, false]);
    expect(removalPending(filled(removed, contentOf), 'sel_doc')).toBe(false);
  });
});
