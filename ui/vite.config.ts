import { defineConfig } from 'vitest/config';
import { availableParallelism } from 'node:os';
import react from '@vitejs/plugin-react';

// Chunk names: the boot module is "index"; each view folder and each shell interface module is
// its own chunk, so a small window never loads the main window's code. The viewer and the library
// views belong to the main window's chunk.
const SHELL_MODULES = ['core', 'event', 'path', 'window', 'webviewWindow'];
const VIEW_FOLDERS = ['app', 'chrome', 'grapheditor', 'popout', 'graphwindow', 'spectrumwindow', 'takeswindow', 'bendwindow', 'consolewindow', 'toolwindow', 'viewer', 'library', 'sectionface', 'dialogs', 'export', 'tools', 'selectionfield', 'spectrum'];
const CHUNK_OF: Readonly<Record<string, string>> = { grapheditor: 'app', popout: 'app', viewer: 'app', library: 'app', sectionface: 'app', dialogs: 'app', export: 'app', selectionfield: 'tools', spectrum: 'app' };

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks(id: string) {
          const shell = /\/ui\/shell\/(\w+)\.ts$/.exec(id);
          if (shell && SHELL_MODULES.includes(shell[1])) return shell[1];
          // The console's state and echo run in the main window too: they ride with its code.
          if (/\/ui\/src\/consolewindow\/(state|echo|echoHook)\.ts$/.test(id)) return 'app';
          const view = /\/ui\/src\/(\w+)\//.exec(id);
          if (view && VIEW_FOLDERS.includes(view[1]) && view[1] !== 'chrome') return CHUNK_OF[view[1]] ?? view[1];
          return undefined;
        },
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
