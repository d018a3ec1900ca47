// Waiting on a condition, and the fake YouTube's player stand-in inside the player frame:
//   await until('a seek', async () => (await player.calls('seekTo')).length > 0);
//   const player = playerStub(page);   // player.stub(fn, arg), player.calls(name)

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

export function playerStub(page) {
  const frame = () =>
    until('the player frame', async () => {
      const f = page.frames().find((x) => /^http:\/\/localhost:\d+\/player$/.test(x.url()));
      const ok = f && (await f.evaluate(() => !!window.__ytStub?.player()).catch(() => false));
      return ok ? f : null;
    });
  const stub = async (fn, arg) => (await frame()).evaluate(fn, arg);
  const calls = (name) => stub((n) => window.__ytStub.named(n), name);
  return { frame, stub, calls };
}
