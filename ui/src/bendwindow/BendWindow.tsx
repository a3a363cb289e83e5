// The "bend" window's top-level view.
import { AuxWindow } from '../chrome/AuxWindow';

export function BendWindow() {
  return <AuxWindow role="bend" title="Tervix Color Bend" />;
}
