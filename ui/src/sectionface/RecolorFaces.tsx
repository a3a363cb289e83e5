// Recolor's face: the cell chooser and its curve (or the Hue × Lum surface grid), copy and paste
// between cells of one input; the neutral-guard strip of the photograph's chroma; and the colour
// pairs with their hue scopes.
import { memo, useEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import { useAppStore } from '../store/appStore';
import { chromaHistogram, renderBranchFrame } from '../backend/wrappers';
import { hexOf, linearToSrgb8, oklchToSrgb8 } from '../graph/colorMath';
import { RECOLOR_INPUT_DOMAINS, RECOLOR_INPUTS, readRecolorCurves, readSurfaces, writeRecolorCurves, writeSurfaces, newRecolorCurve, curveMatters, type CurvePoint, type RecolorInput, type RecolorOutput } from '../graph/curves';
import type { GraphNode } from '../graph/model';
import type { Action, AppState } from '../store';
import { flashStatus } from '../hints/hints';
import {
  AXIS_BINS,
  cellForInput,
  cellOf,
  cellRange,
  fitPairHandle,
  GUARD_CHROMA_MAX,
  guardAdvice,
  guardBars,
  guardGate,
  hueHistogram,
  MAX_PAIRS,
  movedColor,
  OUTPUT_HINTS,
  outputsOf,
  pasteCurve,
  readClip,
  readHistogram,
  readPairs,
  RECOLOR_LABELS,
  scopeChroma,
  scopeSide,
  surfaceDrag,
  withSurfaceCell,
  writePairs,
  coverageHistogram,
  satHistogram,
  type ColorPair,
  type PairColor,
  type SliderSpec,
} from './colorFaces';
import { ConsoleSlider } from './ColorFaces';
import { DepthViewChip, useStoreValue } from './FaceControls';
import { useDepthBars } from './depthBars';
import { useFrameMeasure } from './framePixels';
import { EQ_HIST_EDGE, exposureHistogram } from './eqMath';
import { followPointer, HUE_STOPS } from './faceKit';
import { MenuField } from './MenuField';
import { ParamRow } from './ParamRow';
import { numericDefault, paramRange } from '../graph/params';
import { EqCurve, evenTicks, type AxisStrip } from './EqCurveEditor';
import { eqAxes } from './eqMath';
import './colorfaces.css';

type Dispatch = (a: Action) => void;
const NO_NODES: AppState['nodes'] = [];

const HUE_INPUTS: ReadonlySet<RecolorInput> = new Set(['hue', 'around', 'huelum']);

/** The hue spectrum under a hue axis, with the photograph's hue histogram over it when known. */
export function HueSpectrum({ histogram }: { histogram?: readonly number[] | null }) {
  const top = histogram ? Math.max(1e-9, ...histogram) : 1;
  return (
    <div style={{ position: 'relative', width: '100%', height: '100%' }}>
      <div style={{ position: 'absolute', inset: 0, opacity: 0.35, background: `linear-gradient(to right, ${HUE_STOPS.join(', ')})` }} />
      {histogram && (
        <svg viewBox={`0 0 ${histogram.length} 1`} preserveAspectRatio="none" style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }} data-testid="hue-histogram">
          {histogram.map((v, i) => (v > 0 ? <rect key={i} x={i} width={1} y={1 - v / top} height={v / top} fill="rgba(255,255,255,0.28)" /> : null))}
        </svg>
      )}
    </div>
  );
}

/** Bars of shares scaled to their tallest, filling the curve's plot. */
function HistogramBars({ bins, testid }: { bins: readonly number[] | null; testid: string }) {
  if (!bins) return null;
  const top = Math.max(1e-9, ...bins);
  return (
    <div style={{ position: 'relative', width: '100%', height: '100%' }}>
      <svg viewBox={`0 0 ${bins.length} 1`} preserveAspectRatio="none" style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }} data-testid={testid}>
        {bins.map((v, i) => (v > 0 ? <rect key={i} x={i} width={1} y={1 - v / top} height={v / top} fill="rgba(255,255,255,0.22)" /> : null))}
      </svg>
    </div>
  );
}

