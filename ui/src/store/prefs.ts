// The preferences record with every key at its default. The sanitiser that keeps stored and typed
// values in range is sanitizePrefs.ts.

export interface CropRatio {
  name: string;
  w: number;
  h: number;
}

export type Prefs = {
  paletteRecents: number;
  consoleCustomMax: number;
  shapeLineWidth: number;
  lineColor: string;
  lineColorAuto: boolean;
  consoleNameFormat: string;
  curveMode: string;
  depthEdges: number;
  depthFlatten: number;
  depthModel: string;
  depthSize: number;
  hotkeys: Record<string, unknown>;
  backupEveryDays: number;
  backupFolder: string;
  keepBakedInBackups: boolean;
  brushGrainStep: number;
  brushGrainFineStep: number;
  quickQuality: number;
  quickResize: string;
  quickEdge: number;
  quickDpi: number;
  quickPercent: number;
  serveSimpleLink: boolean;
  confirmDeleteTake: boolean;
  expandSectionOnEnable: boolean;
  pinnedSections: string[];
  hiddenSections: string[];
  cropRatios: CropRatio[];
  cropStayInside: boolean;
  /** The colour of the crop rectangle's lines, as #rrggbb. */
  cropLineColor: string;
  navigatorOn: boolean;
  navigatorCorner: string;
  navigatorSize: number;
  loupeOn: boolean;
  loupeMagnification: number;
  loupeRadius: number;
  viewerZoomRate: number;
  viewerRotationStep: number;
  previewEdge: number;
  settledPreview: string;
  settleQuality: string;
  gesturePreviewEdge: number;
  ribbonMinWidth: number;
  ribbonMaxWidth: number;
  thumbnailEdge: number;
  autosaveDelayMs: number;
  maskOverlayColor: string;
  maskOverlayOpacity: number;
  tetherDestination: string;
  tetherNamingPattern: string;
  tetherAutoAdvance: boolean;
  tetherPollMs: number;
  exportDefaultFormat: string;
  exportTemplate: string;
  exportKeepMetadata: boolean;
  exportNeverOverwrite: boolean;
  modelStoreDir: string;
  wheelZoomInverted: boolean;
  gpuPreviews: boolean;
  experimentalFeatures: boolean;
  checkUpdatesOnLaunch: boolean;
  assistantEnabled: boolean;
  assistantAddress: string;
  assistantModel: string;
  assistantValidated: string;
};

/** A language-model server on this computer, at its usual port. */
export const DEFAULT_ASSISTANT_ADDRESS = 'http://127.0.0.1:1234';

/** Every preference at its default. */
export function defaultPrefs(): Prefs {
  return {
    paletteRecents: 10,
    consoleCustomMax: 4,
    shapeLineWidth: 2,
    lineColor: '#ffffff',
    lineColorAuto: false,
    consoleNameFormat: 'rgb',
    curveMode: 'rgb',
    depthEdges: 50,
    depthFlatten: 25,
    depthModel: 'v2_small',
    depthSize: 518,
    hotkeys: {},
    backupEveryDays: 0,
    backupFolder: '',
    keepBakedInBackups: true,
    brushGrainStep: 15,
    brushGrainFineStep: 5,
    quickQuality: 92,
    quickResize: 'full',
    quickEdge: 2048,
    quickDpi: 300,
    quickPercent: 50,
    serveSimpleLink: false,
    confirmDeleteTake: true,
    expandSectionOnEnable: false,
    pinnedSections: [],
    hiddenSections: [],
    cropRatios: [],
    cropStayInside: true,
    cropLineColor: '#ffffff',
    navigatorOn: false,
    navigatorCorner: 'br',
    navigatorSize: 20,
    loupeOn: false,
    loupeMagnification: 3,
    loupeRadius: 90,
    viewerZoomRate: 0.0015,
    viewerRotationStep: 2,
    previewEdge: 2048,
    settledPreview: 'screen',
    settleQuality: 'balanced',
    gesturePreviewEdge: 1024,
    ribbonMinWidth: 124,
    ribbonMaxWidth: 380,
    thumbnailEdge: 480,
    autosaveDelayMs: 400,
    maskOverlayColor: 'red',
    maskOverlayOpacity: 50,
    tetherDestination: '',
    tetherNamingPattern: '',
    tetherAutoAdvance: true,
    tetherPollMs: 2000,
    exportDefaultFormat: 'jpeg',
    exportTemplate: '{name}',
    exportKeepMetadata: true,
    exportNeverOverwrite: true,
    modelStoreDir: '',
    wheelZoomInverted: false,
    gpuPreviews: true,
    experimentalFeatures: false,
    checkUpdatesOnLaunch: true,
    assistantEnabled: false,
    assistantAddress: DEFAULT_ASSISTANT_ADDRESS,
    assistantModel: '',
    assistantValidated: '',
  };
}
