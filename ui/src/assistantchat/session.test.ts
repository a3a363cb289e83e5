import { describe, expect, it } from 'vitest';
import { TOO_LONG, TOO_SMALL } from './budget';
import { AssistantSession, cleanDoc, shorten, type AssistantCalls } from './session';
import { DECLINED, NO_TOUR, STOPPED } from './state';
import type { Tour } from './tourRunner';
import type { PictureAnswer } from './pictureRelay';

const GUIDE: Record<string, { title: string; text: string }> = {
  'develop/crop.md': { title: 'Crop and Straighten', text: '# Crop and Straighten\n\n## Aspect ratios\n\nChoose Photo > Crop / Straighten > Crop to Aspect Ratio and pick 16:9.' },
  'export.md': { title: 'Exporting', text: '# Exporting\n\nWrite JPEG files.\n\n![shot](shot.png)\n\n\n\n\nThe end.' },
  'legal/third-party-notices.md': { title: 'Notices', text: 'crop crop crop' },
};

interface Sent {
  messages: Array<{ role: string; content: string }>;
  temperature?: number;
}

/** A model server script: the routing reply, then the answers in turn (an Error fails the call). */
const WHERE = { workspace: 'Develop' as const, tab: 'Adjustments', layer: null, group: null, selected: [], tool: 'none' };
const PICTURE: PictureAnswer = { report: 'THE PICTURE, MEASURED (numbers)\nMean brightness -1.0 EV', vision: null, visionLog: null, florence: 'missing', photo: { fileType: 'JPEG', mono: false, develop: ['Exposure'], finish: [] }, where: WHERE };

function calls(answers: Array<string | Error | Promise<string>>, options: { context?: number | null; route?: string; picture?: PictureAnswer | null } = {}) {
  const sent: Sent[] = [];
  let next = 0;
  const c: AssistantCalls = {
    chat: async (_a, _m, messages, temperature) => {
      sent.push({ messages, temperature });
      if (temperature === 0) return options.route ?? '{"chapters": ["develop/crop.md"]}';
      const a = answers[next++];
      if (a instanceof Error) throw a;
      return a;
    },
    contextLength: async () => options.context ?? null,
    listDocs: async () => Object.entries(GUIDE).map(([file, d]) => ({ file, title: d.title })),
    readDoc: async (file) => GUIDE[file]?.text ?? null,
    pictureReport: async () => ('picture' in options ? (options.picture ?? null) : PICTURE),
    startTour: async () => false,
  };
  return { c, sent };
}

const S = { address: 'http://127.0.0.1:1234', model: 'qwen3-30b-a3b-instruct-2507' };
const DEV = { workspace: 'Develop' as const, photo: 'THE OPEN PHOTOGRAPH\nFile type: JPEG' };

