import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page is served from the root of its origin by both hosts; everything it
// needs is bundled (no CDN, nothing fetched at run time).
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts', 'src/**/*.test.ts'],
    restoreMocks: true,
    // A limit against a hang only: on a loaded two-core machine a first
    // mount of a heavy view takes seconds (3.6 s seen, the default is 5 s).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
