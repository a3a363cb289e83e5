// The main window's store record: every field with its type, grouped by family, and the records
// kept inside it (history entries, the per-photograph graph bank, takes). A field changes only
// through the reducer; a branch that changes nothing returns the very record it was given.
import type { LibraryEntry } from '../backend/call';
import type { Backdrop, GraphNode, GraphWire } from '../graph/model';
import type { Prefs } from './prefs';

export type Json = unknown;

/** An action: a type and fields named after what it carries. */
export type Action = { type: string; [field: string]: unknown };

/** A photograph as the store lists it. */
export type StoreImage = LibraryEntry & { [field: string]: unknown };

export interface GraphState {
  nodes: GraphNode[];
  wires: GraphWire[];
}

export interface GraphWithBackdrops extends GraphState {
  backdrops: Backdrop[];
}

/** What a "Reset Edits" step records of one other photograph, to put it back on undo. */
export interface ResetOther {
  id: string;
  /** The bank entry before the reset (absent: none) and what the reset left. */
  graph?: ImageGraph;
  graphAfter?: ImageGraph;
  quad?: GraphWithBackdrops;
  quadAfter?: GraphWithBackdrops;
  pending?: unknown[];
  dirty: boolean;
  edited: boolean;
  wasResetPending: boolean;
  wasRestorePending: boolean;
}

export interface ResetRecord {
  ids: string[];
  active: { id: string; edited: boolean; overrides: string[]; archived: boolean; reset: boolean; wasRestorePending: boolean };
  others: ResetOther[];
}

export interface HistoryEntry extends GraphWithBackdrops {
  label: string;
  reset?: ResetRecord;
  /** Photograph ids a redo must reset again. */
  redoReset?: string[];
  /** The step changed the photograph's own pixels. */
  ownPhoto?: boolean;
}

/** The stashed editing state of a photograph visited earlier. */
export interface ImageGraph extends GraphWithBackdrops {
  undoStack: HistoryEntry[];
  redoStack: HistoryEntry[];
  overrides: string[];
  /** Stashed before the photograph's stored graph was read: not authoritative. */
  preRead: boolean;
}

export interface Take extends GraphState {
  id: string;
  name: string;
  note?: string;
  rating?: number;
}

export interface EditClipboard extends GraphWithBackdrops {
  sourceId: string;
  sourceName: string;
}

export interface Notice {
  text: string;
  at: number;
}

export interface ExportGroup {
  id: string;
  name: string;
  queued: Array<{ id: string; name: string; stars: number; flag: string }>;
  settings: { format: string; quality: number; maxEdge: number | null; template: string; keepMetadata: boolean; dpi: number; matte: boolean; exportLayers: boolean };
  folder: string | null;
}

export interface ViewState {
  zoomScale: number;
  pan: { x: number; y: number };
  viewRotation: number;
  splitPos: number;
  roiPatch: Json | null;
  stagePx: { w: number; h: number } | null;
  /** The long side of the frame as the viewer shows it, in device pixels. */
  shownPx?: number | null;
  frameDims: Record<string, Json>;
}

export interface SplitSettings {
  mode: string;
  angle: number;
  reverse: boolean;
  twinVertical: boolean;
  gridX: number;
  gridY: number;
  gridInvert: boolean;
  radialX: number;
  radialY: number;
  radialFrom: number;
  radialTo: number;
  radialInvert: boolean;
  barShown: boolean;
  barColor: string;
}

export interface PanelSizes {
  library: number;
  right: number;
  graphViewer: number;
  ribbon: number;
  rightSplit: number;
  selectionSplit: number;
  inspect: number;
  libraryTree: number;
}

export interface Boot {
  step: string;
  detail: string;
}

