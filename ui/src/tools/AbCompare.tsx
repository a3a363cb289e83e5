// A/B branches over the picture: two nodes' outputs rendered side by side, A on the left and B
// from the divider rightwards; a press or drag puts the divider under the pointer. Both are
// rendered again when the pair, the edit or the photograph changes.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { renderBranchFrame } from '../backend/wrappers';
import { findNodeDeep } from '../graph/model';
import type { AppState } from '../store';
import { lineClip } from './SplitView';
import './tools.css';

/** The pair being compared, when both nodes are in the graph and no take grid shows. */
export function abPairOf(s: AppState): { a: string; b: string; nameA: string; nameB: string } | null {
  const ab = s.abCompare as { a?: unknown; b?: unknown } | null;
  if (!ab || typeof ab.a !== 'string' || typeof ab.b !== 'string' || s.multiTakes.length >= 2) return null;
  const a = findNodeDeep(s.nodes, ab.a);
  const b = findNodeDeep(s.nodes, ab.b);
  return a && b ? { a: a.id, b: b.id, nameA: (a.name ?? a.id).toUpperCase(), nameB: (b.name ?? b.id).toUpperCase() } : null;
}

export function AbCompare() {
  const store = useAppStore();
  const dispatch = useDispatch();
  const pairKey = useSelect((s) => JSON.stringify(abPairOf(s)));
  const pair = JSON.parse(pairKey) as ReturnType<typeof abPairOf>;
  // Without a pair the render version, which every step of a drag moves, is not read.
  const version = useSelect((s) => (pair ? s.renderVersion : null));
  const image = useSelect((s) => s.activeImage);
  const pos = useSelect((s) => s.view.splitPos);
  const [frames, setFrames] = useState<{ key: string; a: string | null; b: string | null } | null>(null);
  const el = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const key = `${pairKey}|${version}|${image}`;

  useEffect(() => {
    if (!pair) return undefined;
    let live = true;
    const s = store.getState();
    void Promise.all([renderBranchFrame(s, pair.a, 'ab_a'), renderBranchFrame(s, pair.b, 'ab_b')]).then(([a, b]) => {
      if (live) setFrames({ key, a, b });
    });
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!pair) return null;
  const at = (e: ReactPointerEvent) => {
    const r = el.current?.getBoundingClientRect();
    if (r && r.width > 0) dispatch({ type: 'set_split_pos', pos: (e.clientX - r.left) / r.width });
  };
  const ready = frames !== null && frames.a !== null && frames.b !== null;
  return (
    <div
      ref={el}
      className="ab-view tool-overlay"
      data-testid="ab-view"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        dragging.current = true;
        at(e);
      }}
      onPointerMove={(e) => dragging.current && at(e)}
      onPointerUp={() => (dragging.current = false)}
      onPointerCancel={() => (dragging.current = false)}
    >
      {ready ? (
        <>
          <img className="ab-frame" data-testid="ab-a" src={frames.a!} alt="" draggable={false} />
          <img className="ab-frame" data-testid="ab-b" src={frames.b!} alt="" draggable={false} style={{ clipPath: lineClip(pos, 0, false) }} />
          <div className="ab-divider" style={{ left: `${pos * 100}%` }} />
        </>
      ) : (
        <div className="ab-waiting" data-testid="ab-waiting">
          Rendering both branches…
        </div>
      )}
      <span className="ab-label a" data-testid="ab-label-a">
        A · {pair.nameA}
      </span>
      <span className="ab-label b" data-testid="ab-label-b">
        B · {pair.nameB}
      </span>
      <button className="chip ab-close" data-testid="ab-close" data-hint="Stop comparing the two branches" onPointerDown={(e) => e.stopPropagation()} onClick={() => dispatch({ type: 'ab_compare', value: null })}>
        ✕
      </button>
    </div>
  );
}
