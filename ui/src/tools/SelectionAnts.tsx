// Marching ants over the picture: the outline of every selection in use (the document selection,
// selected selection masks, the active adjustment layer's selection mask), from the page's own
// field while regions are drawn, or from the engine's rendered mask traced by the ants worker when
// the selection has strokes, a matte or edges only the engine knows. Soft (feathered) edges are a
// thin dashed line. The drawn text is capped, dropping later loops. While the viewer shows a
// full-resolution patch of the frame, an engine outline is traced again from a full-resolution
// patch of the mask: its loops are drawn inside the patch and the frame's loops around it.
import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore, useDispatch, useSelect, useSelectItems } from '../store/appStore';
import type { GraphNode } from '../graph/model';
import { renderMaskOf, renderMaskPatchOf } from '../backend/wrappers/previews';
import { antsTracer, runInSlices } from '../selectionfield/antsClient';
import { ANTS_MAX_CHARS, loopPath, outsideOfRectPath, type Loop } from '../selectionfield/contours';
import {
  boundedRegions,
  exactLoops,
  maskPlane,
  MaskPacer,
  needsEngineMask,
  padEdges,
  patchLoopsInFrame,
  patchRectOf,
  REGIONS_REFUSED,
  selectionAntsSteps,
  SettledLatest,
  type FrameRect,
  type Outline,
  type OutlinePatch,
} from '../selectionfield/outline';
import { loadPicture, pictureOf } from '../selectionfield/pictures';
import type { AppState } from '../store';
import { adjustmentMaskOf, currentSelection, DOCUMENT_SELECTION, SELECTION_MASK } from '../store/branches/selections';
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

/** What a rendered mask of a node depends on: the photograph, the render version, the depth epoch
 * and the node itself. */
function useMaskKey(node: GraphNode): string {
  const version = useSelect((s) => s.renderVersion);
  const epoch = useSelect((s) => s.depthEpoch);
  const image = useSelect((s) => s.activeImage);
  return `${image}|${version}|${epoch}|${nodeKey(node)}`;
}

/** The exact loops of a node from the engine's mask, while it needs one; null until they come. */
function useEngineLoops(node: GraphNode, wanted: boolean): { loops: Loop[]; url: string } | null {
  const store = useAppStore();
  const [loops, setLoops] = useState<{ key: string; loops: Loop[]; url: string } | null>(null);
  const key = useMaskKey(node);
  const pacer = useRef<MaskPacer<Loop[] | null> | null>(null);
  const urls = useRef(new Map<string, string>());
  pacer.current ??= new MaskPacer<Loop[] | null>((k, v) => {
    if (v) setLoops({ key: k, loops: v, url: urls.current.get(k) ?? '' });
  });
  useEffect(() => {
    if (!wanted) return;
    pacer.current!.need(key, async () => {
      const url = await renderMaskOf(store.getState(), node.id);
      if (!url) return null;
      urls.current.clear();
      urls.current.set(key, url);
      const pic = await loadPicture(url);
      if (!pic) return null;
      const job = antsTracer().trace(maskPlane(pic.rgba, pic.w, pic.h), pic.w, pic.h);
      return (await job.promise).shown;
    });
  }, [key, wanted]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => pacer.current?.reset(), []);
  return wanted && loops ? { loops: loops.loops, url: loops.url } : null;
}

/** The outline of a node's mask over a full-resolution patch of the frame, while one is shown and
 * the node's outline comes from the engine: asked once the node, the render and the rectangle have
 * held still for a moment, the latest wins; null until it comes and whenever it no longer fits. */
