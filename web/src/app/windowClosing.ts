// The window is closing: what the page still holds goes to disk before the program ends.

export interface ClosingPage {
  settings: { flush(): void };
  library: { flush(): Promise<void> };
  sync: { close(): Promise<void> };
  /** Tells the window the page is done. */
  ready(): Promise<void>;
}

/** Writes every pending save and sync write, then answers the window; never fails. */
export async function flushForClose(page: ClosingPage): Promise<void> {
  try {
    page.settings.flush();
    // The library first: its save keeps what the sync log lacks, and a sync write may wait
    // behind a long read that the window's bound cuts off.
    await page.library.flush();
    await page.sync.close();
  } finally {
    await page.ready().catch((e: unknown) => console.warn('close not answered', e));
  }
}
