// The upgrade every graph read from storage passes before use (a loaded graph, a take, a link
// member, a preset): legacy node forms become today's, missing parameters are filled, untouched
// optional develop nodes are dropped and the develop chain is put in its current order. The
// steps run in a fixed order; the ones that belong to the Finish stack and to the geometry chain
// are supplied by their owners through `UpgradeHooks`.
import { catalogueEntry } from './catalogue';
import { DEPTH_MAP_ID, moveDepthMapToPlace, usesDepth, wireDepthReaders } from './depth';
import { newNode, removeNodes, type Doc } from './edit';
import { MAX_FLATTEN_PASSES } from './groups';
import { buildLayerToolGroup, isLayerToolKind, readLayerToolParams, readLegacyToolParams, type LayerToolKind } from './layerTools';
import { isGroupNode, MAIN_SEAT, seatOf, type GraphNode, type GraphWire } from './model';
import { fillMissingParams, initialValue, textDefault } from './params';
import { portFlags, withPortFlags } from './ports';
import { sanitizeNodes, sanitizeWires } from './sanitize';

/** Steps owned elsewhere; each defaults to leaving the graph as it is. */
export interface UpgradeHooks {
  /** Lifts the Finish stack's layer masks to the top level. */
  surfaceFinish?(doc: Doc): Doc;
  /** Brings one Finish selection mask to its current form; `root` is the graph's top level. */
  finishSelectionMask?(node: GraphNode, root: Doc): GraphNode;
  /** Rewires mask sources after the geometry chain. */
  rewireMasks?(doc: Doc): Doc;
}

type Step = (doc: Doc, hooks: UpgradeHooks) => Doc;

/** Applies `fn` to every level of groups (up to the flattening depth), innermost first. */
function mapLevels(doc: Doc, fn: (level: Doc, depth: number) => Doc, depth = 0): Doc {
  const nodes = depth >= MAX_FLATTEN_PASSES
    ? doc.nodes
    : doc.nodes.map((n) => {
        if (!Array.isArray(n.groupNodes) || n.groupNodes.length === 0 || isLayerToolKind(n.tool)) return n;
        const inner = mapLevels({ nodes: n.groupNodes, wires: n.groupWires ?? [] }, fn, depth + 1);
        return inner.nodes === n.groupNodes && inner.wires === n.groupWires ? n : { ...n, groupNodes: inner.nodes, groupWires: inner.wires };
      });
  return fn({ nodes, wires: doc.wires }, depth);
}

const mapNodes = (doc: Doc, fn: (n: GraphNode) => GraphNode): Doc => ({ nodes: doc.nodes.map(fn), wires: doc.wires });

const LEGACY_BLEND_NAMES = new Set(['Vivid Light', 'Overlay', 'Softening', 'Blend']);
const LEGACY_TOOL_TYPES: Readonly<Record<string, LayerToolKind>> = { 'tervix.sharpening': 'sharpening', 'tervix.skin_soften': 'skin' };

function withoutKeys(record: Record<string, number>, keys: readonly string[]): Record<string, number> {
  const out = { ...record };
  for (const k of keys) delete out[k];
  return out;
}

