// End-to-end: a Python script drives the real program through its local API, as docs/scripting.md
// tells a user to: the API switched on in the preferences, the discovery file, the page's first
// script run as written (ping, the folder's photographs, a rating and a flag, the editor's preview
// written by tervix.render), the rating and flag found in the catalog file as soon as the calls
// answered and again in the library after the program was killed and started anew; and the
// library's line for the folder's picture it does not list.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { HANG_MS, hookedContext, launchBrowser, openFolder, openMain, startProgram, storeField, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const DATA = path.join(root, 'tests/data');

/** The first Python block of the scripting page, as a reader copies it. */
function firstScript() {
  const page = readFileSync(path.join(root, 'docs/scripting.md'), 'utf8');
  const block = /```python\n([\s\S]*?)```/.exec(page);
  assert.ok(block, 'docs/scripting.md shows a Python script');
  return block[1];
}

/** Runs a Python file in the work folder (beside tervix.py) as the user whose home is `home`. */
function python(work, home, name, code) {
  writeFileSync(path.join(work, name), code);
  const run = spawnSync('python3', [name], { cwd: work, env: { PATH: process.env.PATH, HOME: home }, encoding: 'utf8', timeout: HANG_MS });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

/** The rating and flag of a photograph as the catalog file holds them. */
function catalogRow(home, id) {
  const file = path.join(home, 'data', 'com.zorvane.tervix', 'catalog.sqlite');
  const read = 'import sqlite3, sys\nrow = sqlite3.connect(sys.argv[1]).execute("SELECT rating, flag FROM images WHERE id = ?", (sys.argv[2],)).fetchone()\nprint(row[0], row[1])\n';
  return execFileSync('python3', ['-c', read, file, id], { encoding: 'utf8' }).trim();
}

let browser;
let work;
let home;
let folder;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(path.join(tmpdir(), 'tervix-scripting-e2e-'));
  home = path.join(work, 'home');
  folder = path.join(work, 'photos');
  mkdirSync(home);
  mkdirSync(folder);
  copyFileSync(path.join(DATA, 'ui/land_1.jpg'), path.join(folder, 'land_1.jpg'));
  copyFileSync(path.join(DATA, 'ui/land_3.jpg'), path.join(folder, 'land_3.jpg'));
  // A picture the library does not list as a photograph (its name is what counts).
  writeFileSync(path.join(folder, 'left_out.webp'), 'RIFF');
  copyFileSync(path.join(root, 'src/app/py/tervix.py'), path.join(work, 'tervix.py'));
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the scripting page's first script runs against the program, and its rating outlives a restart", async () => {
  let program = await startProgram({ home });
  let context = await hookedContext(browser);
  try {
    const main = await openMain(context, program);
    const discovery = path.join(home, '.tervix', 'api.json');
    assert.equal(existsSync(discovery), false, 'the API is off until the preference is on');
    await main.evaluate(() => window.__tervix.dispatch({ type: 'set_ui_setting', key: 'apiEnabled', value: true }));
    await until(() => existsSync(discovery), `${discovery} to appear`);
    assert.match(readFileSync(discovery, 'utf8'), /^\{"pid":\d+,"port":\d+,"token":"[0-9a-f]{32}"\}$/);

    // Before any photograph is open there is nothing to render.
    const early = python(work, home, 'early.py', 'import tervix\ntry:\n    tervix.render("early.jpg")\nexcept tervix.TervixError as refusal:\n    print("refused:", refusal)\n');
    assert.equal(early.status, 0, early.err);
    assert.equal(early.out, 'refused: no active image\n');
    assert.equal(existsSync(path.join(work, 'early.jpg')), false);

    await openFolder(main, folder);
    const active = await storeField(main, 'activeImage');
    // The library says what it left out of the folder.
    await main.getByTestId('library-unlisted').waitFor();
    assert.equal(await main.getByTestId('library-unlisted').textContent(), '1 picture not listed: WebP, GIF and JPEG XL files do not open as photographs');
    const first = python(work, home, 'first.py', firstScript());
    assert.equal(first.status, 0, first.err);
    assert.equal(first.err, '');
    const lines = first.out.split('\n');
    assert.equal(lines[0], "{'app': 'tervix', 'tervix': 1}");
    assert.equal(lines[1], '2 photographs');
    const wrote = /^wrote preview\.jpg, (\d+) x (\d+)$/.exec(lines[4]);
    assert.ok(wrote, first.out);

    // The preview file is a JPEG of the size the call answered.
    const jpeg = readFileSync(path.join(work, 'preview.jpg'));
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.equal(execFileSync('identify', ['-format', '%w %h', path.join(work, 'preview.jpg')], { encoding: 'utf8' }), `${wrote[1]} ${wrote[2]}`);

    // The rating and the flag were in the catalog when the calls answered, and in the library.
    assert.equal(catalogRow(home, active), '4 pick');
    // The library hears of them from the program's event, which may land after the script ended.
    await main.waitForFunction((id) => {
      const shown = window.__tervix.state().images.find((i) => i.id === id);
      return shown?.stars === 4 && shown?.flag === 'pick';
    }, active);
  } finally {
    await context.close();
    await program.stop();
  }

  // Killed and started anew, the program lists the folder with what the script set.
  program = await startProgram({ home });
  context = await hookedContext(browser);
  try {
    const main = await openMain(context, program);
    await openFolder(main, folder);
    const active = await storeField(main, 'activeImage');
    assert.equal(catalogRow(home, active), '4 pick');
    const shown = (await storeField(main, 'images')).find((i) => i.id === active);
    assert.equal(shown.stars, 4);
    assert.equal(shown.flag, 'pick');
  } finally {
    await context.close();
    await program.stop();
  }
});

