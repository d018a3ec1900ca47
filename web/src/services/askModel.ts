// One question to one language-model service: the service resolves to an address, key and
// model, the answer streams back, and after a network failure of a provider with a second
// address the same question goes there once more.
import { commandApi, type ChatStreamEvent, type ChatTurn } from '../shell/commandApi';
import { resolveLlmService, switchToAltUrl } from './registry';

/** The service id names no provider the settings still have. */
export class UnknownServiceError extends Error {
  constructor(readonly service: string) {
    super(`알 수 없는 서비스: ${service}`);
  }
}

export interface ModelQuestion {
  service: string;
  prompt: string;
  history?: ChatTurn[];
  onEvent?: (event: ChatStreamEvent) => void;
  /** Called before each try: a retry on the second address starts afresh. */
  onTry?: () => void;
  /** The id of each try's stream, for a cancel. */
  onStream?: (streamId: number) => void;
  /** False once nobody waits for the answer: a failure then is not retried. */
  live?: () => boolean;
}

/** The whole answer; rejects with the service's error or an UnknownServiceError. */
export async function askModel(question: ModelQuestion): Promise<string> {
  const { service, prompt, history, onEvent = () => {}, onTry, onStream, live = () => true } = question;
  for (;;) {
    const target = resolveLlmService(service);
    if (!target) throw new UnknownServiceError(service);
    onTry?.();
    const stream = history
      ? commandApi.aiChatStream(target.baseUrl, target.keyAccount, target.model, prompt, onEvent, history)
      : commandApi.aiChatStream(target.baseUrl, target.keyAccount, target.model, prompt, onEvent);
    onStream?.(stream.id);
    try {
      return await stream.done;
    } catch (error) {
      if (live() && switchToAltUrl(service, error)) continue;
      throw error;
    }
  }
}
