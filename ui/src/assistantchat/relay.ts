// The assistant's settings between windows: the main window publishes them on every change and
// answers a console window that asks; the console keeps the newest copy.
import type { Transport } from '../transport/transport';

export const ASSISTANT_SETTINGS_CHANNEL = 'tervix:console-assistant';
export const ASSISTANT_SETTINGS_REQUEST = 'tervix:console-assistant-request';
/** Requests to the window that holds the conversation ({do: "ask", question, about}). */
export const ASSISTANT_DO = 'tervix:assistant-chat-do';

export interface RelayedSettings {
  enabled: boolean;
  address: string;
  model: string;
  validated: string;
  /** Whether the experimental features (the assistant among them) are offered. */
  experimental: boolean;
}

export interface AssistantPrefs {
  assistantEnabled: boolean;
  assistantAddress: string;
  assistantModel: string;
  assistantValidated: string;
  experimentalFeatures: boolean;
}

export const settingsOf = (p: AssistantPrefs): RelayedSettings => ({
  enabled: p.assistantEnabled,
  address: p.assistantAddress,
  model: p.assistantModel,
  validated: p.assistantValidated,
  experimental: p.experimentalFeatures,
});

/** Ready to answer: on, a model chosen, and the address the one last validated. */
export const assistantReady = (s: RelayedSettings | null) => !!s && s.enabled && s.model !== '' && s.validated !== '' && s.validated === s.address;

/** A received record, or null when it is not one. */
export function readSettings(payload: unknown): RelayedSettings | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { enabled: p.enabled === true, address: text(p.address), model: text(p.model), validated: text(p.validated), experimental: p.experimental === true };
}

/** The main window's side: publishes on every change of the record and on request. */
export function publishAssistantSettings(t: Transport, read: () => RelayedSettings, onChange: (listener: () => void) => () => void): () => void {
  let last = '';
  const send = (force: boolean) => {
    const s = read();
    const key = JSON.stringify(s);
    if (!force && key === last) return;
    last = key;
    t.send(ASSISTANT_SETTINGS_CHANNEL, s);
  };
  const offRequest = t.subscribe(ASSISTANT_SETTINGS_REQUEST, () => send(true));
  const offChange = onChange(() => send(false));
  send(true);
  return () => {
    offRequest();
    offChange();
  };
}

/** Sends a request and waits for the first answer on `answers` that `read` accepts (it answers
 * null for answers meant for someone else); null when none comes within `waitMs`. */
export function askAndWait<T>(t: Transport, channel: string, payload: unknown, answers: string, read: (payload: unknown) => T | null, waitMs: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      off();
      resolve(null);
    }, waitMs);
    const off = t.subscribe(answers, (answer) => {
      const got = read(answer);
      if (got === null) return;
      clearTimeout(timer);
      off();
      resolve(got);
    });
    t.send(channel, payload);
  });
}
