// Settings sync between apps end to end: three of vesk-app's development
// hosts (each its own data and configuration folders, signed in to one
// account of the test account server, e2e/fixtures/account_server.mjs),
// three Chromium contexts and a real veskd. App 1 turns sync on and saves a
// profile and a theme; app 2 unlocks with the same passphrase and gets
// both (and connects with the profile); two uploads held until both have
// arrived collide and are merged with nothing lost (profiles and the
// settings each changed meanwhile); a fresh app 3 with a
// wrong passphrase is told so and gets nothing. Each host has a session bus
// of its own with an unlocked gnome-keyring-daemon on it, so the passphrase
// is remembered there and the sync unlocks itself again after the page
// reloads with downloaded settings. Every step waits for what it expects.
//   node e2e/sync.mjs --app BIN/vesk-app --veskd BIN/veskd
// Screenshots go to $VESK_E2E_OUT (default: e2e-output/ beside this file).
import { spawn } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, chooseOption, desktopContext, launchBrowser, loadPage, openRoute, pageReport, privateHome, readText, sessionBusConfig, startDaemon, startDevHost, waitLimit } from './chain.mjs'
import { startAccountServer } from './fixtures/account_server.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const WAIT_MS = waitLimit(60_000)
const OUT = process.env.VESK_E2E_OUT || join(here, '..', 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-sync-e2e-')
const PASSPHRASE = 'correct horse battery staple'
const THEME = 'solarized-dark'
const SESSIONS = { 'session-app1': 'alice', 'session-app2': 'alice', 'session-app3': 'alice' }

let daemon, account, browser
const apps = {} // name -> { host, page, lines }
const helpers = [] // the buses and keyrings, ended after the hosts

function firstLine(child, stream, what) {
  return new Promise((resolve, reject) => {
    let text = ''
    stream.on('data', (chunk) => {
      text += chunk
      const end = text.indexOf('\n')
      if (end >= 0) resolve(text.slice(0, end).trim())
    })
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code}: ${text}`)))
  })
}

// A session bus of the app's own with an unlocked keyring on it; the bus
// listens in the app's folders, and the keyring keeps its files there.
async function privateKeyring(name) {
  const env = { ...process.env, ...home.env(name), HOME: join(home.home, name), XDG_RUNTIME_DIR: join(home.home, name, 'run') }
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 })
  const config = sessionBusConfig(join(home.home, name, 'bus'))
  const bus = spawn('/usr/bin/dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'inherit'] })
  helpers.push(bus)
  const address = await firstLine(bus, bus.stdout, 'dbus-daemon')
  bus.stdout.resume()
  env.DBUS_SESSION_BUS_ADDRESS = address
  const keyring = spawn('/usr/bin/gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env, stdio: ['pipe', 'ignore', 'ignore'],
  })
  helpers.push(keyring)
  keyring.stdin.end('e2e keyring password')
  // Not spawnSync: the password must still reach the keyring's input meanwhile.
  const wait = spawn('/usr/bin/gdbus', ['wait', '--address', address, '--timeout', '120', 'org.freedesktop.secrets'], { env, stdio: 'ignore' })
  const status = await new Promise((ok) => wait.once('exit', ok))
  assert.equal(status, 0, `the keyring of ${name} never took its bus name`)
  return address
}

async function startApp(name) {
  process.env.DBUS_SESSION_BUS_ADDRESS = await privateKeyring(name)
  const config = join(home.home, name, 'config', 'vesk', 'app')
  mkdirSync(config, { recursive: true, mode: 0o700 })
  writeFileSync(join(config, 'account.json'), JSON.stringify({ account_url: account.url, account_session: `session-${name}` }), { mode: 0o600 })
  const host = await startDevHost(arg('app'), home, name)
  const context = browser ? await desktopContext(browser) : null
  if (!browser) ({ browser } = await launchBrowser().then((b) => ((apps[name] = { context: b.context }), b)))
  const page = await (context ?? apps[name].context).newPage()
  page.setDefaultTimeout(WAIT_MS)
  const lines = []
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`))
  page.on('pageerror', (e) => lines.push(`page error: ${e.message}`))
  apps[name] = { host, page, lines }
  await loadPage(page, host.url)
  return apps[name]
}

const shot = (app, name) => apps[app].page.screenshot({ path: join(OUT, `sync-${app}-${name}.png`), fullPage: true })
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text }).first()
const rev = () => account.record('alice').rev
// The service's state after an upload; the limit only ends a hang.
const uploaded = (check, what) =>
  Promise.race([
    account.until(check),
    new Promise((_, fail) => setTimeout(() => fail(new Error(`no upload: ${what} (rev ${rev()})`)), WAIT_MS).unref()),
  ])

