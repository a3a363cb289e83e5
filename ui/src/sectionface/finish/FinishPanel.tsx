// The FINISH panel: the new-layer bar, the layer rows (top of the stack first) with visibility,
// name, settings chevron, clip mark, fill chip, order arrows and export tick, groups with their
// members, each layer's settings under its row, and the layer menu on a right-click.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useAppStore, useSelect } from '../../store/appStore';
import { inpaintFill } from '../../backend/wrappers';
import { shownError } from '../../backend/command';
import { fillIdOf, fillJobs, FillQueue, NOT_INSTALLED } from './background';
import { MenuList } from '../../chrome/MenuList';
import type { MenuItem } from '../../chrome/menus/model';
import { publishBusy } from '../../chrome/readouts';
import { reportToolError } from '../../hints/hints';
import type { HotkeyOverrides } from '../../index/hotkeys';
import { isLayerGroup, LAYER_KINDS, membersOf, type Layer } from '../../store/finish/stack';
import { floatingPlace, FloatingLayer } from '../FaceControls';
import { LayerExportTick } from '../GroupFace';
import { NO_ADJUSTMENT_EXPORT } from '../groupFace';
import { DOCUMENT_SELECTION } from '../../store/finish/contentActions';
import { addFinishLayer, addImageLayerFromFile, bakeWarpFlow, documentSelection, layersFromFile, layerViaCopy, setMaskOff, type FlowDeps } from './flows';
import { flowDeps } from './flowDeps';
import { ART_KINDS, FROM_CATALOG_LINE, FROM_FILE_LINE, FROM_SELECTION_LINE, UTILITY_KINDS, adjustmentLine } from './layerKinds';
import { layerMenuItems, newLayerMenuItems, stackLayers } from './layerMenu';
import { hasSettings, LayerSettings } from './LayerSettings';
import { BrushPanel } from '../BrushPanel';

const MENU_W = 240;

export { ART_KINDS };
const ADJUSTMENT_KINDS = Object.entries(LAYER_KINDS).filter(([, k]) => k.adjustment === true);
const UTILITY = UTILITY_KINDS;
// The empty stack's one-line description of each kind (the buttons' hints are the add lines).
const KIND_LINE: Readonly<Record<string, string>> = {
  paint: 'Paint, clone and heal on a clear layer',
  gradient: 'A graduated tint for skies, or colors by tone',
  fill: 'A flat color, masked to where you want it',
  smart: 'The subject, the sky or what you click, isolated',
  warp: 'Bend everything below with a grid or shapes',
};
const IMAGE_LINE = 'A picture from a file or from this catalog';

/** The rows in display order (top first): each layer, and a group's members under it while open. */
function displayRows(layers: readonly Layer[], folded: ReadonlySet<string>): Array<{ layer: Layer; member: boolean; group?: Layer }> {
  const out: Array<{ layer: Layer; member: boolean; group?: Layer }> = [];
  for (let i = layers.length - 1; i >= 0; i -= 1) {
    const l = layers[i];
    out.push({ layer: l, member: false });
    if (isLayerGroup(l.content) && !folded.has(l.blend.id)) {
      const members = membersOf(l.content);
      for (let k = members.length - 1; k >= 0; k -= 1) out.push({ layer: members[k], member: true, group: l });
    }
  }
  return out;
}

interface RowProps {
  layer: Layer;
  member: boolean;
  isGroup: boolean;
  folded: boolean;
  top: boolean;
  bottom: boolean;
  active: boolean;
  selected: boolean;
  open: boolean;
  ticked: boolean;
  renaming: boolean;
  onClick(e: MouseEvent): void;
  onMenu(e: MouseEvent): void;
  onChevron(): void;
  onFold(): void;
  onRename(name: string | null): void;
  startRename(): void;
}

