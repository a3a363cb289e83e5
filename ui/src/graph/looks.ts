// Fixed tables of the develop tools: the section looks of Tone Equalizer and Recolor, the flare
// presets with the preset a lens suggests, the lens characters with the character a lens name
// suggests, and the user's lens presets (read, applied, saved).
import type { CurvePoint } from './curves';
import { initialValue } from './params';

export interface SectionLook {
  id: string;
  /** The section title the look belongs to. */
  section: string;
  name: string;
  blurb: string;
  values: Readonly<Record<string, number>>;
  text: Readonly<Record<string, string>>;
}

const pts = (...xy: number[]): CurvePoint[] => {
  const out: CurvePoint[] = [];
  for (let i = 0; i + 1 < xy.length; i += 2) out.push({ x: xy[i], y: xy[i + 1] });
  return out;
};

const toneEqLook = (id: string, name: string, blurb: string, points: CurvePoint[]): SectionLook => ({
  id,
  section: 'Tone Equalizer',
  name,
  blurb,
  values: { smoothing: 50, range_shift: 0 },
  text: { points: JSON.stringify(points) },
});

const recolorLook = (id: string, name: string, blurb: string, curves: Record<string, CurvePoint[]>): SectionLook => ({
  id,
  section: 'Recolor',
  name,
  blurb,
  values: { neutral_guard: 10, smoothing: 50, around_radius: 15 },
  text: { curves: JSON.stringify(curves), surfaces: '', hue_hue_mode: '', by_mask: '' },
});

export const SECTION_LOOKS: readonly SectionLook[] = [
  toneEqLook('relight-open-shadows', 'Open Shadows', 'Lifts the shadows by most of a stop and leaves the highlights alone, the fill light a reflector would give', pts(-6, 0.9, -4, 0.8, -2, 0.45, 0, 0.1, 3, 0)),
  toneEqLook('relight-tame-highlights', 'Tame Highlights', 'Brings bright skies and hot skin down by up to a stop while the shadows and midtones stay put', pts(-6, 0, -1, 0, 1, -0.35, 3, -0.9)),
  toneEqLook('relight-even-light', 'Even Light', 'Lifts the shadows and lowers the highlights together, so a contrasty scene reads like an overcast one', pts(-6, 0.8, -3, 0.5, -1, 0.1, 0.5, -0.15, 3, -0.8)),
  toneEqLook('relight-low-key', 'Low Key', 'Sinks the shadows and midtones and keeps the brightest tones, for a darker, moodier photograph', pts(-6, -0.7, -3, -0.6, -1, -0.4, 1, -0.1, 3, 0)),
  recolorLook('recolor-cool-distance', 'Cool Distance', 'Cools and quiets the color the farther away it is, the way real air does, read from the depth map', {
    depth_temp: pts(0, 0, 40, 0, 100, -35),
    depth_sat: pts(0, 0, 50, 0, 100, -25),
  }),
  recolorLook('recolor-warm-subject', 'Warm Subject', 'Warms and enriches whatever is nearest the camera and leaves the background as it was, read from the depth map', {
    depth_temp: pts(0, 30, 35, 15, 60, 0, 100, 0),
    depth_vib: pts(0, 20, 40, 0, 100, 0),
  }),
  recolorLook('recolor-teal-orange', 'Teal and Orange', 'Turns greens and blues toward teal, keeps skin tones warm, and splits the tones cool in the shadows and warm in the highlights', {
    hue_hue: pts(0, 0, 40, 0, 120, 25, 180, 10, 240, -15, 300, 0),
    lum_temp: pts(-6, -25, -1, 0, 3, 25),
  }),
  recolorLook('recolor-autumn', 'Autumn', 'Swaps the greens for golds and oranges, the same scene a few weeks later', {
    hue_hue: pts(0, 0, 60, 0, 100, -35, 150, -40, 200, 0, 300, 0),
    hue_sat: pts(0, 0, 60, 10, 100, 20, 150, 15, 200, 0, 300, 0),
  }),
  recolorLook('recolor-muted', 'Muted Palette', 'Quiets the loudest colors most and the gentle ones least, a soft, printed look', { sat_sat: pts(0, -5, 30, -30, 100, -55) }),
  recolorLook('recolor-deep-skies', 'Deep Skies', 'Deepens and darkens the blues, so a pale sky turns rich without touching the rest', {
    hue_sat: pts(0, 0, 150, 0, 220, 35, 260, 30, 300, 0),
    hue_lum: pts(0, 0, 150, 0, 220, -0.5, 260, -0.4, 300, 0),
  }),
];

