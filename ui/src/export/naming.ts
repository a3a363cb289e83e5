// Export file names: a template filled from the photograph, cleaned into a name every file system
// takes, and made unique within one run ("-2", "-3", ... compared case-blind) before the format's
// extension goes on.

export const EXPORT_EXTENSIONS: Readonly<Record<string, string>> = {
  jpeg: 'jpg',
  webp: 'webp',
  png: 'png',
  png16: 'png',
  tiff: 'tif',
  tiff32: 'tif',
  dng: 'dng',
  exr: 'exr',
};

/** The longest file name (without extension) a template gives. */
export const EXPORT_NAME_LIMIT = 120;

export interface NamedImage {
  name: string;
  stars?: number;
  flag?: string;
}

export interface NamingSettings {
  format: string;
  template: string;
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
// Characters no file system of ours takes in a name, and every control character.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[<>:/|?*\\"\u0000-\u001f\u007f]/g;

const stem = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

/** A name cleaned for any file system: unsafe characters become "_", trailing dots and blanks go,
 * a reserved device name gets a leading "_", at most 120 characters, "untitled" when empty. */
export function cleanFileName(raw: string): string {
  let name = raw.replace(UNSAFE, '_').replace(/[. ]+$/, '');
  if (RESERVED.test(name)) name = `_${name}`;
  name = [...name].slice(0, EXPORT_NAME_LIMIT).join('').replace(/[. ]+$/, '');
  return name === '' ? 'untitled' : name;
}

/** The file name (without extension) the template gives the `index`-th (from 0) of `count`. */
export function exportFileName(template: string, image: NamedImage, index: number, count: number): string {
  const width = String(Math.max(1, count)).length;
  const filled = template.replace(/\{(\w+)\}/g, (whole, word: string) => {
    if (word === 'name') return stem(image.name);
    if (word === 'n') return String(index + 1).padStart(width, '0');
    if (word === 'stars') return String(image.stars ?? 0);
    if (word === 'flag') return image.flag ? image.flag : 'none';
    return whole;
  });
  return cleanFileName(filled);
}

/** The name made unique within a run: "-2", "-3", ... while taken (compared in lower case); the
 * result is recorded as taken. */
export function uniqueName(name: string, taken: Set<string>): string {
  let out = name;
  for (let k = 2; taken.has(out.toLowerCase()); k += 1) out = `${name}-${k}`;
  taken.add(out.toLowerCase());
  return out;
}

/** The full output path of the `index`-th of `count` images in `folder`. */
export function exportPath(folder: string, settings: NamingSettings, image: NamedImage, index: number, count: number, taken?: Set<string>): string {
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  const base = folder.replace(/[\\/]+$/, '');
  let name = exportFileName(settings.template, image, index, count);
  if (taken) name = uniqueName(name, taken);
  return `${base}${sep}${name}.${EXPORT_EXTENSIONS[settings.format] ?? settings.format}`;
}

/** The names the template gives more than one of the images (case-blind), in first-seen order. */
export function duplicateNames(settings: NamingSettings, images: readonly NamedImage[]): string[] {
  const seen = new Map<string, { name: string; times: number }>();
  images.forEach((img, i) => {
    const name = exportFileName(settings.template, img, i, images.length);
    const key = name.toLowerCase();
    const had = seen.get(key);
    if (had) had.times += 1;
    else seen.set(key, { name, times: 1 });
  });
  return [...seen.values()].filter((v) => v.times > 1).map((v) => v.name);
}
