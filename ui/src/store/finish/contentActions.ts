// The Finish family's content, effect and picture actions: a layer's own parameters and strokes,
// the painting settings, layer effects (added, removed, reordered, switched, set), duplicating a
// layer, image layers from a file or the catalog and their placement. A layer may stand in the
// stack or be a member of a layer group; either is written back where it stands. Actions that
// carry `expected` land only while the photograph, its take and the crop are as they were.
import { newNode } from '../../graph/edit';
import { updateNode, type GraphNode } from '../../graph/model';
import { finite, isRecord, text, withEdited, type Branch } from '../helpers';
import type { AppState } from '../state';
import {
  cornersOf,
  EFFECTS,
  findLayer,
  finishGroup,
  FINISH_ID,
  FINISH_IN,
  FINISH_OUT,
  innerOf,
  isBox,
  isLayerGroup,
  LAYER_WARP,
  LAYER_KINDS,
  largestLayerNumber,
  maskOf,
  membersOf,
  newBlend,
  newContent,
  newEffect,
  PICTURE_WARP_KIND,
  placement,
  readStack,
  withInner,
  writeMembers,
  withFinishGroupDoc,
  writeStack,
  type Box,
  type Found,
  type Layer,
} from './stack';

/** The photograph's one document selection. */
export const DOCUMENT_SELECTION = 'sel_doc';

interface Stack {
  art: GraphNode;
  layers: Layer[];
}

const stackOf = (state: AppState): Stack | null => {
  const art = finishGroup(state.nodes);
  return art ? { art, layers: readStack(innerOf(art), FINISH_IN) } : null;
};

const replaceArt = (state: AppState, art: GraphNode, group: GraphNode): AppState => (group === art ? state : { ...state, nodes: state.nodes.map((n) => (n === art ? group : n)) });

/** The state with one layer (in the stack or inside its layer group) replaced. */
function withLayer(state: AppState, s: Stack, found: Found, next: Layer): AppState {
  if (!found.group) {
    const layers = s.layers.map((l, i) => (i === found.index ? next : l));
    return replaceArt(state, s.art, withInner(s.art, writeStack(innerOf(s.art), layers, FINISH_IN, FINISH_OUT)));
  }
  const holder = found.group;
  const members = membersOf(holder.content).map((m, i) => (i === found.index ? next : m));
  const content = writeMembers(holder.content, members);
  const layers = s.layers.map((l) => (l === holder ? { ...l, content } : l));
  return replaceArt(state, s.art, withInner(s.art, writeStack(innerOf(s.art), layers, FINISH_IN, FINISH_OUT)));
}

/** The state with one layer (in the stack or inside its layer group) replaced. */
export const replaceLayer = (state: AppState, found: Found, next: Layer): AppState => withLayer(state, stackOf(state)!, found, next);

/** The layer an action names (by blend, merge or content id), with its stack. */
function located(state: AppState, id: unknown): { s: Stack; found: Found } | null {
  const s = stackOf(state);
  const key = text(id);
  const found = s && key !== null ? findLayer(s.layers, key) : null;
  return s && found ? { s, found } : null;
}

/** The layer holding an effect node, with the effect's place in its list. */
function locatedFx(state: AppState, fxId: unknown): { s: Stack; found: Found; at: number } | null {
  const s = stackOf(state);
  const key = text(fxId);
  if (!s || key === null) return null;
  const all: Found[] = s.layers.flatMap((l, i) => [{ layer: l, index: i } as Found, ...(isLayerGroup(l.content) ? membersOf(l.content).map((m, k) => ({ layer: m, group: l, index: k })) : [])]);
  for (const found of all) {
    const at = found.layer.fx.findIndex((f) => f.id === key);
    if (at >= 0) return { s, found, at };
  }
  return null;
}

// ---- Freshness ----

/** Whether an answer computed for `expected` {image, take, crop} still fits the store. */
export function stillExpected(state: AppState, expected: unknown): boolean {
  if (expected === undefined) return true;
  if (!isRecord(expected)) return false;
  if (expected.image !== state.activeImage) return false;
  if ((expected.take ?? null) !== (state.activeTakes[state.activeImage] ?? null)) return false;
  const crop = state.nodes.find((n) => n.type === 'tervix.crop_rotate');
  const now = crop ? ['crop_x', 'crop_y', 'crop_w', 'crop_h', 'angle'].map((k) => crop.params?.[k] ?? null) : null;
  return JSON.stringify(expected.crop ?? null) === JSON.stringify(now);
}

