import { describe, expect, it } from 'vitest';
import { buttonsText, parseButtons, rankRelated, relatedQuery } from './related';
import { dropMove, queueRows, rowMenuEnabled, scrollFor, sourceRows, trackSubLine, visibleRange, type QueueRow } from './queueRows';

const heads = (rows: QueueRow[]) => rows.filter((r) => r.type === 'head').map((r) => (r.type === 'head' ? `${r.id}:${r.count}` : ''));
const tracks = (rows: QueueRow[]) => rows.filter((r) => r.type === 'track').map((r) => (r.type === 'track' ? `${r.index}${r.zone[0]}` : ''));

describe('queue sections', () => {
  it('splits past, now, queued and the rest', () => {
    const base = { length: 10, pos: 3, queued: 2, pastOpen: false, title: '', shuffle: false };
    const closed = queueRows(base);
    expect(heads(closed)).toEqual(['past:3', 'now:1', 'queued:2', 'rest:4']);
    expect(tracks(closed)).toEqual(['3n', '4q', '5q', '6r', '7r', '8r', '9r']);
    expect(tracks(queueRows({ ...base, pastOpen: true })).slice(0, 3)).toEqual(['0p', '1p', '2p']);
  });

  it('names the rest after the queue and shuffle, and leaves out empty sections', () => {
    const cases: [Parameters<typeof queueRows>[0], string[], string][] = [
      [{ length: 3, pos: 0, queued: 0, pastOpen: false, title: 'Mix', shuffle: true }, ['rest:2'], '이어서: Mix 🔀'],
      [{ length: 3, pos: 0, queued: 0, pastOpen: false, title: '', shuffle: false }, ['rest:2'], '이어서'],
      [{ length: 1, pos: 0, queued: 0, pastOpen: false, title: '', shuffle: false }, [], ''],
      [{ length: 0, pos: -1, queued: 0, pastOpen: false, title: '', shuffle: false }, [], ''],
      [{ length: 3, pos: 2, queued: 0, pastOpen: false, title: '', shuffle: false }, ['past:2', 'now:1'], ''],
    ];
    for (const [input, want, restLabel] of cases) {
      const rows = queueRows(input);
      expect(heads(rows), JSON.stringify(input)).toEqual(want);
      const rest = rows.find((r) => r.type === 'head' && r.id === 'rest');
      expect(rest && rest.type === 'head' ? rest.label : '').toBe(restLabel);
    }
  });

  it('draws only the rows near the scroll position', () => {
    expect(visibleRange(0, 580, 10000)).toEqual([0, 18]);
    expect(visibleRange(58 * 100, 580, 10000)).toEqual([92, 118]);
    expect(visibleRange(58 * 9995, 580, 10000)).toEqual([9987, 10000]);
    expect(visibleRange(0, 580, 3)).toEqual([0, 3]);
    expect(scrollFor(0)).toBe(0);
    expect(scrollFor(10)).toBe(8 * 58);
  });
});

describe('source rows', () => {
  it('groups by source key in order of first appearance', () => {
    const a = { kind: 'clip' as const, libId: 'L1', name: 'Road', path: ['Trips'] };
    const b = { kind: 'playlist' as const, listId: 'PL1', name: 'Mix' };
    const rows = sourceRows([a, b, a, null, b, a], 2);
    expect(rows).toEqual([
      { key: 'L1', name: 'Trips › Road', left: 1, total: 3, first: 5 },
      { key: 'PL1', name: 'Mix', left: 1, total: 2, first: 4 },
      { key: '', name: '(기타)', left: 1, total: 1, first: 3 },
    ]);
    expect(sourceRows([a, b], 1)[0].first).toBeNull();
  });
});

describe('drops and the row menu', () => {
  it('moves only queued and later rows, before or after the target', () => {
    // [from, on, lower half, pos, moveTo args]
    const cases: [number, number, boolean, number, [number, number] | null][] = [
      [6, 4, false, 2, [6, 4]],
      [6, 4, true, 2, [6, 5]],
      [4, 7, true, 2, [4, 8]],
      [6, 2, false, 2, null],
      [6, 1, true, 2, null],
      [1, 6, false, 2, null],
      [5, 4, true, 2, null],
      [5, 6, false, 2, null],
    ];
    for (const [from, on, lower, pos, want] of cases) expect(dropMove(from, on, lower, pos), `${from}→${on} ${lower}`).toEqual(want);
  });

  it('enables the row menu items by place', () => {
    expect(rowMenuEnabled(3, 3, 10)).toEqual({ play: false, next: false, up: false, down: false, remove: false });
    expect(rowMenuEnabled(4, 3, 10)).toEqual({ play: true, next: true, up: false, down: true, remove: true });
    expect(rowMenuEnabled(9, 3, 10)).toEqual({ play: true, next: true, up: true, down: false, remove: true });
    expect(rowMenuEnabled(1, 3, 10)).toEqual({ play: true, next: false, up: false, down: true, remove: true });
  });
});

describe('related searches', () => {
  it('fills the query and folds blanks', () => {
    expect(relatedQuery('{artist} {title} live', 'Kvl Band', 'Morning')).toBe('Kvl Band Morning live');
    expect(relatedQuery('{artist}  {title} {album}{year} cover', '', 'Morning')).toBe('Morning cover');
  });

  it('ranks by views, official channels and live mismatch; ties keep the order', () => {
    const isLive = (t: string) => /\blive\b/i.test(t);
    const item = (videoId: string, title: string, channel: string, views: string) => ({ videoId, title, channel, views });
    const items = [
      item('cur00000000', 'Same video', 'x', '9B'),
      item('a', 'Song (live)', 'fan', '100000'),
      item('b', 'Song', 'Band - Topic', '10'),
      item('c', 'Song', 'fan', '100000'),
      item('d', 'Song', 'fan', ''),
      item('e', 'Song', 'fan', 'n/a'),
      item('f', 'Song', 'BandVEVO', '1000'),
    ];
    const ids = rankRelated(items, 'cur00000000', 'Song', isLive).map((i) => i.videoId);
    // f: 3+3, c: 5, b: 1+3, a: 5−2, d and e: 0 in their order.
    expect(ids).toEqual(['f', 'c', 'b', 'a', 'd', 'e']);
    // For a live track the live result is not lowered; the studio ones are.
    expect(rankRelated(items, 'cur00000000', 'Song live', isLive).map((i) => i.videoId)[0]).toBe('a');
  });

  it('reads the edited buttons', () => {
    expect(parseButtons('Live=\nA = b = c')).toEqual([{ label: 'A', query: 'b = c' }]);
    expect(parseButtons('no equals\n = x\n')).toBeNull();
    const list = [{ label: '관련 영상', query: '{artist} {title}' }];
    expect(parseButtons(buttonsText(list))).toEqual(list);
  });
});

describe('track row second line', () => {
  it('adds the source name alone, without its folder path, when the queue mixes sources', () => {
    const road = { kind: 'playlist' as const, listId: 'L1', name: 'Road', path: ['Trips', 'Summer'] };
    const cases: [Parameters<typeof trackSubLine>, string][] = [
      [['Quiet Hours', road, true], 'Quiet Hours · Road'],
      [['Quiet Hours', road, false], 'Quiet Hours'],
      [['Quiet Hours', { kind: 'search', name: '' }, true], 'Quiet Hours'],
      [['Quiet Hours', undefined, true], 'Quiet Hours'],
    ];
    for (const [args, want] of cases) expect(trackSubLine(...args), JSON.stringify(args)).toBe(want);
  });
});
