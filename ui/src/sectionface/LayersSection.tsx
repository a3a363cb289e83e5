// The adjust tab's layers section: "New <kind> layer" buttons, "Base", one row per mask layer
// (visibility, name that selects on a click and renames on a double-click, selection from the
// mask, duplicate, remove), the object removals, and for the active layer its mask's own dials,
// "Reset this mask" and, for a mask that is not a selection, "Polish…".
import { useState } from 'react';
import { useAppStore, useDispatch, useSelect, useSelectItems } from '../store/appStore';
import { bakeMaskRaster } from '../backend/wrappers/vision';
import type { GraphNode } from '../graph/model';
import { paramRange } from '../graph/params';
import { reportToolError } from '../hints/hints';
import { MASK_TYPES } from '../store/branches/develop';
import { MASK_ROWS } from './NodeFace';
import { ParamRow } from './ParamRow';
import { valueOf } from './Rows';
import { matteIdOf } from './matteJobs';
import { selectionFromMask } from './finish/flows';
import { flowDeps } from './finish/flowDeps';
import type { AppState } from '../store';
import { WindowsIcon } from '../chrome/icons';

const LAYER = /^layer_(\d+)_adj$/;
const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

interface LayerRow {
  adj: GraphNode;
  mask: GraphNode | undefined;
}

export function layerRows(nodes: readonly GraphNode[]): LayerRow[] {
  return nodes
    .filter((n) => LAYER.test(n.id))
    .map((adj) => ({ adj, mask: nodes.find((n) => n.id === adj.id.replace(/_adj$/, '_mask')) }))
    .sort((a, b) => Number(LAYER.exec(a.adj.id)![1]) - Number(LAYER.exec(b.adj.id)![1]));
}

const isRemoval = (n: GraphNode) => /^inpaint_/.test(n.id) && n.type === 'tervix.inpaint';
const LAYER_PART = /^layer_\d+_(adj|mask)$/;

/** The nodes the section shows: the layers' adjustments and masks, and the object removals (an
 * edit of any other node leaves the section as it is). */
export const layerSectionNodes = (s: Pick<AppState, 'nodes'>): GraphNode[] => s.nodes.filter((n) => LAYER_PART.test(n.id) || isRemoval(n));

/** A mask baked into a raster: its version, or null with the failure reported. */
async function baked(state: AppState, maskId: string, what: string): Promise<string | null> {
  try {
    const version = matteIdOf(await bakeMaskRaster(state, maskId));
    if (version === null) reportToolError(what, 'the mask could not be baked');
    return version === null ? null : version.replace(/^baked:/, '');
  } catch (e) {
    reportToolError(what, errorText(e));
    return null;
  }
}

function NameField({ row, active }: { row: LayerRow; active: boolean }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const [editing, setEditing] = useState<string | null>(null);
  const name = row.adj.name ?? row.adj.id;
  if (editing !== null)
    return (
      <input
        className="field"
        autoFocus
        data-testid={`layer-name-input-${row.adj.id}`}
        value={editing}
        onChange={(e) => setEditing(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            dispatch({ type: 'rename_layer', id: row.adj.id, name: editing });
            setEditing(null);
          } else if (e.key === 'Escape') setEditing(null);
          e.stopPropagation();
        }}
        onBlur={() => setEditing(null)}
      />
    );
  return (
    <button
      className={`layer-name${active ? ' on' : ''}`}
      data-testid={`layer-name-${row.adj.id}`}
      onClick={async (e) => {
        if ((e.ctrlKey || e.metaKey) && row.mask) {
          await selectionFromMask(flowDeps(store), row.mask.id);
          return;
        }
        dispatch({ type: 'set_active_layer', id: row.adj.id });
      }}
      onDoubleClick={() => setEditing(name)}
    >
      {name}
    </button>
  );
}

