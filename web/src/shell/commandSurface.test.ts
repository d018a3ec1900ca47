// The page's side of the command surface held against the native table, as kvl-harness prints
// it: every command the wrappers, the development mock and the types name exists there, with
// the argument keys and kinds it decodes. The native table is the one source.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

interface NativeArg {
  key: string;
  type: string;
}
interface NativeCommand {
  name: string;
  runs: string;
  args: NativeArg[];
}

const here = dirname(fileURLToPath(import.meta.url));
const requested = process.env.KVL_HARNESS;
const harness = resolve(here, '../../..', requested ?? 'build/kvl-harness');
// `make test` names the harness and so requires it; a bare `vitest run` skips without a build.
const haveHarness = requested !== undefined || existsSync(harness);

function nativeTable(): Map<string, NativeCommand> {
  const text = execFileSync(harness, ['--commands'], { encoding: 'utf8', timeout: 20_000 });
  const commands = JSON.parse(text) as NativeCommand[];
  return new Map(commands.map((c) => [c.name, c]));
}

// One sent argument, as the TypeScript checker sees its value at the call.
interface SentArg {
  key: string;
  type: ts.Type;
}
interface CommandCall {
  file: string;
  line: number;
  wrapper: string;
  name: string;
  args: SentArg[];
}

const files = {
  commandApi: resolve(here, 'commandApi.ts'),
  devMock: resolve(here, 'devMock.ts'),
  commandTypes: resolve(here, 'commandTypes.ts'),
};

