// The scopes of the frame the viewer shows: histogram (with its clipping read-out), RGB parade,
// waveform, vector scope and chromaticity plot, each drawn on one canvas from a copy of the 8-bit
// display frame at most 512 pixels wide. The copy is read again only when the frame or the preview
// counter changes, and a scope is recomputed only when its input or the kind changes; the copy and
// the histogram's count come from the pixel worker (the histogram of the whole frame without the
// copy: the page holds no pixels it does not draw), and the drawing runs in the animation frame
// after, so a slider drag never waits on them.
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent } from 'react';
import type { Feed } from '../store/shownFrame';
import { picturePixels } from '../backend/wrappers/chromaHistogram';
import type { PicturePixels } from '../backend/wrappers/pixelReader';
import type { PacedLatest } from '../backend/pacing';
import { setUiPref, uiPref } from '../index/uiPrefs';
import { WindowsIcon } from '../chrome/icons';
import {
  binHeight,
  cellAlpha,
  CHROMA_POINTS,
  chromaticity,
  clipHint,
  evLines,
  clipping,
  clipText,
  anchorAt,
  anchorKey,
  HARMONY_FAMILIES,
  harmonyHint,
  harmonyHues,
  harmonySpokes,
  channelLabel,
  histLevelAt,
  histogramHoverText,
  histogramOf,
  inkReversed,
  lineProfile,
  PLANCKIAN_LOCUS,
  selectedPixels,
  SPECTRAL_LOCUS,
  scopeFrames,
  scopeHover,
  PROFILE_WIDTH,
  SAMPLE_WIDTH,
  SCOPE_KINDS,
  vectorPoints,
  waveCells,
  type Histogram,
  type ProfileSample,
  type ScopeKind,
  type WaveChannel,
} from './scopeMath';

export interface ProfileLineProps {
  points: ReadonlyArray<{ x: number; y: number }> | null;
  /** Each side of the path, as a share of the frame's width. */
  radius: number;
  drawing: boolean;
  onDraw: () => void;
  onClear: () => void;
  /** The hovered share of the way along the path, or null on leaving. */
  onHover: (t: number | null) => void;
  /** Editing the path's points on the photograph. */
  editing?: boolean;
  onEdit?: () => void;
  /** The band's outline shown around the path. */
  band?: boolean;
  onBand?: () => void;
  /** The radius in the photograph's pixels, and its setter. */
  radiusPx?: number;
  onRadius?: (px: number) => void;
}

/** The widest radius the profile reads each side of its path, in the photograph's pixels. */
export const PROFILE_RADIUS_MAX = 250;

/** The radius an arrow key steps to: 1 a press, 10 with Shift, within 0..the maximum. */
export const steppedRadius = (value: number, up: boolean, shift: boolean) => Math.min(PROFILE_RADIUS_MAX, Math.max(0, Math.round(value) + (up ? 1 : -1) * (shift ? 10 : 1)));

export interface HarmonyProps {
  mode: string;
  anchor: number;
  strength: number;
  set: (value: { mode?: string; anchor?: number; strength?: number }) => void;
}

/** Reading the selection only: the chip's state and, while on, the selection as a field over the
 * frame (null until it can be read). */
export interface ScopeSelection {
  available: boolean;
  on: boolean;
  toggle: () => void;
  field: { values: ArrayLike<number>; w: number; h: number } | null;
  /** Where the field came from: the engine's rendered mask, or the page's own field. */
  source?: 'mask' | 'field';
}

export interface ScopePanelProps {
  harmony?: HarmonyProps;
  selection?: ScopeSelection;
  /** The address of the frame on screen. The panel follows it by itself: a drag's frames reach
   * its reader without rendering the panel. */
  frames: Feed<string | null>;
  profile?: ProfileLineProps;
  /** The preview counter: a new value reads the frame again. */
  nonce?: number;
  height?: number;
  onPopOut?: () => void;
}

type Pixels = PicturePixels;

