// The looks of a section (Tone Equalizer, Recolor): a menu whose options preview the look while
// pointed at for 80 ms and apply it as one undo step when chosen. Looks that read depth are
// offered once the photograph's depth map is ready; "Read depth" reads it.
import { memo, useEffect, useRef } from 'react';
import { lookNeedsDepth, looksOf } from '../graph/looks';
import type { Action } from '../store';
import { MenuField } from './MenuField';
import { useDepthReady } from './DepthFaces';

const PREVIEW_DELAY_MS = 80;

/** `depthReady` (a Depth Map switched on) is the caller's; the looks wait for the map itself. */
export const LooksStrip = memo(function LooksStrip({ section, dispatch }: { section: string; depthReady?: boolean; dispatch: (a: Action) => void }) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const depth = useDepthReady();
  const mapReady = depth.ready;
  const looks = looksOf(section);
  const needing = looks.filter(lookNeedsDepth);
  const names = needing.map((l) => l.name).join(' and ');
  const clear = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    const stop = () => {
      clear();
      dispatch({ type: 'preview_section_look', id: null });
    };
    const hidden = () => document.visibilityState === 'hidden' && stop();
    window.addEventListener('blur', stop);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      clear();
      window.removeEventListener('blur', stop);
      document.removeEventListener('visibilitychange', hidden);
    };
  }, [dispatch]);
  if (looks.length === 0) return null;
  const preview = (id: string | null) => {
    clear();
    if (id === null) dispatch({ type: 'preview_section_look', id: null });
    else timer.current = setTimeout(() => dispatch({ type: 'preview_section_look', id }), PREVIEW_DELAY_MS);
  };
  return (
    <div className="looks-strip" data-testid={`looks-${section.toLowerCase().replace(/[^a-z]+/g, '-')}`}>
      <MenuField
        value=""
        placeholder="Preview a look"
        minWidth={160}
        testid={`looks-menu-${section.toLowerCase().replace(/[^a-z]+/g, '-')}`}
        options={looks.map((l) => ({ id: l.id, label: l.name, hint: l.blurb, disabled: lookNeedsDepth(l) && !mapReady }))}
        onPreview={preview}
        onChange={(id) => {
          clear();
          dispatch({ type: 'apply_section_look', id });
        }}
      />
      {!mapReady && needing.length > 0 && (
        <div className="face-note" data-testid="looks-depth-note">
          {depth.modelMissing ? (
            <>
              {names} need the depth model.{' '}
              <button className="chip" data-testid="looks-get-model" onClick={() => dispatch({ type: 'open_prefs', landing: 'model-inventory' })}>
                Get the model
              </button>
            </>
          ) : depth.reading ? (
            "Reading this photograph's depth..."
          ) : (
            <>
              {names} need this photograph's depth map.{' '}
              <button className="chip" data-testid="looks-read-depth" onClick={depth.read}>
                Read depth
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
});