function useMaskPatch(node: GraphNode, rect: FrameRect | null): OutlinePatch | null {
  const store = useAppStore();
  const [patch, setPatch] = useState<{ key: string; patch: OutlinePatch } | null>(null);
  const mask = useMaskKey(node);
  const key = rect ? `${rect.join(',')}|${mask}` : null;
  const asker = useRef<SettledLatest<OutlinePatch | null> | null>(null);
  asker.current ??= new SettledLatest<OutlinePatch | null>((k, v) => setPatch(v ? { key: k, patch: v } : null));
  useEffect(() => {
    if (key === null || rect === null) {
      asker.current!.reset();
      return;
    }
    asker.current!.need(key, async () => {
      const answer = await renderMaskPatchOf(store.getState(), node.id, rect);
      if (!answer) return null;
      const pic = await loadPicture(answer.url);
      if (!pic) return null;
      const padded = padEdges(maskPlane(pic.rgba, pic.w, pic.h), pic.w, pic.h);
      const traced = await antsTracer().trace(padded.plane, padded.w, padded.h).promise;
      const at = patchRectOf(answer.rect, rect);
      return { rect: at, ants: patchLoopsInFrame(traced.shown, pic.w, pic.h, at) };
    });
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => asker.current?.reset(), []);
  return patch !== null && patch.key === key ? patch.patch : null;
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
/** The fill of the area outside a selection, per preview mode (overlay: red at half strength). */
export const PREVIEW_FILLS: Readonly<Record<string, { outside: string; inside?: string }>> = {
  overlay: { outside: 'rgba(208, 52, 44, 0.5)' },
  black: { outside: '#000' },
  white: { outside: '#fff' },
  bw: { outside: '#000', inside: '#fff' },
  transparent: { outside: 'var(--bg-viewer)' },
};

/** The selection preview of one selection: the outside tinted, by the loops under the even-odd rule. */
export function previewPath(paths: readonly string[]): string {
  return paths.length === 0 ? '' : `M0 0H100V100H0Z ${paths.join(' ')}`;
}

/** A rectangle of the frame in the ants' 0..100 units. */
const rectAttrs = ([x, y, w, h]: FrameRect) => ({ x: x * 100, y: y * 100, width: w * 100, height: h * 100 });

function NodeAnts({ node, image, aspect, preview, patchRect }: { node: GraphNode; image: () => HTMLImageElement | null; aspect: number; preview: string | null; patchRect: FrameRect | null }) {
  const dispatch = useDispatch();
  // A plane picture that did not load (its address was given back) leaves the preview to the loops.
  const [failedPlane, setFailedPlane] = useState<string | null>(null);
  const deferred = useDeferredValue(node);
  const engine = needsEngineMask(deferred);
  const traced = useEngineLoops(deferred, engine);
  // A trace that found nothing falls back to the approximate outline, unless only the engine can draw the shape.
  const exact = traced !== null && exactLoops(deferred, traced.loops) !== null ? traced : null;
  const refused = useMemo(() => boundedRegions(deferred.regions).refused, [deferred.regions]);
  useEffect(() => {
    if (refused > 0) dispatch({ type: 'set_notice', text: REGIONS_REFUSED(refused) });
  }, [refused, dispatch]);
  const approx = useApproxOutline(deferred, image, aspect);
  const loops = exact?.loops ?? approx?.shown ?? [];
  const soft = exact ? [] : (approx?.softEdges ?? []);
  const asked = useMaskPatch(deferred, engine ? patchRect : null);
  // Only an outline from the engine is refined by its patch.
  const patch = exact ? asked : null;
  const paths = useMemo(() => cappedPaths(loops), [loops]);
  const softPaths = useMemo(() => cappedPaths(soft, ANTS_MAX_CHARS / 4), [soft]);
  const patchPaths = useMemo(() => (patch ? cappedPaths(patch.ants) : []), [patch]);
  if (paths.length === 0 && softPaths.length === 0 && patchPaths.length === 0) return null;
  const d = paths.join(' ');
  const pd = patchPaths.join(' ');
  const fill = preview === null ? null : (PREVIEW_FILLS[preview] ?? PREVIEW_FILLS.overlay);
  return (
    <g data-node={node.id} data-exact={exact ? 'true' : 'false'} data-loops={paths.length}>
      {fill && exact?.url && exact.url !== failedPlane ? (
        // From the engine's plane: each pixel's share of the tint is how far it lies outside.
        <g data-testid="selection-preview" data-mode={preview} data-road="plane">
          <defs>
            <filter id={`outside-${node.id}`} colorInterpolationFilters="sRGB">
              <feColorMatrix type="matrix" values="-1 0 0 0 1  -1 0 0 0 1  -1 0 0 0 1  0 0 0 1 0" />
            </filter>
            <mask id={`outside-mask-${node.id}`} maskUnits="userSpaceOnUse" x="0" y="0" width="100" height="100">
              <image href={exact.url} x="0" y="0" width="100" height="100" preserveAspectRatio="none" filter={`url(#outside-${node.id})`} onError={() => setFailedPlane(exact.url)} />
            </mask>
          </defs>
          {fill.inside && <rect x="0" y="0" width="100" height="100" fill={fill.inside} />}
          <rect x="0" y="0" width="100" height="100" fill={fill.outside} mask={`url(#outside-mask-${node.id})`} />
        </g>
      ) : (
        fill &&
        d !== '' && (
          <g data-testid="selection-preview" data-mode={preview} data-road="loops">
            {fill.inside && <path d={d} fill={fill.inside} fillRule="evenodd" stroke="none" />}
            <path d={previewPath(paths)} fill={fill.outside} fillRule="evenodd" stroke="none" />
          </g>
        )
      )}
      {patch && (
        <defs>
          <clipPath id={`ants-outside-${node.id}`} clipPathUnits="userSpaceOnUse">
            <path d={outsideOfRectPath(patch.rect)} clipRule="evenodd" />
          </clipPath>
          <clipPath id={`ants-inside-${node.id}`} clipPathUnits="userSpaceOnUse">
            <rect {...rectAttrs(patch.rect)} />
          </clipPath>
        </defs>
      )}
      <g data-testid="selection-ants-frame" clipPath={patch ? `url(#ants-outside-${node.id})` : undefined}>
        {d !== '' && <path className="ants-under" d={d} />}
        {d !== '' && <path className="ants-over" d={d} />}
        {softPaths.length > 0 && <path className="ants-soft" d={softPaths.join(' ')} />}
      </g>
      {patch && (
        <g data-testid="selection-ants-patch" data-rect={patch.rect.join(',')} data-loops={patchPaths.length} clipPath={`url(#ants-inside-${node.id})`}>
          {pd !== '' && <path className="ants-under" d={pd} />}
          {pd !== '' && <path className="ants-over" d={pd} />}
        </g>
      )}
    </g>
  );
}

/** The ants of the selections in use; a change to any other node leaves them as they are. */
export function SelectionAnts({ image, aspect, patchRect = null }: { image: () => HTMLImageElement | null; aspect: number; patchRect?: FrameRect | null }) {
  const nodes = useSelectItems(antsNodes);
  // While selecting or polishing, the selection being edited shows what lies outside it.
  const previewed = useSelect((s) => (s.tool === 'polish' || s.tool === 'select' ? (currentSelection(s)?.id ?? null) : null));
  const mode = useSelect((s) => s.polishPreview);
  if (nodes.length === 0) return null;
  return (
    <svg className="selection-ants" data-testid="selection-ants" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
      {nodes.map((n) => (
        <NodeAnts key={n.id} node={n} image={image} aspect={aspect} preview={n.id === previewed ? mode : null} patchRect={patchRect} />
      ))}
    </svg>
  );
}
