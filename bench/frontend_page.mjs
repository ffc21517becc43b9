// Front-end figures (not a test): the page's throughput rendering `cat` of a
// 50 MB file in a session, with its longest main-thread stall, and the
// resident memory of vesk-app in its window with 10 open terminals.
//   node bench/frontend_page.mjs --app BIN/vesk-app --veskd BIN/veskd
import { spawn, execFileSync } from 'node:child_process'
import { mkdirSync, openSync, writeSync, closeSync, writeFileSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { launchBrowser, privateHome, startDaemon, startDevHost } from '../app/frontend/e2e/chain.mjs'

const arg = (n) => process.argv[process.argv.indexOf(`--${n}`) + 1]
const MB = 1024 * 1024
const FILE_MB = 50
const TERMINALS = 10
const WAIT_MS = 600_000
const home = privateHome('vesk-frontend-bench-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })

function writeBigFile(path) {
  const line = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\n'
  const block = line.repeat(Math.floor(MB / line.length))
  const fd = openSync(path, 'w')
  let written = 0
  while (written < FILE_MB * MB) written += writeSync(fd, block.slice(0, Math.min(block.length, FILE_MB * MB - written)))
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

async function pageThroughput(app, veskd) {
  const daemon = await startDaemon(veskd, home)
  const host = await startDevHost(app, home, 'bench-app')
  const { browser, context } = await launchBrowser()
  try {
    await context.addInitScript(STALLS)
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.goto(host.url)
    await connectAndOpenShell(page, daemon)
    writeBigFile(join(work, 'big.txt'))
    await page.waitForTimeout(1000)
    await page.getByTestId('terminal-slot').click()
    await page.keyboard.type('cat big.txt; echo END-OF-CAT\n')
    await page.evaluate(() => ((window.__stall.longest = 0), (window.__stall.frameGap = 0)))
    const started = Date.now()
    await page.waitForFunction(() => [...document.querySelectorAll('.xterm-rows > div')].some((r) => r.textContent === 'END-OF-CAT'), null, { timeout: WAIT_MS, polling: 50 })
    const seconds = (Date.now() - started) / 1000
    const stall = await page.evaluate(() => window.__stall)
    console.log(`page throughput: ${(FILE_MB / seconds).toFixed(1)} MB/s (cat of ${FILE_MB} MB rendered in ${seconds.toFixed(1)} s)`)
    console.log(`longest main-thread stall: ${stall.longest.toFixed(0)} ms long task, ${stall.frameGap.toFixed(0)} ms between frames`)
  } finally {
    await browser.close()
    await host.stop()
    await daemon.stop()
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
      localStorage.setItem('vesk.workspace.openSessions', JSON.stringify(ids))
      await call('disconnect')
      await call('save_profile', { profile: { name: 'bench', addresses: ['127.0.0.1:${daemon.port}'], nodes: [], token: '${daemon.token}', is_default: true } })
      sessionStorage.setItem('bench-step', 'open')
      location.href = '/workspace'
    })
    function tabs() {
      const tick = setInterval(() => {
        const t = [...document.querySelectorAll('[data-testid^="tab-"]')]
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
    console.log(`vesk-app resident memory with ${TERMINALS} open terminals: ${mb(appProc).toFixed(0)} MB (goal <= 150 MB); with its WebKit processes ${mb([...appProc, ...web]).toFixed(0)} MB`)
  } finally {
    child.kill('SIGTERM')
    await daemon.stop()
  }
}

try {
  await pageThroughput(arg('app'), arg('veskd'))
  await windowMemory(arg('app'), arg('veskd'))
} finally {
  home.remove()
}
