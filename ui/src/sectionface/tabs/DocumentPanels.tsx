// The panels the Adjust tab opens with when the active photograph is a merged stack or a
// panorama: frames, the merge mode and alignment, or the projection and stitch switches. Each
// change sends only the changed field; the answer replaces the shown record and the merge or
// stitch resumes, and a panorama's automatic crop follows the new settings.
import { useEffect, useRef, useState } from 'react';
import { shownError } from '../../backend/command';
import { panoInfo, resumePanoStitch, stackAddFrames, stackInfo, STACK_KINDS, updatePano, updateStack } from '../../backend/wrappers';
import { useAppStore, useSelect } from '../../store/appStore';
import { logMsg } from '../../log/log';
import type { AppState } from '../../store';
import { isPanoName, isStackName } from '../../store/library';
import { floatingPlace, FloatingLayer } from '../FaceControls';
import { canRemoveFrames, clickFrames, missingText, profileLine, readPanoRecord, readStackRecord, renderedNote, type PanoRecord, type StackRecord } from './panels';
import { applyPanoAutoCrop } from './panoCrop';

const MENU_W = 165;
const MENU_H = 64;

function Switch({ on, label, hint, testid, disabled, onChange }: { on: boolean; label: string; hint: string; testid: string; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <div className="row">
      <span className="label">{label}</span>
      <button role="switch" aria-checked={on} className={`switch${on ? ' on' : ''}`} data-testid={testid} data-hint={hint} disabled={disabled} onClick={() => onChange(!on)} />
    </div>
  );
}

function FrameList({ members, missing, busy, onRemove }: { members: readonly string[]; missing: readonly string[]; busy: boolean; onRemove?: (names: string[]) => void }) {
  const store = useAppStore();
  const [selected, setSelected] = useState<string[]>([]);
  const last = useRef<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  useEffect(() => {
    if (!menu) return undefined;
    const close = () => setMenu(null);
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [menu]);
  const ids = (s: AppState) => s.images.filter((i) => selected.includes(i.name)).map((i) => i.id);
  const place = menu ? floatingPlace(menu.x, menu.y, MENU_W, MENU_H) : null;
  const removable = onRemove !== undefined && !busy && canRemoveFrames(members, selected);
  const inLibrary = ids(store.getState()).length > 0;
  return (
    <div className="frame-list" data-testid="frame-list">
      {members.map((m) => (
        <button
          key={m}
          className={`frame-row${selected.includes(m) ? ' on' : ''}${missing.includes(m) ? ' missing' : ''}`}
          data-testid={`frame-${m}`}
          aria-pressed={selected.includes(m)}
          onClick={(e) => {
            setSelected(clickFrames(members, selected, last.current, m, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }));
            last.current = m;
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            if (!selected.includes(m)) setSelected([m]);
            last.current = m;
            setMenu({ x: e.clientX, y: e.clientY });
          }}
        >
          {m}
        </button>
      ))}
      {menu && place && (
        <FloatingLayer>
          <div className="section-menu" role="menu" data-testid="frame-menu" style={{ left: place.left, top: place.top, width: MENU_W }} onPointerDown={(e) => e.stopPropagation()}>
            {onRemove && (
              <button
                role="menuitem"
                className="chip"
                data-testid="frame-menu-remove"
                disabled={!removable}
                data-hint={removable ? 'Take the selected frames out of the merge; the files themselves stay put' : 'A stack needs at least two frames; remove fewer, or Move to Trash from the ribbon'}
                onClick={() => {
                  setMenu(null);
                  onRemove(selected);
                  setSelected([]);
                }}
              >
                {selected.length > 1 ? `Remove ${selected.length} frames` : 'Remove frame'}
              </button>
            )}
            <button
              role="menuitem"
              className="chip"
              data-testid="frame-menu-select"
              disabled={!inLibrary}
              data-hint="Highlight these frames in the thumbnail strip and scroll to them"
              onClick={() => {
                setMenu(null);
                const found = ids(store.getState());
                store.dispatch({ type: 'select_images', ids: found });
                document.querySelector(`[data-testid="thumb-${CSS.escape(found[0] ?? '')}"]`)?.scrollIntoView({ block: 'nearest', inline: 'center' });
              }}
            >
              Select in ribbon
            </button>
          </div>
        </FloatingLayer>
      )}
    </div>
  );
}