const LayerRow = memo(function LayerRow(p: RowProps) {
  const dispatch = useAppStore().dispatch;
  const b = p.layer.blend;
  const id = b.id;
  const kind = p.layer.content.artKind;
  const enabled = b.enabled !== false;
  const warp = kind === 'warp';
  const clipped = (b.params?.clip ?? 0) >= 0.5;
  const [draft, setDraft] = useState(b.name ?? id);
  useEffect(() => setDraft(b.name ?? id), [b.name, id, p.renaming]);
  const noExport = kind === 'warp' || (kind !== undefined && LAYER_KINDS[kind]?.adjustment === true);
  return (
    <div
      className={`art-row${p.active ? ' active' : ''}${p.selected ? ' selected' : ''}${p.member ? ' member' : ''}${enabled ? '' : ' hidden'}`}
      data-testid={`art-row-${id}`}
      aria-selected={p.selected}
      onClick={p.onClick}
      onContextMenu={p.onMenu}
    >
      <button
        className="chip dot"
        data-testid={`art-visible-${id}`}
        aria-label={enabled ? 'Hide layer' : 'Show layer'}
        data-hint="Show or hide this layer"
        onClick={(e) => {
          e.stopPropagation();
          dispatch({ type: 'art_layer_set', id, enabled: !enabled });
        }}
      >
        {enabled ? '●' : '○'}
      </button>
      {p.isGroup && (
        <button
          className="chip"
          data-testid={`art-fold-${id}`}
          aria-label={p.folded ? 'Expand group' : 'Collapse group'}
          onClick={(e) => {
            e.stopPropagation();
            p.onFold();
          }}
        >
          {p.folded ? '▸' : '▾'}
        </button>
      )}
      {p.renaming ? (
        <input
          className="edit-field"
          autoFocus
          data-testid={`art-name-field-${id}`}
          value={draft}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') p.onRename(draft);
            if (e.key === 'Escape') p.onRename(null);
          }}
          onBlur={() => p.onRename(draft)}
        />
      ) : (
        <span className="art-name" data-testid={`art-name-${id}`} onDoubleClick={p.startRename}>
          {b.name ?? id}
        </span>
      )}
      {clipped && (
        <span className="clip-mark" title="Clipped to the layer below" data-hint="Shows only where the layer below has pixels (Layer menu to release)">
          ↳
        </span>
      )}
      {kind === 'fill' && (
        <span
          className="fill-chip"
          data-testid={`art-fill-chip-${id}`}
          data-hint="The fill's color; click to open its settings and change it"
          style={{ background: p.layer.content.textParams?.color ?? '#808080' }}
          onClick={(e) => {
            e.stopPropagation();
            if (!p.open) p.onChevron();
          }}
        />
      )}
      <button
        className="chip"
        data-testid={`art-chevron-${id}`}
        aria-expanded={p.open}
        data-hint={
          warp
            ? p.open
              ? 'Hide settings: keeps the warp and puts its handles away (Enter does the same, Escape puts the warp back)'
              : 'Show settings: edit the warp on the canvas, with a grid or shapes, and see its controls here'
            : p.open
              ? 'Hide settings: the row goes back to its compact height'
              : 'Show settings: this layer\'s controls open under its row and stay open while you select other layers'
        }
        onClick={(e) => {
          e.stopPropagation();
          p.onChevron();
        }}
      >
        {p.open ? '▾' : '▸'}
      </button>
      <button
        className="chip"
        data-testid={`art-up-${id}`}
        aria-label="Move layer up"
        disabled={p.top}
        onClick={(e) => {
          e.stopPropagation();
          dispatch(p.member ? { type: 'art_move_member', id, delta: 1 } : { type: 'art_move_layer', id, delta: 1 });
        }}
      >
        ▲
      </button>
      <button
        className="chip"
        data-testid={`art-down-${id}`}
        aria-label="Move layer down"
        disabled={p.bottom}
        onClick={(e) => {
          e.stopPropagation();
          dispatch(p.member ? { type: 'art_move_member', id, delta: -1 } : { type: 'art_move_layer', id, delta: -1 });
        }}
      >
        ▼
      </button>
      {noExport ? (
        <span
          className="no-export"
          data-testid={`no-export-${id}`}
          aria-label={warp ? 'No export for a warp layer' : NO_ADJUSTMENT_EXPORT.label}
          data-hint={warp ? 'This layer has no picture of its own to export' : NO_ADJUSTMENT_EXPORT.hint}
        >
          –
        </span>
      ) : (
        <span onClick={(e) => e.stopPropagation()}>
          <LayerExportTick id={id} name={b.name} on={p.ticked} dispatch={dispatch} />
        </span>
      )}
    </div>
  );
});

