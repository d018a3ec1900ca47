// The states of a translation job, shared with the views that combine several jobs.

export type JobStatus = 'loading' | 'ok' | 'err';
export type Phase = 'idle' | 'run' | 'ok' | 'fail';

/** One service's translation of one line. */
export interface LineTranslation {
  s: string;
  tl: string;
}

/** Several jobs as one: running beats finished beats failed beats idle. */
export function combinedPhase(phases: Iterable<Phase>): Phase {
  let ok = false;
  let fail = false;
  for (const p of phases) {
    if (p === 'run') return 'run';
    if (p === 'ok') ok = true;
    if (p === 'fail') fail = true;
  }
  return ok ? 'ok' : fail ? 'fail' : 'idle';
}
