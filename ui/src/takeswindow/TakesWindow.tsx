// The "takes" window's top-level view.
import { AuxWindow } from '../chrome/AuxWindow';

export function TakesWindow() {
  return <AuxWindow role="takes" title="Tervix Takes" />;
}
