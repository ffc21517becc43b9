// Front-end figures (not a test), each beside the peer it is measured
// against, in the same run:
// - the page rendering `cat` of a 50 MB file in a session, in Chromium
//   through the development host and in the real WebKitGTK window, beside
//   the same text written into a bare xterm.js terminal in the same browser,
//   with the longest main-thread task during the cat. In Chromium the goal's
//   figures are the page and bare xterm.js both in a browser no DevTools
//   client watches while they run, in alternating rounds ("unwatched"); the
//   page under Playwright is a figure of its own ("driver": its network
//   events copy every frame of the page's socket);
// - the window's start: its first paint beside a bare WebKitGTK window's
//   first paint of a static page (bench/webkit_reference.cpp), and its
//   shell prompt after that first paint; `xterm -e sh` to its prompt beside;
// - big lists (1,000 sessions, tasks and notes, 500 chats): the longest
//   main-thread task while each view renders and filters them;
// - vesk-app's resident memory with 10 terminals and the views open, beside
//   its WebKit processes.
// Every figure is a line "name value unit"; a ratio's line ends in "ratio";
// a goal's verdict is a line "goal NAME met|not met (...)".
//   node bench/frontend_page.mjs --app BIN/vesk-app --veskd BIN/veskd [--reference BIN/webkit_reference]
// (the reference is looked for beside vesk-app when not given).
// VESK_BENCH_STEPS=bridge,page,unwatched,pty,xterm,window,start,lists,memory runs only those
// (unwatched: rounds of the page's cat and bare xterm.js with no DevTools
// client attached while they run, VESK_BENCH_ROUNDS of them; page and xterm:
// the page and bare xterm.js under the driver).
// VESK_BENCH_CPU_SLOWDOWN=N: the page step's page runs with its CPU slowed N times.
// VESK_BENCH_START_BASELINE=PATH: another vesk-app whose starts alternate with ours in the start step.
// VESK_BENCH_START_DETAIL=1: each start's timeline also has its style sheets
// added and loaded and its text laid out; with VESK_BENCH_VERBOSE the window
// says what was laid out at its first paint, and the page's own performance marks.
import { spawn, execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync, openSync, writeSync, closeSync, writeFileSync, readFileSync, existsSync, constants } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { CHROMIUM, CHROMIUM_FLAGS, chooseOption, createProjectInNewSession, launchBrowser, openBridgeCalls, openRoute, privateHome, sessionBusConfig, startDaemon, startDevHost } from '../app/frontend/e2e/chain.mjs'
import { chromium } from '../app/frontend/node_modules/playwright-core/index.mjs'

const arg = (n) => process.argv[process.argv.indexOf(`--${n}`) + 1]
const MB = 1024 * 1024
const FILE_MB = Number(process.env.VESK_BENCH_MB || 50)
const TERMINALS = 10
const WAIT_MS = Number(process.env.VESK_BENCH_WAIT_MS || 600_000)
// The driven page's CPU slowed this many times (Chromium's throttling), as on a loaded machine.
const CPU_SLOWDOWN = Number(process.env.VESK_BENCH_CPU_SLOWDOWN || 1)
// A window's start, set-up and terminals: longer is a window that will not get there.
const WINDOW_MS = Number(process.env.VESK_BENCH_WINDOW_MS || 180_000)
const LONG_TASK_GOAL_MS = 50
// The window's prompt after its first paint, at most: a fresh connect's
// floor and what the rest (session list, claim, history, drawing) may add.
const CONNECT_FLOOR_MS = 750
const PROMPT_AFTER_CONNECT_MS = 250
const home = privateHome('vesk-frontend-bench-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
// Process groups of our own (windows, the display) ended when the run is stopped.
const groups = new Set()
for (const signal of ['SIGINT', 'SIGTERM'])
  process.once(signal, () => {
    for (const pid of groups) {
      try {
        process.kill(-pid, 'SIGTERM')
      } catch {}
    }
    home.remove()
    process.exit(130)
  })
const XTERM_DIR = fileURLToPath(new URL('../app/frontend/node_modules/@xterm/xterm/', import.meta.url))
const FRONTEND_MODULES = fileURLToPath(new URL('../app/frontend/node_modules/', import.meta.url))

// ---- how figures are printed ------------------------------------------------

const fixed = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : Math.abs(v) >= 10 ? v.toFixed(1) : v.toFixed(2))
function figure(name, value, unit) {
  console.log(`${name} ${fixed(value)} ${unit}`)
  return value
}
/** `ours / theirs` as a ratio line; with a goal, its verdict too. */
function ratio(name, ours, theirs, goal) {
  const r = theirs > 0 ? ours / theirs : 0
  console.log(`${name} ${r.toFixed(3)} ratio`)
  if (goal) verdict(name, goal.atMost ? r <= goal.atMost : r >= goal.atLeast, `${r.toFixed(3)} ${goal.atMost ? '<=' : '>='} ${goal.atMost ?? goal.atLeast}`)
  return r
}
const verdict = (name, met, detail) => console.log(`goal ${name} ${met ? 'met' : 'not met'} (${detail})`)
const note = (text) => console.log(`  ${text}`)
/** A main-thread task length against the 50 ms goal. */
function longestTask(name, ms) {
  figure(name, ms, 'ms')
  ratio(`${name}_vs_${LONG_TASK_GOAL_MS}ms`, ms, LONG_TASK_GOAL_MS, { atMost: 1 })
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]

function writeBigFile(path) {
  const line = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\n'
  const block = line.repeat(Math.floor(MB / line.length))
  const fd = openSync(path, 'w')
  // Whole lines only: the end marker must start a row of its own.
  let written = 0
  while (written < FILE_MB * MB) {
    const lines = Math.min(block.length, FILE_MB * MB - written + line.length - 1) / line.length
    written += writeSync(fd, block.slice(0, Math.floor(lines) * line.length))
  }
  closeSync(fd)
}

// Long tasks and frame gaps on the page's main thread (Chromium's long-task
// timing), and the longest lateness of a 16 ms timer: the same measure where
// the browser has no long-task timing (WebKit).
const STALLS = () => {
  window.__stall = { longest: 0, frameGap: 0, timerLate: 0, ticks: 0, over: 0, split: {}, since: performance.now() }
  window.__stallReset = () => Object.assign(window.__stall, { longest: 0, frameGap: 0, timerLate: 0, gap: '', ticks: 0, over: 0, overTicks: [], split: {}, since: performance.now() })
  try {
    new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__stall.longest = Math.max(window.__stall.longest, e.duration)))).observe({ type: 'longtask', buffered: true })
  } catch {}
  let last = performance.now()
  const frame = (t) => {
    window.__stall.frameGap = Math.max(window.__stall.frameGap, t - last)
    last = t
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
  let tick = performance.now()
  // With `window.__stallGaps` set (VESK_BENCH_GAPS), what the page's own
  // script did in the longest gap between two ticks: frame callbacks,
  // timeouts and the host's deliveries, the rest being the engine's own work;
  // and the same split of the whole time since the last reset.
  // Each tick over 50 ms late is also said in full: its spans in order, each
  // with where it was asked for (the caller's place in the page's scripts)
  // or, for a delivery, its characters of output; the rest is the engine's.
  const spans = []
  window.__stall.gap = ''
  window.__stall.overTicks = []
  if (window.__stallGaps) {
    const caller = () => (new Error().stack ?? '').split('\n')[2]?.replace(/@.*\//, '@') ?? ''
    const timed = (kind, fn, site) => function (...a) {
      const t0 = performance.now()
      try {
        return fn.apply(this, a)
      } finally {
        spans.push([kind, t0, performance.now(), site])
      }
    }
    const raf = window.requestAnimationFrame.bind(window)
    window.requestAnimationFrame = (cb) => raf(timed('frame', cb, caller()))
    const timeout = window.setTimeout.bind(window)
    window.setTimeout = (cb, ...rest) => timeout(typeof cb === 'function' ? timed('timeout', cb, caller()) : cb, ...rest)
    window.__stallSpan = (kind, t0, t1, what = '') => spans.push([kind, t0, t1, what])
  }
  setInterval(() => {
    const now = performance.now()
    const late = now - tick - 16
    if (late > window.__stall.timerLate && spans.length) {
      const by = {}
      for (const [kind, t0, t1] of spans) {
        const ms = Math.min(t1, now) - Math.max(t0, tick)
        if (ms <= 0) continue
        by[kind] ??= { n: 0, ms: 0 }
        by[kind].n++, (by[kind].ms += ms)
      }
      const script = Object.values(by).reduce((n, k) => n + k.ms, 0)
      window.__stall.gap = `${(now - tick).toFixed(0)} ms: ${Object.entries(by).map(([k, v]) => `${v.n} ${k} ${v.ms.toFixed(0)} ms`).join(', ')}; the rest ${(now - tick - script).toFixed(0)} ms`
    }
    for (const [kind, t0, t1] of spans) window.__stall.split[kind] = (window.__stall.split[kind] ?? 0) + (t1 - t0)
    if (late > (window.__stallGapsOver ?? 50) && window.__stallGaps && window.__stall.overTicks.length < (window.__stallGapsMax ?? 8)) {
      let at = tick
      const parts = []
      for (const [kind, t0, t1, site] of spans.filter(([, , t1]) => t1 > tick).sort((a, b) => a[1] - b[1])) {
        if (t0 - at >= 1) parts.push(`engine ${(t0 - at).toFixed(0)}`)
        parts.push(`${kind}${site ? ` (${site})` : ''} ${(t1 - Math.max(t0, tick)).toFixed(0)}`)
        at = Math.max(at, t1)
      }
      if (now - at >= 1) parts.push(`engine ${(now - at).toFixed(0)}`)
      window.__stall.overTicks.push(`${(now - tick).toFixed(0)} ms at ${((tick - window.__stall.since) / 1000).toFixed(2)} s: ${parts.join(', ')}`)
    }
    window.__stall.timerLate = Math.max(window.__stall.timerLate, late)
    // Past the goal's 50 ms: how often, beside the longest (one stall alone may be the machine's).
    window.__stall.ticks++
    if (late > 50) window.__stall.over++
    spans.length = 0
    tick = now
  }, 16)
}

// Rows pad with no-break spaces.
const ROWS_TEXT = () => [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd())

// Each step waits for what it needs (an element ready, the connected state,
// the prompt), up to the page's default limit, WINDOW_MS: past it the step
// fails with what it waited for; it never waits out a fixed time.
async function connectPage(page, daemon) {
  await page.getByTestId('go-to-connection').click()
  await page.getByTestId('quick-port').fill(String(daemon.port))
  await page.locator('#quick-token').fill(daemon.token)
  await page.getByTestId('quick-connect-button').click()
  await page.getByTestId('connection-indicator').filter({ hasText: 'Connected to' }).waitFor()
}

// A session starts in a project: the first shell of a daemon makes one for
// the bench's folder from the dialog (Create waits for a project).
async function connectAndOpenShell(page, daemon) {
  await connectPage(page, daemon)
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('new-session').click()
  await page.getByTestId('new-session-dialog').waitFor()
  await createProjectInNewSession(page, 'bench', work)
  await page.getByTestId('new-session-dir').fill(work)
  await page.getByTestId('new-session-create').click()
  await page.getByTestId('terminal-slot').waitFor()
  await page.waitForFunction(`(${ROWS_TEXT})().some((r) => /[$#]$/.test(r))`, null, { polling: 50 })
}

// VESK_BENCH_PROFILE=PREFIX: the page's CPU profile of the cat, written to
// PREFIX.cpuprofile (opens in Chromium's DevTools), and the functions with
// the most self time printed. Function names are readable in a page built
// without minifying (`npx vite build --minify false`).
const PROFILE = process.env.VESK_BENCH_PROFILE || ''
const PROFILE_TOP = 25

async function startProfiler(context, page) {
  const cdp = await context.newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 500 })
  await cdp.send('Profiler.start')
  return {
    async stop(path) {
      const { profile } = await cdp.send('Profiler.stop')
      writeFileSync(path, JSON.stringify(profile))
      printProfile(profile, path)
      printLongestStretch(profile)
    },
  }
}

function printProfile(profile, path) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const self = new Map()
  const dt = profile.timeDeltas
  let total = 0
  profile.samples.forEach((id, i) => {
    const n = byId.get(id)
    const f = n.callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
    const ms = (dt[i + 1] ?? 0) / 1000
    self.set(key, (self.get(key) ?? 0) + ms)
    total += ms
  })
  console.log(`CPU profile (${path}): ${total.toFixed(0)} ms sampled; most self time:`)
  for (const [k, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, PROFILE_TOP))
    console.log(`  ${ms.toFixed(0).padStart(7)} ms ${((100 * ms) / total).toFixed(1).padStart(5)} %  ${k}`)
}

