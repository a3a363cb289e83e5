// The inspect trace's rows and the gamut badge's words, from the back end's answers: what each
// node did to one point of the photograph, and how much of the picture falls outside the display
// and which node is to blame.

export interface TraceColor {
  r: number;
  g: number;
  b: number;
  luma: number;
}

export interface TraceStep {
  id: string;
  node_type: string;
  enabled: boolean;
  moves?: boolean;
  input?: TraceColor | null;
  output?: TraceColor | null;
  coverage?: number | null;
}

export interface TraceRow {
  id: string;
  name: string;
  enabled: boolean;
  moves: boolean;
  value: string | null;
  change: string | null;
  mask: string | null;
  hint: string;
}

/** A change of any of luma, R, G or B by more than this counts as the node changing the point. */
export const CHANGE_EPSILON = 0.0015;
const MAX_STEPS = 4096;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const color = (v: unknown): TraceColor | null => {
  const c = v as Partial<TraceColor> | null;
  return c && finite(c.r) && finite(c.g) && finite(c.b) && finite(c.luma) ? (c as TraceColor) : null;
};

/** The steps of a trace answer (a list, or a record holding `steps`), bounded; null when it is not
 * one. */
export function traceSteps(answer: unknown): TraceStep[] | null {
  const list = Array.isArray(answer) ? answer : Array.isArray((answer as { steps?: unknown })?.steps) ? (answer as { steps: unknown[] }).steps : null;
  if (!list) return null;
  return list.slice(0, MAX_STEPS).flatMap((s) => {
    const o = s as Partial<TraceStep> | null;
    if (!o || typeof o.id !== 'string') return [];
    return [{ id: o.id, node_type: typeof o.node_type === 'string' ? o.node_type : '', enabled: o.enabled !== false, moves: o.moves === true, input: color(o.input), output: color(o.output), coverage: finite(o.coverage) ? o.coverage : null }];
  });
}

const one = (v: number) => (v * 100).toFixed(1);
const signedOne = (v: number) => `${v >= 0 ? '+' : '−'}${Math.abs(v * 100).toFixed(1)}`;
const encoded = (v: number) => {
  const c = Math.min(1, Math.max(0, v));
  return Math.round((c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055) * 255);
};
const rgbText = (c: TraceColor) => `R ${encoded(c.r)} G ${encoded(c.g)} B ${encoded(c.b)}`;

/** Whether a step moved the point's values. */
export function changed(step: TraceStep): boolean {
  const a = step.input;
  const b = step.output;
  if (!a || !b) return false;
  return (['luma', 'r', 'g', 'b'] as const).some((k) => Math.abs(b[k] - a[k]) > CHANGE_EPSILON);
}

/** The rows of the trace: steps of internal nodes (ids beginning "__") and the output left out. */
export function traceRows(steps: readonly TraceStep[], nameOf: (id: string, type: string) => string, clickText: (id: string) => string, typeNameOf: (type: string) => string = () => ''): TraceRow[] {
  return steps
    .filter((s) => !s.id.startsWith('__') && s.node_type !== 'tervix.output' && s.id !== 'output')
    .map((s) => {
      const own = nameOf(s.id, s.node_type);
      const name = `${own}${s.enabled ? '' : ' (off)'}`;
      const kind = s.node_type ? typeNameOf(s.node_type) : '';
      const parts = [kind && kind !== own ? `${own} (${kind})` : own];
      if (!s.enabled) parts.push('switched off');
      let value: string | null = null;
      let change: string | null = null;
      if (s.moves) parts.push('moves pixels: the point before it is where this pixel came from');
      else if (s.output) {
        value = one(s.output.luma);
        const moved = changed(s);
        if (moved && s.input) change = signedOne(s.output.luma - s.input.luma);
        if (s.input) {
          parts.push(`in ${rgbText(s.input)}, out ${rgbText(s.output)}`);
          parts.push(moved ? `brightness ${one(s.input.luma)} to ${one(s.output.luma)} (${signedOne(s.output.luma - s.input.luma)})` : `brightness ${one(s.output.luma)}, unchanged here`);
        }
      }
      const mask = finite(s.coverage) ? `${Math.round(s.coverage * 100)}%` : null;
      if (mask) parts.push(`its mask lets ${mask} through here`);
      parts.push(clickText(s.id));
      return { id: s.id, name, enabled: s.enabled, moves: s.moves === true, value, change, mask, hint: parts.join(' · ') };
    });
}

/** The last step's output, as the "Final" line shows it. */
export function finalLine(steps: readonly TraceStep[]): string | null {
  const last = [...steps].reverse().find((s) => s.output);
  if (!last?.output) return null;
  const o = last.output;
  return `${one(o.luma)} · R ${one(o.r)} G ${one(o.g)} B ${one(o.b)}`;
}

export interface GamutReport {
  fraction: number;
  clip_fraction: number;
  source_fraction: number;
  source_clip_fraction: number;
  first_node?: string | null;
  first_clip_node?: string | null;
}

/** A share in percent: one decimal, two below 1%, "0%" for none. */
export const gamutPercent = (share: number): string => {
  const p = share * 100;
  return p === 0 ? '0%' : `${p.toFixed(p < 1 ? 2 : 1)}%`;
};

const SOURCE_SHARE = 0.002;

/** The badge's words: the out-of-gamut and clip shares, who clips, and who pushes colours out. */
export function gamutBadge(r: GamutReport, nameOf: (id: string) => string): { out: string; clip: string; clipBy: string; by: string | null; firstNode: string | null } {
  const clipBy = r.first_clip_node ? ` BY ${nameOf(r.first_clip_node).toUpperCase()}` : r.clip_fraction > SOURCE_SHARE && r.source_clip_fraction > SOURCE_SHARE ? ' FROM THE RAW' : '';
  const by = r.first_node ? `BY ${nameOf(r.first_node).toUpperCase()}` : r.source_fraction > SOURCE_SHARE ? 'FROM THE SOURCE' : null;
  return { out: `OUT ${gamutPercent(r.fraction)}`, clip: `CLIP ${gamutPercent(r.clip_fraction)}`, clipBy, by, firstNode: r.first_node ?? null };
}

/** A gamut report from an answer, or null. */
export function readGamutReport(v: unknown): GamutReport | null {
  const o = v as Partial<GamutReport> | null;
  if (!o || !finite(o.fraction) || !finite(o.clip_fraction)) return null;
  return {
    fraction: o.fraction,
    clip_fraction: o.clip_fraction,
    source_fraction: finite(o.source_fraction) ? o.source_fraction : 0,
    source_clip_fraction: finite(o.source_clip_fraction) ? o.source_clip_fraction : 0,
    first_node: typeof o.first_node === 'string' ? o.first_node : null,
    first_clip_node: typeof o.first_clip_node === 'string' ? o.first_clip_node : null,
  };
}