function StackPanel({ imageId }: { imageId: string }) {
  const dispatch = useAppStore().dispatch;
  const [rec, setRec] = useState<StackRecord | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    stackInfo(imageId).then(
      (r) => live && setRec(readStackRecord(r)),
      (e) => logMsg('error', `Stack update failed: ${shownError(e)}`),
    );
    return () => {
      live = false;
    };
  }, [imageId]);
  const change = async (field: 'mode' | 'align' | 'members', value: unknown) => {
    setBusy(true);
    try {
      const next = readStackRecord(await updateStack(imageId, { [field]: value }));
      if (next) setRec(next);
      dispatch({ type: 'resume_stack_merge', image: imageId });
    } catch (error) {
      logMsg('error', `Stack update failed: ${shownError(error)}`);
    } finally {
      setBusy(false);
    }
  };
  const add = async () => {
    setBusy(true);
    try {
      const next = readStackRecord(await stackAddFrames(imageId));
      if (next) {
        setRec(next);
        dispatch({ type: 'bump_preview' });
      }
    } catch (error) {
      logMsg('error', `Add frames failed: ${shownError(error)}`);
    } finally {
      setBusy(false);
    }
  };
  if (!rec) return null;
  const n = rec.members.length;
  const note = renderedNote(rec);
  return (
    <div className="doc-panel" data-testid="stack-panel">
      <div className="tab-head">
        <span className="face-heading">Stack</span>
        <span className="kicker" data-testid="stack-frames">
          {n} FRAMES
        </span>
        <button className="chip" data-testid="stack-add" data-hint="Append frames from the stack's folder; the picker opens beside it" disabled={busy} onClick={() => void add()}>
          + ADD
        </button>
      </div>
      <div className="face-heading">Merge</div>
      <div className="row chips">
        {STACK_KINDS.map((k) => (
          <button key={k.mode} className={rec.mode === k.mode ? 'chip on' : 'chip'} aria-pressed={rec.mode === k.mode} data-testid={`stack-mode-${k.mode}`} data-hint={k.hint} disabled={busy} onClick={() => rec.mode !== k.mode && void change('mode', k.mode)}>
            {k.mode}
          </button>
        ))}
      </div>
      <Switch
        on={rec.align}
        label="Align frames"
        testid="stack-align"
        disabled={busy}
        hint="Line the frames up before merging: right for handheld bursts. Turn OFF for star trails and murmurations, where the moving subject IS the picture"
        onChange={(on) => void change('align', on)}
      />
      {rec.missing.length > 0 && (
        <div className="panel-note warn" data-testid="stack-missing">
          {missingText(rec.missing.length, n, rec.missing, true)}
        </div>
      )}
      {note && (
        <div className="panel-note warn" data-testid="stack-rendered">
          {note}
        </div>
      )}
      <FrameList members={rec.members} missing={rec.missing} busy={busy} onRemove={(gone) => void change('members', rec.members.filter((m) => !gone.includes(m)))} />
    </div>
  );
}

const SURFACES: ReadonlyArray<readonly [string, string, string]> = [
  ['auto', 'Auto', 'Pick from how much the frames tilt'],
  ['cylindrical', 'Cyl', 'Verticals stay vertical: one row of frames'],
  ['spherical', 'Sph', 'Survives a full turn and more than one row'],
  ['planar', 'Flat', 'Straight lines stay straight, under 90 degrees'],
];

