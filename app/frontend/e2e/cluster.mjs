// The Cluster page against real daemons: first one daemon alone, then three
// daemons, each with its own etcd member on loopback ports, formed into a
// cluster. Each step waits for what it expects; a wide limit guards against
// a hang only. Screenshots go to VESK_E2E_OUT (else ./e2e-output).
//   node --experimental-websocket e2e/cluster.mjs --app BIN/vesk-app --veskd BIN/veskd
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { join, resolve } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { connectPage, launchBrowser, pageCheck, privateHome, startDaemon, startDevHost } from './chain.mjs'

const arg = (name) => {
  const i = process.argv.indexOf(`--${name}`)
  return i > 0 ? process.argv[i + 1] : process.env[`VESK_E2E_${name.toUpperCase().replace(/-/g, '_')}`]
}
const WAIT_MS = Number(process.env.VESK_E2E_WAIT_MS) || 120_000
const OUT = resolve(process.env.VESK_E2E_OUT || 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-cluster-e2e-')
const names = ['node-a', 'node-b', 'node-c']
const daemons = []
let host, browser, page
const consoleLines = []

const shot = (name) => page.screenshot({ path: join(OUT, `cluster-${name}.png`), fullPage: true })

function freePort(at = 0) {
  return new Promise((ok, fail) => {
    const s = createServer()
    s.once('error', fail)
    s.listen(at, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => ok(port))
    })
  })
}

// A signed-in socket straight to one daemon, for what the page has no form
// of its own for (forming the cluster, asking who leads).
function daemonSocket(d, { preferLeader = false } = {}) {
  return new Promise((ok, fail) => {
    const ws = new WebSocket(`ws://127.0.0.1:${d.port}/ws`)
    const waiting = []
    const inbox = []
    ws.onmessage = (m) => {
      if (typeof m.data !== 'string') return
      const msg = JSON.parse(m.data)
      const i = waiting.findIndex((w) => w.want(msg))
      if (i >= 0) waiting.splice(i, 1)[0].ok(msg)
      else inbox.push(msg)
    }
    const next = (want) => {
      const i = inbox.findIndex(want)
      if (i >= 0) return Promise.resolve(inbox.splice(i, 1)[0])
      return new Promise((resolveMsg) => waiting.push({ want, ok: resolveMsg }))
    }
    ws.onerror = () => fail(new Error(`no socket to ${d.port}`))
    ws.onopen = async () => {
      ws.send(JSON.stringify({ type: 'auth', token: d.token, client_name: 'e2e', prefer_leader: preferLeader, client_kind: null }))
      const first = await next((m) => m.type === 'auth_result' || m.type === 'redirect')
      ok({ first, send: (m) => ws.send(JSON.stringify(m)), next, close: () => ws.close() })
    }
  })
}

const check = pageCheck(test, () => page, consoleLines, shot)
// A port the scan sweeps (9000-9500) that nothing uses now.
async function freeSweptPort() {
  for (let p = 9400; p < 9500; p++) {
    try {
      return await freePort(p)
    } catch {}
  }
  throw new Error('no free port in 9400-9499')
}
const view = () => page.getByTestId('cluster-view')
const card = (name) => page.locator(`[data-node-name="${name}"]`)

before(async () => {
  for (const name of names) {
    const extra = `display_name = "${name}"\n[cluster]\npeer_port = ${await freePort()}\n`
    daemons.push(await startDaemon(arg('veskd'), home, { sub: name, extra }))
  }
  host = await startDevHost(arg('app'), home)
  ;({ browser } = await launchBrowser())
  page = await browser.contexts()[0].newPage()
  page.setDefaultTimeout(WAIT_MS)
  page.on('console', (m) => ['error', 'warning'].includes(m.type()) && consoleLines.push(`  ${m.type()}: ${m.text()}`))
  page.on('pageerror', (e) => consoleLines.push(`  uncaught: ${e.message}`))
  await page.goto(host.url)
  await connectPage(page, daemons[0])
})

after(async () => {
  await browser?.close()
  await host?.stop()
  for (const d of daemons) await d.stop()
  home.remove()
})

check('a daemon alone shows its own card with its metrics and the empty peer box, and the settings say it has no cluster token', async () => {
  await page.getByTestId('nav-cluster').first().click()
  await view().waitFor()
  const self = page.getByTestId('node-card-self')
  await self.getByTestId('node-name').filter({ hasText: 'node-a' }).waitFor()
  await page.getByTestId('cluster-no-peers').getByText('No peer nodes.').waitFor()
  assert.equal(await page.getByTestId('node-leave').count(), 0)
  assert.equal(await page.getByTestId('node-remove').count(), 0)
  await self.getByTestId('address-badges').getByText(`127.0.0.1:${daemons[0].port}`).waitFor()
  await self.getByTestId('metric-cpu').waitFor()
  await self.getByTestId('metric-mem').waitFor()
  await shot('alone')

  await page.getByTestId('cluster-open-settings').click()
  const settings = page.getByTestId('cluster-config-card')
  await settings.getByTestId('config-cluster-token').filter({ hasText: 'not set' }).waitFor()
  await settings.getByTestId('tunnel-state').waitFor()
  await page.getByTestId('cluster-preferences-card').waitFor()
  await page.getByTestId('settings-cluster').screenshot({ path: join(OUT, 'cluster-settings-alone.png') })
})