export const looksOf = (section: string): SectionLook[] => SECTION_LOOKS.filter((l) => l.section === section);
export const lookById = (id: string): SectionLook | undefined => SECTION_LOOKS.find((l) => l.id === id);

/** Whether a look reads depth: any of its curves starts with "depth_". */
export function lookNeedsDepth(look: SectionLook): boolean {
  if (!look.text.curves) return false;
  try {
    return Object.keys(JSON.parse(look.text.curves) as object).some((k) => k.startsWith('depth_'));
  } catch {
    return false;
  }
}

// ---- Flare presets ----

export interface FlarePreset {
  id: string;
  name: string;
  values: Readonly<Record<string, number>>;
  text?: Readonly<Record<string, string>>;
}

const FLARE_FIELDS = [
  'size', 'softness', 'rays', 'ray_length', 'ray_softness', 'ghosts', 'ghost_spacing', 'ghost_size', 'blades', 'dispersion', 'ghost_opacity',
  'anamorphic', 'streak_size', 'streak_length', 'streak_taper', 'streak_noise', 'veil', 'veil_radius',
] as const;

const flareValues = (...v: number[]): Record<string, number> => Object.fromEntries(FLARE_FIELDS.map((f, i) => [f, v[i]]));

export const FLARE_PRESETS: readonly FlarePreset[] = [
  { id: 'prime', name: 'Modern prime, coated', values: flareValues(5, 40, 14, 25, 25, 2, 90, 4, 7, 20, 35, 0, 1.5, 60, 30, 0, 10, 35) },
  { id: 'zoom', name: 'Modern zoom', values: flareValues(6, 50, 12, 20, 35, 6, 130, 6, 9, 35, 50, 0, 1.5, 60, 30, 0, 25, 45) },
  { id: 'vintage', name: 'Vintage prime, uncoated', values: flareValues(9, 80, 0, 20, 40, 4, 110, 10, 6, 50, 70, 0, 1.5, 60, 30, 0, 60, 60) },
  { id: 'tele', name: 'Telephoto', values: flareValues(3, 30, 16, 45, 20, 5, 40, 4, 9, 25, 45, 0, 1.5, 60, 30, 0, 15, 30) },
  { id: 'wide', name: 'Wide angle', values: flareValues(10, 65, 8, 30, 45, 7, 180, 8, 7, 40, 45, 0, 1.5, 60, 30, 0, 30, 55) },
  {
    id: 'anamorphic',
    name: 'Anamorphic 2x',
    values: flareValues(5, 45, 4, 20, 30, 5, 120, 7, 8, 45, 50, 80, 1.2, 90, 40, 15, 20, 40),
    text: {
      streak_stops: JSON.stringify([
        { pos: 0, color: '#e8f2ff', alpha: 100, mid: 50 },
        { pos: 25, color: '#5aa0ff', alpha: 100, mid: 50 },
        { pos: 100, color: '#38c8d8', alpha: 0, mid: 50 },
      ]),
    },
  },
  { id: 'phone', name: 'Phone', values: flareValues(7, 70, 0, 20, 40, 1, 100, 9, 6, 30, 80, 0, 1.5, 60, 30, 0, 55, 50) },
];

export const flarePreset = (id: string): FlarePreset | undefined => FLARE_PRESETS.find((p) => p.id === id);

/** The Lens preset menu's placeholder while no listed preset is chosen: "Choose a lens…" while no
 * preset was ever chosen and the look dials are at the flare's defaults, "Custom" once they were
 * edited away from them (or the stored preset is not one of the list). */
export function flarePresetPlaceholder(preset: string, params: Readonly<Record<string, number>> | undefined): string {
  if (preset !== '') return 'Custom';
  const edited = FLARE_FIELDS.some((f) => {
    const base = initialValue('tervix.flare', f);
    const v = params?.[f];
    return base !== undefined && v !== undefined && Math.abs(v - base) > 1e-9;
  });
  return edited ? 'Custom' : 'Choose a lens…';
}

const FOCAL_RANGE = /\d-\d/;

/** The flare preset a lens suggests: a zoom when its name holds a focal range (digits, a hyphen
 * and digits, nothing between them), wide at 24 mm or less, tele at 135 mm or more, else prime. */
export function suggestedFlarePreset(lensName: string, focalMm: number | null): string {
  if (FOCAL_RANGE.test(lensName)) return 'zoom';
  if (focalMm !== null && focalMm > 0 && focalMm <= 24) return 'wide';
  if (focalMm !== null && focalMm >= 135) return 'tele';
  return 'prime';
}

// ---- Lens characters ----

export interface SectionWrite {
  values: Readonly<Record<string, number>>;
  text?: Readonly<Record<string, string>>;
}

