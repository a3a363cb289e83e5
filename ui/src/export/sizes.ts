// The export sizes the panel offers: a key and the longest edge (null for the full size).
export const EXPORT_SIZES: ReadonlyArray<[key: string, edge: number | null]> = [
  ['full', null],
  ['4096', 4096],
  ['2048', 2048],
  ['1024', 1024],
];
