// End-to-end: the assistant against the real program and the tests' model server
// (tests/support/scripted_model_server.py on a loopback port, answering from a script): the server
// check in Preferences > Assistant, a question in the console's Assistant tab answered with a cited
// chapter and the menu path, the request the server received (numbers and texts, no pixels), and
// Stop during a slow answer; the conversation kept by the main window for a console opened again;
// the guided tour of an answer, offered and started with SHOW ME, each
// stop pointed at in the main window and passed by doing it, and STOP ending it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { countAnswersInPage, launchBrowser, openMain, pageUrl, popOut, recordSocket, startProgram, hookedContext, until, waitsFor, promptFolder } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.resolve(here, '../data');
const SERVER = path.resolve(here, '../support/scripted_model_server.py');
const SHOTS = path.resolve(here, '../../build/screenshots');
const MODEL = 'qwen3-30b-a3b-instruct-2507';
const MENU_PATH = 'Photo > Crop / Straighten > Crop to Aspect Ratio';
const SKIP = waitsFor('assistant_validate', 'assistant_chat', 'assistant_context_length', 'list_docs', 'read_doc');

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-assistant-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Starts the model server on a script; answers {address, requests(), stop()}. */
async function modelServer(name, replies) {
  const script = path.join(work, `${name}.json`);
  const log = path.join(work, `${name}.jsonl`);
  writeFileSync(script, JSON.stringify({ models: [MODEL], context: 8192, replies }));
  writeFileSync(log, '');
  const child = spawn('python3', [SERVER, '--script', script, '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`model server ended with ${code}`)));
  });
  return {
    address: `http://127.0.0.1:${port}`,
    requests: () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    /** Lets a held reply go. */
    release: (name) => fetch(`http://127.0.0.1:${port}/release/${name}`, { method: 'POST' }),
    stop: () => child.kill('SIGTERM'),
  };
}

async function withAssistant(server, body) {
  const program = await startProgram();
  const context = await hookedContext(browser);
  await context.addInitScript(countAnswersInPage);
  try {
    const main = await openMain(context, program);
    const folder = path.join(work, 'photos');
    mkdirSync(folder, { recursive: true });
    copyFileSync(path.join(DATA, 'ui/land_1.jpg'), path.join(folder, 'land_1.jpg'));
    await promptFolder(main, folder);
    await main.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, folder);
    await main.evaluate((a) => window.__tervix.dispatch({ type: 'set_prefs', prefs: { experimentalFeatures: true, assistantAddress: a } }), server.address);
    await main.evaluate(() => window.__tervix.dispatch({ type: 'open_prefs', landing: 'assistant-server' }));
    // Turning the assistant on asks for its notice once; until it is accepted the back end
    // refuses every assistant call.
    await main.getByTestId('prefs-switch-assistant-enable').click();
    await main.getByTestId('prefs-assistant-accept').click();
    await main.waitForFunction(() => window.__tervix.state().prefs.assistantEnabled === true);
    await main.getByTestId('prefs-assistant-test').click();
    await main.getByTestId('prefs-assistant-status').filter({ hasText: `Connected to ${server.address.replace(/^http:\/\//, '')}: 1 model` }).waitFor();
    await main.evaluate((m) => window.__tervix.dispatch({ type: 'set_prefs', prefs: { assistantModel: m } }), MODEL);
    await main.evaluate(() => window.__tervix.dispatch({ type: 'close_prefs' }));
    const consoleWindow = await popOut(context, main, 'console');
    await consoleWindow.getByTestId('console-tab-assistant').click();
    await body({ main, consoleWindow });
  } finally {
    await context.close();
    await program.stop();
  }
}

