import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page is served from the root of its origin by both hosts; everything it
// needs is bundled (no CDN, nothing fetched at run time).
// `npm run dev`: the development server on 127.0.0.1:5173 beside the
// development host (`vesk-app --dev-host PORT`), which stays the page's one
// way to the app core: its bridge socket is passed through to the host named
// by VESK_DEV_HOST (http://127.0.0.1:PORT). The host takes sockets from its
// own origin only, so the pass-through speaks as that origin; the host's
// secret (open http://127.0.0.1:5173/?secret=...) is still checked.
const devHost = process.env.VESK_DEV_HOST
export default defineConfig({
  plugins: [vue()],
  base: '/',
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
    proxy: devHost ? { '/bridge': { target: devHost, ws: true, headers: { origin: devHost } } } : undefined,
  },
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
