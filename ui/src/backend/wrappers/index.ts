// The back-end command wrappers: views call these and never name a command themselves.
export * from './library';
export * from './catalogFiles';
export * from './graphs';
export * from './previews';
export * from './jobs';
export * from './vision';
export * from './services';
export { entryFromRow, type EditorState, type GraphRecord, type LibraryEntry, type LibraryRow } from '../call';
export * from './graphEntry';
export {
  DEVELOP_CHAIN,
  conversionAbove,
  hueMaskFeedBelowConversion,
  hueSourceNodeFor,
  profileBelow,
  type GraphDoc,
  type GraphNode,
  type GraphWire,
} from '../../graph/graphModel';
/** The Finish compile's lookups: the adjustment graph of a Finish stack and a blend's placement padding. */
export { finishAdjustmentGraph, placePadding as placePads } from '../../graph/finishCompile';
export * from './previewFilter';
export * from './previewArgs';
export { chromaHistogramOf, oklchChroma, CHROMA_BINS } from './chromaHistogram';
export { RENDER_TIMEOUT_MS } from '../command';
export { parsePreviewEnvelope, settleFrameIsLive, discardSettleFrame, releaseSettleFrames } from '../envelope';
export {
  PROGRESS_EVENT,
  MODEL_DOWNLOAD_CHANNEL,
  DENOISE_CHANNEL,
  PANO_CANCELED,
  STACK_SET_ASIDE,
  modelsEpoch,
  onModelsChanged,
  onDenoiseCacheChanged,
} from '../../events/backendEvents';
export { demoFolderNameError, mockScripts } from './demo';
export { FLAG_PARAMS } from '../../graph/flags';