function NewLayerBar({ deps }: { deps: FlowDeps }) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const lastKind = useSelect((s) => s.artContentKind);
  const expand = useSelect((s) => s.layerExpandOnSelect);
  const selected = useSelect((s) => s.artSelected);
  const hasSelection = useSelect((s) => documentSelection(s) !== null);
  const [menu, setMenu] = useState<'content' | 'adjust' | 'image' | null>(null);
  const last = ART_KINDS.find(([k]) => k === lastKind) ?? ART_KINDS[0];
  const pick = (kind: string) => {
    setMenu(null);
    addFinishLayer(dispatch, kind);
  };
  const s = store.getState();
  const activeGroup = s.artActive !== null && stackLayers(s).some((l) => l.blend.id === s.artActive && isLayerGroup(l.content));
  return (
    <div className="finish-new-bar" data-testid="finish-new-bar">
      <button className="chip" data-testid="finish-new-content" data-hint={`${last[2]}. The arrow beside it picks Pixel, Gradient or Fill`} onClick={() => pick(last[0])}>
        + {last[1]}
      </button>
      <button className="chip" data-testid="finish-new-content-menu" aria-haspopup="menu" data-hint="Pixel, Gradient or Fill layer" onClick={() => setMenu(menu === 'content' ? null : 'content')}>
        ▾
      </button>
      <button className="chip" data-testid="finish-new-adjustment" aria-haspopup="menu" onClick={() => setMenu(menu === 'adjust' ? null : 'adjust')}>
        Adjustment layer
      </button>
      <button className="chip" data-testid="finish-new-image" aria-haspopup="menu" onClick={() => setMenu(menu === 'image' ? null : 'image')}>
        Image layer
      </button>
      <button className="chip" data-testid="finish-group" data-hint="Group the selected layers: they composite together, then blend onto the photo as one unit" disabled={selected.length < 2} onClick={() => dispatch({ type: 'art_group_layers', ids: selected })}>
        Group
      </button>
      <button className="chip" data-testid="finish-ungroup" data-hint="Dissolve the group; its layers return to the stack" disabled={!activeGroup} onClick={() => s.artActive && dispatch({ type: 'art_ungroup', id: s.artActive })}>
        Ungroup
      </button>
      <button className="chip" data-testid="finish-delete" data-hint="Delete the selected layer" disabled={s.artActive === null} onClick={() => s.artActive && dispatch({ type: 'art_remove_layer', id: s.artActive })}>
        ✕
      </button>
      <button
        className={expand ? 'chip on' : 'chip'}
        role="switch"
        aria-checked={expand}
        data-testid="finish-expand-on-select"
        data-hint={expand ? "On: selecting a layer opens its settings and closes the last one's." : 'Off: layers stay compact and each opens with the chevron beside its visibility dot.'}
        onClick={() => dispatch({ type: 'set_ui_setting', key: 'layerExpandOnSelect', value: !expand })}
      >
        Expand settings on select
      </button>
      {menu === 'content' && (
        <div className="row chips" role="menu" data-testid="finish-content-menu">
          {ART_KINDS.map(([k, label, line]) => (
            <button key={k} role="menuitem" className="chip" data-testid={`finish-kind-${k}`} data-hint={line} onClick={() => pick(k)}>
              {label}
            </button>
          ))}
        </div>
      )}
      {menu === 'adjust' && (
        <div className="row chips" role="menu" data-testid="finish-adjust-menu">
          {ADJUSTMENT_KINDS.map(([k, spec]) => (
            <button key={k} role="menuitem" className="chip" data-testid={`finish-kind-${k}`} data-hint={adjustmentLine(spec.label)} onClick={() => pick(k)}>
              {spec.label}
            </button>
          ))}
          <span className="kicker">UTILITY</span>
          {UTILITY.map(([k, label, line]) => (
            <button key={k} role="menuitem" className="chip" data-testid={`finish-kind-${k}`} data-hint={line} onClick={() => pick(k)}>
              {label}
            </button>
          ))}
        </div>
      )}
      {menu === 'image' && (
        <div className="row chips" role="menu" data-testid="finish-image-menu">
          <button role="menuitem" className="chip" data-testid="finish-image-file" data-hint={FROM_FILE_LINE} onClick={() => (setMenu(null), void addImageLayerFromFile(deps))}>
            From File…
          </button>
          <button role="menuitem" className="chip" data-testid="finish-image-catalog" data-hint={FROM_CATALOG_LINE} onClick={() => pick('catalog')}>
            From Catalog…
          </button>
          <button role="menuitem" className="chip" data-testid="finish-image-layers-file" onClick={() => (setMenu(null), void layersFromFile(deps))}>
            Layers from File…
          </button>
          <button
            role="menuitem"
            className="chip"
            data-testid="finish-image-via-copy"
            disabled={!hasSelection}
            data-hint={hasSelection ? FROM_SELECTION_LINE : 'Draw a selection first, with a tool from Interactive Selection in the Select menu.'}
            onClick={() => (setMenu(null), void layerViaCopy(deps, DOCUMENT_SELECTION))}
          >
            New Layer via Copy
          </button>
        </div>
      )}
    </div>
  );
}

