import { describe, expect, it } from 'vitest';
import { histogramOf } from '../../spectrum/scopeMath';
import { PixelReader, readPixelAsk, type PicturePixels, type PixelWorkerLike } from './pixelReader';

/** A worker that records what it is sent and answers when told. */
function fakeWorker() {
  const sent: Array<{ id: number; address: string; edge: number; histogram: number; histogramOnly: boolean }> = [];
  const w: PixelWorkerLike & { sent: typeof sent; answer(m: unknown): void; fail(): void } = {
    onmessage: null,
    onerror: null,
    postMessage: (m) => sent.push(m as (typeof sent)[number]),
    sent,
    answer: (m) => w.onmessage?.({ data: m }),
    fail: () => w.onerror?.(new Error('gone')),
  };
  return w;
}

const pagePixels = (address: string, edge: number, histogram = 0, histogramOnly = false): PicturePixels => {
  const data = new Uint8ClampedArray([edge % 256, 0, 0, 255]);
  if (histogram === 0) return { data, width: 1, height: address.length };
  return { data: histogramOnly ? new Uint8ClampedArray(0) : data, width: 1, height: address.length, histogram: { step: histogram, counts: histogramOf(data, histogram) } };
};

function reader(worker: ReturnType<typeof fakeWorker> | null) {
  const onPage: string[] = [];
  const r = new PixelReader(
    async (address, edge, histogram, histogramOnly) => {
      onPage.push(address);
      return pagePixels(address, edge, histogram, histogramOnly);
    },
    () => worker,
  );
  return { r, onPage };
}

describe('pixel reader', () => {
  it('sends each read to the worker and matches the answers by number, in any order', async () => {
    const w = fakeWorker();
    const { r, onPage } = reader(w);
    const a = r.read('blob:a', 512);
    const b = r.read('blob:bb', 256);
    expect(w.sent.map((m) => [m.address, m.edge])).toEqual([
      ['blob:a', 512],
      ['blob:bb', 256],
    ]);
    w.answer({ id: w.sent[1].id, width: 2, height: 1, data: new Uint8ClampedArray(8).fill(7) });
    w.answer({ id: w.sent[0].id, width: 1, height: 1, data: new Uint8ClampedArray([1, 2, 3, 4]) });
    expect((await a).data).toEqual(new Uint8ClampedArray([1, 2, 3, 4]));
    expect((await b).width).toBe(2);
    expect(onPage).toEqual([]);
  });

  const fallbacks: Array<[string, (w: ReturnType<typeof fakeWorker>) => void]> = [
    ['the worker answers with an error', (w) => w.answer({ id: w.sent[0].id, error: 'unreadable' })],
    ['the worker fails', (w) => w.fail()],
  ];
  it.each(fallbacks)('reads on the page when %s', async (_name, go) => {
    const w = fakeWorker();
    const { r, onPage } = reader(w);
    const a = r.read('blob:a', 512);
    go(w);
    expect(await a).toEqual(pagePixels('blob:a', 512));
    expect(onPage).toEqual(['blob:a']);
  });

  it('once the worker has failed, and when none can be made, every read runs on the page', async () => {
    const w = fakeWorker();
    const failed = reader(w);
    const first = failed.r.read('blob:a', 64);
    w.fail();
    await first;
    await failed.r.read('blob:b', 64);
    expect(w.sent.length).toBe(1);
    expect(failed.onPage).toEqual(['blob:a', 'blob:b']);
    const none = reader(null);
    expect(await none.r.read('blob:c', 32)).toEqual(pagePixels('blob:c', 32));
  });

  it("asks for the histogram with the pixels, and the worker's count comes back with them", async () => {
    const w = fakeWorker();
    const { r } = reader(w);
    const counted = r.read('blob:a', 512, 1);
    const bare = r.read('blob:b', 512);
    r.read('blob:c', 512, 4, true);
    r.read('blob:d', 512, 0, true);
    expect(w.sent.map((m) => [m.histogram, m.histogramOnly])).toEqual([
      [1, false],
      [0, false],
      [4, true],
      // No histogram wanted: the pixels are.
      [0, false],
    ]);
    const counts = histogramOf(new Uint8ClampedArray([0, 0, 0, 255, 255, 255, 255, 255]));
    w.answer({ id: w.sent[0].id, width: 2, height: 1, data: new Uint8ClampedArray(8), histogram: { step: 1, counts } });
    w.answer({ id: w.sent[1].id, width: 1, height: 1, data: new Uint8ClampedArray(4) });
    expect((await counted).histogram).toEqual({ step: 1, counts });
    expect((await bare).histogram).toBeUndefined();
  });

  it('a read that falls back to the page still counts the histogram asked', async () => {
    const w = fakeWorker();
    const { r } = reader(w);
    const a = r.read('blob:a', 200, 4, true);
    w.answer({ id: w.sent[0].id, error: 'unreadable' });
    expect(await a).toEqual(pagePixels('blob:a', 200, 4, true));
    expect((await a).data.length).toBe(0);
    expect((await reader(null).r.read('blob:c', 200, 1)).histogram?.counts.n).toBe(1);
  });

  it('ignores an answer for no waiting read', async () => {
    const w = fakeWorker();
    const { r } = reader(w);
    const a = r.read('blob:a', 512);
    w.answer({ id: 999, width: 1, height: 1, data: new Uint8ClampedArray(4) });
    w.answer(null);
    w.answer({ id: w.sent[0].id, width: 1, height: 1, data: new Uint8ClampedArray([9, 9, 9, 9]) });
    expect((await a).data[0]).toBe(9);
  });

  it.each([
    [{ id: 1, address: 'blob:a', edge: 512 }, { id: 1, address: 'blob:a', edge: 512, histogram: 0, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 255.6 }, { id: 1, address: 'blob:a', edge: 256, histogram: 0, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 512, histogram: 4, histogramOnly: true }, { id: 1, address: 'blob:a', edge: 512, histogram: 4, histogramOnly: true }],
    [{ id: 1, address: 'blob:a', edge: 512, histogram: 4, histogramOnly: 1 }, { id: 1, address: 'blob:a', edge: 512, histogram: 4, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 512, histogramOnly: true }, { id: 1, address: 'blob:a', edge: 512, histogram: 0, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 512, histogram: 1.5 }, { id: 1, address: 'blob:a', edge: 512, histogram: 0, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 512, histogram: 1e6 }, { id: 1, address: 'blob:a', edge: 512, histogram: 0, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 512, histogram: '1' }, { id: 1, address: 'blob:a', edge: 512, histogram: 0, histogramOnly: false }],
    [{ id: 1, address: 'blob:a', edge: 0 }, null],
    [{ id: 1, address: 'blob:a', edge: Number.NaN }, null],
    [{ id: 1, address: 'blob:a', edge: 1e9 }, null],
    [{ id: '1', address: 'blob:a', edge: 512 }, null],
    [{ id: 1, address: 7, edge: 512 }, null],
    [null, null],
    ['blob:a', null],
  ])('reads the ask %j as %j', (m, want) => {
    expect(readPixelAsk(m)).toEqual(want);
  });
});
