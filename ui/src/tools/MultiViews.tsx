// The viewer's side-by-side views: the take grid (up to four takes of the photograph at once) and
// quad edit (up to four photographs edited together). The live cell shows the viewer's frame; the
// others show small renders of their own graphs, asked again whenever that graph changes.
import { useEffect, useState, type MouseEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { renderPane } from '../backend/wrappers';
import type { AppState } from '../store';
import type { GraphState } from '../store/state';

/** The longest edge of a pane render. */
export const PANE_EDGE = 1000;

/** A small render of a graph for a photograph, asked again when the graph changes; null until
 * it arrives (or when it fails). */
function usePaneFrame(imageId: string, graph: GraphState | undefined, inShell: boolean): string | null {
  const store = useAppStore();
  const [frame, setFrame] = useState<{ key: GraphState | undefined; url: string } | null>(null);
  useEffect(() => {
    if (!inShell || !graph) return undefined;
    let live = true;
    // One render per animation frame at most while the graph keeps changing.
    const ask = requestAnimationFrame(() => {
      const s: AppState = { ...store.getState(), activeImage: imageId, nodes: graph.nodes, wires: graph.wires, lookPreview: null };
      renderPane(s, PANE_EDGE)
        .then((url) => {
          if (live && typeof url === 'string') setFrame({ key: graph, url });
        })
        .catch(() => {});
    });
    return () => {
      live = false;
      cancelAnimationFrame(ask);
    };
  }, [imageId, graph, inShell, store]);
  return frame?.url ?? null;
}

function TakeCell({ id, name, live, liveUrl, graph, imageId, inShell }: { id: string; name: string; live: boolean; liveUrl: string | null; graph: GraphState | undefined; imageId: string; inShell: boolean }) {
  const dispatch = useDispatch();
  const url = usePaneFrame(imageId, live ? undefined : graph, inShell);
  const shown = live ? liveUrl : url;
  return (
    <button className={`multi-cell${live ? ' active' : ''}`} data-testid={`multi-cell-${id}`} data-hint={`Switch to ${name}`} onClick={() => !live && dispatch({ type: 'switch_take', takeId: id })}>
      {shown ? <img src={shown} alt={name} draggable={false} /> : <span className="multi-wait">Rendering…</span>}
      <span className="multi-label">{name}</span>
    </button>
  );
}

/** The take grid, while two or more takes are shown. */
export function TakeGrid({ liveUrl, inShell }: { liveUrl: string | null; inShell: boolean }) {
  const ids = useSelect((s) => s.multiTakes);
  const takes = useSelect((s) => s.takes[s.activeImage]);
  const active = useSelect((s) => s.activeTakes[s.activeImage] ?? 'take_1');
  const imageId = useSelect((s) => s.activeImage);
  // The live graph is read only while the grid shows: every step of a drag changes it.
  const nodes = useSelect((s) => (s.multiTakes.length < 2 ? null : s.nodes));
  const wires = useSelect((s) => (s.multiTakes.length < 2 ? null : s.wires));
  if (ids.length < 2 || nodes === null || wires === null) return null;
  return (
    <div className={`multi-view cells-${ids.length}`} data-testid="multi-view">
      {ids.map((id) => {
        const take = (takes ?? []).find((t) => t.id === id);
        const graph = id === active ? { nodes, wires } : take;
        return <TakeCell key={id} id={id} name={take?.name ?? id} live={id === active} liveUrl={liveUrl} graph={graph} imageId={imageId} inShell={inShell} />;
      })}
    </div>
  );
}

function QuadPane({ id, driver, pinned, liveUrl, inShell }: { id: string; driver: boolean; pinned: boolean; liveUrl: string | null; inShell: boolean }) {
  const dispatch = useDispatch();
  const graph = useSelect((s) => s.quadGraphs[id]);
  const entry = useSelect((s) => s.images.find((i) => i.id === id));
  const url = usePaneFrame(id, driver ? undefined : graph, inShell);
  const shown = driver ? liveUrl : (url ?? (typeof entry?.src === 'string' ? entry.src : null));
  const click = (e: MouseEvent) => {
    if (e.altKey) dispatch({ type: 'quad_toggle_pin', id });
    else if (!driver) dispatch({ type: 'quad_anchor', id });
  };
  return (
    <button className={`quad-pane${driver ? ' driver' : ''}${pinned ? ' pinned' : ''}`} data-testid={`quad-pane-${id}`} data-frame={driver ? 'live' : url ? 'pane' : 'thumb'} onClick={click}>
      {shown ? <img src={shown} alt={entry?.name ?? id} draggable={false} /> : <span className="multi-wait">Rendering…</span>}
      <span className="multi-label">
        {entry?.name ?? id}
        {driver && ' · DRIVING'}
        {pinned && ' · PINNED'}
      </span>
    </button>
  );
}

/** Quad edit: one pane per photograph; the driving one shows the live frame. */
export function QuadEdit({ liveUrl, inShell }: { liveUrl: string | null; inShell: boolean }) {
  const dispatch = useDispatch();
  const quad = useSelect((s) => s.quadEdit);
  useEffect(() => {
    if (!quad) return undefined;
    const key = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.key === 'Escape' && !(t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA'))) dispatch({ type: 'close_quad_edit' });
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [quad, dispatch]);
  if (!quad) return null;
  return (
    <div className="quad-edit" data-testid="quad-edit">
      <div className="quad-head">
        <span className="quad-title">Quad Edit</span>
        <span className="quad-line">adjustments land on every unpinned photo · click a pane to drive from it · Alt-click pins one out</span>
        <button className="btn" data-testid="quad-done" onClick={() => dispatch({ type: 'close_quad_edit' })}>
          DONE
        </button>
      </div>
      <div className={`quad-panes cells-${quad.ids.length}`}>
        {quad.ids.map((id) => (
          <QuadPane key={id} id={id} driver={id === quad.driver} pinned={quad.pinned.includes(id)} liveUrl={liveUrl} inShell={inShell} />
        ))}
      </div>
    </div>
  );
}
