// The assistant rows of the preferences: the server address check's answer as the row shows it,
// and the models the assistant was tested with.

/** The model names the assistant was tested with (the address check marks them). */
export const TESTED_ASSISTANT_MODELS: readonly string[] = ['qwen/qwen3-30b-a3b-2507', 'qwen3-30b-a3b-instruct-2507', 'qwen3:30b-a3b-instruct-2507'];

export interface ServerModel {
  id: string;
  tested: boolean;
}

export interface AddressCheck {
  connected: boolean;
  /** The status line beside the address. */
  text: string;
  models: ServerModel[];
}

/** The most models of a server the model choice lists. */
const SERVER_MODELS_LIMIT = 200;

/** The status of an `assistant_validate` answer: {kind: "connected", address, models} or
 * {kind: "nothingAnswering", address} or another kind naming why. */
export function readAddressCheck(answer: unknown, address: string): AddressCheck {
  const r = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const at = typeof r.address === 'string' && r.address !== '' ? r.address : address;
  if (r.kind === 'connected') {
    const models = (Array.isArray(r.models) ? r.models : [])
      .slice(0, SERVER_MODELS_LIMIT)
      .map((m) => (m && typeof m === 'object' ? (m as Record<string, unknown>) : {}))
      .filter((m) => typeof m.id === 'string')
      .map((m) => ({ id: m.id as string, tested: m.tested === true }));
    const text = models.length === 0 ? `Connected to ${at}, but it offers no models.` : `Connected to ${at}: ${models.length} model${models.length === 1 ? '' : 's'}.`;
    return { connected: true, text, models };
  }
  if (r.kind === 'nothingAnswering') return { connected: false, text: `Nothing answers at ${at}. Start the model server, then test again.`, models: [] };
  const kind = typeof r.kind === 'string' && r.kind !== '' ? r.kind : 'an answer it cannot read';
  return { connected: false, text: `The server at ${at} gave ${kind}.`, models: [] };
}
