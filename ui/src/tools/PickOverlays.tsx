// The pickers that sample the rendered picture under the pointer and write what they read: the
// white-balance eyedropper, the tone equaliser's zone picker (hover marks the brightness on the
// curve's axis; press and drag re-exposes it), the black-and-white hue picker (the same press and
// drag on the hue curve) and the zone placement. Each lies over the frame
// inside the viewer's stage and takes positions in frame fractions.
import { flashStatus } from '../hints/hints';
import { useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { curveLookup, placeZone, sampleImage } from '../backend/wrappers';
import { linearToOklch, wbFromNeutral } from '../graph/colorMath';
import { findNodeDeep } from '../graph/model';
import { evalCurve, readCurve, TONE_EQ_DOMAIN, TONE_EQ_RANGE, toneEqCurve, writeCurve, type CurvePoint } from '../graph/curves';
import { logMsg } from '../log/log';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import type { Action, AppState } from '../store';
import { eqInterp } from '../sectionface/EqCurveEditor';
import { curveValueAt, IDENTITY, type CurveMode } from '../sectionface/curveMath';
import { EQ_PICK_PX_PER_EV, signed, ZONE_NAMES, zoneOf, zoneValue } from '../sectionface/toneMath';
import { toPicture, type OverlayPose } from './handles';
import { CurvePickSession, HoverThrottle, type CurvePickRule, type PickSample } from './pickSession';
import { bwHueCurve, hueWeight, separateHues, type PickedColor } from '../sectionface/separate';

export interface PickOverlayProps {
  zoom: number;
  rotation: number;
}

/** Below this linear luminance a picked spot is too dark to balance against. */
export const WB_DARK = 0.002;
export const WB_RADIUS = 0.012;

const poseOf = (el: HTMLElement, p: PickOverlayProps): OverlayPose => {
  const r = el.getBoundingClientRect();
  return { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom: p.zoom, rotation: p.rotation };
};

const inFrame = (q: { x: number; y: number }) => q.x >= 0 && q.x <= 1 && q.y >= 0 && q.y <= 1;

interface Sample {
  r: number;
  g: number;
  b: number;
  luma?: number;
  luma_linear?: number;
}

const asSample = (v: unknown): Sample | null => {
  const o = v as Partial<Sample> | null;
  return o && typeof o.r === 'number' && typeof o.g === 'number' && typeof o.b === 'number' ? (o as Sample) : null;
};

/** What the eyedropper writes for a sample of the colour node's input (before its balance): the
 * temperature and tint that make it neutral, or the refusal. */
export function wbPickResult(sample: Sample | null): { temperature: number; tint: number; text: string } | { refusal: string } {
  if (sample === null) return { refusal: 'White balance pick: no sample under the cursor' };
  const luma = sample.luma_linear ?? 0.2126 * sample.r + 0.7152 * sample.g + 0.0722 * sample.b;
  if (!(luma >= WB_DARK)) return { refusal: 'White balance pick: that pixel is too dark to balance against' };
  const solved = wbFromNeutral([sample.r, sample.g, sample.b], 6500, 0);
  return { ...solved, text: `White balance pick: ${solved.temperature} K, tint ${signed(solved.tint)}` };
}

export function WbPickOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const node = store.getState().wbPick;
    if (e.button !== 0 || !ref.current || node === null) return;
    e.stopPropagation();
    const q = toPicture(poseOf(ref.current, props), e.clientX, e.clientY);
    if (!inFrame(q)) return;
    const image = store.getState().activeImage;
    void sampleImage(store.getState(), q.x, q.y, WB_RADIUS, node, 'in').then((answer) => {
      const s = store.getState();
      if (s.wbPick !== node || s.activeImage !== image) return;
      const result = wbPickResult(asSample(answer));
      if ('refusal' in result) {
        logMsg('warn', result.refusal);
        flashStatus(result.refusal);
        return;
      }
      logMsg('info', result.text);
      dispatch({ type: 'set_params', id: node, values: { temperature: result.temperature, tint: result.tint } });
      dispatch({ type: 'arm_wb_pick', id: null });
      // Said where the eye goes next: the hint under the pointer would keep its old text.
      flashStatus(result.text);
    });
  };
  return <div ref={ref} className="pick-overlay" data-testid="wb-pick-overlay" onPointerDown={press} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}

/** The exposure under a frame position as the equaliser's axis reads it, from a tone lookup at the
 * node, plus the node's range shift, clamped to the axis. */
