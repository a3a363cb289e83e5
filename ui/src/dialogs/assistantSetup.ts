// The assistant rows of the preferences: the server address check's answer as the row shows it,
// and the models the assistant was tested with.
import { DEFAULT_ASSISTANT_ADDRESS } from '../store/prefs';

/** The models the assistant was tested with, and the server each ran in (the address check marks
 * them). */
export const TESTED_ASSISTANT_MODELS: ReadonlyArray<{ model: string; platform: string }> = [
  { model: 'qwen/qwen3-30b-a3b-2507', platform: 'LM Studio' },
  { model: 'qwen3-30b-a3b-instruct-2507', platform: 'LM Studio' },
  { model: 'qwen3:30b-a3b-instruct-2507', platform: 'Ollama' },
];

export const OTHER_MODEL_NOTICE = 'Tervix is not responsible for instructions or answers from another model; review every proposal before approving it.';
export const UNTESTED_MODEL_NOTICE = 'This model has not been tested with Tervix. Its license and its answers are the responsibility of whoever runs it.';
export const PRIVACY_NOTE =
  "Your questions, the guide chapters picked for them, where you are in Tervix (the workspace, tab, layer, open group, selected nodes and tool) and the open photograph's facts (its file type and the sections and layers switched on) go to the model server you chose. No pixels are sent. Nothing goes to Zorvane, and nothing is sent until you ask.";

/** The notice the enable switch asks the user to accept before the assistant may talk to a server. */
export const ASSISTANT_NOTICE =
  'The assistant sends your questions and the facts listed below to the language model server you choose, on this computer or your home network, and nowhere else. Traffic on the home network is plain HTTP: anyone on that network can read it. The answers come from that model; review every proposal before approving it.';
export const NOTICE_FAILED = 'The notice could not be recorded, so the assistant stays off: ';
export const ACKNOWLEDGE_FAILED = 'The acknowledgment could not be recorded: ';

/** What `assistant_records` says of the notice and the acknowledged models. */
export interface AssistantRecordsView {
  noticeAccepted: boolean;
  acknowledged: string[];
}

/** Reads an `assistant_records` answer; anything unreadable counts as nothing accepted. */
export function readAssistantRecords(answer: unknown): AssistantRecordsView {
  const r = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const d = r.disclaimer && typeof r.disclaimer === 'object' && !Array.isArray(r.disclaimer) ? (r.disclaimer as Record<string, unknown>) : null;
  const noticeAccepted = d !== null && typeof d.version === 'string' && typeof r.disclaimerVersion === 'string' && d.version === r.disclaimerVersion;
  const acknowledged = (Array.isArray(r.acknowledged) ? r.acknowledged : [])
    .slice(0, SERVER_MODELS_LIMIT)
    .map((a) => (a && typeof a === 'object' ? (a as Record<string, unknown>).model : undefined))
    .filter((m): m is string => typeof m === 'string');
  return { noticeAccepted, acknowledged };
}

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

/** An example of a server on another computer of the home network. */
const HOME_SERVER_EXAMPLE = 'http://studio.local:1234';

const member = (r: Record<string, unknown>, key: string, fallback: string) => (typeof r[key] === 'string' && r[key] !== '' ? (r[key] as string) : fallback);

/** The status of an `assistant_validate` answer, by its kind ("badAddress", "notFound",
 * "notLocal", "nothingAnswering", "notAModelServer", "noModels", "connected"); `address` is the
 * address that was checked, used where the answer names none. */
export function readAddressCheck(answer: unknown, address: string): AddressCheck {
  const r = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const at = member(r, 'address', address);
  const host = member(r, 'host', address);
  const refused = (text: string): AddressCheck => ({ connected: false, text, models: [] });
  switch (r.kind) {
    case 'connected': {
      const models = (Array.isArray(r.models) ? r.models : [])
        .slice(0, SERVER_MODELS_LIMIT)
        .map((m) => (m && typeof m === 'object' ? (m as Record<string, unknown>) : {}))
        .filter((m) => typeof m.id === 'string')
        .map((m) => ({ id: m.id as string, tested: m.tested === true }));
      return { connected: true, text: `Connected to ${at}: ${models.length} model${models.length === 1 ? '' : 's'}`, models };
    }
    case 'badAddress':
      return refused(member(r, 'reason', 'That is not a server address.'));
    case 'notFound':
      return refused(`${host} could not be found. Check the name, or use ${DEFAULT_ASSISTANT_ADDRESS} when the server runs on this computer. A server on another computer at home is reached by its name, such as ${HOME_SERVER_EXAMPLE} or its address.`);
    case 'notLocal':
      return refused(`${host} is at ${member(r, 'address', '?')}, which is neither this computer nor the home network, so the assistant will not talk to it.`);
    case 'nothingAnswering':
      return refused(`Nothing answers at ${at}. Is LM Studio running with its server started?`);
    case 'notAModelServer': {
      const status = typeof r.status === 'number' && Number.isFinite(r.status) ? String(r.status) : '?';
      return refused(`Something answers at ${at}, but not as a model server (HTTP ${status} for its model list). Check the port.`);
    }
    case 'noModels':
      return refused(`The server at ${at} answers, but has no model loaded. Load one, then Validate again.`);
    default:
      return refused(`The server at ${at} gave an answer Tervix cannot read.`);
  }
}
