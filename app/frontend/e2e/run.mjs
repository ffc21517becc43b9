// End-to-end checks of the page against the real chain: veskd <- app core <-
// development host <- Chromium. Each check waits for what it expects (a wide
// limit guards against a hang, never a count within a time).
//   node e2e/run.mjs --app BIN/vesk-app --veskd BIN/veskd --vesk BIN/vesk
import { spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, privateHome, readText, startDaemon, startDevHost } from './chain.mjs'

const arg = (name) => {
  const i = process.argv.indexOf(`--${name}`)
  return i > 0 ? process.argv[i + 1] : process.env[`VESK_E2E_${name.toUpperCase()}`]
}
const WAIT_MS = 60_000
const home = privateHome('vesk-frontend-e2e-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
let daemon, host, browser, page
let blocked = null
const others = []

const capitalise = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s)
const terminalText = () =>
  page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd()))
async function untilTerminal(pred, what) {
  const deadline = Date.now() + WAIT_MS
  let rows = []
  while (Date.now() < deadline) {
    rows = await terminalText()
    if (pred(rows)) return rows
    await page.waitForTimeout(100)
  }
  throw new Error(`timed out waiting for ${what}; terminal shows:\n${rows.join('\n')}`)
}
async function untilFile(path, pred, what) {
  const deadline = Date.now() + WAIT_MS
  while (Date.now() < deadline) {
    const t = readText(path)
    if (t !== null && pred(t)) return t
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`timed out waiting for ${what} (${path}: ${JSON.stringify(readText(path))})`)
}
const tap = () => page.evaluate(() => window.__veskTap)
const statusText = () => page.getByTestId('status-text').first().textContent()
async function typeInTerminal(text) {
  await page.getByTestId('terminal-slot').click()
  await page.keyboard.type(text)
}

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  host = await startDevHost(arg('app'), home)
  ;({ browser } = await launchBrowser().then((b) => ((page = null), b)).then(async (b) => {
    page = await b.context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    return b
  }))
  await page.goto(host.url)
  // The page asks the core for its profiles at start; a host without the
  // real core (its stub answers "not found") cannot run these checks.
  const deadline = Date.now() + WAIT_MS
  let answer
  while (!answer && Date.now() < deadline) {
    const t = await tap()
    const ask = t.sent.find((m) => m.cmd === 'get_profiles')
    answer = ask && t.replies.find((r) => r.id === ask.id)
    if (!answer) await page.waitForTimeout(100)
  }
  if (answer?.err !== undefined && /not found/.test(answer.err)) blocked = `blocked: vesk-app has no app core yet (${answer.err})`
})


after(async () => {
  await browser?.close()
  for (const c of others) c.kill('SIGKILL')
  await host?.stop()
  await daemon?.stop()
  home.remove()
})

test('the connect view refuses a wrong token with the core\'s text and connects with the right one', async (t) => {
  if (blocked) return t.skip(blocked)
  await page.getByTestId('go-to-connection').click()
  await page.getByTestId('connect-view').waitFor()
  await page.getByTestId('quick-port').fill(String(daemon.port))
  await page.locator('#quick-token').fill('not-the-token')
  await page.getByTestId('quick-connect-button').click()
  const shown = await page.getByTestId('quick-error').textContent()
  const seen = await tap()
  const ask = seen.sent.find((m) => m.cmd === 'connect' && m.args.token === 'not-the-token')
  const reply = ask && seen.replies.find((r) => r.id === ask.id)
  assert.ok(reply?.err, `the core refused the connect: ${JSON.stringify(reply)}`)
  assert.equal(shown.trim(), capitalise(reply.err).trim())
  assert.equal((await page.getByTestId('connection-indicator').count()), 0)

  await page.locator('#quick-token').fill(daemon.token)
  await page.getByTestId('quick-connect-button').click()
  await page.getByTestId('connection-indicator').waitFor()
  assert.equal((await page.getByTestId('connection-indicator').textContent()).trim(), `Connected to 127.0.0.1:${daemon.port}`)

  // A default profile, so that reloads connect again by themselves.
  await page.getByRole('button', { name: 'Add Profile' }).click()
  await page.getByPlaceholder('My Server').fill('e2e')
  await page.getByPlaceholder('host:port (primary)').fill(`127.0.0.1:${daemon.port}`)
  await page.getByRole('dialog').locator('input[type="password"]').fill(daemon.token)
  await page.getByLabel('Set as default profile').check()
  await page.getByRole('button', { name: 'Save Profile' }).click()
  await page.getByTestId('profile-e2e').waitFor()
})

test('the session list shows a session another client creates', async (t) => {
  if (blocked) return t.skip(blocked)
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('session-list').waitFor()
  const cli = spawn(arg('vesk'), ['open', '--shell', '/bin/sh', '--dir', work], {
    env: { ...process.env, ...home.env('cli'), VESK_HOST: '127.0.0.1', VESK_PORT: String(daemon.port), VESK_TOKEN: daemon.token },
    stdio: ['ignore', 'ignore', 'ignore'],
  })
  others.push(cli)
  await page.locator('[data-testid^="session-row-"]').first().waitFor()
  cli.kill('SIGINT')
})