// The longest stretch of a profile without idle samples (a long task, near
// enough) and the functions that took it, by time including their callees.
function printLongestStretch(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const dt = profile.timeDeltas
  let best = { from: 0, to: 0, ms: 0 }, from = 0, ms = 0
  profile.samples.forEach((id, i) => {
    if (byId.get(id).callFrame.functionName === '(idle)') {
      if (ms > best.ms) best = { from, to: i, ms }
      from = i + 1
      ms = 0
    } else ms += (dt[i + 1] ?? 0) / 1000
  })
  if (ms > best.ms) best = { from, to: profile.samples.length, ms }
  const total = new Map()
  for (let i = best.from; i < best.to; i++) {
    const seen = new Set()
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const f = byId.get(id).callFrame
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
      if (seen.has(key)) continue
      seen.add(key)
      total.set(key, (total.get(key) ?? 0) + (dt[i + 1] ?? 0) / 1000)
    }
  }
  console.log(`longest busy stretch: ${best.ms.toFixed(0)} ms; most time with callees:`)
  for (const [k, t] of [...total].sort((a, b) => b[1] - a[1]).slice(0, PROFILE_TOP)) console.log(`  ${t.toFixed(0).padStart(7)} ms  ${k}`)
}

// VESK_BENCH_TRACE=PREFIX: a Chromium trace of the cat and of the bare xterm.js feed (PREFIX.json, opens
// in DevTools' performance panel) and, for the page's main thread, the
// self time of each kind of work (script, style, layout, paint, messages)
// and what the longest tasks were made of.
const TRACE = process.env.VESK_BENCH_TRACE || ''
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'toplevel', 'blink']
const TRACE_TASK = new Set(['RunTask', 'ThreadControllerImpl::RunTask'])

function printTrace(buffer, path) {
  writeFileSync(path, buffer)
  const events = JSON.parse(buffer.toString()).traceEvents
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain' &&
    events.some((x) => x.pid === e.pid && x.tid === e.tid && x.name === 'FunctionCall'))
  if (!main) return console.log(`trace (${path}): no page main thread found`)
  const spans = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  const self = new Map()
  const tasks = []
  const stack = []
  const label = (e) => (e.name === 'FunctionCall' && e.args?.data?.url ? `FunctionCall ${e.args.data.functionName || ''} ${e.args.data.url.split('/').pop()}:${e.args.data.lineNumber}` : e.name)
  for (const e of spans) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop()
    const parent = stack[stack.length - 1]
    e.kids = []
    if (parent) (parent.childDur = (parent.childDur ?? 0) + e.dur), parent.kids.push(e)
    else if (TRACE_TASK.has(e.name)) tasks.push(e)
    stack.push(e)
  }
  for (const e of spans) {
    if (TRACE_TASK.has(e.name)) continue
    self.set(e.name, (self.get(e.name) ?? 0) + (e.dur - (e.childDur ?? 0)) / 1000)
  }
  const busy = tasks.reduce((n, t) => n + t.dur, 0) / 1000
  const cpu = tasks.reduce((n, t) => n + (t.tdur ?? 0), 0) / 1000
  console.log(`trace (${path}): ${tasks.length} tasks, ${busy.toFixed(0)} ms busy on the main thread (${cpu.toFixed(0)} ms of it on a CPU); self time by kind:`)
  for (const [k, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, PROFILE_TOP)) console.log(`  ${ms.toFixed(0).padStart(7)} ms  ${k}`)
  // Each long task down its chain of wrappers to where the time splits.
  // Wall time far above CPU time: the thread waited for a CPU (a loaded machine).
  const heaviest = tasks.reduce((m, t) => Math.max(m, t.tdur ?? 0), 0) / 1000
  console.log(`longest tasks (wall, CPU; the most CPU time of one task: ${heaviest.toFixed(0)} ms):`)
  for (let t of [...tasks].sort((a, b) => b.dur - a.dur).slice(0, 5)) {
    const wall = t.dur
    const tcpu = t.tdur ?? 0
    while (t.kids.length && t.kids.reduce((m, k) => Math.max(m, k.dur), 0) > 0.9 * t.dur) t = t.kids.reduce((a, b) => (b.dur > a.dur ? b : a))
    const parts = t.kids.sort((a, b) => b.dur - a.dur).slice(0, 3).map((k) => `${label(k)} ${(k.dur / 1000).toFixed(0)} ms`)
    console.log(`  ${(wall / 1000).toFixed(0).padStart(5)} ms (${(tcpu / 1000).toFixed(0)} ms): ${label(t)}${parts.length ? ' - ' + parts.join(', ') : ''}`)
  }
}

// CPU time of this run's processes (the daemon, vesk-app, Chromium's
// processes) by thread, from /proc: on a loaded machine every process of the
// chain takes CPU the page's main thread waits for.
function cpuByThread() {
  const tick = 100 // USER_HZ
  const parents = new Map()
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8')
      parents.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {}
  }
  const ours = new Set([process.pid])
  for (let grown = true; grown; ) {
    grown = false
    for (const [pid, ppid] of parents) if (!ours.has(pid) && ours.has(ppid)) ours.add(pid), (grown = true)
  }
  const times = new Map()
  for (const pid of ours) {
    if (pid === process.pid) continue
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/)
      const type = cmd.find((a) => a.startsWith('--type='))?.slice(7)
      const proc = `${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()}${type ? `(${type})` : ''}`
      for (const t of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8')
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
        const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/:\d+$/, '')
        times.set(`${pid}/${t}`, { name: `${proc} ${thread}`, s: (Number(f[11]) + Number(f[12])) / tick })
      }
    } catch {}
  }
  return times
}

// The renderer's main thread in Chromium's thread names: where the page's
// script, the emulator's parse and its rendering run.
const RENDERER_MAIN = 'chromium(renderer) chromium'

/**
 * What each kind of thread took between two cpuByThread() readings, the
 * largest first; returns the renderer's main thread's seconds on a CPU.
 */
function printCpu(before, after, mb) {
  const by = new Map()
  for (const [k, { name, s }] of after) by.set(name, (by.get(name) ?? 0) + s - (before.get(k)?.s ?? 0))
  const rows = [...by].filter(([, s]) => s >= 0.05).sort((a, b) => b[1] - a[1])
  const total = rows.reduce((n, [, s]) => n + s, 0)
  note(`CPU during the cat: ${total.toFixed(1)} s (${(total / mb).toFixed(3)} s per MB); by thread:`)
  for (const [name, s] of rows.slice(0, 12)) note(`  ${s.toFixed(2).padStart(6)} s  ${name}`)
  return by.get(RENDERER_MAIN) ?? 0
}

// Each cat gets a daemon and an app of its own: one that found an earlier
// run's sessions and layouts could show that run's finished cat, and the
// wait for its end would be over before this one began.
// The cat's end is a line of this run's own, which the typed command line
// (quoted apart) never shows.
let runs = 0
// A cat that could not read the file ends at once: no measure of anything.
function checkCatRan(rows) {
  const failed = rows.find((r) => r.startsWith('cat: '))
  if (failed) throw new Error(`the cat did not run: ${failed}`)
}
const freshRun = async (app, veskd, name) => {
  const n = ++runs
  const end = { line: `END-OF-CAT-${n}`, command: `cat big.txt; echo END-OF-""CAT-${n}` }
  return [await startDaemon(veskd, home, { sub: `daemon-${n}` }), await startDevHost(app, home, `${name}-${n}`), end]
}

async function pageThroughput(app, veskd, label) {
  const [daemon, host, end] = await freshRun(app, veskd, 'bench-app')
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    await context.addInitScript(STALLS)
    const page = await context.newPage()
    page.setDefaultTimeout(WINDOW_MS)
    await page.goto(host.url)
    await connectAndOpenShell(page, daemon)
    await page.getByTestId('terminal-slot').click()
    if (CPU_SLOWDOWN > 1) await (await context.newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN })
    const profiler = PROFILE ? await startProfiler(context, page) : null
    if (TRACE) await browser.startTracing(page, { categories: TRACE_CATEGORIES })
    const cpu = cpuByThread()
    await page.keyboard.type(`${end.command}\n`)
    await page.evaluate(() => window.__stallReset())
    const started = Date.now()
    const ended = await page.waitForFunction(`(${ROWS_TEXT})().includes(${JSON.stringify(end.line)})`, null, { timeout: WAIT_MS, polling: 50 }).then(() => true, () => false)
    if (!ended) throw new Error(`the cat did not end in ${WAIT_MS / 1000} s; rows ${JSON.stringify((await page.evaluate(ROWS_TEXT)).filter(Boolean).slice(-3))}`)
    const seconds = (Date.now() - started) / 1000
    checkCatRan(await page.evaluate(ROWS_TEXT))
    printCpu(cpu, cpuByThread(), FILE_MB)
    if (profiler) await profiler.stop(`${PROFILE}${label.replace(/\W+/g, '-')}.cpuprofile`)
    if (TRACE) printTrace(await browser.stopTracing(), `${TRACE}${label.replace(/\W+/g, '-')}.json`)
    const stall = await page.evaluate(() => window.__stall)
    const size = await page.evaluate(GRID_SIZE)
    note(`page${label}: cat of ${FILE_MB} MB rendered in ${seconds.toFixed(1)} s in a ${size.cols}x${size.rows} terminal; ${stall.frameGap.toFixed(0)} ms the longest between frames`)
    return { rate: FILE_MB / seconds, longest: stall.longest, size }
  } finally {
    await browser.close()
    await host.stop()
    await daemon.stop()
  }
}

// The same cat in a Chromium that no DevTools client watches while it runs.
// Playwright enables the Network domain in the page and its workers, and
// Chromium then copies every WebSocket frame's payload into a DevTools
// event (base64 for a binary one) for the driver to parse: per-byte work of
// the harness, on the page's worker and the browser, that a user's browser
// does not do. Here Playwright sets the page up over a debugging port and
// disconnects; the cat is started and watched with Runtime and Input only.
async function pageThroughputUnwatched(app, veskd, label) {
  const [daemon, host, end] = await freshRun(app, veskd, 'bench-unwatched')
  const chrome = await unwatchedChromium()
  let cdp = null
  try {
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${chrome.port}`)
    const context = browser.contexts()[0]
    await context.addInitScript(STALLS)
    const page = context.pages()[0] ?? (await context.newPage())
    page.setDefaultTimeout(WINDOW_MS)
    await page.goto(host.url)
    await connectAndOpenShell(page, daemon)
    await page.getByTestId('terminal-slot').click()
    await page.keyboard.type(end.command)
    const target = await page.evaluate(() => location.href)
    await browser.close() // a connection over CDP only disconnects: its sessions and their domains end
    cdp = await chrome.attach(target)
    await cdp.send('Runtime.evaluate', { expression: 'window.__stallReset()' })
    const stopTrace = TRACE ? await rawTrace(cdp) : null
    const stopProfile = PROFILE ? await rawProfile(cdp) : null
    // An end already on the screen would be no measure of this cat.
    const before = await cdp.read(ROWS_TEXT)
    if (before.includes(end.line)) throw new Error(`the cat's end was shown before the cat was started: ${JSON.stringify(before.filter(Boolean).slice(-3))}`)
    const cpu = cpuByThread()
    const started = Date.now()
    for (const type of ['keyDown', 'keyUp'])
      await cdp.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, ...(type === 'keyDown' ? { text: '\r' } : {}) })
    const rows = `(${ROWS_TEXT})`
    const ended = await cdp.send('Runtime.evaluate', { awaitPromise: true, returnByValue: true, expression:
      `new Promise((resolve) => { const until = performance.now() + ${WAIT_MS}; const poll = () => (${rows}().includes(${JSON.stringify(end.line)}) ? resolve(true) : performance.now() > until ? resolve(false) : setTimeout(poll, 50)); poll() })` })
    if (!ended.result.value) throw new Error(`the cat did not end in ${WAIT_MS / 1000} s; rows ${JSON.stringify((await cdp.read(ROWS_TEXT)).filter(Boolean).slice(-3))}`)
    const seconds = (Date.now() - started) / 1000
    checkCatRan(await cdp.read(ROWS_TEXT))
    const main = printCpu(cpu, cpuByThread(), FILE_MB)
    if (stopProfile) await stopProfile(`${PROFILE}${label.replace(/\W+/g, '-')}-unwatched.cpuprofile`)
    if (stopTrace) printTrace(await stopTrace(), `${TRACE}${label.replace(/\W+/g, '-')}-unwatched.json`)
    const stall = await cdp.read(() => window.__stall)
    const size = await cdp.read(GRID_SIZE)
    note(`page${label}, unwatched: cat of ${FILE_MB} MB rendered in ${seconds.toFixed(1)} s in a ${size.cols}x${size.rows} terminal; longest task ${stall.longest.toFixed(0)} ms (timer ${stall.timerLate.toFixed(0)} ms late at most), ${stall.frameGap.toFixed(0)} ms the longest between frames`)
    return { rate: FILE_MB / seconds, longest: stall.longest, size, seconds, main }
  } finally {
    cdp?.close()
    await chrome.stop()
    await host.stop()
    await daemon.stop()
  }
}

