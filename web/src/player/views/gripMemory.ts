// The fraction each video height last had before a double tap made it full, by npVideoH key.
export const gripMemory = new Map<string, number>();
