import { describe, expect, it } from 'vitest';
import { budgetOf, isClientError, materialRoom, questionRefusal, TOO_LONG, TOO_SMALL } from './budget';
import { takeCitations } from './citations';
import { modelStanding, normaliseModelId } from './models';
import { readReplyJson, routedChapters } from './replyJson';
import { readReply } from './replies';
import { asked, answered, cleared, emptyConversation, historyToSend, STOPPED, stopped } from './state';

describe('replies to the tour offer', () => {
  it.each([
    ['yeah sure', 'yes'],
    ['Sure, show me!', 'yes'],
    ['Yes please', 'yes'],
    ['ok then, thanks', 'yes'],
    ['That would be great', 'yes'],
    ['let\u2019s do it', 'yes'],
    ['no thanks', 'no'],
    ['nah thanks', 'no'],
    ['Maybe later.', 'no'],
    ["I'm good, thank you", 'no'],
    ['show me how', 'show'],
    ['could you show me please', 'show'],
    ['walk me through it then', 'show'],
    ['tour', 'show'],
    ['yes yes yes yes yes yes yes yes yes', null],
    ['how do I crop to 16:9?', null],
    ['thanks', null],
    ['', null],
    ['no show', null],
  ])('%j reads as %s', (reply, kind) => {
    expect(readReply(reply)).toBe(kind);
  });
});

describe('model ids', () => {
  it.each([
    ['Qwen3-30B-A3B-Instruct-2507-GGUF@q4_k_m', 'qwen3-30b-a3b-instruct-2507', 'tested'],
    ['qwen/qwen3-30b-a3b-2507-mlx-8bit', 'qwen/qwen3-30b-a3b-2507', 'tested'],
    ['qwen3:30b-a3b-instruct-2507-q4_K_M', 'qwen3:30b-a3b-instruct-2507', 'tested'],
    ['llama-3.1-8b-instruct.Q8_0', 'llama-3.1-8b-instruct', 'untested'],
    ['mistral-7b-fp16', 'mistral-7b', 'untested'],
    ['gemma-2-9b', 'gemma-2-9b', 'untested'],
  ])('%s normalises to %s (%s)', (id, norm, standing) => {
    expect(normaliseModelId(id)).toBe(norm);
    expect(modelStanding(id)).toBe(standing);
  });

  it('an acknowledged model is matched in normalised form', () => {
    expect(modelStanding('Gemma-2-9B-GGUF', ['gemma-2-9b@iq4_xs'])).toBe('acknowledged');
  });
});

describe('budgets', () => {
  it('with no context length known the byte budget is 9216 and 3073 bytes are refused', () => {
    const b = budgetOf(null);
    expect(b).toEqual({ context: 4096, bytes: 9216, chars: 9000, full: false });
    expect(questionRefusal('x'.repeat(3072), b)).toBeNull();
    expect(questionRefusal('x'.repeat(3073), b)).toBe(TOO_LONG);
    // Bytes, not characters: 1025 three-byte characters are 3075 bytes.
    expect(questionRefusal('\u20ac'.repeat(1025), b)).toBe(TOO_LONG);
  });

  it.each([
    [8192, 21504, 9000 + Math.floor(4096 * 3 * 0.6), true],
    [32768, 95232, 24000, true],
    [2048, 3072, 9000, false],
    [512, 0, 9000, false],
  ])('a context of %s tokens gives %s bytes and %s characters', (tokens, bytes, chars, full) => {
    expect(budgetOf(tokens)).toEqual({ context: tokens, bytes, chars, full });
  });

  it('questions never exceed 6000 bytes, and a context without room refuses', () => {
    expect(questionRefusal('x'.repeat(6001), budgetOf(131072))).toBe(TOO_LONG);
    expect(materialRoom(budgetOf(2048), 3000, true)).toEqual({ refusal: TOO_SMALL });
    expect(materialRoom(budgetOf(null), 2000, false)).toEqual({ room: 7216 });
    expect(materialRoom(budgetOf(null), 2000, true)).toEqual({ room: Math.floor(9216 - 2000 - 9216 * 0.2) });
  });

  it.each([
    ['HTTP 400 from the server', true],
    ['HTTP 413', true],
    ['HTTP 500', false],
    ['connection refused', false],
  ])('%s is a client error: %s', (text, yes) => {
    expect(isClientError(text)).toBe(yes);
  });
});

