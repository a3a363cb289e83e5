// A tool panel in its own window: the inspector's face of one section (Curves, Color Wheels, Tone
// Equalizer, Recolor, Color Tune; the Color Bend window shows its section the same way), fed by
// the main window's snapshots; every change goes back as an action.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useAppStore, useSelect } from '../store/appStore';
import { AuxWindow } from '../chrome/AuxWindow';
import type { ToolKind } from '../index/roles';
import { logDebug } from '../log/log';
import { useFrame } from '../popout/frame';
import { DockButton, PopoutBody } from '../popout/PopoutBody';
import { usePopoutStore } from '../popout/popoutStore';
import { SectionFace } from '../sectionface/SectionFace';
import { rowNodesOf, sectionByTitle, sectionNode } from '../sectionface/sections';
import type { AppState } from '../store';
import { useElementSize } from '../chrome/size';
import { BEND_DISC_START, bendDiscSize, settledSize, STAGE_SIDE_PADDING, STAGE_START, windowedFace, type Stage } from './sizes';

const TITLES: Record<ToolKind, string> = {
  wheels: 'Tervix Color Wheels',
  curves: 'Tervix Curves',
  toneeq: 'Tervix Tone Equalizer',
  recolor: 'Tervix Recolor',
  colorconsole: 'Tervix Color Tune',
};

export const SECTION_OF: Readonly<Record<ToolKind | 'bend', string>> = {
  curves: 'Curves',
  wheels: 'Color Wheels',
  toneeq: 'Tone Equalizer',
  recolor: 'Recolor',
  colorconsole: 'Color Tune',
  bend: 'Color Bend',
};

const isLayerNode = (id: string) => /^layer_\d+_/.test(id);

/** Whether the section's face shows: its node exists and is on, or is a layer's (never for Recolor,
 * whose card always asks to be switched on when its node is off). */
export function faceShows(kind: ToolKind | 'bend', state: Pick<AppState, 'nodes' | 'activeLayer'>): boolean {
  const spec = sectionByTitle(SECTION_OF[kind]);
  if (!spec) return false;
  const node = sectionNode(spec, state);
  if (!node) return false;
  if (node.enabled !== false) return true;
  return kind !== 'recolor' && isLayerNode(node.id);
}

/** The Color Bend face's width (the disc sizes itself from the stage). */
const BEND_MIN_WIDTH = 280;

/** The room inside an element's padding. */
function innerBox(el: HTMLElement): Stage {
  const css = getComputedStyle(el);
  const px = (v: string) => parseFloat(v) || 0;
  return { w: el.clientWidth - px(css.paddingLeft) - px(css.paddingRight), h: el.clientHeight - px(css.paddingTop) - px(css.paddingBottom) };
}

/** The Color Bend window's disc: recomputed from the room in the stage and the height the face
 * shows below the disc whenever the stage is measured anew or the face below the disc changes. */
function useBendDisc(stage: RefObject<HTMLDivElement | null>, measured: Stage, on: boolean): number {
  const [disc, setDisc] = useState(BEND_DISC_START);
  const [below, setBelow] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = stage.current;
    const face = el?.querySelector<HTMLElement>('.section-face');
    const discEl = face?.querySelector<HTMLElement>('.bend-disc');
    if (!on || !face || !discEl) return;
    const measure = () => {
      const next = Math.max(0, face.getBoundingClientRect().bottom - discEl.getBoundingClientRect().bottom);
      setBelow((b) => (b === next ? b : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(face);
    return () => ro.disconnect();
  }, [stage, on]);
  useLayoutEffect(() => {
    if (!on || below === null || !stage.current) return;
    const room = innerBox(stage.current);
    setDisc((d) => bendDiscSize(d, room, below));
  }, [stage, on, below, measured.w, measured.h]);
  return disc;
}

export function SectionWindowBody({ kind, needsFrame, dockLabel, dockHint }: { kind: ToolKind | 'bend'; needsFrame: boolean; dockLabel: string; dockHint: string }) {
  const dispatch = useAppStore().dispatch;
  const title = SECTION_OF[kind];
  const spec = sectionByTitle(title);
  const nodes = useSelect((s) => s.nodes);
  const activeLayer = useSelect((s) => s.activeLayer);
  const curveFace = useSelect((s) => String(s.curveMode ?? s.prefs.curveMode));
  const thumb = useSelect((s) => s.images.find((i) => i.id === s.activeImage)?.src ?? null);
  const frame = useFrame(false);
  const stage = useRef<HTMLDivElement>(null);
  const measured = useElementSize(stage, STAGE_START);
  const size = useRef(measured);
  size.current = settledSize(size.current, measured);
  const state = { nodes, activeLayer };
  const node = spec ? sectionNode(spec, state) : undefined;
  const shows = faceShows(kind, state);
  const disc = useBendDisc(stage, measured, kind === 'bend' && shows);
  const { w, h } = size.current;
  const face = useMemo(() => (kind === 'bend' ? { width: Math.max(BEND_MIN_WIDTH, w - STAGE_SIDE_PADDING), disc } : windowedFace(kind, { w, h })), [kind, w, h, disc]);
  return (
    <div className="tool-window popout-fill" data-testid={kind === 'bend' ? 'bend-window' : `tool-window-${kind}`}>
      <div className="graph-window-head">
        <span>{title}</span>
        <span className="dim" />
        <DockButton label={dockLabel} testid={`tool-window-dock-${kind}`} hint={dockHint} />
      </div>
      <div ref={stage} className="tool-stage">
        {shows && spec && node ? (
          // The face keeps its windowed width: a window narrower than the face's minimum scrolls
          // the face rather than drawing it smaller.
          <div className="tool-face" style={{ width: face.width }}>
            <SectionFace
              section={spec}
              node={node}
              rowNodes={rowNodesOf(spec, nodes)}
              curveFace={curveFace}
              frameUrl={needsFrame ? frame.frame : thumb}
              width={face.width}
              sized={face}
              poppedOut={false}
              dispatch={dispatch}
            />
          </div>
        ) : (
          <div className="tool-off" data-testid={`tool-off-${kind}`}>
            <p>{`${title} has not been used on this photograph yet.`}</p>
            <button className="chip on" data-testid={`tool-on-${kind}`} onClick={() => dispatch({ type: 'set_category', title, on: true })}>
              SWITCH IT ON
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

export function ToolWindow({ kind }: { kind: ToolKind }) {
  const { store, ready } = usePopoutStore();
  useEffect(() => {
    logDebug(`${kind} window: open, asking the main window for state`);
  }, [kind]);
  useEffect(() => {
    if (ready) logDebug(`${kind} window: state received`);
  }, [ready, kind]);
  return (
    <AuxWindow role="tool" title={TITLES[kind]}>
      <div data-testid="tool-kind" hidden>
        {kind}
      </div>
      <PopoutBody store={store} ready={ready}>
        <SectionWindowBody kind={kind} needsFrame={kind === 'toneeq' || kind === 'recolor'} dockLabel={kind} dockHint="Put this tool back in the panel" />
      </PopoutBody>
    </AuxWindow>
  );
}
