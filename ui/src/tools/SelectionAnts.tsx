// Marching ants over the picture: the outline of every selection in use (the document selection,
// selected selection masks, the active adjustment layer's selection mask), from the page's own
// field while regions are drawn, or from the engine's rendered mask traced by the ants worker when
// the selection has strokes, a matte or edges only the engine knows. Soft (feathered) edges are a
// thin dashed line. The drawn text is capped, dropping later loops.
import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore, useDispatch, useSelect, useSelectItems } from '../app/store';
import type { GraphNode } from '../graph/model';
import { renderMaskOf } from '../backend/wrappers/previews';
import { antsTracer, runInSlices } from '../selectionfield/antsClient';
import { ANTS_MAX_CHARS, loopPath, type Loop } from '../selectionfield/contours';
import { boundedRegions, exactLoops, maskPlane, MaskPacer, needsEngineMask, REGIONS_REFUSED, selectionAntsSteps, type Outline } from '../selectionfield/outline';
import { loadPicture, pictureOf } from '../selectionfield/pictures';
import type { AppState } from '../store';
import { adjustmentMaskOf, DOCUMENT_SELECTION, SELECTION_MASK } from '../store/branches/selections';
import './selection.css';

/** The selection nodes whose ants show. */
export function antsNodes(s: AppState): GraphNode[] {
  const out: GraphNode[] = [];
  const add = (n: GraphNode | undefined) => {
    if (n && n.type === SELECTION_MASK && n.enabled !== false && !out.includes(n)) out.push(n);
  };
  add(s.nodes.find((n) => n.id === DOCUMENT_SELECTION));
  for (const id of s.selection) add(s.nodes.find((n) => n.id === id));
  add(adjustmentMaskOf(s));
  return out;
}

/** The paths of loops, at most ANTS_MAX_CHARS characters in all. */
export function cappedPaths(loops: readonly Loop[], budget = ANTS_MAX_CHARS): string[] {
  const out: string[] = [];
  let used = 0;
  for (const l of loops) {
    const d = loopPath(l);
    if (d === '') continue;
    if (used + d.length > budget) break;
    out.push(d);
    used += d.length;
  }
  return out;
}

const GEOMETRY_KINDS: ReadonlySet<string> = new Set(['path', 'bezier', 'brush', 'marquee']);
/** Whether any region needs the picture's colours. */
export const readsPicture = (regions: unknown[] | undefined): boolean => (regions ?? []).some((r) => !!r && typeof r === 'object' && !GEOMETRY_KINDS.has(String((r as { kind?: unknown }).kind)));

const nodeKey = (n: GraphNode) => JSON.stringify([n.id, n.type, n.params ?? {}, n.textParams ?? {}, n.regions ?? [], n.strokes ?? []]);

/** The exact loops of a node from the engine's mask, while it needs one; null until they come. */
function useEngineLoops(node: GraphNode, wanted: boolean): Loop[] | null {
  const store = useAppStore();
  const [loops, setLoops] = useState<{ key: string; loops: Loop[] } | null>(null);
  const version = useSelect((s) => s.renderVersion);
  const epoch = useSelect((s) => s.depthEpoch);
  const image = useSelect((s) => s.activeImage);
  const key = `${image}|${version}|${epoch}|${nodeKey(node)}`;
  const pacer = useRef<MaskPacer<Loop[] | null> | null>(null);
  pacer.current ??= new MaskPacer<Loop[] | null>((k, v) => {
    if (v) setLoops({ key: k, loops: v });
  });
  useEffect(() => {
    if (!wanted) return;
    pacer.current!.need(key, async () => {
      const url = await renderMaskOf(store.getState(), node.id);
      if (!url) return null;
      const pic = await loadPicture(url);
      if (!pic) return null;
      const job = antsTracer().trace(maskPlane(pic.rgba, pic.w, pic.h), pic.w, pic.h);
      return (await job.promise).shown;
    });
  }, [key, wanted]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => pacer.current?.reset(), []);
  return wanted && loops ? loops.loops : null;
}

/** The approximate outline of a node, worked out in short slices after each change so that a
 * large field never holds the page up; the outline before stays up until the new one is done. */
function useApproxOutline(node: GraphNode, image: () => HTMLImageElement | null, aspect: number): Outline | null {
  const [outline, setOutline] = useState<Outline | null>(null);
  useEffect(() => {
    let alive = true;
    // Only colour and range regions read the picture.
    const picture = readsPicture(node.regions) ? pictureOf(image()) : null;
    runInSlices(selectionAntsSteps(node, picture, aspect), setOutline, () => alive);
    return () => {
      alive = false;
    };
  }, [node, aspect]); // eslint-disable-line react-hooks/exhaustive-deps
  return outline;
}

// A plain function: the tools chunk calls nothing of React while it loads.
function NodeAnts({ node, image, aspect }: { node: GraphNode; image: () => HTMLImageElement | null; aspect: number }) {
  const dispatch = useDispatch();
  const deferred = useDeferredValue(node);
  const engine = needsEngineMask(deferred);
  const exact = exactLoops(deferred, useEngineLoops(deferred, engine));
  const refused = useMemo(() => boundedRegions(deferred.regions).refused, [deferred.regions]);
  useEffect(() => {
    if (refused > 0) dispatch({ type: 'set_notice', text: REGIONS_REFUSED(refused) });
  }, [refused, dispatch]);
  const approx = useApproxOutline(deferred, image, aspect);
  const loops = exact ?? approx?.shown ?? [];
  const soft = exact ? [] : (approx?.softEdges ?? []);
  const paths = useMemo(() => cappedPaths(loops), [loops]);
  const softPaths = useMemo(() => cappedPaths(soft, ANTS_MAX_CHARS / 4), [soft]);
  if (paths.length === 0 && softPaths.length === 0) return null;
  const d = paths.join(' ');
  return (
    <g data-node={node.id} data-exact={exact ? 'true' : 'false'} data-loops={paths.length}>
      {d !== '' && <path className="ants-under" d={d} />}
      {d !== '' && <path className="ants-over" d={d} />}
      {softPaths.length > 0 && <path className="ants-soft" d={softPaths.join(' ')} />}
    </g>
  );
}

/** The ants of the selections in use; a change to any other node leaves them as they are. */
export function SelectionAnts({ image, aspect }: { image: () => HTMLImageElement | null; aspect: number }) {
  const nodes = useSelectItems(antsNodes);
  if (nodes.length === 0) return null;
  return (
    <svg className="selection-ants" data-testid="selection-ants" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
      {nodes.map((n) => (
        <NodeAnts key={n.id} node={n} image={image} aspect={aspect} />
      ))}
    </svg>
  );
}
