// The decisions behind the shared face controls, free of any view: colour texts and their
// hue/saturation/value, RGB and ink numbers, the automatic overlay line colour, the hue strip's
// band, the percent row and the point field's texts, where popovers and fly-out lists open, the
// model consent card's lines, the publish/subscribe cell and the pick jobs that start work from
// a face and drop answers that no longer match the store.
import { flushSync } from 'react-dom';
import { hexOf, oklchToSrgb8, rgbOfHex } from '../graph/colorMath';
import type { Action, AppState } from '../store';
import { LINE_WIDTH_MAX, LINE_WIDTH_MIN } from '../store/branches/lineStyle';

export { LINE_WIDTH_MAX, LINE_WIDTH_MIN };

// ---- Colours ----

/** The picker's swatches, darkest first in three families. */
export const SWATCHES: readonly string[] = [
  '#000000', '#404040', '#808080', '#bfbfbf', '#ffffff',
  '#4a2f21', '#8a5a3c', '#c98f63', '#e8c39e', '#f7e3cd',
  '#1b2a44', '#2e4a6b', '#4e7ea8', '#8fb8d6', '#cfe2ef',
];

/** The text as "#rrggbb" (lower case) when it is six hexadecimal digits, with or without "#". */
export function hexColor(text: string): string | null {
  const rgb = rgbOfHex(text);
  return rgb === null ? null : hexOf(rgb);
}

export type Rgb = readonly [number, number, number];
export interface Hsv {
  h: number;
  s: number;
  v: number;
}

/** Red, green and blue (0..255) of a colour text; a text that is not a colour reads as white. */
export const hexToRgb = (text: string): Rgb => rgbOfHex(text) ?? [255, 255, 255];

const byte = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

export const rgbToHex = (rgb: Rgb): string => hexOf(rgb);

/** Hue (degrees), saturation and value (0..1) of a colour text; a text that is not a colour
 * reads as black. */
export function hexToHsv(text: string): Hsv {
  if (hexColor(text) === null) return { h: 0, s: 0, v: 0 };
  const [r, g, b] = hexToRgb(text).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d + 6) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const hh = (((h % 360) + 360) % 360) / 60;
  const c = v * s;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const m = v - c;
  const sector: Rgb = [
    [c, x, 0],
    [x, c, 0],
    [0, c, x],
    [0, x, c],
    [x, 0, c],
    [c, 0, x],
  ][Math.min(5, Math.floor(hh))] as unknown as Rgb;
  return rgbToHex(sector.map((k) => (k + m) * 255) as unknown as Rgb);
}

/** The colour with a new hue; a grey (zero saturation or value) picks up full colour. */
export function withHue(text: string, hue: number): string {
  const { s, v } = hexToHsv(text);
  return hsvToHex({ h: hue, s: s === 0 ? 1 : s, v: v === 0 ? 1 : v });
}

/** The saturation/value field: x gives saturation, 1 - y value (both clamped to 0..1). */
export function fieldColor(hue: number, fx: number, fy: number): string {
  const clamp = (t: number) => Math.min(1, Math.max(0, t));
  return hsvToHex({ h: hue, s: clamp(fx), v: 1 - clamp(fy) });
}

/** The hue bar's keys: Right/Up add 5 degrees, Left/Down subtract 5, wrapping; null for others. */
export function hueBarKey(key: string, hue: number): number | null {
  const step = key === 'ArrowRight' || key === 'ArrowUp' ? 5 : key === 'ArrowLeft' || key === 'ArrowDown' ? -5 : 0;
  return step === 0 ? null : (((hue + step) % 360) + 360) % 360;
}

/** The colour's ink (cyan, magenta, yellow, 0..100 percent each). */
export const rgbToInk = (rgb: Rgb): Rgb => rgb.map((c) => Math.round(((255 - c) / 255) * 100)) as unknown as Rgb;
export const inkToRgb = (ink: Rgb): Rgb => ink.map((k) => byte(255 - (Math.min(100, Math.max(0, k)) / 100) * 255)) as unknown as Rgb;

