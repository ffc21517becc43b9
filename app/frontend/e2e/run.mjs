// End-to-end checks of the page against the real chain: veskd <- app core <-
// development host <- Chromium. Each check waits for what it expects (a wide
// limit guards against a hang, never a count within a time).
//   node e2e/run.mjs --app BIN/vesk-app --veskd BIN/veskd --vesk BIN/vesk
import { spawn } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { GALLERY_DIALOGS, GALLERY_ROUTES, GALLERY_SIZES, GALLERY_THEMES, seedGallery, writeGallery } from './gallery.mjs'
import { arg, chooseOption, createProjectInNewSession, launchBrowser, loadPage, openRoute, phoneContext, privateHome, readText, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const WAIT_MS = waitLimit(60_000)
const home = privateHome('vesk-frontend-e2e-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
let daemon, host, browser, desktop, page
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
const tap = (p = page) => p.evaluate(() => window.__veskTap)
/** The sessions the workspace's panes show, in pane order. */
const panelSessions = (p = page) =>
  p.evaluate(() => [...document.querySelectorAll('[data-testid^="terminal-panel-"]')].map((e) => e.dataset.testid.slice('terminal-panel-'.length)))

// What the page saw, for the report of a failed check: the bridge traffic's
// last commands and events and the tail of the page's diagnostics log.
async function pageReport(p = page) {
  try {
    const t = await tap(p)
    const short = (v) => JSON.stringify(v).slice(0, 240)
    const sent = t.sent.slice(-30).map((m) => `  > ${m.id} ${m.cmd} ${short(m.args)}`)
    const replies = t.replies.slice(-30).map((r) => `  < ${r.id} ${short(r.ok ?? { err: r.err })}`)
    const events = t.events.slice(-40).map((e) => `  * ${e.event} ${short(e.payload)}`)
    const log = await p.evaluate(() => {
      try {
        return JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') ?? '[]').map((l) => `  ${String(l).slice(0, 300)}`)
      } catch {
        return []
      }
    })
    return ['console:', ...consoleLines.slice(-20), 'commands:', ...sent, 'replies:', ...replies, 'events:', ...events, 'diagnostics:', ...log.slice(-40)].join('\n')
  } catch (e) {
    return `(no page report: ${e})`
  }
}

/** A check whose failure carries the page's report. */
function check(name, body) {
  test(name, async (t) => {
    try {
      await body(t)
    } catch (e) {
      e.message += `\n--- page report ---\n${await pageReport()}`
      throw e
    }
  })
}
const statusText = () => page.getByTestId('status-text').first().textContent()
async function typeInTerminal(text) {
  await page.getByTestId('terminal-slot').click()
  await page.keyboard.type(text)
}

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  host = await startDevHost(arg('app'), home)
  ;({ browser, context: desktop } = await launchBrowser().then((b) => ((page = null), b)).then(async (b) => {
    page = await b.context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    page.on('console', (m) => ['error', 'warning'].includes(m.type()) && consoleLines.push(`  ${m.type()}: ${m.text()}`))
    page.on('pageerror', (e) => consoleLines.push(`  uncaught: ${e.message}`))
    return b
  }))
  await loadPage(page, host.url)
  // The page asks the core for its profiles at start; a core that answers
  // "not found" is broken, and every check fails with its answer.
  const deadline = Date.now() + WAIT_MS
  let answer
  while (!answer && Date.now() < deadline) {
    const t = await tap()
    const ask = t.sent.find((m) => m.cmd === 'get_profiles')
    answer = ask && t.replies.find((r) => r.id === ask.id)
    if (!answer) await page.waitForTimeout(100)
  }
  if (answer?.err !== undefined && /not found/.test(answer.err)) throw new Error(`the app core cannot answer get_profiles: ${answer.err}`)
  {
    const probe = await page.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url.replace(/^http/, 'ws').replace('/?', '/bridge?'))
      ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: 'list_sessions', args: {} }))
      ws.onmessage = (m) => {
        const msg = JSON.parse(m.data)
        if (msg.id === 1) (ws.close(), resolve(msg))
      }
    }), host.url)
    if (probe.err !== undefined && /not found/.test(probe.err)) throw new Error(`the app core cannot answer list_sessions: ${probe.err}`)
  }
})

// Screenshots of the views, for a reviewer to look at (not compared).
const SHOTS = process.env.VESK_E2E_SHOTS || join(process.cwd(), 'e2e-screenshots')
async function shot(p, name) {
  mkdirSync(SHOTS, { recursive: true })
  await p.screenshot({ path: join(SHOTS, `${name}.png`) })
}
const paneRows = (p, id) =>
  p.evaluate((id) => [...document.querySelectorAll(`[data-testid="terminal-panel-${id}"] .xterm-rows > div`)].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd()), id)
async function untilPane(p, id, pred, what) {
  const deadline = Date.now() + WAIT_MS
  let rows = []
  while (Date.now() < deadline) {
    rows = await paneRows(p, id)
    if (pred(rows)) return rows
    await p.waitForTimeout(100)
  }
  throw new Error(`timed out waiting for ${what}; the pane of ${id} shows:\n${rows.join('\n')}`)
}
async function runPalette(p, id) {
  await p.keyboard.press('F1')
  await p.getByTestId('command-palette').waitFor()
  await p.getByTestId(`palette-${id}`).click()
  await p.getByTestId('command-palette').waitFor({ state: 'detached' })
}
/**
 * Focuses a session's pane and makes sure this page holds its claim: an
 * earlier check's other client (the phone) may have taken it over, which
 * leaves the pane read-only until "Take over".
 */
async function ownPane(p, id) {
  const panel = p.locator(`[data-testid="terminal-panel-${id}"]`)
  await panel.locator('[data-testid="terminal-slot"]').click()
  const deadline = Date.now() + WAIT_MS
  while (Date.now() < deadline && (await panel.getAttribute('data-owned')) !== 'true') {
    const banner = panel.getByTestId('read-only-banner')
    if (await banner.isVisible()) await banner.getByTestId('take-over').click()
    await p.waitForTimeout(100)
  }
  assert.equal(await panel.getAttribute('data-owned'), 'true', `this page holds the claim of ${id}`)
  await panel.locator('[data-testid="terminal-slot"]').click()
}
const WORKSPACE_COMMANDS = [
  'ws-split-right', 'ws-split-left', 'ws-split-down', 'ws-split-up', 'ws-balance-panes', 'ws-close-pane', 'ws-close-session',
  'ws-next-tab', 'ws-prev-tab', 'ws-next-project', 'ws-prev-project', 'term-reload-history', 'term-find', 'term-clear',
  'term-copy', 'term-paste', 'term-select-all',
]
let leftId, rightId
const consoleLines = []


