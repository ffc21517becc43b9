// The navigation column's trees and the sessions table with many items, in
// Chromium against a real daemon: the terminals tree and the table of 150
// sessions and the chats tree of 60 chats draw only the rows in view, and
// scrolled from top to bottom they show every row once with no gap in view;
// the last row opens, and the table's search finds it.
//   node e2e/lists.mjs --app BIN/vesk-app --veskd BIN/veskd
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, connectPage, launchBrowser, loadPage, openBridgeCalls, openRoute, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const WAIT_MS = waitLimit(120_000)
const SESSIONS = 150
const CHATS = 60
const home = privateHome('vesk-lists-e2e-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
// The chats' agent is the fake of e2e/fixtures.
process.env.PATH = `${join(here, 'fixtures')}:${process.env.PATH}`
process.env.HOME = home.home
let daemon, host, browser, page

const MAX_GAP_PX = 8
const name = (kind, i) => `many-${kind}-${String(i).padStart(3, '0')}`

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  host = await startDevHost(arg('app'), home)
  const b = await launchBrowser()
  browser = b.browser
  page = await b.context.newPage()
  page.setDefaultTimeout(WAIT_MS)
  await loadPage(page, host.url)
  await connectPage(page, daemon)
  // The items are made through a socket of a page of the host's origin
  // that is not the app (the app's own bridge would take the events).
  const maker = await b.context.newPage()
  const origin = new URL(host.url)
  origin.pathname = '/icon.svg'
  await loadPage(maker, origin.href)
  await openBridgeCalls(maker, origin.searchParams.get('secret'))
  await maker.evaluate(async ({ work, sessions, chats }) => {
    const call = window.__bridgeCall
    const pad = (i) => String(i).padStart(3, '0')
    // One creation in flight at a time (the app core takes one).
    for (let i = 0; i < sessions; i++)
      await call('new_session', { workingDir: work, mode: 'pty', name: `many-session-${pad(i)}`, command: 'sleep', arguments: ['100000'], cols: 80, rows: 24 })
    for (let i = 0; i < chats; i++)
      await call('chat_create', {
        title: `many-chat-${pad(i)}`, provider: 'claude', projectId: null, settings: { model: null, permission_mode: null, mcp_servers: null },
        workspaceKind: 'dedicated', workspaceDir: null, attachments: [],
      })
    window.__bridgeClose()
  }, { work, sessions: SESSIONS, chats: CHATS })
  await maker.close()
})

after(async () => {
  await browser?.close()
  await host?.stop()
  await daemon?.stop()
  home.remove()
})

// The longest stretch of `tree` in view in the navigation column that no
// drawn line covers, in pixels (a list's gap between its lines is a few: a
// line not drawn is a stretch of its height), and the rows drawn.
const NAV = '[data-testid="nav"] .nav-list'
const TREE_VIEW = ({ tree, rows, scroller = '[data-testid="nav"] .nav-list' }) => {
  const nav = document.querySelector(scroller)
  const root = document.querySelector(tree)
  if (!nav || !root) return null
  const view = nav.getBoundingClientRect()
  const box = root.getBoundingClientRect()
  const from = Math.max(view.top, box.top), to = Math.min(view.bottom, box.bottom)
  const lines = [...root.querySelectorAll('[data-window-key]')].map((e) => e.getBoundingClientRect()).sort((a, b) => a.top - b.top)
  let gap = 0, y = from
  for (const l of lines) {
    if (l.bottom <= y) continue
    if (l.top > y) gap = Math.max(gap, Math.min(l.top, to) - y)
    y = Math.max(y, l.bottom)
    if (y >= to) break
  }
  if (y < to) gap = Math.max(gap, to - y)
  return { gap, rows: [...root.querySelectorAll(rows)].map((e) => e.textContent.trim()) }
}

/** Scrolls `scroller` (the navigation column) over `tree` from its top to
 *  its end, a half view at a time; at each place waits until the lines in
 *  view are drawn, and returns every row seen and the most rows drawn at once. */
