// The model method of Noise Reduction, run by itself while it is on: a full-size result already
// on disk is applied at once; otherwise the model is run over the preview, once per photograph
// and model state, when no gesture runs. A missing model shows its download card.
import { useEffect, useRef, useState } from 'react';
import { useAppStore, useSelect } from '../app/store';
import { shownError } from '../backend/command';
import { denoiseFullStatus, denoiseMap, previewEdgeOf, smartModelDownload, smartModelStatus } from '../backend/wrappers';
import { publishBusy } from '../chrome/readouts';
import { onDenoiseCacheChanged, onModelsChanged } from '../events/backendEvents';
import { reportToolError } from '../hints/hints';
import { logMsg } from '../log/log';
import type { ConsentModel } from './faceKit';
import { modelMissing } from './opticsMath';

export const DENOISE_MODEL = 'scunet_color_real_psnr';
export const DENOISE_CARD_TITLE = "NOISE REDUCTION'S MODEL METHOD NEEDS ITS MODEL";
export const DENOISE_CHECKING = 'DENOISE · checking the preview cache';

export interface DenoisePass {
  /** The line the face shows, or null before anything is known. */
  status: string | null;
  missing: boolean;
  consent: ConsentModel;
  downloading: boolean;
  download(): void;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The automatic model pass for the active photograph while `on`. */
export function useDenoisePass(on: boolean): DenoisePass {
  const store = useAppStore();
  const image = useSelect((s) => s.activeImage);
  const still = useSelect((s) => s.gesture === null);
  const [epoch, setEpoch] = useState(0);
  const [status, setStatus] = useState<string | null>(null);
  const [missing, setMissing] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [consent, setConsent] = useState<ConsentModel>({ id: DENOISE_MODEL, label: 'SCUNet', bytes: 0, license: '', url: '' });
  const known = useRef<string | null>(null);

  // A change of the installed models or of the denoise cache forgets what is known.
  useEffect(() => {
    const forget = () => {
      known.current = null;
      setEpoch((e) => e + 1);
    };
    const offModels = onModelsChanged(forget);
    // A denoise answer itself reports the cache it filled (sources unchanged): nothing to forget.
    const offCache = onDenoiseCacheChanged((sourcesChanged) => sourcesChanged && forget());
    return () => {
      offModels();
      offCache();
    };
  }, []);

  const key = `${image}|${epoch}`;
  useEffect(() => {
    if (!on || !still || image === '' || known.current === key) return undefined;
    known.current = key;
    let live = true;
    const s = store.getState();
    void (async () => {
      try {
        const full = (await denoiseFullStatus(s)) as { full?: unknown } | null;
        if (!live) return;
        if (full?.full === true) {
          setStatus('Model · full size ready on disk');
          store.dispatch({ type: 'poke_render' });
          return;
        }
        publishBusy(DENOISE_CHECKING);
        const answer = (await denoiseMap(s, previewEdgeOf(s))) as { tiles?: unknown; work?: unknown } | null;
        if (!live) return;
        setMissing(false);
        const tiles = num(answer?.tiles);
        setStatus(tiles === null ? 'Model · preview ready' : `Model · preview ready · ${tiles} tiles`);
        store.dispatch({ type: 'poke_render' });
      } catch (error) {
        const text = shownError(error);
        if (modelMissing(text)) {
          setMissing(true);
          void smartModelStatus()
            .then((all) => {
              const e = (all as Record<string, Record<string, unknown>> | null)?.denoise;
              if (e) setConsent({ id: DENOISE_MODEL, label: typeof e.label === 'string' ? e.label : 'SCUNet', bytes: num(e.bytes) ?? 0, license: typeof e.license === 'string' ? e.license : '', url: typeof e.url === 'string' ? e.url : '' });
            })
            .catch(() => {});
        } else reportToolError('Noise Reduction', text);
      } finally {
        publishBusy(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [on, still, image, key, store]);

  const download = () => {
    setDownloading(true);
    smartModelDownload(DENOISE_MODEL)
      .then(() => {
        // The download tells of the changed models, which runs the pass again.
        logMsg('info', 'SCUNet installed');
        setMissing(false);
      })
      .catch((e: unknown) => reportToolError('Download', shownError(e)))
      .finally(() => setDownloading(false));
  };
  return { status, missing, consent, downloading, download };
}