// Bare xterm.js in a Chromium that no DevTools client watches while it is
// fed: the peer of the unwatched page, measured the same way. It is fed in
// the page from memory (BARE_FEED), with no socket: the emulator's ceiling,
// which the page's transport, stores and terminal all count against.
async function bareXtermUnwatched(size, label) {
  const chrome = await unwatchedChromium()
  let cdp = null
  try {
    cdp = await chrome.attach('about:blank')
    const evaluate = (expression) => cdp.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true })
    await evaluate(`document.head.appendChild(Object.assign(document.createElement('style'), { textContent: ${JSON.stringify(readFileSync(join(XTERM_DIR, 'css/xterm.css'), 'utf8'))} })); document.body.style.margin = '0'`)
    await evaluate(readFileSync(join(XTERM_DIR, 'lib/xterm.js'), 'utf8'))
    await evaluate(`(${STALLS})()`)
    const stopTrace = TRACE ? await rawTrace(cdp) : null
    const stopProfile = PROFILE ? await rawProfile(cdp) : null
    const cpu = cpuByThread()
    const seconds = (await evaluate(`(${BARE_FEED})(${JSON.stringify({ mb: FILE_MB, cols: size?.cols || 140, rows: size?.rows || 40 })})`)).result.value
    const main = printCpu(cpu, cpuByThread(), FILE_MB)
    if (stopProfile) await stopProfile(`${PROFILE}-bare-xterm${label.replace(/\W+/g, '-')}-unwatched.cpuprofile`)
    if (stopTrace) printTrace(await stopTrace(), `${TRACE}-bare-xterm${label.replace(/\W+/g, '-')}-unwatched.json`)
    const stall = await cdp.read(() => window.__stall)
    note(`bare xterm.js${label}, unwatched: ${seconds.toFixed(1)} s; longest task ${stall.longest.toFixed(0)} ms (timer ${stall.timerLate.toFixed(0)} ms late at most), ${stall.frameGap.toFixed(0)} ms between frames`)
    return { rate: FILE_MB / seconds, longest: stall.longest, seconds, main }
  } finally {
    cdp?.close()
    await chrome.stop()
  }
}

/**
 * A headless Chromium with a debugging port and nothing attached to it.
 * `attach(url)`: a bare DevTools socket (Runtime and Input only) to its page at `url`.
 */
async function unwatchedChromium() {
  const profile = join(home.home, `chromium-${Math.random().toString(36).slice(2)}`)
  const child = spawn(CHROMIUM, [...CHROMIUM_FLAGS, '--headless', '--remote-debugging-port=0', `--user-data-dir=${profile}`,
    '--window-size=1280,800', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'], detached: true })
  groups.add(child.pid)
  const stop = async () => {
    groups.delete(child.pid)
    // The next step starts once this browser is gone, not while it shuts down.
    const exited = child.exitCode !== null || child.signalCode !== null ? null : new Promise((r) => child.once('exit', r))
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {}
    if (exited) await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000).unref())])
  }
  try {
    const port = await new Promise((resolve, reject) => {
      let err = ''
      child.stderr.on('data', (c) => {
        err += c
        const m = err.match(/DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//)
        if (m) resolve(Number(m[1]))
      })
      child.once('exit', (code) => reject(new Error(`chromium exited ${code}: ${err.slice(-400)}`)))
    })
    const attach = async (url) => {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()
      const debuggerUrl = targets.find((t) => t.type === 'page' && t.url === url)?.webSocketDebuggerUrl
      if (!debuggerUrl) throw new Error(`no page at ${url} among the browser's targets`)
      return rawCdp(debuggerUrl)
    }
    return { port, attach, stop }
  } catch (e) {
    await stop()
    throw e
  }
}

/** A DevTools socket that sends commands and takes their answers, and nothing else. */
async function rawCdp(url) {
  const { default: WebSocket } = await import(join(FRONTEND_MODULES, 'ws/wrapper.mjs'))
  const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * MB })
  await new Promise((resolve, reject) => (socket.once('open', resolve), socket.once('error', reject)))
  let id = 0
  const waiting = new Map()
  const listeners = new Map()
  socket.on('message', (m) => {
    const msg = JSON.parse(String(m))
    if (msg.method) return listeners.get(msg.method)?.(msg.params)
    const w = waiting.get(msg.id)
    if (!w) return
    waiting.delete(msg.id)
    if (msg.error) w.reject(new Error(`${msg.error.message}`))
    else if (msg.result?.exceptionDetails) w.reject(new Error(msg.result.exceptionDetails.text))
    else w.resolve(msg.result)
  })
  // A browser gone takes every answer it owed with it.
  let closed = null
  socket.once('close', () => {
    closed = new Error(`the DevTools socket to ${url} closed`)
    for (const w of waiting.values()) w.reject(closed)
    waiting.clear()
  })
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    if (closed) return reject(closed)
    waiting.set(++id, { resolve, reject })
    socket.send(JSON.stringify({ id, method, params }))
  })
  return {
    send,
    on: (method, fn) => listeners.set(method, fn),
    close: () => socket.close(),
    /** What `fn` returns in the page. */
    read: async (fn) => (await send('Runtime.evaluate', { expression: `(${fn})()`, returnByValue: true })).result.value,
  }
}

/** A CPU profile over a DevTools socket of our own, as startProfiler's. */
async function rawProfile(cdp) {
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 500 })
  await cdp.send('Profiler.start')
  return async (path) => {
    const { profile } = await cdp.send('Profiler.stop')
    writeFileSync(path, JSON.stringify(profile))
    printProfile(profile, path)
    printLongestStretch(profile)
  }
}

/** A trace over a DevTools socket of our own, as Playwright's startTracing/stopTracing give it. */
async function rawTrace(cdp) {
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: TRACE_CATEGORIES }, transferMode: 'ReturnAsStream' })
  return async () => {
    const done = new Promise((resolve) => cdp.on('Tracing.tracingComplete', resolve))
    await cdp.send('Tracing.end')
    const { stream } = await done
    const parts = []
    for (;;) {
      const r = await cdp.send('IO.read', { handle: stream, size: 8 * MB })
      parts.push(r.base64Encoded ? Buffer.from(r.data, 'base64') : Buffer.from(r.data))
      if (r.eof) break
    }
    await cdp.send('IO.close', { handle: stream })
    return Buffer.concat(parts)
  }
}

// The terminal's grid as drawn: rows, and columns from the measured cell.
const GRID_SIZE = () => {
  const rows = document.querySelectorAll('.xterm-rows > div').length
  const screen = document.querySelector('.xterm-screen')
  // The measuring element holds a run of characters, not one.
  const m = document.querySelector('.xterm-char-measure-element')
  const cell = (m && m.getBoundingClientRect().width / Math.max(1, m.textContent.length)) || 9
  return { rows, cols: Math.round((screen?.getBoundingClientRect().width ?? 0) / cell) }
}

// The chain without the app's stores and terminal: a socket of our own to the
// development host's bridge, in a page of its origin, takes the events (the
// bridge sends them to the socket that last said it is ready) and only
// counts the output's characters. Also how the output arrives: messages,
// events per message, characters per event, and whether every frame came
// once in order.
async function bridgeThroughput(app, veskd, label) {
  const [daemon, host] = await freshRun(app, veskd, 'bench-bridge')
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    // A file of the host's origin, not the app, whose own bridge would take
    // the events when it says it is ready after ours.
    const file = new URL(host.url)
    file.pathname = '/icon.svg'
    await page.goto(file.href)
    const secret = new URL(host.url).searchParams.get('secret')
    const r = await page.evaluate(async ({ port, token, secret, work, total }) => {
      const ws = new WebSocket(`ws://${location.host}/bridge?secret=${secret}`)
      await new Promise((res, rej) => ((ws.onopen = res), (ws.onerror = rej)))
      let id = 0
      const pending = new Map()
      const st = { messages: 0, events: 0, chars: 0, first: 0, last: 0, seq: 0, bad: 0, session: null, done: null }
      ws.onmessage = (m) => {
        const msg = JSON.parse(m.data)
        if (!msg.events) return pending.get(msg.id)?.(msg)
        st.messages++
        for (const e of msg.events) {
          if (e.event !== 'vesk:output' || e.payload.session_id !== st.session) continue
          if (!st.first) st.first = performance.now()
          st.events++
          if (e.payload.seq !== st.seq + 1 && st.seq) st.bad++
          st.seq = e.payload.seq
          st.chars += e.payload.data.length
          if (st.chars >= total && e.payload.data.includes('END-OF-CAT')) (st.last = performance.now()), st.done?.()
        }
      }
      const call = (cmd, args = {}) =>
        new Promise((res, rej) => {
          const n = ++id
          pending.set(n, (msg) => ('err' in msg ? rej(new Error(msg.err)) : res(msg.ok)))
          ws.send(JSON.stringify({ id: n, cmd, args }))
        })
      await call('bridge_ready')
      await call('connect', { addresses: [`127.0.0.1:${port}`], token, useTls: false, profileName: null, irohNodes: [] })
      st.session = await call('new_session', { workingDir: work, mode: 'pty', name: 'bench-bridge', cols: 120, rows: 40 })
      await call('subscribe_output', { sessionId: st.session, fromSeq: null })
      await new Promise((r) => setTimeout(r, 1000))
      const finished = new Promise((r) => (st.done = r))
      const started = performance.now()
      await call('send_pty_input', { sessionId: st.session, data: 'cat big.txt; echo END-OF-""CAT\r' })
      await finished
      return { seconds: (st.last - started) / 1000, messages: st.messages, events: st.events, chars: st.chars, bad: st.bad }
    }, { port: daemon.port, token: daemon.token, secret, work, total: FILE_MB * MB })
    note(`bridge socket${label}: ${r.seconds.toFixed(1)} s; ${r.messages} messages, ${(r.events / r.messages).toFixed(1)} events per message, ${(r.chars / r.events / 1024).toFixed(1)} KiB per event, ${r.bad} out of order`)
    return FILE_MB / r.seconds
  } finally {
    await browser.close()
    await host.stop()
    await daemon.stop()
  }
}

// The same cat into a PTY whose output is read and dropped: the ceiling of the source.
async function plainPtyRead() {
  const started = Date.now()
  await new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/script', ['-qfec', 'cat big.txt', '/dev/null'], { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] })
    let bytes = 0
    child.stdout.on('data', (c) => (bytes += c.length))
    child.on('error', reject)
    child.on('close', (code) => (code === 0 && bytes >= FILE_MB * MB ? resolve() : reject(new Error(`script exited ${code} after ${bytes} bytes`))))
  })
  return FILE_MB / ((Date.now() - started) / 1000)
}

// Runs in a page that has xterm.js as `window.Terminal`: the cat's text
// written into a bare terminal of the page's size, in the chunk size of the
// daemon's output frames, as a stream arrives (a few chunks per task, never
// all at once), held back while 2 MiB wait unparsed as the page's own
// terminals are (xterm.js throws away what is written past 50 MB waiting,
// and the feed would never end). Seconds until the last chunk is parsed.
async function BARE_FEED({ mb, cols, rows, parent }) {
  const host = parent ?? document.body
  const el = document.createElement('div')
  host.appendChild(el)
  const term = new window.Terminal({ cols, rows, scrollback: 10_000, fontSize: 14, lineHeight: 1.2 })
  term.open(el)
  const line = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\r\n'
  const chunk = line.repeat(Math.floor(16384 / line.length))
  const chunks = Math.ceil((mb * 1024 * 1024) / chunk.length)
  window.__stallReset?.()
  const started = performance.now()
  const held = Math.floor((2 * 1024 * 1024) / chunk.length)
  await new Promise((resolve, reject) => {
    let written = 0, parsed = 0, scheduled = false
    const schedule = () => {
      if (scheduled || written >= chunks || written - parsed >= held) return
      scheduled = true
      setTimeout(feed)
    }
    const onParsed = () => (++parsed === chunks ? resolve() : schedule())
    const feed = () => {
      scheduled = false
      try {
        for (let n = 0; n < 8 && written < chunks && written - parsed < held; n++, written++) term.write(chunk, onParsed)
      } catch (e) {
        return reject(e)
      }
      schedule()
    }
    feed()
  })
  const seconds = (performance.now() - started) / 1000
  term.dispose()
  el.remove()
  return seconds
}

