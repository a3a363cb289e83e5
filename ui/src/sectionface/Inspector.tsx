// The node inspector of the Graph workspace: the selected node's head (name, kind, reset, enable
// switch), its note, its face and the Opacity footer; several selected nodes as a list with
// Disable and Delete; nothing selected as a hint.
import { memo, useMemo, useState } from 'react';
import { overlayLineColor, overlayLineWidth } from './faceKit';
import { useAppStore, useSelect } from '../app/store';
import { catalogueEntry, categoryLabel, displayName } from '../graph/catalogue';
import { fillMissingParams, paramRange, TEXT_DEFAULTS } from '../graph/params';
import type { Action } from '../store';
import { NodeFace } from './NodeFace';
import { ParamRow } from './ParamRow';
import './sectionface.css';

function NoteField({ id, note, dispatch }: { id: string; note: string; dispatch: (a: Action) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const leave = () => {
    if (draft !== null && draft.trim() !== note) dispatch({ type: 'set_node_note', id, note: draft.trim() });
    setDraft(null);
  };
  return (
    <input
      className="note-field"
      data-testid="inspector-note"
      placeholder="Note… (shows on the card)"
      value={draft ?? note}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={leave}
      onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
    />
  );
}

export const Inspector = memo(function Inspector({ width, frameUrl }: { width: number; frameUrl: string | null }) {
  const dispatch = useAppStore().dispatch;
  const selection = useSelect((s) => s.selection);
  const nodes = useSelect((s) => s.nodes);
  const wires = useSelect((s) => s.wires);
  const curveFace = useSelect((s) => s.curveMode ?? s.prefs.curveMode);
  const lineColor = useSelect(overlayLineColor);
  const ownWidth = useSelect((s) => s.photoLineWidth[s.activeImage] ?? 0);
  const lineWidth = useSelect(overlayLineWidth);
  const lineStyle = useMemo(() => ({ color: lineColor, ownWidth, width: lineWidth, dispatch }), [lineColor, ownWidth, lineWidth, dispatch]);
  const selected = selection.map((id) => nodes.find((n) => n.id === id)).filter((n) => n !== undefined);
  const one = selected.length === 1 ? selected[0] : undefined;
  const status = selected.length > 1 ? 'multi-select' : one ? `node ${nodes.indexOf(one) + 1} of ${nodes.length}` : 'no selection';

  return (
    <div className="inspector" data-testid="inspector">
      <div className="inspector-head">
        <span className="panel-head">Inspector</span>
        <span className="dim" data-testid="inspector-status">
          {status}
        </span>
      </div>
      {selected.length > 1 && (
        <div data-testid="inspector-multi">
          <div className="big-count">{selected.length}</div> nodes selected
          {selected.map((n) => (
            <div key={n.id} className="row">
              <span>{n.name ?? n.id}</span> <span className="dim">{displayName(n.type)}</span>
            </div>
          ))}
          <div className="face-heading">Actions</div>
          <button className="chip" onClick={() => dispatch({ type: 'open_group_dialog', open: true })}>
            SAVE AS GROUP
          </button>
          <button className="chip" onClick={() => selected.forEach((n) => dispatch({ type: 'set_enabled', id: n.id, enabled: n.enabled === false }))}>
            Disable
          </button>
          <button className="chip" onClick={() => dispatch({ type: 'delete_nodes', ids: selected.map((n) => n.id) })}>
            Delete
          </button>
        </div>
      )}
      {one && (
        <>
          <div className="node-head">
            <span className="name" data-testid="inspector-name">
              {one.name ?? one.id}
            </span>
            <span className="dim" data-testid="inspector-kind">
              {one.type === 'tervix.group' ? `${categoryLabel(one.cat ?? 'group')} / ${one.tool ?? one.recipe ?? 'group'}` : (catalogueEntry(one.type)?.name ?? displayName(one.type))}
            </span>
            <button
              className="chip"
              data-testid="inspector-reset"
              data-hint="Reset this node's settings to their defaults"
              onClick={() => dispatch({ type: 'reset_node', id: one.id, values: fillMissingParams(one.type, {}, true), textValues: { ...(TEXT_DEFAULTS[one.type] ?? {}) } })}
            >
              ↺
            </button>
            <button role="switch" aria-checked={one.enabled !== false} className={`switch${one.enabled !== false ? ' on' : ''}`} data-testid="inspector-enable" onClick={() => dispatch({ type: 'set_enabled', id: one.id, enabled: one.enabled === false })} />
          </div>
          {(one.params?.mask_off ?? 0) !== 0 && (
            <div className="face-note">Mask off: the layer applies everywhere. Shift-click the mask button on the layer, or use Layer &gt; Enable Layer Mask, to turn it back on.</div>
          )}
          <NoteField id={one.id} note={one.note ?? ''} dispatch={dispatch} />
          <NodeFace node={one} nodes={nodes} wires={wires} width={Math.max(220, width - 24)} curveFace={curveFace} frameUrl={frameUrl} dispatch={dispatch} lineStyle={lineStyle} />
          {one.params?.opacity !== undefined && one.type !== 'tervix.color_balance' && (
            <>
              <div className="face-heading">Node</div>
              <ParamRow nodeId={one.id} param="opacity" label="Opacity" value={one.params.opacity} range={paramRange('opacity', one.type)} centered={false} dispatch={dispatch} />
            </>
          )}
        </>
      )}
      {selected.length === 0 && <div className="panel-note">Select a node to edit its parameters. Marquee-drag to select several, then save them as a group.</div>}
    </div>
  );
});
