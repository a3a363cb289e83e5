// The library's actions built over the back-end wrappers for the main window.
import {
  bakeCompiled,
  createPano,
  createStack,
  flushFolder,
  folderSubtreeCounts,
  forgetMissingPhotos,
  forgetMissingTrashedPhotos,
  foldersWithTrash,
  hiddenInFolder,
  missingTrashedPhotos,
  hideFolder,
  imageKeywords,
  moveImagesToTrash,
  pickRelinkFolder,
  pickRelinkTarget,
  recoverHidden,
  relinkFolder,
  relinkImage,
  restoreImagesFromTrash,
  setImageKeywords,
  stackAppend,
  trashedImages,
} from '../backend/wrappers';
import { tracker } from '../export/tracker';
import { graphSaves } from '../store/seams';
import type { Action, AppState } from '../store';
import { LibraryActions } from './actions';
import type { CollectionSteps } from './collections';
import type { LibraryFlows } from './flows';
import { graphFor } from '../export/graphChoice';
import type { ThumbQueue } from './thumbQueue';

export interface LibraryServiceDeps {
  state(): AppState;
  dispatch(action: Action): void;
  flows: LibraryFlows;
  collections: CollectionSteps;
  thumbs: ThumbQueue;
  log(level: 'debug' | 'info' | 'warn' | 'error', text: string): void;
  flash(text: string, seconds: number): void;
}

export function createLibraryActions(x: LibraryServiceDeps): LibraryActions {
  return new LibraryActions({
    state: x.state,
    dispatch: x.dispatch,
    tracker,
    moveImagesToTrash,
    forgetMissingPhotos,
    missingTrashedPhotos,
    forgetMissingTrashedPhotos,
    foldersWithTrash,
    trashedImages,
    restoreImagesFromTrash,
    hideFolder,
    flushFolder,
    recoverHidden,
    hiddenInFolder,
    folderSubtreeCounts,
    pickRelinkFolder,
    pickRelinkTarget,
    relinkImage,
    relinkFolder,
    imageKeywords,
    setImageKeywords,
    createStack,
    createPano,
    stackAppend,
    bake: async (id, format) => bakeCompiled(id, format, (await graphFor(x.state(), id)).graph, 92),
    refreshThumbnail: (id) => x.thumbs.refresh(id),
    reopenFolder: async () => {
      const s = x.state();
      if (typeof s.activeCollection === 'number') await x.flows.openCollection(s.activeCollection, s.libraryLabel);
      else if (s.activeFolderPath !== null) await x.flows.openFolderInTree(s.activeFolderPath);
      else await x.flows.refreshCatalogLists();
    },
    refresh: () => x.flows.refreshCatalogLists(),
    restoreSession: async () => void (await x.flows.restoreSession(() => undefined)),
    showCollectionAgain: async () => {
      const s = x.state();
      if (typeof s.activeCollection === 'number' && !(await x.flows.openCollection(s.activeCollection, s.libraryLabel))) throw new Error(`the collection "${s.libraryLabel}" did not open`);
    },
    flushSaves: async () => void (await graphSaves.flush()),
    deleteCollection: (a) => x.collections.deleteStep(a),
    folderGone: (path, withSubfolders) => x.flows.folderGone(path, withSubfolders),
    log: x.log,
    flash: x.flash,
  });
}