// The emulator's own ceiling in Chromium, under the driver.
async function bareXterm(size) {
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    await context.addInitScript(STALLS)
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.setContent('<!doctype html><html><body style="margin:0"></body></html>')
    await page.addStyleTag({ path: join(XTERM_DIR, 'css/xterm.css') })
    await page.addScriptTag({ path: join(XTERM_DIR, 'lib/xterm.js') })
    const profiler = PROFILE ? await startProfiler(context, page) : null
    if (TRACE) await browser.startTracing(page, { categories: TRACE_CATEGORIES })
    const cpu = cpuByThread()
    const seconds = await page.evaluate(`(${BARE_FEED})(${JSON.stringify({ mb: FILE_MB, cols: size?.cols || 140, rows: size?.rows || 40 })})`)
    printCpu(cpu, cpuByThread(), FILE_MB)
    if (profiler) await profiler.stop(`${PROFILE}-bare-xterm.cpuprofile`)
    if (TRACE) printTrace(await browser.stopTracing(), `${TRACE}-bare-xterm.json`)
    const stall = await page.evaluate(() => window.__stall)
    note(`bare xterm.js in Chromium under the driver: ${seconds.toFixed(1)} s; longest task ${stall.longest.toFixed(0)} ms, ${stall.frameGap.toFixed(0)} ms between frames`)
    return { rate: FILE_MB / seconds, longest: stall.longest }
  } finally {
    await browser.close()
  }
}

// VESK_BENCH_ROUNDS (default 3) rounds of the page's cat and bare
// xterm.js's feed (and, with --app-before, the earlier page's), each in a
// Chromium of its own that nothing watches; who goes first alternates, so a
// change in the machine's load meets all of them. The
// first round's page gives the grid size bare xterm.js is given.
const ROUNDS = Math.max(1, Number(process.env.VESK_BENCH_ROUNDS || 3))

async function unwatchedRounds(app, before, veskd, size) {
  const pages = [], bares = [], befores = []
  for (let i = 0; i < ROUNDS; i++) {
    const label = ` (round ${i + 1})`
    note(`round ${i + 1} of ${ROUNDS}, load average ${loadavg()}`)
    // A cat that could not be measured is run once more on fresh ones.
    const again = async (run) => {
      try {
        return await run()
      } catch (e) {
        note(`${label.trim()}: ${e?.message ?? e}; run once more`)
        return run()
      }
    }
    const runPage = async () => {
      const p = await again(() => pageThroughputUnwatched(app, veskd, label))
      size ??= p.size
      pages.push(p)
    }
    const runBefore = async () => before && befores.push(await again(() => pageThroughputUnwatched(before, veskd, ` (before)${label}`)))
    const runBare = async () => bares.push(await bareXtermUnwatched(size, label))
    // Every other round runs backwards: bare xterm.js, the earlier page, ours.
    const order = i % 2 === 0 || !size ? [runPage, runBefore, runBare] : [runBare, runBefore, runPage]
    for (const run of order) await run()
    const [p, b] = [pages[i], bares[i]]
    const earlier = before ? `; the earlier page ${befores[i].rate.toFixed(2)} MB/s, ${(befores[i].rate / b.rate).toFixed(3)}, longest task ${befores[i].longest.toFixed(0)} ms` : ''
    note(`round ${i + 1}: page ${p.rate.toFixed(2)} MB/s, bare xterm.js ${b.rate.toFixed(2)} MB/s, ${(p.rate / b.rate).toFixed(3)}; longest task ${p.longest.toFixed(0)} vs ${b.longest.toFixed(0)} ms${earlier}`)
    // A page behind bare xterm.js by its main thread's own work, or waiting
    // for the chain in front of it (daemon, host, socket, worker): the main
    // thread's time on a CPU, and the rest of each one's wall time.
    note(`round ${i + 1}: the renderer's main thread on a CPU ${p.main.toFixed(2)} vs ${b.main.toFixed(2)} s, the rest of the wall time ${(p.seconds - p.main).toFixed(2)} vs ${(b.seconds - b.main).toFixed(2)} s`)
  }
  return { pages, bares, befores }
}

// ---- the WebKitGTK window -----------------------------------------------------

// One virtual display and session bus for every window of the run, started
// by xvfb-run: the windows' own starts are what is measured, not Xvfb's. The
// bus listens in the run's folder, not in /tmp, and xvfb-run's folder is
// there too: ended by a signal, it leaves that folder.
async function startDisplay() {
  const bus = sessionBusConfig(join(home.home, 'bus'))
  const child = spawn('/usr/bin/xvfb-run', ['-a', '-s', '-screen 0 1600x1200x24', '/usr/bin/dbus-run-session', `--config-file=${bus}`, '--', 'sh', '-c',
    'echo "DISPLAY=$DISPLAY"; echo "XAUTHORITY=$XAUTHORITY"; echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; echo up; exec sleep 1000000'],
  { env: { ...process.env, TMPDIR: home.env('display').TMPDIR }, stdio: ['ignore', 'pipe', 'inherit'], detached: true })
  groups.add(child.pid)
  const env = await new Promise((resolve, reject) => {
    let out = ''
    child.stdout.on('data', (c) => {
      out += c
      if (/^up$/m.test(out)) resolve(Object.fromEntries(out.split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)])))
    })
    child.once('exit', (code) => reject(new Error(`xvfb-run exited ${code}: ${out}`)))
    setTimeout(() => reject(new Error(`the virtual display did not start in ${WINDOW_MS / 1000} s: ${out}`)), WINDOW_MS).unref()
  }).catch((e) => {
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {}
    throw e
  })
  return {
    env,
    stop: () => {
      groups.delete(child.pid)
      try {
        process.kill(-child.pid, 'SIGTERM')
      } catch {}
    },
  }
}

// vesk-app in the display with the test hook running `script` in its page;
// the lines the page says come on standard output. Every wait has an end:
// past it the wait fails with what the window said last, and the window
// and its WebKit processes are stopped.
function openWindow(app, display, appHome, script, args = []) {
  const path = join(appHome.home, `window-${Math.random().toString(36).slice(2)}.js`)
  writeFileSync(path, script)
  const started = performance.now()
  const child = spawn(app, args, {
    env: { ...process.env, ...appHome.env('window'), ...display.env, VESK_APP_TEST_HOOKS: '1', VESK_APP_TEST_SCRIPT: path,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', XDG_RUNTIME_DIR: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true, // its own process group: a failed run stops the window and its WebKit processes too
  })
  groups.add(child.pid)
  let out = ''
  let errors = ''
  const waiters = []
  // Each whole line the window said, with when it came (ms since the spawn).
  const lines = []
  let partial = ''
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)))
  const settle = (w, fn, value) => (waiters.splice(waiters.indexOf(w), 1), clearTimeout(w.timer), fn(value))
  // What the window said, shortened: the page's status lines repeat.
  const said = () => {
    const lines = out.trim().split('\n').filter(Boolean)
    const errs = errors.trim().split('\n').filter((l) => /error|critical|warn|fail/i.test(l)).slice(-5)
    return [...lines.slice(-8), ...(errs.length ? ['its standard error ends:', ...errs] : [])].map((l) => `    ${l.slice(0, 400)}`).join('\n') || '    (nothing)'
  }
  const check = () => {
    for (const w of [...waiters]) {
      const m = out.match(w.re)
      if (m) settle(w, w.resolve, { match: m, ms: performance.now() - started })
      else if (/^(error .*|exit [1-9])$/m.test(out)) settle(w, w.reject, new Error(`the window failed before ${w.what}; it said:\n${said()}`))
    }
  }
  const arrived = (c) => {
    const ms = performance.now() - started
    const parts = (partial + c).split('\n')
    partial = parts.pop()
    for (const text of parts) lines.push({ text, ms })
  }
  child.stdout.on('data', (c) => ((out += c), arrived(String(c)), process.env.VESK_BENCH_VERBOSE && process.stderr.write(c), check()))
  // WebKit's and GTK's complaints are kept for the reason of a failure, not printed.
  child.stderr.on('data', (c) => ((errors = (errors + c).slice(-20000)), process.env.VESK_BENCH_VERBOSE && process.stderr.write(c)))
  exited.then((code) => [...waiters].forEach((w) => settle(w, w.reject, new Error(`vesk-app exited (${code}) before ${w.what}; it said:\n${said()}`))))
  return {
    child,
    exited,
    lines,
    /** The first line matching `re` within `ms`, and the milliseconds since the start. */
    waitFor: (re, what, ms) => new Promise((resolve, reject) => {
      const w = { re, what, resolve, reject }
      w.timer = setTimeout(() => settle(w, reject, new Error(`no ${what} from the window in ${(ms / 1000).toFixed(0)} s; it said:\n${said()}`)), ms)
      waiters.push(w)
      check()
    }),
    stop: async () => {
      groups.delete(child.pid)
      if (child.exitCode !== null || child.signalCode !== null) return
      try {
        process.kill(-child.pid, 'SIGTERM')
      } catch {}
      // A window that does not end on SIGTERM is killed.
      const late = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL')
        } catch {}
      }, 10_000)
      await exited
      clearTimeout(late)
    },
  }
}

