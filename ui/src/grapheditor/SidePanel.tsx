// The graph window's side panel: the selected card's type, wires and settings at a glance. A
// card named on a wire selects it; the settings are edited in the inspector, which the panel can
// bring into this window.
import { memo, useMemo, useState } from 'react';
import { useDispatch, useSelect } from '../store/appStore';
import { categoryLabel } from '../graph/catalogue';
import { levelOf } from './layout';
import { sidePanelOf, type WireEnd } from './sidePanel';

function End({ end, testid }: { end: WireEnd; testid: string }) {
  const dispatch = useDispatch();
  if (end.id === null) return <span className="dim">{end.text}</span>;
  const id = end.id;
  return (
    <button className="gsp-link" data-testid={testid} data-hint={`Select ${end.text} in the graph`} onClick={() => dispatch({ type: 'select_nodes', ids: [id] })}>
      {end.text}
    </button>
  );
}

export const GraphSidePanel = memo(function GraphSidePanel() {
  const dispatch = useDispatch();
  const nodes = useSelect((s) => s.nodes);
  const wires = useSelect((s) => s.wires);
  const openedGroup = useSelect((s) => s.openedGroup);
  const selection = useSelect((s) => s.selection);
  const home = useSelect((s) => s.inspectorHome);
  const view = useMemo(() => sidePanelOf(levelOf({ nodes, wires, openedGroup }), selection), [nodes, wires, openedGroup, selection]);
  const [open, setOpen] = useState(true);
  if (!open) {
    return (
      <button className="collapsed-inspector" data-testid="graph-side-bar" data-hint="Show the selected card's details beside the graph" onClick={() => setOpen(true)}>
        DETAILS
      </button>
    );
  }
  return (
    <aside className="graph-side-panel" data-testid="graph-side-panel">
      <button className="gsp-hide" data-testid="graph-side-hide" data-hint="Fold the details away to give the graph more room" onClick={() => setOpen(false)}>
        ›
      </button>
      {view.kind === 'none' && (
        <>
          <div className="gsp-kicker">NOTHING SELECTED</div>
          <div className="gsp-count" data-testid="graph-side-counts">
            {view.nodes} {view.nodes === 1 ? 'NODE' : 'NODES'} · {view.wires} {view.wires === 1 ? 'WIRE' : 'WIRES'}
          </div>
          <p className="dim">Click a card to see what it is, what feeds it and what it feeds.</p>
        </>
      )}
      {view.kind === 'many' && (
        <>
          <div className="gsp-kicker" data-testid="graph-side-many">
            {view.names.length} NODES SELECTED
          </div>
          <ul className="gsp-list">
            {view.names.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </ul>
        </>
      )}
      {view.kind === 'node' && (
        <>
          <div className="gsp-kicker">{view.place ?? categoryLabel('group')}</div>
          <div className="gsp-name" data-testid="graph-side-name">
            {view.name}
          </div>
          <div className="gsp-type" data-testid="graph-side-type">
            {view.typeName}
            {view.enabled ? '' : ' · off'}
            {view.inner !== null ? ` · ${view.inner} ${view.inner === 1 ? 'node' : 'nodes'} inside` : ''}
          </div>
          {view.blurb !== '' && <p className="dim">{view.blurb}</p>}
          {view.note !== '' && <p className="gsp-note">{view.note}</p>}
          <div className="gsp-head">INPUTS</div>
          {view.inputs.length === 0 && <div className="dim">None: this card starts a branch.</div>}
          {view.inputs.map((l) => (
            <div className="gsp-row" key={l.seat} data-testid={`graph-side-in-${l.seat}`}>
              <span className="gsp-port" data-hint={l.role ?? undefined}>
                {l.port}
              </span>
              {l.from ? <End end={l.from} testid={`graph-side-from-${l.seat}`} /> : <span className="dim">not wired</span>}
            </div>
          ))}
          <div className="gsp-head">OUTPUTS</div>
          {view.outputs.length === 0 && <div className="dim">None: this card ends the graph.</div>}
          {view.outputs.map((o) => (
            <div className="gsp-row" key={o.port} data-testid={`graph-side-out-${o.port}`}>
              <span className="gsp-port">{o.name}</span>
              <span className="gsp-ends">
                {o.to.length === 0 ? <span className="dim">feeds nothing</span> : o.to.map((e, i) => <End key={i} end={e} testid={`graph-side-to-${o.port}-${i}`} />)}
              </span>
            </div>
          ))}
          {view.settings.length > 0 && (
            <>
              <div className="gsp-head">SETTINGS</div>
              {view.settings.map((s) => (
                <div className={`gsp-row${s.changed ? ' changed' : ''}`} key={s.param} data-testid={`graph-side-setting-${s.param}`}>
                  <span>{s.label}</span>
                  <span className="gsp-value">{s.value}</span>
                </div>
              ))}
            </>
          )}
          {home !== 'graph' && (
            <button className="gsp-inspect" data-testid="graph-side-inspect" data-hint="Show the inspector in this window, to change these settings" onClick={() => dispatch({ type: 'set_inspector_home', home: 'graph' })}>
              EDIT IN THE INSPECTOR
            </button>
          )}
        </>
      )}
    </aside>
  );
});