export type NumberMode = 'RGB' | 'CMY';

/** The colour with one typed channel replaced (whole numbers, clamped to the mode's span), or
 * null when the text is not a number. */
export function withChannel(text: string, mode: NumberMode, channel: 0 | 1 | 2, typed: string): string | null {
  const n = Number(typed.trim());
  if (typed.trim() === '' || !Number.isFinite(n)) return null;
  const whole = Math.round(n);
  if (mode === 'RGB') {
    const rgb = [...hexToRgb(text)] as [number, number, number];
    rgb[channel] = byte(whole);
    return rgbToHex(rgb);
  }
  const ink = [...rgbToInk(hexToRgb(text))] as [number, number, number];
  ink[channel] = Math.min(100, Math.max(0, whole));
  return rgbToHex(inkToRgb(ink));
}

// ---- Overlay line style ----

export interface Hsl {
  h: number;
  s: number;
  l: number;
}

export function rgbToHsl(rgb: Rgb): Hsl {
  const [r, g, b] = rgb.map((c) => c / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  const { h } = hexToHsv(rgbToHex(rgb));
  return { h, s, l };
}

export function hslToHex({ h, s, l }: Hsl): string {
  const v = l + s * Math.min(l, 1 - l);
  return hsvToHex({ h, s: v === 0 ? 0 : 2 * (1 - l / v), v });
}

/** The automatic line colour over a preview of this mean colour: the opposite hue, dark over a
 * light picture and light over a dark one, grey over a grey one. Without a preview, light grey. */
export function autoLineColor(mean: Hsl | null): string {
  if (mean === null) return hslToHex({ h: 0, s: 0, l: 0.92 });
  return hslToHex({ h: (mean.h + 180) % 360, s: mean.s < 0.12 ? 0 : 0.75, l: mean.l > 0.45 ? 0.12 : 0.92 });
}

/** The mean colours of the last few previews, by address; the oldest is dropped first. */
export class MeanColorCache {
  private readonly entries = new Map<string, Hsl>();
  constructor(private readonly limit = 8) {}
  get(url: string): Hsl | undefined {
    return this.entries.get(url);
  }
  set(url: string, mean: Hsl): void {
    this.entries.delete(url);
    this.entries.set(url, mean);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }
  get size(): number {
    return this.entries.size;
  }
}

/** The mean colour of RGBA pixels. */
export function meanColor(rgba: ArrayLike<number>): Hsl {
  let r = 0;
  let g = 0;
  let b = 0;
  const count = Math.max(1, Math.floor(rgba.length / 4));
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    r += rgba[i];
    g += rgba[i + 1];
    b += rgba[i + 2];
  }
  return rgbToHsl([r / count, g / count, b / count]);
}

/** The overlay line colour: the store's, else the preference's unless it is automatic (null). */
export const overlayLineColor = (s: Pick<AppState, 'lineColor' | 'prefs'>): string | null => s.lineColor.color ?? (s.prefs.lineColorAuto ? null : s.prefs.lineColor);

/** The photograph's own line width, else the preference's. */
export const overlayLineWidth = (s: Pick<AppState, 'photoLineWidth' | 'prefs' | 'activeImage'>): number => {
  const own = s.photoLineWidth[s.activeImage];
  return own !== undefined && own > 0 ? own : s.prefs.shapeLineWidth;
};

export const lineColorHint = (subject: string): string => `The color the ${subject} are drawn in, and every tool's lines over the photograph; Preferences sets the color they start in`;

// ---- Hue strip ----

export const HUE_WIDTH_MIN = 2;
export const HUE_WIDTH_MAX = 180;

/** The strip's 13 colour stops (every 30 degrees) at one lightness and chroma. */
export const HUE_STOPS: readonly string[] = Array.from({ length: 13 }, (_, i) => hexOf(oklchToSrgb8(0.72, 0.13, i * 30)));

export const wrapHue = (h: number): number => ((Math.round(h) % 360) + 360) % 360;