async function eqExposureAt(state: AppState, node: string, x: number, y: number): Promise<number | null> {
  const answer = (await curveLookup(state, node, x, y, 'tone')) as { value?: unknown } | number | null;
  const v = typeof answer === 'number' ? answer : typeof answer?.value === 'number' ? answer.value : null;
  if (v === null || !Number.isFinite(v)) return null;
  const shift = state.nodes.find((n) => n.id === node)?.params?.range_shift ?? 0;
  return Math.min(TONE_EQ_DOMAIN[1], Math.max(TONE_EQ_DOMAIN[0], v + shift));
}

/** What a curve picker over the photograph drives: the node whose text parameter holds the curve,
 * how a press and a hover read the picture, and the drag rule. */
export interface CurvePicker {
  testid: string;
  node: string;
  param: string;
  points: (s: AppState) => CurvePoint[];
  valueAt: (s: AppState, points: readonly CurvePoint[], x: number) => number;
  rule: CurvePickRule;
  /** The press's sample at a frame position. */
  sample: (s: AppState, q: { x: number; y: number }) => Promise<PickSample>;
  /** A hover sample's action, or null for nothing. */
  hover?: (s: AppState, q: { x: number; y: number }) => Promise<Action | null>;
  /** Whether the store still aims at this picker. */
  aimed: (s: AppState) => boolean;
  /** The action that writes the curve, when it is not the node's text parameter. */
  write?: (points: CurvePoint[]) => Action;
  hoverMs?: number;
}

export function CurvePickOverlay({ picker, ...props }: PickOverlayProps & { picker: CurvePicker }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const pressing = useRef(false);
  const session = useMemo(
    () =>
      new CurvePickSession(
        {
          aimed: () => picker.aimed(store.getState()),
          points: () => picker.points(store.getState()),
          valueAt: (points, x) => picker.valueAt(store.getState(), points, x),
          write: (points) => dispatch(picker.write ? picker.write(points) : { type: 'set_text_param', id: picker.node, param: picker.param, value: writeCurve(points) }),
          begin: () => dispatch({ type: 'begin_gesture', key: `${picker.node}.${picker.param}` }),
          end: () => dispatch({ type: 'end_gesture' }),
          log: logMsg,
        },
        picker.rule,
      ),
    [store, dispatch, picker],
  );
  const hover = useMemo(
    () =>
      new HoverThrottle<{ x: number; y: number }>(async (q) => {
        const action = picker.hover ? await picker.hover(store.getState(), q) : null;
        if (action && picker.aimed(store.getState()) && !pressing.current) dispatch(action);
      }, picker.hoverMs),
    [store, dispatch, picker],
  );
  useEffect(
    () => () => {
      hover.stop();
      session.abandon();
    },
    [hover, session],
  );
  const at = (e: { clientX: number; clientY: number }) => (ref.current ? toPicture(poseOf(ref.current, props), e.clientX, e.clientY) : null);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    const q = at(e);
    if (e.button !== 0 || !q || !inFrame(q)) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    pressing.current = true;
    void session.press(e.clientY, () => picker.sample(store.getState(), q));
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (pressing.current) return session.move(e.clientY);
    const q = at(e);
    if (q && inFrame(q) && picker.hover) hover.move(q);
  };
  const up = () => {
    if (!pressing.current) return;
    pressing.current = false;
    session.release();
  };
  return <div ref={ref} className="pick-overlay" data-testid={picker.testid} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}

function toneEqPicker(node: string): CurvePicker {
  const span = TONE_EQ_DOMAIN[1] - TONE_EQ_DOMAIN[0];
  const find = (s: AppState) => s.nodes.find((m) => m.id === node);
  return {
    testid: 'tone-eq-pick-overlay',
    node,
    param: 'points',
    points: (s) => toneEqCurve(find(s)?.params, find(s)?.textParams?.points),
    valueAt: (s, points, x) => {
      const n = find(s);
      return evalCurve(points, x, { interp: n ? eqInterp(n) : 'tangent' });
    },
    rule: { prefix: 'Tone EQ pick: ', span, range: TONE_EQ_RANGE, pxPerUnit: EQ_PICK_PX_PER_EV, message: (x, dropped) => `Tone EQ pick: ${x >= 0 ? '+' : ''}${x.toFixed(2)} EV under the cursor${dropped ? ', point dropped' : ''}` },
    sample: (s, q) => eqExposureAt(s, node, q.x, q.y),
    hover: async (s, q) => {
      const ev = await eqExposureAt(s, node, q.x, q.y);
      return { type: 'set_tone_eq_hover', x: ev === null ? null : (ev - TONE_EQ_DOMAIN[0]) / span };
    },
    aimed: (s) => s.toneEqPick === node,
  };
}

