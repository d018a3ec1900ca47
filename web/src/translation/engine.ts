// `translateLines`: one list of lines through one service, answered from the cache when the
// same text went through that service before. Translators go to the native command; language
// models stream numbered lines through the chat command.
import { translatorById } from '../services/catalog';
import { askModel as askService } from '../services/askModel';
import { isLlmService } from '../services/registry';
import { commandApi } from '../shell/commandApi';
import { settingsStore } from '../shell/settings.svelte';
import { cacheKey, modelAnswer, numberedPrompt, partialAnswer, translatorAnswer } from './lines';
import { TransCache } from './transCache';

export const PARTIAL_MS = 120;
/** Calls in flight per service and lane: the native free path alone sends up to 24 requests
 *  per call, and comments start one job per six comments. */
export const MAX_IN_FLIGHT = 4;

export const engineClock = { now: (): number => Date.now() };

export let transCache = new TransCache();

/** A fresh cache over another file (tests). */
export function useCache(cache: TransCache): void {
  transCache = cache;
}

export interface TranslateOptions {
  /** Calls of different lanes never wait for each other (lyrics, comments, facts). */
  lane?: string;
  /** True once the caller no longer wants the answer; a call still queued is then dropped. */
  stale?: () => boolean;
}

/** The rejection of a queued call whose caller stopped waiting. */
export class StaleCall extends Error {
  constructor() {
    super('stale');
  }
}

function asError(error: unknown): Error {
  if (error instanceof Error) return error;
  return new Error(typeof error === 'string' ? error : String(error));
}

interface Lane {
  active: number;
  waiting: (() => void)[];
}

const lanes = new Map<string, Lane>();

async function acquire(name: string, stale: () => boolean): Promise<void> {
  let lane = lanes.get(name);
  if (!lane) lanes.set(name, (lane = { active: 0, waiting: [] }));
  if (lane.active >= MAX_IN_FLIGHT) await new Promise<void>((resolve) => lane.waiting.push(resolve));
  else lane.active++;
  if (stale()) {
    release(name);
    throw new StaleCall();
  }
}

// A freed place passes straight to the next waiter, which then counts as active.
function release(name: string): void {
  const lane = lanes.get(name);
  if (!lane) return;
  const next = lane.waiting.shift();
  if (next) next();
  else if (--lane.active === 0) lanes.delete(name);
}

/** Calls in flight and queued for one service in one lane (tests and benchmarks). */
export function laneLoad(service: string, lane = ''): { active: number; waiting: number } {
  const l = lanes.get(`${lane}|${service}`);
  return { active: l?.active ?? 0, waiting: l?.waiting.length ?? 0 };
}

async function askModel(
  lines: string[],
  service: string,
  context: string,
  onPartial?: (partial: string[]) => void,
): Promise<string[]> {
  let buffer = '';
  let lastReport = -Infinity;
  let answer: string;
  try {
    answer = await askService({
      service,
      prompt: numberedPrompt(lines, context),
      onTry: () => {
        buffer = '';
        lastReport = -Infinity;
      },
      onEvent: (event) => {
        if (event.kind !== 'delta') return;
        buffer += event.text;
        if (!onPartial) return;
        const now = engineClock.now();
        if (now - lastReport <= PARTIAL_MS) return;
        const partial = partialAnswer(buffer, lines);
        if (!partial) return;
        lastReport = now;
        onPartial(partial);
      },
    });
  } catch (error) {
    throw asError(error);
  }
  return modelAnswer(answer, lines);
}

async function askTranslator(lines: string[], service: string): Promise<string[]> {
  if (!translatorById(service)) throw new Error(`알 수 없는 서비스: ${service}`);
  const s = settingsStore.s;
  const region = service === 'microsoft' ? s.msRegion : service === 'amazon' ? s.awsRegion : '';
  let answer: string;
  try {
    answer = await commandApi.translate(lines.join('\n'), service, region || undefined, s.libreInstance || undefined);
  } catch (error) {
    throw asError(error);
  }
  return translatorAnswer(answer, lines);
}

/** The Korean of every line, one entry per line; blank lines stay empty. */
export async function translateLines(
  lines: string[],
  service: string,
  context: string,
  onPartial?: (partial: string[]) => void,
  options: TranslateOptions = {},
): Promise<string[]> {
  // The first calls wait for the file: they come in a burst as the page starts with a
  // restored song, and would otherwise all miss the cache and ask every service again.
  await transCache.load();
  const key = cacheKey(service, lines);
  const hit = transCache.get(key);
  if (hit) return [...hit];
  const lane = `${options.lane ?? ''}|${service}`;
  await acquire(lane, options.stale ?? (() => false));
  try {
    // Another call may have stored the same text while this one waited.
    const stored = transCache.get(key);
    if (stored) return [...stored];
    const result = isLlmService(service)
      ? await askModel(lines, service, context, onPartial)
      : await askTranslator(lines, service);
    transCache.store(key, result);
    return [...result];
  } finally {
    release(lane);
  }
}