/** The hue under a fraction of the strip's width, rounded, modulo 360. */
export const hueAtFraction = (fx: number): number => wrapHue(Math.min(1, Math.max(0, fx)) * 360);

export const circularDistance = (a: number, b: number): number => {
  const d = Math.abs((((a - b) % 360) + 360) % 360);
  return Math.min(d, 360 - d);
};

/** A band width from an edge drag: twice the circular distance from the centre, rounded and
 * held to 2..180 (so a drag past the opposite side stops at 180). */
export const widthFromEdge = (center: number, hue: number): number => Math.min(HUE_WIDTH_MAX, Math.max(HUE_WIDTH_MIN, Math.round(2 * circularDistance(center, hue))));

/** Whether a press at this hue lands on one of the band's edges (within `grab` degrees). */
export function onBandEdge(center: number, width: number, hue: number, grab: number): boolean {
  const half = width / 2;
  return [center - half, center + half].some((edge) => circularDistance(edge, hue) <= grab);
}

/** The band (centre ± width/2) as pieces within 0..360: two when it wraps around 0/360. */
export function bandPieces(center: number, width: number): Array<readonly [number, number]> {
  const half = Math.min(180, width / 2);
  if (half >= 180) return [[0, 360]];
  const lo = (((center - half) % 360) + 360) % 360;
  const hi = lo + 2 * half;
  return hi <= 360 ? [[lo, hi]] : [[lo, 360], [0, hi - 360]];
}

const smoothstep = (t: number) => {
  const x = Math.min(1, Math.max(0, t));
  return x * x * (3 - 2 * x);
};

/** How strongly a hue is dimmed (0 inside the band, 1 outside band and falloff), easing over the
 * falloff on each side with a smoothstep. */
export function dimAt(center: number, width: number, falloff: number, hue: number): number {
  const d = circularDistance(center, hue) - width / 2;
  if (d <= 0) return 0;
  if (falloff <= 0) return 1;
  return smoothstep(d / falloff);
}

// ---- Percent row and point field ----

/** The percent row's readout: the value times 100, rounded. */
export const percentText = (value: number): string => String(Math.round(value * 100));

/** A typed percent as the stored value (divided by 100, held to the hard limits), or null. */
export function percentValue(typed: string, hard: readonly [number, number]): number | null {
  const n = Number(typed.trim());
  if (typed.trim() === '' || !Number.isFinite(n)) return null;
  return Math.min(hard[1], Math.max(hard[0], n / 100));
}

/** The point field's text: at most 2 decimals, no trailing zeros. */
export const pointText = (value: number): string => String(Math.round(value * 100) / 100);

/** A typed point value, or null when it is not a finite number (the field then reverts). */
export function pointValue(typed: string): number | null {
  const n = Number(typed.trim());
  return typed.trim() === '' || !Number.isFinite(n) ? null : n;
}

// ---- Popovers, fly-outs, consent ----

export const POPOVER_W = 186;
export const POPOVER_H = 250;

/** Where the colour popover opens: below the anchor unless it does not fit there and fits above,
 * aligned to the anchor's left edge unless that passes the window's right edge. */
export function popoverPlace(anchor: { left: number; right: number; top: number; bottom: number }, win: { width: number; height: number }, size = { w: POPOVER_W, h: POPOVER_H }): { above: boolean; alignRight: boolean } {
  const above = anchor.bottom + size.h > win.height && anchor.top - size.h >= 0;
  const alignRight = anchor.left + size.w > win.width && anchor.right - size.w >= 0;
  return { above, alignRight };
}

/** Where a floating box of this size (pixels) opens at the pointer, kept inside the window. */
export const keptInside = (x: number, y: number, w: number, h: number, win: { width: number; height: number }) => ({
  left: Math.max(0, Math.min(x, win.width - w)),
  top: Math.max(0, Math.min(y, win.height - h)),
});

export const FLYOUT_W = 194;

/** Whether a fly-out list opens to the left of its button (when it would leave the window). */
export const flyoutOpensLeft = (buttonRight: number, windowWidth: number, listWidth = FLYOUT_W): boolean => buttonRight + listWidth > windowWidth;