const BACKGROUND = '#131211';
const CHANNELS = ['rgb', 'r', 'g', 'b', 'luma'] as const;
type Channel = (typeof CHANNELS)[number];
const SINGLE_COLOR: Record<Exclude<Channel, 'rgb'>, string> = { r: '#c25b5b', g: '#7ec25b', b: '#5b8cc2', luma: '#acb4b9' };
const SUM_COLOR = { r: 'rgba(180,60,60,.75)', g: 'rgba(60,180,60,.75)', b: 'rgba(60,110,200,.75)' };
const INK_SINGLE: Record<Exclude<Channel, 'rgb'>, string> = { r: '#3fa9b6', g: '#b85aa5', b: '#b9a43c', luma: '#acb4b9' };
const INK_SUM = { r: 'rgba(40,150,165,.75)', g: 'rgba(160,55,140,.75)', b: 'rgba(160,140,30,.75)' };
/** The preference of the histogram's ink face, followed across windows by its storage key. */
const INK_PREF = 'spectrumHistInk';
const WAVE_COLOR: Record<WaveChannel, [number, number, number]> = { r: [220, 90, 90], g: [110, 210, 110], b: [90, 140, 230], l: [210, 206, 198] };

const knownKind = (v: unknown): ScopeKind => (SCOPE_KINDS.some((k) => k.id === v) ? (v as ScopeKind) : 'histogram');
const knownChannel = (v: unknown): Channel => (CHANNELS.includes(v as Channel) ? (v as Channel) : 'rgb');

/** The histogram's pixel step for a kind: every pixel for the histogram itself, every fourth for
 * the clipping read-out under the other scopes. */
export const histogramStepOf = (kind: ScopeKind): number => (kind === 'histogram' ? 1 : 4);

/** The level histogram the scope shows: over the selected pixels when the scope reads a
 * selection, else the one counted with the frame's read when it was counted at this step, else
 * counted here from the frame's pixels; null while there are none to count. */
export function scopeHistogram(read: Pixels | null, selected: Pixels | null, step: number): Histogram | null {
  if (selected) return histogramOf(selected.data, step);
  if (!read) return null;
  if (read.histogram && read.histogram.step === step) return read.histogram.counts;
  return read.data.length > 0 ? histogramOf(read.data, step) : null;
}

/** Whether the scope needs the frame's pixels, or only its histogram: the histogram of the whole
 * frame draws from the counts alone. */
export const scopeNeedsPixels = (kind: ScopeKind, selecting: boolean): boolean => kind !== 'histogram' || selecting;

/** Hands `push` each new address the feed shows, the one it shows now first; null (no frame) is
 * not handed on. Returns the stop. */
export function followAddresses(feed: Feed<string | null>, push: (url: string) => void): () => void {
  let last: string | null = null;
  const look = () => {
    const url = feed.get();
    if (url === null || url === last) return;
    last = url;
    push(url);
  };
  look();
  return feed.subscribe(look);
}

/** The frame's read for the scope, paced by `scopeFrames`: a drag's frames land faster than the
 * scope is worth counting them, and the last one always lands. Each read also counts the
 * histogram at the step the scope wants when it is read; without `pixels`, it brings that alone
 * (its `data` empty), and wanting them again reads the frame again. The frames are followed here,
 * not through the panel's render: the panel renders when a read lands. */
function useFramePixels(frames: Feed<string | null>, nonce: number, width: number, histogramStep: number, pixels: boolean): { url: string; pixels: Pixels } | null {
  const [read, setRead] = useState<{ url: string; pixels: Pixels } | null>(null);
  const paced = useRef<PacedLatest<{ url: string; width: number; pixels: boolean }> | null>(null);
  const step = useRef(histogramStep);
  step.current = histogramStep;
  useEffect(() => {
    let live = true;
    const reader = scopeFrames<{ url: string; width: number; pixels: boolean }>((f) => picturePixels(f.url, f.width, step.current, !f.pixels).then((p) => live && setRead({ url: f.url, pixels: p })));
    paced.current = reader;
    return () => {
      live = false;
      reader.stop();
      paced.current = null;
    };
  }, []);
  // A new preview counter, width or want of pixels reads the frame on screen again.
  useEffect(() => followAddresses(frames, (url) => paced.current?.push({ url, width, pixels })), [frames, nonce, width, pixels]);
  return read;
}

const PROFILE_COLORS: Record<'r' | 'g' | 'b' | 'l', string> = { r: '#c25b5b', g: '#7ec25b', b: '#5b8cc2', l: '#d8d4cc' };

