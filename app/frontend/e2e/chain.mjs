// The real chain for end-to-end tests: a private veskd on a free loopback
// port, vesk-app's development host (the app core behind the page bridge)
// and headless Chromium. Everything lives in one private folder and stops
// with the run.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { chromium } from 'playwright-core'

export const CHROMIUM = process.env.VESK_CHROMIUM || '/usr/bin/chromium'
export const CHROMIUM_FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // No sound client: one would leave its runtime folder (pulse-*) in the
  // temporary folder for good. A page's sound still plays, to no device.
  '--disable-audio-output',
  // Chromium's own services look their hosts up even so: no name but loopback resolves.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  // A page served from VESK_E2E_DIST is fulfilled by the test, not by the
  // loopback host, and Chromium then refuses its bridge as a request into
  // the local network.
  ...(process.env.VESK_E2E_DIST ? ['--disable-features=LocalNetworkAccessChecks'] : []),
]

// Where a check's `vesk` and daemons look for updates: a loopback port
// nothing listens on, so that an update check fails at once and never
// leaves the machine.
export const CLOSED_UPDATE_TABLE = '[update]\nmanifest_url = "http://127.0.0.1:1/"\n'

export function privateHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix))
  // A temporary folder of its own too: what the app stages for the clipboard
  // stays there by design, and the window's sound client keeps its runtime
  // folder there (no XDG_RUNTIME_DIR in the window); both go with the home.
  const env = (sub) => {
    const temp = join(home, sub, 'tmp')
    mkdirSync(temp, { recursive: true, mode: 0o700 })
    return {
      XDG_CONFIG_HOME: join(home, sub, 'config'),
      XDG_DATA_HOME: join(home, sub, 'data'),
      XDG_STATE_HOME: join(home, sub, 'state'),
      XDG_CACHE_HOME: join(home, sub, 'cache'),
      XDG_DOWNLOAD_DIR: join(home, sub, 'Downloads'),
      TMPDIR: temp,
    }
  }
  return {
    home,
    env,
    // The environment of a `vesk` run against `daemon`: folders of its own,
    // with a config that holds its update source.
    cliEnv: (daemon) => {
      const folders = env('cli')
      const config = join(folders.XDG_CONFIG_HOME, 'vesk', 'config.toml')
      if (!existsSync(config)) {
        mkdirSync(dirname(config), { recursive: true, mode: 0o700 })
        writeFileSync(config, CLOSED_UPDATE_TABLE, { mode: 0o600 })
      }
      return { ...process.env, ...folders, VESK_HOST: '127.0.0.1', VESK_PORT: String(daemon.port), VESK_TOKEN: daemon.token }
    },
    remove: () => {
      endProcessesOf(home)
      rmSync(home, { recursive: true, force: true })
    },
  }
}

// Kept sessions' terminal holders (and their shells) outlive every daemon by
// design; whatever still carries the private home in its environment is the
// run's own and ends with it.
function endProcessesOf(home) {
  const mark = `=${home}/`
  for (const name of readdirSync('/proc')) {
    const pid = Number(name)
    if (!Number.isInteger(pid) || pid === process.pid) continue
    let environ
    try {
      environ = readFileSync(`/proc/${pid}/environ`, 'latin1')
    } catch {
      continue
    }
    if (!environ.split('\0').some((entry) => entry.includes(mark))) continue
    try {
      process.kill(pid, 'SIGKILL')
    } catch {}
  }
}