/** One node in its current form, without the parameter fill (done after). */
function currentForm(n: GraphNode, hooks: UpgradeHooks, root: Doc): GraphNode {
  let params = { ...(n.params ?? {}) };
  let next: GraphNode = n;
  const legacyTool = LEGACY_TOOL_TYPES[n.type];
  if (legacyTool) {
    return buildLayerToolGroup(legacyTool, n.id, params, n.textParams?.mode, {
      x: n.x,
      y: n.y,
      enabled: n.enabled !== false,
      name: n.name === catalogueEntry(n.type)?.name ? undefined : n.name,
    });
  }
  switch (n.type) {
    case 'tervix.black_white':
      if (!('amount' in params)) {
        params.amount = n.enabled !== false ? 100 : 0;
        next = { ...next, enabled: true };
      }
      break;
    case 'tervix.grain':
      if ('grain_amount' in params || 'grain_size' in params) {
        params = { ...withoutKeys(params, ['grain_amount', 'grain_size']), intensity: params.grain_amount ?? params.intensity ?? 0, size: params.grain_size ?? 25 };
      }
      break;
    case 'tervix.sharpen':
      if ('sharpening' in params) params = { ...withoutKeys(params, ['sharpening']), amount: params.sharpening };
      break;
    case 'tervix.tone_eq':
      if (n.name === 'Relight') next = { ...next, name: 'Tone Equalizer' };
      break;
    case 'tervix.blend':
      if (n.name !== undefined && LEGACY_BLEND_NAMES.has(n.name)) {
        next = { ...next, name: 'Blend Mode' };
        if (typeof params.opacity === 'number' && params.opacity <= 1) params.opacity *= 100;
      }
      break;
    case 'tervix.color_bend':
      ({ params, node: next } = currentColorBend(next, params));
      break;
    default:
      break;
  }
  if (hooks.finishSelectionMask && n.type === 'tervix.selection_mask' && n.id.startsWith('art_')) {
    next = hooks.finishSelectionMask({ ...next, params }, root);
    params = { ...(next.params ?? {}) };
  }
  return { ...next, params };
}

/** Color Bend: `strength` becomes `amount` (0 meaning the full amount then), the old neutral
 * settings become today's, out-of-range falloffs return to a third, and a bend whose source
 * equals its target is switched off. */
function currentColorBend(node: GraphNode, input: Record<string, number>): { params: Record<string, number>; node: GraphNode } {
  let params = input;
  if ('strength' in params) {
    const strength = params.strength;
    params = { ...withoutKeys(params, ['strength']), amount: strength === 0 ? 100 : strength };
  }
  const same = params.src_hue === params.dst_hue && params.src_sat === params.dst_sat;
  const oldNeutral = same && ((params.src_sat === 0.5 && params.falloff === 0.35) || params.falloff === 1);
  if (oldNeutral) params = { ...params, src_sat: 0, dst_sat: 0, falloff: 1 / 3 };
  if (typeof params.falloff === 'number' && params.falloff < 0.15) params = { ...params, falloff: 1 / 3 };
  const sameAfter = (params.src_hue ?? 0) === (params.dst_hue ?? 0) && (params.src_sat ?? 0) === (params.dst_sat ?? 0);
  return { params, node: sameAfter && node.enabled !== false ? { ...node, enabled: false } : node };
}

/** A layer tool group rebuilt in its current inner form, keeping its values and positions. */
function rebuiltToolGroup(n: GraphNode): GraphNode {
  const kind = n.tool as LayerToolKind;
  const positions = new Map((n.groupNodes ?? []).map((inner) => [inner.id, { x: inner.x ?? 0, y: inner.y ?? 0 }]));
  const rebuilt = buildLayerToolGroup(kind, n.id, readLayerToolParams(n, kind), n.textParams?.mode, {
    x: n.x,
    y: n.y,
    enabled: n.enabled !== false,
    name: n.name,
    cat: n.cat,
    positions,
  });
  return { ...n, ...rebuilt };
}

/** A Finish layer's gradient map content as a gradient: three stops, shape "tone". */
function gradientFromMap(n: GraphNode): GraphNode {
  const p = n.params ?? {};
  const t = n.textParams ?? {};
  const alpha = Math.min(100, Math.max(0, p.amount ?? 100));
  const mid = Math.min(99, Math.max(1, p.midpoint ?? 50));
  const stops = [
    { pos: 0, color: t.color_lo ?? '#000000', alpha },
    { pos: mid, color: t.color_mid ?? '#808080', alpha },
    { pos: 100, color: t.color_hi ?? '#ffffff', alpha },
  ];
  const gradient = newNode('tervix.gradient', n.id);
  return {
    ...n,
    type: 'tervix.gradient',
    params: { ...gradient.params },
    textParams: { ...gradient.textParams, shape: 'tone', stops: JSON.stringify(stops) },
    ...portFlags('tervix.gradient'),
  };
}

const FINISH_GROUP = 'art';

/** Step 2: every node brought to its current form, its missing parameters filled and its seats
 * recomputed; the Finish stack's gradient-map contents become gradients. */
