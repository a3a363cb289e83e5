// The store's initial record: the sample session a plain browser shows (emptied by
// "begin_session_load" inside the desktop shell), every field at its start value.
import { buildDefaultGraph, freshGraph } from '../graph/defaultGraph';
import type { GraphNode } from '../graph/model';
import { NEUTRAL_FILTERS } from './library';
import { defaultPrefs, type Prefs } from './prefs';
import type { AppState, ExportGroup, GraphState, PanelSizes, SplitSettings, StoreImage, ViewState } from './state';
import { demoPicture, TEST_PATTERN } from './demo/pictures';

/** Develop sections closed at start (Exposure and Color start open). */
export const SECTIONS_CLOSED_AT_START: readonly string[] = [
  'Source',
  'Geometry',
  'Detail',
  'Tone Equalizer',
  'Levels',
  'Curves',
  'Color Wheels',
  'Color Bend',
  'Color Tune',
  'Recolor',
  'Lens',
  'Grid Warp',
  'Shape Warp',
  'Grain',
  'Vignette',
  'Depth Map',
  'Fog',
  'Depth Lighting',
  'Depth of Field',
  'Lens Flare',
  'Halation',
  'Print',
  'Sharpening',
  'Skin Softening',
  'Noise Reduction',
  'Sky Rescue',
  'Lens Character',
  'Color Checker',
];

export const DEFAULT_PANEL_SIZES: PanelSizes = {
  library: 252,
  right: 320,
  graphViewer: 440,
  ribbon: 124,
  rightSplit: 0,
  selectionSplit: 0,
  inspect: 280,
  libraryTree: 180,
};

export const DEFAULT_SPLIT: SplitSettings = {
  mode: 'line',
  angle: 0,
  reverse: false,
  twinVertical: true,
  gridX: 3,
  gridY: 3,
  gridInvert: false,
  radialX: 0.5,
  radialY: 0.5,
  radialFrom: -22.5,
  radialTo: 22.5,
  radialInvert: false,
  barShown: true,
  barColor: '#eef2f5',
};

export function initialView(): ViewState {
  return { zoomScale: 1, pan: { x: 0, y: 0 }, viewRotation: 0, splitPos: 0.5, roiPatch: null, stagePx: null, frameDims: {} };
}

/** The tool fields a photograph switch or a take switch returns to their start values. */
export function initialToolState(): Pick<
  AppState,
  'tool' | 'toolRevert' | 'warpTarget' | 'polishLayer' | 'pickNode' | 'cloneSource' | 'cloneOffset' | 'matteApply' | 'gesture' | 'gesturePushed' | 'gridWarp' | 'shapeWarp'
> {
  return {
    tool: 'none',
    toolRevert: null,
    warpTarget: null,
    polishLayer: null,
    pickNode: null,
    cloneSource: null,
    cloneOffset: null,
    matteApply: null,
    gesture: null,
    gesturePushed: false,
    gridWarp: { selected: [], influence: 1, heat: 'luma', link: false, live: null },
    shapeWarp: { selected: null, mode: 'position' },
  };
}

/** A new export group whose settings come from the preferences. */
export function newExportGroup(prefs: Prefs, id: string, name: string): ExportGroup {
  const quality = Math.min(100, Math.max(1, Math.round(prefs.quickQuality)));
  const template = prefs.exportTemplate.trim();
  return {
    id,
    name,
    queued: [],
    settings: {
      format: prefs.exportDefaultFormat,
      quality,
      maxEdge: prefs.quickResize === 'edge' ? Math.min(65536, Math.max(1, prefs.quickEdge)) : null,
      template: template === '' ? '{name}' : template,
      keepMetadata: prefs.exportKeepMetadata,
      dpi: Math.min(65535, Math.max(1, Math.round(prefs.quickDpi))),
      matte: false,
      exportLayers: true,
    },
    folder: null,
  };
}

const SAMPLE_FIRST_ID = 4866;
const SAMPLE_STARS = [2, 1, 3, 0, 2, 4, 2, 1, 0, 3, 1, 2, 0];
const SAMPLE_EDITED = [true, false, true, false, true, true, false, true, false, true, false, true, false];
export const SAMPLE_OPEN_ID = '4871';

/** The thirteen photographs of the sample session. Each shows one of the demo pictures in turn
 * (the last the test pattern) with a colour filter of its own. */