describe('asking the assistant', () => {
  it('answers from the routed chapter, cites it, offers a tour and sends only texts', async () => {
    const { c, sent } = calls(['1. Choose Photo > Crop / Straighten > Crop to Aspect Ratio.\n2. Pick 16:9.\nSources: develop/crop.md']);
    const s = new AssistantSession(c);
    await s.ask('How do I crop to 16:9?', S, DEV);
    const turn = s.conversation.turns[1];
    expect(turn).toMatchObject({ role: 'assistant', cites: [{ file: 'develop/crop.md', title: 'Crop and Straighten' }], tour: 'offered' });
    expect(turn.text).not.toContain('Sources:');
    const request = sent[1].messages[0].content;
    expect(request).toContain('--- CHAPTER develop/crop.md (Crop and Straighten) ---');
    expect(request).toContain('THE PICTURE, MEASURED');
    expect(request).toContain('File type: JPEG');
    expect(sent[1].temperature).toBeUndefined();
    expect(sent[0].messages[0].content).not.toContain('legal/third-party-notices.md');
  });

  it('shows the true menu path of a node and keeps the raw reply in the history', async () => {
    const raw = 'Choose Node > Masking > Masks > Morphology.';
    const { c } = calls([raw]);
    const s = new AssistantSession(c);
    await s.ask('Where is Morphology?', S, DEV);
    expect(s.conversation.turns[1].text).toBe('Choose Node > Masking > Mask Tools > Morphology.');
    expect(s.conversation.history[1].content).toBe(raw);
  });

  it('reads yes, no and show me after an offer', async () => {
    const { c } = calls(['1. Open the Photo menu.']);
    const s = new AssistantSession(c);
    await s.ask('How do I crop?', S, DEV);
    await s.ask('no thanks', S, DEV);
    expect(s.conversation.turns.map((t) => t.text).slice(-2)).toEqual(['no thanks', DECLINED]);
    const { c: c2 } = calls(['1. Open the Photo menu.']);
    const s2 = new AssistantSession(c2);
    await s2.ask('How do I crop?', S, DEV);
    await s2.ask('yeah sure', S, DEV);
    expect(s2.conversation.turns.slice(-1)[0].text).toBe(NO_TOUR);
    expect(s2.conversation.turns[1].tour).toBe('none');
  });

  it.each([
    [null, 'x'.repeat(3073), TOO_LONG],
    [1100, 'How do I crop?', TOO_SMALL],
  ])('a context of %s tokens refuses with its text, never a cut request', async (context, question, text) => {
    const { c, sent } = calls(['never'], { context });
    const s = new AssistantSession(c);
    await s.ask(question, S, DEV);
    expect(s.conversation.turns[1]).toEqual({ role: 'error', text });
    expect(sent.filter((m) => m.temperature === undefined)).toHaveLength(0);
  });

  it('in full mode an HTTP 4xx is asked once more with the smaller material', async () => {
    const { c, sent } = calls([new Error('Error: HTTP 400 from the server'), 'Fine.\nSources: develop/crop.md'], { context: 16384 });
    const s = new AssistantSession(c);
    await s.ask('How do I crop?', S, DEV);
    expect(s.conversation.turns[1]).toMatchObject({ role: 'assistant', text: 'Fine.' });
    expect(sent.filter((m) => m.temperature === undefined)).toHaveLength(2);
    const { c: c3 } = calls([new Error('Error: HTTP 500')], { context: 16384 });
    const s3 = new AssistantSession(c3);
    await s3.ask('How do I crop?', S, DEV);
    expect(s3.conversation.turns[1]).toEqual({ role: 'error', text: 'HTTP 500' });
  });

  it('Stop during a slow answer drops it when it lands', async () => {
    let release: (v: string) => void = () => undefined;
    const slow = new Promise<string>((r) => (release = r));
    const { c } = calls([slow]);
    const s = new AssistantSession(c);
    const asking = s.ask('How do I crop?', S, DEV);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.conversation.busy).toBe(true);
    s.stop();
    release('late answer');
    await asking;
    expect(s.conversation.turns.map((t) => t.text)).toEqual(['How do I crop?', STOPPED]);
    expect(s.conversation.busy).toBe(false);
  });

  it('a routing reply naming paths outside the guide falls back to the ranked chapters', async () => {
    const { c, sent } = calls(['Answer.'], { route: '{"chapters": ["../../secret.md", "/etc/passwd"]}' });
    const s = new AssistantSession(c);
    await s.ask('How do I crop to 16:9?', S, DEV);
    expect(sent[1].messages[0].content).toContain('--- CHAPTER develop/crop.md');
    expect(sent[1].messages[0].content).not.toContain('secret');
  });

  it('routes the next question with the first 300 characters of the earlier one', async () => {
    const { c, sent } = calls(['First answer.', 'Second answer.']);
    const s = new AssistantSession(c);
    const first = `How do I crop ${'very '.repeat(100)}tightly?`;
    await s.ask(first, S, DEV);
    await s.ask('And to 16:9?', S, DEV);
    const routes = sent.filter((x) => x.temperature === 0).map((x) => x.messages[1].content);
    expect(routes[0]).toBe(`Question: ${first}`);
    expect(routes[1]).toBe(`Earlier question: ${first.slice(0, 300)}\nQuestion: And to 16:9?`);
  });
});

describe("the user's situation in the requests", () => {
  it('where the user is, the facts, the picture blocks and their rules go to the model; a missing model shows the hint', async () => {
    const graph: PictureAnswer = {
      ...PICTURE,
      vision: 'WHAT IS IN THE PICTURE (a machine description)\nDescription: A sky.',
      florence: 'ok',
      photo: { fileType: 'TIFF', mono: true, develop: [], finish: [] },
      where: { ...WHERE, workspace: 'Graph', selected: [{ kind: 'detail', type: 'tervix.blur', name: 'Blur', ref: 'graph/nodes/blur.md' }] },
    };
    const { c, sent } = calls(['Use the node.'], { picture: graph });
    const s = new AssistantSession(c);
    await s.ask('What does this node do?', S, DEV);
    const [route, answer] = [sent[0].messages[0].content, sent[1].messages[0].content];
    expect(route).toContain('The user is in the Graph workspace: choose the node reference');
    expect(route).toContain('File type: TIFF');
    for (const text of ['Workspace: Graph', 'Selected nodes: Blur (Blur)', 'Color: converted to black and white', 'for a blue sky, lower Blue', 'mean the selected nodes', 'WHAT IS IN THE PICTURE comes from a small local model', 'beyond what the grid and WHAT IS IN THE PICTURE say.', 'Description: A sky.']) {
      expect(answer).toContain(text);
    }
    expect(s.conversation.visionHint).toBe('unseen');
    const { c: c2, sent: sent2 } = calls(['Fine.']);
    const s2 = new AssistantSession(c2);
    await s2.ask('Is it too dark?', S, DEV);
    expect(s2.conversation.visionHint).toBe('showing');
    expect(sent2[1].messages[0].content).not.toContain('WHAT IS IN THE PICTURE');
    expect(sent2[1].messages[0].content).toContain("give Develop's steps");
    s2.dismissHint();
    expect(s2.conversation.visionHint).toBe('done');
  });

  it('without an answer from the main window the question still goes, with what the console knows', async () => {
    const { c, sent } = calls(['Fine.'], { picture: null });
    const s = new AssistantSession(c);
    await s.ask('Is it too dark?', S, DEV);
    expect(s.conversation.turns[1]).toMatchObject({ role: 'assistant', text: 'Fine.' });
    expect(sent[1].messages[0].content).toContain('File type: JPEG');
    expect(sent[1].messages[0].content).not.toContain('THE PICTURE, MEASURED');
  });
});

