// The Develop panel's scope strip: the scopes of the viewer's frame above the sections, or, while
// they are out in their own window, the bar that brings them back.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useAppStore, useDispatch, useSelect } from '../store/appStore';
import { renderMaskOf } from '../backend/wrappers/previews';
import { MaskPacer } from '../selectionfield/outline';
import { loadPicture } from '../selectionfield/pictures';
import { maskRedPlane } from './scopeMath';
import type { GraphNode } from '../graph/model';
import { FIELD, selectionField } from '../selectionfield/field';
import { pictureOf } from '../selectionfield/pictures';
import { ScopePanel, type ScopePanelProps, type ScopeSelection } from './ScopePanel';
import { useLiveFrameAddresses } from '../store/shownFrame';

const DOCUMENT_SELECTION = 'sel_doc';
const live = (r: unknown) => !!r && typeof r === 'object' && (r as { off?: unknown }).off !== true;

/** Whether the document selection has something to read the scopes from: a live region or a
 * baked matte. */
export const selectionReadable = (sel: GraphNode | undefined): boolean => !!sel && ((sel.regions ?? []).some(live) || (sel.textParams?.matte_id ?? '') !== '');

/** The document selection as a field over the frame, from its regions with its grow, smooth and
 * invert (colour regions read the picture on screen); null without a live region. */
function selectionFieldOf(sel: GraphNode | undefined, aspect: number): Float32Array | null {
  if (!sel || !(sel.regions ?? []).some(live)) return null;
  const picture = typeof document === 'undefined' ? null : pictureOf(document.querySelector<HTMLImageElement>('[data-testid="viewer-image"]'), FIELD);
  const p = sel.params ?? {};
  return selectionField(sel.regions ?? [], picture, { grow: p.grow, smooth: p.smooth, invert: p.invert }, aspect, { w: aspect, h: 1 });
}

type Plane = { values: Float32Array; w: number; h: number };

/** The document selection's mask rendered by the engine, while the scopes read the selection:
 * asked at most every 160 ms, one request at a time, the newest winning; null until it comes (or
 * outside the desktop shell). */
function useRenderedSelection(sel: GraphNode | undefined, wanted: boolean): Plane | null {
  const store = useAppStore();
  // The render version moves at every step of a drag: read only while the mask is wanted.
  const version = useSelect((s) => (wanted ? s.renderVersion : null));
  const image = useSelect((s) => s.activeImage);
  const key = `${image}|${version}|${JSON.stringify([sel?.params ?? {}, sel?.textParams ?? {}, sel?.regions ?? [], sel?.strokes ?? []])}`;
  const [plane, setPlane] = useState<{ key: string; plane: Plane } | null>(null);
  const pacer = useRef<MaskPacer<Plane | null> | null>(null);
  pacer.current ??= new MaskPacer<Plane | null>((k, v) => v && setPlane({ key: k, plane: v }));
  useEffect(() => {
    if (!wanted || !sel) return;
    pacer.current!.need(key, async () => {
      const url = await renderMaskOf(store.getState(), DOCUMENT_SELECTION);
      const pic = url ? await loadPicture(url, 2048) : null;
      return pic ? { values: maskRedPlane(pic.rgba, pic.w, pic.h), w: pic.w, h: pic.h } : null;
    });
  }, [key, wanted]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => pacer.current?.reset(), []);
  return wanted && plane?.key === key ? plane.plane : null;
}

type LiveScopeProps = Omit<ScopePanelProps, 'frames' | 'selection'> & {
  given: string | null;
  selection: Omit<ScopeSelection, 'field'> & { rendered: Plane | null; sel: GraphNode | undefined; aspect: number };
};

/** The scopes following every frame, the panel around them only the settled ones: only the
 * scope's reader follows the live frame, so a drag's frames render neither the strip's settings
 * nor the panel, only the reads that land (a few a second). */
