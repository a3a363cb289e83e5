// The main window's store: its record, its initial value and its one reducer.
export { initialState } from './initial';
export { reduce, reduceQuiet } from './pipeline';
export { stampAction, systemIdSource, type IdSource } from './ids';
export { installPipelineSlots, type PipelineSlots } from './slots';
export type { Action, AppState, HistoryEntry, ImageGraph, Take } from './state';
