// The warp control blocks: the grid warp's tool chip, counts, influence, heat, picks, edges and
// its twist and pinch pads; the shape warp's tool chip, Add shape, the list of shapes with their
// switch, name, outline and Remove, the mode, hold, feather and amount rows and the pads; and a
// Warp layer's block (type, room, its grid or shape controls, Edit warp, Bake Warp). Every action
// carries the block's warp target.
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useSelect } from '../store/appStore';
import type { GraphNode } from '../graph/model';
import type { Action, AppState } from '../store';
import { readMesh, readShapes, type Mesh, type Shape } from '../store/branches/warps';
import { Slider } from '../chrome/Slider';
import { NumberField } from '../chrome/NumberField';
import { LineColorRow, LineWidthRow } from './ColorField';
import { overlayLineColor, overlayLineWidth } from './faceKit';
import { frameAspectOf } from './finish/flows';
import '../tools/tools.css';
import { warpAspectOf } from './warpSpace';
import { amountLabel, densityAfter, largestMoveText, padScales, padTurn, pinchedMesh, pinchText, SHAPE_OUTLINES, shapeLabel, shapeTitle, twistedMesh, twistText } from './warpControls';

type Dispatch = (a: Action) => void;

interface BlockProps {
  /** The warp node; none yet for a develop warp that no change has made. */
  node: GraphNode | undefined;
  /** The warp node the block edits: null for the develop chain's own. */
  target: string | null;
  dispatch: Dispatch;
  /** Inside a Warp layer's block: no tool chip and no line rows. */
  inLayer?: boolean;
}

const withTarget = (a: Action, target: string | null): Action => (target === null || a.target !== undefined ? a : { ...a, target });
const aspectOf = (s: AppState) => frameAspectOf(s) ?? 1.5;

// ---- Pads ----

interface PadProps {
  testid: string;
  disabled: boolean;
  hint: string;
  readout: string;
  onStart: () => void;
  onMove: (dx: number, dy: number, turn: number, shift: boolean) => void;
  onEnd: () => void;
}

/** A pad dragged from its centre: the travel and the unwrapped turn about the centre go to the
 * owner on each move. */
function Pad(p: PadProps & { className: string }) {
  const drag = useRef<{ cx: number; cy: number; x0: number; y0: number; last: number; turn: number } | null>(null);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (p.disabled || e.button !== 0) return;
    const r = e.currentTarget.getBoundingClientRect();
    const cx = r.left + r.width / 2;
    const cy = r.top + r.height / 2;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { cx, cy, x0: e.clientX, y0: e.clientY, last: Math.atan2(e.clientY - cy, e.clientX - cx), turn: 0 };
    p.onStart();
    e.preventDefault();
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const a = Math.atan2(e.clientY - d.cy, e.clientX - d.cx);
    let step = a - d.last;
    while (step <= -Math.PI) step += 2 * Math.PI;
    while (step > Math.PI) step -= 2 * Math.PI;
    d.turn += step;
    d.last = a;
    p.onMove(e.clientX - d.x0, e.clientY - d.y0, (d.turn * 180) / Math.PI, e.shiftKey);
  };
  const up = () => {
    if (!drag.current) return;
    drag.current = null;
    p.onEnd();
  };
  return (
    <div className={`warp-pad ${p.className}${p.disabled ? ' disabled' : ''}`} data-testid={p.testid} data-hint={p.hint} aria-disabled={p.disabled} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
      <span className="pad-readout" data-testid={`${p.testid}-readout`}>
        {p.readout}
      </span>
    </div>
  );
}

