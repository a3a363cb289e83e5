// The colour pickers of Color Tune, Recolor and the colour sets over the viewer's frame: a click
// picks a custom band's colour; Recolor's curve pick reads the selected cell's input under the
// pointer (a press and drag shapes the curve there), its match turns one picked colour into
// another, and two clicks pick a pair; the colour-set dropper centres, widens or narrows a set's
// hue range on the hue under the pointer, hovering shows it.
import { useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { depthAt, sampleImage } from '../backend/wrappers';
import { linearToOklch, linearToSrgb8, pickBand, pickHueRange, readBands, recolorPick, writeBands, type RangePickMode } from '../graph/colorMath';
import { evalCurve, newRecolorCurve, RECOLOR_INPUT_DOMAINS, readRecolorCurves, writeRecolorCurves, type RecolorInput } from '../graph/curves';
import { logDebug, logMsg } from '../log/log';
import type { AppState } from '../store';
import { cellOf, cellRange, MAX_PAIRS, pairColorOf, RECOLOR_LABELS, readPairs, writePairs, type PairColor } from '../sectionface/colorFaces';
import { toPicture, type OverlayPose } from './handles';
import { HoverThrottle } from './pickSession';
import { CurvePickOverlay, type CurvePicker, type PickOverlayProps } from './PickOverlays';
import type { PickSample } from './pickSession';

const COLOR_RADIUS = 0.012;
const DROPPER_DRAG_MS = 90;

interface Sample {
  r: number;
  g: number;
  b: number;
}

const asSample = (v: unknown): Sample | null => {
  const o = v as Partial<Sample> | null;
  return o && typeof o.r === 'number' && typeof o.g === 'number' && typeof o.b === 'number' && [o.r, o.g, o.b].every(Number.isFinite) ? (o as Sample) : null;
};

const poseOf = (el: HTMLElement, p: PickOverlayProps): OverlayPose => {
  const r = el.getBoundingClientRect();
  return { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom: p.zoom, rotation: p.rotation };
};

const inFrame = (q: { x: number; y: number }) => q.x >= 0 && q.x <= 1 && q.y >= 0 && q.y <= 1;
const oklchOf = (s: Sample) => linearToOklch(Math.max(0, s.r), Math.max(0, s.g), Math.max(0, s.b));

function useEscape(armed: (s: AppState) => boolean, disarm: () => void) {
  const store = useAppStore();
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && armed(store.getState()) && disarm();
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [store, armed, disarm]);
}

const overlayStyle = { position: 'absolute', inset: 0, cursor: 'crosshair' } as const;

/** The frame position of a left press inside the frame on an overlay (the press is then the
 * overlay's), or null. */
function pressedAt(e: ReactPointerEvent<HTMLDivElement>, el: HTMLDivElement | null, props: PickOverlayProps): { x: number; y: number } | null {
  if (e.button !== 0 || !el) return null;
  e.stopPropagation();
  const q = toPicture(poseOf(el, props), e.clientX, e.clientY);
  return inFrame(q) ? q : null;
}

// ---- Color Tune's custom bands ----

export const CONSOLE_NOTHING = 'Console pick: nothing under the cursor yet; the picker is put away, try again';

/** What a console pick writes: the bands text and the band to select, or the message of a miss. */
export function consolePickResult(s: AppState, node: string, sample: Sample | null): { bands: string; band: string } | { miss: string; disarm: boolean } {
  if (!sample) return { miss: CONSOLE_NOTHING, disarm: true };
  const moving = typeof s.consolePickBand === 'string' ? s.consolePickBand : null;
  const customMax = s.prefs.consoleCustomMax;
  const bands = readBands(s.nodes.find((n) => n.id === node)?.textParams?.bands);
  const rgb: [number, number, number] = [linearToSrgb8(sample.r), linearToSrgb8(sample.g), linearToSrgb8(sample.b)];
  const result = pickBand(bands, { ...oklchOf(sample), rgb }, moving, customMax);
  if ('refusal' in result) return { miss: `Console pick: ${result.refusal}`, disarm: false };
  const id = moving ?? result.bands.find((b) => !bands.some((o) => o.id === b.id))?.id ?? 'r';
  return { bands: writeBands(result.bands), band: id };
}

