import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeShellPort } from '../port/fakeShellPort';
import { setShellPort, type ShellPort } from '../port/shellPort';
import { connectApiBridge, runApiMethod, scriptableAction } from './automation';

describe('scriptableAction', () => {
  const cases: Array<[Record<string, unknown> | null, unknown]> = [
    [{ command: { type: 'set_param', node: 'n', key: 'k', value: 1 } }, { action: { type: 'set_param', node: 'n', key: 'k', value: 1 } }],
    [{ command: { type: 'add_node' } }, { error: 'command "add_node" is not scriptable' }],
    [{ command: { kind: 'x' } }, { error: 'graph.command needs { command: { type, ... } }' }],
    [{ command: [] }, { error: 'graph.command needs { command: { type, ... } }' }],
    [{}, { error: 'graph.command needs { command: { type, ... } }' }],
    [null, { error: 'graph.command needs { command: { type, ... } }' }],
  ];
  it.each(cases)('%j', (params, expected) => {
    expect(scriptableAction(params)).toEqual(expected);
  });
});

describe('automation bridge', () => {
  let port: FakeShellPort;
  let previous: ShellPort;
  // One port for the block: the page's hub keeps its shell listener for the life of the page.
  beforeAll(() => {
    port = new FakeShellPort();
    previous = setShellPort(port);
    port.on('api_respond', () => null);
  });
  beforeEach(() => {
    port.calls = [];
  });
  afterAll(() => setShellPort(previous));

  it('answers each request under its id, and unknown methods with their error', async () => {
    const stop = connectApiBridge(() => ({ 'app.state': () => ({ data: { imageId: 'a' } }) }));
    await new Promise((r) => setTimeout(r, 0));
    port.deliver('tervix-api', { id: 'r1', method: 'app.state', params: null });
    port.deliver('tervix-api', { id: 'r2', method: 'app.quit', params: {} });
    await new Promise((r) => setTimeout(r, 0));
    expect(port.calls.map((c) => c.args)).toEqual([
      { id: 'r1', result: { data: { imageId: 'a' } } },
      { id: 'r2', result: { error: 'unknown method "app.quit"' } },
    ]);
    stop();
  });

  it('a method that fails sends no answer', async () => {
    await expect(runApiMethod({ id: 'x', method: 'm', params: null }, { m: () => Promise.reject(new Error('export failed')) })).rejects.toThrow();
    const stop = connectApiBridge(() => ({ m: () => Promise.reject(new Error('export failed')), ok: () => ({ data: 1 }) }));
    await new Promise((r) => setTimeout(r, 0));
    port.deliver('tervix-api', { id: 'r3', method: 'm', params: null });
    port.deliver('tervix-api', { id: 'r4', method: 'ok', params: null });
    await new Promise((r) => setTimeout(r, 0));
    expect(port.calls.map((c) => c.args)).toEqual([{ id: 'r4', result: { data: 1 } }]);
    stop();
  });
});
