// The timing of the pickers on the photograph: hover samples throttled to one per interval with
// only the newest position pending, and the press-and-drag session of a curve picker, whose late
// answers are dropped once the store aims elsewhere or a newer press started.
import { dragValue, pressCurve } from '../sectionface/toneMath';
import type { CurvePoint } from '../graph/curves';
import { PacedLatest } from '../backend/pacing';

export const HOVER_MS = 40;

/** At most one hover sample in flight and one every `interval` ms; while one is out only the
 * newest position waits, and it is sampled when the answer lands (so a pause sends the last). */
export class HoverThrottle<P> {
  private readonly paced: PacedLatest<P>;

  constructor(sample: (p: P) => Promise<void>, interval = HOVER_MS, now: () => number = () => performance.now()) {
    this.paced = new PacedLatest(sample, interval, now);
  }

  move(p: P): void {
    this.paced.push(p);
  }

  stop(): void {
    this.paced.stop();
  }
}

export interface CurvePickHost {
  /** Whether the store still aims at this picker's node. */
  aimed: () => boolean;
  points: () => CurvePoint[];
  valueAt: (points: readonly CurvePoint[], x: number) => number;
  write: (points: CurvePoint[]) => void;
  begin: () => void;
  end: () => void;
  log: (level: 'info' | 'warn', text: string) => void;
}

export interface CurvePickRule {
  /** The log line's prefix, "Tone EQ pick: ". */
  prefix: string;
  span: number;
  range: readonly [number, number];
  pxPerUnit: number;
  /** The log line of a landed pick. */
  message: (x: number, dropped: boolean) => string;
  /** The axis's period (360 for hue), when it wraps. */
  period?: number;
}

/** A sample's answer: the axis position, a refusal to log as it stands, or nothing sampled. */
export type PickSample = number | { refusal: string } | null;

/** One keyed press of a curve picker: the press asks for the sample; its answer inserts or hits a
 * point (a drag then raises or lowers it); only the newest press writes, and only while the
 * store aims at the picker. The whole press is one gesture. */
export class CurvePickSession {
  private counter = 0;
  private current: { id: number; pressY: number; y: number; released: boolean; drag: { index: number; start: number; points: CurvePoint[] } | null; open: boolean } | null = null;

  constructor(
    private readonly host: CurvePickHost,
    private readonly rule: CurvePickRule,
  ) {}

  press(y: number, sample: () => Promise<PickSample>): Promise<void> {
    this.abandon();
    this.counter += 1;
    const s = { id: this.counter, pressY: y, y, released: false, drag: null, open: true };
    this.current = s;
    this.host.begin();
    return sample().then(
      (x) => this.land(s.id, x),
      () => this.land(s.id, null),
    );
  }

  move(y: number): void {
    const s = this.current;
    if (!s || s.released) return;
    s.y = y;
    if (s.drag) this.drag();
  }

  release(): void {
    const s = this.current;
    if (!s) return;
    s.released = true;
    if (s.drag || !s.open) this.close();
  }

  /** Drops the running press (a newer one, or the picker put away). */
  abandon(): void {
    if (this.current?.open) this.host.end();
    this.current = null;
  }

  private land(id: number, x: PickSample): void {
    const s = this.current;
    if (!s || s.id !== id) return;
    if (!this.host.aimed()) return this.abandon();
    if (x !== null && typeof x === 'object') {
      this.host.log('warn', x.refusal);
      return this.close();
    }
    if (x === null || !Number.isFinite(x)) {
      this.host.log('warn', `${this.rule.prefix}nothing was sampled under the cursor`);
      return this.close();
    }
    const pressed = pressCurve(this.host.points(), x, this.rule.span, (v) => this.host.valueAt(this.host.points(), v), this.rule.period);
    if (pressed.inserted) this.host.write(pressed.points);
    this.host.log('info', this.rule.message(x, pressed.inserted));
    s.drag = { index: pressed.index, start: pressed.points[pressed.index].y, points: pressed.points };
    if (s.released) return this.close();
    if (s.y !== s.pressY) this.drag();
  }

  private drag(): void {
    const s = this.current;
    if (!s?.drag) return;
    const y = dragValue(s.drag.start, s.pressY, s.y, this.rule.pxPerUnit, this.rule.range);
    this.host.write(s.drag.points.map((p, i) => (i === s.drag!.index ? { ...p, y } : p)));
  }

  private close(): void {
    const s = this.current;
    if (s?.open) {
      s.open = false;
      this.host.end();
    }
    if (s?.released) this.current = null;
  }
}