describe('Assistant', { skip: SKIP }, () => {
  test('"How do I crop to 16:9?" is answered with a cited chapter and the menu path, from numbers and texts only', async () => {
    const server = await modelServer('crop', [
      { match: 'You choose chapters', reply: '{"chapters": ["editing.md"]}' },
      { match: 'How do I crop', reply: `1. Choose ${MENU_PATH}.\n2. Pick 16:9.\nSources: editing.md` },
    ]);
    try {
      await withAssistant(server, async ({ main, consoleWindow }) => {
        await consoleWindow.getByTestId('assistant-input').fill('How do I crop to 16:9?');
        await consoleWindow.getByTestId('assistant-ask').click();
        const answer = consoleWindow.locator('[data-role="assistant"]').first();
        await answer.waitFor();
        assert.match(await answer.textContent(), new RegExp(MENU_PATH.replace(/[/>]/g, '\\$&')));
        assert.ok((await consoleWindow.getByTestId('assistant-cite').count()) >= 1, 'a chapter is cited');
        await consoleWindow.getByTestId('assistant-tour-offer').waitFor();
        await consoleWindow.screenshot({ path: path.join(SHOTS, 'assistant-answer.png') });
        const sent = JSON.stringify(server.requests());
        assert.match(sent, /THE PICTURE, MEASURED/, 'the picture goes as numbers');
        assert.doesNotMatch(sent, /data:image\/|base64,/, 'no image bytes are sent');
        // The conversation is the main window's: a console opened again shows it.
        await consoleWindow.close();
        await main.evaluate(() => window.__tervix.dispatch({ type: 'set_console_window', open: false }));
        const again = await popOut(consoleWindow.context(), main, 'console');
        await again.getByTestId('console-tab-assistant').click();
        await again.locator('[data-role="assistant"]').first().waitFor();
        assert.equal(await again.getByTestId('assistant-turn-0').locator('p').textContent(), 'How do I crop to 16:9?');
      });
    } finally {
      server.stop();
    }
  });

  test('SHOW ME walks through the crop steps in the main window, one stop at a time, and STOP ends the tour', async () => {
    const plan = {
      steps: [
        { stop: 'menu.photo', say: 'Open the Photo menu.' },
        { stop: 'menu.photo.crop', say: 'Point at Crop / Straighten.' },
        { stop: 'menu.photo.ratio', say: 'Open Crop to Aspect Ratio.' },
        { stop: 'menu.nowhere', say: 'A stop that does not exist.' },
        { stop: 'menu.photo.ratio.16-9', say: 'Pick 16:9.' },
      ],
    };
    const server = await modelServer('tour', [
      { match: 'You choose chapters', reply: '{"chapters": ["editing.md"]}' },
      { match: 'How do I crop', reply: `1. Choose ${MENU_PATH}.\n2. Pick 16:9.\nSources: editing.md` },
      { match: 'You turn an answer', reply: `Here is the tour:\n\`\`\`json\n${JSON.stringify(plan)}\n\`\`\`` },
      { match: 'You choose chapters', reply: '{"chapters": ["editing.md"]}' },
      { match: 'What comes next?', reply: 'Export it.\nSources: editing.md' },
    ]);
    try {
      await withAssistant(server, async ({ main, consoleWindow }) => {
        await consoleWindow.getByTestId('assistant-input').fill('How do I crop to 16:9?');
        await consoleWindow.getByTestId('assistant-ask').click();
        await consoleWindow.getByTestId('assistant-show-me').click();
        const card = main.getByTestId('tour-card');
        const step = (n, total, name) => card.filter({ hasText: `STEP ${n} OF ${total}` }).filter({ hasText: name }).waitFor();
        await step(1, 4, 'Photo menu');
        // The veil has one hole, around the Photo menu's title.
        const hole = await main.evaluate(() => {
          const d = document.querySelector('.tour-veil path')?.getAttribute('d') ?? '';
          const m = /Z\s*M([-\d.]+),([-\d.]+)/.exec(d);
          const r = document.querySelector('[data-testid="menu-title-photo"]').getBoundingClientRect();
          return { holes: (d.match(/Z/g) ?? []).length - 1, x: m ? Number(m[1]) - 4 : null, y: m ? Number(m[2]) : null, title: { x: r.left, y: r.top } };
        });
        assert.equal(hole.holes, 1);
        assert.ok(Math.abs(hole.x - (hole.title.x - 6)) < 1.5 && Math.abs(hole.y - (hole.title.y - 6)) < 1.5, `the hole surrounds the Photo menu: ${JSON.stringify(hole)}`);
        await main.screenshot({ path: path.join(SHOTS, 'assistant-tour-step1.png') });
        await consoleWindow.getByTestId('assistant-tour-status').filter({ hasText: 'The tour is running in the main window, 4 steps.' }).waitFor();
        // Each step passes when the user does it.
        await main.getByTestId('menu-title-photo').click();
        await step(2, 4, 'Crop / Straighten');
        await main.getByTestId('menu-photo-crop').click();
        await step(3, 4, 'Crop to Aspect Ratio');
        await main.getByTestId('menu-crop-ratio').click();
        await step(4, 4, '16:9');
        await main.screenshot({ path: path.join(SHOTS, 'assistant-tour-step4.png') });
        await main.getByTestId('tour-stop').click();
        await card.filter({ hasText: 'Tour stopped.' }).waitFor();
        await consoleWindow.getByTestId('assistant-tour-status').filter({ hasText: 'Tour stopped.' }).waitFor();
        // The follow-ups: the chapter of the last step and a related control.
        assert.equal(await consoleWindow.getByTestId('assistant-tour-follow-0').textContent(), 'How Editing a photograph works');
        await consoleWindow.screenshot({ path: path.join(SHOTS, 'assistant-tour-stopped.png') });
        // A follow-up asked on the tour's last card goes to the conversation with the tour as its
        // context, and the console brings its Assistant tab forward.
        await consoleWindow.getByTestId('console-tab-log').click();
        await main.getByTestId('tour-ask').fill('What comes next?');
        await main.getByTestId('tour-ask').press('Enter');
        await main.getByTestId('tour-overlay').waitFor({ state: 'detached' });
        await consoleWindow.getByTestId('assistant-tab').waitFor();
        await consoleWindow.locator('[data-role="assistant"]').filter({ hasText: 'Export it.' }).waitFor();
        const followUp = server.requests().find((r) => JSON.stringify(r.messages).includes('What comes next?'));
        assert.match(JSON.stringify(followUp.messages), /Asked right after the guided tour for \\"How do I crop to 16:9\?\\", whose steps were: 1\. Open the Photo menu\./);
        const tourRequest = server.requests().find((r) => JSON.stringify(r.messages).includes('You turn an answer'));
        assert.match(JSON.stringify(tourRequest.messages), /menu\.photo\.ratio\.16-9: 16:9/, 'the 16:9 row is among the stops offered');
        assert.equal(tourRequest.temperature, 0);
      });
    } finally {
      server.stop();
    }
  });

  test('a graph tour opens the way itself, passes the add when the node is added and is repaired to splice it in', async () => {
    const server = await modelServer('graph-tour', [
      { match: 'You choose chapters', reply: '{"chapters": ["node-recipes.md"]}' },
      { match: 'How do I blur', reply: '1. Press Tab over the graph and add a Blur node.\n2. Drop it onto the wire into Output.\nSources: node-recipes.md' },
      { match: 'You turn an answer', reply: '{"steps": [{"stop": "graph.add.blur", "say": "Add a Blur node."}]}' },
      { match: 'You choose chapters', reply: '{"chapters": ["graph/examples.md"]}' },
      { match: 'example network in the graph', reply: '1. Add a Blur node and splice it in.\n2. Feed a Luminance Mask into its mask.\nSources: graph/examples.md' },
    ]);
    try {
      await withAssistant(server, async ({ main, consoleWindow }) => {
        await consoleWindow.getByTestId('assistant-input').fill('How do I blur the photograph in the graph?');
        await consoleWindow.getByTestId('assistant-ask').click();
        await consoleWindow.getByTestId('assistant-show-me').click();
        const card = main.getByTestId('tour-card');
        // In Develop, the card first shows the way: the Graph workspace, then the palette.
        await card.filter({ hasText: 'ON THE WAY' }).filter({ hasText: 'First, open Graph workspace.' }).waitFor();
        await main.getByTestId('tour-next').click();
        await main.waitForFunction(() => window.__tervix.state().mode === 'advanced');
        await card.filter({ hasText: 'First, open Node palette.' }).waitFor();
        await main.getByTestId('tour-next').click();
        await card.filter({ hasText: 'STEP 1 OF 2' }).filter({ hasText: 'Add a Blur node.' }).waitFor();
        await main.getByTestId('palette-search').fill('blur');
        await main.getByTestId('palette-item-tervix.blur').click();
        // The plan gave no wiring; the repaired plan splices the new node in.
        await card.filter({ hasText: 'STEP 2 OF 2' }).filter({ hasText: 'Drop the new node onto the wire into Output' }).waitFor();
        const holes = await main.evaluate(() => (document.querySelector('.tour-veil path')?.getAttribute('d')?.match(/Z/g) ?? []).length - 1);
        assert.equal(holes, 1, 'the new Blur card is pointed at');
        await main.screenshot({ path: path.join(SHOTS, 'assistant-tour-graph.png') });
        await main.getByTestId('tour-stop').click();
        await consoleWindow.getByTestId('assistant-tour-status').filter({ hasText: 'Tour stopped.' }).waitFor();
        // The follow-ups: the Blur's page of the node reference, which opens in the main window's
        // guide, and the guide's example network that wires a Blur, whose question brings that
        // page to the model.
        const reference = consoleWindow.getByTestId('assistant-tour-follow-0');
        assert.equal(await reference.textContent(), 'Blur in the node reference');
        const follow = consoleWindow.getByTestId('assistant-tour-follow-1');
        assert.equal(await follow.textContent(), 'Example network: Soften only the shadows');
        await consoleWindow.screenshot({ path: path.join(SHOTS, 'assistant-tour-example.png') });
        await reference.click();
        await main.getByTestId('docs-page').filter({ hasText: 'Gaussian, box or motion blur' }).waitFor();
        await follow.click();
        await consoleWindow.locator('[data-role="assistant"]').filter({ hasText: 'Feed a Luminance Mask into its mask.' }).waitFor();
        const asked = server.requests().find((r) => JSON.stringify(r.messages).includes('How do I build the \\"Soften only the shadows\\" example network in the graph?') && !JSON.stringify(r.messages).includes('You choose chapters'));
        assert.ok(asked, 'the follow-up question was asked');
        assert.match(JSON.stringify(asked.messages), /Luminance Mask\.out -> Blur\.mask/, 'the example page is in the material');
      });
    } finally {
      server.stop();
    }
  });

  test('Stop during a slow answer drops it', async () => {
    const server = await modelServer('slow', [
      { match: 'You choose chapters', reply: '{"chapters": []}' },
      { match: 'How do I crop', reply: 'late answer', hold: 'late' },
    ]);
    try {
      await withAssistant(server, async ({ main, consoleWindow }) => {
        await consoleWindow.getByTestId('assistant-input').fill('How do I crop to 16:9?');
        await consoleWindow.getByTestId('assistant-ask').click();
        // The server holds its answer to the question until it is let go, after the Stop.
        await until(() => server.requests().length >= 2, 'the question never reached the model server');
        await consoleWindow.getByTestId('assistant-stop').click();
        await server.release('late');
        // The main window, which asks for the console, takes the late answer from the program
        // (after the chapter pick's) and drops it.
        await main.waitForFunction(() => (window.__answers.assistant_chat ?? 0) >= 2);
        assert.equal(await consoleWindow.locator('[data-role="assistant"]').count(), 0, 'the late answer is dropped');
        assert.match(await consoleWindow.getByTestId('assistant-turns').textContent(), /Stopped\. The server may finish the answer on its own/);
      });
    } finally {
      server.stop();
    }
  });
});

