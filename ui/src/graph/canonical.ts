// The develop chain's canonical nodes: which type, display name and category each fixed id gets
// when the store creates it in its place.
import { newNode } from './edit';
import { buildLayerToolGroup } from './layerTools';
import type { GraphNode } from './model';

export interface CanonicalSpec {
  type: string;
  name: string;
  cat: string;
}

/** The section nodes and the nodes created on first use, by fixed id. */
export const CANONICAL_NODES: Readonly<Record<string, CanonicalSpec>> = {
  curves: { type: 'tervix.curves', name: 'Curves', cat: 'color' },
  toneeq: { type: 'tervix.tone_eq', name: 'Tone Equalizer', cat: 'color' },
  levels: { type: 'tervix.levels', name: 'Levels', cat: 'color' },
  detail: { type: 'tervix.detail', name: 'Detail', cat: 'detail' },
  cbal: { type: 'tervix.color_balance', name: 'Color Balance', cat: 'color' },
  bend: { type: 'tervix.color_bend', name: 'Color Bend', cat: 'color' },
  recolor: { type: 'tervix.recolor', name: 'Recolor', cat: 'color' },
  colorconsole: { type: 'tervix.color_console', name: 'Color Tune', cat: 'color' },
  lens: { type: 'tervix.lens_correct', name: 'Lens Correction', cat: 'source' },
  gridwarp: { type: 'tervix.grid_warp', name: 'Grid Warp', cat: 'source' },
  shapewarp: { type: 'tervix.shape_warp', name: 'Shape Warp', cat: 'source' },
  crop: { type: 'tervix.crop_rotate', name: 'Crop & Rotate', cat: 'source' },
  colorchecker: { type: 'tervix.color_checker', name: 'Color Checker', cat: 'source' },
  grain: { type: 'tervix.grain', name: 'Grain', cat: 'detail' },
  vignette: { type: 'tervix.vignette', name: 'Vignette', cat: 'detail' },
  depthmap: { type: 'tervix.depth_map', name: 'Depth Map', cat: 'detail' },
  fog: { type: 'tervix.fog', name: 'Fog', cat: 'detail' },
  keylight: { type: 'tervix.key_light', name: 'Depth Lighting', cat: 'detail' },
  dof: { type: 'tervix.dof', name: 'Depth of Field', cat: 'detail' },
  flare: { type: 'tervix.flare', name: 'Lens Flare', cat: 'detail' },
  halation: { type: 'tervix.halation', name: 'Halation', cat: 'detail' },
  paper: { type: 'tervix.paper', name: 'Print', cat: 'color' },
  sharpening: { type: 'tervix.group', name: 'Sharpening', cat: 'detail' },
  skin: { type: 'tervix.group', name: 'Skin Softening', cat: 'detail' },
  sharpen: { type: 'tervix.sharpen', name: 'Sharpen', cat: 'detail' },
  detaileq: { type: 'tervix.detail_eq', name: 'Detail Equalizer', cat: 'detail' },
  denoise: { type: 'tervix.denoise', name: 'Denoise', cat: 'detail' },
  bw: { type: 'tervix.black_white', name: 'Black & White', cat: 'color' },
  modeldenoise: { type: 'tervix.model_denoise', name: 'Model Denoise', cat: 'detail' },
};

/** Canonical ids a parameter write creates on first use. */
export const CREATED_ON_FIRST_USE: ReadonlySet<string> = new Set(['sharpen', 'detaileq', 'denoise', 'bw', 'crop', 'modeldenoise']);

/** The geometry types whose insertion rewires mask sources after the geometry chain. */
export const GEOMETRY_TYPES: ReadonlySet<string> = new Set(['tervix.crop_rotate', 'tervix.lens_correct', 'tervix.grid_warp', 'tervix.shape_warp']);

/** A new canonical node for a fixed id, or undefined for an id that is not canonical. */
export function newCanonicalNode(id: string): GraphNode | undefined {
  const spec = CANONICAL_NODES[id];
  if (!spec) return undefined;
  if (id === 'sharpening' || id === 'skin') return buildLayerToolGroup(id === 'sharpening' ? 'sharpening' : 'skin', id);
  return newNode(spec.type, id, { name: spec.name, cat: spec.cat });
}
