// The page's terminal write path in Chromium without the app core (not a
// test): output frames through the sessions store and the terminal module
// into a session's emulator, and the same delivered by the page's bridge
// transport from a stand-in worker with acknowledgements, each beside the
// same text written into a bare xterm.js terminal in the same page
// (bench/write_path/page.ts). No vesk-app build is needed: a change of the
// front end is measured as soon as it is saved. Rounds alternate the paths;
// each ratio is the median of the rounds' ratios, with their spread, and the
// main thread's CPU time per MB (read from /proc: less sensitive than wall
// time to a loaded machine) and the longest main-thread task of each run.
//   node bench/frontend_write_path.mjs
// VESK_BENCH_MB (default 10) sizes each run, VESK_BENCH_ROUNDS (default 5)
// the rounds.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchBrowser } from '../app/frontend/e2e/chain.mjs'

const FE = fileURLToPath(new URL('../app/frontend/', import.meta.url))
const MB = Number(process.env.VESK_BENCH_MB || 10)
const ROUNDS = Number(process.env.VESK_BENCH_ROUNDS || 5)
const PATHS = ['page', 'relay', 'bare']

// Built in a folder of its own beside the front end's packages (the Vue
// plugin resolves Vue from the root).
async function buildPage(dir, out) {
  const root = join(dir, 'page')
  mkdirSync(root)
  for (const f of ['index.html', 'page.ts']) copyFileSync(fileURLToPath(new URL(`write_path/${f}`, import.meta.url)), join(root, f))
  symlinkSync(join(FE, 'node_modules'), join(root, 'node_modules'))
  const { build } = await import(join(FE, 'node_modules/vite/dist/node/index.js'))
  const { default: vue } = await import(join(FE, 'node_modules/@vitejs/plugin-vue/dist/index.mjs'))
  await build({
    configFile: false,
    root,
    plugins: [vue()],
    logLevel: 'error',
    resolve: { alias: { '@fe': join(FE, 'src') } },
    build: { outDir: out, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 4000 },
  })
}

// Chromium's renderer processes and the CPU seconds of each one's main thread.
function renderers() {
  const out = []
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) out.push(pid)
    } catch {}
  }
  return out
}
function mainThreadSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
  return (Number(fields[11]) + Number(fields[12])) / 100
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')

const dir = mkdtempSync(join(tmpdir(), 'vesk-write-path-'))
const out = join(dir, 'dist')
try {
  console.log(`load average at start: ${loadavg()}`)
  await buildPage(dir, out)
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    await context.route('http://write-path.bench/**', (route) => {
      let file = join(out, new URL(route.request().url()).pathname)
      if (!existsSync(file) || statSync(file).isDirectory()) file = join(out, 'index.html')
      return route.fulfill({ path: file })
    })
    // The longest main-thread task of each run (Chromium's long-task timing).
    await context.addInitScript(() => {
      window.__longest = 0
      new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__longest = Math.max(window.__longest, e.duration)))).observe({ type: 'longtask' })
    })
    const page = await context.newPage()
    page.setDefaultTimeout(600_000)
    await page.goto('http://write-path.bench/')
    await page.waitForFunction(() => window.__writePath)
    const rate = Object.fromEntries(PATHS.map((p) => [p, []]))
    const cpu = Object.fromEntries(PATHS.map((p) => [p, []]))
    const longest = Object.fromEntries(PATHS.map((p) => [p, []]))
    // One short run of each first, so that no path is measured cold.
    for (const path of PATHS) await page.evaluate((path) => window.__writePath[path](1), path)
    for (let round = 0; round < ROUNDS; round++)
      for (const path of PATHS) {
        const before = renderers().map((pid) => [pid, mainThreadSeconds(pid)])
        const seconds = await page.evaluate(({ path, mb }) => ((window.__longest = 0), window.__writePath[path](mb)), { path, mb: MB })
        // Entries are delivered after the task: one frame later they are in.
        longest[path].push(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(window.__longest))))))
        const used = Math.max(0, ...before.map(([pid, s]) => {
          try {
            return mainThreadSeconds(pid) - s
          } catch {
            return 0
          }
        }))
        rate[path].push(MB / seconds)
        cpu[path].push((1000 * used) / MB)
      }
    for (const path of PATHS) {
      console.log(`write_path_${path}_throughput_chromium ${median(rate[path]).toFixed(1)} MB/s`)
      console.log(`write_path_${path}_main_thread_cpu ${median(cpu[path]).toFixed(0)} ms/MB`)
      console.log(`write_path_${path}_longest_task ${median(longest[path]).toFixed(0)} ms`)
      console.log(`  ${path}: rounds' longest tasks ${longest[path].map((t) => t.toFixed(0)).join(' ')} ms`)
    }
    for (const path of ['page', 'relay']) {
      const ratios = rate[path].map((r, i) => r / rate.bare[i])
      const sorted = [...ratios].sort((a, b) => a - b)
      console.log(`write_path_${path}_vs_bare_xterm_chromium ${median(ratios).toFixed(3)} ratio`)
      console.log(`  ${path}: rounds' ratios ${sorted[0].toFixed(2)}-${sorted.at(-1).toFixed(2)} (${ratios.map((r) => r.toFixed(2)).join(' ')})`)
    }
  } finally {
    await browser.close()
  }
  console.log(`load average at end: ${loadavg()}`)
} finally {
  rmSync(dir, { recursive: true, force: true })
}