const LiveScopePanel = memo(function LiveScopePanel({ given, selection: { rendered, sel, aspect, ...chip }, ...rest }: LiveScopeProps) {
  const frames = useLiveFrameAddresses(given);
  // Colour regions read the picture on screen: the page's own field follows the frame.
  const ownField = chip.on && !rendered;
  const fieldFrame = useSyncExternalStore(frames.subscribe, () => (ownField ? frames.get() : null));
  const field = useMemo(() => (ownField ? selectionFieldOf(sel, aspect) : null), [ownField, sel, aspect, fieldFrame]); // eslint-disable-line react-hooks/exhaustive-deps
  const selection = useMemo<ScopeSelection>(
    () => ({ ...chip, field: rendered ?? (field ? { values: field, w: FIELD, h: FIELD } : null), source: rendered ? 'mask' : 'field' }),
    [chip.available, chip.on, chip.toggle, rendered, field], // eslint-disable-line react-hooks/exhaustive-deps
  );
  return <ScopePanel {...rest} frames={frames} selection={selection} />;
});

export function ScopeStrip({ frameUrl: given }: { frameUrl: string | null }) {
  const dispatch = useDispatch();
  const out = useSelect((s) => s.spectrumsPoppedOut);
  const nonce = useSelect((s) => s.previewNonce);
  const line = useSelect((s) => s.profileLine);
  // The radius is kept in the photograph's pixels; the scope reads it against the frame's width.
  const radius = useSelect((s) => s.profileRadius / Math.max(1, s.sourceSizes[s.activeImage]?.w ?? 1));
  const drawing = useSelect((s) => s.profileDraw);
  const editing = useSelect((s) => s.profileEdit);
  const band = useSelect((s) => s.profileBand);
  const radiusPx = useSelect((s) => s.profileRadius);
  const harmony = useSelect((s) => s.harmony);
  const selOn = useSelect((s) => s.spectrumSel);
  const sel = useSelect((s) => s.nodes.find((n) => n.id === DOCUMENT_SELECTION));
  const aspect = useSelect((s) => {
    const size = s.sourceSizes[s.activeImage];
    return size && size.h > 0 ? size.w / size.h : 1;
  });
  const readable = selectionReadable(sel);
  const rendered = useRenderedSelection(sel, selOn && readable);
  // The scope's settings are made anew only when they change, so the scope renders for a frame
  // and not for every change of the store around it.
  const harmonyProps = useMemo<ScopePanelProps['harmony']>(() => ({ ...harmony, set: (value) => dispatch({ type: 'set_harmony', value }) }), [harmony, dispatch]);
  const toggleSelection = useCallback(() => dispatch({ type: 'toggle_spectrum_selection' }), [dispatch]);
  const selection = useMemo<LiveScopeProps['selection']>(() => ({ available: readable, on: selOn, toggle: toggleSelection, rendered, sel, aspect }), [readable, selOn, toggleSelection, rendered, sel, aspect]);
  const profile = useMemo<ScopePanelProps['profile']>(
    () => ({
      points: line?.points ?? null,
      radius,
      drawing,
      onDraw: () => dispatch({ type: 'toggle_profile_draw' }),
      onClear: () => dispatch({ type: 'set_profile_line', line: null }),
      onHover: (t) => dispatch({ type: 'set_profile_hover', t }),
      editing,
      onEdit: () => dispatch({ type: 'toggle_profile_edit' }),
      band,
      onBand: () => dispatch({ type: 'toggle_profile_band' }),
      radiusPx,
      onRadius: (radius) => dispatch({ type: 'set_profile_radius', radius }),
    }),
    [line, radius, drawing, editing, band, radiusPx, dispatch],
  );
  const popOut = useCallback(() => dispatch({ type: 'set_spectrums_popped_out', out: true }), [dispatch]);
  if (out)
    return (
      <div className="face-block popped-bar" data-testid="spectrum-bar">
        <span>Spectrums</span> <span className="dim">in their own window</span>
        <button className="chip" data-hint="Bring the scopes back into the panel" onClick={() => dispatch({ type: 'set_spectrums_popped_out', out: false })}>
          Bring back
        </button>
      </div>
    );
  return (
    <div className="face-block scope-strip" data-testid="scope-strip">
      <LiveScopePanel
        given={given}
        nonce={nonce}
        harmony={harmonyProps}
        selection={selection}
        onPopOut={popOut}
        profile={profile}
      />
    </div>
  );
}
