import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
  },
  server: { port: 1430, strictPort: true },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.{test,spec}.ts'],
    setupFiles: ['src/test/heldConsole.ts'],
    environment: 'node',
    // A limit only ends a hang: a machine loaded to fifty runs honest cases many times slower.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    benchmark: { include: ['src/**/*.bench.ts'] },
  },
});
