// The library's reading of the "missing_trashed_photos" answer.
import type { MissingTrashedAnswer } from '../backend/wrappers/library';

/** The trashed photographs whose file is gone from .trash (ids and paths in parallel), and how
 * many on drives that are not connected were not checked. */
export interface MissingTrashed {
  count: number;
  skipped: number;
  ids: string[];
  paths: string[];
  skippedVolumes: string[];
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The report of an answer; a missing answer or missing members read as nothing found. */
export function readMissingTrashed(answer: MissingTrashedAnswer | null | undefined): MissingTrashed {
  const r = answer ?? {};
  const ids = texts(r.ids);
  return { count: ids.length, skipped: typeof r.skipped === 'number' ? r.skipped : 0, ids, paths: texts(r.paths), skippedVolumes: texts(r.skipped_volumes) };
}
