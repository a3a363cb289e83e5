// The main window's assistant: the one conversation of the program, asked through the user's
// model server with the picture on screen measured and described here, its tours run by the
// tour host of this window, and its state served to the console window.
import type { AppStore } from '../store/appStore';
import { assistantChat, assistantContextLength, listDocs, readDoc } from '../backend/wrappers/services';
import { imageMetadataAll } from '../backend/wrappers/library';
import { florenceDescribe } from '../backend/wrappers/vision';
import type { Transport } from '../transport/transport';
import { captureFacts } from './capture';
import { serveChat } from './chatRelay';
import { answerOfViewer } from './pictureRelay';
import { AssistantSession, type AskContext, type AssistantSettings } from './session';
import type { Tour, TourStatus } from './tourRunner';

export interface AssistantHost {
  session: AssistantSession;
  settings(): AssistantSettings;
  context(): AskContext;
  /** Asks a question as the user would, with an optional context text; the console shows it. */
  ask(question: string, about?: string): void;
  tourStatus(id: string, status: TourStatus, steps: number): void;
}

/** The picture answer for a question, measured from the main window's viewer. */
export async function pictureAnswerHere(store: AppStore, question: string) {
  const active = store.getState().activeImage;
  const entries = active ? await imageMetadataAll(active).catch(() => []) : [];
  return answerOfViewer(question, store.getState(), captureFacts(entries ?? []), florenceDescribe);
}

/** The assistant of the main window; `runTour` starts a tour in this window. */
export function createAssistantHost(store: AppStore, runTour: (tour: Tour) => boolean): AssistantHost {
  const session = new AssistantSession({
    chat: assistantChat,
    contextLength: assistantContextLength,
    listDocs,
    readDoc: async (file) => (await readDoc(file)) ?? null,
    pictureReport: (question) => pictureAnswerHere(store, question),
    startTour: async (tour) => runTour(tour),
    graph: () => store.getState(),
  });
  const settings = () => ({ address: store.getState().prefs.assistantAddress, model: store.getState().prefs.assistantModel });
  // The where-block and the facts come with the picture answer; a photograph is always asked for.
  const context = (): AskContext => ({ workspace: null, photo: '' });
  return { session, settings, context, ask: (question, about) => {
      session.reveal();
      void session.ask(question, settings(), context(), about);
    }, tourStatus: (id, status, steps) => session.tourStatus(id, status, steps) };
}

/** Serves the host's conversation to the console window. */
export const serveAssistant = (t: Transport, host: AssistantHost) => serveChat(t, host.session, host.settings, host.context);
