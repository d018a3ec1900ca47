// Library texts read and written back: what each line becomes, what is dropped or repaired, how
// every value is written again, and which line's parser error a bad text throws. The expected
// outputs were written by the plain reader and writer (JSON.parse and JSON.stringify per line), so
// any faster way of reading or writing must give the same bytes.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { parseLibrary, serializeLibrary } from './format';

const HEADER = '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}';
const lines = (...l: string[]): string => [HEADER, ...l].join('\n') + '\n';

/** [case, library text]. */
const READBACK_CASES: [string, string][] = [
  [
    'Korean names, escapes and characters outside the basic plane',
    lines(
      '{"id":"f","parent":null,"rank":"V","kind":"folder","name":"록 \\"명곡\\" 모음"}',
      '{"id":"c1","parent":"f","rank":"V","kind":"clip","name":"노래\\n둘째 줄\\t탭 \\\\ 끝 \\/ \\b\\f\\r","videoId":"abcdefghijk","url":"https://www.youtube.com/watch?v=abcdefghijk","author":"가수 🎤"}',
      '{"id":"c2","parent":"f","rank":"l","kind":"clip","name":"\\u0000\\u001f\\u007f\\u00e9\\u2028\\u2029 raw \u2028 end","videoId":"v2"}',
      '{"id":"c3","parent":"f","rank":"x","kind":"clip","name":"\\ud83c\\udfb5 \\uD83C\\uDFB6 😀","videoId":"v3"}',
      '{"id":"한글-아이디","parent":null,"rank":"l","kind":"playlist","name":"재생목록","listId":"PL한"}',
    ),
  ],
  [
    'lone surrogates in names, ids and keys',
    lines(
      '{"id":"s1","parent":null,"rank":"V","kind":"clip","name":"lone \\ud800 high","videoId":"v\\udc00"}',
      '{"id":"s\\udfff","parent":null,"rank":"l","kind":"clip","name":"\\udc00\\ud800 reversed","videoId":"v2","author":"\\ud83c"}',
      '{"id":"s3","parent":null,"rank":"x","kind":"folder","name":"raw \ud800 lone"}',
    ),
  ],
  [
    'numbers: -0, big, tiny, exponents, not finite, not numbers',
    lines(
      '{"id":"n1","parent":null,"rank":"1","kind":"clip","videoId":"v1","addedAt":-0}',
      '{"id":"n2","parent":null,"rank":"2","kind":"playlist","listId":"PL2","count":-0.0,"addedAt":12345678901234567890}',
      '{"id":"n3","parent":null,"rank":"3","kind":"playlist","listId":"PL3","count":1e21,"addedAt":1.7e308}',
      '{"id":"n4","parent":null,"rank":"4","kind":"playlist","listId":"PL4","count":1E-7,"addedAt":0.30000000000000004}',
      '{"id":"n5","parent":null,"rank":"5","kind":"playlist","listId":"PL5","count":1e999,"addedAt":-1e999}',
      '{"id":"n6","parent":null,"rank":"6","kind":"playlist","listId":"PL6","count":"3","addedAt":"1700000000000"}',
      '{"id":"n7","parent":null,"rank":"7","kind":"playlist","listId":"PL7","count":123.456e2,"addedAt":9007199254740993}',
      '{"id":"n8","parent":null,"rank":"8","kind":"playlist","listId":"PL8","count":-5,"addedAt":5e-324}',
      '{"id":"n9","parent":null,"rank":"9","kind":"clip","videoId":"v9","count":7,"addedAt":true}',
    ),
  ],
  [
    'unknown members, members of another kind and typed fields',
    lines(
      '{"id":"u1","parent":null,"rank":"V","kind":"clip","videoId":"v1","extra":{"deep":[1,2,{"x":null}]},"listId":"PLx","sort":"name","children":[]}',
      '{"id":"u2","parent":null,"rank":"l","kind":"playlist","listId":"PL2","videoId":"v","fav":"true","mark":1,"thumb":"","author":"","url":7}',
      '{"id":"u3","parent":null,"rank":"x","kind":"folder","name":"","videoId":"v","url":"u","fav":true,"mark":true,"count":3,"addedAt":1}',
      '{"id":"u4","parent":null,"rank":"y","kind":"clip","videoId":"v4","name":"","fav":true,"mark":true,"thumb":"t","author":"a","url":""}',
      '{"id":"u5","parent":null,"rank":"z","kind":"playlist","listId":"","name":"no list"}',
      '{"id":"u6","parent":null,"rank":"zV","kind":"clip","videoId":7,"name":"video id not text"}',
      '{"id":"u7","parent":null,"rank":"zl","kind":"song","name":"unknown kind"}',
      '{"id":"u8","parent":null,"rank":"zx","kind":"folder","name":["not","text"],"sort":"manual"}',
      '{"id":"u9","parent":null,"rank":"zy","kind":"folder","name":"sorted","sort":3}',
    ),
  ],
  [
    'duplicate keys: the last one counts',
    lines(
      '{"id":"d1","id":"d2","parent":null,"rank":"V","kind":"clip","kind":"folder","name":"first","name":"second"}',
      '{"id":"d3","parent":"nowhere","parent":"d2","rank":"V","rank":"l","kind":"clip","videoId":"a","videoId":"b","fav":true,"fav":false}',
      '{"id":"d4","parent":null,"rank":"W","kind":"clip","videoId":"c","t":"tag","t":null}',
      '{"id":"d5","parent":null,"rank":"X","kind":"clip","videoId":"d","__proto__":{"fav":true},"fav":true}',
    ),
  ],
  [
    'lines that are not nodes: other types, no id, no kind, repeated ids',
    lines(
      '[1,2]',
      '"text"',
      'null',
      '42',
      'true',
      '{}',
      '{"t":"tag","id":"x","kind":"folder"}',
      '{"t":7,"id":"t7","parent":null,"rank":"V","kind":"folder"}',
      '{"id":7,"kind":"folder"}',
      '{"id":"","kind":"folder"}',
      '{"id":"k","kind":7}',
      '{"id":"r","parent":null,"rank":"l","kind":"clip","videoId":"v1","name":"first"}',
      '{"id":"r","parent":null,"rank":"V","kind":"clip","videoId":"v2","name":"second"}',
      '{"id":"bad","parent":null,"rank":"x","kind":"clip"}',
      '{"id":"bad","parent":null,"rank":"y","kind":"clip","videoId":"taken by a bad line"}',
    ),
  ],
  [
    'lines shaped as the writer writes them that it would still write otherwise',
    lines(
      '{"id":"w01","parent":null,"rank":"1","kind":"clip","name":"minus zero","videoId":"v","url":"","addedAt":-0}',
      '{"id":"w02","parent":null,"rank":"2","kind":"clip","name":"","videoId":"v","url":""}',
      '{"id":"w03","parent":null,"rank":"3","kind":"clip","name":"no url","videoId":"v"}',
      '{"id":"w04","parent":null,"rank":"4","kind":"clip","name":"empty author","videoId":"v","url":"","author":""}',
      '{"id":"w05","parent":null,"rank":"5","kind":"clip","name":"empty thumb","videoId":"v","url":"","thumb":""}',
      '{"id":"w06","parent":null,"rank":"6","kind":"clip","name":"sorted clip","sort":"name","videoId":"v","url":""}',
      '{"id":"w07","parent":null,"rank":"7","kind":"clip","name":"counted clip","videoId":"v","url":"","count":3}',
      '{"id":"w08","parent":null,"rank":"8","kind":"clip","name":"both keys","listId":"PL","url":""}',
      '{"id":"w09","parent":null,"rank":"9","kind":"playlist","name":"video of a list","videoId":"v","url":""}',
      '{"id":"w10","parent":null,"rank":"A","kind":"folder","name":"sort empty","sort":""}',
      '{"id":"w11","parent":null,"rank":"B","kind":"folder","name":"sort manual","sort":"manual"}',
      '{"id":"w12","parent":null,"rank":"C","kind":"folder","name":"folder with a url","url":""}',
      '{"id":"w13","parent":null,"rank":"D","kind":"folder","name":"starred folder","fav":true}',
      '{"id":"w14","parent":null,"rank":"E","kind":"playlist","name":"long number","listId":"PL","url":"","count":1234567890123456789}',
      '{"id":"w15","parent":null,"rank":"F","kind":"playlist","name":"sixteen digits","listId":"PL","url":"","addedAt":9007199254740993}',
      '{"id":"w16","parent":"w99","rank":"G","kind":"clip","name":"missing parent","videoId":"v","url":""}',
      '{"id":"w17","parent":null,"rank":"H0","kind":"clip","name":"bad rank","videoId":"v","url":""}',
      '{"id":"w18","parent":null,"rank":"I","kind":"song","name":"unknown kind","videoId":"v","url":""}',
      '{"id":"w19","parent":null,"rank":"J","kind":"clip","name":"no video","url":""}',
      '{"id":"__proto__","parent":null,"rank":"K","kind":"folder","name":"proto","sort":"name"}',
      '{"id":"w20","parent":null,"rank":"L","kind":"clip","name":"lone \\ud800 escaped","videoId":"v","url":""}',
      '{"id":"w21","parent":null,"rank":"M","kind":"clip","name":"raw \ud800 lone","videoId":"v","url":""}',
      '{"id":"w22","parent":null,"rank":"N","kind":"clip","name":"pair 😀","videoId":"v","url":""}',
      '{"id":"w23","parent":null,"rank":"O","kind":"clip","name":"fine","videoId":"v","url":"u","author":"a","thumb":"t","addedAt":-5,"fav":true,"mark":true}',
      '{"id":"w24","parent":null,"rank":"P","kind":"playlist","name":"fine","listId":"PL","url":"u","author":"a","count":0,"thumb":"t","addedAt":0,"mark":true}',
      '{"id":"w25","parent":"w26","rank":"V","kind":"folder","name":"sorted","sort":"views"}',
      '{"id":"w26","parent":null,"rank":"Q","kind":"folder","name":"holds w25"}',
      '{"id":"w27","parent":null,"rank":"R","kind":"clip","name":"fav false","videoId":"v","url":"","fav":false}',
    ),
  ],
  [
    'blank lines, spaces, tabs, carriage returns, a byte order mark',
    '\ufeff  ' +
      HEADER +
      '\r\n\r\n   \t\n\t{"id":"w1","parent":null,"rank":"V","kind":"clip","videoId":"v1"}  \r\n' +
      '{ "id" : "w2" , "parent" : null , "rank" : "l" , "kind" : "folder" , "name" : "spaced" }\u2028\n' +
      '\u00a0{"id":"w3","parent":"w2","rank":"V","kind":"clip","videoId":"v3"}\u3000\n\n\n',
  ],
  [
    'ranks: invalid, missing, equal, out of order',
    lines(
      '{"id":"a","parent":null,"rank":"0","kind":"clip","videoId":"va"}',
      '{"id":"b","parent":null,"rank":"V0","kind":"clip","videoId":"vb"}',
      '{"id":"c","parent":null,"kind":"clip","videoId":"vc"}',
      '{"id":"d","parent":null,"rank":"","kind":"clip","videoId":"vd"}',
      '{"id":"e","parent":null,"rank":5,"kind":"clip","videoId":"ve"}',
      '{"id":"f","parent":null,"rank":"ä","kind":"clip","videoId":"vf"}',
      '{"id":"g","parent":null,"rank":"V","kind":"clip","videoId":"vg"}',
      '{"id":"h","parent":null,"rank":"V","kind":"clip","videoId":"vh"}',
      '{"id":"i","parent":null,"rank":"1","kind":"clip","videoId":"vi"}',
      '{"id":"j","parent":null,"rank":"zzzzzzzzzzzzzzzzzzzz","kind":"clip","videoId":"vj"}',
      '{"id":"k","parent":null,"rank":"V ","kind":"clip","videoId":"vk"}',
    ),
  ],
  [
    'parents: missing, an item, itself, a ring, odd ids',
    lines(
      '{"id":"item","parent":null,"rank":"V","kind":"clip","videoId":"v"}',
      '{"id":"x1","parent":"item","rank":"1","kind":"clip","videoId":"v1"}',
      '{"id":"x2","parent":"x2","rank":"2","kind":"folder"}',
      '{"id":"x3","parent":"gone","rank":"3","kind":"clip","videoId":"v3"}',
      '{"id":"x4","parent":7,"rank":"4","kind":"clip","videoId":"v4"}',
      '{"id":"x5","parent":"","rank":"5","kind":"clip","videoId":"v5"}',
      '{"id":"ring-b","parent":"ring-a","rank":"V","kind":"folder","name":"b"}',
      '{"id":"ring-a","parent":"ring-b","rank":"V","kind":"folder","name":"a"}',
      '{"id":"in-ring","parent":"ring-b","rank":"V","kind":"clip","videoId":"vr"}',
      '{"id":"__proto__","parent":null,"rank":"W","kind":"folder","name":"proto","sort":"name"}',
      '{"id":"constructor","parent":"__proto__","rank":"V","kind":"folder","sort":"views"}',
      '{"id":"hasOwnProperty","parent":"constructor","rank":"V","kind":"clip","videoId":"vh"}',
      '{"id":"bad","parent":null,"rank":"X","kind":"song"}',
      '{"id":"under-bad","parent":"bad","rank":"V","kind":"clip","videoId":"vu"}',
    ),
  ],
  [
    'headers: a later one replaces an earlier one, root sort',
    '{"t":"lib","kind":"kinvale","rootSort":"name"}\n' +
      '{"id":"a","parent":null,"rank":"V","kind":"clip","videoId":"v"}\n' +
      '{"t":"lib","kind":"kinvale","version":99,"app":"other","rootSort":"views","extra":1}\n',
  ],
  ['root sort "manual" is not kept', '{"t":"lib","kind":"kinvale","rootSort":"manual"}\n'],
  ['root sort not text', '{"kind":"kinvale","t":"lib","rootSort":5}'],
  ['a header alone on one line', HEADER],
  ['a header of another kind', '{"t":"lib","kind":"other"}\n{"id":"a","kind":"folder"}\n'],
  ['a later header of another kind', lines('{"id":"a","kind":"folder"}', '{"t":"lib","kind":"other"}')],
  ['node lines without a header', '{"id":"a","parent":null,"rank":"V","kind":"folder","name":"x"}\n{"id":"b","kind":"folder"}\n'],
  ['empty text', ''],
  ['spaces only', ' \n\t\r\n '],
  ['a JSON number', '42'],
  ['an object of another kind', '{"kind":"yt-playlists","nodes":{}}'],
  ['a line that is not JSON', lines('{"id":"a","kind":"folder"}', 'hello', '{"id":"b","kind":"folder"}')],
  ['a line cut short', lines('{"id":"a","parent":null,"rank":"V","kind":"clip","videoId":"v","name":"cut')],
  ['a trailing comma', lines('{"id":"a","kind":"folder",}')],
  ['two objects on one line', lines('{"id":"a","kind":"folder"},{"id":"b","kind":"folder"}')],
  ['one object over two lines', lines('{"id":"a",', '"kind":"folder"}')],
  ['an array over two lines', lines('[1,', '2]')],
  ['an unpaired bracket', lines(']')],
  ['a bad escape', lines('{"id":"a","kind":"folder","name":"\\x41"}')],
  ['a raw control character in a string', lines('{"id":"a","kind":"folder","name":"tab\there"}')],
  ['single quotes', lines("{'id':'a','kind':'folder'}")],
  ['a bad header line', '{"t":"lib","kind":"kinvale"\n{"id":"a","kind":"folder"}\n'],
  [
    'the older array export',
    JSON.stringify([
      { kind: 'folder', id: 'f', name: 'F', children: [{ kind: 'clip', id: 'c', videoId: 'v', name: 'C', url: 'u' }] },
      { kind: 'folder', id: 'g', name: '자식 없음' },
      { kind: 'clip', id: 'c', videoId: 'w', addedAt: -0 },
      { kind: 'clip', videoId: 'x', count: 4 },
      { kind: 'playlist', id: 'bad' },
      'junk',
      { kind: 'folder', id: 'h', children: [null, { kind: 'clip', id: 'f', videoId: 'y' }] },
    ]),
  ],
  [
    'the older object export with its sort modes',
    JSON.stringify({
      kind: 'yt-playlists',
      nodes: [{ kind: 'playlist', id: 'p', listId: 'PL', name: 'P', url: '', count: 1e21 }],
      sortModes: { '': 'name', f: 'manual', g: 3, p: 'views' },
    }).replace('"p":"views"', '"p":"views","__proto__":"x"'),
  ],
];