test("a script's command that names what the page lacks is refused with that name, and a hundred calls at once are all answered", async () => {
  const ownHome = path.join(work, 'home-refusals');
  mkdirSync(ownHome);
  const program = await startProgram({ home: ownHome });
  const context = await hookedContext(browser);
  try {
    const main = await openMain(context, program);
    const discovery = path.join(ownHome, '.tervix', 'api.json');
    await main.evaluate(() => window.__tervix.dispatch({ type: 'set_ui_setting', key: 'apiEnabled', value: true }));
    await until(() => existsSync(discovery), `${discovery} to appear`);
    await openFolder(main, folder);
    const script = [
      'import threading, tervix',
      'def attempt(call):',
      '    try:',
      '        call()',
      "        print('done')",
      '    except tervix.TervixError as refusal:',
      "        print('refused:', refusal)",
      "active = tervix.state()['imageId']",
      "attempt(lambda: tervix.open_image('img_000000000000'))",
      "print(tervix.state()['imageId'] == active)",
      "attempt(lambda: tervix.set_param('ghost', 'exposure', 1))",
      "attempt(lambda: tervix.set_param('exposure', 'nosuchparam', 1))",
      "attempt(lambda: tervix.enable('ghost', False))",
      "attempt(lambda: tervix.switch_take('take_99'))",
      'attempt(lambda: tervix.rate([], 3))',
      'attempt(lambda: tervix.rate(active, 7))',
      'attempt(lambda: tervix.rate(active, 2.5))',
      "attempt(lambda: tervix.connect_nodes('src', 'exposure'))",
      "tervix.disconnect('stdcolor')",
      "attempt(lambda: tervix.connect_nodes('output', 'stdcolor'))",
      "print('nosuchparam' in [n for n in tervix.nodes() if n['id'] == 'exposure'][0]['params'])",
      "other = [i['id'] for i in tervix.images() if i['id'] != active][0]",
      'attempt(lambda: tervix.open_image(other))',
      "print(tervix.state()['imageId'] == other, tervix.state()['imageName'] is not None)",
      "attempt(lambda: tervix.set_param('exposure', 'exposure', 0.5))",
      "print([n['params']['exposure'] for n in tervix.nodes() if n['id'] == 'exposure'])",
      'answers = []',
      'def one():',
      '    try:',
      "        answers.append(tervix.state()['imageId'] == other)",
      '    except tervix.TervixError as refusal:',
      '        answers.append(str(refusal))',
      'threads = [threading.Thread(target=one) for _ in range(100)]',
      'for t in threads: t.start()',
      'for t in threads: t.join()',
      'print(answers.count(True), sorted(set(a for a in answers if a is not True)))',
      '',
    ].join('\n');
    const run = python(work, ownHome, 'refusals.py', script);
    assert.equal(run.status, 0, run.err);
    assert.equal(run.err, '');
    assert.deepEqual(run.out.split('\n'), [
      'refused: no photograph "img_000000000000" in the open folder',
      'True',
      'refused: no node "ghost" in this graph',
      'refused: node "exposure" has no parameter "nosuchparam"',
      'refused: no node "ghost" in this graph',
      'refused: no take "take_99" for this photograph',
      'refused: set_rating needs { ids, stars: a whole number from 0 to 5 }',
      'refused: set_rating needs { ids, stars: a whole number from 0 to 5 }',
      'refused: set_rating needs { ids, stars: a whole number from 0 to 5 }',
      'refused: port "in" of node "exposure" is wired already; disconnect it first',
      'refused: a wire from "output" to "stdcolor" would make a loop',
      'False',
      'done',
      'True True',
      'done',
      '[0.5]',
      '100 []',
      '',
    ]);
  } finally {
    await context.close();
    await program.stop();
  }
});
