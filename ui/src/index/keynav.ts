// "Adjust by Key": letters over the Develop inspector's sections, then over a section's controls,
// then keys that nudge the chosen control. One key at a time, as a pure step from the navigation
// state and the inspector's list of sections to what the inspector should do.

export type KeyNavMode = 'sections' | 'controls' | 'adjust';

export interface KeyNavTarget {
  section: string;
  param: string;
  label: string;
  kind: 'slider' | 'wheel' | 'switch';
  /** The control's range [low, high]. */
  range: readonly [number, number];
}

export interface KeyNavSection {
  title: string;
  targets: readonly KeyNavTarget[];
}

export interface KeyNavState {
  mode: KeyNavMode;
  section: string | null;
  target: KeyNavTarget | null;
}

export type KeyNavAnswer =
  | { kind: 'state'; nav: KeyNavState | null }
  | { kind: 'fold'; section: string }
  | { kind: 'nudge'; nav: KeyNavState; target: KeyNavTarget; axis: 'x' | 'y'; delta: 1 | -1 };

/** Letters never given to a section or control (they step and frame). */
const RESERVED = new Set(['J', 'K', 'F']);
const SHIFTED: Readonly<Record<string, string>> = { '<': ',', '>': '.', '"': "'", ':': ';' };

/** Letters for a list of names: each takes the first character of its name (upper case) that is
 * A to Z or 0 to 9, not taken and not J, K or F; else the first digit 1 to 9 not taken. */
export function navLetters(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((name) => {
    let letter = [...name.toUpperCase()].find((c) => /^[A-Z0-9]$/.test(c) && !taken.has(c) && !RESERVED.has(c));
    letter ??= ['1', '2', '3', '4', '5', '6', '7', '8', '9'].find((d) => !taken.has(d)) ?? '';
    taken.add(letter);
    return letter;
  });
}

const sameTarget = (a: KeyNavTarget, b: KeyNavTarget) => a.section === b.section && a.param === b.param;

function adjust(target: KeyNavTarget): KeyNavState {
  return { mode: 'adjust', section: target.section, target };
}

/** One key of the navigation: null when the key is not for it. */
export function adjustKeyNav(state: KeyNavState, sections: readonly KeyNavSection[], rawKey: string, alt = false): KeyNavAnswer | null {
  const key = SHIFTED[rawKey] ?? rawKey;
  if (key === 'Escape') return { kind: 'state', nav: null };
  const letter = key.length === 1 ? key.toUpperCase() : '';
  const shown = sections.filter((s) => s.targets.length > 0);
  if (state.mode === 'sections') {
    const at = navLetters(shown.map((s) => s.title)).indexOf(letter);
    if (letter === '' || at < 0) return null;
    const section = shown[at];
    if (alt) return { kind: 'fold', section: section.title };
    if (section.targets.length === 1) return { kind: 'state', nav: adjust(section.targets[0]) };
    return { kind: 'state', nav: { mode: 'controls', section: section.title, target: null } };
  }
  if (state.mode === 'controls') {
    const section = shown.find((s) => s.title === state.section);
    if (!section || letter === '') return null;
    const at = navLetters(section.targets.map((t) => t.label)).indexOf(letter);
    return at < 0 ? null : { kind: 'state', nav: adjust(section.targets[at]) };
  }
  const all = shown.flatMap((s) => s.targets);
  const lower = key.toLowerCase();
  if (lower === 'j' || lower === 'k') {
    if (all.length === 0) return null;
    const current = state.target;
    const at = current === null ? -1 : all.findIndex((t) => sameTarget(t, current));
    let next: KeyNavTarget;
    if (current === null) next = lower === 'j' ? all[0] : all[all.length - 1];
    else if (at < 0) next = all[0];
    else next = all[Math.min(all.length - 1, Math.max(0, at + (lower === 'j' ? 1 : -1)))];
    return { kind: 'state', nav: adjust(next) };
  }
  if (key === 'Backspace') return { kind: 'state', nav: { mode: 'sections', section: null, target: null } };
  const target = state.target;
  if (target === null) return null;
  if (lower === 'd' || lower === 'a') return { kind: 'nudge', nav: state, target, axis: 'x', delta: lower === 'd' ? 1 : -1 };
  if (target.kind === 'wheel' && (lower === 'w' || lower === 's')) return { kind: 'nudge', nav: state, target, axis: 'y', delta: lower === 'w' ? 1 : -1 };
  return null;
}

// ---- Nudging ----

/** The nudge step of a range: a twentieth of it, a two-hundredth fine; 0.1 or 0.01 for an empty
 * range. */
export function nudgeStep(range: readonly [number, number], fine: boolean): number {
  const span = range[1] - range[0];
  if (!(span > 0)) return fine ? 0.01 : 0.1;
  return span / (fine ? 200 : 20);
}

/** A nudged value rounded to the step: whole numbers for steps of 1 or more, else
 * min(4, ceil(-log10(step)) + 1) decimals. */
export function roundToStep(value: number, step: number): number {
  const decimals = step >= 1 ? 0 : Math.min(4, Math.ceil(-Math.log10(step)) + 1);
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
}

/** A slider's value after a nudge, kept within its range. */
export function nudgedValue(value: number, target: KeyNavTarget, delta: 1 | -1, fine: boolean): number {
  const step = nudgeStep(target.range, fine);
  const next = roundToStep(value + delta * step, step);
  const [lo, hi] = target.range;
  return hi > lo ? Math.min(hi, Math.max(lo, next)) : next;
}

/** A colour wheel's hue (degrees) and saturation (0..100) after a nudge along x (right) or y
 * (up): the point (sat cos hue, -sat sin hue) moves by the step; the saturation is its distance
 * from the centre (at most 100), the hue its angle (kept when the saturation falls to 0). */
export function nudgedWheel(hue: number, sat: number, axis: 'x' | 'y', delta: 1 | -1, step: number): { hue: number; sat: number } {
  const rad = (hue * Math.PI) / 180;
  let x = sat * Math.cos(rad);
  let y = -sat * Math.sin(rad);
  if (axis === 'x') x += delta * step;
  else y -= delta * step;
  const nextSat = Math.min(100, Math.hypot(x, y));
  const rounded = Math.round(nextSat);
  if (rounded === 0) return { hue: Math.round(hue), sat: 0 };
  const angle = Math.round((Math.atan2(-y, x) * 180) / Math.PI);
  return { hue: ((angle % 360) + 360) % 360, sat: rounded };
}

// ---- The status text ----

const SEP = ' · ';

/** What the status line says while navigating; `switchOn` tells whether a switch being adjusted
 * is on. */
export function keyNavHint(state: KeyNavState, switchOn = false): string {
  if (state.mode === 'sections') return 'Focus a section · letter to choose · alt+letter folds · esc cancels';
  if (state.mode === 'controls') return `${state.section ?? ''} · letter to choose a control · esc cancels`;
  const target = state.target;
  const section = state.section ?? target?.section ?? '';
  if (target?.kind === 'switch' && !switchOn) return [`${section} is off`, 'd turns it on', 'j k next', 'backspace sections', 'esc done'].join(SEP);
  const keys = target?.kind === 'wheel' ? 'a d left right · s w down up' : 'a d adjust';
  return [section, target?.label ?? '', keys, 'shift for fine', 'j k next', 'backspace sections', 'esc done'].join(SEP);
}
