// Smart clicks over the picture: a press adds a click (Alt takes away) to the smart selection and
// asks the model for the mask; only the newest request's answer lands, and none after the
// photograph changed. Without the model the first press shows its card (nothing downloads until
// DOWNLOAD is clicked, NOT NOW puts the tool away) and changes nothing. Clicks show as rings.
// In Subject mode without the better subject matting model its card offers it once per run of the
// program; clicks saved with a document but whose mask this machine has not computed are offered
// a recompute from those clicks.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { smartModelDownload } from '../backend/wrappers/vision';
import { reportToolError } from '../hints/hints';
import { publishBusy } from '../chrome/readouts';
import { ModelConsent } from '../sectionface/FaceControls';
import { clicksOf, SMART_NOT_COMPUTED, SMART_RECOMPUTE_HINT } from '../sectionface/maskFaces';
import { useSmartComputed } from '../sectionface/MaskFaces';
import { useSmartModel } from '../sectionface/smartModel';
import type { AppState } from '../store';
import { DOCUMENT_SELECTION, findMask, SELECTION_MASK } from '../store/branches/selections';
import type { OverlayProps } from './CropOverlay';
import { useFrame } from './MaskGizmos';
import { toFrame, toSource } from './smartPoints';
import { runSmartClick } from '../sectionface/smartRun';

export const SMART_CARD_TITLE = 'SMART SELECTION NEEDS ITS MODEL';
export const SMART_BUSY = 'SELECTING · the model is computing the mask';
export const BETTER_MATTES_TITLE = 'BETTER SUBJECT MATTES';

// NOT NOW on the better-mattes card holds until the program is started again.
let betterMattesDeclined = false;

/** The node smart clicks go to: the selected smart mask under the smart tool, else the document
 * selection. */
export function smartTarget(s: AppState): string {
  if (s.tool === 'smart') {
    const smart = s.selection.map((id) => findMask(s, id)).find((n) => n?.type === 'tervix.smart_mask');
    if (smart) return smart.id;
  }
  return DOCUMENT_SELECTION;
}