/** The crop as `expected` records it. */
export function cropStamp(state: AppState): Array<number | null> | null {
  const crop = state.nodes.find((n) => n.type === 'tervix.crop_rotate');
  return crop ? ['crop_x', 'crop_y', 'crop_w', 'crop_h', 'angle'].map((k) => crop.params?.[k] ?? null) : null;
}

// ---- Content ----

const artContentSet: Branch = (state, action) => {
  const at = located(state, action.id);
  const param = text(action.param);
  if (!at || param === null) return state;
  const { layer } = at.found;
  const c = layer.content;
  let content: GraphNode;
  if (finite(action.value)) {
    if (c.params?.[param] === action.value) return state;
    content = { ...c, params: { ...c.params, [param]: action.value } };
  } else if (typeof action.value === 'string') {
    if (c.textParams?.[param] === action.value) return state;
    content = { ...c, textParams: { ...c.textParams, [param]: action.value } };
  } else return state;
  return withLayer(state, at.s, at.found, { ...layer, content });
};

/** The regions of the document selection that are on, as the stroke's clip text; null when none. */
function selectionClip(state: AppState): string | null {
  const sel = state.nodes.find((n) => n.id === DOCUMENT_SELECTION);
  const regions = ((sel?.regions ?? []) as Array<{ off?: boolean }>).filter((r) => r?.off !== true);
  return regions.length > 0 ? JSON.stringify(regions) : null;
}

const artAddStroke: Branch = (state, action) => {
  const at = located(state, action.id);
  if (!at || !isRecord(action.stroke)) return state;
  const clip = selectionClip(state);
  const stroke = clip === null ? action.stroke : { ...action.stroke, clip };
  const c = at.found.layer.content;
  return withLayer(state, at.s, at.found, { ...at.found.layer, content: { ...c, strokes: [...(c.strokes ?? []), stroke] } });
};

const artUpdateStroke: Branch = (state, action) => {
  const at = located(state, action.id);
  const c = at?.found.layer.content;
  if (!at || !c || !Array.isArray(action.points) || (c.strokes ?? []).length === 0) return state;
  const strokes = [...(c.strokes ?? [])];
  const last = strokes[strokes.length - 1];
  strokes[strokes.length - 1] = { ...(isRecord(last) ? last : {}), points: action.points };
  return withLayer(state, at.s, at.found, { ...at.found.layer, content: { ...c, strokes } });
};

const DODGE_RANGE: readonly [number, number] = [1, 100];

const setPaintColor: Branch = (state, action) => {
  const color = text(action.color);
  return color === null || !/^#[0-9a-fA-F]{6}$/.test(color) || state.paintColor === color.toLowerCase() ? state : { ...state, paintColor: color.toLowerCase() };
};

const setDodgeStrength: Branch = (state, action) => {
  if (!finite(action.strength)) return state;
  const strength = Math.min(DODGE_RANGE[1], Math.max(DODGE_RANGE[0], Math.round(action.strength)));
  return strength === state.dodgeStrength ? state : { ...state, dodgeStrength: strength };
};

const pointOf = (v: unknown): [number, number] | null => (Array.isArray(v) && v.length === 2 && v.every(finite) ? [v[0] as number, v[1] as number] : isRecord(v) && finite(v.x) && finite(v.y) ? [v.x, v.y] : null);

// ---- Effects ----

const artAddFx: Branch = (state, action) => {
  const at = located(state, action.id);
  const fx = text(action.fx);
  if (!at || fx === null || !EFFECTS[fx]) return state;
  const { layer } = at.found;
  const taken = new Set(layer.fx.map((f) => f.id));
  let n = 1 + layer.fx.length + largestLayerNumber(state.nodes) + 1;
  while (taken.has(`${layer.content.id}_fx${n}`)) n += 1;
  const node = newEffect(fx, layer.content.id, n, layer.fx.length, layer.content);
  if (!node) return state;
  return withLayer(state, at.s, at.found, { ...layer, fx: [...layer.fx, node] });
};

const artRemoveFx: Branch = (state, action) => {
  const at = locatedFx(state, action.fxId);
  if (!at) return state;
  const { layer } = at.found;
  const s = withLayer(state, at.s, at.found, { ...layer, fx: layer.fx.filter((_, i) => i !== at.at) });
  // The removed node leaves the inside with the stack wiring; drop it where it stood.
  const art = finishGroup(s.nodes)!;
  const gone = layer.fx[at.at].id;
  const strip = (g: GraphNode): GraphNode => ({ ...g, groupNodes: (g.groupNodes ?? []).filter((n) => n.id !== gone).map((n) => (isLayerGroup(n) ? strip(n) : n)), groupWires: (g.groupWires ?? []).filter((w) => w.from !== gone && w.to !== gone) });
  return { ...s, nodes: updateNode(s.nodes, FINISH_ID, () => strip(art)) };
};

