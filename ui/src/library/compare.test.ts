import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { toggledTag } from './CompareView';

describe('compare view', () => {
  it('a compare of 6 steps to 3-6, and back by 2 to 1-4', () => {
    const ids = initialState().images.slice(0, 6).map((i) => i.id);
    let s = reduce(initialState(), { type: 'open_compare', ids });
    s = reduce(s, { type: 'compare_step', by: 4 });
    expect(s.catalogCompare).toEqual({ ids, start: 2 });
    s = reduce(s, { type: 'compare_step', by: -2 });
    expect(s.catalogCompare).toEqual({ ids, start: 0 });
  });

  it.each([
    [['Bride', 'ring'], 'bride', ['ring']],
    [['ring'], 'bride', ['ring', 'bride']],
    [['BRIDE', 'bride'], 'Bride', []],
  ])('%j with the tag %s toggled gives %j', (keywords, tag, want) => {
    expect(toggledTag(keywords, tag)).toEqual(want);
  });
});
