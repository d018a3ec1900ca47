// Stand-in for the translation engine until it lands: jobs with the engine's members that never
// translate anything, so the comments tab shows originals only. The engine replaces this module
// with the same names (`TranslationJob`, `tabServices`, `tabServiceItems`, `serviceHue`,
// `serviceTip`).
import type { MenuItem } from '../../shell/layout.svelte';
import { settingsStore } from '../../shell/settings.svelte';
import type { JobStatus, Phase } from './commentText';

export class TranslationJob {
  results = $state<Record<string, string[] | undefined>>({});
  status = $state<Record<string, JobStatus | undefined>>({});
  failed = $state<string[]>([]);
  private started = $state(false);

  get pending(): boolean {
    return !this.started || Object.values(this.status).includes('loading');
  }

  get phase(): Phase {
    const all = Object.values(this.status);
    if (all.length === 0) return 'idle';
    if (all.includes('loading')) return 'run';
    return all.includes('ok') ? 'ok' : 'fail';
  }

  run(_lines: string[], _services: string[], _context: string): void {
    this.started = true;
    this.results = {};
    this.status = {};
    this.failed = [];
  }

  clear(): void {
    this.started = false;
    this.results = {};
    this.status = {};
    this.failed = [];
  }

  retry(_service: string): void {}

  visible(services: string[], single: boolean): string[] {
    const ran = Object.keys(this.results).filter((id) => (this.results[id] ?? []).some((line) => line.trim() !== ''));
    const ordered = [...services.filter((id) => ran.includes(id)), ...ran.filter((id) => !services.includes(id))];
    return single ? ordered.slice(0, 1) : ordered;
  }
}

export function tabServices(tab: 'lyrics' | 'comments' | 'facts'): string[] {
  const s = settingsStore.s;
  return s.transByTab[tab] ?? s.transServices;
}

export function tabServiceItems(_tab: 'lyrics' | 'comments' | 'facts', _onChange: () => void): MenuItem[] {
  return [];
}

export function serviceHue(_service: string): number {
  return 30;
}

export function serviceTip(service: string): string {
  return service;
}