const artFxMove: Branch = (state, action) => {
  const at = locatedFx(state, action.fxId);
  if (!at || !finite(action.delta) || action.delta === 0) return state;
  const fx = [...at.found.layer.fx];
  const to = at.at + Math.sign(action.delta);
  if (to < 0 || to >= fx.length) return state;
  // The picture warp stays first: it neither moves nor lets another effect before it.
  if (fx[at.at].artKind === PICTURE_WARP_KIND || fx[to].artKind === PICTURE_WARP_KIND) return state;
  [fx[at.at], fx[to]] = [fx[to], fx[at.at]];
  return withLayer(state, at.s, at.found, { ...at.found.layer, fx });
};

function setFx(state: AppState, fxId: unknown, update: (f: GraphNode) => GraphNode): AppState {
  const at = locatedFx(state, fxId);
  if (!at) {
    // A Warp layer's own warp takes the settings its picture-warp twin takes as an effect.
    const own = located(state, fxId);
    if (!own || own.found.layer.content.type !== LAYER_WARP || own.found.layer.content.id !== text(fxId)) return state;
    const after = update(own.found.layer.content);
    return after === own.found.layer.content ? state : withLayer(state, own.s, own.found, { ...own.found.layer, content: after });
  }
  const before = at.found.layer.fx[at.at];
  const after = update(before);
  if (after === before) return state;
  return withLayer(state, at.s, at.found, { ...at.found.layer, fx: at.found.layer.fx.map((f, i) => (i === at.at ? after : f)) });
}

const artFxEnable: Branch = (state, action) =>
  typeof action.enabled !== 'boolean' ? state : setFx(state, action.fxId, (f) => ((f.enabled !== false) === action.enabled ? f : { ...f, enabled: action.enabled as boolean }));

const artFxSet: Branch = (state, action) => {
  const param = text(action.param);
  if (param === null) return state;
  if (finite(action.value)) return setFx(state, action.fxId, (f) => (f.params?.[param] === action.value ? f : { ...f, params: { ...f.params, [param]: action.value as number } }));
  if (typeof action.value === 'string') return setFx(state, action.fxId, (f) => (f.textParams?.[param] === action.value ? f : { ...f, textParams: { ...f.textParams, [param]: action.value as string } }));
  return state;
};

// ---- Duplicating ----

const artDuplicateLayer: Branch = (state, action) => {
  const at = located(state, action.id);
  if (!at || at.found.group || isLayerGroup(at.found.layer.content)) return state;
  const { layer } = at.found;
  const k = largestLayerNumber(state.nodes) + 1;
  const shift = (n: GraphNode, id: string, name?: string): GraphNode => ({ ...n, id, name: name ?? n.name, x: (n.x ?? 0) + 40, y: (n.y ?? 0) + 40 });
  const content = shift(layer.content, `art_p${k}`, layer.content.name ? `${layer.content.name} copy` : undefined);
  const blend = shift(layer.blend, `art_b${k}`, `${layer.blend.name ?? layer.blend.id} copy`);
  const fx = layer.fx.map((f) => shift(f, f.id.replace(layer.content.id, content.id)));
  const layers = [...at.s.layers.slice(0, at.found.index + 1), { content, blend, fx }, ...at.s.layers.slice(at.found.index + 1)];
  let next = replaceArt(state, at.s.art, withInner(at.s.art, writeStack(innerOf(at.s.art), layers, FINISH_IN, FINISH_OUT)));
  next = copyMask(next, layer.blend.id, blend.id);
  return { ...next, artActive: blend.id, artSelected: [blend.id] };
};

/** Copies a layer's mask (40 lower) for its duplicate; nothing when it has none. During a
 * reduction the mask stands lifted at the top level (fed by top-level wires, reaching its blend
 * through a boundary record); outside one it stands inside the group. */
