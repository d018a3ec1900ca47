// Every device plants the two built-in playlists in a library it starts without one. When such
// devices meet in one store, the copies that nobody touched are one playlist to the user: an
// untouched copy that an older copy of the same list precedes (oldest, then smallest id; a copy
// someone renamed or moved counts too) is removed, and so is one planted after another device's
// built-in copies were: that device's users already did with theirs what they wanted (deleted
// one, renamed the other). Every device picks the same ones, so a copy is never removed by one
// device while another removes the rest.
import { toRecordMap, type Records } from './records';

/**
 * Keys of untouched planted copies that another untouched copy of the same playlist precedes,
 * and of the `seed` copies (planted by this device, seen by no other) that no other untouched
 * copy stands beside: the store holds that playlist as its users left it (renamed, moved or
 * deleted), and a device joining it takes that over its own seed. `lists` names every built-in
 * list, so a renamed copy of one tells its device planted before.
 */
export function extraPlantedCopies(
  records: Records,
  plantedListId: (fields: Record<string, unknown>) => string | null,
  seed: readonly string[] = [],
  lists: readonly string[] = [],
): string[] {
  const first = new Map<string, { key: string; at: number }>();
  const copies: { key: string; list: string; at: number }[] = [];
  const all = toRecordMap(records);
  const addedAt = (fields: Record<string, unknown>) => (typeof fields.addedAt === 'number' ? fields.addedAt : 0);
  const precede = (list: string, key: string, at: number) => {
    const held = first.get(list);
    if (!held || at < held.at || (at === held.at && key < held.key)) first.set(list, { key, at });
  };
  for (const [key, fields] of all) {
    const list = plantedListId(fields);
    if (list === null) continue;
    copies.push({ key, list, at: addedAt(fields) });
    precede(list, key, addedAt(fields));
  }
  // Copies of those lists that someone renamed or moved: kept, and they precede younger ones.
  for (const [key, fields] of all) {
    if (fields.kind === 'playlist' && typeof fields.listId === 'string' && first.has(fields.listId) && plantedListId(fields) === null) {
      precede(fields.listId, key, addedAt(fields));
    }
  }
  let oldest = Infinity;
  const builtIn = (list: unknown) => typeof list === 'string' && (first.has(list) || lists.includes(list));
  for (const [, fields] of all) if (fields.kind === 'playlist' && builtIn(fields.listId)) oldest = Math.min(oldest, addedAt(fields));
  const own = new Set(seed);
  const besideOthers = (c: { key: string; list: string }) => copies.some((o) => o.list === c.list && !own.has(o.key));
  return copies.filter((c) => first.get(c.list)!.key !== c.key || c.at > oldest || (own.has(c.key) && !besideOthers(c))).map((c) => c.key);
}
