// The inspect trace and the gamut badge over the viewer. Inspect: one click on the photograph picks
// a point; the panel lists what every node of the edit did to it (VALUE, CHANGE, MASK), asked again
// whenever the point, the render or the photograph changes. The gamut badge says how much of the
// picture no display can show, how much clips, and which node is responsible.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { gamutReport, tracePixel } from '../backend/wrappers';
import { displayName } from '../graph/catalogue';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import type { AppState } from '../store';
import { toPicture, type OverlayPose } from './handles';
import { inspectClickActions, inspectClickText, inspectTarget } from './inspectTarget';
import { finalLine, gamutBadge, readGamutReport, traceRows, traceSteps, type GamutReport, type TraceStep } from './inspectMath';

const nameOf = (s: AppState, id: string, type = ''): string => {
  const node = s.nodes.find((n) => n.id === id);
  const t = node?.type ?? type;
  if (t === 'tervix.image_source') return 'Photograph';
  return node?.name ?? (t ? displayName(t) : id);
};

export function InspectOverlay({ zoom, rotation }: { zoom: number; rotation: number }) {
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && dispatch({ type: 'toggle_inspect_pick' });
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [dispatch]);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = ref.current;
    if (e.button !== 0 || !el) return;
    e.stopPropagation();
    const r = el.getBoundingClientRect();
    const pose: OverlayPose = { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom, rotation };
    const q = toPicture(pose, e.clientX, e.clientY);
    if (q.x < 0 || q.x > 1 || q.y < 0 || q.y > 1) return;
    dispatch({ type: 'inspect_at', x: q.x, y: q.y });
    dispatch({ type: 'toggle_inspect_pick' });
  };
  return <div ref={ref} className="pick-overlay" data-testid="inspect-overlay" onPointerDown={press} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}

/** The pin at the inspected point, the same size on screen at any zoom. */
export function InspectPin({ zoom }: { zoom: number }) {
  const point = useSelect((s) => s.inspectPoint);
  if (!point) return null;
  const size = 10 / Math.max(0.01, zoom);
  return <div className="inspect-pin" data-testid="inspect-pin" style={{ position: 'absolute', left: `${point.x * 100}%`, top: `${point.y * 100}%`, width: size, height: size, marginLeft: -size / 2, marginTop: -size / 2, border: `${1.5 / Math.max(0.01, zoom)}px solid #fff`, borderRadius: '50%', pointerEvents: 'none', boxShadow: '0 0 0 1px #000' }} />;
}

/** The Heatmap modes of the inspect panel: the influence view each row's Map button shows. */
export const HEATMAP_MODES: ReadonlyArray<readonly [mode: string, label: string, hint: string]> = [
  ['luma', 'Brightness', 'Where the node brightens (warm) or darkens (cool) the picture'],
  ['color', 'Color', 'Where the node moves color, apart from brightness'],
  ['both', 'Both', 'Brightness and color changes together'],
];

/** The inspect trace: docked in its own column beside the viewer (`docked`), or floating over
 * the stage. */