const nodesToCurrentForm: Step = (doc, hooks) =>
  mapLevels(doc, (level) =>
    mapNodes(level, (n) => {
      let next = currentForm(n, hooks, doc);
      if (isLayerToolKind(next.tool) && isGroupNode(next)) return rebuiltToolGroup(next);
      next = { ...next, params: fillMissingParams(next.type, next.params, false) };
      if (next.type === 'tervix.group' && !next.groupNodes && next.isGroup !== true) next = { ...next, isGroup: true, groupNodes: [], groupWires: [] };
      next = withPortFlags(next);
      if (next.id === FINISH_GROUP && Array.isArray(next.groupNodes)) {
        next = { ...next, groupNodes: next.groupNodes.map((inner) => (inner.type === 'tervix.gradient_map' && inner.artKind !== undefined ? gradientFromMap(inner) : inner)) };
      }
      return next;
    }),
  );

/** Step 3: Finish members that merge with Merge blend normally instead. */
const finishMergesToBlends: Step = (doc) =>
  mapNodes(doc, (n) => {
    if (n.id !== FINISH_GROUP || !Array.isArray(n.groupNodes)) return n;
    if (!n.groupNodes.some((inner) => inner.type === 'tervix.merge')) return n;
    return {
      ...n,
      groupNodes: n.groupNodes.map((inner) =>
        inner.type === 'tervix.merge'
          ? { ...inner, type: 'tervix.blend', textParams: { ...inner.textParams, mode: 'normal' }, ...portFlags('tervix.blend') }
          : inner,
      ),
    };
  });

const DETAIL_NAMES = ['texture', 'clarity', 'dehaze'];
const DETAIL_WEIGHTS = DETAIL_NAMES.flatMap((b) => ['shadows', 'midtones', 'highlights', 'red', 'green', 'blue'].map((w) => `${b}_${w}`));

/** Step 4: a Color node that still carries detail values hands them to a Detail node after it. */
const detailOutOfColor: Step = (doc) => {
  let next = doc;
  for (const color of doc.nodes.filter((n) => n.type === 'tervix.standard_color')) {
    const p = color.params ?? {};
    const carries = DETAIL_NAMES.some((k) => (p[k] ?? 0) !== 0) || DETAIL_WEIGHTS.some((k) => k in p && p[k] !== 100);
    if (!carries) continue;
    const layer = /^(layer_\d+)_/.exec(color.id);
    const detailId = layer ? `${layer[1]}_detail` : 'detail';
    const handed: Record<string, number> = {};
    for (const k of [...DETAIL_NAMES, ...DETAIL_WEIGHTS]) if (k in p) handed[k] = p[k];
    const neutral: Record<string, number> = { ...p };
    for (const k of DETAIL_NAMES) neutral[k] = 0;
    for (const k of DETAIL_WEIGHTS) neutral[k] = 100;
    const existing = next.nodes.find((n) => n.id === detailId);
    let nodes = next.nodes.map((n) => (n.id === color.id ? { ...n, params: neutral } : n));
    let wires = next.wires;
    if (existing) {
      nodes = nodes.map((n) => (n.id === detailId ? { ...n, params: { ...n.params, ...handed } } : n));
    } else {
      const detail = newNode('tervix.detail', detailId, { x: (color.x ?? 0) + 200, y: (color.y ?? 0) + 98, params: { ...newNode('tervix.detail', detailId).params, ...handed } });
      const outs = wires.filter((w) => w.from === color.id && w.kind !== 'mask' && w.fromPort === undefined);
      wires = wires.map((w) => (outs.includes(w) ? { ...w, from: detailId } : w));
      wires = [...wires, { from: color.id, to: detailId, toPort: MAIN_SEAT, kind: 'image' }];
      nodes = [...nodes, detail];
    }
    next = { nodes, wires };
  }
  return next;
};

