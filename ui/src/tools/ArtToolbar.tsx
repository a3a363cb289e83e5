// The retouch tool bar at the bottom of the viewer while the FINISH tab is open: select, paint,
// dodge and burn, erase, clone and heal, blur and blend, fill, the shape tools, the paint colour,
// the brush size and tip. A group's button arms its current mode (or puts the tool away when it is
// armed); holding it 320 ms, an arrow key or a right-click opens its menu.
import { useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import type { Action, AppState } from '../store';
import { findLayer } from '../store/finish/stack';
import { stackLayers } from '../sectionface/finish/layerMenu';
import { ALT_KEY, POLISH_MODES, POLISH_PREVIEWS, RADIUS_RANGE, RADIUS_STEP, TIPS } from '../sectionface/brush';
import { SELECT_METHODS } from '../sectionface/selectMethods';
import { REGION_OPS } from '../store/branches/selections';
import { repairArm } from './toolCommands';
import { RefineEdge } from '../sectionface/PolishPanel';
import { currentSelection } from '../store/branches/selections';
import type { GraphNode } from '../graph/model';
import './tools.css';

export const HOLD_MS = 320;

interface Option {
  id: string;
  label: string;
  hint: string;
}

interface Group {
  id: string;
  options: Option[];
  /** The store field holding the group's mode. */
  mode: (s: AppState) => string;
  /** What choosing (or tapping) a mode dispatches. */
  arm: (mode: string, s: AppState) => Action[];
  /** The tool a mode runs. */
  toolOf: (mode: string) => string;
  /** Why the group cannot be used now, or null. */
  why?: (s: AppState) => string | null;
  /** What the hint says before the mode's own, or null. */
  note?: (s: AppState) => string | null;
}

const activeContent = (s: AppState) => (s.artActive === null ? null : (findLayer(stackLayers(s), s.artActive)?.layer.content ?? null));
const needsLayer = (s: AppState) => (s.artActive === null ? 'Select a layer in the FINISH panel first.' : null);
const onRetouch = (s: AppState) => {
  const c = activeContent(s);
  return c !== null && (c.type === 'tervix.paint' || c.type === 'tervix.clone');
};
/** The repair group's hint while no retouch layer is selected: the tap makes one. */
export const REPAIR_ADDS_LAYER = 'Clone and heal need a retouch layer: with none selected, choosing one adds a Pixel layer to work on';

export const GROUPS: readonly Group[] = [
  {
    id: 'dodgeburn',
    options: [
      { id: 'dodge', label: 'Dodge', hint: `Paint light in. ${ALT_KEY} while painting burns instead` },
      { id: 'burn', label: 'Burn', hint: `Paint shadow in. ${ALT_KEY} while painting dodges instead` },
    ],
    mode: (s) => s.dodgeMode || 'dodge',
    arm: (m) => [{ type: 'art_arm_dodge', tool: m }],
    toolOf: (m) => m,
  },
  {
    id: 'repair',
    options: [
      { id: 'heal', label: 'Heal', hint: `Paint over a blemish; ${ALT_KEY}-click first to pick where the good skin comes from` },
      { id: 'clone', label: 'Clone', hint: `Copy one place onto another; ${ALT_KEY}-click first to set the source` },
    ],
    mode: (s) => s.repairMode || 'heal',
    arm: (m, s) => repairArm(s, m === 'clone' ? 'clone' : 'heal'),
    toolOf: (m) => m,
    note: (s) => (onRetouch(s) ? null : REPAIR_ADDS_LAYER),
  },
  {
    id: 'blur',
    options: [
      { id: 'blur', label: 'Blur', hint: 'Soften what is under the brush' },
      { id: 'blend', label: 'Blend', hint: 'Smooth the colors under the brush into each other' },
    ],
    mode: (s) => s.blurMode || 'blur',
    arm: (m) => [{ type: 'set_blur_mode', mode: m }, { type: 'set_tool', tool: m }],
    toolOf: (m) => m,
    why: needsLayer,
  },
  {
    id: 'shape',
    options: [
      { id: 'transform', label: 'Transform', hint: 'Move, size and turn the layer' },
      { id: 'skew', label: 'Skew', hint: 'Lean the layer\'s sides' },
      { id: 'perspective', label: 'Perspective', hint: 'Move each corner on its own' },
      { id: 'warp', label: 'Warp', hint: 'Bend the layer with a grid' },
    ],
    mode: (s) => s.shapeMode || 'transform',
    arm: (m) => [{ type: 'set_shape_mode', mode: m }, { type: 'set_tool', tool: m === 'warp' ? 'warp' : 'transform' }],
    toolOf: (m) => (m === 'warp' ? 'warp' : 'transform'),
    why: (s) => (s.artActive === null ? 'Transform: pick a layer in the Finish tab to move, size, skew or warp it' : null),
  },
];

/** What a tap on a group's button dispatches: its current mode armed, or the tool put away when
 * the group is armed already. */
export function groupTap(g: Group, s: AppState): Action[] {
  const mode = g.mode(s);
  return s.tool === g.toolOf(mode) ? [{ type: 'set_tool', tool: 'none' }] : g.arm(mode, s);
}

/** A press that opens the group's menu after 320 ms without arming the tool. */
function useHold(open: () => void) {
  const timer = useRef<number | null>(null);
  const held = useRef(false);
  return {
    down: () => {
      held.current = false;
      timer.current = window.setTimeout(() => {
        held.current = true;
        open();
      }, HOLD_MS);
    },
    up: () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
    },
    /** Whether the press that just ended opened the menu (and so is no tap). */
    wasHeld: () => held.current,
  };
}