export interface LensCharacter {
  id: string;
  name: string;
  aperture: number;
  hint: string;
  /** What the character writes, by section title. */
  writes: Readonly<Record<string, SectionWrite>>;
}

const tempCurve = (...xy: number[]) => ({ curves: JSON.stringify({ lum_temp: pts(...xy) }) });

function character(
  id: string,
  name: string,
  aperture: number,
  hint: string,
  dof: Record<string, number>,
  lens: Record<string, number>,
  vignette: Record<string, number>,
  halation: Record<string, number>,
  detail: Record<string, number>,
  temp: number[],
  flare: Record<string, number>,
): LensCharacter {
  return {
    id,
    name,
    aperture,
    hint,
    writes: {
      'Depth of Field': { values: { aperture, ...dof } },
      Lens: { values: lens },
      Vignette: { values: vignette },
      Halation: { values: halation },
      Detail: { values: detail },
      Recolor: { values: {}, text: tempCurve(...temp) },
      'Lens Flare': { values: flare },
    },
  };
}

const dofOf = (blades: number, blade_curve: number, fringe: number, field_curve: number, glow: number, bubble: number, squeeze: number, swirl: number) => ({
  blades, blade_curve, fringe, field_curve, glow, bubble, squeeze, swirl,
});

export const LENS_CHARACTERS: readonly LensCharacter[] = [
  character('helios', 'Helios 44-2', 75, 'The Soviet Biotar: strong swirl, a touch of bubble, warm coating, mild barrel, deep soft corners',
    dofOf(8, 60, 20, 40, 15, 30, 0, 80), { distortion: 8, ca_red: 8, ca_blue: -6 }, { vignette: -45, vignette_mid: 55, softness: 0.7 },
    { amount: 40, radius: 3, hue: 22, saturation: 60 }, { texture: -15, clarity: -5 }, [-6, 0, -1, 5, 3, 20], { veil: 35, ghosts: 3, dispersion: 40 }),
  character('trioplan', 'Meyer Trioplan', 62, 'The soap-bubble lens: hard-edged rims, hard blades, fringe, a white halation',
    dofOf(5, 20, 35, 20, 10, 90, 0, 10), { distortion: 2, ca_red: 10, ca_blue: -8 }, { vignette: -25, vignette_mid: 60, softness: 0.6 },
    { amount: 60, radius: 4, hue: 40, saturation: 5 }, { texture: -10, clarity: -10 }, [-6, 0, 3, 0], { veil: 25, ghosts: 4, dispersion: 35 }),
  character('petzval', 'Petzval', 72, 'Full swirl, a sharp center, a strongly curved field, heavy vignette',
    dofOf(8, 80, 15, 70, 10, 20, 0, 100), { distortion: 3, ca_red: 6, ca_blue: -4 }, { vignette: -65, vignette_mid: 45, softness: 0.8 },
    { amount: 30, radius: 3, hue: 25, saturation: 50 }, { texture: -20, clarity: -10 }, [-6, 0, -1, 8, 3, 18], { veil: 30, ghosts: 2, dispersion: 30 }),
  character('takumar', 'Takumar 50 f/1.4', 85, 'The amber-coated classic: glow wide open, a gentle vignette, a little fringe',
    dofOf(6, 70, 12, 15, 35, 5, 0, 10), { distortion: 2, ca_red: 4, ca_blue: -3 }, { vignette: -25, vignette_mid: 55, softness: 0.6 },
    { amount: 35, radius: 3, hue: 30, saturation: 70 }, { texture: -10, clarity: -15 }, [-6, 5, -1, 12, 3, 25], { veil: 25, ghosts: 3, dispersion: 25 }),
  character('uncoated', 'Uncoated 1930s', 50, 'No coating at all: a heavy veil on every light, halation, low micro-contrast, soft everywhere',
    dofOf(10, 90, 20, 30, 45, 15, 0, 20), { distortion: 4, ca_red: 8, ca_blue: -8 }, { vignette: -40, vignette_mid: 50, softness: 0.7 },
    { amount: 80, radius: 6, hue: 20, saturation: 40 }, { texture: -30, clarity: -35 }, [-6, 0, 3, 10], { veil: 70, ghosts: 6, dispersion: 50 }),
  character('anamorphic', 'Anamorphic 2x', 70, 'Cinema glass: oval bokeh squeezed tall, the blue streak, cool highlights',
    dofOf(9, 90, 10, 20, 15, 10, 60, 0), { distortion: -4, ca_red: 3, ca_blue: -3 }, { vignette: -30, vignette_mid: 55, softness: 0.6 },
    { amount: 25, radius: 3, hue: 210, saturation: 40 }, { texture: -5, clarity: 0 }, [-6, 0, -1, 0, 3, -25], { anamorphic: 80, streak_length: 90, veil: 20 }),
  character('jupiter9', 'Jupiter-9 85', 75, 'The Soviet Sonnar: glow wide open, a soft swirl, round highlights at every stop',
    dofOf(15, 100, 12, 20, 30, 10, 0, 35), { distortion: 1, ca_red: 5, ca_blue: -4 }, { vignette: -30, vignette_mid: 55, softness: 0.7 },
    { amount: 35, radius: 3, hue: 24, saturation: 55 }, { texture: -12, clarity: -12 }, [-6, 0, -1, 4, 3, 14], { veil: 30, ghosts: 3, dispersion: 30 }),
  character('canon095', 'Canon 50 f/0.95', 100, 'The Dream Lens: a heavy glow, swirly busy bokeh, hard vignette, barrel',
    dofOf(10, 80, 25, 45, 55, 20, 0, 60), { distortion: 10, ca_red: 9, ca_blue: -7 }, { vignette: -60, vignette_mid: 45, softness: 0.6 },
    { amount: 55, radius: 4, hue: 26, saturation: 55 }, { texture: -20, clarity: -25 }, [-6, 0, -1, 6, 3, 18], { veil: 45, ghosts: 4, dispersion: 45 }),
];

