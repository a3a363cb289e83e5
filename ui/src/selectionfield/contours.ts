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
  const add = (a: number, b: number) => {
    link[a * 2 + (link[a * 2] < 0 ? 0 : 1)] = b;
    link[b * 2 + (link[b * 2] < 0 ? 0 : 1)] = a;
  };
  let work = 0;
  for (let y = -1; y < h; y += 1) {
    for (let x = -1; x < w; x += 1) {
      const tl = value(x, y) > level ? 8 : 0;
      const tr = value(x + 1, y) > level ? 4 : 0;
      const br = value(x + 1, y + 1) > level ? 2 : 0;
      const bl = value(x, y + 1) > level ? 1 : 0;
      const segs = CASES[tl | tr | br | bl];
      if (segs.length === 0) continue;
      const base = (y + 1) * sw + (x + 1);
      const edgeId = (e: number) => (e === 0 ? 2 * base : e === 1 ? 2 * (base + 1) + 1 : e === 2 ? 2 * (base + sw) : 2 * base + 1);
      for (const [a, b] of segs) add(edgeId(a), edgeId(b));
    }
    work += sw;
    if (work >= YIELD_EVERY) {
      work = 0;
      yield;
    }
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
  for (let start = 0; start < edges; start += 1) {
    if (seen[start] || link[start * 2] < 0) continue;
    const loop: Loop = [];
    let prev = -1;
    let at = start;
    for (let steps = 0; steps < maxSteps; steps += 1) {
      seen[at] = 1;
      loop.push(pointOf(at));
      const n0 = link[at * 2];
      const n1 = link[at * 2 + 1];
      const next = n0 !== prev ? n0 : n1;
      if (next < 0 || next === start) break;
      prev = at;
      at = next;
      if (seen[at]) break;
      work += 1;
      if (work >= YIELD_EVERY) {
        work = 0;
        yield;
      }
    }
    if (loop.length > 2) loops.push(loop);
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