describe('reading model replies', () => {
  const known = new Set(['export.md', 'develop/crop.md', 'graph/nodes/blur.md']);
  it.each([
    ['{"chapters": ["./export.md", "missing.md", "export.md"]}', ['export.md']],
    ['Here you go:\n```json\n{"chapters": ["/develop/crop.md", "export.md"]}\n```', ['develop/crop.md', 'export.md']],
    ['["graph/nodes/blur.md", "export.md", "develop/crop.md", "export.md"]', ['graph/nodes/blur.md', 'export.md', 'develop/crop.md']],
    ['{"chapters": ["../../etc/passwd", "/etc/hosts", "develop/../export.md"]}', []],
    ['{"chapters": [1, null, {"a": 1}]}', []],
    ['no json at all', []],
    ['{"chapters": ["export.md"', []],
    ['{"other": ["export.md"]}', []],
  ])('%j routes to %j', (reply, chapters) => {
    expect(routedChapters(reply, known)).toEqual(chapters);
  });

  it('reads the first object, strings with brackets included, and bounds the nesting', () => {
    expect(readReplyJson('a {"x": "}{", "y": [1]} then {"z": 2}')).toEqual({ ok: true, value: { x: '}{', y: [1] } });
    expect(readReplyJson('{"steps": [1, 2,],}')).toEqual({ ok: false, reason: "the reply's JSON does not parse" });
    expect(readReplyJson('{"steps": [1, 2,],}', true)).toEqual({ ok: true, value: { steps: [1, 2] } });
    expect(readReplyJson('['.repeat(100000) + ']'.repeat(100000))).toEqual({ ok: false, reason: 'no JSON in the reply' });
    expect(readReplyJson('')).toEqual({ ok: false, reason: 'no JSON in the reply' });
  });

  it('takes the citations out of the text and cites listed titles', () => {
    const chapters = [
      { file: 'export.md', title: 'Exporting', text: '' },
      { file: 'develop/crop.md', title: 'Crop and Straighten', text: '' },
    ];
    expect(takeCitations('Use the Export panel.\n\nSources: export.md', chapters)).toEqual({ text: 'Use the Export panel.', cites: [{ file: 'export.md', title: 'Exporting' }] });
    expect(takeCitations('See develop/crop.md.\n**Chapters used:** Exporting (for files) and Crop and Straighten', chapters).cites.map((c) => c.file)).toEqual(['develop/crop.md', 'export.md']);
    expect(takeCitations('Nothing here. other.md', chapters)).toEqual({ text: 'Nothing here. other.md', cites: [] });
  });
});

describe('the conversation', () => {
  it('an answer that lands after Stop or Clear is dropped', () => {
    let c = asked(emptyConversation(), 'How do I crop?');
    const gen = c.generation;
    expect(c.busy).toBe(true);
    c = stopped(c);
    expect(c.busy).toBe(false);
    expect(c.turns[c.turns.length - 1].text).toBe(STOPPED);
    expect(answered(c, gen, { role: 'assistant', text: 'late' })).toBe(c);
    const again = asked(c, 'And now?');
    const landed = answered(again, again.generation, { role: 'assistant', text: 'on time' }, { question: 'And now?', reply: 'on time' });
    expect(landed.turns.map((t) => t.text)).toEqual(['How do I crop?', STOPPED, 'And now?', 'on time']);
    expect(landed.history).toHaveLength(2);
    const clearedState = cleared({ ...landed, visionHint: 'showing' });
    expect(clearedState).toMatchObject({ turns: [], history: [], visionHint: 'done', busy: false });
  });

  it('Stop turns a tour being built back into an offer', () => {
    const c = { ...emptyConversation(), busy: true, turns: [{ role: 'assistant' as const, text: 'Steps', tour: 'building' as const }] };
    expect(stopped(c).turns[0].tour).toBe('offered');
  });

  it('the history goes in whole pairs from the newest while they fit', () => {
    const h = Array.from({ length: 8 }, (_, i) => ({ role: (i % 2 === 0 ? 'user' : 'assistant') as 'user' | 'assistant', content: 'x'.repeat(10 * (i + 1)) }));
    const len = (s: string) => s.length;
    expect(historyToSend(h, 10000, len).map((m) => m.content.length)).toEqual([30, 40, 50, 60, 70, 80]);
    expect(historyToSend(h, 70 + 80 + 64, len).map((m) => m.content.length)).toEqual([70, 80]);
    expect(historyToSend(h, 100, len)).toEqual([]);
  });
});