/** The press handlers of a button with a menu: a tap runs `tap`; holding it, an arrow key or a
 * right-click opens the menu instead. */
function menuButton(hold: ReturnType<typeof useHold>, open: () => void, tap: () => void) {
  return {
    onPointerDown: (e: PointerEvent) => e.button === 0 && hold.down(),
    onPointerUp: hold.up,
    onPointerLeave: hold.up,
    onClick: () => !hold.wasHeld() && tap(),
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      open();
    },
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key.startsWith('Arrow')) {
        e.preventDefault();
        open();
      }
    },
  };
}

function GroupButton({ g }: { g: Group }) {
  const store = useAppStore();
  const mode = useSelect(g.mode);
  const tool = useSelect((s) => s.tool);
  const why = useSelect((s) => g.why?.(s) ?? null);
  const note = useSelect((s) => g.note?.(s) ?? null);
  const [open, setOpen] = useState(false);
  const hold = useHold(() => setOpen(true));
  const option = g.options.find((o) => o.id === mode) ?? g.options[0];
  const armed = tool === g.toolOf(option.id);
  const dispatchAll = (actions: Action[]) => {
    for (const a of actions) store.dispatch(a);
  };
  return (
    <span className="tool-group">
      <button
        className={armed ? 'chip tool on' : 'chip tool'}
        data-testid={`art-tool-${g.id}`}
        aria-pressed={armed}
        aria-haspopup="menu"
        disabled={why !== null}
        data-hint={why ?? (note ? `${note}. ${option.hint}` : option.hint)}
        {...menuButton(hold, () => setOpen(true), () => dispatchAll(groupTap(g, store.getState())))}
      >
        {option.label}
      </button>
      {open && (
        <div className="tool-menu" role="menu" data-testid={`art-${g.id}-menu`}>
          {g.options.map((o) => (
            <button
              key={o.id}
              role="menuitemradio"
              aria-checked={o.id === mode}
              className="chip"
              data-testid={`art-${g.id}-option-${o.id}`}
              data-hint={o.hint}
              onClick={() => {
                setOpen(false);
                dispatchAll(g.arm(o.id, store.getState()));
              }}
            >
              {o.label}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

/** The selection operations of the select tool's mode menu. */
export const SELECT_OPS: ReadonlyArray<readonly [op: string, label: string]> = [
  ['replace', 'New selection'],
  ['add', 'Add to selection'],
  ['subtract', 'Subtract from selection'],
  ['intersect', 'Intersect with selection'],
];

/** What choosing a drawing method in the select button's menu dispatches. */
export const selectMethodActions = (method: string): Action[] => [{ type: 'set_select_method', method }, { type: 'arm_document_selection' }];

/** The select button: a tap arms the document selection; holding it 320 ms, an arrow key or a
 * right-click opens the drawing method menu (whose entries also arm it). */
function SelectButton() {
  const store = useAppStore();
  const tool = useSelect((s) => s.tool);
  const method = useSelect((s) => s.selectMethod);
  const [open, setOpen] = useState(false);
  const hold = useHold(() => setOpen(true));
  return (
    <span className="tool-group">
      <button
        className={tool === 'select' ? 'chip tool on' : 'chip tool'}
        data-testid="art-tool-select"
        aria-haspopup="menu"
        data-hint="Select: draw a selection on the photograph; hold, right-click or an arrow key chooses how"
        {...menuButton(hold, () => setOpen(true), () => store.dispatch({ type: 'arm_document_selection' }))}
      >
        Select
      </button>
      {open && (
        <div className="tool-menu" role="menu" data-testid="art-select-method-menu">
          {SELECT_METHODS.map(([id, label, hint]) => (
            <button
              key={id}
              role="menuitemradio"
              aria-checked={id === method}
              className="chip"
              data-testid={`art-select-method-${id}`}
              data-hint={hint}
              onClick={() => {
                setOpen(false);
                for (const a of selectMethodActions(id)) store.dispatch(a);
              }}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export function ArtToolbar() {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const tool = useSelect((s) => s.tool);
  const color = useSelect((s) => s.paintColor);
  const radius = useSelect((s) => s.brushRadius);
  const tip = useSelect((s) => s.brushTip);
  const hasLayer = useSelect((s) => s.artActive !== null);
  const eraseWhy = useSelect((s) => {
    const c = activeContent(s);
    return c && (c.type === 'tervix.paint' || c.type === 'tervix.clone') ? null : 'Select a Pixel layer in the FINISH panel first.';
  });
  const selectOp = useSelect((s) => s.selectOp);
  const polishMode = useSelect((s) => s.polishMode);
  const polishPreview = useSelect((s) => s.polishPreview);
  const polished = useSelect(currentSelection) as GraphNode | undefined;
  const toggle = (t: string) => dispatch({ type: 'set_tool', tool: tool === t ? 'none' : t });
  if (tool === 'polish')
    return (
      <div className="art-toolbar" data-testid="art-toolbar">
        <button className="chip" data-testid="art-tool-cursor" onClick={() => dispatch({ type: 'set_tool', tool: 'none' })}>
          ↖
        </button>
        <select data-testid="art-polish-preview" aria-label="Preview" data-hint="How the area outside the selection is shown while you polish" value={polishPreview} onChange={(e) => dispatch({ type: 'set_polish_preview', mode: e.target.value })}>
          {POLISH_PREVIEWS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        <select data-testid="art-polish-mode" aria-label="Polish mode" data-hint="What the polish brush does to the edge" value={polishMode} onChange={(e) => dispatch({ type: 'set_polish_mode', mode: e.target.value })}>
          {POLISH_MODES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        {polished && <RefineEdge node={polished} />}
        <button className="chip" data-testid="art-polish-apply" onClick={() => dispatch({ type: 'set_tool', tool: 'none' })}>
          Apply
        </button>
        <button className="chip" data-testid="art-polish-cancel" onClick={() => dispatch({ type: 'cancel_tool' })}>
          Cancel
        </button>
      </div>
    );
  return (
    <div className="art-toolbar" data-testid="art-toolbar">
      <button className={tool === 'none' ? 'chip tool on' : 'chip tool'} data-testid="art-tool-cursor" data-hint="Put the tools away" onClick={() => dispatch({ type: 'set_tool', tool: 'none' })}>
        ↖
      </button>
      <SelectButton />
      <select
        data-testid="art-select-op"
        aria-label="Selection mode"
        disabled={tool !== 'select'}
        data-hint={tool === 'select' ? 'What a new shape does to the selection' : 'What a new shape does to the selection. Arm the select tool first'}
        value={selectOp}
        onChange={(e) => dispatch({ type: 'set_select_op', op: e.target.value })}
      >
        {SELECT_OPS.filter(([op]) => REGION_OPS.includes(op)).map(([op, label]) => (
          <option key={op} value={op}>
            {label}
          </option>
        ))}
      </select>
      <button
        className={tool === 'paint' ? 'chip tool on' : 'chip tool'}
        data-testid="art-tool-paint"
        aria-pressed={tool === 'paint'}
        disabled={!hasLayer}
        data-hint={hasLayer ? `Paint on the layer. ${ALT_KEY} erases` : 'Select a layer in the FINISH panel first.'}
        onClick={() => toggle('paint')}
      >
        Paint
      </button>
      <GroupButton g={GROUPS[0]} />
      <button
        className={tool === 'erase' ? 'chip tool on' : 'chip tool'}
        data-testid="art-tool-erase"
        disabled={eraseWhy !== null}
        data-hint={eraseWhy ?? `Take paint back off the layer. ${ALT_KEY} with the paint brush does the same thing without switching`}
        onClick={() => toggle('erase')}
      >
        Erase
      </button>
      <GroupButton g={GROUPS[1]} />
      <GroupButton g={GROUPS[2]} />
      <button
        className={tool === 'fill' ? 'chip tool on' : 'chip tool'}
        data-testid="art-tool-fill"
        data-hint="Fill: paint where the picture gets filled from around it"
        onClick={() => {
          const s = store.getState();
          if (!stackLayers(s).some((l) => l.content.type === 'tervix.inpaint')) dispatch({ type: 'art_add_fill_layer' });
          else toggle('fill');
        }}
      >
        Fill
      </button>
      <GroupButton g={GROUPS[3]} />
      <input type="color" className="art-color" data-testid="art-color" aria-label="Paint color" value={color} onChange={(e) => dispatch({ type: 'set_paint_color', color: e.target.value })} />
      <input
        type="range"
        data-testid="art-size"
        aria-label="Brush size"
        data-hint="Brush size, also on [ and ]"
        min={RADIUS_RANGE[0]}
        max={RADIUS_RANGE[1]}
        step={RADIUS_STEP}
        value={radius}
        onChange={(e) => dispatch({ type: 'set_brush_radius', radius: Number(e.target.value) })}
      />
      <select data-testid="art-tip" aria-label="Brush tip" value={tip} onChange={(e) => dispatch({ type: 'set_brush_tip', tip: e.target.value })}>
        {TIPS.map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
    </div>
  );
}
