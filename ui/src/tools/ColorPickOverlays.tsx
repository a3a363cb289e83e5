// The colour pickers of Color Tune, Recolor's pairs and the colour sets over the viewer's frame:
// a click picks a custom band's colour; two clicks pick a pair; the colour-set dropper centres,
// widens or narrows a set's hue range on the hue under the pointer, hovering shows it.
import { useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../app/store';
import { sampleImage } from '../backend/wrappers';
import { linearToOklch, linearToSrgb8, pickBand, pickHueRange, readBands, writeBands, type RangePickMode } from '../graph/colorMath';
import { logDebug, logMsg } from '../log/log';
import type { AppState } from '../store';
import { MAX_PAIRS, pairColorOf, readPairs, writePairs, type PairColor } from '../sectionface/colorFaces';
import { toPicture, type OverlayPose } from './handles';
import { HoverThrottle } from './pickSession';
import type { PickOverlayProps } from './PickOverlays';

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

// ---- Color Tune's custom bands ----

export const CONSOLE_NOTHING = 'Console pick: nothing under the cursor yet; the picker is put away, try again';

/** What a console pick writes: the bands text and the band to select, or the message of a miss. */
export function consolePickResult(s: AppState, node: string, sample: Sample | null): { bands: string; band: string } | { miss: string; disarm: boolean } {
  if (!sample) return { miss: CONSOLE_NOTHING, disarm: true };
  const moving = typeof s.consolePickBand === 'string' ? s.consolePickBand : null;
  const customMax = s.prefs.consoleCustomMax;
  const bands = readBands(s.nodes.find((n) => n.id === node)?.textParams?.bands, customMax);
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
    if (e.button !== 0 || !ref.current || node === null) return;
    e.stopPropagation();
    const q = toPicture(poseOf(ref.current, props), e.clientX, e.clientY);
    if (!inFrame(q)) return;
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
    if (e.button !== 0 || !ref.current || armed === null) return;
    e.stopPropagation();
    const q = toPicture(poseOf(ref.current, props), e.clientX, e.clientY);
    if (!inFrame(q)) return;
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
