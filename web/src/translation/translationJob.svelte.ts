// One translated block (the lyrics, a group of comments, a facts section): its lines through an
// ordered list of services, one result per service. Each `run` or `clear` takes a new run
// number, and answers of an older number are dropped. Maps are replaced, never changed in place,
// so views re-read them once per change.
import { defaultTranslationServices } from '../services/catalog';
import { isLlmService, usableServices } from '../services/registry';
import { settingsStore } from '../shell/settings.svelte';
import { StaleCall, translateLines } from './engine';
import type { JobStatus, LineTranslation, Phase } from '../shell/phase';

export { combinedPhase, type JobStatus, type LineTranslation, type Phase } from '../shell/phase';

// Written once per service and text: the views show only the failed state.
const logged = new Set<string>();

function logFailure(service: string, error: unknown): void {
  const text = error instanceof Error ? error.message : String(error);
  const key = `${service}\n${text}`;
  if (logged.has(key)) return;
  logged.add(key);
  console.warn(`translation via ${service} failed: ${text}`);
}

export class TranslationJob {
  results = $state.raw<Record<string, string[] | undefined>>({});
  status = $state.raw<Record<string, JobStatus | undefined>>({});
  ran = $state.raw<string[]>([]);
  started = $state(false);

  private runNo = 0;
  private lines: string[] = [];
  private context = '';

  /** `lane` names the tab, so calls of one tab never queue behind another's. */
  constructor(private readonly lane = '') {}

  get busy(): number {
    return Object.values(this.status).filter((s) => s === 'loading').length;
  }

  get pending(): boolean {
    return !this.started || this.busy > 0;
  }

  get phase(): Phase {
    if (!this.started) return 'idle';
    const all = Object.values(this.status);
    if (all.includes('loading')) return 'run';
    if (all.includes('ok')) return 'ok';
    return all.length ? 'fail' : 'idle';
  }

  get failed(): string[] {
    return Object.keys(this.status).filter((id) => this.status[id] === 'err');
  }

  run(lines: string[], services: readonly string[], context: string): void {
    const no = ++this.runNo;
    this.started = true;
    this.lines = [...lines];
    this.context = context;
    this.results = {};
    this.status = {};
    if (!lines.some((line) => line.trim() !== '')) {
      this.ran = [];
      return;
    }
    const ran = usableServices(services, defaultTranslationServices());
    this.ran = ran;
    if (!settingsStore.s.transSingle) {
      for (const id of ran) void this.start(id, no);
      return;
    }
    for (const id of ran) if (!isLlmService(id)) void this.start(id, no);
    void this.modelsInTurn(ran.filter(isLlmService), no);
  }

  retry(service: string): void {
    void this.start(service, this.runNo);
  }

  clear(): void {
    this.runNo++;
    this.started = false;
    this.results = {};
    this.status = {};
  }

  /** Services with any text, in `order` and then the rest of `ran`; with `single` the first. */
  visible(order: readonly string[], single: boolean): string[] {
    const has = (id: string) => (this.results[id] ?? []).some((line) => line !== '');
    const out = order.filter(has);
    for (const id of this.ran) if (!order.includes(id) && has(id)) out.push(id);
    return single ? out.slice(0, 1) : out;
  }

  /** The translations of line `index`, leaving out empty lines and copies of the source. */
  lineAt(order: readonly string[], single: boolean, index: number, source: string): LineTranslation[] {
    const out: LineTranslation[] = [];
    const own = source.trim();
    for (const s of this.visible(order, false)) {
      const tl = this.results[s]?.[index] ?? '';
      if (tl.trim() === '' || tl.trim() === own) continue;
      out.push({ s, tl });
      if (single) break;
    }
    return out;
  }

  private current(no: number): boolean {
    return no === this.runNo;
  }

  // Language models one after another until one answers: they are slow and often rate-limited.
  private async modelsInTurn(models: string[], no: number): Promise<void> {
    for (const id of models) {
      if (!this.current(no)) return;
      await this.start(id, no);
      if (!this.current(no) || this.status[id] === 'ok') return;
    }
  }

  private async start(id: string, no: number): Promise<void> {
    const lines = this.lines;
    this.status = { ...this.status, [id]: 'loading' };
    const onPartial = (partial: string[]) => {
      if (this.current(no)) this.results = { ...this.results, [id]: partial };
    };
    try {
      const list = await translateLines(lines, id, this.context, onPartial, {
        lane: this.lane,
        stale: () => !this.current(no),
      });
      if (!this.current(no)) return;
      this.results = { ...this.results, [id]: list };
      this.status = { ...this.status, [id]: 'ok' };
    } catch (error) {
      if (!this.current(no)) return;
      const rest = { ...this.results };
      delete rest[id];
      this.results = rest;
      this.status = { ...this.status, [id]: 'err' };
      if (!(error instanceof StaleCall)) logFailure(id, error);
    }
  }
}
