// The long jobs on screen: the bake dialog that starts bakes, the modal bake progress, the list
// of other running operations with their cancel buttons, and the stack-merge card.
import { memo, useEffect, useState, useSyncExternalStore } from 'react';
import { BAKE_FORMATS, cancelOperation, resumePanoStitch, resumeStackMerge, STACK_KINDS } from '../backend/wrappers';
import { useDispatch, useSelect } from '../store/appStore';
import { BAKE_OP, EXPORT_OP, tracker, type OpProgress } from '../export/tracker';
import { useLibrary } from '../library/context';
import { mergeDetail, mergeTitle, type StackProgressView } from './stackProgress';

const BAKE_TEXT =
  'Creates a new file beside the original with the edits rendered in. The original is untouched. Merges and panoramas include their edits too; a neutral recipe keeps the merged result.';

function useTracker(): number {
  return useSyncExternalStore(
    (fn) => tracker.subscribe(fn),
    () => tracker.current.length + tracker.open.size * 1000 + tracker.canceled.size * 1_000_000 + tracker.titles.size * 7,
  );
}

export const BakeDialog = memo(function BakeDialog() {
  const dispatch = useDispatch();
  const { actions } = useLibrary();
  const bake = useSelect((s) => s.bake) as { ids: string[] } | null;
  const format = useSelect((s) => s.bakeFormat);
  const names = useSelect((s) => s.images);
  if (!bake) return null;
  const chosen = names.filter((i) => bake.ids.includes(i.id));
  const f = BAKE_FORMATS.find((b) => b.id === format) ?? BAKE_FORMATS[0];
  return (
    <div className="scrim">
      <div className="modal" role="dialog" data-testid="bake-dialog">
        <h2>{chosen.length > 1 ? `Bake ${chosen.length} photographs` : 'Bake to an image'}</h2>
        <p className="note">{chosen.map((i) => i.name).join(', ')}</p>
        <p>{BAKE_TEXT}</p>
        <div className="row">
          {BAKE_FORMATS.map((b) => (
            <button key={b.id} className={`btn chip${b.id === f.id ? ' on' : ''}`} data-testid={`bake-format-${b.id}`} onClick={() => dispatch({ type: 'set_bake_format', format: b.id })}>
              {b.label}
            </button>
          ))}
        </div>
        <p className="note">
          {f.hint}. {f.id === 'dng' ? 'DNG keeps highlights past white and opens with fresh controls.' : 'Anything brighter than white clips.'}
        </p>
        <div className="buttons">
          <button className="btn" data-testid="bake-cancel" onClick={() => dispatch({ type: 'close_bake' })}>
            Cancel
          </button>
          <button
            className="btn on"
            data-testid="bake-run"
            onClick={() => {
              const ids = chosen.map((i) => i.id);
              dispatch({ type: 'close_bake' });
              void actions.bakeAll(ids, f.id);
            }}
          >
            Bake
          </button>
        </div>
      </div>
    </div>
  );
});

const cancel = (p: OpProgress | undefined, kind: string) => {
  tracker.cancelOp(kind);
  if (p?.id) void cancelOperation(p.id).catch(() => {});
};

/** The running operations other than bakes and exports. */
export const OpList = memo(function OpList() {
  useTracker();
  const kinds = [...tracker.open].filter((k) => k !== BAKE_OP && k !== EXPORT_OP);
  if (kinds.length === 0) return null;
  return (
    <div className="op-progress" data-testid="op-progress">
      {kinds.map((kind) => {
        const p = tracker.current.find((c) => c.op === kind);
        const total = p?.total ?? 0;
        return (
          <div key={kind} className="op-row" data-testid={`op-${kind}`}>
            <span>{p?.message || tracker.titles.get(kind) || kind}</span>
            {total > 0 && (
              <div className="bar">
                <div style={{ width: `${Math.min(100, ((p?.done ?? 0) / total) * 100)}%` }} />
              </div>
            )}
            <button className="btn chip" onClick={() => cancel(p, kind)}>
              CANCEL
            </button>
          </div>
        );
      })}
    </div>
  );
});

