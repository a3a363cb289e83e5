// What the inspector shows for one node: a Develop section's face for the types that borrow one,
// the blocks of a type's own face that are built (mask slider rows, split-tone wheels, the image
// source's switches), the plain rows (menus, switches, sliders) for the other types, the port guide
// for a node without dials, and a group's published controls. Faces not built yet show as pending
// blocks without controls.
import { FinishWarpBlock, GridWarpControls, ShapeWarpControls } from './WarpControls';
import { CatalogPicker } from './CatalogPicker';
import { memo, type ReactNode } from 'react';
import { initialValue, numericDefault, paramRange } from '../graph/params';
import { EFFECTS, isAdjustmentKind } from '../store/finish/stack';
import { catalogueEntry } from '../graph/catalogue';
import type { GraphNode, GraphWire } from '../graph/model';
import type { Action } from '../store';
import { ColorSetFace, colorSetOfNode } from './ColorSets';
import { ColorWheel } from './ColorWheel';
import { LineColorRow, LineWidthRow, type LineStyle } from './ColorField';
import { HueStrip } from './FaceControls';
import { ParamRow } from './ParamRow';
import { FlagRow, OptionRow, valueOf } from './Rows';
import { SectionFace } from './SectionFace';
import { AdjustmentFace, EffectRow, GradientBlock, GradientWidget } from './finish/LayerSettings';
import { BwMix } from './MeasureFaces';
import { GrainFrameBlock, ToneProfileBlock, ViewTransformFace } from './ToneFaces';
import { BrushMaskBlock, ExportLayerBlock, FileBlock, LutBlock } from './FileFaces';
import { GroupBlock, LayerExportTick, MaskExportTick } from './GroupFace';
import { MASK_FACES } from './MaskFaces';
import { SECTION_BLOCKS } from './opticsBlocks';
import { hasDepthBlock, plainRows, SECTION_FACES, SEATS, takesPlainRows } from './nodeFace';
import { rowNodesOf, sectionByTitle, sectionNode, SECTIONS } from './sections';

/** The mask slider rows by mask type: [label, param, centred]. */
export const MASK_ROWS: Readonly<Record<string, ReadonlyArray<readonly [string, string, boolean]>>> = {
  'tervix.range_mask': [['Luma low', 'luma_low', false], ['Luma high', 'luma_high', false], ['Sat low', 'sat_low', false], ['Sat high', 'sat_high', false], ['Hue center', 'hue_center', true], ['Hue width', 'hue_width', false], ['Softness', 'softness', false]],
  'tervix.radial_mask': [['Center X', 'center_x', false], ['Center Y', 'center_y', false], ['Radius', 'radius', false], ['Feather', 'feather', false], ['Aspect', 'aspect', false], ['Rotation', 'rotation', true]],
  'tervix.linear_mask': [['Angle', 'angle', true], ['Position', 'position', false], ['Span', 'span', false]],
  'tervix.selection_mask': [['Grow', 'grow', true], ['Smooth', 'smooth', false], ['Feather', 'feather', false], ['Ramp', 'ramp', true], ['Contrast', 'matte_contrast', false], ['Reach', 'matte_reach', false]],
  'tervix.smart_mask': [['Threshold', 'threshold', false], ['Expand', 'expand', true], ['Feather', 'feather', false]],
  'tervix.matte_mask': [['Feather', 'feather', false]],
};

/** Rows of the own faces that are plain sliders: [label, param, span?]. */
const OWN_ROWS: Readonly<Record<string, ReadonlyArray<readonly [string, string, (readonly [number, number])?]>>> = {
  'tervix.hue_range_mask': [['Range', 'hue_range'], ['Falloff', 'hue_falloff']],
  'tervix.color_grade': [['Hue Shift', 'hue_shift'], ['Saturation', 'saturation'], ['Vibrance', 'vibrance'], ['Exposure', 'exposure', [-3, 3]], ['Uniformity', 'uniformity']],
};