function copyMask(state: AppState, fromBlend: string, toBlend: string): AppState {
  const maskId = maskOf(state, fromBlend);
  if (maskId === null) return state;
  const art = finishGroup(state.nodes)!;
  const inner = innerOf(art);
  const copyId = `art_m_${toBlend}`;
  const lifted = state.nodes.find((n) => n.id === maskId);
  if (lifted) {
    const copy: GraphNode = { ...lifted, id: copyId, y: (lifted.y ?? 0) + 40 };
    const feeds = state.wires.filter((w) => w.to === maskId).map((w) => ({ ...w, to: copyId }));
    const record = { from: '', to: toBlend, toPort: 'mask', kind: 'mask', groupPort: 'mask', source: copyId };
    const group: GraphNode = { ...art, groupBoundary: [...(art.groupBoundary ?? []), record] };
    return { ...state, nodes: [...state.nodes.map((n) => (n === art ? group : n)), copy], wires: [...state.wires, ...feeds, { from: copyId, to: FINISH_ID, toPort: 'mask', kind: 'mask' }] };
  }
  const mask = inner.nodes.find((n) => n.id === maskId);
  if (!mask) return state;
  const copy: GraphNode = { ...mask, id: copyId, y: (mask.y ?? 0) + 40 };
  const records = (art.groupBoundary ?? []).filter((r) => r.to === maskId).map((r) => ({ ...r, to: copyId }));
  const group: GraphNode = {
    ...art,
    groupNodes: [...inner.nodes, copy],
    groupWires: [...inner.wires, { from: copyId, to: toBlend, toPort: 'mask', kind: 'mask' }],
    groupBoundary: [...(art.groupBoundary ?? []), ...records],
  };
  return replaceArt(state, art, group);
}

// ---- Image layers ----

interface Source {
  kind: 'file' | 'catalog';
  path?: string;
  layer?: string;
  image?: string;
}

function readSource(v: unknown): Source | null {
  if (!isRecord(v)) return null;
  if (v.kind === 'file' && typeof v.path === 'string' && v.path !== '') return { kind: 'file', path: v.path, layer: typeof v.layer === 'string' ? v.layer : '' };
  if (v.kind === 'catalog' && typeof v.image === 'string' && v.image !== '') return { kind: 'catalog', image: v.image };
  return null;
}

/** A new image layer's nodes, placed in `box` (the whole frame when none). */
function imageLayer(state: AppState, source: Source, name: string, box: Box | null, k: number): Layer {
  const kind = source.kind === 'file' ? 'image' : 'catalog_image';
  const base = newContent(kind, k);
  const texts: Record<string, string> = source.kind === 'file' ? { path: source.path!, layer: source.layer ?? '' } : { image: source.image! };
  const content: GraphNode = { ...base, name, textParams: { ...base.textParams, ...texts } };
  const blend = newBlend(kind, k, name);
  const b = box ?? { x: 0, y: 0, w: 1, h: 1 };
  return { content, blend: { ...blend, params: { ...blend.params, ...placement(b, cornersOf(b), frameAspect(state)) } }, fx: [] };
}

/** The open photograph's frame aspect, when known. */
function frameAspect(state: AppState): number | undefined {
  const dims = (state.view as { frameDims?: Record<string, { w?: number; h?: number }> } | undefined)?.frameDims?.[state.activeImage];
  return dims && finite(dims.w) && finite(dims.h) && dims.h > 0 ? dims.w / dims.h : undefined;
}

/** Adds image layers on top of the stack (making the Finish group first when missing). */
function addImageLayers(state: AppState, items: ReadonlyArray<{ source: Source; name: string; box: Box | null }>): AppState {
  const made = items.length === 0 ? null : withFinishGroupDoc(state.nodes, state.wires);
  if (!made) return state;
  const doc = innerOf(made.art);
  let k = largestLayerNumber(made.nodes);
  const added = items.map((it) => imageLayer(state, it.source, it.name, it.box, (k += 1)));
  const group = withInner(made.art, writeStack(doc, [...readStack(doc, FINISH_IN), ...added], FINISH_IN, FINISH_OUT));
  const top = added[added.length - 1].blend.id;
  const next: AppState = { ...state, nodes: made.nodes.map((n) => (n === made.art ? group : n)), wires: made.wires, artActive: top, artSelected: [top] };
  return withEdited(next, state.activeImage);
}

const artAddImageLayer: Branch = (state, action) => {
  const source = readSource(action.source);
  if (!source || !stillExpected(state, action.expected)) return state;
  const name = (text(action.name) ?? '').trim() || 'Image';
  return addImageLayers(state, [{ source, name, box: isBox(action.box) ? action.box : null }]);
};