/** The photograph's exposures in stops around middle grey, under the Lum axis. */
function LumHistogram({ frameUrl }: { frameUrl: string | null }) {
  return <HistogramBars bins={useFrameMeasure(frameUrl, EQ_HIST_EDGE, (p) => exposureHistogram(p.data).bins)} testid="lum-histogram" />;
}

/** The photograph's saturation under the Sat axis. */
function SatHistogram({ frameUrl }: { frameUrl: string | null }) {
  return <HistogramBars bins={useFrameMeasure(frameUrl, 128, (p) => satHistogram(p.data))} testid="sat-histogram" />;
}

/** The depth map's distances under the Depth axis (none until the map is read). */
function DepthHistogram() {
  return <HistogramBars bins={useDepthBars(AXIS_BINS)} testid="depth-histogram" />;
}

const MASK_WAIT_MS = 400;

/** The chosen mask's coverage under the Mask axis: the mask rendered 400 ms after the graph last
 * changed (not during a gesture), measured once per render. */
function MaskHistogram({ maskId }: { maskId: string }) {
  const store = useAppStore();
  const gesture = useStoreValue((s) => s.gesture !== null, false);
  const nodes = useStoreValue((s) => s.nodes, NO_NODES);
  const image = useStoreValue((s) => s.activeImage, null);
  const [url, setUrl] = useState<{ mask: string; url: string | null } | null>(null);
  useEffect(() => {
    if (gesture || !maskId) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      void renderBranchFrame(store.getState(), maskId, 'recolor-by').then((u) => live && setUrl({ mask: maskId, url: u }));
    }, MASK_WAIT_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [store, maskId, nodes, image, gesture]);
  const bins = useFrameMeasure(url?.mask === maskId ? url.url : null, 128, (p) => coverageHistogram(p.data));
  return <HistogramBars bins={maskId ? bins : null} testid="mask-histogram" />;
}

/** What the curve of an input draws under itself: a hue spectrum, or the photograph's values. */
function inputBackdrop(input: RecolorInput, hues: readonly number[] | null, frameUrl: string | null, byMask: string) {
  if (HUE_INPUTS.has(input)) return <HueSpectrum histogram={hues} />;
  if (input === 'lum') return <LumHistogram frameUrl={frameUrl} />;
  if (input === 'sat') return <SatHistogram frameUrl={frameUrl} />;
  if (input === 'depth') return <DepthHistogram />;
  if (input === 'mask') return <MaskHistogram maskId={byMask} />;
  return undefined;
}

/** The photograph's hue histogram, from a small copy of the frame, once per frame. */
export const useHueHistogram = (frameUrl: string | null) => useFrameMeasure(frameUrl, 128, (p) => hueHistogram(p.data));

// ---- Recolor graph ----

/** The curve's height in the panel; a tool window gives its own height, and the curve then takes
 * the face's whole width. */
const RECOLOR_CURVE_H = 150;
/** The strip under each input's axis. */
const INPUT_STRIPS: Readonly<Record<RecolorInput, AxisStrip | undefined>> = { hue: 'hue', around: 'hue', huelum: 'hue', lum: 'lum', sat: 'sat', depth: 'depth', mask: 'mask' };
/** An output's unit as its tick labels show it ("EV" set off by a space). */
export const unitText = (unit: string) => (/^[A-Za-z]/.test(unit) ? ` ${unit}` : unit);

