// The "bend" window: the Color Bend face for the graph's Color Bend node, fed with the main
// window's frame; every change goes back to the main window as an action.
import { AuxWindow } from '../chrome/AuxWindow';
import { PopoutBody } from '../popout/PopoutBody';
import { usePopoutStore } from '../popout/popoutStore';
import { SectionWindowBody } from '../toolwindow/ToolWindow';
import { BEND_LABEL } from '../transport/windows';

export function BendWindow() {
  const { store, ready } = usePopoutStore();
  return (
    <AuxWindow role="bend" title="Tervix Color Bend">
      <PopoutBody store={store} ready={ready} waiting="Waiting for the main window.">
        <SectionWindowBody kind="bend" needsFrame dockLabel={BEND_LABEL} dockHint="Put the color wheel back in the panel" />
      </PopoutBody>
    </AuxWindow>
  );
}
