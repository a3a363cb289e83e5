// What is in the picture: the captioning model's description of the photograph on screen, the
// places of the things the question names and of the objects it finds, each with the brightness
// and colour measured here. The model's answer is outside input, read with bounds; a missing,
// late or failing model leaves the block out with its status.
import { colourName, ev, measure, share, type ColourSummary } from './report';
import { groundingPhrases } from './grounding';

export { groundingPhrases };

export type VisionStatus = 'ok' | 'late' | 'missing' | 'failed';

export interface VisionAnswer {
  /** The block, or null. */
  text: string | null;
  /** The block without the regions of the question's phrases (for the log). */
  logText: string | null;
  status: VisionStatus;
}

export const VISION_WAIT_MS = 6000;
export const FLORENCE_MISSING = 'Florence-2 is not installed';
export const VISION_HEADING = 'WHAT IS IN THE PICTURE (a machine description by Florence-2, a small local vision model; it can be wrong)';

const CAPTION_LIMIT = 260;
const MAX_REGIONS = 4;
const MAX_READ_REGIONS = 100;
const MAX_LABEL = 120;
const SAME_BOX_IOU = 0.85;
const MOST_OF_PICTURE = 0.6;
const KEEP_AREA = 0.01;

const PERSON: ReadonlySet<string> = new Set(['person', 'people', 'man', 'men', 'woman', 'women', 'human', 'face', 'boy', 'girl', 'child', 'children', 'selfie', 'portrait']);

export type VisionTask = { task: 'detailed_caption' } | { task: 'objects' } | { task: 'grounding'; phrase: string };

/** The tasks sent with the picture: the caption, the objects, and one per phrase. */
export const visionTasks = (phrases: readonly string[]): VisionTask[] => [{ task: 'detailed_caption' }, { task: 'objects' }, ...phrases.map((phrase) => ({ task: 'grounding' as const, phrase }))];

export interface Box {
  label: string;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface TaskAnswer {
  text: string;
  regions: Box[];
}

const unit = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null);

/** The model's answers, one per task in order; junk reads as empty answers. */
export function readVisionAnswers(payload: unknown, tasks: number): TaskAnswer[] {
  const list = Array.isArray(payload) ? payload : [];
  return Array.from({ length: tasks }, (_, i) => {
    const raw = list[i] as { text?: unknown; regions?: unknown } | undefined;
    const text = raw && typeof raw.text === 'string' ? raw.text.slice(0, 4000) : '';
    const regions: Box[] = [];
    for (const r of raw && Array.isArray(raw.regions) ? raw.regions.slice(0, MAX_READ_REGIONS) : []) {
      const b = r as Record<string, unknown> | null;
      if (!b) continue;
      const [x0, y0, x1, y1] = [unit(b.x0), unit(b.y0), unit(b.x1), unit(b.y1)];
      if (x0 === null || y0 === null || x1 === null || y1 === null) continue;
      regions.push({ label: typeof b.label === 'string' ? b.label.replace(/\s+/g, ' ').trim().slice(0, MAX_LABEL) : '', x0: Math.min(x0, x1), y0: Math.min(y0, y1), x1: Math.max(x0, x1), y1: Math.max(y0, y1) });
    }
    return { text, regions };
  });
}

const area = (b: Box) => (b.x1 - b.x0) * (b.y1 - b.y0);
function intersection(a: Box, b: Box): number {
  const w = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0);
  const h = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
  return w > 0 && h > 0 ? w * h : 0;
}
const iou = (a: Box, b: Box) => {
  const i = intersection(a, b);
  const u = area(a) + area(b) - i;
  return u > 0 ? i / u : 0;
};

/** Where a box is, in words. */
export function placeOf(b: Box): string {
  if (area(b) > MOST_OF_PICTURE) return 'most of the picture';
  const third = (v: number) => Math.min(2, Math.floor(v * 3));
  const row = ['top', 'middle', 'bottom'][third((b.y0 + b.y1) / 2)];
  const col = ['left', 'center', 'right'][third((b.x0 + b.x1) / 2)];
  return row === 'middle' && col === 'center' ? 'center' : `${row} ${col}`;
}

/** The picture's pixels, for measuring inside and outside a box. */
export interface Pixels {
  rgba: Uint8Array | Uint8ClampedArray;
  w: number;
  h: number;
}

/** The colour of the whole of a measurement, from its three tone groups. */
function wholeColour(t: ReadonlyArray<ColourSummary>): ColourSummary {
  let x = 0;
  let y = 0;
  let sat = 0;
  let n = 0;
  for (const c of t) {
    const rad = (c.hue * Math.PI) / 180;
    x += c.share * c.strength * Math.cos(rad);
    y += c.share * c.strength * Math.sin(rad);
    sat += c.share * c.saturation;
    n += c.share;
  }
  if (n === 0) return { hue: 0, strength: 0, saturation: 0, share: 0 };
  return { hue: ((Math.atan2(y, x) * 180) / Math.PI + 360) % 360, strength: Math.hypot(x, y) / n, saturation: sat / n, share: n };
}