/** The fly-out button's keys: Arrow Right opens, Arrow Left or Escape closes. */
export function flyoutKey(key: string): 'open' | 'close' | null {
  if (key === 'ArrowRight') return 'open';
  if (key === 'ArrowLeft' || key === 'Escape') return 'close';
  return null;
}

export interface ConsentModel {
  id: string;
  label: string;
  bytes: number;
  license: string;
  url: string;
}

/** The consent card's head line, source line and button text. */
export function consentLines(model: ConsentModel, downloading: boolean, percent: number | null): { head: string; source: string; button: string } {
  const mb = Math.round(model.bytes / 1_000_000);
  const button = !downloading ? 'DOWNLOAD' : percent === null ? 'DOWNLOADING…' : `DOWNLOADING ${Math.round(Math.min(100, Math.max(0, percent)))}%`;
  return { head: `${model.label} · ${mb} MB · ${model.license}`, source: `From ${model.url}`, button };
}

/** Whether Enter in a tool dialog means "DONE": not while focus is on a button, field or text
 * area (they take Enter themselves). */
export const enterMeansDone = (tag: string | undefined): boolean => !['BUTTON', 'INPUT', 'TEXTAREA', 'SELECT'].includes((tag ?? '').toUpperCase());

// ---- Pointer drags ----

/** Follows the pointer after a press until it is released (or cancelled) anywhere in the window:
 * `move` gets each position (and its event), `end` runs once at the release. What a move sets (a
 * face's own drag state and the store's edit) is rendered together, once, as the move is handled:
 * left to themselves the two would be two renders of the face and its section at each move. */
export function followPointer(move: (x: number, y: number, e: PointerEvent) => void, end?: () => void): void {
  const onMove = (m: PointerEvent) => flushSync(() => move(m.clientX, m.clientY, m));
  const onUp = () => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    window.removeEventListener('pointercancel', onUp);
    end?.();
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('pointercancel', onUp);
}

/** An element's box on screen, as `getBoundingClientRect` gives it. */
export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Follows a press like `followPointer`, handing each move the element's box as it was at the
 * press; the box is taken again only after a scroll or a resize. Reading it on every move would
 * force a layout of the last move's render before each new value. Returns the box at the press. */
export function followPointerIn(el: Element, move: (x: number, y: number, box: ScreenBox, e: PointerEvent) => void, end?: () => void): ScreenBox {
  let box: ScreenBox = el.getBoundingClientRect();
  let stale = false;
  const moved = () => {
    stale = true;
  };
  window.addEventListener('scroll', moved, { capture: true, passive: true });
  window.addEventListener('resize', moved);
  followPointer(
    (x, y, e) => {
      if (stale) {
        box = el.getBoundingClientRect();
        stale = false;
      }
      move(x, y, box, e);
    },
    () => {
      window.removeEventListener('scroll', moved, { capture: true });
      window.removeEventListener('resize', moved);
      end?.();
    },
  );
  return box;
}

// ---- Publish/subscribe cell ----

/** A value per owner object (kept weakly); listeners run only when the value changes. */
export class LiveCell<T> {
  private readonly values = new WeakMap<object, T>();
  private readonly listeners = new WeakMap<object, Set<() => void>>();

  publish(owner: object, value: T): void {
    if (this.values.has(owner) && Object.is(this.values.get(owner), value)) return;
    this.values.set(owner, value);
    for (const l of [...(this.listeners.get(owner) ?? [])]) l();
  }

  read(owner: object): T | undefined {
    return this.values.get(owner);
  }

  subscribe(owner: object, listener: () => void): () => void {
    let set = this.listeners.get(owner);
    if (!set) this.listeners.set(owner, (set = new Set()));
    set.add(listener);
    return () => void set.delete(listener);
  }
}

// ---- Pick jobs ----

export interface PickJobSpec {
  /** The armed pick's key in the store's disarm counts, when the job starts from one. */
  arm?: string;
  aim: (s: AppState) => unknown;
  settings: (s: AppState) => unknown;
}

