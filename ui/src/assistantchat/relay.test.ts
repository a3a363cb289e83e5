import { describe, expect, it } from 'vitest';
import { ASSISTANT_SETTINGS_CHANNEL, ASSISTANT_SETTINGS_REQUEST, assistantReady, publishAssistantSettings, readSettings, type RelayedSettings } from './relay';

const ON: RelayedSettings = { enabled: true, address: 'http://127.0.0.1:1234', model: 'm', validated: 'http://127.0.0.1:1234', experimental: true };

describe('the assistant settings between windows', () => {
  it.each([
    [ON, true],
    [{ ...ON, enabled: false }, false],
    [{ ...ON, model: '' }, false],
    [{ ...ON, validated: '' }, false],
    [{ ...ON, validated: 'http://127.0.0.1:9999' }, false],
    [null, false],
  ])('%j is ready: %s', (s, ready) => {
    expect(assistantReady(s)).toBe(ready);
  });

  it('reads a record of any shape to well-typed fields', () => {
    expect(readSettings({ enabled: 'yes', address: 3, model: 'm' })).toEqual({ enabled: false, address: '', model: 'm', validated: '', experimental: false });
    expect(readSettings(null)).toBeNull();
  });

  it('publishes at once, on every change of the record only, and again on request', () => {
    const sent: unknown[] = [];
    const handlers = new Map<string, (p: unknown) => void>();
    const t = { send: (channel: string, payload: unknown) => sent.push([channel, payload]), subscribe: (channel: string, h: (p: unknown) => void) => (handlers.set(channel, h), () => handlers.delete(channel)) };
    let current = ON;
    let changed: () => void = () => undefined;
    const stop = publishAssistantSettings(t, () => current, (l) => ((changed = l), () => undefined));
    expect(sent).toEqual([[ASSISTANT_SETTINGS_CHANNEL, ON]]);
    changed();
    expect(sent).toHaveLength(1);
    current = { ...ON, model: 'other' };
    changed();
    expect(sent).toHaveLength(2);
    handlers.get(ASSISTANT_SETTINGS_REQUEST)!(null);
    expect(sent).toHaveLength(3);
    stop();
    expect(handlers.size).toBe(0);
  });
});
