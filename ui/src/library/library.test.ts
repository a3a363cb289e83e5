import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { ThumbQueue, THUMBS_IN_FLIGHT, type ThumbProgress } from './thumbQueue';
import { centredScroll, gridColumns, rowWindow, stripRowHeight, stripTile } from './virtual';

describe('strip layout', () => {
  it('sizes tiles from the strip width, held to the preference and at least 60 wide', () => {
    expect(stripTile(124, 380)).toEqual({ width: 100, height: 75 });
    expect(stripTile(500, 380)).toEqual({ width: 356, height: 267 });
    expect(stripTile(50, undefined)).toEqual({ width: 60, height: 45 });
  });

  it('spaces strip rows by the tile and its 18-pixel footer, list rows by 29', () => {
    expect(stripRowHeight(false, stripTile(124, 380).height)).toBe(93);
    expect(stripRowHeight(true, 75)).toBe(29);
  });

  it('lays out every row of 200 photographs', () => {
    expect(rowWindow(200, 200, 93, 5000, 600)).toEqual({ first: 0, end: 200, virtual: false });
  });

  it('lays out only the view plus 4 rows above and 9 below for 201', () => {
    // Rows 53..60 are (at least partly) in view at 93 px a row from 5000 px down a 600 px view.
    expect(rowWindow(201, 201, 93, 5000, 600)).toEqual({ first: 49, end: 70, virtual: true });
    expect(rowWindow(201, 201, 93, 0, 600)).toEqual({ first: 0, end: 16, virtual: true });
    expect(rowWindow(201, 201, 93, 201 * 93 - 600, 600)).toEqual({ first: 190, end: 201, virtual: true });
  });

  it('counts grid rows, not photographs, when the grid virtualises', () => {
    const cols = gridColumns(1000, 168, 8);
    expect(cols).toBe(5);
    const rows = Math.ceil(5000 / cols);
    const w = rowWindow(rows, 5000, 150, 30000, 900);
    expect(w.end - w.first).toBeLessThanOrEqual(Math.ceil(900 / 150) + 1 + 4 + 9);
  });

  it('centres a row only when it is not wholly in view', () => {
    expect(centredScroll(3, 100, 0, 600)).toBeNull();
    expect(centredScroll(50, 100, 0, 600)).toBe(4750);
    expect(centredScroll(0, 100, 400, 600)).toBe(0);
  });
});

/** A queue whose loads wait until the test answers them, with frames run by hand. */
function harness() {
  const loads: Array<{ id: string; edge: number; answer: (src: string | null) => void }> = [];
  const landed: Array<{ thumbs: Array<{ id: string; src: string }>; progress: ThumbProgress | null }> = [];
  let frames: Array<() => void> = [];
  const queue = new ThumbQueue({
    load: (id, edge) => new Promise((resolve) => loads.push({ id, edge, answer: resolve })),
    land: (thumbs, progress) => landed.push({ thumbs, progress }),
    nextFrame: (run) => frames.push(run),
  });
  const frame = async () => {
    await Promise.resolve();
    await Promise.resolve();
    const run = frames;
    frames = [];
    for (const f of run) f();
  };
  return { queue, loads, landed, frame };
}

describe('thumbnail queue', () => {
  it('does nothing before a session, then loads at most three at once in order', async () => {
    const h = harness();
    h.queue.queue('a');
    expect(h.loads).toHaveLength(0);
    h.queue.begin(320);
    for (const id of ['a', 'b', 'c', 'd', 'e', 'a']) h.queue.queue(id);
    expect(h.loads.map((l) => l.id)).toEqual(['a', 'b', 'c']);
    expect(h.loads[0].edge).toBe(320);
    expect(h.queue.inFlightCount()).toBe(THUMBS_IN_FLIGHT);
    h.loads[1].answer('blob:b');
    await h.frame();
    expect(h.loads.map((l) => l.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(h.landed.at(-1)).toEqual({ thumbs: [{ id: 'b', src: 'blob:b' }], progress: { done: 1, total: 4 } });
  });

  it('lands the pictures of one frame together, and the progress clears when all are done', async () => {
    const h = harness();
    h.queue.begin();
    for (const id of ['a', 'b', 'c']) h.queue.queue(id);
    await h.frame();
    h.landed.length = 0;
    h.loads[0].answer('blob:a');
    h.loads[1].answer(null);
    h.loads[2].answer('blob:c');
    await h.frame();
    expect(h.landed).toEqual([{ thumbs: [{ id: 'a', src: 'blob:a' }, { id: 'c', src: 'blob:c' }], progress: null }]);
    h.queue.queue('a');
    expect(h.loads).toHaveLength(3);
  });

  it('does not load a tile that left the range before its turn', () => {
    const h = harness();
    h.queue.begin();
    for (const id of ['a', 'b', 'c', 'd', 'e']) h.queue.queue(id);
    h.queue.drop('d');
    expect(h.queue.waitingIds()).toEqual(['e']);
  });

  it('drops the answers of an older session and goes on with the new one', async () => {
    const h = harness();
    h.queue.begin();
    h.queue.queue('old');
    h.queue.begin();
    h.queue.queue('new');
    h.loads[0].answer('blob:old');
    h.loads[1].answer('blob:new');
    await h.frame();
    const thumbs = h.landed.flatMap((l) => l.thumbs);
    expect(thumbs).toEqual([{ id: 'new', src: 'blob:new' }]);
  });

  it('counts a failed load as no picture', async () => {
    const h = harness();
    const failing = new ThumbQueue({ load: () => Promise.reject(new Error('load_thumbnail is not built yet')), land: (t, p) => h.landed.push({ thumbs: t, progress: p }), nextFrame: (r) => r() });
    failing.begin();
    failing.queue('x');
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(failing.inFlightCount()).toBe(0);
    expect(h.landed.flatMap((l) => l.thumbs)).toEqual([]);
  });
});

describe('landing a batch of thumbnails', () => {
  it('sets every picture with one copy of the list, and leaves the state alone when nothing changes', () => {
    const s = initialState();
    const t = reduce(s, { type: 'set_thumb', thumbs: [{ id: '4866', src: 'blob:1' }, { id: '4867', src: 'blob:2' }, { id: 'nope', src: 'x' }, null] });
    expect(t.images.slice(0, 3).map((i) => i.src)).toEqual(['blob:1', 'blob:2', s.images[2].src]);
    expect(reduce(t, { type: 'set_thumb', thumbs: [{ id: '4866', src: 'blob:1' }] })).toBe(t);
    expect(reduce(t, { type: 'set_thumb', id: '4868', src: 'blob:3' }).images[2].src).toBe('blob:3');
  });
});
