// The command runner's shared types: how a rule dispatches, the callbacks the window hands the
// runner, and a rule itself. Apart from the runner so that the rule tables and the runner that
// reads them import these one way.
import type { FlowDeps } from '../sectionface/finish/flows';
import type { Action, AppState } from '../store';

export type Dispatch = (action: Action) => void;

export interface CommandCallbacks {
  openFolder?: () => void;
  /** Told after a rating change, per photograph. */
  rate?: (id: string, stars: number) => void;
  flag?: (id: string, flag: string) => void;
  /** The library's own undo and redo, tried before the edit history; answer true when taken. */
  libraryUndo?: (direction: 'undo' | 'redo') => boolean;
  toggleConsole?: () => void;
  toggleFullscreen?: () => void;
  /** Shows why a command that took its key did nothing (the status line). */
  refuse?: (text: string) => void;
  /** Leaves full screen, unmaximizes and centres the main window (desktop only). */
  centerWindow?: () => void;
  /** The panorama and stack creation flows of the library. */
  stitch?: () => void;
  merge?: (mode: string) => void;
  /** The size of the node editor or the Canvas workspace's graph surface, null when neither is on
   * screen. */
  graphViewport?: () => { w: number; h: number } | null;
  /** The FINISH layer flows' collaborators (copy, isolate and fill the selection, polish). */
  finish?: FlowDeps;
}

/** One command's rule: dispatches what the command does and answers true, or false when it does
 * not apply now. */
export type CommandRule = (s: AppState, dispatch: Dispatch, cb: CommandCallbacks) => boolean;
