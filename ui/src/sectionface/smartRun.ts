// One run of the smart selection model for a mask's clicks: the model that served them and, for a
// selection, the matte the selection renders from. A selection takes a model's mask only as a
// baked matte, so after the clicks are computed the same request is asked for the id of the mask
// they made (the segmentation's picture is kept by the back end, so the second ask is quick).
import { smartClick, smartSelect } from '../backend/wrappers/vision';
import { SELECTION_MASK } from '../store/branches/selections';
import { matteIdOf } from './matteJobs';

export interface SmartRunAsk {
  imageId: string;
  nodeId: string;
  nodeType: string;
  prompts: string;
  mode: string;
  aim: string;
  model: string;
}

export interface SmartRunDeps {
  click: typeof smartClick;
  select: typeof smartSelect;
}

/** The model that served the clicks (null when none answered) and, for a selection, its baked
 * matte ("baked:<id>", null for another mask or when no id came back). */
export async function runSmartClick(ask: SmartRunAsk, deps: SmartRunDeps = { click: smartClick, select: smartSelect }): Promise<{ model: string | null; matteId: string | null }> {
  const served = await deps.click(ask.imageId, ask.nodeId, ask.prompts, ask.mode, ask.aim, ask.model);
  const model = typeof served === 'string' && served !== '' ? served : null;
  if (ask.nodeType !== SELECTION_MASK || model === null) return { model, matteId: null };
  const id = matteIdOf(await deps.select(ask.imageId, ask.nodeId, ask.mode, ask.prompts, ask.aim, model));
  return { model, matteId: id === null ? null : `baked:${id.replace(/^baked:/, '')}` };
}
