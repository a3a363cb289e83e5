// The Canvas workspace: the picture fills the window and the graph editor is laid over it, the
// selected node's settings floating beside its card; and the graph dock shown where the graph was
// while it is in its own window.
import { useRef } from 'react';
import type React from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import type { AppState } from '../store';
import { maskCoveredBy } from '../backend/wrappers/previewArgs';
import type { EditorState } from '../backend/call';
import { Inspector } from '../sectionface/Inspector';
import { GraphEditor } from './GraphEditor';
import { levelOf } from './layout';
import { useElementSize } from '../chrome/size';

export const SETTINGS_W = 312;
const SETTINGS_GAP = 12;
const SETTINGS_NODE_W = 190;
const SETTINGS_TOP_MIN = 52;
const SETTINGS_BOTTOM_ROOM = 220;
const TOOLBAR_H = 34;
export const MASK_DISABLED = 'Shows a mask once a layer or a Color Set with one is active: pick one in the Adjustments or Layers panel';

/** The MASK button's hint: why it is disabled, what it does, and, while the mask view is on but
 * another view shows in its place, which one. */
export function canvasMaskHint(state: AppState): string {
  if (state.activeLayer === null) return MASK_DISABLED;
  const covered = state.maskView != null ? maskCoveredBy(state as unknown as EditorState) : null;
  const head = covered ? `Show mask is on, but ${covered} is showing instead. Turn it off to see the mask. ` : '';
  return `${head}Show the active layer’s mask; Alt-click switches between black and white and the red overlay`;
}

/** Pickers that take the pointer through the graph layer to the picture. */
const PICKING_TOOLS = new Set(['curve', 'toneeq', 'recolor', 'console', 'wb', 'hue', 'separate', 'zone', 'chart', 'inspect', 'recolor_pair', 'profile_draw', 'profile_edit']);

/** Where the floating settings sit: 12 pixels right of the card, else to its left when that does
 * not fit; the top follows the card, at least 52 pixels from the top and 220 above the bottom. */
export function settingsPlace(node: { x?: number; y?: number }, view: { x: number; y: number; zoom: number }, layer: { w: number; h: number }, chromeZoom = 1): { left: number; top: number; width: number } {
  const width = SETTINGS_W * chromeZoom;
  const nx = (node.x ?? 0) * view.zoom + view.x;
  const ny = (node.y ?? 0) * view.zoom + view.y;
  const right = nx + SETTINGS_NODE_W * view.zoom + SETTINGS_GAP;
  const left = right + width <= layer.w ? right : Math.max(0, nx - SETTINGS_GAP - width);
  const top = Math.max(SETTINGS_TOP_MIN, Math.min(ny, layer.h - SETTINGS_BOTTOM_ROOM));
  return { left, top, width };
}

export function GraphDock() {
  const dispatch = useAppStore().dispatch;
  return (
    <div className="graph-dock-bar" data-testid="graph-dock">
      <span>GRAPH IS IN ITS OWN WINDOW</span>
      <button className="chip" data-testid="graph-dock-back" data-hint="Close the graph window and bring the graph back here" onClick={() => dispatch({ type: 'set_graph_popped_out', out: false })}>
        BRING IT BACK
      </button>
    </div>
  );
}