export function ToneEqPickOverlay(props: PickOverlayProps) {
  const node = useSelect((s) => s.toneEqPick);
  const picker = useMemo(() => (node === null ? null : toneEqPicker(node)), [node]);
  return picker ? <CurvePickOverlay picker={picker} {...props} /> : null;
}

/** Below this OkLab chroma a colour is neutral: it has no hue to pick. */
export const NEUTRAL_CHROMA = 0.01;
export const HUE_NEUTRAL_TEXT = 'Hue pick: that spot is neutral, and a neutral has no hue on the curve. Pick a colored spot.';
const NO_ANSWER_TEXT = "Hue pick: the engine did not answer a sample under the cursor (no engine, or the conversion's feed did not render)";

/** The hue a black-and-white press picks: the sampled colour's OkLab hue, the last hover's for a
 * neutral spot, or the refusal. */
export function huePick(sample: Sample | null, lastHover: number | null): PickSample {
  if (sample === null) return { refusal: NO_ANSWER_TEXT };
  const c = linearToOklch(Math.max(0, sample.r), Math.max(0, sample.g), Math.max(0, sample.b));
  if (c.c >= NEUTRAL_CHROMA) return c.h;
  return lastHover ?? { refusal: HUE_NEUTRAL_TEXT };
}

/** The hue pick of a black-and-white node: the Develop conversion "bw", or a Black & White
 * adjustment layer's node inside its group. */
export function bwPicker(nodeId: string): CurvePicker {
  const sample = (s: AppState, q: { x: number; y: number }) => sampleImage(s, q.x, q.y, WB_RADIUS, nodeId, 'in');
  return {
    testid: 'bw-pick-overlay',
    node: nodeId,
    param: 'hue_curve',
    points: (s) => bwHueCurve(findNodeDeep(s.nodes, nodeId)?.textParams?.hue_curve),
    valueAt: (_s, points, x) => evalCurve(points, x, { period: 360 }),
    rule: { prefix: 'Hue pick: ', span: 360, range: [-2, 2], pxPerUnit: 60, period: 360, message: (h, dropped) => `Hue pick: hue ${Math.round(h)}° under the cursor${dropped ? ', point dropped' : ''}` },
    sample: async (s, q) => huePick(asSample(await sample(s, q)), s.bwHoverHue),
    hover: async (s, q) => {
      const picked = asSample(await sample(s, q));
      if (!picked) return null;
      const c = linearToOklch(Math.max(0, picked.r), Math.max(0, picked.g), Math.max(0, picked.b));
      return c.c >= NEUTRAL_CHROMA ? { type: 'set_bw_hover', hue: c.h } : null;
    },
    aimed: (s) => s.bwPick && s.bwNode === nodeId,
  };
}

export function BwPickOverlay(props: PickOverlayProps) {
  const node = useSelect((s) => s.bwNode);
  const picker = useMemo(() => bwPicker(node), [node]);
  return <CurvePickOverlay picker={picker} {...props} />;
}

const CURVE_MODES = ['smooth', 'linear', 'tangent'];
export const CURVE_HOVER_MS = 80;

/** The value a curve pick reads from a sample of the curve node's input: the channel's linear value
 * (luminance for the master and luma curves), sRGB-encoded and clamped to 0..1. */
