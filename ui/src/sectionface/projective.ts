// Projective maps between a layer's own picture and its placed quad: the map from the unit
// square's corners to four corners (solved as an 8 x 8 linear system by Gaussian elimination with
// partial pivoting), applying it and its inverse, and the local scale and turn of the map at a
// point, for carrying lengths and angles between the two.

/** The eight coefficients of x' = (a x + b y + c) / (g x + h y + 1), y' = (d x + e y + f) / (g x + h y + 1). */
export type Projective = readonly [number, number, number, number, number, number, number, number];
type Pt = readonly [number, number];

const PIVOT_MIN = 1e-12;

/** The map taking the rectangle's corners (top-left, top-right, bottom-right, bottom-left) to the
 * quad's; null when the system is singular or a coefficient is not finite. */
export function rectToQuad(rect: { x: number; y: number; w: number; h: number }, quad: readonly Pt[]): Projective | null {
  if (quad.length !== 4) return null;
  const src: Pt[] = [
    [rect.x, rect.y],
    [rect.x + rect.w, rect.y],
    [rect.x + rect.w, rect.y + rect.h],
    [rect.x, rect.y + rect.h],
  ];
  const m: number[][] = [];
  for (let i = 0; i < 4; i += 1) {
    const [x, y] = src[i];
    const [u, v] = quad[i];
    m.push([x, y, 1, 0, 0, 0, -x * u, -y * u, u]);
    m.push([0, 0, 0, x, y, 1, -x * v, -y * v, v]);
  }
  for (let col = 0; col < 8; col += 1) {
    let best = col;
    for (let r = col + 1; r < 8; r += 1) if (Math.abs(m[r][col]) > Math.abs(m[best][col])) best = r;
    if (!(Math.abs(m[best][col]) >= PIVOT_MIN)) return null;
    [m[col], m[best]] = [m[best], m[col]];
    for (let r = 0; r < 8; r += 1) {
      if (r === col) continue;
      const k = m[r][col] / m[col][col];
      if (k === 0) continue;
      for (let c = col; c < 9; c += 1) m[r][c] -= k * m[col][c];
    }
  }
  const out = m.map((row, i) => row[8] / row[i]);
  return out.every(Number.isFinite) ? (out as unknown as Projective) : null;
}

/** The map applied to a point; (-1, -1) where the point lies on the map's horizon. */
export function applyProjective(p: Projective, x: number, y: number): [number, number] {
  const den = p[6] * x + p[7] * y + 1;
  if (Math.abs(den) < PIVOT_MIN) return [-1, -1];
  return [(p[0] * x + p[1] * y + p[2]) / den, (p[3] * x + p[4] * y + p[5]) / den];
}

/** The inverse map, or null when it has none. */
export function invertProjective(p: Projective): Projective | null {
  const [a, b, c, d, e, f, g, h] = p;
  // The adjugate of [[a b c] [d e f] [g h 1]], normalised so its last entry is 1.
  const m = [e - f * h, c * h - b, b * f - c * e, f * g - d, a - c * g, c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d];
  if (!(Math.abs(m[8]) >= PIVOT_MIN)) return null;
  const out = m.slice(0, 8).map((v) => v / m[8]);
  return out.every(Number.isFinite) ? (out as unknown as Projective) : null;
}

/** The map's local scale (the square root of its derivative's determinant, sampled `step` apart,
 * x measured in units of `fromAspect` before and `toAspect` after) and the turn of its x axis in
 * degrees, at a point. */
export function localScaleTurn(p: Projective, x: number, y: number, fromAspect: number, toAspect: number, step = 0.01): { scale: number; turn: number } {
  const o = applyProjective(p, x, y);
  const ax = applyProjective(p, x + step / fromAspect, y);
  const ay = applyProjective(p, x, y + step);
  const du: Pt = [(ax[0] - o[0]) * toAspect, ax[1] - o[1]];
  const dv: Pt = [(ay[0] - o[0]) * toAspect, ay[1] - o[1]];
  const det = Math.abs(du[0] * dv[1] - du[1] * dv[0]) / (step * step);
  return { scale: Math.sqrt(det), turn: (Math.atan2(du[1], du[0]) * 180) / Math.PI };
}
