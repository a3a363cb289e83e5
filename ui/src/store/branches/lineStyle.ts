// The overlay line style every tool draws over the photograph with: the session's line colour
// and the photograph's own line thickness (none means the preference applies).
import { finite, isRecord, text, type Branch } from '../helpers';
import { hexOf, rgbOfHex } from '../../graph/colorMath';

export const LINE_WIDTH_MIN = 1;
export const LINE_WIDTH_MAX = 8;

/** "set_line_color" {color}: a six-digit colour (lower-cased), anything else clears it. */
const setLineColor: Branch = (state, action) => {
  const rgb = typeof action.color === 'string' ? rgbOfHex(action.color) : null;
  const color = rgb === null ? null : hexOf(rgb);
  return state.lineColor.color === color ? state : { ...state, lineColor: { color } };
};

/** "set_photo_line_width" {id?, width}: the given or active photograph's width, rounded and held
 * to 1..8; a width of 0 or less removes the entry. */
const setPhotoLineWidth: Branch = (state, action) => {
  const id = text(action.id) ?? state.activeImage;
  if (!finite(action.width) || id === '') return state;
  const width = Math.round(action.width);
  const map = isRecord(state.photoLineWidth) ? state.photoLineWidth : {};
  if (action.width <= 0) {
    if (!(id in map)) return state;
    const { [id]: _gone, ...rest } = map;
    return { ...state, photoLineWidth: rest };
  }
  const held = Math.min(LINE_WIDTH_MAX, Math.max(LINE_WIDTH_MIN, width));
  return map[id] === held ? state : { ...state, photoLineWidth: { ...map, [id]: held } };
};

export const LINE_STYLE_BRANCHES: Readonly<Record<string, Branch>> = {
  set_line_color: setLineColor,
  set_photo_line_width: setPhotoLineWidth,
};
