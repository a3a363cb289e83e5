// The choice a paste of edits asks for: the adjustment sections the copied edit changes (all
// ticked) and the local edits it holds (none ticked: a crop, a mask or a heal stroke is made for
// its own picture). Opened by Paste Edits in the Photo menu and the photograph menu.
import { memo, useEffect, useState } from 'react';
import { loadGraphResult, saveGraph } from '../backend/wrappers';
import type { GraphNode, GraphWire } from '../graph/model';
import { logMsg } from '../log/log';
import { useAppStore } from '../store/appStore';
import { freshGraphFor } from '../store/helpers';
import { defaultChoice, LOCAL_LABELS, LOCAL_PARTS, pasteOffer, type PasteChoice, type PasteOffer } from '../store/pasteChoice';
import { pipelineSlots } from '../store/slots';
import { useLibrary } from './context';
import { PASTE_EVENT, pasteEditsOnto } from './pasteEdits';

interface Asked {
  ids: string[];
  offer: PasteOffer;
  source: string;
}

export const PasteDialog = memo(function PasteDialog() {
  const store = useAppStore();
  const lib = useLibrary();
  const [asked, setAsked] = useState<Asked | null>(null);
  const [choice, setChoice] = useState<PasteChoice>({ sections: [], local: {} });

  useEffect(() => {
    const on = (e: Event) => {
      const ids = (e as CustomEvent<{ ids?: unknown }>).detail?.ids;
      const s = store.getState();
      const clip = s.editClipboard;
      if (!clip || !Array.isArray(ids)) return;
      const offer = pasteOffer({ nodes: clip.nodes, wires: clip.wires }, freshGraphFor(s, clip.sourceId));
      setAsked({ ids: ids.filter((id): id is string => typeof id === 'string'), offer, source: clip.sourceName });
      setChoice(defaultChoice(offer));
    };
    window.addEventListener(PASTE_EVENT, on);
    return () => window.removeEventListener(PASTE_EVENT, on);
  }, [store]);

  useEffect(() => {
    if (!asked) return undefined;
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setAsked(null);
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [asked]);

  if (!asked) return null;
  const { offer } = asked;
  const nothing = choice.sections.length === 0 && !LOCAL_PARTS.some((p) => choice.local[p] === true);
  const toggleSection = (title: string) =>
    setChoice((c) => ({ ...c, sections: c.sections.includes(title) ? c.sections.filter((t) => t !== title) : [...c.sections, title] }));
  const paste = () => {
    const ids = asked.ids;
    setAsked(null);
    void pasteEditsOnto(
      {
        state: store.getState,
        dispatch: store.dispatch,
        loadGraphResult,
        saveGraph: (id, graph) => saveGraph(id, graph, true),
        merge: (target, clip) => pipelineSlots().adaptPaste({ ...store.getState(), nodes: target.nodes as GraphNode[], wires: target.wires as GraphWire[] }, clip),
        plain: (id) => freshGraphFor(store.getState(), id),
        refreshThumbnail: (id) => lib.thumbs.refresh(id),
        log: logMsg,
      },
      ids,
      choice,
    );
  };
  const targets = asked.ids.length === 1 ? 'the photograph' : `${asked.ids.length} photographs`;
  return (
    <div className="scrim" onMouseDown={(e) => e.target === e.currentTarget && setAsked(null)}>
      <div className="modal paste-dialog" role="dialog" aria-modal="true" data-testid="paste-dialog">
        <h2>Paste Edits</h2>
        <p>
          From {asked.source} onto {targets}: tick what to paste. What is left unticked stays as it is.
        </p>
        <div className="kicker">ADJUSTMENTS</div>
        {offer.sections.length === 0 ? (
          <p className="face-note">The copied edit changes no adjustment.</p>
        ) : (
          <div className="paste-grid">
            {offer.sections.map((title) => (
              <label key={title} className="row">
                <input type="checkbox" data-testid={`paste-section-${title.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`} checked={choice.sections.includes(title)} onChange={() => toggleSection(title)} /> {title}
              </label>
            ))}
          </div>
        )}
        <div className="row">
          <button className="btn chip" data-testid="paste-all" onClick={() => setChoice((c) => ({ ...c, sections: [...offer.sections] }))}>
            All
          </button>
          <button className="btn chip" data-testid="paste-none" onClick={() => setChoice((c) => ({ ...c, sections: [] }))}>
            None
          </button>
        </div>
        {LOCAL_PARTS.some((p) => offer.local[p] !== undefined) && (
          <>
            <div className="kicker">LOCAL EDITS · MADE FOR ONE PICTURE</div>
            {LOCAL_PARTS.filter((p) => offer.local[p] !== undefined).map((part) => (
              <label key={part} className="row">
                <input
                  type="checkbox"
                  data-testid={`paste-local-${part}`}
                  checked={choice.local[part] === true}
                  onChange={(e) => setChoice((c) => ({ ...c, local: { ...c.local, [part]: e.target.checked } }))}
                />{' '}
                {LOCAL_LABELS[part]}
                {part === 'layers' || part === 'finish' ? ` (${offer.local[part]})` : ''}
              </label>
            ))}
          </>
        )}
        <div className="buttons">
          <button className="btn" data-testid="paste-cancel" onClick={() => setAsked(null)}>
            Cancel
          </button>
          <button className="btn on" data-testid="paste-ok" disabled={nothing} autoFocus onClick={paste}>
            Paste
          </button>
        </div>
      </div>
    </div>
  );
});