/** The twist and pinch pads over a thing that turns and scales. */
function Pads(p: { prefix: string; disabled: boolean; twistHint: string; pinchHint: string; begin: () => void; twist: (deg: number) => void; pinch: (sx: number, sy: number) => void; end: () => void }) {
  const [twist, setTwist] = useState(0);
  const [pinch, setPinch] = useState<[number, number]>([1, 1]);
  return (
    <div className="row warp-pads">
      <Pad
        className="twist"
        testid={`${p.prefix}-twist`}
        disabled={p.disabled}
        hint={p.disabled ? p.twistHint : 'Drag round the wheel to twist: Shift steps by 15°'}
        readout={twistText(twist)}
        onStart={() => (setTwist(0), p.begin())}
        onMove={(_dx, _dy, turn, shift) => {
          const deg = padTurn(turn, shift);
          setTwist(deg);
          p.twist(deg);
        }}
        onEnd={() => (setTwist(0), p.end())}
      />
      <Pad
        className="pinch"
        testid={`${p.prefix}-pinch`}
        disabled={p.disabled}
        hint={p.disabled ? p.pinchHint : 'Drag from the center to pinch: right and up grow, left and down shrink; Shift scales both sides alike'}
        readout={pinchText(pinch[0], pinch[1])}
        onStart={() => (setPinch([1, 1]), p.begin())}
        onMove={(dx, dy, _turn, shift) => {
          const [sx, sy] = padScales(dx, dy, shift);
          setPinch([sx, sy]);
          p.pinch(sx, sy);
        }}
        onEnd={() => (setPinch([1, 1]), p.end())}
      />
    </div>
  );
}

function Chip(p: { on?: boolean; testid: string; hint: string; onClick: () => void; children: string; disabled?: boolean }) {
  return (
    <button className={p.on ? 'chip on' : 'chip'} data-testid={p.testid} data-hint={p.hint} disabled={p.disabled} onClick={p.onClick}>
      {p.children}
    </button>
  );
}

// ---- Grid warp ----

/** The colour and thickness the grid lines are drawn in (every tool's lines over the photograph). */
function GridLineRows({ dispatch }: { dispatch: (a: Action) => void }) {
  const color = useSelect(overlayLineColor);
  const ownWidth = useSelect((s) => s.photoLineWidth[s.activeImage] ?? 0);
  const width = useSelect(overlayLineWidth);
  const style = useMemo(() => ({ color, ownWidth, width, dispatch }), [color, ownWidth, width, dispatch]);
  return (
    <>
      <LineColorRow prefix="gridwarp" subject="grid lines" style={style} />
      <LineWidthRow prefix="gridwarp" style={style} />
    </>
  );
}