const OPTIONAL_CANONICAL: Readonly<Record<string, { type: string; evenWhenOn: boolean }>> = {
  sharpen: { type: 'tervix.sharpen', evenWhenOn: true },
  denoise: { type: 'tervix.denoise', evenWhenOn: true },
  bw: { type: 'tervix.black_white', evenWhenOn: true },
  crop: { type: 'tervix.crop_rotate', evenWhenOn: true },
  lens: { type: 'tervix.lens_correct', evenWhenOn: false },
  toneeq: { type: 'tervix.tone_eq', evenWhenOn: false },
  recolor: { type: 'tervix.recolor', evenWhenOn: false },
  colorconsole: { type: 'tervix.color_console', evenWhenOn: false },
  bend: { type: 'tervix.color_bend', evenWhenOn: false },
};

/** True for an optional canonical node nobody touched: catalogue name, no mask wire, every value
 * at its initial value and every text at its default, and off (or, for some, also when on). */
export function isUntouchedOptional(n: GraphNode, wires: readonly GraphWire[]): boolean {
  const spec = OPTIONAL_CANONICAL[n.id];
  if (!spec || n.type !== spec.type) return false;
  if (n.name !== catalogueEntry(n.type)?.name) return false;
  if (!spec.evenWhenOn && n.enabled !== false) return false;
  if (wires.some((w) => w.to === n.id && (seatOf(w) === 'mask' || w.kind === 'mask'))) return false;
  if (!Object.entries(n.params ?? {}).every(([k, v]) => initialValue(n.type, k) === v)) return false;
  return Object.entries(n.textParams ?? {}).every(([k, v]) => v === (textDefault(n.type, k) ?? ''));
}

/** Step 5: untouched optional develop nodes are removed with healing. */
const dropUntouchedOptionals: Step = (doc) => {
  const drop = new Set(doc.nodes.filter((n) => isUntouchedOptional(n, doc.wires)).map((n) => n.id));
  return drop.size === 0 ? doc : removeNodes(doc, drop, true);
};

/** Step 6: the old empty sample group "portra" and its lone 72 % Merge go. */
const dropLegacySample: Step = (doc) => {
  const portra = doc.nodes.find((n) => n.id === 'portra' && isGroupNode(n) && (n.groupNodes ?? []).length === 0);
  if (!portra) return doc;
  let next = removeNodes(doc, new Set(['portra']), true);
  const merge = next.nodes.find(
    (n) => n.id === 'merge' && n.name === 'Merge' && n.params?.opacity === 72 && n.textParams?.fit === 'stretch',
  );
  if (merge && !next.wires.some((w) => w.to === merge.id && seatOf(w) !== MAIN_SEAT)) next = removeNodes(next, new Set([merge.id]), true);
  return next;
};

/** Step 7: nodes whose type has no mask seat lose the flag and their mask wires, in every level. */
const dropStrayMaskSeats: Step = (doc) =>
  mapLevels(doc, (level) => {
    const stray = new Set(level.nodes.filter((n) => !isGroupNode(n) && !portFlags(n.type).maskIn && (n.maskIn === true || level.wires.some((w) => w.to === n.id && seatOf(w) === 'mask'))).map((n) => n.id));
    if (stray.size === 0) return level;
    return {
      nodes: level.nodes.map((n) => (stray.has(n.id) ? { ...n, maskIn: false } : n)),
      wires: level.wires.filter((w) => !(stray.has(w.to) && seatOf(w) === 'mask')),
    };
  });

const LEGACY_SETS: ReadonlyArray<readonly [prefix: string, kind: LayerToolKind, groupId: string]> = [
  ['sharp_', 'sharpening', 'sharpening'],
  ['skin_', 'skin', 'skin'],
];

