// Bundles the library load/save bench for the JavaScriptCore shell and node (bench/library.sh).
import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  plugins: [svelte()],
  logLevel: 'warn',
  publicDir: false,
  build: {
    outDir: process.env.KVL_BENCH_OUT ?? 'dist-bench',
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    lib: { entry: here(process.env.KVL_BENCH_ENTRY ?? 'src/library/loadSaveBench.main.ts'), formats: ['iife'], name: 'kvlLibraryBench', fileName: () => 'library-bench.js' },
  },
});
