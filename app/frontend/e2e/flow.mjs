// Flow control of the development host against the real chain (veskd <- app
// core <- dev host <- Chromium): a page that reads its bridge slowly while a
// session prints far more than the host may hold gets every line once, in
// order, with every frame's number in turn and no resync, and the host's
// resident memory stays bounded meanwhile.
//   node e2e/flow.mjs --app BIN/vesk-app --veskd BIN/veskd
import { mkdirSync, openSync, readFileSync, writeSync, closeSync } from 'node:fs'
import { join } from 'node:path'
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, launchBrowser, loadPage, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const MB = 1024 * 1024
const LINES = 4_000_000 // "line 0000000\n" each: 50 MiB, far past what the host may hold
// The host holds a few MiB of events; this leaves room for its own buffers
// and the allocator, and is far below what an unbounded host keeps (the
// output, at least once).
const GROWTH_LIMIT_MB = 32
const WAIT_MS = waitLimit(300_000)
const home = privateHome('vesk-frontend-flow-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
after(() => home.remove())

function writeNumberedLines(path) {
  const fd = openSync(path, 'w')
  const block = []
  for (let i = 0; i < LINES; i++) {
    block.push(`line ${String(i).padStart(7, '0')}\n`)
    if (block.length === 50_000) writeSync(fd, block.splice(0).join(''))
  }
  writeSync(fd, block.join(''))
  closeSync(fd)
}

const originFile = (url) => {
  const u = new URL(url)
  u.pathname = '/icon.svg'
  return u.href
}
const rssKb = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1])

test('a page that reads slowly gets all the output in order while the host holds a bounded amount', { timeout: WAIT_MS + 60_000 }, async () => {
  writeNumberedLines(join(work, 'lines.txt'))
  const daemon = await startDaemon(arg('veskd'), home)
  const host = await startDevHost(arg('app'), home)
  const { browser, context } = await launchBrowser({ tap: false })
  let peakKb = 0
  const sampler = setInterval(() => {
    try {
      peakKb = Math.max(peakKb, rssKb(host.child.pid, 'VmRSS'))
    } catch {}
  }, 50)
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    // A file of the host's origin, not the app: the app's own bridge would
    // say it is ready too, and whichever said so last would get the events.
    await loadPage(page, originFile(host.url))
    const secret = new URL(host.url).searchParams.get('secret')
    // A socket of our own takes the events (the host sends them to the
    // socket that last said it is ready); its handler is slow on purpose.
    const ready = await page.evaluate(async ({ port, token, secret, work }) => {
      const ws = new WebSocket(`ws://${location.host}/bridge?secret=${secret}`)
      await new Promise((res, rej) => ((ws.onopen = res), (ws.onerror = rej)))
      let id = 0
      const pending = new Map()
      const st = (window.__flow = { session: null, seq: 0, seqFaults: [], resyncs: 0, next: 0, lineFaults: [], rest: '', done: false, messages: 0 })
      ws.onmessage = (m) => {
        const msg = JSON.parse(m.data)
        if (!msg.events) return pending.get(msg.id)?.(msg)
        st.messages++
        const until = performance.now() + 15
        while (performance.now() < until); // the slow page
        for (const e of msg.events) {
          if (e.event === 'vesk:resync-required') st.resyncs++
          if (e.event !== 'vesk:output' || e.payload.session_id !== st.session) continue
          if (st.seq && e.payload.seq !== st.seq + 1 && st.seqFaults.length < 5) st.seqFaults.push(`${st.seq} -> ${e.payload.seq}`)
          st.seq = e.payload.seq
          const parts = (st.rest + e.payload.data).split('\n')
          st.rest = parts.pop()
          for (const raw of parts) {
            const line = raw.replace(/\r$/, '')
            if (line === 'FLOW-END') st.done = true
            const n = /^line (\d{7})$/.exec(line)
            if (!n) continue
            if (Number(n[1]) !== st.next && st.lineFaults.length < 5) st.lineFaults.push(`${st.next} expected, ${n[1]} came`)
            st.next = Number(n[1]) + 1
          }
        }
      }
      const call = (cmd, args = {}) =>
        new Promise((res, rej) => {
          const n = ++id
          pending.set(n, (msg) => ('err' in msg ? rej(new Error(msg.err)) : res(msg.ok)))
          ws.send(JSON.stringify({ id: n, cmd, args }))
        })
      window.__flowCall = call
      await call('bridge_ready')
      await call('connect', { addresses: [`127.0.0.1:${port}`], token, useTls: false, profileName: null, irohNodes: [] })
      st.session = await call('new_session', { workingDir: work, mode: 'pty', name: 'flow', cols: 120, rows: 40 })
      await call('subscribe_output', { sessionId: st.session, fromSeq: null })
      return true
    }, { port: daemon.port, token: daemon.token, secret, work })
    assert.ok(ready)
    const baseKb = rssKb(host.child.pid, 'VmRSS')
    peakKb = baseKb
    await page.evaluate(() => window.__flowCall('send_pty_input', { sessionId: window.__flow.session, data: 'stty -echo; cat lines.txt; echo FLOW-END\r' }))
    await page.waitForFunction(() => window.__flow.done, null, { timeout: WAIT_MS, polling: 200 })
    const st = await page.evaluate(() => window.__flow)
    const growthMb = (peakKb - baseKb) / 1024
    console.log(`# ${st.messages} messages; dev host resident memory ${(baseKb / 1024).toFixed(0)} MB, at most ${(peakKb / 1024).toFixed(0)} MB (+${growthMb.toFixed(1)} MB) for ${(LINES * 13 / MB).toFixed(0)} MB of output`)
    assert.deepEqual(st.lineFaults, [], 'every line once, in order')
    assert.equal(st.next, LINES, 'every line arrived')
    assert.deepEqual(st.seqFaults, [], 'every frame number in turn')
    assert.equal(st.resyncs, 0, 'no resync')
    assert.ok(growthMb < GROWTH_LIMIT_MB, `the host's memory grew by ${growthMb.toFixed(1)} MB (limit ${GROWTH_LIMIT_MB} MB)`)
  } finally {
    clearInterval(sampler)
    await browser.close()
    await host.stop()
    await daemon.stop()
  }
})
