// Color Sets: named ranges of hue, each a hue range mask "cset<n>_mask" feeding a colour grade
// "cset<n>_grade". The block lists the sets with their switches, mask view and dropper; each set's
// face edits its range on the hue strip, the grade's sliders and, folded out, its curves.
import { memo, useMemo, useRef, useState } from 'react';
import { hexOf, oklchToSrgb8 } from '../graph/colorMath';
import { readHslCurves, RECOLOR_OUTPUT_RANGES, type CurvePoint } from '../graph/curves';
import { paramRange } from '../graph/params';
import type { GraphNode } from '../graph/model';
import { maskCoveredBy } from '../backend/wrappers/previewArgs';
import type { EditorState } from '../backend/call';
import type { Action, AppState } from '../store';
import { CSET_CURVES, newCsetCurve, writeCsetCurves, type CsetCurveKey } from './colorFaces';
import { HueStrip, useStoreValue } from './FaceControls';
import { DepthMaskFace } from './MaskFaces';
import { hasDepthBlock } from './nodeFace';
import { ParamRow } from './ParamRow';
import { EqCurve, evenTicks } from './EqCurveEditor';
import { eqAxes } from './eqMath';
import { HueSpectrum, unitText, useHueHistogram } from './RecolorFaces';
import './colorfaces.css';

type Dispatch = (a: Action) => void;

const CSET = /^cset(\d+)_grade$/;
const NO_NODES: AppState['nodes'] = [];
const MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
const HUE_TICKS = [0, 60, 120, 180, 240, 300, 360];
const CSET_CURVE_W = 260;
const CSET_CURVE_H = 120;

export interface ColorSet {
  n: number;
  grade: GraphNode;
  mask: GraphNode | undefined;
}

/** The colour sets of a graph, by number. */
export function colorSetsOf(nodes: readonly GraphNode[]): ColorSet[] {
  const out: ColorSet[] = [];
  for (const g of nodes) {
    const m = CSET.exec(g.id);
    if (m) out.push({ n: Number(m[1]), grade: g, mask: nodes.find((x) => x.id === `cset${m[1]}_mask`) });
  }
  return out.sort((a, b) => a.n - b.n);
}

const dotColor = (center: number) => hexOf(oklchToSrgb8(0.7, 0.15, center));

function maskChipHint(red: boolean, covered: string | null): string {
  const head = covered ? `Show mask is on, but ${covered} is showing instead. Turn it off to see the mask. ` : '';
  return `${head}Show what this set changes, its range times its Depth mask when on, ${red ? 'as a red tint over the photograph' : 'as black/white'}; ${MAC ? '⌘' : 'Alt'}-click switches between black/white and the red overlay`;
}

/** The set a colour-set node belongs to, from the graph's nodes. */
export function colorSetOfNode(node: GraphNode, nodes: readonly GraphNode[]): ColorSet | null {
  const m = /^cset(\d+)_/.exec(node.id);
  return m ? (colorSetsOf(nodes).find((s) => s.n === Number(m[1])) ?? null) : null;
}