function drawProfile(g: CanvasRenderingContext2D, w: number, h: number, samples: ReadonlyArray<ProfileSample | null>, channel: Channel) {
  quarterLines(g, w, h, 'y');
  const keys: Array<'r' | 'g' | 'b' | 'l'> = channel === 'rgb' ? ['r', 'g', 'b', 'l'] : [channel === 'luma' ? 'l' : channel];
  for (const k of keys) {
    g.strokeStyle = PROFILE_COLORS[k];
    g.beginPath();
    let open = false;
    samples.forEach((s, i) => {
      if (!s) return void (open = false);
      const x = (i / Math.max(1, samples.length - 1)) * w;
      const y = 1 + (1 - s[k]) * (h - 2);
      if (open) g.lineTo(x, y);
      else g.moveTo(x, y);
      open = true;
    });
    g.stroke();
  }
}

function drawHistogram(g: CanvasRenderingContext2D, w: number, h: number, hist: Histogram, channel: Channel, ink = false) {
  const reversed = inkReversed(channel, ink);
  const sum = ink ? INK_SUM : SUM_COLOR;
  const single = ink ? INK_SINGLE : SINGLE_COLOR;
  const arrays = { r: hist.r, g: hist.g, b: hist.b, luma: hist.l };
  let peak = 0;
  for (const a of Object.values(arrays)) for (const c of a) peak = Math.max(peak, c);
  const area = (counts: Uint32Array, color: string) => {
    g.fillStyle = color;
    g.beginPath();
    g.moveTo(0, h);
    for (let i = 0; i < 256; i += 1) g.lineTo(((reversed ? 255 - i : i) / 255) * w, h - binHeight(counts[i], peak) * h);
    g.lineTo(w, h);
    g.closePath();
    g.fill();
  };
  if (channel === 'rgb') {
    g.globalCompositeOperation = 'lighter';
    area(hist.r, sum.r);
    area(hist.g, sum.g);
    area(hist.b, sum.b);
    g.globalCompositeOperation = 'source-over';
  } else {
    g.globalAlpha = 0.8;
    area(arrays[channel], single[channel]);
    g.globalAlpha = 1;
  }
  quarterLines(g, w, h, 'x');
}

function quarterLines(g: CanvasRenderingContext2D, w: number, h: number, axis: 'x' | 'y') {
  g.strokeStyle = 'rgba(255,255,255,0.08)';
  g.beginPath();
  for (const f of [0.25, 0.5, 0.75]) {
    if (axis === 'x') {
      g.moveTo(Math.round(f * w) + 0.5, 0);
      g.lineTo(Math.round(f * w) + 0.5, h);
    } else {
      g.moveTo(0, Math.round(f * h) + 0.5);
      g.lineTo(w, Math.round(f * h) + 0.5);
    }
  }
  g.stroke();
}

function drawEvLines(g: CanvasRenderingContext2D, w: number, h: number, dpr: number) {
  g.font = `${Math.round(9 * dpr)}px sans-serif`;
  for (const line of evLines((11 * dpr) / h)) {
    const y = Math.round((1 - line.height) * h) + 0.5;
    g.strokeStyle = line.stops === 0 ? '#4a90e2' : 'rgba(255,255,255,0.25)';
    g.setLineDash(line.stops === 0 ? [] : [3 * dpr, 3 * dpr]);
    g.beginPath();
    g.moveTo(0, y);
    g.lineTo(w, y);
    g.stroke();
    g.setLineDash([]);
    if (line.label) {
      g.fillStyle = line.stops === 0 ? '#4a90e2' : 'rgba(255,255,255,0.5)';
      g.fillText(line.label, 3 * dpr, y - 2 * dpr);
    }
  }
}

function drawWave(g: CanvasRenderingContext2D, w: number, h: number, px: Pixels, channels: readonly WaveChannel[], ev = false, dpr = 1) {
  const panelW = Math.floor(w / channels.length);
  channels.forEach((ch, k) => {
    const columns = Math.max(1, Math.min(panelW, px.width));
    const { cells, peak } = waveCells(px.data, px.width, columns, ch);
    const img = new ImageData(columns, 256);
    const [r, gg, b] = WAVE_COLOR[ch];
    for (let c = 0; c < columns; c += 1)
      for (let level = 0; level < 256; level += 1) {
        const o = ((255 - level) * columns + c) * 4;
        img.data[o] = r;
        img.data[o + 1] = gg;
        img.data[o + 2] = b;
        img.data[o + 3] = cellAlpha(cells[c * 256 + level], peak);
      }
    const tile = new OffscreenCanvas(columns, 256);
    tile.getContext('2d')!.putImageData(img, 0, 0);
    g.drawImage(tile, k * panelW, 0, panelW, h);
  });
  if (ev) drawEvLines(g, w, h, dpr);
  else quarterLines(g, w, h, 'y');
}

