// Outline loops of a mask: marching squares over a plane with one cell of outside padding, the
// caps on what is drawn as marching ants, the simplification the ants worker applies to large
// planes, and the path text of a loop. The tracing and simplification are written as steps that
// yield now and then, so the page can run them in short slices when no worker is at hand.

export type Point = [number, number];
export type Loop = Point[];

export const ANTS_MAX_ISLANDS = 512;
export const ANTS_MAX_POINTS = 16384;
export const ANTS_MAX_CHARS = 800000;
/** The most points the simplified loops keep in all. */
export const SHOWN_MAX_POINTS = 50000;

/** How many inner steps run between two checks of the time budget. */
const YIELD_EVERY = 4096;

/** The marching-squares segments of each corner case (corners top-left 8, top-right 4,
 * bottom-right 2, bottom-left 1), as pairs of edges: 0 top, 1 right, 2 bottom, 3 left. The saddles
 * split into two segments each: case 5 left-top and right-bottom, case 10 top-right and
 * bottom-left. */
const CASES: ReadonlyArray<ReadonlyArray<readonly [number, number]>> = [
  [],
  [[3, 2]],
  [[2, 1]],
  [[3, 1]],
  [[0, 1]],
  [[3, 0], [1, 2]],
  [[0, 2]],
  [[3, 0]],
  [[3, 0]],
  [[0, 2]],
  [[0, 1], [2, 3]],
  [[0, 1]],
  [[3, 1]],
  [[2, 1]],
  [[3, 2]],
  [],
];

/** The segments of each corner case as flat tables: how many, then each one's two edges. */
const SEG_COUNT = Int8Array.from(CASES, (c) => c.length);
const SEG_EDGES = Int8Array.from(CASES.flatMap((c) => [c[0] ?? [0, 0], c[1] ?? [0, 0]].flat()));

/** Whether each sample lies above the level, on a grid padded by one outside sample all round,
 * and the first and last column of each padded row with a sample inside (first past last in a
 * row with none). */
function insideGrid(plane: ArrayLike<number>, w: number, h: number, level: number): { inside: Uint8Array; first: Int32Array; last: Int32Array } {
  const sw = w + 2;
  const inside = new Uint8Array(sw * (h + 2));
  const first = new Int32Array(h + 2).fill(sw);
  const last = new Int32Array(h + 2).fill(-1);
  for (let y = 0; y < h; y += 1) {
    const from = y * w;
    const to = (y + 1) * sw + 1;
    let lo = sw;
    let hi = -1;
    for (let x = 0; x < w; x += 1) {
      if (plane[from + x] > level) {
        inside[to + x] = 1;
        if (lo === sw) lo = x + 1;
        hi = x + 1;
      }
    }
    first[y + 1] = lo;
    last[y + 1] = hi;
  }
  return { inside, first, last };
}

/** Links the segments of the cells in sample rows y0 to y1 (padded rows, the first being the
 * outside row above the plane): each edge id holds the two edges its segments join it to. Only
 * the cells between a row pair's first and last inside samples can hold a segment. A plain
 * function, so the engine compiles its loop even on a first call; the stepped walk around it
 * only decides when to yield. */
function linkRows(inside: Uint8Array, first: Int32Array, last: Int32Array, sw: number, y0: number, y1: number, link: Int32Array): void {
  // Edge offsets from 2 x a cell's base: top, right, bottom, left.
  const off0 = 0;
  const off1 = 3;
  const off2 = 2 * sw;
  const off3 = 1;
  for (let y = y0; y < y1; y += 1) {
    const x0 = Math.max(0, Math.min(first[y], first[y + 1]) - 1);
    const x1 = Math.min(sw - 2, Math.max(last[y], last[y + 1]));
    const row = y * sw;
    for (let x = x0; x <= x1; x += 1) {
      const base = row + x;
      const c = (inside[base] << 3) | (inside[base + 1] << 2) | (inside[base + sw + 1] << 1) | inside[base + sw];
      const count = SEG_COUNT[c];
      for (let k = 0; k < count; k += 1) {
        const ea = SEG_EDGES[c * 4 + k * 2];
        const eb = SEG_EDGES[c * 4 + k * 2 + 1];
        const a = 2 * base + (ea === 0 ? off0 : ea === 1 ? off1 : ea === 2 ? off2 : off3);
        const b = 2 * base + (eb === 0 ? off0 : eb === 1 ? off1 : eb === 2 ? off2 : off3);
        link[a * 2 + (link[a * 2] < 0 ? 0 : 1)] = b;
        link[b * 2 + (link[b * 2] < 0 ? 0 : 1)] = a;
      }
    }
  }
}