const artAddFileLayers: Branch = (state, action) => {
  const path = text(action.path);
  if (path === null || path === '' || !Array.isArray(action.items)) return state;
  const items = action.items
    .filter(isRecord)
    .map((it) => ({ source: { kind: 'file' as const, path, layer: typeof it.layer === 'string' ? it.layer : '' }, name: (text(it.name) ?? '').trim() || 'Image', box: isBox(it.box) ? it.box : null }));
  return addImageLayers(state, items);
};

export const IMAGE_LAYER_BRANCHES: Readonly<Record<string, Branch>> = { art_add_image_layer: artAddImageLayer, art_add_file_layers: artAddFileLayers };

const artImageSource: Branch = (state, action) => {
  const at = located(state, action.id);
  const source = readSource(action.source);
  if (!at || !source || !stillExpected(state, action.expected)) return state;
  const { layer } = at.found;
  const kind = layer.content.artKind;
  if (kind !== 'image' && kind !== 'catalog_image') return state;
  const texts: Record<string, string> = source.kind === 'file' ? { path: source.path!, layer: source.layer ?? '' } : { image: source.image! };
  const want = source.kind === 'file' ? 'tervix.file' : 'tervix.catalog';
  const base = layer.content.type === want ? layer.content : { ...newNode(want, layer.content.id, { x: layer.content.x, y: layer.content.y }), name: layer.content.name, artKind: source.kind === 'file' ? 'image' : 'catalog_image' };
  const { origin: _origin, ...rest } = base.textParams ?? {};
  const content: GraphNode = { ...base, textParams: { ...rest, ...(LAYER_KINDS[base.artKind ?? 'image']?.text ?? {}), ...texts } };
  let blend = layer.blend;
  if (isBox(action.box)) {
    // Re-placed in the new box, keeping the corners' distortion relative to the old box.
    const p = blend.params ?? {};
    const old: Box = { x: p.warp_bx ?? 0, y: p.warp_by ?? 0, w: p.warp_bw ?? 1, h: p.warp_bh ?? 1 };
    const nb = action.box;
    const corners = cornersOf(old).map(([cx, cy], i) => {
      const ox = p[`warp_x${i}`] ?? cx;
      const oy = p[`warp_y${i}`] ?? cy;
      const u = old.w > 0 ? (ox - old.x) / old.w : 0;
      const v = old.h > 0 ? (oy - old.y) / old.h : 0;
      return [nb.x + u * nb.w, nb.y + v * nb.h] as [number, number];
    });
    blend = { ...blend, params: { ...blend.params, ...placement(nb, corners, frameAspect(state)) } };
  }
  return withEdited(withLayer(state, at.s, at.found, { ...layer, content, blend }), state.activeImage);
};

const artSetQuad: Branch = (state, action) => {
  const at = located(state, action.id);
  if (!at || !isBox(action.box)) return state;
  const corners = Array.isArray(action.corners) && action.corners.length === 4 ? action.corners.map(pointOf) : null;
  if (corners !== null && corners.some((c) => c === null)) return state;
  const placed = LAYER_KINDS[at.found.layer.content.artKind ?? '']?.placed === true;
  const params = placement(action.box, (corners as Array<[number, number]> | null) ?? cornersOf(action.box), placed ? frameAspect(state) : undefined);
  const blend = { ...at.found.layer.blend, params: { ...at.found.layer.blend.params, ...params } };
  return withLayer(state, at.s, at.found, { ...at.found.layer, blend });
};

export const FINISH_CONTENT_BRANCHES: Readonly<Record<string, Branch>> = {
  art_content_set: artContentSet,
  art_add_stroke: artAddStroke,
  art_update_stroke: artUpdateStroke,
  art_edit_gradient: (state, action) => {
    const id = text(action.id);
    return state.artGradientEdit === id ? state : { ...state, artGradientEdit: id };
  },
  set_paint_color: setPaintColor,
  set_clone_source: (state, action) => {
    // The point travels as `point`: the store stamps every dispatched action's `at` with its clock.
    const at = pointOf(action.point ?? action.at);
    return { ...state, cloneSource: at, cloneOffset: null };
  },
  set_clone_offset: (state, action) => ({ ...state, cloneOffset: pointOf(action.offset) }),
  set_dodge_strength: setDodgeStrength,
  art_add_fx: artAddFx,
  art_remove_fx: artRemoveFx,
  art_fx_move: artFxMove,
  art_fx_enable: artFxEnable,
  art_fx_set: artFxSet,
  art_duplicate_layer: artDuplicateLayer,
  art_image_source: artImageSource,
  art_set_quad: artSetQuad,
};
