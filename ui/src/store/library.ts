// What the library shows: the filter that decides which photographs the strip lists and in which
// order, the date fields of the filter, the list view's columns, and the kinds of merged
// photographs. Pure functions of the store's record.
import type { AppState, StoreImage } from './state';

export interface ListColumn {
  id: string;
  label: string;
  width: number;
  /** Read from the store's records (else from the photograph's metadata). */
  own: boolean;
  numeric: boolean;
}

const col = (id: string, label: string, width: number, own: boolean, numeric: boolean): ListColumn => ({ id, label, width, own, numeric });

/** The list view's columns, in order. */
export const LIST_COLUMNS: readonly ListColumn[] = [
  col('name', 'File', 190, true, false),
  col('stars', 'Rating', 74, true, false),
  col('flag', 'Status', 66, true, false),
  col('edited', 'Edited', 60, true, false),
  col('takes', 'Takes', 56, true, true),
  col('shot_at', 'Taken', 132, false, false),
  col('camera', 'Camera', 150, false, false),
  col('lens', 'Lens', 180, false, false),
  col('shutter', 'Shutter', 74, false, true),
  col('aperture', 'Aperture', 74, false, true),
  col('iso', 'ISO', 60, false, true),
  col('focal', 'Focal', 70, false, true),
  col('exposure_bias', 'Exp', 66, false, true),
  col('pixels', 'Pixels', 100, false, true),
  col('size', 'On disk', 82, false, true),
];

const STACK_NAME = /\.(stack|tervixstack)$/i;
const PANO_NAME = /\.pano$/i;

export const isStackName = (name: string) => STACK_NAME.test(name);
export const isPanoName = (name: string) => PANO_NAME.test(name);
/** A stack or a panorama. */
export const isMergedName = (name: string) => isStackName(name) || isPanoName(name);

/** The take count the filter reads: 1 for a photograph without a take list. */
export const TAKES_OR_MORE = 10;

/** Every filter at its neutral value (no photograph hidden). */
export const NEUTRAL_FILTERS = {
  filterStars: 0,
  filterPicksOnly: false,
  filterHideRejected: false,
  filterFlagInverted: false,
  filterStacksOnly: false,
  filterEdited: 'all',
  filterTakesMin: 1,
  filterTakesMax: TAKES_OR_MORE,
  filterName: '',
  filterDateFrom: '',
  filterDateTo: '',
  tagFilter: null,
} satisfies Partial<AppState>;

// ---- The name filter ----

/** A matcher for the name filter: empty matches all; without "*" or "?" the name must contain
 * the text; with them the whole name must match, "*" any run and "?" one character, every other
 * character literal. Case is ignored. */
export function nameMatcher(filter: string): (name: string) => boolean {
  const f = filter.toLowerCase();
  if (f === '') return () => true;
  if (!f.includes('*') && !f.includes('?')) return (name) => name.toLowerCase().includes(f);
  let source = '';
  for (const c of f) {
    if (c === '*') source += '[\\s\\S]*';
    else if (c === '?') source += '[\\s\\S]';
    else source += c.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');
  }
  const pattern = new RegExp(`^${source}$`, 'u');
  return (name) => pattern.test(name.toLowerCase());
}

// ---- Date fields ----

export type DatePrecision = 'year' | 'month' | 'day';
export type DateField = { text: string; precision: DatePrecision } | { error: string };

export const DATE_UNSIGNED = 'Use an unsigned four-digit year: YYYY-MM-DD';
export const DATE_FORM = 'Type a date as YYYY-MM-DD, or just a year or a month';
export const DATE_YEAR_DIGITS = 'A year has four digits';
export const DATE_YEAR_DIGITS_FULL = 'A year has four digits: YYYY-MM-DD';
export const DATE_MONTH = 'The month is 1 to 12';

const isLeap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;