after(async () => {
  await browser?.close()
  for (const c of others) c.kill('SIGKILL')
  await host?.stop()
  await daemon?.stop()
  home.remove()
})

check('the connect view refuses a wrong token with the core\'s text and connects with the right one', async (t) => {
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
  // The daemon's refusal, word for word, as the core words it.
  assert.equal(shown.trim(), `Failed to connect to any cluster node.\nTried:\n127.0.0.1:${daemon.port}: authentication failed: invalid token`)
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
  // Connected through the profile, as after a reload: the sessions claimed
  // from here on belong to this profile's connections.
  await page.getByTestId('profile-e2e').getByRole('button', { name: 'Connect' }).click()
  const deadline = Date.now() + WAIT_MS
  let answered
  while (!answered && Date.now() < deadline) {
    const t = await tap()
    const ask = t.sent.findLast((m) => m.cmd === 'connect' && m.args.profileName === 'e2e')
    answered = ask && t.replies.find((r) => r.id === ask.id && r.ok)
    if (!answered) await page.waitForTimeout(100)
  }
  assert.ok(answered, 'connected through the profile')
})

check('the session list shows a session another client creates', async (t) => {
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('session-list').waitFor()
  // Nothing yet, so a row that shows up came from the other client, live.
  await page.getByText('No active sessions').waitFor()
  const cli = spawn(arg('vesk'), ['open', '--shell', '/bin/sh', '--dir', work], {
    env: home.cliEnv(daemon),
    stdio: ['ignore', 'ignore', 'ignore'],
  })
  others.push(cli)
  await page.locator('[data-testid^="session-row-"]').first().waitFor()
  cli.kill('SIGINT')
})