export function CanvasWorkspace({ viewer, frameUrl, chromeZoom = 1 }: { viewer: React.ReactNode; frameUrl: string | null; chromeZoom?: number }) {
  const dispatch = useAppStore().dispatch;
  const hidden = useSelect((s) => s.canvasNodesHidden);
  const graphOut = useSelect((s) => s.graphPoppedOut);
  const tool = useSelect((s) => String((s as { tool?: unknown }).tool ?? 'none'));
  const picker = useSelect((s) => (s as { picker?: unknown }).picker ?? null);
  const view = useSelect((s) => s.graphView);
  const selection = useSelect((s) => s.selection);
  const inspectorHome = useSelect((s) => s.inspectorHome);
  const dockOpen = useSelect((s) => s.canvasInspectorOpen);
  const nodes = useSelect((s) => s.nodes);
  const wires = useSelect((s) => s.wires);
  const opened = useSelect((s) => s.openedGroup);
  const activeLayer = useSelect((s) => s.activeLayer);
  const maskHint = useSelect(canvasMaskHint);
  const maskOn = useSelect((s) => (s as { maskView?: unknown }).maskView != null);
  const rightWidth = useSelect((s) => s.panelSizes.right);
  const layer = useRef<HTMLDivElement>(null);
  const size = useElementSize(layer, { w: 1000, h: 700 }, [hidden, graphOut]);

  const level = levelOf({ nodes, wires, openedGroup: opened });
  const picked = level.nodes.filter((n) => selection.includes(n.id));
  const one = picked.length === 1 ? picked[0] : null;
  const showNodes = !hidden && !graphOut;
  const passThrough = PICKING_TOOLS.has(tool) || (typeof picker === 'string' && PICKING_TOOLS.has(picker));
  const floating = one && showNodes && !dockOpen && inspectorHome === 'main' ? settingsPlace(one, view, size, chromeZoom) : null;
  const index = one ? level.nodes.indexOf(one) + 1 : 0;

  const dock =
    dockOpen && inspectorHome === 'main' ? (
      <div className="right-panel ui-zoom canvas-inspector-dock" style={{ width: rightWidth }} data-testid="canvas-inspector-dock">
        <button className="chip" data-testid="canvas-inspector-collapse" onClick={() => dispatch({ type: 'set_canvas_inspector', open: false })}>
          Collapse inspector
        </button>
        <Inspector width={rightWidth} frameUrl={frameUrl} />
      </div>
    ) : (
      <button
        className="collapsed-inspector"
        data-testid="canvas-inspector-dock"
        data-hint="Bring the inspector here and dock it beside the picture"
        onClick={() => {
          dispatch({ type: 'set_inspector_home', home: 'main' });
          dispatch({ type: 'set_canvas_inspector', open: true });
        }}
      >
        INSPECTOR
      </button>
    );
  return (
    <div className="canvas-row">
      <div className="canvas-workspace" data-testid="canvas-mode">
        <div className="center" style={{ position: 'relative' }}>
          {viewer}
          {showNodes && (
            <div ref={layer} className={`canvas-graph-layer${passThrough ? ' pass-through' : ''}`} style={{ top: TOOLBAR_H }} data-testid="canvas-graph-layer">
              <GraphEditor overlay />
              {floating && one && (
                <div className="canvas-settings" data-testid="canvas-settings" style={{ left: floating.left, top: floating.top, width: floating.width }} onPointerDown={(e) => e.stopPropagation()}>
                  <div className="canvas-settings-head">
                    <span className="title">{one.name ?? one.id}</span>
                    <span>{`Node ${index} of ${level.nodes.length}`}</span>
                    <button className="chip" data-testid="canvas-settings-enabled" data-hint="Switch this node on or off" onClick={() => dispatch({ type: 'set_enabled', id: one.id, enabled: one.enabled === false })}>
                      {one.enabled === false ? 'OFF' : 'ON'}
                    </button>
                    <button className="chip" data-testid="canvas-settings-close" data-hint="Close the settings" onClick={() => dispatch({ type: 'clear_selection' })}>
                      ×
                    </button>
                  </div>
                  <Inspector width={SETTINGS_W} frameUrl={frameUrl} />
                </div>
              )}
            </div>
          )}
          <button
            className={maskOn ? 'chip on canvas-mask' : 'chip canvas-mask'}
            style={{ top: TOOLBAR_H + 8 }}
            data-testid="canvas-mask"
            disabled={activeLayer === null}
            data-hint={maskHint}
            onClick={(e) => {
              if (e.altKey || e.metaKey) {
                dispatch({ type: 'toggle_mask_flavor' });
                if (!maskOn) dispatch({ type: 'toggle_mask_view' });
              } else dispatch({ type: 'toggle_mask_view' });
            }}
          >
            MASK
          </button>
          <div className="canvas-hints" data-testid="canvas-hints">
            <span>{hidden ? '~, show nodes' : '~, hide nodes'}</span>
            {showNodes ? (
              <>
                <span>SCROLL, zoom graph</span>
                <span>SPACE DRAG, pan photo</span>
              </>
            ) : (
              <span>SCROLL, zoom photo</span>
            )}
          </div>
        </div>
        {graphOut && <GraphDock />}
      </div>
      {dock}
    </div>
  );
}