// The page side of every window run (the test hook injects it at the start
// of each load). The first start of a private home connects, opens
// `terminals` sessions with a layout each and keeps a default profile, then
// the workspace loads again as a later start would. `mode` says what follows:
// start (say when a shell prompt is drawn), cat (the page's throughput, then
// a bare xterm.js in the same window) or memory (every terminal shown and
// every view opened once).
function WINDOW_SCRIPT(cfg) {
  const say = (l) => window.webkit.messageHandlers.veskTest.postMessage(String(l))
  const call = async (cmd, args = {}) => {
    const r = JSON.parse(await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({ cmd, args })))
    if (r && 'err' in r) throw new Error(`${cmd}: ${r.err}`)
    return r.ok
  }
  const fail = (e) => (say(`error ${e?.message ?? e}`), say('exit 1'))
  const until = (pred, ms = 10) => new Promise((resolve) => {
    const tick = () => (pred() ? resolve() : setTimeout(tick, ms))
    tick()
  })
  const pause = (ms) => new Promise((r) => setTimeout(r, ms))
  const promptDrawn = () => ROWS_TEXT().some((r) => /[$#]$/.test(r))
  // The terminal's renderer writing its rows is the event: each change of
  // the page's elements is looked at as it is made, no polling interval.
  const whenDrawn = (pred) => new Promise((resolve) => {
    if (pred()) return resolve()
    const seen = new MutationObserver(() => pred() && (seen.disconnect(), resolve()))
    seen.observe(document, { childList: true, subtree: true, characterData: true })
  })
  const daemon = { addresses: [`127.0.0.1:${cfg.port}`], token: cfg.token }

  // The steps of a start, in the page's clock (ms since its navigation):
  // the main script running (its bridge sets the deliver hook), the app
  // mounted, each command's first call and answer, each event's first
  // delivery, and the prompt drawn.
  const marks = {}
  const mark = (name) => (marks[name] ??= Math.round(performance.now()))
  if (cfg.mode === 'start') {
    say(`clock ${performance.now()}`)
    FIRST_PAINT((t) => (marks['first paint'] ??= Math.round(t)))
    window.addEventListener('load', () => mark('load event'))
    const handler = window.webkit.messageHandlers.vesk
    const post = handler.postMessage.bind(handler)
    handler.postMessage = (text) => {
      const { cmd } = JSON.parse(text)
      mark(`${cmd} called`)
      const answered = post(text)
      answered.then(() => mark(`${cmd} answered`), () => {})
      return answered
    }
    // What the page shows: the app, the connect gate's busy layer coming
    // and going (the connected state), the terminal's element.
    let gate = false
    new MutationObserver(() => {
      if (document.getElementById('app')?.firstChild) mark('app mounted')
      if (document.querySelector('[data-testid="workspace"]')) mark('workspace shown')
      const busy = !!document.querySelector('[data-testid="gate-busy"]')
      if (busy && !gate) mark('connecting shown')
      if (!busy && gate) mark('connecting gone')
      gate = busy
      // A session's terminal, in its slot (the page may open others off screen).
      if (document.querySelector('[data-testid="terminal-slot"] .xterm')) mark('terminal made')
      if (cfg.detail) {
        // WebKit lays out none of a page while a style sheet it was given
        // loads: when each came and loaded, and when the text was laid out.
        for (const l of document.querySelectorAll('link[rel="stylesheet"]:not([data-bench-seen])')) {
          l.dataset.benchSeen = ''
          const name = new URL(l.href).pathname.split('/').pop()
          mark(`style sheet ${name} added`)
          l.addEventListener('load', () => mark(`style sheet ${name} loaded`))
        }
        if (document.body?.innerText.trim()) mark('text laid out')
      }
    }).observe(document, { childList: true, subtree: true })
    if (cfg.detail)
      // When the host page came and was parsed and its module scripts had
      // run (DOMContentLoaded): the page's own marks start after these.
      FIRST_PAINT(() => {
        const n = performance.getEntriesByType('navigation')[0]
        if (n?.responseEnd) marks['host page came'] ??= Math.round(n.responseEnd)
        if (n?.domInteractive) marks['host page parsed'] ??= Math.round(n.domInteractive)
        if (n?.domContentLoadedEventStart) marks['module scripts run (DOMContentLoaded)'] ??= Math.round(n.domContentLoadedEventStart)
      })
    if (cfg.detail)
      FIRST_PAINT(() => say(`bench at the first paint: ${document.body.innerText.trim().length} characters laid out; the page's own marks ${performance.getEntriesByType('mark').map((e) => `${e.name} ${Math.round(e.startTime)}`).join(', ')}`))
  }

  // How the output reaches the page: the shell runs
  // `window.__veskDeliver(JSON.parse(batch))` per batch, so the getter marks
  // the start of the parse and the call its end. Counted from the cat's start:
  // batches, output characters, milliseconds parsing the batches' text and in
  // the page's handlers, and when the first and last output came. Writes the
  // page's emulator refused (past 50 MB unparsed, xterm.js throws them away)
  // are counted from the page's error log.
  const flow = { batches: 0, chars: 0, parseMs: 0, deliverMs: 0, first: 0, last: 0, discarded: 0, since: 0, got: 0, events: {} }
  let pageDeliver = null
  const counted = (batch) => {
    const t = performance.now()
    for (const e of batch) mark(`${e.event} delivered`)
    flow.parseMs += t - flow.got
    let chars = 0
    for (const e of batch) if (e.event === 'vesk:output') chars += e.payload?.data?.length ?? 0
    if (flow.since) {
      flow.batches++
      flow.chars += chars
      for (const e of batch) flow.events[e.event] = (flow.events[e.event] ?? 0) + 1
      flow.first ||= t
    }
    try {
      return pageDeliver(batch)
    } finally {
      const end = performance.now()
      flow.deliverMs += end - t
      flow.last = end
      window.__stallSpan?.('parse', flow.got, t)
      window.__stallSpan?.('deliver', t, end, `${(chars / 1024).toFixed(0)} KiB`)
    }
  }
  Object.defineProperty(window, '__veskDeliver', {
    configurable: true,
    get: () => ((flow.got = performance.now()), pageDeliver && counted),
    set: (fn) => (mark('main script running'), (pageDeliver = fn)),
  })
  const logError = console.error.bind(console)
  console.error = (...a) => (a.some((x) => /discarded/.test(String(x?.message ?? x))) && flow.discarded++, logError(...a))
  const flowSince = () => Object.assign(flow, { batches: 0, chars: 0, parseMs: 0, deliverMs: 0, first: 0, last: 0, discarded: 0, since: performance.now(), events: {} })

  async function setup() {
    await call('connect', { ...daemon, useTls: false, profileName: null, irohNodes: [] })
    const ids = []
    for (let i = 0; i < cfg.terminals; i++) ids.push(await call('new_session', { workingDir: cfg.work, mode: 'pty', name: `bench-${i}`, cols: 120, rows: 40 }))
    // One layout per terminal, as the workspace keeps them.
    const layouts = {}
    ids.forEach((id, i) => (layouts[`bench-layout-${i}`] = { tree: { type: 'leaf', id: `pane-${i}`, sessionId: id }, focusedPaneId: `pane-${i}` }))
    localStorage.setItem('vesk:session-layouts', JSON.stringify({ layouts, activeLayoutId: 'bench-layout-0', layoutColors: {} }))
    await call('disconnect')
    await call('save_profile', { profile: { name: 'bench', ...daemon, nodes: [], is_default: true } })
    localStorage.setItem('bench-sessions', JSON.stringify(ids))
  }

  // A user clicks the terminal before typing: the click leaves a selection
  // of no cells, which the page must not take for one during the flood.
  function clickTerminal() {
    const screen = document.querySelector('[data-testid="terminal-slot"] .xterm-screen')
    if (!screen) throw new Error('no terminal to click')
    const r = screen.getBoundingClientRect()
    const at = { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: 0 }
    screen.dispatchEvent(new MouseEvent('mousedown', { ...at, buttons: 1 }))
    screen.dispatchEvent(new MouseEvent('mouseup', { ...at, buttons: 0 }))
    screen.dispatchEvent(new MouseEvent('click', { ...at, buttons: 0 }))
  }

  async function cat(ids) {
    await pause(1000)
    clickTerminal()
    window.__stallReset()
    const started = performance.now()
    flowSince()
    await call('send_pty_input', { sessionId: ids[0], data: 'cat big.txt; echo END-OF-""CAT\r' })
    say('cat started')
    // What has come so far, for a cat that does not end (VESK_BENCH_VERBOSE prints it).
    const watch = setInterval(() => say(`bench cat: ${(flow.chars / 1048576).toFixed(1)} M characters in ${flow.batches} batches, the last ${((performance.now() - flow.last) / 1000).toFixed(1)} s ago, ${flow.discarded} writes thrown away by the emulator; rows ${JSON.stringify(ROWS_TEXT().filter(Boolean).slice(-2))}`), 15000)
    await until(() => ROWS_TEXT().includes('END-OF-CAT'), 50)
    clearInterval(watch)
    const seconds = (performance.now() - started) / 1000
    const { timerLate, frameGap } = window.__stall
    const size = GRID_SIZE()
    const f = flow
    say(`flow ${f.batches} ${f.chars} ${f.parseMs} ${f.deliverMs} ${(f.first - f.since) / 1000} ${(f.last - f.since) / 1000} ${f.discarded}`)
    say(`bench split of the events delivered during the cat: ${Object.entries(f.events).map(([k, n]) => `${n} ${k}`).join(', ')}`)
    if (window.__stall.gap) say(`bench gap ${window.__stall.gap}`)
    say(`bench late ${window.__stall.over} of ${window.__stall.ticks} ticks over 50 ms`)
    for (const t of window.__stall.overTicks) say(`bench late tick ${t}`)
    const split = Object.entries(window.__stall.split)
    const all = performance.now() - window.__stall.since
    const script = split.reduce((n, [, ms]) => n + ms, 0)
    if (split.length) say(`bench split of the cat's ${(all / 1000).toFixed(1)} s: ${split.map(([k, ms]) => `${k} ${(ms / 1000).toFixed(1)} s`).join(', ')}; the rest (the engine's own work and idle) ${((all - script) / 1000).toFixed(1)} s`)
    say(`page ${seconds} ${timerLate} ${frameGap} ${size.cols} ${size.rows}`)
    const overlay = document.createElement('div')
    overlay.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#000'
    document.body.appendChild(overlay)
    // Bare xterm.js's own stalls, not the page's before it.
    window.__stallReset()
    const bare = await BARE_FEED({ mb: cfg.mb, cols: size.cols, rows: size.rows, parent: overlay })
    if (window.__stall.gap) say(`bench gap of bare xterm.js ${window.__stall.gap}`)
    for (const t of window.__stall.overTicks) say(`bench late tick of bare xterm.js ${t}`)
    say(`bare ${bare} ${window.__stall.timerLate} ${window.__stall.frameGap}`)
    say('exit 0')
  }

  async function showAll() {
    await until(() => document.querySelectorAll('[data-testid^="tree-session-"]').length >= cfg.terminals && document.querySelector('.xterm'), 200)
    for (const t of document.querySelectorAll('[data-testid^="tree-session-"]')) t.click(), await pause(1500)
    for (const view of cfg.views) document.querySelector(`[data-testid="nav-${view}"]`)?.click(), await pause(1500)
    document.querySelector('[data-testid="nav-workspace"]')?.click()
    await pause(1500)
    say('ready')
  }

  const kept = localStorage.getItem('bench-sessions')
  say(`bench ${cfg.mode} ${kept ? 'set up' : 'setting up'} at ${location.pathname}`)
  if (!kept)
    return window.addEventListener('load', () => setup().then(async () => {
      if (cfg.mode !== 'start') return location.assign('/workspace')
      // The page's storage is written to disk a moment later: the next start must find it.
      await pause(3000)
      say('setup')
      say('exit 0')
    }).catch(fail))
  const ids = JSON.parse(kept)
  // What the page shows while it is waited for (VESK_BENCH_VERBOSE prints it).
  const watch = setInterval(() => say(`bench waiting: ${document.querySelectorAll('.xterm').length} terminals, rows ${JSON.stringify(ROWS_TEXT().filter(Boolean).slice(-2))}, page ${JSON.stringify(document.body?.innerText.slice(0, 160))}`), 15000)
  // With detail, the page's own marks join the timeline.
  const pageMarks = () => cfg.detail && performance.getEntriesByType('mark').forEach((e) => (marks[`page: ${e.name}`] ??= Math.round(e.startTime)))
  if (cfg.mode === 'start') return whenDrawn(promptDrawn).then(() => (clearInterval(watch), mark('prompt drawn'), pageMarks(), say(`marks ${JSON.stringify(marks)}`), say('prompt'), say('exit 0')))
  // The cat waits for the terminal's attach too: one that came during the
  // cat resized the terminal and replaced 4 MiB of its output with history.
  const attached = () => marks['vesk:attached delivered'] !== undefined
  if (cfg.mode === 'cat') return until(() => promptDrawn() && attached(), 50).then(() => (clearInterval(watch), cat(ids))).catch(fail)
  if (cfg.mode === 'memory') return showAll().then(() => clearInterval(watch)).catch(fail)
}

// The page's first contentful paint (WebKit's paint timing), in the page's
// clock: the same measure in the window and in the bare reference.
const FIRST_PAINT = (painted) => {
  new PerformanceObserver((list, observer) => {
    const e = list.getEntries().find((x) => x.name === 'first-contentful-paint')
    if (e) observer.disconnect(), painted(e.startTime)
  }).observe({ type: 'paint', buffered: true })
}

// The bare WebKitGTK window's page script: its clock, then its first paint.
function REFERENCE_SCRIPT() {
  const say = (l) => window.webkit.messageHandlers.veskTest.postMessage(String(l))
  say(`clock ${performance.now()}`)
  FIRST_PAINT((t) => (say(`marks ${JSON.stringify({ 'first paint': Math.round(t) })}`), say('painted'), say('exit 0')))
}
const referenceScript = () => `{ const FIRST_PAINT = ${FIRST_PAINT}; (${REFERENCE_SCRIPT})() }`
// The reference's static page: a line of text on the app's background.
const REFERENCE_PAGE = '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Reference</title>' +
  '<style>html,body{margin:0;background:#0a0a0a;color:#fafafa;font:14px sans-serif}</style></head>' +
  '<body><p>A static page.</p></body></html>'

// VESK_BENCH_GAPS=1: the window says what its page's script did in the
// longest stall of the cat and of bare xterm.js's feed (it times every frame
// callback and timeout, so it is off for the figures themselves).
const GAPS = !!process.env.VESK_BENCH_GAPS
// VESK_BENCH_GAPS_OVER=MS: the ticks said in full are those later than MS
// (50 by default), VESK_BENCH_GAPS_MAX of them at most (8).
const GAPS_OVER_MS = Number(process.env.VESK_BENCH_GAPS_OVER || 50)
const GAPS_MAX = Number(process.env.VESK_BENCH_GAPS_MAX || 8)

function windowScript(cfg, { xterm = false } = {}) {
  return [
    // xterm.js sets `Terminal` on the page's global object.
    xterm ? readFileSync(join(XTERM_DIR, 'lib/xterm.js'), 'utf8') : '',
    `{ const ROWS_TEXT = ${ROWS_TEXT}; const GRID_SIZE = ${GRID_SIZE}; const BARE_FEED = ${BARE_FEED}; const FIRST_PAINT = ${FIRST_PAINT};`,
    `window.__stallGaps = ${GAPS}; window.__stallGapsOver = ${GAPS_OVER_MS}; window.__stallGapsMax = ${GAPS_MAX}; (${STALLS})(); (${WINDOW_SCRIPT})(${JSON.stringify(cfg)}) }`,
  ].join('\n')
}

// The cat in the window, and the same text into a bare xterm.js beside it in
// the same window (WebKit has no long-task timing: the longest lateness of a
// 16 ms timer stands for the longest task).
async function windowThroughput(app, veskd, display) {
  const appHome = privateHome('vesk-bench-window-')
  const daemon = await startDaemon(veskd, appHome)
  try {
    const cfg = { mode: 'cat', port: daemon.port, token: daemon.token, work, terminals: 1, mb: FILE_MB }
    const w = openWindow(app, display, appHome, windowScript(cfg, { xterm: true }))
    try {
      await w.waitFor(/^cat started$/m, 'shell prompt to start the cat at', WINDOW_MS)
      const before = webMainThread(w.child.pid)
      const page = (await w.waitFor(/^page (\S+) (\S+) (\S+) (\d+) (\d+)$/m, 'end of the cat', WAIT_MS)).match.slice(1).map(Number)
      const after = webMainThread(w.child.pid)
      if (before && after)
        note(`the web process's main thread during the cat: ${((after.ran - before.ran) / 1e9).toFixed(1)} s on a CPU, ${((after.waited - before.waited) / 1e9).toFixed(1)} s ready to run but waiting for one (the machine's load)`)
      const f = (await w.waitFor(/^flow (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+)$/m, 'flow of the cat', 1000)).match.slice(1).map(Number)
      note(`window's bridge during the cat: ${f[0]} batches, ${(f[1] / MB).toFixed(1)} M characters of output (${(f[1] / f[0] / 1024).toFixed(0)} KiB a batch), ${(f[2] / 1000).toFixed(1)} s parsing batches, ${(f[3] / 1000).toFixed(1)} s in the page's handlers; output from ${f[4].toFixed(1)} s to ${f[5].toFixed(1)} s after the cat started; ${f[6]} writes thrown away by the emulator`)
      const bare = (await w.waitFor(/^bare (\S+) (\S+) (\S+)$/m, 'end of the bare xterm.js feed', WAIT_MS)).match.slice(1).map(Number)
      for (const g of w.lines.filter((l) => /^bench (gap|late|split) /.test(l.text))) note(g.text.slice(6))
      note(`window: cat of ${FILE_MB} MB drawn in ${page[0].toFixed(1)} s in a ${page[3]}x${page[4]} terminal (${page[2].toFixed(0)} ms the longest between frames); bare xterm.js in ${bare[0].toFixed(1)} s (timer ${bare[1].toFixed(0)} ms late at most)`)
      return { rate: FILE_MB / page[0], late: page[1], bare: FILE_MB / bare[0] }
    } finally {
      await w.stop()
    }
  } finally {
    await daemon.stop()
    appHome.remove()
  }
}

// The CPU time of the window's web process's main thread and its time
// ready to run but not running, in ns (its scheduler statistics), or null.
function webMainThread(group) {
  try {
    const pids = execFileSync('pgrep', ['-g', String(group), '^WebKitWebProces'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
    const stats = pids.map((pid) => readFileSync(`/proc/${pid}/schedstat`, 'utf8').trim().split(' ').map(Number))
    // The page's process is the busiest one.
    const [ran, waited] = stats.sort((a, b) => b[0] - a[0])[0] ?? []
    return ran === undefined ? null : { ran, waited }
  } catch {
    return null
  }
}

// `xterm -e sh` to its prompt: the shell's start file ($ENV, read just before
// the first prompt) writes to a pipe we read.
async function xtermStart(display, fifo) {
  const started = performance.now()
  const child = spawn('/usr/bin/xterm', ['-e', 'sh'], { env: { ...process.env, ...display.env, ENV: `${fifo}.sh` }, stdio: ['ignore', 'ignore', 'pipe'] })
  let errors = ''
  child.stderr.on('data', (c) => (errors += c))
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)))
  const read = (await import('node:fs/promises')).readFile(fifo).then((text) => ({ ms: performance.now() - started, text: String(text) }))
  let timer
  const late = new Promise((resolve) => (timer = setTimeout(resolve, WINDOW_MS)))
  try {
    const first = await Promise.race([read, exited.then((code) => ({ code })), late.then(() => ({ late: true }))])
    if (first.ms !== undefined && first.text.includes('ready')) return first.ms
    throw new Error(first.late ? `xterm showed no prompt in ${WINDOW_MS / 1000} s` : `xterm exited (${first.code}) before its prompt: ${errors.trim().slice(0, 300)}`)
  } finally {
    clearTimeout(timer)
    // A reader still waiting on the pipe gets its end (a thread of ours is held by it).
    try {
      closeSync(openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK))
    } catch {}
    await read.catch(() => {})
    child.kill('SIGTERM')
    await exited
  }
}