function drawVector(g: CanvasRenderingContext2D, w: number, h: number, px: Pixels) {
  const radius = Math.min(w, h) / 2 - 4;
  const [cx, cy] = [w / 2, h / 2];
  g.strokeStyle = 'rgba(255,255,255,0.12)';
  for (const f of [0.25, 0.5, 0.75, 1]) {
    g.beginPath();
    g.arc(cx, cy, radius * f, 0, Math.PI * 2);
    g.stroke();
  }
  g.beginPath();
  g.moveTo(cx - radius, cy);
  g.lineTo(cx + radius, cy);
  g.moveTo(cx, cy - radius);
  g.lineTo(cx, cy + radius);
  g.stroke();
  const targets: Array<[string, number, number, number]> = [
    ['R', 255, 0, 0],
    ['G', 0, 255, 0],
    ['B', 0, 0, 255],
    ['C', 0, 255, 255],
    ['M', 255, 0, 255],
    ['Y', 255, 255, 0],
  ];
  g.font = '9px sans-serif';
  g.fillStyle = 'rgba(255,255,255,0.5)';
  for (const [label, r, gg, b] of targets) {
    const l = 0.2126 * r + 0.7152 * gg + 0.0722 * b;
    const x = cx + ((b - l) / 224) * radius;
    const y = cy - ((r - l) / 224) * radius;
    g.strokeRect(x - 3, y - 3, 6, 6);
    g.fillText(label, x + 5, y + 3);
  }
  const skin = [200, 140, 115];
  const sl = 0.2126 * skin[0] + 0.7152 * skin[1] + 0.0722 * skin[2];
  const [sx, sy] = [(skin[2] - sl) / 224, -(skin[0] - sl) / 224];
  const len = Math.hypot(sx, sy) || 1;
  g.setLineDash([3, 3]);
  g.beginPath();
  g.moveTo(cx, cy);
  g.lineTo(cx + (sx / len) * radius, cy + (sy / len) * radius);
  g.stroke();
  g.setLineDash([]);
  g.fillText('SKIN', cx + (sx / len) * radius * 0.7, cy + (sy / len) * radius * 0.7 - 4);
  const points = vectorPoints(px.data);
  g.fillStyle = 'rgba(200,200,200,0.5)';
  for (let i = 0; i < points.length; i += 2) g.fillRect(Math.round(cx + points[i] * radius), Math.round(cy + points[i + 1] * radius), 1, 1);
}

const SRGB_TRIANGLE: Array<[number, number]> = [
  [0.64, 0.33],
  [0.3, 0.6],
  [0.15, 0.06],
];

function drawChroma(g: CanvasRenderingContext2D, w: number, h: number, px: Pixels) {
  const at = (x: number, y: number): [number, number] => [(x / 0.75) * w, h - (y / 0.85) * h];
  const outline = (points: ReadonlyArray<readonly [number, number]>, closed: boolean) => {
    g.beginPath();
    points.forEach(([x, y], i) => (i === 0 ? g.moveTo(...at(x, y)) : g.lineTo(...at(x, y))));
    if (closed) g.closePath();
    g.stroke();
  };
  g.strokeStyle = 'rgba(255,255,255,0.22)';
  outline(SPECTRAL_LOCUS, true);
  g.strokeStyle = 'rgba(232,163,61,0.6)';
  outline(PLANCKIAN_LOCUS, false);
  g.strokeStyle = 'rgba(255,255,255,0.35)';
  g.beginPath();
  SRGB_TRIANGLE.forEach(([x, y], i) => (i === 0 ? g.moveTo(...at(x, y)) : g.lineTo(...at(x, y))));
  g.closePath();
  g.stroke();
  const [wx, wy] = at(0.3127, 0.329);
  g.beginPath();
  g.moveTo(wx - 3, wy);
  g.lineTo(wx + 3, wy);
  g.moveTo(wx, wy - 3);
  g.lineTo(wx, wy + 3);
  g.stroke();
  const pixels = Math.floor(px.data.length / 4);
  const step = Math.max(1, Math.ceil(pixels / CHROMA_POINTS));
  g.fillStyle = 'rgba(220,220,220,0.5)';
  for (let p = 0; p < pixels; p += step) {
    const i = p * 4;
    if (px.data[i + 3] === 0) continue;
    const xy = chromaticity(px.data[i], px.data[i + 1], px.data[i + 2]);
    if (!xy) continue;
    const [x, y] = at(xy[0], xy[1]);
    g.fillRect(Math.round(x), Math.round(y), 1, 1);
  }
}

