// A panorama's automatic crop: the largest rectangle the stitched frames fill, set as the Crop &
// Rotate crop while the crop is untouched. The edit loader applies it when a panorama opens; the
// panorama panel applies it again after each change of the stitch settings.
import { shownError } from '../../backend/command';
import { panoAutoCrop, panoInfo } from '../../backend/wrappers';
import { logMsg } from '../../log/log';
import type { Action, AppState } from '../../store/state';
import { autoCropStep, readPanoRecord, type CropRect } from './panels';

export interface PanoCropDeps {
  state(): AppState;
  dispatch(action: Action): void;
}

/** The crop auto-crop set, per panorama, for this session. */
const autoCrops = new Map<string, CropRect>();
const cropRequests = new Map<string, number>();

function readCrop(v: unknown): CropRect | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  const pick = (a: string, b: string) => (typeof r[a] === 'number' ? (r[a] as number) : typeof r[b] === 'number' ? (r[b] as number) : null);
  const x = pick('x', 'crop_x');
  const y = pick('y', 'crop_y');
  const w = pick('w', 'crop_w');
  const h = pick('h', 'crop_h');
  return x !== null && y !== null && w !== null && h !== null && w > 0 && h > 0 ? { x, y, w, h } : null;
}

/** Applies (on) or takes back (off) the panorama's automatic crop. Only the latest request for the
 * photograph is applied, and only while it is still the active one. `unedited` false leaves an
 * edited panorama's saved crop alone unless auto-crop set it in this session. */
export async function applyPanoAutoCrop(deps: PanoCropDeps, imageId: string, on: boolean, unedited = true): Promise<void> {
  const ticket = (cropRequests.get(imageId) ?? 0) + 1;
  cropRequests.set(imageId, ticket);
  let auto: CropRect | null = null;
  if (on) {
    try {
      auto = readCrop(await panoAutoCrop(imageId));
    } catch (error) {
      logMsg('warn', `Panorama auto-crop failed: ${shownError(error)}`);
      return;
    }
  }
  const s = deps.state();
  if (cropRequests.get(imageId) !== ticket || s.activeImage !== imageId) return;
  const remembered = autoCrops.get(imageId) ?? null;
  if (!unedited && remembered === null) return;
  const crop = s.nodes.find((n) => n.type === 'tervix.crop_rotate');
  const step = autoCropStep(crop, remembered, on, auto);
  if (!step || !crop) return;
  deps.dispatch({ type: 'set_params', id: crop.id, values: { crop_x: step.x, crop_y: step.y, crop_w: step.w, crop_h: step.h } });
  if (on) autoCrops.set(imageId, step);
  else autoCrops.delete(imageId);
}

/** The automatic crop of a panorama that has just been read: applied when the panorama's
 * auto-crop setting is on. */
export async function panoCropOnLoad(deps: PanoCropDeps, imageId: string, unedited: boolean): Promise<void> {
  let on = false;
  try {
    on = readPanoRecord(await panoInfo(imageId))?.auto_crop === true;
  } catch (error) {
    logMsg('warn', `Panorama auto-crop failed: ${shownError(error)}`);
    return;
  }
  if (on) await applyPanoAutoCrop(deps, imageId, true, unedited);
}
