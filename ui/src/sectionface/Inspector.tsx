// The node inspector of the Graph workspace: the selected node's head (name, kind, pop-out,
// reset, enable switch), its note, its face, the Opacity footer and its mask wires; several
// selected nodes as a list with Disable and Delete; nothing selected as a hint. Inside an opened
// group a right-click on a member's control opens the publish menu.
import { memo, useCallback, useMemo, useState } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { categoryColor } from '../graph/catalogue';
import { isLayerToolKind, layerToolDefaults } from '../graph/layerTools';
import { isGroupNode, type GraphNode } from '../graph/model';
import { fillMissingParams, paramRange, TEXT_DEFAULTS } from '../graph/params';
import type { Action } from '../store';
import { overlayLineColor, overlayLineWidth } from './faceKit';
import { inspectorStatus, isLayerAdjustment, kindText, levelNodes, maskWires, popoutAction, POPOUT_OF_TYPE } from './groupFace';
import { MaskExportTick, PublishMenu, publishTargetOf, type PublishTarget } from './GroupFace';
import { NodeFace } from './NodeFace';
import { ParamRow } from './ParamRow';
import { ScopeStrip } from '../spectrum/ScopeStrip';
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

/** The reset of a node: its type's defaults; a tool group's tool defaults (sharpening also
 * returns to the "vivid" mode). Strokes and the switch stay. */
function resetAction(node: GraphNode): Action {
  if (isGroupNode(node) && isLayerToolKind(node.tool))
    return { type: 'reset_node', id: node.id, values: { ...layerToolDefaults(node.tool) }, textValues: node.tool === 'sharpening' ? { mode: 'vivid' } : {} };
  return { type: 'reset_node', id: node.id, values: fillMissingParams(node.type, {}, true), textValues: { ...(TEXT_DEFAULTS[node.type] ?? {}) } };
}

const ADJ_OPACITY_TIP = "How much of this layer's edit comes through, where its mask lets it; 100 is all of it";

