// Paging back through a long session against the real chain (veskd <- app
// core <- dev host <- Chromium): a session printed tens of MB of numbered
// rows while no page watched it, far more than its output ring replays; the
// page opens it with the daemon's tail, then, scrolled to the top again and
// again, pages older rows in until the daemon has none older, and the
// terminal then holds every row from the oldest the daemon keeps to the
// last, each once and in order.
//   node e2e/paging.mjs --app BIN/vesk-app --veskd BIN/veskd
// A screenshot of the oldest rows goes to $VESK_E2E_OUT (default:
// e2e-output/ beside this file).
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, connectPage, launchBrowser, loadPage, openBridgeCalls, openRoute, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const ROWS = 2_500_000 // "row00000001" and a line feed each: 30 MB
const WAIT_MS = waitLimit(300_000)
const OUT = process.env.VESK_E2E_OUT || join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-frontend-paging-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
after(() => home.remove())

// The tap also holds every output frame of the session (tens of MB): only
// what a check reads leaves the page.
const sentOf = (page, cmd) => page.evaluate((cmd) => window.__veskTap.sent.filter((m) => m.cmd === cmd).map((m) => m.args), cmd)
const lastHistory = (page, id) => page.evaluate((id) => window.__veskTap.events.filter((e) => e.event === 'vesk:session-history' && e.payload.session_id === id).at(-1)?.payload, id)
const pageEvents = (page, id, from = 0) =>
  page.evaluate(({ id, from }) => window.__veskTap.events.filter((e) => e.event === 'vesk:session-history-page' && e.payload.session_id === id).slice(from).map((e) => e.payload), { id, from })
const pageCount = (page, id) => page.evaluate((id) => window.__veskTap.events.filter((e) => e.event === 'vesk:session-history-page' && e.payload.session_id === id).length, id)
// Waits for probe() to give a value; a hang guard only, restarted by every
// sign of progress the probe reports.
async function until(page, what, probe) {
  let deadline = Date.now() + WAIT_MS
  const progress = () => (deadline = Date.now() + WAIT_MS)
  for (;;) {
    const v = await probe(progress)
    if (v) return v
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await page.waitForTimeout(200)
  }
}

