// What the library page shows of sync: the badge and what its click does. The sync controller
// sits above the library and registers itself here, so the library never imports it.
export interface SyncBadgeSource {
  readonly syncBadgeText: string;
  readonly state: string;
  readonly message: string;
  /** The GitHub hub is on with a repository named. */
  readonly hubOn: boolean;
  run(reason: string): unknown;
}

let source = $state<SyncBadgeSource | null>(null);

export const syncBadge = {
  get source(): SyncBadgeSource | null {
    return source;
  },
  register(next: SyncBadgeSource | null): void {
    source = next;
  },
};
