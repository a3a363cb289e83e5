// A group's face in the inspector: its published controls (menus, member rows for tool and recipe
// groups, plain tracks otherwise), the controls editor, "Open group"; the publish menu a
// right-click on a member's control opens inside an opened group; the group dialog that saves
// the selection as a group; and the export ticks of layers and masks.
import { memo, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import type { GraphNode, PublishedControl } from '../graph/model';
import { paramRange } from '../graph/params';
import type { Action } from '../store';
import { FloatingLayer, floatingPlace, FocusTrap } from './FaceControls';
import { followPointer } from './faceKit';
import { MenuField } from './MenuField';
import { ParamRow } from './ParamRow';
import { SharpenRecipes } from './OpticsFaces';
import {
  controlSpan,
  controlTargets,
  currentChoice,
  fieldText,
  layerTick,
  maskTick,
  publishedAt,
  publishedKey,
  publishedText,
  publishedValue,
  publishMenu,
  rangeFieldCommit,
  renameCommit,
  suggestedGroupName,
  type RangeField,
} from './groupFace';

type Dispatch = (a: Action) => void;

/** A published slider of a plain group: a press sets the value under the pointer and follows
 * the drag; arrow keys step by a twentieth of the span (a two-hundredth with Shift). */
function PublishedTrack({ group, control, dispatch }: { group: GraphNode; control: PublishedControl; dispatch: Dispatch }) {
  const span = controlSpan(control);
  const value = publishedValue(group, control);
  const set = (v: number) => dispatch({ type: 'set_published', id: group.id, label: control.label, value: v });
  const press = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const r = e.currentTarget.getBoundingClientRect();
    const at = (x: number) => set(publishedAt((x - r.left) / Math.max(1, r.width), span));
    dispatch({ type: 'begin_gesture', key: `${group.id}.${control.label}` });
    at(e.clientX);
    followPointer(at, () => dispatch({ type: 'end_gesture' }));
  };
  const key = (e: KeyboardEvent) => {
    const v = publishedKey(e.key, e.shiftKey, value, span);
    if (v === null) return;
    e.preventDefault();
    set(v);
  };
  const fill = ((value - span[0]) / Math.max(1e-9, span[1] - span[0])) * 100;
  return (
    <div className="row published-track" data-testid={`published-${control.label}`}>
      <span className="label">{control.label}</span>
      <div
        className="ptrack"
        role="slider"
        tabIndex={0}
        aria-label={control.label}
        aria-valuemin={span[0]}
        aria-valuemax={span[1]}
        aria-valuenow={value}
        data-testid={`published-${control.label}-track`}
        onPointerDown={press}
        onKeyDown={key}
      >
        <span className="ptrack-fill" style={{ width: `${Math.min(100, Math.max(0, fill))}%` }} />
      </div>
      <span className="val" data-testid={`published-${control.label}-value`}>
        {publishedText(value, span)}
      </span>
    </div>
  );
}

function PublishedMenu({ group, control, dispatch }: { group: GraphNode; control: PublishedControl; dispatch: Dispatch }) {
  const at = currentChoice(group, control);
  const options = (control.options ?? []).map((o, i) => ({ id: String(i), label: o.label }));
  return (
    <div className="row option-row" data-testid={`published-${control.label}`}>
      <span className="label">{control.label}</span>
      <MenuField value={at < 0 ? '' : String(at)} placeholder="Custom" options={options} label={control.label} testid={`published-${control.label}-menu`} onChange={(id) => dispatch({ type: 'set_published_choice', id: group.id, label: control.label, choice: control.options![Number(id)].label })} />
    </div>
  );
}

