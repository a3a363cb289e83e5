// The switch and menu rows of the faces: a parameter as an "On" / "Off" chip, a text parameter as
// a dropdown of its type's choices; and the value a face shows for a numeric parameter.
import { initialValue, menuChoices, numericDefault, textDefault } from '../graph/params';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { MenuField } from './MenuField';

/** The node's value of a parameter, else the type's initial value or default, else 0. */
export const valueOf = (node: GraphNode, param: string): number => node.params?.[param] ?? initialValue(node.type, param) ?? numericDefault(node.type, param) ?? 0;

export function FlagRow({ node, param, label, hint, dispatch }: { node: GraphNode; param: string; label: string; hint?: string; dispatch: (a: Action) => void }) {
  const on = valueOf(node, param) !== 0;
  return (
    <div className="row flag-row" data-node={node.id} data-param={param} data-testid={`flag-${node.id}-${param}`}>
      <span className="label">{label}</span>
      <button className={on ? 'chip on' : 'chip'} role="switch" aria-checked={on} data-hint={hint} onClick={() => dispatch({ type: 'set_param', id: node.id, param, value: on ? 0 : 1 })}>
        {on ? 'On' : 'Off'}
      </button>
    </div>
  );
}

export function OptionRow({ node, param, label, dispatch }: { node: GraphNode; param: string; label: string; dispatch: (a: Action) => void }) {
  const choices = menuChoices(node.type, param) ?? [];
  const value = node.textParams?.[param] ?? textDefault(node.type, param) ?? choices[0]?.id ?? '';
  return (
    <div className="row option-row" data-node={node.id} data-param={param} data-testid={`option-${node.id}-${param}`}>
      <span className="label">{label}</span>
      <MenuField value={value} options={choices} node={node.id} param={param} label={label} testid={`menu-${node.id}-${param}`} onChange={(id) => dispatch({ type: 'set_text_param', id: node.id, param, value: id })} />
    </div>
  );
}