// One start's steps in the bench's clock (ms since the spawn): the page's
// marks moved by its navigation's start, found from the clock line it said
// first (when that line came, less the page's time then).
function startSteps(lines, total) {
  const clock = lines.find((l) => l.text.startsWith('clock '))
  const said = lines.find((l) => l.text.startsWith('marks '))
  if (!clock || !said) return null
  const marks = JSON.parse(said.text.slice(6))
  // Each line comes a little after it was said: the earlier of two
  // estimates is the nearer.
  const navigation = Math.min(clock.ms - Number(clock.text.slice(6)), said.ms - Math.max(...Object.values(marks)))
  const at = { 'page navigation': navigation }
  for (const [k, v] of Object.entries(marks)) at[k] = navigation + v
  at['prompt seen'] = total
  return at
}

// The steps of a start, each the median of the runs: from the step before
// it to it, and when it came since the spawn; then one run's whole timeline.
const START_STEPS = [
  ['page navigation', 'process start to page navigation (GTK, D-Bus, WebKit processes)'],
  ['main script running', "the page's main script evaluated up to its bridge"],
  ['app mounted', 'the app mounted'],
  ['load event', "the page's load event"],
  ['first paint', "the page's first contentful paint"],
  ['workspace shown', "the workspace view's element made"],
  ['bridge_ready answered', 'event hub ready (every listener, bridge_ready)'],
  ['connect called', 'profiles loaded, connect called'],
  ['connect answered', "connect's call to the daemon"],
  ['list_sessions called', 'rest of the 750 ms a fresh connect lasts, then the session list asked'],
  ['vesk:session-list delivered', 'session list delivered'],
  ['terminal made', "the terminal's element made"],
  ['claim_session answered', 'claim answered'],
  ['vesk:session-history delivered', 'resize and history'],
  ['prompt drawn', 'the prompt drawn in the terminal'],
  ['prompt seen', 'the prompt reported to the bench'],
]
function printStartSteps(runs) {
  const got = runs.filter((r) => r && r['page navigation'] !== undefined)
  if (!got.length) return note('start steps: the page reported no marks')
  note(`start steps (median of ${got.length}; from the step before, and since the spawn):`)
  let before = null
  for (const [key, what] of START_STEPS) {
    const ats = got.map((r) => r[key]).filter((v) => v !== undefined)
    if (!ats.length) {
      note(`  ${what}: not seen`)
      continue
    }
    const deltas = before ? got.filter((r) => r[key] !== undefined && r[before] !== undefined).map((r) => r[key] - r[before]) : ats
    note(`  ${what}: ${median(deltas).toFixed(0)} ms (${Math.min(...deltas).toFixed(0)}–${Math.max(...deltas).toFixed(0)}), at ${median(ats).toFixed(0)} ms`)
    before = key
  }
  const last = got[got.length - 1]
  note(`  the last run's timeline: ${Object.entries(last).filter(([k]) => k !== 'total').sort((a, b) => a[1] - b[1]).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')}`)
}

// VESK_BENCH_START_RUNS (default 5): the timed starts of each window.
const START_RUNS = Math.max(1, Number(process.env.VESK_BENCH_START_RUNS || 5))

// Warm starts of the window to a shell prompt drawn in its terminal (the
// workspace as it was left: a connected default profile, one terminal),
// alternating with the bare WebKitGTK window on a static page (`reference`,
// to its first paint) and `xterm -e sh`; the median of each.
async function windowStart(app, veskd, display, reference) {
  if (!existsSync('/usr/bin/xterm')) throw new Error('needs Debian\'s xterm, /usr/bin/xterm')
  const appHome = privateHome('vesk-bench-start-')
  const daemon = await startDaemon(veskd, appHome)
  const fifo = join(appHome.home, 'xterm-ready')
  execFileSync('mkfifo', [fifo])
  writeFileSync(`${fifo}.sh`, `echo ready > '${fifo}'\n`)
  const script = windowScript({ mode: 'start', port: daemon.port, token: daemon.token, work, terminals: 1, detail: !!process.env.VESK_BENCH_START_DETAIL })
  // VESK_BENCH_START_BASELINE names another vesk-app (an earlier build):
  // its starts alternate with ours in the same run, on the same home and
  // daemon, so a change is measured under the same load.
  const baseline = process.env.VESK_BENCH_START_BASELINE || null
  const runs = { ours: [], baseline: [] }
  const startOnce = async ({ first = false, which = 'ours' } = {}) => {
    const w = openWindow(which === 'ours' ? app : baseline, display, appHome, script)
    try {
      const { ms, match } = await w.waitFor(/^(prompt|setup)$/m, first ? 'set-up of the first start' : 'shell prompt', WINDOW_MS)
      if (!first && match[1] === 'setup') throw new Error('a later start set up again: the page\'s storage of the first did not last')
      // It ends itself once it said so.
      await Promise.race([w.exited, new Promise((r) => setTimeout(r, 30_000))])
      if (!first) runs[which].push({ ...startSteps(w.lines, ms), total: ms })
      return ms
    } finally {
      await w.stop()
    }
  }
  const referencePage = join(appHome.home, 'reference.html')
  writeFileSync(referencePage, REFERENCE_PAGE)
  const referenceOnce = async () => {
    const w = openWindow(reference, display, appHome, referenceScript(), [referencePage])
    try {
      const { ms } = await w.waitFor(/^painted$/m, 'first paint of the bare WebKitGTK window', WINDOW_MS)
      await Promise.race([w.exited, new Promise((r) => setTimeout(r, 30_000))])
      return startSteps(w.lines, ms)
    } finally {
      await w.stop()
    }
  }
  try {
    await startOnce({ first: true }) // the first start sets up the profile and the terminal
    await startOnce() // and one warms the caches
    if (baseline) await startOnce({ which: 'baseline' })
    await referenceOnce()
    await xtermStart(display, fifo)
    const ours = [], theirs = [], bareRuns = []
    for (let i = 0; i < START_RUNS; i++) {
      ours.push(await startOnce())
      if (baseline) await startOnce({ which: 'baseline' })
      bareRuns.push(await referenceOnce())
      theirs.push(await xtermStart(display, fifo))
    }
    const timed = runs.ours.slice(-START_RUNS) // the timed starts
    printStartSteps(timed)
    const spread = (v) => `${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)} ms`
    const bare = bareRuns.map((r) => r['first paint'])
    const bareNavigation = bareRuns.map((r) => r['page navigation'])
    const painted = timed.map((r) => r['first paint'])
    const promptAfter = timed.map((r) => r['prompt drawn'] - r['first paint'])
    note(`first paint: the window ${median(painted).toFixed(0)} ms (${spread(painted)}), the bare WebKitGTK window ${median(bare).toFixed(0)} ms (${spread(bare)}; its page's navigation at ${median(bareNavigation).toFixed(0)} ms, ${spread(bareNavigation)}); the prompt after the window's first paint ${median(promptAfter).toFixed(0)} ms (${spread(promptAfter)})`)
    if (baseline) {
      note(`the baseline, ${baseline}, alternating with ours:`)
      printStartSteps(runs.baseline.slice(-START_RUNS))
      const b = median(runs.baseline.slice(-START_RUNS).map((r) => r.total))
      note(`window start to prompt: ours ${median(ours).toFixed(0)} ms, the baseline's ${b.toFixed(0)} ms (${(median(ours) / b).toFixed(3)} of it)`)
      const after = runs.baseline.slice(-START_RUNS).map((r) => r['prompt drawn'] - r['first paint'])
      note(`the prompt after the first paint: ours ${median(promptAfter).toFixed(0)} ms, the baseline's ${median(after).toFixed(0)} ms (${spread(after)})`)
      // The page's own share, less the process start both windows share.
      const theirRuns = runs.baseline.slice(-START_RUNS)
      const paintedAfterNavigation = (list) => median(list.map((r) => r['first paint'] - r['page navigation']))
      note(`first paint: ours ${median(painted).toFixed(0)} ms, the baseline's ${median(theirRuns.map((r) => r['first paint'])).toFixed(0)} ms; after the page's navigation: ours ${paintedAfterNavigation(timed).toFixed(0)} ms, the baseline's ${paintedAfterNavigation(theirRuns).toFixed(0)} ms, the bare window's ${median(bareRuns.map((r) => r['first paint'] - r['page navigation'])).toFixed(0)} ms`)
    }
    return { ours: median(ours), theirs: median(theirs), painted: median(painted), bare: median(bare), promptAfter: median(promptAfter) }
  } finally {
    await daemon.stop()
    appHome.remove()
  }
}

