// The facts tab's answers for the song playing: candidates (angles of search) with their sections,
// kept in memory only. An answer lands in the very section it was asked for, once: answers for a
// section that a later load or own search replaced are dropped.
import { commandApi } from '../shell/commandApi';
import { isKorean } from '../shell/text';
import { settingsStore } from '../shell/settings.svelte';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { TranslationJob } from '../translation/translationJob.svelte';
import { tabServices } from '../services/tabs';
import { combinePhase, type Phase } from '../shell/commentText';
import { cleanFactsTitle, isWikipediaSource, sameSongfactsArtist, slugToTitle, songfactsArtistOf } from './factsText';

export type CandidateId = 'both' | 'song' | 'album' | 'artist' | 'custom';
export type SectionState = 'loading' | 'ok' | 'none' | 'blocked';

export interface FactsSection {
  /** Unique for the store's lifetime: tells a section apart from its replacement. */
  uid: number;
  kind: 'facts' | 'knowledge';
  provider: string;
  state: SectionState;
  title: string;
  url: string;
  items: string[];
  open: boolean;
  trans: TranslationJob;
  note: string;
}

export interface FactsCandidate {
  /** Unique for the store's lifetime: tells a candidate apart from its replacement. */
  uid: number;
  id: CandidateId;
  label: string;
  tip: string;
  pending: boolean;
  sections: FactsSection[];
}

interface Found {
  title: string;
  url: string;
  items: string[];
}

const NOTHING: Found = { title: '', url: '', items: [] };

let lastUid = 0;
const nextUid = () => ++lastUid;

class FactsStore {
  key = $state('');
  cands = $state<FactsCandidate[]>([]);
  picked = $state<CandidateId | null>(null);

  readonly cur: FactsCandidate | null = $derived.by(() => {
    const list = this.cands;
    const picked = list.find((c) => c.id === this.picked);
    if (picked) return picked;
    const busy = list.find((c) => c.pending || c.sections.some((s) => s.state === 'loading' || s.state === 'ok'));
    return busy ?? list[0] ?? null;
  });

  readonly sections: FactsSection[] = $derived(this.cur?.sections ?? []);

  // Jobs already sent once: the automatic start never sends a section twice.
  private asked = new WeakSet<TranslationJob>();

  /** Translation phase of the shown candidate's found sections. */
  readonly phase: Phase = $derived(combinePhase(this.sections.filter((s) => s.state === 'ok').map((s) => s.trans.phase)));

  load(key: string, artist: string, title: string, factsProviders: string[], knowledgeProviders: string[]): void {
    this.key = key;
    this.picked = null;
    const t = cleanFactsTitle(title);
    const wiki = knowledgeProviders.filter(isWikipediaSource);
    const cands: FactsCandidate[] = [];
    const add = (id: CandidateId, label: string, tip: string, pending = false) => {
      const cand = { uid: nextUid(), id, label, tip, pending, sections: [] };
      cands.push(cand);
      return cand.uid;
    };
    const both = factsProviders.length ? add('both', artist ? `${artist} · ${title}` : title, '가수 + 곡 — SongFacts · Songtell 의 이 가수 곡 해설') : 0;
    const song = add('song', t, '곡 제목만 — 위키 곡 문서 · 다른 가수 버전(원곡 · 커버)');
    const withAlbum = artist !== '' && wiki.length > 0;
    const album = withAlbum ? add('album', '앨범', '이 곡이 실린 앨범 — 위키 앨범 문서', true) : 0;
    const person = knowledgeProviders.length ? add('artist', artist || title, '가수 — 위키백과 · 나무위키') : 0;
    this.cands = cands;

    for (const p of factsProviders) this.facts(both, p, () => commandApi.songFacts(artist, title, p));
    if (factsProviders.includes('songfacts')) {
      this.facts(song, 'songfacts', async () => {
        const r = await commandApi.songFacts('', t, 'songfacts');
        const s = songfactsArtistOf(r.sourceUrl);
        if (!s || sameSongfactsArtist(s, artist)) return { sourceUrl: '', facts: [] };
        return { ...r, title: `다른 버전 — ${slugToTitle(s)}` };
      });
    }
    for (const p of wiki) this.knowledge(song, p, artist ? `${t} ${artist}` : t, 'song', t);
    for (const p of knowledgeProviders) this.knowledge(person, p, artist || title);
    if (withAlbum) void this.album(album, artist, title, wiki);
  }

