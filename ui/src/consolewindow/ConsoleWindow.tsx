// The "console" window's top-level view.
import { AuxWindow } from '../chrome/AuxWindow';

export function ConsoleWindow() {
  return <AuxWindow role="console" title="Tervix Console" />;
}
