// The model method of Noise Reduction, run by itself while it is on for the photograph: a
// full-size result already on disk is applied at once; otherwise the model is run over the
// preview, once per denoise key, when no gesture runs. What is running and ready lives in the
// page's one model-denoise record, which every Noise Reduction face reads; a missing model shows
// its download card in those faces, which read the state published here.
import { useEffect, useSyncExternalStore } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { shownError } from '../backend/command';
import { denoiseFullStatus, denoiseMap, previewEdgeOf, smartModelDownload, smartModelStatus } from '../backend/wrappers';
import { publishBusy, Published } from '../chrome/readouts';
import { reportToolError } from '../hints/hints';
import { logMsg } from '../log/log';
import type { AppState } from '../store';
import type { ConsentModel } from './faceKit';
import { modelMissing } from './opticsMath';
import {
  denoiseBusyLine, denoiseKey, denoisePassDue, denoiseState, runPreviewDenoise, subscribeDenoiseState, type DenoiseDeps, type DenoiseState,
} from './denoiseState';

export const DENOISE_MODEL = 'scunet_color_real_psnr';
export const DENOISE_CARD_TITLE = "NOISE REDUCTION'S MODEL METHOD NEEDS ITS MODEL";

/** Whether Noise Reduction runs its model method on the photograph. */
export const denoiseModelOn = (s: AppState): boolean => s.nodes.some((n) => n.id === 'modeldenoise' && n.enabled !== false && (n.params?.method ?? 1) >= 0.5);

export interface DenoiseView {
  missing: boolean;
  consent: ConsentModel;
  downloading: boolean;
}

const view = new Published<DenoiseView>({ missing: false, consent: { id: DENOISE_MODEL, label: 'SCUNet', bytes: 0, license: '', url: '' }, downloading: false });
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

/** The page's model-denoise record, which every Noise Reduction face reads. */
export const useDenoiseState = (): DenoiseState => useSyncExternalStore(subscribeDenoiseState, denoiseState);

/** The back-end calls and page services of the model runs. */
export const denoiseDeps = (store: { getState: () => AppState; dispatch: (a: { type: 'poke_render' }) => void }): DenoiseDeps => ({
  state: store.getState,
  fullStatus: denoiseFullStatus,
  map: denoiseMap,
  dispatch: (a) => store.dispatch(a),
  report: reportToolError,
  log: (text) => logMsg('info', text),
  shown: shownError,
  busy: publishBusy,
});

/** The automatic pass; mounted once in the main window, it draws nothing. */
export function DenoiseJobs() {
  const store = useAppStore();
  const on = useSelect(denoiseModelOn);
  const key = useSelect((s) => denoiseKey(s));
  const still = useSelect((s) => s.gesture === null);
  const st = useDenoiseState();
  const due = denoisePassDue(st, key);
  const busyLine = denoiseBusyLine(st);

  useEffect(() => {
    if (busyLine) publishBusy(busyLine);
  }, [busyLine]);
  useEffect(() => update({ missing: false }), [key]);

  useEffect(() => {
    if (!on || !still || !due || store.getState().activeImage === '') return;
    void runPreviewDenoise(denoiseDeps(store), previewEdgeOf(store.getState()), modelMissing).then(async (missing) => {
      if (missing === null) return;
      update({ missing: true });
      const all = (await smartModelStatus().catch(() => null)) as Record<string, Record<string, unknown>> | null;
      const e = all?.denoise;
      if (e) update({ consent: { id: DENOISE_MODEL, label: typeof e.label === 'string' ? e.label : 'SCUNet', bytes: num(e.bytes) ?? 0, license: typeof e.license === 'string' ? e.license : '', url: typeof e.url === 'string' ? e.url : '' } });
    });
  }, [on, still, due, key, store]);
  return null;
}