export function GridWarpControls({ node, target, dispatch, inLayer }: BlockProps) {
  const send = (a: Action) => dispatch(withTarget(a, target));
  const toolUp = useSelect((s) => s.tool === 'gridwarp' && s.warpTarget === target);
  const ui = useSelect((s) => s.gridWarp);
  const aspect = useSelect((s) => warpAspectOf(s, aspectOf(s), target));
  const mesh = readMesh(node);
  const start = useRef<Mesh | null>(null);
  const edges = node?.textParams?.edges === 'transparent' ? 'transparent' : 'clamp';
  const setEdges = (value: string) => node && (node.artKind !== undefined ? send({ type: 'art_fx_set', fxId: node.id, param: 'edges', value }) : send({ type: 'set_text_param', id: node.id, param: 'edges', value }));
  const density = (which: 'cols' | 'rows', value: number) => {
    const [cols, rows] = densityAfter(mesh.cols, mesh.rows, which, value, ui.link);
    if (cols !== mesh.cols || rows !== mesh.rows) send({ type: 'grid_warp_density', cols, rows });
  };
  const picks = ui.selected;
  const noPicks = picks.length === 0;
  const padsOff = noPicks;
  return (
    <div className="face-block warp-controls" data-testid="face-block-grid-warp">
      {!inLayer && (
        <div className="row">
          <Chip
            on={toolUp}
            testid="grid-warp-tool"
            hint={toolUp ? 'Keep the warp and put the tool away (Enter). Escape puts the mesh back the way it was.' : 'Drag the grid\'s handles over the photograph to bend it'}
            onClick={() => dispatch(toolUp ? { type: 'set_tool', tool: 'none' } : { type: 'set_tool', tool: 'gridwarp', ...(target === null ? {} : { target }) })}
          >
            {toolUp ? 'Done' : 'Warp handles'}
          </Chip>
        </div>
      )}
      <div className="row">
        <span className="label">COLUMN</span>
        <NumberField param="cols" value={mesh.cols} lo={1} hi={64} step={1} display={(v) => String(Math.round(v))} testid="grid-warp-cols" hint="Columns across the grid: drag sideways, or click to type. The warp is kept" onCommit={(v) => density('cols', v)} />
        <NumberField param="rows" value={mesh.rows} lo={1} hi={64} step={1} display={(v) => String(Math.round(v))} testid="grid-warp-rows" hint="Rows down the grid: drag sideways, or click to type. The warp is kept" onCommit={(v) => density('rows', v)} />
        <Chip on={ui.link} testid="grid-warp-link" hint={ui.link ? 'Columns and rows linked' : 'Columns and rows unlinked'} onClick={() => dispatch({ type: 'set_grid_warp_ui', link: !ui.link })}>
          {ui.link ? 'Columns and rows linked' : 'Columns and rows unlinked'}
        </Chip>
      </div>
      <div className="row">
        <span className="label">INFLUENCE</span>
        <Slider label="Influence" value={ui.influence} lo={0} hi={8} step={1} testid="grid-warp-influence" hint="How many grid steps past the picked handles a drag reaches, fading out. Zero moves the picks alone" onChange={(v) => dispatch({ type: 'set_grid_warp_ui', influence: Math.round(v) })} />
        <span className="value" data-testid="grid-warp-influence-value">
          {ui.influence}
        </span>
      </div>
      <div className="row chips">
        {(
          [
            ['off', 'Heat map off'],
            ['luma', 'Heat map by luma'],
            ['chroma', 'Heat map by chroma'],
          ] as const
        ).map(([heat, label]) => (
          <Chip key={heat} on={ui.heat === heat} testid={`grid-warp-heat-${heat}`} hint={label} onClick={() => dispatch({ type: 'set_grid_warp_ui', heat })}>
            {label}
          </Chip>
        ))}
      </div>
      <div className="row chips">
        <span className="label">PICK</span>
        <Chip testid="grid-warp-pick-all" hint="Every handle" onClick={() => dispatch({ type: 'grid_warp_select', ids: mesh.d.map((_, i) => i), mode: 'set' })}>
          Every handle
        </Chip>
        <Chip testid="grid-warp-pick-none" hint="No handle. Click a handle to pick it, Shift-click to add one, drag on the grid to marquee" onClick={() => dispatch({ type: 'grid_warp_select', ids: [], mode: 'set' })}>
          None
        </Chip>
        <Chip testid="grid-warp-grow" hint="The picks plus their neighbors along the grid" disabled={noPicks} onClick={() => dispatch({ type: 'grid_warp_grow' })}>
          Grow
        </Chip>
        <Chip testid="grid-warp-shrink" hint="The picks without their rim" disabled={noPicks} onClick={() => dispatch({ type: 'grid_warp_shrink' })}>
          Shrink
        </Chip>
      </div>
      <div className="row chips">
        <span className="label">EDGES</span>
        <Chip on={edges === 'clamp'} testid="grid-warp-edges-stretch" hint="Where the picture pulls away from the frame, the border stretches in to cover it" onClick={() => setEdges('clamp')}>
          Stretch
        </Chip>
        <Chip on={edges === 'transparent'} testid="grid-warp-edges-transparent" hint="Where the picture pulls away from the frame, nothing: crop it off, or let a layer below show" onClick={() => setEdges('transparent')}>
          Transparent
        </Chip>
      </div>
      <Pads
        prefix="grid-warp"
        disabled={padsOff}
        twistHint="Pick a handle or more first, then drag round the wheel to twist them"
        pinchHint="Pick a handle or more first, then drag from the center to pinch them"
        begin={() => {
          start.current = mesh;
          dispatch({ type: 'begin_gesture', key: 'gridwarp.mesh' });
        }}
        twist={(deg) => start.current && send({ type: 'grid_warp_mesh', mesh: twistedMesh(start.current, picks, deg, aspect) })}
        pinch={(sx, sy) => start.current && send({ type: 'grid_warp_mesh', mesh: pinchedMesh(start.current, picks, sx, sy, aspect) })}
        end={() => {
          start.current = null;
          dispatch({ type: 'end_gesture' });
        }}
      />
      {!inLayer && <GridLineRows dispatch={dispatch} />}
      {!toolUp && (
        <div className="face-note" data-testid="grid-warp-largest">
          {largestMoveText(mesh)}
        </div>
      )}
    </div>
  );
}

