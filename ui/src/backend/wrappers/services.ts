// Presets, charts, recipes, tone profiles, tethering, the USB camera, the assistant,
// documentation, updates, the scripting console and the application.
import { emptyList, nil, none, orNull, run, type EditorState } from '../call';
import { serializeGraph } from './graphEntry';
import { callBackend } from '../command';
import { demoPyExec, demoPyReset, mockScripts } from './demo';
import { demoDoc, demoDocList } from './demoDocs';

// --- Presets, charts, recipes, tone profiles -------------------------------------------------

const fails = (message: string) => (): never => {
  throw new Error(message);
};

export const presetList = () => run<unknown[]>('preset_list', undefined, emptyList);
export async function presetRead(builtin: boolean, path: string): Promise<unknown> {
  return JSON.parse(await run<string>('preset_read', { builtin, path }, fails('no preset store in the browser')));
}
export const presetSave = (category: string, name: string, value: unknown) =>
  run<string | null>('preset_save', { category, name, json: JSON.stringify(value) }, nil);
export const presetTrash = (path: string) => run<void>('preset_trash', { path }, none);
export const presetImport = () => run<unknown>('preset_import', undefined, nil);
export const presetExport = (builtin: boolean, path: string, name: string) => run<unknown>('preset_export', { builtin, path, name }, nil);
export const chartDefs = () => run<unknown[]>('chart_defs', undefined, emptyList);
export const chartPalette = () => run<unknown[]>('chart_palette', undefined, emptyList);
export const chartSave = (json: string) => run<unknown>('chart_save', { json }, fails('no chart store in the browser'));
export const chartImport = () => run<unknown>('chart_import', undefined, nil);
export const chartExport = (id: string, name: string) => run<unknown>('chart_export', { id, name }, nil);
export const chartCalibrate = (state: EditorState, chartId: string, quad: unknown, nudged: unknown, excluded: unknown, setWb: boolean) =>
  run<unknown>(
    'chart_calibrate',
    { graph: serializeGraph(state), imageId: state.activeImage, chartId, quad, nudged, excluded, setWb },
    fails('no chart sampler in the browser'),
  );
export const recipeList = () => run<unknown[]>('recipe_list', undefined, emptyList);
export const recipeSave = (category: string, doc: string) => run<unknown>('recipe_save', { category, doc }, nil);
export const recipeRename = (path: string, name: string) => run<unknown>('recipe_rename', { path, name }, nil);
export const recipeTrash = (path: string) => run<void>('recipe_trash', { path }, none);
export const recipeImport = () => run<unknown>('recipe_import', undefined, nil);
export const recipeExport = (doc: string, name: string) => run<unknown>('recipe_export', { doc, name }, nil);
export const toneProfileList = () => run<unknown[]>('tone_profile_list', undefined, emptyList);
export const toneProfileSave = (curve: unknown, name: string) => run<unknown>('tone_profile_save', { curve, name }, nil);
export const toneProfileImport = () => run<unknown>('tone_profile_import', undefined, nil);
export const toneProfileExport = (curve: unknown, name: string) => run<unknown>('tone_profile_export', { curve, name }, nil);

// --- Tethering and the USB camera ---------------------------------------------------------------

export interface CaptureOptions {
  dest?: string | null;
  pattern?: string;
  collection?: number | null;
  af?: boolean;
}

/** A poll's answer with nothing new, in the command's own shape. */
const emptyPoll = () => ({ images: [], session_count: 0 });
const pollArgs = (o: CaptureOptions = {}) => ({ dest: o.dest ?? null, pattern: o.pattern ?? '', collection: o.collection ?? null });