function PanoPanel({ imageId }: { imageId: string }) {
  const store = useAppStore();
  const dispatch = store.dispatch;
  const canceled = useSelect((s) => imageId in s.stitchCanceled);
  const [rec, setRec] = useState<PanoRecord | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    panoInfo(imageId).then(
      (r) => {
        const next = readPanoRecord(r);
        if (!live || !next) return;
        setRec(next);
      },
      (e) => logMsg('error', `Panorama update failed: ${shownError(e)}`),
    );
    return () => {
      live = false;
    };
  }, [imageId]);

  const change = async (field: keyof PanoRecord, value: unknown) => {
    setBusy(true);
    try {
      const next = readPanoRecord(await updatePano(imageId, { [field]: value }));
      if (next) setRec(next);
      dispatch({ type: 'resume_pano_stitch', image: imageId });
      void applyPanoAutoCrop({ state: () => store.getState(), dispatch }, imageId, next ? next.auto_crop : field === 'auto_crop' ? value === true : rec?.auto_crop === true);
    } catch (error) {
      logMsg('error', `Panorama update failed: ${shownError(error)}`);
    } finally {
      setBusy(false);
    }
  };
  if (!rec) return null;
  const n = rec.members.length;
  return (
    <div className="doc-panel" data-testid="pano-panel">
      <div className="tab-head">
        <span className="face-heading">Panorama</span>
        <span className="kicker" data-testid="pano-frames">
          {n} FRAMES
        </span>
      </div>
      <div className="face-heading">Project</div>
      <div className="row chips">
        {SURFACES.map(([id, label, hint]) => (
          <button key={id} className={rec.surface === id ? 'chip on' : 'chip'} aria-pressed={rec.surface === id} data-testid={`pano-surface-${id}`} data-hint={hint} disabled={busy} onClick={() => rec.surface !== id && void change('surface', id)}>
            {label}
          </button>
        ))}
      </div>
      <Switch on={rec.gain_compensation} label="Match exposure" testid="pano-gain" disabled={busy} hint="Even out brightness between frames metered separately" onChange={(on) => void change('gain_compensation', on)} />
      <Switch on={rec.straighten} label="Straighten" testid="pano-straighten" disabled={busy} hint="Level the horizon: nobody pans a camera level" onChange={(on) => void change('straighten', on)} />
      <Switch
        on={rec.lens_correction}
        label="Lens correction"
        testid="pano-lens"
        disabled={busy}
        hint="Undo each frame's lens distortion from its profile before the frames are matched, so wide frames line up at their edges"
        onChange={(on) => void change('lens_correction', on)}
      />
      {rec.lens_correction && (
        <div className="panel-note" data-testid="pano-profile">
          {profileLine(rec)}
        </div>
      )}
      <Switch on={rec.auto_crop} label="Auto-crop" testid="pano-autocrop" disabled={busy} hint="Open cropped to the largest rectangle the panorama fills, as a Crop & Rotate crop you can widen again" onChange={(on) => void change('auto_crop', on)} />
      {canceled && (
        <div className="panel-note" data-testid="pano-canceled">
          Stitch canceled.{' '}
          <button
            className="chip"
            data-testid="pano-stitch-again"
            onClick={async () => {
              try {
                await resumePanoStitch(imageId);
              } catch (error) {
                logMsg('error', `Panorama update failed: ${shownError(error)}`);
              }
              dispatch({ type: 'resume_pano_stitch', image: imageId });
            }}
          >
            Stitch again
          </button>
        </div>
      )}
      {rec.missing.length > 0 && (
        <div className="panel-note warn" data-testid="pano-missing">
          {missingText(rec.missing.length, n, rec.missing, false)}
        </div>
      )}
      <FrameList members={rec.members} missing={rec.missing} busy={busy} />
    </div>
  );
}

/** The stack or panorama panel of the active photograph, when it is one. */
export function DocumentPanels() {
  const imageId = useSelect((s) => s.activeImage);
  const name = useSelect((s) => s.images.find((i) => i.id === s.activeImage)?.name ?? '');
  if (imageId === '' || name === '') return null;
  if (isStackName(name)) return <StackPanel key={imageId} imageId={imageId} />;
  if (isPanoName(name)) return <PanoPanel key={imageId} imageId={imageId} />;
  return null;
}
