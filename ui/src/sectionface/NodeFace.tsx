// What the inspector shows for one node: a Develop section's face for the types that borrow one,
// the blocks of a type's own face that are built (mask slider rows, split-tone wheels, the image
// source's switches), the plain rows (menus, switches, sliders) for the other types, the port guide
// for a node without dials, and a group's published controls. Faces not built yet show as pending
// blocks without controls.
import { memo } from 'react';
import { paramRange } from '../graph/params';
import { catalogueEntry } from '../graph/catalogue';
import type { GraphNode, GraphWire } from '../graph/model';
import type { Action } from '../store';
import { ColorWheel } from './ColorWheel';
import { LineColorRow, LineWidthRow, type LineStyle } from './ColorField';
import { HueStrip } from './FaceControls';
import { ParamRow } from './ParamRow';
import { FlagRow, OptionRow, valueOf } from './Rows';
import { SectionFace } from './SectionFace';
import { plainRows, SECTION_FACES, SEATS, takesPlainRows } from './nodeFace';
import { rowNodesOf, sectionByTitle } from './sections';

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

/** Own-face types that show plain rows until their faces land. */
const PLAIN_UNTIL_BUILT: ReadonlySet<string> = new Set(['tervix.black_white', 'tervix.luminance_range_mask', 'tervix.smart_mask']);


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
}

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
  return <ParamRow nodeId={node.id} param={param} label={label} value={valueOf(node, param)} range={range} centered={centered ?? range[0] < 0} dispatch={dispatch} />;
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

function GroupBlock({ node, dispatch }: { node: GraphNode; dispatch: (a: Action) => void }) {
  const published = node.published ?? [];
  const inner = (id: string) => node.groupNodes?.find((n) => n.id === id);
  return (
    <div className="group-block" data-testid="group-block">
      <div className="face-heading">Published controls</div>
      {published.length === 0 && <div className="face-note">This group publishes no controls. Open it to work on the nodes inside.</div>}
      {published.map((c) => {
        const member = inner(c.node);
        const range = c.range ?? [0, 100];
        const value = member?.params?.[c.param] ?? c.default ?? range[0];
        return (
          <ParamRow
            key={c.label}
            nodeId={node.id}
            param={c.label}
            label={c.label}
            value={value}
            range={range}
            centered={range[0] < 0}
            dispatch={(a) => (a.type === 'set_param' ? dispatch({ type: 'set_published', id: node.id, label: c.label, value: a.value }) : dispatch(a))}
          />
        );
      })}
      <button className="chip" data-testid="open-group" onClick={() => dispatch({ type: 'open_group', id: node.id })}>
        Open group
      </button>
    </div>
  );
}

export const NodeFace = memo(function NodeFace(p: NodeFaceProps) {
  const { node, dispatch } = p;
  const title = SECTION_FACES[node.type];
  const section = title ? sectionByTitle(title) : undefined;
  if (section)
    return <SectionFace section={section} node={node} rowNodes={rowNodesOf(section, p.nodes)} curveFace={p.curveFace} frameUrl={p.frameUrl} width={p.width} poppedOut={false} dispatch={dispatch} />;
  if (node.type === 'tervix.group' || node.isGroup === true) return <GroupBlock node={node} dispatch={dispatch} />;
  const blocks: React.ReactNode[] = [];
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
  const plain = takesPlainRows(node) || PLAIN_UNTIL_BUILT.has(node.type);
  if (plain) {
    const rows = plainRows(node);
    for (const o of rows.options) blocks.push(<OptionRow key={`o.${o.param}`} node={node} param={o.param} label={o.label} dispatch={dispatch} />);
    for (const f of rows.flags) blocks.push(<FlagRow key={`f.${f.param}`} node={node} param={f.param} label={f.label} dispatch={dispatch} />);
    for (const s of rows.sliders) blocks.push(<Row key={`s.${s.param}`} node={node} label={s.label} param={s.param} dispatch={dispatch} />);
    if (rows.options.length + rows.flags.length + rows.sliders.length === 0) blocks.push(<PortGuide key="ports" node={node} nodes={p.nodes} wires={p.wires} />);
  }
  for (const [label, param, centered] of MASK_ROWS[node.type] ?? []) if (!plain) blocks.push(<Row key={`m.${param}`} node={node} label={label} param={param} centered={centered} dispatch={dispatch} />);
  const lines = LINE_SUBJECTS[node.type];
  if (lines && p.lineStyle) blocks.push(<LineColorRow key="line-color" prefix={lines[0]} subject={lines[1]} style={p.lineStyle} />, <LineWidthRow key="line-width" prefix={lines[0]} style={p.lineStyle} />);
  if (blocks.length === 0) blocks.push(<div key="pending" className="face-block" data-testid={`face-block-${node.type.replace(/^tervix\./, '')}`} data-pending />);
  return (
    <div className="node-face" data-testid={`node-face-${node.id}`} data-kind={catalogueEntry(node.type)?.name}>
      {blocks}
    </div>
  );
});