export const RecolorGraph = memo(function RecolorGraph({ node, width, height, frameUrl, dispatch }: { node: GraphNode; width: number; height?: number; frameUrl: string | null; dispatch: Dispatch }) {
  const cellId = useStoreValue((s) => s.recolorCell, 'hue_sat');
  const clipRaw = useStoreValue((s) => s.recolorClipboard, null);
  const nodes = useStoreValue((s) => s.nodes, NO_NODES);
  const masks = useMemo(() => nodes.filter((n) => /_mask$/.test(n.type)).map((n) => ({ id: n.id, label: n.name ?? n.id })), [nodes]);
  const [refusal, setRefusal] = useState<string | null>(null);
  const picking = useStoreValue((s) => s.recolorPick === node.id, false);
  const matching = useStoreValue((s) => s.recolorMatch?.id === node.id, false);
  const hover = useStoreValue((s) => (s.recolorPick === node.id ? s.recolorHoverX : null), null);
  const depthView = useStoreValue((s) => s.depthView, false);
  const hues = useHueHistogram(frameUrl);
  const { input, output } = cellOf(cellId);
  const curves = useMemo(() => readRecolorCurves(node.textParams?.curves), [node.textParams?.curves]);
  const spread = input === 'hue' && output === 'hue' && node.textParams?.hue_hue_mode === 'spread';
  const range = cellRange(input, output, spread);
  const axis = RECOLOR_INPUT_DOMAINS[input];
  const shaped = (id: string) => (curves[id] ?? []).some((p) => p.y !== 0);
  const points = curves[cellId] ?? newRecolorCurve(input);
  const live = useRef(curves);
  live.current = curves;
  const writeCell = (next: CurvePoint[]) => {
    const all = { ...live.current, [cellId]: next };
    live.current = all;
    dispatch({ type: 'set_text_param', id: node.id, param: 'curves', value: writeRecolorCurves(all) });
  };
  const setCell = (cell: string) => {
    setRefusal(null);
    dispatch({ type: 'set_recolor_cell', cell });
  };
  const label = (k: string) => `${RECOLOR_LABELS[k]}${RECOLOR_INPUTS.includes(k as RecolorInput) && Object.keys(curves).some((id) => id.startsWith(`${k}_`) && shaped(id)) ? ' ●' : ''}`;
  const clip = readClip(clipRaw);
  const title = spread ? `${RECOLOR_LABELS[input]} to Spread` : `${RECOLOR_LABELS[input]} to ${RECOLOR_LABELS[output]}`;
  const plotW = height === undefined ? Math.max(200, Math.min(width, 420)) : width;
  return (
    <div className="recolor-graph face-block" data-testid="recolor-graph">
      <div className="row option-row">
        <span className="label">Select pixels by</span>
        <MenuField
          value={input}
          testid="recolor-input"
          hint="Which channel decides WHICH pixels the curve touches"
          options={RECOLOR_INPUTS.map((i) => ({ id: i, label: label(i) }))}
          onChange={(i) => setCell(cellForInput(i as RecolorInput, output))}
        />
      </div>
      <div className="row option-row">
        <span className="label">Adjust</span>
        <MenuField
          value={output}
          testid="recolor-output"
          hint={`What CHANGES for those pixels. ${OUTPUT_HINTS[output]}`}
          options={outputsOf(input).map((o) => ({ id: o, label: `${RECOLOR_LABELS[o]}${shaped(`${input}_${o}`) ? ' ●' : ''}`, hint: OUTPUT_HINTS[o] }))}
          onChange={(o) => setCell(`${input}_${o as RecolorOutput}`)}
        />
      </div>
      {input === 'hue' && output === 'hue' && (
        <div className="row" data-hint="Shift turns hues by the curve's degrees. Spread reads it as hue contrast: +100 pulls hues twice as far apart, -100 merges them, with no overall turn">
          {(['shift', 'spread'] as const).map((m) => (
            <button key={m} className={(m === 'spread') === spread ? 'chip on' : 'chip'} data-testid={`recolor-mode-${m}`} onClick={() => dispatch({ type: 'set_text_param', id: node.id, param: 'hue_hue_mode', value: m === 'spread' ? 'spread' : '' })}>
              {m}
            </button>
          ))}
        </div>
      )}
      <div className="face-note" data-testid="recolor-title">
        {title}
      </div>
      {input === 'huelum' ? (
        <SurfaceGrid node={node} output={output} dispatch={dispatch} />
      ) : (
        <EqCurve
          key={cellId}
          ids={{ root: 'recolor-curve', plot: 'recolor-curve-plot', prefix: 'recolor-curve' }}
          points={points}
          axes={eqAxes([axis.lo, axis.hi], [range.lo, range.hi], axis.snap, range.snap, axis.periodic)}
          xTicks={axis.ticks}
          xLabel={input === 'lum' ? undefined : String}
          yTicks={evenTicks(range.lo, range.hi)}
          yUnit={unitText(range.unit)}
          width={plotW}
          height={height ?? RECOLOR_CURVE_H}
          interp="tangent"
          minPoints={2}
          gestureKey={`${node.id}.curves`}
          write={writeCell}
          dispatch={dispatch}
          strip={INPUT_STRIPS[input]}
          backdrop={inputBackdrop(input, hues, frameUrl, node.textParams?.by_mask ?? '')}
          mark={hover}
        />
      )}
      {input !== 'huelum' && (
        <div className="row">
          <button className={picking ? 'chip on' : 'chip'} data-testid="recolor-pick" aria-pressed={picking} data-hint="Pick on the photograph: hovering marks the spot's value on this curve; press and drag up or down to shape the curve there" onClick={() => dispatch({ type: 'toggle_recolor_pick', id: node.id })}>
            Pick
          </button>
          <button className={matching ? 'chip on' : 'chip'} data-testid="recolor-match" aria-pressed={matching} data-hint="Match: click the color you have on the photo, then the color it should become; the hue, saturation and exposure points are written for you" onClick={() => dispatch({ type: 'toggle_recolor_match', id: node.id })}>
            Match one color to another
          </button>
          {input === 'depth' && <DepthViewChip on={depthView} dispatch={dispatch} />}
          <button className="chip" data-testid="recolor-copy" data-hint="Copy this curve, to paste onto another cell that selects by the same channel" onClick={() => dispatch({ type: 'copy_recolor_curve', clip: { by: input, points: points.map((p) => ({ ...p })), range: [range.lo, range.hi], label: title } })}>
            Copy
          </button>
          <button
            className="chip"
            data-testid="recolor-paste"
            disabled={!clip}
            data-hint={clip ? `Paste the copied ${clip.label} curve here` : 'Copy a curve first'}
            onClick={() => {
              if (!clip) return;
              const pasted = pasteCurve(clip, input, range);
              if ('refusal' in pasted) return setRefusal(pasted.refusal);
              setRefusal(null);
              dispatch({ type: 'begin_gesture', key: `${node.id}.curves` });
              writeCell(pasted.points);
              dispatch({ type: 'end_gesture' });
            }}
          >
            Paste
          </button>
          <button
            className="chip"
            data-testid="recolor-reset-cell"
            data-hint="Flatten this curve: the cell changes nothing"
            onClick={() => {
              const { [cellId]: _gone, ...rest } = live.current;
              dispatch({ type: 'set_text_param', id: node.id, param: 'curves', value: writeRecolorCurves(rest) });
            }}
          >
            Flatten
          </button>
        </div>
      )}
      {refusal && (
        <div className="face-note warn" data-testid="recolor-paste-refusal">
          {refusal}
        </div>
      )}
      {input === 'mask' && (
        <div className="row option-row">
          <span className="label">Mask to select by</span>
          <MenuField
            value={node.textParams?.by_mask ?? ''}
            testid="recolor-by-mask"
            placeholder="Choose a mask…"
            hint="Which mask's coverage is the axis: 0 outside it, 100 inside, the fringe in between"
            options={[{ id: '', label: 'None' }, ...masks]}
            onChange={(id) => dispatch({ type: 'set_text_param', id: node.id, param: 'by_mask', value: id })}
          />
        </div>
      )}
      {input === 'around' && (
        <ParamRow nodeId={node.id} param="around_radius" label="Around reach" value={node.params?.around_radius ?? numericDefault('tervix.recolor', 'around_radius') ?? 15} range={paramRange('around_radius', 'tervix.recolor')} hint="How far around each pixel the Around input looks" dispatch={dispatch} />
      )}
    </div>
  );
});

