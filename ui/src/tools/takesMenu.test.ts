import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { abPairOf } from './AbCompare';
import { compareChip } from './TakesMenu';

describe('the take compare chips', () => {
  it.each([
    [[], 'take_2', false, false],
    [['take_1', 'take_2'], 'take_2', true, false],
    [['take_1', 'take_2', 'take_3', 'take_4'], 'take_5', false, true],
    [['take_1', 'take_2', 'take_3', 'take_4'], 'take_4', true, false],
  ])('with %j shown, %s is on %s, refused %s', (multiTakes, id, on, refused) => {
    const chip = compareChip({ multiTakes }, id);
    expect([chip.on, chip.refused]).toEqual([on, refused]);
    if (refused) expect(chip.hint).toBe('Four at once is the limit');
  });
});

describe('the A/B pair', () => {
  it('shows two nodes of the graph by their names, and nothing while a node is missing or the take grid shows', () => {
    const s = initialState();
    const pair = abPairOf({ ...s, abCompare: { a: 'exposure', b: 'src' } });
    expect(pair).toMatchObject({ a: 'exposure', b: 'src' });
    expect(pair!.nameA).toBe((s.nodes.find((n) => n.id === 'exposure')!.name ?? '').toUpperCase());
    expect(abPairOf({ ...s, abCompare: { a: 'exposure', b: null } })).toBeNull();
    expect(abPairOf({ ...s, abCompare: { a: 'exposure', b: 'gone' } })).toBeNull();
    expect(abPairOf({ ...s, abCompare: { a: 'exposure', b: 'src' }, multiTakes: ['take_1', 'take_2'] })).toBeNull();
  });
});