/** A loop walk in progress: where it started, where it is, where it came from, how far it went. */
interface Walk {
  start: number;
  at: number;
  prev: number;
  steps: number;
  ids: number[];
  done: boolean;
}

/** Walks a loop on at most `budget` edges: marks each edge seen and notes its id. */
function walkOn(walk: Walk, link: Int32Array, seen: Uint8Array, maxSteps: number, budget: number): number {
  let used = 0;
  while (used < budget) {
    if (walk.steps >= maxSteps) {
      walk.done = true;
      break;
    }
    walk.steps += 1;
    const at = walk.at;
    seen[at] = 1;
    walk.ids.push(at);
    const n0 = link[at * 2];
    const n1 = link[at * 2 + 1];
    const next = n0 !== walk.prev ? n0 : n1;
    if (next < 0 || next === walk.start || seen[next]) {
      walk.done = true;
      break;
    }
    walk.prev = at;
    walk.at = next;
    used += 1;
  }
  return used;
}

/** Contours of a plane at a level, as loops in 0..1 of the frame; yields now and then. A loop walk
 * stops after 4 x (w + 2) x (h + 2) steps; loops of 2 points or fewer are dropped. */
export function* traceSteps(plane: ArrayLike<number>, w: number, h: number, level = 0.5): Generator<void, Loop[]> {
  const loops: Loop[] = [];
  if (w <= 0 || h <= 0) return loops;
  // Samples run from -1 to w (and -1 to h); the padding reads as outside.
  const sw = w + 2;
  const sh = h + 2;
  const value = (x: number, y: number) => (x < 0 || y < 0 || x >= w || y >= h ? 0 : plane[y * w + x]);
  // Edge ids: horizontal edge from sample (x, y) to (x + 1, y) is 2 * (sy * sw + sx), vertical to
  // (x, y + 1) the next odd id, with sx = x + 1, sy = y + 1.
  const edges = 2 * sw * sh;
  const link = new Int32Array(edges * 2).fill(-1);
  const { inside, first, last } = insideGrid(plane, w, h, level);
  const rowsPerStep = Math.max(1, Math.ceil(YIELD_EVERY / sw));
  for (let y = 0; y < sh - 1; y += rowsPerStep) {
    linkRows(inside, first, last, sw, y, Math.min(sh - 1, y + rowsPerStep), link);
    yield;
  }
  const pointOf = (id: number): Point => {
    const cell = id >> 1;
    const sx = (cell % sw) - 1;
    const sy = Math.floor(cell / sw) - 1;
    const vertical = (id & 1) === 1;
    const a = value(sx, sy);
    const b = vertical ? value(sx, sy + 1) : value(sx + 1, sy);
    const t = a === b ? 0.5 : Math.min(1, Math.max(0, (level - a) / (b - a)));
    const x = vertical ? sx : sx + t;
    const y = vertical ? sy + t : sy;
    return [(x + 0.5) / w, (y + 0.5) / h];
  };
  const seen = new Uint8Array(edges);
  const maxSteps = 4 * sw * sh;
  let work = 0;
  for (let start = 0; start < edges; start += 1) {
    if (seen[start] || link[start * 2] < 0) continue;
    const walk: Walk = { start, at: start, prev: -1, steps: 0, ids: [], done: false };
    while (!walk.done) {
      work += walkOn(walk, link, seen, maxSteps, YIELD_EVERY - work);
      if (work >= YIELD_EVERY) {
        work = 0;
        yield;
      }
    }
    if (walk.ids.length > 2) loops.push(walk.ids.map(pointOf));
  }
  return loops;
}