function EmptyStack({ deps, onMenu }: { deps: FlowDeps; onMenu: (e: MouseEvent) => void }) {
  const dispatch = useAppStore().dispatch;
  return (
    <div className="finish-empty" data-testid="finish-empty" onContextMenu={onMenu}>
      <div className="panel-note">Finishing layers go over the developed photograph; the graph grows a Finish group you can open like any other.</div>
      <div className="kicker">PIXEL, GRADIENT OR FILL</div>
      {ART_KINDS.map(([k, label, line]) => (
        <button key={k} className="chip wide" data-testid={`finish-empty-${k}`} data-hint={line} onClick={() => addFinishLayer(dispatch, k)}>
          {label} <span className="dim">{KIND_LINE[k] ?? line}</span>
        </button>
      ))}
      <div className="kicker">ADJUSTMENT</div>
      <div className="row chips">
        {ADJUSTMENT_KINDS.map(([k, spec]) => (
          <button key={k} className="chip" data-testid={`finish-empty-${k}`} data-hint={adjustmentLine(spec.label)} onClick={() => addFinishLayer(dispatch, k)}>
            {spec.label}
          </button>
        ))}
      </div>
      <div className="kicker">UTILITY</div>
      {UTILITY.map(([k, label, line]) => (
        <button key={k} className="chip wide" data-testid={`finish-empty-${k}`} data-hint={line} onClick={() => addFinishLayer(dispatch, k)}>
          {label} <span className="dim">{KIND_LINE[k] ?? line}</span>
        </button>
      ))}
      <div className="kicker">IMAGE</div>
      <div className="panel-note dim">{IMAGE_LINE}</div>
      <button className="chip wide" data-testid="finish-empty-image-file" data-hint={FROM_FILE_LINE} onClick={() => void addImageLayerFromFile(deps)}>
        From File…
      </button>
      <button className="chip wide" data-testid="finish-empty-image-catalog" data-hint={FROM_CATALOG_LINE} onClick={() => addFinishLayer(dispatch, 'catalog')}>
        From Catalog…
      </button>
    </div>
  );
}

/** Which layers' settings are open after selecting `id`, under the expand-on-select setting. */
export function openAfterSelect(open: ReadonlySet<string>, id: string, expandOnSelect: boolean, last: string | null): Set<string> {
  if (!expandOnSelect) return new Set(open);
  const next = new Set(open);
  if (last !== null && last !== id) next.delete(last);
  next.add(id);
  return next;
}

/** Runs the Fill layers' content-aware fills in the background; answers whether a fill is in
 * flight and whether its model is missing. */
