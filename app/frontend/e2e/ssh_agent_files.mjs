// SSH connections, agent files and the OpenRouter key in the page, against
// the real chain (veskd <- app core <- development host <- Chromium), an
// sshd of the test's own on a free loopback port (a private host key and
// config, run in a mount namespace of its own so its privilege-separation
// folder exists only there) and a local HTTP server standing in for the
// OpenRouter API. Every step waits for what it expects.
//   node e2e/ssh_agent_files.mjs --app BIN/vesk-app --veskd BIN/veskd
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { createServer as createTcpServer } from 'node:net'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, chooseOption, connectPage, launchBrowser, loadPage, pageReport, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const WAIT_MS = waitLimit(60_000)
const OUT = process.env.VESK_E2E_OUT || join(here, '..', 'e2e-output')
const OPENROUTER_KEY = 'sk-or-v1-e2e-0123456789abcdef'
const home = privateHome('vesk-ssh-e2e-')
const keys = join(home.home, 'keys') // the test's own key files, not the daemon's
const project = join(home.home, 'project')
// The daemon's user scope (its home) lives in the private folder too.
process.env.HOME = join(home.home, 'user')
// The key must come from the page alone.
delete process.env.OPENROUTER_API_KEY
mkdirSync(process.env.HOME, { recursive: true })

let daemon, host, browser, page, sshd, api
const daemonLog = []
const shot = (name) => page.screenshot({ path: join(OUT, `ssh-${name}.png`), fullPage: true })
// In-page navigation: a reload would drop the page's connection.
const goTo = (path, hash = '') =>
  page.evaluate(([p, h]) => {
    history.pushState({}, '', p + location.search + h)
    dispatchEvent(new PopStateEvent('popstate'))
  }, [path, hash])

function whyNoSshd() {
  if (process.getuid?.() !== 0) return 'the test sshd needs root for its own mount namespace'
  if (!existsSync('/usr/sbin/sshd')) return 'openssh-server is not installed'
  const probe = spawnSync('/usr/bin/unshare', ['--mount', '--propagation', 'private', '/bin/true'])
  if (probe.status !== 0) return `no mount namespace can be made here: ${probe.stderr}`
  return null
}
const skip = whyNoSshd()

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createTcpServer()
    s.once('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

const keygen = (path) => execFileSync('/usr/bin/ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'vesk-e2e', '-f', path])

// sshd on `port`; a new host key when `freshKey`.
async function startSshd(dir, port, freshKey) {
  mkdirSync(dir, { recursive: true })
  if (freshKey) rmSync(join(dir, 'host_key'), { force: true }), rmSync(join(dir, 'host_key.pub'), { force: true })
  if (!existsSync(join(dir, 'host_key'))) keygen(join(dir, 'host_key'))
  writeFileSync(join(dir, 'sshd_config'), [
    'ListenAddress 127.0.0.1', `Port ${port}`, `HostKey ${join(dir, 'host_key')}`, `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`,
    'PidFile none', 'UsePAM no', 'StrictModes no', 'PermitRootLogin yes', 'PasswordAuthentication no', 'KbdInteractiveAuthentication no', '',
  ].join('\n'))
  const script = `mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec /usr/sbin/sshd -D -e -f ${join(dir, 'sshd_config')}`
  const child = spawn('/usr/bin/unshare', ['--mount', '--propagation', 'private', '/bin/sh', '-c', script], { stdio: ['ignore', 'ignore', 'pipe'] })
  await new Promise((resolve, reject) => {
    let text = ''
    child.stderr.on('data', (d) => {
      text += d
      if (text.includes(`Server listening on 127.0.0.1 port ${port}.`)) resolve()
    })
    child.once('exit', (code) => reject(new Error(`sshd exited with ${code}:\n${text}`)))
  })
  return {
    stop: () => new Promise((resolve) => (child.exitCode !== null ? resolve() : (child.once('exit', resolve), child.kill('SIGTERM')))),
  }
}

// The OpenRouter stand-in: a streamed answer for the right key, 401 otherwise.
function startApi() {
  const seen = []
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      seen.push({ path: req.url, authorization: req.headers.authorization, body })
      if (req.url !== '/api/v1/chat/completions') return res.writeHead(404).end()
      if (req.headers.authorization !== `Bearer ${OPENROUTER_KEY}`) {
        res.writeHead(401, { 'content-type': 'application/json' })
        return res.end(JSON.stringify({ error: { message: 'No auth credentials found' } }))
      }
      res.writeHead(200, { 'content-type': 'text/event-stream' })
      res.write('data: {"choices":[{"delta":{"role":"assistant","content":"Hello from "}}]}\n\n')
      res.write('data: {"choices":[{"delta":{"content":"the local API"}}]}\n\n')
      res.end('data: [DONE]\n\n')
    })
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ seen, port: server.address().port, stop: () => new Promise((r) => server.close(r)) })))
}

