import { describe, expect, it } from 'vitest';
import { MOST_PATIENCE, testPatience } from './patience';

describe('testPatience', () => {
  it.each([
    ['none set', undefined, 1],
    ['a whole factor', 4, 4],
    ['a fraction above 1', 2.5, 2.5],
    ['below 1 (it never shortens a limit)', 0.5, 1],
    ['zero', 0, 1],
    ['negative', -3, 1],
    ['not a number', Number.NaN, 1],
    ['infinite', Number.POSITIVE_INFINITY, 1],
    ['text', '4', 1],
    ['above the most taken', 1000, MOST_PATIENCE],
  ] as const)('%s', (_what, value, factor) => {
    expect(testPatience({ __tervixTestPatience: value })).toBe(factor);
  });
});