function drawHarmony(g: CanvasRenderingContext2D, w: number, h: number, hues: readonly number[], harmony: HarmonyProps | undefined, dpr: number) {
  quarterLines(g, w, h, 'y');
  const radius = Math.min(w, h) / 2 - 12 * dpr;
  const [cx, cy] = [w / 2, h / 2];
  g.lineWidth = 5 * dpr;
  for (let i = 0; i < 72; i += 1) {
    g.strokeStyle = `hsl(${i * 5}, 55%, 52%)`;
    g.beginPath();
    g.arc(cx, cy, radius, (i * 5 * Math.PI) / 180, ((i + 1) * 5 * Math.PI) / 180);
    g.stroke();
  }
  g.lineWidth = 2 * dpr;
  hues.forEach((v, i) => {
    if (v <= 0.02) return;
    const a = ((i * 5 + 2.5) * Math.PI) / 180;
    const r0 = radius - 4 * dpr;
    g.strokeStyle = `hsl(${i * 5 + 2.5}, 60%, 60%)`;
    g.beginPath();
    g.moveTo(cx + Math.cos(a) * r0, cy + Math.sin(a) * r0);
    g.lineTo(cx + Math.cos(a) * (r0 - v * 0.62 * radius), cy + Math.sin(a) * (r0 - v * 0.62 * radius));
    g.stroke();
  });
  if (!harmony) return;
  g.lineWidth = 1.5 * dpr;
  for (const spoke of harmonySpokes(harmony.mode, harmony.anchor)) {
    const a = (spoke * Math.PI) / 180;
    const anchor = Math.abs(spoke - ((harmony.anchor % 360) + 360) % 360) < 0.5;
    g.fillStyle = `rgba(255,255,255,${(0.14 * harmony.strength) / 100})`;
    g.beginPath();
    g.moveTo(cx, cy);
    g.arc(cx, cy, radius, a - Math.PI / 4, a + Math.PI / 4);
    g.closePath();
    g.fill();
    g.strokeStyle = anchor ? '#4a90e2' : '#999';
    g.setLineDash(anchor ? [] : [4 * dpr, 3 * dpr]);
    g.beginPath();
    g.moveTo(cx, cy);
    g.lineTo(cx + Math.cos(a) * radius, cy + Math.sin(a) * radius);
    g.stroke();
    g.setLineDash([]);
    g.fillStyle = anchor ? '#4a90e2' : '#999';
    g.beginPath();
    g.arc(cx + Math.cos(a) * (radius + 8 * dpr), cy + Math.sin(a) * (radius + 8 * dpr), 2.5 * dpr, 0, Math.PI * 2);
    g.fill();
  }
}

