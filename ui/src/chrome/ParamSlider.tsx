// A graph parameter on the shared slider: a drag is one gesture (keyed "<node id>.<param>", so the
// history keeps it as one step), every move sets the parameter, the release ends the gesture.
import type { Action } from '../store';
import { Slider } from './Slider';
import { NumberField } from './NumberField';

export interface ParamSliderProps {
  nodeId: string;
  param: string;
  label: string;
  value: number;
  lo: number;
  hi: number;
  step?: number;
  centered?: boolean;
  hint?: string;
  testid?: string;
  dispatch: (action: Action) => void;
}

export function ParamSlider(p: ParamSliderProps) {
  const set = (value: number) => p.dispatch({ type: 'set_param', id: p.nodeId, param: p.param, value });
  return (
    <div className="row" data-testid={p.testid ? `${p.testid}-row` : undefined}>
      <Slider
        label={p.label}
        value={p.value}
        lo={p.lo}
        hi={p.hi}
        step={p.step}
        centered={p.centered}
        hint={p.hint}
        testid={p.testid}
        onBegin={() => p.dispatch({ type: 'begin_gesture', key: `${p.nodeId}.${p.param}` })}
        onChange={set}
        onEnd={() => p.dispatch({ type: 'end_gesture' })}
      />
      <NumberField param={p.param} value={p.value} lo={p.lo} hi={p.hi} step={p.step} testid={p.testid ? `${p.testid}-value` : undefined} onCommit={set} />
    </div>
  );
}