export function sampleImages(): StoreImage[] {
  return SAMPLE_STARS.map((stars, n) => {
    const id = String(SAMPLE_FIRST_ID + n);
    const last = n === SAMPLE_STARS.length - 1;
    return {
      id,
      name: `DSC_0${id}.NEF`,
      stars,
      flag: n % 4 === 0 ? 'pick' : n % 7 === 3 ? 'reject' : '',
      edited: SAMPLE_EDITED[n],
      missing: false,
      linkGroup: null,
      filter: `hue-rotate(${(n * 29) % 360}deg) saturate(${(0.8 + (n % 5) * 0.1).toFixed(1)})`,
      src: last ? TEST_PATTERN : demoPicture(n),
    };
  });
}

function withValues(nodes: readonly GraphNode[], id: string, values: Record<string, number>): GraphNode[] {
  return nodes.map((n) => (n.id === id ? { ...n, params: { ...n.params, ...values } } : n));
}

/** Four sample presets made over the default graph. */
export function samplePresets(defaults: GraphState): Array<Record<string, unknown>> {
  const looks: Array<[string, string, Array<[string, Record<string, number>]>]> = [
    ['sample-bright', 'Bright and Airy', [['exposure', { exposure: 0.4, shadows: 20, highlights: -15 }]]],
    ['sample-warm', 'Warm Evening', [['stdcolor', { temperature: 7200, vibrance: 12 }]]],
    ['sample-cool', 'Cool Matte', [['stdcolor', { temperature: 5600, saturation: -10 }], ['exposure', { blacks: 15, contrast: -10 }]]],
    ['sample-punch', 'Punchy Contrast', [['exposure', { contrast: 25, whites: 10, blacks: -10 }]]],
  ];
  return looks.map(([id, name, edits]) => {
    let nodes = structuredClone(defaults.nodes);
    for (const [node, values] of edits) nodes = withValues(nodes, node, values);
    return { id, name, meta: 'Sample preset', schema: 1, nodes, wires: structuredClone(defaults.wires) };
  });
}

