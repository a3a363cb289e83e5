// The picture report: numbers measured from the picture on screen (tones in stops, clipping,
// colour by tone, white balance of the near-neutral pixels and a 4 x 4 grid) written as the text
// the assistant's model reads. Measuring runs in row slices so no slice holds the page long.

export const MAX_SAMPLES = 300000;
const HIST_LO = -16;
const HIST_HI = 3;
const HIST_STEP = 0.05;
const HIST_BINS = 380;
const GRID = 4;

const LINEAR = Array.from({ length: 256 }, (_, i) => {
  const c = i / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
});

/** The sampling step: every s-th pixel of every s-th row, at most 300,000 samples. */
export function sampleStep(w: number, h: number): number {
  let s = Math.max(1, Math.ceil(Math.sqrt((w * h) / MAX_SAMPLES)));
  while (Math.ceil(w / s) * Math.ceil(h / s) > MAX_SAMPLES) s += 1;
  return s;
}

export interface ColourSummary {
  hue: number;
  strength: number;
  saturation: number;
  share: number;
}

export interface Measurement {
  samples: number;
  bands: number[];
  meanEv: number;
  medianEv: number;
  p2Ev: number;
  p98Ev: number;
  clipBlack: [number, number, number];
  clipWhite: [number, number, number];
  shadows: ColourSummary;
  midtones: ColourSummary;
  highlights: ColourSummary;
  balance: { a: number; b: number; share: number };
  grid: Array<{ ev: number; color: ColourSummary }>;
}

interface Sums {
  x: number;
  y: number;
  sat: number;
  n: number;
  lum: number;
}
const sums = (): Sums => ({ x: 0, y: 0, sat: 0, n: 0, lum: 0 });

/** The running sums of a measurement, fed row by row. */
export class Measurer {
  private readonly step: number;
  private samples = 0;
  private lumSum = 0;
  private readonly bands = new Array<number>(9).fill(0);
  private readonly hist = new Array<number>(HIST_BINS).fill(0);
  private readonly black = [0, 0, 0];
  private readonly white = [0, 0, 0];
  private readonly tones = [sums(), sums(), sums()];
  private readonly cells = Array.from({ length: GRID * GRID }, sums);
  private readonly neutral = [0, 0, 0, 0];
  private nextRow = 0;

  constructor(
    private readonly rgba: Uint8Array | Uint8ClampedArray,
    private readonly w: number,
    private readonly h: number,
  ) {
    this.step = sampleStep(w, h);
  }

  get done(): boolean {
    return this.nextRow >= this.h;
  }

  /** Measures the sampled rows of the next `rows` picture rows. */
  feed(rows: number): void {
    const end = Math.min(this.h, this.nextRow + rows);
    const { rgba, w, h, step } = this;
    for (let y = this.nextRow; y < end; y += 1) {
      if (y % step !== 0) continue;
      const row = Math.min(GRID - 1, Math.floor((y * GRID) / h));
      for (let x = 0; x < w; x += step) {
        const i = (y * w + x) * 4;
        if (rgba[i + 3] === 0) continue;
        const r8 = rgba[i];
        const g8 = rgba[i + 1];
        const b8 = rgba[i + 2];
        const r = LINEAR[r8];
        const g = LINEAR[g8];
        const b = LINEAR[b8];
        const lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const ev = lum > 0 ? Math.log2(lum / 0.18) : -Infinity;
        this.samples += 1;
        this.lumSum += lum;
        const bin = ev === -Infinity ? 0 : Math.min(HIST_BINS - 1, Math.max(0, Math.floor((ev - HIST_LO) / HIST_STEP)));
        this.hist[bin] += 1;
        this.bands[ev < -5 ? 0 : Math.min(8, 1 + Math.floor(ev + 5))] += 1;
        [r8, g8, b8].forEach((v, c) => {
          if (v <= 1) this.black[c] += 1;
          if (v >= 254) this.white[c] += 1;
        });
        const max = Math.max(r8, g8, b8);
        const min = Math.min(r8, g8, b8);
        const delta = max - min;
        const sat = max === 0 ? 0 : delta / max;
        let hue = 0;
        if (delta > 0) {
          if (max === r8) hue = 60 * (((g8 - b8) / delta) % 6);
          else if (max === g8) hue = 60 * ((b8 - r8) / delta + 2);
          else hue = 60 * ((r8 - g8) / delta + 4);
        }
        const rad = (hue * Math.PI) / 180;
        const vx = sat * Math.cos(rad);
        const vy = sat * Math.sin(rad);
        const tone = this.tones[ev < -2 ? 0 : ev > 1 ? 2 : 1];
        tone.x += vx;
        tone.y += vy;
        tone.sat += sat;
        tone.n += 1;
        const cell = this.cells[row * GRID + Math.min(GRID - 1, Math.floor((x * GRID) / w))];
        cell.x += vx;
        cell.y += vy;
        cell.sat += sat;
        cell.n += 1;
        cell.lum += lum;
        if (sat < 0.25 && ev > -3 && max < 254 && min > 8) {
          this.neutral[0] += r;
          this.neutral[1] += g;
          this.neutral[2] += b;
          this.neutral[3] += 1;
        }
      }
    }
    this.nextRow = end;
  }

