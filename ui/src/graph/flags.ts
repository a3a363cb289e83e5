// Parameters the back end takes as Booleans (the store keeps them as 0/1 numbers).
export const FLAG_PARAMS: ReadonlySet<string> = new Set([
  'invert',
  'color_grain',
  'heal',
  'antialias',
  'clip',
  'inner',
  'clamp',
  'depth_on',
  'depth_invert',
  'depth_band',
  'hue_curve_on',
  'split',
  'by_frame',
  'feather_guided',
  'mask_off',
]);
