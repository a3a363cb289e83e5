// The frame of an auxiliary window: its title bar, a labelled body and the status line that shows
// the hint of the control under the pointer.
import type { ReactNode } from 'react';
import { useHintSource } from '../hints/hooks';
import { PopoutStatus } from '../hints/PopoutStatus';
import { TitleBar } from './TitleBar';

export function AuxWindow({
  role,
  title,
  statusTestId,
  onBrowserClose,
  children,
}: {
  role: string;
  title: string;
  statusTestId?: string;
  onBrowserClose?: () => void;
  children?: ReactNode;
}) {
  useHintSource();
  return (
    <div data-testid={`view-${role}`} className="aux-window">
      <TitleBar title={title} onBrowserClose={onBrowserClose} />
      <div className="panel">{children}</div>
      <PopoutStatus testId={statusTestId ?? `${role}-status`} />
    </div>
  );
}