function treeRssKb(pid) {
  const ps = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=,comm=']).toString().trim().split('\n').map((l) => l.trim().split(/\s+/))
  const kids = new Map()
  for (const [p, pp] of ps) kids.set(pp, [...(kids.get(pp) ?? []), p])
  const rss = new Map(ps.map(([p, , r, c]) => [p, { rss: Number(r), comm: c }]))
  const out = []
  const walk = (p) => {
    if (rss.has(p)) out.push({ pid: p, ...rss.get(p) })
    for (const k of kids.get(p) ?? []) walk(k)
  }
  walk(String(pid))
  return out
}

// The views of the page besides the terminals, each opened once.
const VIEWS = ['projects', 'files', 'ssh', 'notes', 'agent-docs', 'tasks', 'teams', 'chats', 'cluster', 'sessions']

async function windowMemory(app, veskd, display) {
  const appHome = privateHome('vesk-bench-memory-')
  const daemon = await startDaemon(veskd, appHome)
  const cfg = { mode: 'memory', port: daemon.port, token: daemon.token, work, terminals: TERMINALS, views: VIEWS }
  const w = openWindow(app, display, appHome, windowScript(cfg))
  try {
    await w.waitFor(/^ready$/m, `${TERMINALS} terminals and the views shown`, WINDOW_MS + 60_000)
    await new Promise((r) => setTimeout(r, 3000))
    const tree = treeRssKb(w.child.pid)
    const appProc = tree.filter((p) => p.comm.startsWith('vesk-app'))
    const web = tree.filter((p) => /WebKit/.test(p.comm))
    const mb = (list) => list.reduce((n, p) => n + p.rss, 0) / 1024
    // Where vesk-app's own share sits: its heap and stacks, or pages of the
    // libraries and the program it has touched.
    const rollup = (pid) => {
      try {
        const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
        const kb = (f) => Number(t.match(new RegExp(`^${f}:\\s+(\\d+)`, 'm'))?.[1] ?? 0)
        return { anon: kb('Anonymous'), rss: kb('Rss') }
      } catch {
        return null
      }
    }
    const own = appProc.map((p) => rollup(p.pid)).filter(Boolean)
    if (own.length) note(`vesk-app: anonymous ${(own.reduce((n, r) => n + r.anon, 0) / 1024).toFixed(0)} MB, file pages ${(own.reduce((n, r) => n + r.rss - r.anon, 0) / 1024).toFixed(0)} MB; ${web.length} WebKit processes`)
    return { app: mb(appProc), web: mb(web) }
  } finally {
    await w.stop()
    await daemon.stop()
    appHome.remove()
  }
}

// ---- big lists ----------------------------------------------------------------

// VESK_BENCH_LIST_SCALE=0.1 makes a tenth of each (a quick look at a change).
const LIST_SCALE = Number(process.env.VESK_BENCH_LIST_SCALE || 1)
const LISTS = Object.fromEntries(Object.entries({ sessions: 1000, tasks: 1000, notes: 1000, chats: 500 }).map(([k, n]) => [k, Math.round(n * LIST_SCALE)]))

// Makes the lists' items through a bridge socket of our own (the page's
// socket keeps the events), a few requests at a time.
async function makeItems(page, host, daemon, veskd) {
  const secret = new URL(host.url).searchParams.get('secret')
  // One task in ten belongs to a project: the Tasks view's filter is by project.
  const made = execFileSync(join(dirname(veskd), 'vesk'), ['--host', '127.0.0.1', '--port', String(daemon.port), 'project', 'new', '--name', 'bench-project', '--dir', work],
    { env: home.cliEnv(daemon) }).toString()
  const project = made.match(/Project created: (\S+)/)[1]
  await openBridgeCalls(page, secret)
  return page.evaluate(async ({ work, counts, project }) => {
    const call = window.__bridgeCall
    const many = async (count, make, width = 4) => {
      let next = 0
      await Promise.all(Array.from({ length: width }, async () => {
        while (next < count) await make(next++)
      }))
    }
    const name = (kind, i) => `bench-${kind}-${String(i).padStart(4, '0')}`
    await many(counts.sessions, (i) => call('new_session', { workingDir: work, mode: 'pty', name: name('session', i), command: 'sleep', arguments: ['100000'], cols: 80, rows: 24 }), 1) // one creation in flight at a time
    await many(counts.tasks, (i) => call('create_task', {
      name: name('task', i), executor: { kind: 'shell', command_line: 'true' }, workingDir: work, schedule: { type: 'interval', seconds: 86400 * 30 },
      projectId: i % 10 ? null : project, env: {}, timeoutSeconds: null, maxRetries: 0, retryDelaySeconds: 0, notifyOnSuccess: false, notifyOnFailure: false, nodeId: null,
    }))
    await many(counts.chats, (i) => call('chat_create', {
      title: name('chat', i), provider: 'claude', projectId: null, settings: { model: null, permission_mode: null, mcp_servers: null },
      workspaceKind: 'dedicated', workspaceDir: null, attachments: [],
    }))
    window.__bridgeClose()
  }, { work, counts: LISTS, project })
}

// Locators run in the page: finding the filter by its test id, not by its
// label (a search of every element's labels is a long task of its own).
// Opens a view and waits until its rows stop changing; with a filter, types
// it and waits for fewer rows. The longest main-thread task of each. A list
// drawn in a window (only its rows in view) is counted by its table's
// aria-rowcount (`total`), not by the rows drawn.
// With VESK_BENCH_PROFILE, each view's render and filter are profiled
// (PREFIX-lists-VIEW-render.cpuprofile, PREFIX-lists-VIEW-filter.cpuprofile);
// with VESK_BENCH_TRACE, traced (PREFIX-lists-VIEW-render.json and so on).
async function measureView(page, name, { route, rows, total, filter, prepare, reveal }, suffix = '') {
  const profiled = async (step, run) => {
    const profiler = PROFILE ? await startProfiler(page.context(), page) : null
    const browser = page.context().browser()
    if (TRACE) await browser.startTracing(page, { categories: TRACE_CATEGORIES })
    const out = await run()
    if (profiler) await profiler.stop(`${PROFILE}-lists-${name}-${step}${suffix}.cpuprofile`)
    if (TRACE) printTrace(await browser.stopTracing(), `${TRACE}-lists-${name}-${step}${suffix}.json`)
    return out
  }
  // A page without the attribute (one built before windowing) is counted by its rows.
  const count = async () => {
    const n = total ? await page.evaluate((sel) => document.querySelector(sel)?.getAttribute('aria-rowcount'), total) : null
    return n ? Number(n) - 1 : page.locator(rows).count()
  }
  const settle = async (accept) => {
    let last = -1, same = 0
    // A view that never shows its rows gives up after a minute (its figure then says 0 rows).
    for (let tries = 0; tries < 600; tries++) {
      const n = await count()
      if (n === last && accept(n)) {
        if (++same >= 5) return n
      } else same = 0
      last = n
      await page.waitForTimeout(100)
    }
    return last
  }
  if (prepare) await prepare(page)
  await page.evaluate(() => window.__stallReset())
  // By its route, as the page's links open it (a folded navigation hides some links).
  const shown = await profiled('render', async () => (await openRoute(page, route), reveal && (await reveal(page)), settle((n) => n > 0)))
  const render = await page.evaluate(() => window.__stall.longest)
  const drawn = await page.locator(rows).count()
  if (!filter) return { shown, drawn, render }
  await page.evaluate(() => window.__stallReset())
  // A filter that is not there (the view did not draw it) gives up after a minute.
  const left = await profiled('filter', async () => {
    const applied = await filter.apply(page).then(() => true, (e) => (note(`filter not applied: ${e.message.split('\n')[0]}`), false))
    return applied ? settle((n) => n < shown) : null
  })
  if (left === null) return { shown, drawn, render }
  const filtered = await page.evaluate(() => window.__stall.longest)
  return { shown, drawn, render, left, filtered }
}

// The list views of one page (`dist`, else the page vesk-app embeds), in a
// browser and a vesk-app of their own (a new app core: the page connects
// afresh) connected to the daemon that holds the items.
let listHosts = 0
const QUIET_MS = 2000
async function settleAfterConnect(page) {
  const started = Date.now()
  let longest = 0, quietSince = Date.now()
  while (Date.now() - started < 60_000) {
    await page.waitForTimeout(250)
    const l = await page.evaluate(() => {
      const v = window.__stall.longest
      window.__stallReset()
      return v
    })
    longest = Math.max(longest, l)
    if (l > LONG_TASK_GOAL_MS) quietSince = Date.now()
    else if (Date.now() - quietSince >= QUIET_MS) break
  }
  return { longest, quietAfter: (quietSince - started) / 1000 }
}
// How many rows the navigation column's trees draw (a windowed tree draws those in view).
const SIDEBAR_ROWS = () => ({ terminals: document.querySelectorAll('[data-testid^="tree-session-"]').length, chats: document.querySelectorAll('[data-testid="chat-row"]').length })
async function measureLists(app, listHome, daemon, dist, suffix) {
  const host = await startDevHost(app, listHome, `bench-lists-${++listHosts}`)
  const { browser, context } = await launchBrowser({ tap: false, dist })
  try {
    await context.addInitScript(STALLS)
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.goto(host.url)
    await page.evaluate(() => window.__stallReset())
    await connectPage(page, daemon)
    // The views are measured once the page holds the lists: when the
    // navigation column shows sessions and a few seconds pass without a
    // long task (a minute at most). The connection's own longest task is a figure.
    await page.locator('[data-testid^="tree-session-"]').first().waitFor()
    const connect = await settleAfterConnect(page)
    figure(`lists_connect_longest_task${suffix}`, connect.longest, 'ms')
    note(`lists: the page was quiet ${connect.quietAfter.toFixed(1)} s after connecting`)
    const views = {
      sessions: { route: '/sessions', rows: '[data-testid^="session-row-"]', total: '[data-testid="session-table"]', filter: { apply: (p) => p.getByTestId('session-search').fill('bench-session-012', { timeout: 60_000 }) } },
      tasks: { route: '/tasks', rows: '[data-testid^="task-row-"]', total: '[data-testid="tasks-table"]', filter: { apply: (p) => chooseOption(p.getByTestId('tasks-project-filter'), { label: 'bench-project' }) } },
      // A new page session starts with the notes' file list hidden: shown here,
      // so that opening the view draws the thousand rows.
      notes: { route: '/notes', prepare: (p) => p.evaluate(() => sessionStorage.setItem('vesk-notes-tree-collapsed', 'false')), rows: '[data-testid="notes-tree"] [data-path]', filter: { apply: (p) => p.getByTestId('notes-filter').fill('bench-note-012', { timeout: 60_000 }) } },
      // The chats tree is below the terminals tree in the navigation column:
      // scrolled into view with the view opened, so that its rows are drawn
      // (a windowed tree draws only the rows in view).
      chats: { route: '/chats', rows: '[data-testid="chat-row"]', reveal: (p) => p.evaluate(() => document.querySelector('[data-testid="chats-tree"]')?.scrollIntoView()) },
    }
    const out = {}
    for (const [name, view] of Object.entries(views)) {
      if (LIST_VIEWS && !LIST_VIEWS.includes(name)) continue
      out[name] = await measureView(page, name, view, suffix)
      const r = out[name]
      const side = await page.evaluate(SIDEBAR_ROWS)
      note(`${name}: ${r.shown} rows of ${LISTS[name]} shown, ${r.drawn} drawn${r.left === undefined ? ' (the view has no filter)' : `, ${r.left} left by the filter`}; the navigation column draws ${side.terminals} terminals and ${side.chats} chats`)
      // Each view's figures at once: a later view that hangs keeps them.
      longestTask(`${name}_${LISTS[name]}_render_longest_task${suffix}`, r.render)
      if (r.filtered !== undefined) longestTask(`${name}_${LISTS[name]}_filter_longest_task${suffix}`, r.filtered)
    }
    return out
  } finally {
    await browser.close()
    await host.stop()
  }
}

