// Injected into the vesk-app window by its test hook: the page starts on its
// own origin, the connect gate offers the connection view, and it opens.
(() => {
  // The page checks for updates when it starts: in a test its source is a
  // loopback port where nothing listens, so the core never looks the real host up.
  if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }))
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line)
  const deadline = Date.now() + 120000
  const step = (what, pred, then) => {
    const tick = () => {
      if (pred()) return then()
      if (Date.now() > deadline) {
        say(`check ${what} FAIL ${document.body ? document.body.innerText.slice(0, 300) : ''}`)
        say('exit 1')
        return
      }
      setTimeout(tick, 100)
    }
    tick()
  }
  const q = (id) => document.querySelector(`[data-testid="${id}"]`)
  // What the app mounts adds no style sheet to the host page's: WebKit holds
  // a page's first paint while a style sheet added to it still loads.
  const hostSheets = () => [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname)
  let before = null
  const mounted = new MutationObserver(() => {
    if (document.body && !before) before = hostSheets()
    if (!document.getElementById('app')?.firstChild) return
    mounted.disconnect()
    const now = hostSheets()
    say(`check sheets at mount ${now.length === before.length ? 'ok' : 'FAIL'} ${now.join(' ')}`)
  })
  mounted.observe(document, { childList: true, subtree: true })
  step('connect gate', () => q('go-to-connection'), () => {
    say(`check origin ${location.origin === 'vesk-app://app' ? 'ok' : 'FAIL ' + location.href}`)
    q('go-to-connection').click()
    step('connect view', () => q('connect-view') && /Connect to a Vesk daemon instance\./.test(q('connect-view').textContent), () => {
      say(`check connect view ok ${location.pathname}`)
      // The window's picture is taken at the exit: after the view is drawn.
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => say('exit 0'), 500)))
    })
  })
})()
