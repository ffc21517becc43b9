// Injected into the vesk-app window by window_flow.mjs at the start of each
// load, after a line that sets window.__veskFlowTest = {port, token, work, limitMs}.
// The first load opens a session with a layout and keeps the daemon as the
// default profile; the next shows its terminal and floods it. The page holds
// back what its deliver function returns (as a terminal that is far behind
// would) until the shell has stopped taking output from the core; then it
// lets go, and the flood's last line must be drawn.
(() => {
  // The page checks for updates when it starts: in a test its source is a
  // loopback port where nothing listens, so the core never looks the real host up.
  if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }))
  const P = window.__veskFlowTest
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(String(line))
  const call = async (cmd, args = {}) => {
    const r = JSON.parse(await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({ cmd, args })))
    if (r && 'err' in r) throw new Error(`${cmd}: ${r.err}`)
    return r.ok
  }
  const fail = (what) => (say(`check ${what} FAIL`), say('exit 1'))
  // The checks' limit grows with the build's slowdown (window_flow.mjs).
  const deadline = Date.now() + P.limitMs
  const until = (what, pred, ms = 100) =>
    new Promise((resolve) => {
      const tick = async () => {
        let v = null
        try {
          v = await pred()
        } catch {}
        if (v) return resolve(v)
        if (Date.now() > deadline) return fail(`${what} (at ${location.pathname})`)
        setTimeout(tick, ms)
      }
      tick()
    })
  const rows = () => [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd())
  // The flood's last line; the command line shows it unexpanded.
  const END = 'VESK-FLOW-42'
  // Numbered lines, 45 bytes each with the newline: about 8 MB.
  const FLOOD_LINES = 180_000
  const TAIL = '0123456789abcdefghijklmnopqrstuvwxyz'
  const numbered = (i) => `${String(i).padStart(7, '0')} ${TAIL}`
  // The rows read back from the scrollback, from the last line up.
  const CHECKED_LINES = 3000

  // What the page's deliver returns is held while `holding`; the output the
  // page was given meanwhile is counted.
  const flow = { holding: false, held: [], heldChars: 0, endDelivered: false, discarded: 0 }
  let pageDeliver = null
  const delivering = (batch) => {
    const taken = pageDeliver(batch)
    if (!flow.holding) return taken
    for (const e of batch) {
      if (e.event !== 'vesk:output') continue
      const data = e.payload?.data ?? ''
      flow.heldChars += data.length
      if (data.includes(END)) flow.endDelivered = true
    }
    return new Promise((resolve) => flow.held.push(resolve)).then(() => taken)
  }
  Object.defineProperty(window, '__veskDeliver', {
    configurable: true,
    get: () => pageDeliver && delivering,
    set: (fn) => (pageDeliver = fn),
  })
  // xterm.js logs each write it throws away (past its limit of unparsed text).
  const logError = console.error.bind(console)
  console.error = (...a) => (a.some((x) => /discarded/.test(String(x?.message ?? x))) && flow.discarded++, logError(...a))

  async function setup() {
    const daemon = { addresses: [`127.0.0.1:${P.port}`], token: P.token }
    await call('connect', { ...daemon, useTls: false, profileName: null, irohNodes: [] })
    const id = await call('new_session', { workingDir: P.work, mode: 'pty', name: 'flood', cols: 100, rows: 30 })
    const layouts = { 'flow-layout': { tree: { type: 'leaf', id: 'pane-0', sessionId: id }, focusedPaneId: 'pane-0' } }
    localStorage.setItem('vesk:session-layouts', JSON.stringify({ layouts, activeLayoutId: 'flow-layout', layoutColors: {} }))
    await call('disconnect')
    await call('save_profile', { profile: { name: 'flow', ...daemon, nodes: [], is_default: true } })
    localStorage.setItem('flow-session', id)
    location.assign('/workspace')
  }

  async function flood(id) {
    await until('shell prompt', () => rows().some((r) => /[$#]$/.test(r)))
    say('check prompt ok')
    flow.holding = true
    await call('send_pty_input', { sessionId: id, data: `awk 'BEGIN { for (i = 0; i < ${FLOOD_LINES}; i++) printf "%07d ${TAIL}\\n", i }'; echo VESK-FLOW-$((6*7))\r` })
    // The shell gives the page a few batches it has not seen taken and holds
    // the rest; it stops taking output once the two pass its backlog: the
    // page never gets the whole flood.
    const state = await until('the shell holding back while the page is behind', async () => {
      if (flow.endDelivered) return { delivered: true }
      const s = await call('test_events_behind')
      return s.behind && s.unacknowledged + s.pending >= 3 * 1048576 && s
    }, 50)
    if (state.delivered) return fail(`held: the whole flood reached the page while it had taken none (${flow.heldChars} characters)`)
    say(`check held ok ${(flow.heldChars / 1048576).toFixed(1)} M characters held, ${(state.unacknowledged / 1048576).toFixed(1)} MiB unacknowledged, ${(state.pending / 1048576).toFixed(1)} MiB held by the shell`)
    flow.holding = false
    for (const resolve of flow.held.splice(0)) resolve()
    await until('the flood drawn to its last line', () => rows().includes(END))
    say(`check drawn ok ${flow.discarded} writes thrown away`)
    await readBack()
    say('exit 0')
  }

  // The flood's last lines as the terminal draws them, a screen at a time
  // up its scrollback: each line once, whole, in order, none missing.
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  const topLine = (shown) => shown.find((r) => /^\d{7} /.test(r)) ?? null
  async function readBack() {
    const viewport = document.querySelector('.xterm-viewport')
    const seen = new Map()
    const first = FLOOD_LINES - CHECKED_LINES
    // The pointer held on the terminal, as on a drag of its scroll bar: the
    // page takes the moves below as the user's, not as the viewport's own
    // late catch-up, which it would undo.
    viewport.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    for (let tries = 0; !seen.has(first) && tries < 2 * CHECKED_LINES; tries++) {
      const shown = rows()
      let before = null
      for (const row of shown) {
        const m = /^(\d{7}) /.exec(row)
        if (!m) continue
        const n = Number(m[1])
        if (row !== numbered(n)) return fail(`read back: line ${n} drawn as ${JSON.stringify(row)}`)
        if (before !== null && n !== before + 1) return fail(`read back: line ${n} drawn after line ${before}`)
        before = n
        seen.set(n, true)
      }
      if (viewport.scrollTop === 0) break
      const top = topLine(shown)
      viewport.scrollTop = Math.max(0, viewport.scrollTop - Math.floor(viewport.clientHeight * 0.8))
      // The rows for the new place are drawn in a later frame, later still on
      // a loaded machine: read once they changed, not a set number of frames on.
      for (let frames = 0; frames < 600 && topLine(rows()) === top; frames++) await frame()
    }
    window.dispatchEvent(new PointerEvent('pointerup'))
    for (let n = first; n < FLOOD_LINES; n++) if (!seen.has(n)) return fail(`read back: line ${n} never drawn`)
    say(`check read back ok lines ${first} to ${FLOOD_LINES - 1} drawn in order`)
  }

  const kept = localStorage.getItem('flow-session')
  if (!kept) return window.addEventListener('load', () => setup().catch((e) => fail(`setup ${e?.message ?? e}`)))
  window.addEventListener('load', () => flood(kept).catch((e) => fail(`flood ${e?.message ?? e}`)))
})()
