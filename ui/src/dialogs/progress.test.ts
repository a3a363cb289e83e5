import { describe, expect, it } from 'vitest';
import type { Action } from '../store';
import { mergeDetail, mergeTitle, StackMerges } from './stackProgress';

function setup() {
  const sent: Action[] = [];
  const logs: string[] = [];
  const m = new StackMerges({ dispatch: (a) => sent.push(a), activeImage: () => 'st', log: (_l, t) => logs.push(t), show: () => {}, setAside: 'Stack merge set aside' });
  return { m, sent, logs };
}

describe('stack merge progress', () => {
  it('drops a job silent for 90 s and renders the photograph again', () => {
    const { m, sent } = setup();
    m.report({ job_id: 'j1', image_id: 'st', done: 1, total: 3, frames: 3, mode: 'mean' }, 0);
    expect(sent.at(-1)).toMatchObject({ type: 'set_stack_progress', image: 'st', progress: { done: 1, frames: 3, mode: 'mean' } });
    m.sweep(89_000);
    expect(sent).toHaveLength(1);
    m.sweep(90_001);
    expect(sent.slice(1)).toEqual([{ type: 'set_stack_progress', image: 'st', progress: null }, { type: 'bump_preview' }]);
  });

  it('shows the preview-size job before the full-size one, and clears on finish', () => {
    const { m, sent, logs } = setup();
    m.report({ job_id: 'full', image_id: 'st', full: true, done: 1, total: 9 }, 0);
    m.report({ job_id: 'prev', image_id: 'st', full: false, done: 2, total: 3 }, 0);
    expect(sent.at(-1)).toMatchObject({ progress: { jobId: 'prev' } });
    m.report({ job_id: 'prev', image_id: 'st', finished: true }, 1);
    expect(sent.slice(-2)).toEqual([{ type: 'bump_preview' }, expect.objectContaining({ progress: expect.objectContaining({ jobId: 'full' }) })]);
    m.report({ job_id: 'full', image_id: 'st', finished: true, error: 'Error reading frame 2' }, 2);
    expect(logs).toEqual(['Stack merge failed: Error reading frame 2']);
    m.report({ job_id: 'x', image_id: 'st', finished: true, canceled: true }, 3);
    expect(sent).toContainEqual({ type: 'set_stack_canceled', image: 'st', on: true });
  });

  it.each([
    ['cancelled', { canceled: true }, ['bump_preview', 'set_stack_canceled'], []],
    ['cancelled with a failure', { canceled: true, error: 'frame 3 unreadable' }, ['set_stack_canceled'], ['Stack merge failed: frame 3 unreadable']],
    ['set aside', { canceled: true, error: 'Stack merge set aside: canceled' }, ['set_stack_canceled'], []],
    ['done', {}, ['bump_preview'], []],
  ])('a finished report %s re-renders, marks and logs as it says', (_name, extra, types, logged) => {
    const { m, sent, logs } = setup();
    m.report({ job_id: 'j', image_id: 'st', finished: true, ...extra }, 0);
    expect(sent.map((a) => a.type).filter((t) => t !== 'set_stack_progress')).toEqual(types);
    expect(logs).toEqual(logged);
  });

  it('titles the merge card', () => {
    expect(mergeTitle({ frames: 3, mode: 'mean', full: false }, (m) => m)).toBe('Merging 3 frames · mean');
    expect(mergeTitle({ frames: 1200, mode: 'hdr', full: true }, () => 'HDR')).toBe('Merging 1,200 frames · HDR · full resolution');
  });
});

describe('the merge card detail', () => {
  const v = { done: 0, total: 3, frames: 3, pass: 1, passes: 1, missing: 0, elapsedMs: 0 };
  it.each([
    [v, 'Reading the first frame'],
    [{ ...v, done: 2, elapsedMs: 1000 }, 'Frame 2 of 3'],
    [{ ...v, done: 2, elapsedMs: 4000 }, 'Frame 2 of 3 · 0.5 frames a second · about 2 s left'],
    [{ ...v, done: 5, total: 6, frames: 3, pass: 2, passes: 2, elapsedMs: 2000, missing: 1 }, 'Pass 2 of 2 · frame 2 of 3 · 2.5 frames a second · about 1 s left · 1 left out'],
    [{ ...v, done: 1200, total: 9000, frames: 9000, elapsedMs: 100_000 }, 'Frame 1,200 of 9,000 · 12 frames a second · about 11 min left'],
  ])('%o', (view, want) => expect(mergeDetail(view)).toBe(want));
});
