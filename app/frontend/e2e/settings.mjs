// The settings and logs pages end to end: a daemon installed on a private
// machine by `vesk install` (started directly, as where systemd does not
// run), vesk-app's development host and Chromium. The page shows the local
// daemon, stops and starts it, edits its config.toml (the daemon listens on
// the new port after its restart), connects to it, and shows its log and
// the app's own. Every step waits for what it expects.
//   node e2e/settings.mjs --app BIN/vesk-app --vesk BIN/vesk
// Screenshots go to $VESK_E2E_OUT (default: e2e-output/ beside this file).
import { spawnSync } from 'node:child_process'
import { appendFileSync, chmodSync, mkdirSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { CLOSED_UPDATE_TABLE, arg, launchBrowser, loadPage, pageCheck, privateHome, readText, startDevHost, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const WAIT_MS = waitLimit(60_000)
const OUT = process.env.VESK_E2E_OUT || join(here, '..', 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-settings-e2e-')
const appEnv = home.env('app')
// The machine's user: its folders, and a systemctl that says systemd is
// down, so the daemon is started directly and its pid recorded.
const fakebin = join(home.home, 'fakebin')
mkdirSync(fakebin, { recursive: true })
writeFileSync(join(fakebin, 'systemctl'), '#!/bin/sh\ncase "$*" in *is-system-running*) echo offline; exit 1;; esac\nexit 0\n')
chmodSync(join(fakebin, 'systemctl'), 0o755)
Object.assign(process.env, appEnv, {
  HOME: home.home,
  XDG_RUNTIME_DIR: join(home.home, 'run'),
  PATH: `${fakebin}:${process.env.PATH}`,
  VESK_SYSTEMD_UNIT_DIR: join(home.home, 'units'),
})
mkdirSync(process.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 })
const configFile = join(appEnv.XDG_CONFIG_HOME, 'vesk', 'config.toml')
let host, browser, page

const shot = (name) => page.screenshot({ path: join(OUT, `settings-${name}.png`), fullPage: true })
const consoleLines = []
// A failed check reports what the page sent, heard and logged.
const check = pageCheck(test, () => page, consoleLines, shot)
const toast = (text) => page.locator('[data-sonner-toast]', { hasText: text }).first()

function freePort() {
  return new Promise((resolve) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

/** True once something accepts connections on the port. */
async function untilListening(port) {
  const deadline = Date.now() + WAIT_MS
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const s = createServer()
      s.once('error', () => resolve(true))
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(false)))
    })
    if (ok) return
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`nothing listens on ${port}`)
}

before(async () => {
  const port = await freePort()
  const installed = spawnSync(arg('vesk'), ['install', '--non-interactive', '--port', String(port), '--bind', '127.0.0.1'], {
    env: { ...process.env, SPDLOG_LEVEL: 'off' },
    encoding: 'utf8',
  })
  assert.equal(installed.status, 0, `${installed.stdout}\n${installed.stderr}`)
  // The installer writes a config of its own, without an update source: the
  // daemon, once restarted, and `vesk` then look for updates on loopback,
  // where nothing answers, never on the maker's host.
  appendFileSync(configFile, `\n${CLOSED_UPDATE_TABLE}`)
  host = await startDevHost(arg('app'), home)
  ;({ browser } = await launchBrowser().then(async (b) => {
    page = await b.context.newPage()
    return b
  }))
  page.setDefaultTimeout(WAIT_MS)
  page.on('console', (m) => {
    if (m.type() !== 'error') return
    console.error(`page: ${m.text()}`)
    consoleLines.push(`  error: ${m.text()}`)
  })
  page.on('pageerror', (e) => {
    console.error(`page error: ${e.message}`)
    consoleLines.push(`  uncaught: ${e.message}`)
  })
  await loadPage(page, host.url)
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('settings-view').waitFor()
})

after(async () => {
  await browser?.close()
  await host?.stop()
  const pid = Number(readText(join(process.env.XDG_RUNTIME_DIR, 'vesk', 'veskd.pid')))
  if (pid > 1) {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {}
  }
  home.remove()
})

