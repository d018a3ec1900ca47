// The browser test files take describe, it and the hooks from here instead of node:test, so each
// case and hook has a bound of its own: node --test's --test-timeout bounds a whole file, and on a
// loaded machine a file of many slow cases was cut off while none of them hung.
import * as nodeTest from 'node:test';
import { endCase } from './failures.mjs';

export const CASE_TIMEOUT_MS = 300_000;

// A body that, when it fails, leaves screenshots and traces of the open pages behind.
function recorded(name, fn) {
  return async (...args) => {
    let failed = true;
    try {
      const result = await fn(...args);
      failed = false;
      return result;
    } finally {
      await endCase(name, failed);
    }
  };
}

// it([name][, options][, fn]): the bound joins the options, or goes in before the body.
function bounded(args) {
  const body = args.findIndex((a) => typeof a === 'function');
  const name = typeof args[0] === 'string' ? args[0] : 'case';
  if (body >= 0) args = args.with(body, recorded(name, args[body]));
  const at = args.findIndex((a) => typeof a === 'object' && a !== null);
  if (at >= 0) return args.with(at, { timeout: CASE_TIMEOUT_MS, ...args[at] });
  return body < 0 ? args : args.toSpliced(body, 0, { timeout: CASE_TIMEOUT_MS });
}

function boundedCase(define) {
  const run = (...args) => define(...bounded(args));
  return Object.assign(run, { skip: define.skip, todo: define.todo, only: (...args) => define.only(...bounded(args)) });
}

// A hook: (fn[, options]).
const boundedHook = (hook) => (fn, options) => hook(recorded('hook', fn), { timeout: CASE_TIMEOUT_MS, ...options });

export const { describe } = nodeTest;
export const it = boundedCase(nodeTest.it);
export const test = boundedCase(nodeTest.test);
export const before = boundedHook(nodeTest.before);
export const after = boundedHook(nodeTest.after);
export const beforeEach = boundedHook(nodeTest.beforeEach);
export const afterEach = boundedHook(nodeTest.afterEach);