/** The main window's whole state. */
export type AppState = {
  // Photograph and graph.
  images: StoreImage[];
  activeImage: string;
  imageSelection: string[];
  graphLoading: string | null;
  nodes: GraphNode[];
  wires: GraphWire[];
  backdrops: Backdrop[];
  selection: string[];
  activeLayer: string | null;
  openedGroup: string | null;
  undoStack: HistoryEntry[];
  redoStack: HistoryEntry[];
  graphs: Record<string, ImageGraph>;
  takes: Record<string, Take[]>;
  activeTakes: Record<string, string>;
  multiTakes: string[];
  compareTake: string | null;
  defaultGraph: GraphState;
  renderVersion: number;
  previewNonce: number;
  editClipboard: EditClipboard | null;
  resetPending: string[];
  restorePending: string[];
  notice: Notice | null;
  // Link groups and quad edit.
  linkPinned: string[];
  linkDirty: string[];
  linkOverrides: string[];
  linkPending: Record<string, unknown[]>;
  quadEdit: { ids: string[]; driver: string; pinned: string[] } | null;
  quadGraphs: Record<string, GraphWithBackdrops>;
  // Library and catalog.
  folders: Json[];
  folderTree: Json | null;
  activeFolderPath: string | null;
  collections: Json[];
  editedFolders: string[];
  foldersWithHidden: string[];
  hiddenFolders: string[];
  /** Folder path -> ids of its photographs whose file is gone. */
  foldersMissing: Record<string, string[]>;
  foldersWithTrash: string[];
  missingTrashed: { count: number; skipped: number };
  thumbProgress: Json | null;
  activeCollection: Json | null;
  libraryLabel: string;
  /** Pictures of the open folder the library does not list (WebP, GIF, JPEG XL). */
  libraryUnlisted: number;
  filterStars: number;
  filterPicksOnly: boolean;
  filterHideRejected: boolean;
  filterFlagInverted: boolean;
  filterStacksOnly: boolean;
  filterEdited: string;
  filterTakesMin: number;
  filterTakesMax: number;
  filterName: string;
  filterDateFrom: string;
  filterDateTo: string;
  tagFilter: Json | null;
  shotDates: Record<string, Json>;
  libraryUndo: Json[];
  libraryRedo: Json[];
  catalogCompare: Json | null;
  expandedView: string;
  expandedTile: number;
  ribbonView: string;
  ribbonExpanded: boolean;
  ribbonSort: { column: string; desc: boolean };
  serveLive: boolean;
  // Jobs.
  exportQueue: { groups: ExportGroup[]; active: number };
  exportOpen: boolean;
  bake: Json | null;
  bakeFormat: string;
  baking: Json | null;
  stitch: Json | null;
  stackMerges: Record<string, Json>;
  stackCanceled: Record<string, Json>;
  stitchCanceled: Record<string, Json>;
  // Layout and windows.
  mode: string;
  browserOpen: boolean;
  ribbonOpen: boolean;
  panelSizes: PanelSizes;
  panelTab: string;
  panelBottom: string[];
  panelTabBottom: string;
  layoutRoom: { width: number; zoom: number } | null;
  layoutPinned: string[];
  inspectSide: string;
  inspectRestore: { browserOpen: boolean; ribbonOpen: boolean; pinned: string[] } | null;
  sectionFilter: string;
  sectionsClosed: string[];
  presetFolds: Record<string, boolean> | null;
  consoleOpen: boolean;
  consoleWindowOpen: boolean;
  graphPoppedOut: boolean;
  spectrumsPoppedOut: boolean;
  takesPoppedOut: boolean;
  bendPoppedOut: boolean;
  toolPopouts: Record<string, boolean>;
  inspectorHome: string;
  canvasNodesHidden: boolean;
  canvasInspectorOpen: boolean;
  selectionSplitMin: boolean;
  selectionSplitClosed: boolean;
  keynav: Json | null;
  findControlOpen: boolean;
  controlFlash: Json | null;
  boot: Boot | null;
  splashDismissed: boolean;
  // Dialogs.
  prefsOpen: boolean;
  prefsLanding: string | null;
  selectDialog: Json | null;
  renameRequest: Json | null;
  confirm: { action: Action; step: number } | null;
  palette: Json | null;
  fileLayersOffer: Json | null;
  graphSearchOpen: boolean;
  docsOpen: boolean;
  catalogsOpen: boolean;
  /** Why the catalog could not be opened, when the dialog was opened for that (start-up). */
  catalogsReason: string | null;
  groupDialogOpen: boolean;
  catalogLayerPick: boolean;
  docsFile: string | null;
  // Viewer.
  viewerZoom: string | number;
  view: ViewState;
  graphView: { x: number; y: number; zoom: number };
  graphViewBack: { x: number; y: number; zoom: number } | null;
  compare: boolean;
  splitOn: boolean;
  split: SplitSettings;
  lookPreview: string | null;
  gamutView: boolean;
  maskView: Json | null;
  maskRed: boolean;
  depthView: boolean;
  collisionView: boolean;
  halationView: boolean;
  zonesView: boolean;
  zonesOpen: boolean;
  collisionTolerance: number;
  depthEpoch: number;
  depthRecompute: Json | null;
  filePasses: Json | null;
  detailEqView: { id: string; band: number } | null;
  influenceView: { id: string; mode: string } | null;
  inspectPoint: { x: number; y: number } | null;
  probeNode: string | null;
  abCompare: Json | null;
  harmony: { mode: string; anchor: number; strength: number };
  spectrumSel: boolean;
  smartAsk: number;
  // Tools.
  tool: string;
  toolRevert: ({ tool?: string; id?: string } & Record<string, unknown>) | null;
  warpTarget: string | null;
  polishLayer: Json | null;
  cropAspect: Json | null;
  pickNode: string | null;
  cloneSource: Json | null;
  cloneOffset: Json | null;
  curveMode: string | null;
  recolorCell: string;
  consoleBand: string;
  brushSwap: boolean;
  polishOpen: boolean;
  selectOp: string;
  pickMode: string;
  pickTarget: string;
  gesture: string | null;
  gesturePushed: boolean;
  gestureOwner?: string;
  cropTurnFrom?: Json;
  brushRadius: number;
  brushTip: string;
  brushHardness: number;
  brushFlow: number;
  brushTextureScale: number;
  brushTextureAngle: number;
  brushTextureDepth: number;
  brushShowDab: boolean;
  /** The mask brush's strokes show as a wash in the overlay colour until the render lands. */
  brushShowWash: boolean;
  brushCloneAligned: boolean;
  brushOverlayStrength: number;
  brushBlurStrength: number;
  brushBlurBuild: boolean;
  brushSampleLayer: boolean;
  selectMethod: string;
  selectTolerance: number;
  selectMagnetSense: number;
  selectSmooth: number;
  selectBrushRadius: number;
  selectFromCenter: boolean;
  selectAntialias: boolean;
  selectAutoClear: boolean;
  selectShowClicks: boolean;
  polishMode: string;
  polishPreview: string;
  polishView: string;
  polishRadius: number;
  polishAdd: boolean;
  shapeMode: string;
  dodgeMode: string;
  dodgeStrength: number;
  repairMode: string;
  blurMode: string;
  artContentKind: string;
  paintColor: string;
  layerExpandOnSelect: boolean;
  transformLock: boolean;
  matteApply: Json | null;
  gridWarp: { selected: number[]; influence: number; heat: string; link: boolean; live: Json | null };
  /** The picked shape's id, and "position" or "warp". */
  shapeWarp: { selected: string | null; mode: string };
  lineColor: { color: string | null };
  photoLineWidth: Record<string, number>;
  /** Each photograph's decoded source size in pixels, as the back end reports it. */
  sourceSizes: Record<string, { w: number; h: number }>;
  artActive: string | null;
  artSelected: string[];
  artGradientEdit: Json | null;
  deleteHeals: boolean;
  apiEnabled: boolean;
  rawProfile: string;
  rawSharpening: string;
  // Pickers (each off when null or false) and their hover fields.
  curvePick: { nodeId: string; channel: string } | null;
  wbPick: string | null;
  toneEqPick: string | null;
  recolorPick: string | null;
  recolorMatch: { id: string; source: Json } | null;
  bwSeparate: { source: Json } | null;
  bwPick: boolean;
  /** The black-and-white node the hue pick and the separation act on: the Develop conversion
   * "bw", or the node of a Black & White adjustment layer whose face armed them. */
  bwNode: string;
  zonePlace: { zone: Json; first: Json } | null;
  csetDropper: number | null;
  consolePick: string | null;
  dofPick: boolean;
  keyLightPick: boolean;
  chartPlace: string | null;
  inspectPick: boolean;
  recolorPairPick: { id: string; first: Json } | null;
  profileDraw: boolean;
  profileEdit: boolean;
  depthBandPick: string | null;
  curveHoverX: number | null;
  toneEqHoverX: number | null;
  recolorHoverX: number | null;
  bwHoverHue: number | null;
  csetHoverHue: number | null;
  consolePickBand: Json | null;
  zoneHover: Json | null;
  csetMaskView: number | null;
  keyLightSel: number | null;
  profileLine: { points: Array<{ x: number; y: number }> } | null;
  profileHover: number | null;
  profileRadius: number;
  profileBand: boolean;
  pickerEpoch?: number;
  pickerDisarms?: Record<string, number>;
  // Settings and clipboards.
  prefs: Prefs;
  presets: Json[];
  recentNodes: string[];
  userRecipes: Json[];
  recipeOps: Json[];
  curveClipboard: Json | null;
  recolorClipboard: Json | null;
};

/** The pickers, each with the value that means off. */
export const PICKERS: ReadonlyArray<readonly [keyof AppState, null | false]> = [
  ['curvePick', null],
  ['csetDropper', null],
  ['toneEqPick', null],
  ['wbPick', null],
  ['recolorPick', null],
  ['recolorMatch', null],
  ['bwSeparate', null],
  ['bwPick', false],
  ['zonePlace', null],
  ['consolePick', null],
  ['dofPick', false],
  ['keyLightPick', false],
  ['chartPlace', null],
  ['inspectPick', false],
  ['recolorPairPick', null],
  ['profileDraw', false],
  ['profileEdit', false],
  ['depthBandPick', null],
];

/** The pickers' hover readouts, cleared with the pickers. */
export const PICKER_HOVERS: ReadonlyArray<keyof AppState> = [
  'curveHoverX',
  'toneEqHoverX',
  'recolorHoverX',
  'bwHoverHue',
  'csetHoverHue',
  'consolePickBand',
  'zoneHover',
  'profileHover',
];

export function pickerArmed(state: AppState, key: keyof AppState): boolean {
  const value = state[key];
  return value !== null && value !== false && value !== undefined;
}