export function ConsolePickOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const disarm = useMemo(() => () => dispatch({ type: 'toggle_console_pick', id: null }), [dispatch]);
  useEscape(useMemo(() => (s: AppState) => s.consolePick !== null, []), disarm);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const node = store.getState().consolePick;
    const q = node === null ? null : pressedAt(e, ref.current, props);
    if (node === null || !q) return;
    const image = store.getState().activeImage;
    void sampleImage(store.getState(), q.x, q.y, COLOR_RADIUS, node, 'in').then((answer) => {
      const s = store.getState();
      if (s.consolePick !== node || s.activeImage !== image) return;
      const result = consolePickResult(s, node, asSample(answer));
      if ('miss' in result) {
        logMsg('warn', result.miss);
        if (result.disarm) disarm();
        return;
      }
      dispatch({ type: 'set_text_param', id: node, param: 'bands', value: result.bands });
      dispatch({ type: 'set_console_band', id: result.band });
      disarm();
    });
  };
  return <div ref={ref} className="pick-overlay" data-testid="console-pick-overlay" onPointerDown={press} style={overlayStyle} />;
}

// ---- Recolor's colour pairs ----

export const PAIR_FIRST_HINT = 'Click the first color of the pair; a gray has no hue to pair';
export const PAIR_SECOND_HINT = 'Now click the second color of the pair';

/** What a pair click does: hold the first colour, append the pair (the list cut to three), or
 * nothing for a grey. */
export function pairPickStep(pairsText: string | undefined, first: PairColor | null, picked: PairColor | null): { first: PairColor } | { pairs: string } | null {
  if (!picked) return null;
  if (!first) return { first: picked };
  const pairs = [...readPairs(pairsText), { a: first, b: picked, width: 30, sep: 0, sat: 0, lum: 0 }].slice(0, MAX_PAIRS);
  return { pairs: writePairs(pairs) };
}

export function PairPickOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const second = useSelect((s) => s.recolorPairPick?.first != null);
  const disarm = useMemo(() => () => dispatch({ type: 'toggle_recolor_pair_pick', id: null }), [dispatch]);
  useEscape(useMemo(() => (s: AppState) => s.recolorPairPick !== null, []), disarm);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const armed = store.getState().recolorPairPick;
    const q = armed === null ? null : pressedAt(e, ref.current, props);
    if (armed === null || !q) return;
    void sampleImage(store.getState(), q.x, q.y, 0.01, armed.id, 'ref').then((answer) => {
      const s = store.getState();
      if (s.recolorPairPick?.id !== armed.id || s.recolorPairPick.first !== armed.first) return;
      const sample = asSample(answer);
      const step = pairPickStep(s.nodes.find((n) => n.id === armed.id)?.textParams?.pairs, armed.first as PairColor | null, sample ? pairColorOf(sample, oklchOf(sample)) : null);
      if (!step) return;
      if ('first' in step) return dispatch({ type: 'recolor_pair_first', end: step.first as never });
      dispatch({ type: 'set_text_param', id: armed.id, param: 'pairs', value: step.pairs });
      disarm();
    });
  };
  return (
    <div ref={ref} className="pick-overlay" data-testid="pair-pick-overlay" data-hint={second ? PAIR_SECOND_HINT : PAIR_FIRST_HINT} onPointerDown={press} style={overlayStyle}>
      <div className="pick-banner" data-testid="pair-pick-hint">
        {second ? PAIR_SECOND_HINT : PAIR_FIRST_HINT}
      </div>
    </div>
  );
}

// ---- Colour-set dropper ----

export const dropperMode = (e: { shiftKey: boolean; altKey: boolean; metaKey: boolean }): RangePickMode => (e.shiftKey ? 'add' : e.altKey || e.metaKey ? 'subtract' : 'center');