export const Inspector = memo(function Inspector({ width, frameUrl }: { width: number; frameUrl: string | null }) {
  const dispatch = useAppStore().dispatch;
  const selection = useSelect((s) => s.selection);
  const level = useSelect(levelNodes);
  const opened = useSelect((s) => (s.openedGroup === null ? undefined : s.nodes.find((n) => n.id === s.openedGroup)));
  const wires = useSelect((s) => (s.openedGroup === null ? s.wires : (s.nodes.find((n) => n.id === s.openedGroup)?.groupWires ?? s.wires)));
  const topNodes = useSelect((s) => s.nodes);
  const curveFace = useSelect((s) => s.curveMode ?? s.prefs.curveMode);
  const toolPopouts = useSelect((s) => s.toolPopouts);
  const bendOut = useSelect((s) => s.bendPoppedOut);
  const lineColor = useSelect(overlayLineColor);
  const ownWidth = useSelect((s) => s.photoLineWidth[s.activeImage] ?? 0);
  const lineWidth = useSelect(overlayLineWidth);
  const lineStyle = useMemo(() => ({ color: lineColor, ownWidth, width: lineWidth, dispatch }), [lineColor, ownWidth, lineWidth, dispatch]);
  const [publishAt, setPublishAt] = useState<PublishTarget | null>(null);
  const closePublish = useCallback(() => setPublishAt(null), []);
  const selected = selection.map((id) => level.find((n) => n.id === id)).filter((n) => n !== undefined);
  const one = selected.length === 1 ? selected[0] : undefined;
  const publishing = opened !== undefined && isGroupNode(opened) && opened.tool === undefined;
  const popout = one ? POPOUT_OF_TYPE[one.type] : undefined;
  const poppedOut = popout === 'bend' ? bendOut : popout ? toolPopouts[popout] === true : false;
  const member = publishAt && opened ? opened.groupNodes?.find((n) => n.id === publishAt.node) : undefined;

  return (
    <div className="inspector" data-testid="inspector">
      <div className="inspector-head">
        <span className="panel-head">Inspector</span>
        <span className="dim" data-testid="inspector-status">
          {inspectorStatus(selected, level)}
        </span>
      </div>
      {frameUrl !== null && <ScopeStrip frameUrl={frameUrl} />}
      {selected.length > 1 && (
        <div data-testid="inspector-multi">
          <div className="big-count">{selected.length}</div> nodes selected
          {selected.map((n) => (
            <div key={n.id} className="row inspector-multi-row">
              <span className="inspector-cat-bar" style={{ background: categoryColor(n.cat) }} />
              <span>{n.name ?? n.id}</span> <span className="dim">{kindText(n, wires)}</span>
            </div>
          ))}
          <div className="face-heading">Actions</div>
          <button className="chip" data-testid="inspector-save-group" onClick={() => dispatch({ type: 'open_group_dialog', open: true })}>
            SAVE AS GROUP
          </button>
          <button className="chip" data-testid="inspector-disable" onClick={() => selected.forEach((n) => dispatch({ type: 'set_enabled', id: n.id, enabled: n.enabled === false }))}>
            Disable
          </button>
          <button className="chip" data-testid="inspector-delete" onClick={() => dispatch({ type: 'delete_nodes', ids: selected.map((n) => n.id) })}>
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
              {kindText(one, wires)}
            </span>
            {popout && (
              <button className={poppedOut ? 'chip on' : 'chip'} data-testid="inspector-popout" data-hint="Open this tool in its own window" onClick={() => dispatch(popoutAction(popout, !poppedOut))}>
                ↗
              </button>
            )}
            <button className="chip" data-testid="inspector-reset" data-hint="Reset this node's settings to their defaults" onClick={() => dispatch(resetAction(one))}>
              ↺
            </button>
            <button role="switch" aria-checked={one.enabled !== false} className={`switch${one.enabled !== false ? ' on' : ''}`} data-testid="inspector-enable" onClick={() => dispatch({ type: 'set_enabled', id: one.id, enabled: one.enabled === false })} />
          </div>
          {(one.params?.mask_off ?? 0) !== 0 && (
            <div className="face-note">Mask off: the layer applies everywhere. Shift-click the mask button on the layer, or use Layer &gt; Enable Layer Mask, to turn it back on.</div>
          )}
          <NoteField id={one.id} note={one.note ?? ''} dispatch={dispatch} />
          {publishing && <div className="face-note">Publish a control to the group: right-click it, and the group offers it from outside</div>}
          <div
            onContextMenu={(e) => {
              if (!publishing) return;
              const t = publishTargetOf(e.target, e.clientX, e.clientY);
              if (!t) return;
              e.preventDefault();
              setPublishAt(t);
            }}
          >
            <NodeFace node={one} nodes={level} wires={wires} width={Math.max(220, width - 24)} curveFace={curveFace} frameUrl={frameUrl} dispatch={dispatch} lineStyle={lineStyle} withStore />
          </div>
          {isLayerAdjustment(one.id) ? (
            <>
              <div className="face-heading">Node</div>
              <ParamRow nodeId={one.id} param="opacity" label="Opacity" hint={ADJ_OPACITY_TIP} value={one.params?.opacity ?? 100} range={paramRange('opacity', one.type)} centered={false} dispatch={dispatch} />
              <MaskExportTick id={one.id.replace(/_adj$/, '')} kind="adjustment" on={topNodes.some((n) => n.id === `dev_xm_${one.id.replace(/_adj$/, '')}`)} dispatch={dispatch} />
            </>
          ) : (
            one.params?.opacity !== undefined &&
            one.type !== 'tervix.color_balance' && (
              <>
                <div className="face-heading">Node</div>
                <ParamRow nodeId={one.id} param="opacity" label="Opacity" value={one.params.opacity} range={paramRange('opacity', one.type)} centered={false} dispatch={dispatch} />
              </>
            )
          )}
          {maskWires(one, wires).map((w) => {
            const from = level.find((n) => n.id === w.from);
            return (
              <div key={`${w.from}>${w.to}`} className="row mask-wire" data-testid={`mask-wire-${w.from}`}>
                <span>Mask: {from?.name ?? w.from}</span>
                <button className="chip" data-hint="Select the mask's node" onClick={() => dispatch({ type: 'select_nodes', ids: [w.from] })}>
                  SHOW
                </button>
              </div>
            );
          })}
        </>
      )}
      {selected.length === 0 && <div className="panel-note">Select a node to edit its parameters. Marquee-drag to select several, then save them as a group.</div>}
      {publishAt && opened && member && <PublishMenu group={opened} member={member} target={publishAt} dispatch={dispatch} onClose={closePublish} />}
    </div>
  );
});