check('the tabs: a tab the device has not is disabled with its reason', async () => {
  assert.equal(await page.getByTestId('settings-tab-account').getAttribute('aria-selected'), 'true')
  const client = page.getByTestId('settings-tab-client')
  assert.equal(await client.getAttribute('aria-disabled'), 'true')
  assert.equal(await client.getAttribute('title'), 'Touch-device settings - only available on a phone or tablet')
  await page.getByTestId('settings-tab-appearance').click()
  await page.getByTestId('theme-select').waitFor()
  await page.locator('#openrouter-settings').waitFor()
  await shot('appearance')
})

check('the daemon tab shows the local daemon, stops it and starts it again', async () => {
  await page.getByTestId('settings-tab-daemon').click()
  const state = page.getByTestId('daemon-state')
  await state.filter({ hasText: 'Running' }).waitFor()
  await page.getByTestId('daemon-version').waitFor()
  await shot('daemon-running')
  await page.getByTestId('daemon-stop').click()
  await toast('Daemon stopped').waitFor()
  await state.filter({ hasText: 'Stopped' }).waitFor()
  await shot('daemon-stopped')
  await page.getByTestId('daemon-start').click()
  await toast('Daemon started').waitFor()
  await state.filter({ hasText: 'Running' }).waitFor()
})

check('a config edited in the page is the one the daemon runs with after its restart', async () => {
  const newPort = await freePort()
  await page.getByTestId('daemon-configure').click()
  const dialog = page.getByTestId('node-config-dialog')
  await dialog.waitFor()
  await dialog.getByTestId('node-config-name').fill('E2E Node')
  await dialog.getByTestId('node-config-port').fill(String(newPort))
  await shot('daemon-config')
  await dialog.getByTestId('node-config-save').click()
  await toast('Config saved - daemon is restarting').waitFor()
  const text = readText(configFile) ?? ''
  assert.match(text, /display_name = (["'])E2E Node\1/)
  assert.match(text, new RegExp(`port = ${newPort}`))
  await untilListening(newPort)
  await page.getByTestId('local-daemon').getByRole('heading', { name: 'E2E Node' }).waitFor()
  await page.getByTestId('daemon-state').filter({ hasText: 'Running' }).waitFor()
})

check('the page connects to the local node and shows its log and the app log', async () => {
  await page.getByTestId('daemon-connect-open').click()
  await page.getByTestId('daemon-connect').click()
  // The dialog closes once connected; the Connection page then says to what.
  await page.getByTestId('daemon-connect').waitFor({ state: 'detached' })
  await page.getByTestId('nav-connection').click()
  await page.getByTestId('connection-indicator').filter({ hasText: 'Connected to' }).waitFor()

  await page.getByTestId('nav-logs').click()
  await page.getByTestId('logs-view').waitFor()
  const box = page.getByTestId('logs-box')
  // The page's own diagnostics show at once.
  await box.locator('.logs-line').first().waitFor()
  await page.getByTestId('logs-source-daemon').click()
  await box.locator('.logs-line', { hasText: 'listening on 127.0.0.1' }).first().waitFor()
  await page.getByTestId('logs-node-label').waitFor()
  await page.getByTestId('logs-filter').fill('LISTENING')
  assert.ok((await box.locator('.logs-line').count()) >= 1)
  await shot('logs-daemon')
  await page.getByTestId('logs-filter').fill('')
  await page.getByTestId('logs-source-app').click()
  await box.locator('.logs-line', { hasText: 'connect' }).first().waitFor()
  await shot('logs-app')
})

check('the updates tab refuses a manifest URL that is not http(s)', async () => {
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('settings-tab-updates').click()
  await page.getByTestId('update-installed').waitFor()
  await page.getByTestId('update-url').fill('ftp://downloads.example/vesk/')
  await page.getByTestId('update-save').click()
  await page.getByTestId('update-form-error').filter({ hasText: 'URL must start with http:// or https://' }).waitFor()
  await shot('updates')
})
