// The page's side of the local automation API: requests arrive as "tervix-api" events, the main
// window runs the method against its store and answers with "api_respond". The methods that need
// the store are supplied by the main window; this module holds the routing and the checks.
import { shellPort } from '../port/shellPort';
import { API_EVENT, type ApiRequestPayload } from './backendEvents';
import { listenBackend } from './hub';

export type ApiAnswer = { data: unknown } | { error: string };
export type ApiMethod = (params: Record<string, unknown>) => ApiAnswer | Promise<ApiAnswer>;

/** The store actions a script may send through "graph.command". */
export const SCRIPTABLE_ACTIONS: ReadonlySet<string> = new Set([
  'set_param',
  'set_params',
  'set_curve',
  'set_text_param',
  'connect',
  'disconnect',
  'splice_node_into_wire',
  'extract_node',
  'delete_nodes',
  'set_enabled',
  'rename_node',
  'node_outside',
  'set_node_tint',
  'set_node_note',
  'select_nodes',
  'group_selection',
  'add_region',
  'clear_regions',
  'set_regions',
  'set_rating',
  'set_flag',
  'select_image',
  'new_take',
  'update_take',
  'set_take_rating',
  'switch_take',
  'delete_take',
  'set_prefs',
  'set_mode',
  'begin_gesture',
  'end_gesture',
]);

/** The action a "graph.command" request carries, or the error it answers. */
export function scriptableAction(params: Record<string, unknown> | null): { action: { type: string; [f: string]: unknown } } | { error: string } {
  const command = params?.command;
  if (typeof command !== 'object' || command === null || Array.isArray(command) || typeof (command as { type?: unknown }).type !== 'string') {
    return { error: 'graph.command needs { command: { type, ... } }' };
  }
  const action = command as { type: string };
  if (!SCRIPTABLE_ACTIONS.has(action.type)) return { error: `command "${action.type}" is not scriptable` };
  return { action };
}

/** Runs one request against the methods; an unknown method answers its error. A method that
 * fails sends no answer: the back end's own wait limit answers the caller. */
export async function runApiMethod(request: ApiRequestPayload, methods: Readonly<Record<string, ApiMethod>>): Promise<ApiAnswer> {
  const method = Object.prototype.hasOwnProperty.call(methods, request.method) ? methods[request.method] : undefined;
  if (!method) return { error: `unknown method "${request.method}"` };
  return method(request.params ?? {});
}

/** The main window's automation bridge: answers every request with "api_respond" through the
 * shell directly; failures of the answer are ignored. Answers the function that ends it. */
export function connectApiBridge(methods: () => Readonly<Record<string, ApiMethod>>): () => void {
  if (!shellPort().isDesktopShell()) return () => {};
  return listenBackend<ApiRequestPayload>(API_EVENT, (request) => {
    void runApiMethod(request, methods())
      .then((result) => shellPort().invoke('api_respond', { id: request.id, result }))
      .catch(() => {});
  });
}

/** Starts or stops the local API to follow the setting; failures are ignored. */
export function followApiSetting(enabled: boolean): void {
  if (!shellPort().isDesktopShell()) return;
  shellPort()
    .invoke(enabled ? 'api_start' : 'api_stop')
    .catch(() => {});
}
