import { describe, expect, it } from 'vitest';
import { ChatMirror, readChatDo, readChatView, serveChat } from './chatRelay';
import { AssistantSession } from './session';
import { STOPPED } from './state';

/** Two windows on one bus. */
function bus() {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  return {
    send: (channel: string, payload: unknown) => queueMicrotask(() => handlers.get(channel)?.forEach((h) => h(structuredClone(payload)))),
    subscribe: (channel: string, h: (p: unknown) => void) => {
      if (!handlers.has(channel)) handlers.set(channel, new Set());
      handlers.get(channel)!.add(h);
      return () => handlers.get(channel)!.delete(h);
    },
  };
}
const settle = () => new Promise((r) => setTimeout(r, 5));

function mainWindow(reply: Promise<string> | string = '1. Open the Photo menu.') {
  const session = new AssistantSession({
    chat: async (_a, _m, messages, t) => (t === 0 && messages[0].content.startsWith('You choose') ? '{"chapters": []}' : reply),
    contextLength: async () => null,
    listDocs: async () => [],
    readDoc: async () => null,
  });
  return session;
}

describe('the conversation between windows', () => {
  it('a console that says hello gets the state, and its question is asked in the main window', async () => {
    const t = bus();
    const session = mainWindow();
    serveChat(t, session, () => ({ address: 'http://127.0.0.1:1234', model: 'm' }), () => ({ workspace: 'Develop', photo: null }));
    await session.ask('How do I crop?', { address: 'a', model: 'm' }, { workspace: 'Develop', photo: null });
    const mirror = new ChatMirror();
    mirror.connect(t);
    await settle();
    expect(mirror.view.turns.map((x) => x.text)).toEqual(['How do I crop?', '1. Open the Photo menu.']);
    mirror.send({ do: 'ask', question: 'And then?' });
    await settle();
    expect(session.conversation.turns.map((x) => x.text).slice(-2)).toEqual(['And then?', '1. Open the Photo menu.']);
    expect(mirror.view.turns).toHaveLength(4);
    mirror.send({ do: 'clear' });
    await settle();
    expect(mirror.view.turns).toEqual([]);
  });

  it('a question asked in the main window asks the console to show it, until the console says it did', async () => {
    const t = bus();
    const session = mainWindow();
    serveChat(t, session, () => ({ address: 'a', model: 'm' }), () => ({ workspace: null, photo: null }));
    const mirror = new ChatMirror();
    mirror.connect(t);
    session.reveal();
    await settle();
    expect(mirror.view.reveal).toBe(true);
    mirror.send({ do: 'revealed' });
    await settle();
    expect(session.conversation.reveal).toBe(false);
    expect(mirror.view.reveal).toBe(false);
  });

  it('Stop from the console drops the slow answer in the main window', async () => {
    const t = bus();
    let release: (v: string) => void = () => undefined;
    const session = mainWindow(new Promise<string>((r) => (release = r)));
    serveChat(t, session, () => ({ address: 'a', model: 'm' }), () => ({ workspace: null, photo: null }));
    const mirror = new ChatMirror();
    mirror.connect(t);
    mirror.send({ do: 'ask', question: 'Slow?' });
    await settle();
    expect(mirror.view.busy).toBe(true);
    mirror.send({ do: 'stop' });
    await settle();
    release('late');
    await settle();
    expect(mirror.view.turns.map((x) => x.text)).toEqual(['Slow?', STOPPED]);
    expect(mirror.view.busy).toBe(false);
  });

  it.each([
    [{ do: 'ask', question: 'q', about: 'ctx' }, { do: 'ask', question: 'q', about: 'ctx' }],
    [{ do: 'ask', question: 'x'.repeat(20000) }, { do: 'ask', question: 'x'.repeat(12000) }],
    [{ do: 'ask' }, null],
    [{ do: 'show', turn: 2 }, { do: 'show', turn: 2 }],
    [{ do: 'show', turn: -1 }, null],
    [{ do: 'show', turn: 1.5 }, null],
    [{ do: 'context', key: 'a m', tokens: 8192 }, { do: 'context', key: 'a m', tokens: 8192 }],
    [{ do: 'context', key: 'a m', tokens: 'big' }, { do: 'context', key: 'a m', tokens: null }],
    [{ do: 'stop', extra: 1 }, { do: 'stop' }],
    [{ do: 'delete-everything' }, null],
    ['stop', null],
  ])('the request %j reads as %j', (payload, want) => {
    expect(readChatDo(payload)).toEqual(want);
  });

  it('a received state keeps well-formed turns only, bounded', () => {
    const v = readChatView({ turns: [{ role: 'user', text: 'q' }, { role: 'system', text: 'x' }, null, { role: 'assistant', text: 5, tour: { id: 'tour-1' }, cites: [{ file: 'a.md', title: 'A' }, 'b'] }], busy: 'yes', visionHint: 'odd', tours: { 'tour-1': 'running' }, tourSteps: { 'tour-1': 'x' }, followUps: { 'tour-1': [{ label: 'L', kind: 'help', file: 'a.md' }, { label: 'M', kind: 'other' }] } });
    expect(v).toEqual({
      turns: [{ role: 'user', text: 'q' }, { role: 'assistant', text: '', tour: { id: 'tour-1' }, cites: [{ file: 'a.md', title: 'A' }] }],
      busy: false,
      visionHint: 'unseen',
      tours: { 'tour-1': 'running' },
      tourSteps: {},
      followUps: { 'tour-1': [{ label: 'L', kind: 'help', file: 'a.md' }] },
      reveal: false,
    });
    expect(readChatView({ turns: 'none' })).toBeNull();
    expect(readChatView({ turns: Array.from({ length: 1000 }, () => ({ role: 'user', text: 'q' })) })?.turns).toHaveLength(400);
  });
});