interface JobRecord {
  token: string;
  photo: string;
  take: string | undefined;
  epoch: number;
  disarms: number;
  aim: string;
  settings: string;
  spec: PickJobSpec;
  gesture: boolean;
  cleanups: Array<() => void>;
}

export interface PickJobHost {
  state: () => AppState;
  /** The root dispatch: it reaches the store even after the face that started the job is gone. */
  dispatch: (a: Action) => void;
  /** Shows (text) or clears (null) the busy status line. */
  busy: (text: string | null) => void;
}

const snapshot = (v: unknown): string => JSON.stringify(v ?? null);

/** Asynchronous work started from a face: one job per name, whose answer is applied only while
 * the photograph, take, picker epoch, disarm count, aim and settings are as they were. */
export class PickJobs {
  private readonly jobs = new Map<string, JobRecord>();
  private counter = 0;
  private busyOwner: string | null = null;
  private mounted = true;

  constructor(private readonly host: PickJobHost) {}

  /** Starts a job under a name (cancelling the previous one of that name); answers its token. */
  start(name: string, spec: PickJobSpec): string {
    this.cancel(name);
    const s = this.host.state();
    this.counter += 1;
    const token = `pick:${name}:${this.counter}`;
    this.jobs.set(name, {
      token,
      photo: s.activeImage,
      take: s.activeTakes[s.activeImage],
      epoch: s.pickerEpoch ?? 0,
      disarms: spec.arm === undefined ? 0 : (s.pickerDisarms?.[spec.arm] ?? 0),
      aim: snapshot(spec.aim(s)),
      settings: snapshot(spec.settings(s)),
      spec,
      gesture: false,
      cleanups: [],
    });
    return token;
  }

  /** Whether the job under this token is still its own; a job that is not cancels itself. */
  isCurrent(name: string, token: string): boolean {
    const job = this.jobs.get(name);
    if (!job || job.token !== token) return false;
    const s = this.host.state();
    const same =
      this.mounted &&
      s.activeImage === job.photo &&
      s.activeTakes[s.activeImage] === job.take &&
      (s.pickerEpoch ?? 0) === job.epoch &&
      (job.spec.arm === undefined ? 0 : (s.pickerDisarms?.[job.spec.arm] ?? 0)) === job.disarms &&
      snapshot(job.spec.aim(s)) === job.aim &&
      snapshot(job.spec.settings(s)) === job.settings;
    if (!same) this.cancel(name);
    return same;
  }

  beginGesture(name: string, key: string): void {
    const job = this.jobs.get(name);
    if (!job) return;
    job.gesture = true;
    this.host.dispatch({ type: 'begin_gesture', key, owner: job.token });
  }

  /** Ends the job's gesture, only while the store's gesture is still the job's. */
  endGesture(name: string): void {
    const job = this.jobs.get(name);
    if (!job || !job.gesture) return;
    job.gesture = false;
    if (this.host.state().gestureOwner === job.token) this.host.dispatch({ type: 'end_gesture', owner: job.token });
  }

  onCancel(name: string, cleanup: () => void): void {
    this.jobs.get(name)?.cleanups.push(cleanup);
  }

  setBusy(name: string, text: string): void {
    const job = this.jobs.get(name);
    if (!job) return;
    this.busyOwner = job.token;
    this.host.busy(text);
  }

  /** Ends the job normally: its gesture, its clean-ups and its busy line. */
  finish(name: string): void {
    this.cancel(name);
  }

  cancel(name: string): void {
    const job = this.jobs.get(name);
    if (!job) return;
    this.endGesture(name);
    for (const c of job.cleanups.splice(0)) c();
    if (this.busyOwner === job.token) {
      this.busyOwner = null;
      this.host.busy(null);
    }
    this.jobs.delete(name);
  }

  /** The face unmounts: every job is cancelled and later answers are dropped. */
  dispose(): void {
    for (const name of [...this.jobs.keys()]) this.cancel(name);
    this.mounted = false;
  }
}
