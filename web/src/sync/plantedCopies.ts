// Every device plants the two built-in playlists in a library it starts without one. When such
// devices meet in one store, the copies that nobody touched are one playlist to the user: all
// but the first (oldest, then smallest id) are removed. Every device picks the same one, so a
// copy is never removed by one device while another removes the rest.
import { toRecordMap, type Records } from './records';

/**
 * Keys of untouched planted copies that another untouched copy of the same playlist precedes,
 * and of the `seed` copies (planted by this device, seen by no other) that no other untouched
 * copy stands beside: the store holds that playlist as its users left it (renamed, moved or
 * deleted), and a device joining it takes that over its own seed.
 */
export function extraPlantedCopies(
  records: Records,
  plantedListId: (fields: Record<string, unknown>) => string | null,
  seed: readonly string[] = [],
): string[] {
  const first = new Map<string, { key: string; at: number }>();
  const copies: { key: string; list: string; at: number }[] = [];
  for (const [key, fields] of toRecordMap(records)) {
    const list = plantedListId(fields);
    if (list === null) continue;
    const at = typeof fields.addedAt === 'number' ? fields.addedAt : 0;
    copies.push({ key, list, at });
    const held = first.get(list);
    if (!held || at < held.at || (at === held.at && key < held.key)) first.set(list, { key, at });
  }
  const own = new Set(seed);
  const besideOthers = (c: { key: string; list: string }) => copies.some((o) => o.list === c.list && !own.has(o.key));
  return copies.filter((c) => first.get(c.list)!.key !== c.key || (own.has(c.key) && !besideOthers(c))).map((c) => c.key);
}
