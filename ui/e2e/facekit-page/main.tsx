// A page for the end-to-end checks of the shared face controls: the colour picker, a tool dialog
// with a percent row and a text field, a fly-out button and a point field, each holding its value
// in the page so that the checks read what the controls committed.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ColorField } from '../../src/sectionface/ColorField';
import { FlyoutButton, PercentRow, PointField, ToolDialog } from '../../src/sectionface/FaceControls';
import '../../src/chrome/style.css';

interface Log {
  events: string[];
}
const log: Log = { events: [] };
(window as unknown as { __kit: Log }).__kit = log;

function Board() {
  const [color, setColor] = useState('#336699');
  const [open, setOpen] = useState(false);
  const [amount, setAmount] = useState(0.5);
  const [point, setPoint] = useState(0.25);
  return (
    <div style={{ padding: 20, width: 260, display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div data-testid="kit-color" data-value={color}>
        <ColorField value={color} onChange={setColor} label="Fill color" testid="kit-picker" />
      </div>
      <div data-testid="kit-point" data-value={point}>
        <PointField value={point} onCommit={setPoint} testid="kit-point-field" label="Point" />
      </div>
      <FlyoutButton label="More" testid="kit-flyout" items={[{ id: 'a', label: 'First' }, { id: 'b', label: 'Second' }]} onPick={(id) => log.events.push(`pick:${id}`)} />
      <button data-testid="kit-open-dialog" onClick={() => setOpen(true)}>
        Open
      </button>
      <div data-testid="kit-amount" data-value={amount} />
      {open && (
        <ToolDialog
          testid="kit-dialog"
          title="Strength"
          blurb="How strong the tool works."
          onCancel={() => {
            log.events.push('cancel');
            setOpen(false);
          }}
          onDone={() => {
            log.events.push('done');
            setOpen(false);
          }}
        >
          <PercentRow label="Strength" value={amount} lo={0} hi={1} hard={[0, 2]} testid="kit-percent" onChange={setAmount} />
          <input data-testid="kit-dialog-text" aria-label="Name" defaultValue="" />
        </ToolDialog>
      )}
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Board />
  </StrictMode>,
);