export function curvePickValue(sample: Sample | null, channel: string): number | null {
  if (!sample) return null;
  const lin = channel === 'r' ? sample.r : channel === 'g' ? sample.g : channel === 'b' ? sample.b : (sample.luma_linear ?? 0.2126 * sample.r + 0.7152 * sample.g + 0.0722 * sample.b);
  if (!Number.isFinite(lin)) return null;
  const c = Math.min(1, Math.max(0, lin));
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

function curvePicker(nodeId: string, channel: string, stageHeight: number): CurvePicker {
  // The curve may be a Finish layer's, inside its group.
  const find = (s: AppState) => findNodeDeep(s.nodes, nodeId);
  let source = '';
  const read = async (s: AppState, q: { x: number; y: number }) => {
    const answer = await sampleImage(s, q.x, q.y, 0.01, nodeId, 'in');
    source = typeof (answer as { source?: unknown } | null)?.source === 'string' ? (answer as { source: string }).source : '';
    return curvePickValue(asSample(answer), channel);
  };
  return {
    testid: 'curve-pick-overlay',
    node: nodeId,
    param: channel,
    points: (s) => {
      const stored = (find(s)?.curves?.[channel] as Array<readonly [number, number]> | undefined) ?? [];
      return (stored.length >= 2 ? stored : IDENTITY).map(([x, y]) => ({ x, y }));
    },
    valueAt: (s, points, x) => {
      const n = find(s);
      const mode = (CURVE_MODES.includes(n?.curveInterp ?? '') ? n!.curveInterp : 'smooth') as CurveMode;
      return curveValueAt(points.map((p) => [p.x, p.y] as const), mode, undefined, undefined, x);
    },
    rule: { prefix: 'Curve pick: ', span: 1, range: [0, 1], pxPerUnit: Math.max(1, stageHeight), message: (x) => `Curve pick commit (${channel.toUpperCase()}): ${source} -> x ${x.toFixed(3)}` },
    sample: read,
    hover: async (s, q) => ({ type: 'set_curve_hover', x: await read(s, q) }),
    aimed: (s) => s.curvePick?.nodeId === nodeId && s.curvePick.channel === channel,
    write: (points) => ({ type: 'set_curve', id: nodeId, channel, curve: points.map((p) => [p.x, p.y]) }),
    hoverMs: CURVE_HOVER_MS,
  };
}

export function CurvePickOverlayOf(props: PickOverlayProps & { stageHeight: number }) {
  const pick = useSelect((s) => s.curvePick);
  const picker = useMemo(() => (pick ? curvePicker(pick.nodeId, pick.channel, props.stageHeight) : null), [pick, props.stageHeight]);
  return picker ? <CurvePickOverlay picker={picker} {...props} /> : null;
}

interface Placement {
  exposure?: number;
  contrast?: number | null;
  development?: number | null;
  landed?: number[];
}

/** The message after a placement: the zone placed, and where it came to rest when the dial could
 * not reach it. */
export function placementMessage(zone: number, landed: number | undefined, dial: string): string {
  const name = ZONE_NAMES[zone];
  const off = typeof landed === 'number' && Math.abs(landed - zoneValue(zone)) >= 0.03 ? ` Out of ${dial}'s reach: it came to rest on Zone ${ZONE_NAMES[zoneOf(landed)]}.` : '';
  return `Zone placement: Zone ${name} placed.${off}`;
}

/** The report of a placement, one clause for every spot: after the first, the zone placed and the
 * new exposure with the way on to a second spot; after the second, whether the first zone held
 * and the second landed, and where a spot came to rest when it did not. */
export function placementReport(zones: readonly number[], landed: readonly number[] | undefined, dial: string, exposure: number): string {
  const at = (i: number) => (typeof landed?.[i] === 'number' && Number.isFinite(landed[i]) ? landed[i] : null);
  const missed = (i: number) => {
    const v = at(i);
    return v !== null && Math.abs(v - zoneValue(zones[i])) >= 0.03 ? ZONE_NAMES[zoneOf(v)] : null;
  };
  const name = (i: number) => `Zone ${ZONE_NAMES[zones[i]]}`;
  const ev = `${exposure >= 0 ? '+' : '-'}${Math.abs(exposure).toFixed(2)}`;
  if (zones.length < 2) {
    const off = missed(0);
    const placed = off === null ? `${name(0)} placed` : `${name(0)} out of Exposure > Exposure's reach: it came to rest on Zone ${off}`;
    return `Zone placement: ${placed}, Exposure ${ev}. Choose a zone on the ruler for a second spot, or Escape to stop here.`;
  }
  const firstOff = missed(0);
  const secondOff = missed(1);
  const first = firstOff === null ? `${name(0)} held` : `${name(0)} moved: it came to rest on Zone ${firstOff}`;
  const second = secondOff === null ? `${name(1)} placed` : `${name(1)} out of ${dial}'s reach: it came to rest on Zone ${secondOff}`;
  return `Zone placement: ${first}${firstOff === null && secondOff === null ? ' and ' : '; '}${second}.`;
}

export function ZonePlaceOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const s = store.getState();
    const place = s.zonePlace;
    if (e.button !== 0 || !ref.current || place === null || typeof place.zone !== 'number') return;
    e.stopPropagation();
    const q = toPicture(poseOf(ref.current, props), e.clientX, e.clientY);
    if (!inFrame(q)) return;
    const exposure = s.nodes.find((n) => n.type === 'tervix.exposure' && n.enabled !== false);
    if (!exposure) {
      logMsg('warn', 'Zone placement: the graph has no Exposure to place with');
      return;
    }
    const zone = place.zone;
    const first = place.first as { x: number; y: number; zone: number } | null;
    const spots = [...(first ? [{ x: first.x, y: first.y, target: zoneValue(first.zone) }] : []), { x: q.x, y: q.y, target: zoneValue(zone) }];
    const image = s.activeImage;
    void placeZone(s, spots).then((answer) => {
      const now = store.getState();
      if (now.zonePlace !== place || now.activeImage !== image) return;
      const a = answer as Placement | null;
      if (!a || typeof a.exposure !== 'number') return;
      const profile = now.nodes.find((n) => n.type === 'tervix.tone_profile' && n.enabled !== false && (n.textParams?.film ?? '') !== '');
      dispatch({ type: 'begin_gesture', key: 'zone-place' });
      dispatch({ type: 'set_params', id: exposure.id, values: { exposure: a.exposure, ...(typeof a.contrast === 'number' ? { contrast: a.contrast } : {}) } });
      if (typeof a.development === 'number' && profile) dispatch({ type: 'set_params', id: profile.id, values: { development: a.development } });
      dispatch({ type: 'end_gesture' });
      const dial = first ? (profile ? 'Film > Development' : 'Exposure > Luminance') : 'Exposure > Exposure';
      logMsg('info', placementReport(first ? [first.zone, zone] : [zone], a.landed, dial, a.exposure));
      if (first) dispatch({ type: 'arm_zone_place', zone: null });
      else dispatch({ type: 'set_zone_place_first', first: { x: q.x, y: q.y, zone } });
    });
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && store.getState().zonePlace !== null && dispatch({ type: 'arm_zone_place', zone: null });
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [store, dispatch]);
  return <div ref={ref} className="pick-overlay" data-testid="zone-place-overlay" onPointerDown={press} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}

