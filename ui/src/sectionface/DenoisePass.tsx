// The model method of Noise Reduction, run by itself while it is on for the photograph: a
// full-size result already on disk is applied at once; otherwise the model is run over the
// preview, once per photograph and model state, when no gesture runs. A missing model shows its
// download card in the Noise Reduction face, which reads the state published here.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { shownError } from '../backend/command';
import { denoiseFullStatus, denoiseMap, previewEdgeOf, smartModelDownload, smartModelStatus } from '../backend/wrappers';
import { publishBusy, Published } from '../chrome/readouts';
import { onDenoiseCacheChanged, onModelsChanged } from '../events/backendEvents';
import { reportToolError } from '../hints/hints';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import type { ConsentModel } from './faceKit';
import { modelMissing } from './opticsMath';

export const DENOISE_MODEL = 'scunet_color_real_psnr';
export const DENOISE_CARD_TITLE = "NOISE REDUCTION'S MODEL METHOD NEEDS ITS MODEL";
export const DENOISE_CHECKING = 'DENOISE · checking the preview cache';

/** Whether Noise Reduction runs its model method on the photograph. */
export const denoiseModelOn = (s: AppState): boolean => s.nodes.some((n) => n.id === 'modeldenoise' && n.enabled !== false && (n.params?.method ?? 1) >= 0.5);

export interface DenoiseView {
  /** The line the face shows, or null before anything is known. */
  status: string | null;
  missing: boolean;
  consent: ConsentModel;
  downloading: boolean;
}

const view = new Published<DenoiseView>({ status: null, missing: false, consent: { id: DENOISE_MODEL, label: 'SCUNet', bytes: 0, license: '', url: '' }, downloading: false });
const update = (changes: Partial<DenoiseView>) => view.set({ ...view.get(), ...changes });

/** What the automatic pass knows, for the Noise Reduction face. */
export const useDenoiseView = (): DenoiseView => useSyncExternalStore(view.subscribe, view.get);

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** Downloads the model; its change of the installed models runs the pass again. */
export function downloadDenoiseModel(): void {
  update({ downloading: true });
  smartModelDownload(DENOISE_MODEL)
    .then(() => {
      logMsg('info', 'SCUNet installed');
      update({ missing: false });
    })
    .catch((e: unknown) => reportToolError('Download', shownError(e)))
    .finally(() => update({ downloading: false }));
}

/** The automatic pass; mounted once in the main window, it draws nothing. */
export function DenoiseJobs() {
  const store = useAppStore();
  const on = useSelect(denoiseModelOn);
  const image = useSelect((s) => s.activeImage);
  const still = useSelect((s) => s.gesture === null);
  const [epoch, setEpoch] = useState(0);
  const known = useRef<string | null>(null);

  // A change of the installed models, or of the sources and caches, forgets what is known; a
  // denoise answer itself only reports the cache it filled.
  useEffect(() => {
    const forget = () => {
      known.current = null;
      setEpoch((e) => e + 1);
    };
    const offModels = onModelsChanged(forget);
    const offCache = onDenoiseCacheChanged((sourcesChanged) => sourcesChanged && forget());
    return () => {
      offModels();
      offCache();
    };
  }, []);
  useEffect(() => update({ status: null, missing: false }), [image]);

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
          update({ status: 'Model · full size ready on disk', missing: false });
          store.dispatch({ type: 'poke_render' });
          return;
        }
        publishBusy(DENOISE_CHECKING);
        const answer = (await denoiseMap(s, previewEdgeOf(s))) as { tiles?: unknown; work?: unknown } | null;
        if (!live) return;
        const tiles = num(answer?.tiles);
        update({ status: tiles === null ? 'Model · preview ready' : `Model · preview ready · ${tiles} tiles`, missing: false });
        store.dispatch({ type: 'poke_render' });
      } catch (error) {
        const text = shownError(error);
        if (!modelMissing(text)) return reportToolError('Noise Reduction', text);
        update({ missing: true });
        const all = (await smartModelStatus().catch(() => null)) as Record<string, Record<string, unknown>> | null;
        const e = all?.denoise;
        if (e) update({ consent: { id: DENOISE_MODEL, label: typeof e.label === 'string' ? e.label : 'SCUNet', bytes: num(e.bytes) ?? 0, license: typeof e.license === 'string' ? e.license : '', url: typeof e.url === 'string' ? e.url : '' } });
      } finally {
        publishBusy(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [on, still, image, key, store]);
  return null;
}