/** One field of the controls editor that commits on leaving or Enter and restores a bad text. */
function EditField({ value, placeholder, testid, label, commit }: { value: string; placeholder?: string; testid: string; label: string; commit: (typed: string) => 'restore' | void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const leave = () => {
    if (draft !== null) commit(draft);
    setDraft(null);
  };
  return (
    <input
      className="edit-field"
      aria-label={label}
      data-testid={testid}
      placeholder={placeholder}
      value={draft ?? value}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={leave}
      onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
    />
  );
}

function ControlsEditor({ group, dispatch }: { group: GraphNode; dispatch: Dispatch }) {
  const controls = group.published ?? [];
  const memberName = (id: string) => {
    const m = group.groupNodes?.find((n) => n.id === id);
    return m?.name ?? m?.id ?? id;
  };
  if (controls.length === 0) return <div className="face-note">Nothing published yet. Open the group, right-click a control on any node inside, and publish it.</div>;
  return (
    <div className="controls-editor" data-testid="controls-editor">
      {controls.map((c, i) => {
        const field = (f: RangeField, shown: number | undefined) => (
          <EditField
            key={f}
            value={fieldText(shown)}
            placeholder="none"
            label={`${c.label} ${f}`}
            testid={`edit-${c.label}-${f}`}
            commit={(typed) => {
              const r = rangeFieldCommit(group.id, c, f, typed);
              if (r === 'restore') return r;
              if (r) dispatch(r);
            }}
          />
        );
        return (
          <div key={c.label} className="control-edit" data-testid={`edit-control-${c.label}`}>
            <div className="row">
              <EditField value={c.label} label="Control name" testid={`edit-${c.label}-name`} commit={(t) => void ((a) => a && dispatch(a))(renameCommit(group.id, c.label, t))} />
              <button className="chip" disabled={i === 0} data-testid={`edit-${c.label}-up`} onClick={() => dispatch({ type: 'move_published', id: group.id, label: c.label, to: i - 1 })}>
                ↑
              </button>
              <button className="chip" disabled={i === controls.length - 1} data-testid={`edit-${c.label}-down`} onClick={() => dispatch({ type: 'move_published', id: group.id, label: c.label, to: i + 1 })}>
                ↓
              </button>
              <button className="chip" data-testid={`edit-${c.label}-unpublish`} onClick={() => dispatch({ type: 'unpublish_param', id: group.id, label: c.label })}>
                Unpublish
              </button>
            </div>
            {!c.options && (
              <div className="row range-fields">
                <label>Min {field('min', controlSpan(c)[0])}</label>
                <label>Max {field('max', controlSpan(c)[1])}</label>
                <label>Default {field('default', c.default)}</label>
              </div>
            )}
            {controlTargets(c).map((t) => (
              <div key={`${t.node}|${t.param}`} className="row target-line">
                <span className="dim">
                  {c.options ? 'Sets' : 'Drives'} {memberName(t.node)} · {t.param}
                </span>
                <button className="chip" aria-label="Drop this target" data-testid={`edit-${c.label}-drop-${t.node}-${t.param}`} onClick={() => dispatch({ type: 'unpublish_param', id: group.id, label: c.label, node: t.node, param: t.param })}>
                  ×
                </button>
              </div>
            ))}
          </div>
        );
      })}
    </div>
  );
}

export const GroupBlock = memo(function GroupBlock({ node, dispatch }: { node: GraphNode; dispatch: Dispatch }) {
  const [editing, setEditing] = useState(false);
  const published = node.published ?? [];
  const toolLike = node.tool !== undefined || node.recipe !== undefined;
  return (
    <div className="group-block" data-testid="group-block">
      <div className="face-heading">Published controls</div>
      {node.tool === 'sharpening' && <SharpenRecipes node={node} dispatch={dispatch} />}
      {published.map((c) => {
        if (c.options) return <PublishedMenu key={c.label} group={node} control={c} dispatch={dispatch} />;
        if (!toolLike) return <PublishedTrack key={c.label} group={node} control={c} dispatch={dispatch} />;
        const span = controlSpan(c);
        return (
          <ParamRow
            key={c.label}
            nodeId={c.node}
            param={c.param}
            label={c.label}
            value={publishedValue(node, c)}
            range={span}
            centered={span[0] < 0}
            dispatch={(a) => dispatch(a.type === 'set_param' ? { type: 'set_published', id: node.id, label: c.label, value: a.value } : a)}
          />
        );
      })}
      {published.length === 0 &&
        (node.params?.grade_strength !== undefined ? (
          <ParamRow nodeId={node.id} param="grade_strength" label="Grade strength" value={node.params.grade_strength} range={paramRange('grade_strength', node.type)} centered={false} dispatch={dispatch} />
        ) : (
          <div className="face-note">This group publishes no controls. Open it to work on the nodes inside.</div>
        ))}
      {node.tool === undefined && (
        <>
          <button className={editing ? 'chip on' : 'chip'} data-testid="edit-controls" aria-pressed={editing} onClick={() => setEditing(!editing)}>
            Edit controls
          </button>
          {editing && <ControlsEditor group={node} dispatch={dispatch} />}
        </>
      )}
      <button className="chip" data-testid="open-group" onClick={() => dispatch({ type: 'open_group', id: node.id })}>
        Open group
      </button>
    </div>
  );
});

// ---- Publish menu ----

export interface PublishTarget {
  node: string;
  param: string;
  label: string;
  x: number;
  y: number;
}

/** The control a right-click landed on: the nearest element carrying a node and a parameter. */
export function publishTargetOf(target: EventTarget | null, x: number, y: number): PublishTarget | null {
  const el = (target as HTMLElement | null)?.closest?.('[data-node][data-param]') as HTMLElement | null;
  if (!el) return null;
  const label = el.querySelector('.label')?.textContent?.trim() || el.dataset.param!;
  return { node: el.dataset.node!, param: el.dataset.param!, label, x, y };
}

export function PublishMenu({ group, member, target, dispatch, onClose }: { group: GraphNode; member: GraphNode; target: PublishTarget; dispatch: Dispatch; onClose: () => void }) {
  const [name, setName] = useState(target.label);
  const box = useRef<HTMLDivElement>(null);
  const model = publishMenu(group, member, target.param, target.label);
  const place = floatingPlace(target.x, target.y, model.width, model.height);
  useEffect(() => {
    const down = (e: globalThis.PointerEvent) => !box.current?.contains(e.target as Node) && onClose();
    window.addEventListener('pointerdown', down, true);
    return () => window.removeEventListener('pointerdown', down, true);
  }, [onClose]);
  const publish = (label: string) => {
    if (label.trim() === '') return;
    dispatch({ type: 'publish_param', id: group.id, node: member.id, param: target.param, label: label.trim() });
    onClose();
  };
  return (
    <FloatingLayer>
      <div
        ref={box}
        className="publish-menu"
        role="menu"
        data-testid="publish-menu"
        style={{ left: place.left, top: place.top, width: model.width, minHeight: model.height }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') onClose();
        }}
      >
        <div className="face-heading">{model.heading}</div>
        <input className="edit-field" data-testid="publish-name" aria-label="Control name" autoFocus value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && publish(name)} />
        <button className="chip" role="menuitem" data-testid="publish-to-group" disabled={name.trim() === ''} onClick={() => publish(name)}>
          Publish to {group.name ?? group.id}
        </button>
        {model.joins.map((label) => (
          <button key={`j.${label}`} className="chip" role="menuitem" data-testid={`publish-join-${label}`} onClick={() => publish(label)}>
            Join {label}
          </button>
        ))}
        {model.unpublishes.map((label) => (
          <button
            key={`u.${label}`}
            className="chip"
            role="menuitem"
            data-testid={`publish-unpublish-${label}`}
            onClick={() => {
              dispatch({ type: 'unpublish_param', id: group.id, label, node: member.id, param: target.param });
              onClose();
            }}
          >
            Unpublish from {label}
          </button>
        ))}
      </div>
    </FloatingLayer>
  );
}