/** Runs a stepped computation to its end at once. */
export function runSteps<T>(steps: Generator<void, T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** Contours of a plane at a level, all at once. */
export function traceContours(plane: ArrayLike<number>, level = 0.5, w = 224, h = w): Loop[] {
  return runSteps(traceSteps(plane, w, h, level));
}

/** The absolute shoelace area of a loop. */
export function loopArea(loop: readonly Point[]): number {
  let a = 0;
  for (let i = 0, j = loop.length - 1; i < loop.length; j = i, i += 1) a += loop[j][0] * loop[i][1] - loop[i][0] * loop[j][1];
  return Math.abs(a) / 2;
}

const byAreaDesc = (loops: readonly Loop[]) =>
  loops
    .map((l, i) => ({ l, i, a: loopArea(l) }))
    .sort((p, q) => q.a - p.a || p.i - q.i)
    .map((p) => p.l);

const total = (loops: readonly Loop[]) => loops.reduce((n, l) => n + l.length, 0);

/** What the page draws as marching ants: at most 512 loops (the largest) and 16384 points. */
export function displayAnts(loops: readonly Loop[]): Loop[] {
  if (loops.length <= ANTS_MAX_ISLANDS && total(loops) <= ANTS_MAX_POINTS) return loops as Loop[];
  const kept = loops.length > ANTS_MAX_ISLANDS ? byAreaDesc(loops).slice(0, ANTS_MAX_ISLANDS) : (loops as Loop[]);
  const points = total(kept);
  if (points <= ANTS_MAX_POINTS) return kept;
  const d = Math.ceil(points / Math.max(1, ANTS_MAX_POINTS - 5 * kept.length));
  return kept.map((l) => {
    const every = l.filter((_, i) => i % d === 0);
    if (every.length >= 4) return every;
    const q = l.length / 4;
    return [0, 1, 2, 3].map((k) => l[Math.floor(k * q)]);
  });
}

/** Distance of p from the segment a-b, projections clamped to the ends. */
function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.min(1, Math.max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2)) : 0;
  return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

/** Douglas-Peucker on a closed loop in pixel units (scale sx, sy), without recursion: the first
 * point and the point farthest from it are kept, then each part is split at its point farthest
 * from the chord while that distance exceeds e. Loops of 4 points or fewer stay; a result of fewer
 * than 3 points keeps the loop. */
export function simplifyLoop(loop: Loop, e: number, sx: number, sy: number): Loop {
  const n = loop.length;
  if (n <= 4) return loop;
  const px = (i: number): Point => [loop[i % n][0] * sx, loop[i % n][1] * sy];
  let far = 0;
  let best = -1;
  const p0 = px(0);
  for (let i = 1; i < n; i += 1) {
    const p = px(i);
    const d = Math.hypot(p[0] - p0[0], p[1] - p0[1]);
    if (d > best) {
      best = d;
      far = i;
    }
  }
  const keep = new Uint8Array(n);
  keep[0] = 1;
  keep[far] = 1;
  // Parts as index ranges on the closed loop: 0..far and far..n (n standing for 0 again).
  const stack: Array<[number, number]> = [
    [0, far],
    [far, n],
  ];
  while (stack.length > 0) {
    const [a, b] = stack.pop()!;
    if (b - a < 2) continue;
    const pa = px(a);
    const pb = px(b);
    let at = -1;
    let dmax = -1;
    for (let i = a + 1; i < b; i += 1) {
      const d = segmentDistance(px(i), pa, pb);
      if (d > dmax) {
        dmax = d;
        at = i;
      }
    }
    if (dmax > e) {
      keep[at] = 1;
      stack.push([a, at], [at, b]);
    }
  }
  const out = loop.filter((_, i) => keep[i] === 1);
  return out.length < 3 ? loop : out;
}

/** The loops as shown: the 512 largest, simplified from a third of a pixel (doubling while above
 * 50,000 points and below 8 pixels), then the largest kept while the total fits. */