// ---- Shape warp ----

const SCALE_LIMITS: readonly [number, number] = [0.05, 20];
const clampScale = (v: number) => Math.min(SCALE_LIMITS[1], Math.max(SCALE_LIMITS[0], v));

function ShapeRow({ sh, index, picked, send }: { sh: Shape; index: number; picked: boolean; send: Dispatch }) {
  const [naming, setNaming] = useState<string | null>(null);
  const title = shapeTitle(sh, index);
  return (
    <div className={picked ? 'row shape-row picked' : 'row shape-row'} data-testid={`shape-warp-row-${sh.id}`} onClick={() => send({ type: 'shape_warp_select', id: sh.id })}>
      <input type="checkbox" role="switch" checked={sh.enabled} data-testid={`shape-warp-enable-${sh.id}`} data-hint="Switch this shape on or off" onClick={(e) => e.stopPropagation()} onChange={(e) => send({ type: 'shape_warp_enable', id: sh.id, on: e.target.checked })} />
      {naming === null ? (
        <>
          <span className="name" data-testid={`shape-warp-name-${sh.id}`}>
            {title}
          </span>
          <button className="chip icon" data-testid={`shape-warp-rename-${sh.id}`} data-hint="Rename this shape" onClick={(e) => (e.stopPropagation(), setNaming(title))}>
            ✎
          </button>
        </>
      ) : (
        <input
          autoFocus
          className="name-field"
          data-testid={`shape-warp-name-field-${sh.id}`}
          value={naming}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => setNaming(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              send({ type: 'shape_warp_rename', id: sh.id, name: naming });
              setNaming(null);
            } else if (e.key === 'Escape') setNaming(null);
            e.stopPropagation();
          }}
          onBlur={() => setNaming(null)}
        />
      )}
      <select data-testid={`shape-warp-outline-${sh.id}`} data-hint="The shape's outline" value={sh.shape} onClick={(e) => e.stopPropagation()} onChange={(e) => send({ type: 'shape_warp_set', id: sh.id, patch: { shape: e.target.value } })}>
        {SHAPE_OUTLINES.map((o) => (
          <option key={o} value={o}>
            {shapeLabel(o)}
          </option>
        ))}
      </select>
      <button className="chip" data-testid={`shape-warp-remove-${sh.id}`} data-hint="Remove this shape" onClick={(e) => (e.stopPropagation(), send({ type: 'shape_warp_remove', id: sh.id }))}>
        Remove
      </button>
    </div>
  );
}

