// The polish panel, in place of the Develop panel while a selection is polished: DONE, the view
// buttons, guided feather, Refine edge (the matting model at the selection's edge, with its model
// card when it is missing), the edge dials (Contrast and Reach wait for matte strokes), the brush's
// Add and Erase and its size, and a note on how the work can be undone. Each dial drag is one undo
// step keyed by the node and the dial.
import { useState } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { reportToolError } from '../hints/hints';
import { refineSelectionMatte } from './matteJobs';
import type { GraphNode } from '../graph/model';
import { currentSelection } from '../store/branches/selections';
import { ParamRow } from './ParamRow';
import { FlagRow, valueOf } from './Rows';
import { polishDialReason, POLISH_DIALS, POLISH_NOTE, POLISH_VIEWS, refineOnToolbar } from './polishPanel';
import { Slider } from '../chrome/Slider';
import { modelMissing } from './maskFaces';
import { MATTE_MODEL, MissingModelCard } from './MaskFaces';

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');

/** Refine edge: the matting model recomputes the selection's matte at its edge. Its answer lands
 * only when the photograph, its take and the selection are still the ones of the press. Without
 * the model its card opens; once downloaded the refinement runs again. */
export function RefineEdge({ node }: { node: GraphNode }) {
  const store = useAppStore();
  const [busy, setBusy] = useState(false);
  const [card, setCard] = useState(false);
  const refine = async () => {
    setBusy(true);
    try {
      await refineSelectionMatte(store, node.id);
      setCard(false);
    } catch (e) {
      if (modelMissing(e)) setCard(true);
      else reportToolError('Refine', errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <div className="row">
        <button className="chip" data-testid="art-polish-matte" disabled={busy} data-hint="Refine edge: the matting model re-reads the selection's edge, strand by strand" onClick={() => void refine()}>
          {busy ? 'MATTING…' : 'Refine edge'}
        </button>
      </div>
      {card && (
        <MissingModelCard
          need={MATTE_MODEL}
          onClose={() => setCard(false)}
          onInstalled={() => {
            setCard(false);
            void refine();
          }}
        />
      )}
    </>
  );
}

export function PolishPanel() {
  const dispatch = useDispatch();
  const view = useSelect((s) => s.polishView);
  const add = useSelect((s) => s.polishAdd);
  const radius = useSelect((s) => s.polishRadius);
  const node = useSelect(currentSelection) as GraphNode | undefined;
  const refineAbove = useSelect(refineOnToolbar);
  return (
    <div className="polish-panel" data-testid="polish-panel">
      <div className="selection-panel-head">
        <span className="face-heading">Polish selection</span>
        <button className="chip on" data-testid="polish-done" onClick={() => dispatch({ type: 'set_polish_open', open: false })}>
          DONE
        </button>
      </div>
      <div className="row">
        {POLISH_VIEWS.map((v) => (
          <button key={v.id} className={`chip${view === v.id ? ' on' : ''}`} data-testid={`polish-view-${v.id}`} data-hint={v.hint} onClick={() => dispatch({ type: 'set_polish_view', view: v.id })}>
            {v.label}
          </button>
        ))}
      </div>
      {node ? (
        <>
          {!refineAbove && <RefineEdge node={node} />}
          <div data-testid="polish-feather-guided">
            <FlagRow node={node} param="feather_guided" label="Guided feather" hint="Feather along the photograph's own edges rather than evenly" dispatch={dispatch} />
          </div>
          {POLISH_DIALS.map((d) => {
            const why = polishDialReason(node, d.param);
            return (
              <div key={d.param} data-testid={`polish-${d.param}`} data-disabled={why !== null ? 'true' : undefined} data-hint={why === null ? d.hint : `${d.hint}. ${why}`}>
                <ParamRow nodeId={node.id} param={d.param} label={d.label} hint={d.hint} value={valueOf(node, d.param)} range={d.range} centered={d.range[0] < 0} dispatch={why === null ? dispatch : () => undefined} />
              </div>
            );
          })}
        </>
      ) : (
        <div className="face-note">Nothing to polish: select something first, or pick a layer with a Smart or Object mask</div>
      )}
      <div className="row">
        <button className={`chip${add ? ' on' : ''}`} data-testid="polish-add" onClick={() => dispatch({ type: 'set_polish_add', add: true })}>
          Add
        </button>
        <button className={`chip${add ? '' : ' on'}`} data-testid="polish-erase" onClick={() => dispatch({ type: 'set_polish_add', add: false })}>
          Erase
        </button>
      </div>
      <div className="row kit-row" data-testid="polish-size">
        <Slider label="Brush size" value={radius} lo={0.002} hi={0.3} step={0.002} testid="polish-size-track" readout={(v) => String(Math.round(v * 200))} onChange={(v) => dispatch({ type: 'set_polish_radius', radius: v })} />
      </div>
      <div className="face-note">{POLISH_NOTE}</div>
    </div>
  );
}
