// The "graph" window's top-level view.
import { AuxWindow } from '../chrome/AuxWindow';

export function GraphWindow() {
  return <AuxWindow role="graph" title="Tervix Graph" />;
}