/** The face of one set: hue strip, the mask's range and the grade's sliders, the curves. */
export const ColorSetFace = memo(function ColorSetFace({ set, frameUrl = null, depth = true, dispatch }: { set: ColorSet; frameUrl?: string | null; depth?: boolean; dispatch: Dispatch }) {
  const [curvesOpen, setCurvesOpen] = useState(false);
  const [tab, setTab] = useState<CsetCurveKey>('hue');
  const ghost = useStoreValue((s) => (s.csetDropper === set.n ? s.csetHoverHue : null), null);
  const hues = useHueHistogram(curvesOpen ? frameUrl : null);
  const { grade, mask } = set;
  const center = mask?.params?.band_center ?? grade.params?.band_center ?? 30;
  const setCenter = (hue: number) => {
    if (mask) dispatch({ type: 'set_param', id: mask.id, param: 'band_center', value: hue });
    dispatch({ type: 'set_param', id: grade.id, param: 'band_center', value: hue });
  };
  const curves = useMemo(() => readHslCurves(grade.textParams?.curves), [grade.textParams?.curves]);
  const live = useRef(curves);
  live.current = curves;
  const spec = CSET_CURVES.find((c) => c.key === tab)!;
  const writeCurve = (points: CurvePoint[]) => {
    const next = { ...live.current, [tab]: points };
    live.current = next;
    dispatch({ type: 'set_text_param', id: grade.id, param: 'curves', value: writeCsetCurves(next) });
  };
  const row = (node: GraphNode, param: string, label: string, range: readonly [number, number] = paramRange(param, node.type)) => (
    <ParamRow key={`${node.id}.${param}`} nodeId={node.id} param={param} label={label} value={node.params?.[param] ?? 0} range={range} dispatch={dispatch} />
  );
  return (
    <div className="cset-face" data-testid={`cset-face-${set.n}`}>
      <HueStrip
        center={center}
        width={mask?.params?.hue_range ?? 60}
        falloff={mask?.params?.hue_falloff ?? 30}
        gestureKey={`cset${set.n}.strip`}
        suffix={`cset${set.n}`}
        dispatch={dispatch}
        onCenter={setCenter}
        onWidth={mask ? (w) => dispatch({ type: 'set_param', id: mask.id, param: 'hue_range', value: w }) : undefined}
        ghostHue={ghost}
      />
      {mask && row(mask, 'hue_range', 'Range')}
      {mask && row(mask, 'hue_falloff', 'Falloff')}
      {mask && (
        <label className="row" data-testid={`cset-invert-${set.n}`}>
          <input type="checkbox" checked={(mask.params?.invert ?? 0) !== 0} onChange={(e) => dispatch({ type: 'set_param', id: mask.id, param: 'invert', value: e.target.checked ? 1 : 0 })} /> Invert selection
        </label>
      )}
      {row(grade, 'hue_shift', 'Hue Shift')}
      {row(grade, 'saturation', 'Saturation')}
      {row(grade, 'vibrance', 'Vibrance')}
      {row(grade, 'exposure', 'Exposure', [-3, 3])}
      {row(grade, 'uniformity', 'Uniformity')}
      <button className="chip" data-testid={`cset-curves-toggle-${set.n}`} data-hint="The expert face: hue shift, saturation and exposure as curves across the set's hues" onClick={() => setCurvesOpen(!curvesOpen)}>
        {curvesOpen ? '▾ CURVES' : '▸ CURVES'}
      </button>
      {depth && mask && hasDepthBlock(mask.type) && <DepthMaskFace node={mask} dispatch={dispatch} />}
      {curvesOpen && (
        <div className="cset-curves" data-testid={`cset-curves-${set.n}`}>
          <div className="row">
            {CSET_CURVES.map((c) => (
              <button key={c.key} className={tab === c.key ? 'chip on' : 'chip'} data-testid={`cset-curve-tab-${c.key}`} data-hint={`${c.label} across the set's hues; a dot marks a shaped curve`} onClick={() => setTab(c.key)}>
                {c.label}
                {(curves[c.key] ?? []).some((p) => p.y !== 0) ? ' ●' : ''}
              </button>
            ))}
          </div>
          <EqCurve
            key={tab}
            ids={{ root: `cset-curve-${set.n}`, plot: `cset-curve-${set.n}-plot`, prefix: `cset-curve-${set.n}` }}
            points={curves[tab] ?? newCsetCurve()}
            axes={eqAxes([0, 360], [spec.lo, spec.hi], 10, RECOLOR_OUTPUT_RANGES[tab].snap, true)}
            xTicks={HUE_TICKS}
            xLabel={String}
            yTicks={evenTicks(spec.lo, spec.hi)}
            yUnit={unitText(spec.unit)}
            width={CSET_CURVE_W}
            height={CSET_CURVE_H}
            interp="tangent"
            minPoints={2}
            gestureKey={`${grade.id}.curves`}
            write={writeCurve}
            dispatch={dispatch}
            strip="hue"
            backdrop={<HueSpectrum histogram={hues} />}
          />
        </div>
      )}
    </div>
  );
});