const SEPARATE_NEUTRAL = 'Separate: that color is neutral, and a neutral has no hue to key on. Pick a colored spot.';
const SEPARATE_SAME = 'Separate: both clicks are one hue, and the curve cannot tell them apart. Pick two different colors.';

/** The colour a separation click picks: its OkLab hue, chroma and lightness from the conversion's
 * input, and the grey it becomes from its output. */
async function pickedColor(s: AppState, q: { x: number; y: number }): Promise<PickedColor | null> {
  const [input, output] = await Promise.all([sampleImage(s, q.x, q.y, WB_RADIUS, s.bwNode, 'in'), sampleImage(s, q.x, q.y, WB_RADIUS, s.bwNode, 'out')]);
  const a = asSample(input);
  const b = asSample(output);
  if (!a || !b) return null;
  const c = linearToOklch(Math.max(0, a.r), Math.max(0, a.g), Math.max(0, a.b));
  return { hue: c.h, chroma: c.c, lightness: c.l, grey: b.luma_linear ?? 0.2126 * b.r + 0.7152 * b.g + 0.0722 * b.b };
}

export function BwSeparateOverlay(props: PickOverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const armed = store.getState().bwSeparate;
    if (e.button !== 0 || !ref.current || armed === null) return;
    e.stopPropagation();
    const q = toPicture(poseOf(ref.current, props), e.clientX, e.clientY);
    if (!inFrame(q)) return;
    void pickedColor(store.getState(), q).then((picked) => {
      const s = store.getState();
      if (s.bwSeparate !== armed) return;
      if (!picked) return logMsg('warn', NO_ANSWER_TEXT.replace('Hue pick: ', 'Separate: '));
      if (hueWeight(picked) === 0) return logMsg('warn', SEPARATE_NEUTRAL);
      const first = armed.source as PickedColor | null;
      if (!first) return dispatch({ type: 'set_bw_separate_source', source: picked });
      const bw = findNodeDeep(s.nodes, s.bwNode);
      const curve = separateHues(first, picked, readCurve(bw?.textParams?.hue_curve));
      if (curve === 'neutral') return logMsg('warn', SEPARATE_NEUTRAL);
      if (curve === 'same-hue') return logMsg('warn', SEPARATE_SAME);
      dispatch({ type: 'set_params', id: s.bwNode, values: { hue_curve_on: 1 }, text: { hue_curve: writeCurve(curve) } });
      logMsg('info', `Separate: hue ${Math.round(first.hue)}° and hue ${Math.round(picked.hue)}° pushed half a stop apart on the hue curve`);
      dispatch({ type: 'toggle_bw_separate', id: s.bwNode });
    });
  };
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && store.getState().bwSeparate !== null && dispatch({ type: 'toggle_bw_separate', id: store.getState().bwNode });
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [store, dispatch]);
  return <div ref={ref} className="pick-overlay" data-testid="bw-separate-overlay" onPointerDown={press} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}
