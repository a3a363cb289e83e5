// A gradient's colour stops as the panel edits them: read from the custom stop list (two or more
// stops) or from the two-colour parameters, the preview bar's blend points and its ramp, the
// midpoint under the pointer, a stop added in the widest gap, and the way back to two colours. The stop list is outside input (a stored graph):
// it is read bounded and every field is clamped.
import type { GraphNode } from '../../graph/model';

export interface Stop {
  /** 0 to 100 along the bar. */
  pos: number;
  color: string;
  /** 0 to 100. */
  alpha: number;
  /** 5 to 95: where the blend to the next stop reaches halfway. */
  mid: number;
}

/** Longest stop list text read, and most stops kept. */
export const STOPS_TEXT_LIMIT = 16_384;
export const STOPS_MAX = 64;
export const MID_RANGE: readonly [number, number] = [5, 95];
export const NEW_STOP: Omit<Stop, 'pos'> = { color: '#808080', alpha: 100, mid: 50 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const HEX = /^#[0-9a-fA-F]{6}$/;
const colorOf = (v: unknown, fallback: string) => (typeof v === 'string' && HEX.test(v) ? v.toLowerCase() : fallback);

function stopOf(v: unknown): Stop | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.pos !== 'number' || !Number.isFinite(r.pos)) return null;
  return { pos: clamp(r.pos, 0, 100), color: colorOf(r.color, '#808080'), alpha: clamp(num(r.alpha, 100), 0, 100), mid: clamp(num(r.mid, 50), MID_RANGE[0], MID_RANGE[1]) };
}

/** The custom stops of a stop list text, sorted by position; null when it holds fewer than two. */
export function parseStops(text: string | undefined): Stop[] | null {
  if (!text || text.length > STOPS_TEXT_LIMIT) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(raw)) return null;
  const stops = raw
    .slice(0, STOPS_MAX)
    .map(stopOf)
    .filter((s): s is Stop => s !== null)
    .sort((a, b) => a.pos - b.pos);
  return stops.length >= 2 ? stops : null;
}

/** A gradient node's stops: its custom list, else its two colours. */
export function stopsOf(node: GraphNode): { stops: Stop[]; custom: boolean } {
  const custom = parseStops(node.textParams?.stops);
  if (custom) return { stops: custom, custom: true };
  const p = node.params ?? {};
  const t = node.textParams ?? {};
  return {
    stops: [
      { pos: 0, color: colorOf(t.color_a, '#000000'), alpha: clamp(num(p.alpha_a, 100), 0, 100), mid: clamp(num(p.midpoint, 50), MID_RANGE[0], MID_RANGE[1]) },
      { pos: 100, color: colorOf(t.color_b, '#ffffff'), alpha: clamp(num(p.alpha_b, 0), 0, 100), mid: 50 },
    ],
    custom: false,
  };
}

export const stopsText = (stops: readonly Stop[]): string => JSON.stringify([...stops].sort((a, b) => a.pos - b.pos).map((s) => ({ pos: s.pos, color: s.color, alpha: s.alpha, mid: s.mid })));

/** The preview ramp as a CSS background: each stop at its place with its opacity, and between
 * two stops the point where their blend reaches halfway. */
export function rampBackground(stops: readonly Stop[]): string {
  const alpha = (s: Stop) => Math.round((s.alpha / 100) * 255).toString(16).padStart(2, '0');
  const parts = stops.flatMap((s, i) => [`${s.color}${alpha(s)} ${s.pos}%`, ...(i < stops.length - 1 ? [`${+blendPoint(stops, i).toFixed(2)}%`] : [])]);
  return `linear-gradient(to right, ${parts.join(', ')})`;
}

/** The midpoint (5 to 95, whole) at a place along the ramp, 0 at its left end and 1 at its right;
 * null off a ramp of no width. */
export function midpointAt(fraction: number): number | null {
  return Number.isFinite(fraction) ? Math.round(clamp(fraction * 100, MID_RANGE[0], MID_RANGE[1])) : null;
}

/** Where the blend between stop i and the next reaches halfway, along the bar. */
export const blendPoint = (stops: readonly Stop[], i: number): number => stops[i].pos + (stops[i + 1].pos - stops[i].pos) * (clamp(stops[i].mid, MID_RANGE[0], MID_RANGE[1]) / 100);

/** A grey stop in the middle of the widest gap between neighbouring stops (at 50 with one stop). */
export function withNewStop(stops: readonly Stop[]): Stop[] {
  if (stops.length < 2) return [...stops, { pos: 50, ...NEW_STOP }].sort((a, b) => a.pos - b.pos);
  let at = 0;
  for (let i = 1; i < stops.length - 1; i += 1) if (stops[i + 1].pos - stops[i].pos > stops[at + 1].pos - stops[at].pos) at = i;
  const pos = (stops[at].pos + stops[at + 1].pos) / 2;
  return [...stops.slice(0, at + 1), { pos, ...NEW_STOP }, ...stops.slice(at + 1)];
}

/** The stops without stop i; two stops is the fewest, so then they stay as they are. */
export const withoutStop = (stops: readonly Stop[], i: number): Stop[] => (stops.length <= 2 ? [...stops] : stops.filter((_, k) => k !== i));

/** The content changes that take a gradient back to two colours: its first and last stops. */
export function backToTwo(stops: readonly Stop[]): Array<[param: string, value: number | string]> {
  const first = stops[0];
  const last = stops[stops.length - 1];
  return [
    ['color_a', first.color],
    ['alpha_a', first.alpha],
    ['color_b', last.color],
    ['alpha_b', last.alpha],
    ['midpoint', first.mid],
    ['stops', ''],
  ];
}

/** The average of two stops' colours and alphas, drawn at their blend point. */
export function averageStop(a: Stop, b: Stop): { color: string; alpha: number } {
  const ch = (s: string, k: number) => parseInt(s.slice(1 + 2 * k, 3 + 2 * k), 16);
  const hex = [0, 1, 2].map((k) => Math.round((ch(a.color, k) + ch(b.color, k)) / 2).toString(16).padStart(2, '0')).join('');
  return { color: `#${hex}`, alpha: (a.alpha + b.alpha) / 2 };
}

/** The stops with stop i dragged to `pos` along the bar, held between its neighbours. */
export function withStopAt(stops: readonly Stop[], i: number, pos: number): Stop[] {
  const lo = i > 0 ? stops[i - 1].pos : 0;
  const hi = i < stops.length - 1 ? stops[i + 1].pos : 100;
  return stops.map((s, k) => (k === i ? { ...s, pos: clamp(pos, lo, hi) } : s));
}

/** The stops with the blend point between stop i and the next dragged to `at` along the bar. */
export function withBlendAt(stops: readonly Stop[], i: number, at: number): Stop[] {
  const gap = stops[i + 1].pos - stops[i].pos;
  const mid = gap > 0 ? clamp(((at - stops[i].pos) / gap) * 100, MID_RANGE[0], MID_RANGE[1]) : 50;
  return stops.map((s, k) => (k === i ? { ...s, mid } : s));
}
