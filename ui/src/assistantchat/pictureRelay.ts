// The picture report between windows: the console window asks the main window, which measures
// the picture on screen; an answer that does not come within 8 seconds is gone without.
import { measureSliced, reportText, type CaptureFacts } from './report';
import type { Transport } from '../transport/transport';
import { askAndWait } from './relay';

export const PICTURE_REQUEST = 'tervix:console-assistant-picture-request';
export const PICTURE_ANSWER = 'tervix:console-assistant-picture';
export const PICTURE_WAIT_MS = 8000;
export const MAX_EDGE = 2048;

/** The console's side: the report for a question, or null on time-out. */
export async function askPictureReport(t: Transport, question: string, waitMs = PICTURE_WAIT_MS): Promise<string | null> {
  const id = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const read = (payload: unknown) => {
    const p = payload as { id?: unknown; text?: unknown } | null;
    return p && p.id === id ? { text: typeof p.text === 'string' ? p.text : null } : null;
  };
  return (await askAndWait(t, PICTURE_REQUEST, { id, question }, PICTURE_ANSWER, read, waitMs))?.text ?? null;
}

/** The main window's side: answers each request with `report()`. */
export function servePictureReports(t: Transport, report: () => Promise<string | null>): () => void {
  return t.subscribe(PICTURE_REQUEST, (payload) => {
    const p = payload as { id?: unknown } | null;
    if (!p || typeof p.id !== 'string') return;
    const id = p.id;
    report().then(
      (text) => t.send(PICTURE_ANSWER, { id, text }),
      () => t.send(PICTURE_ANSWER, { id, text: null }),
    );
  });
}

/** Measures the viewer's picture (its longer side at most 2048 pixels) as a report text; null when
 * no picture is shown. */
export async function reportOfViewer(capture: CaptureFacts | null = null, doc: Document = document): Promise<string | null> {
  const img = doc.querySelector<HTMLImageElement>('[data-testid="viewer-image"]');
  if (!img || !img.complete || img.naturalWidth === 0) return null;
  const scale = Math.min(1, MAX_EDGE / Math.max(img.naturalWidth, img.naturalHeight));
  const w = Math.max(1, Math.round(img.naturalWidth * scale));
  const h = Math.max(1, Math.round(img.naturalHeight * scale));
  const canvas = doc.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, w, h);
  const pixels = ctx.getImageData(0, 0, w, h).data;
  const m = await measureSliced(pixels, w, h);
  return reportText(m, { thumbnail: img.dataset.engine !== 'true', capture });
}