export function ShapeWarpControls({ node, target, dispatch, inLayer }: BlockProps) {
  const send = (a: Action) => dispatch(withTarget(a, target));
  const toolUp = useSelect((s) => s.tool === 'shapewarp' && s.warpTarget === target);
  const ui = useSelect((s) => s.shapeWarp);
  const shapes = readShapes(node);
  const picked = shapes.find((sh) => sh.id === ui.selected) ?? null;
  const start = useRef<Shape | null>(null);
  const gesture = { onBegin: () => dispatch({ type: 'begin_gesture', key: 'shapewarp.shape' }), onEnd: () => dispatch({ type: 'end_gesture' }) };
  const bringUp = () => !toolUp && dispatch({ type: 'set_tool', tool: 'shapewarp', ...(target === null ? {} : { target }) });
  const amount = picked ? amountLabel(picked.shape) : null;
  return (
    <div className="face-block warp-controls" data-testid="face-block-shape-warp">
      <div className="row chips">
        {!inLayer && (
          <Chip
            on={toolUp}
            testid="shape-warp-tool"
            hint={toolUp ? 'Keep the shapes and put the tool away (Enter). Escape puts them back the way they were.' : 'Draw the shapes over the photograph: place one, then move the picture under it'}
            onClick={() => dispatch(toolUp ? { type: 'set_tool', tool: 'none' } : { type: 'set_tool', tool: 'shapewarp', ...(target === null ? {} : { target }) })}
          >
            {toolUp ? 'Done' : 'Place shapes'}
          </Chip>
        )}
        <Chip
          testid="shape-warp-add"
          hint="A new shape in the middle of the frame, picked and ready to place; the tool comes up with it"
          onClick={() => {
            bringUp();
            send({ type: 'shape_warp_add' });
          }}
        >
          Add shape
        </Chip>
      </div>
      <div className="shape-list" data-testid="shape-warp-list">
        {shapes.length === 0 ? (
          <div className="face-note" data-testid="shape-warp-empty">
            No shapes yet. Add one, place it, then switch to Warp and drag inside it.
          </div>
        ) : (
          shapes.map((sh, i) => <ShapeRow key={sh.id} sh={sh} index={i} picked={sh.id === ui.selected} send={send} />)
        )}
      </div>
      <div className="row chips">
        <span className="label">MODE</span>
        <Chip on={ui.mode === 'position'} testid="shape-warp-mode-position" hint="Place the picked shape: move it, resize it, feather it, turn it, stretch it" onClick={() => dispatch({ type: 'shape_warp_mode', mode: 'position' })}>
          Position
        </Chip>
        <Chip on={ui.mode === 'warp'} testid="shape-warp-mode-warp" hint="Move the picture under the picked shape: drag inside it to move, outside it to twist, its ring to pinch, or use Twist and Pinch below" onClick={() => dispatch({ type: 'shape_warp_mode', mode: 'warp' })}>
          Warp
        </Chip>
      </div>
      {picked && (
        <>
          <div className="row chips">
            <span className="label">HOLDS</span>
            <Chip
              on={picked.hold}
              testid="shape-warp-hold"
              hint="A held shape keeps the picture under it still while the others move it"
              onClick={() => {
                send({ type: 'shape_warp_set', id: picked.id, patch: { hold: !picked.hold } });
                if (!picked.hold && ui.mode === 'warp') dispatch({ type: 'shape_warp_mode', mode: 'position' });
              }}
            >
              {picked.hold ? 'Holding' : 'Hold this area'}
            </Chip>
          </div>
          <div className="row">
            <span className="label">FEATHER</span>
            <Slider label="Feather" value={Math.round(picked.feather * 100)} lo={0} hi={100} step={1} testid="shape-warp-feather" hint="How softly the shape's pull fades at its edge" {...gesture} onChange={(v) => send({ type: 'shape_warp_set', id: picked.id, patch: { feather: Math.round(v) / 100 } })} />
            <span className="value">{Math.round(picked.feather * 100)}</span>
          </div>
          {amount !== null && (
            <div className="row">
              <span className="label">{amount.toUpperCase()}</span>
              <Slider label={amount} value={Math.round(picked.shape_amount * 100)} lo={0} hi={100} step={1} testid="shape-warp-amount" hint={`The outline's ${amount.toLowerCase()}`} {...gesture} onChange={(v) => send({ type: 'shape_warp_set', id: picked.id, patch: { shapeAmount: Math.round(v) / 100 } })} />
              <span className="value">{Math.round(picked.shape_amount * 100)}</span>
            </div>
          )}
        </>
      )}
      <Pads
        prefix="shape-warp"
        disabled={picked === null || picked.hold}
        twistHint="Pick a shape first, then drag round the wheel to twist the picture under it"
        pinchHint="Pick a shape first, then drag from the center to pinch the picture under it"
        begin={() => {
          start.current = picked;
          gesture.onBegin();
        }}
        twist={(deg) => start.current && send({ type: 'shape_warp_set', id: start.current.id, patch: { angle: start.current.angle + deg } })}
        pinch={(sx, sy) => start.current && send({ type: 'shape_warp_set', id: start.current.id, patch: { scale: clampScale(start.current.scale * sx), scaleY: clampScale(start.current.scale_y * sy) } })}
        end={() => {
          start.current = null;
          gesture.onEnd();
        }}
      />
    </div>
  );
}

