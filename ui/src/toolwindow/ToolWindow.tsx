// A tool panel in its own window: the inspector's face of one section (Curves, Color Wheels, Tone
// Equalizer, Recolor, Color Tune; the Color Bend window shows its section the same way), fed by
// the main window's snapshots; every change goes back as an action.
import { useEffect, useRef } from 'react';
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
import { useElementSize } from '../grapheditor/size';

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

/** The stage size taken only when it changed by more than 6 pixels. */
export function settledSize(prev: { w: number; h: number }, next: { w: number; h: number }): { w: number; h: number } {
  return Math.abs(prev.w - next.w) > 6 || Math.abs(prev.h - next.h) > 6 ? next : prev;
}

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
  const measured = useElementSize(stage, { w: 600, h: 400 });
  const size = useRef(measured);
  size.current = settledSize(size.current, measured);
  const state = { nodes, activeLayer };
  const node = spec ? sectionNode(spec, state) : undefined;
  const shows = faceShows(kind, state);
  return (
    <div className="tool-window popout-fill" data-testid={kind === 'bend' ? 'bend-window' : `tool-window-${kind}`}>
      <div className="graph-window-head">
        <span>{title}</span>
        <span className="dim" />
        <DockButton label={dockLabel} testid={`tool-window-dock-${kind}`} hint={dockHint} />
      </div>
      <div ref={stage} className="tool-stage">
        {shows && spec && node ? (
          <SectionFace
            section={spec}
            node={node}
            rowNodes={rowNodesOf(spec, nodes)}
            curveFace={curveFace}
            frameUrl={needsFrame ? frame.frame : thumb}
            width={Math.max(280, size.current.w - 36)}
            poppedOut={false}
            dispatch={dispatch}
          />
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