export interface NodeFaceProps {
  node: GraphNode;
  nodes: readonly GraphNode[];
  wires: readonly GraphWire[];
  width: number;
  curveFace: string;
  frameUrl: string | null;
  dispatch: (action: Action) => void;
  /** The overlay line style, where the viewer's tools are at hand. */
  lineStyle?: LineStyle;
  /** Where the store is at hand: the nodes of the Finish stack's level, for the layer ticks. */
  withStore?: boolean;
}

/** Blocks of faces other views build, by type, each shown as its pending wrapper (in table order,
 * before the plain rows, or after them when marked `after`) while its condition holds; `first`
 * marks blocks only the graph's first node of the type shows, and only where the viewer's tools
 * are at hand. */
const PENDING_BLOCKS: ReadonlyArray<{ type: string; block: string; first?: boolean; after?: boolean; when?: (n: GraphNode) => boolean }> = [
  { type: 'tervix.grid_warp', block: 'grid-warp', first: true },
  { type: 'tervix.shape_warp', block: 'shape-warp', first: true },
  { type: 'tervix.layer_warp', block: 'finish-warp', when: (n) => n.artKind !== undefined },
  { type: 'tervix.color_checker', block: 'color-checker', first: true },
  { type: 'tervix.matte_mask', block: 'object-matte' },
  { type: 'tervix.key_light', block: 'light-list' },
  { type: 'tervix.smart_mask', block: 'smart-selection' },
  { type: 'tervix.catalog', block: 'catalog-picker', after: true },
  { type: 'tervix.tone_profile', block: 'tone-profile', after: true },
  { type: 'tervix.view_transform', block: 'view-transform' },
  { type: 'tervix.gradient', block: 'gradient-widget' },
  { type: 'tervix.luminance_range_mask', block: 'luminance-mask', after: true },
  // A Black & White adjustment layer's node shows the same face as its adjustment face.
  { type: 'tervix.black_white', block: 'black-white', after: true, when: (n) => !isAdjustmentKind(n.artKind) },
  { type: 'tervix.grain', block: 'grain-frame', after: true },
  { type: 'tervix.noise', block: 'grain-frame', after: true },
  { type: 'tervix.radial_mask', block: 'mask-shape', after: true },
  { type: 'tervix.range_mask', block: 'range-picker', after: true },
];

/** A block of a face another module builds, or its pending wrapper until it does. */
function faceBlock(block: string, node: GraphNode, dispatch: (a: Action) => void): React.ReactNode {
  const Face = MASK_FACES[block] ?? SECTION_BLOCKS[block];
  return Face ? <Face key={`face-${block}`} node={node} dispatch={dispatch} /> : <div key={`pending-${block}`} className="face-block" data-testid={`face-block-${block}`} data-pending />;
}

/** A Finish layer's blend node ("art_b<n>"). */
const ART_BLEND = /^art_b\d+$/;

/** Mask types whose invert switch the face shows (the smart and luminance masks have their own). */
const hasInvertSwitch = (node: GraphNode): boolean =>
  node.type.endsWith('_mask') && node.type !== 'tervix.smart_mask' && node.type !== 'tervix.luminance_range_mask' && (node.params?.invert !== undefined || initialValue(node.type, 'invert') !== undefined || numericDefault(node.type, 'invert') !== undefined);

/** The hue strips of the own faces: centre parameter and default, width and falloff. */
const HUE_STRIPS: Readonly<Record<string, { center: readonly [string, number]; width?: readonly [string, number]; falloff?: readonly [string, number] }>> = {
  'tervix.hue_range_mask': { center: ['band_center', 30], width: ['hue_range', 60], falloff: ['hue_falloff', 30] },
  'tervix.color_grade': { center: ['band_center', 30] },
};

/** The line rows of the shape masks: prefix and what the lines belong to. */
const LINE_SUBJECTS: Readonly<Record<string, readonly [string, string]>> = {
  'tervix.radial_mask': ['radial', "mask's outline"],
  'tervix.linear_mask': ['linear', "gradient's lines"],
};

