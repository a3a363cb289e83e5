// The picture behind a Curves layer's editor: which node's card is asked for (the composite below
// the layer, inside the Finish group), what a card answer gives, and the screen picture standing
// in while none is there.
import { describe, expect, it } from 'vitest';
import type { EditorState } from '../../backend/call';
import { initialState } from '../../store/initial';
import { layers, run, useFinishSlots } from '../../store/finish/finish.testkit';
import { histogramPicture, INPUT_PICTURE_EDGE, inputFeedOf, nodeInputPicture } from './inputPicture';

useFinishSlots();

const stack = () => run(initialState(), { type: 'art_add_layer', kind: 'exposure' }, { type: 'art_add_layer', kind: 'curves' });

describe('the picture entering a node', () => {
  it.each([
    ['the bottom layer reads the developed picture', (ids: string[]) => ids[0], 'art_in'],
    ['a layer above reads the composite below it', (ids: string[]) => ids[1], 'art_b1'],
    ['a Develop node reads the node before it', () => 'exposure', 'stdcolor'],
    ['the source has nothing feeding it', () => 'src', null],
    ['a node not in the graph', () => 'art_p9', null],
  ])('%s', (_name, pick, want) => {
    const s = stack();
    const id = pick(layers(s).map((l) => l.content.id));
    expect(inputFeedOf(s.nodes, s.wires, id)).toBe(want);
  });

  it("asks for the feed's card at the histogram's edge and answers its picture", async () => {
    const s = stack();
    const curves = layers(s)[1].content.id;
    const asked: Array<[string[], number]> = [];
    const url = await nodeInputPicture(s, curves, async (state: EditorState, ids, edge) => {
      expect(state.activeImage).toBe(s.activeImage);
      asked.push([ids, edge]);
      return { art_b1: 'data:image/jpeg;base64,AAAA' };
    });
    expect(asked).toEqual([[['art_b1'], INPUT_PICTURE_EDGE]]);
    expect(url).toBe('data:image/jpeg;base64,AAAA');
  });

  it.each([
    ['no answer (the back end failed or is absent)', null],
    ['an answer without the card', { art_in: 'data:image/jpeg;base64,AAAA' }],
    ['an empty card', { art_b1: '' }],
    ['a card that is not a text', { art_b1: 7 }],
  ])('%s gives no picture', async (_name, answer) => {
    const s = stack();
    expect(await nodeInputPicture(s, layers(s)[1].content.id, async () => answer)).toBeNull();
  });

  it('a node without a feed asks for nothing', async () => {
    let asked = 0;
    expect(
      await nodeInputPicture(stack(), 'src', async () => {
        asked += 1;
        return {};
      }),
    ).toBeNull();
    expect(asked).toBe(0);
  });

  it.each([
    ['no card yet: the screen picture', null, 'art_p2', 'img1', 'frame.jpg'],
    ["this node's card on this photograph", { node: 'art_p2', image: 'img1', url: 'card.jpg' }, 'art_p2', 'img1', 'card.jpg'],
    ["another node's card: the screen picture", { node: 'art_p1', image: 'img1', url: 'card.jpg' }, 'art_p2', 'img1', 'frame.jpg'],
    ["another photograph's card: the screen picture", { node: 'art_p2', image: 'img0', url: 'card.jpg' }, 'art_p2', 'img1', 'frame.jpg'],
  ])('%s', (_name, card, node, image, want) => {
    expect(histogramPicture(card, node, image, 'frame.jpg')).toBe(want);
  });
});
