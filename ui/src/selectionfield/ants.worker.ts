// The marching-ants worker: traces a mask plane into outline loops and simplifies them for drawing,
// off the page's thread. It answers {id, traced, shown} to each {id, plane, w, h}; a request it
// cannot read is answered with empty loops so its caller is never left waiting.
import { planeSteps, runSteps } from './contours';
import { readRequest } from './antsProtocol';

interface WorkerScope {
  onmessage: ((e: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (e: MessageEvent) => {
  const req = readRequest(e.data);
  if (req === null) {
    const id = typeof (e.data as { id?: unknown } | null)?.id === 'number' ? (e.data as { id: number }).id : -1;
    scope.postMessage({ id, traced: [], shown: [] });
    return;
  }
  const { traced, shown } = runSteps(planeSteps(req.plane, req.w, req.h));
  scope.postMessage({ id: req.id, traced, shown });
};
