// Pasting part of a copied edit: which adjustments and local edits a clipboard carries, and the
// target's graph with the chosen ones taken from the clipboard. Adjustments paste section by
// section; the local edits (crop and straighten, warps, masked adjustment layers, the Finish
// stack's paint, heal and clone layers, object removal with the document selection) are made for
// one picture, and each pastes only when asked. What is not chosen stays as the target had it.
import { removeNodes, insertCanonical, type Doc } from '../graph/edit';
import type { GraphNode } from '../graph/model';
import { RECIPES, recipeOff, recipeOn } from './branches/developRecipes';
import { lookOf, mergeLook } from './branches/preset';

/** The local parts of an edit, in the order the choice lists them. */
export const LOCAL_PARTS = ['crop', 'warps', 'layers', 'finish', 'retouch'] as const;
export type LocalPart = (typeof LOCAL_PARTS)[number];

export const LOCAL_LABELS: Readonly<Record<LocalPart, string>> = {
  crop: 'Crop and straighten',
  warps: 'Grid and shape warps',
  layers: 'Masked adjustment layers',
  finish: 'Finish layers: paint, heal and clone',
  retouch: 'Object removal and the selection',
};

export interface PasteChoice {
  /** The adjustment sections to paste, by title. */
  sections: string[];
  local: Partial<Record<LocalPart, boolean>>;
}

interface PasteSection {
  title: string;
  ids: readonly string[];
  recipe?: keyof typeof RECIPES;
}

/** The adjustment sections, in the Develop panel's order, with the fixed ids of their nodes. */
export const PASTE_SECTIONS: readonly PasteSection[] = [
  { title: 'Tone Profile', ids: ['profile'] },
  { title: 'Exposure', ids: ['exposure'] },
  { title: 'Color', ids: ['stdcolor', 'bw'] },
  { title: 'Levels', ids: ['levels'] },
  { title: 'Curves', ids: ['curves'] },
  { title: 'Print', ids: ['paper'] },
  { title: 'Tone Equalizer', ids: ['toneeq'] },
  { title: 'Color Wheels', ids: ['cbal'] },
  { title: 'Color Tune', ids: ['colorconsole'] },
  { title: 'Color Bend', ids: ['bend'] },
  { title: 'Recolor', ids: ['recolor'] },
  { title: 'Detail', ids: ['detail', 'sharpen', 'denoise', 'detaileq'] },
  { title: 'Noise Reduction', ids: ['modeldenoise', ...RECIPES.denoise.nodes.map((n) => n.id)], recipe: 'denoise' },
  { title: 'Sharpening', ids: ['sharpening'] },
  { title: 'Skin Softening', ids: ['skin'] },
  { title: 'Sky Rescue', ids: RECIPES.sky.nodes.map((n) => n.id), recipe: 'sky' },
  { title: 'Vignette', ids: ['vignette'] },
  { title: 'Grain', ids: ['grain'] },
  { title: 'Depth Map', ids: ['depthmap'] },
  { title: 'Fog', ids: ['fog'] },
  { title: 'Depth Lighting', ids: ['keylight'] },
  { title: 'Depth of Field', ids: ['dof'] },
  { title: 'Lens Flare', ids: ['flare'] },
  { title: 'Halation', ids: ['halation'] },
  { title: 'Lens', ids: ['lens'] },
  { title: 'Color Checker', ids: ['colorchecker'] },
];

/** What a node's picture depends on: its type, switch, values and insides. */
const look = (n: GraphNode | undefined): string =>
  n === undefined ? '' : JSON.stringify([n.type, n.enabled !== false, n.params ?? {}, n.textParams ?? {}, n.groupNodes?.map((g) => look(g)) ?? []]);

const byId = (doc: Doc, id: string) => doc.nodes.find((n) => n.id === id);

/** The local part a node belongs to, or null for an adjustment. */
export function localPartOf(n: GraphNode): LocalPart | null {
  if (n.type === 'tervix.crop_rotate') return 'crop';
  if (n.type === 'tervix.grid_warp' || n.type === 'tervix.shape_warp') return 'warps';
  if (n.id.startsWith('layer_')) return 'layers';
  if (n.id === 'art' || n.id.startsWith('art_')) return 'finish';
  if (n.id.startsWith('inpaint_') || n.id === 'sel_doc') return 'retouch';
  return null;
}

/** A local part that is there to paste: a crop or warp that does something, any layer or
 * retouch node. */
function localPresent(doc: Doc, part: LocalPart, plain: Doc): number {
  const nodes = doc.nodes.filter((n) => localPartOf(n) === part);
  if (part === 'crop' || part === 'warps') return nodes.filter((n) => n.enabled !== false && look(n) !== look(byId(plain, n.id))).length;
  // Layers by number (each is a few nodes), Finish layers by their blends inside the group.
  if (part === 'layers') return new Set(nodes.map((n) => /^layer_(\d+)/.exec(n.id)?.[1] ?? n.id)).size;
  if (part === 'finish') return (byId(doc, 'art')?.groupNodes ?? []).filter((n) => /^art_b\d+$/.test(n.id)).length;
  return nodes.length;
}

