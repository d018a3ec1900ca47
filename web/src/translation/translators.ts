// The translators the translation services can use, with the credential account of the keyed
// ones. Stand-in until translation lands: the settings page only needs the accounts.

export interface Translator {
  id: string;
  name: string;
  key?: string;
  hidden?: boolean;
}

export const translatorCatalog: readonly Translator[] = [
  { id: 'google', name: 'Google' },
  { id: 'lingva', name: 'Lingva', hidden: true },
  { id: 'mymemory', name: 'MyMemory' },
  { id: 'deepl', name: 'DeepL', key: 'deepl' },
  { id: 'microsoft', name: 'Microsoft', key: 'microsoft', hidden: true },
  { id: 'googlecloud', name: 'Google Cloud', key: 'googlecloud', hidden: true },
  { id: 'papago', name: 'Papago', key: 'papago' },
  { id: 'amazon', name: 'Amazon', key: 'amazon', hidden: true },
  { id: 'libretranslate', name: 'LibreTranslate', key: 'libretranslate', hidden: true },
];