/** The store's initial record. */
export function initialState(): AppState {
  const prefs = defaultPrefs();
  const defaultGraph = buildDefaultGraph();
  const images = sampleImages();
  const open = images.find((i) => i.id === SAMPLE_OPEN_ID)!;
  const live = freshGraph(defaultGraph, open, { rawSharpening: 'standard', rawProfile: 'standard', depthModel: prefs.depthModel, depthSize: prefs.depthSize });
  return {
    images,
    activeImage: SAMPLE_OPEN_ID,
    imageSelection: [SAMPLE_OPEN_ID],
    graphLoading: null,
    nodes: live.nodes,
    wires: live.wires,
    backdrops: [],
    selection: [],
    activeLayer: null,
    openedGroup: null,
    undoStack: [],
    redoStack: [],
    graphs: {},
    takes: {},
    activeTakes: {},
    multiTakes: [],
    compareTake: null,
    defaultGraph,
    renderVersion: 0,
    previewNonce: 0,
    editClipboard: null,
    resetPending: [],
    restorePending: [],
    notice: null,
    linkPinned: [],
    linkDirty: [],
    linkOverrides: [],
    linkPending: {},
    quadEdit: null,
    quadGraphs: {},
    folders: [],
    folderTree: null,
    activeFolderPath: null,
    collections: [],
    editedFolders: [],
    foldersWithHidden: [],
    hiddenFolders: [],
    foldersMissing: {},
    foldersWithTrash: [],
    missingTrashed: { count: 0, skipped: 0 },
    thumbProgress: null,
    activeCollection: null,
    libraryLabel: 'Sample session',
    libraryUnlisted: 0,
    ...NEUTRAL_FILTERS,
    shotDates: {},
    libraryUndo: [],
    libraryRedo: [],
    catalogCompare: null,
    expandedView: 'grid',
    expandedTile: 168,
    ribbonView: 'thumbs',
    ribbonExpanded: false,
    ribbonSort: { column: 'name', desc: false },
    serveLive: false,
    exportQueue: { groups: [newExportGroup(prefs, 'bg_1_0', 'Batch 1')], active: 0 },
    exportOpen: false,
    bake: null,
    bakeFormat: 'dng',
    baking: null,
    stitch: null,
    stackMerges: {},
    stackCanceled: {},
    stitchCanceled: {},
    mode: 'simple',
    browserOpen: true,
    ribbonOpen: true,
    panelSizes: { ...DEFAULT_PANEL_SIZES },
    panelTab: 'adjust',
    panelBottom: [],
    panelTabBottom: 'history',
    layoutRoom: null,
    layoutPinned: [],
    inspectSide: 'right',
    inspectRestore: null,
    sectionFilter: 'all',
    sectionsClosed: [...SECTIONS_CLOSED_AT_START],
    presetFolds: null,
    consoleOpen: false,
    consoleWindowOpen: false,
    graphPoppedOut: false,
    spectrumsPoppedOut: false,
    takesPoppedOut: false,
    bendPoppedOut: false,
    toolPopouts: { wheels: false, curves: false, toneeq: false, recolor: false, colorconsole: false },
    inspectorHome: 'main',
    canvasNodesHidden: false,
    canvasInspectorOpen: false,
    selectionSplitMin: false,
    selectionSplitClosed: false,
    keynav: null,
    findControlOpen: false,
    controlFlash: null,
    boot: null,
    splashDismissed: false,
    prefsOpen: false,
    prefsLanding: null,
    selectDialog: null,
    renameRequest: null,
    confirm: null,
    palette: null,
    fileLayersOffer: null,
    graphSearchOpen: false,
    docsOpen: false,
    catalogsOpen: false,
    catalogsReason: null,
    groupDialogOpen: false,
    catalogLayerPick: false,
    docsFile: null,
    viewerZoom: 'fit',
    view: initialView(),
    graphView: { x: 0, y: 0, zoom: 1 },
    graphViewBack: null,
    compare: false,
    splitOn: false,
    split: { ...DEFAULT_SPLIT },
    lookPreview: null,
    gamutView: false,
    maskView: null,
    maskRed: false,
    depthView: false,
    collisionView: false,
    halationView: false,
    zonesView: false,
    zonesOpen: false,
    collisionTolerance: 3,
    depthEpoch: 0,
    depthRecompute: null,
    filePasses: null,
    detailEqView: null,
    influenceView: null,
    inspectPoint: null,
    probeNode: null,
    abCompare: null,
    harmony: { mode: 'off', anchor: 30, strength: 60 },
    spectrumSel: false,
    smartAsk: 0,
    ...initialToolState(),
    cropAspect: null,
    curveMode: null,
    recolorCell: 'hue_sat',
    consoleBand: 'r',
    brushSwap: false,
    polishOpen: false,
    selectOp: 'add',
    pickMode: 'replace',
    pickTarget: 'luma',
    brushRadius: 0.04,
    brushTip: 'circle',
    brushHardness: 0.8,
    brushFlow: 1,
    brushTextureScale: 0.5,
    brushTextureAngle: 0,
    brushTextureDepth: 1,
    brushShowDab: true,
    brushShowWash: true,
    brushCloneAligned: true,
    brushOverlayStrength: prefs.maskOverlayOpacity / 100,
    brushBlurStrength: 0.08,
    brushBlurBuild: false,
    brushSampleLayer: false,
    selectMethod: 'freehand',
    selectTolerance: 0.2,
    selectMagnetSense: 0.5,
    selectSmooth: 0.5,
    selectBrushRadius: 0.04,
    selectFromCenter: false,
    selectAntialias: true,
    selectAutoClear: true,
    selectShowClicks: true,
    polishMode: 'matte',
    polishPreview: 'overlay',
    polishView: 'overlay',
    polishRadius: 0.03,
    polishAdd: true,
    shapeMode: 'transform',
    dodgeMode: 'dodge',
    dodgeStrength: 15,
    repairMode: 'heal',
    blurMode: 'blur',
    artContentKind: 'paint',
    paintColor: '#ffffff',
    layerExpandOnSelect: false,
    transformLock: false,
    lineColor: { color: null },
    photoLineWidth: {},
    sourceSizes: {},
    artActive: null,
    artSelected: [],
    artGradientEdit: null,
    deleteHeals: true,
    apiEnabled: false,
    rawProfile: 'standard',
    rawSharpening: 'standard',
    curvePick: null,
    wbPick: null,
    toneEqPick: null,
    recolorPick: null,
    recolorMatch: null,
    bwSeparate: null,
    bwPick: false,
    bwNode: 'bw',
    zonePlace: null,
    csetDropper: null,
    consolePick: null,
    dofPick: false,
    keyLightPick: false,
    chartPlace: null,
    inspectPick: false,
    recolorPairPick: null,
    profileDraw: false,
    profileEdit: false,
    depthBandPick: null,
    curveHoverX: null,
    toneEqHoverX: null,
    recolorHoverX: null,
    bwHoverHue: null,
    csetHoverHue: null,
    consolePickBand: null,
    zoneHover: null,
    csetMaskView: null,
    keyLightSel: null,
    profileLine: null,
    profileHover: null,
    profileRadius: 0,
    profileBand: false,
    prefs,
    presets: samplePresets(defaultGraph),
    recentNodes: [],
    userRecipes: [],
    recipeOps: [],
    curveClipboard: null,
    recolorClipboard: null,
  };
}