  result(): Measurement | null {
    const n = this.samples;
    if (n === 0) return null;
    const pct = (p: number) => {
      let run = 0;
      for (let i = 0; i < HIST_BINS; i += 1) {
        run += this.hist[i];
        if (run >= p * n) return i === 0 ? HIST_LO : HIST_LO + (i + 0.5) * HIST_STEP;
      }
      return HIST_HI;
    };
    const summary = (s: Sums): ColourSummary => {
      if (s.n === 0) return { hue: 0, strength: 0, saturation: 0, share: 0 };
      const hue = ((Math.atan2(s.y, s.x) * 180) / Math.PI + 360) % 360;
      return { hue, strength: Math.hypot(s.x, s.y) / s.n, saturation: s.sat / s.n, share: s.n / n };
    };
    const evOf = (lum: number) => (lum > 0 ? Math.log2(lum / 0.18) : -Infinity);
    const [nr, ng, nb, nn] = this.neutral;
    const lab = nn > 0 ? oklab(nr / nn, ng / nn, nb / nn) : { a: 0, b: 0 };
    return {
      samples: n,
      bands: this.bands.map((b) => b / n),
      meanEv: evOf(this.lumSum / n),
      medianEv: pct(0.5),
      p2Ev: pct(0.02),
      p98Ev: pct(0.98),
      clipBlack: this.black.map((c) => c / n) as [number, number, number],
      clipWhite: this.white.map((c) => c / n) as [number, number, number],
      shadows: summary(this.tones[0]),
      midtones: summary(this.tones[1]),
      highlights: summary(this.tones[2]),
      balance: { a: lab.a, b: lab.b, share: nn / n },
      grid: this.cells.map((c) => ({ ev: c.n > 0 ? evOf(c.lum / c.n) : -Infinity, color: summary(c) })),
    };
  }
}

function oklab(r: number, g: number, b: number): { a: number; b: number } {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return { a: 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s, b: 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s };
}

/** Measures a whole picture at once. */
export function measure(rgba: Uint8Array | Uint8ClampedArray, w: number, h: number): Measurement | null {
  const m = new Measurer(rgba, w, h);
  m.feed(h);
  return m.result();
}

/** Measures in slices of rows, handing the page back between slices (each within `sliceMs`). */
export async function measureSliced(rgba: Uint8Array | Uint8ClampedArray, w: number, h: number, sliceMs = 12, yieldTo: () => Promise<void> = () => new Promise((r) => setTimeout(r, 0))): Promise<Measurement | null> {
  const m = new Measurer(rgba, w, h);
  let rows = 32;
  while (!m.done) {
    const t0 = performance.now();
    m.feed(rows);
    const took = performance.now() - t0;
    if (took < sliceMs / 2) rows *= 2;
    else if (took > sliceMs && rows > 1) rows = Math.max(1, Math.floor(rows / 2));
    await yieldTo();
  }
  return m.result();
}

// ---- The text ----

export function colourName(c: ColourSummary): string {
  if (c.strength < 0.05) return 'neutral';
  const h = c.hue;
  const name =
    h < 12 || h >= 345 ? 'warm red' : h < 40 ? 'warm orange' : h < 68 ? 'warm yellow' : h < 100 ? 'yellow-green' : h < 155 ? 'green' : h < 190 ? 'cool cyan' : h < 250 ? 'cool blue' : h < 285 ? 'cool violet' : h < 330 ? 'magenta' : 'pink';
  return c.strength < 0.15 ? `muted ${name}` : name;
}

