import { describe, expect, it } from 'vitest';
import { askPictureReport, PICTURE_ANSWER, PICTURE_REQUEST, readPictureAnswer, servePictureReports } from './pictureRelay';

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
    const answer = { report: 'THE PICTURE, MEASURED ...', vision: 'WHAT IS IN THE PICTURE ...', visionLog: 'WHAT', florence: 'ok' as const, photo: { fileType: 'JPEG', mono: true, develop: ['Exposure'], finish: [] }, where: { workspace: 'Graph' as const, tab: 'Adjustments', layer: null, group: null, selected: [{ kind: 'detail', type: 'tervix.blur', name: 'Blur', ref: 'graph/nodes/blur.md' }], tool: 'none' } };
    let asked = '';
    servePictureReports(t, async (q) => ((asked = q), answer));
    // Another window's answer is not taken for this one.
    t.subscribe(PICTURE_REQUEST, () => t.send(PICTURE_ANSWER, { id: 'someone-else', text: 'wrong' }));
    await expect(askPictureReport(t, 'How bright is it?')).resolves.toEqual(answer);
    expect(asked).toBe('How bright is it?');
  });

  it('an answer of the wrong shape reads as empty fields, never a throw', () => {
    expect(readPictureAnswer({ text: 5, vision: ['x'], florence: 'maybe', photo: 'JPEG', where: { workspace: 'Elsewhere', selected: [null, { name: 7 }] } })).toEqual({
      report: null,
      vision: null,
      visionLog: null,
      florence: 'none',
      photo: null,
      where: { workspace: 'Develop', tab: '', layer: null, group: null, selected: [{ kind: '', type: '', name: '', ref: '' }], tool: '' },
    });
  });

  it('goes on without a report when no answer comes in time, or the measuring fails', async () => {
    await expect(askPictureReport(bus(), 'q', 20)).resolves.toBeNull();
    const t = bus();
    servePictureReports(t, async () => {
      throw new Error('no picture');
    });
    await expect(askPictureReport(t, 'q')).resolves.toEqual({ report: null, vision: null, visionLog: null, florence: 'none', photo: null, where: null });
  });
});