// Every regular file below `dir` holding `needle`.
function filesHolding(dir, needle) {
  const found = []
  if (!existsSync(dir)) return found
  for (const name of readdirSync(dir, { recursive: true })) {
    const p = join(dir, name)
    let st
    try {
      st = statSync(p)
    } catch {
      continue
    }
    if (st.isFile() && readFileSync(p).includes(needle)) found.push(p)
  }
  return found
}

// What the page's bridge passes the page, as it is, except that while
// holding connects the page hears of an opened SSH session only once the
// session has ended (its completion, or a session list without it): the
// page then opens a session that has already ended, however fast it is.
// The bridge's socket lives in a worker, whose sockets Playwright does not
// route: what that worker hands the page is filtered instead.
function holdConnectsInPage() {
  const seen = new Set(), ended = new Set()
  let held = null
  window.__veskHoldConnects = false
  window.__veskConnectsHeld = 0
  const filter = (msg) => {
    if (!Array.isArray(msg?.events)) return [msg]
    const pass = []
    for (const e of msg.events) {
      if (e.event === 'vesk:terminal-opened' || e.event === 'vesk:session-created') seen.add(e.payload.session.id)
      if (e.event === 'vesk:session-completed') ended.add(e.payload.session_id)
      if (e.event === 'vesk:session-list') {
        const listed = new Set(e.payload.sessions.map((x) => x.id))
        for (const id of listed) seen.add(id)
        for (const id of seen) if (!listed.has(id)) ended.add(id)
      }
      if (window.__veskHoldConnects && !held && e.event === 'vesk:ssh-connected') {
        held = e
        window.__veskConnectsHeld++
        window.__veskConnectHeldNow = true
      }
      else pass.push(e)
    }
    const out = pass.length ? [{ ...msg, events: pass }] : []
    if (held && ended.has(held.payload.session_id)) {
      out.push({ events: [held] })
      held = null
      window.__veskConnectHeldNow = false
    }
    return out
  }
  const add = Worker.prototype.addEventListener
  Worker.prototype.addEventListener = function (type, listener, ...rest) {
    if (type !== 'message') return add.call(this, type, listener, ...rest)
    const filtered = (ev) => {
      if (!Array.isArray(ev.data?.messages)) return listener(ev)
      listener(new MessageEvent('message', { data: { ...ev.data, messages: ev.data.messages.flatMap(filter) } }))
    }
    return add.call(this, type, filtered, ...rest)
  }
}
const holdConnects = (on) => page.evaluate((v) => (window.__veskHoldConnects = v), on)
// The session the page's latest SSH connect opened, and a line its pane shows.
const lastConnected = () =>
  page.evaluate(() => window.__veskTap.events.filter((e) => e.event === 'vesk:ssh-connected').at(-1)?.payload.session_id)
const sessionLine = (id, text) => page.locator(`[data-session="${id}"] .xterm-rows`).getByText(text).first()
// Waits for ssh's refusal in the pane of session `id`; a failure carries what the page heard.
async function refusalShown(id, name) {
  try {
    await sessionLine(id, 'Host key verification failed').waitFor()
    await sessionLine(id, /REMOTE HOST IDENTIFICATION HAS CHANGED/).waitFor()
  } catch (e) {
    await shot(`failed-${name}`).catch(() => {})
    const state = await page.evaluate(() => ({
      panes: [...document.querySelectorAll('[data-session]')].map((p) => p.dataset.session),
      log: JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') || '[]').slice(-40),
    }))
    e.message += `\nsession ${id}, panes ${state.panes}\n${state.log.join('\n')}\n--- page report ---\n${await pageReport(page, [])}`
    throw e
  }
  await shot(name)
}

// What the page received: every event and reply, as text.
const received = () => page.evaluate(() => JSON.stringify([window.__veskTap.events, window.__veskTap.replies]))
// A line any terminal on the page shows.
const terminalLine = (text) => page.locator('.xterm-rows').getByText(text).first()

before(async () => {
  if (skip) return
  mkdirSync(OUT, { recursive: true })
  mkdirSync(keys, { recursive: true })
  keygen(join(keys, 'id'))
  const sshPort = await freePort()
  const sshdDir = join(home.home, 'sshd')
  mkdirSync(sshdDir, { recursive: true })
  writeFileSync(join(sshdDir, 'authorized_keys'), readFileSync(join(keys, 'id.pub')))
  sshd = { dir: sshdDir, port: sshPort, ...(await startSshd(sshdDir, sshPort, false)) }
  api = await startApi()
  daemon = await startDaemon(arg('veskd'), home)
  await daemon.stop()
  daemon.extra = `[openrouter]\nbase_url = "http://127.0.0.1:${api.port}/api/v1"\n`
  await daemon.start()
  daemon.child.stderr.on('data', (d) => daemonLog.push(String(d)))
  host = await startDevHost(arg('app'), home)
  const b = await launchBrowser()
  browser = b.browser
  page = await b.context.newPage()
  page.setDefaultTimeout(WAIT_MS)
  await page.addInitScript(holdConnectsInPage)
  await loadPage(page, host.url)
  await connectPage(page, daemon)
})