/** The modal progress of the newest bake or export, once it has run 500 ms. */
export const BakeScrim = memo(function BakeScrim() {
  useTracker();
  const [, tick] = useState(0);
  useEffect(() => {
    if (tracker.open.size === 0) return undefined;
    const t = setInterval(() => tick((n) => n + 1), 250);
    return () => clearInterval(t);
  });
  const baking = useSelect((s) => (typeof s.baking === 'string' ? s.baking : null));
  const stackMerge = useSelect((s) => (baking ? s.stackMerges[baking] : undefined)) as unknown as StackProgressView | undefined;
  const kind = tracker.modalOp();
  // A bake that first has to merge its stack shows the merge, and Escape stops both.
  useEffect(() => {
    if (kind !== BAKE_OP || !stackMerge) return undefined;
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (stackMerge.jobId) void cancelOperation(stackMerge.jobId).catch(() => {});
      cancel(tracker.current.filter((c) => c.op === BAKE_OP).at(-1), BAKE_OP);
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [kind, stackMerge]);
  if (kind === null) return null;
  if (kind === BAKE_OP && stackMerge)
    return (
      <div className="scrim">
        <div className="modal" role="dialog" data-testid="bake-merge">
          <h2>Merging the stack to bake it</h2>
          <h3>{mergeTitle(stackMerge, modeLabel)}</h3>
          <div className="bar">
            <div style={{ width: `${stackMerge.total > 0 ? (stackMerge.done / stackMerge.total) * 100 : 0}%` }} />
          </div>
          <p>{mergeDetail(stackMerge)}</p>
        </div>
      </div>
    );
  const p = tracker.current.filter((c) => c.op === kind).at(-1);
  const pct = p && p.total ? Math.round(((p.done ?? 0) / p.total) * 100) : null;
  return (
    <div className="scrim">
      <div className="modal" role="dialog" data-testid="bake-scrim">
        <h2>{tracker.titles.get(kind) ?? 'Working at full size'}</h2>
        {tracker.notes.get(kind) && <p className="note">{tracker.notes.get(kind)}</p>}
        {pct !== null && (
          <div className="bar">
            <div style={{ width: `${pct}%` }} />
          </div>
        )}
        <p>{p?.message ?? ''}</p>
        <button className="btn" data-testid="bake-scrim-cancel" onClick={() => cancel(p, kind)}>
          CANCEL
        </button>
      </div>
    </div>
  );
});

/** The lines the merge card and the stitch dialog turn through while they wait. */
export const MERGE_LINES: readonly string[] = [
  'Lining the frames up, one over the next.',
  'Counting every pixel twice, to be fair.',
  'Letting the moving parts cancel out.',
  'Averaging the noise away.',
  'Keeping what stayed still.',
  'Stacking light on light.',
  'Weighing each frame by what it saw.',
  'Smoothing the water, holding the rocks.',
  'Gathering the shadows from every frame.',
  'Almost there: the last frames are in.',
];
export const STITCH_LINES: readonly string[] = [
  'Finding the points the frames share.',
  'Matching the horizon from edge to edge.',
  'Bending the frames onto one surface.',
  'Evening out the exposure across the seams.',
  'Hiding the seams where nobody looks.',
  'Straightening the world a little.',
  'Blending the overlaps band by band.',
  'Checking the edges line up.',
  'Trimming what the frames never covered.',
  'Putting the last frame in its place.',
];
const LINE_MS = 3200;

/** One of the lines, the next every 3.2 s. */
function useTurningLine(lines: readonly string[], on: boolean): string {
  const [at, setAt] = useState(0);
  useEffect(() => {
    if (!on) return undefined;
    const t = setInterval(() => setAt((i) => (i + 1) % lines.length), LINE_MS);
    return () => clearInterval(t);
  }, [on, lines]);
  return lines[at % lines.length];
}

const modeLabel = (mode: string) => STACK_KINDS.find((k) => k.mode === mode)?.progressLabel ?? mode;

/** The stack-merge card over the viewer while the open photograph's stack merges. */
export const MergeCard = memo(function MergeCard() {
  const dispatch = useDispatch();
  const active = useSelect((s) => s.activeImage);
  const merge = useSelect((s) => s.stackMerges[s.activeImage]) as unknown as StackProgressView | undefined;
  const canceled = useSelect((s) => s.stackCanceled[s.activeImage] === true);
  const line = useTurningLine(MERGE_LINES, merge !== undefined && !canceled);
  if (canceled)
    return (
      <div className="stack-merge" data-testid="stack-merge-canceled">
        <h3>Merge canceled</h3>
        <p>The stack keeps its frames and method. It merges again only when you ask.</p>
        <button
          className="btn"
          onClick={() => void resumeStackMerge(active).then(() => dispatch({ type: 'resume_stack_merge', image: active }), () => {})}
        >
          Merge again
        </button>
      </div>
    );
  if (!merge) return null;
  const detail = mergeDetail(merge);
  return (
    <div className="stack-merge" data-testid="stack-merge">
      <h3 data-testid="stack-merge-title">{mergeTitle(merge, modeLabel)}</h3>
      <div className="bar">
        <div style={{ width: `${merge.total > 0 ? (merge.done / merge.total) * 100 : 0}%` }} />
      </div>
      <p data-testid="stack-merge-detail">{detail}</p>
      <p className="note">{line}</p>
      {merge.jobId && (
        <button className="btn" onClick={() => void cancelOperation(merge.jobId!).catch(() => {})}>
          Cancel merge
        </button>
      )}
    </div>
  );
});

/** The stitch dialog over the viewer while a panorama stitches, fails or was cancelled. */
export const StitchDialog = memo(function StitchDialog() {
  const dispatch = useDispatch();
  const stitch = useSelect((s) => s.stitch) as {
    image?: string;
    fraction?: number;
    stage?: string;
    error?: string | null;
    canceled?: boolean;
    frames?: number;
    full?: boolean;
    elapsedMs?: number;
    jobId?: string;
  } | null;
  const line = useTurningLine(STITCH_LINES, stitch !== null && !stitch.canceled && !stitch.error);
  if (!stitch) return null;
  const image = stitch.image ?? '';
  const close = () => dispatch({ type: 'set_stitch_progress', progress: null });
  if (stitch.canceled)
    return (
      <div className="scrim">
        <div className="modal" role="dialog" data-testid="stitch-dialog">
          <h2>Stitch canceled</h2>
          <p>The panorama keeps its frames and settings. It stitches again only when you ask.</p>
          <div className="buttons">
            <button className="btn" onClick={close}>
              Close
            </button>
            <button className="btn on" onClick={() => void resumePanoStitch(image).then(() => dispatch({ type: 'resume_pano_stitch', image }), () => {})}>
              Stitch again
            </button>
          </div>
        </div>
      </div>
    );
  if (stitch.error)
    return (
      <div className="scrim">
        <div className="modal" role="dialog" data-testid="stitch-dialog">
          <h2>Panorama failed</h2>
          <p>{stitch.error}</p>
          <p className="note">It won't retry until its frames or recipe change. To discard it, right-click the panorama's thumbnail and choose Move to Trash.</p>
          <div className="buttons">
            <button className="btn" onClick={close}>
              Dismiss
            </button>
          </div>
        </div>
      </div>
    );
  const fraction = Math.min(1, Math.max(0, stitch.fraction ?? 0));
  const pct = Math.round(fraction * 100);
  const elapsed = stitch.elapsedMs ?? 0;
  const left = elapsed > 1500 && fraction > 0.02 && fraction < 1 ? Math.max(1, Math.round(((elapsed / fraction) * (1 - fraction)) / 1000)) : null;
  return (
    <div className="scrim">
      <div className="modal" role="dialog" data-testid="stitch-dialog">
        <h2>{stitch.frames ? `Stitching ${stitch.frames} frames${stitch.full ? ' · full resolution' : ''}` : 'Stitching panorama'}</h2>
        <div className="bar">
          <div style={{ width: `${pct}%` }} />
        </div>
        <p>
          {stitch.stage ?? ''} · {pct}%{left !== null ? ` · about ${left} s left` : ''}
        </p>
        <p className="note">{line}</p>
        {stitch.jobId && (
          <button className="btn" onClick={() => void cancelOperation(stitch.jobId!).catch(() => {})}>
            Cancel stitch
          </button>
        )}
      </div>
    </div>
  );
});

/** "Layers from File": the entries of an image file to add as image layers. */
export const FileLayersDialog = memo(function FileLayersDialog() {
  const dispatch = useDispatch();
  const offer = useSelect((s) => s.fileLayersOffer) as { path: string; choices: Array<{ name: string; layer: string }>; note: string } | null;
  const [off, setOff] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => setOff(new Set()), [offer]);
  if (!offer) return null;
  const checked = offer.choices.filter((c) => !off.has(c.layer));
  const file = offer.path.split(/[\\/]/).pop() ?? offer.path;
  return (
    <div className="scrim">
      <div className="modal" role="dialog" data-testid="file-layers-dialog">
        <h2>Layers from File</h2>
        <p>{file}: each checked entry becomes an image layer at the top of the Finish stack, referenced from the file in place rather than copied in.</p>
        {offer.choices.map((c) => (
          <label key={c.layer} className="row">
            <input
              type="checkbox"
              checked={!off.has(c.layer)}
              onChange={() => {
                const next = new Set(off);
                if (next.has(c.layer)) next.delete(c.layer);
                else next.add(c.layer);
                setOff(next);
              }}
            />
            {c.name}
          </label>
        ))}
        {offer.note && <p className="note">{offer.note}</p>}
        <p className="note">{checked.length === 0 ? 'Nothing checked; Done adds nothing.' : `${checked.length} layer${checked.length === 1 ? '' : 's'} to add.`}</p>
        <div className="buttons">
          <button className="btn" onClick={() => dispatch({ type: 'close_file_layers' })}>
            Cancel
          </button>
          <button
            className="btn on"
            onClick={() => {
              if (checked.length > 0) dispatch({ type: 'art_add_file_layers', path: offer.path, items: checked });
              dispatch({ type: 'close_file_layers' });
            }}
          >
            Done
          </button>
        </div>
      </div>
    </div>
  );
});