describe('the tour of an answer', () => {
  const PLAN = '```json\n{"steps": [{"stop": "menu.photo", "say": "Open the Photo menu."}, {"stop": "menu.made.up"}, {"stop": "menu.photo.ratio.16-9", "say": "Pick 16:9."},]}\n```';
  function tourCalls(started: boolean) {
    const tours: Tour[] = [];
    const { c, sent } = calls(['1. Choose Photo > Crop / Straighten > Crop to Aspect Ratio.\n2. Pick 16:9.\nSources: develop/crop.md']);
    const chat = c.chat;
    c.chat = async (a, m, messages, t) => (messages[0].content.startsWith('You turn an answer') ? PLAN : chat(a, m, messages, t));
    c.startTour = async (tour) => (tours.push(tour), started);
    return { c, sent, tours };
  }

  it('"yes" to the offer asks for a plan of known stops, hands the tour over and marks it running', async () => {
    const { c, tours } = tourCalls(true);
    const s = new AssistantSession(c);
    await s.ask('How do I crop to 16:9?', S, DEV);
    expect(s.conversation.turns[1].tour).toBe('offered');
    await s.ask('yes', S, DEV);
    expect(tours).toHaveLength(1);
    expect(tours[0]).toMatchObject({ question: 'How do I crop to 16:9?', steps: [{ stop: 'menu.photo', say: 'Open the Photo menu.' }, { stop: 'menu.photo.ratio.16-9', say: 'Pick 16:9.' }] });
    expect(tours[0].id).toMatch(/^tour-[0-9a-z]+-\d+$/);
    const id = tours[0].id;
    expect(s.conversation.turns[1].tour).toEqual({ id });
    expect(s.conversation.tours).toEqual({ [id]: 'running' });
    expect(s.conversation.tourSteps).toEqual({ [id]: 2 });
    s.tourStatus(id, 'stopped', 2);
    expect(s.conversation.tours[id]).toBe('stopped');
    s.tourStatus('tour-of-another-page', 'finished', 1);
    expect(Object.keys(s.conversation.tours)).toEqual([id]);
  });

  it('a tour the main window does not take up answers that no tour can be given', async () => {
    const { c } = tourCalls(false);
    const s = new AssistantSession(c);
    await s.ask('How do I crop to 16:9?', S, DEV);
    await s.ask('sure', S, DEV);
    expect(s.conversation.turns.slice(-1)[0]).toEqual({ role: 'assistant', text: NO_TOUR, local: true });
    expect(s.conversation.turns[1].tour).toBe('none');
  });

  it('an answer with steps but nothing on screen to point at is not offered a tour', async () => {
    const { c } = calls(['It depends on the light.']);
    const s = new AssistantSession(c);
    await s.ask('How do I make it nicer?', S, DEV);
    expect(s.conversation.turns[1].tour).toBe('none');
  });
});

describe('guide texts', () => {
  it('drops image lines and long blank runs, and shortens at a paragraph', () => {
    expect(cleanDoc(GUIDE['export.md'].text)).toBe('# Exporting\n\nWrite JPEG files.\n\nThe end.');
    const text = `${'a'.repeat(600)}\n\n${'b'.repeat(600)}`;
    expect(shorten(text, 1000)).toBe(`${'a'.repeat(600)}\n[shortened]`);
    expect(shorten('short', 1000)).toBe('short');
    expect(shorten(`${'word '.repeat(400)}`, 1000).endsWith('[shortened]')).toBe(true);
  });
});