export const tetherStart = (folder: string) => run<unknown>('tether_start', { folder }, nil);
export const tetherStop = () => run<void>('tether_stop', undefined, none);
export const tetherPoll = (options?: CaptureOptions) => run<unknown>('tether_poll', pollArgs(options), emptyPoll);
export const usbCameraScan = () => run<unknown>('usb_camera_scan', undefined, () => ({ devices: [], report: 'Camera scan runs in the desktop app.' }));
/** Calls the back end in the browser too (and fails there). */
export const usbCameraConnect = (key: string) => callBackend<unknown>('usb_camera_connect', { key });
export const usbCameraDisconnect = () => run<void>('usb_camera_disconnect', undefined, none);
export const usbCameraStatus = () => run<unknown>('usb_camera_status', undefined, nil);
export const usbCameraPoll = (options?: CaptureOptions) => run<unknown>('usb_camera_poll', pollArgs(options), emptyPoll);
export const usbCameraExposure = () => run<unknown>('usb_camera_exposure', undefined, nil);
export const usbCameraSetExposure = (code: number, value: unknown) => run<unknown>('usb_camera_set_exposure', { code, value }, nil);
export const usbCameraCapture = (options: CaptureOptions = {}) =>
  run<unknown>('usb_camera_capture', { ...pollArgs(options), af: options.af ?? false }, nil);
export const usbCameraLiveviewStart = () => run<unknown>('usb_camera_liveview_start', undefined, nil);
export const usbCameraLiveviewFrame = () => run<unknown>('usb_camera_liveview_frame', undefined, nil);
export const usbCameraLiveviewStop = () => run<void>('usb_camera_liveview_stop', undefined, none);
export const usbCameraFocusDrive = (mode: number) => run<unknown>('usb_camera_focus_drive', { mode }, nil);
export const usbCameraAutofocus = () => run<unknown>('usb_camera_autofocus', undefined, nil);

// --- Assistant, documentation, updates, console, application -----------------------------------

/** The demonstration's assistant: its stored records and the answer of an address check
 * (steerable from outside). */
export const mockAssistant: { records: unknown; validation: unknown } = { records: null, validation: null };

export const assistantRecords = () => run<unknown>('assistant_records', undefined, () => mockAssistant.records);
export const assistantAcceptDisclaimer = () => run<void>('assistant_accept_disclaimer', undefined, none);
export const assistantAcknowledgeModel = (model: string) => run<void>('assistant_acknowledge_model', { model }, none);
export const assistantValidate = (address: string) => run<unknown>('assistant_validate', { address }, () => mockAssistant.validation);
export function assistantChat(address: string, model: string, messages: unknown[], temperature?: number): Promise<unknown> {
  const args: Record<string, unknown> = { address, model, messages };
  if (temperature !== undefined) args.temperature = temperature;
  return run<unknown>('assistant_chat', args, nil);
}
export const assistantContextLength = (address: string, model: string) => run<unknown>('assistant_context_length', { address, model }, nil);
export const openWebUrl = (url: string) => run<void>('open_web_url', { url }, none);
export const openReleaseUrl = openWebUrl;
export const updateCheck = () => run<unknown>('update_check', undefined, fails('could not reach the release list: no network'));
export const listDocs = async () => (await orNull<Array<{ file: string; title: string }>>('list_docs', undefined, demoDocList)) ?? [];
export const readDoc = (file: string) => orNull<string>('read_doc', { file }, () => demoDoc(file));
export const readDocAsset = (file: string) => orNull<string>('read_doc_asset', { file });
export const pyExec = (code: string) => run<{ out: string; err: string; value: unknown }>('py_exec', { code }, () => demoPyExec(code));
export const pyReset = () => run<void>('py_reset', undefined, demoPyReset);
export const pickScript = () => run<string | null>('pick_script', undefined, () => [...mockScripts.keys()][0] ?? null);
export const pickScriptSave = () => run<string | null>('pick_script_save', undefined, () => 'mock.tervix');
export const readScript = (path: string) => run<string | null>('read_script', { path }, () => mockScripts.get(path) ?? null);
export const writeScript = (path: string, text: string) =>
  run<void>('write_script', { path, text }, () => {
    mockScripts.set(path, text);
  });
export const saveConsoleLog = async (text: string) => (await run<string | null>('save_console_log', { text }, nil)) ?? null;
export const buildInfo = () => run<string>('build_info', undefined, () => 'dev build');
export async function debugAtLaunch(): Promise<boolean> {
  try {
    return (await run<boolean>('debug_at_launch', undefined, () => false)) === true;
  } catch {
    return false;
  }
}
export const setMaximizeButtonRect = (rect: { x: number; y: number; w: number; h: number }) =>
  run<void>('set_maximize_button_rect', { x: rect.x, y: rect.y, w: rect.w, h: rect.h }, none);