export function SmartOverlay(props: OverlayProps) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const { ref, picture } = useFrame(props);
  const { installed, model, refresh } = useSmartModel();
  const [card, setCard] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [busy, setBusy] = useState(false);
  const ask = useRef(0);
  const image = useSelect((s) => s.activeImage);
  const show = useSelect((s) => s.selectShowClicks);
  const targetNode = useSelect((s) => findMask(s, smartTarget(s)));
  const prompts = targetNode?.textParams?.prompts;
  const clicks = clicksOf(prompts);
  const { computed, recheck } = useSmartComputed(image, targetNode);
  const better = useSmartModel('matte', { id: 'birefnet_dynamic', label: 'Subject matting model' });
  const [declined, setDeclined] = useState(betterMattesDeclined);
  const [betterDownloading, setBetterDownloading] = useState(false);
  const showBetter = !declined && !card && (targetNode?.textParams?.mode ?? 'click') === 'subject' && better.installed === false;
  const offerRecompute = !card && !showBetter && !busy && installed === true && computed === false;

  useEffect(() => {
    ask.current += 1;
    setBusy(false);
  }, [image]);

  const askModel = (target: string, nextPrompts: string) => {
    const s = store.getState();
    const mine = ++ask.current;
    const node = findMask(s, target);
    setBusy(true);
    publishBusy(SMART_BUSY);
    const nodeType = node?.type ?? SELECTION_MASK;
    runSmartClick({ imageId: s.activeImage, nodeId: target, nodeType, prompts: nextPrompts, mode: node?.textParams?.mode ?? 'click', aim: node?.textParams?.aim ?? '', model: node?.textParams?.model ?? '' })
      .then(({ model: served, matteId }) => {
        if (mine !== ask.current || store.getState().activeImage !== s.activeImage) return;
        if (served !== null) dispatch({ type: 'set_text_param', id: target, param: 'model', value: served });
        if (matteId !== null) dispatch({ type: 'set_text_param', id: target, param: 'matte_id', value: matteId });
      })
      .catch((e: unknown) => {
        if (mine === ask.current) reportToolError('Smart selection', String(e instanceof Error ? e.message : e).replace(/^Error: /, ''));
      })
      .finally(() => {
        if (mine !== ask.current) return;
        setBusy(false);
        publishBusy(null);
        recheck();
      });
  };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    if (installed !== true) {
      setCard(true);
      return;
    }
    if (busy) return;
    const p = picture(e);
    if (p.x < 0 || p.y < 0 || p.x > 1 || p.y > 1) return;
    const s = store.getState();
    // Clicks are kept in the unedited picture's coordinates; one outside it is ignored.
    const src = toSource(s, p);
    if (src === null) return;
    const target = smartTarget(s);
    if (target === DOCUMENT_SELECTION && !s.nodes.some((n) => n.id === DOCUMENT_SELECTION)) dispatch({ type: 'ensure_document_selection' });
    const list = [...clicksOf(findMask(store.getState(), target)?.textParams?.prompts), { x: Math.round(src.x * 1e6) / 1e6, y: Math.round(src.y * 1e6) / 1e6, positive: !e.altKey }];
    const text = JSON.stringify(list);
    dispatch({ type: 'set_text_param', id: target, param: 'prompts', value: text });
    askModel(target, text);
  };

  // A model's download from its card: a notice when installed or failed, the status asked again.
  const fetchModel = (id: string, installed: string, setBusyCard: (on: boolean) => void, refreshStatus: () => void, done?: () => void) => {
    setBusyCard(true);
    smartModelDownload(id)
      .then(() => {
        dispatch({ type: 'set_notice', text: installed });
        done?.();
      })
      .catch((e: unknown) => reportToolError('Download', String(e instanceof Error ? e.message : e).replace(/^Error: /, '')))
      .finally(() => {
        setBusyCard(false);
        refreshStatus();
      });
  };
  const download = () => fetchModel(model.id, 'Smart selection model installed', setDownloading, refresh, () => setCard(false));
  const downloadBetter = () => fetchModel(better.model.id, `${better.model.label} installed`, setBetterDownloading, better.refresh);

  return (
    <div ref={ref} className="tool-overlay smart-overlay" data-testid="smart-overlay" data-busy={busy ? 'true' : 'false'} data-installed={installed === null ? 'unknown' : String(installed)} data-hint="Smart click · the model finds the edges of what you click · ALT-click takes away" onPointerDown={down}>
      {show &&
        clicks.map((c, i) => {
          const at = toFrame(store.getState(), c);
          return <span key={i} data-testid={`smart-click-${i}`} className={`smart-click ${c.positive ? 'add' : 'take'}`} style={{ left: `${at.x * 100}%`, top: `${at.y * 100}%` }} />;
        })}
      {busy && (
        <div className="smart-busy" data-testid="smart-busy">
          {SMART_BUSY}
        </div>
      )}
      {showBetter && (
        <div className="smart-card" data-testid="smart-better-mattes" onPointerDown={(e) => e.stopPropagation()}>
          <ModelConsent
            title={BETTER_MATTES_TITLE}
            model={better.model}
            testid="smart-better-mattes-card"
            downloading={betterDownloading}
            onDownload={downloadBetter}
            secondary={
              <button
                className="chip"
                data-testid="smart-better-mattes-not-now"
                onClick={() => {
                  betterMattesDeclined = true;
                  setDeclined(true);
                }}
              >
                NOT NOW
              </button>
            }
          />
        </div>
      )}
      {offerRecompute && (
        <div className="smart-card" data-testid="smart-recompute" onPointerDown={(e) => e.stopPropagation()}>
          <div className="face-note">{SMART_NOT_COMPUTED}</div>
          <button className="chip on" data-testid="smart-recompute-run" data-hint={SMART_RECOMPUTE_HINT} onClick={() => prompts && askModel(smartTarget(store.getState()), prompts)}>
            Recompute
          </button>
        </div>
      )}
      {card && (
        <div className="smart-card" data-testid="smart-consent" onPointerDown={(e) => e.stopPropagation()}>
          <ModelConsent
            title={SMART_CARD_TITLE}
            model={model}
            testid="smart-consent-card"
            downloading={downloading}
            onDownload={download}
            secondary={
              <button
                className="chip"
                data-testid="smart-consent-not-now"
                onClick={() => {
                  setCard(false);
                  dispatch({ type: 'set_tool', tool: 'none' });
                }}
              >
                NOT NOW
              </button>
            }
          />
        </div>
      )}
    </div>
  );
}
