// The sizes a tool window gives the face it shows: the face's width, its editor's height and, for
// the wheels and Color Bend, the disc, all from the measured stage.
import type { ToolKind } from '../index/roles';

export interface Stage {
  w: number;
  h: number;
}

/** The stage before the first measurement. */
export const STAGE_START: Stage = { w: 600, h: 400 };
/** A stage or disc change at or under this many pixels is not taken. */
export const SETTLE_PX = 6;
/** The stage's side padding together (the face's width is the stage's less this). */
export const STAGE_SIDE_PADDING = 36;

/** Per face: its smallest width, its editor's smallest height, and the height kept around the
 * editor for the face's other controls, in pixels. */
export const TOOL_FACE_SIZES: Readonly<Record<ToolKind, { minWidth: number; minHeight: number; reserve: number }>> = {
  curves: { minWidth: 320, minHeight: 220, reserve: 106 },
  wheels: { minWidth: 0, minHeight: 0, reserve: 146 },
  toneeq: { minWidth: 360, minHeight: 240, reserve: 150 },
  recolor: { minWidth: 380, minHeight: 240, reserve: 140 },
  colorconsole: { minWidth: 420, minHeight: 280, reserve: 60 },
};

/** The wheels' disc: the smallest it gets, and the room each of the three keeps beside it. */
const WHEEL_DISC_MIN = 120;
const WHEEL_ROW_SIDES = 40;
const WHEEL_CELL_SIDES = 24;

export interface WindowedFace {
  width: number;
  graphHeight: number;
  /** The colour wheels' disc (the wheels window only). */
  disc?: number;
}

/** The stage size taken only when it changed by more than 6 pixels. */
export function settledSize(prev: Stage, next: Stage): Stage {
  return Math.abs(prev.w - next.w) > SETTLE_PX || Math.abs(prev.h - next.h) > SETTLE_PX ? next : prev;
}

/** The face of a tool window, sized from its stage. */
export function windowedFace(kind: ToolKind, stage: Stage): WindowedFace {
  const { minWidth, minHeight, reserve } = TOOL_FACE_SIZES[kind];
  const face: WindowedFace = { width: Math.max(minWidth, stage.w - STAGE_SIDE_PADDING), graphHeight: Math.max(minHeight, stage.h - reserve) };
  if (kind === 'wheels') face.disc = Math.max(WHEEL_DISC_MIN, Math.min(Math.floor((stage.w - WHEEL_ROW_SIDES) / 3) - WHEEL_CELL_SIDES, stage.h - reserve));
  return face;
}

/** The Color Bend window's disc before the first measurement, and its smallest. */
export const BEND_DISC_START = 420;
const BEND_DISC_MIN = 180;

/** The Color Bend window's disc for the room the face has and the height of what the face shows
 * below the disc; the previous size stays unless the new one differs by more than 6 pixels. */
export function bendDiscSize(prev: number, room: Stage, below: number): number {
  const next = Math.max(BEND_DISC_MIN, Math.round(Math.min(room.w, room.h - below)));
  return Math.abs(next - prev) > SETTLE_PX ? next : prev;
}