/** The set's range after a picked hue, as the actions that write it. */
export function dropperWrites(s: AppState, n: number, hue: number, mode: RangePickMode): { center: number; range: number } | null {
  const mask = s.nodes.find((x) => x.id === `cset${n}_mask`);
  if (!mask) return null;
  return pickHueRange(mask.params?.band_center ?? 30, mask.params?.hue_range ?? 60, hue, mode);
}

export function CsetDropperOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const pressing = useRef(false);
  const landing = useRef<Promise<void>>(Promise.resolve());
  const n = useSelect((s) => s.csetDropper);
  const disarm = useMemo(() => () => dispatch({ type: 'arm_cset_dropper', n: null }), [dispatch]);
  useEscape(useMemo(() => (s: AppState) => s.csetDropper !== null, []), disarm);
  const hueAt = async (q: { x: number; y: number }, prefix: string): Promise<number | null> => {
    const set = store.getState().csetDropper;
    if (set === null) return null;
    const sample = asSample(await sampleImage(store.getState(), q.x, q.y, COLOR_RADIUS, `cset${set}_mask`, 'in'));
    if (!sample) {
      logMsg('warn', `${prefix}no sample under the cursor`);
      return null;
    }
    const c = oklchOf(sample);
    return c.c >= 0.01 ? c.h : null;
  };
  const hover = useMemo(
    () =>
      new HoverThrottle<{ x: number; y: number }>(async (q) => {
        const hue = await hueAt(q, 'Color Set hover: ');
        if (hue !== null && !pressing.current && store.getState().csetDropper !== null) dispatch({ type: 'set_cset_hover', hue });
      }),
    [store, dispatch], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const dragSamples = useMemo(() => new HoverThrottle<{ q: { x: number; y: number }; mode: RangePickMode; set: number }>((job) => apply(job.q, job.mode, job.set), DROPPER_DRAG_MS), [store, dispatch]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(
    () => () => {
      hover.stop();
      dragSamples.stop();
    },
    [hover, dragSamples],
  );
  const apply = (q: { x: number; y: number }, mode: RangePickMode, set: number): Promise<void> => (landing.current = landing.current.then(() => write(q, mode, set)));
  const write = async (q: { x: number; y: number }, mode: RangePickMode, set: number) => {
    const hue = await hueAt(q, 'Color Set pick: ');
    const s = store.getState();
    if (hue === null || s.csetDropper !== set) return;
    const next = dropperWrites(s, set, hue, mode);
    if (!next) return;
    dispatch({ type: 'set_params', id: `cset${set}_mask`, values: { band_center: next.center, hue_range: next.range } });
    dispatch({ type: 'set_param', id: `cset${set}_grade`, param: 'band_center', value: next.center });
    logDebug(`Color Set pick (${mode}): OkLab hue ${hue.toFixed(1)} -> band ${next.center} width ${next.range}`);
  };
  const at = (e: { clientX: number; clientY: number }) => (ref.current ? toPicture(poseOf(ref.current, props), e.clientX, e.clientY) : null);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    const set = store.getState().csetDropper;
    const q = at(e);
    if (e.button !== 0 || set === null || !q || !inFrame(q)) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    pressing.current = true;
    dispatch({ type: 'begin_gesture', key: `cset${set}.pick` });
    void apply(q, dropperMode(e), set);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const q = at(e);
    if (!q || !inFrame(q)) return;
    const set = store.getState().csetDropper;
    if (pressing.current && set !== null) dragSamples.move({ q, mode: dropperMode(e), set });
    else hover.move(q);
  };
  const up = () => {
    if (!pressing.current) return;
    pressing.current = false;
    // The gesture ends once the samples of the press have landed, so the drag is one undo step.
    void landing.current.then(() => dispatch({ type: 'end_gesture' }));
  };
  const cursor = n === null ? 'crosshair' : 'copy';
  return <div ref={ref} className="pick-overlay" data-testid="cset-dropper-overlay" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} style={{ ...overlayStyle, cursor }} />;
}