function Row({ node, label, param, span, centered, dispatch }: { node: GraphNode; label: string; param: string; span?: readonly [number, number]; centered?: boolean; dispatch: (a: Action) => void }) {
  const range = span ?? paramRange(param, node.type);
  const resetTo = initialValue(node.type, param) ?? numericDefault(node.type, param);
  return <ParamRow nodeId={node.id} param={param} label={label} value={valueOf(node, param)} range={range} centered={centered ?? range[0] < 0} resetTo={resetTo ?? undefined} dispatch={dispatch} />;
}

function PortGuide({ node, nodes, wires }: { node: GraphNode; nodes: readonly GraphNode[]; wires: readonly GraphWire[] }) {
  const seats = SEATS.filter(([flag]) => node[flag] === true);
  return (
    <div className="port-guide" data-testid="port-guide">
      <div>This node has no dials: it is made of its wiring.</div>
      {seats.map(([, seat, label]) => {
        const wire = wires.find((w) => w.to === node.id && (w.toPort ?? 'in') === seat);
        const from = wire ? nodes.find((n) => n.id === wire.from) : undefined;
        return (
          <div key={seat} data-seat={seat}>
            {label}: {from ? (from.name ?? from.id) : 'nothing wired'}
          </div>
        );
      })}
    </div>
  );
}

/** The faces other views own that come before every other choice: a Finish adjustment layer's
 * node, a layer effect, a colour set's node. */
function ownedFace(node: GraphNode): string | null {
  if (isAdjustmentKind(node.artKind)) return 'finish-adjustment';
  const effect = node.type.startsWith('tervix.fx_') || Object.values(EFFECTS).some((e) => e.type === node.type);
  if (effect && !(node.type === 'tervix.blur' && node.artKind !== 'blur')) return 'effect-settings';
  if (/^cset\d+_/.test(node.id)) return 'color-set';
  return null;
}

/** The blocks built so far, by name; the others stay pending. */
function builtBlock(block: string, node: GraphNode, width: number, dispatch: (a: Action) => void): ReactNode | null {
  if (block === 'catalog-picker') return <CatalogPicker key={block} node={node} dispatch={dispatch} />;
  if (block === 'tone-profile') return <ToneProfileBlock key={block} node={node} width={Math.max(220, width - 24)} dispatch={dispatch} />;
  if (block === 'view-transform') return <ViewTransformFace key={block} node={node} dispatch={dispatch} />;
  if (block === 'black-white') return <BwMix key={block} bw={node} dispatch={dispatch} />;
  if (block === 'grain-frame') return <GrainFrameBlock key={block} node={node} dispatch={dispatch} />;
  if (block === 'grid-warp') return <GridWarpControls key={block} node={node} target={null} dispatch={dispatch} />;
  if (block === 'shape-warp') return <ShapeWarpControls key={block} node={node} target={null} dispatch={dispatch} />;
  if (block === 'finish-warp') return <FinishWarpBlock key={block} warp={node} dispatch={dispatch} />;
  return null;
}

