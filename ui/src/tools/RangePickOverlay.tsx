// The pick tool over the photograph: a click samples the range mask's input there and sets,
// widens or narrows the mask's luma window or hue band by the face's mode and target.
import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { sampleImage } from '../backend/wrappers';
import { logMsg } from '../log/log';
import { useAppStore, useDispatch } from '../store/appStore';
import { toPicture } from './handles';
import { rangePick, rangePickMode } from './rangePick';

const SAMPLE_RADIUS = 0.01;

export function RangePickOverlay({ zoom, rotation }: { zoom: number; rotation: number }) {
  const store = useAppStore();
  const dispatch = useDispatch();
  const ref = useRef<HTMLDivElement>(null);
  const press = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = ref.current;
    const node = store.getState().pickNode;
    if (e.button !== 0 || !el || node === null) return;
    e.stopPropagation();
    const r = el.getBoundingClientRect();
    const q = toPicture({ cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: el.offsetWidth, h: el.offsetHeight, zoom, rotation }, e.clientX, e.clientY);
    if (q.x < 0 || q.x > 1 || q.y < 0 || q.y > 1) return;
    const asked = store.getState();
    void sampleImage(asked, q.x, q.y, SAMPLE_RADIUS, node, 'in').then((answer) => {
      const s = store.getState();
      // An answer for a photograph, node or tool no longer aimed at is dropped.
      if (s.tool !== 'pick' || s.pickNode !== node || s.activeImage !== asked.activeImage) return;
      const sample = answer as { r?: unknown; g?: unknown; b?: unknown } | null;
      if (!sample || typeof sample.r !== 'number' || typeof sample.g !== 'number' || typeof sample.b !== 'number') {
        logMsg('warn', 'Range pick: no sample under the cursor');
        return;
      }
      const target = s.pickTarget === 'hue' ? 'hue' : 'luma';
      const mask = s.nodes.find((n) => n.id === node);
      const values = rangePick(mask?.params, { r: sample.r, g: sample.g, b: sample.b }, rangePickMode(s.pickMode), target);
      if (typeof values.refusal === 'string') return logMsg('warn', values.refusal);
      if (Object.keys(values).length > 0) dispatch({ type: 'set_params', id: node, values });
    });
  };
  return <div ref={ref} className="pick-overlay" data-testid="pick-overlay" onPointerDown={press} style={{ position: 'absolute', inset: 0, cursor: 'crosshair' }} />;
}
