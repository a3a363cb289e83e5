// Every wrapper sends its command's argument keys, in the order the command takes them, with the
// defaults of the parameters left out.
import { afterEach, beforeEach, expect, it } from 'vitest';
import type { EditorState } from '../call';
import { FakeShellPort } from '../../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../../port/shellPort';
import * as w from './index';

let port: FakeShellPort;
let previous: ShellPort;

const state: EditorState = {
  activeImage: 'img_1',
  images: [w.entryFromRow({ id: 'img_1', name: 'a.nef', stars: 0 })],
  prefs: {},
};
const graph = { nodes: [], wires: [] };
const point = { x: 1, y: 2, w: 3, h: 4 };

/** Answers that the wrapper reads further; every other command answers null. */
const ANSWERS: Record<string, unknown> = {
  relink_image: { relinked: 0, still_missing: 0 },
  relink_folder: { relinked: 0, still_missing: 0 },
  preset_read: 'null',
};

beforeEach(() => {
  port = new FakeShellPort();
  port.invoke = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
    port.calls.push({ command, args });
    return (ANSWERS[command] ?? null) as T;
  };
  previous = setShellPort(port);
  w.installGraphCompile({ compile: (_n, _w, graphId) => ({ graphId }), freshGraph: () => ({ nodes: [], wires: [] }) });
});

afterEach(() => {
  setShellPort(previous);
  w.installGraphCompile(null);
});

