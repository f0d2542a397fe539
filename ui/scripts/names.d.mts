// Types of names.mjs for vite.config.ts.
export const namesTablePath: string;
export const namesModulePath: string;
export function identifierOf(name: string, prefix?: string): string;
export function namesModule(table: unknown): string;
export function writeNamesModule(): void;
