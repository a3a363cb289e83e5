// "Image from Catalog": the catalog picker in a dialog while the store asks for it; a pick adds
// the photograph as an image layer (through its own edits, centred and fitted) and closes it.
import { useMemo } from 'react';
import { useAppStore, useSelect } from '../../store/appStore';
import { CatalogPicker } from '../CatalogPicker';
import type { GraphNode } from '../../graph/model';
import { addImageLayerFromCatalog } from './flows';
import { flowDeps } from './flowDeps';

const PICKER_NODE: GraphNode = { id: 'catalog-layer-pick', type: 'tervix.catalog', textParams: { image: '' } } as GraphNode;

export function CatalogLayerDialog() {
  const store = useAppStore();
  const open = useSelect((s) => s.catalogLayerPick);
  const deps = useMemo(() => flowDeps(store), [store]);
  if (!open) return null;
  const close = () => store.dispatch({ type: 'close_catalog_layer_pick' });
  return (
    <div className="scrim">
      <div className="modal" role="dialog" data-testid="catalog-layer-dialog">
        <h2>Image from Catalog</h2>
        <p className="note">Pick a photograph: it comes in as an image layer through its own edits, centered and fitted, and follows those edits when they change.</p>
        <CatalogPicker
          node={PICKER_NODE}
          dispatch={store.dispatch}
          onPick={(image) => {
            close();
            void addImageLayerFromCatalog(deps, image.id, image.name);
          }}
        />
        <div className="row">
          <button className="btn" data-testid="catalog-layer-cancel" onClick={close}>
            CANCEL
          </button>
          <button className="btn" data-testid="catalog-layer-done" onClick={close}>
            DONE
          </button>
        </div>
      </div>
    </div>
  );
}
