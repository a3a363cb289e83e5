// The catalog table's cells and order: each column's text from the photograph and its metadata
// record, values compared by column (numbers as numbers, shutter "1/N" as 1/N), missing values
// last in both directions and ties by name. Metadata is read in chunks of 256, the rows in view
// first, never the whole list at once.
import { LIST_COLUMNS, NAME_ORDER } from '../store/library';
import type { StoreImage } from '../store/state';

export type TableMeta = Record<string, unknown>;
export const META_CHUNK = 256;

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** "B", "KB", "MB" or "GB" by powers of 1024: whole numbers up to KB, one decimal from MB;
 * empty for 0. */
export function fileSizeText(bytes: unknown): string {
  const n = num(bytes);
  if (n === null || n <= 0) return '';
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 ** 2) return `${Math.round(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(1)} GB`;
}

/** An EXIF time "YYYY:MM:DD HH:MM[...]" as "YYYY-MM-DD HH:MM"; other texts trimmed. */
export function shotText(v: unknown): string {
  const t = str(v);
  const m = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2})/.exec(t);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : t;
}

export function cellText(column: string, img: StoreImage, meta: TableMeta | undefined, takes: number): string {
  switch (column) {
    case 'name':
      return img.name;
    case 'stars':
      return '★'.repeat(Math.max(0, Math.min(5, img.stars)));
    case 'flag':
      return img.flag === 'pick' ? 'Pick' : img.flag === 'reject' ? 'Reject' : '';
    case 'edited':
      return img.edited ? 'Yes' : '';
    case 'takes':
      return String(takes);
    case 'shot_at':
      return shotText(meta?.shot_at);
    case 'iso': {
      const iso = num(meta?.iso);
      return iso === null ? '' : String(iso);
    }
    case 'pixels': {
      const w = num(meta?.width);
      const h = num(meta?.height);
      return w !== null && h !== null && w > 0 && h > 0 ? `${w} × ${h}` : '';
    }
    case 'size':
      return fileSizeText(meta?.size);
    default:
      return str(meta?.[column]);
  }
}

/** A number out of a text that leads with one ("5.6", "+0.7 EV", "50 mm"), or null. */
function leadingNumber(t: string): number | null {
  const m = /^[+-]?\d+(\.\d+)?/.exec(t.replace(/^\+/, ''));
  return m ? Number(m[0]) * (t.startsWith('-') && !m[0].startsWith('-') ? -1 : 1) : null;
}

/** The value a column sorts by; null when the photograph has none (sorted last both ways). */
export function sortValue(column: string, img: StoreImage, meta: TableMeta | undefined, takes: number): number | string | null {
  switch (column) {
    case 'stars':
      return img.stars;
    case 'edited':
      return img.edited ? 1 : 0;
    case 'takes':
      return takes;
    case 'flag':
      return img.flag === '' ? null : img.flag;
    case 'iso':
    case 'size': {
      const n = num(meta?.[column]);
      return n === null || n < 0 || (column === 'size' && n === 0) ? null : n;
    }
    case 'pixels': {
      const w = num(meta?.width);
      const h = num(meta?.height);
      return w !== null && h !== null && w > 0 && h > 0 ? w * h : null;
    }
    case 'shutter': {
      const t = str(meta?.shutter);
      const frac = /^1\/(\d+(\.\d+)?)/.exec(t);
      if (frac) return Number(frac[1]) > 0 ? 1 / Number(frac[1]) : null;
      return t === '' ? null : leadingNumber(t);
    }
    case 'aperture': {
      const t = str(meta?.aperture).replace(/^f\//i, '');
      return t === '' ? null : leadingNumber(t);
    }
    case 'focal':
      return str(meta?.focal) === '' ? null : leadingNumber(str(meta?.focal));
    case 'exposure_bias': {
      const t = str(meta?.exposure_bias);
      const n = t === '' ? null : leadingNumber(t);
      return n === null || n === -999 ? null : n;
    }
    case 'name':
      return img.name;
    default: {
      const t = cellText(column, img, meta, takes).toLowerCase();
      return t === '' ? null : t;
    }
  }
}

export interface TableSort {
  column: string;
  desc: boolean;
}

/** The photographs in the table's order. */
export function tableOrder(
  images: readonly StoreImage[],
  metas: ReadonlyMap<string, TableMeta>,
  takes: Readonly<Record<string, readonly unknown[] | undefined>>,
  sort: TableSort,
): StoreImage[] {
  const column = LIST_COLUMNS.some((c) => c.id === sort.column) ? sort.column : 'name';
  const sign = sort.desc ? -1 : 1;
  const keyed = images.map((img) => ({ img, v: sortValue(column, img, metas.get(img.id), takes[img.id]?.length ?? 1) }));
  keyed.sort((a, b) => {
    if (a.v === null || b.v === null) {
      if (a.v !== b.v) return a.v === null ? 1 : -1;
    } else if (a.v !== b.v) {
      const d = typeof a.v === 'number' && typeof b.v === 'number' ? a.v - b.v : column === 'name' ? NAME_ORDER.compare(String(a.v), String(b.v)) : String(a.v) < String(b.v) ? -1 : 1;
      if (d !== 0) return sign * d;
    }
    return NAME_ORDER.compare(a.img.name, b.img.name);
  });
  return keyed.map((k) => k.img);
}

/** The next ids whose metadata to read: up to 256 not yet read nor asked, those of the rows in
 * view [first, end) first, then onwards from the view, then before it. */
export function nextMetaChunk(ids: readonly string[], first: number, end: number, known: ReadonlySet<string>): string[] {
  const out: string[] = [];
  const take = (from: number, to: number) => {
    for (let i = from; i < to && out.length < META_CHUNK; i += 1) if (!known.has(ids[i])) out.push(ids[i]);
  };
  const a = Math.max(0, Math.min(first, ids.length));
  const b = Math.max(a, Math.min(end, ids.length));
  take(a, b);
  take(b, ids.length);
  take(0, a);
  return out;
}
