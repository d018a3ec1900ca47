// The facts tab's answers for the song playing: candidates (angles of search) with their sections,
// kept in memory only. Answers for an earlier song are dropped by comparing the song key.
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
      cands.push({ id, label, tip, pending, sections: [] });
    };
    if (factsProviders.length) add('both', artist ? `${artist} · ${title}` : title, '가수 + 곡 — SongFacts · Songtell 의 이 가수 곡 해설');
    add('song', t, '곡 제목만 — 위키 곡 문서 · 다른 가수 버전(원곡 · 커버)');
    const withAlbum = artist !== '' && wiki.length > 0;
    if (withAlbum) add('album', '앨범', '이 곡이 실린 앨범 — 위키 앨범 문서', true);
    if (knowledgeProviders.length) add('artist', artist || title, '가수 — 위키백과 · 나무위키');
    this.cands = cands;

    for (const p of factsProviders) this.facts(key, 'both', p, () => commandApi.songFacts(artist, title, p));
    if (factsProviders.includes('songfacts')) {
      this.facts(key, 'song', 'songfacts', async () => {
        const r = await commandApi.songFacts('', t, 'songfacts');
        const s = songfactsArtistOf(r.sourceUrl);
        if (!s || sameSongfactsArtist(s, artist)) return { sourceUrl: '', facts: [] };
        return { ...r, title: `다른 버전 — ${slugToTitle(s)}` };
      });
    }
    for (const p of wiki) this.knowledge(key, 'song', p, artist ? `${t} ${artist}` : t, 'song', t);
    for (const p of knowledgeProviders) this.knowledge(key, 'artist', p, artist || title);
    if (withAlbum) void this.album(key, artist, title, wiki);
  }

  custom(query: string, factsProviders: string[], knowledgeProviders: string[]): void {
    const key = this.key;
    this.cands = [...this.cands.filter((c) => c.id !== 'custom'), { id: 'custom', label: query, tip: '직접 넣은 검색어', pending: false, sections: [] }];
    if (factsProviders.includes('songfacts')) {
      this.facts(key, 'custom', 'songfacts', async () => {
        const r = await commandApi.songFacts('', query, 'songfacts');
        return { ...r, title: slugToTitle(songfactsArtistOf(r.sourceUrl)) };
      });
    }
    for (const p of knowledgeProviders.filter(isWikipediaSource)) this.knowledge(key, 'custom', p, query, 'any');
    this.picked = 'custom';
  }

  /** Asks again for the song playing now. */
  reload(): void {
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

  private facts(key: string, cand: CandidateId, provider: string, ask: () => Promise<{ title?: string; sourceUrl: string; facts: string[] }>): void {
    this.start(key, cand, 'facts', provider, async () => {
      const r = await ask();
      return { title: r.title ?? '', url: r.sourceUrl, items: r.facts };
    });
  }

  private knowledge(key: string, cand: CandidateId, provider: string, query: string, kind?: string, must?: string): void {
    this.start(key, cand, 'knowledge', provider, async () => {
      const r = await commandApi.knowledge(query, provider, kind, must);
      return { title: r.title, url: r.sourceUrl, items: r.paras };
    });
  }

  private async album(key: string, artist: string, title: string, wiki: string[]): Promise<void> {
    const info = await commandApi.trackAlbum(artist, title).catch(() => null);
    if (this.key !== key) return;
    if (!info?.album) {
      this.cands = this.cands.filter((c) => c.id !== 'album');
      return;
    }
    this.update('album', (c) => ({
      ...c,
      label: info.year ? `${info.album} (${info.year})` : info.album,
      tip: `앨범 「${info.album}」 — 위키 앨범 문서`,
      pending: false,
    }));
    for (const p of wiki) this.knowledge(key, 'album', p, `${info.album} ${artist} album`, 'album', info.album);
  }

  private start(key: string, cand: CandidateId, kind: FactsSection['kind'], provider: string, ask: () => Promise<Found>): void {
    const section: FactsSection = { kind, provider, state: 'loading', title: '', url: '', items: [], open: true, trans: new TranslationJob('facts'), note: '' };
    const index = this.cands.find((c) => c.id === cand)?.sections.length ?? 0;
    this.update(cand, (c) => ({ ...c, sections: [...c.sections, section] }));
    const settle = (change: Partial<FactsSection>) => {
      if (this.key !== key) return;
      this.update(cand, (c) => ({ ...c, sections: c.sections.map((s, i) => (i === index && s.provider === provider && s.kind === kind ? { ...s, ...change } : s)) }));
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

  private update(id: CandidateId, change: (c: FactsCandidate) => FactsCandidate): void {
    this.cands = this.cands.map((c) => (c.id === id ? change(c) : c));
  }
}

export const factsStore = new FactsStore();