// A check that, on failure, keeps each app's screenshot and page report.
const check = (name, body) =>
  test(name, async () => {
    try {
      await body()
    } catch (e) {
      for (const [app, { page, lines }] of Object.entries(apps)) {
        if (!page) continue
        await shot(app, `failed-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 30)}`).catch(() => {})
        e.message += `\n--- ${app} ---\n${await pageReport(page, lines)}`
      }
      throw e
    }
  })

async function openAccountTab(page) {
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('settings-tab-account').click()
  await page.getByText('Cloud sync', { exact: true }).first().waitFor()
}

async function saveProfile(page, name) {
  await openRoute(page, '/connect')
  await page.getByRole('button', { name: 'Add Profile' }).click()
  await page.getByPlaceholder('My Server').fill(name)
  await page.getByPlaceholder('host:port (primary)').fill(`127.0.0.1:${daemon.port}`)
  await page.locator('#profile-token').fill(daemon.token)
  await page.getByRole('button', { name: 'Save Profile' }).click()
  await toast(page, `Profile "${name}" saved.`).waitFor()
}

const profileCard = (page, name) => page.getByTestId(`profile-${name}`)
const preset = (page) => page.evaluate(() => localStorage.getItem('vesk-theme-preset'))

// The unlock form reached from the toast that a fresh app shows when the
// account holds synced data.
async function unlockFromToast(page, passphrase) {
  await toast(page, 'Synced data available on this account').waitFor()
  await toast(page, 'Synced data available on this account').getByRole('button', { name: 'Unlock' }).click()
  await page.getByText('This account has synced data. Enter your sync passphrase to unlock it on this device.').waitFor()
  await page.getByPlaceholder('Your sync passphrase').fill(passphrase)
  await page.getByRole('button', { name: 'Unlock sync' }).click()
}

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  account = await startAccountServer({ sessions: SESSIONS })
})

after(async () => {
  await browser?.close()
  for (const { host } of Object.values(apps)) await host?.stop()
  for (const child of helpers) if (child.exitCode === null) child.kill('SIGTERM')
  await daemon?.stop()
  await account?.stop()
  home.remove()
})

check('app 1 turns sync on, and its new profile and theme are uploaded', async () => {
  const { page } = await startApp('app1')
  await openAccountTab(page)
  await page.getByText('Choose a sync passphrase.', { exact: false }).waitFor()
  await page.getByPlaceholder('A strong passphrase').fill(PASSPHRASE)
  await page.getByRole('button', { name: 'Enable cloud sync' }).click()
  await toast(page, 'Cloud sync enabled').waitFor()
  await uploaded(() => rev() >= 1, 'the first device')
  assert.equal(account.puts[0].baseRev, 0)
  await page.getByText('End-to-end encrypted').waitFor()
  await shot('app1', 'enabled')

  let seen = rev()
  await saveProfile(page, 'office')
  await uploaded(() => rev() > seen, 'the new profile')

  seen = rev()
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('settings-tab-appearance').click()
  await chooseOption(page.getByTestId('theme-select'), { value: THEME })
  await uploaded(() => rev() > seen, 'the theme')
  assert.equal(await preset(page), THEME)
  // The service holds only ciphertext: neither the token nor the names.
  const stored = JSON.stringify(account.record('alice'))
  for (const plain of [daemon.token, 'office', THEME]) assert.ok(!stored.includes(plain), `the record shows ${plain}`)
})

check('app 2 unlocks with the same passphrase: the profile and the theme arrive, and the profile connects', async () => {
  const { page } = await startApp('app2')
  assert.notEqual(await preset(page), THEME)
  // The theme changed the settings, so the page reloads with them.
  const reloaded = page.waitForEvent('load', { timeout: WAIT_MS })
  await unlockFromToast(page, PASSPHRASE)
  await reloaded
  assert.equal(await preset(page), THEME)
  // The page came back on the Account tab, and the remembered passphrase
  // unlocked the sync again.
  await page.getByTestId('settings-view').waitFor()
  await page.getByText('End-to-end encrypted').waitFor()
  await openRoute(page, '/connect')
  await profileCard(page, 'office').waitFor()
  await profileCard(page, 'office').getByRole('button', { name: 'Connect' }).click()
  await page.getByTestId('connection-indicator').waitFor()
  // Connected, the profile takes in the daemon's node and app 2 uploads it:
  // nothing of this check is still due when the next one begins.
  await uploaded(() => account.puts.some((p) => p.session === 'session-app2'), "the profile's node")
  await shot('app2', 'unlocked')
})