function waitForLine(child, stream, re, what) {
  return new Promise((resolve, reject) => {
    let text = ''
    const onData = (chunk) => {
      text += chunk
      const m = text.match(re)
      if (m) {
        stream.off('data', onData)
        resolve(m)
      }
    }
    stream.on('data', onData)
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code} before it was ready:\n${text}`)))
  })
}

/**
 * A private veskd; `start()` starts it again on the same port, with the
 * config lines of `daemon.extra`; `kill()` ends it as a crash would.
 * Several daemons in one home each take their own `sub` folder.
 */
export async function startDaemon(veskd, home, { sub = 'daemon', extra = '', port = 0 } = {}) {
  const token = randomBytes(32).toString('hex')
  // Its own runtime folder: terminal holders of kept sessions live there.
  const env = { ...process.env, ...home.env(sub), XDG_RUNTIME_DIR: join(home.home, sub, 'run') }
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 })
  const configDir = join(env.XDG_CONFIG_HOME, 'vesk')
  mkdirSync(configDir, { recursive: true, mode: 0o700 })
  const config = join(configDir, 'config.toml')
  const write = (port) =>
    writeFileSync(config, `bind = "127.0.0.1"\nport = ${port}\ntoken = "${token}"\ndefault_pty_shell = "/bin/sh"\n${daemon.extra}${daemon.extra.includes('[update]') ? '' : `\n${CLOSED_UPDATE_TABLE}`}`, { mode: 0o600 })
  const daemon = { token, port, child: null, extra }
  daemon.start = async () => {
    write(daemon.port)
    const child = spawn(veskd, ['--config', config], { env, stdio: ['ignore', 'ignore', 'pipe'] })
    daemon.child = child
    const m = await waitForLine(child, child.stderr, /listening on 127\.0\.0\.1:(\d+)/, 'veskd')
    daemon.port = Number(m[1])
    child.stderr.resume()
  }
  const end = (signal) =>
    new Promise((resolve) => {
      const c = daemon.child
      if (!c || c.exitCode !== null || c.signalCode !== null) return resolve()
      c.once('exit', () => resolve())
      c.kill(signal)
    })
  daemon.stop = () => end('SIGTERM')
  daemon.kill = () => end('SIGKILL')
  await daemon.start()
  return daemon
}

/** vesk-app --dev-host 0 with a private app folder. */
export async function startDevHost(app, home, sub = 'app') {
  // Save dialogs of the host answer this folder (see app/devhost).
  mkdirSync(join(home.home, sub, 'Downloads'), { recursive: true })
  const child = spawn(app, ['--dev-host', '0'], {
    env: { ...process.env, ...home.env(sub), VESK_DEVHOST_SAVE_DIR: join(home.home, sub, 'Downloads'), DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const m = await waitForLine(child, child.stdout, /dev host: (http:\/\/127\.0\.0\.1:(\d+)\/\?secret=([0-9a-f]+))/, 'vesk-app dev host')
  child.stdout.resume()
  return {
    child, url: m[1], port: Number(m[2]),
    stop: () => new Promise((resolve) => (child.exitCode !== null ? resolve() : (child.once('exit', resolve), child.kill('SIGTERM')))),
  }
}

// The test-only page shim: records what crosses the bridge socket, so the
// checks can see command arguments and event sequence numbers.
const TAP = () => {
  const Native = window.WebSocket
  const tap = { sent: [], events: [], replies: [] }
  window.__veskTap = tap
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a)
      this.addEventListener('message', (m) => {
        try {
          const msg = JSON.parse(m.data)
          if (msg.events) tap.events.push(...msg.events)
          else tap.replies.push(msg)
        } catch {}
      })
    }
    send(data) {
      try {
        tap.sent.push(JSON.parse(data))
      } catch {}
      return super.send(data)
    }
  }
  // The page reads its bridge through a worker (src/bridge/relay.ts): its
  // calls and the host's messages cross the worker's port.
  const NativeWorker = window.Worker
  // The worker posts the host's messages in order, several to a post.
  const hostMessages = (d) => (d && typeof d === 'object' && Array.isArray(d.messages) ? d.messages : [])
  window.Worker = class extends NativeWorker {
    constructor(...a) {
      super(...a)
      this.addEventListener('message', (m) => {
        for (const msg of hostMessages(m.data)) {
          if (!msg || typeof msg !== 'object') continue
          if (msg.events) tap.events.push(...msg.events)
          else tap.replies.push(msg)
        }
      })
    }
    postMessage(d, ...rest) {
      if (d && typeof d.send === 'string') {
        try {
          tap.sent.push(JSON.parse(d.send))
        } catch {}
      }
      return super.postMessage(d, ...rest)
    }
  }
}

// VESK_E2E_DIST names a front end built after vesk-app (its `dist/`): the
// page's files then come from there rather than from the program, so a
// change of the page is checked without linking the program again. The
// bridge stays the program's.
async function serveDist(context, dist = process.env.VESK_E2E_DIST) {
  if (!dist) return
  await context.route((url) => url.hostname === '127.0.0.1' && !url.pathname.startsWith('/bridge'), (route) => {
    let file = join(dist, decodeURIComponent(new URL(route.request().url()).pathname))
    if (!existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html')
    return route.fulfill({ path: file })
  })
}

// The page checks for updates when it starts. In a test its update source is
// a loopback port where nothing listens (as the CLI tests' is), so the core
// never looks the real host up; a check that saves a source of its own keeps it.
export const CLOSED_UPDATE_SOURCE = 'http://127.0.0.1:1/'
const CLOSED_UPDATES = (url) => {
  try {
    const key = 'vesk.remoteUpdate.settings.v1'
    if (localStorage.getItem(key) === null) localStorage.setItem(key, JSON.stringify({ manifest_url: url, auto_check: true }))
  } catch {}
}

// A development host of `app` in a private home and one page of a browser of
// its own, for the checks that need no daemon; `close` ends all three.
export async function devHostPage(app, homePrefix, waitMs) {
  const home = privateHome(homePrefix)
  let host, browser
  const close = async () => {
    await browser?.close()
    await host?.stop()
    home.remove()
  }
  try {
    host = await startDevHost(app, home)
    const launched = await launchBrowser()
    browser = launched.browser
    const page = await launched.context.newPage()
    page.setDefaultTimeout(waitMs)
    return { host, page, close }
  } catch (e) {
    await close()
    throw e
  }
}

// `tap: false` leaves the page's socket as it is (the bench: the shim parses
// every message again and keeps every event).
// `dist`: the page served from that folder (as VESK_E2E_DIST does), for this browser only.
export async function launchBrowser({ tap = true, dist } = {}) {
  const args = dist && !process.env.VESK_E2E_DIST ? [...CHROMIUM_FLAGS, '--disable-features=LocalNetworkAccessChecks'] : CHROMIUM_FLAGS
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args })
  const context = await desktopContext(browser, { tap, dist })
  return { browser, context }
}

/** Another desktop-sized context of `browser`: a second device with its own storage. */
export async function desktopContext(browser, { tap = true, dist } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await serveDist(context, dist)
  await context.addInitScript(CLOSED_UPDATES, CLOSED_UPDATE_SOURCE)
  if (tap) await context.addInitScript(TAP)
  return context
}

// A phone: Android's user agent, touch points and a narrow screen.
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36'
export async function phoneContext(browser) {
  const context = await browser.newContext({ viewport: { width: 412, height: 780 }, userAgent: PHONE_UA, hasTouch: true, isMobile: true })
  await serveDist(context)
  await context.addInitScript(CLOSED_UPDATES, CLOSED_UPDATE_SOURCE)
  await context.addInitScript(TAP)
  return context
}

export function readText(path) {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return null
  }
}

/** The page connected to `daemon` through the connection view's quick form. */
export async function connectPage(page, daemon) {
  await page.getByTestId('go-to-connection').click()
  await page.getByTestId('quick-port').fill(String(daemon.port))
  await page.locator('#quick-token').fill(daemon.token)
  await page.getByTestId('quick-connect-button').click()
  await page.getByTestId('connection-indicator').waitFor()
}

/**
 * A page loaded anew while the core still holds its connection (no default
 * profile to connect afresh): the page shows that connection as up.
 */
export async function coreConnectionShown(page) {
  await page.getByTestId('nav').getByTestId('status-line').locator('.dot-success').waitFor()
}

/** What the page last sent and heard (the tap), with its console lines, for a failed check. */
export async function pageReport(page, consoleLines) {
  try {
    const t = await page.evaluate(() => window.__veskTap)
    // The page's own log of its connection and events (lib/diagnostics.ts).
    const diagnostics = await page.evaluate(() => {
      try {
        return JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') || '[]')
      } catch {
        return []
      }
    })
    const short = (v) => JSON.stringify(v).slice(0, 300)
    return ['console:', ...consoleLines.slice(-20), 'commands:', ...t.sent.slice(-25).map((m) => `  > ${m.cmd} ${short(m.args)}`),
      'events:', ...t.events.slice(-40).map((e) => `  * ${e.event} ${short(e.payload)}`),
      'diagnostics:', ...diagnostics.filter((l) => /\[(connection|daemon-event)\]/.test(l)).slice(-30).map((l) => `  ${l.slice(0, 300)}`)].join('\n')
  } catch (e) {
    return `(no page report: ${e})`
  }
}

/** A node:test check that, on failure, saves a screenshot through `shot` and adds the page report. */
export function pageCheck(test, page, consoleLines, shot) {
  return (name, body) =>
    test(name, async (t) => {
      try {
        await body(t)
      } catch (e) {
        await shot(`failed-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {})
        e.message += `\n--- page report ---\n${await pageReport(page(), consoleLines)}`
        throw e
      }
    })
}