export const lensCharacter = (id: string): LensCharacter | undefined => LENS_CHARACTERS.find((c) => c.id === id);

/** The character a lens name suggests, or null. */
export function suggestedCharacter(lensName: string): string | null {
  const name = lensName.toLowerCase();
  for (const key of ['helios', 'trioplan', 'petzval', 'takumar', 'anamorphic']) if (name.includes(key)) return key;
  if (name.includes('jupiter')) return 'jupiter9';
  if (name.includes('canon') && name.includes('0.95')) return 'canon095';
  return null;
}

// ---- Lens presets ----

export const LENS_PRESET_DEFAULTS: Readonly<Record<string, number>> = {
  distortion: 0, ca_red: 0, ca_blue: 0, vignette: 0, vignette_mid: 50, dist_a: 0, dist_b: 0, dist_c: 0, dist_scale: 1, tca_vr: 1,
  tca_cr: 0, tca_br: 0, tca_vb: 1, tca_cb: 0, tca_bb: 0, vig_k1: 0, vig_k2: 0, vig_k3: 0,
};

export interface LensPreset {
  id: string;
  name: string;
  params: Record<string, number>;
  text: Record<string, string>;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A stored list of lens presets: records with a text id and name and a params object. */
export function readLensPresets(value: unknown): LensPreset[] {
  if (!Array.isArray(value)) return [];
  const out: LensPreset[] = [];
  for (const r of value) {
    if (!isRecord(r) || typeof r.id !== 'string' || typeof r.name !== 'string' || !isRecord(r.params)) continue;
    const params: Record<string, number> = { ...LENS_PRESET_DEFAULTS };
    for (const [k, v] of Object.entries(r.params)) if (typeof v === 'number' && Number.isFinite(v)) params[k] = v;
    const text: Record<string, string> = { dist_model: 'none' };
    if (isRecord(r.text)) for (const [k, v] of Object.entries(r.text)) if (typeof v === 'string') text[k] = v;
    out.push({ id: r.id, name: r.name, params, text });
  }
  return out;
}

/** What applying a preset writes into the Lens Correction node. */
export function lensPresetWrite(preset: LensPreset): { values: Record<string, number>; text: Record<string, string> } {
  return { values: { ...LENS_PRESET_DEFAULTS, ...preset.params }, text: { ...preset.text, lens_preset: preset.name, dng_warp: '' } };
}

/** The list with a preset saved under a name: a name already used (trimmed, any case) is
 * replaced, keeping its id; otherwise a new preset "lp<now>" is appended. */
export function saveLensPreset(list: readonly LensPreset[], name: string, params: Readonly<Record<string, number>>, text: Readonly<Record<string, string>>, now: number): LensPreset[] {
  const key = name.trim().toLowerCase();
  const at = list.findIndex((p) => p.name.trim().toLowerCase() === key);
  const kept: Record<string, number> = {};
  for (const k of Object.keys(LENS_PRESET_DEFAULTS)) kept[k] = params[k] ?? LENS_PRESET_DEFAULTS[k];
  const preset: LensPreset = { id: at >= 0 ? list[at].id : `lp${now}`, name: name.trim(), params: kept, text: { dist_model: text.dist_model ?? 'none' } };
  return at >= 0 ? list.map((p, i) => (i === at ? preset : p)) : [...list, preset];
}