/** Step 8: old loose sharpening and skin node sets become one layer tool group each. */
const legacySetsToGroups: Step = (doc) => {
  let next = doc;
  for (const [prefix, kind, groupId] of LEGACY_SETS) {
    const members = next.nodes.filter((n) => n.id.startsWith(prefix));
    if (members.length === 0 || next.nodes.some((n) => n.id === groupId)) continue;
    const ids = new Set(members.map((n) => n.id));
    const hp = members.find((n) => n.id === `${prefix}hp`);
    const blur = members.find((n) => n.id === `${prefix}blur`);
    const mode = kind === 'sharpening' && hp?.enabled !== false && blur?.enabled === false ? 'hipass' : 'vivid';
    const anchor = members.find((n) => n.id === `${prefix}input`) ?? members[0];
    const group = buildLayerToolGroup(kind, groupId, readLegacyToolParams(kind, members, prefix, mode), mode, {
      x: anchor.x,
      y: anchor.y,
      enabled: anchor.enabled !== false,
    });
    const wires: GraphWire[] = [];
    let pictureIn = false;
    let maskIn = false;
    for (const w of next.wires) {
      const fromIn = ids.has(w.from);
      const toIn = ids.has(w.to);
      if (fromIn && toIn) continue;
      if (toIn) {
        const mask = w.kind === 'mask' || seatOf(w) === 'mask';
        if (mask ? maskIn : pictureIn) continue;
        if (mask) maskIn = true;
        else pictureIn = true;
        wires.push({ ...w, to: groupId, toPort: mask ? 'mask' : MAIN_SEAT });
      } else if (fromIn) {
        const out: GraphWire = { ...w, from: groupId, kind: w.kind === 'mask' ? 'mask' : 'image' };
        delete out.fromPort;
        wires.push(out);
      } else {
        wires.push(w);
      }
    }
    next = { nodes: [...next.nodes.filter((n) => !ids.has(n.id)), group], wires };
  }
  return next;
};

/** Step 9: where Crop & Rotate feeds Lens Correction directly, the lens correction goes first. */
const lensBeforeCrop: Step = (doc) => {
  const crop = doc.nodes.find((n) => n.type === 'tervix.crop_rotate' && doc.wires.some((w) => w.from === n.id && doc.nodes.find((m) => m.id === w.to)?.type === 'tervix.lens_correct' && seatOf(w) === MAIN_SEAT));
  if (!crop) return doc;
  const link = doc.wires.find((w) => w.from === crop.id && seatOf(w) === MAIN_SEAT && doc.nodes.find((m) => m.id === w.to)?.type === 'tervix.lens_correct')!;
  const lens = doc.nodes.find((n) => n.id === link.to)!;
  const into = doc.wires.find((w) => w.to === crop.id && seatOf(w) === MAIN_SEAT && w.kind !== 'mask');
  const wires = doc.wires.map((w) => {
    if (w === link) return { ...w, from: lens.id, to: crop.id };
    if (w === into) return { ...w, to: lens.id };
    if (w.from === lens.id && w.kind !== 'mask' && w.fromPort === undefined) return { ...w, from: crop.id };
    return w;
  });
  const nodes = doc.nodes.map((n) => (n.id === crop.id ? { ...n, x: lens.x, y: lens.y } : n.id === lens.id ? { ...n, x: crop.x, y: crop.y } : n));
  return { nodes, wires };
};

/** Step 10: the canonical Depth Map goes back to its place; when on, every node that uses depth
 * gets a wire from its depth output. */
const depthMapInPlace: Step = (doc) => {
  const map = doc.nodes.find((n) => n.id === DEPTH_MAP_ID);
  if (!map) return doc;
  const moved = moveDepthMapToPlace(doc);
  if (map.enabled === false) return moved;
  return wireDepthReaders(moved, DEPTH_MAP_ID, moved.nodes.filter(usesDepth));
};

const UPGRADE_STEPS: ReadonlyArray<Step> = [
  (doc, hooks) => hooks.surfaceFinish?.(doc) ?? doc,
  nodesToCurrentForm,
  finishMergesToBlends,
  detailOutOfColor,
  dropUntouchedOptionals,
  dropLegacySample,
  dropStrayMaskSeats,
  legacySetsToGroups,
  lensBeforeCrop,
  depthMapInPlace,
  (doc, hooks) => hooks.rewireMasks?.(doc) ?? doc,
];

/** A stored graph in its current form. It is read first: malformed entries (non-records, nodes
 * without an id or type, wires without ends) are dropped and fields of the wrong shape left out. */
export function upgradeGraph(raw: { nodes?: unknown; wires?: unknown }, hooks: UpgradeHooks = {}): Doc {
  let doc: Doc = { nodes: sanitizeNodes(raw.nodes), wires: sanitizeWires(raw.wires) };
  for (const step of UPGRADE_STEPS) doc = step(doc, hooks);
  return doc;
}