// The settings in the service's record, decrypted as another device would.
async function storedSettings() {
  const r = account.record('alice')
  const bytes = (b64) => Buffer.from(b64, 'base64')
  const { subtle } = globalThis.crypto
  const base = await subtle.importKey('raw', new TextEncoder().encode(PASSPHRASE), 'PBKDF2', false, ['deriveKey'])
  const key = await subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: bytes(r.salt), iterations: r.iterations }, base,
    { name: 'AES-GCM', length: 256 }, false, ['decrypt'])
  const plain = await subtle.decrypt({ name: 'AES-GCM', iv: bytes(r.iv) }, key, bytes(r.blob))
  return JSON.parse(new TextDecoder().decode(plain)).settings
}

// Where an app's sync stands, from its card on the Account tab (open there):
// the revision it holds once nothing waits to be uploaded or is on its way.
async function restingRev(page) {
  const card = page.locator('[data-testid="sync-card"][data-status="idle"][data-pending="false"]')
  await card.waitFor()
  return Number(await card.getAttribute('data-rev'))
}

// Both apps at rest, and the service's revision the last one either of them
// took part in: no upload of theirs is still to come or to be answered.
async function settle(names) {
  for (const name of names) await openAccountTab(apps[name].page)
  for (;;) {
    const at = rev()
    const revs = await Promise.all(names.map((name) => restingRev(apps[name].page)))
    // An upload landed while they were looked at: look again.
    if (rev() !== at) continue
    assert.equal(Math.max(...revs), at, `the apps rest at revisions ${revs} while the service is at ${at}`)
    return at
  }
}

// A `vesk-` setting written without an upload request of its own: it travels with the next upload.
const SETTINGS = { app1: ['vesk-e2e-one', 'from-one'], app2: ['vesk-e2e-two', 'from-two'] }
const setting = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)

check('two uploads that collide are merged and nothing is lost', async () => {
  const one = apps.app1.page
  const two = apps.app2.page
  // An upload still due from before would meet the two below as a third.
  const start = await settle(['app1', 'app2'])
  // Each app changes a setting the other has not seen; whichever collides
  // keeps its own while it takes the other's.
  for (const [app, [key, value]] of Object.entries(SETTINGS))
    await apps[app].page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, value])
  // Neither app has seen the other's change when it uploads.
  account.holdPuts(2)
  await Promise.all([saveProfile(one, 'from-one'), saveProfile(two, 'from-two')])
  // The first upload is taken, the second answered 409, merged and sent again.
  await uploaded(() => rev() >= start + 2, 'the merged upload after the conflict')
  // Read once both have settled: a revision on the way there may be one
  // that the other app's merge has not reached yet.
  await settle(['app1', 'app2'])
  const taken = account.puts.filter((p) => p.rev > start)
  assert.deepEqual(taken.map((p) => p.baseRev), [start, start + 1])
  assert.notEqual(taken[0].session, taken[1].session, 'one app uploaded twice')
  const stored = await storedSettings()
  for (const [app, [key, value]] of Object.entries(SETTINGS)) {
    assert.equal(stored[key], value, `the service lost ${app}'s setting`)
    assert.equal(await setting(apps[app].page, key), value, `${app} lost its setting`)
  }
  assert.equal(stored['vesk-theme-preset'], THEME)
  // The app whose upload went first takes the other's settings with its
  // next download, which reloads its page; once back, it syncs again.
  for (const page of [one, two]) {
    await openAccountTab(page)
    const reloaded = page.waitForEvent('load', { timeout: WAIT_MS }).then(() => 'reloaded', () => 'neither')
    await page.getByRole('button', { name: 'Sync now' }).click()
    const came = await Promise.race([toast(page, 'Synced').waitFor().then(() => 'synced', () => 'neither'), reloaded])
    assert.notEqual(came, 'neither', 'Sync now neither synced nor reloaded the page')
    if (came === 'reloaded') {
      await page.getByText('End-to-end encrypted').waitFor()
      await openAccountTab(page)
      await page.getByRole('button', { name: 'Sync now' }).click()
      await toast(page, 'Synced').waitFor()
    }
    for (const [key, value] of Object.values(SETTINGS)) assert.equal(await setting(page, key), value)
  }
  for (const page of [one, two]) {
    await openRoute(page, '/connect')
    for (const name of ['office', 'from-one', 'from-two']) await profileCard(page, name).waitFor()
  }
  await shot('app1', 'merged')
})

check('a wrong passphrase on a fresh app 3 says so and applies nothing', async () => {
  const { page } = await startApp('app3')
  await unlockFromToast(page, 'not the passphrase')
  await page.getByText('Wrong sync passphrase').waitFor()
  await shot('app3', 'wrong-passphrase')
  assert.notEqual(await preset(page), THEME)
  await openRoute(page, '/connect')
  await page.getByText('No saved profiles yet.').waitFor()
  const profiles = readText(join(home.home, 'app3', 'config', 'vesk', 'app', 'profiles.json')) ?? ''
  assert.ok(!profiles.includes('office'), profiles)
})
