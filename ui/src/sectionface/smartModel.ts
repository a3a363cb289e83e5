// The install state of a vision model as the model store reports it, for the faces and tools that
// offer a model's download card.
import { useEffect, useState } from 'react';
import { smartModelStatus } from '../backend/wrappers/vision';
import type { ConsentModel } from './faceKit';

/** A model's entry of the model list under its status key (the smart selection model by
 * default), and whether it is installed (null until known). */
export function useSmartModel(key = 'sam', fallback: { id: string; label: string } = { id: 'sam', label: 'Smart selection model' }): { installed: boolean | null; model: ConsentModel; refresh: () => void } {
  const [entry, setEntry] = useState<Record<string, unknown> | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    smartModelStatus()
      .then((all) => {
        if (live) setEntry((all?.[key] as Record<string, unknown>) ?? null);
      })
      .catch(() => live && setEntry(null));
    return () => {
      live = false;
    };
  }, [key, tick]);
  const model: ConsentModel = {
    id: typeof entry?.id === 'string' ? entry.id : fallback.id,
    label: typeof entry?.label === 'string' ? entry.label : fallback.label,
    bytes: typeof entry?.bytes === 'number' ? entry.bytes : 0,
    license: typeof entry?.license === 'string' ? entry.license : '',
    url: typeof entry?.url === 'string' ? entry.url : '',
  };
  return { installed: entry === null ? null : entry.installed === true, model, refresh: () => setTick((t) => t + 1) };
}
