// The frame of an auxiliary window: its title bar and a labelled body.
import type { ReactNode } from 'react';
import { TitleBar } from './TitleBar';

export function AuxWindow({ role, title, children }: { role: string; title: string; children?: ReactNode }) {
  return (
    <div data-testid={`view-${role}`}>
      <TitleBar title={title} />
      <div className="panel">{children}</div>
    </div>
  );
}
