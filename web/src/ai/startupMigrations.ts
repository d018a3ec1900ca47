// Stand-ins for the AI start-up steps until the AI subsystem lands. They change nothing and
// mark no migration done, so the real steps still run once they arrive.

export function pruneKeyless(_mobile: boolean): void {}

export function customFirst(_mobile: boolean): void {}

export function quickStartKeys(): void {}