after(async () => {
  await browser?.close()
  await host?.stop()
  await daemon?.stop()
  await sshd?.stop()
  await api?.stop()
  home.remove()
})

const privateKey = () => readFileSync(join(keys, 'id'), 'utf8')
// A line from the middle of the key: it can only come from the key itself.
const keyLine = () => privateKey().split('\n')[2]

async function connectFromList(name) {
  await goTo('/ssh')
  const card = page.getByTestId('ssh-connection').filter({ hasText: name })
  await card.getByTestId('ssh-connect').click()
  await page.waitForURL(/\/workspace/)
}

test('a connection saved with a key opens a terminal that sees the loopback address', { skip: skip ?? false }, async () => {
  await goTo('/ssh')
  await page.getByText('No saved connections').waitFor()
  await page.getByTestId('ssh-new').click()
  await page.getByTestId('ssh-name').fill('loopback')
  await page.getByTestId('ssh-host').fill('127.0.0.1')
  await page.getByTestId('ssh-port').fill(String(sshd.port))
  await page.getByTestId('ssh-username').fill('root')
  await page.getByTestId('ssh-method-key_stored').check()
  await page.getByTestId('ssh-private-key').fill(privateKey())
  await shot('dialog')
  await page.getByTestId('ssh-save').click()
  await page.getByText('Saved “loopback”').first().waitFor()
  await page.getByTestId('ssh-connection').filter({ hasText: `root@127.0.0.1:${sshd.port}` }).getByText('Stored key').waitFor()
  await shot('list')

  await connectFromList('loopback')
  // The remote shell's prompt, then its answer to where we come from.
  const prompt = terminalLine(/[#$]\s*$/)
  await prompt.waitFor()
  await prompt.click()
  await page.keyboard.type('echo $SSH_CONNECTION')
  await page.keyboard.press('Enter')
  await terminalLine(new RegExp(`127\\.0\\.0\\.1 \\d+ 127\\.0\\.0\\.1 ${sshd.port}`)).waitFor()
  await shot('connected')
})

// ssh refuses at once: the session has often ended before the page opens it.
test('a changed host key is refused with ssh’s own message in the terminal', { skip: skip ?? false }, async () => {
  await sshd.stop()
  sshd = { ...sshd, ...(await startSshd(sshd.dir, sshd.port, true)) }
  await connectFromList('loopback')
  await refusalShown(await lastConnected(), 'host-key-changed')
})

test('a refused session that ended before the page opened it still shows ssh’s message', { skip: skip ?? false }, async () => {
  await holdConnects(true)
  try {
    await connectFromList('loopback')
  } finally {
    await holdConnects(false)
  }
  assert.equal(await page.evaluate(() => window.__veskConnectsHeld), 1)
  // The page hears of the session once it has ended.
  await page.waitForFunction(() => !window.__veskConnectHeldNow)
  await refusalShown(await lastConnected(), 'host-key-changed-late')
})

test('the user-scope instruction file edited in the page changes on disk', { skip: skip ?? false }, async () => {
  const file = join(process.env.HOME, '.claude', 'CLAUDE.md')
  mkdirSync(dirname(file), { recursive: true })
  writeFileSync(file, '# old instructions\n')
  await goTo('/agent-docs')
  await page.getByTestId('scope-user').click()
  await page.getByTestId('target-enable-claude').check()
  await page.getByTestId('target-edit-claude').click()
  await page.getByTestId('target-content').fill('# Written from the page\nUse tabs.\n')
  await page.getByTestId('doc-save').click()
  await page.getByText('Agent doc saved').first().waitFor()
  await page.getByTestId('doc-check').first().click()
  await page.getByTestId('doc-status-claude').and(page.locator('[data-state="diverged"]')).waitFor()
  await page.getByTestId('doc-apply').first().click()
  await page.getByText(/Wrote \d+ file\(s\) to/).first().waitFor()
  await page.getByTestId('doc-status-claude').and(page.locator('[data-state="insync"]')).waitFor()
  assert.equal(readFileSync(file, 'utf8'), '# Written from the page\nUse tabs.\n')
  await shot('agent-docs')
})

test('a project asset is discovered, shown changed after an edit on disk, and applied back', { skip: skip ?? false }, async () => {
  const skill = join(project, '.claude', 'skills', 'deploy', 'SKILL.md')
  mkdirSync(dirname(skill), { recursive: true })
  writeFileSync(skill, '# Deploy\nRun the deploy script.\n')
  await goTo('/projects')
  await page.getByTestId('projects-new').click()
  const dialog = page.getByTestId('project-dialog')
  await dialog.getByTestId('project-name').fill('assets-project')
  await dialog.getByTestId('project-dir').fill(project)
  await dialog.getByTestId('project-submit').click()
  await page.getByTestId('project-row-assets-project').waitFor()

  await goTo('/agent-docs')
  await page.getByTestId('scope-project').click()
  await chooseOption(page.getByTestId('scope-project-select'), { label: 'assets-project' })
  await page.getByTestId('assets-discover').click()
  const rel = '.claude/skills/deploy/SKILL.md'
  const found = page.getByTestId(`asset-found-${rel}`)
  await found.and(page.locator('[data-state="new"]')).waitFor()
  await found.getByRole('checkbox').check()
  await page.getByTestId('asset-save-chosen').click()
  await page.getByText('Saved 1 file(s) from the node to Vesk').first().waitFor()
  await found.and(page.locator('[data-state="same"]')).waitFor()
  await shot('asset-review')
  await page.keyboard.press('Escape')
  // Tracked, and named after the provider whose folder holds it.
  await page.getByTestId(`asset-tracked-${rel}`).getByText('Claude Code', { exact: true }).waitFor()

  writeFileSync(skill, '# Deploy\nChanged on disk.\n')
  await page.getByTestId('assets-check').first().click()
  await page.getByTestId(`asset-status-${rel}`).and(page.locator('[data-state="diverged"]')).waitFor()
  await shot('asset-changed')
  await page.getByTestId(`asset-write-${rel}`).click()
  await page.getByTestId(`asset-status-${rel}`).and(page.locator('[data-state="insync"]')).waitFor()
  assert.equal(readFileSync(skill, 'utf8'), '# Deploy\nRun the deploy script.\n')
})

test('the OpenRouter key set from the page makes a chat answer; no reply carries it', { skip: skip ?? false }, async () => {
  await goTo('/settings', '#openrouter-settings')
  await page.getByTestId('settings-tab-appearance').click()
  const card = page.getByTestId('openrouter-settings')
  await card.getByText('Not configured.').waitFor()
  await card.getByTestId('openrouter-key').fill(OPENROUTER_KEY)
  await card.getByTestId('openrouter-save').click()
  await page.getByText('OpenRouter API key saved for this node').first().waitFor()
  await card.getByText('Configured in the node’s private config.').waitFor()
  await card.getByRole('button', { name: 'Replace key' }).waitFor()
  await shot('openrouter')

  await goTo('/chats')
  await page.getByTestId('chats-tree-new').click()
  await page.getByTestId('new-chat-dialog').waitFor()
  await page.getByTestId('new-chat-title').fill('Router chat')
  await chooseOption(page.getByTestId('new-chat-provider'), { value: 'openrouter' })
  await page.getByTestId('new-chat-create').click()
  await page.getByTestId('chat-title').filter({ hasText: 'Router chat' }).waitFor()
  await page.getByTestId('chat-message').fill('say hello')
  await page.getByTestId('chat-message').press('Enter')
  await page.getByTestId('chat-agent-turn').last().getByText('Hello from the local API').waitFor()
  await shot('openrouter-chat')
  assert.ok(api.seen.some((r) => r.authorization === `Bearer ${OPENROUTER_KEY}`))
  assert.ok(!(await received()).includes(OPENROUTER_KEY), 'a reply or event carried the key')
  assert.ok(!daemonLog.join('').includes(OPENROUTER_KEY), 'the daemon logged the key')
})

test('the saved key is in no reply, log line or file outside the encrypted store', { skip: skip ?? false }, async () => {
  const line = keyLine()
  assert.ok(line.length > 20)
  assert.ok(!(await received()).includes(line), 'a reply or event carried the key')
  // A stopped daemon has ended its sessions, and with them their key files.
  await daemon.stop()
  assert.ok(!daemonLog.join('').includes(line), 'the daemon logged the key')
  const local = await page.evaluate(() => JSON.stringify({ ...localStorage }))
  assert.ok(!local.includes(line), 'the page stored the key')
  // The daemon's and the app's folders (config, data, state, logs): the
  // store keeps the key sealed, so no file holds it in the clear.
  for (const dir of ['daemon', 'app', 'user']) assert.deepEqual(filesHolding(join(home.home, dir), line), [], dir)
})
