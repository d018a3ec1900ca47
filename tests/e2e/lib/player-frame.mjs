// Waiting in browser tests, and the player frame with the fake YouTube's player stand-in.
//
//   await until('the load', async () => probe() || null);   // polls every 50 ms, 30 s at most
//   const frame = await playerFrame(page);                  // once window.__ytStub has a player
//   const stub = playerStub(() => page);                    // the page may be opened later
//   await stub.run(() => window.__ytStub.state(1));         // runs inside the player frame

export async function until(what, probe, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
}

export async function playerFrame(page) {
  return until('the player frame', async () => {
    const frame = page.frames().find((f) => /^http:\/\/localhost:\d+\/player$/.test(f.url()));
    if (!frame) return null;
    const ok = await frame.evaluate(() => !!window.__ytStub?.player()).catch(() => false);
    return ok ? frame : null;
  });
}

export function playerStub(getPage) {
  const frame = () => playerFrame(getPage());
  return { frame, run: async (fn, arg) => (await frame()).evaluate(fn, arg) };
}
