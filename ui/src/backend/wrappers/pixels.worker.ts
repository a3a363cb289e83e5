// The pixel worker: reads a picture address into RGBA pixels scaled to the asked edge, off the
// page's thread. It answers {id, width, height, data} (the pixels handed over, not copied, with
// the level histogram when one is asked; no pixels when the histogram alone is) to each
// {id, address, edge, histogram, histogramOnly}, or {id, error} when the picture cannot be read.
import { picturePixelsHere } from './chromaHistogram';
import { readPixelAsk } from './pixelReader';

interface WorkerScope {
  onmessage: ((e: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (e: MessageEvent) => {
  const ask = readPixelAsk(e.data);
  if (ask === null) {
    const id = typeof (e.data as { id?: unknown } | null)?.id === 'number' ? (e.data as { id: number }).id : -1;
    scope.postMessage({ id, error: 'not a pixel read' });
    return;
  }
  picturePixelsHere(ask.address, ask.edge, ask.histogram, ask.histogramOnly).then(
    (p) => scope.postMessage({ id: ask.id, width: p.width, height: p.height, data: p.data, ...(p.histogram ? { histogram: p.histogram } : {}) }, [p.data.buffer]),
    (error: unknown) => scope.postMessage({ id: ask.id, error: String(error) }),
  );
};
