// The section widgets: the curve editor, the three colour wheels, the levels and tone equaliser
// editors, the white-balance row, the zones, the print block and the geometry rows; the kinds
// whose faces are not built yet show as pending wrappers without controls. A popped-out tool shows a bar that
// brings it back.
import { memo } from 'react';
import type { GraphNode } from '../graph/model';
import type { Action } from '../store';
import { BendWheel, ColorConsole } from './ColorFaces';
import { ColorWheel } from './ColorWheel';
import { CurveEditor } from './CurveEditor';
import { EqCurveEditor } from './EqCurveEditor';
import { DetailAdvanced } from './OpticsFaces';
import { FlipPhotoRows, LevelsEditor, PrintBlock, WhiteBalanceRow, ZonesWidget } from './MeasureFaces';
import { GuardStrip, RecolorGraph, RecolorPairs } from './RecolorFaces';
import type { WidgetKind } from './sections';
import { popoutAction } from './groupFace';

export interface WidgetContext {
  node: GraphNode | undefined;
  curveFace: string;
  frameUrl: string | null;
  width: number;
  poppedOut: boolean;
  dispatch: (action: Action) => void;
  /** In a tool window: the sizes the window gives the face's editor. */
  sized?: WindowSizes;
}

/** What a tool window gives the face it shows: its editor's height and, for the colour wheels and
 * the Color Bend, the disc. */
export interface WindowSizes {
  graphHeight?: number;
  disc?: number;
}

const POPOUT_OF: Partial<Record<WidgetKind, { tool: string; label: string }>> = {
  curveEditor: { tool: 'curves', label: 'Curves' },
  colorWheels: { tool: 'wheels', label: 'Color Wheels' },
  colorConsole: { tool: 'colorconsole', label: 'Color Tune' },
  bendWheel: { tool: 'bend', label: 'Color Bend' },
};

/** Whether the faces are drawn in a window of their own, larger: the boot marks the page with the
 * window's role before any view draws. */
export const windowed = (): boolean => typeof document !== 'undefined' && (document.documentElement.dataset.role ?? 'main') !== 'main';

const RANGES: ReadonlyArray<readonly [string, string]> = [
  ['shadows', 'Shadows'],
  ['midtones', 'Mids'],
  ['highlights', 'Highs'],
];

export const SectionWidget = memo(function SectionWidget({ kind, ctx }: { kind: WidgetKind; ctx: WidgetContext }) {
  const pop = POPOUT_OF[kind];
  const wrap = (content: React.ReactNode, pending = false) => (
    <div className="section-widget" data-testid={`section-widget-${kind}`} data-pending={pending || undefined}>
      {content}
    </div>
  );
  if (pop && ctx.poppedOut)
    return wrap(
      <div className="popped-bar" data-testid={`popped-bar-${pop.tool}`}>
        <span>{pop.label}</span> <span className="dim">in its own window</span>
        <button
          className="chip"
          data-hint={pop.tool === 'bend' ? 'Bring the color wheel back into the panel' : 'Bring this tool back into the panel'}
          onClick={() => ctx.dispatch(popoutAction(pop.tool, false))}
        >
          Bring back
        </button>
      </div>,
    );
  const node = ctx.node;
  if (kind === 'curveEditor' && node) return wrap(<CurveEditor node={node} face={ctx.curveFace} frameUrl={ctx.frameUrl} width={ctx.width} height={ctx.sized?.graphHeight} dispatch={ctx.dispatch} />);
  if (kind === 'colorWheels' && node)
    return wrap(
      <>
        <div className="wheels">
          {RANGES.map(([range, title]) => (
            <ColorWheel
              key={range}
              nodeId={node.id}
              range={range}
              title={title}
              hue={node.params?.[`${range}_hue`] ?? 0}
              sat={node.params?.[`${range}_sat`] ?? 0}
              lum={node.params?.[`${range}_lum`] ?? 0}
              size={ctx.sized?.disc}
              dispatch={ctx.dispatch}
            />
          ))}
        </div>
        <div className="face-note">Drag a puck toward a hue to push that tonal range toward it. The bar under each wheel is that range's brightness.</div>
      </>,
    );
  if (kind === 'levels' && node) return wrap(<LevelsEditor node={node} frameUrl={ctx.frameUrl} dispatch={ctx.dispatch} />);
  if (kind === 'toneEq' && node)
    return wrap(<EqCurveEditor node={node} frameUrl={ctx.frameUrl} width={ctx.sized ? ctx.width : undefined} height={ctx.sized?.graphHeight} dispatch={ctx.dispatch} />);
  if (kind === 'whiteBalance' && node) return wrap(<WhiteBalanceRow node={node} frameUrl={ctx.frameUrl} dispatch={ctx.dispatch} />);
  if (kind === 'zones') return wrap(<ZonesWidget nodeId={node?.id ?? null} frameUrl={ctx.frameUrl} dispatch={ctx.dispatch} />);
  if (kind === 'print' && node) return wrap(<PrintBlock node={node} dispatch={ctx.dispatch} />);
  if (kind === 'flipPhoto') return wrap(<FlipPhotoRows dispatch={ctx.dispatch} />);
  if (kind === 'colorConsole' && node) return wrap(<ColorConsole node={node} width={ctx.width} windowed={windowed()} height={ctx.sized?.graphHeight} dispatch={ctx.dispatch} />);
  if (kind === 'bendWheel' && node)
    return wrap(
      <BendWheel node={node} frame={ctx.frameUrl} size={ctx.sized?.disc ?? (windowed() ? Math.max(208, Math.min(480, ctx.width - 24)) : undefined)} windowed={windowed()} masked={/^layer_\d+_/.test(node.id)} dispatch={ctx.dispatch} />,
    );
  if (kind === 'recolorGraph' && node) return wrap(<RecolorGraph node={node} width={ctx.width} height={ctx.sized?.graphHeight} frameUrl={ctx.frameUrl} dispatch={ctx.dispatch} />);
  if (kind === 'guardStrip' && node) return wrap(<GuardStrip node={node} dispatch={ctx.dispatch} />);
  if (kind === 'recolorPairs' && node) return wrap(<RecolorPairs node={node} width={ctx.width} dispatch={ctx.dispatch} />);
  if (kind === 'detailAdvanced' && node) return wrap(<DetailAdvanced node={node} dispatch={ctx.dispatch} />);
  return wrap(null, true);
});
