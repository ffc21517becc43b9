// "Reload full history" (Ctrl+Shift+H) against the real chain (veskd <- app
// core <- dev host <- Chromium): a session printed more numbered rows than
// the tail the page opens it with; the full history replaces the terminal's
// contents. A view the user scrolled up (the wheel, the keys) stays where it
// was, the same row at its top, also as output comes; one at the bottom,
// or one the user did not move (the emulator's own late scroll during a
// flood takes a view up so), shows the last rows and follows the output.
// The snapshot the page asks for after a resize replaces them the same way.
//   node e2e/reload_history.mjs --app BIN/vesk-app --veskd BIN/veskd
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, connectPage, launchBrowser, loadPage, openBridgeCalls, openRoute, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

// More than the page's desktop tail (3000 rows): the tail the page opens the
// session with lacks the oldest rows.
const ROWS = 4000
const WAIT_MS = waitLimit(120_000)
const home = privateHome('vesk-frontend-reload-history-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })

// Waits for probe() to give a value; a hang guard only.
async function until(page, what, probe) {
  const deadline = Date.now() + WAIT_MS
  for (;;) {
    const v = await probe()
    if (v) return v
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await page.waitForTimeout(100)
  }
}

const frames = (page, n = 2) =>
  page.evaluate((n) => new Promise((resolve) => {
    const next = (k) => (k ? requestAnimationFrame(() => next(k - 1)) : resolve())
    next(n)
  }), n)

// Each case: a session of its own in a page of its own, moved up by `up`
// rows from the bottom before the reload, by `by`: the user's wheel or keys,
// or the page alone (a scroll of the viewport no gesture came with).
const cases = [
  { name: 'scrolled up with the wheel, the same row stays at the top of the view', up: 600, by: 'wheel', keeps: true },
  { name: 'scrolled up with Shift+Page Up, the same row stays at the top of the view', up: 20, by: 'keys', keeps: true },
  // A view moved by no gesture of the user's goes straight back to the
  // bottom, and follows the output through the replacement.
  { name: 'moved up by no gesture of the user\'s, it is back at the bottom and follows the output', up: 600, by: 'page', keeps: false, returns: true },
  { name: 'at the bottom, the last rows stay in view and it follows the output', up: 0, keeps: false },
  // The snapshot the page asks for after the terminal lost rows replaces
  // the contents as well: the resize keeps the bottom row of the view, and
  // the replacement the view's place.
  { name: 'scrolled up with the wheel, the snapshot after a resize keeps the same rows in view', up: 600, by: 'wheel', keeps: true, resize: true },
]

let daemon
after(async () => {
  await daemon?.stop()
  home.remove()
})

/** A dev host and a page of its own, connected to the daemon. */
async function openPage(sub) {
  daemon ??= await startDaemon(arg('veskd'), home)
  const host = await startDevHost(arg('app'), home, sub)
  const { browser, context } = await launchBrowser()
  const close = async () => {
    await browser.close()
    await host.stop()
  }
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    await loadPage(page, host.url)
    await connectPage(page, daemon)
    // Another client of the same core starts the sessions.
    await openBridgeCalls(page, new URL(host.url).searchParams.get('secret'))
    const start = (size, script) => page.evaluate(async ({ work, size, script }) => {
      const call = window.__bridgeCall
      const id = await call('new_session', { workingDir: work, mode: 'pty', name: 'e2e-reload', cols: size.cols, rows: size.rows })
      if (script) await call('send_pty_input', { sessionId: id, data: script })
      return id
    }, { work, size, script })
    const open = async (id) => {
      await openRoute(page, '/workspace')
      await page.getByTestId(`pick-${id}`).click()
      await page.getByTestId(`terminal-panel-${id}`).waitFor()
    }
    return { page, start, open, close }
  } catch (e) {
    await close()
    throw e
  }
}