/**
 * Loads `url` in `page`. Chromium fails the requests in flight with
 * net::ERR_NETWORK_CHANGED whenever an address of this machine changes, which
 * the cluster tests' networks do while they run beside these checks: a load
 * that lost a request so is loaded again.
 */
// A new page of the browser's first context, its errors and warnings kept in
// `consoleLines` for a failed check's report, loaded from `url`.
export async function openWatchedPage(browser, url, consoleLines, waitMs) {
  const page = await browser.contexts()[0].newPage()
  page.setDefaultTimeout(waitMs)
  page.on('console', (m) => ['error', 'warning'].includes(m.type()) && consoleLines.push(`  ${m.type()}: ${m.text()}`))
  page.on('pageerror', (e) => consoleLines.push(`  uncaught: ${e.message}`))
  await loadPage(page, url)
  return page
}

export async function loadPage(page, url, attempts = 3) {
  for (let attempt = 1; ; attempt++) {
    let changed = false
    const lost = (request) => {
      if (request.failure()?.errorText === 'net::ERR_NETWORK_CHANGED') changed = true
    }
    page.on('requestfailed', lost)
    try {
      await page.goto(url)
    } catch (e) {
      if (!changed || attempt === attempts) throw e
    } finally {
      page.off('requestfailed', lost)
    }
    if (!changed) return
    if (attempt === attempts) throw new Error(`${url} lost requests to network changes ${attempts} times`)
    console.error(`loading ${url} again: the network changed while it loaded`)
  }
}