function useBackgroundFill(store: ReturnType<typeof useAppStore>): { filling: boolean; missing: boolean } {
  const [filling, setFilling] = useState(false);
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    const queue = new FillQueue(
      async (job) => {
        setFilling(true);
        publishBusy('FILLING · the model is filling the strokes');
        try {
          const id = fillIdOf(await inpaintFill(store.getState(), job.content, job.mask));
          if (id !== null) {
            store.dispatch({ type: 'art_content_set', id: job.layer, param: 'fill_id', value: id });
            store.dispatch({ type: 'art_content_set', id: job.layer, param: 'model', value: 'lama' });
          }
        } catch (error) {
          const text = shownError(error);
          if (text.includes(NOT_INSTALLED)) setMissing(true);
          else reportToolError('Fill', text);
        } finally {
          publishBusy(null);
          setFilling(false);
        }
      },
      () => store.getState().gesture !== null,
    );
    queue.changed(fillJobs(store.getState()));
    return store.subscribe(() => queue.changed(fillJobs(store.getState())));
  }, [store]);
  return { filling, missing };
}

export function FinishPanel({ frameUrl = null }: { frameUrl?: string | null } = {}) {
  const store = useAppStore();
  const fill = useBackgroundFill(store);
  const dispatch = store.dispatch;
  // The rows and settings read the whole state below; these selections redraw the panel when
  // what they show changes.
  const nodes = useSelect((s) => s.nodes);
  const wires = useSelect((s) => s.wires);
  const active = useSelect((s) => s.artActive);
  const selected = useSelect((s) => s.artSelected);
  const expand = useSelect((s) => s.layerExpandOnSelect);
  const tool = useSelect((s) => s.tool);
  const gradientEdit = useSelect((s) => s.artGradientEdit);
  const curveFace = useSelect((s) => s.curveMode ?? s.prefs.curveMode);
  // The depth mask's View depth button reads the viewer's mask and depth views.
  useSelect((s) => s.maskView);
  useSelect((s) => s.maskRed);
  useSelect((s) => s.depthView);
  const deps = useMemo(() => flowDeps(store), [store]);
  const layers = useMemo(() => stackLayers({ nodes }), [nodes]);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  // The open menu: a layer's (at its row) or, with no layer id, the empty stack's new-layer menu.
  const [menu, setMenu] = useState<{ x: number; y: number; id: string | null } | null>(null);
  const lastClicked = useRef<string | null>(null);
  const rows = displayRows(layers, folded);
  const art = nodes.find((n) => n.id === 'art');
  const taps = new Set((art?.groupNodes ?? []).map((n) => n.id));
  const state = store.getState();
  void wires;
  void gradientEdit;

  const select = (id: string, e: MouseEvent) => {
    const s = store.getState();
    if (e.ctrlKey || e.metaKey) {
      const ids = s.artSelected.includes(id) ? s.artSelected.filter((x) => x !== id) : [...s.artSelected, id];
      if (ids.length > 0) dispatch({ type: 'select_art_layers', ids });
      return;
    }
    if (e.shiftKey && s.artActive !== null) {
      const order = rows.map((r) => r.layer.blend.id);
      const a = order.indexOf(s.artActive);
      const b = order.indexOf(id);
      if (a >= 0 && b >= 0) dispatch({ type: 'select_art_layers', ids: order.slice(Math.min(a, b), Math.max(a, b) + 1) });
      return;
    }
    dispatch({ type: 'select_art_layer', id });
    const next = openAfterSelect(open, id, s.layerExpandOnSelect, lastClicked.current);
    lastClicked.current = id;
    setOpen(next);
    const l = layers.find((x) => x.blend.id === id);
    if (l?.content.artKind === 'warp' && next.has(id)) dispatch({ type: 'art_warp_edit', id, on: true });
  };
  const chevron = (id: string, warp: boolean) => {
    const next = new Set(open);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setOpen(next);
    if (warp) dispatch({ type: 'art_warp_edit', id, on: next.has(id) });
  };
  const menuItems: MenuItem[] = !menu
    ? []
    : menu.id === null
      ? newLayerMenuItems(
          (kind) => addFinishLayer(dispatch, kind),
          () => void addImageLayerFromFile(deps),
        )
      : layerMenuItems(store.getState(), menu.id, {
        dispatch,
        rename: (id) => setRenaming(id),
        bakeWarp: (id) => void bakeWarpFlow(deps, id),
        setMaskOff: (maskId, off) => setMaskOff(deps, maskId, off),
      });
  const place = menu ? floatingPlace(menu.x, menu.y, MENU_W, 30 * menuItems.length) : null;

  return (
    <div className="finish-panel" data-testid="finish-panel" data-tool={tool}>
      <NewLayerBar deps={deps} />
      {fill.filling && (
        <span className="kicker" data-testid="finish-filling">
          FILLING…
        </span>
      )}
      {fill.missing && (
        <div className="face-block" data-testid="fill-model-card">
          <div className="face-heading">THE FILL NEEDS ITS MODEL</div>
          <div className="panel-note">Content-aware fill runs on a model that is not installed yet. Install it from Preferences &gt; Models, then paint the fill&apos;s mask again.</div>
        </div>
      )}
      {layers.length === 0 ? (
        <EmptyStack
          deps={deps}
          onMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, id: null });
          }}
        />
      ) : (
        <div className="art-rows" role="listbox" aria-multiselectable>
          {rows.map(({ layer, member, group }) => {
            const id = layer.blend.id;
            const siblings = member && group ? membersOf(group.content) : layers;
            const at = siblings.findIndex((x) => x.blend.id === id);
            const isOpen = (open.has(id) || (layer.content.artKind === 'warp' && tool !== 'none' && state.warpTarget === layer.content.id)) && hasSettings(layer);
            return (
              <div key={id} className="art-layer" data-testid={`art-layer-${id}`}>
                <LayerRow
                  layer={layer}
                  member={member}
                  isGroup={isLayerGroup(layer.content)}
                  folded={folded.has(id)}
                  top={at === siblings.length - 1}
                  bottom={at === 0}
                  active={active === id}
                  selected={selected.includes(id)}
                  open={isOpen}
                  ticked={taps.has(`art_x_${id}`)}
                  renaming={renaming === id}
                  onClick={(e) => select(id, e)}
                  onMenu={(e) => {
                    e.preventDefault();
                    if (!store.getState().artSelected.includes(id)) dispatch({ type: 'select_art_layer', id });
                    setMenu({ x: e.clientX, y: e.clientY, id });
                  }}
                  onChevron={() => chevron(id, layer.content.artKind === 'warp')}
                  onFold={() => {
                    const next = new Set(folded);
                    if (next.has(id)) next.delete(id);
                    else next.add(id);
                    setFolded(next);
                  }}
                  startRename={() => setRenaming(id)}
                  onRename={(name) => {
                    setRenaming(null);
                    if (name !== null && name.trim() !== '' && name.trim() !== layer.blend.name) dispatch({ type: 'art_layer_set', id, name: name.trim() });
                  }}
                />
                {isOpen && <LayerSettings layer={layer} state={state} frameUrl={frameUrl} curveFace={curveFace} dispatch={dispatch} onMaskOff={(maskId, off) => setMaskOff(deps, maskId, off)} bakeWarp={(bid) => void bakeWarpFlow(deps, bid)} />}
              </div>
            );
          })}
        </div>
      )}
      <BrushPanel />
      {menu && place && (
        <FloatingLayer>
          <div className="thumb-menu-host" data-testid="art-menu" style={{ position: 'fixed', left: place.left, top: place.top, width: MENU_W, zIndex: 80 }}>
            <MenuList
              items={menuItems}
              overrides={(state.prefs.hotkeys ?? {}) as HotkeyOverrides}
              mac={typeof navigator !== 'undefined' && /Mac/.test(navigator.platform)}
              testid="art-menu-list"
              runRow={(item) => {
                setMenu(null);
                item.act?.();
              }}
              close={() => setMenu(null)}
              closeAll={() => setMenu(null)}
            />
          </div>
        </FloatingLayer>
      )}
    </div>
  );
}
