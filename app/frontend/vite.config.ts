import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { firstScreenStyleElement, firstScreenStyles } from './vite/firstScreen'

const devHost = process.env.VESK_DEV_HOST
export default defineConfig({
  plugins: [vue(), firstScreenStyleElement(), firstScreenStyles()],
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
    // Each lazily loaded view's styles come with its chunk, the first
    // screen's are in the host page itself (vite/firstScreen.ts).
    cssCodeSplit: true,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts', 'src/**/*.test.ts'],
    restoreMocks: true,
    // KaTeX's rules are put into the page as text by the code that renders
    // math; the tests check them, so its sheet is read rather than left empty.
    css: { include: [/katex\.min\.css/] },
    // A limit against a hang only: on a loaded two-core machine a first
    // mount of a heavy view takes seconds (3.6 s seen, the default is 5 s).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
