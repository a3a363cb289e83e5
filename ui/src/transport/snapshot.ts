// The snapshot of the main window's store that travels to the pop-out windows.

/** The store fields the snapshot rules touch; the rest travels as it is. */
export interface SnapshotSource {
  activeImage?: string;
  images?: ReadonlyArray<{ id: string; src?: string }>;
  graphs?: unknown;
  undoStack?: readonly unknown[];
  redoStack?: readonly unknown[];
}

export type Snapshot<S> = Omit<S, 'graphs' | 'undoStack' | 'redoStack'>;

/** The state without its kept graphs and history, with the picture address of every library
 * entry but the active photograph's emptied. */
export function graphSnapshot<S extends SnapshotSource>(state: S): Snapshot<S> {
  const { graphs: _graphs, undoStack: _undo, redoStack: _redo, ...rest } = state;
  const snapshot = { ...rest } as Snapshot<S> & SnapshotSource;
  if (Array.isArray(state.images)) {
    snapshot.images = state.images.map((entry) =>
      entry.id === state.activeImage || entry.src === undefined ? entry : { ...entry, src: '' },
    );
  }
  return snapshot as Snapshot<S>;
}

/** The local state overwritten by a snapshot, keeping the local kept graphs and with empty
 * undo and redo stacks: pop-outs never undo locally. */
export function applySnapshot<S extends SnapshotSource>(local: S, snapshot: Snapshot<S>): S {
  return { ...local, ...snapshot, graphs: local.graphs, undoStack: [], redoStack: [] };
}