// ---- Recolor's curve pick and match ----

const RECOLOR_NO_MASK = 'Recolor pick: the Mask row has no mask chosen; choose one under the curve first';
const RECOLOR_NEUTRAL = 'Recolor pick: that spot is neutral, with no hue to select; pick a colored spot';
const RECOLOR_NO_DEPTH = 'Recolor pick: the depth map is not ready yet; it computes in the background once a depth tool asks, so click again in a moment';
const RECOLOR_NO_SAMPLE = 'Recolor pick: no sample under the cursor';

/** The value of a Recolor input read from a sample of the node's input (and, for the Mask input,
 * of its chosen mask): the hue, the chroma as 0..100, the exposure in stops from 18% grey, the
 * mask's coverage; a refusal for a neutral spot. */
export function recolorInputValue(input: RecolorInput, sample: Sample | null, byMask: Sample | null): PickSample {
  if (!sample) return { refusal: RECOLOR_NO_SAMPLE };
  const luma = (s: Sample) => 0.2126 * s.r + 0.7152 * s.g + 0.0722 * s.b;
  const c = oklchOf(sample);
  switch (input) {
    case 'hue':
    case 'around':
      return c.c >= 0.01 ? c.h : { refusal: RECOLOR_NEUTRAL };
    case 'sat':
      return Math.min(100, (c.c / 0.3) * 100);
    case 'lum':
      return Math.min(3, Math.max(-6, Math.log2(Math.max(luma(sample), 1e-6) / 0.18)));
    case 'mask':
      return byMask ? Math.min(100, Math.max(0, luma(byMask) * 100)) : { refusal: RECOLOR_NO_MASK };
    default:
      return null;
  }
}

function recolorPicker(node: string, cell: string, state: () => AppState): CurvePicker {
  const { input, output } = cellOf(cell);
  const domain = RECOLOR_INPUT_DOMAINS[input];
  const curvesOf = (s: AppState) => readRecolorCurves(s.nodes.find((n) => n.id === node)?.textParams?.curves);
  const spread = () => input === 'hue' && output === 'hue' && state().nodes.find((n) => n.id === node)?.textParams?.hue_hue_mode === 'spread';
  const range = cellRange(input, output, spread());
  const read = async (s: AppState, q: { x: number; y: number }): Promise<PickSample> => {
    if (input === 'depth') {
      const d = (await depthAt(s, q.x, q.y)) as { depth?: unknown } | number | null;
      const v = typeof d === 'number' ? d : typeof d?.depth === 'number' ? d.depth : null;
      return v === null || !Number.isFinite(v) ? { refusal: RECOLOR_NO_DEPTH } : Math.min(100, Math.max(0, v * 100));
    }
    const byMask = s.nodes.find((n) => n.id === node)?.textParams?.by_mask ?? '';
    if (input === 'mask' && byMask === '') return { refusal: RECOLOR_NO_MASK };
    const [main, by] = await Promise.all([sampleImage(s, q.x, q.y, 0.01, node, 'in'), input === 'mask' ? sampleImage(s, q.x, q.y, 0.01, node, 'by') : Promise.resolve(null)]);
    return recolorInputValue(input, asSample(main), asSample(by));
  };
  const label = RECOLOR_LABELS[input];
  return {
    testid: 'recolor-pick-overlay',
    node,
    param: 'curves',
    points: (s) => curvesOf(s)[cell] ?? newRecolorCurve(input),
    valueAt: (_s, points, x) => evalCurve(points, x, domain.periodic ? { period: 360 } : {}),
    rule: {
      prefix: 'Recolor pick: ',
      span: domain.hi - domain.lo,
      range: [range.lo, range.hi],
      pxPerUnit: 240 / (range.hi - range.lo),
      period: domain.periodic ? 360 : undefined,
      message: (x, dropped) => `Recolor pick: ${label} ${Math.round(x * 100) / 100} under the cursor${dropped ? ', point dropped' : ''}`,
    },
    sample: read,
    hover: async (s, q) => {
      const v = await read(s, q);
      return typeof v === 'number' ? { type: 'set_recolor_hover', x: v } : null;
    },
    aimed: (s) => s.recolorPick === node && s.recolorCell === cell,
    write: (points) => ({ type: 'set_text_param', id: node, param: 'curves', value: writeRecolorCurves({ ...curvesOf(state()), [cell]: points }) }),
  };
}