function program(): ts.Program {
  return ts.createProgram(Object.values(files), {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
}

function stringLiteral(node: ts.Node | undefined): string | undefined {
  return node && (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) ? node.text : undefined;
}

// The name of the commandApi member a node sits in, or of the enclosing function.
function wrapperOf(node: ts.Node): string {
  for (let n: ts.Node | undefined = node; n; n = n.parent) {
    if (ts.isPropertyAssignment(n) && ts.isObjectLiteralExpression(n.parent)) return n.name.getText();
    if (ts.isFunctionDeclaration(n) && n.name) return n.name.text;
  }
  return '';
}

/** Every `callCommand(name, {...})` and `bridge.invoke(name, {...})` in commandApi.ts. */
function commandCalls(p: ts.Program): CommandCall[] {
  const checker = p.getTypeChecker();
  const source = p.getSourceFile(files.commandApi)!;
  const calls: CommandCall[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression.getText(source);
      const name = stringLiteral(node.arguments[0]);
      if ((callee === 'callCommand' || callee === 'bridge.invoke') && name !== undefined) {
        const object = node.arguments[1];
        const args: SentArg[] = [];
        if (object && ts.isObjectLiteralExpression(object)) {
          for (const property of object.properties) {
            const key = property.name?.getText(source) ?? '';
            const value = ts.isPropertyAssignment(property)
              ? property.initializer
              : ts.isShorthandPropertyAssignment(property)
                ? property.name
                : property;
            args.push({ key, type: checker.getTypeAtLocation(value) });
          }
        }
        const line = source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
        calls.push({ file: 'commandApi.ts', line, wrapper: wrapperOf(node), name, args });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return calls;
}

/** The members of the exported `commandApi` object. */
function wrappers(p: ts.Program): string[] {
  const source = p.getSourceFile(files.commandApi)!;
  let names: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isVariableDeclaration(node) && node.name.getText(source) === 'commandApi') {
      const init = node.initializer;
      if (init && ts.isObjectLiteralExpression(init)) names = init.properties.map((m) => m.name!.getText(source));
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return names;
}

/** The development mock's handlers: command name, and the argument keys each reads. */
function mockHandlers(p: ts.Program): Map<string, Set<string>> {
  const source = p.getSourceFile(files.devMock)!;
  const handlers = new Map<string, Set<string>>();
  const visit = (node: ts.Node) => {
    if (ts.isVariableDeclaration(node) && node.name.getText(source) === 'handlers') {
      const init = node.initializer;
      if (init && ts.isObjectLiteralExpression(init)) {
        for (const member of init.properties) {
          const read = new Set<string>();
          const param = ts.isPropertyAssignment(member) && ts.isArrowFunction(member.initializer)
            ? member.initializer.parameters[0]?.name.getText(source)
            : undefined;
          const reads = (n: ts.Node) => {
            // str(a, 'key'), a.key, a['key']
            if (ts.isCallExpression(n) && n.arguments[0]?.getText(source) === param) {
              const key = stringLiteral(n.arguments[1]);
              if (key !== undefined) read.add(key);
            }
            if (ts.isPropertyAccessExpression(n) && n.expression.getText(source) === param) read.add(n.name.text);
            if (ts.isElementAccessExpression(n) && n.expression.getText(source) === param) {
              const key = stringLiteral(n.argumentExpression);
              if (key !== undefined) read.add(key);
            }
            ts.forEachChild(n, reads);
          };
          if (param) reads(member);
          handlers.set(member.name!.getText(source), read);
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return handlers;
}

// The record fields the native decoder requires of each element of these argument kinds.
const recordFields: Record<string, string[]> = {
  chat_history: ['role', 'content'],
  sync_ops: ['r', 'f', 'v'],
};

/** Why a sent value does not fit a native argument kind, or '' when it does. */
function misfit(checker: ts.TypeChecker, type: ts.Type, kind: string): string {
  const parts = type.isUnion() ? type.types : [type];
  const is = (t: ts.Type, flags: ts.TypeFlags) => (t.flags & flags) !== 0;
  const absent = ts.TypeFlags.Null | ts.TypeFlags.Undefined;
  const shown = checker.typeToString(type);
  const element = (): ts.Type | undefined =>
    checker.isArrayType(type) ? checker.getTypeArguments(type as ts.TypeReference)[0] : undefined;
  switch (kind) {
    case 'string':
      return parts.every((t) => is(t, ts.TypeFlags.StringLike)) ? '' : `${shown} is not a string`;
    case 'opt_string':
      return parts.every((t) => is(t, ts.TypeFlags.StringLike | absent)) ? '' : `${shown} is not a string or null`;
    case 'bool':
      return parts.every((t) => is(t, ts.TypeFlags.BooleanLike)) ? '' : `${shown} is not a boolean`;
    case 'u32':
    case 'u64':
      return parts.every((t) => is(t, ts.TypeFlags.NumberLike)) ? '' : `${shown} is not a number`;
    case 'string_list': {
      const item = element();
      return item && is(item, ts.TypeFlags.StringLike) ? '' : `${shown} is not a list of strings`;
    }
    case 'chat_history':
    case 'sync_ops': {
      const item = element();
      if (!item) return `${shown} is not a list`;
      const have = checker.getPropertiesOfType(item).map((s) => s.name);
      const want = recordFields[kind];
      return want.every((f) => have.includes(f)) && have.every((f) => want.includes(f))
        ? ''
        : `${shown} has fields ${have.join(', ')}, the native side reads ${want.join(', ')}`;
    }
    case 'channel':
      return checker.getPropertyOfType(type, 'toJSON') ? '' : `${shown} is not a channel`;
  }
  return `unknown native kind ${kind}`;
}

describe.skipIf(!haveHarness)('the command surface against the native table', () => {
  const native = haveHarness ? nativeTable() : new Map<string, NativeCommand>();
  const p = program();
  const checker = p.getTypeChecker();
  const calls = commandCalls(p);

  it('reads a table with the commands the page needs', () => {
    expect(native.size).toBeGreaterThan(0);
    for (const name of ['store_read', 'ai_chat_stream', 'app_platform']) expect(native.has(name)).toBe(true);
  });

  it('finds a native command behind every commandApi wrapper', () => {
    const reached = new Set(calls.map((c) => c.wrapper));
    const members = wrappers(p);
    expect(members.length).toBeGreaterThan(0);
    expect(members.filter((w) => !reached.has(w))).toEqual([]);
  });

  it('sends only commands, keys and kinds the native table knows, and every key it requires', () => {
    const problems: string[] = [];
    for (const call of calls) {
      const where = `${call.file}:${call.line} ${call.wrapper} → ${call.name}`;
      const command = native.get(call.name);
      if (!command) {
        problems.push(`${where}: no such native command`);
        continue;
      }
      for (const sent of call.args) {
        const arg = command.args.find((a) => a.key === sent.key);
        if (!arg) problems.push(`${where}: native side has no argument \`${sent.key}\``);
        else {
          const why = misfit(checker, sent.type, arg.type);
          if (why) problems.push(`${where}: \`${sent.key}\` ${why}`);
        }
      }
      for (const arg of command.args) {
        if (arg.type !== 'opt_string' && !call.args.some((s) => s.key === arg.key)) {
          problems.push(`${where}: required argument \`${arg.key}\` is not sent`);
        }
      }
    }
    expect(problems).toEqual([]);
  });

  it('answers in the development mock only commands the native side has, reading their keys', () => {
    const problems: string[] = [];
    const handlers = mockHandlers(p);
    expect(handlers.size).toBeGreaterThan(0);
    for (const [name, keys] of handlers) {
      const command = native.get(name);
      if (!command) {
        problems.push(`devMock.ts: ${name} is no native command`);
        continue;
      }
      for (const key of keys) {
        if (!command.args.some((a) => a.key === key)) problems.push(`devMock.ts: ${name} reads \`${key}\`, not an argument`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('declares the argument records with the fields the native side decodes', () => {
    const source = p.getSourceFile(files.commandTypes)!;
    const exported = checker.getExportsOfModule(checker.getSymbolAtLocation(source)!);
    const fields = (name: string) => {
      const symbol = exported.find((s) => s.name === name);
      return symbol ? checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(symbol)).map((s) => s.name) : [];
    };
    expect(fields('ChatTurn').sort()).toEqual([...recordFields.chat_history].sort());
    expect(fields('OpIn').sort()).toEqual([...recordFields.sync_ops].sort());
  });
});

describe('the surface check itself', () => {
  // The checker's verdicts on small samples, so a check that passes everything is caught.
  const sample = `
    declare const s: string; declare const n: number; declare const b: boolean;
    declare const o: string | null | undefined; declare const l: string[]; declare const m: number[];
    declare const h: { role: string; content: string }[]; declare const x: { role: string }[];
    declare const c: { id: number; toJSON(): unknown };
    export const values = { s, n, b, o, l, m, h, x, c };`;
  const host = ts.createCompilerHost({ strict: true, noEmit: true, types: [] });
  const read = host.getSourceFile;
  host.getSourceFile = (name, target, ...rest) =>
    name === 'sample.ts' ? ts.createSourceFile(name, sample, target) : read(name, target, ...rest);
  const p = ts.createProgram(['sample.ts'], { strict: true, noEmit: true, types: [] }, host);
  const checker = p.getTypeChecker();
  const source = p.getSourceFile('sample.ts')!;
  const typeOf = (name: string) => {
    const symbol = checker.getSymbolsInScope(source, ts.SymbolFlags.Variable).find((s) => s.name === name)!;
    return checker.getTypeOfSymbolAtLocation(symbol, source);
  };

  it.each([
    ['s', 'string', true],
    ['n', 'string', false],
    ['o', 'string', false],
    ['o', 'opt_string', true],
    ['b', 'bool', true],
    ['s', 'bool', false],
    ['n', 'u32', true],
    ['n', 'u64', true],
    ['s', 'u64', false],
    ['l', 'string_list', true],
    ['m', 'string_list', false],
    ['h', 'chat_history', true],
    ['x', 'chat_history', false],
    ['c', 'channel', true],
    ['s', 'channel', false],
  ])('%s as %s fits: %s', (name, kind, fits) => {
    expect(misfit(checker, typeOf(name), kind) === '').toBe(fits);
  });
});
