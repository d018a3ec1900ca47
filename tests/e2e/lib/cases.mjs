// The browser test files take describe, it and the hooks from here instead of node:test, so each
// case and hook has a bound of its own: node --test's --test-timeout bounds a whole file, and on a
// loaded machine a file of many slow cases was cut off while none of them hung.
import * as nodeTest from 'node:test';

export const CASE_TIMEOUT_MS = 300_000;

// it([name][, options][, fn]): the bound joins the options, or goes in before the body.
function bounded(args) {
  const at = args.findIndex((a) => typeof a === 'object' && a !== null);
  if (at >= 0) return args.with(at, { timeout: CASE_TIMEOUT_MS, ...args[at] });
  const body = args.findIndex((a) => typeof a === 'function');
  return body < 0 ? args : args.toSpliced(body, 0, { timeout: CASE_TIMEOUT_MS });
}

function boundedCase(define) {
  const run = (...args) => define(...bounded(args));
  return Object.assign(run, { skip: define.skip, todo: define.todo, only: (...args) => define.only(...bounded(args)) });
}

// A hook: (fn[, options]).
const boundedHook = (hook) => (fn, options) => hook(fn, { timeout: CASE_TIMEOUT_MS, ...options });

export const { describe } = nodeTest;
export const it = boundedCase(nodeTest.it);
export const test = boundedCase(nodeTest.test);
export const before = boundedHook(nodeTest.before);
export const after = boundedHook(nodeTest.after);
export const beforeEach = boundedHook(nodeTest.beforeEach);
export const afterEach = boundedHook(nodeTest.afterEach);
