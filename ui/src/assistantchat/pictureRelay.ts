// The picture report between windows: the console window asks the main window, which measures
// the picture on screen, has the captioning model describe it, and adds the photograph's facts
// and where the user is; an answer that does not come within 8 seconds is gone without.
import type { AppState } from '../store/state';
import { factsOf, readFacts, readWhere, whereOf, type PhotoFacts, type WhereUser } from './context';
import { measureSliced, reportText, type CaptureFacts } from './report';
import { describePicture, type Pixels, type VisionStatus, type VisionTask } from './vision';
import type { Transport } from '../transport/transport';
import { askAndWait } from './relay';

export const PICTURE_REQUEST = 'tervix:console-assistant-picture-request';
export const PICTURE_ANSWER = 'tervix:console-assistant-picture';
export const PICTURE_WAIT_MS = 8000;
export const MAX_EDGE = 2048;

/** What the main window answers for a question: the report, the description of what is in the
 * picture (with its copy for the log and the model's status), the photograph's facts and where
 * the user is. */
export interface PictureAnswer {
  report: string | null;
  vision: string | null;
  visionLog: string | null;
  florence: VisionStatus | 'none';
  photo: PhotoFacts | null;
  where: WhereUser | null;
}

const FLORENCE: ReadonlySet<string> = new Set(['ok', 'late', 'missing', 'failed', 'none']);
const MAX_BLOCK = 20000;
const block = (v: unknown) => (typeof v === 'string' ? v.slice(0, MAX_BLOCK) : null);

/** An answer as received, or null when it is not one. */
export function readPictureAnswer(p: Record<string, unknown>): PictureAnswer {
  return {
    report: block(p.text),
    vision: block(p.vision),
    visionLog: block(p.visionLog),
    florence: typeof p.florence === 'string' && FLORENCE.has(p.florence) ? (p.florence as PictureAnswer['florence']) : 'none',
    photo: readFacts(p.photo),
    where: readWhere(p.where),
  };
}

/** The console's side: the main window's answer for a question, or null on time-out. */
export async function askPictureReport(t: Transport, question: string, waitMs = PICTURE_WAIT_MS): Promise<PictureAnswer | null> {
  const id = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const read = (payload: unknown) => {
    const p = payload as Record<string, unknown> | null;
    return p && typeof p === 'object' && p.id === id ? readPictureAnswer(p) : null;
  };
  return askAndWait(t, PICTURE_REQUEST, { id, question: question.slice(0, MAX_BLOCK) }, PICTURE_ANSWER, read, waitMs);
}

/** The main window's side: answers each request with `answer(question)`; a failure answers an
 * empty record. */
export function servePictureReports(t: Transport, answer: (question: string) => Promise<PictureAnswer>): () => void {
  return t.subscribe(PICTURE_REQUEST, (payload) => {
    const p = payload as { id?: unknown; question?: unknown } | null;
    if (!p || typeof p.id !== 'string') return;
    const id = p.id;
    const send = (a: PictureAnswer) => t.send(PICTURE_ANSWER, { id, text: a.report, vision: a.vision, visionLog: a.visionLog, florence: a.florence, photo: a.photo, where: a.where });
    answer(typeof p.question === 'string' ? p.question.slice(0, MAX_BLOCK) : '').then(send, () => send({ report: null, vision: null, visionLog: null, florence: 'none', photo: null, where: null }));
  });
}

/** The picture in the viewer (its longer side at most 2048 pixels), or null when none is shown. */
export function viewerPixels(doc: Document = document): (Pixels & { thumbnail: boolean; src: string }) | null {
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
  return { rgba: ctx.getImageData(0, 0, w, h).data, w, h, thumbnail: img.dataset.engine !== 'true', src: img.src };
}

/** The main window's answer: the picture measured, and described when the captioning model
 * answers in time; the facts and where the user is from the state. */
export async function answerOfViewer(question: string, state: AppState, capture: CaptureFacts | null, describe: (src: string, tasks: VisionTask[]) => Promise<unknown>, doc: Document = document): Promise<PictureAnswer> {
  const photo = factsOf(state);
  const where = whereOf(state);
  const pixels = photo ? viewerPixels(doc) : null;
  if (!pixels) return { report: null, vision: null, visionLog: null, florence: 'none', photo, where };
  const m = await measureSliced(pixels.rgba, pixels.w, pixels.h);
  const report = reportText(m, { thumbnail: pixels.thumbnail, capture });
  const seen = await describePicture(question, (tasks) => describe(pixels.src, tasks), pixels);
  return { report, vision: seen.text, visionLog: seen.logText, florence: seen.status, photo, where };
}

