// The "graph" window: the node editor of the main window's graph with its inspector and the side
// panel of the selected card, fed by the main window's snapshots; every change goes back to the
// main window as an action.
import { useEffect, useRef } from 'react';
import { useSelect } from '../store/appStore';
import { AuxWindow } from '../chrome/AuxWindow';
import { GraphEditor } from '../grapheditor/GraphEditor';
import { GraphSidePanel } from '../grapheditor/SidePanel';
import type { HotkeyOverrides, KeyEventLike } from '../index/hotkeys';
import { Inspector } from '../sectionface/Inspector';
import { GRAPH_KEY_CHANNEL, transport } from '../transport/transport';
import { GRAPH_LABEL } from '../transport/windows';
import { popoutKeyCommand } from './keys';
import { useFrame } from '../popout/frame';
import { DockButton, PopoutBody } from '../popout/PopoutBody';
import { usePopoutStore, type PopoutStore } from '../popout/popoutStore';

function GraphBody({ store }: { store: PopoutStore }) {
  const home = useSelect((s) => s.inspectorHome);
  const width = useSelect((s) => s.panelSizes.right);
  const photo = useSelect((s) => s.images.find((i) => i.id === s.activeImage)?.name ?? '');
  const editor = useRef<HTMLDivElement>(null);
  const frame = useFrame(true);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const id = popoutKeyCommand(e as unknown as KeyEventLike, (store.getState().prefs.hotkeys ?? {}) as HotkeyOverrides);
      if (id === null) return;
      e.preventDefault();
      if (id === 'graph.frame') {
        const el = editor.current;
        if (el) store.dispatch({ type: 'frame_graph', w: el.clientWidth, h: el.clientHeight });
      } else transport().send(GRAPH_KEY_CHANNEL, id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);
  return (
    <div className="graph-window-body popout-fill" data-testid="graph-window">
      <div className="graph-window-head">
        <span>TERVIX · Graph</span>
        <span className="dim" data-testid="graph-window-photo">
          {photo}
        </span>
        <DockButton label={GRAPH_LABEL} testid="graph-window-dock" hint="Put the graph back in the main window" />
      </div>
      <div className="graph-window-main">
        <div ref={editor} className="graph-dock">
          <GraphEditor />
        </div>
        {home === 'graph' ? (
          <div className="right-panel" style={{ width }} data-testid="graph-window-inspector">
            <Inspector width={width} frameUrl={frame.frame} />
          </div>
        ) : (
          <button className="collapsed-inspector" data-testid="graph-window-inspector-bar" data-hint="Show the inspector in this window" onClick={() => store.dispatch({ type: 'set_inspector_home', home: 'graph' })}>
            INSPECTOR
          </button>
        )}
        <GraphSidePanel />
      </div>
    </div>
  );
}

export function GraphWindow() {
  const { store, ready } = usePopoutStore();
  return (
    <AuxWindow role="graph" title="Tervix Graph">
      <PopoutBody store={store} ready={ready}>
        <GraphBody store={store} />
      </PopoutBody>
    </AuxWindow>
  );
}