/** The area share, the mean EV inside and of the rest, and the colour inside a box. */
export function measureBox(p: Pixels, b: Box): string | null {
  const x0 = Math.floor(b.x0 * p.w);
  const x1 = Math.max(x0 + 1, Math.ceil(b.x1 * p.w));
  const y0 = Math.floor(b.y0 * p.h);
  const y1 = Math.max(y0 + 1, Math.ceil(b.y1 * p.h));
  const bw = Math.min(p.w, x1) - x0;
  const bh = Math.min(p.h, y1) - y0;
  if (bw <= 0 || bh <= 0) return null;
  const inside = new Uint8ClampedArray(bw * bh * 4);
  const rest = new Uint8ClampedArray(p.rgba);
  for (let y = 0; y < bh; y += 1) {
    const from = ((y0 + y) * p.w + x0) * 4;
    inside.set(p.rgba.subarray(from, from + bw * 4), y * bw * 4);
    for (let x = 0; x < bw; x += 1) rest[from + x * 4 + 3] = 0;
  }
  const m = measure(inside, bw, bh);
  if (!m) return null;
  const r = measure(rest, p.w, p.h);
  const c = wholeColour([m.shadows, m.midtones, m.highlights]);
  return `${share((bw * bh) / (p.w * p.h))} of the picture, mean ${ev(m.meanEv)} EV (rest ${r ? ev(r.meanEv) : 'none'} EV), ${colourName(c).replace(/^muted /, '')}, saturation ${c.saturation.toFixed(2)}`;
}

const f2 = (v: number) => v.toFixed(2);
const regionLine = (name: string, b: Box, p: Pixels | null) => {
  const stats = p ? measureBox(p, b) : null;
  return `- ${name}: ${placeOf(b)}, x ${f2(b.x0)}-${f2(b.x1)}, y ${f2(b.y0)}-${f2(b.y1)}${stats ? `, ${stats}` : ''}`;
};

const wordsOf = (t: string) => t.toLowerCase().split(/[^a-z]+/).filter((w) => w.length >= 3);
function captionMentions(caption: string, label: string): boolean {
  const said = new Set(wordsOf(caption));
  const saysPerson = [...said].some((w) => PERSON.has(w));
  return wordsOf(label).some((w) => said.has(w) || (PERSON.has(w) && saysPerson));
}

function cutCaption(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim();
  if (t.length <= CAPTION_LIMIT) return t;
  const cut = t.slice(0, CAPTION_LIMIT);
  const at = cut.lastIndexOf(' ');
  return `${(at > 0 ? cut.slice(0, at) : cut).replace(/[\s,;:.]+$/, '')}...`;
}

/** The block for the answers of `visionTasks(phrases)`; with `withPhrases` false, the log's copy
 * without the question's phrases. */
export function visionBlock(answers: readonly TaskAnswer[], phrases: readonly string[], pixels: Pixels | null, withPhrases = true): string {
  const caption = cutCaption(answers[0]?.text ?? '');
  const lines = [VISION_HEADING];
  if (caption !== '') lines.push(`Description: ${caption}`);
  const listed: Box[] = [];
  const regionLines: string[] = [];
  const notFound: string[] = [];
  if (withPhrases) {
    phrases.forEach((phrase, i) => {
      const boxes = (answers[2 + i]?.regions ?? []).filter((b) => area(b) > 0);
      if (boxes.length === 0 || regionLines.length >= MAX_REGIONS) {
        if (boxes.length === 0) notFound.push(`"${phrase}"`);
        return;
      }
      const first = boxes[0];
      const label = first.label.toLowerCase();
      let note = label === '' || label === phrase || `the ${label}` === phrase ? "the question's words" : `the question's words, found only as the label "${first.label}", so the box may hold more`;
      const more = boxes.slice(1).filter((b) => intersection(b, first) < area(b) / 2).length;
      if (more > 0) note += `, and ${more} more ${more === 1 ? 'place' : 'places'}`;
      listed.push(first);
      regionLines.push(regionLine(`"${phrase}" (${note})`, first, pixels));
    });
  }
  const objects = [...(answers[1]?.regions ?? [])].filter((b) => area(b) > 0).sort((a, b) => area(b) - area(a));
  const also = new Map<string, number>();
  for (const b of objects) {
    const mentioned = caption === '' || captionMentions(caption, b.label);
    if (!mentioned && area(b) < KEEP_AREA) continue;
    if (listed.some((l) => iou(l, b) > SAME_BOX_IOU)) continue;
    if (regionLines.length >= MAX_REGIONS) {
      also.set(b.label, (also.get(b.label) ?? 0) + 1);
      continue;
    }
    listed.push(b);
    regionLines.push(regionLine(mentioned ? b.label : `${b.label} (not in the description)`, b, pixels));
  }
  if (regionLines.length === 0) lines.push('Regions: no objects found.');
  else lines.push('Regions (x, y as fractions from the top left; mean brightness and color measured by Tervix):', ...regionLines);
  if (also.size > 0) lines.push(`Also found: ${[...also].map(([label, n]) => `${n} more ${label}`).join(', ')}`);
  if (notFound.length > 0) lines.push(`Not found: ${notFound.join(', ')}`);
  return lines.join('\n');
}

/** Asks the model about the picture: the block, its log copy and the status; the answer is
 * waited for at most `waitMs`. */
export async function describePicture(question: string, describe: (tasks: VisionTask[]) => Promise<unknown>, pixels: Pixels | null, waitMs = VISION_WAIT_MS): Promise<VisionAnswer> {
  const phrases = groundingPhrases(question);
  const tasks = visionTasks(phrases);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<'late'>((resolve) => (timer = setTimeout(() => resolve('late'), waitMs)));
  try {
    const got = await Promise.race([describe(tasks).then((v) => ({ v })), late]);
    if (got === 'late') return { text: null, logText: null, status: 'late' };
    const answers = readVisionAnswers(got.v, tasks.length);
    return { text: visionBlock(answers, phrases, pixels), logText: visionBlock(answers, phrases, pixels, false), status: 'ok' };
  } catch (e) {
    const message = (e instanceof Error ? e.message : String(e)).replace(/^Error: /, '');
    return { text: null, logText: null, status: message.startsWith(FLORENCE_MISSING) ? 'missing' : 'failed' };
  } finally {
    clearTimeout(timer);
  }
}
