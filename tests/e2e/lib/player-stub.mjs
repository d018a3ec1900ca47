// Waiting in browser tests, and the player API stand-in inside the loopback player frame.
//
//   await until('the second line', async () => (await current()) === '1');
//   const stub = playerStub(() => page);   // the page may be opened later
//   await stub.run(() => window.__ytStub.state(1));   // runs inside the player frame

// Polls `probe` until it answers something truthy; answers that.
export async function until(what, probe, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
}

// The page's player frame once its stand-in player exists, and a way to run code in it.
export function playerStub(getPage) {
  const frame = () =>
    until('the player frame', async () => {
      const found = getPage().frames().find((f) => /^http:\/\/localhost:\d+\/player$/.test(f.url()));
      if (!found) return null;
      const ok = await found.evaluate(() => !!window.__ytStub?.player()).catch(() => false);
      return ok ? found : null;
    });
  return { frame, run: async (fn, arg) => (await frame()).evaluate(fn, arg) };
}