test('the page pages back through a long session to the oldest row the daemon keeps, no row missing or repeated', { timeout: 2 * WAIT_MS }, async () => {
  writeFileSync(join(work, 'rows.sh'), `seq -f 'row%08.0f' 1 ${ROWS}\necho printed-$((1+1))\n`)
  const daemon = await startDaemon(arg('veskd'), home)
  const host = await startDevHost(arg('app'), home)
  const { browser, context } = await launchBrowser()
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await page.setViewportSize({ width: 1280, height: 800 })
    await loadPage(page, host.url)
    await connectPage(page, daemon)

    // Another client of the same core starts the session and its output;
    // nobody follows that output meanwhile.
    const secret = new URL(host.url).searchParams.get('secret')
    await openBridgeCalls(page, secret)
    const id = await page.evaluate(async ({ work }) => {
      const call = window.__bridgeCall
      const id = await call('new_session', { workingDir: work, mode: 'pty', name: 'e2e-paging', cols: 100, rows: 30 })
      await call('send_pty_input', { sessionId: id, data: 'sh rows.sh\r' })
      window.__bridgeClose()
      return id
    }, { work })
    assert.ok(id)

    // The page opens it in the workspace's empty pane once it printed all.
    await openRoute(page, '/workspace')
    await page.getByTestId(`pick-${id}`).click()
    const panel = page.getByTestId(`terminal-panel-${id}`)
    await panel.waitFor()
    const lastRows = () => page.evaluate((id) => [...document.querySelectorAll(`[data-testid="terminal-panel-${id}"] .xterm-rows > div`)].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd()), id)
    // No tail asked for is still on its way: the last one is what the
    // terminal holds.
    const settled = () => page.evaluate((id) => {
      const t = window.__veskTap
      const asked = t.sent.filter((m) => m.cmd === 'get_session_history' && m.args.sessionId === id).length
      const answered = t.events.filter((e) => e.event === 'vesk:session-history' && e.payload.session_id === id && !e.payload.more).length
      return asked === answered
    }, id)
    let printed = 0
    // The tail the page pages back from must be one taken after the shell
    // printed its last row: an older tail begins at rows the daemon may
    // since have dropped (it keeps a bounded number), and paging back from
    // there finds none. The end marker drawn from live output is not enough.
    await until(page, 'a tail with the last row and the end marker', async (progress) => {
      const rows = await lastRows()
      const last = await lastHistory(page, id)
      const tailHasEnd = (last?.lines ?? []).some((l) => l.includes('printed-2'))
      if (rows.includes('printed-2') && tailHasEnd && (await settled())) return true
      const total = last?.total_rows ?? 0
      if (total > printed) {
        printed = total
        progress()
      }
      // Until the shell printed everything the page's tail is older: ask
      // again, as "Reload full history" does, once the last one is in.
      if (!tailHasEnd && (await settled())) {
        await page.keyboard.press('F1')
        await page.getByTestId('palette-term-reload-history').click()
        await page.waitForTimeout(1000)
      }
      return false
    })
    const tail = await lastHistory(page, id)
    assert.ok(tail.start_row > 0 && tail.total_rows > tail.start_row, `the tail names where older rows begin: ${JSON.stringify({ start: tail.start_row, total: tail.total_rows })}`)

    // Scrolled to the top, the page asks for the rows before what it holds,
    // a page at a time, until the daemon answers with none.
    // Pages answered before the tail came belong to older tails. Counted
    // from the tail's own place among the events: the page may ask for its
    // first page before this check looks (a view left at the top).
    const earlier = await page.evaluate((id) => {
      const events = window.__veskTap.events
      const tailAt = events.findLastIndex((e) => e.event === 'vesk:session-history' && e.payload.session_id === id)
      return events.slice(0, tailAt).filter((e) => e.event === 'vesk:session-history-page' && e.payload.session_id === id).length
    }, id)
    const pages = () => pageEvents(page, id, earlier)
    const count = async () => (await pageCount(page, id)) - earlier
    const lastPage = async () => (await pageEvents(page, id, earlier + Math.max(0, (await count()) - 1)))[0]
    const top = () => page.evaluate((id) => {
      const v = document.querySelector(`[data-testid="terminal-panel-${id}"] .xterm-viewport`)
      v.scrollTop = 0
      v.dispatchEvent(new Event('scroll'))
    }, id)
    const summary = async () => JSON.stringify({
      asked: (await sentOf(page, 'get_session_history_page')).map((a) => a.beforeRow),
      answers: (await pages()).map((p) => ({ start: p.start_row, total: p.total_rows, lines: p.lines.length, stale: p.stale })),
    })
    // Each page is asked for once the one before it is shown: the view is
    // then off the top again, and is scrolled back to it.
    let answered = 0
    await until(page, 'a page with no older rows', async (progress) => {
      const n = await count()
      if (n > answered) {
        answered = n
        progress()
        const p = await lastPage()
        if (p.lines.length === 0 && !p.stale) return true
      }
      await top()
      return false
    }).catch(async (e) => {
      e.message += `; paging so far: ${await summary()}`
      throw e
    })
    await page.screenshot({ path: join(OUT, 'paging-oldest-rows.png') })
    const got = await pages()
    const full = got.filter((p) => p.lines.length)
    const asked = await sentOf(page, 'get_session_history_page')
    const seen = got.map((p) => ({ generation: p.generation, start: p.start_row, total: p.total_rows, lines: p.lines.length, stale: p.stale }))
    const paging = `tail ${JSON.stringify({ generation: tail.generation, start: tail.start_row, total: tail.total_rows, lines: tail.lines.length })}; asked ${JSON.stringify(asked.map((a) => a.beforeRow))}; answers ${JSON.stringify(seen)}`
    assert.ok(full.length >= 5, `paged back ${full.length} times; ${paging}`)
    // Each page ends at the row it was asked before. The first ends where
    // the terminal's rows began, at or after the tail's first row (output
    // after the tail may have pushed some of its rows out); a page that no
    // longer joined is asked for again, so pages may repeat.
    const before = new Set(asked.map((a) => a.beforeRow))
    for (const p of full) assert.ok(before.has(p.start_row + p.lines.length), `a page ends at a row asked for: ${p.start_row}+${p.lines.length}; ${paging}`)
    assert.ok(full[0].start_row + full[0].lines.length >= tail.start_row, `the first page ends within the tail or after it; ${paging}`)
    const oldest = full.reduce((a, p) => (p.start_row < a.start_row ? p : a))
    assert.equal(got.at(-1).start_row, oldest.start_row, 'nothing older than the last page')

    // What the terminal holds now: every row from the oldest kept one to the
    // last, once each and in order.
    await page.keyboard.press('F1')
    await page.getByTestId('palette-term-select-all').click()
    await page.keyboard.press('F1')
    await page.getByTestId('palette-term-copy').click()
    const text = await until(page, 'the copied terminal text', async () => (await sentOf(page, 'plugin:clipboard|write_text')).at(-1)?.text)
    const numbers = text.split('\n').map((l) => /^row(\d{8})\s*$/.exec(l)).filter(Boolean).map((m) => Number(m[1]))
    const first = Number(/^row(\d{8})$/.exec(oldest.lines.find((l) => /^row\d{8}$/.test(l.trimEnd()))?.trimEnd() ?? '')?.[1])
    assert.ok(first > 1, `the daemon kept only the newer rows (oldest kept: ${first})`)
    assert.equal(numbers[0], first, 'the terminal starts at the oldest row the daemon keeps')
    assert.equal(numbers.at(-1), ROWS, 'and ends at the last row printed')
    const faults = []
    for (let i = 1; i < numbers.length && faults.length < 5; i++) if (numbers[i] !== numbers[i - 1] + 1) faults.push(`${numbers[i - 1]} -> ${numbers[i]}`)
    assert.deepEqual(faults, [], `no row missing or repeated; ${paging}`)
    console.log(`# ${full.length} pages of older rows; the terminal holds rows ${first}..${ROWS} (${numbers.length}); ${paging}`)
  } finally {
    await browser.close()
    await host.stop()
    await daemon.stop()
  }
})
