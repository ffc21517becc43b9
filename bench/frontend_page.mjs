// Front-end figures (not a test): the page's throughput rendering `cat` of a
// 50 MB file in a session, with its longest main-thread stall, side by side
// with the same file through a plain PTY and written into a bare xterm.js
// page; and the resident memory of vesk-app in its window with 10 open
// terminals.
//   node bench/frontend_page.mjs --app BIN/vesk-app --veskd BIN/veskd
import { spawn, execFileSync } from 'node:child_process'
import { mkdirSync, openSync, writeSync, closeSync, writeFileSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchBrowser, privateHome, startDaemon, startDevHost } from '../app/frontend/e2e/chain.mjs'

const arg = (n) => process.argv[process.argv.indexOf(`--${n}`) + 1]
const MB = 1024 * 1024
const FILE_MB = Number(process.env.VESK_BENCH_MB || 50)
const TERMINALS = 10
const WAIT_MS = Number(process.env.VESK_BENCH_WAIT_MS || 600_000)
const home = privateHome('vesk-frontend-bench-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })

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

// Long tasks and frame gaps on the page's main thread.
const STALLS = () => {
  window.__stall = { longest: 0, frameGap: 0 }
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
}

async function connectAndOpenShell(page, daemon) {
  await page.getByTestId('go-to-connection').click()
  await page.getByTestId('quick-port').fill(String(daemon.port))
  await page.locator('#quick-token').fill(daemon.token)
  await page.getByTestId('quick-connect-button').click()
  await page.getByTestId('connection-indicator').waitFor()
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('new-session').click()
  await page.getByTestId('new-session-dir').fill(work)
  await page.getByTestId('new-session-create').click()
  await page.getByTestId('terminal-slot').waitFor()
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

// VESK_BENCH_TRACE=PREFIX: a Chromium trace of the cat (PREFIX.json, opens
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

async function pageThroughput(app, veskd, label) {
  const daemon = await startDaemon(veskd, home)
  const host = await startDevHost(app, home, 'bench-app')
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    await context.addInitScript(STALLS)
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.goto(host.url)
    await connectAndOpenShell(page, daemon)
    await page.waitForTimeout(1000)
    await page.getByTestId('terminal-slot').click()
    const profiler = PROFILE ? await startProfiler(context, page) : null
    if (TRACE) await browser.startTracing(page, { categories: TRACE_CATEGORIES })
    await page.keyboard.type('cat big.txt; echo END-OF-CAT\n')
    await page.evaluate(() => ((window.__stall.longest = 0), (window.__stall.frameGap = 0)))
    const started = Date.now()
    // Rows pad with no-break spaces.
    await page.waitForFunction(() => [...document.querySelectorAll('.xterm-rows > div')].some((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd() === 'END-OF-CAT'), null, { timeout: WAIT_MS, polling: 50 })
    const seconds = (Date.now() - started) / 1000
    if (profiler) await profiler.stop(`${PROFILE}${label.replace(/\W+/g, '-')}.cpuprofile`)
    if (TRACE) printTrace(await browser.stopTracing(), `${TRACE}${label.replace(/\W+/g, '-')}.json`)
    const stall = await page.evaluate(() => window.__stall)
    const size = await page.evaluate(() => {
      const rows = document.querySelectorAll('.xterm-rows > div').length
      const screen = document.querySelector('.xterm-screen')
      // The measuring element holds a run of characters, not one.
      const m = document.querySelector('.xterm-char-measure-element')
      const cell = (m && m.getBoundingClientRect().width / Math.max(1, m.textContent.length)) || 9
      return { rows, cols: Math.round((screen?.getBoundingClientRect().width ?? 0) / cell) }
    })
    console.log(`page throughput${label}: ${(FILE_MB / seconds).toFixed(1)} MB/s (cat of ${FILE_MB} MB rendered in ${seconds.toFixed(1)} s, ${size.cols}x${size.rows})`)
    console.log(`longest main-thread stall${label}: ${stall.longest.toFixed(0)} ms long task, ${stall.frameGap.toFixed(0)} ms between frames`)
    return size
  } finally {
    await browser.close()
    await host.stop()
    await daemon.stop()
  }
}

// The chain without the app's stores and terminal: a socket of our own to the
// development host's bridge, in a page of its origin, takes the events (the
// bridge sends them to the socket that last said it is ready) and only
// counts the output's characters. Also how the output arrives: messages,
// events per message, characters per event, and whether every frame came
// once in order.
async function bridgeThroughput(app, veskd, label) {
  const daemon = await startDaemon(veskd, home)
  const host = await startDevHost(app, home, 'bench-bridge')
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.goto(host.url)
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
      await call('send_pty_input', { sessionId: st.session, data: 'cat big.txt; echo END-OF-CAT\r' })
      await finished
      return { seconds: (st.last - started) / 1000, messages: st.messages, events: st.events, chars: st.chars, bad: st.bad }
    }, { port: daemon.port, token: daemon.token, secret, work, total: FILE_MB * MB })
    console.log(`bridge socket in a page${label}: ${(FILE_MB / r.seconds).toFixed(1)} MB/s (${r.seconds.toFixed(1)} s; ${r.messages} messages, ${(r.events / r.messages).toFixed(1)} events per message, ${(r.chars / r.events / 1024).toFixed(1)} KiB per event, ${r.bad} out of order)`)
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
  const seconds = (Date.now() - started) / 1000
  console.log(`plain PTY read: ${(FILE_MB / seconds).toFixed(1)} MB/s (${seconds.toFixed(1)} s)`)
}