export function LayersSection() {
  const store = useAppStore();
  const dispatch = useDispatch();
  const nodes = useSelectItems(layerSectionNodes);
  const active = useSelect((s) => s.activeLayer);
  const rows = layerRows(nodes);
  const gone = nodes.filter(isRemoval);
  const activeRow = rows.find((r) => r.adj.id === active);
  const mask = activeRow?.mask;
  return (
    <div className="face-block layers-section" data-testid="face-block-layers-section">
      <div className="row wrap">
        {Object.entries(MASK_TYPES).map(([kind, spec]) => (
          <button key={kind} className="chip" data-testid={`layer-new-${kind}`} onClick={() => dispatch({ type: 'add_layer', maskType: kind })}>
            New {spec.label} layer
          </button>
        ))}
      </div>
      <button className={`layer-name${active === null ? ' on' : ''}`} data-testid="layer-base" onClick={() => dispatch({ type: 'set_active_layer', id: null })}>
        Base
      </button>
      {rows.map((row) => {
        const off = row.adj.layerOff !== undefined;
        return (
          <div key={row.adj.id} className="layer-row" data-testid={`layer-row-${row.adj.id}`}>
            <button className="chip" data-testid={`layer-eye-${row.adj.id}`} data-hint={off ? 'Turn this layer back on' : 'Turn this layer off: its mask and settings stay, it just stops applying'} onClick={() => dispatch({ type: 'set_layer_enabled', id: row.adj.id, enabled: off })}>
              {off ? '○' : '●'}
            </button>
            <NameField row={row} active={row.adj.id === active} />
            {row.mask && (
              <button
                className="chip"
                data-testid={`layer-selection-from-mask-${row.adj.id}`}
                onClick={() => void selectionFromMask(flowDeps(store), row.mask!.id)}
              >
                Selection from Mask
              </button>
            )}
            <button className="chip" data-testid={`layer-duplicate-${row.adj.id}`} data-hint="Duplicate this layer" onClick={() => dispatch({ type: 'duplicate_layer', id: row.adj.id })}>
              <WindowsIcon />
            </button>
            <button className="chip" data-testid={`layer-remove-${row.adj.id}`} onClick={() => dispatch({ type: 'remove_layer', id: row.adj.id })}>
              ×
            </button>
          </div>
        );
      })}
      {gone.map((n) => (
        <div key={n.id} className="layer-row" data-testid={`removal-row-${n.id}`}>
          <button className="chip" data-testid={`removal-eye-${n.id}`} data-hint={n.enabled === false ? 'Apply the removal again' : 'Show the photograph with the object back, without undoing the removal'} onClick={() => dispatch({ type: 'set_enabled', id: n.id, enabled: n.enabled === false })}>
            {n.enabled === false ? '○' : '●'}
          </button>
          <span className="layer-name">Removed object</span>
          <button className="chip" data-testid={`removal-delete-${n.id}`} data-hint="Take the removal out for good: the object comes back" onClick={() => dispatch({ type: 'remove_inpaint', id: n.id })}>
            ×
          </button>
        </div>
      ))}
      {mask && (
        <div className="layer-active" data-testid="layer-active">
          {(MASK_ROWS[mask.type] ?? []).map(([label, param, centered]) => (
            <ParamRow key={param} nodeId={mask.id} param={param} label={label} value={valueOf(mask, param)} range={paramRange(param, mask.type)} centered={centered} dispatch={dispatch} />
          ))}
          <div className="row">
            <button className="chip" data-testid="layer-reset-mask" data-hint="Reset this mask to its defaults" onClick={() => dispatch({ type: 'reset_mask', id: mask.id, maskType: Object.entries(MASK_TYPES).find(([, m]) => m.type === mask.type)?.[0] ?? '' })}>
              Reset this mask
            </button>
            {mask.type !== 'tervix.selection_mask' && (
              <button
                className="chip"
                data-testid="layer-polish"
                data-hint="Turn this mask into a selection (its current shape baked in) and polish it: brushes, marquees, dials. Undo restores the old mask"
                onClick={async () => {
                  const version = await baked(store.getState(), mask.id, 'Polish mask');
                  if (version === null) return;
                  dispatch({ type: 'convert_mask_to_selection', maskId: mask.id, version });
                  dispatch({ type: 'set_tool', tool: 'polish' });
                }}
              >
                Polish…
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
