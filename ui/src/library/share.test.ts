import { describe, expect, it } from 'vitest';
import type { GraphRecord } from '../backend/call';
import { serveFileName } from '../backend/wrappers/jobs';
import { shareCollection, writeWebGallery, type ShareDeps } from './share';

function deps(over: Partial<ShareDeps> = {}) {
  const calls: string[] = [];
  const logs: string[] = [];
  const progress: Array<unknown> = [];
  const d: ShareDeps = {
    loadCollection: async () => [{ id: 'img/0:1', name: 'a.jpg', stars: 0 }, { id: 'b', name: 'b.jpg', stars: 0 }] as never,
    serveCacheDir: async () => '/cache',
    graphFor: async (id) => ({ id } as unknown as GraphRecord),
    exportTo: async (_g, id, dest) => {
      calls.push(dest);
      if (id === 'b') throw new Error('Error: no decoder');
    },
    serveStart: async (name, items) => ({ name, url: 'http://192.0.2.1:8000/x', count: items.length }),
    pickExportFolder: async () => '/site',
    writeGallery: async (dir) => calls.push(`gallery ${dir}`),
    revealFolder: async () => {},
    simpleLink: () => false,
    progress: (p) => progress.push(p),
    log: (_l, t) => logs.push(t),
    ...over,
  };
  return { d, calls, logs, progress };
}

describe('sharing a collection', () => {
  it('writes each photograph under its cleaned id, skips a failure and starts the share', async () => {
    expect(serveFileName('img/0:1')).toBe('img_0_1.webp');
    const { d, calls, logs, progress } = deps();
    const status = await shareCollection(d, 1, 'Keep');
    expect(calls).toEqual(['/cache/img_0_1.webp', '/cache/b.webp']);
    expect(logs).toEqual(['Serve: could not render b.jpg: no decoder', 'Serving "Keep" at http://192.0.2.1:8000/x']);
    expect(status).toEqual({ name: 'Keep', url: 'http://192.0.2.1:8000/x', count: 2 });
    expect(progress).toEqual([{ done: 0, total: 2 }, { done: 1, total: 2 }, { done: 2, total: 2 }, null]);
  });

  it('leaves no share when the server does not start', async () => {
    const { d, progress } = deps({ serveStart: () => Promise.reject(new Error('port taken')) });
    await expect(shareCollection(d, 1, 'Keep')).rejects.toThrow('port taken');
    expect(progress.at(-1)).toBeNull();
  });

  it('writes a gallery of pictures and thumbnails, and ends quietly when no folder is picked', async () => {
    const { d, calls } = deps();
    expect(await writeWebGallery(d, 1, 'Keep')).toBe(true);
    expect(calls).toEqual(['/site/img/img_0_1.webp', '/site/thumbs/img_0_1.webp', '/site/img/b.webp', 'gallery /site']);
    const none = deps({ pickExportFolder: async () => null });
    expect(await writeWebGallery(none.d, 1, 'Keep')).toBe(false);
  });
});