/**
 * A bridge socket of the test's own in `page` (the app's socket would take
 * the events): afterwards `window.__bridgeCall(cmd, args)` in the page calls
 * the app core and resolves with its answer, `window.__bridgeClose()` ends it.
 */
export function openBridgeCalls(page, secret) {
  return page.evaluate(async (secret) => {
    const ws = new WebSocket(`ws://${location.host}/bridge?secret=${secret}`)
    await new Promise((res, rej) => ((ws.onopen = res), (ws.onerror = rej)))
    let id = 0
    const pending = new Map()
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data)
      if (!msg.events) pending.get(msg.id)?.(msg)
    }
    window.__bridgeCall = (cmd, args) => new Promise((res, rej) => {
      const n = ++id
      pending.set(n, (msg) => (pending.delete(n), 'err' in msg ? rej(new Error(`${cmd}: ${msg.err}`)) : res(msg.ok)))
      ws.send(JSON.stringify({ id: n, cmd, args }))
    })
    window.__bridgeClose = () => ws.close()
  }, secret)
}

/** Opens a route of the page in place, as its own links do. */
export const openRoute = (page, path) =>
  page.evaluate((path) => (history.pushState({}, '', path), dispatchEvent(new PopStateEvent('popstate'))), path)

/** A check's argument `--name value`, else the environment's VESK_E2E_NAME. */
export const arg = (name) => {
  const i = process.argv.indexOf(`--${name}`)
  return i > 0 ? process.argv[i + 1] : process.env[`VESK_E2E_${name.toUpperCase().replace(/-/g, '_')}`]
}