export interface PasteOffer {
  /** The sections the copied edit changes from a fresh photograph's graph. */
  sections: string[];
  /** The local parts the copied edit holds, with how many of each. */
  local: Partial<Record<LocalPart, number>>;
}

/** What a clipboard can paste, against the graph a photograph starts with. */
export function pasteOffer(clip: Doc, plain: Doc): PasteOffer {
  const sections = PASTE_SECTIONS.filter((sec) => sec.ids.some((id) => look(byId(clip, id)) !== look(byId(plain, id)))).map((sec) => sec.title);
  const local: Partial<Record<LocalPart, number>> = {};
  for (const part of LOCAL_PARTS) {
    const n = localPresent(clip, part, plain);
    if (n > 0) local[part] = n;
  }
  return { sections, local };
}

/** The choice a paste starts with: every adjustment the clipboard changes, no local edit. */
export const defaultChoice = (offer: PasteOffer): PasteChoice => ({ sections: [...offer.sections], local: {} });

/** Whether a choice takes everything the offer holds (the paste is then the whole edit). */
export const takesAll = (offer: PasteOffer, choice: PasteChoice): boolean =>
  offer.sections.every((t) => choice.sections.includes(t)) && LOCAL_PARTS.every((p) => offer.local[p] === undefined || choice.local[p] === true);

/** A choice read from an action: known titles and parts only. */
export function readChoice(value: unknown): PasteChoice | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as { sections?: unknown; local?: unknown };
  if (!Array.isArray(v.sections)) return null;
  const titles = new Set(PASTE_SECTIONS.map((s) => s.title));
  const sections = v.sections.filter((t): t is string => typeof t === 'string' && titles.has(t));
  const local: Partial<Record<LocalPart, boolean>> = {};
  if (typeof v.local === 'object' && v.local !== null) for (const p of LOCAL_PARTS) if ((v.local as Record<string, unknown>)[p] === true) local[p] = true;
  return { sections, local };
}

/** The section the target keeps: its nodes as the target has them (a node it lacks leaves, the
 * chain healed; a recipe it lacks or has off stays switched off). */
function keepTargets(doc: Doc, target: Doc, sec: PasteSection): Doc {
  let next = doc;
  if (sec.recipe) {
    const spec = RECIPES[sec.recipe];
    const recipeIds = new Set(spec.nodes.map((n) => n.id));
    next = { ...next, nodes: next.nodes.map((n) => (recipeIds.has(n.id) && byId(target, n.id) ? { ...byId(target, n.id)!, x: n.x, y: n.y } : n)) };
    const targetOn = spec.nodes.some((r) => byId(target, r.id) !== undefined && byId(target, r.id)!.enabled !== false);
    const hereOn = spec.nodes.some((r) => byId(next, r.id) !== undefined && byId(next, r.id)!.enabled !== false);
    if (hereOn && !targetOn) next = recipeOff(next, spec);
    else if (!hereOn && targetOn) next = recipeOn(next, spec);
  }
  for (const id of sec.ids) {
    if (sec.recipe && RECIPES[sec.recipe].nodes.some((r) => r.id === id)) continue;
    const mine = byId(target, id);
    const here = byId(next, id);
    if (mine && here) next = { ...next, nodes: next.nodes.map((n) => (n.id === id ? { ...mine, x: n.x, y: n.y } : n)) };
    else if (mine) next = insertCanonical(next, { ...mine });
    else if (here) next = removeNodes(next, new Set([id]), true);
  }
  return next;
}

/** The target's graph with the chosen parts of the (frame-adapted) clipboard pasted in. */
export function pastedGraph(target: Doc, clip: Doc, choice: PasteChoice): Doc {
  const from = (part: LocalPart): Doc => (choice.local[part] === true ? clip : target);
  const boundFrom = (type: string): Doc => {
    if (type === 'tervix.crop_rotate') return from('crop');
    if (type === 'tervix.grid_warp' || type === 'tervix.shape_warp') return from('warps');
    if (type === 'tervix.lens_correct') return choice.sections.includes('Lens') ? clip : target;
    return target;
  };
  let doc = mergeLook(lookOf(clip, true), { bound: boundFrom, layers: from('layers'), finish: from('finish'), retouch: from('retouch') });
  // A crop the target does not have does not come along with the look.
  if (choice.local.crop !== true && !target.nodes.some((n) => n.type === 'tervix.crop_rotate')) {
    doc = removeNodes(doc, new Set(doc.nodes.filter((n) => n.type === 'tervix.crop_rotate').map((n) => n.id)), true);
  }
  for (const sec of PASTE_SECTIONS) if (!choice.sections.includes(sec.title)) doc = keepTargets(doc, target, sec);
  return doc;
}