const cases: Array<[string, () => Promise<unknown>, string[]]> = [
  ['create_folder', () => w.createFolder('/p', 'n'), ['parent', 'name']],
  ['rename_folder', () => w.renameFolder('/p', 'n'), ['path', 'name']],
  ['folder_subtree_counts', () => w.folderSubtreeCounts('/p'), ['path', 'only']],
  ['flush_folder', () => w.flushFolder('/p'), ['path', 'only']],
  ['relink_image', () => w.relinkImage('a', '/n'), ['imageId', 'newPath']],
  ['relink_folder', () => w.relinkFolder(['a'], '/r'), ['imageIds', 'root']],
  ['set_image_rating', () => w.persistRating('a', 3), ['imageId', 'stars']],
  ['set_image_link_group', () => w.setImageLinkGroup(['a'], null), ['imageIds', 'group']],
  ['set_image_keywords', () => w.setImageKeywords('a', ['k']), ['imageId', 'keywords']],
  ['rename_collection', () => w.renameCollection(1, 'n'), ['collectionId', 'name']],
  ['add_to_collection', () => w.addToCollection(1, 'a'), ['collectionId', 'imageId']],
  ['write_image_metadata', () => w.writeImageMetadata('a', 'take_1', []), ['imageId', 'activeTake', 'takes']],
  ['recent_catalogs', () => w.recentCatalogs(), ['checkAvailability', 'all']],
  ['run_scheduled_backup', () => w.runScheduledBackup('/b', 7), ['folder', 'everyDays']],
  ['backup_catalog', () => w.backupCatalog('/d'), ['dest', 'includeThumbnails']],
  ['catalog_upgrade_approve', () => w.catalogUpgradeApprove('/c', true), ['path', 'backup']],
  ['save_ui_graph', () => w.saveGraph('a', graph), ['imageId', 'data', 'edited', 'revision', 'resolve']],
  ['reset_image_edits', () => w.resetImageEdits('a'), ['imageId', 'revision']],
  ['save_ui_session', () => w.saveSession('/r', '/r/f', ''), ['treeRoot', 'activeFolder', 'activeImage']],
  ['render_thumbnail', () => w.renderThumbnail(state, 'img_1'), ['graph', 'imageId', 'edge']],
  ['render_pane', () => w.renderPane(state, 800), ['graph', 'imageId', 'maxEdge']],
  ['load_thumbnail', () => w.loadThumbnail('a'), ['imageId', 'edge']],
  ['node_thumbs', () => w.nodeThumbs(state, ['n']), ['graph', 'imageId', 'nodeIds', 'edge', 'previewEdge']],
  ['warm_full_source', () => w.warmFullSource(state), ['imageId', 'graph']],
  ['place_zone', () => w.placeZone(state, []), ['graph', 'imageId', 'spots']],
  ['trace_pixel', () => w.tracePixel(state, 0.5, 0.5), ['graph', 'imageId', 'x', 'y', 'previewEdge']],
  ['sample_image', () => w.sampleImage(state, 0.5, 0.5), ['graph', 'imageId', 'x', 'y', 'radius', 'curveNode', 'inputPort']],
  ['curve_lookup', () => w.curveLookup(state, 'n', 0.5, 0.5, 'tone'), ['graph', 'imageId', 'node', 'x', 'y', 'kind']],
  ['chroma_histogram', () => w.chromaHistogram(state, 'n'), ['graph', 'imageId', 'node']],
  ['brush_tip_preview', () => w.brushTipPreview('round', 64, 0.5, 1, 0.5), ['tip', 'size', 'hardness', 'textureScale', 'textureDepth', 'textureAngle']],
  [
    'export_image',
    () => w.exportImage(state, { format: 'jpeg', quality: 90, maxEdge: null, keepMetadata: true }),
    ['graph', 'imageId', 'format', 'quality', 'maxEdge', 'scalePercent', 'keepMetadata', 'dpi', 'allowOverwrite'],
  ],
  [
    'export_to',
    () => w.exportTo({}, 'a', '/o', { format: 'jpeg', quality: 90, maxEdge: null }),
    ['graph', 'imageId', 'dest', 'format', 'quality', 'maxEdge', 'keepMetadata', 'matte', 'dpi', 'exportLayers'],
  ],
  ['bake_composite', () => w.bakeComposite('img_1', 'jpg', graph), ['imageId', 'format', 'quality', 'graph']],
  ['bake_lut', () => w.bakeLut(state, 'n'), ['graph', 'nodeId']],
  ['serve_start', () => w.serveStart('s', [], '/d'), ['name', 'items', 'dir', 'simple']],
  ['serve_update', () => w.serveUpdate({}, 'a', true), ['graph', 'imageId', 'makeLive']],
  ['write_gallery', () => w.writeGallery('/d', 'n', []), ['dir', 'name', 'items']],
  ['create_stack', () => w.createStack(['a'], 'hdr'), ['imageIds', 'mode']],
  ['stack_append', () => w.stackAppend('s', ['a']), ['stackId', 'frameIds']],
  ['pano_auto_crop', () => w.panoAutoCrop('p'), ['imageId', 'evenOff']],
  ['smart_raster_status', () => w.smartRasterStatus('a', 'n', 'click', []), ['imageId', 'nodeId', 'mode', 'prompts', 'model', 'aim']],
  ['smart_click', () => w.smartClick('a', 'n', []), ['imageId', 'nodeId', 'mode', 'prompts', 'aim', 'model']],
  ['smart_find', () => w.smartFind('a', 'dog'), ['imageId', 'phrase']],
  ['smart_select', () => w.smartSelect('a', 'n', 'box', []), ['imageId', 'nodeId', 'mode', 'prompts', 'aim']],
  ['smart_matte', () => w.smartMatte('a', 'n', 'box', [], 'matte'), ['imageId', 'nodeId', 'mode', 'prompts', 'model', 'aim']],
  ['bake_mask_raster', () => w.bakeMaskRaster(state, 'n'), ['graph', 'imageId', 'nodeId']],
  ['bake_layer_mask', () => w.bakeLayerMask(state, 'sel', 'wearer'), ['graph', 'imageId', 'selectionId', 'maskId', 'op', 'wearer']],
  ['bake_layer_copy', () => w.bakeLayerCopy(state, 'sel', 'src', 'car'), ['graph', 'imageId', 'selectionId', 'sourceId', 'carrierId']],
  ['bake_warp_layer', () => w.bakeWarpLayer(state, 'car'), ['graph', 'imageId', 'carrierId']],
  ['inpaint_fill', () => w.inpaintFill(state, 'n'), ['graph', 'imageId', 'nodeId', 'maskNode']],
  ['polish_matte_full_cancel', () => w.cancelPolishMatteFull('a', 'n'), ['imageId', 'nodeId']],
  ['depth_at', () => w.depthAt(state, 0.5, 0.5), ['graph', 'imageId', 'x', 'y', 'patch']],
  ['depth_histogram', () => w.depthHistogram(state), ['graph', 'imageId', 'raw']],
  ['flare_spots', () => w.flareSpots(state, 'n'), ['graph', 'imageId', 'nodeId']],
  ['denoise_map', () => w.denoiseMap(state, 512), ['graph', 'imageId', 'edge']],
  ['region_select', () => w.regionSelect('a', 0.5, 0.5, 0.2), ['imageId', 'x', 'y', 'tolerance', 'grid']],
  ['image_layer_probe', () => w.imageLayerProbe({ kind: 'file', path: '/f' }), ['kind', 'path', 'layer', 'image']],
  ['preset_read', () => w.presetRead(false, '/p'), ['builtin', 'path']],
  ['preset_save', () => w.presetSave('c', 'n', {}), ['category', 'name', 'json']],
  ['preset_export', () => w.presetExport(false, '/p', 'n'), ['builtin', 'path', 'name']],
  ['chart_export', () => w.chartExport('id', 'n'), ['id', 'name']],
  ['chart_calibrate', () => w.chartCalibrate(state, 'c', [], [], [], true), ['graph', 'imageId', 'chartId', 'quad', 'nudged', 'excluded', 'setWb']],
  ['recipe_save', () => w.recipeSave('c', 'doc'), ['category', 'doc']],
  ['recipe_rename', () => w.recipeRename('/p', 'n'), ['path', 'name']],
  ['recipe_export', () => w.recipeExport('doc', 'n'), ['doc', 'name']],
  ['tone_profile_save', () => w.toneProfileSave([], 'n'), ['curve', 'name']],
  ['tether_poll', () => w.tetherPoll(), ['dest', 'pattern', 'collection']],
  ['usb_camera_capture', () => w.usbCameraCapture(), ['dest', 'pattern', 'collection', 'af']],
  ['usb_camera_set_exposure', () => w.usbCameraSetExposure(1, 2), ['code', 'value']],
  ['assistant_chat', () => w.assistantChat('a', 'm', [], 0.2), ['address', 'model', 'messages', 'temperature']],
  ['assistant_context_length', () => w.assistantContextLength('a', 'm'), ['address', 'model']],
  ['write_script', () => w.writeScript('/p', 't'), ['path', 'text']],
  ['set_maximize_button_rect', () => w.setMaximizeButtonRect(point), ['x', 'y', 'w', 'h']],
];

it.each(cases)('%s', async (command, call, keys) => {
  await call();
  expect(port.calls.map((c) => c.command)).toEqual([command]);
  expect(Object.keys(port.calls[0].args ?? {})).toEqual(keys);
});