export function* showSteps(traced: readonly Loop[], w: number, h: number): Generator<void, Loop[]> {
  const loops = traced.length > ANTS_MAX_ISLANDS ? byAreaDesc(traced).slice(0, ANTS_MAX_ISLANDS) : (traced as Loop[]);
  let e = 1 / 3;
  let shown: Loop[] = [];
  for (;;) {
    shown = [];
    let work = 0;
    for (const l of loops) {
      shown.push(simplifyLoop(l, e, w, h));
      work += l.length;
      if (work >= YIELD_EVERY) {
        work = 0;
        yield;
      }
    }
    if (total(shown) <= SHOWN_MAX_POINTS || e >= 8) break;
    e *= 2;
  }
  if (total(shown) <= SHOWN_MAX_POINTS) return shown;
  const kept: Loop[] = [];
  let n = 0;
  for (const l of byAreaDesc(shown)) {
    if (n + l.length > SHOWN_MAX_POINTS) break;
    kept.push(l);
    n += l.length;
  }
  return kept;
}

export interface Traced {
  traced: Loop[];
  shown: Loop[];
}

/** The whole job of the ants worker for one plane, as steps. */
export function* planeSteps(plane: ArrayLike<number>, w: number, h: number): Generator<void, Traced> {
  const traced = yield* traceSteps(plane, w, h, 0.5);
  const shown = yield* showSteps(traced, w, h);
  return { traced, shown };
}

const f3 = (v: number) => {
  const t = v.toFixed(3);
  return t === '-0.000' ? '0.000' : t;
};

/** The SVG path text of a closed smooth curve through a loop: cubic segments whose handles are a
 * sixth of the neighbour-to-neighbour vector, sitting on the point at corners (cosine between the
 * incoming and outgoing directions below 0.5, or an edge without length). */
export function loopPath(loop: readonly Point[], scale = 100): string {
  const n = loop.length;
  if (n < 3) return '';
  const p = loop.map(([x, y]) => [x * scale, y * scale] as Point);
  const corner = p.map((c, i) => {
    const a = p[(i - 1 + n) % n];
    const b = p[(i + 1) % n];
    const ix = c[0] - a[0];
    const iy = c[1] - a[1];
    const ox = b[0] - c[0];
    const oy = b[1] - c[1];
    const li = Math.hypot(ix, iy);
    const lo = Math.hypot(ox, oy);
    if (li === 0 || lo === 0) return true;
    return (ix * ox + iy * oy) / (li * lo) < 0.5;
  });
  const handle = (i: number, sign: 1 | -1): Point => {
    const c = p[i];
    if (corner[i]) return c;
    const a = p[(i - 1 + n) % n];
    const b = p[(i + 1) % n];
    return [c[0] + (sign * (b[0] - a[0])) / 6, c[1] + (sign * (b[1] - a[1])) / 6];
  };
  let out = `M${f3(p[0][0])} ${f3(p[0][1])}`;
  for (let i = 0; i < n; i += 1) {
    const j = (i + 1) % n;
    const c1 = handle(i, 1);
    const c2 = handle(j, -1);
    out += `C${f3(c1[0])} ${f3(c1[1])} ${f3(c2[0])} ${f3(c2[1])} ${f3(p[j][0])} ${f3(p[j][1])}`;
  }
  return `${out} Z`;
}

/** The straight path text of a loop: "M", the points joined by "L", and "Z". */
export function loopPathText(loop: readonly Point[], scale = 100): string {
  if (loop.length < 3) return '';
  return `M${loop.map(([x, y]) => `${f3(x * scale)} ${f3(y * scale)}`).join('L')}Z`;
}

/** The outside of a rectangle (x, y, w, h in 0..1): the square from -1 to 101 with it cut out. */
export function outsideOfRectPath(rect: readonly [number, number, number, number]): string {
  const [x, y, w, h] = rect.map((v) => v * 100);
  return `M-1 -1H101V101H-1Z M${f3(x)} ${f3(y)}V${f3(y + h)}H${f3(x + w)}V${f3(y)}Z`;
}