let sessionId
test('the new-session dialog starts a shell whose prompt shows, and typing reaches it', async (t) => {
  if (blocked) return t.skip(blocked)
  await page.getByTestId('new-session').click()
  await page.getByTestId('new-session-dialog').waitFor()
  await page.getByTestId('new-session-dir').fill(work)
  await page.getByTestId('new-session-name').fill('e2e-shell')
  await page.getByTestId('new-session-create').click()
  await page.getByTestId('workspace').waitFor()
  await untilTerminal((rows) => rows.some((r) => /[$#] ?$/.test(r)), 'the shell prompt')
  sessionId = await page.evaluate(() => JSON.parse(localStorage.getItem('vesk.workspace.openSessions'))[0])
  assert.ok(sessionId)

  await typeInTerminal('echo hello\n')
  await untilTerminal((rows) => rows.some((r) => r === 'hello'), '"hello" on a line of its own')
})

test('a burst of 200 keystrokes arrives in order', async (t) => {
  if (blocked) return t.skip(blocked)
  const burst = Array.from({ length: 200 }, (_, i) => 'abcdefghijklmnopqrstuvwxyz0123456789'[i % 36]).join('')
  const file = join(work, 'burst.txt')
  await typeInTerminal(`printf %s ${burst} > burst.txt\n`)
  assert.equal(await untilFile(file, (t) => t.length >= 200, 'the burst file'), burst)
})

test('resizing the window resizes the PTY', async (t) => {
  if (blocked) return t.skip(blocked)
  const boundaries = async () => (await tap()).events.filter((e) => e.event === 'vesk:pty-resize-boundary')
  const before = (await boundaries()).length
  await page.setViewportSize({ width: 900, height: 600 })
  const deadline = Date.now() + WAIT_MS
  while ((await boundaries()).length === before && Date.now() < deadline) await page.waitForTimeout(100)
  const last = (await boundaries()).at(-1).payload
  await typeInTerminal('stty size > size.txt\n')
  const size = await untilFile(join(work, 'size.txt'), (t) => t.trim().length > 0, 'stty size')
  assert.equal(size.trim(), `${last.rows} ${last.cols}`)
  const rows = (await terminalText()).length
  assert.equal(rows, last.rows)
})

test('a reload restores the terminal from its cache and the stream goes on without a gap or a duplicate', async (t) => {
  if (blocked) return t.skip(blocked)
  await typeInTerminal('echo before-reload\n')
  const shown = await untilTerminal((rows) => rows.includes('before-reload'), 'the line before the reload')
  const content = shown.filter((r) => r !== '').join('\n')
  const cached = await page.evaluate(
    () => new Promise((resolve) => {
      const open = indexedDB.open('vesk-terminal-cache', 1)
      open.onsuccess = () => {
        const get = open.result.transaction('sessions').objectStore('sessions').getAll()
        get.onsuccess = () => resolve(get.result.map((r) => ({ id: r.session_id, last_seq: r.last_seq })))
      }
    }),
  )
  const record = cached.find((r) => r.id === sessionId)
  assert.ok(record && record.last_seq > 0, `a cached terminal: ${JSON.stringify(cached)}`)

  await page.reload()
  await untilTerminal((rows) => rows.filter((r) => r !== '').join('\n') === content, 'the same contents after the reload')
  const seen = await tap()
  const subscribe = seen.sent.find((m) => m.cmd === 'subscribe_output' && m.args.sessionId === sessionId)
  assert.ok(subscribe, 'the page subscribed again')
  assert.equal(subscribe.args.fromSeq, record.last_seq)
  const seqs = seen.events.filter((e) => e.event === 'vesk:output' && e.payload.session_id === sessionId && e.payload.seq > 0).map((e) => e.payload.seq)
  assert.ok(seqs.length > 0, 'frames replayed after the cached point')
  assert.equal(seqs[0], record.last_seq + 1)
  seqs.forEach((s, i) => assert.equal(s, seqs[0] + i, `contiguous at ${i}: ${seqs}`))
  const log = await page.evaluate(() => localStorage.getItem('vesk:frontend-diagnostics'))
  assert.match(log, /restored terminal from cache/)

  await typeInTerminal('echo after-reload\n')
  const after = await untilTerminal((rows) => rows.includes('after-reload'), 'the line after the reload')
  assert.equal(after.filter((r) => r === 'before-reload').length, 1)
})

test('stopping the daemon shows the disconnected state; restarting it reconnects', async (t) => {
  if (blocked) return t.skip(blocked)
  await daemon.stop()
  const deadline = Date.now() + WAIT_MS
  let text = ''
  while (Date.now() < deadline && !/Reconnecting|Disconnected/.test((text = await statusText()))) await page.waitForTimeout(100)
  assert.match(text, /Reconnecting|Disconnected/)
  await daemon.start()
  const back = `e2e`
  while (Date.now() < deadline + WAIT_MS && (text = (await statusText()).trim()) !== back) await page.waitForTimeout(200)
  assert.equal(text, back)
})

test('the command palette opens with F1', async () => {
  await page.keyboard.press('F1')
  await page.getByTestId('command-palette').waitFor()
  await page.getByTestId('palette-input').fill('cron')
  assert.deepEqual(await page.locator('[data-testid^="palette-nav-"] .grow').allTextContents().then((t) => t.map((x) => x.trim())), ['Go to Tasks'])
  await page.keyboard.press('Escape')
  await page.getByTestId('command-palette').waitFor({ state: 'detached' })
})

test('a theme choice survives a reload', async () => {
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('theme-select').selectOption('nord')
  const bg = () => page.evaluate(() => document.getElementById('vesk-theme-overrides')?.textContent ?? '')
  assert.match(await bg(), /--background: #2e3440;/)
  await page.reload()
  await page.getByTestId('theme-select').waitFor()
  assert.equal(await page.getByTestId('theme-select').inputValue(), 'nord')
  assert.match(await bg(), /--background: #2e3440;/)
})