export function daysInMonth(year: number, month: number): number {
  return month === 2 ? (isLeap(year) ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

function checked(year: string, month?: string, day?: string): DateField {
  if (month === undefined) return { text: year, precision: 'year' };
  if (!/^\d{1,2}$/.test(month) || (day !== undefined && !/^\d{1,2}$/.test(day))) return { error: DATE_FORM };
  const m = Number(month);
  if (m < 1 || m > 12) return { error: DATE_MONTH };
  if (day === undefined) return { text: `${year}-${pad2(m)}`, precision: 'month' };
  const d = Number(day);
  const days = daysInMonth(Number(year), m);
  if (d < 1 || d > days) return { error: `That month has ${days} days` };
  return { text: `${year}-${pad2(m)}-${pad2(d)}`, precision: 'day' };
}

/** Reads a date field: "YYYY", "YYYYMM", "YYYYMMDD", parts separated by "-", "/", ".", ":" or
 * blanks with the year first, or month, day and a four-digit year. Null for an empty text. */
export function parseDateField(raw: string): DateField | null {
  const t = raw.trim();
  if (t === '') return null;
  if (/^[+-]/.test(t)) return { error: DATE_UNSIGNED };
  if (/^\d+$/.test(t)) {
    if (t.length === 4) return checked(t);
    if (t.length === 6) return checked(t.slice(0, 4), t.slice(4, 6));
    if (t.length === 8) return checked(t.slice(0, 4), t.slice(4, 6), t.slice(6, 8));
    return { error: DATE_YEAR_DIGITS };
  }
  const parts = t.split(/[-/.:\s]+/);
  if (parts.length < 2 || parts.length > 3 || parts.some((p) => !/^\d+$/.test(p))) return { error: DATE_FORM };
  if (parts.length === 3 && parts[2].length === 4 && parts[0].length <= 2) return checked(parts[2], parts[0], parts[1]);
  if (parts[0].length !== 4) return { error: DATE_YEAR_DIGITS_FULL };
  return checked(parts[0], parts[1], parts[2]);
}

/** The first ("from") or last ("to") day a canonical date text stands for, as "YYYY-MM-DD". */
export function dateBound(canonical: string, end: 'from' | 'to'): string {
  const [y, m, d] = canonical.split('-');
  if (d !== undefined) return canonical;
  if (m !== undefined) return `${y}-${m}-${end === 'from' ? '01' : pad2(daysInMonth(Number(y), Number(m)))}`;
  return end === 'from' ? `${y}-01-01` : `${y}-12-31`;
}

/** A capture date's day as "YYYY-MM-DD" (from its leading year, month and day separated by ":"
 * or "-"), or null. */
export function captureDay(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})/.exec(text);
  return m ? `${m[1]}-${m[2]}-${m[3]}` : null;
}

// ---- The shown photographs ----

type FilterState = Pick<
  AppState,
  | 'images'
  | 'takes'
  | 'tagFilter'
  | 'filterName'
  | 'filterDateFrom'
  | 'filterDateTo'
  | 'shotDates'
  | 'filterStars'
  | 'filterPicksOnly'
  | 'filterHideRejected'
  | 'filterFlagInverted'
  | 'filterStacksOnly'
  | 'filterEdited'
  | 'filterTakesMin'
  | 'filterTakesMax'
  | 'ribbonSort'
>;

/** File names in the strip's order: numbers by value, case and accents ignored; names that then
 * compare equal keep the order they came in. */
export const NAME_ORDER = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function tagIds(filter: unknown): Set<string> | null {
  if (typeof filter !== 'object' || filter === null) return null;
  const ids = (filter as { ids?: unknown }).ids;
  return new Set(Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : []);
}

/** A filter is active when any field is off its neutral value. */
export function filterActive(s: FilterState): boolean {
  return (
    s.tagFilter !== null ||
    s.filterName !== '' ||
    s.filterDateFrom !== '' ||
    s.filterDateTo !== '' ||
    s.filterStars !== 0 ||
    s.filterPicksOnly ||
    s.filterHideRejected ||
    s.filterFlagInverted ||
    s.filterStacksOnly ||
    s.filterEdited !== 'all' ||
    s.filterTakesMin !== 1 ||
    s.filterTakesMax !== TAKES_OR_MORE
  );
}

/** The photographs the strip shows, in name order (descending when the sort says so). */
export function shownImages(s: FilterState): StoreImage[] {
  const tags = tagIds(s.tagFilter);
  const named = nameMatcher(s.filterName);
  const from = s.filterDateFrom === '' ? null : dateBound(s.filterDateFrom, 'from');
  const to = s.filterDateTo === '' ? null : dateBound(s.filterDateTo, 'to');
  const inverted = s.filterFlagInverted;
  const shown = s.images.filter((img) => {
    if (tags !== null && !tags.has(img.id)) return false;
    if (!named(img.name)) return false;
    if (from !== null || to !== null) {
      const day = captureDay(s.shotDates[img.id]);
      if (day === null || (from !== null && day < from) || (to !== null && day > to)) return false;
    }
    if (img.stars < s.filterStars) return false;
    if (s.filterPicksOnly && (img.flag === 'pick') === inverted) return false;
    if (s.filterHideRejected && (img.flag === 'reject') !== inverted) return false;
    if (s.filterStacksOnly && !isMergedName(img.name)) return false;
    if (s.filterEdited === 'edited' && !img.edited) return false;
    if (s.filterEdited === 'unedited' && img.edited) return false;
    const takes = s.takes[img.id]?.length ?? 1;
    if (takes < s.filterTakesMin || (s.filterTakesMax < TAKES_OR_MORE && takes > s.filterTakesMax)) return false;
    return true;
  });
  const sign = s.ribbonSort.desc ? -1 : 1;
  return shown.sort((a, b) => sign * NAME_ORDER.compare(a.name, b.name));
}

/** How many photographs a date filter hides because their capture date is unknown. */
export function unknownDateCount(s: Pick<AppState, 'images' | 'shotDates'>): number {
  return s.images.filter((img) => Object.prototype.hasOwnProperty.call(s.shotDates, img.id) && s.shotDates[img.id] === null).length;
}