check('the scan finds a daemon on this machine that is not in the cluster yet, and its Adopt button fills the adopt form', async () => {
  const extra = `display_name = "node-d"\n[cluster]\npeer_port = ${await freePort()}\n`
  const d = await startDaemon(arg('veskd'), home, { sub: 'node-d', extra, port: await freeSweptPort() })
  daemons.push(d)
  await page.getByTestId('nav-cluster').first().click()
  await page.getByTestId('cluster-discover').click()
  const dialog = page.getByTestId('discover-dialog')
  await dialog.getByTestId('discover-scan').click()
  const row = dialog.getByTestId(`scan-127.0.0.1:${d.port}`)
  await row.getByText('node-d').waitFor()
  await row.getByText('veskd').waitFor()
  await dialog.screenshot({ path: join(OUT, 'cluster-discover.png') })
  await row.getByRole('button', { name: 'Adopt' }).click()
  const adopt = page.getByTestId('adopt-dialog')
  assert.equal(await adopt.getByTestId('adopt-ip').inputValue(), '127.0.0.1')
  assert.equal(await adopt.getByTestId('adopt-port').inputValue(), String(d.port))
  assert.equal(await adopt.getByTestId('adopt-name').inputValue(), 'node-d')
  await adopt.screenshot({ path: join(OUT, 'cluster-adopt.png') })
  await page.keyboard.press('Escape')
})

check('three daemons formed into a cluster show on the page with their names, liveness and metrics; they agree on one leader', async () => {
  // The daemon the scan found (pushed last) stays out of the cluster.
  const members = daemons.slice(0, names.length)
  const a = await daemonSocket(members[0])
  for (const d of members.slice(1)) {
    a.send({ type: 'adopt_node', remote_ip: '127.0.0.1', remote_port: d.port, auth_credential: d.token, cluster_token: null,
      our_advertise_address: null, our_peers: [], display_name: null })
    const ack = await a.next((m) => m.type === 'cluster_action_ack' && m.action === 'adopt_node')
    assert.ok(ack.ok, ack.message)
  }
  a.close()

  await page.getByTestId('nav-cluster').first().click()
  await view().waitFor()
  for (const name of names.slice(1)) {
    const peer = card(name)
    await peer.getByTestId('node-last-heard').filter({ hasText: /s ago/ }).waitFor()
    await peer.getByTestId('metric-cpu').waitFor()
    assert.equal(await peer.getByTestId('node-offline').count(), 0)
  }
  await page.getByTestId('node-leave').waitFor()
  assert.equal(await page.getByTestId('cluster-no-peers').count(), 0)
  assert.equal(await page.getByTestId('node-card-peer').count(), 2)
  // Cards stand in the order of their names.
  const order = await page.locator('.node-card').evaluateAll((cs) =>
    cs.map((c) => [c.dataset.nodeName, Number(getComputedStyle(c).order)]).sort((x, y) => x[1] - y[1]).map((x) => x[0]))
  assert.deepEqual(order, names)

  // One leader: every node sends a leader-preferring client to the same address.
  const leaders = new Set()
  for (const d of members) {
    const s = await daemonSocket(d, { preferLeader: true })
    leaders.add(s.first.type === 'redirect' ? s.first.leader_address : `127.0.0.1:${d.port}`)
    s.close()
  }
  assert.equal(leaders.size, 1, [...leaders].join(' '))
  await shot('formed')
})

check('renaming a peer from its card reaches the cluster and comes back in the status', async () => {
  await card('node-b').getByTestId('node-rename').click()
  const dialog = page.getByTestId('node-config-dialog')
  await dialog.getByTestId('node-config-name').fill('renamed-b')
  await dialog.getByTestId('node-config-save').click()
  await page.locator('[data-sonner-toast]', { hasText: 'Node settings saved' }).first().waitFor()
  await card('renamed-b').getByTestId('metric-cpu').waitFor()
  assert.equal(await card('node-b').count(), 0)
})

check('the settings show the cluster token as configured and every node of the cluster', async () => {
  await page.getByTestId('cluster-open-settings').click()
  const settings = page.getByTestId('cluster-config-card')
  await settings.getByTestId('config-cluster-token').filter({ hasText: 'configured' }).waitFor()
  const rows = settings.getByTestId('config-nodes').locator('li')
  for (const name of ['node-a', 'renamed-b', 'node-c']) await rows.filter({ hasText: name }).waitFor()
  assert.equal(await rows.filter({ hasText: 'Self' }).count(), 1)
  await page.getByTestId('settings-cluster').screenshot({ path: join(OUT, 'cluster-settings-formed.png') })
})