// The same text written into a bare xterm.js terminal of the page's size, in
// the chunk size of the daemon's output frames: the emulator's own ceiling.
async function bareXterm(size) {
  const { browser, context } = await launchBrowser({ tap: false })
  try {
    await context.addInitScript(STALLS)
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.setContent('<!doctype html><html><body style="margin:0"><div id="t"></div></body></html>')
    const xterm = fileURLToPath(new URL('../app/frontend/node_modules/@xterm/xterm/', import.meta.url))
    await page.addStyleTag({ path: join(xterm, 'css/xterm.css') })
    await page.addScriptTag({ path: join(xterm, 'lib/xterm.js') })
    const profiler = PROFILE ? await startProfiler(context, page) : null
    const seconds = await page.evaluate(async ({ mb, cols, rows }) => {
      const term = new window.Terminal({ cols, rows, scrollback: 10_000, fontSize: 14, lineHeight: 1.2 })
      term.open(document.getElementById('t'))
      const line = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\r\n'
      const chunk = line.repeat(Math.floor(16384 / line.length))
      const chunks = Math.ceil((mb * 1024 * 1024) / chunk.length)
      window.__stall.longest = 0
      window.__stall.frameGap = 0
      const started = performance.now()
      await new Promise((resolve) => {
        let i = 0
        // Fed as a stream arrives: a few chunks per task, never all at once.
        const feed = () => {
          for (let n = 0; n < 8 && i < chunks; n++, i++) term.write(chunk, i === chunks - 1 ? resolve : undefined)
          if (i < chunks) setTimeout(feed)
        }
        feed()
      })
      return (performance.now() - started) / 1000
    }, { mb: FILE_MB, cols: size?.cols || 140, rows: size?.rows || 40 })
    if (profiler) await profiler.stop(`${PROFILE}-bare-xterm.cpuprofile`)
    const stall = await page.evaluate(() => window.__stall)
    console.log(`bare xterm.js page: ${(FILE_MB / seconds).toFixed(1)} MB/s (${seconds.toFixed(1)} s); longest stall ${stall.longest.toFixed(0)} ms long task, ${stall.frameGap.toFixed(0)} ms between frames`)
  } finally {
    await browser.close()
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

async function windowMemory(app, veskd) {
  if (!existsSync('/usr/bin/xvfb-run')) return console.log('vesk-app memory: skipped (needs xvfb-run)')
  const daemon = await startDaemon(veskd, home)
  const marker = join(home.home, 'memory-ready')
  const script = join(home.home, 'memory_page.js')
  writeFileSync(script, `(() => {
    const say = (l) => window.webkit.messageHandlers.veskTest.postMessage(l)
    const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({ cmd, args })))
    if (sessionStorage.getItem('bench-step') === 'open') return tabs()
    window.addEventListener('load', async () => {
      let r = await call('connect', { addresses: ['127.0.0.1:${daemon.port}'], token: '${daemon.token}', useTls: false, profileName: null, irohNodes: [] })
      if (r.err) { say('error ' + r.err); return say('exit 1') }
      const ids = []
      for (let i = 0; i < ${TERMINALS}; i++) {
        r = await call('new_session', { workingDir: '${work}', mode: 'pty', name: 'bench-' + i, cols: 120, rows: 40 })
        if (r.err) { say('error ' + r.err); return say('exit 1') }
        ids.push(r.ok)
      }
      // One layout per terminal, as the workspace keeps them.
      const layouts = {}
      ids.forEach((id, i) => (layouts['bench-layout-' + i] = { tree: { type: 'leaf', id: 'pane-' + i, sessionId: id }, focusedPaneId: 'pane-' + i }))
      localStorage.setItem('vesk:session-layouts', JSON.stringify({ layouts, activeLayoutId: 'bench-layout-0', layoutColors: {} }))
      await call('disconnect')
      await call('save_profile', { profile: { name: 'bench', addresses: ['127.0.0.1:${daemon.port}'], nodes: [], token: '${daemon.token}', is_default: true } })
      sessionStorage.setItem('bench-step', 'open')
      location.href = '/workspace'
    })
    function tabs() {
      const tick = setInterval(() => {
        const t = [...document.querySelectorAll('[data-testid^="tree-session-"]')]
        if (t.length < ${TERMINALS} || !document.querySelector('.xterm')) return
        clearInterval(tick)
        let i = 0
        const next = () => {
          if (i === t.length) return say('ready')
          t[i++].click()
          setTimeout(next, 1500)
        }
        next()
      }, 200)
    }
  })()`)
  const child = spawn('/usr/bin/dbus-run-session', ['--', '/usr/bin/xvfb-run', '-a', '-s', '-screen 0 1600x1200x24', app], {
    env: { ...process.env, ...home.env('window'), VESK_APP_TEST_HOOKS: '1', VESK_APP_TEST_SCRIPT: script, WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', XDG_RUNTIME_DIR: '' },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,  // its own process group: a failed run stops the window, Xvfb and WebKit too
  })
  try {
    await new Promise((resolve, reject) => {
      let out = ''
      const timer = setTimeout(() => reject(new Error('the window did not open 10 terminals')), WAIT_MS)
      child.stdout.on('data', (c) => {
        out += c
        if (/^ready$/m.test(out)) (clearTimeout(timer), resolve())
        if (/^exit 1|^error/m.test(out)) (clearTimeout(timer), reject(new Error(out)))
      })
    })
    await new Promise((r) => setTimeout(r, 3000))
    const tree = treeRssKb(child.pid)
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
    const split = own.length ? ` (anonymous ${(own.reduce((n, r) => n + r.anon, 0) / 1024).toFixed(0)} MB, file pages ${(own.reduce((n, r) => n + r.rss - r.anon, 0) / 1024).toFixed(0)} MB)` : ''
    console.log(`vesk-app resident memory with ${TERMINALS} open terminals: ${mb(appProc).toFixed(0)} MB${split} (goal <= 150 MB); with its WebKit processes ${mb([...appProc, ...web]).toFixed(0)} MB`)
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {}
    await daemon.stop()
  }
}

try {
  console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`)
  writeBigFile(join(work, 'big.txt'))
  // VESK_BENCH_STEPS=bridge,page,pty,xterm,memory runs only those.
  const steps = new Set((process.env.VESK_BENCH_STEPS || 'bridge,page,pty,xterm,memory').split(','))
  const before = process.argv.includes('--app-before') ? arg('app-before') : null
  if (before && steps.has('bridge')) await bridgeThroughput(before, arg('veskd'), ' (before)')
  if (before && steps.has('page')) await pageThroughput(before, arg('veskd'), ' (before)')
  if (steps.has('bridge')) await bridgeThroughput(arg('app'), arg('veskd'), '')
  const size = steps.has('page') ? await pageThroughput(arg('app'), arg('veskd'), '') : null
  if (steps.has('pty')) await plainPtyRead()
  if (steps.has('xterm')) await bareXterm(size)
  if (steps.has('memory')) await windowMemory(arg('app'), arg('veskd'))
  console.log(`load average at end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`)
} finally {
  home.remove()
}