/**
 * A session bus configuration written to `dir`/bus.conf, its bus listening
 * in `dir`: the system's listens in /tmp whatever TMPDIR says, and a bus
 * ended by SIGKILL leaves its socket there. `activation: false` starts no
 * service on demand, so only the test's own answer. Its path.
 */
export function sessionBusConfig(dir, { activation = true } = {}) {
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  const path = join(dir, 'bus.conf')
  writeFileSync(path, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
${activation ? '  <standard_session_servicedirs/>\n' : ''}  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`)
  return path
}

/** vesk-app `app` under a virtual display with the test script at `script`, until it exits. */
export async function runAppWindow(app, home, script, { screen = '1600x1200x24', env = {} } = {}) {
  const bus = sessionBusConfig(mkdtempSync(join(home.home, 'bus-')))
  const child = spawn('/usr/bin/dbus-run-session', [`--config-file=${bus}`, '--', '/usr/bin/xvfb-run', '-a', '-s', `-screen 0 ${screen}`, app], {
    env: {
      ...process.env, ...home.env('app'), VESK_APP_TEST_HOOKS: '1', VESK_APP_TEST_SCRIPT: script,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', XDG_RUNTIME_DIR: '', ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let out = ''
  child.stdout.on('data', (c) => (out += c))
  child.stderr.on('data', (c) => (out += c))
  const code = await new Promise((resolve) => child.on('exit', resolve))
  return { code, out }
}

// How long a check waits for what it expects: VESK_E2E_WAIT_MS or the check's
// own default, times VESK_E2E_SLOWDOWN (sanitized builds run several times
// slower). The limit only ends a failing check.
export function waitLimit(defaultMs) {
  return (Number(process.env.VESK_E2E_WAIT_MS) || defaultMs) * (Number(process.env.VESK_E2E_SLOWDOWN) || 1)
}

// The kit's select is a button that opens a list box; its options are in the
// page only while it is open. `value` is an option's value (its data-value),
// `label` its text.
export async function chooseOption(trigger, { value, label }) {
  await trigger.click()
  const list = trigger.page().getByRole('listbox')
  const option = value !== undefined ? list.locator(`[role="option"][data-value="${value}"]`) : list.getByRole('option', { name: label, exact: true })
  await option.click()
  await list.waitFor({ state: 'detached' })
}

// A session starts in a project: makes one for `dir` from the open
// new-session dialog's "Create project", with the project list open over
// the dialog (the button stays in reach of a click).
export async function createProjectInNewSession(page, name, dir) {
  const start = page.getByTestId('new-session-dialog')
  await start.getByTestId('project-search').click()
  await start.getByTestId('project-list').waitFor()
  await start.getByTestId('create-project').click({ timeout: 5000 })
  const made = page.getByTestId('project-dialog')
  await made.getByTestId('project-name').fill(name)
  await made.getByTestId('project-dir').fill(dir)
  await made.getByTestId('project-submit').click()
  await made.waitFor({ state: 'detached' })
  await page.waitForFunction((n) => document.querySelector('[data-testid="new-session-dialog"] [data-testid="project-search"]')?.value === n, name)
}