// VESK_BENCH_LIST_PAGES=before=DIR,after=DIR measures each of those pages
// (built front ends, served in place of the embedded one) against the same
// items, in turn, VESK_BENCH_LIST_ROUNDS times (the order swapped each
// round): a change's figures beside the ones before it, in one run.
const LIST_PAGES = (process.env.VESK_BENCH_LIST_PAGES || '').split(',').filter(Boolean).map((p) => p.split('='))
const LIST_ROUNDS = Number(process.env.VESK_BENCH_LIST_ROUNDS || 1)
// VESK_BENCH_LIST_VIEWS=sessions,chats measures only those views.
const LIST_VIEWS = process.env.VESK_BENCH_LIST_VIEWS?.split(',')

async function bigLists(app, veskd) {
  const listHome = privateHome('vesk-bench-lists-')
  // Notes are the vault's files: written before the daemon starts.
  const vault = join(listHome.home, 'daemon', 'data', 'vesk', 'notes', 'vault')
  mkdirSync(vault, { recursive: true })
  for (let i = 0; i < LISTS.notes; i++) writeFileSync(join(vault, `bench-note-${String(i).padStart(4, '0')}.md`), `# Note ${i}\n\nA line of the note.\n`)
  // A chat's provider program, found on PATH: the end-to-end tests' fake.
  const path = process.env.PATH
  process.env.PATH = `${fileURLToPath(new URL('../app/frontend/e2e/fixtures', import.meta.url))}:${path}`
  const daemon = await startDaemon(veskd, listHome)
  process.env.PATH = path
  try {
    {
      const host = await startDevHost(app, listHome, 'bench-lists')
      const { browser, context } = await launchBrowser({ tap: false })
      try {
        const page = await context.newPage()
        page.setDefaultTimeout(WAIT_MS)
        await page.goto(host.url)
        await connectPage(page, daemon)
        const made = Date.now()
        await makeItems(page, host, daemon, veskd)
        note(`lists: ${LISTS.sessions} sessions, ${LISTS.tasks} tasks, ${LISTS.chats} chats made in ${((Date.now() - made) / 1000).toFixed(1)} s (${LISTS.notes} notes written as files)`)
      } finally {
        await browser.close()
        await host.stop()
      }
    }
    // A page measured in a browser of its own, connected after the items
    // were made: it holds every list as the daemon lists it.
    const pages = LIST_PAGES.length ? LIST_PAGES : [['', undefined]]
    for (let round = 0; round < LIST_ROUNDS; round++) {
      for (const [label, dist] of round % 2 ? [...pages].reverse() : pages) {
        const suffix = label ? `_${label}` : ''
        note(`lists, round ${round + 1}${label ? `: the page ${label} (${dist})` : ''}; load average ${loadavg()}`)
        await measureLists(app, listHome, daemon, dist, suffix)
      }
    }
  } finally {
    await daemon.stop()
    listHome.remove()
  }
}

// ---- the run ------------------------------------------------------------------

// A goal whose figures could not be had: its verdict line says why (the
// summary of scripts/bench repeats goal lines), the details follow.
function notMeasured(goal, reason) {
  const [first, ...rest] = String(reason).split('\n')
  console.log(`goal ${goal} not measured (${first})`)
  for (const l of rest) console.log(l)
}
// A step that fails or times out says so, and the next one runs: what it
// returned, or null.
async function step(goal, run) {
  try {
    return await run()
  } catch (e) {
    notMeasured(goal, e?.message ?? e)
    return null
  }
}

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')

try {
  console.log(`load average at start: ${loadavg()}`)
  writeBigFile(join(work, 'big.txt'))
  const steps = new Set((process.env.VESK_BENCH_STEPS || 'bridge,page,unwatched,pty,xterm,window,start,lists,memory').split(','))
  const app = arg('app'), veskd = arg('veskd')
  const reference = process.argv.includes('--reference') ? arg('reference') : join(dirname(app), 'webkit_reference')
  const before = process.argv.includes('--app-before') ? arg('app-before') : null
  if (before && steps.has('bridge'))
    await step('bridge_socket_throughput_before', async () => figure('bridge_socket_throughput_before', await bridgeThroughput(before, veskd, ' (before)'), 'MB/s'))
  if (before && steps.has('page'))
    await step('page_throughput_chromium_before', async () => figure('page_throughput_chromium_before', (await pageThroughput(before, veskd, ' (before)')).rate, 'MB/s'))
  const bridge = steps.has('bridge') ? await step('bridge_socket_vs_plain_pty_read', async () => figure('bridge_socket_throughput', await bridgeThroughput(app, veskd, ''), 'MB/s')) : 0
  const page = steps.has('page') ? await step('page_vs_bare_xterm_chromium_driver', () => pageThroughput(app, veskd, '')) : null
  if (page) figure('page_throughput_chromium_driver', page.rate, 'MB/s')
  // The page and bare xterm.js, both unwatched, in turns: the goal's figures.
  const unwatched = steps.has('unwatched') ? await step('page_vs_bare_xterm_chromium', () => unwatchedRounds(app, before, veskd, page?.size)) : null
  // Under Playwright, which copies every frame of the page's socket into a
  // DevTools event: the driver's cost, not a user's; beside the bare
  // terminal under the same driver (it has no socket to copy).
  const bare = steps.has('xterm') && page ? await step('page_vs_bare_xterm_chromium_driver', () => bareXterm(page.size)) : null
  if (bare) {
    figure('bare_xterm_throughput_chromium_driver', bare.rate, 'MB/s')
    ratio('page_vs_bare_xterm_chromium_driver', page.rate, bare.rate)
    figure('page_longest_task_during_cat_chromium_driver', page.longest, 'ms')
    figure('bare_xterm_longest_task_chromium_driver', bare.longest, 'ms')
  }
  if (unwatched) {
    const { pages, bares, befores } = unwatched
    const ratios = pages.map((p, i) => p.rate / bares[i].rate)
    const spread = (v, digits) => `median of ${v.length} rounds; ${Math.min(...v).toFixed(digits)}-${Math.max(...v).toFixed(digits)}`
    figure('page_throughput_chromium', median(pages.map((p) => p.rate)), 'MB/s')
    figure('bare_xterm_throughput_chromium', median(bares.map((b) => b.rate)), 'MB/s')
    if (befores.length) {
      const r = befores.map((p, i) => p.rate / bares[i].rate)
      console.log(`page_vs_bare_xterm_chromium_before ${median(r).toFixed(3)} ratio`)
      note(spread(r, 3))
      const gain = pages.map((p, i) => p.rate / befores[i].rate)
      console.log(`page_vs_page_before_chromium ${median(gain).toFixed(3)} ratio`)
      note(spread(gain, 3))
      figure('page_longest_task_during_cat_chromium_before', median(befores.map((p) => p.longest)), 'ms')
      note(spread(befores.map((p) => p.longest), 0))
    }
    const r = median(ratios)
    console.log(`page_vs_bare_xterm_chromium ${r.toFixed(3)} ratio`)
    note(`${spread(ratios, 3)} (each round's page beside that round's bare xterm.js)`)
    verdict('page_vs_bare_xterm_chromium', r >= 0.9, `${r.toFixed(3)} >= 0.9`)
    const longest = pages.map((p) => p.longest)
    longestTask('page_longest_task_during_cat_chromium', median(longest))
    note(spread(longest, 0))
    figure('bare_xterm_longest_task_chromium', median(bares.map((b) => b.longest)), 'ms')
    note(spread(bares.map((b) => b.longest), 0))
    // Per MB, so a cat and the feed compare: the main thread's work, and its wait for the chain.
    figure('page_main_thread_cpu_per_mb_chromium', median(pages.map((p) => p.main / FILE_MB)) * 1000, 'ms')
    note(spread(pages.map((p) => (p.main / FILE_MB) * 1000), 0))
    figure('bare_xterm_main_thread_cpu_per_mb_chromium', median(bares.map((b) => b.main / FILE_MB)) * 1000, 'ms')
    note(spread(bares.map((b) => (b.main / FILE_MB) * 1000), 0))
    figure('page_main_thread_wait_per_mb_chromium', median(pages.map((p) => (p.seconds - p.main) / FILE_MB)) * 1000, 'ms')
    note(spread(pages.map((p) => ((p.seconds - p.main) / FILE_MB) * 1000), 0))
    figure('bare_xterm_main_thread_wait_per_mb_chromium', median(bares.map((b) => (b.seconds - b.main) / FILE_MB)) * 1000, 'ms')
    note(spread(bares.map((b) => ((b.seconds - b.main) / FILE_MB) * 1000), 0))
  }
  if (steps.has('pty'))
    await step('bridge_socket_vs_plain_pty_read', async () => {
      const pty = figure('plain_pty_read', await plainPtyRead(), 'MB/s')
      if (bridge) ratio('bridge_socket_vs_plain_pty_read', bridge, pty)
    })
  const windowed = ['window', 'start', 'memory'].some((s) => steps.has(s))
  const display = !windowed ? null : !existsSync('/usr/bin/xvfb-run') ? new Error('needs xvfb-run') : await startDisplay().catch((e) => e)
  if (display instanceof Error) {
    for (const [name, goal] of [['window', 'page_vs_bare_xterm_window'], ['start', 'window_first_paint_vs_bare_webkit'], ['memory', 'vesk_app_rss_vs_allowed']])
      if (steps.has(name)) notMeasured(goal, display.message)
  } else if (display) {
    try {
      if (steps.has('window'))
        await step('page_vs_bare_xterm_window', async () => {
          const w = await windowThroughput(app, veskd, display)
          figure('page_throughput_window', w.rate, 'MB/s')
          figure('bare_xterm_throughput_window', w.bare, 'MB/s')
          ratio('page_vs_bare_xterm_window', w.rate, w.bare, { atLeast: 0.9 })
          longestTask('page_longest_task_during_cat_window', w.late)
        })
      if (steps.has('start'))
        await step('window_first_paint_vs_bare_webkit', async () => {
          if (!reference || !existsSync(reference)) throw new Error(`needs the bare WebKitGTK window, --reference (${reference ?? 'not given'})`)
          const s = await windowStart(app, veskd, display, reference)
          figure('window_first_paint', s.painted, 'ms')
          figure('bare_webkit_first_paint', s.bare, 'ms')
          ratio('window_first_paint_vs_bare_webkit', s.painted, s.bare, { atMost: 1.5 })
          // A fresh connect lasts 750 ms at least; 250 ms more is the rest's share.
          figure('window_prompt_after_first_paint', s.promptAfter, 'ms')
          figure('window_prompt_after_first_paint_allowed', CONNECT_FLOOR_MS + PROMPT_AFTER_CONNECT_MS, 'ms')
          ratio('window_prompt_after_first_paint_vs_allowed', s.promptAfter, CONNECT_FLOOR_MS + PROMPT_AFTER_CONNECT_MS, { atMost: 1 })
          figure('window_start_to_prompt', s.ours, 'ms')
          figure('xterm_start_to_prompt', s.theirs, 'ms')
          ratio('window_start_vs_xterm', s.ours, s.theirs)
        })
      if (steps.has('memory'))
        await step('vesk_app_rss_vs_allowed', async () => {
          const m = await windowMemory(app, veskd, display)
          figure(`vesk_app_rss_${TERMINALS}_terminals_and_views`, m.app, 'MB')
          figure('webkit_processes_rss', m.web, 'MB')
          figure('vesk_app_rss_allowed', 150, 'MB')
          ratio('vesk_app_rss_vs_allowed', m.app, 150, { atMost: 1 })
        })
    } finally {
      display.stop()
    }
  }
  if (steps.has('lists')) await step('lists', () => bigLists(app, veskd))
  console.log(`load average at end: ${loadavg()}`)
} finally {
  home.remove()
}
