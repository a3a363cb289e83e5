// A page for the end-to-end checks of the shared slider: the real main window and, beside it, a
// graph parameter (Exposure) on the shared slider wired as the inspector wires it, so that a drag
// goes through the real store and its history.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MainWindowRoot } from '../../src/app/App';
import { createMainWindow } from '../../src/app/mainWindow';
import { useDispatch, useSelect } from '../../src/store/appStore';
import { ParamSlider } from '../../src/chrome/ParamSlider';
import { paramRange } from '../../src/graph/params';
import { installStoreSeams } from '../../src/store/seams';
import { getEntries, setLogLevel } from '../../src/log/log';
import { flashStatus } from '../../src/hints/hints';
import '../../src/chrome/style.css';

function ExposureRow() {
  const dispatch = useDispatch();
  const value = useSelect((s) => s.nodes.find((n) => n.id === 'exposure')?.params?.exposure ?? 0);
  const [lo, hi] = paramRange('exposure', 'tervix.exposure');
  return (
    <div data-testid="slider-harness" style={{ position: 'fixed', left: 520, bottom: 40, width: 420, padding: 10, background: 'var(--bg-panel)', border: '1px solid var(--line-4)', zIndex: 50 }}>
      <ParamSlider nodeId="exposure" param="exposure" label="Exposure" value={value} lo={lo} hi={hi} step={0.01} centered hint="Exposure in stops" testid="harness-exposure" dispatch={dispatch} />
    </div>
  );
}

installStoreSeams();
const main = createMainWindow();
// What the benchmark reads: the page log (the render pump's lines) and its level.
(window as unknown as { __harness: unknown }).__harness = {
  logLines: () => getEntries().map((e) => e.message),
  debug: () => setLogLevel('debug'),
  openFolder: (path: string) => main.flows.openFolderFlow(path),
  // Blanks the status line until the next flash, so that a flash of the same text is seen again.
  blankStatus: () => flashStatus('', 600000),
};
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MainWindowRoot main={main} beside={<ExposureRow />} />
  </StrictMode>,
);