  custom(query: string, factsProviders: string[], knowledgeProviders: string[]): void {
    const uid = nextUid();
    this.cands = [...this.cands.filter((c) => c.id !== 'custom'), { uid, id: 'custom', label: query, tip: '직접 넣은 검색어', pending: false, sections: [] }];
    if (factsProviders.includes('songfacts')) {
      this.facts(uid, 'songfacts', async () => {
        const r = await commandApi.songFacts('', query, 'songfacts');
        return { ...r, title: slugToTitle(songfactsArtistOf(r.sourceUrl)) };
      });
    }
    for (const p of knowledgeProviders.filter(isWikipediaSource)) this.knowledge(uid, p, query, 'any');
    this.picked = 'custom';
  }

  /** Asks again for the song playing now. */
  reload(): void {
    if (!nowPlayingMeta.songKey) return;
    const { artist, title } = nowPlayingMeta.core;
    const s = settingsStore.s;
    this.load(nowPlayingMeta.songKey, artist, title, s.factsProviders, s.knowledgeProviders);
  }

  /** Translates a found section into Korean with the facts tab's services. */
  translate(section: FactsSection): void {
    this.asked.add(section.trans);
    const { artist, title } = nowPlayingMeta.song;
    const word = section.kind === 'facts' ? '곡 해설' : '백과사전';
    section.trans.run(section.items, tabServices('facts'), `${artist} - ${title} 에 관한 ${word} 문단`);
  }

  /** While translations are shown, starts every found, not yet translated, non-Korean section of
   *  the shown candidate. Korean texts are never sent on their own. */
  autoTranslate(): void {
    if (settingsStore.s.transView === 'orig') return;
    for (const section of this.sections) {
      if (section.state !== 'ok' || this.asked.has(section.trans) || Object.keys(section.trans.status).length > 0) continue;
      if (isKorean(section.items.join(' '))) continue;
      this.translate(section);
    }
  }

  private facts(cand: number, provider: string, ask: () => Promise<{ title?: string; sourceUrl: string; facts: string[] }>): void {
    this.start(cand, 'facts', provider, async () => {
      const r = await ask();
      return { title: r.title ?? '', url: r.sourceUrl, items: r.facts };
    });
  }

  private knowledge(cand: number, provider: string, query: string, kind?: string, must?: string): void {
    this.start(cand, 'knowledge', provider, async () => {
      const r = await commandApi.knowledge(query, provider, kind, must);
      return { title: r.title, url: r.sourceUrl, items: r.paras };
    });
  }

  private async album(cand: number, artist: string, title: string, wiki: string[]): Promise<void> {
    const info = await commandApi.trackAlbum(artist, title).catch(() => null);
    // A later load replaced this album tab (another song, or the same one searched again).
    if (!this.cands.some((c) => c.uid === cand)) return;
    if (!info?.album) {
      this.cands = this.cands.filter((c) => c.uid !== cand);
      return;
    }
    this.update(cand, (c) => ({
      ...c,
      label: info.year ? `${info.album} (${info.year})` : info.album,
      tip: `앨범 「${info.album}」 — 위키 앨범 문서`,
      pending: false,
    }));
    for (const p of wiki) this.knowledge(cand, p, `${info.album} ${artist} album`, 'album', info.album);
  }

  private start(cand: number, kind: FactsSection['kind'], provider: string, ask: () => Promise<Found>): void {
    if (!this.cands.some((c) => c.uid === cand)) return;
    const uid = nextUid();
    const section: FactsSection = { uid, kind, provider, state: 'loading', title: '', url: '', items: [], open: true, trans: new TranslationJob('facts'), note: '' };
    this.update(cand, (c) => ({ ...c, sections: [...c.sections, section] }));
    // Lands in this section alone, and only while it still waits: a replaced one is gone.
    const settle = (change: Partial<FactsSection>) => {
      const owner = this.cands.find((c) => c.sections.some((s) => s.uid === uid && s.state === 'loading'));
      if (!owner) return;
      this.update(owner.uid, (c) => ({ ...c, sections: c.sections.map((s) => (s.uid === uid ? { ...s, ...change } : s)) }));
    };
    ask().then(
      (found = NOTHING) => settle({ ...found, state: found.items.length ? 'ok' : 'none' }),
      (error: unknown) => {
        const text = error instanceof Error ? error.message : String(error);
        if (text.startsWith('blocked:')) settle({ state: 'blocked', note: text.slice(8).trim() });
        else settle({ state: 'none' });
      },
    );
  }

  private update(cand: number, change: (c: FactsCandidate) => FactsCandidate): void {
    this.cands = this.cands.map((c) => (c.uid === cand ? change(c) : c));
  }
}

export const factsStore = new FactsStore();