async function scrollThrough(tree, rows, scroller = NAV) {
  const seen = []
  let most = 0
  await page.evaluate(({ tree, scroller }) => {
    const nav = document.querySelector(scroller)
    nav.scrollTop += document.querySelector(tree).getBoundingClientRect().top - nav.getBoundingClientRect().top
  }, { tree, scroller })
  const drawnInView = `(${TREE_VIEW})(${JSON.stringify({ tree, rows, scroller })})?.gap < ${MAX_GAP_PX}`
  for (;;) {
    // A failure says what the view showed.
    await page.waitForFunction(drawnInView, null, { polling: 'raf' }).catch(async (e) => {
      e.message += `\nin view: ${JSON.stringify(await page.evaluate(TREE_VIEW, { tree, rows, scroller }))}`
      throw e
    })
    const now = await page.evaluate(TREE_VIEW, { tree, rows, scroller })
    for (const r of now.rows) if (!seen.includes(r)) seen.push(r)
    most = Math.max(most, now.rows.length)
    const done = await page.evaluate(({ tree, scroller }) => {
      const nav = document.querySelector(scroller)
      const end = document.querySelector(tree).getBoundingClientRect().bottom
      const bottom = nav.getBoundingClientRect().bottom
      if (end <= bottom + 1 || nav.scrollTop + nav.clientHeight >= nav.scrollHeight - 1) return true
      nav.scrollTop += Math.min(nav.clientHeight / 2, end - bottom)
      return false
    }, { tree, scroller })
    if (done) return { seen, most }
  }
}

const all = (kind, n) => Array.from({ length: n }, (_, i) => name(kind, i))

test('the terminals tree draws the sessions in view; scrolled through it shows each once, and the last opens in the workspace', async () => {
  // Every session is listed (the sessions table counts them) before the tree is read.
  await openRoute(page, '/sessions')
  await page.waitForFunction((n) => document.querySelector('[data-testid="session-table"]')?.getAttribute('aria-rowcount') === String(n + 1), SESSIONS)
  // A long tree scrolls in its own box.
  const { seen, most } = await scrollThrough('[data-testid="terminals-tree"] .tree-lines', '[data-testid^="tree-session-"] .status-text', '[data-testid="terminals-tree-scroll"]')
  assert.deepEqual([...seen].sort(), all('session', SESSIONS))
  assert.ok(most < SESSIONS / 2, `${most} of ${SESSIONS} rows drawn at once`)
  const last = page.locator('[data-testid^="tree-session-"]').filter({ hasText: seen[seen.length - 1] })
  await last.click()
  await page.waitForFunction(() => location.pathname === '/workspace')
  await page.waitForFunction((t) => [...document.querySelectorAll('[data-testid^="tree-session-"][aria-selected="true"]')].map((e) => e.textContent.trim()).join() === t, seen[seen.length - 1])
})

test('the sessions table draws the sessions in view; scrolled through it shows each once, and its search finds the last', async () => {
  await openRoute(page, '/sessions')
  await page.waitForFunction((n) => document.querySelector('[data-testid="session-table"]')?.getAttribute('aria-rowcount') === String(n + 1), SESSIONS)
  const body = '[data-testid="session-table"] tbody'
  const { seen, most } = await scrollThrough(body, '[data-testid^="session-row-"] td:nth-child(2)', 'main.main')
  assert.deepEqual([...seen].sort(), all('session', SESSIONS))
  assert.ok(most < SESSIONS / 2, `${most} of ${SESSIONS} rows drawn at once`)
  // The list's far end, found from its top.
  await page.evaluate(() => (document.querySelector('main.main').scrollTop = 0))
  const last = name('session', SESSIONS - 1)
  await page.getByTestId('session-search').fill(last)
  await page.waitForFunction((t) => [...document.querySelectorAll('[data-testid^="session-row-"] td:nth-child(2)')].map((e) => e.textContent.trim()).join() === t, last)
  await page.getByTestId('session-search').fill('')
})

test('the chats tree draws the chats in view, also below a folded terminals tree; scrolled through it shows each once, and the last opens', async () => {
  await openRoute(page, '/chats')
  const tree = '[data-testid="chats-tree"] ul.tree'
  const rows = '[data-testid="chat-row"] .grow'
  // The page hears of the chats made after it connected as events: read
  // again until it has heard of all (or a minute passed; the check then says what it saw).
  let { seen, most } = await scrollThrough(tree, rows)
  for (const started = Date.now(); seen.length < CHATS && Date.now() - started < 60_000; ) {
    await page.waitForTimeout(500)
    ;({ seen, most } = await scrollThrough(tree, rows))
  }
  assert.deepEqual([...seen].sort(), all('chat', CHATS))
  assert.ok(most < CHATS / 2, `${most} of ${CHATS} chats drawn at once`)
  // Folding the terminals tree above it moves the chats tree up without a scroll of its own.
  await page.getByTestId('terminals-tree-header').click()
  await page.waitForFunction(`(${TREE_VIEW})(${JSON.stringify({ tree, rows })})?.gap < ${MAX_GAP_PX}`, null, { polling: 'raf' })
  const again = await scrollThrough(tree, rows)
  assert.deepEqual([...again.seen].sort(), all('chat', CHATS))
  const title = again.seen[again.seen.length - 1]
  await page.locator('[data-testid="chat-row"]').filter({ hasText: title }).click()
  await page.getByTestId('chat-title').filter({ hasText: title }).waitFor()
  await page.getByTestId('terminals-tree-header').click()
})
