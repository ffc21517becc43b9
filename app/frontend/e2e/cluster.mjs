// The Cluster page against real daemons: first one daemon alone, then three
// daemons, each with its own etcd member on loopback ports, formed into a
// cluster. Each step waits for what it expects; a wide limit guards against
// a hang only. Screenshots go to VESK_E2E_OUT (else ./e2e-output).
//   node --experimental-websocket e2e/cluster.mjs --app BIN/vesk-app --veskd BIN/veskd
import { mkdirSync } from 'node:fs'
import { createServer as createHttpServer } from 'node:http'
import { createServer } from 'node:net'
import { join, resolve } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, chooseOption, connectPage, coreConnectionShown, desktopContext, launchBrowser, loadPage, openWatchedPage, pageCheck, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const WAIT_MS = waitLimit(120_000)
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
  page = await openWatchedPage(browser, host.url, consoleLines, WAIT_MS)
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

check('the scan finds a daemon on this machine that is not in the cluster yet, and its Adopt button fills the adopt form', async (t) => {
  // A scan sweeps the machine's networks and asks over mDNS: only inside the
  // network namespace of e2e/private_network does it stay on this machine.
  if (process.env.VESK_E2E_PRIVATE_NETWORK !== '1') return t.skip(`not in a private network (${process.env.VESK_E2E_PRIVATE_NETWORK ?? 'not started by e2e/private_network'})`)
  const extra = `display_name = "node-d"\n[cluster]\npeer_port = ${await freePort()}\n`
  const d = await startDaemon(arg('veskd'), home, { sub: 'node-d', extra, port: await freeSweptPort() })
  daemons.push(d)
  await page.getByTestId('nav-cluster').first().click()
  await page.getByTestId('cluster-discover').click()
  const dialog = page.getByTestId('discover-dialog')
  const row = dialog.getByTestId(`scan-127.0.0.1:${d.port}`)
  const named = row.filter({ hasText: 'node-d' }).filter({ hasText: 'veskd' })
  // A scan is one sweep: on a loaded machine the probe of a daemon that is
  // slow to answer can lapse, and the daemon is then listed unnamed or not
  // at all. As a user would, scan again until the daemon is named.
  for (let scans = 1; ; scans++) {
    await dialog.getByTestId('discover-scan').click()
    await dialog.getByTestId('discover-scan').filter({ hasText: 'Scan Network' }).waitFor()
    if (await named.count()) break
    assert.ok(scans < 10, `${scans} scans did not name the daemon on port ${d.port}`)
  }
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
    // A heartbeat can lapse on a loaded machine: the peer is shown online once one comes.
    await peer.getByTestId('node-offline').waitFor({ state: 'detached' })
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

// ---- preferences and shortcuts shared through the cluster ---------------

const FONT_KEY = 'vesk-terminal-font-size'
const notesChord = (p) => p.getByTestId('command-palette').getByTestId('palette-nav-notes').locator('button.kbd')

check('keyboard shortcuts and preferences saved on one app appear in another app connected to another node', async () => {
  // A second app of its own (its own core and local storage), connected to node-b.
  const host2 = await startDevHost(arg('app'), home, 'app2')
  const context2 = await desktopContext(browser)
  const page2 = await context2.newPage()
  page2.setDefaultTimeout(WAIT_MS)
  page2.on('pageerror', (e) => consoleLines.push(`  app 2 uncaught: ${e.message}`))
  try {
    await loadPage(page2, host2.url)
    await connectPage(page2, daemons[1])
    await page2.getByTestId('nav-settings').first().click()
    await page2.getByTestId('settings-tab-cluster').click()
    await page2.getByTestId('cluster-preferences-card').waitFor()
    assert.notEqual(await page2.evaluate((k) => localStorage.getItem(k), FONT_KEY), '17')

    // App 1, on node-a: a terminal font size saved to the cluster, and Go to Notes bound to J.
    await page.getByTestId('nav-settings').first().click()
    await page.getByTestId('settings-tab-appearance').click()
    await page.getByTestId('terminal-font-size').fill('17')
    await page.getByTestId('terminal-font-size').press('Enter')
    await page.waitForFunction((k) => localStorage.getItem(k) === '17', FONT_KEY)
    await page.getByTestId('settings-tab-cluster').click()
    await page.getByTestId('preferences-push').click()
    await toastWith('Preferences saved to cluster').waitFor()
    await page.keyboard.press('F1')
    await notesChord(page).click()
    await page.keyboard.press('j')
    await notesChord(page).filter({ hasText: /^\s*J\s*$/ }).waitFor()
    await page.keyboard.press('Escape')

    // App 2 hears of the saved preferences through node-b, and its pull takes them.
    await page2.getByTestId('preferences-updated').filter({ hasNotText: 'Never' }).waitFor()
    // The pull ends in a reload of the page: the next load waits for it, or
    // that reload would cut the load short.
    const reloaded = page2.waitForEvent('load')
    await page2.getByTestId('preferences-pull').click()
    await reloaded
    await page2.waitForFunction((k) => localStorage.getItem(k) === '17', FONT_KEY)
    // Without a default profile the reloaded page shows the connection its
    // core still holds, to node-b.
    await loadPage(page2, host2.url)
    await coreConnectionShown(page2)
    await page2.getByTestId('nav-settings').first().click()
    await page2.getByTestId('settings-tab-appearance').click()
    await page2.waitForFunction(() => document.querySelector('[data-testid="terminal-font-size"]')?.value === '17')
    // The shortcut is node-b's too: shown in the palette, and J goes to Notes.
    await page2.keyboard.press('F1')
    await notesChord(page2).filter({ hasText: /^\s*J\s*$/ }).waitFor()
    await page2.screenshot({ path: join(OUT, 'cluster-app2-shortcut.png'), fullPage: true })
    await page2.keyboard.press('Escape')
    await page2.getByTestId('command-palette').waitFor({ state: 'detached' })
    await page2.keyboard.press('j')
    await page2.waitForURL(/\/notes/)
  } finally {
    await context2.close()
    await host2.stop()
  }
})

// ---- tasks moved between nodes from the Tasks page ----------------------

// What a daemon itself holds, asked over a socket of its own.
async function ask(d, request, answer) {
  const s = await daemonSocket(d)
  s.send(request)
  const reply = await s.next((m) => m.type === answer || m.type === 'error')
  s.close()
  assert.notEqual(reply.type, 'error', reply.message)
  return reply
}
// Every node lists the whole cluster's tasks; a daemon holds those listed on its node.
const taskIdsOn = async (d) => {
  const node = await nodeIdOf(names[daemons.indexOf(d)])
  return (await ask(d, { type: 'list_tasks' }, 'task_list')).tasks.filter((t) => t.node_id === node).map((t) => t.id)
}
const toastWith = (text) => page.locator('[data-sonner-toast]', { hasText: text }).first()
// A run's output names the daemon that ran it: each has its own config folder.
const RAN_ON = 'echo "ran-on:$XDG_CONFIG_HOME"'
const ranOn = (name) => `ran-on:${join(home.home, name, 'config')}`
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
let destProject = null

async function createTaskOnPage(name) {
  await page.getByTestId('nav-tasks').first().click()
  await page.getByTestId('tasks-view').waitFor()
  await page.getByTestId('tasks-new').click()
  const dialog = page.getByTestId('task-dialog')
  await dialog.getByTestId('task-name').fill(name)
  await dialog.getByTestId('task-working-dir').fill(work)
  await dialog.getByTestId('task-command').fill(RAN_ON)
  // The dialog offers the connected node first. A reconnect under load may
  // have landed on another node of the cluster, so node-a is chosen here.
  assert.ok(Object.values(await nodeIdsByName()).includes(await dialog.getByTestId('task-node').getAttribute('data-value')))
  await chooseOption(dialog.getByTestId('task-node'), { value: await nodeIdOf('node-a') })
  await dialog.getByTestId('task-submit').click()
  const row = page.locator(`[data-task-name="${name}"]`)
  // The one-shot run ends before the task may move.
  await row.getByTestId('task-status').filter({ hasText: 'Done' }).waitFor()
  return { row, id: (await row.getAttribute('data-testid')).replace('task-row-', '') }
}

// The cluster page knows every node's id; the Tasks page is asked by name.
const nodeIds = {}
const nodeIdsByName = async () => Object.fromEntries(await Promise.all(names.map(async (n) => [n, await nodeIdOf(n)])))
async function nodeIdOf(name) {
  if (!nodeIds[name]) {
    const c = await daemonSocket(daemons[names.indexOf(name)])
    c.send({ type: 'cluster_status' })
    nodeIds[name] = (await c.next((m) => m.type === 'cluster_status')).cluster.node_id
    c.close()
  }
  return nodeIds[name]
}

// Opens the edit dialog, chooses the destination project (it belongs to no
// node, so its folder serves on any) and node-c as the destination node.
async function reviewMoveToC(row, workingDir) {
  await row.getByTestId('task-edit').click()
  const dialog = page.getByTestId('task-dialog')
  await dialog.getByTestId('project-search').click()
  await dialog.getByTestId(`project-option-${destProject}`).dispatchEvent('mousedown')
  assert.equal(await dialog.getByTestId('task-working-dir').inputValue(), work)
  await chooseOption(dialog.getByTestId('task-node'), { value: await nodeIdOf('node-c') })
  await dialog.getByText('Moving transfers the task and its run history.').waitFor()
  if (workingDir) await dialog.getByTestId('task-working-dir').fill(workingDir)
  await dialog.getByTestId('task-submit').filter({ hasText: 'Review Move' }).click()
  const confirm = page.getByTestId('task-move-confirm')
  await confirm.getByText('The task and its run history will move together.').waitFor()
  await confirm.getByRole('button', { name: 'Move Task' }).click()
  await toastWith('Task move requested').waitFor()
}

// Where a leader-preferring client lands now.
async function leaderPort() {
  const s = await daemonSocket(daemons[0], { preferLeader: true })
  const leader = s.first.type === 'redirect' ? s.first.leader_address : `127.0.0.1:${daemons[0].port}`
  s.close()
  return leader.split(':').pop()
}

// The page connects again, preferring the leader, and so lands on whichever
// node leads now. A follower sends a request for another node's task to the
// leader, and the Tasks page does not follow that. Under load the leadership
// can move at any time, also while the page connects: the page is on the
// leader once the node it says it is on is the one that leads after its
// connect; else it connects again.
async function connectToLeader() {
  const indicator = page.getByTestId('connection-indicator').filter({ hasText: 'Connected to' })
  const seen = []
  for (let attempt = 1; ; attempt++) {
    await page.getByTestId('nav-connection').first().click()
    await page.getByTestId('disconnect').click()
    await page.getByTestId('quick-connect').waitFor()
    await page.getByTestId('quick-port').fill(String(daemons[0].port))
    await page.locator('#quick-token').fill(daemons[0].token)
    await page.getByTestId('quick-connect-button').click()
    await indicator.waitFor()
    const shown = (await indicator.textContent()).trim().match(/:(\d+)$/)?.[1]
    const leads = await leaderPort()
    if (shown === leads) return
    seen.push(`the page said it was on ${shown}, and ${leads} led`)
    if (attempt === 5) assert.fail(`the page never landed on the leader: ${seen.join('; ')}`)
  }
}

// Asks for the task's runs again until one shows `text` (a run on another
// node is heard of when its history is read).
async function historyShows(row, text) {
  const runs = page.getByTestId('task-run-history')
  for (;;) {
    await row.getByTestId('task-history').click()
    await runs.waitFor()
    try {
      // Only a guard between two readings: the next reading asks again.
      await runs.getByTestId('run-output').filter({ hasText: text }).waitFor({ timeout: 3_000 })
      return runs
    } catch {}
    await row.getByTestId('task-history').click()
    await runs.waitFor({ state: 'detached' })
  }
}

check('a task made on node-a and moved from the Tasks page to node-c runs there, no longer on node-a, with its runs kept', async () => {
  const made = await ask(daemons[0], { type: 'create_project', name: 'shared-work', description: null, working_dir: work,
    node_id: null, run_as_users: {}, default_shell: null }, 'project_created')
  destProject = made.project.id
  await connectToLeader()
  const { row, id } = await createTaskOnPage('moving')
  const runs = await historyShows(row, ranOn('node-a'))
  const firstRun = (await runs.locator('.task-run').first().getAttribute('data-testid'))
  await row.getByTestId('task-history').click()

  await reviewMoveToC(row, null)
  await toastWith('Task "moving" moved').waitFor()
  await row.getByTestId('task-node-text').filter({ hasText: /^\s*node-c\s*$/ }).waitFor()
  assert.deepEqual(await taskIdsOn(daemons[2]), [id])
  assert.ok(!(await taskIdsOn(daemons[0])).includes(id))
  assert.equal(await page.evaluate((t) => JSON.parse(localStorage.getItem('vesk:task-move-recovery') || '{}')[t] ?? null, id), null)
  // Listed again from node-a (the Tasks page asks when it is shown), the task is still there, on node-c.
  const lists = () => page.evaluate(() => window.__veskTap.events.filter((e) => e.event === 'vesk:task-list').length)
  const before = await lists()
  await page.getByTestId('nav-cluster').first().click()
  await view().waitFor()
  await page.getByTestId('nav-tasks').first().click()
  await page.waitForFunction((n) => window.__veskTap.events.filter((e) => e.event === 'vesk:task-list').length > n, before)
  await row.getByTestId('task-node-text').filter({ hasText: /^\s*node-c\s*$/ }).waitFor()

  // Run now: node-c runs it, and the run from node-a is still in its history.
  await row.getByTestId('task-trigger').click()
  await toastWith('Task "moving" triggered').waitFor()
  const after = await historyShows(row, ranOn('node-c'))
  await after.locator(`[data-testid="${firstRun}"]`).waitFor()
  assert.equal(await after.locator('.task-run').count(), 2)
  assert.deepEqual(await taskIdsOn(daemons[2]), [id])
  await shot('task-moved')
  await row.getByTestId('task-history').click()
})

check('a move that fails part-way is offered for abort in the edit dialog; aborting it leaves the task on its node', async () => {
  const { row, id } = await createTaskOnPage('staying')
  // node-c has no such folder: it cannot take the task over, and gives it back.
  await reviewMoveToC(row, join(work, 'missing-on-c'))
  await toastWith('Retry will resume the same move.').waitFor()
  const kept = await page.evaluate((t) => JSON.parse(localStorage.getItem('vesk:task-move-recovery'))[t], id)
  assert.equal(kept.recoverable, true)
  assert.equal(kept.target_node_id, await nodeIdOf('node-c'))

  await row.getByTestId('task-edit').click()
  const dialog = page.getByTestId('task-dialog')
  const notice = dialog.getByTestId('task-move-recoverable')
  await notice.getByText('Recoverable move available').waitFor()
  await notice.getByText(kept.failure_message).waitFor()
  assert.equal(await dialog.getByTestId('task-working-dir').inputValue(), join(work, 'missing-on-c'))
  await shot('task-move-recoverable')
  await notice.getByRole('button', { name: 'Abort Move' }).click()
  const confirm = page.getByTestId('confirm-dialog')
  await confirm.getByText('This cleans up the recoverable move operation for "staying".').waitFor()
  await confirm.getByRole('button', { name: 'Abort Move' }).click()
  await toastWith('Task move abort requested').waitFor()
  await toastWith('Task move aborted').waitFor()
  await page.waitForFunction((t) => !(JSON.parse(localStorage.getItem('vesk:task-move-recovery') || '{}')[t]), id)
  await dialog.waitFor({ state: 'detached' })

  assert.ok((await taskIdsOn(daemons[0])).includes(id))
  assert.ok(!(await taskIdsOn(daemons[2])).includes(id))
  await row.getByTestId('task-node-text').filter({ hasText: /^\s*node-a\s*$/ }).waitFor()
  await row.getByTestId('task-edit').click()
  await dialog.getByTestId('task-name').waitFor()
  assert.equal(await dialog.getByTestId('task-move-recoverable').count(), 0)
  assert.equal((await dialog.getByTestId('task-submit').textContent()).trim(), 'Save Changes')
  await page.keyboard.press('Escape')
})

// ---- the Cluster page's update buttons, node commands and removal --------

check('with a manifest URL set, Check Updates counts the nodes behind it, each card offers its update, and Update All reaches the daemons', async () => {
  const manifest = JSON.stringify({ version: '999.0.0', build_date: '2026-01-02T03:04:05Z', artifacts: [] })
  const server = createHttpServer((req, res) => {
    res.writeHead(req.url === '/manifest.json' ? 200 : 404, { 'content-type': 'application/json' })
    res.end(req.url === '/manifest.json' ? manifest : '{}')
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  try {
    await page.getByTestId('nav-settings').first().click()
    await page.getByTestId('settings-tab-updates').click()
    await page.getByTestId('update-url').fill(`http://127.0.0.1:${server.address().port}/`)
    await page.getByTestId('update-save').click()
    await page.getByTestId('nav-cluster').first().click()
    await view().waitFor()
    const checkButton = page.getByTestId('cluster-check-updates')
    assert.match(await checkButton.getAttribute('title'), /^Fetch http:\/\/127\.0\.0\.1:\d+\/manifest\.json and refresh per-node update buttons$/)
    await checkButton.click()
    await toastWith('semi-stable manifest v999.0.0 - 3 nodes can be updated').waitFor()
    for (const name of ['node-a', 'renamed-b', 'node-c'])
      await card(name).getByTestId('node-update').filter({ hasText: 'Update from URL (v999.0.0)' }).waitFor()
    await shot('updates')
    // The daemons fetch only from https: their refusal comes back as their verdict.
    await page.getByTestId('cluster-update-all').click()
    await page.locator('[data-sonner-toast]', { hasText: 'Update node daemon failed' }).filter({ hasText: 'has no daemon artifact' }).first().waitFor()
  } finally {
    server.close()
  }
})

check('a shell added to a peer in its settings runs from its card, and its session opens', async () => {
  await card('node-c').getByTestId('node-rename').click()
  const dialog = page.getByTestId('node-config-dialog')
  await dialog.getByTestId('shell-add').click()
  await dialog.getByTestId('shell-edit-name').fill('e2e-shell')
  await dialog.getByTestId('shell-edit-program').fill('/bin/sh')
  await dialog.getByTestId('shell-edit-apply').click()
  await dialog.getByTestId('node-config-save').click()
  await dialog.waitFor({ state: 'detached' })
  const shells = card('node-c').getByTestId('node-shells')
  await shells.getByText('e2e-shell').waitFor()
  await shells.getByRole('button', { name: 'Run e2e-shell' }).click()
  const started = toastWith('Command "e2e-shell" started - session e2e-shell')
  await started.waitFor()
  await started.getByRole('button', { name: 'View' }).click()
  await page.getByTestId('session-detail').getByText('e2e-shell').first().waitFor()
  const listed = await ask(daemons[2], { type: 'list_sessions' }, 'session_list')
  assert.ok(listed.sessions.some((x) => x.name === 'e2e-shell'), 'node-c runs no session e2e-shell')
  await shot('node-command-session')
})

check('removing a peer from its card takes it out of the cluster and off the page', async () => {
  await page.getByTestId('nav-cluster').first().click()
  await view().waitFor()
  await card('renamed-b').getByTestId('node-remove').click()
  const confirm = page.getByTestId('confirm-dialog')
  await confirm.getByText('This will disconnect renamed-b').waitFor()
  await confirm.getByRole('button', { name: 'Remove' }).click()
  await card('renamed-b').waitFor({ state: 'detached' })
  // The removal's own status takes the card away; the peers the cluster
  // settles on come with its next status, so the cards are read once they
  // are one (or the wait ends, and the names say what stayed).
  const peers = () => page.getByTestId('node-card-peer').evaluateAll((cards) => cards.map((c) => c.dataset.nodeName))
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="node-card-peer"]').length === 1, null, { timeout: WAIT_MS }).catch(() => {})
  assert.deepEqual(await peers(), ['node-c'])
  await card('node-c').getByTestId('metric-cpu').waitFor()
  const status = await ask(daemons[0], { type: 'cluster_status' }, 'cluster_status')
  assert.deepEqual(status.cluster.peers.map((p) => p.display_name), ['node-c'])
  await shot('removed')
})