export const share = (v: number) => (v <= 0 ? '0%' : v < 0.005 ? '<1%' : `${Math.round(v * 100)}%`);
export const clipShare = (v: number) => (v <= 0 ? '0%' : v < 0.001 ? '<0.1%' : `${(v * 100).toFixed(1)}%`);
export function ev(v: number): string {
  if (v === -Infinity) return 'black';
  if (v >= 0.05) return `+${v.toFixed(1)}`;
  if (v <= -0.05) return v.toFixed(1);
  return '0.0';
}

const signed = (n: number) => (n > 0 ? `+${n}` : String(n));
export const BAND_LABELS = Array.from({ length: 9 }, (_, i) => (i === 0 ? 'under -5' : i === 8 ? '+2 and up' : `${signed(-5 + i - 1)} to ${signed(-5 + i)}`));

const colourText = (c: ColourSummary) => (colourName(c) === 'neutral' ? `neutral, saturation ${c.saturation.toFixed(2)}` : `${colourName(c)} (${Math.round(c.hue)} degrees), saturation ${c.saturation.toFixed(2)}`);

function judge(v: number, negative: string, positive: string): string {
  const n = Math.abs(v * 100);
  if (n < 0.5) return `neutral between ${negative} and ${positive}`;
  const degree = n < 1.5 ? 'slightly' : n < 3 ? 'moderately' : 'strongly';
  return `${degree} ${v > 0 ? positive : negative} (${(v * 100).toFixed(1)})`;
}

export const REPORT_HEADING = 'THE PICTURE, MEASURED (numbers Tervix measured from the picture as it looks now, with the edits)';

export interface CaptureFacts {
  local: string | null;
  sun: { elevation: number; phase: string; approximate: boolean } | null;
}

export function reportText(m: Measurement | null, options: { thumbnail?: boolean; capture?: CaptureFacts | null } = {}): string {
  const lines = [REPORT_HEADING];
  if (options.thumbnail) lines.push("Measured on the photograph's thumbnail, before the edits: the edited render was not ready.");
  if (!m) {
    lines.push('No picture could be measured.');
  } else {
    lines.push(`Tones in stops (EV) from middle gray, share of pixels: ${m.bands.map((b, i) => `${BAND_LABELS[i]}: ${share(b)}`).join(', ')}`);
    lines.push(`Mean brightness ${ev(m.meanEv)} EV, median ${ev(m.medianEv)} EV, 2nd percentile ${ev(m.p2Ev)} EV, 98th percentile ${ev(m.p98Ev)} EV (the display's white is +2.5 EV)`);
    const [br, bg, bb] = m.clipBlack.map(clipShare);
    const [wr, wg, wb] = m.clipWhite.map(clipShare);
    lines.push(`Clipped to pure black (level 0 or 1 of 255): R ${br}, G ${bg}, B ${bb}; to pure white (254 or 255): R ${wr}, G ${wg}, B ${wb}`);
    lines.push(`Color by tone: shadows (under -2 EV, ${share(m.shadows.share)} of pixels) ${colourText(m.shadows)}; midtones (${share(m.midtones.share)}) ${colourText(m.midtones)}; highlights (over +1 EV, ${share(m.highlights.share)}) ${colourText(m.highlights)}`);
    if (m.balance.share < 0.01) lines.push('White balance: too few near-neutral pixels to judge.');
    else lines.push(`White balance, from the near-neutral pixels (${share(m.balance.share)} of the frame): ${judge(m.balance.b, 'cool', 'warm')}, ${judge(m.balance.a, 'green', 'magenta')} (Oklab x100; 1 is barely visible, 4 is strong)`);
    lines.push(`Grid, ${GRID} by ${GRID}, mean EV and color of each cell, left to right:`);
    for (let r = 0; r < GRID; r += 1) {
      const head = r === 0 ? 'top' : r === GRID - 1 ? 'bottom' : `row ${r + 1}`;
      const cells = m.grid.slice(r * GRID, r * GRID + GRID).map((c) => `${ev(c.ev)} ${colourName(c.color).replace(/^muted /, '')}`);
      lines.push(`${head}: ${cells.join(' | ')}`);
    }
  }
  const cap = options.capture;
  if (cap && cap.local) {
    let line = `Captured ${cap.local} (the camera's clock)`;
    if (cap.sun) line += `; the sun was ${cap.sun.approximate ? 'about ' : ''}${Math.round(Math.abs(cap.sun.elevation))} degrees ${cap.sun.elevation >= 0 ? 'above' : 'below'} the horizon: ${cap.sun.phase}`;
    lines.push(`${line}.`);
  }
  return lines.join('\n');
}