function SetRow({ set, frameUrl, dispatch }: { set: ColorSet; frameUrl: string | null; dispatch: Dispatch }) {
  const [open, setOpen] = useState(true);
  const [naming, setNaming] = useState<string | null>(null);
  const viewOn = useStoreValue((s) => s.csetMaskView === set.n, false);
  const red = useStoreValue((s) => s.maskRed, true);
  const covered = useStoreValue((s) => (s.csetMaskView === set.n ? maskCoveredBy(s as unknown as EditorState) : null), null);
  const dropper = useStoreValue((s) => s.csetDropper === set.n, false);
  const on = set.grade.enabled !== false;
  const name = set.grade.name ?? `Set ${set.n}`;
  const center = set.mask?.params?.band_center ?? set.grade.params?.band_center ?? 30;
  const commit = () => {
    if (naming !== null && naming.trim() !== '') dispatch({ type: 'rename_node', id: set.grade.id, name: naming.trim() });
    setNaming(null);
  };
  return (
    <div className={on ? 'cset' : 'cset off'} data-testid={`cset-${set.n}`}>
      <div className="row">
        <button className="icon" data-testid={`cset-fold-${set.n}`} aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? '▾' : '▸'}
        </button>
        <span className="band-dot" style={{ background: dotColor(center) }} />
        {naming !== null ? (
          <input
            autoFocus
            className="text-field"
            data-testid={`cset-name-field-${set.n}`}
            value={naming}
            onChange={(e) => setNaming(e.target.value)}
            onBlur={() => setNaming(null)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commit();
              else if (e.key === 'Escape') setNaming(null);
            }}
          />
        ) : (
          <span className="cset-name" data-testid={`cset-name-${set.n}`} style={{ flex: 1 }} onDoubleClick={() => setNaming(name)}>
            {name}
          </span>
        )}
        <button
          className={`chip${viewOn ? ' on' : ''}${covered ? ' warn' : ''}`}
          data-testid={`cset-mask-view-${set.n}`}
          aria-pressed={viewOn}
          data-hint={maskChipHint(red, covered)}
          onClick={(e) => {
            if (e.altKey || e.metaKey) {
              dispatch({ type: 'toggle_mask_flavor' });
              if (!viewOn) dispatch({ type: 'toggle_cset_mask_view', n: set.n });
            } else dispatch({ type: 'toggle_cset_mask_view', n: set.n });
          }}
        >
          Mask
        </button>
        <button
          className={dropper ? 'chip on' : 'chip'}
          data-testid={`cset-dropper-${set.n}`}
          aria-pressed={dropper}
          aria-label={`Pick ${name}'s hue from the photo`}
          data-hint="Pick from the photo: click centers the range on the picked hue, <Shift>-click widens to include it, <Alt>-click shrinks to exclude it"
          onClick={() => dispatch({ type: 'arm_cset_dropper', n: set.n })}
        >
          Pick
        </button>
        <input type="checkbox" data-testid={`cset-on-${set.n}`} checked={on} aria-label={`${name} on`} onChange={(e) => dispatch({ type: 'set_enabled', id: set.grade.id, enabled: e.target.checked })} />
        <button className="icon" data-testid={`cset-delete-${set.n}`} data-hint="Delete this set (the toggle is the reversible half)" onClick={() => dispatch({ type: 'remove_color_set', n: set.n })}>
          ×
        </button>
      </div>
      {open && <ColorSetFace set={set} frameUrl={frameUrl} dispatch={dispatch} />}
    </div>
  );
}

export const ColorSetsBlock = memo(function ColorSetsBlock({ frameUrl = null, dispatch }: { frameUrl?: string | null; dispatch: Dispatch }) {
  const nodes = useStoreValue((s) => s.nodes, NO_NODES);
  const closed = useStoreValue((s) => s.sectionsClosed.includes('Color Sets'), false);
  const sets = useMemo(() => colorSetsOf(nodes), [nodes]);
  const anyOn = sets.some((s) => s.grade.enabled !== false);
  const toggleAll = () => dispatch({ type: 'set_color_sets_enabled', on: !anyOn });
  return (
    <div className="color-sets face-block" data-testid="color-sets-block">
      <div className="row section-subhead">
        <button className="icon" data-testid="csets-collapse" aria-expanded={!closed} data-hint={`Named ranges of hue, each graded on its own${closed ? ' · click to open' : ' · click to collapse'}`} onClick={() => dispatch({ type: 'toggle_section', title: 'Color Sets' })}>
          {closed ? '▸' : '▾'} Color Sets
        </button>
        <span className="badge" data-testid="csets-count">
          {sets.length}
        </span>
        <span style={{ flex: 1 }} />
        <button className="chip" data-testid="csets-add" aria-label="Add a color set" data-hint="Add a set: pick a range of hue, then grade just that range" onClick={() => dispatch({ type: 'add_color_set' })}>
          +
        </button>
        <button className="chip" data-testid="csets-reset" disabled={sets.length === 0} data-hint="Remove every set; Undo brings them all back" onClick={() => dispatch({ type: 'remove_all_color_sets' })}>
          Reset Color Sets
        </button>
        <button
          role="switch"
          aria-checked={anyOn}
          className={anyOn ? 'switch on' : 'switch'}
          data-testid="csets-all"
          data-hint={anyOn ? "Switch every set off, to compare against nothing; each set's eye still works one at a time" : 'Switch every set on'}
          onClick={toggleAll}
        />
      </div>
      {!closed && sets.map((set) => <SetRow key={set.n} set={set} frameUrl={frameUrl} dispatch={dispatch} />)}
    </div>
  );
});
