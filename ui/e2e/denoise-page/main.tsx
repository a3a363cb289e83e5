// A page for the end-to-end check of the model denoiser's page-wide record: one store with the
// Noise Reduction model method on, the automatic pass, and two Noise Reduction faces side by side,
// so that the check reads what each face shows after the other one is used.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppStore, StoreContext, useDispatch } from '../../src/store/appStore';
import { DenoiseJobs } from '../../src/sectionface/DenoisePass';
import { DenoiseMethod } from '../../src/sectionface/OpticsFaces';
import { initialState } from '../../src/store/initial';
import { installStoreSeams } from '../../src/store/seams';
import '../../src/chrome/style.css';

installStoreSeams();
const store = new AppStore({ ...initialState(), activeImage: 'p1' });
store.dispatch({ type: 'set_recipe', recipe: 'denoise', on: true });
store.dispatch({ type: 'set_denoise_method', model: true });

function Face({ name }: { name: string }) {
  const dispatch = useDispatch();
  return (
    <div data-testid={`face-${name}`} style={{ width: 320 }}>
      <DenoiseMethod node={undefined} dispatch={dispatch} />
    </div>
  );
}

function Board() {
  return (
    <div data-testid="denoise-board" style={{ padding: 20, display: 'flex', gap: 24 }}>
      <DenoiseJobs />
      <Face name="a" />
      <Face name="b" />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <StoreContext.Provider value={store}>
      <Board />
    </StoreContext.Provider>
  </StrictMode>,
);