export const ScopePanel = memo(function ScopePanel({ frames, nonce = 0, height = 150, onPopOut, profile, harmony, selection }: ScopePanelProps) {
  const [kind, setKind] = useState<ScopeKind>(() => knownKind(uiPref('spectrumKind', 'histogram')));
  const [evOn, setEvOn] = useState<boolean>(() => uiPref<boolean>('spectrumEvLines', false) === true);
  const [channel, setChannel] = useState<Channel>(() => knownChannel(uiPref('spectrumChannel', 'rgb')));
  const [ink, setInk] = useState<boolean>(() => uiPref<boolean>(INK_PREF, false) === true);
  useEffect(() => {
    // Another window flipping the face changes the stored preference; follow it.
    const follow = (e: StorageEvent) => {
      if (e.key === `tervix.ui.${INK_PREF}`) setInk(uiPref<boolean>(INK_PREF, false) === true);
    };
    window.addEventListener('storage', follow);
    return () => window.removeEventListener('storage', follow);
  }, []);
  const flipInk = () => {
    setInk(!ink);
    setUiPref(INK_PREF, !ink);
  };
  const histStep = histogramStepOf(kind);
  const limit = selection?.on && selection.available ? selection.field : null;
  const hasFrame = useSyncExternalStore(frames.subscribe, () => frames.get() !== null);
  const lastRead = useFramePixels(frames, nonce, kind === 'profile' ? PROFILE_WIDTH : SAMPLE_WIDTH, histStep, scopeNeedsPixels(kind, limit !== null));
  const landed = hasFrame ? lastRead : null;
  const read = landed?.pixels ?? null;
  // A read of the histogram alone has no pixels to draw from.
  const framePixels = read && read.data.length > 0 ? read : null;
  const selected = useMemo(() => (framePixels && limit ? { ...framePixels, data: selectedPixels(framePixels.data, framePixels.width, framePixels.height, limit.values, limit.w, limit.h) } : null), [framePixels, limit]);
  const pixels = limit ? selected : framePixels;
  const line = profile?.points ?? null;
  const samples = useMemo(() => (kind === 'profile' && pixels && line ? lineProfile(pixels.data, pixels.width, pixels.height, line, (profile?.radius ?? 0) * pixels.width) : null), [kind, pixels, line, profile?.radius]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const hues = useMemo(() => (kind === 'harmony' && pixels ? harmonyHues(pixels.data) : null), [kind, pixels]);
  const hist = useMemo(() => (limit && !selected ? null : scopeHistogram(read, selected, histStep)), [read, selected, limit, histStep]);
  const clip = hist ? clipping(hist) : null;
  // Drawn again only when what it draws changes: a new frame whose pixels are not read yet (they
  // are read a few times a second) leaves the canvas, and the next animation frame, alone.
  useEffect(() => {
    const el = canvas.current;
    if (!el) return undefined;
    const frame = requestAnimationFrame(() => {
      const dpr = window.devicePixelRatio || 1;
      const w = Math.round(el.clientWidth * dpr);
      const h = Math.round(el.clientHeight * dpr);
      if (el.width !== w || el.height !== h) [el.width, el.height] = [w, h];
      const g = el.getContext('2d');
      if (!g) return;
      g.fillStyle = BACKGROUND;
      g.fillRect(0, 0, w, h);
      if (kind === 'profile') {
        if (!samples) {
          g.fillStyle = '#777';
          g.font = `${Math.round(11 * dpr)}px sans-serif`;
          g.fillText('Draw a path on the photograph', 8 * dpr, 18 * dpr);
        } else drawProfile(g, w, h, samples, channel);
        el.dataset.drawn = `${kind}|${landed?.url ?? frames.get()}`;
        return;
      }
      if (!hist || Math.min(w, h) < 26) return;
      if (kind === 'histogram') drawHistogram(g, w, h, hist, channel, ink);
      else if (!pixels) return;
      else if (kind === 'parade') drawWave(g, w, h, pixels, ['r', 'g', 'b'], evOn, dpr);
      else if (kind === 'waveform') drawWave(g, w, h, pixels, ['l'], evOn, dpr);
      else if (kind === 'vector') drawVector(g, w, h, pixels);
      else if (kind === 'harmony') drawHarmony(g, w, h, hues ?? [], harmony, dpr);
      else drawChroma(g, w, h, pixels);
      el.dataset.drawn = `${kind}|${landed?.url ?? frames.get()}`;
    });
    return () => cancelAnimationFrame(frame);
  }, [pixels, hist, kind, channel, ink, samples, hues, evOn, harmony?.mode, harmony?.anchor, harmony?.strength]); // eslint-disable-line react-hooks/exhaustive-deps
  const ringAnchor = (e: { clientX: number; clientY: number; currentTarget: HTMLCanvasElement }) => {
    const box = e.currentTarget.getBoundingClientRect();
    return anchorAt(e.clientX - (box.left + box.width / 2), e.clientY - (box.top + box.height / 2), Math.min(box.width, box.height));
  };
  const ringPress = (e: PointerEvent<HTMLCanvasElement>) => {
    if (kind !== 'harmony' || !harmony || e.button !== 0) return;
    const a = ringAnchor(e);
    if (a !== null && a !== harmony.anchor) harmony.set({ anchor: a });
  };
  const ringKey = (e: React.KeyboardEvent<HTMLCanvasElement>) => {
    if (kind !== 'harmony' || !harmony) return;
    const a = anchorKey(e.key, e.shiftKey, harmony.anchor);
    if (a === null) return;
    e.preventDefault();
    harmony.set({ anchor: a });
  };
  const chooseKind = (id: ScopeKind) => {
    setKind(id);
    setUiPref('spectrumKind', id);
  };
  const chooseChannel = (c: Channel) => {
    setChannel(c);
    setUiPref('spectrumChannel', c);
  };
  const [hover, setHover] = useState<string | null>(null);
  const move = (e: PointerEvent<HTMLCanvasElement>) => {
    if (kind === 'harmony') {
      const a = ringAnchor(e);
      if (harmony && (e.buttons & 1) === 1 && a !== null && a !== harmony.anchor) harmony.set({ anchor: a });
      return setHover(a === null ? null : `hue ${a}°`);
    }
    if (kind === 'profile' && samples && samples.length > 0) {
      const box = e.currentTarget.getBoundingClientRect();
      const t = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
      const s = samples[Math.round(t * (samples.length - 1))];
      profile?.onHover(t);
      const p = (v: number) => Math.round(v * 100);
      return setHover(s ? `${p(t)}% along · L ${p(s.l)} · R ${p(s.r)} G ${p(s.g)} B ${p(s.b)}` : `${p(t)}% along · off the photograph`);
    }
    if (kind !== 'histogram') {
      const box = e.currentTarget.getBoundingClientRect();
      const fx = (e.clientX - box.left) / box.width;
      const fy = (e.clientY - box.top) / box.height;
      return setHover(pixels ? scopeHover(kind, fx, fy, pixels.width, box.width / box.height) : null);
    }
    if (!hist) return setHover(null);
    const box = e.currentTarget.getBoundingClientRect();
    const level = histLevelAt((e.clientX - box.left) / box.width, channel, kind === 'histogram' && ink);
    setHover(histogramHoverText(hist, level, channel, kind === 'histogram' && ink));
  };
  const share = (i: 0 | 255) => (hist && hist.n > 0 ? (hist.l[i] / hist.n).toFixed(4) : '');
  return (
    <div className="scope-panel" data-testid="scope-panel">
      <div className="row scope-kinds">
        {SCOPE_KINDS.map((k) => (
          <button key={k.id} className={kind === k.id ? 'chip on' : 'chip'} aria-pressed={kind === k.id} data-testid={`scope-kind-${k.id}`} data-hint={`${k.label}: ${k.hint}`} onClick={() => chooseKind(k.id)}>
            {k.short}
          </button>
        ))}
        {selection && (
          <button
            className={selection.on ? 'chip on' : 'chip'}
            aria-pressed={selection.on}
            disabled={!selection.available}
            data-testid="spectrum-selection"
            data-hint={selection.available ? 'Selection only: read the scopes from the selected region alone' : 'Selection only: make a selection first'}
            onClick={selection.toggle}
          >
            Sel
          </button>
        )}
        {onPopOut && (
          <button className="chip" data-testid="scope-popout" data-hint="Open the scopes in their own window" onClick={onPopOut}>
            <WindowsIcon />
          </button>
        )}
      </div>
      {kind === 'harmony' && harmony && (
        <div className="row scope-harmony">
          {HARMONY_FAMILIES.map((f) => (
            <button key={f.id} className={harmony.mode === f.id ? 'chip on' : 'chip'} aria-pressed={harmony.mode === f.id} data-testid={`harmony-${f.id}`} data-hint={f.hint} onClick={() => harmony.set({ mode: f.id })}>
              {f.label}
            </button>
          ))}
          <input type="range" min={0} max={100} step={1} aria-label="Harmony strength" data-testid="harmony-strength" data-hint="How hard a Color Wheel's hue snaps toward the nearest spoke" value={harmony.strength} onChange={(e) => harmony.set({ strength: Number(e.target.value) })} />
          <span className="dim" data-testid="harmony-anchor">
            ANCHOR {Math.round(harmony.anchor)}°
          </span>
        </div>
      )}
      {kind === 'profile' && profile && (
        <div className="row scope-profile-tools">
          <button className={profile.drawing ? 'chip on' : 'chip'} aria-pressed={profile.drawing} data-testid="profile-draw" data-hint="Draw the path on the photograph: click its points, or drag a straight line; Enter or a double-click finishes" onClick={profile.onDraw}>
            Draw a path
          </button>
          {profile.onEdit && (
            <button className={profile.editing ? 'chip on' : 'chip'} aria-pressed={!!profile.editing} data-testid="profile-edit" data-hint={line ? 'Edit the path: drag a point, Alt-click one to remove it, click by a segment to add one; Enter or Escape ends' : 'Edit the path: draw a path first'} disabled={!line} onClick={profile.onEdit}>
              Edit the path
            </button>
          )}
          <button className="chip" data-testid="profile-clear" data-hint="Clear the path from the photograph" disabled={!line} onClick={profile.onClear}>
            Clear the path
          </button>
          {profile.onBand && (
            <button className={profile.band ? 'chip on' : 'chip'} aria-pressed={!!profile.band} data-testid="profile-band-toggle" data-hint="Show the band: the outline of the strip the profile averages across, the radius each side of the path" onClick={profile.onBand}>
              Show the band
            </button>
          )}
          {profile.onRadius && (
            <label className="field" data-hint="Radius each side of the path, in the photograph's pixels">
              <input
                type="number"
                min={0}
                max={PROFILE_RADIUS_MAX}
                step={1}
                value={profile.radiusPx ?? 0}
                aria-label="Radius"
                data-testid="profile-radius"
                onKeyDown={(e) => {
                  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
                  e.preventDefault();
                  profile.onRadius?.(steppedRadius(profile.radiusPx ?? 0, e.key === 'ArrowUp', e.shiftKey));
                }}
                onChange={(e) => {
                  const v = Number(e.currentTarget.value);
                  if (e.currentTarget.value.trim() !== '' && Number.isFinite(v)) profile.onRadius?.(v);
                }}
                style={{ width: 52 }}
              />
              <span className="dim"> px</span>
            </label>
          )}
        </div>
      )}
      {(kind === 'parade' || kind === 'waveform') && (
        <div className="row">
          <button
            className={evOn ? 'chip on' : 'chip'}
            aria-pressed={evOn}
            data-testid="scope-ev"
            data-hint="Exposure lines: where middle gray sits, and every stop from +2 down to -4"
            onClick={() => {
              setEvOn(!evOn);
              setUiPref('spectrumEvLines', !evOn);
            }}
          >
            EV
          </button>
        </div>
      )}
      {(kind === 'histogram' || kind === 'profile') && (
        <div className="row scope-channels">
          {CHANNELS.map((c) => (
            <button
              key={c}
              className={channel === c ? 'chip on' : 'chip'}
              aria-pressed={channel === c}
              data-testid={`scope-channel-${c}`}
              data-ink={c === 'rgb' && kind === 'histogram' ? String(ink) : undefined}
              data-hint={c === 'rgb' ? `Show the ${ink && kind === 'histogram' ? 'cyan, magenta and yellow inks' : 'red, green and blue channels'} together${kind === 'histogram' ? '; Alt-click flips between light and ink' : ''}` : c === 'luma' ? 'Show the brightness alone' : `Show the ${channelLabel(c, ink && kind === 'histogram')} channel alone`}
              onClick={(e) => (c === 'rgb' && e.altKey && kind === 'histogram' ? flipInk() : chooseChannel(c))}
              onKeyDown={(e) => {
                if (c !== 'rgb' || kind !== 'histogram' || !e.altKey || (e.key !== 'Enter' && e.key !== ' ')) return;
                e.preventDefault();
                flipInk();
              }}
            >
              {channelLabel(c, ink && kind === 'histogram')}
            </button>
          ))}
        </div>
      )}
      <canvas ref={canvas} className="scope-canvas" data-testid="scope-canvas" data-kind={kind} data-bin0={share(0)} data-bin255={share(255)} data-samples={samples?.length ?? ""} data-selection={limit ? (selection?.source ?? 'field') : ''} style={{ width: '100%', height, display: 'block' }} onPointerMove={move} onPointerDown={ringPress} onKeyDown={ringKey} tabIndex={kind === 'harmony' ? 0 : undefined} data-hint={kind === 'harmony' && harmony ? harmonyHint(harmony.mode, harmony.strength) : undefined} onPointerLeave={() => {
          setHover(null);
          if (kind === 'profile') profile?.onHover(null);
        }} />
      {/* Kept one line high while empty, so that nothing below moves when the numbers arrive. */}
      <div className="row scope-readout" style={{ minHeight: 18 }}>
        {clip && (
          <span className="scope-clip" data-testid="scope-clip" data-hint={clipHint(clip.black, clip.white)} style={{ display: 'inline-flex', gap: 4 }}>
            <span data-testid="scope-clip-black" className={clip.black > 0.001 ? 'warn' : undefined} style={{ order: ink && kind === 'histogram' ? 2 : 0 }}>
              ▼{clipText(clip.black)}
            </span>{' '}
            <span data-testid="scope-clip-white" className={clip.white > 0.001 ? 'warn' : undefined} style={{ order: ink && kind === 'histogram' ? 1 : 0 }}>
              ▲{clipText(clip.white)}
            </span>
          </span>
        )}
        <span className="dim" data-testid="scope-hover">
          {hover ?? (!hasFrame ? 'No frame yet' : limit ? 'Reading the selected region only' : '')}
        </span>
      </div>
    </div>
  );
});
