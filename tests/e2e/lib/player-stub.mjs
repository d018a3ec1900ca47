// The player API stand-in inside the loopback player frame, for a page that may be opened later:
//   const stub = playerStub(() => page);
//   await stub.run(() => window.__ytStub.state(1));   // runs inside the player frame
import { playerFrame } from './player-frame.mjs';

export function playerStub(getPage) {
  const frame = () => playerFrame(getPage());
  return { frame, run: async (fn, arg) => (await frame()).evaluate(fn, arg) };
}
