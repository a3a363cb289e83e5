// The black-and-white tables: the films with their grain presets and push/pull rule, the infrared
// sliders and response, the lens filters, and which face the Black & White section shows.
import type { GraphNode } from '../graph/model';

export interface Film {
  key: string;
  name: string;
  modelledOn: string;
}

export const FILMS: readonly Film[] = [
  { key: 'hp5', name: 'HP5 Plus', modelledOn: 'Ilford HP5 Plus, ISO 400, cubic grain: a long gentle toe and a long straight line' },
  { key: 'fp4', name: 'FP4 Plus', modelledOn: 'Ilford FP4 Plus, ISO 125, fine cubic grain: a shorter toe and an earlier shoulder' },
  { key: 'trix', name: 'Tri-X 400', modelledOn: 'Kodak Tri-X 400, cubic grain: the longest toe and a line that keeps running' },
  { key: 'tmax400', name: 'T-Max 400', modelledOn: 'Kodak T-Max 400, T-grain: a short toe and a very straight line' },
  { key: 'ortho', name: 'Ortho Plus', modelledOn: 'Ilford Ortho Plus, ISO 80, orthochromatic: a contrasty line and a modest range' },
  { key: 'rolleiir', name: 'Rollei Infrared 400', modelledOn: 'Rollei Infrared 400, reaching to about 820 nm. In infrared what it sees is a guess from color, an artistic tool' },
  { key: 'hie', name: 'Kodak HIE', modelledOn: 'Kodak HIE, reaching to about 900 nm, famous for its glow: add Halation for that. In infrared what it sees is a guess from color, an artistic tool' },
];

interface GrainRow {
  intensity: number;
  size: number;
  pattern: string;
  shadows: number;
  midtones: number;
  highlights: number;
}

const GRAIN: Readonly<Record<string, GrainRow>> = {
  hp5: { intensity: 18, size: 30, pattern: 'standard', shadows: 85, midtones: 110, highlights: 90 },
  fp4: { intensity: 10, size: 18, pattern: 'fine', shadows: 90, midtones: 105, highlights: 90 },
  trix: { intensity: 24, size: 38, pattern: 'standard', shadows: 85, midtones: 115, highlights: 95 },
  tmax400: { intensity: 12, size: 20, pattern: 'fine', shadows: 95, midtones: 100, highlights: 90 },
  ortho: { intensity: 8, size: 16, pattern: 'fine', shadows: 95, midtones: 100, highlights: 90 },
  rolleiir: { intensity: 22, size: 34, pattern: 'standard', shadows: 85, midtones: 110, highlights: 95 },
  hie: { intensity: 32, size: 44, pattern: 'coarse', shadows: 80, midtones: 115, highlights: 100 },
};

export interface IrSlider {
  param: string;
  label: string;
  tip: string;
}

export const IR_SLIDERS: readonly IrSlider[] = [
  { param: 'ir_foliage', label: 'Foliage', tip: "How much foliage lifts in infrared, in stops: chlorophyll's red edge, the Wood effect. A guess by hue: anything green lifts with it" },
  { param: 'ir_sky', label: 'Sky', tip: "How much sky drops in infrared, in stops: Rayleigh's blue falls away past the red. A guess by hue: anything blue drops with it" },
  { param: 'ir_water', label: 'Water', tip: 'How much water drops in infrared, in stops. A guess by hue, cyan' },
  { param: 'ir_skin', label: 'Skin', tip: 'How much skin lifts in infrared, in stops: pale and waxy, veins gone. A guess by hue, orange' },
];

/** The four material dials at the Wood-effect guess. */
export const IR_DEFAULTS: Readonly<Record<string, number>> = { ir_foliage: 2.4, ir_sky: -2.5, ir_water: -0.8, ir_skin: 0.6 };

/** "Reset the infrared guess": the material dials back to the Wood-effect guess and the drawn
 * curve cleared; Neutral, the grey guard beside them, keeps its value. */
export const infraredGuessReset = (id: string) => ({ type: 'set_params', id, values: { ...IR_DEFAULTS }, text: { ir_curve: '' } });

export interface LensFilter {
  key: string;
  name: string;
  modelledOn: string;
}