interface Outcome {
  /** The first line that is not JSON: its parser error is the one thrown. */
  notJson?: string;
  notLibrary?: true;
  dropped?: number;
  sortModes?: [string, string][];
  ranks?: [string, string][];
  /** The tree in memory, members in their order, -0 told apart. */
  nodes?: string;
  saved?: string;
}

const minusZero = (_: string, v: unknown) => (Object.is(v, -0) ? '-0' : v);

function outcome(text: string): Outcome {
  let n = 0;
  let parsed: ReturnType<typeof parseLibrary>;
  try {
    parsed = parseLibrary(text, () => `fresh-${++n}`);
  } catch (e) {
    const line = text.split('\n').map((l) => l.trim()).find((l) => {
      try {
        JSON.parse(l || '0');
        return false;
      } catch {
        return true;
      }
    })!;
    let want: unknown;
    try {
      JSON.parse(line);
    } catch (e2) {
      want = e2;
    }
    expect(e).toBeInstanceOf(SyntaxError);
    expect(String(e)).toBe(String(want));
    return { notJson: line };
  }
  if (!parsed) return { notLibrary: true };
  const { data, ranks, dropped } = parsed;
  const out: Outcome = {
    dropped,
    sortModes: Object.entries(data.sortModes),
    ranks: [...ranks].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)),
    nodes: JSON.stringify(data.nodes, minusZero),
    saved: serializeLibrary(data, ranks),
  };
  // Written again with nothing changed: the same bytes.
  expect(serializeLibrary(data, ranks)).toBe(out.saved);
  return out;
}

it.each(READBACK_CASES)('reads and writes back %s as before', (name, text) => {
  const expected = JSON.parse(readFileSync(resolve(__dirname, 'fixtures', 'library-readback.json'), 'utf8')) as Record<string, Outcome>;
  expect(outcome(text)).toEqual(expected[name]);
});