// ---- Group dialog ----

/** "Save selection as group": name and description; focus stays inside while it is open. */
export function GroupDialog() {
  const store = useAppStore();
  const open = useSelect((s) => s.groupDialogOpen);
  if (!open) return null;
  return <GroupDialogBody dispatch={store.dispatch} />;
}

function GroupDialogBody({ dispatch }: { dispatch: Dispatch }) {
  const count = useSelect((s) => s.selection.length);
  const nodes = useSelect((s) => s.nodes);
  const [name, setName] = useState(() => suggestedGroupName(nodes));
  const [note, setNote] = useState('');
  const close = () => dispatch({ type: 'open_group_dialog', open: false });
  const save = () => {
    dispatch({ type: 'group_selection', name: name.trim(), note: note.trim() });
    close();
  };
  return (
    <div className="tool-dialog-veil">
      <div className="tool-dialog" role="dialog" aria-label="Save selection as group" onKeyDown={(e) => e.key === 'Escape' && close()}>
        <FocusTrap testid="group-dialog">
          <div className="tool-dialog-title">
            <span>Save selection as group</span>
            <span className="dim">{count} NODES</span>
          </div>
          <label className="dialog-field">
            Name
            <input data-testid="group-dialog-name" data-initial-focus value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="dialog-field">
            Description
            <textarea data-testid="group-dialog-note" value={note} onChange={(e) => setNote(e.target.value)} />
          </label>
          <div className="dialog-buttons">
            <button className="chip" data-testid="group-dialog-cancel" onClick={close}>
              CANCEL
            </button>
            <button className="chip on" data-testid="group-dialog-save" onClick={save}>
              SAVE GROUP
            </button>
          </div>
        </FocusTrap>
      </div>
    </div>
  );
}

// ---- Export ticks ----

export function LayerExportTick({ id, name, on, dispatch }: { id: string; name?: string; on: boolean; dispatch: Dispatch }) {
  const t = layerTick(name, on);
  return (
    <button className={on ? 'chip tick on' : 'chip tick'} role="checkbox" aria-checked={on} data-testid={`export-tick-${id}`} data-hint={t.hint} onClick={() => dispatch({ type: 'art_set_export', id, on: !on })}>
      {on ? '☑' : '☐'} {t.label}
    </button>
  );
}

export function MaskExportTick({ id, kind, on, dispatch }: { id: string; kind: 'finish' | 'adjustment'; on: boolean; dispatch: Dispatch }) {
  const t = maskTick(kind, on);
  return (
    <button
      className={on ? 'chip tick on' : 'chip tick'}
      role="checkbox"
      aria-checked={on}
      data-testid={`mask-export-tick-${id}`}
      data-hint={t.hint}
      onClick={() => dispatch({ type: kind === 'finish' ? 'art_set_mask_export' : 'set_layer_mask_export', id, on: !on })}
    >
      {on ? '☑' : '☐'} {t.label}
    </button>
  );
}