// The size the page gives a terminal in this viewport. The checks' sessions
// are made at it: one of another size is resized when the page opens it, and
// the page then asks for its tail again, in a race with the reload.
let size
async function paneSize() {
  if (size) return size
  const p = await openPage('app-size')
  try {
    const id = await p.start({ cols: 80, rows: 24 }, null)
    await p.open(id)
    const sent = await until(p.page, 'the page to size the terminal', () =>
      p.page.evaluate((id) => window.__veskTap.sent.filter((m) => m.cmd === 'resize_pty' && m.args.sessionId === id).at(-1)?.args, id))
    size = { cols: sent.cols, rows: sent.rows }
    return size
  } finally {
    await p.close()
  }
}

for (const [n, c] of cases.entries()) {
  test(`a replacement of the contents (the full history, a resize's snapshot) and the view: ${c.name}`, { timeout: 4 * WAIT_MS }, async () => {
    const at = await paneSize()
    writeFileSync(join(work, 'rows.sh'), `seq -f 'row%05.0f' 1 ${ROWS}\necho printed-$((1+1))\ntouch "$1"\n`)
    const done = join(work, `done-${n}`)
    const { page, start, open, close } = await openPage(`app-${n}`)
    try {
      // The session prints every row before the page opens it, which then
      // gets the daemon's tail.
      const id = await start(at, `sh rows.sh ${done}\r`)
      assert.ok(id)
      await until(page, 'the rows printed', () => existsSync(done))

      const panel = `[data-testid="terminal-panel-${id}"]`
      const rowsOf = () => page.evaluate((panel) =>
        [...document.querySelectorAll(`${panel} .xterm-rows > div`)].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd()), panel)
      // The buffer's length in rows, from the scroll area xterm sizes to it.
      const bufferRows = () => page.evaluate((panel) => {
        const area = document.querySelector(`${panel} .xterm-scroll-area`)
        const row = document.querySelector(`${panel} .xterm-rows > div`)
        return Math.round(area.offsetHeight / row.offsetHeight)
      }, panel)
      const history = () => page.evaluate((id) => {
        const t = window.__veskTap
        const asked = t.sent.filter((m) => m.cmd === 'get_session_history' && m.args.sessionId === id)
        return {
          asked: asked.length,
          full: asked.filter((m) => m.args.tailRows == null).length,
          answered: t.events.filter((e) => e.event === 'vesk:session-history' && e.payload.session_id === id && !e.payload.more).length,
        }
      }, id)
      // Replacements of the contents the page has written, from its log.
      const replacements = () => page.evaluate(() =>
        JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') ?? '[]').filter((l) => l.includes('replace window closed')).length)
      const settled = async () => {
        const h = await history()
        return h.asked > 0 && h.answered >= h.asked
      }

      await open(id)
      // The page holds the daemon's tail with the last rows, and asks for
      // nothing more. On a loaded machine the daemon may not have read all
      // the rows when the page asks: the tail then ends early, and live
      // output brings the rest. Either way the replacement's rows are not
      // as many as those held (checked below).
      await until(page, 'the tail with the end marker', async () => (await rowsOf()).includes('printed-2') && (await settled()))
      // Output since that tail: a snapshot now is no copy of what the
      // terminal shows, and replaces it.
      await page.evaluate((id) => window.__bridgeCall('send_pty_input', { sessionId: id, data: 'echo later-$((1+1))\r' }), id)
      await until(page, 'the later output', async () => (await rowsOf()).includes('later-2'))
      const heldRows = await bufferRows()

      // Scrolled up well off the top (where no older page is asked for), to
      // a row whose number names the place.
      const textarea = page.locator(`${panel} .xterm-helper-textarea`)
      if (c.by === 'wheel') {
        const box = await page.locator(`${panel} .xterm-screen`).boundingBox()
        const row = await page.evaluate((panel) => document.querySelector(`${panel} .xterm-rows > div`).offsetHeight, panel)
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
        await page.mouse.wheel(0, -c.up * row)
      } else if (c.by === 'keys') {
        await textarea.focus()
        for (let i = 0; i < c.up; i++) await page.keyboard.press('Shift+PageUp')
      } else if (c.by === 'page') {
        await page.evaluate(({ panel, up }) => {
          const v = document.querySelector(`${panel} .xterm-viewport`)
          const row = document.querySelector(`${panel} .xterm-rows > div`).offsetHeight
          v.scrollTop = v.scrollHeight - v.clientHeight - up * row
          v.dispatchEvent(new Event('scroll'))
        }, { panel, up: c.up })
      }
      if (c.returns) await until(page, 'the view back at the bottom', async () => (await rowsOf()).includes('later-2'))
      else if (c.up) await until(page, 'the view scrolled up', async () => !(await rowsOf()).includes('later-2'))
      await frames(page)
      const before = await rowsOf()
      assert.match(before[0], /^row\d{5}$/, `a numbered row at the top of the view: ${before[0]}`)

      if (c.resize) {
        const { asked } = await history()
        const replaced = await replacements()
        const { width, height } = page.viewportSize()
        await page.setViewportSize({ width, height: height - 160 })
        await until(page, 'the snapshot after the resize asked for and answered', async () => (await history()).asked > asked && (await settled()))
        await until(page, 'the snapshot after the resize written', async () => (await replacements()) > replaced)
      } else {
        const { full } = await history()
        const replaced = await replacements()
        await textarea.focus()
        await page.keyboard.press('Control+Shift+H')
        await until(page, 'the full history asked for and answered', async () => (await history()).full > full && (await settled()))
        // Its rows replace the tail's once it is written (the scroll area
        // changes size while it is written already).
        await until(page, 'the full history written', async () => (await replacements()) > replaced)
        assert.notEqual(await bufferRows(), heldRows, 'the full history holds another number of rows than the terminal held')
      }
      await frames(page)
      const heldRowsAfter = await bufferRows()
      const shown = async () => {
        const rows = await rowsOf()
        return `${rows[0]} .. ${rows.filter(Boolean).at(-1)}, ${await bufferRows()} rows`
      }
      const rows = await rowsOf()
      if (c.resize) assert.equal(rows.at(-1), before.at(-1), `the same row stays at the bottom of the view (was: ${before.at(-1)}; shown: ${await shown()})`)
      else if (c.keeps) assert.equal(rows[0], before[0], `the same row stays at the top of the view (was: ${before[0]}; shown: ${await shown()})`)
      else assert.ok(rows.includes('later-2'), `the last rows are in view (shown: ${await shown()})`)

      // Output after the reload: a view being read stays on its row, one at
      // the bottom shows it.
      await page.evaluate((id) => window.__bridgeCall('send_pty_input', { sessionId: id, data: 'echo after-$((1+1))\r' }), id)
      await until(page, 'the output after the reload in the buffer', () =>
        page.evaluate((id) => window.__veskTap.events.some((e) => e.event === 'vesk:output' && e.payload.session_id === id && e.payload.data.includes('after-2')), id))
      if (c.keeps) {
        const top = rows[0]
        // Its line and the prompt after it.
        await until(page, 'the output after the reload written', async () => (await bufferRows()) >= heldRowsAfter + 2)
        await frames(page)
        assert.equal((await rowsOf())[0], top, `the same row stays at the top as output comes (was: ${top}; shown: ${await shown()})`)
      } else {
        await until(page, 'the output after the reload shown', async () => (await rowsOf()).includes('after-2')).catch(async (e) => {
          e.message += ` (shown: ${await shown()})`
          throw e
        })
      }
    } catch (e) {
      const seen = await page.evaluate(() => {
        const t = window.__veskTap
        return JSON.stringify({
          asked: t.sent.filter((m) => m.cmd === 'get_session_history').map((m) => m.args),
          answers: t.events.filter((e) => e.event === 'vesk:session-history').map((e) => ({ ...e.payload, lines: e.payload.lines?.length })),
        })
      }).catch(() => '')
      const log = await page.evaluate(() =>
        JSON.parse(localStorage.getItem('vesk:frontend-diagnostics') ?? '[]').filter((l) => l.includes('[terminal]')).slice(-12).join('\n')).catch(() => '')
      e.message += `; history: ${seen}; the terminal's log:\n${log}`
      throw e
    } finally {
      await close()
    }
  })
}