export function InspectPanel({ docked = false }: { docked?: boolean }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const point = useSelect((s) => s.inspectPoint);
  const version = useSelect((s) => s.renderVersion);
  const image = useSelect((s) => s.activeImage);
  const side = useSelect((s) => s.inspectSide);
  const develop = useSelect((s) => s.mode === 'simple');
  const influence = useSelect((s) => s.influenceView);
  const [heatmap, setHeatmap] = useState('luma');
  const [trace, setTrace] = useState<{ key: string; steps: TraceStep[] | null } | null>(null);
  const key = point ? JSON.stringify([point, version, image]) : null;
  useEffect(() => {
    if (!point || key === null) return undefined;
    let live = true;
    void tracePixel(store.getState(), point.x, point.y).then((answer) => live && setTrace({ key, steps: traceSteps(answer) }));
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!point) return null;
  const s = store.getState();
  const current = trace?.key === key ? trace : null;
  const targetOf = (id: string) => inspectTarget(s, id);
  const rows = current?.steps
    ? traceRows(
        current.steps,
        (id, type) => nameOf(s, id, type),
        (id) => (s.nodes.some((n) => n.id === id) ? inspectClickText(targetOf(id), develop) : ''),
        (type) => (type === 'tervix.image_source' ? 'Photograph' : displayName(type)),
      )
    : [];
  const maskColumn = rows.some((r) => r.mask !== null);
  const chooseHeatmap = (mode: string) => {
    setHeatmap(mode);
    if (influence !== null && influence.mode !== 'isolate' && influence.mode !== mode) dispatch({ type: 'toggle_influence_view', id: influence.id, mode });
  };
  const click = (id: string) => {
    for (const a of inspectClickActions(targetOf(id), id, develop)) dispatch(a);
  };
  const place: React.CSSProperties = docked ? { padding: 8, overflow: 'auto', height: '100%' } : { position: 'absolute', right: 8, top: 8, zIndex: 5, padding: 8, minWidth: 260, maxHeight: '80%', overflow: 'auto' };
  return (
    <div className="inspect-panel" data-testid="inspect-panel" style={{ ...place, background: 'rgba(20,19,18,0.92)' }}>
      <div className="row">
        <span className="panel-head">Inspect</span>
        <span className="dim" data-testid="inspect-point">
          {(point.x * 100).toFixed(1)}%, {(point.y * 100).toFixed(1)}%
        </span>
        <button className="chip" data-testid="inspect-repick" data-hint="Pick another point on the photograph" onClick={() => dispatch({ type: 'toggle_inspect_pick' })}>
          Pick
        </button>
        <button className="chip" data-testid="inspect-side" data-hint={side === 'left' ? 'Move the inspect panel to the right of the photograph' : 'Move the inspect panel to the left of the photograph'} onClick={() => dispatch({ type: 'set_inspect_side', side: side === 'left' ? 'right' : 'left' })}>
          {side === 'left' ? '→' : '←'}
        </button>
        <button className="chip" data-testid="inspect-close" data-hint="Close the inspect trace" onClick={() => dispatch({ type: 'close_inspect' })}>
          ✕
        </button>
      </div>
      <div className="row" data-testid="inspect-heatmap-modes">
        <span className="dim">Heatmap</span>
        {HEATMAP_MODES.map(([mode, label, hint]) => (
          <button key={mode} className={`chip${heatmap === mode ? ' on' : ''}`} data-testid={`inspect-heatmap-mode-${mode}`} data-hint={hint} onClick={() => chooseHeatmap(mode)}>
            {label}
          </button>
        ))}
      </div>
      {current === null ? (
        <div className="dim" data-testid="inspect-tracing">
          Tracing…
        </div>
      ) : current.steps === null ? (
        <div className="dim" data-testid="inspect-unavailable">
          The trace is not available for this photograph.
        </div>
      ) : (
        <>
          <table className="inspect-table" data-testid="inspect-table">
            <thead>
              <tr>
                <th>NODE</th>
                <th>VALUE</th>
                <th>CHANGE</th>
                {maskColumn && <th data-testid="inspect-mask-column">MASK</th>}
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id} data-testid={`inspect-row-${r.id}`} data-hint={r.hint}>
                  <td>
                    <button className="link" onClick={() => click(r.id)}>
                      {r.name}
                    </button>
                  </td>
                  {r.moves ? (
                    <td colSpan={2} className="dim">
                      moves pixels
                    </td>
                  ) : (
                    <>
                      <td data-testid={`inspect-value-${r.id}`}>{r.value ?? ''}</td>
                      <td data-testid={`inspect-change-${r.id}`}>{r.change ?? ''}</td>
                    </>
                  )}
                  {maskColumn && <td>{r.mask ?? ''}</td>}
                  <td>
                    {!r.moves && (
                      <>
                        <button className={`chip${influence?.id === r.id && influence.mode === heatmap ? ' on' : ''}`} data-testid={`inspect-heatmap-${r.id}`} data-hint="Show where this node changes the picture" onClick={() => dispatch({ type: 'toggle_influence_view', id: r.id, mode: heatmap })}>
                          Map
                        </button>
                        <button className={`chip${influence?.id === r.id && influence.mode === 'isolate' ? ' on' : ''}`} data-testid={`inspect-isolate-${r.id}`} data-hint="Show only what this node adds, around a middle gray" onClick={() => dispatch({ type: 'toggle_influence_view', id: r.id, mode: 'isolate' })}>
                          Isolate
                        </button>
                      </>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="row" data-testid="inspect-final">
            Final {finalLine(current.steps) ?? ''}
          </div>
          <div className="face-note">VALUE is each node&apos;s output at this point, 0 to 100, and CHANGE how far it moved it. The changes do not add up: each node works on what the one before it made.</div>
        </>
      )}
    </div>
  );
}

/** The inspect panel's own column beside the viewer, on the side the user chose. */
export function InspectColumn({ side }: { side: 'left' | 'right' }) {
  const shown = useSelect((s) => s.inspectPoint !== null && s.inspectSide === side);
  const width = useSelect((s) => s.panelSizes.inspect);
  if (!shown) return null;
  return (
    <div className="inspect-column ui-zoom" data-testid="inspect-column" style={{ width, flex: 'none', minHeight: 0 }}>
      <InspectPanel docked />
    </div>
  );
}

export function GamutBadge() {
  const store = useAppStore();
  const dispatch = useDispatch();
  const version = useSelect((s) => s.renderVersion);
  const image = useSelect((s) => s.activeImage);
  const [report, setReport] = useState<GamutReport | null>(null);
  useEffect(() => {
    let live = true;
    void gamutReport(store.getState()).then((a) => live && setReport(readGamutReport(a)));
    return () => {
      live = false;
    };
  }, [version, image, store]);
  if (!report) return null;
  const s = store.getState();
  const b = gamutBadge(report, (id) => nameOf(s, id));
  return (
    <div className="gamut-badge" data-testid="gamut-badge" style={{ position: 'absolute', left: 8, bottom: 8, zIndex: 5, background: 'rgba(20,19,18,0.9)', padding: '2px 6px' }}>
      <span data-testid="gamut-out">{b.out}</span> <span data-testid="gamut-clip">{`${b.clip}${b.clipBy}`}</span>{' '}
      {b.by && <span data-testid="gamut-by">{b.by}</span>}{' '}
      {b.firstNode && (
        <button className="chip" data-testid="gamut-add-map" data-hint="Insert a Gamut Map node right after the responsible node; one undo step removes it" onClick={() => dispatch({ type: 'add_gamut_map_after', id: b.firstNode })}>
          ADD GAMUT MAP
        </button>
      )}
    </div>
  );
}
