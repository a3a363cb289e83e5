// The drift check of command names: every command the pages send to the back end is one of its
// commands. commands.json is the back end's command table as `tervix-dev commands --json` writes
// it (a back-end test keeps the file equal to the table); this test reads the sources under
// src/ and shell/ and checks every name passed to a call wrapper against it.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

interface ListedCommand {
  name: string;
  kind: string;
  group: string;
  built: boolean;
}

/** A call of a wrapper: where it is, and the names its first argument can take. */
interface CommandUse {
  where: string;
  names: string[];
  /** The first argument when it names no command itself (a wrapper forwarding its parameter). */
  dynamic: string | null;
}

const HERE = dirname(fileURLToPath(import.meta.url));
const UI_ROOT = join(HERE, '..', '..');
const LISTED: ListedCommand[] = JSON.parse(readFileSync(join(HERE, 'commands.json'), 'utf8'));

/** The functions whose first argument is a command name. */
const WRAPPERS = /\b(invoke|shellInvoke|invokeLogged|invokeRender|callBackend|run|orNull)\b\s*/g;
/** The first argument of a wrapper that passes its own parameter on. */
const FORWARDED = /^command(\s*:\s*string)?$/;
const QUOTES = `'"\``;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** True when `at` lies in a line comment or on a line of a block comment. */
function inComment(text: string, at: number): boolean {
  const line = text.slice(text.lastIndexOf('\n', at - 1) + 1, at);
  return line.includes('//') || /^\s*(\/\*|\*)/.test(line);
}

/** Skips a balanced type-argument list that starts at `at` ("=>" inside is not a bracket). */
function skipTypeArguments(text: string, at: number): number {
  let depth = 0;
  for (let i = at; i < text.length; i += 1) {
    if (text[i] === '<') depth += 1;
    else if (text[i] === '>' && text[i - 1] !== '=' && --depth === 0) return i + 1;
  }
  return text.length;
}

/** The first argument of the call whose "(" is at `open`: its text and its string literals. */
function firstArgument(text: string, open: number): { text: string; literals: string[]; templated: boolean } {
  const literals: string[] = [];
  let templated = false;
  let depth = 0;
  let i = open + 1;
  for (; i < text.length; i += 1) {
    const c = text[i];
    if (QUOTES.includes(c)) {
      let end = i + 1;
      while (end < text.length && text[end] !== c) end += text[end] === '\\' ? 2 : 1;
      const literal = text.slice(i + 1, end);
      if (c === '`' && literal.includes('${')) templated = true;
      literals.push(literal);
      i = end;
    } else if ('([{'.includes(c)) {
      depth += 1;
    } else if (')]}'.includes(c)) {
      if (depth === 0) break;
      depth -= 1;
    } else if (c === ',' && depth === 0) {
      break;
    }
  }
  return { text: text.slice(open + 1, i).trim(), literals, templated };
}

/** Every wrapper call in `text` with the command names its first argument can take. */
function commandUses(text: string, file = ''): CommandUse[] {
  const uses: CommandUse[] = [];
  for (const match of text.matchAll(WRAPPERS)) {
    const start = match.index ?? 0;
    if (inComment(text, start)) continue;
    let at = start + match[0].length;
    if (text[at] === '<') at = skipTypeArguments(text, at);
    while (/\s/.test(text[at] ?? '')) at += 1;
    if (text[at] !== '(') continue;
    const arg = firstArgument(text, at);
    const line = text.slice(0, start).split('\n').length;
    const dynamic = arg.literals.length === 0 || arg.templated ? arg.text : null;
    uses.push({ where: `${file}:${line}`, names: dynamic === null ? arg.literals : [], dynamic });
  }
  return uses;
}

const USES = ['src', 'shell'].flatMap((folder) =>
  sourceFiles(join(UI_ROOT, folder)).flatMap((path) => commandUses(readFileSync(path, 'utf8'), relative(UI_ROOT, path))),
);
const LISTED_NAMES = new Set(LISTED.map((command) => command.name));

describe('the back-end command list', () => {
  it('lists each command once with its kind, group and whether it is built', () => {
    expect(LISTED_NAMES.size).toBe(LISTED.length);
    for (const command of LISTED) {
      expect(command.name).toMatch(/^[a-z]+(_[a-z]+)*$/);
      expect(['Sync', 'Async']).toContain(command.kind);
      expect(typeof command.group).toBe('string');
      expect(typeof command.built).toBe('boolean');
    }
  });

  it('holds every command name the pages send', () => {
    const unknown = USES.flatMap((use) => use.names.filter((name) => !LISTED_NAMES.has(name)).map((name) => `${use.where} ${name}`));
    expect(unknown).toEqual([]);
  });

  it('sees the names through every call wrapper the pages use', () => {
    const sent = new Set(USES.flatMap((use) => use.names));
    // run, callBackend, invokeRender, the shell's invoke, the port's invoke, the log's invoke and
    // a name chosen by a condition.
    for (const name of ['list_folders', 'usb_camera_connect', 'render_preview', 'build_info', 'open_popout', 'set_log_level', 'api_start', 'api_stop']) {
      expect(sent, name).toContain(name);
    }
  });

  it('finds every name written out where it is sent', () => {
    const hidden = USES.filter((use) => use.dynamic !== null && !FORWARDED.test(use.dynamic)).map((use) => `${use.where} ${use.dynamic}`);
    expect(hidden).toEqual([]);
  });
});

describe('commandUses', () => {
  it('reads the first argument across lines, type arguments and conditions, and skips comments', () => {
    const text = [
      "run<Array<{ id: number }> | (() => void)>(",
      "  'no_such_command', { id }, nil);",
      "// invoke('in_a_comment')",
      "port.invoke(open ? 'open_popout' : 'close_popout', args);",
      'callBackend(`render_${kind}`);',
      'invokeLogged(command, args);',
      "runner('not_a_wrapper');",
    ].join('\n');
    expect(commandUses(text, 'f.ts')).toEqual([
      { where: 'f.ts:1', names: ['no_such_command'], dynamic: null },
      { where: 'f.ts:4', names: ['open_popout', 'close_popout'], dynamic: null },
      { where: 'f.ts:5', names: [], dynamic: '`render_${kind}`' },
      { where: 'f.ts:6', names: [], dynamic: 'command' },
    ]);
  });
});