export function RecolorPickOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const node = useSelect((s) => s.recolorPick);
  const cell = useSelect((s) => s.recolorCell);
  const picker = useMemo(() => (node === null || cellOf(cell).input === 'huelum' ? null : recolorPicker(node, cell, () => store.getState())), [node, cell, store]);
  return picker ? <CurvePickOverlay picker={picker} {...props} /> : null;
}

export const MATCH_NEUTRAL = 'Match: that color is neutral, and a neutral has no hue to key on. Pick a colored spot.';

interface MatchSource {
  l: number;
  c: number;
  h: number;
  x: number;
  y: number;
}

/** What a match click does: hold the source colour, write the curves that make it read as the
 * clicked colour, or refuse a neutral. */
export function matchStep(curvesText: string | undefined, source: MatchSource | null, sample: Sample | null, at: { x: number; y: number }): { source: MatchSource } | { curves: string; text: string } | { refusal: string } {
  if (!sample) return { refusal: 'Match: no sample under the cursor' };
  const c = oklchOf(sample);
  if (c.c < 0.01) return { refusal: MATCH_NEUTRAL };
  if (!source) return { source: { l: c.l, c: c.c, h: c.h, x: at.x, y: at.y } };
  // A hue row not shaped yet starts flat, so the single matched point has a curve to sit on.
  const stored = readRecolorCurves(curvesText);
  const flat = Object.fromEntries(['hue_hue', 'hue_sat', 'hue_lum'].map((id) => [id, stored[id] ?? newRecolorCurve('hue')]));
  const curves = recolorPick({ ...stored, ...flat }, { source, target: c });
  if (!curves) return { refusal: MATCH_NEUTRAL };
  return { curves: writeRecolorCurves(curves), text: `Match: hue ${Math.round(source.h)}° now reads as hue ${Math.round(c.h)}° (points written on hue→hue, hue→sat, hue→lum)` };
}

export function RecolorMatchOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const pin = useSelect((s) => s.recolorMatch?.source as MatchSource | null | undefined);
  const disarm = useMemo(() => () => dispatch({ type: 'toggle_recolor_match', id: null }), [dispatch]);
  useEscape(useMemo(() => (s: AppState) => s.recolorMatch !== null, []), disarm);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const armed = store.getState().recolorMatch;
    const q = armed === null ? null : pressedAt(e, ref.current, props);
    if (armed === null || !q) return;
    void sampleImage(store.getState(), q.x, q.y, 0.01, armed.id, 'in').then((answer) => {
      const s = store.getState();
      if (s.recolorMatch?.id !== armed.id || s.recolorMatch.source !== armed.source) return;
      const step = matchStep(s.nodes.find((n) => n.id === armed.id)?.textParams?.curves, armed.source as MatchSource | null, asSample(answer), q);
      if ('refusal' in step) return logMsg('warn', step.refusal);
      if ('source' in step) return dispatch({ type: 'set_recolor_match_source', source: step.source as never });
      dispatch({ type: 'set_text_param', id: armed.id, param: 'curves', value: step.curves });
      logMsg('info', step.text);
      disarm();
    });
  };
  return (
    <div ref={ref} className="pick-overlay" data-testid="recolor-match-overlay" onPointerDown={press} style={overlayStyle}>
      {pin && <div className="match-pin" data-testid="recolor-match-pin" style={{ left: `${pin.x * 100}%`, top: `${pin.y * 100}%` }} />}
    </div>
  );
}
