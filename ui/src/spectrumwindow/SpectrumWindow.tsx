// The "spectrum" window's top-level view.
import { AuxWindow } from '../chrome/AuxWindow';

export function SpectrumWindow() {
  return <AuxWindow role="spectrum" title="Tervix Spectrums" />;
}