// ---- A Warp layer's block ----

export function FinishWarpBlock({ warp, dispatch, bake }: { warp: GraphNode; dispatch: Dispatch; bake?: () => void }) {
  const editing = useSelect((s) => (s.tool === 'gridwarp' || s.tool === 'shapewarp') && s.warpTarget === warp.id);
  const kind = warp.textParams?.kind === 'shapes' ? 'shapes' : 'grid';
  const room = Math.round(warp.params?.room ?? 25);
  const picture = warp.textParams?.space === 'picture';
  return (
    <div className="face-block warp-layer" data-testid="face-block-finish-warp">
      <div className="row chips">
        <span className="label">Type</span>
        <Chip on={kind === 'grid'} testid="finish-warp-grid" hint="Bend with a grid of handles: drag them and the picture follows" onClick={() => dispatch({ type: 'art_warp_kind', id: warp.id, kind: 'grid' })}>
          Grid
        </Chip>
        <Chip on={kind === 'shapes'} testid="finish-warp-shapes" hint="Bend with shapes: move, twist or pinch the picture under each one" onClick={() => dispatch({ type: 'art_warp_kind', id: warp.id, kind: 'shapes' })}>
          Shapes
        </Chip>
      </div>
      <div className="row">
        <span className="label">Room</span>
        <Slider
          label="Room"
          value={room}
          lo={0}
          hi={100}
          step={1}
          testid="finish-warp-room"
          hint="How far past its own edges the picture can be pulled, in percent of each side"
          onBegin={() => dispatch({ type: 'begin_gesture', key: `${warp.id}.room` })}
          onEnd={() => dispatch({ type: 'end_gesture' })}
          onChange={(v) => dispatch({ type: 'art_fx_set', fxId: warp.id, param: 'room', value: Math.min(100, Math.max(0, Math.round(v))) })}
        />
        <span className="value">{room}</span>
      </div>
      {kind === 'grid' ? <GridWarpControls node={warp} target={warp.id} dispatch={dispatch} inLayer /> : <ShapeWarpControls node={warp} target={warp.id} dispatch={dispatch} inLayer />}
      <div className="row chips">
        <Chip
          on={editing}
          testid="finish-warp-edit"
          hint={
            editing
              ? 'Keep the warp and close its controls (Enter). Escape puts it back the way it was'
              : picture
                ? 'Bend the picture itself on the canvas, with a grid or shapes, even past its own edges'
                : 'Bend everything below this layer on the canvas, with a grid or shapes, shown where the layer\'s mask lets it through'
          }
          onClick={() => dispatch({ type: 'art_warp_edit', id: warp.id, on: !editing })}
        >
          {editing ? 'Done editing warp' : 'Edit warp'}
        </Chip>
        {bake && (
          <Chip testid="finish-warp-bake" hint="Render the warp into a picture layer at full size; Unbake gives the live warp back" onClick={bake}>
            Bake Warp
          </Chip>
        )}
      </div>
    </div>
  );
}