// ---- Hue × Lum surface ----

function SurfaceGrid({ node, output, dispatch }: { node: GraphNode; output: RecolorOutput; dispatch: Dispatch }) {
  const key = `huelum_${output}`;
  const surfaces = useMemo(() => readSurfaces(node.textParams?.surfaces), [node.textParams?.surfaces]);
  const live = useRef(surfaces);
  live.current = surfaces;
  const range = cellRange('huelum', output, false);
  const write = (row: number, col: number, v: number) => {
    const next = { ...live.current, [key]: withSurfaceCell(live.current[key], row, col, v) };
    live.current = next;
    dispatch({ type: 'set_text_param', id: node.id, param: 'surfaces', value: writeSurfaces(next) });
  };
  const grid = surfaces[key];
  const press = (row: number, col: number) => (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    dispatch({ type: 'begin_gesture', key: `${node.id}.surfaces` });
    if (e.altKey) {
      write(row, col, 0);
      dispatch({ type: 'end_gesture' });
      return;
    }
    const start = grid?.[row]?.[col] ?? 0;
    const y0 = e.clientY;
    followPointer(
      (_x, y, m) => write(row, col, surfaceDrag(start, y0 - y, range, m.shiftKey)),
      () => dispatch({ type: 'end_gesture' }),
    );
  };
  // Rows from bright (top) to dark.
  return (
    <div className="surface-grid" data-testid="recolor-surface" data-hint="Drag a cell up or down to change that hue at that brightness; Shift snaps, Alt-click sets it back to 0">
      {[4, 3, 2, 1, 0].flatMap((row) =>
        Array.from({ length: 12 }, (_, col) => {
          const v = grid?.[row]?.[col] ?? 0;
          const strength = Math.min(1, Math.abs(v) / Math.max(1e-6, Math.max(Math.abs(range.lo), Math.abs(range.hi))));
          const [r, g, b] = oklchToSrgb8(0.3 + row * 0.1, 0.12, col * 30);
          return (
            <div
              key={`${row}-${col}`}
              className="surface-cell"
              data-testid={`surface-cell-${row}-${col}`}
              title={`${Math.round(v * 100) / 100}`}
              style={{ background: `rgba(${r},${g},${b},${0.15 + 0.85 * strength})`, outline: v < 0 ? '1px solid rgba(0,0,0,0.6)' : v > 0 ? '1px solid rgba(255,255,255,0.6)' : undefined }}
              onPointerDown={press(row, col)}
            />
          );
        }),
      )}
    </div>
  );
}

