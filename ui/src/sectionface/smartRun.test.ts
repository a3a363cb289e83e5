// A smart click's run: a selection gets the model and the baked matte of the clicks' mask; a smart
// mask only the model; nothing more is asked when the model did not answer.
import { describe, expect, it } from 'vitest';
import { runSmartClick, type SmartRunAsk } from './smartRun';

const ask = (nodeType: string): SmartRunAsk => ({ imageId: 'img_1', nodeId: 'sel_doc', nodeType, prompts: '[{"x":0.5,"y":0.5,"positive":true}]', mode: 'click', aim: '', model: '' });

function fake(clickAnswer: string | null, selectAnswer: unknown) {
  const calls: string[] = [];
  return {
    calls,
    deps: {
      click: async (...args: unknown[]) => {
        calls.push(`click ${JSON.stringify(args)}`);
        return clickAnswer;
      },
      select: async (...args: unknown[]) => {
        calls.push(`select ${JSON.stringify(args)}`);
        return selectAnswer as string | null;
      },
    },
  };
}

describe('a smart click run', () => {
  it.each<[string, string, string | null, unknown, { model: string | null; matteId: string | null }, number]>([
    ['a selection takes the mask as a baked matte', 'tervix.selection_mask', 'sam2_1_hiera_tiny', 'b0ba3f890ac2b2bc', { model: 'sam2_1_hiera_tiny', matteId: 'baked:b0ba3f890ac2b2bc' }, 2],
    ['an answer already marked baked is kept as it is', 'tervix.selection_mask', 'mobile_sam', 'baked:00ff', { model: 'mobile_sam', matteId: 'baked:00ff' }, 2],
    ['a selection whose id did not come back keeps the model only', 'tervix.selection_mask', 'mobile_sam', null, { model: 'mobile_sam', matteId: null }, 2],
    ['a smart mask renders from the model itself', 'tervix.smart_mask', 'mobile_sam', 'unused', { model: 'mobile_sam', matteId: null }, 1],
    ['no model answered: nothing more is asked', 'tervix.selection_mask', '', 'unused', { model: null, matteId: null }, 1],
  ])('%s', async (_, type, clicked, selected, expected, asks) => {
    const f = fake(clicked, selected);
    await expect(runSmartClick(ask(type), f.deps as never)).resolves.toEqual(expected);
    expect(f.calls).toHaveLength(asks);
  });

  it('the matte is asked for with the clicks and the model that served them', async () => {
    const f = fake('sam2_1_hiera_tiny', 'ab');
    await runSmartClick(ask('tervix.selection_mask'), f.deps as never);
    expect(f.calls[1]).toBe(`select ${JSON.stringify(['img_1', 'sel_doc', 'click', '[{"x":0.5,"y":0.5,"positive":true}]', '', 'sam2_1_hiera_tiny'])}`);
  });

  it('a failed click fails the run without asking for the matte', async () => {
    const f = fake(null, 'ab');
    f.deps.click = async () => {
      throw 'model not installed';
    };
    await expect(runSmartClick(ask('tervix.selection_mask'), f.deps as never)).rejects.toBe('model not installed');
    expect(f.calls).toHaveLength(0);
  });
});
