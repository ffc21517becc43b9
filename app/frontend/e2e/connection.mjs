// The page's view of the app core's connection against the real chain (a
// private veskd, the app core behind the development host, Chromium): a page
// loaded anew while the core holds a connection shows it as up, and what it
// asks for reaches the daemon.
//   node e2e/connection.mjs --app BIN/vesk-app --veskd BIN/veskd
import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, connectPage, coreConnectionShown, launchBrowser, openRoute, openWatchedPage, pageCheck, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const WAIT_MS = waitLimit(60_000)
const OUT = resolve(process.env.VESK_E2E_OUT || 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-connection-e2e-')
let daemon, host, browser, page
const consoleLines = []
const shot = (name) => page.screenshot({ path: join(OUT, `connection-${name}.png`) })
const check = pageCheck(test, () => page, consoleLines, shot)

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  host = await startDevHost(arg('app'), home)
  ;({ browser } = await launchBrowser())
  page = await openWatchedPage(browser, host.url, consoleLines, WAIT_MS)
})

after(async () => {
  await browser?.close()
  await host?.stop()
  await daemon?.stop()
  home.remove()
})

// A session made by another client, for the page to list.
async function sessionOfAnotherClient(name) {
  const ws = new WebSocket(`ws://127.0.0.1:${daemon.port}/ws`)
  const next = (want) => new Promise((ok) => {
    const on = (m) => {
      if (typeof m.data !== 'string') return
      const msg = JSON.parse(m.data)
      if (!want(msg)) return
      ws.removeEventListener('message', on)
      ok(msg)
    }
    ws.addEventListener('message', on)
  })
  await new Promise((ok, fail) => {
    ws.onopen = ok
    ws.onerror = () => fail(new Error(`no socket to ${daemon.port}`))
  })
  const signedIn = next((m) => m.type === 'auth_result')
  ws.send(JSON.stringify({ type: 'auth', token: daemon.token, client_name: 'e2e', prefer_leader: false, client_kind: null }))
  await signedIn
  const created = next((m) => m.type === 'session_created')
  ws.send(JSON.stringify({ type: 'new_session', working_dir: home.home, mode: 'pty', name, command: '/bin/sh', provider: 'claude', hidden: false, tags: [] }))
  const { session } = await created
  ws.close()
  return session.id
}

check('a page reloaded without a default profile shows the connection the core still holds, and its requests are answered', async () => {
  await connectPage(page, daemon)
  assert.equal((await page.getByTestId('connection-indicator').textContent()).trim(), `Connected to 127.0.0.1:${daemon.port}`)
  const id = await sessionOfAnotherClient('made-elsewhere')
  await page.reload()
  await coreConnectionShown(page)
  const status = page.getByTestId('nav').getByTestId('status-line').getByTestId('status-text')
  assert.notEqual((await status.textContent()).trim(), 'Disconnected')
  await openRoute(page, '/connect')
  await page.getByTestId('connection-indicator').filter({ hasText: /^Connected to / }).waitFor()
  await page.getByTestId('disconnect').waitFor()
  await shot('reloaded')
  // The views ask the core's connection: the session list reaches the daemon.
  await openRoute(page, '/sessions')
  await page.getByTestId(`session-row-${id}`).waitFor()
})
