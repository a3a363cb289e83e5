// A parameter row of a section or node face: the shared slider over the row's span and a typed
// readout that takes values past the track (held only at 0 for spans from 0 up), marked while its
// value lies outside the track. A press opens the gesture "<node id>.<param>", every move sets
// the parameter, the release ends the gesture; a double-click on the track sets the default.
import { memo } from 'react';
import { NumberField } from '../chrome/NumberField';
import { Slider } from '../chrome/Slider';
import type { Action } from '../store';
import { beyondTrack, readoutText } from './sections';

export interface ParamRowProps {
  nodeId: string;
  param: string;
  label: string;
  value: number;
  range: readonly [number, number];
  centered?: boolean;
  heading?: string;
  hint?: string;
  /** The "Adjust by Key" letter shown over the row, if any. */
  letter?: string;
  /** Outlined: the control "Adjust by Key" adjusts. */
  live?: boolean;
  /** Marked: the photograph keeps its own value while linked. */
  overridden?: boolean;
  /** The value a double-click on the track sets. */
  resetTo?: number;
  dispatch: (action: Action) => void;
}

export const ParamRow = memo(function ParamRow(p: ParamRowProps) {
  const set = (value: number) => p.dispatch({ type: 'set_param', id: p.nodeId, param: p.param, value });
  const [lo, hi] = p.range;
  const testid = `row-${p.nodeId}-${p.param}`;
  return (
    <>
      {p.heading && <div className="face-heading">{p.heading}</div>}
      <div className={`row param-row${p.live ? ' live' : ''}${p.overridden ? ' overridden' : ''}`} data-node={p.nodeId} data-param={p.param} data-testid={testid} data-live={p.live || undefined}>
        {p.letter && (
          <span className="nav-letter" data-testid={`${testid}-letter`}>
            {p.letter}
          </span>
        )}
        <Slider
          label={p.label}
          value={p.value}
          lo={lo}
          hi={hi}
          centered={p.centered ?? lo < 0}
          hint={p.hint}
          testid={`${testid}-track`}
          resetTo={p.resetTo}
          onBegin={() => p.dispatch({ type: 'begin_gesture', key: `${p.nodeId}.${p.param}` })}
          onChange={set}
          onEnd={() => p.dispatch({ type: 'end_gesture' })}
        />
        <NumberField
          param={p.param}
          value={p.value}
          lo={lo >= 0 ? 0 : -Infinity}
          hi={Infinity}
          beyond={beyondTrack(p.value, p.range)}
          display={(v) => readoutText(p.param, v, p.range)}
          label={`${p.label} value`}
          testid={`${testid}-value`}
          onCommit={set}
        />
      </div>
    </>
  );
});
