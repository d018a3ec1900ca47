// The commands the sync controller and its parts use.
import type { commandApi } from '../shell/commandApi';

export type SyncApi = Pick<
  typeof commandApi,
  | 'tavsyncRead'
  | 'tavsyncWrite'
  | 'tavsyncSig'
  | 'tavsyncAdopt'
  | 'tavsyncGh'
  | 'relayRound'
  | 'relayStreamStart'
  | 'relayStreamStop'
  | 'storeRead'
  | 'storeWrite'
  | 'storeDelete'
  | 'resolveLibraryPath'
  | 'fileStat'
  | 'fileRead'
>;