let sessionId
check('the new-session dialog picks a folder, starts a shell whose prompt shows, and typing reaches it', async (t) => {
  await page.getByTestId('new-session').click()
  await page.getByTestId('new-session-dialog').waitFor()
  // Opening puts the focus into the project search.
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'project-search')
  // No project yet: Create waits for one, made here.
  assert.equal(await page.getByTestId('new-session-create').isDisabled(), true)
  await createProjectInNewSession(page, 'e2e-work', work)
  // The working directory comes from the folder picker, which lists the
  // daemon's folders.
  await page.getByTestId('browse-directories').click()
  await page.getByTestId('fs-picker').waitFor()
  await page.getByRole('button', { name: 'Type a path' }).click()
  await page.getByTestId('fs-typed-path').fill(home.home)
  await page.getByTestId('fs-typed-path').press('Enter')
  await page.getByTestId('fs-dir-work').click()
  await page.getByTestId('fs-current').filter({ hasText: work }).waitFor()
  await page.getByTestId('fs-select').click()
  await page.getByTestId('fs-picker').waitFor({ state: 'detached' })
  assert.equal(await page.getByTestId('new-session-dir').inputValue(), work)
  await page.getByTestId('new-session-name').fill('e2e-shell')
  await page.getByTestId('new-session-create').click()
  await page.getByTestId('workspace').waitFor()
  await untilTerminal((rows) => rows.some((r) => /[$#] ?$/.test(r)), 'the shell prompt')
  sessionId = (await panelSessions())[0]
  assert.ok(sessionId)

  await typeInTerminal('echo hello\n')
  await untilTerminal((rows) => rows.some((r) => r === 'hello'), '"hello" on a line of its own')
})

check('a burst of 200 keystrokes arrives in order', async (t) => {
  const burst = Array.from({ length: 200 }, (_, i) => 'abcdefghijklmnopqrstuvwxyz0123456789'[i % 36]).join('')
  const file = join(work, 'burst.txt')
  await typeInTerminal(`printf %s ${burst} > burst.txt\n`)
  assert.equal(await untilFile(file, (t) => t.length >= 200, 'the burst file'), burst)
})

check('resizing the window resizes the PTY', async (t) => {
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

check('a snapshot taken right after a line feed leaves the next output on a line of its own', async (t) => {
  // The program stops right after a line feed until the file "go" exists;
  // a resize makes the page fetch a snapshot meanwhile, whose text then
  // ends with that line feed.
  const go = join(work, 'go')
  await typeInTerminal("printf 'paused\\n'; while [ ! -e go ]; do sleep 0.1; done; echo released\n")
  await untilTerminal((rows) => rows.includes('paused'), '"paused" on a line of its own')
  const histories = async () => (await tap()).events.filter((e) => e.event === 'vesk:session-history' && e.payload.session_id === sessionId)
  const before = (await histories()).length
  await page.setViewportSize({ width: 1000, height: 600 })
  const deadline = Date.now() + WAIT_MS
  while ((await histories()).length === before && Date.now() < deadline) await page.waitForTimeout(100)
  const snapshot = (await histories()).at(-1)
  assert.ok((await histories()).length > before, 'a snapshot after the resize')
  writeFileSync(go, '')
  await untilTerminal((rows) => rows.includes('released'), `"released" on a line of its own after the snapshot ${JSON.stringify(snapshot.payload.lines.slice(-3))}`)
  // The later checks lay the terminal out at the size they had.
  const boundaries = async () => (await tap()).events.filter((e) => e.event === 'vesk:pty-resize-boundary')
  const wide = (await boundaries()).length
  await page.setViewportSize({ width: 900, height: 600 })
  while ((await boundaries()).length === wide && Date.now() < deadline + WAIT_MS) await page.waitForTimeout(100)
})

check('a reload restores the terminal from its cache and the stream goes on without a gap or a duplicate', async (t) => {
  // The cache is written a while after a snapshot; wait until it holds the
  // terminal at its present width, written after the last snapshot, which
  // came after the last resize (a resize fetches one a moment later). Then
  // no cache write is pending, and the output typed below is not in it.
  const width = (await tap()).events.filter((e) => e.event === 'vesk:pty-resize-boundary').at(-1).payload.cols
  const cachedRecord = () => page.evaluate(
    (id) => new Promise((resolve) => {
      const open = indexedDB.open('vesk-terminal-cache', 1)
      open.onerror = () => resolve(null)
      open.onsuccess = () => {
        const get = open.result.transaction('sessions').objectStore('sessions').get(id)
        get.onsuccess = () => resolve(get.result ? { last_seq: get.result.last_seq, cols: get.result.cols, cached_at: get.result.cached_at } : null)
        get.onerror = () => resolve(null)
      }
    }),
    sessionId,
  )
  const lastSnapshotAt = async () => {
    const ours = (e) => e.payload?.session_id === sessionId
    const events = (await tap()).events
    const boundary = events.findLastIndex((e) => e.event === 'vesk:pty-resize-boundary' && ours(e))
    const snapshot = events.findLastIndex((e) => e.event === 'vesk:session-history' && ours(e) && !e.payload.more)
    if (snapshot < boundary) return null
    const log = await page.evaluate(() => JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') ?? '[]'))
    const applied = log.findLast((l) => /applied session history snapshot/.test(l) && l.includes(sessionId))
    return applied ? Date.parse(applied.slice(0, applied.indexOf(' '))) : null
  }
  const settled = (r, at) => r?.cols === width && r.last_seq > 0 && at !== null && r.cached_at > at
  const deadline = Date.now() + WAIT_MS
  let record = await cachedRecord()
  let at = await lastSnapshotAt()
  while (!settled(record, at) && Date.now() < deadline) {
    await page.waitForTimeout(100)
    at = await lastSnapshotAt()
    record = await cachedRecord()
  }
  assert.ok(settled(record, at), `a cached terminal ${width} columns wide, written after the last snapshot (${at}): ${JSON.stringify(record)}`)
  // Output after the cached point comes back from the daemon after the reload.
  await typeInTerminal('echo before-reload\n')
  const shown = await untilTerminal((rows) => rows.includes('before-reload'), 'the line before the reload')
  const content = shown.filter((r) => r !== '').join('\n')
  const outputSeqs = (events) => events.filter((e) => e.event === 'vesk:output' && e.payload.session_id === sessionId && e.payload.seq > 0).map((e) => e.payload.seq)
  const lastSeqBefore = Math.max(record.last_seq, ...outputSeqs((await tap()).events))

  await page.reload()
  // The lines written before come back once each (the layout may differ:
  // the cache holds the emulator's rows, a later snapshot the daemon's text).
  const back = await untilTerminal((rows) => ['hello', 'before-reload'].every((l) => rows.includes(l)), `the lines before the reload:\n${content}\n`)
  assert.deepEqual(['hello', 'before-reload'].map((l) => back.filter((r) => r === l).length), [1, 1], 'no line twice')
  const seen = await tap()
  // The record the page restored from: a snapshot fetched after the one
  // awaited above (a resize's) may have rewritten it meanwhile.
  const log = await page.evaluate(() => JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') ?? '[]'))
  const restored = log.findLast((l) => /restored terminal from cache/.test(l) && l.includes(sessionId))
  assert.ok(restored, 'restored from the cache')
  // Its emulator is the spare the connect's minimum wait opened.
  const made = log.findLast((l) => /creating terminal entry/.test(l) && l.includes(sessionId))
  assert.match(made ?? '', /"spare":true/, `the reloaded terminal took the spare emulator: ${made}`)
  const cachedSeq = Number(restored.match(/"last_seq":(\d+)/)?.[1])
  assert.ok(cachedSeq >= record.last_seq, `the restored record ${restored} is the one read before or a later one ${JSON.stringify(record)}`)
  const subscribe = seen.sent.find((m) => m.cmd === 'subscribe_output' && m.args.sessionId === sessionId)
  assert.ok(subscribe, 'the page subscribed again')
  // The first screen asked first: the session list (with the projects and
  // the cluster's status it needs), then the terminal's claim and snapshot,
  // and only then the other views' lists, each asked.
  const order = seen.sent.map((m) => m.cmd)
  const history = seen.sent.findIndex((m) => m.cmd === 'get_session_history' && m.args.sessionId === sessionId)
  const claim = seen.sent.findIndex((m) => m.cmd === 'claim_session' && m.args.sessionId === sessionId)
  assert.ok(order.indexOf('list_sessions') < claim && claim < history, `list, claim, snapshot in that order: ${order.join(' ')}`)
  for (const list of ['chat_list', 'list_tasks', 'list_teams', 'get_cluster_config'])
    assert.ok(order.indexOf(list) > history, `${list} asked after the terminal's snapshot: ${order.join(' ')}`)
  assert.equal(subscribe.args.fromSeq, cachedSeq, `resumed from the cached point ${restored}`)
  // A record written after all of the output before the reload leaves
  // nothing to replay; otherwise frames follow the cached point.
  const seqs = outputSeqs(seen.events)
  if (cachedSeq < lastSeqBefore) assert.ok(seqs.length > 0, `frames replayed after the cached point ${cachedSeq}`)
  if (seqs.length > 0) assert.equal(seqs[0], cachedSeq + 1)
  seqs.forEach((s, i) => assert.equal(s, seqs[0] + i, `contiguous at ${i}: ${seqs}`))

  await typeInTerminal('echo after-reload\n')
  const after = await untilTerminal((rows) => rows.includes('after-reload'), 'the line after the reload')
  assert.equal(after.filter((r) => r === 'before-reload').length, 1)
})

const previewOverlay = () => page.getByTestId('file-preview')
// Focused without a click, which could land on an earlier link.
async function typeAtPrompt(text) {
  await page.locator('.xterm-helper-textarea').focus()
  await page.keyboard.type(text)
}
const pointerAway = () => page.mouse.move(5, 5)
// Prints the path and waits for it on a row of its own with the prompt
// below it (output that scrolls the terminal would close a preview); that
// row and where a pointer rests on it.
async function printPath(path) {
  await typeAtPrompt(`echo ${path}\n`)
  const rows = await untilTerminal((rows) => {
    const last = rows.findLastIndex((r) => r !== '')
    return last > 0 && /[$#]$/.test(rows[last]) && rows[last - 1] === path
  }, `the printed path ${path} and the prompt below it`)
  const row = rows.lastIndexOf(path)
  const box = await page.locator('.xterm-rows > div').nth(row).boundingBox()
  return { row, at: { x: box.x + 20, y: box.y + box.height / 2 } }
}
// Prints the path and rests the pointer on it until its preview shows.
async function hoverPath(path) {
  const { at } = await printPath(path)
  await page.mouse.move(at.x, at.y)
  await previewOverlay().waitFor()
  return at
}

// After the reload's check, whose lines before the reload must still be in view.
check('a scroll of the terminal\'s viewport that no gesture came with leaves the view at the bottom: the output after it is in view', async (t) => {
  // As the viewport element's late catch-up with a flood or a reset does:
  // its scroll event takes the emulator to a row long gone by.
  const go = join(work, 'go-on')
  await typeInTerminal("seq 1 300; while [ ! -e go-on ]; do sleep 0.1; done; echo after-$((20+3))\n")
  await untilTerminal((rows) => rows.includes('300'), 'the rows before the scroll')
  await page.evaluate(async () => {
    document.querySelector('[data-testid="terminal-slot"] .xterm-viewport').scrollTop = 0
    // Its scroll event comes in the next frame.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  })
  writeFileSync(go, '')
  await untilTerminal((rows) => rows.includes('after-23'), '"after-23" in view')
})

check('a file path the shell prints previews the file from the node on hover', async (t) => {
  const short = join(work, 'short.txt')
  const long = join(work, 'long.log')
  writeFileSync(short, 'first preview line\nsecond preview line\n')
  writeFileSync(long, Array.from({ length: 100 }, (_, i) => `log line ${i + 1}`).join('\n') + '\n')
  // The workspace's sidebars leave a 900-pixel window too few columns for
  // the temporary folder's paths on one row.
  const boundaries = async () => (await tap()).events.filter((e) => e.event === 'vesk:pty-resize-boundary')
  const narrow = (await boundaries()).length
  // A window already this size is not resized, and no boundary comes.
  const { width, height } = page.viewportSize() ?? {}
  const resized = width !== 1280 || height !== 800
  await page.setViewportSize({ width: 1280, height: 800 })
  const wideBy = Date.now() + WAIT_MS
  while (resized && (await boundaries()).length === narrow && Date.now() < wideBy) await page.waitForTimeout(100)
  const overlay = previewOverlay()

  await hoverPath(short)
  assert.equal((await page.getByTestId('file-preview-path').textContent()).trim(), short)
  assert.match(await page.getByTestId('file-preview-node').textContent(), /^Node: \S/)
  await page.getByTestId('file-preview-text').waitFor()
  assert.equal(await page.getByTestId('file-preview-text').textContent(), 'first preview line\nsecond preview line')
  assert.equal(await page.getByTestId('file-preview-truncated').count(), 0)
  const asked = (await tap()).sent.filter((m) => m.cmd === 'fs_read_text').map((m) => m.args.path)
  assert.deepEqual(asked, [short])
  await pointerAway()
  await overlay.waitFor({ state: 'detached' })

  // A long file shows its first 60 lines and says it is cut; a click pins
  // the preview, which then stays when the pointer leaves, until Escape.
  const at = await hoverPath(long)
  await page.getByTestId('file-preview-truncated').waitFor()
  assert.equal((await page.getByTestId('file-preview-truncated').textContent()).trim(), 'Truncated - open the file to see the rest.')
  const lines = (await page.getByTestId('file-preview-text').textContent()).split('\n')
  assert.equal(lines.length, 60)
  assert.deepEqual([lines[0], lines.at(-1)], ['log line 1', 'log line 60'])
  await page.mouse.click(at.x, at.y)
  await page.getByTestId('file-preview-close').waitFor()
  await pointerAway()
  await page.waitForTimeout(600) // past the hide delay of an unpinned preview
  assert.equal(await overlay.count(), 1)
  // Escape from outside the terminal, which would pass it on to the shell.
  await page.getByTestId('file-preview-path').click()
  await page.keyboard.press('Escape')
  await overlay.waitFor({ state: 'detached' })

  // Blank lines push the paths off the screen, so that later taps on the
  // terminal land on no link.
  await typeAtPrompt('yes "" | head -n 60\n')
  await untilTerminal((rows) => !rows.some((r) => r.includes(work)), 'the paths off the screen')
})

// The emulator looks for a link only when the pointer enters another cell;
// rows drawn anew under a pointer at rest (the snapshot a reload or a
// reconnect asks for) must still show the link that lands under it.
check('a path drawn anew under a resting pointer previews its file', async (t) => {
  const path = join(work, 'resting.txt')
  writeFileSync(path, 'under a resting pointer\n')
  const overlay = previewOverlay()
  const { row, at } = await printPath(path)
  // Cleared in the page only: the daemon's history still holds the path,
  // and the pointer comes to rest where it was, on a blank row.
  await runPalette(page, 'term-clear')
  await untilTerminal((rows) => !rows.includes(path) && rows[row] === '', 'the terminal cleared')
  await page.mouse.move(at.x, at.y)
  // The whole history written anew puts the path back under the pointer.
  const asked = (await tap()).sent.filter((m) => m.cmd === 'get_session_history').length
  await page.locator('.xterm-helper-textarea').focus()
  await page.keyboard.press('Control+Shift+H')
  await untilTerminal((rows) => rows[row] === path, `the path back on row ${row}`)
  assert.ok((await tap()).sent.filter((m) => m.cmd === 'get_session_history').length > asked, 'the history was asked for again')
  await overlay.waitFor()
  assert.equal((await page.getByTestId('file-preview-path').textContent()).trim(), path)
  await page.getByTestId('file-preview-text').waitFor()
  assert.equal(await page.getByTestId('file-preview-text').textContent(), 'under a resting pointer')
  await pointerAway()
  await overlay.waitFor({ state: 'detached' })
  await typeAtPrompt('yes "" | head -n 60\n')
  await untilTerminal((rows) => !rows.some((r) => r.includes(work)), 'the paths off the screen')
})

check('on a phone, the on-screen keyboard\'s edits reach the shell once each, and a long press selects a word', async (t) => {
  const context = await phoneContext(browser)
  try {
    const phone = await context.newPage()
    phone.setDefaultTimeout(WAIT_MS)
    t.reportPage = phone
    await loadPage(phone, host.url.replace('/?', `/sessions/${sessionId}?`))
    const textarea = phone.locator('.xterm-helper-textarea')
    await textarea.waitFor({ state: 'attached' })
    await phone.locator('.xterm-rows').filter({ hasText: /[$#]/ }).first().waitFor()
    // The desktop page holds the session; the phone takes it over.
    await phone.getByTestId('read-only').getByRole('button', { name: 'Take over' }).click()
    await phone.getByTestId('read-only').waitFor({ state: 'detached' })
    await phone.getByTestId('terminal-slot').click()
    // What an on-screen keyboard does: it rewrites the textarea inside a
    // composition; the emulator reports the composed text on its own too.
    const compose = (value) => phone.evaluate((value) => {
      const ta = document.querySelector('.xterm-helper-textarea')
      ta.focus()
      ta.dispatchEvent(new CompositionEvent('compositionstart', { data: '', bubbles: true }))
      ta.value = value
      ta.setSelectionRange(value.length, value.length)
      ta.dispatchEvent(new InputEvent('input', { inputType: 'insertCompositionText', data: value, isComposing: true, bubbles: true }))
      ta.dispatchEvent(new CompositionEvent('compositionend', { data: value, bubbles: true }))
    }, value)
    // A swiped word, then its last letter corrected.
    await compose('printf %s hellp')
    await compose('printf %s hello')
    await compose('printf %s hello > ime.txt')
    await phone.keyboard.press('Enter')
    assert.equal(await untilFile(join(work, 'ime.txt'), (t) => t.length > 0, 'the composed command\'s file'), 'hello')

    // Keys typed one by one (a hardware keyboard, or Chromium's emulation):
    // the first blank of each line arrives once, as every other key.
    for (const name of ['space1.txt', 'space2.txt']) {
      await phone.keyboard.type(`x='a b c';printf %s "$x" > ${name}`)
      await phone.keyboard.press('Enter')
      assert.equal(await untilFile(join(work, name), (t) => t.length > 0, `the typed command's file ${name}`), 'a b c')
    }

    // With the keyboard open, Backspace goes through the textarea, and in an
    // empty textarea it still deletes in the shell.
    await phone.evaluate(() => (window.__veskKeyboardInsetPx = 300))
    await compose('printf %s abxy')
    await phone.keyboard.press('Backspace')
    await phone.evaluate(() => {
      const ta = document.querySelector('.xterm-helper-textarea')
      ta.value = ''
      ta.blur()
      ta.focus()
    })
    await phone.keyboard.press('Backspace')
    await compose(' > bs.txt')
    await phone.keyboard.press('Enter')
    assert.equal(await untilFile(join(work, 'bs.txt'), (t) => t.length > 0, 'the file of the edited command'), 'ab')

    // A long press selects the word under the finger; "Copy" copies it.
    await phone.evaluate(() => (window.__veskKeyboardInsetPx = 0))
    await compose('echo selectme')
    await phone.keyboard.press('Enter')
    // Wait until the shell's next prompt sits on the row below the word, so
    // that no more output moves the row between measuring it and pressing it.
    await phone.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.xterm-rows > div')].map((r) => (r.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd())
      const last = rows.findLastIndex((r) => r !== '')
      return last > 0 && /[$#]$/.test(rows[last]) && rows[last - 1] === 'selectme'
    })
    // The keyboard just closed: until the PTY has its rows back the terminal
    // is shown shrunk to the slot, and a press there lands on another cell.
    await phone.waitForFunction(() => !/scale/.test(document.querySelector('.xterm')?.parentElement?.style.transform ?? ''))
    const row = phone.locator('.xterm-rows > div').filter({ hasText: /^selectme/ }).last()
    const box = await row.boundingBox()
    const touch = await context.newCDPSession(phone)
    await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: box.x + 20, y: box.y + box.height / 2 }] })
    await phone.getByTestId('selection-layer').waitFor()
    await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
    await phone.getByTestId('selection-layer').getByRole('button', { name: 'Copy', exact: true }).click()
    await phone.getByTestId('selection-layer').waitFor({ state: 'detached' })
    const copied = (await tap(phone)).sent.filter((m) => m.cmd === 'plugin:clipboard|write_text').map((m) => m.args.text)
    const shown = await phone.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent).join('\n'))
    assert.deepEqual(copied, ['selectme'], `pressed at ${JSON.stringify(box)}; the terminal shows:\n${shown}`)
  } catch (e) {
    e.message += `\n--- phone page ---\n${await pageReport(t.reportPage)}\n--- desktop page ---\n${await pageReport(page)}`
    throw e
  } finally {
    await context.close()
  }
})

check('the command palette opens with F1', async () => {
  await page.keyboard.press('F1')
  await page.getByTestId('command-palette').waitFor()
  await page.getByTestId('palette-input').fill('cron')
  assert.deepEqual(await page.locator('[data-testid^="palette-nav-"] .grow').allTextContents().then((t) => t.map((x) => x.trim())), ['Go to Tasks'])
  await page.keyboard.press('Escape')
  await page.getByTestId('command-palette').waitFor({ state: 'detached' })
})

check('the palette switches the menu to Simple and back, and the choice survives a reload', async () => {
  const nav = page.getByTestId('nav')
  await nav.getByTestId('nav-projects').waitFor()
  await runPalette(page, 'navigation-simple')
  await nav.getByTestId('nav-projects').waitFor({ state: 'detached' })
  assert.equal(await nav.getByTestId('nav-notes').count(), 1, 'Notes stays in the Simple menu')
  for (const fixed of ['nav-cluster', 'nav-logs', 'nav-connection', 'nav-sessions', 'nav-settings'])
    assert.equal(await nav.getByTestId(fixed).count(), 1, `${fixed} always stays`)
  await page.reload()
  await nav.getByTestId('nav-notes').waitFor()
  assert.equal(await nav.getByTestId('nav-projects').count(), 0, 'the Simple menu is kept across a reload')
  await runPalette(page, 'navigation-full')
  await nav.getByTestId('nav-projects').waitFor()
  await shot(page, 'desktop-navigation-full')
})

check('a theme choice survives a reload', async () => {
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('settings-tab-appearance').click()
  await chooseOption(page.getByTestId('theme-select'), { value: 'nord' })
  const bg = () => page.evaluate(() => document.getElementById('vesk-theme-overrides')?.textContent ?? '')
  assert.match(await bg(), /--background: #2e3440;/)
  await page.reload()
  await page.getByTestId('settings-tab-appearance').click()
  await page.getByTestId('theme-select').waitFor()
  assert.equal(await page.getByTestId('theme-select').getAttribute('data-value'), 'nord')
  assert.match(await bg(), /--background: #2e3440;/)
})

check('a freshly loaded page lists the daemon\'s sessions', async (t) => {
  await page.reload()
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId(`session-row-${sessionId}`).waitFor()
})

check('two panes side by side each type into their own shell, the palette lists the workspace entries, and the layout survives a reload', async (t) => {
  await page.setViewportSize({ width: 1280, height: 800 })
  await openRoute(page, '/workspace')
  await page.getByTestId(`terminal-panel-${sessionId}`).waitFor()
  await page.keyboard.press('F1')
  await page.getByTestId('command-palette').waitFor()
  for (const id of WORKSPACE_COMMANDS) assert.equal(await page.getByTestId(`palette-${id}`).count(), 1, id)
  await page.keyboard.press('Escape')
  await page.getByTestId('command-palette').waitFor({ state: 'detached' })

  await runPalette(page, 'ws-split-right')
  await page.getByTestId('pane-picker').waitFor()
  await page.getByTestId('picker-new-terminal').click()
  await page.getByTestId('new-session-dialog').waitFor()
  await page.getByTestId('new-session-dir').fill(work)
  await page.getByTestId('new-session-name').fill('e2e-right')
  await page.getByTestId('new-session-create').click()
  const deadline = Date.now() + WAIT_MS
  while ((await panelSessions()).length < 2 && Date.now() < deadline) await page.waitForTimeout(100)
  ;[leftId, rightId] = await panelSessions()
  assert.equal(leftId, sessionId)
  assert.ok(rightId && rightId !== leftId, 'a second session in the second pane')
  await untilPane(page, rightId, (rows) => rows.some((r) => /[$#] ?$/.test(r)), 'the right shell prompt')

  await ownPane(page, leftId)
  await page.keyboard.type('echo left-$((20+1))\n')
  await untilPane(page, leftId, (rows) => rows.includes('left-21'), 'left-21 in the left pane')
  await ownPane(page, rightId)
  await page.keyboard.type('echo right-$((40+2))\n')
  await untilPane(page, rightId, (rows) => rows.includes('right-42'), 'right-42 in the right pane')
  assert.ok(!(await paneRows(page, leftId)).includes('right-42'), 'the left pane did not get the right one\'s output')
  assert.ok(!(await paneRows(page, rightId)).includes('left-21'), 'the right pane did not get the left one\'s output')
  await shot(page, 'workspace-two-panes-desktop')

  await page.reload()
  await page.getByTestId(`terminal-panel-${rightId}`).waitFor()
  assert.deepEqual(await panelSessions(), [leftId, rightId])
  await untilPane(page, leftId, (rows) => rows.includes('left-21'), 'the left pane after the reload')

  // The other views, for the reviewer.
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId(`session-row-${rightId}`).waitFor()
  await shot(page, 'session-list-desktop')
  await page.getByTestId('new-session').click()
  await page.getByTestId('new-session-dialog').waitFor()
  await shot(page, 'new-session-dialog-desktop')
  // The focused project field's list takes the first Escape when it is open.
  const dialogBy = Date.now() + WAIT_MS
  while ((await page.getByTestId('new-session-dialog').count()) > 0 && Date.now() < dialogBy) {
    await page.keyboard.press('Escape')
    await page.waitForTimeout(200)
  }
  await page.getByTestId('new-session-dialog').waitFor({ state: 'detached' })

  const layouts = await page.evaluate(() => localStorage.getItem('vesk:session-layouts'))
  const context = await phoneContext(browser)
  try {
    await context.addInitScript((v) => v && localStorage.setItem('vesk:session-layouts', v), layouts)
    const phone = await context.newPage()
    phone.setDefaultTimeout(WAIT_MS)
    await phone.setViewportSize({ width: 412, height: 915 })
    await loadPage(phone, host.url.replace('/?', '/workspace?'))
    await phone.getByTestId(`terminal-panel-${rightId}`).waitFor()
    await untilPane(phone, leftId, (rows) => rows.includes('left-21'), 'the left pane on the phone')
    await shot(phone, 'workspace-two-panes-phone')
    await openRoute(phone, '/sessions')
    await phone.getByTestId('session-list').waitFor()
    await phone.locator(`[data-testid="session-card-${rightId}"], [data-testid="session-row-${rightId}"]`).first().waitFor({ state: 'attached' })
    await shot(phone, 'session-list-phone')
    await phone.getByTestId('new-session').click()
    await phone.getByTestId('new-session-dialog').waitFor()
    await shot(phone, 'new-session-dialog-phone')
  } finally {
    await context.close()
  }
  // The phone's page took the bridge's events: this page says so, and asks for them again.
  await page.locator('[data-sonner-toast]', { hasText: 'Another page on this host now receives the events.' }).first().waitFor()
  await page.reload()
  // The reloaded page's own first route (the session list) comes first.
  await page.getByTestId(`session-row-${rightId}`).waitFor()
  await openRoute(page, '/workspace')
  await page.getByTestId(`terminal-panel-${rightId}`).waitFor()
})

// A second client on a development host of its own takes the left session over.
async function secondClientTakesOver(id) {
  const second = await startDevHost(arg('app'), home, 'second')
  const other = await desktop.newPage()
  other.setDefaultTimeout(WAIT_MS)
  const close = async () => {
    await other.close()
    await second.stop()
  }
  try {
    await other.setViewportSize({ width: 1280, height: 800 })
    await loadPage(other, second.url)
    await other.getByTestId('go-to-connection').click()
    await other.getByTestId('quick-port').fill(String(daemon.port))
    await other.locator('#quick-token').fill(daemon.token)
    await other.getByTestId('quick-connect-button').click()
    await other.getByTestId('connection-indicator').waitFor()
    await openRoute(other, `/sessions/${id}`)
    await other.getByTestId('read-only').getByRole('button', { name: 'Take over' }).click()
    await other.getByTestId('read-only').waitFor({ state: 'detached' })
  } catch (e) {
    await close()
    throw e
  }
  return close
}

check('a second client takes over: the first shows the read-only banner, says so when typed at, and shows the whole terminal', async (t) => {
  assert.ok(leftId, 'no two panes: the check that opens them did not')
  const close = await secondClientTakesOver(leftId)
  try {
    const banner = page.getByTestId(`terminal-panel-${leftId}`).getByTestId('read-only-banner')
    await banner.waitFor()
    assert.match(await banner.textContent(), /In use by .* - read-only/)
    const sentBefore = (await tap()).sent.filter((m) => m.cmd === 'send_pty_input' && m.args.sessionId === leftId).length
    await page.locator(`[data-testid="terminal-panel-${leftId}"] [data-testid="terminal-slot"]`).click()
    await page.keyboard.type('xyz')
    await banner.getByTestId('input-refused').waitFor()
    const sentAfter = (await tap()).sent.filter((m) => m.cmd === 'send_pty_input' && m.args.sessionId === leftId).length
    assert.equal(sentAfter, sentBefore, 'nothing typed was sent')

    // The other client's larger terminal is shown whole inside the pane.
    const pane = await page.locator(`[data-testid="terminal-panel-${leftId}"]`).boundingBox()
    const screen = await page.locator(`[data-testid="terminal-panel-${leftId}"] .xterm-screen`).boundingBox()
    assert.ok(screen.x >= pane.x - 1 && screen.y >= pane.y - 1, `the terminal starts inside its pane: ${JSON.stringify({ pane, screen })}`)
    assert.ok(screen.x + screen.width <= pane.x + pane.width + 1 && screen.y + screen.height <= pane.y + pane.height + 1,
      `the terminal ends inside its pane: ${JSON.stringify({ pane, screen })}`)
    await shot(page, 'workspace-read-only-desktop')

    await banner.getByTestId('take-over').click()
    await banner.waitFor({ state: 'detached' })
  } finally {
    await close()
  }
})

check('once the client that took over has gone, typing in the first page takes the session back', async (t) => {
  assert.ok(leftId, 'no two panes: the check that opens them did not')
  const close = await secondClientTakesOver(leftId)
  const banner = page.getByTestId(`terminal-panel-${leftId}`).getByTestId('read-only-banner')
  await banner.waitFor()
  await close()
  // Its claim stays with the closed connection: the keys ask for it back.
  await page.locator(`[data-testid="terminal-panel-${leftId}"] [data-testid="terminal-slot"]`).click()
  await page.keyboard.type('x')
  await banner.waitFor({ state: 'detached' })
  await page.keyboard.press('Backspace')
  await page.keyboard.type('echo back-$((40+2))\n')
  await untilPane(page, leftId, (rows) => rows.includes('back-42'), 'the typed line after the claim came back')
})

check('closing a tab ends its session', async (t) => {
  assert.ok(rightId, 'no two panes: the check that opens them did not')
  await page.locator(`[data-testid="terminal-panel-${rightId}"] [data-testid="terminal-slot"]`).click()
  await runPalette(page, 'ws-close-session')
  const deadline = Date.now() + WAIT_MS
  const killed = async () => (await tap()).events.some((e) => e.event === 'vesk:session-killed' && e.payload.session_id === rightId)
  while (!(await killed()) && Date.now() < deadline) await page.waitForTimeout(100)
  assert.ok(await killed(), 'the daemon reported the session killed')
  assert.deepEqual(await panelSessions(), [leftId])
  // The emptied pane goes; the left one stays with its session.
  await page.getByTestId('pane-select').click()
  await page.getByTestId('pane-picker').waitFor()
  await runPalette(page, 'ws-close-pane')
  await page.getByTestId('pane-picker').waitFor({ state: 'detached' })
  assert.equal(await page.locator('[data-testid^="pane-"][data-session]').count(), 1)
  assert.deepEqual(await panelSessions(), [leftId])
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('session-list').waitFor()
})

check('a shell that exits shows as ended in its pane at once and leaves the tree', async (t) => {
  await openRoute(page, '/workspace')
  await page.getByTestId(`terminal-panel-${leftId}`).waitFor()
  await runPalette(page, 'ws-split-right')
  await page.getByTestId('pane-picker').waitFor()
  await page.getByTestId('picker-new-terminal').click()
  await page.getByTestId('new-session-dialog').waitFor()
  await page.getByTestId('new-session-name').fill('e2e-exits')
  await page.getByTestId('new-session-create').click()
  const deadline = Date.now() + WAIT_MS
  let exits
  while (!(exits = (await panelSessions()).find((id) => id !== leftId)) && Date.now() < deadline) await page.waitForTimeout(100)
  assert.ok(exits, 'a second session in the second pane')
  await untilPane(page, exits, (rows) => rows.some((r) => /[$#] ?$/.test(r)), 'the prompt of the shell that exits')
  await page.getByTestId('terminals-tree').getByTestId(`tree-session-${exits}`).waitFor()
  await page.locator(`[data-testid="terminal-panel-${exits}"] [data-testid="terminal-slot"]`).click()
  await page.keyboard.type('echo last-words; exit 3\n')
  const panel = page.getByTestId(`terminal-panel-${exits}`)
  await panel.getByTestId('ended-banner').filter({ hasText: 'Session ended with exit code 3' }).waitFor()
  await page.getByTestId('terminals-tree').getByTestId(`tree-session-${exits}`).waitFor({ state: 'detached' })
  await untilPane(page, exits, (rows) => rows.includes('last-words'), 'the ended shell\'s last output')
  await shot(page, 'workspace-ended-desktop')
  await page.setViewportSize({ width: 412, height: 915 })
  await shot(page, 'workspace-ended-phone')
  await page.setViewportSize({ width: 1280, height: 800 })
  await runPalette(page, 'ws-close-pane')
  await page.getByTestId(`terminal-panel-${exits}`).waitFor({ state: 'detached' })
  assert.deepEqual(await panelSessions(), [leftId])
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('session-list').waitFor()
})

check('stopping the daemon shows the disconnected state; restarting it reconnects', async (t) => {
  await daemon.stop()
  const deadline = Date.now() + WAIT_MS
  let text = ''
  const disconnects = async () => (await tap()).events.filter((e) => e.event === 'vesk:disconnected').length
  let heard = 0
  try {
    while (Date.now() < deadline && !/Reconnecting|Disconnected/.test((text = await statusText()))) await page.waitForTimeout(100)
    heard = await disconnects()
    assert.ok(heard > 0, 'the core sent vesk:disconnected when the daemon stopped')
    assert.match(text, /Reconnecting|Disconnected/)
  } finally {
    await daemon.start()
  }
  // Connected again: the status line names the profile (or, without one, the address).
  const back = [`e2e`, `127.0.0.1:${daemon.port}`]
  while (Date.now() < deadline + WAIT_MS && !back.includes((text = (await statusText()).trim()))) await page.waitForTimeout(200)
  assert.ok(back.includes(text), text)
})

check('a kept session\'s output survives the daemon\'s kill: the terminal keeps it and the numbering goes on', async (t) => {
  const connected = async () => {
    const back = [`e2e`, `127.0.0.1:${daemon.port}`]
    const deadline = Date.now() + WAIT_MS
    let text = ''
    while (Date.now() < deadline && !back.includes((text = (await statusText()).trim()))) await page.waitForTimeout(200)
    assert.ok(back.includes(text), text)
  }
  await daemon.stop()
  daemon.extra = 'persistent_sessions = true\n'
  await daemon.start()
  await connected()
  let kept = null
  try {
    await page.getByTestId('new-session').click()
    await page.getByTestId('new-session-dialog').waitFor()
    await page.getByTestId('new-session-dir').fill(work)
    await page.getByTestId('new-session-name').fill('e2e-kept')
    await page.getByTestId('new-session-create').click()
    await page.getByTestId('workspace').waitFor()
    const deadline = Date.now() + WAIT_MS
    while (!(kept = (await panelSessions()).find((id) => id !== sessionId)) && Date.now() < deadline) await page.waitForTimeout(100)
    assert.ok(kept, 'the new session is open')
    await untilTerminal((rows) => rows.some((r) => /[$#] ?$/.test(r)), 'the shell prompt')
    // Many frames, then the shell waits for a file and prints a line the
    // command itself does not contain.
    const go = join(work, 'go-after-kill')
    await typeInTerminal('for i in $(seq 1 120); do echo line$i; sleep 0.01; done; while [ ! -e go-after-kill ]; do sleep 0.1; done; echo kill$((40+2))ed\n')
    await untilTerminal((rows) => rows.includes('line120'), 'the last numbered line')
    const frames = async () => (await tap()).events.filter((e) => e.payload?.session_id === kept)
    const applied = Math.max(...(await frames()).filter((e) => e.event === 'vesk:output').map((e) => e.payload.seq))
    assert.ok(applied > 100, `frames numbered past 100: ${applied}`)

    const heard = (await frames()).length
    await daemon.kill()
    await daemon.start()
    await connected()
    // The daemon came back with the output written before the kill: the
    // page goes on from what it applied, never told to start again below it.
    writeFileSync(go, '')
    await untilTerminal((rows) => rows.includes('kill42ed'), 'the line printed after the restart')
    const after = (await frames()).slice(heard)
    const below = after.find((e) => e.event === 'vesk:resync-required' && e.payload.last_seq < applied)
    assert.equal(below, undefined, `no resync below ${applied}: ${JSON.stringify(below?.payload)}`)
    const seqs = after.filter((e) => e.event === 'vesk:output').map((e) => e.payload.seq)
    assert.ok(seqs.length && Math.min(...seqs) >= applied, `output after the restart numbered from ${applied} on: ${seqs.slice(0, 5)}`)
    await untilTerminal((rows) => rows.includes('line120'), 'the lines printed before the kill')
  } finally {
    // The kept session's terminal holder outlives any daemon: end the session.
    if (kept && (daemon.child?.exitCode !== null || daemon.child?.signalCode !== null)) await daemon.start().catch(() => {})
    if (kept) {
      const cli = spawn(arg('vesk'), ['kill', kept], { env: home.cliEnv(daemon), stdio: 'ignore' })
      await new Promise((resolve) => cli.once('exit', resolve))
    }
    daemon.extra = ''
  }
})

// Last, as the other checks left the daemon and the page: the gallery.
check('the gallery pictures every route and main dialog at both sizes and in a dark and a light preset', async (t) => {
  const reload = async (p) => {
    // The host's address with its secret: the route's path alone is refused.
    await loadPage(p, host.url)
    const back = [`e2e`, `127.0.0.1:${daemon.port}`]
    const deadline = Date.now() + WAIT_MS
    let text = ''
    while (Date.now() < deadline && !back.includes((text = (await statusText()).trim()))) await p.waitForTimeout(200)
    assert.ok(back.includes(text), text)
  }
  const env = home.cliEnv(daemon)
  const live = await seedGallery(arg('vesk'), env, work, { limitMs: WAIT_MS })
  assert.ok(live, 'a live shell to picture in detail')
  // With many sessions the terminals tree scrolls in its own box: every menu item after it stays in view.
  await page.setViewportSize({ width: 1280, height: 800 })
  await openRoute(page, '/sessions')
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="terminals-tree"] [data-testid^="tree-session-"]').length >= 10)
  const menu = await page.evaluate(() => {
    const nav = document.querySelector('[data-testid="nav"] .nav-list').getBoundingClientRect()
    return [...document.querySelectorAll('[data-testid="nav"] .nav-list > a.nav-item')].map((a) => ({ item: a.textContent.trim(), shown: a.getBoundingClientRect().bottom <= nav.bottom + 1 }))
  })
  assert.ok(menu.length > 0 && menu.every((m) => m.shown), `every menu item in view beside 20 sessions: ${JSON.stringify(menu)}`)
  const pictures = await writeGallery(page, join(SHOTS, 'gallery'), { session: live, reload })
  // Every route and dialog was drawn since the page last loaded, and none
  // linked a style sheet to the host page: WebKit holds a page's paint
  // while one it was given still loads. The page's own rules are in it.
  const sheets = await page.evaluate(() => [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname))
  assert.deepEqual(sheets, [], `no style sheet linked: ${sheets.join(' ')}`)
  const expected = GALLERY_THEMES.length * GALLERY_SIZES.length * (GALLERY_ROUTES.length + GALLERY_DIALOGS.length) + GALLERY_THEMES.length
  assert.equal(pictures.length, expected)
  console.error(pictures.filter((p) => p.faults.length).map((p) => `${p.file}:\n  ${p.faults.join('\n  ')}`).join('\n'))
  // Held to it: nothing off screen, the phone's navigation sheet with every
  // entry in reach and uncovered, and a dialog taller than the window with
  // its own buttons in view.
  const heldTo = (p, f) => f.startsWith('off screen') || p.name === 'navigation-sheet' || (p.name.startsWith('dialog-') && f.startsWith('scrolled out'))
  const held = pictures.flatMap((p) => p.faults.filter((f) => heldTo(p, f)).map((f) => `${p.file}: ${f}`))
  assert.deepEqual(held, [])
})