export const NodeFace = memo(function NodeFace(p: NodeFaceProps) {
  const { node, dispatch } = p;
  // Until those faces land, their pending block stands over the face this node would otherwise
  // show, so that the node stays editable.
  const tapped = p.withStore ? SECTIONS.find((spec) => spec.title !== 'Source' && sectionNode(spec, { nodes: p.nodes as GraphNode[], activeLayer: null }) === node) : undefined;
  const exporting = tapped !== undefined && p.nodes.some((n) => n.type === 'tervix.export_layer' && (n as { tap?: unknown }).tap === node.id && n.textParams?.source === `develop:${tapped.title}`);
  const tick = tapped ? (
    <button
      key="section-tick"
      className={exporting ? 'chip tick on' : 'chip tick'}
      role="checkbox"
      aria-checked={exporting}
      data-testid={`section-tick-${node.id}`}
      data-hint={exporting ? `The picture as ${tapped.title} leaves it writes into the export as its own layer; click to stop` : `Write the picture as ${tapped.title} leaves it into the export as its own layer`}
      onClick={() => dispatch({ type: 'set_section_export', title: tapped.title, tap: node.id, on: !exporting })}
    >
      {exporting ? '☑' : '☐'} Export {tapped.title} as a layer
    </button>
  ) : null;
  const owned = ownedFace(node);
  const ownedBlock =
    owned === 'finish-adjustment' ? (
      <AdjustmentFace key="owned" node={node} frameUrl={p.frameUrl} curveFace={p.curveFace} width={p.width} dispatch={dispatch} />
    ) : owned === 'effect-settings' ? (
      <div key="owned" className="face-block" data-testid="effect-settings">
        <EffectRow fx={node} first last dispatch={dispatch} />
      </div>
    ) : owned === 'color-set' && colorSetOfNode(node, p.nodes) ? (
      <div key="owned" className="face-block" data-testid="face-block-color-set">
        <ColorSetFace set={colorSetOfNode(node, p.nodes)!} frameUrl={p.frameUrl} depth={!hasDepthBlock(node.type)} dispatch={dispatch} />
      </div>
    ) : owned ? (
      <div key="owned" className="face-block" data-testid={`face-block-${owned}`} data-pending />
    ) : null;
  const title = SECTION_FACES[node.type];
  const section = title ? sectionByTitle(title) : undefined;
  if (section)
    return (
      <>
        {ownedBlock}
        {tick}
        <SectionFace section={section} node={node} rowNodes={rowNodesOf(section, p.nodes)} curveFace={p.curveFace} frameUrl={p.frameUrl} width={p.width} poppedOut={false} dispatch={dispatch} />
      </>
    );
  if (node.type === 'tervix.group' || node.isGroup === true) return <GroupBlock node={node} dispatch={dispatch} />;
  const blocks: React.ReactNode[] = [ownedBlock, tick].filter((b) => b !== null);
  if (node.type === 'tervix.split_tone')
    blocks.push(
      <div key="split" className="wheels">
        <ColorWheel nodeId={node.id} range="shadow" title="Shadows" hue={valueOf(node, 'shadow_hue')} sat={valueOf(node, 'shadow_sat')} lum={0} showLum={false} dispatch={dispatch} />
        <ColorWheel nodeId={node.id} range="highlight" title="Highlights" hue={valueOf(node, 'highlight_hue')} sat={valueOf(node, 'highlight_sat')} lum={0} showLum={false} dispatch={dispatch} />
      </div>,
      <Row key="balance" node={node} label="Balance" param="balance" dispatch={dispatch} />,
    );
  if (node.type === 'tervix.image_source')
    blocks.push(
      <FlagRow key="wb" node={node} param="camera_wb" label="As-shot white balance" dispatch={dispatch} />,
      <OptionRow key="hl" node={node} param="highlights" label="Highlights" dispatch={dispatch} />,
      <OptionRow key="sh" node={node} param="sharpening" label="Sharpening" dispatch={dispatch} />,
    );
  const first = p.withStore === true && p.nodes.find((n) => n.type === node.type) === node;
  if (node.type === 'tervix.grid_warp' && !first)
    blocks.push(
      <div key="grid-count" className="face-note" data-testid="grid-warp-count">
        {node.params?.cols ?? 4} columns x {node.params?.rows ?? 3} rows
      </div>,
    );
  const pending = (after: boolean) => {
    for (const b of PENDING_BLOCKS)
      if (b.type === node.type && (b.after === true) === after && (!b.first || first) && (!b.when || b.when(node)))
        blocks.push(
          b.block === 'catalog-picker' ? (
            <CatalogPicker key="catalog-picker" node={node} dispatch={dispatch} />
          ) : b.block === 'gradient-widget' ? (
            node.artKind !== undefined ? <GradientBlock key="gradient-widget" content={node} dispatch={dispatch} editing={false} /> : <GradientWidget key="gradient-widget" node={node} dispatch={dispatch} />
          ) : (
            builtBlock(b.block, node, p.width, dispatch) ?? faceBlock(b.block, node, dispatch)
          ),
        );
  };
  pending(false);
  // The file lines and the export ticks stand over the node's plain rows.
  if (node.type === 'tervix.lut') blocks.push(<LutBlock key="lut" node={node} dispatch={dispatch} />);
  if (node.type === 'tervix.file') blocks.push(<FileBlock key="file" node={node} dispatch={dispatch} />);
  if (node.type === 'tervix.export_layer') blocks.push(<ExportLayerBlock key="export-layer" node={node} wires={p.wires} dispatch={dispatch} />);
  if (node.type === 'tervix.blend' && ART_BLEND.test(node.id) && p.withStore)
    blocks.push(
      <div key="art-ticks" className="face-block" data-testid="face-block-layer-export">
        <LayerExportTick id={node.id} name={node.name} on={p.nodes.some((n) => n.id === `art_x_${node.id}`)} dispatch={dispatch} />
        <MaskExportTick id={node.id} kind="finish" on={p.nodes.some((n) => n.id === `art_xm_${node.id}`)} dispatch={dispatch} />
      </div>,
    );
  const strip = HUE_STRIPS[node.type];
  if (strip) {
    const read = ([param, fallback]: readonly [string, number]) => node.params?.[param] ?? fallback;
    const set = (param: string) => (value: number) => dispatch({ type: 'set_param', id: node.id, param, value });
    blocks.push(
      <HueStrip
        key="hue-strip"
        center={read(strip.center)}
        width={strip.width && read(strip.width)}
        falloff={strip.falloff && read(strip.falloff)}
        gestureKey={`${node.id}.${strip.center[0]}`}
        suffix={node.id}
        dispatch={dispatch}
        onCenter={set(strip.center[0])}
        onWidth={strip.width && set(strip.width[0])}
      />,
    );
  }
  for (const [label, param, span] of OWN_ROWS[node.type] ?? []) blocks.push(<Row key={param} node={node} label={label} param={param} span={span} dispatch={dispatch} />);
  const plain = takesPlainRows(node);
  if (plain) {
    const rows = plainRows(node);
    for (const o of rows.options) blocks.push(<OptionRow key={`o.${o.param}`} node={node} param={o.param} label={o.label} dispatch={dispatch} />);
    for (const f of rows.flags) blocks.push(<FlagRow key={`f.${f.param}`} node={node} param={f.param} label={f.label} hint={f.hint} dispatch={dispatch} />);
    for (const s of rows.sliders) blocks.push(<Row key={`s.${s.param}`} node={node} label={s.label} param={s.param} dispatch={dispatch} />);
    if (rows.options.length + rows.flags.length + rows.sliders.length === 0) blocks.push(<PortGuide key="ports" node={node} nodes={p.nodes} wires={p.wires} />);
  }
  pending(true);
  if (node.type === 'tervix.brush_mask') blocks.push(<BrushMaskBlock key="brush" node={node} dispatch={dispatch} />);
  for (const [label, param, centered] of MASK_ROWS[node.type] ?? []) if (!plain) blocks.push(<Row key={`m.${param}`} node={node} label={label} param={param} centered={centered} dispatch={dispatch} />);
  const lines = LINE_SUBJECTS[node.type];
  if (lines && p.lineStyle) blocks.push(<LineColorRow key="line-color" prefix={lines[0]} subject={lines[1]} style={p.lineStyle} />, <LineWidthRow key="line-width" prefix={lines[0]} style={p.lineStyle} />);
  if (hasInvertSwitch(node)) blocks.push(<FlagRow key="invert" node={node} param="invert" label="Invert mask" hint="Flips the mask: the effect lands where the mask was empty and leaves where it was full" dispatch={dispatch} />);
  if (hasDepthBlock(node.type)) blocks.push(faceBlock('depth-mask', node, dispatch));
  if (blocks.length === 0) blocks.push(<div key="pending" className="face-block" data-testid={`face-block-${node.type.replace(/^tervix\./, '')}`} data-pending />);
  return (
    <div className="node-face" data-testid={`node-face-${node.id}`} data-kind={catalogueEntry(node.type)?.name}>
      {blocks}
    </div>
  );
});
