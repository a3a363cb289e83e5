import { describe, expect, it } from 'vitest';
import { askPictureReport, PICTURE_ANSWER, PICTURE_REQUEST, servePictureReports } from './pictureRelay';

/** Two windows on one bus. */
function bus() {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  return {
    send: (channel: string, payload: unknown) => queueMicrotask(() => handlers.get(channel)?.forEach((h) => h(payload))),
    subscribe: (channel: string, h: (p: unknown) => void) => {
      if (!handlers.has(channel)) handlers.set(channel, new Set());
      handlers.get(channel)!.add(h);
      return () => handlers.get(channel)!.delete(h);
    },
  };
}

describe('the picture report between windows', () => {
  it('the console gets the main window\'s report for its own request', async () => {
    const t = bus();
    servePictureReports(t, async () => 'THE PICTURE, MEASURED ...');
    // Another window's answer is not taken for this one.
    t.subscribe(PICTURE_REQUEST, () => t.send(PICTURE_ANSWER, { id: 'someone-else', text: 'wrong' }));
    await expect(askPictureReport(t, 'How bright is it?')).resolves.toBe('THE PICTURE, MEASURED ...');
  });

  it('goes on without a report when no answer comes in time, or the measuring fails', async () => {
    await expect(askPictureReport(bus(), 'q', 20)).resolves.toBeNull();
    const t = bus();
    servePictureReports(t, async () => {
      throw new Error('no picture');
    });
    await expect(askPictureReport(t, 'q')).resolves.toBeNull();
  });
});