// ---- Neutral guard strip ----

const GUARD_WAIT_MS = 400;
/** How long the guard's advice shows in the status line when it first arises. */
const GUARD_NOTICE_MS = 8000;
const guardCache = new Map<string, number[] | null>();

/** The key of the histogram at the recolour node's input: the photograph, the graph without this
 * node, and the node's smoothing and region size. */
function guardKey(s: AppState, nodeId: string): string {
  const me = s.nodes.find((n) => n.id === nodeId);
  const others = s.nodes.filter((n) => n.id !== nodeId).map((n) => [n.id, n.enabled, n.params, n.textParams]);
  return JSON.stringify([s.activeImage, others, s.wires, me?.params?.smoothing, me?.params?.region_size]);
}

export const GuardStrip = memo(function GuardStrip({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const store = useAppStore();
  const gesture = useStoreValue((s) => s.gesture !== null, false);
  const nodesRef = useStoreValue((s) => s.nodes, NO_NODES);
  const cellId = useStoreValue((s) => s.recolorCell, 'hue_sat');
  const [hist, setHist] = useState<number[] | null>(null);
  const noticed = useRef<string | null>(null);
  useEffect(() => {
    if (gesture) return undefined;
    const key = guardKey(store.getState(), node.id);
    if (guardCache.has(key)) {
      setHist(guardCache.get(key) ?? null);
      return undefined;
    }
    let live = true;
    const timer = setTimeout(() => {
      void chromaHistogram(store.getState(), node.id).then((answer) => {
        const h = readHistogram(answer);
        guardCache.set(key, h);
        while (guardCache.size > 16) guardCache.delete(guardCache.keys().next().value as string);
        if (live && guardKey(store.getState(), node.id) === key) setHist(h);
      });
    }, GUARD_WAIT_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [store, node.id, nodesRef, gesture]);
  const guard = node.params?.neutral_guard ?? 10;
  const { input, output } = cellOf(cellId);
  const curves = readRecolorCurves(node.textParams?.curves);
  const shapedHueRow = input === 'hue' && curveMatters(curves[cellId] ?? [], output);
  const advice = hist ? guardAdvice(hist, guard, shapedHueRow) : null;
  const n = advice ? Math.round(advice.reach * 100) : null;
  const message =
    advice?.kind === 'lower'
      ? `This photo is mostly muted: the Neutral guard keeps ${100 - n!}% of it out of the Hue rows, so this curve barely shows. Lowering the guard to ${advice.to} lets it land.`
      : advice?.kind === 'none'
        ? 'This photo has almost no color for the Hue rows to read. The Lum row, or Tone Equalizer, works by brightness instead.'
        : null;
  useEffect(() => {
    if (message && noticed.current !== message) {
      noticed.current = message;
      flashStatus(message, GUARD_NOTICE_MS);
    }
    if (!message) noticed.current = null;
  }, [message]);
  const bars = hist ? guardBars(hist) : [];
  const top = Math.max(1e-9, ...bars);
  return (
    <div className="guard-strip" data-testid="guard-strip">
      <div className="guard-bars" data-testid="guard-bars">
        {bars.map((v, i) => {
          const gate = guardGate(guard, ((i + 0.5) / bars.length) * GUARD_CHROMA_MAX);
          return <span key={i} className={gate > 0.5 ? 'lit' : undefined} style={{ height: `${(v / top) * 100}%`, opacity: gate > 0.5 ? 0.35 + 0.65 * gate : 1 }} />;
        })}
        <svg className="guard-ramp" viewBox="0 0 50 1" preserveAspectRatio="none" data-testid="guard-ramp">
          <polyline points={Array.from({ length: 51 }, (_, i) => `${i},${(1 - guardGate(guard, (i / 50) * GUARD_CHROMA_MAX)).toFixed(3)}`).join(' ')} fill="none" stroke="#fff" strokeWidth={0.04} vectorEffect="non-scaling-stroke" />
        </svg>
      </div>
      <div className="row dim">
        <span>gray</span>
        <span style={{ flex: 1, textAlign: 'center' }}>muted</span>
        <span>vivid</span>
      </div>
      {advice && (
        <div className="row" data-testid="guard-line">
          {advice.kind === 'reach' && <span data-hint={`The Hue rows reach ${n}% of this photo; the Neutral guard keeps the rest, its grays and near-grays, out of them.`}>Reaches {n}%</span>}
          {advice.kind === 'lower' && (
            <>
              <span data-hint={message!}>Holds back {100 - n!}%</span>
              <button className="chip" data-testid="guard-lower" data-hint={message!} onClick={() => dispatch({ type: 'set_param', id: node.id, param: 'neutral_guard', value: advice.to })}>
                Lower to {advice.to}
              </button>
            </>
          )}
          {advice.kind === 'none' && <span data-hint={message!}>Almost no color here</span>}
        </div>
      )}
    </div>
  );
});

// ---- Colour pairs ----

const swatchOf = (c: PairColor): string => hexOf(c.rgb.map((v) => linearToSrgb8(v)));

function PairScope({ pair, side, onFit, onBegin, onEnd }: { pair: ColorPair; side: number; onFit: (end: 'a' | 'b', hue: number, chroma: number) => void; onBegin: () => void; onEnd: () => void }) {
  const svg = useRef<SVGSVGElement>(null);
  const rim = side / 2 - 5;
  const reach = scopeChroma(pair);
  const pos = (h: number, c: number) => {
    const r = Math.min(1, c / reach) * rim;
    const a = (h * Math.PI) / 180;
    return { x: side / 2 + Math.cos(a) * r, y: side / 2 - Math.sin(a) * r };
  };
  const polar = (cx: number, cy: number) => {
    const b = svg.current!.getBoundingClientRect();
    const x = ((cx - b.left) / Math.max(1, b.width)) * side - side / 2;
    const y = side / 2 - ((cy - b.top) / Math.max(1, b.height)) * side;
    const h = ((((Math.atan2(y, x) * 180) / Math.PI) % 360) + 360) % 360;
    return { h, c: (Math.min(rim, Math.hypot(x, y)) / rim) * reach };
  };
  // Releasing the button or leaving the scope ends the drag.
  const dragging = useRef<'a' | 'b' | null>(null);
  const press = (end: 'a' | 'b') => (e: PointerEvent<SVGCircleElement>) => {
    if (e.button !== 0 || !svg.current) return;
    e.preventDefault();
    e.stopPropagation();
    dragging.current = end;
    onBegin();
  };
  const move = (e: PointerEvent<SVGSVGElement>) => {
    if (dragging.current === null || !svg.current) return;
    const q = polar(e.clientX, e.clientY);
    onFit(dragging.current, q.h, q.c);
  };
  const release = () => {
    if (dragging.current === null) return;
    dragging.current = null;
    onEnd();
  };
  const ends = (['a', 'b'] as const).map((end) => {
    const c = pair[end];
    const moved = movedColor(pair, c);
    return { end, from: pos(c.h, c.c), to: pos(moved.h, moved.c), color: swatchOf(c), movedColor: hexOf(oklchToSrgb8(0.7, Math.min(0.2, moved.c), moved.h)) };
  });
  return (
    <svg ref={svg} className="pair-scope" width={side} height={side} viewBox={`0 0 ${side} ${side}`} data-testid="pair-scope" onPointerMove={move} onPointerUp={release} onPointerLeave={release} onPointerCancel={release}>
      <circle cx={side / 2} cy={side / 2} r={rim} fill="none" stroke="rgba(255,255,255,0.2)" />
      {ends.map((e) => (
        <g key={e.end}>
          <circle cx={e.from.x} cy={e.from.y} r={3} fill={e.color} />
          <line x1={e.from.x} y1={e.from.y} x2={e.to.x} y2={e.to.y} stroke="rgba(255,255,255,0.5)" />
          <circle cx={e.to.x} cy={e.to.y} r={4.5} fill="none" stroke={e.movedColor} strokeWidth={2} style={{ cursor: 'grab' }} data-testid={`pair-handle-${e.end}`} onPointerDown={press(e.end)} />
        </g>
      ))}
    </svg>
  );
}

const PAIR_ROWS: ReadonlyArray<SliderSpec & { key: 'sep' | 'sat' | 'lum' | 'width' }> = [
  { key: 'sep', label: 'Separation', letter: 'S', lo: -100, hi: 100, hint: 'Turn the two hues apart, or toward each other' },
  { key: 'sat', label: 'Balance', letter: 'B', lo: -100, hi: 100, hint: 'Move saturation toward the first color, or the second' },
  { key: 'lum', label: 'Contrast', letter: 'C', lo: -100, hi: 100, hint: 'Widen the brightness gap between them, or narrow it' },
  { key: 'width', label: 'Width', letter: 'W', lo: 5, hi: 90, hint: 'How far around each picked hue counts as that color, in degrees' },
];

export const RecolorPairs = memo(function RecolorPairs({ node, width, dispatch }: { node: GraphNode; width: number; dispatch: Dispatch }) {
  const [open, setOpen] = useState(false);
  const [folded, setFolded] = useState<Record<number, boolean>>({});
  const pickStep = useStoreValue((s) => (s.recolorPairPick?.id === node.id ? (s.recolorPairPick.first !== null ? 2 : 1) : 0), 0);
  const pick = pickStep === 0 ? null : { first: pickStep === 2 };
  const pairs = useMemo(() => readPairs(node.textParams?.pairs), [node.textParams?.pairs]);
  const live = useRef(pairs);
  live.current = pairs;
  const write = (next: ColorPair[]) => {
    live.current = next;
    dispatch({ type: 'set_text_param', id: node.id, param: 'pairs', value: writePairs(next) });
  };
  const edit = (i: number, patch: Partial<ColorPair>) => write(live.current.map((p, k) => (k === i ? { ...p, ...patch } : p)));
  const full = pairs.length >= MAX_PAIRS;
  const addLabel = pick ? (pick.first ? 'Click the second color' : 'Click the first color') : 'Add pair';
  const side = scopeSide(width);
  return (
    <div className="recolor-pairs face-block" data-testid="recolor-pairs">
      <button className={open ? 'chip on' : 'chip'} data-testid="pairs-fold" aria-expanded={open} data-hint="Pick two colors and push them apart or pull them together" onClick={() => setOpen(!open)}>
        PAIRS <span className="badge">{pairs.length}</span>
      </button>
      {open && (
        <>
          {pairs.length === 0 && !pick && <div className="face-note">Pair two colors, a sky and a sunset, foliage and stone, and change how they sit against each other.</div>}
          <button
            className={pick ? 'chip on' : 'chip'}
            data-testid="pairs-add"
            disabled={full && !pick}
            data-hint={full && !pick ? 'Three pairs is the most a Recolor holds' : 'Click two colors on the photograph to pair them'}
            onClick={() => dispatch({ type: 'toggle_recolor_pair_pick', id: node.id })}
          >
            {addLabel}
          </button>
          {pairs.map((p, i) => (
            <div key={i} className="pair-row" data-testid={`pair-${i}`}>
              <div className="row">
                <span className="band-dot" style={{ background: swatchOf(p.a) }} /> and <span className="band-dot" style={{ background: swatchOf(p.b) }} />
                <span style={{ flex: 1 }} />
                <button className="icon" data-testid={`pair-fold-${i}`} data-hint={folded[i] ? "Show this pair's wheel and dials" : 'Fold this pair to its two colors'} onClick={() => setFolded({ ...folded, [i]: !folded[i] })}>
                  {folded[i] ? '▸' : '▾'}
                </button>
                <button className="icon" data-testid={`pair-remove-${i}`} data-hint="Remove this pair" onClick={() => write(live.current.filter((_, k) => k !== i))}>
                  ×
                </button>
              </div>
              {!folded[i] && (
                <>
                  <PairScope
                    pair={p}
                    side={side}
                    onFit={(end, hue, chroma) => edit(i, fitPairHandle(live.current[i], end, hue, chroma))}
                    onBegin={() => dispatch({ type: 'begin_gesture', key: `${node.id}.pairs.${i}` })}
                    onEnd={() => dispatch({ type: 'end_gesture' })}
                  />
                  {PAIR_ROWS.map((spec) => (
                    <ConsoleSlider
                      key={spec.key}
                      spec={spec}
                      value={p[spec.key]}
                      compact={false}
                      onChange={(v) => edit(i, { [spec.key]: Math.round(v) })}
                      onBegin={() => dispatch({ type: 'begin_gesture', key: `${node.id}.pairs.${i}` })}
                      onEnd={() => dispatch({ type: 'end_gesture' })}
                    />
                  ))}
                </>
              )}
            </div>
          ))}
        </>
      )}
    </div>
  );
});
