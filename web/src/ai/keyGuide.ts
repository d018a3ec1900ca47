// Where keys are made. Stand-in holding only the accounts the frame shows until the AI
// subsystem brings the full guide.

export interface KeyGuideEntry {
  url: string;
  note: string;
  how: string;
}

const guides: Record<string, KeyGuideEntry> = {
  discogs: {
    url: 'https://www.discogs.com/settings/developers',
    note: '무료 · 앨범 아트 출처',
    how: '로그인 → 「Generate new token」 → 복사',
  },
};

export function keyGuide(account: string): KeyGuideEntry | undefined {
  return guides[account.replace(/^aiprov:/, '')];
}
