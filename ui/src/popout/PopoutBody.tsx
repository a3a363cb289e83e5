// What every pop-out window shares: the waiting text until the main window's first snapshot, the
// store provider after it, and the dock button.
import type { ReactNode } from 'react';
import { StoreContext } from '../store/appStore';
import { dockThisWindow } from '../transport/popout';
import { transport } from '../transport/transport';
import type { PopoutStore } from './popoutStore';
import './popout.css';

export const WAITING = 'WAITING FOR THE MAIN WINDOW';

export function PopoutBody({ store, ready, waiting = WAITING, children }: { store: PopoutStore; ready: boolean; waiting?: string; children: ReactNode }) {
  if (!ready)
    return (
      <div className="panel-note" data-testid="popout-waiting">
        {waiting}
      </div>
    );
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

export function DockButton({ label, hint, testid }: { label: string; hint: string; testid: string }) {
  return (
    <button className="chip" data-testid={testid} data-hint={hint} onClick={() => void dockThisWindow(transport(), label)}>
      DOCK
    </button>
  );
}
