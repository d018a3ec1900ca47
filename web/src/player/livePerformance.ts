// Whether a title names a live performance: the whole word live, in concert, unplugged, concert.
export function isLivePerformance(text: string): boolean {
  return /(^|[^\p{L}\p{N}])(live|in concert|unplugged|concert)(?=$|[^\p{L}\p{N}])/iu.test(text);
}
