// The radial mask's outlines in the shape's unit frame (x across, y down, 1 on the half axes), the
// same shapes the engine renders: the gizmo scales and turns them onto the picture. Each comes
// with its feather outline, the shape inset by the feather (null once it collapses).

export type UnitPoint = readonly [number, number];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
/** Segments of a whole circle. */
const CIRCLE_SEGMENTS = 64;

const arc = (cx: number, r: number, from: number, to: number, steps: number): UnitPoint[] =>
  Array.from({ length: steps + 1 }, (_, i) => {
    const t = from + ((to - from) * i) / steps;
    return [cx + r * Math.cos(t), r * Math.sin(t)] as const;
  });

/** The corners of a polygonal outline, clockwise on screen; null for a round one. */
function polygon(kind: string, amount: number): UnitPoint[] | null {
  switch (kind) {
    case 'rectangle':
      return [[-1, -1], [1, -1], [1, 1], [-1, 1]];
    case 'triangle':
      // Apex up, the centroid at the centre.
      return [[0, -4 / 3], [1, 2 / 3], [-1, 2 / 3]];
    case 'trapeze': {
      const k = Math.max(1 - 0.8 * amount, 0.05);
      return [[-k, -1], [k, -1], [1, 1], [-1, 1]];
    }
    case 'cross': {
      const w = Math.min(0.1 + 0.55 * amount, 0.95);
      return [[-w, -1], [w, -1], [w, -w], [1, -w], [1, w], [w, w], [w, 1], [-w, 1], [-w, w], [-1, w], [-1, -w], [-w, -w]];
    }
    default:
      return null;
  }
}

/** The polygon with each edge moved inward by d; null when an edge turns over (the outline
 * collapses). */
export function insetPolygon(points: readonly UnitPoint[], d: number): UnitPoint[] | null {
  if (d <= 0) return [...points];
  const n = points.length;
  // Each edge's line moved inward: clockwise on screen (y down) the inside is on the right.
  const lines = points.map((p, i) => {
    const q = points[(i + 1) % n];
    const len = Math.hypot(q[0] - p[0], q[1] - p[1]);
    const ux = (q[0] - p[0]) / len;
    const uy = (q[1] - p[1]) / len;
    const nx = -uy;
    const ny = ux;
    return { px: p[0] + nx * d, py: p[1] + ny * d, ux, uy };
  });
  const out: UnitPoint[] = [];
  for (let i = 0; i < n; i += 1) {
    const a = lines[(i + n - 1) % n];
    const b = lines[i];
    const det = a.ux * b.uy - a.uy * b.ux;
    if (Math.abs(det) < 1e-12) return null;
    const t = ((b.px - a.px) * b.uy - (b.py - a.py) * b.ux) / det;
    out.push([a.px + a.ux * t, a.py + a.uy * t]);
  }
  for (let i = 0; i < n; i += 1) {
    const p = out[i];
    const q = out[(i + 1) % n];
    if ((q[0] - p[0]) * lines[i].ux + (q[1] - p[1]) * lines[i].uy <= 1e-9) return null;
  }
  return out;
}

/** A crescent: the circle of radius r less the circle of radius b centred o to the left; null
 * when nothing is left. */
function crescent(r: number, b: number, o: number): UnitPoint[] | null {
  if (r <= 0) return null;
  if (o >= r + b) return arc(0, r, 0, 2 * Math.PI, CIRCLE_SEGMENTS).slice(0, -1);
  const x = (b * b - r * r - o * o) / (2 * o);
  const y2 = r * r - x * x;
  if (!(y2 > 0)) return null;
  const y = Math.sqrt(y2);
  const alpha = Math.atan2(y, x);
  const beta = Math.atan2(y, x + o);
  const rim = arc(0, r, -alpha, alpha, Math.max(2, Math.round((CIRCLE_SEGMENTS * alpha) / Math.PI)));
  const bite = arc(-o, b, beta, -beta, Math.max(2, Math.round((CIRCLE_SEGMENTS * beta) / Math.PI))).slice(1, -1);
  return [...rim, ...bite];
}

/** A round outline shrunk to radius r (the crescent's bite grown by as much); null when gone. */
function round(kind: string, amount: number, inset: number): UnitPoint[] | null {
  const r = 1 - inset;
  if (r <= 0) return null;
  if (kind === 'semicircle') return arc(0, r, 0, Math.PI, CIRCLE_SEGMENTS / 2);
  if (kind === 'crescent') return crescent(r, 1 + inset, 0.15 + 1.25 * amount);
  return arc(0, r, 0, 2 * Math.PI, CIRCLE_SEGMENTS).slice(0, -1);
}

/** The outline of a radial shape and its feather outline, in the unit frame. */
export function radialOutlines(kind: string, shapeAmount: number, feather: number): { outline: UnitPoint[]; feather: UnitPoint[] | null } {
  const amount = clamp(shapeAmount, 0, 1);
  const f = clamp(feather, 0, 1);
  const poly = polygon(kind, amount);
  if (poly) return { outline: poly, feather: f > 0 ? insetPolygon(poly, f) : null };
  return { outline: round(kind, amount, 0) ?? [], feather: f > 0 ? round(kind, amount, f) : null };
}
