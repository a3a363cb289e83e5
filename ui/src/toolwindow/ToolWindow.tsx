// A tool panel shown in its own window; `kind` names the panel.
import { AuxWindow } from '../chrome/AuxWindow';
import type { ToolKind } from '../index/roles';

const TITLES: Record<ToolKind, string> = {
  wheels: 'Tervix Color Wheels',
  curves: 'Tervix Curves',
  toneeq: 'Tervix Tone Equalizer',
  recolor: 'Tervix Recolor',
  colorconsole: 'Tervix Color Tune',
};

export function ToolWindow({ kind }: { kind: ToolKind }) {
  return (
    <AuxWindow role="tool" title={TITLES[kind]}>
      <div data-testid="tool-kind">{kind}</div>
    </AuxWindow>
  );
}
