import { defineConfig } from 'vitest/config';
import { availableParallelism } from 'node:os';
import react from '@vitejs/plugin-react';

// Chunks: the boot module "index" holds React and the layers every window shares (the shell port,
// the log, the command layer and its wrappers, events, the transport, the graph model and
// catalogue, the store, window roles, hotkeys, preferences and hints); the view modules several
// windows share have chunks of their own, named after what they hold; each shell interface module
// is a chunk of its own; each window's top-level view is the chunk its role loads, named after the
// role's folder. Everything else the bundler splits by who imports it, so a small window loads only
// the code it reaches and never the main window's. The folders import one way (ui/layers.txt), so
// a chunk imports only chunks of lower layers and no chunk waits on one that imports it.
const SHELL_MODULES = ['core', 'event', 'path', 'window', 'webviewWindow'];
const VIEW_CHUNKS: ReadonlyArray<[RegExp, string]> = [
  [/\/ui\/src\/app\/App\.tsx$/, 'app'],
  [/\/ui\/src\/graphwindow\/GraphWindow\.tsx$/, 'graphwindow'],
  [/\/ui\/src\/spectrumwindow\/SpectrumWindow\.tsx$/, 'spectrumwindow'],
  [/\/ui\/src\/takeswindow\/TakesWindow\.tsx$/, 'takeswindow'],
  [/\/ui\/src\/bendwindow\/BendWindow\.tsx$/, 'bendwindow'],
  [/\/ui\/src\/consolewindow\/ConsoleWindow\.tsx$/, 'consolewindow'],
  [/\/ui\/src\/toolwindow\/ToolWindow\.tsx$/, 'toolwindow'],
];

/** The folders of ui/src whose modules load with the boot module. */
const BOOT_FOLDERS = ['port', 'log', 'backend', 'events', 'transport', 'graph', 'store', 'index', 'hints'];
/** Shared view modules by chunk: the first pattern a module's path under ui/src matches. */
const SHARED_CHUNKS: ReadonlyArray<[RegExp, string]> = [
  [/^hints\/PopoutStatus\.tsx$/, 'popoutstatus'],
  [/^console\//, 'consolestate'],
  [/^sectionface\/(CatalogPicker\.tsx|glob\.ts)$/, 'cataloguiparts'],
  [/^library\/(Filters\.tsx|filterText\.ts)$/, 'filters'],
  [/^(toolwindow\/(?!ToolWindow\.tsx$)|popout\/)/, 'toolwindowparts'],
  [/^chrome\//, 'chrome'],
  [/^(sectionface|grapheditor)\//, 'sectionface'],
  [/^spectrum\//, 'spectrum'],
  [/^selectionfield\/(?!.*\.worker\.ts$)/, 'selectionfield'],
  [/^(assistantchat\/|dialogs\/assistantSetup\.ts$)/, 'assistantchat'],
];

/** The chunk a module goes to, or undefined to let the bundler place it by its importers. */
function chunkOf(id: string): string | undefined {
  const shell = /\/ui\/shell\/(\w+)\.ts$/.exec(id);
  if (shell) return SHELL_MODULES.includes(shell[1]) ? shell[1] : undefined;
  if (/\/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'index';
  const inSrc = /\/ui\/src\/(.+)$/.exec(id.split('?')[0]);
  if (!inSrc) return undefined;
  const rel = inSrc[1];
  const shared = SHARED_CHUNKS.find(([test]) => test.test(rel));
  if (shared) return shared[1];
  const top = rel.includes('/') ? rel.slice(0, rel.indexOf('/')) : '';
  return BOOT_FOLDERS.includes(top) ? 'index' : undefined;
}

function chunkFileName(chunk: { facadeModuleId: string | null }): string {
  const id = chunk.facadeModuleId ?? '';
  const view = VIEW_CHUNKS.find(([test]) => test.test(id));
  return view ? `assets/${view[1]}-[hash].js` : 'assets/[name]-[hash].js';
}

export default defineConfig({
  plugins: [react()],
  base: '/',
  // The workers are named after their modules without the dot: "antsworker", "pixelsworker".
  worker: {
    rollupOptions: {
      output: { entryFileNames: (chunk: { name: string }) => `assets/${chunk.name.replace('.worker', 'worker')}-[hash].js` },
    },
  },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    // The one style sheet, loaded by the page shell for every window.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: chunkFileName,
        // The one style sheet is the boot module's, "index"; pictures keep their own names.
        assetFileNames: (asset: { names?: string[] }) => ((asset.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]'),
        manualChunks: chunkOf,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'shell/**/*.test.ts'],
    // Bounds that only catch a hang: the fuzz tables run thousands of inputs, a few seconds each
    // on a quiet machine and ten times that on two busy cores.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    // Worker threads start and load the modules of a test file faster than child processes (on
    // two cores the run takes about two thirds of the time); each file still runs in a worker
    // of its own, with its own modules.
    pool: 'threads',
    // A worker waits on loading a file's modules about as long as it runs its tests, so more
    // workers than cores pay: on two cores three take two thirds of the time one does.
    maxWorkers: Math.max(3, availableParallelism() - 1),
  },
});
