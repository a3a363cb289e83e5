// The object tool over the photograph: a click names the object of the object mask's matte layer
// under the pointer and adds it to the mask; an Alt-click takes it out.
import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { mattePick } from '../backend/wrappers/vision';
import { useAppStore, useDispatch } from '../store/appStore';
import { reportToolError } from '../hints/hints';
import { toPicture } from './handles';
import { errorText } from '../sectionface/matteJobs';
import { toggledMatteNames } from '../sectionface/maskFaces';

export function ObjectPickOverlay({ zoom, rotation }: { zoom: number; rotation: number }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = ref.current;
    const asked = store.getState();
    const node = asked.pickNode === null ? undefined : asked.nodes.find((n) => n.id === asked.pickNode);
    if (e.button !== 0 || !el || !node) return;
    e.stopPropagation();
    const r = el.getBoundingClientRect();
    const q = toPicture({ cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom, rotation }, e.clientX, e.clientY);
    if (q.x < 0 || q.x > 1 || q.y < 0 || q.y > 1) return;
    const take = e.altKey;
    mattePick(asked, node.textParams?.layer ?? '', q.x, q.y)
      .then((answer) => {
        const s = store.getState();
        // An answer for a photograph, mask or tool no longer aimed at is dropped.
        if (typeof answer !== 'string' || answer === '' || s.tool !== 'pick' || s.pickNode !== node.id || s.activeImage !== asked.activeImage) return;
        const now = s.nodes.find((n) => n.id === node.id);
        const next = toggledMatteNames(now?.textParams?.names, answer, take);
        if (next !== null) dispatch({ type: 'set_text_param', id: node.id, param: 'names', value: next });
      })
      .catch((err: unknown) => reportToolError('Object mask', errorText(err)));
  };
  return <div ref={ref} className="pick-overlay" data-testid="object-pick-overlay" onPointerDown={press} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}
