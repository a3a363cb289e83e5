import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RegionFrame } from './previews';
import { RoiRequester } from './roi';

function setup(answer: (rect: readonly number[]) => RegionFrame | null | Promise<RegionFrame | null> = (rect) => frame(rect)) {
  const asked: Array<{ at: number; token: string }> = [];
  const cancelled: string[] = [];
  const landed: string[] = [];
  let n = 0;
  const roi = new RoiRequester({
    render: async (rect, token) => {
      asked.push({ at: Date.now(), token });
      return answer(rect);
    },
    cancel: (t) => cancelled.push(t),
    decode: async () => true,
    uuid: () => String(++n),
    land: (_f, key) => landed.push(key),
  });
  return { roi, asked, cancelled, landed };
}

const frame = (rect: readonly number[]): RegionFrame => ({ url: 'blob:roi', rect, frame: { w: 6000, h: 4000 }, imageId: 'a', mask: null, look: '' });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe('full-resolution patch', () => {
  it('zoomed to 100% and held still: one request 120 ms later', async () => {
    const h = setup();
    h.roi.update({ key: 'k1', rect: [0, 0, 0.5, 0.5] });
    await vi.advanceTimersByTimeAsync(119);
    expect(h.asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.asked).toEqual([{ at: 120, token: 'roi:1' }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.landed).toEqual(['k1']);
    h.roi.update({ key: 'k1', rect: [0, 0, 0.5, 0.5] });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.asked).toHaveLength(1);
  });

  it('a pan during the request cancels it, and the newer view is asked 120 ms after it stops', async () => {
    const h = setup((rect) => new Promise((resolve) => setTimeout(() => resolve(frame(rect)), 500)));
    h.roi.update({ key: 'k1', rect: [0, 0, 0.5, 0.5] });
    await vi.advanceTimersByTimeAsync(200);
    for (let i = 2; i <= 5; i += 1) {
      h.roi.update({ key: `k${i}`, rect: [0.01 * i, 0, 0.5, 0.5] });
      await vi.advanceTimersByTimeAsync(16);
    }
    expect(h.cancelled).toEqual(['roi:1']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.asked.map((a) => a.token)).toEqual(['roi:1', 'roi:2']);
    expect(h.landed).toEqual(['k5']);
  });

  it('asks an empty answer again three more times, 1.5 s apart', async () => {
    const h = setup(() => null);
    h.roi.update({ key: 'k', rect: [0, 0, 1, 1] });
    await vi.advanceTimersByTimeAsync(10000);
    expect(h.asked.map((a) => a.at)).toEqual([120, 1620, 3120, 4620]);
    expect(h.landed).toEqual([]);
  });

  it('a requester without retries does not ask a failed area again', async () => {
    const asked: string[] = [];
    const roi = new RoiRequester({ render: async (_r, t) => (asked.push(t), null), cancel: () => {}, decode: async () => true, uuid: () => 'u', land: () => {}, prefix: 'loupe', retries: 0 });
    roi.update({ key: 'a', rect: [0, 0, 0.1, 0.1] });
    await vi.advanceTimersByTimeAsync(500);
    roi.update({ key: 'b', rect: [0.5, 0, 0.1, 0.1] });
    await vi.advanceTimersByTimeAsync(500);
    roi.update({ key: 'a', rect: [0, 0, 0.1, 0.1] });
    await vi.advanceTimersByTimeAsync(500);
    expect(asked).toEqual(['loupe:u', 'loupe:u']);
  });

  it('asks nothing once no patch is wanted', async () => {
    const h = setup();
    h.roi.update({ key: 'k', rect: [0, 0, 1, 1] });
    h.roi.update(null);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.asked).toEqual([]);
  });
});