describe('Assistant requests', () => {
  test('a question carries the measured picture of the open photograph as numbers, never its pixels', { skip: waitsFor('open_folder', 'render_preview', 'list_docs', 'read_doc') }, async () => {
    const program = await startProgram();
    const context = await hookedContext(browser);
    try {
      // The conversation lives in the main window: its socket carries the question.
      const main = await context.newPage();
      const sent = recordSocket(main);
      await main.goto(pageUrl(program));
      await main.getByTestId('view-main').waitFor();
      await main.getByTestId('splash').waitFor({ state: 'detached' });
      const folder = path.join(work, 'measured');
      mkdirSync(folder, { recursive: true });
      copyFileSync(path.join(DATA, 'ui/land_3.jpg'), path.join(folder, 'land_3.jpg'));
      await promptFolder(main, folder);
      await main.waitForFunction((p) => window.__tervix.state().activeFolderPath === p, folder);
      await main.waitForFunction(() => document.querySelector('[data-testid="viewer-image"]')?.naturalWidth > 0);
      // Ready as far as the pages go; the address answers nothing, so the question fails after it was sent.
      const address = 'http://127.0.0.1:9';
      await main.evaluate((a) => window.__tervix.dispatch({ type: 'set_prefs', prefs: { experimentalFeatures: true, assistantEnabled: true, assistantAddress: a, assistantValidated: a, assistantModel: 'qwen3-30b-a3b-instruct-2507' } }), address);
      const popupPromise = context.waitForEvent('page');
      await main.evaluate(() => window.__tervix.dispatch({ type: 'set_console_window', open: true }));
      const consoleWindow = await popupPromise;
      await consoleWindow.getByTestId('console-tab-assistant').click();
      await consoleWindow.getByTestId('assistant-input').fill('Is this photograph too dark?');
      await consoleWindow.getByTestId('assistant-ask').click();
      await consoleWindow.locator('[data-role="error"]').first().waitFor();
      const chats = sent.invokes.filter((i) => i.cmd === 'assistant_chat');
      assert.ok(chats.length >= 1, 'the question was sent');
      const request = JSON.stringify(chats[chats.length - 1].args);
      assert.match(request, /THE PICTURE, MEASURED/);
      assert.match(request, /Tones in stops \(EV\) from middle gray/);
      assert.match(request, /Grid, 4 by 4/);
      assert.doesNotMatch(request, /data:image\/|base64,/);
      // Where the user is and the photograph's facts come from the main window.
      assert.match(request, /WHERE THE USER IS\\nWorkspace: Develop\\nRight panel tab: Adjustments/);
      assert.match(request, /File type: JPG\\nColor: in color/);
      // With no captioning model the description is left out and the console offers it.
      assert.doesNotMatch(request, /WHAT IS IN THE PICTURE/);
      await consoleWindow.getByTestId('assistant-vision-hint').waitFor();
      assert.match(await consoleWindow.getByTestId('assistant-vision-hint').textContent(), /Let the assistant know what is in your photograph/);
      await consoleWindow.screenshot({ path: path.join(SHOTS, 'assistant-request.png') });
    } finally {
      await context.close();
      await program.stop();
    }
  });
});
