// The Finish tool and brush keys through the command runner and the real store.
import { describe, expect, it } from 'vitest';
import { runCommand } from '../app/commands';
import type { Action, AppState } from '../store';
import { run, useFinishSlots } from '../store/finish/finish.testkit';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';

useFinishSlots();

/** The command's effect: the state after the actions it dispatched, and whether it applied. */
function press(s: AppState, id: string): { applied: boolean; state: AppState; sent: Action[] } {
  const sent: Action[] = [];
  let next = s;
  const applied = runCommand(id, s, (a) => {
    sent.push(a);
    next = reduce(next, a);
  });
  return { applied, state: next, sent };
}

const finishTab = (): AppState => ({ ...run(initialState(), { type: 'art_add_layer', kind: 'paint' }), panelTab: 'layers', mode: 'simple' });

describe('Finish tool keys', () => {
  it.each([
    ['art.paint', 'none', 'paint'],
    ['art.paint', 'paint', 'none'],
    ['art.erase', 'none', 'erase'],
    ['art.repair', 'none', 'heal'],
    ['art.repair', 'clone', 'none'],
    ['art.blur', 'none', 'blur'],
    ['art.cursor', 'paint', 'none'],
  ])('%s with %s up sets %s', (id, from, to) => {
    const s = { ...finishTab(), tool: from };
    const r = press(s, id);
    expect([r.applied, r.sent.find((a) => a.type === 'set_tool')?.tool]).toEqual([true, to]);
  });

  it('the tool keys do nothing outside the Finish tab, and the pixel tools need a pixel layer', () => {
    expect(press({ ...finishTab(), panelTab: 'adjust' }, 'art.paint').applied).toBe(false);
    const adjustment = { ...run(initialState(), { type: 'art_add_layer', kind: 'exposure' }), panelTab: 'layers', mode: 'simple' };
    expect(press(adjustment, 'art.erase').applied).toBe(false);
    expect(press(adjustment, 'art.paint').applied).toBe(true);
  });

  it('the cursor key disarms an armed picker even outside the Finish tab, and answers false with nothing to put away', () => {
    const develop: AppState = { ...initialState(), mode: 'simple', panelTab: 'adjust' };
    const armed = press({ ...develop, wbPick: 'wb' }, 'art.cursor');
    expect([armed.applied, armed.sent.map((a) => a.type)]).toEqual([true, ['disarm_pickers', 'set_tool']]);
    expect(press(develop, 'art.cursor').applied).toBe(false);
  });

  it('clone and heal with no retouch layer selected add a Pixel layer to work on, and say so', () => {
    for (const start of [{ ...initialState(), panelTab: 'layers', mode: 'simple' }, { ...run(initialState(), { type: 'art_add_layer', kind: 'exposure' }), panelTab: 'layers', mode: 'simple' }]) {
      const r = press(start, 'art.repair');
      expect(r.applied).toBe(true);
      expect(r.state.tool).toBe('heal');
      const active = r.state.nodes.find((n) => n.id === 'art')?.groupNodes?.find((n) => n.id === (r.state.artActive ?? '').replace('art_b', 'art_p'));
      expect(active?.type).toBe('tervix.paint');
      expect(r.state.notice?.text).toBe('Heal: retouching on a new Pixel layer');
    }
    // On a Pixel layer it simply arms.
    expect(press(finishTab(), 'art.repair').sent.map((a) => a.type)).toEqual(['set_repair_mode', 'set_tool']);
  });
});

describe('brush keys', () => {
  it.each([
    ['brush.size.up', 0.05, 0.055],
    ['brush.size.down', 0.05, 0.045],
    ['brush.size.down', 0.005, 0.005],
    ['brush.size.up', 0.3, 0.3],
  ])('%s from %d gives %d', (id, radius, out) => {
    const r = press({ ...finishTab(), tool: 'paint', brushRadius: radius }, id);
    expect(r.state.brushRadius).toBeCloseTo(out, 9);
  });

  it('softness steps by 0.05 of hardness, and the keys need a painting tool', () => {
    expect(press({ ...finishTab(), tool: 'paint', brushHardness: 0.8 }, 'brush.soft.up').state.brushHardness).toBeCloseTo(0.75, 9);
    expect(press({ ...finishTab(), tool: 'paint', brushHardness: 0.8 }, 'brush.soft.down').state.brushHardness).toBeCloseTo(0.85, 9);
    expect(press({ ...finishTab(), tool: 'none' }, 'brush.size.up').applied).toBe(false);
  });

  it('the brush keys belong to the painting tools only', () => {
    for (const tool of ['erase', 'blur', 'blend', 'fill', 'none']) {
      const s = { ...finishTab(), tool, brushRadius: 0.05 };
      expect([tool, press(s, 'brush.size.up').applied, press(s, 'brush.swap').applied]).toEqual([tool, false, false]);
    }
  });

  it('grain keys turn only textured tips, by the preference step', () => {
    const s = { ...finishTab(), tool: 'paint', brushTip: 'texture', brushTextureAngle: 0 };
    expect(press(s, 'brush.grain.cw').state.brushTextureAngle).toBe(s.prefs.brushGrainStep);
    expect(press(s, 'brush.grain.ccw.fine').state.brushTextureAngle).toBe(-s.prefs.brushGrainFineStep);
    expect(press({ ...s, brushTip: 'circle' }, 'brush.grain.cw').applied).toBe(false);
  });

  it('layer transform and warp need an active Finish layer', () => {
    expect(press({ ...finishTab(), artActive: null }, 'layer.transform').applied).toBe(false);
    expect(press(finishTab(), 'layer.warp').sent).toEqual([{ type: 'set_tool', tool: 'warp' }]);
  });
});
