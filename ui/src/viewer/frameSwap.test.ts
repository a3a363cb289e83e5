import { describe, expect, it } from 'vitest';
import { SWAP_WAIT_MS, frameSettled, offerFrame, startSwap, type FrameOffer, type SwapState } from './frameSwap';

const frame = (url: string | null, key = 'p1', engine = true): FrameOffer => ({ url, engine, key });

type Step = ['offer', FrameOffer, number] | ['settled', number];

function run(steps: Step[]): SwapState {
  let s = startSwap(frame('a'), 0);
  for (const step of steps) s = step[0] === 'offer' ? offerFrame(s, step[1], step[2]) : frameSettled(s, step[1]);
  return s;
}

describe('the frame given to the viewer', () => {
  const cases: Array<[string, Step[], string | null, string | null, boolean]> = [
    ['a frame while the last still loads waits for it', [['offer', frame('b'), 10]], 'a', 'b', true],
    ['only the newest waiting frame is kept', [['offer', frame('b'), 10], ['offer', frame('c'), 20], ['offer', frame('d'), 30]], 'a', 'd', true],
    ['the waiting frame follows the load', [['offer', frame('b'), 10], ['offer', frame('c'), 20], ['settled', 25]], 'c', null, true],
    ['a failed load lets the next one through too', [['offer', frame('b'), 10], ['settled', 12], ['settled', 40]], 'b', null, false],
    ['a frame after the load is given at once', [['settled', 5], ['offer', frame('b'), 10]], 'b', null, true],
    ['the shown address offered again drops the waiting one', [['offer', frame('b'), 10], ['offer', frame('a'), 20]], 'a', null, true],
    ['a load that takes too long no longer holds frames back', [['offer', frame('b'), SWAP_WAIT_MS + 1]], 'b', null, true],
    ['another photograph is shown at once', [['offer', frame('x', 'p2'), 10]], 'x', null, true],
    ['the engine frame giving way to the photograph\'s picture is shown at once', [['offer', frame(null), 10]], null, null, false],
  ];
  it.each(cases)('%s', (_name, steps, shown, queued, loading) => {
    const s = run(steps);
    expect(s.shown.url).toBe(shown);
    expect(s.queued?.url ?? null).toBe(queued);
    expect(s.loadingSince !== null).toBe(loading);
  });

  it('keeps whether the shown picture is the engine frame with the picture itself', () => {
    let s = offerFrame(startSwap(frame('a'), 0), frame('own', 'p1', false), 10);
    expect(s.shown.engine).toBe(true);
    s = frameSettled(s, 20);
    expect(s.shown).toEqual(frame('own', 'p1', false));
    expect(offerFrame(s, frame('own', 'p1', false), 30)).toBe(s);
  });
});