export const LENS_FILTERS: readonly LensFilter[] = [
  { key: 'w8', name: '8 yellow', modelledOn: 'Wratten 8 (K2), a sharp cut at about 495 nm' },
  { key: 'w11', name: '11 yellow-green', modelledOn: 'Wratten 11 (X1), green through with a little red and less blue' },
  { key: 'w15', name: '15 deep yellow', modelledOn: 'Wratten 15 (G), a sharp cut at about 520 nm' },
  { key: 'w21', name: '21 orange', modelledOn: 'Wratten 21, a sharp cut at about 550 nm' },
  { key: 'w25', name: '25 red', modelledOn: 'Wratten 25 (A), a sharp cut at about 600 nm' },
  { key: 'w29', name: '29 deep red', modelledOn: 'Wratten 29 (F), a sharp cut at about 620 nm' },
  { key: 'w47', name: '47 blue', modelledOn: 'Wratten 47 (B), a band around 450 nm' },
  { key: 'w58', name: '58 green', modelledOn: 'Wratten 58 (B2), a band around 530 nm' },
  { key: 'r72', name: '720 infrared', modelledOn: 'an R72, a sharp cut at 720 nm: the visible band gone, the near infrared through. What it shows is a guess from color, an artistic tool, not a simulation' },
  { key: 'r85', name: '850 infrared', modelledOn: 'an 850 nm long-pass: deep infrared only, for a film that reaches it. A guess from color, an artistic tool, not a simulation' },
];

export const filmByKey = (key: string | null | undefined): Film | null => FILMS.find((f) => f.key === key) ?? null;
export const filterByKey = (key: string | null | undefined): LensFilter | null => LENS_FILTERS.find((f) => f.key === key) ?? null;

export interface FilmGrain {
  values: Record<string, number>;
  pattern: string;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The grain of a film pushed or pulled by `development` steps (held to -2..2): intensity and size
 * scaled by 18 % and 12 % per step, the band gains from the film, colour gains 100 and no colour
 * grain. Null for an unknown film. */
export function filmGrainPreset(film: string, development: number): FilmGrain | null {
  const row = GRAIN[film];
  if (!row) return null;
  const dev = clamp(Number.isFinite(development) ? development : 0, -2, 2);
  return {
    values: {
      intensity: clamp(Math.round(row.intensity * (1 + 0.18 * dev)), 0, 100),
      size: clamp(Math.round(row.size * (1 + 0.12 * dev)), 1, 100),
      shadows_gain: row.shadows,
      midtones_gain: row.midtones,
      highlights_gain: row.highlights,
      red_gain: 100,
      green_gain: 100,
      blue_gain: 100,
      color_grain: 0,
    },
    pattern: row.pattern,
  };
}

/** The infrared response as eight points over hue (degrees) in stops. */
export function infraredCurve(params: Readonly<Record<string, number>> | undefined): Array<{ x: number; y: number }> {
  const v = (k: string) => (typeof params?.[k] === 'number' && Number.isFinite(params[k]) ? params[k] : IR_DEFAULTS[k]);
  const skin = v('ir_skin');
  const foliage = v('ir_foliage');
  const water = v('ir_water');
  const sky = v('ir_sky');
  return [
    { x: 20, y: skin },
    { x: 60, y: 0.4 * skin + 0.2 * foliage },
    { x: 110, y: foliage },
    { x: 150, y: foliage },
    { x: 190, y: water },
    { x: 230, y: sky },
    { x: 270, y: 0.8 * sky },
    { x: 320, y: 0 },
  ];
}

const IR_FILMS = new Set(['rolleiir', 'hie']);
const IR_FILTERS = new Set(['r72', 'r85']);

/** Whether the infrared controls show: for an infrared film, or an infrared filter with no known
 * film chosen. */
export function infraredView(filter: string | null | undefined, film: string | null | undefined): boolean {
  if (film && IR_FILMS.has(film)) return true;
  return !!filter && IR_FILTERS.has(filter) && filmByKey(film) === null;
}

/** The face of the Black & White section: "film" when a Black & White node is on with an amount
 * above 0 and the Tone Profile is on (or `forced`) naming a known film; else "exposure". */
export function blackWhiteFace(nodes: readonly GraphNode[], forced: boolean): 'film' | 'exposure' {
  const bw = nodes.some((n) => n.type === 'tervix.black_white' && n.enabled !== false && (n.params?.amount ?? 0) > 0);
  const profile = nodes.find((n) => n.type === 'tervix.tone_profile');
  const film = profile?.textParams?.film;
  const profileOn = !!profile && (profile.enabled !== false || forced);
  return bw && profileOn && filmByKey(film) !== null ? 'film' : 'exposure';
}
