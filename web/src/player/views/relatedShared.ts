// The one related search of the page, shared by every info view so the cache lives for the run.
import { RelatedSearch } from '../relatedSearch.svelte';
import { isLivePerformance } from '../songIdentity';

export const related = new RelatedSearch(isLivePerformance);
